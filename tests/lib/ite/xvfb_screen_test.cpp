// The host screen window on a real X display (a private Xvfb): a window filled with a screen of
// text shows on the display exactly the pixels the same screen paints headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "golden.h"
#include "platform/ui/x11.h"
#include "screen_fixture.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, True, ...) come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ite_test {
namespace {

void fill(Screen &sc) {
  TN3270_UseCustomColors(&sc.s, 1);
  TN3270_SetBkColor(&sc.s, RGB(0, 0, 0));
  TN3270_SetTextColor(&sc.s, RGB(0, 0xFF, 0));
  const int attrs[] = {0, ATTR_BOLD, ATTR_UNDERSCORE, ATTR_REVERSE, ATTR_ITALIC};
  for (int r = 0; r < 24; ++r) {
    TN3270_MoveCursor(&sc.s, 0, 23 - r, 0);
    TN3270_SetTextAttr(&sc.s, attrs[r % 5]);
    std::string line;
    for (int c = 0; c < 80; ++c) line += static_cast<char>('!' + (r * 7 + c) % 90);
    sc.write(line.substr(0, 79));
  }
  TN3270_SetCellAttributes(&sc.s, 12, 10, 20, RGB(0xFF, 0, 0), RGB(0, 0, 0x80));
  sc.s.securityMode = 4;
  sc.s.luName = "LU000001";
  TN3270_MoveCursor(&sc.s, 40, 11, 0);
  sc.paintAll();
}

bool grab(Display *d, unsigned long xw, plat::Pixmap &out, int w, int h) {
  XImage *img = XGetImage(d, xw, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return false;
  out.resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.row(y)[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  return true;
}

TEST(HostScreenX11, AFilledScreenShowsTheHeadlessPixels) {
  // The same screen painted without a display first.
  plat::Pixmap headless;
  {
    Screen sc;
    fill(sc);
    headless = *sc.pixels();
    plat::writePng(headless, std::string(ZEL_BIN_DIR) + "/../hostscreen_headless.png");
  }
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  std::string error;
  ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  Display *peer = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(peer, nullptr);
  {
    Screen sc;
    fill(sc);
    unsigned long xw = 0;
    plat::Pixmap shown;
    // Wait (bounded) until the window is mapped and the display shows what was painted.
    auto same = [&] {
      xw = plat::x11::xWindowOf(sc.w);
      XWindowAttributes a{};
      if (!xw || !XGetWindowAttributes(peer, xw, &a) || a.map_state != IsViewable) return false;
      return grab(peer, xw, shown, headless.width, headless.height) && pixelDifference(shown, headless) == 0;
    };
    // The display is read between turns of the loop, which runs the X events and presents.
    for (uint64_t end = plat::loopNowMs() + 20000; !same() && plat::loopNowMs() < end;)
      plat::runLoopUntil([] { return false; }, 50);
    ASSERT_NE(xw, 0u);
    plat::writePng(shown, std::string(ZEL_BIN_DIR) + "/../hostscreen_x11.png");
    EXPECT_EQ(pixelDifference(shown, headless), 0) << "the X window shows the headless pixels";
    EXPECT_EQ(pixelDifference(*sc.pixels(), headless), 0);
  }
  plat::x11::disable();
  XCloseDisplay(peer);
}

}  // namespace
}  // namespace ite_test
