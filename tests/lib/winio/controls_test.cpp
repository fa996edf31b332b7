// The library's value controls, meters and picture button: their mappings and geometry as plain
// functions, and the windows driven by messages (headless), with what they tell their parent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "winio/kernels.h"
#include "winio/winio.h"

namespace {

struct Note {
  int id, code;
  HWND from;
};
std::vector<Note> g_notes;
HWND g_destroyOnClick = nullptr;

LRESULT recordingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    g_notes.push_back(Note{LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    if (g_destroyOnClick && reinterpret_cast<HWND>(lParam) == g_destroyOnClick && HIWORD(wParam) == 0) {
      DestroyWindow(g_destroyOnClick);
      g_destroyOnClick = nullptr;
    }
    return 0;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

// A form that records the notifications of its children.
class Form : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{0, recordingProc, 0xC0C0C0, nullptr, "WinioRecordingForm"};
    RegisterClass(&wc);
    form = CreateWindow("WinioRecordingForm", "form", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
    g_notes.clear();
  }
  void TearDown() override {
    DestroyWindow(form);
    g_destroyOnClick = nullptr;
  }
  HWND make(const char *cls, const char *text, DWORD style, int x, int y, int w, int h, int id = 7) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, form, nullptr);
    EXPECT_TRUE(c) << cls;
    if (c) SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  static LPARAM at(int x, int y) { return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)); }
  // The codes that one child (or every child) reported.
  std::vector<int> codes(HWND from = nullptr) const {
    std::vector<int> out;
    for (auto &n : g_notes)
      if (!from || n.from == from) out.push_back(n.code);
    return out;
  }
  HWND form = nullptr;
};

// The classes that only their register functions register (a second call finds them there).
bool registered(int (*reg)(void *), const char *cls) {
  reg(GetDllInstance());
  WNDCLASSEX wc{};
  return GetClassInfoEx(nullptr, cls, &wc);
}

// A memory surface to paint a control into.
struct Canvas {
  HDC dc;
  HBITMAP bmp;
  Canvas(int w, int h) {
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateBitmap(w, h, 1, 32, nullptr);
    SelectObject(dc, bmp);
  }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  void paint(HWND h) { SendMessage(h, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0); }
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
};

TEST(WinioKernels, MeterLabelsFillOnlyTheirOneNumber) {
  struct Case {
    const char *format;
    int value;
    const char *want;
  } cases[] = {
      {"%u%%", 40, "40%"},
      {"Copied %d of 100", 7, "Copied 7 of 100"},
      {"%03d|", 5, "005|"},
      {"%-4d|", 5, "5   |"},
      {"%d and %d", 1, "1 and %d"},  // a second conversion has no argument: it stays text
      {"%s %n %p", 3, "%s %n %p"},   // conversions that would read a pointer are never filled
      {"%ld", -2, "-2"},
      {"%99999d", 1, "%99999d"},     // a width beyond the label's room is not honoured
      {"trailing %", 1, "trailing %"},
  };
  for (auto &c : cases) EXPECT_EQ(winio::formatValueLabel(c.format, c.value), c.want) << c.format;
}

TEST(WinioKernels, MeterFillEdgeAndSweepPhases) {
  EXPECT_EQ(winio::meterFillEdge(40, 0, 100, 100), 40);
  EXPECT_EQ(winio::meterFillEdge(40, 2, 98, 100), 39);
  EXPECT_EQ(winio::meterFillEdge(-1, 2, 98, 100), 2);
  EXPECT_EQ(winio::meterFillEdge(500, 0, 100, 100), 100);
  EXPECT_EQ(winio::meterFillEdge(50, 0, 100, 0), 0);  // no limit: empty, no division
  EXPECT_EQ(winio::meterFillEdge(2000000000, 0, 1000, 1000000000), 1000);

  // A client width of 100: the band area is 96 wide, its right edge 98.
  struct Case {
    int phase, first, end;
    bool headRight;
  } cases[] = {{0, -47, 1, true}, {1, -43, 5, true}, {37, 101, 149, true}, {38, 93, 141, false}, {74, -51, -3, false}};
  for (auto &c : cases) {
    winio::CylonFrame f = winio::cylonFrame(96, 98, c.phase);
    EXPECT_EQ(f.last, 74);
    EXPECT_EQ(f.half, 48);
    EXPECT_EQ(f.first, c.first) << c.phase;
    EXPECT_EQ(f.end, c.end) << c.phase;
    EXPECT_EQ(f.headAtRight, c.headRight) << c.phase;
  }
  EXPECT_EQ(winio::cylonNextPhase(73, 74), 74);
  EXPECT_EQ(winio::cylonNextPhase(74, 74), 0);
  // The band fades from the head colour towards the bar colour.
  EXPECT_EQ(winio::cylonColour(RGB(200, 100, 0), RGB(8, 4, 0), 48, 0), RGB(200, 100, 0));
  EXPECT_EQ(winio::cylonColour(RGB(200, 100, 0), RGB(8, 4, 0), 48, 24), RGB(104, 52, 0));
}

