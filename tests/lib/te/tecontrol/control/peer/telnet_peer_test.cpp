// The character-terminal control against inetutils telnetd on loopback: the connect event,
// the login prompt on the session's screen, typed keys through the window to the host, a
// command's output on the screen, and the disconnect.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

using plat::com::ComPtr;

namespace {

// socat + telnetd on a free loopback port, stopped by its process id.
class TelnetPeer {
 public:
  TelnetPeer() {
    port_ = tetest::unusedPort();
    std::string script = std::string(ZEL_SOURCE_DIR) + "/tests/peers/telnetd_start.sh";
    std::string portText = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", script.c_str(), portText.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~TelnetPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits (at most 5 s) until the port accepts connections.
  bool ready() const {
    for (int i = 0; i < 50; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(TecontrolTelnetPeerTest, ConnectLogsInThroughTheWindowAndDisconnectFiresOnce) {
  if (access("/usr/sbin/telnetd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and inetutils-telnetd";
  TelnetPeer peer;
  ASSERT_TRUE(peer.ready());
  tetest::InProcessServer server;
  ASSERT_TRUE(server.ok());
  tetest::EventLog events;
  {
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    DWORD cookie = 0;
    control->Advise(&events, &cookie);
    control->m_connectionType = 0;
    control->m_node = "127.0.0.1";
    control->m_netPort = peer.port();
    ASSERT_EQ(control->Connect(), 0);

    auto screenHas = [&](const char *text) {
      return tetest::screenText(control->Session()).find(text) != std::string::npos;
    };
    EXPECT_EQ(plat::runLoopUntil([&] { return events.count(1) > 0 && screenHas("login:"); }, 20000),
              plat::LoopEnd::Done)
        << tetest::screenText(control->Session());
    EXPECT_EQ(events.count(1), 1);

    EXPECT_EQ(events.count(19), 1);  // the login phase started with the connect

    // The key road: characters typed into the window go out through the key queue, and the
    // password prompt comes back.
    for (char ch : std::string("peeruser\r")) SendMessage(control->hwnd(), WM_CHAR, static_cast<unsigned char>(ch), 0);
    EXPECT_EQ(plat::runLoopUntil([&] { return screenHas("assword:"); }, 20000), plat::LoopEnd::Done)
        << tetest::screenText(control->Session());

    // Log in and run a command: its output reaches the screen through the emulation.
    auto type = [&](const std::string &text) {
      for (char ch : text) SendMessage(control->hwnd(), WM_CHAR, static_cast<unsigned char>(ch), 0);
    };
    type("Peer-Pass-123\r");
    // Keys typed before the shell runs are flushed by login: wait for the prompt.
    EXPECT_EQ(plat::runLoopUntil([&] { return screenHas("$"); }, 30000), plat::LoopEnd::Done)
        << tetest::screenText(control->Session());
    type("echo ok-$((6*7))\r");
    EXPECT_EQ(plat::runLoopUntil([&] { return screenHas("ok-42"); }, 30000), plat::LoopEnd::Done)
        << tetest::screenText(control->Session());

    EXPECT_EQ(control->Disconnect(), 0);
    EXPECT_EQ(events.count(2), 1);
    EXPECT_FALSE(control->GetIsConnected());
    EXPECT_FALSE(control->ReadThreadRunning());
    control->Unadvise(cookie);
  }
}
