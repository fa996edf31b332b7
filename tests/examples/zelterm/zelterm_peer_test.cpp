// zelterm against inetutils telnetd on loopback: headless it shows the login prompt; in its
// window under a private Xvfb it shows the session, and keys typed with xdotool reach the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/command_output.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "support/sshd_peer.h"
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

// The character cells (80 x 24 over the window) that show anything but the background, the
// most common colour, read from the window's pixels on the display; -1 when it cannot be read.
int inkedCells(const std::string &wid) {
  const std::string ppm = commandOutput("import -window " + wid + " -depth 8 ppm:- 2>/dev/null");
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, depth = 0;
  in >> magic >> w >> h >> depth;
  in.get();
  const auto at = static_cast<size_t>(in.tellg());
  if (!in || magic != "P6" || depth != 255 || w < 80 || h < 24 || ppm.size() < at + 3ull * w * h) return -1;
  auto pixel = [&](int x, int y) {
    const auto *p = reinterpret_cast<const unsigned char *>(ppm.data()) + at + 3ull * (y * w + x);
    return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
  };
  std::map<uint32_t, int> uses;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ++uses[pixel(x, y)];
  uint32_t background = 0;
  for (const auto &[colour, n] : uses)
    if (n > uses[background]) background = colour;
  const int cw = w / 80, ch = h / 24;
  int inked = 0;
  for (int row = 0; row < 24; ++row)
    for (int col = 0; col < 80; ++col) {
      bool ink = false;
      for (int y = row * ch; y < (row + 1) * ch && !ink; ++y)
        for (int x = col * cw; x < (col + 1) * cw && !ink; ++x) ink = pixel(x, y) != background;
      inked += ink;
    }
  return inked;
}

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
  // The password prompt follows the user name: the name's echo (8 cells, the cursor moving on)
  // and "Password:" with the cursor behind it ink at least 15 more cells than before, even
  // when "login:" (6 cells) was not yet shown then; the name alone never reaches that.
  const int before = inkedCells(wid);
  ASSERT_GE(before, 0) << "the window's pixels cannot be read";
  ASSERT_EQ(x("windowfocus --sync " + wid), 0);
  ASSERT_EQ(x("type --delay 40 peeruser"), 0);
  ASSERT_EQ(x("key Return"), 0);
  int after = before;
  EXPECT_TRUE(zeltest::waitUntil([&] { return (after = inkedCells(wid)) >= before + 15; }, 60000))
      << before << " inked cells before, " << after << " after";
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
