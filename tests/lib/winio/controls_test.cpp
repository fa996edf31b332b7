// The library's value controls, meters and picture button: their mappings and geometry as plain
// functions, and the windows driven by messages (headless), with what they tell their parent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <strings.h>

#include "platform/ui/controls.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "platform/spawn.h"
#include "platform/ui/res.h"
#include "util/objhost.h"
#include "util/picrender.h"
#include "util/picture.h"
#include "winio/colour.h"
#include "winio/icons.h"
#include "winio/kernels.h"
#include "winio/media.h"
#include "winio/winio.h"

namespace {

// Checks each control first as arithmetic in winio's kernel functions, then as a window under a
// recording parent. recordingProc appends what the children send to g_notes and g_edgeMoves, which
// the Form fixture empties before a test and the tests read after sending messages synchronously.
// Canvas hands a memory DC to a control's paint handler so that single pixels can be compared.
// Timer behaviour runs on a plat::TestClock: advance the clock, then pump the queue, or no tick
// arrives. The Pictures fixture builds its input files with the external convert program and
// removes them afterwards.
struct Note {
  int id, code;
  HWND from;
};
std::vector<Note> g_notes;
// The window that recordingProc destroys from inside its click notification. It works once: the
// handler sets it back to null after the destruction.
HWND g_destroyOnClick = nullptr;
std::vector<std::pair<WPARAM, LPARAM>> g_edgeMoves;  // what a column header told its parent

LRESULT recordingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 10) {
    g_edgeMoves.emplace_back(wParam, lParam);
    return 0;
  }
  if (msg == WM_USER + 0 && lParam) {  // a column header's linked window: the edges
    // wParam is the number of edges and lParam points at them, so with 3 edges this stores element
    // 2, the last one. The value is copied during the call, because the sender's array need not
    // outlive it; a count below 1 would read before the array.
    g_edgeMoves.emplace_back(wParam, reinterpret_cast<const int *>(lParam)[static_cast<int>(wParam) - 1]);
    return 0;
  }
  if (msg == WM_COMMAND) {
    g_notes.push_back(Note{LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    // Code 0 is a click. Destroying the sender here means that its own SendMessage returns into a
    // control whose window is already gone, which is the situation the destroy test needs.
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
    // This runs again before each test of the fixture, so the result of the registration is not
    // examined; CreateWindow only needs the class to exist.
    RegisterClass(&wc);
    form = CreateWindow("WinioRecordingForm", "form", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
    // The lists are emptied after the form exists, so nothing recorded while it was created, or
    // left over from the test before, counts for this test.
    g_notes.clear();
    g_edgeMoves.clear();
  }
  void TearDown() override {
    // Destroying the form destroys its child windows too, so the tests do not clean up the
    // controls they made with make().
    DestroyWindow(form);
    g_destroyOnClick = nullptr;
  }
  HWND make(const char *cls, const char *text, DWORD style, int x, int y, int w, int h, int id = 7) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, form, nullptr);
    EXPECT_TRUE(c) << cls;
    // The id is set only after CreateWindow has returned, so the control does not have it yet
    // while it handles its creation. It matters afterwards, since recordingProc reads it from the
    // low word of WM_COMMAND's wParam.
    if (c) SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  // Packs client coordinates as mouse messages carry them, x in the low word and y in the high
  // one: at(200, 5) is 0x000500C8.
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
  // The result is dropped because a class may have been registered by an earlier test. The lookup
  // that follows decides whether it can be used.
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
    // With 32 bits a pixel, colours are stored without being mapped to a palette, so GetPixel can
    // be compared exactly with RGB values.
    bmp = CreateBitmap(w, h, 1, 32, nullptr);
    SelectObject(dc, bmp);
  }
  ~Canvas() {
    // The DC goes first: the bitmap is still selected into it, and a bitmap cannot be deleted
    // while a DC holds it.
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // The DC travels in wParam, so the control draws here rather than into its window. SendMessage
  // returns when the drawing is done, and pixels of an earlier paint stay wherever the control
  // does not draw.
  void paint(HWND h) { SendMessage(h, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0); }
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
};

// The format is treated as data: one integer conversion is filled, with its flags and width, so
// "%03d|" with 5 becomes "005|". Whatever cannot be filled remains in the label as written,
// instead of being handed on to a printf function without a matching argument.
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
  // The share is taken of the right edge and then kept between both edges: 40 of 100 on 98 is
  // 39.2, cut to 39. Scaling the 96 pixels between the edges and adding 2 would give 40. In the
  // same way -1 ends at the left edge, 2, and 500 at the right one.
  EXPECT_EQ(winio::meterFillEdge(40, 2, 98, 100), 39);
  EXPECT_EQ(winio::meterFillEdge(-1, 2, 98, 100), 2);
  EXPECT_EQ(winio::meterFillEdge(500, 0, 100, 100), 100);
  EXPECT_EQ(winio::meterFillEdge(50, 0, 100, 0), 0);  // no limit: empty, no division
  // 2000000000 times 1000 does not fit in 32 bits, so this case needs a wider product to end at
  // the right edge.
  EXPECT_EQ(winio::meterFillEdge(2000000000, 0, 1000, 1000000000), 1000);

  // A client width of 100: the band area is 96 wide, its right edge 98.
  struct Case {
    int phase, first, end;
    bool headRight;
  } cases[] = {{0, -47, 1, true}, {1, -43, 5, true}, {37, 101, 149, true}, {38, 93, 141, false}, {74, -51, -3, false}};
  // The band is 48 pixels long and moves 4 pixels a phase. Phase 0 spans -47 to 1, and phase 37
  // lies 37 * 4 = 148 further on, at 101 to 149, just out of sight. From phase 38 it comes back
  // with its head on the left: 93 - 36 * 4 = -51 at phase 74, again out of sight.
  for (auto &c : cases) {
    winio::CylonFrame f = winio::cylonFrame(96, 98, c.phase);
    EXPECT_EQ(f.last, 74);
    EXPECT_EQ(f.half, 48);
    EXPECT_EQ(f.first, c.first) << c.phase;
    EXPECT_EQ(f.end, c.end) << c.phase;
    EXPECT_EQ(f.headAtRight, c.headRight) << c.phase;
  }
  // The last phase is still shown, so a full sweep takes 75 steps, 0 to 74.
  EXPECT_EQ(winio::cylonNextPhase(73, 74), 74);
  EXPECT_EQ(winio::cylonNextPhase(74, 74), 0);
  // The band fades from the head colour towards the bar colour.
  EXPECT_EQ(winio::cylonColour(RGB(200, 100, 0), RGB(8, 4, 0), 48, 0), RGB(200, 100, 0));
  // Distance 24 of 48 is half way, so each channel is the mean of both colours: (200 + 8) / 2 =
  // 104 and (100 + 4) / 2 = 52.
  EXPECT_EQ(winio::cylonColour(RGB(200, 100, 0), RGB(8, 4, 0), 48, 24), RGB(104, 52, 0));
}

TEST(WinioKernels, LevelBarGrowsFromTheZeroLine) {
  RECT in{1, 1, 201, 21};
  // The rectangle runs from 1 to 201, which puts the zero line at 101 with 100 pixels on either
  // side. A value of -50 in a range of 100 therefore takes 50 of them, from 51 to 101.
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
  // The middle of 1 to 101 is 51 and each half has 50 pixels, so half the range covers 25 of them,
  // from 26 to 51. Larger values lie higher up, towards smaller y.
  r = winio::levelBar(v, 50, 100, true, false);  // vertical: up from the middle
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.bottom, 51);
  r = winio::levelBar(in, 10, 0, false, false);  // no range: no bar
  EXPECT_EQ(r.right - r.left, 0);
}

TEST(WinioKernels, DialSliderLedAndTickMappings) {
  for (int v : {0, 10, 25, 50, 75, 99}) {
    // The marker has whole-number coordinates, so the way back works only if neighbouring values
    // are far enough apart; a radius of 400 leaves room for the rounding. Mind the argument order:
    // dialMarker takes the range before the radius, dialValueAt the radius before the range.
    POINT m = winio::dialMarker(v, 100, 400);
    int back = -1;
    ASSERT_TRUE(winio::dialValueAt(m.x, m.y, 400, 100, &back));
    EXPECT_EQ(back, v);
  }
  int v = 0;
  // The centre has no direction, so no value can be read there and the call reports failure
  // instead.
  EXPECT_FALSE(winio::dialValueAt(0, 0, 20, 100, &v));
  ASSERT_TRUE(winio::dialValueAt(0, -30, 20, 100, &v));  // straight up is half way
  EXPECT_EQ(v, 50);
  POINT zero = winio::dialMarker(0, 100, 20);  // 36 degrees past straight down, to the left
  EXPECT_LT(zero.x, 0);
  EXPECT_GT(zero.y, 0);

  EXPECT_EQ(winio::sliderValueAt(66, 100), 50);
  // The range is 100, but the highest value a slider can take is 99; the dial is tested with the
  // same range and values up to 99.
  EXPECT_EQ(winio::sliderValueAt(131, 100), 99);
  EXPECT_EQ(winio::sliderThumbX(99, 100), 132);
  EXPECT_EQ(winio::ledClamp(1234), 999);
  EXPECT_EQ(winio::ledClamp(-5), 0);
  RECT r[3];
  // Three digits of 24 pixels with one pixel between them start at 4, 29 and 54. The last ends at
  // 78, which leaves the same margin of 4 on the right of 82, and 48 less two margins gives the
  // height of 40.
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
  // Each end of the control keeps 6 pixels off the track: 212 - 12 = 200 pixels for 100 units
  // makes 2 a unit, and unit 50 lies at 6 + 50 * 2 = 106.
  EXPECT_EQ(winio::tickPosition(s, 50), 106);
  ASSERT_TRUE(winio::tickValueAt(s, 106, &v));
  EXPECT_EQ(v, 50);
  winio::TickScale many = winio::tickScale("100000", 112);  // more units than pixels
  EXPECT_EQ(many.unit, 0);
  // A unit of 0 pixels cannot be divided by, so the value has to come from the proportion: (56 -
  // 6) of the 100 track pixels is half of 100000. A position far beyond the track is held at the
  // maximum.
  ASSERT_TRUE(winio::tickValueAt(many, 56, &v));
  EXPECT_EQ(v, 50000);
  ASSERT_TRUE(winio::tickValueAt(many, 5000, &v));
  EXPECT_EQ(v, 100000);
}

