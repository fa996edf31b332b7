// Under a private Xvfb: a selection dragged with xdotool over the 3270 control's window is
// copied, and another X client (xclip) reads the copied text and its SYLK from the display's
// clipboard.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "control_fixture.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"

namespace peer3270 {
namespace {

// Runs a command while this thread's loop runs (the control answers the display meanwhile);
// its output, "" when it failed.
std::string LiveCommand(const std::string &cmd) {
  std::atomic<bool> done{false};
  std::string out;
  int rc = -1;
  std::thread t([&] {
    if (FILE *p = popen(("timeout 30 " + cmd + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      rc = pclose(p);
    }
    done = true;
  });
  while (!done) plat::runLoopUntil([] { return false; }, 20);
  t.join();
  return rc == 0 ? out : "";
}

TEST(Selection3270X11, DraggedSelectionReachesAnotherClientsClipboard) {
  if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xdotool and xclip";
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::string error;
  ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  {
    NoContainer none;
    auto *c = new CEmu3270Ctrl;
    c->setContainer(&none);
    ASSERT_TRUE(c->createControlWindow(0, 0, 800, 480));
    ASSERT_EQ(plat::runLoopUntil([&] { return plat::x11::xWindowOf(c->hwnd()) != 0; }, 10000), plat::LoopEnd::Done);
    const std::string wid = std::to_string(plat::x11::xWindowOf(c->hwnd()));
    ASSERT_NE(LiveCommand("xdotool windowfocus --sync " + wid + " && echo ok"), "");
    c->Cls();
    c->DisplayAttr(2, 3, 1, "Total 123.45 ABC");
    ite::HostScreen *s = c->Screen();
    // From the middle of the first cell of "Total" to the middle of the last cell of "ABC".
    const int y = ite::TN3270_RowToY(s, s->screenRows - 3) + s->cellHeight / 2;
    const int x0 = ite::TN3270_ColToX(s, 1) + s->cellWidth / 2, x1 = ite::TN3270_ColToX(s, 16) + s->cellWidth / 2;
    ASSERT_NE(LiveCommand("xdotool mousemove --window " + wid + " " + std::to_string(x0) + " " + std::to_string(y) +
                          " mousedown 1 mousemove --window " + wid + " " + std::to_string(x1) + " " +
                          std::to_string(y) + " mouseup 1 && echo ok"),
              "");
    plat::runLoopUntil([] { return false; }, 100);
    // The copy of the selection, as text and SYLK of its words.
    c->CopySelectionWithFlags(4);
    EXPECT_EQ(LiveCommand("xclip -selection clipboard -o"), "Total 123.45 ABC");
    EXPECT_EQ(LiveCommand("xclip -selection clipboard -t SYLK -o"),
              "ID;PWXL;N;E\r\nP;PGeneral\r\nP;P0\r\nP;P0.00\r\nC;Y1;X1;K\"Total\"\r\nF;P2;FF2G;Y1;X2\r\nC;K123.45\r\n"
              "C;Y1;X3;K\"ABC\"\r\nE");
    c->destroyControlWindow();
    c->Release();
  }
  plat::x11::disable();
}

}  // namespace
}  // namespace peer3270
