// The client program as its user meets a session, on a private Xvfb driven with xdotool: the
// session file on the command line, the toolbar's toggle connects to a vsftpd on 127.0.0.1, the
// remote pane lists the server's folder beside the local pane, a file dragged from one grid onto
// a folder of the other arrives byte for byte (both ways), a double click opens a remote folder,
// and the toggle disconnects.
//
// The test process takes a network namespace of its own (when it may): the server listens on the
// FTP port the program connects to, and no other test's server is met there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_testing.h"
#include "nqsession.h"
#include "nqstorage.h"
#include "nqtypes.h"
#include "support/vsftpd.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

using orvextest::payload;
using orvextest::privateNetwork;
using orvextest::readFile;
using orvextest::run;
using orvextest::writeFile;

using orvextest::Program;

// An FTP session of the anonymous user to the vsftpd on 127.0.0.1, starting in its /pub.
NqSessionSettings anonymousSession() {
  NqSessionSettings s = NqSessionSettings::NewSession();
  s.description = L"vsftpd";
  s.protocol = 1;
  s.hostName = L"127.0.0.1";
  s.userName = L"anonymous";
  s.password = L"guest@example.org";
  s.destination = L"/pub";
  s.destinationRemote = true;
  return s;
}

class OrvexPanesX11 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!privateNetwork()) return;
    peer_ = new VsftpdPeer({21, 1, 49200, 49299});
    if (!peer_->start()) {
      delete peer_;
      peer_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool not available";
    if (!peer_) GTEST_SKIP() << "needs root for a private network and vsftpd";
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb not available";
    dir_ = fs::temp_directory_path() / ("orvex-panes-x11-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    for (const char *d : {"user", "machine", "home"}) fs::create_directories(dir_ / d);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string window(const std::string &name, Program &p, int ms = 90000) {
    std::string id;
    zeltest::waitUntil([&] {
      id = run(x_.display(), "xdotool search --name '^" + name + "$' | head -1");
      return !id.empty() || !p.running();
    }, ms, 100);
    return id;
  }
  bool origin(const std::string &id, int &x, int &y) {
    std::string g = run(x_.display(), "xdotool getwindowgeometry --shell " + id);
    size_t xa = g.find("X="), ya = g.find("Y=");
    if (xa == std::string::npos || ya == std::string::npos) return false;
    x = std::stoi(g.substr(xa + 2));
    y = std::stoi(g.substr(ya + 2));
    return true;
  }
  void click(int x, int y, int count = 1) {
    run(x_.display(), "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                          std::to_string(count) + " --delay 80 1");
  }
  void drag(int x0, int y0, int x1, int y1) {
    const std::string d = x_.display();
    run(d, "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1");
    // The grid starts its drag once the pointer has moved with the button held.
    for (int i = 1; i <= 8; ++i)
      run(d, "xdotool mousemove " + std::to_string(x0 + (x1 - x0) * i / 8) + " " +
                 std::to_string(y0 + (y1 - y0) * i / 8));
    run(d, "xdotool mouseup 1");
  }
  void screenshot(const std::string &name) {
    run(x_.display(), "import -window root " + (fs::temp_directory_path() / name).string());
  }
  std::vector<std::string> visibleWindows() {
    std::string ids = run(x_.display(), "xdotool search --onlyvisible --name '.*'");
    std::vector<std::string> out;
    std::istringstream in(ids);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // A visible window that was not among `before`, empty when none.
  std::string newWindow(const std::vector<std::string> &before) {
    for (const std::string &id : visibleWindows())
      if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    return {};
  }
  // Opens the menu under the title and clicks the item once the menu's window is up; a click
  // given before the menu took input is given again until the menu has gone.
  bool chooseMenu(int titleX, int titleY, int itemX, int itemY) {
    std::vector<std::string> before = visibleWindows();
    std::string popup;
    if (!zeltest::waitUntil([&] {
          click(titleX, titleY);
          return zeltest::waitUntil([&] { return !(popup = newWindow(before)).empty(); }, 3000, 50);
        }, 90000, 100))
      return false;
    auto menuGone = [&] {
      std::vector<std::string> now = visibleWindows();
      return std::find(now.begin(), now.end(), popup) == now.end();
    };
    return zeltest::waitUntil([&] {
      click(itemX, itemY);
      return zeltest::waitUntil(menuGone, 3000, 50);
    }, 90000, 100);
  }
  void type(const std::string &text) {
    run(x_.display(), "xdotool type --delay 60 '" + text + "'");
  }
  void key(const std::string &name) { run(x_.display(), "xdotool key " + name); }

  static VsftpdPeer *peer_;
  Xvfb x_;
  fs::path dir_;
};
VsftpdPeer *OrvexPanesX11::peer_ = nullptr;

// Window geometry of the program (client coordinates of the main window): command bar 22 and
// toolbar 40 high, then the view; the file panes share its upper half, side by side, each grid
// with a header of 20 and rows of 20.
constexpr int kViewTop = 62, kHeader = 20, kRow = 20, kRemoteLeft = 395;

TEST_F(OrvexPanesX11, ConnectBrowseDragBothWaysAndDisconnect) {
  const fs::path pub = fs::path(peer_->root) / "pub";
  fs::create_directories(pub / "sub");
  const std::string down = payload(40000, 5), up = payload(12345, 6);
  writeFile(pub / "a-down.bin", down);
  writeFile(pub / "sub" / "inner.txt", "inner\n");
  for (const char *p : {"a-down.bin", "sub", "sub/inner.txt"}) chown((pub / p).c_str(), VsftpdPeer::ftpUid(), -1);
  const fs::path home = dir_ / "home";
  writeFile(home / "b-up.bin", up);

  NqSessionSettings s = anonymousSession();
  s.promptDrag = false;
  const fs::path session = dir_ / "x.orx";
  ASSERT_TRUE(saveSessionFile(widen(session.string()), s));

  {
    // Debugging output on: the output window shows the session's log.
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
    NqOrvex_StorageRegistry misc;
    misc.SetSection(L"Software\\Norvane Software\\Orvex\\Preferences\\Misc");
    misc.SetString(L"PrefDebugEnabled", L"1");
  }
  Program p(x_.display(), dir_, {.argument = session.string(), .ownHome = true});
  std::string main = window("Norvane Software Orvex - 127.0.0.1", p);
  ASSERT_FALSE(main.empty()) << "no main window with the session's host in its title";
  int x = 0, y = 0;
  ASSERT_TRUE(origin(main, x, y));
  screenshot("orvex-panes-1-start.png");

  // The toolbar's first button connects.
  click(x + 30, y + 22 + 20);
  ASSERT_TRUE(zeltest::waitUntil([&] { return peer_->log().find("226 ") != std::string::npos; }, 90000, 100))
      << "the remote folder was listed";
  screenshot("orvex-panes-2-connected.png");

  // Rows: local Computer, "/", home; remote /pub, a-down.bin, sub. A row's centre lies
  // kRow / 2 below its top.
  auto rowY = [&](int row) { return y + kViewTop + kHeader + row * kRow + kRow / 2; };
  const int localX = x + 60, remoteX = x + 470;
  // A drag starts on a row's picture: that of a second-level row lies 40 pixels into its pane.
  const int localIcon = x + 40, remoteIcon = x + kRemoteLeft + 40;

  // A double click opens the home folder; its file is dragged onto the remote folder.
  click(localX, rowY(2), 2);
  bool uploaded = zeltest::waitUntil([&] {
    drag(localIcon, rowY(3), remoteX - 20, rowY(0));
    return zeltest::waitUntil([&] { return readFile(pub / "b-up.bin") == up; }, 8000, 100);
  }, 90000, 100);
  screenshot("orvex-panes-3-uploaded.png");
  EXPECT_TRUE(uploaded) << "the dragged file arrived on the server byte for byte";

  // The remote file dragged onto the local home folder.
  bool downloaded = zeltest::waitUntil([&] {
    drag(remoteIcon, rowY(1), localX - 10, rowY(2));
    return zeltest::waitUntil([&] { return readFile(home / "a-down.bin") == down; }, 8000, 100);
  }, 90000, 100);
  screenshot("orvex-panes-4-downloaded.png");
  EXPECT_TRUE(downloaded) << "the dragged file arrived in the local folder byte for byte";

  // A double click on the remote folder lists it (sub follows a-down.bin and b-up.bin).
  EXPECT_TRUE(zeltest::waitUntil([&] {
    click(remoteX, rowY(3), 2);
    return zeltest::waitUntil([&] { return peer_->log().find("CWD /pub/sub") != std::string::npos; }, 8000, 100);
  }, 90000, 100)) << "the remote folder was opened";
  screenshot("orvex-panes-5-browsed.png");

  // The toggle disconnects: the server sees the session end.
  bool closed = zeltest::waitUntil([&] {
    click(x + 30, y + 22 + 20);
    return zeltest::waitUntil([&] { return peer_->log().find("QUIT") != std::string::npos; }, 8000, 100);
  }, 90000, 100);
  screenshot("orvex-panes-6-disconnected.png");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(p.running());
}

// The directory and file commands on the remote pane: the toolbar's MkDir makes a folder on the
// server and starts its renaming, File > Rename renames it, File > Delete (confirmed) removes
// it; each change is on the server's disk.
TEST_F(OrvexPanesX11, MenuCreatesRenamesAndDeletesARemoteFolder) {
  const fs::path pub = fs::path(peer_->root) / "pub";
  fs::remove_all(pub);
  fs::create_directories(pub);
  chown(pub.c_str(), VsftpdPeer::ftpUid(), -1);
  const NqSessionSettings s = anonymousSession();
  const fs::path session = dir_ / "m.orx";
  ASSERT_TRUE(saveSessionFile(widen(session.string()), s));
  Program p(x_.display(), dir_, {.argument = session.string(), .ownHome = true});
  std::string main = window("Norvane Software Orvex - 127.0.0.1", p);
  ASSERT_FALSE(main.empty());
  int x = 0, y = 0;
  ASSERT_TRUE(origin(main, x, y));
  const size_t before = peer_->log().size();
  click(x + 30, y + 22 + 20);
  ASSERT_TRUE(zeltest::waitUntil([&] { return peer_->log().find("226 ", before) != std::string::npos; }, 90000, 100))
      << "the remote folder was listed";
  auto rowY = [&](int row) { return y + kViewTop + kHeader + row * kRow + kRow / 2; };
  const int remoteX = x + 470;
  const int fileX = x + 26, titleY = y + 11;

  // MkDir with the remote folder selected.
  click(remoteX, rowY(0));
  ASSERT_TRUE(zeltest::waitUntil([&] {
    click(x + 421, y + 22 + 20);
    return zeltest::waitUntil([&] { return fs::is_directory(pub / "New Folder"); }, 5000, 100);
  }, 90000, 100)) << "the new folder is on the server";
  screenshot("orvex-menu-1-created.png");

  // File > Rename on the new folder: the name typed over it is the folder's name on the server.
  auto listing = [&] {
    std::string names;
    for (auto &e : fs::directory_iterator(pub)) names += "'" + e.path().filename().string() + "' ";
    return names;
  };
  click(remoteX, rowY(1));
  ASSERT_TRUE(chooseMenu(fileX, titleY, fileX + 14, y + 54));
  // The editor holds the old name with the caret before it: the name is cleared first.
  key("End");
  for (int i = 0; i < 10; ++i) key("BackSpace");
  type("renamed");
  key("Return");
  EXPECT_TRUE(zeltest::waitUntil([&] { return fs::is_directory(pub / "renamed"); }, 90000, 100))
      << "File > Rename renamed the folder on the server: " << listing();
  EXPECT_FALSE(fs::exists(pub / "New Folder"));
  screenshot("orvex-menu-2-renamed.png");

  // File > Delete asks first; Yes removes the folder from the server.
  click(remoteX, rowY(1));
  ASSERT_TRUE(chooseMenu(fileX, titleY, fileX + 14, y + 34));
  std::string query = window("Norvane Orvex - Delete File Query", p);
  ASSERT_FALSE(query.empty()) << "the deletion was confirmed first";
  EXPECT_TRUE(fs::is_directory(pub / "renamed")) << "nothing is deleted before the answer";
  EXPECT_TRUE(zeltest::waitUntil([&] {
    run(x_.display(), "xdotool key --window " + query + " Return");
    return zeltest::waitUntil([&] { return !fs::exists(pub / "renamed"); }, 5000, 100);
  }, 90000, 100)) << "File > Delete removed the folder from the server";
  screenshot("orvex-menu-3-deleted.png");
  EXPECT_TRUE(p.running());
}

}  // namespace
