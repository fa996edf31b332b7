// The 3270 control over TLS: stunnel4 with the test CA in front of the fake host (TLS from the
// start), the fake host's own START-TLS, and a host that never offers START-TLS.
#include <cstdlib>

#include "control_fixture.h"
#include "support/loopback.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace peer3270 {
namespace {

// Runs the control's two TLS connection types against live peers. SetUp makes the certificates in
// a temporary folder and names their CA in SSL_CERT_FILE before a test connects; the test then
// starts its host, sets ConnectionType, connects and pumps the loop. Outcomes are read from
// securityMode, which is 0 until TLS runs, from the screen text, and from the logged events, where
// 1 tells of the connect and 2 of the end.
class TlsSession : public ControlFixture {
 protected:
  void SetUp() override {
    if (!Installed("openssl")) GTEST_SKIP() << "openssl is not installed";
    ControlFixture::SetUp();
    // timeout makes a hung script end with a nonzero status, so the assertion below fails after 60
    // seconds instead of blocking the run.
    const std::string cmd = "timeout 60 sh " + std::string(ZEL_SOURCE_DIR) + "/tests/peers/stunnel_setup.sh " +
                            dir.path.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  }
  // The variable belongs to the whole process, so it is cleared for whatever test runs next.
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ControlFixture::TearDown();
  }
  bool Shows(const char *text) { return ScreenText().find(text) != std::string::npos; }
  TempDir dir;
};

const char *kScreen = "F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13";

TEST_F(TlsSession, StunnelInFrontOfTheHost) {
  if (!Installed("stunnel4")) GTEST_SKIP() << "stunnel4 is not installed";
  TempDir hostDir;
  FakeHost host(hostDir, {kScreen}, {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  const int port = loopback::unusedPort();
  std::ofstream(dir / "stunnel.conf") << "foreground = yes\npid =\n[tn3270]\naccept = 127.0.0.1:" << port
                                      << "\nconnect = 127.0.0.1:" << host.Port() << "\ncert = " << (dir / "srv.pem")
                                      << "\nkey = " << (dir / "srv.key") << "\n";
  // exec puts stunnel in the shell's place and "foreground = yes" keeps it from detaching, so this
  // process is stunnel itself; its messages go to the log that the wait below polls.
  PeerProcess tunnel({"sh", "-c", "exec stunnel4 stunnel.conf 2>stunnel.log"}, dir.path.string());
  ASSERT_TRUE(zeltest::waitUntil(
      [&] {
        for (const auto &l : FileLines(dir / "stunnel.log"))
          if (l.find("Configuration successful") != std::string::npos) return true;
        return false;
      },
      30000));
  Put("ConnectionType", Variant::fromLong(8));
  ConnectTo(port);
  EXPECT_EQ(c->Screen()->securityMode, 0);  // nothing runs yet
  ASSERT_TRUE(PumpUntil([&] { return Shows("HELLO"); }));
  EXPECT_EQ(c->Screen()->securityMode, 8);
  EXPECT_EQ(c->HostResourceName(), "TCP00042");
  Keys("OK");
  c->SendKeyCode(13);
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1; }));
  // Five bytes of TN3270E header, 7D for Enter, the cursor at 40 4F (15), then 11 40 4D for the
  // field's first cell (13) and D6 D2 for "OK": the two typed characters moved the cursor from 13
  // to 15.
  EXPECT_EQ(host.Records()[0], "00 00 00 00 00 7D 40 4F 11 40 4D D6 D2");
}

TEST_F(TlsSession, StartTlsOnTheHost) {
  TempDir hostDir;
  FakeHost host(hostDir, {kScreen}, {"--tn3270e", "--start-tls", dir / "srv.pem", dir / "srv.key"});
  ASSERT_GT(host.Port(), 0);
  Put("ConnectionType", Variant::fromLong(4));
  ConnectTo(host.Port());
  EXPECT_EQ(c->Screen()->securityMode, 0);
  // Event 2 ends the wait too, so a failed handshake shows in the checks below without waiting for
  // the timeout.
  ASSERT_TRUE(PumpUntil([&] { return Shows("HELLO") || events.count(2) > 0; }));
  EXPECT_TRUE(host.Logged("TLS"));
  EXPECT_EQ(c->Screen()->securityMode, 4);
  EXPECT_EQ(events.count(2), 0);
}

TEST_F(TlsSession, StartTlsRequiredButNeverOffered) {
  TempDir hostDir;
  FakeHost host(hostDir, {kScreen}, {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  Put("ConnectionType", Variant::fromLong(4));
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return events.count(2) > 0; }, 40000));
  EXPECT_FALSE(Shows("HELLO"));
  EXPECT_EQ(c->Screen()->securityMode, 0);
  EXPECT_NE(Get("LastError").asLong(), 0);
  EXPECT_EQ(ite::TN3270_StatusMessageText(c->Screen()).substr(0, 12), "DISCONNECTED");
}

// A host that ends the session before the control has looked at its connection: the connected
// notice and the close then wait together, as when the reader's wakes for both came as one. One
// look at the connection reports both.
TEST_F(TlsSession, AnEndRightAfterTheConnectIsReportedWithTheConnect) {
  TempDir hostDir;
  FakeHost host(hostDir, {kScreen}, {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  zeltest::TraceCapture trace("tls-end", 0x40);
  Put("ConnectionType", Variant::fromLong(4));
  // The hold comes before the connect, and the wait below polls the trace without pumping the
  // loop, so both notices are still pending when OnHostData is called once.
  c->HoldHostData(true);
  ConnectTo(host.Port());
  ASSERT_TRUE(zeltest::waitUntil(
      [&] { return trace.text().find("before TLS was started") != std::string::npos; }, 30000));
  c->HoldHostData(false);
  c->OnHostData();
  EXPECT_EQ(events.count(1), 1);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_FALSE(Get("IsConnected").asBool());
  EXPECT_EQ(ite::TN3270_StatusMessageText(c->Screen()).substr(0, 12), "DISCONNECTED");
}

}  // namespace
}  // namespace peer3270