TEST(WinioKernels, SpinSettingsSwapClampAndWrap) {
  winio::SpinSettings s;
  // The fields are value, two limits and buddy. Limits given the wrong way round are exchanged, so
  // that minimum <= maximum holds and the formatted text shows 1 before 10.
  winio::spinParse("5;10;1;-1", s);
  EXPECT_EQ(s.minimum, 1);
  EXPECT_EQ(s.maximum, 10);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(winio::spinFormat(s), "5;1;10;-1");
  // An empty field leaves the setting as it was, which is why value and limits survive here. The
  // later calls go on working on the same object.
  winio::spinParse(";;;12", s);  // only the buddy given
  EXPECT_EQ(winio::spinFormat(s), "5;1;10;12");
  winio::spinParse("40", s);  // no ";": not settings
  EXPECT_EQ(s.value, 5);
  winio::spinParse("40;;;", s);  // kept inside the limits
  EXPECT_EQ(s.value, 10);
  // 99999999999 is beyond a 32-bit int and is held at the largest one instead of wrapping round.
  winio::spinParse("x;99999999999;;", s);
  EXPECT_EQ(s.maximum, 2147483647);

  // The arguments are value, step, minimum, maximum and wrap. One step beyond a limit lands on the
  // opposite limit when wrapping, and otherwise stays where it is.
  EXPECT_EQ(winio::spinStep(10, 1, 1, 10, true), 1);
  EXPECT_EQ(winio::spinStep(10, 1, 1, 10, false), 10);
  EXPECT_EQ(winio::spinStep(1, -1, 1, 10, true), 10);
  // At the largest int the limit has to be tested without first computing value + 1, since that
  // sum would overflow.
  EXPECT_EQ(winio::spinStep(2147483647, 1, 0, 2147483647, false), 2147483647);
  // The area is cut in half: y = 3 of 32 is in the upper half and counts up, y = 20 in the lower
  // one and counts down. Laid sideways, the right half counts up. A point outside gives 0, neither
  // direction.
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
  // The caption starts 6 pixels after the 32-pixel picture and is centred vertically: (40 - 12) /
  // 2 = 14.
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
  // WM_USER + 1 sets the value and + 0 reads it; + 3 sets the limit and + 2 reads it, 100 at the
  // start. Other controls give the same numbers other meanings, so a message number has to be read
  // together with its window class.
  SendMessage(m, WM_USER + 1, 40, 0);
  EXPECT_EQ(SendMessage(m, WM_USER + 0, 0, 0), 40);
  EXPECT_EQ(SendMessage(m, WM_USER + 2, 0, 0), 100);
  Canvas c(100, 20);
  c.paint(m);
  // 40 of 100 on a width of 100 fills the pixels 0 to 39, so 39 and 40 are the two sides of the
  // edge.
  EXPECT_EQ(c.at(39, 0), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(c.at(40, 0), GetSysColor(COLOR_BTNFACE));
  SendMessage(m, WM_USER + 3, 0, 0);  // a limit of 0 shows an empty bar
  c.paint(m);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(c.at(99, 0), GetSysColor(COLOR_BTNFACE));

  SendMessage(m, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(m, WM_LBUTTONUP, 0, at(5, 5));
  SendMessage(m, WM_LBUTTONDBLCLK, MK_LBUTTON, at(5, 5));
  // Press, release and double click report 3, 4 and 2. The status bar sends the same codes.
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
  // With -1 the bar has no length, so a pixel that differs from the face colour could come only
  // from a label.
  int ink = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ink += c.at(x, y) != GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(ink, 0);
  SendMessage(m, WM_USER + 1, 0, 0);  // 0 shows "0%"
  // 0 fills nothing either, so new ink can come only from the label. The count goes on in the same
  // variable, which was 0 after the first round.
  c.paint(m);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ink += c.at(x, y) != GetSysColor(COLOR_BTNFACE);
  EXPECT_GT(ink, 0);
}

TEST_F(Form, CylonMeterSweepsOneFrameATick) {
  // The sweep takes one step per 40 milliseconds of clock time. With the clock under the test's
  // control, an advance of 40 followed by a pump gives exactly the one step that is checked.
  plat::TestClock clock;
  HWND m = make("zelMeter", "", 2, 0, 0, 100, 20);
  UpdateWindow(m);
  InvalidateRect(m, nullptr, FALSE);
  plat::pumpPending();  // painting starts the sweep's timer instead of drawing
  // The phase is the fourth int of the control's window data, so this check depends on the layout
  // of that data.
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
  // The phase stands at 1: 73 ticks bring it to 74 and the next one back to 0.
  for (int i = 0; i < 74; ++i) {
    clock.advance(40);
    plat::pumpPending();
  }
  EXPECT_EQ(phase(), 0);  // after 74 comes 0
  SendMessage(m, WM_USER + 4, 0, 0);
  clock.advance(40);
  plat::pumpPending();
  // KillTimer fails when there is no such timer, which is how the test sees that the control
  // removed timer 45 itself. Switching off does not remove it at once; the control needs one more
  // tick for that.
  EXPECT_FALSE(KillTimer(m, 45));  // off: the next tick stopped the timer
}

TEST_F(Form, LevelMeterClampsAndFillsTowardsItsSign) {
  ASSERT_TRUE(registered(RegisterVMeterClass, "zelVMeter"));
  HWND v = make("zelVMeter", "", 1, 0, 0, 202, 22);
  SendMessage(v, WM_USER + 0, static_cast<WPARAM>(-50), 0);
  Canvas c(202, 22);
  c.paint(v);
  // The window is 202 wide with the bar area from 1 to 201, as in the levelBar test, so -50 covers
  // 51 to 101: x = 60 is inside, while 40 and 110 are on either side of it. Negative bars are dark
  // red and positive ones blue.
  EXPECT_EQ(c.at(60, 10), RGB(128, 0, 0));
  EXPECT_EQ(c.at(40, 10), RGB(255, 255, 255));
  EXPECT_EQ(c.at(110, 10), RGB(255, 255, 255));
  SendMessage(v, WM_USER + 0, 150, 0);
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 100);
  c.paint(v);
  EXPECT_EQ(c.at(190, 10), RGB(0, 0, 255));
  // Narrowing the range also corrects the value already held: 100 becomes 10 without a new value
  // being set.
  SendMessage(v, WM_USER + 1, 10, 0);  // range -10..10 keeps the value inside
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 10);
}

TEST_F(Form, LevelMeterHeldButtonStepsTowardThePointer) {
  plat::TestClock clock;
  ASSERT_TRUE(registered(RegisterVMeterClass, "zelVMeter"));
  HWND v = make("zelVMeter", "", 1 | 8, 0, 0, 202, 22);
  // x = 180 is 79 pixels right of the zero line at 101, far beyond the three steps taken here, so
  // the test can tell stepping from jumping to the pointer.
  SendMessage(v, WM_LBUTTONDOWN, MK_LBUTTON, at(180, 10));
  for (int i = 0; i < 3; ++i) {
    clock.advance(20);
    plat::pumpPending();
  }
  SendMessage(v, WM_LBUTTONUP, 0, at(180, 10));
  // More time passes after the release to show that the stepping has ended: value and codes stay
  // at the three steps of the three ticks.
  clock.advance(100);
  plat::pumpPending();
  EXPECT_EQ(SendMessage(v, WM_USER + 2, 0, 0), 3);
  EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1}));
}

TEST_F(Form, LedDialSliderAndComboKeepTheirValues) {
  HWND led = make("zelDigLED", "", 0, 0, 0, 0, 0);
  RECT r;
  // Asked for no size at all, the control takes its own, 82 by 48, the size used for the digit
  // rectangles in the mapping test.
  GetClientRect(led, &r);
  EXPECT_EQ(r.right, 82);
  EXPECT_EQ(r.bottom, 48);
  SendMessage(led, WM_USER + 0, 1234, 0);
  EXPECT_EQ(*static_cast<int *>(GetWinData(led, nullptr)), 999);
  SendMessage(led, WM_USER + 0, static_cast<WPARAM>(-5), 0);
  EXPECT_EQ(*static_cast<int *>(GetWinData(led, nullptr)), 0);

  HWND dial = make("zelDial", "", 0, 0, 0, 40, 40);
  // The dial stays square and takes the larger side, so 50 by 30 becomes 50 by 50 and its centre
  // is at (25, 25). The press at (25, 2) that follows is 23 pixels straight above it.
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
  // The press goes through sliderValueAt's mapping, where x = 66 is 50. The size asked for, 10 by
  // 10, is replaced by the slider's fixed 144 by 32.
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
  // The combo holds one slider and one knob under the same id, 1000, so only the class name tells
  // them apart. The conditional picks which of the two handles receives the window.
  for (HWND c = child; c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32];
    GetClassName(c, cls, sizeof cls);
    (strcmp(cls, "zelSlider") == 0 ? sl : knob) = c;
    EXPECT_EQ(GetDlgCtrlID(c), 1000);
  }
  ASSERT_TRUE(sl && knob);
  // The child is clicked, not the combo: the child tells the combo, which passes the value to the
  // knob and reports under its own id, 9. Exactly one note may arrive, so setting the knob must
  // not cause a second report.
  SendMessage(sl, WM_LBUTTONDOWN, MK_LBUTTON, at(66, 10));
  SendMessage(sl, WM_LBUTTONUP, 0, at(66, 10));
  EXPECT_EQ(SendMessage(knob, WM_USER + 1, 0, 0), 50);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].id, 9);
  EXPECT_EQ(g_notes[0].code, 1);
  EXPECT_EQ(g_notes[0].from, combo);
  // A value set on the combo goes down to the children as well, so all three agree again.
  SendMessage(combo, WM_USER + 0, 30, 0);
  EXPECT_EQ(SendMessage(combo, WM_USER + 1, 0, 0), 30);
  EXPECT_EQ(SendMessage(knob, WM_USER + 1, 0, 0), 30);
}

TEST_F(Form, SpinStepsWrapsAndWritesItsBuddy) {
  ASSERT_TRUE(registered(RegisterSpinClass, "zelSpin"));
  // The spin finds its buddy by the control id in its text, 12. The buddy has to exist with that
  // id before the spin is created, because the spin places itself beside it.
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
  // y = 25 is in the lower button, so the spin has its own height and not the 10 pixels asked for.
  // One step down from the minimum of 1 wraps to 10.
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 25));
  SendMessage(spin, WM_LBUTTONUP, 0, at(5, 25));
  GetWindowText(buddy, text, sizeof text);
  EXPECT_STREQ(text, "10");
  // Code 1 is a step up and 2 a step down; the steps that wrap report the same codes as the
  // others.
  EXPECT_EQ(codes(spin), (std::vector<int>{1, 1, 1, 1, 1, 1, 2}));
  // The settings would be "10;1;10;12" by now. A buffer of 4 holds three characters and the
  // terminator.
  SendMessage(spin, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(text));  // cut to the caller's buffer
  EXPECT_STREQ(text, "10;");
}

TEST_F(Form, SpinOnReleaseReportsOnlyOverThePressedButton) {
  ASSERT_TRUE(registered(RegisterSpinClass, "zelSpin"));
  HWND spin = make("zelSpin", "0;0;100;-1", 16, 0, 0, 10, 10);
  // With style 16 the press alone reports nothing. The step is decided at the release, by where
  // the pointer is then.
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
  EXPECT_TRUE(g_notes.empty());
  SendMessage(spin, WM_MOUSEMOVE, MK_LBUTTON, at(50, 50));
  SendMessage(spin, WM_LBUTTONUP, 0, at(50, 50));
  EXPECT_TRUE(g_notes.empty());
  SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
  SendMessage(spin, WM_MOUSEMOVE, MK_LBUTTON, at(50, 50));
  // Coming back over the pressed button makes the press count again, so having left it in between
  // does not cancel it for good.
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
    // wParam tells which buttons are down, so it is 0 for the release and MK_LBUTTON for the press
    // and the moves.
    for (auto &[msg, pt] : s.moves) SendMessage(b, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, pt);
    EXPECT_EQ(g_notes.size(), s.clicks ? 1u : 0u);
    if (s.clicks && !g_notes.empty()) {
      EXPECT_EQ(g_notes[0].code, 0);
      EXPECT_EQ(g_notes[0].from, b);
    }
    // Both checks run for the cases without a click too: however the press ends, the button must
    // look released and give the mouse capture back, or other windows would get no mouse input.
    EXPECT_EQ(SendMessage(b, BM_GETSTATE, 0, 0), 0);
    EXPECT_EQ(plat::captureWindow(), nullptr);
  }
}

