// Login-dialog scripts against inetutils telnetd on loopback: the automatic login on connect
// with a scrambled password property, waits with several alternatives, a scrambled field in a
// script, retries and time-outs, and a shell reached at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dialog_testing.h"
#include "peer_process.h"
#include "util/scramble.h"

using plat::com::ComPtr;

namespace {

constexpr const char *kUser = "peeruser";
constexpr const char *kPassword = "Peer-Pass-123";

std::string scrambledField(const std::string &clear) {
  char form[SCRAMBLE_MAX_FORM + 1] = {};
  int n = ScrambleText(clear.c_str(), form, static_cast<int>(clear.size()));
  return std::string("\x05") + std::string(form, static_cast<size_t>(n > 0 ? n : 0));
}

class LoginPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(c_.ok);
    c_->Advise(&events_, &cookie_);
    c_->m_connectionType = 0;
    c_->m_node = "127.0.0.1";
    c_->m_netPort = peer_.port();
  }
  void TearDown() override {
    if (c_.ok && c_->GetIsConnected()) c_->Disconnect();
    if (cookie_) c_->Unadvise(cookie_);
  }
  // The shell answers a command: the login really reached it. The command goes straight to
  // the connection, as a dialog's text does.
  void expectShell() {
    std::string command = "echo ok-$((6*7))\r";
    c_->SendData(command.data(), static_cast<int>(command.size()));
    EXPECT_TRUE(tetest::waitForScreen(c_->Session(), "ok-42", 30000))
        << tetest::screenText(c_->Session());
  }

  peer::Telnetd peer_;
  tetest::InProcessServer server_;
  tetest::EventLog events_;
  tetest::WindowedControl c_;
  DWORD cookie_ = 0;
};

}  // namespace

TEST_F(LoginPeerTest, AutoLoginAnswersThePromptsWithAScrambledPasswordAndReachesTheShell) {
  c_->m_userName = kUser;
  c_->m_password = scrambledField(kPassword);  // stored scrambled, sent in clear
  c_->storeValue(52, plat::ctl::Variant::fromBool(true));
  c_->storeValue(50, plat::ctl::Variant::fromText("^L03^T15^Slogin:^S^U^M^T15^Sassword:^S^P^M^T30^Speeruser@^S^R01"));
  tetest::TraceCapture trace(TRACE_DIALOG | TRACE_MACRO | 0x40 | 0x10);
  ASSERT_EQ(c_->Connect(), 0);
  // The run lives on after the connect, fed by host data, until the prompt: then the login
  // phase ends.
  EXPECT_EQ(plat::runLoopUntil([&] { return events_.count(20) > 0; }, 40000), plat::LoopEnd::Done)
      << tetest::screenText(c_->Session());
  EXPECT_EQ(events_.count(19), 1);
  EXPECT_EQ(events_.count(20), 1);
  EXPECT_FALSE(c_.dialog().Running());
  EXPECT_FALSE(c_.dialog().TimedOutResult());
  EXPECT_EQ(c_.dialog().MatchedCase(), 0);
  expectShell();
  EXPECT_EQ(trace.text().find(kPassword), std::string::npos);
}

TEST_F(LoginPeerTest, WaitsAndDialogsWithSeveralCasesAFieldAndTimeOuts) {
  ASSERT_EQ(c_->Connect(), 0);
  // The prompt arrives while the call waits: the second alternative.
  EXPECT_EQ(c_.dialog().Wait(u"no-such-text|login:", 20), 1) << tetest::screenText(c_->Session());
  // The user name from the property, the password from a scrambled field of the script; the
  // result says which of the two outcomes came.
  c_->m_userName = kUser;
  std::string script = "^U^M^T15^Sassword:^S" + scrambledField(kPassword) + "\x05^M^T30^SLogin incorrect^S^R10|^Speeruser@^S^R20";
  std::u16string wide(script.begin(), script.end());
  EXPECT_EQ(c_.dialog().DoDialog(wide), 2) << tetest::screenText(c_->Session());
  // Host text that never comes: the Wait times out after its seconds.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c_.dialog().Wait(u"never-shown", 1), -1);
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spent, std::chrono::milliseconds(900));
  EXPECT_LT(spent, std::chrono::seconds(10));
  // Retries: two case waits, then the time-out; the shell is still there.
  {
    tetest::TraceCapture trace(TRACE_DIALOG);
    EXPECT_EQ(c_.dialog().DoDialog(u"^L02^T01^Snever^S"), -1);
    EXPECT_NE(trace.text().find("^L01"), std::string::npos);
  }
  expectShell();
  // A dialog that sends a command and waits for its answer, while the screen shows it too.
  EXPECT_EQ(c_.dialog().DoDialog(u"echo dlg-$((5*5))^M^T10^Sdlg-25^S^R31"), 3);
  EXPECT_TRUE(tetest::waitForScreen(c_->Session(), "dlg-25", 10000));
}