TEST(WinioKernels, LevelBarGrowsFromTheZeroLine) {
  RECT in{1, 1, 201, 21};
  RECT r = winio::levelBar(in, -50, 100, false, false);
  EXPECT_EQ(r.left, 51);
  EXPECT_EQ(r.right, 101);  // a quarter of the width, left of the middle
  r = winio::levelBar(in, 100, 100, false, false);
  EXPECT_EQ(r.left, 101);
  EXPECT_EQ(r.right, 201);
  r = winio::levelBar(in, 50, 100, false, true);  // positive only: from the start edge
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 101);
  RECT v{1, 1, 21, 101};
  r = winio::levelBar(v, 50, 100, true, false);  // vertical: up from the middle
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.bottom, 51);
  r = winio::levelBar(in, 10, 0, false, false);  // no range: no bar
  EXPECT_EQ(r.right - r.left, 0);
}

TEST(WinioKernels, DialSliderLedAndTickMappings) {
  for (int v : {0, 10, 25, 50, 75, 99}) {
    POINT m = winio::dialMarker(v, 100, 400);
    int back = -1;
    ASSERT_TRUE(winio::dialValueAt(m.x, m.y, 400, 100, &back));
    EXPECT_EQ(back, v);
  }
  int v = 0;
  EXPECT_FALSE(winio::dialValueAt(0, 0, 20, 100, &v));
  ASSERT_TRUE(winio::dialValueAt(0, -30, 20, 100, &v));  // straight up is half way
  EXPECT_EQ(v, 50);
  POINT zero = winio::dialMarker(0, 100, 20);  // 36 degrees past straight down, to the left
  EXPECT_LT(zero.x, 0);
  EXPECT_GT(zero.y, 0);

  EXPECT_EQ(winio::sliderValueAt(66, 100), 50);
  EXPECT_EQ(winio::sliderValueAt(131, 100), 99);
  EXPECT_EQ(winio::sliderThumbX(99, 100), 132);
  EXPECT_EQ(winio::ledClamp(1234), 999);
  EXPECT_EQ(winio::ledClamp(-5), 0);
  RECT r[3];
  winio::ledDigitRects(82, 48, r);
  EXPECT_EQ(r[0].left, 4);
  EXPECT_EQ(r[1].left, 29);
  EXPECT_EQ(r[2].left, 54);
  EXPECT_EQ(r[2].right - r[2].left, 24);
  EXPECT_EQ(r[0].bottom - r[0].top, 40);

  winio::TickScale one = winio::tickScale("10", 10);
  EXPECT_EQ(one.unit, 1);
  ASSERT_TRUE(winio::tickValueAt(one, 7, &v));
  EXPECT_EQ(v, 7);
  winio::TickScale s = winio::tickScale("", 212);  // 100 units over a 200-pixel track
  EXPECT_EQ(s.maximum, 100);
  EXPECT_EQ(s.unit, 2);
  EXPECT_EQ(winio::tickPosition(s, 50), 106);
  ASSERT_TRUE(winio::tickValueAt(s, 106, &v));
  EXPECT_EQ(v, 50);
  winio::TickScale many = winio::tickScale("100000", 112);  // more units than pixels
  EXPECT_EQ(many.unit, 0);
  ASSERT_TRUE(winio::tickValueAt(many, 56, &v));
  EXPECT_EQ(v, 50000);
  ASSERT_TRUE(winio::tickValueAt(many, 5000, &v));
  EXPECT_EQ(v, 100000);
}