TEST_F(Form, ButtonSpaceClicksOnceOnRelease) {
  HWND b = make("zelButton", "Go", 0, 10, 10, 80, 30);
  SetFocus(b);
  SendMessage(b, WM_KEYDOWN, VK_SPACE, 1);
  // Bit 30 of lParam says that the key was down before. A repeat must neither click nor count as a
  // second press, since the click comes with the release.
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
  // From here on recordingProc destroys the button inside its click notification. When the
  // notification returns, the button may no longer use its window or its data, and it must not
  // send anything more: one note is all that arrives.
  g_destroyOnClick = b;
  SendMessage(b, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(b, WM_LBUTTONUP, 0, at(5, 5));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(g_notes.size(), 1u);
  // The space path too.
  HWND k = make("zelButton", "Close", 0, 10, 10, 80, 30);
  g_destroyOnClick = k;
  // WM_KEYUP takes a different way to the click than the mouse does, so the destruction is tried
  // there again.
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
  // The cursor is set in screen coordinates as well as sent as a message, because the button later
  // checks on a timer where the pointer really is. The message alone would let the frame vanish at
  // the first tick.
  plat::setCursorPos(sr.left + 5, sr.top + 5);
  SendMessage(b, WM_MOUSEMOVE, 0, at(5, 5));
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(c.at(79, 29), GetSysColor(COLOR_BTNSHADOW));
  clock.advance(50);
  plat::pumpPending();
  c.paint(b);
  EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));  // still over it
  // No message is sent this time, as a button hears nothing once the pointer is over another
  // window. Only the timer can notice that it left, and the failing KillTimer then shows that the
  // timer was given up too.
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
  // As the default button it gets a dark frame outermost, and the raised edge moves one pixel
  // inwards, from (0, 0) to (1, 1). Style 0 undoes that.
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
  // WM_USER + 3 keeps a number with the button and WM_USER + 2 reads it back.
  EXPECT_EQ(SendMessage(b, WM_USER + 3, 44, 0), 0);
  EXPECT_EQ(SendMessage(b, WM_USER + 2, 0, 0), 44);
}

// ---- layout controls ----

TEST(WinioKernels, SplitTitleCaptionAndSwatchGeometry) {
  // The bar is 6 pixels thick: at 150 it takes 150 to 156, leaving 300 - 156 = 144 for the second
  // pane. In the next layout the position counts from the area's own origin, so 100 in an area
  // starting at 20 puts the bar at 120.
  winio::SplitLayout l = winio::splitLayout(RECT{0, 0, 300, 200}, true, 150);
  EXPECT_EQ(l.bar.left, 150);
  EXPECT_EQ(l.pane1.right - l.pane1.left, 150);
  EXPECT_EQ(l.pane2.left, 156);
  EXPECT_EQ(l.pane2.right - l.pane2.left, 144);
  l = winio::splitLayout(RECT{10, 20, 310, 220}, false, 100);
  EXPECT_EQ(l.bar.top, 120);
  EXPECT_EQ(l.pane1.bottom, 120);
  EXPECT_EQ(l.pane2.top, 126);

  int edges[4] = {50, 100, 150, 30000};
  // A press need not hit the edge exactly: 98 is near enough to the edge at 100, which has index
  // 1, while 75 lies between two edges and finds none.
  EXPECT_EQ(winio::titleEdgeAt(edges, 4, 98), 1);
  EXPECT_EQ(winio::titleEdgeAt(edges, 4, 75), -1);
  // Edge 1 moves from 100 to 80, and the later edges follow by the same -20, so the columns to the
  // right keep their width. The array is changed in place.
  EXPECT_EQ(winio::titleDrag(edges, 3, 1, 80), 80);  // the closing edge stays
  EXPECT_EQ(edges[1], 80);
  EXPECT_EQ(edges[2], 130);
  EXPECT_EQ(edges[3], 30000);
  // The edge stops 5 pixels after the previous one: 50 + 5 = 55, so a column can never be dragged
  // to nothing.
  EXPECT_EQ(winio::titleDrag(edges, 3, 1, 0), 55);  // not past the previous edge

  // A caption height of 20 is halved to 10, which is both the thickness of the strip and the side
  // of the close box. Turned upright, the strip starts below the box instead of beside it.
  winio::HalfHtLayout c = winio::halfHtLayout(200, 100, 20, false);
  EXPECT_EQ(c.closeBox.right, 10);
  EXPECT_EQ(c.strip.left, 10);
  EXPECT_EQ(c.strip.bottom, 10);
  c = winio::halfHtLayout(200, 100, 20, true);
  EXPECT_EQ(c.strip.top, 10);
  EXPECT_EQ(c.strip.right, 10);

  // 0 to 50 runs from black to the full colour and 50 to 100 from there to white. Values outside
  // are held at the ends before any arithmetic, so that 500000000 cannot overflow.
  COLORREF blue = RGB(0, 0, 255);
  EXPECT_EQ(winio::swatchColour(blue, 0), RGB(0, 0, 0));
  EXPECT_EQ(winio::swatchColour(blue, 50), RGB(0, 0, 255));
  EXPECT_EQ(winio::swatchColour(blue, 100), RGB(255, 255, 255));
  EXPECT_EQ(winio::swatchColour(blue, 500000000), RGB(255, 255, 255));
  EXPECT_EQ(winio::swatchColour(blue, -20), RGB(0, 0, 0));
}

TEST(WinioKernels, CharacterSetTextPieces) {
  unsigned char second[608] = {};
  // An output table starts at code 512, so code 700 is entry 188. The byte found there is drawn in
  // the font with the table's own index, here 1.
  second[700 - 512] = 'q';
  winio::WcsOutputTables none{{nullptr, nullptr, nullptr}}, some{{nullptr, second, nullptr}};
  struct Case {
    const char *text;
    const winio::WcsOutputTables *tables;
    std::string want;
    int font;
  } cases[] = {
      {"<1>", &none, "^A", 3},  {"<458>", &none, "Fn3", 3}, {"<700>", &none, "?", 0},
      {"<600>", &none, "X", 0},  // in the base font's printable range
      {"<700>", &some, "q", 1}, {"<577>", &none, "A", 0},   {"z", &none, "z", 0},
      {"<200>", &none, "?", 0}, {"<1300>", &none, "?", 0},
  };
  // Codes from 512 on are first tried as base font characters: 577 is 512 + 65, "A", and 600 is
  // 512 + 88, "X". Names such as "^A" and "Fn3" come in font 3, and a code that no table and no
  // name covers is drawn as "?".
  for (auto &c : cases) {
    std::vector<winio::WcsPiece> p = winio::wcsPieces(c.text, *c.tables);
    ASSERT_EQ(p.size(), 1u) << c.text;
    EXPECT_EQ(p[0].text, c.want) << c.text;
    EXPECT_EQ(p[0].font, c.font) << c.text;
  }
  // A key name in angle brackets becomes one piece in font 3, so the text splits into three: a,
  // the name, b.
  std::vector<winio::WcsPiece> keys = winio::wcsPieces("a<ESC>b", none);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].font, 3);
  EXPECT_NE(keys[1].text, "?");
  std::string many(2000, 'x');  // at most 256 codes are drawn
  EXPECT_EQ(winio::wcsPieces(many.c_str(), none).size(), 256u);
}

TEST_F(Form, SplitterPlacesItsBarAndBothPanes) {
  ASSERT_TRUE(registered(RegisterExtraControlClasses, "zelSplit"));
  HWND split = CreateWindow("zelSplit", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, form, nullptr);
  ASSERT_TRUE(split);
  HWND a = make("zelStatic", "", 0, 0, 0, 10, 10, 1), b = make("zelStatic", "", 0, 0, 0, 10, 10, 2);
  // The splitter works on the two siblings that follow it, so the order of creation decides which
  // window becomes which pane.
  ASSERT_EQ(GetWindow(split, GW_HWNDNEXT), a);
  ASSERT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  UpdateWindow(split);
  Canvas c(10, 300);
  // The panes were created after the splitter, so it could not place them at its own creation. It
  // is painted before their positions are read.
  c.paint(split);
  auto rectOf = [](HWND h) {
    RECT r = plat::screenRect(h);
    return r;
  };
  EXPECT_EQ(rectOf(split).left - rectOf(form).left, 150);
  EXPECT_EQ(rectOf(split).right - rectOf(split).left, 6);
  EXPECT_EQ(rectOf(a).right - rectOf(a).left, 150);
  EXPECT_EQ(rectOf(b).right - rectOf(b).left, 144);
  EXPECT_EQ(rectOf(b).bottom - rectOf(b).top, 200);

  // A drag moves the bar along its axis only, within the area.
  SendMessage(split, WM_LBUTTONDOWN, MK_LBUTTON, at(3, 50));
  // The bar was taken at x = 3 and the pointer is now at 53, so it moves by 50, from 150 to 200,
  // and the 30 pixels downwards are ignored. The second pane keeps 300 - 200 - 6 = 94.
  SendMessage(split, WM_MOUSEMOVE, MK_LBUTTON, at(53, 80));
  SendMessage(split, WM_LBUTTONUP, 0, at(53, 80));
  EXPECT_EQ(rectOf(split).left - rectOf(form).left, 200);
  EXPECT_EQ(rectOf(split).top - rectOf(form).top, 0);
  EXPECT_EQ(rectOf(a).right - rectOf(a).left, 200);
  EXPECT_EQ(rectOf(b).right - rectOf(b).left, 94);
  EXPECT_EQ(plat::captureWindow(), nullptr);
  RECT clip;
  // The drag may confine the cursor to the 300-pixel area, and that limit must not remain after
  // the release. No clip at all, or an empty one, passes as well.
  EXPECT_FALSE(GetClipCursor(&clip) && !IsRectEmpty(&clip) && clip.right - clip.left == 300);

  // The right button turns it into a horizontal bar across the middle.
  SendMessage(split, WM_RBUTTONDOWN, MK_RBUTTON, at(3, 3));
  EXPECT_EQ(rectOf(split).top - rectOf(form).top, 100);
  EXPECT_EQ(rectOf(split).right - rectOf(split).left, 300);
  EXPECT_EQ(rectOf(a).bottom - rectOf(a).top, 100);
  EXPECT_EQ(rectOf(b).bottom - rectOf(b).top, 94);
}

