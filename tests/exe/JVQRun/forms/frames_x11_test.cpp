// A script's frame on a real X server (a private Xvfb): the script builds a frame with an edit
// and a button through the object built-ins; xdotool types into the edit and clicks the button;
// the button's Click handler runs, and when the frame closes its Exit handler reads the typed text. The
// screenshot shows the edit's field with the typed text in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "forms_fixture.h"
#include "platform/draw/surface.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using zeltest::grab;
using zeltest::haveXdotool;
using zeltest::xdotool;

class FramesX11 : public formstest::FormsTest {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
    FormsTest::SetUp();
  }
  void TearDown() override {
    if (!peer) return;
    FormsTest::TearDown();
    plat::x11::disable();
    XCloseDisplay(peer);
  }
  bool viewable(Window xw) { return zeltest::isViewable(peer, xw); }
  Xvfb xvfb;
  Display *peer = nullptr;
};

TEST_F(FramesX11, TypedTextReachesTheScriptsExitHandler) {
  ASSERT_TRUE(Script(R"(
var typed = "", clicks = 0;
var frame = sl_CreateObject("Login", "[FRAME]", 0, 0x10CF0000, 0, 0, 320, 160, "Sign in", 0, 0);
var label = sl_CreateObject("label", "STATIC", 0, 0x50000000, 0, 0, 300, 20, "Name:", 100, frame);
var user = sl_CreateObject("user", "EDIT", 0, 0x50800000, 0, 0, 300, 24, "", 550, frame);
var ok = sl_CreateObject("ok", "BUTTON", 0, 0x50000001, 0, 0, 300, 28, "OK", 700, frame);
function ok_Click(f, c, e) { clicks = clicks + 1; return 0; }
function Login_Exit(o, c, n) { typed = user.Value; return 0; }
)"));
  ObjRecord *frame = ObjFindByName(nullptr, "Login");
  ObjRecord *user = ObjFindByName(nullptr, "user");
  ASSERT_TRUE(frame && user);
  HWND frameWindow = frame->hwnd, userWindow = user->hwnd;
  Window xw = 0;
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(xw = plat::x11::xWindowOf(frameWindow)); }, 10000),
            plat::LoopEnd::Done);
  // The bands: the label on top, the button at the bottom, the edit between.
  RECT er{}, br{}, client{};
  HWND okWindow = ObjFindByName(nullptr, "ok")->hwnd;
  plat::runLoopUntil([&] {
    GetClientRect(frameWindow, &client);
    GetWindowRect(userWindow, &er);
    GetWindowRect(okWindow, &br);
    return br.bottom == client.bottom;
  }, 10000);
  EXPECT_EQ(er.top, 20);
  EXPECT_EQ(br.bottom, client.bottom);

  std::string display = xvfb.display();
  // A person clicks into the edit, and types once it has the focus (the frame also gives its
  // client-band child the focus whenever it gets it).
  std::thread clickIn([&] { xdotool(display, "mousemove --window " + std::to_string(xw) + " 40 30 click 1"); });
  plat::runLoopUntil([&] { return GetFocus() == userWindow; }, 20000);
  clickIn.join();
  ASSERT_EQ(GetFocus(), userWindow);
  std::atomic<bool> typedDone{false};
  std::thread person([&] {
    xdotool(display, "type --delay 20 'ada lovelace'");
    typedDone = true;
  });
  auto hasText = [&] {
    char buf[64] = "";
    GetWindowText(userWindow, buf, sizeof buf);
    return std::string(buf) == "ada lovelace";
  };
  // The keystrokes arrive as messages, so the loop looks again after each; the helper thread's
  // own end wakes nothing.
  plat::runLoopUntil(hasText, 20000);
  person.join();
  EXPECT_TRUE(typedDone);
  ASSERT_TRUE(hasText());
  // What a person sees: the edit's white field with dark text in it.
  std::string png = std::string(ZEL_BIN_DIR) + "/forms_frame.png";
  int dark = 0;
  for (int i = 0; i < 200 && dark < 20; ++i) {
    plat::runLoopUntil([] { return false; }, 50);
    plat::Pixmap shot = grab(peer, xw, 320, 50, png);
    dark = 0;
    for (int y = 22; y < 44; ++y)
      for (int x = 2; x < 200; ++x) dark += (shot.at(x, y) & 0xFFFFFF) < 0x404040;
  }
  EXPECT_GE(dark, 20) << "the typed text shows in " << png;

  std::thread clicker([&] {
    xdotool(display, "mousemove --window " + std::to_string(xw) + " 150 " + std::to_string(client.bottom - 14) +
                         " click 1");
  });
  plat::runLoopUntil([&] { return Global("clicks") == "1"; }, 20000);
  clicker.join();
  EXPECT_EQ(Global("clicks"), "1");
  // The application closes the frame: its Exit handler still reads its controls.
  DestroyWindow(frameWindow);
  EXPECT_EQ(Global("typed"), "ada lovelace");
  EXPECT_EQ(ObjFindByName(nullptr, "user"), nullptr);
}

}  // namespace
