// A script's on-screen keyboard on a real X server (a private Xvfb): the pointer resting on a key
// brings up the keyboard's own tooltip (in the debug mode, which names every window), the
// screenshot shows it beside the keys, and a click on a key reaches the script's KeyClick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "exe/JVQRun/forms/form.h"
#include "forms_fixture.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace {

class KeyboardX11 : public formstest::FormsTest {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
    FormsTest::SetUp();
    char p[] = "/tmp/forms-osk-x11-XXXXXX";
    int fd = mkstemp(p);
    ASSERT_GE(fd, 0);
    close(fd);
    keys = p;
    std::ofstream(keys) << "-keyboardHeight 80\n-spacing 4\n-margin 4\n+main\nab[Shift;;size=2]\ncdef\n";
  }
  void TearDown() override {
    if (!peer) return;
    SetTooltipsEnabled(1);
    FormsTest::TearDown();
    plat::x11::disable();
    XCloseDisplay(peer);
    unlink(keys.c_str());
  }
  bool viewable(Window xw) { return zeltest::isViewable(peer, xw); }
  // Moves the pointer to the middle of a window (and clicks) from a thread of its own, while
  // this thread's loop answers the server.
  void pointAt(Window xw, HWND top, HWND target, bool click, const std::function<bool()> &arrived) {
    // The X window is the frame's client area.
    RECT t = plat::screenRect(target);
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    int x = (t.left + t.right) / 2 - origin.x, y = (t.top + t.bottom) / 2 - origin.y;
    std::string args = "mousemove --window " + std::to_string(xw) + " " + std::to_string(x) + " " + std::to_string(y);
    if (click) args += " click 1";
    std::string display = xvfb.display();
    std::thread person([display, args] { zeltest::xdotool(display, args); });
    plat::runLoopUntil(arrived, 20000);
    person.join();
  }
  Xvfb xvfb;
  Display *peer = nullptr;
  std::string keys;
};

TEST_F(KeyboardX11, AKeyShowsTheKeyboardsTooltipAndAClickReachesKeyClick) {
  ASSERT_TRUE(Script("extern string _str(value) = builtin(@_str);\n" R"(
var typed = "";
var frame = sl_CreateObject("Keys", "[FRAME]", 0, 0x10CF0000, 0, 0, 300, 120, "Keys", 0, 0);
function Kb_KeyClick(o, c, t) { typed = typed + _str(c) + ";"; return 0; }
function make(file) {
  var kb = sl_CreateObject("Kb", "zelKeyboard", 0, 0x50000000, 0, 0, 300, 80, "", 900, frame);
  kb.KeyboardFile = file; kb.Keyboard = "main"; return kb.hWnd; }
)"));
  std::vector<const char *> argv{"make", keys.c_str()};
  ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1) << jvqtest::CapturedErr();
  HWND kb = reinterpret_cast<HWND>(static_cast<intptr_t>(result));
  HWND frame = ObjFindByName(nullptr, "Keys")->hwnd;
  HWND tip = FormTooltipWindow(kb);
  ASSERT_TRUE(tip);
  std::vector<HWND> buttons;
  for (HWND c = GetWindow(kb, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) buttons.push_back(c);
  ASSERT_EQ(buttons.size(), 7u);
  Window xw = 0;
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(xw = plat::x11::xWindowOf(frame)); }, 10000), plat::LoopEnd::Done);
  // The frame lays its children out from a posted message: the keys stand where they stay now.
  plat::pumpPending();

  // Debug tooltips name whatever the pointer rests on: here a key, which has no object.
  SetTooltipsEnabled(2);
  const std::string expected = "Unregistered object (windows class BUTTON)";
  auto tipShown = [&] {
    char text[128] = "";
    GetWindowText(tip, text, sizeof text);
    return IsWindowVisible(tip) && expected == text;
  };
  pointAt(xw, frame, buttons[1], false, tipShown);
  ASSERT_TRUE(tipShown());
  // What a person sees: the tooltip's yellow beside the pointer, over or below the keys.
  Window tipXw = 0;
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(tipXw = plat::x11::xWindowOf(tip)); }, 10000),
            plat::LoopEnd::Done);
  std::string png = std::string(ZEL_BIN_DIR) + "/keyboard_tooltip.png";
  bool yellow = zeltest::waitUntil([&] {
    plat::runLoopUntil([] { return false; }, 0);
    plat::Pixmap shot = zeltest::screenshot(peer, tipXw, png);
    return shot.width > 4 && shot.height > 4 && (shot.at(2, 1) & 0xFFFFFF) == 0xFFFF80;
  }, 20000);
  EXPECT_TRUE(yellow) << "the tooltip shows in " << png;
  zeltest::grab(peer, DefaultRootWindow(peer), 420, 260, std::string(ZEL_BIN_DIR) + "/keyboard_with_tooltip.png");

  // A click on the first key reaches the script with the key's character.
  pointAt(xw, frame, buttons[0], true, [&] { return Global("typed") == "97;"; });
  EXPECT_EQ(Global("typed"), "97;");
  DestroyWindow(frame);
  EXPECT_EQ(FormTooltipWindow(kb), nullptr);
}

}  // namespace