TEST_F(Form, TitleEdgeDragMovesTheEdgesAfterIt) {
  HWND t = make("zelTitle", "", 0, 0, 0, 300, 16);
  const int edges[3] = {50, 100, 150};
  // Three edges make four columns, the last one closing the header. That is why a caption for
  // index 3 is accepted and one for index 4 refused.
  EXPECT_EQ(SendMessage(t, WM_USER + 0, 3, reinterpret_cast<LPARAM>(edges)), 1);
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 3, reinterpret_cast<LPARAM>("closing")), 1);
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 4, reinterpret_cast<LPARAM>("none")), 0);  // past the closing column
  // The form is linked here as well as being the parent, so one drag reaches recordingProc twice,
  // as two different messages.
  SendMessage(t, WM_USER + 3, 0, reinterpret_cast<LPARAM>(form));
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(101, 5));
  SendMessage(t, WM_MOUSEMOVE, MK_LBUTTON, at(80, 5));
  SendMessage(t, WM_LBUTTONUP, 0, at(80, 5));
  ASSERT_EQ(g_edgeMoves.size(), 2u);
  EXPECT_EQ(g_edgeMoves[0].first, reinterpret_cast<WPARAM>(t));
  // The low word is the index of the edge and the high word its new position: edge 1, now at 80.
  EXPECT_EQ(g_edgeMoves[0].second, static_cast<LPARAM>(1 | (80 << 16)));
  EXPECT_EQ(g_edgeMoves[1].first, 3u);  // the linked window gets every edge but the closing one
  EXPECT_EQ(g_edgeMoves[1].second, 130);
  // A press away from every edge drags nothing.
  g_edgeMoves.clear();
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(65, 5));
  SendMessage(t, WM_MOUSEMOVE, MK_LBUTTON, at(20, 5));
  EXPECT_TRUE(g_edgeMoves.empty());
  Canvas c(300, 16);
  c.paint(t);
  EXPECT_EQ(c.at(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(c.at(79, 8), RGB(0x80, 0x80, 0x80));  // the second cell's right edge, moved
}

TEST_F(Form, StatusPartsAndMouseCodes) {
  HWND s = make("zelStatus", "", 0, 0, 280, 400, 20);
  const ObjPropEntry *setParts = nullptr;
  for (int i = 0; i < winio::kClassCount; ++i)
    if (strcmp(winio::classList()[i]->name, "zelStatus") == 0)
      for (const ObjPropEntry *r = winio::classList()[i]->props; r->type; ++r)
        if (strcmp(r->name, "SetParts") == 0) setParts = r;
  ASSERT_TRUE(setParts);
  // The method takes a variable number of arguments, so it is called through a matching variadic
  // type. They are passed as intptr_t because the receiver has to fetch them in the width in which
  // they were passed.
  auto call = reinterpret_cast<int (*)(HWND, int, ...)>(setParts->setter);
  EXPECT_EQ(call(s, 3, intptr_t{100}, intptr_t{200}, intptr_t{-1}), 1);
  int got[8] = {};
  EXPECT_EQ(SendMessage(s, SB_GETPARTS, 8, reinterpret_cast<LPARAM>(got)), 3);
  EXPECT_EQ(got[0], 100);
  EXPECT_EQ(got[1], 200);
  EXPECT_EQ(got[2], -1);
  SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(s, WM_LBUTTONUP, 0, at(5, 5));
  SendMessage(s, WM_LBUTTONDBLCLK, MK_LBUTTON, at(5, 5));
  EXPECT_EQ(codes(s), (std::vector<int>{3, 4, 2}));
}

TEST_F(Form, SwatchLabelsLinesAndSmallCaption) {
  HWND sw = make("zelColor", "", 0, 0, 0, 20, 20);
  Canvas c(20, 20);
  for (auto [v, want] : {std::pair{0, RGB(0, 0, 0)}, {50, RGB(0, 0, 255)}, {100, RGB(255, 255, 255)}, {150, RGB(255, 255, 255)}}) {
    SendMessage(sw, WM_USER + 0, static_cast<WPARAM>(v), 0);
    // The control keeps the value as given, 150 included; only the drawing holds it at 100, which
    // is white.
    EXPECT_EQ(SendMessage(sw, WM_USER + 1, 0, 0), v);
    c.paint(sw);
    EXPECT_EQ(c.at(10, 10), want) << v;
  }

  HWND line = make("zelStatic", "", 16, 0, 0, 100, 20);
  RECT r;
  GetClientRect(line, &r);
  // The style overrides the height asked for: the line is two rows, a grey one over a white one.
  // Style 30 does the same with the width, which becomes 6.
  EXPECT_EQ(r.bottom, 2);
  c.paint(line);
  EXPECT_EQ(c.at(5, 0), RGB(0x80, 0x80, 0x80));
  EXPECT_EQ(c.at(5, 1), RGB(255, 255, 255));
  HWND bar = make("zelStatic", "", 30, 0, 0, 100, 20);
  GetClientRect(bar, &r);
  EXPECT_EQ(r.right, 6);
  HWND label = make("zelStatic", "<1>x", 0x40, 0, 0, 100, 20);
  SendMessage(label, WM_LBUTTONDOWN, MK_LBUTTON, at(1, 1));
  SendMessage(label, WM_LBUTTONUP, 0, at(1, 1));
  EXPECT_EQ(codes(label), (std::vector<int>{3, 4}));
  EXPECT_EQ(SendMessage(label, WM_NCHITTEST, 0, 0), HTCLIENT);

  ASSERT_TRUE(registered(RegisterExtraControlClasses, "zelHalfHt"));
  HWND cap = CreateWindow("zelHalfHt", "Tools", 2 | WS_VISIBLE, 300, 300, 200, 100, nullptr, nullptr);
  ASSERT_TRUE(cap);
  int hh = GetSystemMetrics(SM_CYCAPTION) / 2;
  RECT sr = plat::screenRect(cap);
  // WM_NCHITTEST carries screen coordinates, hence the window's own position in the sum. The first
  // point is in the strip to the right of the close box, so the system would drag the window
  // there; the second is below the strip.
  EXPECT_EQ(SendMessage(cap, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(sr.left + hh + 5), static_cast<WORD>(sr.top + 1))), HTCAPTION);
  EXPECT_EQ(SendMessage(cap, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(sr.left + 5), static_cast<WORD>(sr.top + hh + 5))), HTCLIENT);
  SendMessage(cap, WM_LBUTTONDOWN, MK_LBUTTON, at(1, 1));  // the close box, closing at once
  EXPECT_FALSE(IsWindow(cap));
}

// ---- edit fields ----

TEST(WinioKernels, EditBoxSettingsAndTextBlocks) {
  // The number of fields decides the mode: name and flags mean a file, while name, index, flags
  // and handle mean a text block in memory. Memory mode adds 8 to the flags, so 1 comes back as 9.
  winio::EditBoxSettings f = winio::editBoxParse("/tmp/a.txt;3", false);
  EXPECT_TRUE(f.valid);
  EXPECT_FALSE(f.memory);
  EXPECT_EQ(f.name, "/tmp/a.txt");
  EXPECT_EQ(f.flags, 3);
  EXPECT_EQ(winio::editBoxFormat(f), "/tmp/a.txt;3");
  winio::EditBoxSettings m = winio::editBoxParse("notes;2;1;17", false);
  EXPECT_TRUE(m.memory);
  EXPECT_EQ(m.index, 2);
  EXPECT_EQ(m.flags, 9);  // memory mode carries its flag
  EXPECT_EQ(m.handle, 17);
  EXPECT_EQ(winio::editBoxFormat(m), "notes;2;9;17");
  EXPECT_FALSE(winio::editBoxParse("no separator", false).valid);
  EXPECT_FALSE(winio::editBoxParse("name;0", false).valid);

  EXPECT_EQ(winio::memoryToText("one;two;"), "one\r\ntwo\r\n");
  EXPECT_EQ(winio::textToMemory("one\r\ntwo\r\n"), "one;two;");
  // The empty line survives as an empty field, and the last line gets its ";" although it had no
  // line break. Such a text therefore comes back from memory with a line break at its end.
  EXPECT_EQ(winio::textToMemory("one\r\n\r\nthree"), "one;;three;");
  std::string longLine(300, 'w');  // kept whole, however long
  EXPECT_EQ(winio::textToMemory(longLine + "\r\nx"), longLine + ";x;");
  // A record is 24 bytes plus its value: a number adds 4, and "abc" adds 3 characters and the
  // terminator, so both come to 28.
  EXPECT_EQ(winio::propRecordSize(OBJ_NUMBER, nullptr), 28);
  EXPECT_EQ(winio::propRecordSize(OBJ_TEXT, "abc"), 28);
  EXPECT_EQ(winio::propRecordSize(OBJ_TEXT, ""), 25);
  EXPECT_TRUE(winio::editAccepts(1, '7'));
  // Backspace arrives as a character too. If the digits-only filter refused it, the user could not
  // correct anything.
  EXPECT_TRUE(winio::editAccepts(1, '\b'));
  EXPECT_FALSE(winio::editAccepts(1, 'x'));
  EXPECT_TRUE(winio::editAccepts(0, 'x'));
}

TEST_F(Form, DigitsOnlyFieldRefusesALetterWithABeep) {
  HWND e = make("zelEdit", "", 0, 0, 0, 100, 20);
  SendMessage(e, WM_USER + 0, 1, 0);
  SendMessage(e, WM_USER + 1, 3, 0);
  int beeps = plat::beepCount();
  // Only the control's handling of WM_CHAR filters, so the text is typed one character at a time:
  // "a" is refused by the mode and "4" by the limit of 3 set before.
  for (char c : std::string("1a234")) SendMessage(e, WM_CHAR, static_cast<WPARAM>(c), 0);
  char text[16];
  GetWindowText(e, text, sizeof text);
  EXPECT_STREQ(text, "123");  // the letter refused, the limit kept
  EXPECT_GE(plat::beepCount(), beeps + 1);
  SendMessage(e, WM_USER + 0, 0, 0);
  SendMessage(e, WM_CHAR, '\b', 0);
  SendMessage(e, WM_CHAR, 'x', 0);
  GetWindowText(e, text, sizeof text);
  EXPECT_STREQ(text, "12x");
}

TEST_F(Form, EditBoxMemoryModeRoundTripsThroughAHandle) {
  ASSERT_TRUE(registered(RegisterEditBoxClass, "zelEditBox"));
  int first = TextBlockCreate("one;two;");
  std::string settings = "notes;0;9;" + std::to_string(first);
  HWND box = make("zelEditBox", settings.c_str(), 0, 0, 0, 200, 100);
  char contents[256];
  GetWindowText(box, contents, sizeof contents);  // the contents themselves
  EXPECT_STREQ(contents, "one\r\ntwo\r\n");
  std::string longLine(300, 'w');
  // A selection beyond the text puts the caret at its end, so the replacement is appended.
  SendMessage(box, EM_SETSEL, 1000, 1000);
  SendMessage(box, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(longLine.c_str()));
  char out[128];
  // WM_GETTEXT answers differently from GetWindowText: it saves the contents to a new text block
  // and replies with the settings that name it. The old handle is void from then on.
  SendMessage(box, WM_GETTEXT, sizeof out, reinterpret_cast<LPARAM>(out));
  std::string reply = out;
  ASSERT_EQ(reply.rfind("notes;0;9;", 0), 0u) << reply;
  // "notes;0;9;" is 10 characters long, so the new handle begins at offset 10.
  int second = atoi(reply.c_str() + 10);
  EXPECT_NE(second, first);
  EXPECT_EQ(TextBlockText(first), nullptr);  // the replaced block is freed
  ASSERT_NE(TextBlockText(second), nullptr);
  EXPECT_EQ(std::string(TextBlockText(second)), "one;two;" + longLine + ";");
  // A text without ";" resets the field.
  SendMessage(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("plain"));
  GetWindowText(box, contents, sizeof contents);
  EXPECT_STREQ(contents, "");
  SendMessage(box, WM_GETTEXT, sizeof out, reinterpret_cast<LPARAM>(out));
  EXPECT_STREQ(out, ";0");
  // The block outlives the reset of the field, so it is released here. The second release finds
  // nothing and answers 0.
  EXPECT_EQ(TextBlockRelease(second), 1);
  EXPECT_EQ(TextBlockRelease(second), 0);
}