TEST(WinioKernels, SpinSettingsSwapClampAndWrap) {
  winio::SpinSettings s;
  winio::spinParse("5;10;1;-1", s);
  EXPECT_EQ(s.minimum, 1);
  EXPECT_EQ(s.maximum, 10);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(winio::spinFormat(s), "5;1;10;-1");
  winio::spinParse(";;;12", s);  // only the buddy given
  EXPECT_EQ(winio::spinFormat(s), "5;1;10;12");
  winio::spinParse("40", s);  // no ";": not settings
  EXPECT_EQ(s.value, 5);
  winio::spinParse("40;;;", s);  // kept inside the limits
  EXPECT_EQ(s.value, 10);
  winio::spinParse("x;99999999999;;", s);
  EXPECT_EQ(s.maximum, 2147483647);

  EXPECT_EQ(winio::spinStep(10, 1, 1, 10, true), 1);
  EXPECT_EQ(winio::spinStep(10, 1, 1, 10, false), 10);
  EXPECT_EQ(winio::spinStep(1, -1, 1, 10, true), 10);
  EXPECT_EQ(winio::spinStep(2147483647, 1, 0, 2147483647, false), 2147483647);
  EXPECT_EQ(winio::spinHit(5, 3, 16, 32, false), 1);
  EXPECT_EQ(winio::spinHit(5, 20, 16, 32, false), -1);
  EXPECT_EQ(winio::spinHit(20, 5, 32, 16, true), 1);
  EXPECT_EQ(winio::spinHit(-1, 5, 32, 16, true), 0);
}

TEST(WinioKernels, ButtonFacePlacesPictureAndCaption) {
  // A picture without a placement puts the caption to its right.
  winio::ButtonFace f = winio::buttonFace(100, 40, 0, 32, 32, 30, 12, false, 1920, 1080);
  EXPECT_EQ(f.layout, 0x200u);
  EXPECT_EQ(f.pictureX, 4);
  EXPECT_EQ(f.pictureY, 4);
  EXPECT_EQ(f.caption.left, 32 + 6);
  EXPECT_EQ(f.caption.top, 14);
  // Pressed: everything one pixel down and right.
  winio::ButtonFace p = winio::buttonFace(100, 40, 0, 32, 32, 30, 12, true, 1920, 1080);
  EXPECT_EQ(p.pictureX, 5);
  EXPECT_EQ(p.caption.left, 39);
  // Caption alone, centred; a caption wider than the button goes to the left.
  f = winio::buttonFace(100, 40, 0, 0, 0, 30, 12, false, 1920, 1080);
  EXPECT_EQ(f.caption.left, 35);
  f = winio::buttonFace(100, 40, 0, 0, 0, 150, 12, false, 1920, 1080);
  EXPECT_EQ(f.caption.left, 4);
  // A picture larger than a centred button would land far off: it is put at 0.
  f = winio::buttonFace(20, 20, 0x400, 32, 32, 0, 0, false, 1920, 1080);
  EXPECT_EQ(f.pictureX, 0);
  EXPECT_EQ(f.pictureY, 20 - 4 - 32);
  // Caption at the bottom, picture at the top.
  f = winio::buttonFace(60, 60, 0x800, 32, 32, 20, 10, false, 1920, 1080);
  EXPECT_EQ(f.pictureY, 4);
  EXPECT_EQ(f.caption.top, 60 - 10 - 3);
}

// ---- windows ----

