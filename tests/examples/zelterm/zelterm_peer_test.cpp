// zelterm against inetutils telnetd on loopback: headless it shows the login prompt; in its
// window under a private Xvfb it shows the session, and keys typed with xdotool reach the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/command_output.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "sshd_peer.h"
#include "zelterm_run.h"

namespace {

// socat + telnetd on a free loopback port, stopped by its process group.
class TelnetPeer {
 public:
  TelnetPeer() : port_(loopback::unusedPort()) {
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
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return loopback::waitAccepting(port_); }
  std::string url() const { return "telnet://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

using SshPeer = SshdPeer;

bool haveTelnetd() { return access("/usr/sbin/telnetd", X_OK) == 0 && geteuid() == 0; }

TEST(ZeltermPeerTest, HeadlessTelnetSessionShowsTheLoginPrompt) {
  if (!haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
  TelnetPeer peer;
  ASSERT_TRUE(peer.ready());
  Zelterm z({peer.url(), "--timeout", "8", "--png", "login.png"});
  ZeltermRun r = z.wait(60000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("login:"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(pngSize(z.file("login.png")), std::make_pair(800, 360));
}

TEST(ZeltermPeerTest, HeadlessSshSessionLogsInWithThePasswordFromTheEnvironment) {
  if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and openssh-server";
  SshPeer peer("sshd");
  ASSERT_TRUE(peer.ready());
  // The user's SSH folder knows the host key (an unknown host would be asked about).
  auto home = std::filesystem::temp_directory_path() / ("zelterm-home-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "known_hosts") << peer.knownHost();
  Zelterm z({peer.url(), "--timeout", "10"}, {{"HOME", home.string()}, {"ZELTERM_PASSWORD", "Peer-Pass-123"}});
  ZeltermRun r = z.wait(60000);
  std::filesystem::remove_all(home);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("peeruser@"), std::string::npos) << r.out << r.err;  // the shell's prompt
}

TEST(ZeltermPeerTest, WindowShowsTheSessionAndTypedKeysReachTheHost) {
  if (!haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
  TelnetPeer peer;
  ASSERT_TRUE(peer.ready());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Zelterm z({"--window", peer.url(), "--png", "window.png", "--dump"}, {{"DISPLAY", xvfb.display()}});
  std::string wid = commandOutput("timeout 20 xdotool search --sync --name '^zelterm - 127.0.0.1$' | head -1");
  while (!wid.empty() && (wid.back() == '\n' || wid.back() == '\r')) wid.pop_back();
  ASSERT_FALSE(wid.empty()) << z.wait(0).err;
  auto x = [&](const std::string &args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); };
  // The window on the display shows the terminal, not the blank background of a new window.
  // telnetd's login prompt takes its time on a loaded machine: asked again until it shows.
  std::string colours;
  EXPECT_TRUE(zeltest::waitUntil(
      [&] {
        colours = commandOutput("import -window " + wid + " -format %k info:- 2>/dev/null");
        return std::atoi(colours.c_str()) > 2;
      },
      60000))
      << colours;
  ASSERT_EQ(x("windowfocus --sync " + wid), 0);
  ASSERT_EQ(x("type --delay 40 peeruser"), 0);
  ASSERT_EQ(x("key Return"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Closing the window ends the program, which then prints the screen (asked by --dump) and
  // saves its picture.
  ASSERT_EQ(x("windowclose " + wid), 0);
  ZeltermRun r = z.wait(30000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("login: peeruser"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("assword:"), std::string::npos) << r.out;
  EXPECT_EQ(pngSize(z.file("window.png")), std::make_pair(800, 360));
}

}  // namespace
