// Keys typed with xdotool into the host control's window on a private Xvfb reach the recording
// host in order; the NumLock state found at focus is restored when the focus leaves.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "host_fixture.h"
#include "platform/ui/x11.h"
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

}  // namespace
