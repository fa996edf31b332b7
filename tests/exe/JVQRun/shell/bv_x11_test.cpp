// bv on a real X server (a private Xvfb): a start module's frame window shows in the main window,
// as the screenshot proves, and closing the main window the way a window manager does ends the
// program with 0.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bv_run.h"
#include "platform/draw/surface.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

using bvtest::Install;
using bvtest::writeText;

TEST(BvOnX, TheScriptsFrameShowsAndClosingTheWindowEndsWithZero) {
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  Install inst;
  writeText(inst.dir() / "bv.SRC",
            "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
            "extern int sl_CreateFrame(string, int, int, int, int, int, string) = builtin(@sl_CreateFrame);\n"
            "extern int sl_ShowWindow(int, int) = builtin(@sl_ShowWindow);\n"
            "function main() {\n"
            "  local f = sl_CreateFrame(\"Main\", 0x00CF0000, 40, 30, 320, 200, \"bv under X\");\n"
            "  sl_ShowWindow(f.hWnd, 1);\n"
            "  _TE_Trace_SetMask(0x20000040);\n"
            "  _println(\"SHOWN\");\n"
            "  return 0;\n}\n");
  auto env = inst.env();
  env["DISPLAY"] = x.display();
  std::filesystem::create_directories(inst.home() / "run");
  bvtest::Process p(inst.program(), {"-nosplash"}, inst.dir(), env);
  ASSERT_TRUE(p.waitFor("SHOWN", 60000)) << p.sofar().err;

  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // An X error (a window that went away between two requests) must not end the test process.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  Window w = 0;
  XWindowAttributes wa{};
  long long end = bvtest::nowMs() + 60000;
  while (bvtest::nowMs() < end) {
    p.pump(50);
    w = zeltest::findWindowByName(d, DefaultRootWindow(d), "bv under X");
    if (w && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable && wa.width == 320) break;
  }
  ASSERT_NE(w, 0u) << p.sofar().err;
  EXPECT_EQ(wa.width, 320);
  EXPECT_EQ(wa.height, 200);
  // The script's frame (the forms runtime's, with no client child) fills the client area with its
  // class background, the button face, once it has been drawn.
  const uint32_t face = 0xF0F0F0;  // the button face (240, 240, 240)
  uint32_t centre = 0;
  while (bvtest::nowMs() < end) {
    p.pump(50);
    // Read from the screen (the root window) where the window stands.
    int sx = 0, sy = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &sx, &sy, &child);
    XImage *img = XGetImage(d, DefaultRootWindow(d), sx, sy, 320, 200, AllPlanes, ZPixmap);
    if (!img) continue;
    centre = static_cast<uint32_t>(XGetPixel(img, 160, 100)) & 0xFFFFFF;
    plat::Pixmap pm;
    pm.resize(320, 200, 0);
    for (int y = 0; y < 200; ++y)
      for (int xx = 0; xx < 320; ++xx) pm.row(y)[xx] = static_cast<uint32_t>(XGetPixel(img, xx, y)) & 0xFFFFFF;
    XDestroyImage(img);
    if (centre == face) {
      plat::writePng(pm, (std::filesystem::temp_directory_path() / "bv_x11_frame.png").string());
      break;
    }
  }
  EXPECT_EQ(centre, face);

  // The window manager's close: WM_DELETE_WINDOW.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  bvtest::Result r = p.finish();
  XCloseDisplay(d);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