TEST_F(Form, EditBoxFileModeLoadsAndSavesAtDestruction) {
  ASSERT_TRUE(registered(RegisterEditBoxClass, "zelEditBox"));
  char path[] = "/tmp/winio-editbox-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "alpha\r\nbeta\r\n", 13), 13);
  close(fd);
  std::string settings = std::string(path) + ";3";
  HWND box = make("zelEditBox", settings.c_str(), 0, 0, 0, 200, 100);
  char contents[256];
  GetWindowText(box, contents, sizeof contents);
  EXPECT_STREQ(contents, "alpha\r\nbeta\r\n");
  SendMessage(box, EM_SETSEL, 0, 5);
  SendMessage(box, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("gamma"));
  // The destruction writes the changed text to the file, so the file may be read only after this
  // call.
  DestroyWindow(box);
  std::ifstream f(path, std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  EXPECT_EQ(all.str(), "gamma\r\nbeta\r\n");
  unlink(path);
}

const ObjPropEntry *g_listed = nullptr;
// The callback gets just a class name and no data of its own, so the rows reach it through
// g_listed, which has to be set before the list is created.
void *listedRows(const char *) { return const_cast<ObjPropEntry *>(g_listed); }

TEST_F(Form, PropertiesListEditsInPlaceAndKeepsRowTypes) {
  for (int i = 0; i < winio::kClassCount; ++i)
    if (strcmp(winio::classList()[i]->name, "zelButton") == 0) g_listed = winio::classList()[i]->props;
  ObjHostTable host{};
  host.getClassPropList = listedRows;
  ObjPropertyInfoA(nullptr, &host);
  HWND list = make("zelLister", "zelButton", 0, 0, 0, 200, 200);
  // The list took its rows while it was being created, so the host table can be withdrawn now. It
  // is a local variable and must not stay installed beyond this test.
  ObjPropertyInfoA(nullptr, nullptr);
  int published = 0;
  // Counts what the list should show: rows marked as published that are not methods. An entry of
  // type 0 ends the table.
  for (const ObjPropEntry *r = g_listed; r->type; ++r) published += (r->type & OBJ_PUBLISHED) && !(r->type & OBJ_METHOD);
  EXPECT_EQ(SendMessage(list, WM_USER + 2, 0, 0), published);

  // Mirrors the records behind the pointers that the list returns: 24 bytes of name and type, then
  // the value. Records vary in length, so the 64 bytes are an upper size for what the test sends,
  // and of a returned value only the part its type defines may be read.
  struct Rec {
    char name[20];
    DWORD type;
    char value[64];
  };
  auto indexOf = [&](const char *name) {
    for (int i = 0; i < published; ++i)
      if (strcasecmp(reinterpret_cast<Rec *>(SendMessage(list, WM_USER + 1, static_cast<WPARAM>(i), 0))->name, name) == 0)
        return i;
    return -1;
  };
  // A fixed row other than the names is not edited.
  SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(indexOf("hWnd")), 0);
  SendMessage(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at(150, 2));
  EXPECT_EQ(GetWindow(list, GW_CHILD), nullptr);
  // The control name is, although fixed.
  SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(indexOf("CtlName")), 0);
  SendMessage(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at(150, 2));
  HWND editor = GetWindow(list, GW_CHILD);
  ASSERT_TRUE(editor);
  SetWindowText(editor, "Okay");
  // The editor destroys itself on Enter after storing its text, so the handle must not be used
  // again except to ask whether it exists.
  SendMessage(editor, WM_CHAR, '\r', 0);  // Enter accepts
  EXPECT_FALSE(IsWindow(editor));
  auto *rec = reinterpret_cast<Rec *>(SendMessage(list, WM_USER + 0, 0, reinterpret_cast<LPARAM>("ctlname")));
  ASSERT_TRUE(rec);
  EXPECT_STREQ(rec->value, "Okay");
  EXPECT_EQ(SendMessage(list, WM_USER + 5, 0, 0), 1);

  // Setting a record of a known name replaces its value and keeps the row's type.
  auto *num = reinterpret_cast<Rec *>(SendMessage(list, WM_USER + 0, 0, reinterpret_cast<LPARAM>("Visible")));
  ASSERT_TRUE(num);
  DWORD visibleType = num->type;
  Rec in{};
  strcpy(in.name, "visible");
  in.type = OBJ_TEXT;
  strcpy(in.value, "0");
  EXPECT_EQ(SendMessage(list, WM_USER + 4, 0, reinterpret_cast<LPARAM>(&in)), indexOf("Visible"));
  num = reinterpret_cast<Rec *>(SendMessage(list, WM_USER + 0, 0, reinterpret_cast<LPARAM>("Visible")));
  EXPECT_EQ(num->type, visibleType);
  // The text "0" was converted to the row's own type, so the value holds a 32-bit 0 and not the
  // character. A reader going by the type sent in would misread it.
  EXPECT_EQ(*reinterpret_cast<int32_t *>(num->value), 0);
  strcpy(in.name, "Extra");
  // The answer is the index of the row: an unknown name is added behind the existing rows, so it
  // gets the old count as its index. A null record changes nothing and gives -1.
  EXPECT_EQ(SendMessage(list, WM_USER + 4, 0, reinterpret_cast<LPARAM>(&in)), published);
  EXPECT_EQ(SendMessage(list, WM_USER + 4, 0, 0), -1);
}

// ---- lists ----

TEST(WinioKernels, HistoryKeepsNewestFirstWithoutDuplicates) {
  std::vector<std::string> h;
  // Duplicates are found without regard to case, and the newest spelling wins: after "b" and "a"
  // the list is a, b; "B" then removes "b" and goes to the front.
  for (const char *t : {"b", "a", "B"}) winio::historyAdd(h, t, 10);
  EXPECT_EQ(h, (std::vector<std::string>{"B", "a"}));
  // The new entry goes in first and the list is cut afterwards, so the oldest entry, "a", is the
  // one that drops out. A limit of 0 therefore removes even the entry just added.
  winio::historyAdd(h, "c", 2);
  EXPECT_EQ(h, (std::vector<std::string>{"c", "B"}));
  winio::historyAdd(h, "d", 0);
  EXPECT_TRUE(h.empty());
  std::vector<std::string> items{"Apple", "apricot", "banana"};
  EXPECT_EQ(winio::historyComplete(items, "Ap"), 0);
  EXPECT_EQ(winio::historyComplete(items, "ap"), -1);  // the first match differs in case
  // "apr" has "apricot" as its first match, in the same case, so it completes; "ap" is stopped by
  // "Apple" before that and is not looked for any further.
  EXPECT_EQ(winio::historyComplete(items, "apr"), 1);
  EXPECT_EQ(winio::historyComplete(items, "x"), -1);
  EXPECT_EQ(winio::historyComplete(items, ""), -1);
}

TEST_F(Form, HistoryComboAddsCompletesAndLimits) {
  HWND c = make("zelHCombo", "", 0, 0, 0, 150, 100);
  auto items = [&] {
    std::vector<std::string> out;
    for (int i = 0, n = static_cast<int>(SendMessage(c, CB_GETCOUNT, 0, 0)); i < n; ++i) {
      char t[64] = "";
      SendMessage(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
      out.push_back(t);
    }
    return out;
  };
  for (const char *t : {"b", "a", "b"}) SendMessage(c, WM_USER + 100, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(items(), (std::vector<std::string>{"b", "a"}));
  // WM_USER + 106 sets the limit that + 105 reads. With 2 entries allowed, adding "Apple" pushes
  // out "a".
  SendMessage(c, WM_USER + 106, 2, 0);
  EXPECT_EQ(SendMessage(c, WM_USER + 105, 0, 0), 2);
  SendMessage(c, WM_USER + 100, 0, reinterpret_cast<LPARAM>("Apple"));
  EXPECT_EQ(items(), (std::vector<std::string>{"Apple", "b"}));

  HWND edit = GetDlgItem(c, kComboEditId);
  ASSERT_TRUE(edit);
  SendMessage(edit, WM_CHAR, 'a', 0);  // only a case-blind match: nothing completed
  char text[64];
  GetWindowText(edit, text, sizeof text);
  EXPECT_STREQ(text, "a");
  SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  // Completion reacts to typed characters, so the text is sent as WM_CHAR. After "A" and "p" the
  // field holds the whole entry.
  SendMessage(edit, WM_CHAR, 'A', 0);
  SendMessage(edit, WM_CHAR, 'p', 0);
  GetWindowText(edit, text, sizeof text);
  EXPECT_STREQ(text, "Apple");
  DWORD from = 0, to = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  // Only the part that was filled in, characters 2 to 5, is selected, so the next key typed
  // replaces it and the user can go on with a different word.
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 5u);

  // With WM_USER + 102 switched on, Return adds the field's text to the list. The control reacts
  // to the key going up, which is why no WM_KEYDOWN is sent.
  SendMessage(c, WM_USER + 102, 1, 0);
  SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("zed"));
  SendMessage(edit, WM_KEYUP, VK_RETURN, 0);
  EXPECT_EQ(items(), (std::vector<std::string>{"zed", "Apple"}));
  // The entry stays in the field although the oldest entry left the list.
  GetWindowText(edit, text, sizeof text);
  EXPECT_STREQ(text, "zed");
  SendMessage(c, WM_USER + 100, 0, reinterpret_cast<LPARAM>("Apple"));
  GetWindowText(edit, text, sizeof text);
  EXPECT_STREQ(text, "zed");
  // Switched on by WM_USER + 104, setting the text also records it in the list, as Return did
  // before.
  SendMessage(c, WM_USER + 104, 1, 0);
  SendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("value"));
  EXPECT_EQ(items()[0], "value");
}