TEST_F(Form, MeterFillsItsShareAndReportsMouseCodes) {
  HWND m = make("zelMeter", "", 1, 0, 0, 100, 20);
  SendMessage(m, WM_USER + 1, 40, 0);
  EXPECT_EQ(SendMessage(m, WM_USER + 0, 0, 0), 40);
  EXPECT_EQ(SendMessage(m, WM_USER + 2, 0, 0), 100);
  Canvas c(100, 20);
  c.paint(m);
  EXPECT_EQ(c.at(39, 0), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(c.at(40, 0), GetSysColor(COLOR_BTNFACE));
  SendMessage(m, WM_USER + 3, 0, 0);  // a limit of 0 shows an empty bar
  c.paint(m);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(c.at(99, 0), GetSysColor(COLOR_BTNFACE));

  SendMessage(m, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(m, WM_LBUTTONUP, 0, at(5, 5));
  SendMessage(m, WM_LBUTTONDBLCLK, MK_LBUTTON, at(5, 5));
  EXPECT_EQ(codes(), (std::vector<int>{3, 4, 2}));
  for (auto &n : g_notes) {
    EXPECT_EQ(n.id, 7);
    EXPECT_EQ(n.from, m);
  }
}

TEST_F(Form, MeterWithoutTextAndValueMinusOneHasNoLabel) {
  HWND m = make("zelMeter", "", 1, 0, 0, 100, 20);
  SendMessage(m, WM_USER + 1, static_cast<WPARAM>(-1), 0);
  Canvas c(100, 20);
  c.paint(m);
  int ink = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ink += c.at(x, y) != GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(ink, 0);
  SendMessage(m, WM_USER + 1, 0, 0);  // 0 shows "0%"
  c.paint(m);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ink += c.at(x, y) != GetSysColor(COLOR_BTNFACE);
  EXPECT_GT(ink, 0);
}

TEST_F(Form, CylonMeterSweepsOneFrameATick) {
  plat::TestClock clock;
  HWND m = make("zelMeter", "", 2, 0, 0, 100, 20);
  UpdateWindow(m);
  InvalidateRect(m, nullptr, FALSE);
  plat::pumpPending();  // painting starts the sweep's timer instead of drawing
  auto phase = [&] { return static_cast<int *>(GetWinData(m, nullptr))[3]; };
  EXPECT_EQ(phase(), 0);
  clock.advance(40);
  plat::pumpPending();
  EXPECT_EQ(phase(), 1);
  HDC dc = GetDC(m);
  // Phase 0 drew the head at the band area's first pixel (x = 2 in the window).
  EXPECT_EQ(GetPixel(dc, 2, 10), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(GetPixel(dc, 3, 10), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(m, dc);
  for (int i = 0; i < 74; ++i) {
    clock.advance(40);
    plat::pumpPending();
  }
  EXPECT_EQ(phase(), 0);  // after 74 comes 0
  SendMessage(m, WM_USER + 4, 0, 0);
  clock.advance(40);
  plat::pumpPending();
  EXPECT_FALSE(KillTimer(m, 45));  // off: the next tick stopped the timer
}

TEST_F(Form, LevelMeterClampsAndFillsTowardsItsSign) {
  ASSERT_TRUE(registered(RegisterVMeterClass, "zelVMeter"));
  HWND v = make("zelVMeter", "", 1, 0, 0, 202, 22);
  SendMessage(v, WM_USER + 0, static_cast<WPARAM>(-50), 0);
  Canvas c(202, 22);
  c.paint(v);
  EXPECT_EQ(c.at(60, 10), RGB(128, 0, 0));
  EXPECT_EQ(c.at(40, 10), RGB(255, 255, 255));
  EXPECT_EQ(c.at(110, 10), RGB(255, 255, 255));
  SendMessage(v, WM_USER + 0, 150, 0);
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 100);
  c.paint(v);
  EXPECT_EQ(c.at(190, 10), RGB(0, 0, 255));
  SendMessage(v, WM_USER + 1, 10, 0);  // range -10..10 keeps the value inside
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 10);
}

TEST_F(Form, LevelMeterHeldButtonStepsTowardThePointer) {
  plat::TestClock clock;
  ASSERT_TRUE(registered(RegisterVMeterClass, "zelVMeter"));
  HWND v = make("zelVMeter", "", 1 | 8, 0, 0, 202, 22);
  SendMessage(v, WM_LBUTTONDOWN, MK_LBUTTON, at(180, 10));
  for (int i = 0; i < 3; ++i) {
    clock.advance(20);
    plat::pumpPending();
  }
  SendMessage(v, WM_LBUTTONUP, 0, at(180, 10));
  clock.advance(100);
  plat::pumpPending();
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 3);
  EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1}));
}

