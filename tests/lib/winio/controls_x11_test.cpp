// The library's controls and the on-screen keyboard on a real X server (a private Xvfb): a form
// with one of each, photographed and compared with the reviewed screenshot (ImageMagick's
// compare, with a tolerance); xdotool drags the slider and presses a key, and the form's handlers
// receive both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "osk_window.h"
#include "platform/draw/surface.h"
#include "platform/ui/controls.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"
#include "winio/winio.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using zeltest::grab;

std::vector<std::pair<int, int>> g_commands;  // control id, code
std::vector<int> g_keys;

// Records each WM_COMMAND as the pair (control id, notification code), taken from the low and high
// words of wParam, then passes the message on, so recording does not change what the form does.
LRESULT formProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_commands.emplace_back(LOWORD(w), HIWORD(w));
  return DefWindowProc(h, m, w, l);
}

void keyPressed(HWND, int character, const char *) { g_keys.push_back(character); }

bool have(const char *path) { return access(path, X_OK) == 0; }
int xdotool(const std::string &display, const std::string &args) {
  // The shell sets DISPLAY for this one command, so xdotool acts on the private server and the
  // test's own environment stays as it was. Its output is discarded; only the exit status comes
  // back.
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The number of pixels that differ by more than the fuzz between two pictures (-1: no answer).
long differingPixels(const std::string &a, const std::string &b) {
  std::string out = a + ".diff.txt";
  // ImageMagick prints the metric on stderr, hence the redirect of stream 2 into a file; "null:"
  // throws the difference picture itself away.
  std::string cmd = "compare -metric AE -fuzz 12% '" + a + "' '" + b + "' null: 2>'" + out + "'";
  std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  unlink(out.c_str());
  std::string t = s.str();
  // An error message starts with something other than a digit and an absent tool leaves no number
  // at all, so both become -1 and cannot be taken for a count of 0.
  if (t.empty() || !isdigit(static_cast<unsigned char>(t[0]))) return -1;
  return atol(t.c_str());
}

// googletest runs TearDown even when SetUp skips or fails, which is why form, peer and keys start
// empty and are tested before they are released. The xvfb member is destroyed after TearDown, so
// both connections are closed before it goes.
class ControlsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    // A second connection, separate from the one the platform layer opens, so that visibility and
    // screenshots are judged as another X client sees them.
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
    WNDCLASS wc{0, formProc, GetSysColor(COLOR_BTNFACE), nullptr, "WinioX11Form"};
    RegisterClass(&wc);
    RegisterExtraControlClasses(GetDllInstance());
    RegisterVMeterClass(GetDllInstance());
    RegisterSpinClass(GetDllInstance());
    KeyboardRegisterClass(nullptr);
    KeyboardSetClickHandler(keyPressed);
    g_commands.clear();
    g_keys.clear();
  }
  void TearDown() override {
    // The click handler goes first and the form is destroyed while the X backend is still enabled;
    // disabling it earlier would leave DestroyWindow without its display.
    KeyboardSetClickHandler(nullptr);
    if (form) DestroyWindow(form);
    plat::x11::disable();
    if (peer) XCloseDisplay(peer);
    if (!keys.empty()) unlink(keys.c_str());
  }
  // Without a parent argument the child goes into form, so form must be assigned before the first
  // call. The id is set after CreateWindow returns, so anything a control sends during its
  // creation does not carry it yet.
  HWND add(const char *cls, const char *text, DWORD style, int id, int x, int y, int w, int h, HWND parent = nullptr) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent ? parent : form, nullptr);
    EXPECT_TRUE(c) << cls;
    if (c) SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  bool viewable(Window xw) { return zeltest::isViewable(peer, xw); }
  // The condition is never true, so the loop runs for the whole time. A plain sleep would not do,
  // because the controls paint in this thread's loop.
  void pump(int ms) { plat::runLoopUntil([] { return false; }, ms); }

  Xvfb xvfb;
  Display *peer = nullptr;
  HWND form = nullptr;
  std::string keys;
};