TEST_F(Form, FieldListDragEndedByEscapeGoesBack) {
  HWND l = make("zelFieldListbox", "", 0, 0, 0, 200, 150);
  for (const char *t : {"a;1", "b;2", "c;3"}) SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  auto row = [&](int i) {
    char t[32] = "";
    SendMessage(l, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    return std::string(t);
  };
  RECT r0, r2;
  SendMessage(l, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
  SendMessage(l, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r2));
  // The list box's own notifications (focus, selection) come too: only the drag's codes count.
  auto dragCodes = [&] {
    std::vector<int> out;
    for (auto &n : g_notes)
      if (n.from == l && n.code <= 1) out.push_back(n.code);
    return out;
  };
  SendMessage(l, WM_LBUTTONDOWN, MK_LBUTTON, at(10, (r0.top + r0.bottom) / 2));
  EXPECT_EQ(dragCodes().back(), 0);  // the drag began
  g_notes.clear();
  SendMessage(l, WM_MOUSEMOVE, MK_LBUTTON, at(10, (r2.top + r2.bottom) / 2));
  // The rows are rearranged during the drag itself, so the list already reads b, c, a before the
  // button is released. That is why Escape has to put the row back and not merely stop.
  EXPECT_EQ(row(2), "a;1");  // moved along while dragging
  SendMessage(l, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(row(0), "a;1");
  EXPECT_EQ(row(2), "c;3");
  EXPECT_EQ(plat::captureWindow(), nullptr);
  EXPECT_TRUE(dragCodes().empty());  // no drop is told

  // Escape restored the first order, so the rectangles measured before still belong to the same
  // rows.
  SendMessage(l, WM_LBUTTONDOWN, MK_LBUTTON, at(10, (r0.top + r0.bottom) / 2));
  SendMessage(l, WM_MOUSEMOVE, MK_LBUTTON, at(10, (r2.top + r2.bottom) / 2));
  g_notes.clear();
  SendMessage(l, WM_LBUTTONUP, 0, at(10, (r2.top + r2.bottom) / 2));
  EXPECT_EQ(row(2), "a;1");
  EXPECT_EQ(row(0), "b;2");
  EXPECT_EQ(dragCodes(), std::vector<int>{1});  // dropped
  SendMessage(l, WM_LBUTTONDBLCLK, MK_LBUTTON, at(10, 2));
  EXPECT_EQ(codes(l).back(), 2);
  EXPECT_EQ(SendMessage(l, WM_USER + 0, 0, 0), 0);
  SendMessage(l, WM_USER + 1, 5, 0);
  // The setting is a switch: 5 is stored as 1.
  EXPECT_EQ(SendMessage(l, WM_USER + 0, 0, 0), 1);
}

TEST_F(Form, FontListIsSortedAndMarksOutlineFonts) {
  HWND l = make("zelFontList", "", 0, 0, 0, 200, 150);
  int n = static_cast<int>(SendMessage(l, LB_GETCOUNT, 0, 0));
  ASSERT_GT(n, 0);
  std::string prev;
  // An entry is the font's name with ";1" or ";0" behind it. The order is checked by comparing
  // neighbours without case; equal neighbours are allowed.
  for (int i = 0; i < n; ++i) {
    char t[80] = "";
    SendMessage(l, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    std::string s = t;
    ASSERT_GE(s.size(), 2u);
    EXPECT_TRUE(s.substr(s.size() - 2) == ";0" || s.substr(s.size() - 2) == ";1") << s;
    EXPECT_LE(strcasecmp(prev.c_str(), s.c_str()), 0) << prev << " before " << s;
    prev = s;
  }
  Canvas c(200, 150);
  c.paint(l);  // draws through its parent's reflection
}

// ---- players and the elapsed time ----

TEST(WinioKernels, TimerFormsAndMediaWords) {
  struct Case {
    int total;
    const char *want;
  } cases[] = {{0, ":00"}, {59, ":59"}, {60, "1:00"}, {90, "1:30"}, {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"}, {-5, ":00"}};
  // Minutes appear from 60 seconds on and hours from 3600. Hours do not turn into days: 90061 is
  // 25 * 3600 + 61, so 25:01:01. A negative total is shown as zero.
  for (auto &c : cases) EXPECT_EQ(winio::timerText(c.total), c.want) << c.total;
  EXPECT_EQ(winio::mediaWords("open \"/tmp/a b.wav\" type waveaudio alias wav"),
            (std::vector<std::string>{"open", "/tmp/a b.wav", "type", "waveaudio", "alias", "wav"}));
  // A name cannot add words to the command it is quoted into.
  std::string q = winio::mediaQuote("x\" alias other");
  // The quote inside the name must not end the quoted word, so the command keeps four words: open,
  // the name, type and waveaudio.
  EXPECT_EQ(winio::mediaWords("open " + q + " type waveaudio").size(), 4u);
}

TEST_F(Form, TimerCountsPausesAndResumes) {
  plat::TestClock clock;
  HWND t = make("zelTimer", "", 0, 0, 0, 80, 20);
  auto total = [&] {
    auto *f = static_cast<int *>(GetWinData(t, nullptr));
    // The time shown is the sum of two ints in the window data; neither one alone is the total, so
    // both are added before comparing.
    return f[0] + f[1];
  };
  auto tick = [&](int seconds) {
    // The clock moves one second at a time with a pump after each, so that no timer message is
    // merged with the next one.
    for (int i = 0; i < seconds; ++i) {
      clock.advance(1000);
      plat::pumpPending();
    }
  };
  tick(90);
  EXPECT_EQ(total(), 90);
  EXPECT_EQ(SendMessage(t, WM_USER + 2, 0, 0), 1);  // pause at 1:30
  // Time passes while the timer is paused, and the 30 seconds must not be made up after resuming:
  // 90 + 10 gives 100.
  tick(30);
  EXPECT_EQ(total(), 90);
  EXPECT_EQ(SendMessage(t, WM_USER + 3, 0, 0), 1);
  tick(10);
  EXPECT_EQ(total(), 100);
  SendMessage(t, WM_USER + 0, 3600, 0);
  EXPECT_EQ(total(), 3600);
  // Setting a time does not stop the count, which goes on from the new value.
  tick(1);
  EXPECT_EQ(total(), 3601);
  SendMessage(t, WM_USER + 1, 0, 0);
  EXPECT_EQ(total(), 0);
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(1, 1));
  SendMessage(t, WM_LBUTTONUP, 0, at(1, 1));
  EXPECT_EQ(codes(t), (std::vector<int>{3, 4}));
}

// A media device that logs its commands and opens whatever it is given.
class FakeMedia : public winio::MediaInterface {
 public:
  int send(const std::string &command, std::string &reply, HWND) override {
    log.push_back(command);
    if (command == "where mov source") reply = "0 0 320 240";
    // Only commands that begin with "open" can be refused. Everything else succeeds with 0, and
    // the reply is filled just for the question about the movie's size.
    return refuse && command.rfind("open", 0) == 0 ? winio::kMediaErrNoDevice : 0;
  }
  std::vector<std::string> log;
  bool refuse = false;
};

TEST_F(Form, VideoClicksCycleAndOneMovieIsOpenAtATime) {
  FakeMedia fake;
  winio::setMediaInterface(&fake);
  HWND a = make("zelAVI", "first.avi", 0, 0, 0, 100, 80);
  auto state = [](HWND h) { return *static_cast<int *>(GetWinData(h, nullptr)); };
  // The first int of the window data is the state, as the steps below show: 1 has a name but
  // nothing open, 2 is open and stopped, 3 plays, 4 is paused and 0 has no movie to play.
  EXPECT_EQ(state(a), 1);
  Canvas c(100, 80);
  c.paint(a);  // the first paint opens the movie
  EXPECT_EQ(state(a), 2);
  ASSERT_FALSE(fake.log.empty());
  EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "put mov window client at 0 0 100 80"), fake.log.end());
  fake.log.clear();
  for (int want : {3, 4, 3}) {
    SendMessage(a, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
    EXPECT_EQ(state(a), want);
  }
  // The first click rewinds before it plays. The third one goes on from the pause, so no second
  // seek may appear.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"seek mov to start", "play mov notify", "pause mov", "play mov notify"}));
  fake.log.clear();
  HWND b = make("zelAVI", "second.avi", 0, 0, 0, 100, 80);
  ASSERT_FALSE(fake.log.empty());
  // Both players use the alias mov, so the first movie must be closed before the second can be
  // opened. That happens when the second player is created, not when it is first painted.
  EXPECT_EQ(fake.log[0], "close mov");  // the second player closes the first one's movie
  c.paint(b);
  EXPECT_EQ(state(b), 2);
  EXPECT_EQ(fake.log[1].rfind("open \"second.avi\" alias mov", 0), 0u) << fake.log[1];
  EXPECT_EQ(SendMessage(b, WM_USER + 3, 0, 0), 0);  // stopped already
  fake.refuse = true;
  HWND none = make("zelAVI", "third.avi", 0, 0, 0, 100, 80);
  c.paint(none);
  EXPECT_EQ(state(none), 0);
  EXPECT_EQ(SendMessage(none, WM_USER + 0, 0, 0), 0);
  // The fake is a local variable, while the windows live until TearDown. It is taken out here so
  // that nothing calls it once the test has returned.
  winio::setMediaInterface(nullptr);
  // The built-in interface has no movie player.
  HWND real = make("zelAVI", "fourth.avi", 0, 0, 0, 100, 80);
  c.paint(real);
  EXPECT_EQ(state(real), 0);
  EXPECT_EQ(PlayMovie("fourth.avi", 0, 0, 100, 80, 0, nullptr), 0);
}

TEST_F(Form, SoundOfAMissingFilePlaysNothing) {
  EXPECT_EQ(PlayWave("/nonexistent/chimes.wav"), 0);
  // The helper window exists only while a sound is playing, so none may be left after a failed
  // start.
  EXPECT_EQ(FindWindow("zelWAVE", nullptr), nullptr);
  HWND w = make("zelWav", "/nonexistent/chimes.wav", 1, 0, 0, 10, 10);
  EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(SendMessage(w, WM_USER + 0, 0, reinterpret_cast<LPARAM>("")), 1);
}

TEST_F(Form, SoundPlaysThroughTheExternalPlayer) {
  if (system("command -v aplay >/dev/null 2>&1") != 0) GTEST_SKIP() << "aplay (alsa-utils) is not installed";
  // A short silent wave file.
  char path[] = "/tmp/winio-wave-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int samples = 800;
  auto le32 = [](uint32_t v, unsigned char *p) { for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i)); };
  // The header describes uncompressed mono sound, 8000 samples a second with 8 bits each, so the
  // byte rate is 8000 too and a sample frame is 1 byte. The size at offset 4 leaves out the first
  // 8 bytes of the file: 44 + 800 - 8 = 36 + 800.
  unsigned char hdr[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0};
  le32(36 + samples, hdr + 4);
  le32(8000, hdr + 24);
  le32(8000, hdr + 28);
  hdr[32] = 1;
  hdr[34] = 8;
  memcpy(hdr + 36, "data", 4);
  le32(samples, hdr + 40);
  // Samples of 8 bits are unsigned, so silence is 0x80 and not 0. 800 of them last a tenth of a
  // second.
  std::string data(samples, '\x80');
  ASSERT_EQ(write(fd, hdr, sizeof hdr), static_cast<ssize_t>(sizeof hdr));
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  EXPECT_EQ(PlayWave(path), 1);
  // The hidden notification window goes when the player has ended, whether or not a sound
  // card let it play.
  EXPECT_EQ(plat::runLoopUntil([] { return FindWindow("zelWAVE", nullptr) == nullptr; }, 30000), plat::LoopEnd::Done);
  // The file is removed only now, because the player reads it on its own after PlayWave has
  // returned.
  unlink(path);
}

// ---- colour reduction ----

// Pictures made by ImageMagick from a plain pixel map.
class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/winio-pictures-XXXXXX";
    ASSERT_TRUE(mkdtemp(d));
    dir = d;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty directory.
    for (auto &f : files) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  // Writes the pixels (rows of RGB) and converts them to a BMP of the given ImageMagick type.
  Picture *make(const char *name, int w, int h, const std::vector<COLORREF> &px, const char *type) {
    std::string ppm = dir + "/" + name + ".ppm", bmp = dir + "/" + name + ".bmp";
    // Both names are noted before the files exist, so that a failing conversion leaves nothing
    // behind either.
    files.push_back(ppm);
    files.push_back(bmp);
    std::ofstream o(ppm);
    o << "P3\n" << w << " " << h << "\n255\n";
    for (COLORREF c : px) o << int(GetRValue(c)) << " " << int(GetGValue(c)) << " " << int(GetBValue(c)) << "\n";
    // The file is closed first so that convert finds it complete; the spawn in turn waits for the
    // exit, so the BMP is finished when PicOpen reads it. The caller owns the picture returned and
    // frees it with PicFree.
    o.close();
    int rc = plat::SpawnProgram("convert", {"convert", ppm, "-type", type, "BMP3:" + bmp}, plat::SpawnWait::Exit);
    EXPECT_EQ(rc, 0) << "convert " << type;
    Picture *p = PicOpen(bmp.c_str());
    EXPECT_TRUE(p) << PicLastError();
    return p;
  }
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(Pictures, FewerColoursThanAskedLeaveTheRestOfThePaletteBlack) {
  COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
  Picture *p = make("three", 3, 2, {red, green, blue, blue, green, red}, "TrueColor");
  ASSERT_TRUE(p);
  PictureFrame *f = p->frames[0];
  ASSERT_EQ(f->depth, 24);
  EXPECT_EQ(PicReduceMedianCut(p, f, 8), 1);
  // The frame is rewritten in place with 8 bits a pixel, so its palette has 256 entries although
  // only 8 colours were asked for and 3 exist.
  EXPECT_EQ(f->depth, 8);
  ASSERT_TRUE(f->colourMap);
  // Darkest first: blue, red, green; then black.
  auto at = [&](int i) { const PictureRGB &c = f->colourMap->entries[i]; return RGB(c.red, c.green, c.blue); };
  EXPECT_EQ(at(0), blue);
  EXPECT_EQ(at(1), red);
  EXPECT_EQ(at(2), green);
  for (int i = 3; i < 256; ++i) ASSERT_EQ(at(i), RGB(0, 0, 0)) << i;
  EXPECT_EQ(PicFramePixel(f, 0, 0), red);
  EXPECT_EQ(PicFramePixel(f, 2, 0), blue);
  EXPECT_EQ(PicFramePixel(f, 1, 1), green);
  EXPECT_EQ(PicReduceMedianCut(p, f, 8), 0);  // now 8 bits: refused
  PicFree(p);
}

TEST_F(Pictures, ReductionSplitsTheBusiestBoxAndKeepsBlackBlack) {
  std::vector<COLORREF> px;
  for (int i = 0; i < 64; ++i) px.push_back(RGB(i * 4, i * 4, i * 4));  // a grey ramp
  Picture *p = make("ramp", 8, 8, px, "TrueColor");
  ASSERT_TRUE(p);
  PictureFrame *f = p->frames[0];
  ASSERT_EQ(PicReduceMedianCut(p, f, 4), 1);
  // Collects the distinct colours by searching the list for each pixel. The 64 greys of the ramp
  // must end as exactly four.
  std::vector<COLORREF> seen;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (std::find(seen.begin(), seen.end(), PicFramePixel(f, x, y)) == seen.end()) seen.push_back(PicFramePixel(f, x, y));
  EXPECT_EQ(seen.size(), 4u);
  // The ramp keeps its order: a darker pixel never maps to a lighter entry.
  for (int i = 1; i < 64; ++i)
    EXPECT_LE(GetRValue(PicFramePixel(f, (i - 1) % 8, (i - 1) / 8)), GetRValue(PicFramePixel(f, i % 8, i / 8)));
  PicFree(p);

  Picture *black = make("black", 2, 2, {0, 0, 0, 0}, "TrueColor");
  ASSERT_TRUE(black);
  // A picture with a single colour offers nothing to split, although 16 colours are asked for. It
  // must still succeed and stay pure black.
  ASSERT_EQ(PicReduceMedianCut(black, black->frames[0], 16), 1);
  EXPECT_EQ(PicFramePixel(black->frames[0], 1, 1), RGB(0, 0, 0));
  PicFree(black);
}

TEST_F(Pictures, GreyKeepsTheSeeThroughEntry) {
  COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
  Picture *p = make("pal", 2, 1, {red, green}, "Palette");
  ASSERT_TRUE(p);
  PictureFrame *f = p->frames[0];
  ASSERT_LE(f->depth, 8);
  ASSERT_TRUE(f->colourMap);
  f->hasTransparent = 1;
  f->transparent = red;
  EXPECT_EQ(PicToGrey(p, f), 1);
  EXPECT_EQ(PicFramePixel(f, 0, 0), red);
  // Greys are weighted by brightness: green counts about 0.587 of 255, which is 150, and red about
  // 0.299, which is 76 in the other picture. Red stays red here only because it is the see-through
  // colour; changed, it would no longer match f->transparent.
  EXPECT_EQ(PicFramePixel(f, 1, 0), RGB(150, 150, 150));
  EXPECT_EQ(PicReduceMedianCut(p, f, 16), 0);  // an 8-bit frame is refused
  PicFree(p);

  Picture *t = make("true", 2, 1, {red, RGB(255, 255, 255)}, "TrueColor");
  ASSERT_TRUE(t);
  EXPECT_EQ(PicToGrey(t, t->frames[0]), 1);
  // A true-colour frame turns into an 8-bit one on the way to grey.
  EXPECT_EQ(t->frames[0]->depth, 8);
  EXPECT_EQ(PicFramePixel(t->frames[0], 0, 0), RGB(76, 76, 76));
  EXPECT_EQ(PicFramePixel(t->frames[0], 1, 0), RGB(255, 255, 255));
  PicFree(t);
}

// ---- pictures and icons ----

TEST(WinioKernels, IconSpecificationAndTextCodec) {
  // "#" marks a resource number in place of a file name; the index and the caption follow,
  // separated by ";".
  winio::IconSpec s = winio::iconSpecParse("#1000;0;Sample Text", "IconPaint");
  EXPECT_TRUE(s.resource);
  EXPECT_EQ(s.resourceId, 1000);
  EXPECT_EQ(s.caption, "Sample Text");
  s = winio::iconSpecParse(";1", "LBFillIcons");
  EXPECT_FALSE(s.resource);
  EXPECT_EQ(s.source, "");
  EXPECT_EQ(s.index, 1);

  winio::IconBits icon;
  icon.width = 4;
  icon.height = 2;
  icon.bitsPerPixel = 32;
  // Mask rows are filled up to 4 bytes, so two rows of 4 pixels take 8 bytes with the pixels in
  // the top bits. The colours take 4 * 2 * 4 = 32 bytes.
  icon.mask = {0xA0, 0, 0, 0, 0x50, 0, 0, 0};
  for (int i = 0; i < 32; ++i) icon.colour.push_back(static_cast<uint8_t>(i * 9));
  std::string section = winio::iconSection("Mine", icon);
  EXPECT_EQ(section.substr(0, 8), "[Mine]\r\n");
  // The header is 24 bytes as hexadecimal digits: total size, mask size, colour size, width,
  // height, planes and bits a pixel. The total of 0x40 is 24 + 8 + 32 = 64.
  EXPECT_EQ(section.substr(8, 50), "000000400000000800000020000000040000000200010020\r\n");
  std::string file = "not a section\r\n[One]\r\nx\r\n[mine]\r\nold\r\nold\r\n[Three]\r\ny\r\n";
  // Header names are compared without case, so "[mine]" is replaced, with all its old lines, and
  // takes the new spelling. Text in front of the first section does not survive the rewrite.
  std::string replaced = winio::iconFileWith(file, "Mine", section);
  EXPECT_EQ(replaced, "[One]\r\nx\r\n" + section + "[Three]\r\ny\r\n");  // in place, the others kept
  std::string appended = winio::iconFileWith(replaced, "Four", winio::iconSection("Four", icon));
  EXPECT_EQ(appended.substr(0, replaced.size()), replaced);
  winio::IconBits back;
  ASSERT_TRUE(winio::iconFromFileText(appended, "MINE", back));
  EXPECT_EQ(back.mask, icon.mask);
  EXPECT_EQ(back.colour, icon.colour);
  EXPECT_EQ(back.width, 4u);
  ASSERT_TRUE(winio::iconFromFileText(appended, "four", back));
  EXPECT_FALSE(winio::iconFromFileText(appended, "Fou", back));  // names match whole
  // Whole also past a NUL byte; a name that cannot stand in one header line has no section and
  // no section text (written, it would break the file's lines).
  std::string nul = section;
  nul.replace(1, 4, std::string("Mi\0x", 4));
  EXPECT_FALSE(winio::iconFromFileText(nul, "Mi", back));
  for (const std::string &bad : {std::string("Mi\0x", 4), std::string("a\r\n[Mine"), std::string("Mine]")}) {
    // The bad name is written into the text as a header, so a refusal cannot be put down to the
    // section being absent.
    EXPECT_FALSE(winio::iconFromFileText(appended + "[" + bad + "]\r\n" + section.substr(8), bad, back));
    EXPECT_EQ(winio::iconSection(bad, icon), "");
  }

  // Digits of either case; anything not hexadecimal counts as 0.
  std::string upper = section;
  for (char &c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  // Raising the digits also turned the "e" of the section's name into "E", so the name is written
  // back.
  upper.replace(1, 4, "Mine");
  ASSERT_TRUE(winio::iconFromFileText(upper, "mine", back));
  EXPECT_EQ(back.colour, icon.colour);
  std::string junk = section;
  // The search starts at offset 8, behind "[Mine]" and its line break, and so finds the end of the
  // header line; the mask digits begin right after it. The two z stand in for A0, so the first
  // mask byte becomes 0.
  size_t data = junk.find("\r\n", 8) + 2;
  junk[data] = 'z';
  junk[data + 1] = 'z';
  ASSERT_TRUE(winio::iconFromFileText(junk, "Mine", back));
  EXPECT_EQ(back.mask[0], 0);

  // Headers that do not describe an icon, and data that ends early, are refused.
  struct Bad {
    const char *what;
    std::string text;
  } bad[] = {
      {"sizes disagree", "[a]\r\n000000ff0000000800000020000000040000000200010020\r\n"},
      {"too wide", "[a]\r\n0000002c0000000400000004000100000000000100010001\r\n00\r\n"},
      {"short header", "[a]\r\n0000\r\n"},
      {"data ends early", section.substr(0, section.size() - 10)},
      {"no such section", section},
  };
  for (auto &b : bad) EXPECT_FALSE(winio::iconFromFileText(b.text, std::string(b.what) == "no such section" ? "other" : "a", back)) << b.what;
}

TEST_F(Form, IconShowsTheLibraryIconAndItsCaption) {
  HWND icon = make("zelIcon", "#1000;0;Sample Text", 0, 0, 0, 0, 0);
  RECT r;
  GetClientRect(icon, &r);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXICON));
  EXPECT_GT(r.bottom, GetSystemMetrics(SM_CYICON));  // room for the caption
  Canvas c(r.right, r.bottom);
  c.paint(icon);
  int iconInk = 0, captionInk = 0;
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (c.at(x, y) != GetSysColor(COLOR_BTNFACE)) (y < GetSystemMetrics(SM_CYICON) ? iconInk : captionInk)++;
  EXPECT_GT(iconInk, 100);
  EXPECT_GT(captionInk, 0);
  EXPECT_EQ(SendMessage(icon, WM_NCHITTEST, 0, 0), HTCLIENT);

  HWND list = make("zelIconList", ";1", 0, 0, 0, 80, 200);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 2);
  // The number in ";1" is the row to select, counted from 0, so it is the second of the two icons.
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  char item[32];
  SendMessage(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, ";1");
  SendMessage(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("/nonexistent/file.exe;0"));
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
}