TEST_F(Form, LedDialSliderAndComboKeepTheirValues) {
  HWND led = make("zelDigLED", "", 0, 0, 0, 0, 0);
  RECT r;
  GetClientRect(led, &r);
  EXPECT_EQ(r.right, 82);
  EXPECT_EQ(r.bottom, 48);
  SendMessage(led, WM_USER + 0, 1234, 0);
  EXPECT_EQ(*static_cast<int *>(GetWinData(led, nullptr)), 999);
  SendMessage(led, WM_USER + 0, static_cast<WPARAM>(-5), 0);
  EXPECT_EQ(*static_cast<int *>(GetWinData(led, nullptr)), 0);

  HWND dial = make("zelDial", "", 0, 0, 0, 40, 40);
  MoveWindow(dial, 0, 0, 50, 30, TRUE);
  GetClientRect(dial, &r);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 50);
  EXPECT_EQ(static_cast<int *>(GetWinData(dial, nullptr))[4], 20);
  // Pressing straight above the centre turns the knob half way and reports a change.
  SendMessage(dial, WM_LBUTTONDOWN, MK_LBUTTON, at(25, 2));
  SendMessage(dial, WM_LBUTTONUP, 0, at(25, 2));
  EXPECT_EQ(SendMessage(dial, WM_USER + 1, 0, 0), 50);
  EXPECT_EQ(codes(), (std::vector<int>{1}));
  g_notes.clear();

  HWND slider = make("zelSlider", "", 0, 0, 100, 10, 10);
  GetClientRect(slider, &r);
  EXPECT_EQ(r.right, 144);
  EXPECT_EQ(r.bottom, 32);
  SendMessage(slider, WM_LBUTTONDOWN, MK_LBUTTON, at(66, 10));
  SendMessage(slider, WM_LBUTTONUP, 0, at(66, 10));
  EXPECT_EQ(SendMessage(slider, WM_USER + 1, 0, 0), 50);
  SendMessage(slider, WM_USER + 0, 500, 0);
  EXPECT_EQ(SendMessage(slider, WM_USER + 1, 0, 0), 99);
  g_notes.clear();

  ASSERT_TRUE(registered(RegisterComboClass, "zelCombo"));
  HWND combo = make("zelCombo", "", 0, 0, 150, 200, 40, 9);
  HWND child = GetWindow(combo, GW_CHILD);
  ASSERT_TRUE(child);
  HWND sl = nullptr, knob = nullptr;
  for (HWND c = child; c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32];
    GetClassName(c, cls, sizeof cls);
    (strcmp(cls, "zelSlider") == 0 ? sl : knob) = c;
    EXPECT_EQ(GetDlgCtrlID(c), 1000);
  }
  ASSERT_TRUE(sl && knob);
  SendMessage(sl, WM_LBUTTONDOWN, MK_LBUTTON, at(66, 10));
  SendMessage(sl, WM_LBUTTONUP, 0, at(66, 10));
  EXPECT_EQ(SendMessage(knob, WM_USER + 1, 0, 0), 50);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].id, 9);
  EXPECT_EQ(g_notes[0].code, 1);
  EXPECT_EQ(g_notes[0].from, combo);
  SendMessage(combo, WM_USER + 0, 30, 0);
  EXPECT_EQ(SendMessage(combo, WM_USER + 1, 0, 0), 30);
  EXPECT_EQ(SendMessage(knob, WM_USER + 1, 0, 0), 30);
}

TEST_F(Form, SpinStepsWrapsAndWritesItsBuddy) {
  ASSERT_TRUE(registered(RegisterSpinClass, "zelSpin"));
  HWND buddy = make("EDIT", "", 0, 10, 10, 60, 20, 12);
  HWND spin = make("zelSpin", "5;10;1;12", 2 | 8, 0, 0, 10, 10, 8);
  RECT r;
  GetWindowRect(spin, &r);
  RECT b;
  GetWindowRect(buddy, &b);
  EXPECT_EQ(r.left, b.right);  // beside the buddy's right edge, top aligned
  EXPECT_EQ(r.top, b.top);
  char text[64];
  SendMessage(spin, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "5;1;10;12");
  for (int i = 0; i < 6; ++i) {
    SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
    SendMessage(spin, WM_LBUTTONUP, 0, at(5, 3));
  }
  GetWindowText(buddy, text, sizeof text);
  EXPECT_STREQ(text, "1");  // 6 .. 10, then round to the minimum
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 25));
  SendMessage(spin, WM_LBUTTONUP, 0, at(5, 25));
  GetWindowText(buddy, text, sizeof text);
  EXPECT_STREQ(text, "10");
  EXPECT_EQ(codes(spin), (std::vector<int>{1, 1, 1, 1, 1, 1, 2}));
  SendMessage(spin, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(text));  // cut to the caller's buffer
  EXPECT_STREQ(text, "10;");
}

TEST_F(Form, SpinOnReleaseReportsOnlyOverThePressedButton) {
  ASSERT_TRUE(registered(RegisterSpinClass, "zelSpin"));
  HWND spin = make("zelSpin", "0;0;100;-1", 16, 0, 0, 10, 10);
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
  EXPECT_TRUE(g_notes.empty());
  SendMessage(spin, WM_MOUSEMOVE, MK_LBUTTON, at(50, 50));
  SendMessage(spin, WM_LBUTTONUP, 0, at(50, 50));
  EXPECT_TRUE(g_notes.empty());
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
  SendMessage(spin, WM_MOUSEMOVE, MK_LBUTTON, at(50, 50));
  SendMessage(spin, WM_MOUSEMOVE, MK_LBUTTON, at(5, 3));
  SendMessage(spin, WM_LBUTTONUP, 0, at(5, 3));
  EXPECT_EQ(codes(), (std::vector<int>{1}));
}

