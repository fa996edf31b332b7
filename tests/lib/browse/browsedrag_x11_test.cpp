// Drag and drop of the shell browser between two programs on a private Xvfb: this test holds the
// source control, a second process (this test program again, as a peer) the drop target in tree
// mode. xdotool drags a file of the source's tree onto the peer's control. The records cross by
// the X selection: the peer rebuilds the item with its ancestor as texts, and takes none of the
// source's item data references (its list of files stays empty).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "browse_fixture.h"
#include "platform/ui/x11.h"
#include "support/files.h"
#include "support/timed_child.h"
#include "support/wait.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>

namespace {

using browsetest::BrowseTest;

constexpr int kPeerMs = 60000;
constexpr int kPeerX = 660;  // where the peer's window stands

using zeltest::readFile;

void pumpFor(int ms) { plat::runLoopUntil([] { return false; }, ms); }

class BrowseBetweenPrograms : public BrowseTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    // The test starts the X server; its peer uses the one it was given.
    if (!std::getenv("ZEL_BROWSE_PEER_LOG")) {
      xvfb_ = std::make_unique<Xvfb>();
      if (xvfb_->display().empty()) GTEST_SKIP() << "needs Xvfb";
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
    }
    std::string error;
    ASSERT_TRUE(plat::x11::enable(nullptr, &error)) << error;
    BrowseTest::SetUp();
  }
  void TearDown() override {
    BrowseTest::TearDown();
    plat::x11::disable();
    unsetenv("ZEL_BROWSE_PEER_LOG");
  }
  std::unique_ptr<Xvfb> xvfb_;
};

// The peer: its own home and its own control, a drop target in tree mode, at kPeerX.
TEST_F(BrowseBetweenPrograms, DISABLED_Peer) {
  const char *logPath = std::getenv("ZEL_BROWSE_PEER_LOG");
  ASSERT_NE(logPath, nullptr);
  // A host window of its own beside the source's (a window takes its place when it is made); the
  // fixture's own would lie over the source's.
  ShowWindow(window, SW_HIDE);
  HWND beside = CreateWindow("BrowseTestHost", "browse peer", WS_VISIBLE, kPeerX, 0, 640, 400, nullptr, nullptr);
  ASSERT_NE(beside, nullptr);
  host->window = beside;
  auto *dst = make(0, 400);
  dst->BecomeDropTarget();
  HWND t = dst->TreeWindow();
  const std::vector<std::string> before = level(t, TVI_ROOT);
  if (FILE *f = std::fopen(logPath, "a")) {
    std::fprintf(f, "READY\n");
    std::fclose(f);
  }
  ASSERT_TRUE(zeltest::waitUntil([&] {
    pumpFor(10);
    return level(t, TVI_ROOT).size() > before.size();
  }, 120000));
  pumpFor(200);  // the drop's end reaches the source
  std::vector<std::string> now = level(t, TVI_ROOT);
  HTREEITEM last = TreeView_GetChild(t, TVI_ROOT);
  for (HTREEITEM i = last; i; i = TreeView_GetNextSibling(t, i)) last = i;
  std::string line = "DROPPED " + now.back() + " >";
  for (const std::string &c : level(t, last)) line += " " + c;
  line += " | files " + std::to_string(files(dst).size());
  if (FILE *f = std::fopen(logPath, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

TEST_F(BrowseBetweenPrograms, AFileDraggedOntoAnotherProgramsControlComesWithItsAncestorAsTexts) {
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string log = (root / "peer.log").string();
  plat::setEnv("ZEL_BROWSE_PEER_LOG", log);
  zeltest::TimedChild peer;
  const bool started = peer.start({self, "--gtest_also_run_disabled_tests", "--gtest_filter=BrowseBetweenPrograms.DISABLED_Peer"},
                         log + ".out", 200);
  unsetenv("ZEL_BROWSE_PEER_LOG");
  ASSERT_TRUE(started);
  auto *src = make(0, 400);
  src->BecomeDragSource();
  HWND s = src->TreeWindow();
  HTREEITEM file = at(s, {"Home", "top.txt"});
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(zeltest::waitUntil([&] {
    pumpFor(10);
    return readFile(log).find("READY") != std::string::npos;
  }, kPeerMs));
  RECT r{};
  ASSERT_TRUE(TreeView_GetItemRect(s, file, &r, TRUE));
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(s, &p);
  auto at = [](int a, int b) { return std::to_string(a) + " " + std::to_string(b); };
  // A person's pace: the press, a move that starts the drag, moves onto the peer, the release.
  const std::vector<std::string> steps{"mousemove --sync " + at(p.x, p.y) + " mousedown 1",
                                       "mousemove --sync " + at(p.x + 30, p.y + 15),
                                       "mousemove --sync " + at(kPeerX + 150, 200),
                                       "mousemove --sync " + at(kPeerX + 160, 210) + " mouseup 1"};
  std::atomic<bool> done{false};
  std::thread t([&] {
    for (const std::string &step : steps) std::system(("xdotool " + step + " >/dev/null 2>&1").c_str());
    done = true;
  });
  ASSERT_TRUE(zeltest::waitUntil([&] {
    pumpFor(10);
    return done.load();
  }, kPeerMs * 2));
  t.join();
  ASSERT_TRUE(zeltest::waitUntil([&] {
    pumpFor(10);
    return peer.exited();
  }, kPeerMs));
  EXPECT_EQ(peer.status(), 0) << readFile(log + ".out");
  std::string got = readFile(log);
  EXPECT_NE(got.find("DROPPED Home > top.txt | files 0"), std::string::npos) << got << readFile(log + ".out");
}

}  // namespace