TEST_F(Form, IconTextFileExportReplacesInPlaceAndReadsBack) {
  char path[] = "/tmp/winio-icons-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string before = "[First]\r\nabcd\r\n[Folder]\r\n00\r\n[Last]\r\n1234\r\n";
  ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
  close(fd);
  // This function returns 0 for success and 1 for failure, unlike many calls here where 0 means
  // that nothing was done. Icon 1 is the one that the comparison below loads as resource 1001.
  EXPECT_EQ(IconToTextFile("", path, "folder", 1), 0);
  std::ifstream f(path, std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  std::string after = all.str();
  EXPECT_EQ(after.rfind("[First]\r\nabcd\r\n[folder]\r\n", 0), 0u);
  EXPECT_NE(after.find("[Last]\r\n1234\r\n"), std::string::npos);
  EXPECT_EQ(after.find("[Folder]"), std::string::npos);
  HICON got = IconFromTextFile(path, "Folder");
  ASSERT_TRUE(got);
  HICON want = LoadIcon(static_cast<HMODULE>(GetDllInstance()), MAKEINTRESOURCE(1001));
  ASSERT_TRUE(want);
  Canvas a(32, 32), b(32, 32);
  RECT all32{0, 0, 32, 32};
  // Both surfaces are made white first, so that see-through pixels show the same background. The
  // comparison then covers the mask as well as the colours.
  FillRect(a.dc, &all32, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FillRect(b.dc, &all32, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIcon(a.dc, 0, 0, got);
  DrawIcon(b.dc, 0, 0, want);
  int differ = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) differ += a.at(x, y) != b.at(x, y);
  EXPECT_EQ(differ, 0);
  DestroyIcon(got);
  DestroyIcon(want);
  EXPECT_EQ(IconFromTextFile(path, "missing"), nullptr);
  EXPECT_EQ(IconToTextFile("", "/nonexistent/dir/icons.txt", "x", 0), 1);
  EXPECT_EQ(IconToTextFile("", path, "x", 9), 1);  // no such icon: the file stays
  // A name that cannot stand in one header line is refused, and the file stays.
  for (const char *name : {"two\r\nlines", "close]d", "line\nfeed", ""})
    EXPECT_EQ(IconToTextFile("", path, name, 1), 1) << name;
  EXPECT_EQ(IconFromTextFile(path, "Last]\r\n1234"), nullptr);
  // The file is read a second time to prove that none of the refused exports touched it, not even
  // by rewriting it partly.
  std::ifstream g(path, std::ios::binary);
  std::stringstream again;
  again << g.rdbuf();
  EXPECT_EQ(again.str(), after);
  unlink(path);
}

TEST_F(Pictures, PictureControlSizesItselfAndPassesClicksThrough) {
  std::vector<COLORREF> px(60 * 40, RGB(10, 200, 30));
  Picture *p = make("big", 60, 40, px, "TrueColor");
  ASSERT_TRUE(p);
  // The picture was needed only for the BMP file that make() leaves in the directory; the control
  // loads that file itself.
  PicFree(p);
  WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "WinioPictureForm"};
  RegisterClass(&wc);
  HWND form = CreateWindow("WinioPictureForm", "", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
  std::string bmp = dir + "/big.bmp";
  HWND pic = CreateWindow("zelPicture", bmp.c_str(), WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, form, nullptr);
  ASSERT_TRUE(pic);
  RECT r;
  GetClientRect(pic, &r);
  EXPECT_EQ(r.right, 60);
  EXPECT_EQ(r.bottom, 40);
  Canvas c(60, 40);
  c.paint(pic);
  EXPECT_EQ(c.at(30, 20), RGB(10, 200, 30));
  // With these two style bits the control keeps the 20 by 20 it was given and lets the mouse
  // through to the window behind it.
  HWND kept = CreateWindow("zelPicture", bmp.c_str(), WS_CHILD | WS_VISIBLE | 0x2 | 0x200, 5, 5, 20, 20, form, nullptr);
  GetClientRect(kept, &r);
  EXPECT_EQ(r.right, 20);
  EXPECT_EQ(SendMessage(kept, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(SendMessage(kept, WM_USER + 7, 12, 0), 0);
  EXPECT_EQ(SendMessage(kept, WM_USER + 6, 0, 0), 12);
  EXPECT_EQ(SendMessage(kept, WM_USER + 4, 0, 0), 1);

  ASSERT_TRUE(registered(RegisterExtraControlClasses, "zelBitMap"));
  HBITMAP b = CreateBitmap(33, 22, 1, 32, nullptr);
  // The bitmap is passed as the creation parameter, and the control takes its size, 33 by 22, in
  // place of 5 by 5.
  HWND bm = CreateWindow("zelBitMap", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, form, b);
  ASSERT_TRUE(bm);
  GetClientRect(bm, &r);
  EXPECT_EQ(r.right, 33);
  EXPECT_EQ(r.bottom, 22);
  DestroyWindow(form);
}

// ---- character-set lists ----

TEST(WinioKernels, CodeListsAndMappingRows) {
  std::vector<std::string> codes = winio::wcsListItems(false);
  // Codes 512 to 1119 are 608 entries. With true the list starts at 1 instead and has 1119.
  ASSERT_EQ(codes.size(), 608u);
  EXPECT_EQ(codes.front(), "<512>");
  EXPECT_EQ(codes.back(), "<1119>");
  EXPECT_EQ(winio::wcsListItems(true).size(), 1119u);
  std::vector<std::string> bytes = winio::codePageItems(false), wcs = winio::codePageItems(true);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[65], "65=577");
  ASSERT_EQ(wcs.size(), 608u);
  EXPECT_EQ(wcs[0], "512=0");
  // The right side of such a row begins as the low byte of the code: 1119 - 4 * 256 = 95, and 512
  // gives 0. Byte rows go the other way and add 512, so 65 starts as 577.
  EXPECT_EQ(wcs[607], "1119=95");
  int a = 0, b = 0;
  ASSERT_TRUE(winio::codePageSides("65=577", &a, &b));
  EXPECT_EQ(a, 65);
  EXPECT_EQ(b, 577);
  EXPECT_FALSE(winio::codePageSides("65", &a, &b));
  EXPECT_EQ(winio::codePageWith("65=577", "600"), "65=600");
}

TEST_F(Form, CodeComboSelectsItsTextAndKeyinKeepsIt) {
  HWND c = make("zelWCSCombo", "<577>", 0, 0, 0, 120, 200);
  auto selected = [&] {
    char t[32] = "";
    SendMessage(c, CB_GETLBTEXT, static_cast<WPARAM>(SendMessage(c, CB_GETCURSEL, 0, 0)), reinterpret_cast<LPARAM>(t));
    return std::string(t);
  };
  EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 608);
  EXPECT_EQ(selected(), "<577>");
  // The list is filled again with the longer range, so the same code sits at another index: <577>
  // moves from 577 - 512 = 65 to 577 - 1 = 576. The selection has to be kept by text, not by
  // index.
  EXPECT_EQ(SendMessage(c, WM_USER + 1, 1, 0), 1);
  EXPECT_EQ(SendMessage(c, WM_USER + 0, 0, 0), 1);
  EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 1119);
  char first[16] = "";
  SendMessage(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
  EXPECT_STREQ(first, "<1>");
  EXPECT_EQ(selected(), "<577>");
  Canvas canvas(120, 200);
  canvas.paint(c);
}

TEST_F(Form, CodePageEditorWritesTheChosenCodeBack) {
  HWND e = make("zelCPEdit", "", 0, 0, 0, 200, 300);
  ASSERT_EQ(SendMessage(e, LB_GETCOUNT, 0, 0), 256);
  SendMessage(e, LB_SETCURSEL, 65, 0);
  SendMessage(e, WM_LBUTTONDBLCLK, MK_LBUTTON, at(100, 5));
  HWND list = GetWindow(e, GW_CHILD);
  ASSERT_TRUE(list);
  char cls[32];
  GetClassName(list, cls, sizeof cls);
  EXPECT_STREQ(cls, "zelWCSList");
  char item[32] = "";
  SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(SendMessage(list, LB_GETCURSEL, 0, 0)), reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "<577>");  // at the row's current code
  // A start of -1 makes the search begin at the first entry. Selecting the row does not yet change
  // anything; the double click accepts it and closes the list.
  SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("<600>"))), 0);
  SendMessage(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at(5, 5));
  EXPECT_FALSE(IsWindow(list));
  SendMessage(e, LB_GETTEXT, 65, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "65=600");
  EXPECT_EQ(SendMessage(e, LB_GETCURSEL, 0, 0), 65);
  EXPECT_EQ(SendMessage(e, WM_USER + 5, 0, 0), 1);

  // With 0x8000 the rows run from codes to bytes, so the value is typed into an edit field, opened
  // here with the right arrow key. WM_USER + 5 tells whether something was changed, which is 0 for
  // a new editor.
  HWND w = make("zelCPEdit", "", 0x8000, 200, 0, 200, 300);
  EXPECT_EQ(SendMessage(w, WM_USER + 5, 0, 0), 0);
  SendMessage(w, LB_SETCURSEL, 0, 0);
  SendMessage(w, WM_KEYDOWN, VK_RIGHT, 0);
  HWND edit = GetWindow(w, GW_CHILD);
  ASSERT_TRUE(edit);
  SetWindowText(edit, "7");
  SendMessage(edit, WM_CHAR, '\r', 0);
  SendMessage(w, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "512=7");
  Canvas canvas(200, 300);
  canvas.paint(w);
}