TEST_F(Form, ButtonClicksOnlyWhenReleasedInside) {
  HWND b = make("zelButton", "&OK", 0, 10, 10, 80, 30);
  struct Step {
    std::vector<std::pair<UINT, LPARAM>> moves;
    bool clicks;
  } steps[] = {
      {{{WM_LBUTTONDOWN, at(5, 5)}, {WM_MOUSEMOVE, at(200, 5)}, {WM_LBUTTONUP, at(200, 5)}}, false},
      {{{WM_LBUTTONDOWN, at(5, 5)}, {WM_MOUSEMOVE, at(200, 5)}, {WM_MOUSEMOVE, at(6, 6)}, {WM_LBUTTONUP, at(6, 6)}}, true},
      {{{WM_LBUTTONDOWN, at(5, 5)}, {WM_LBUTTONUP, at(5, 5)}}, true},
  };
  for (auto &s : steps) {
    g_notes.clear();
    for (auto &[msg, pt] : s.moves) SendMessage(b, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, pt);
    EXPECT_EQ(g_notes.size(), s.clicks ? 1u : 0u);
    if (s.clicks && !g_notes.empty()) {
      EXPECT_EQ(g_notes[0].code, 0);
      EXPECT_EQ(g_notes[0].from, b);
    }
    EXPECT_EQ(SendMessage(b, BM_GETSTATE, 0, 0), 0);
    EXPECT_EQ(plat::captureWindow(), nullptr);
  }
}

TEST_F(Form, ButtonSpaceClicksOnceOnRelease) {
  HWND b = make("zelButton", "Go", 0, 10, 10, 80, 30);
  SetFocus(b);
  SendMessage(b, WM_KEYDOWN, VK_SPACE, 1);
  SendMessage(b, WM_KEYDOWN, VK_SPACE, 1 | (1 << 30));  // auto-repeat
  EXPECT_TRUE(g_notes.empty());
  EXPECT_EQ(SendMessage(b, BM_GETSTATE, 0, 0), 1);
  SendMessage(b, WM_KEYUP, VK_SPACE, 0);
  EXPECT_EQ(codes(), (std::vector<int>{0}));
  SendMessage(b, WM_KEYUP, VK_SPACE, 0);  // a release without a press does not click
  EXPECT_EQ(g_notes.size(), 1u);
}

TEST_F(Form, ButtonDestroyedByItsClickHandlerIsLeftAlone) {
  HWND b = make("zelButton", "Close", 0x8000, 10, 10, 80, 30);
  g_destroyOnClick = b;
  SendMessage(b, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(b, WM_LBUTTONUP, 0, at(5, 5));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(g_notes.size(), 1u);
  // The space path too.
  HWND k = make("zelButton", "Close", 0, 10, 10, 80, 30);
  g_destroyOnClick = k;
  SetFocus(k);
  SendMessage(k, WM_KEYDOWN, VK_SPACE, 1);
  SendMessage(k, WM_KEYUP, VK_SPACE, 0);
  EXPECT_FALSE(IsWindow(k));
}

TEST_F(Form, FlatButtonFrameGoesWhenThePointerLeaves) {
  plat::TestClock clock;
  HWND b = make("zelButton", "", 0x8000, 10, 10, 80, 30);
  Canvas c(80, 30);
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNFACE));  // no frame
  RECT sr = plat::screenRect(b);
  plat::setCursorPos(sr.left + 5, sr.top + 5);
  SendMessage(b, WM_MOUSEMOVE, 0, at(5, 5));
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(c.at(79, 29), GetSysColor(COLOR_BTNSHADOW));
  clock.advance(50);
  plat::pumpPending();
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));  // still over it
  plat::setCursorPos(sr.right + 40, sr.top + 5);
  clock.advance(50);
  plat::pumpPending();
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_FALSE(KillTimer(b, 10));
}

TEST_F(Form, ButtonStyleMakesItTheDefaultButton) {
  HWND b = make("zelButton", "", 0, 10, 10, 80, 30);
  Canvas c(80, 30);
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  SendMessage(b, BM_SETSTYLE, 1, TRUE);
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(c.at(1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  SendMessage(b, BM_SETSTYLE, 0, TRUE);
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  SendMessage(b, BM_SETSTATE, 1, 0);  // pressed: window frame, then shadow
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(c.at(1, 1), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(SendMessage(b, WM_USER + 3, 44, 0), 0);
  EXPECT_EQ(SendMessage(b, WM_USER + 2, 0, 0), 44);
}

}  // namespace
