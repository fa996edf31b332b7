// Keys typed with xdotool into the host control's window on a private Xvfb reach the recording
// host in order; the NumLock state found at focus is restored when the focus leaves.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "host_fixture.h"
#include "platform/ui/menu.h"
#include "platform/ui/x11.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace itetest;

namespace {

int xdotool(const std::string &args) { return std::system(("timeout 30 xdotool " + args + " >/dev/null 2>&1").c_str()); }

// Runs xdotool while this thread's loop runs, as a program sees a person's input.
int xdotoolLive(const std::string &args) {
  std::atomic<int> rc{-1};
  std::atomic<bool> done{false};
  std::thread t([&] {
    rc = xdotool(args);
    done = true;
  });
  while (!done) plat::runLoopUntil([] { return false; }, 20);
  t.join();
  return rc;
}

TEST(IteControlX11, TypingReachesTheHostInOrder) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::string error;
  ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  plat::setKeyToggled(VK_NUMLOCK, false);
  {
    auto *c = new RecordingHost;
    ASSERT_TRUE(c->createControlWindow(0, 0, 300, 200));
    c->m_numLockOn = 1;
    ASSERT_EQ(plat::runLoopUntil([&] { return plat::x11::xWindowOf(c->hwnd()) != 0; }, 10000), plat::LoopEnd::Done);
    std::string wid = std::to_string(plat::x11::xWindowOf(c->hwnd()));
    // Waits (bounded by timeout) until the window is viewable and has the focus.
    ASSERT_EQ(xdotoolLive("windowfocus --sync " + wid), 0);
    auto has = [&](const char *e) { return std::find(c->events.begin(), c->events.end(), e) != c->events.end(); };
    ASSERT_EQ(plat::runLoopUntil([&] { return has("ENumLockOn"); }, 10000), plat::LoopEnd::Done);
    ASSERT_EQ(xdotoolLive("type --delay 40 'ab1'"), 0);
    ASSERT_EQ(xdotoolLive("key --delay 40 Tab F1 Return"), 0);
    ASSERT_EQ(plat::runLoopUntil([&] { return c->sent.size() >= 6; }, 10000), plat::LoopEnd::Done);
    EXPECT_EQ(c->sent, (std::vector<int>{'a', 'b', '1', 9, 256, 13}));
    // The focus goes to another window: NumLock as it was before.
    struct Plain : plat::WindowHandler {
      LRESULT windowProc(HWND h, UINT m, WPARAM w, LPARAM l) override { return DefWindowProc(h, m, w, l); }
    } plain;
    HWND other = plat::createWindow(&plain, nullptr, "other", WS_VISIBLE, 400, 0, 100, 100, nullptr);
    SetFocus(other);
    plat::runLoopUntil([] { return false; }, 100);
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);
    DestroyWindow(other);
    c->Release();
  }
  plat::x11::disable();
}

// The output of an xdotool command, "" when it failed.
std::string xdotoolOutput(const std::string &args) {
  std::string out;
  FILE *p = popen(("timeout 30 xdotool " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  return pclose(p) == 0 ? out : "";
}

// Waits (bounded; 0 asks once) for the pop-up menu's window (any visible window of ours but the
// control's own) and answers its geometry as X, Y, WIDTH, HEIGHT.
bool menuGeometry(const std::string &controlWindow, int g[4], int ms = 20000) {
  return zeltest::waitUntil([&] {
    std::istringstream ids(xdotoolOutput("search --onlyvisible --class Norvane"));
    for (std::string id; std::getline(ids, id);) {
      if (id.empty() || id == controlWindow) continue;
      std::istringstream in(xdotoolOutput("getwindowgeometry --shell " + id));
      int found = 0;
      for (std::string line; std::getline(in, line);)
        for (auto [k, n] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}})
          if (line.rfind(k, 0) == 0) g[n] = std::stoi(line.substr(std::strlen(k))), ++found;
      if (found == 4) return true;
    }
    return false;
  }, ms);
}

struct MenuHost : RecordingHost {
  int TrackPopupMenu(int x, int y) override { return CIteControl::TrackPopupMenu(x, y); }
  int Track(int x, int y) { return TrackPopupMenu(x, y); }
};

TEST(IteControlX11, PopupMenuWindowChoosesWithPointerAndKeys) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::string error;
  ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  {
    auto *c = new MenuHost;
    ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(plat::runLoopUntil([&] { return plat::x11::xWindowOf(c->hwnd()) != 0; }, 10000), plat::LoopEnd::Done);
    const std::string wid = std::to_string(plat::x11::xWindowOf(c->hwnd()));
    ASSERT_EQ(xdotoolLive("windowfocus --sync " + wid), 0);
    // What the person does once the menu is up, and the command the menu answers for it.
    struct Case {
      const char *what;
      int expected;
    } cases[] = {{"second item", ite::ID_EDIT_PASTE_CMD}, {"first item", ite::ID_EDIT_COPY_CMD},
                 {"press outside", 0}, {"escape", 0}, {"down return", ite::ID_EDIT_COPY_CMD}};
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      ASSERT_EQ(xdotool("mousemove 300 200"), 0);
      std::atomic<bool> found{false};
      std::thread person([&] {
        int g[4] = {};
        if (!menuGeometry(wid, g)) return;
        found = true;
        const std::string what = k.what;
        auto clickAt = [&](int x, int y) {
          xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        };
        // The menu's two items are rows of the toolkit's item height below a 2-pixel margin.
        if (what == "second item") clickAt(g[0] + g[2] / 2, g[1] + 2 + plat::kMenuItemHeight * 3 / 2);
        if (what == "first item") clickAt(g[0] + g[2] / 2, g[1] + 2 + plat::kMenuItemHeight / 2);
        // A press on the control's window away from the menu closes it.
        if (what == "press outside") clickAt(g[0] + g[2] + 40, g[1] + g[3] + 40);
        // Keys reach the menu once it is up: repeated until it is gone.
        if (what == "escape" || what == "down return")
          zeltest::waitUntil([&] {
            xdotool(what == "escape" ? "key Escape" : "key Down Return");
            int again[4];
            return !menuGeometry(wid, again, 0);
          }, 20000);
      });
      const int chosen = c->Track(300, 200);
      person.join();
      EXPECT_TRUE(found);
      EXPECT_EQ(chosen, k.expected);
    }
    c->Release();
  }
  plat::x11::disable();
}

}  // namespace