// ---- audio meter and tick slider ----

TEST_F(Form, AudioMeterNeedleIsErasedByDrawingItAgain) {
  ASSERT_TRUE(registered(RegisterExtraControlClasses, "zelAudMeter"));
  HWND m = make("zelAudMeter", "", 0, 0, 0, 0, 0);
  RECT r;
  GetClientRect(m, &r);
  EXPECT_EQ(r.right, 145);  // sized to its picture
  EXPECT_EQ(r.bottom, 100);
  UpdateWindow(m);
  InvalidateRect(m, nullptr, FALSE);
  UpdateWindow(m);
  HDC dc = GetDC(m);
  POINT end0 = winio::needleEnd(0, 100);
  // Half way between the needle's pivot at (72, 90) and its tip the pixel certainly lies on the
  // needle. It is read from the window, where the needle is drawn, and not from a canvas.
  COLORREF withNeedle = GetPixel(dc, (72 + end0.x) / 2, (90 + end0.y) / 2);
  SendMessage(m, WM_USER + 0, 99, 0);  // the old needle is drawn again (erased), the new one drawn
  COLORREF without = GetPixel(dc, (72 + end0.x) / 2, (90 + end0.y) / 2);
  // Drawing the needle inverts the pixels below it, so drawing it twice restores them, and the two
  // readings are complements. The mask drops the top byte, which is not part of a colour.
  EXPECT_EQ(without, (~withNeedle) & 0xFFFFFF);
  POINT end99 = winio::needleEnd(99, 100);
  EXPECT_GT(end99.x, 72);  // the top of the scale lies to the right
  EXPECT_LT(end0.x, 72);
  EXPECT_EQ(SendMessage(m, WM_USER + 1, 0, 0), 99);
  ReleaseDC(m, dc);
}

TEST_F(Form, TickSliderStepsTowardAClickAndFollowsADrag) {
  ASSERT_TRUE(registered(RegisterTickSlideClass, "zelTickSlide"));
  HWND t = make("zelTickSlide", "10", 0, 0, 0, 212, 40);  // ten units over a 200-pixel track
  Canvas c(212, 40);
  c.paint(t);
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(150, 20));  // right of the thumb: one up
  SendMessage(t, WM_LBUTTONUP, 0, at(150, 20));
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 0, 0), 1);
  SendMessage(t, WM_USER + 0, 5, 0);
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(20, 20));  // left of it: one down
  // At 5 the thumb is at 6 + 5 * 20 = 106. The click at 20 moves it by a single unit and not to
  // the pointer.
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 0, 0), 4);
  SendMessage(t, WM_USER + 0, static_cast<WPARAM>(-3), 0);  // compared without sign: the maximum
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 0, 0), 10);
  SendMessage(t, WM_USER + 0, 0, 0);
  SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON, at(6, 20));  // on the thumb: a drag
  SendMessage(t, WM_MOUSEMOVE, MK_LBUTTON, at(6 + 60 + 3, 20));
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 0, 0), 3);
  // Only the distance past the lower unit counts: 81 is 15 pixels after unit 3 at 66, so the move
  // is ignored although unit 4 at 86 is closer.
  SendMessage(t, WM_MOUSEMOVE, MK_LBUTTON, at(6 + 60 + 15, 20));  // more than 9 pixels past a unit: ignored
  EXPECT_EQ(SendMessage(t, WM_USER + 1, 0, 0), 3);
  SendMessage(t, WM_LBUTTONUP, 0, at(80, 20));
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // Two steps and one drag to a new value make three reports. Values set by message and moves that
  // change nothing are not reported.
  EXPECT_EQ(codes(t), (std::vector<int>{1, 1, 1}));
}

}  // namespace