TEST_F(ControlsX11, AFormOfEveryKindLooksAsReviewedAndTakesADragAndAKey) {
  constexpr int W = 480, H = 360;
  form = CreateWindow("WinioX11Form", "controls", WS_VISIBLE, 0, 0, W, H, nullptr, nullptr);
  HWND meter = add("zelMeter", "", 0, 1, 10, 10, 200, 22);
  SendMessage(meter, WM_USER + 1, 40, 0);
  HWND level = add("zelVMeter", "", 1 | 4, 2, 10, 40, 200, 22);
  SendMessage(level, WM_USER + 0, static_cast<WPARAM>(-50), 0);
  HWND dial = add("zelDial", "", 0, 3, 220, 10, 40, 40);
  SendMessage(dial, WM_USER + 0, 30, 0);
  HWND led = add("zelDigLED", "", 0, 4, 270, 10, 82, 48);
  SendMessage(led, WM_USER + 0, 123, 0);
  HWND slider = add("zelSlider", "", 0, 5, 10, 70, 144, 32);
  add("zelButton", "&OK", 1, 6, 170, 70, 90, 28);
  HWND colour = add("zelColor", "", 0, 7, 370, 10, 40, 40);
  SendMessage(colour, WM_USER + 0, 50, 0);
  add("zelStatic", "A label", 0, 8, 280, 75, 100, 20);
  add("zelStatic", "", 16, 9, 10, 110, 460, 2);
  HWND title = add("zelTitle", "", 0, 10, 10, 120, 300, 18);
  // The array lives to the end of the test, so the pointer sent to the title stays valid for as
  // long as the control exists in the test body.
  const int edges[2] = {120, 260};
  SendMessage(title, WM_USER + 0, 2, reinterpret_cast<LPARAM>(edges));
  add("EDIT", "5", 0, 12, 330, 120, 50, 22);
  add("zelSpin", "5;0;10;12", 8, 11, 0, 0, 10, 10);
  HWND status = add("zelStatus", "", 0, 13, 0, H - 24, W, 24);
  SendMessage(status, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Ready"));

  // The keyboard in a panel of its own (it places itself at its parent's corner).
  WNDCLASS pc{0, DefWindowProc, GetSysColor(COLOR_BTNFACE), nullptr, "WinioX11Panel"};
  RegisterClass(&pc);
  HWND panel = add("WinioX11Panel", "", 0, 14, 10, 150, 460, 150);
  char p[] = "/tmp/winio-x11-keys-XXXXXX";
  int fd = mkstemp(p);
  ASSERT_GE(fd, 0);
  close(fd);
  // Stored in the fixture at once so that TearDown removes the file, even if a later assertion
  // ends the test early.
  keys = p;
  // The temporary stream closes at the end of this statement, so the layout is completely on disk
  // before the keyboard is told to read it.
  std::ofstream(keys) << "-keyboardHeight 150\n-spacing 4\n-margin 4\n+main\nqwertyuiop\nasdfghjkl\n[Shift;;size=2]zxcvb\n";
  HWND kb = add("zelKeyboard", "", 0, 15, 0, 0, 460, 150, panel);
  SendMessage(kb, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>(keys.c_str()));
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("main"));

  Window xw = 0;
  // The condition also stores the X window in xw, which the screenshots and the xdotool commands
  // below use.
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(xw = plat::x11::xWindowOf(form)); }, 10000), plat::LoopEnd::Done);
  std::string png = std::string(ZEL_BIN_DIR) + "/winio_controls.png";
  uint32_t caption = plat::pixelFromColour(GetSysColor(COLOR_ACTIVECAPTION));
  plat::Pixmap shot, before;
  // At most 400 rounds of 50 ms plus the time of the grabs. Before the first round there is no
  // earlier picture, so at least two grabs are needed. If the form never settles, the loop just
  // ends and the checks below report it.
  for (int i = 0; i < 400; ++i) {
    pump(50);
    shot = grab(peer, xw, W, H, png);
    // Shown once the first and the last children painted (the meter's bar, the swatch, the
    // keyboard's face and the status bar) and two pictures in a row are the same: a loaded
    // machine can stall between two children's paints.
    bool same = before.width == shot.width && before.height == shot.height;
    for (int y = 0; same && y < H; ++y)
      for (int x = 0; same && x < W; ++x) same = before.at(x, y) == shot.at(x, y);
    // The width is tested first, so no pixel of an empty or wrongly sized picture is read.
    bool painted = shot.width == W && shot.at(50, 20) == caption &&
                   shot.at(390, 30) == plat::pixelFromColour(RGB(0, 0, 255)) &&
                   shot.at(14, 155) == plat::pixelFromColour(RGB(160, 160, 160)) &&
                   shot.at(5, H - 5) == plat::pixelFromColour(GetSysColor(COLOR_BTNFACE));
    if (painted && same) break;
    before = shot;
  }
  ASSERT_EQ(shot.width, W);
  // The meter starts at x 10 and is 200 wide, so 40 % ends near x 90: 50 lies inside the bar, 150
  // outside it.
  EXPECT_EQ(shot.at(50, 20), caption);                                                        // the meter's 40 %
  EXPECT_EQ(shot.at(150, 20), plat::pixelFromColour(GetSysColor(COLOR_BTNFACE)));             // and the rest
  EXPECT_EQ(shot.at(80, 50), plat::pixelFromColour(RGB(128, 0, 0)));                          // the level's -50
  EXPECT_EQ(shot.at(390, 30), plat::pixelFromColour(RGB(0, 0, 255)));                         // the swatch at 50
  std::string golden = std::string(ZEL_TEST_DATA_DIR) + "/controls_x11.png";
  // The new picture replaces the golden one before the comparison, so a run that writes it
  // compares two equal files.
  if (getenv("WINIO_WRITE_GOLDEN")) std::system(("cp '" + png + "' '" + golden + "'").c_str());
  if (have("/usr/bin/compare") || have("/usr/local/bin/compare")) {
    long diff = differingPixels(png, golden);
    ASSERT_GE(diff, 0) << "compare gave no answer for " << png;
    // 480 * 360 / 50 = 3456 pixels, or 2 % of the form, may differ.
    EXPECT_LT(diff, W * H / 50) << "the form differs from the reviewed screenshot: " << png;
  }

  if (!have("/usr/bin/xdotool")) GTEST_SKIP() << "needs xdotool";
  // Drag the slider's thumb from its start to about three quarters.
  RECT sr = plat::screenRect(slider), fr = plat::screenRect(form);
  int sx = sr.left - fr.left, sy = sr.top - fr.top;
  // Each step waits for what it does to arrive before the next.
  std::string win = std::to_string(xw), y = std::to_string(sy + 16);
  auto value = [&] { return static_cast<int>(SendMessage(slider, WM_USER + 1, 0, 0)); };
  // Runs xdotool to its end, then dispatches events until the effect is seen or 20 seconds pass.
  // The exit status is ignored; a failed command shows up as a timeout.
  auto step = [&](const std::string &args, const std::function<bool()> &arrived) {
    xdotool(xvfb.display(), args);
    return plat::runLoopUntil(arrived, 20000) == plat::LoopEnd::Done;
  };
  // Fatal on failure, since without the capture the moves below would not be a drag.
  ASSERT_TRUE(step("mousemove --window " + win + " " + std::to_string(sx + 4) + " " + y + " mousedown 1",
                   [&] { return plat::captureWindow() == slider; }));
  // Integer division over a range of 132 pixels: an offset of 4 gives 3, 60 gives 45 and 99 gives
  // 75.
  EXPECT_EQ(value(), 4 * 100 / 132);
  EXPECT_TRUE(step("mousemove --window " + win + " " + std::to_string(sx + 60) + " " + y, [&] { return value() == 60 * 100 / 132; }));
  EXPECT_TRUE(step("mousemove --window " + win + " " + std::to_string(sx + 99) + " " + y, [&] { return value() == 99 * 100 / 132; }));
  EXPECT_TRUE(step("mouseup 1", [&] { return plat::captureWindow() == nullptr; }));
  EXPECT_EQ(value(), 99 * 100 / 132);
  // A key of the keyboard's first row: "w".
  RECT kr = plat::screenRect(kb);
  // Ten keys share a row 460 pixels wide, about 46 each, so an offset of 70 lands on the second.
  EXPECT_TRUE(step("mousemove --window " + win + " " + std::to_string(kr.left - fr.left + 70) + " " +
                       std::to_string(kr.top - fr.top + 20) + " click 1",
                   [&] { return !g_keys.empty(); }));
  int changes = 0;
  // Adds 1 for each notification with code 1 from the slider, whose id is 5.
  for (auto &[id, code] : g_commands) changes += id == 5 && code == 1;
  EXPECT_GE(changes, 2) << "the drag reports SelChange as it goes";
  ASSERT_FALSE(g_keys.empty());
  EXPECT_EQ(g_keys.back(), 'w');
}

}  // namespace
