// The engine on a window: text runs, jump scroll, blinking, selection, URL marking, overlays,
// attribute colours and geometry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/draw/surface.h"
#include "platform/ui/window.h"
#include "standin.h"
#include "support/hostile_payloads.h"
#include "util/trace.h"

namespace {

// A session shown on a headless window whose drawing is recorded.
struct Shown {
  std::unique_ptr<plat::TestClock> clock;
  HWND hwnd = nullptr;
  TESession *s = nullptr;
  plat::DrawRecorder rec;
  explicit Shown(int features = 0x412, bool testClock = false) {
    if (testClock) clock = std::make_unique<plat::TestClock>();
    hwnd = CreateWindow(nullptr, "term", 0, 0, 0, 800, 400, nullptr, nullptr);
    if (!hwnd) {
      WNDCLASS wc{0, DefWindowProc, RGB(0, 0, 0), nullptr, "teTestTerm"};
      RegisterClass(&wc);
      hwnd = CreateWindow("teTestTerm", "term", 0, 0, 0, 800, 400, nullptr, nullptr);
    }
    standin::g_features = features;
    TEOverrideEmulation(7, &standin::kOps);
    s = TECreateSession(nullptr, "", hwnd);
    vidInit(s, hwnd);
    s->emulationWanted = 7;
    TEStartEmulation(s);
    emClearScreenEx(s, 0);
    vidFlush(s);
    plat::windowSurface(hwnd)->setRecorder(&rec);
    rec.clear();
  }
  ~Shown() {
    plat::windowSurface(hwnd)->setRecorder(nullptr);
    TEDeleteSession(s);
    DestroyWindow(hwnd);
  }
  std::vector<plat::DrawOp> scrolls() {
    std::vector<plat::DrawOp> out;
    for (auto &op : rec.ops())
      if (op.kind == plat::DrawOp::Scroll) out.push_back(op);
    return out;
  }
  std::u16string textAt(int x, int y) {
    std::u16string t;
    for (auto &op : rec.textRuns())
      if (op.x == x && op.y == y) t = op.text;
    return t;
  }
};

TEST(Video, OneTextRunPerAttributeChangeWithCellAdvances) {
  Shown v;
  standin::feed(v.s, "ab\ea00100000cd\ea00000000ef");
  vidFlush(v.s);
  auto runs = v.rec.textRuns();
  ASSERT_EQ(runs.size(), 3u);
  int cw = v.s->vid.cellWidth;
  EXPECT_EQ(runs[0].text, u"ab");
  EXPECT_EQ(runs[1].text, u"cd");
  EXPECT_EQ(runs[2].text, u"ef");
  EXPECT_EQ(runs[1].x, 2 * cw);
  EXPECT_EQ(runs[1].fontWeight, 700);  // the bold class uses the bold font
  EXPECT_EQ(runs[0].fontWeight, 400);
  for (auto &r : runs) EXPECT_EQ(r.advances, std::vector<int>(2, cw));
}

TEST(Video, JumpScrollGathersLineFeedsIntoFewScrolls) {
  Shown v;
  standin::feed(v.s, "\eG7 ");
  vidFlush(v.s);
  v.rec.clear();
  std::string lines;
  for (int i = 0; i < 15; ++i) lines += "x\r\n";
  standin::feed(v.s, lines);
  vidFlush(v.s);
  auto sc = v.scrolls();
  ASSERT_EQ(sc.size(), 2u);  // ten, then five: not fifteen
  int ch = v.s->vid.cellHeight;
  EXPECT_EQ(sc[0].y, -10 * ch);
  EXPECT_EQ(sc[1].y, -5 * ch);
  // The window shows what a full repaint from the buffer shows.
  auto surface = plat::windowSurface(v.hwnd);
  std::vector<uint32_t> drawn = surface->pixmap()->pixels;
  vidRedrawScreen(v.s);
  EXPECT_TRUE(drawn == surface->pixmap()->pixels);
  // The screen holds what a line-by-line scroll gives.
  EXPECT_EQ(standin::rowText(v.s, 22), "x");
  EXPECT_EQ(standin::rowText(v.s, 23), "");
  EXPECT_EQ(v.s->sbCount >= 15, true);
}

TEST(Video, BellSilencedStillFlushesTheRun) {
  Shown v;
  int beeps = plat::beepCount();
  standin::feed(v.s, "ab\a");
  EXPECT_EQ(v.rec.textRuns().size(), 1u);
  EXPECT_EQ(plat::beepCount(), beeps + 1);
  v.s->vid.SilenceBEL = 1;
  standin::feed(v.s, "cd\a");
  EXPECT_EQ(v.rec.textRuns().size(), 2u);
  EXPECT_EQ(plat::beepCount(), beeps + 1);
}

TEST(Video, RedrawOfTheScreenEqualsWhatWasWritten) {
  Shown v;
  standin::feed(v.s, "hello\r\n\ea00800000rev");
  vidFlush(v.s);
  v.rec.clear();
  vidRedrawScreen(v.s);
  int cw = v.s->vid.cellWidth, ch = v.s->vid.cellHeight;
  EXPECT_EQ(v.textAt(0, 0), u"hello");
  EXPECT_EQ(v.textAt(0, ch), u"rev");
  (void)cw;
}

// Without a window a repaint has nothing to draw on (a clear asks for one every time): it leaves
// the cursor, the attribute and the cells as they were and loads the fonts that drawing the
// cells would have loaded, so the cell size is the one of a session that drew its text.
TEST(Video, RedrawWithoutAWindowKeepsTheStateAndLoadsTheFonts) {
  standin::g_features = 0x412;
  TEOverrideEmulation(7, &standin::kOps);
  auto windowless = [](bool outputOn) {
    TESession *s = TECreateSession(nullptr, "", nullptr);
    s->emulationWanted = 7;
    TEStartEmulation(s);
    s->vid.outputOn = outputOn;
    standin::feed(s, "hello\r\n\ea00800000rev");
    s->vid.outputOn = 1;
    return s;
  };
  TESession *drew = windowless(true);
  // Text stored while the output was off has loaded no font yet.
  TESession *s = windowless(false);
  vidRedrawScreen(s);
  EXPECT_GT(s->vid.nFonts, 0);
  EXPECT_EQ(s->vid.cellWidth, drew->vid.cellWidth);
  EXPECT_EQ(s->vid.cellHeight, drew->vid.cellHeight);
  const std::vector<TECell> before(s->rowPtr[0], s->rowPtr[0] + s->cols);
  const int row = s->curRow, col = s->curCol, vrow = s->vid.row, vcol = s->vid.col;
  const auto attr = s->curAttr;
  for (int i = 0; i < 3; ++i) vidRedrawScreen(s);
  EXPECT_EQ(std::vector<TECell>(s->rowPtr[0], s->rowPtr[0] + s->cols), before);
  EXPECT_EQ(s->curRow, row);
  EXPECT_EQ(s->curCol, col);
  EXPECT_EQ(s->vid.row, vrow);
  EXPECT_EQ(s->vid.col, vcol);
  EXPECT_EQ(s->curAttr, attr);
  TEDeleteSession(s);
  TEDeleteSession(drew);
}

TEST(Blink, BlinkingCellsAlternateUnderTheTestClockAndStopVisible) {
  Shown v(0x412, true);
  standin::feed(v.s, "n\ea00400000B");
  vidFlush(v.s);
  int cw = v.s->vid.cellWidth;
  v.rec.clear();
  v.clock->advance(500);
  plat::pumpPending();
  EXPECT_EQ(v.textAt(cw, 0), u" ");  // hidden phase
  EXPECT_EQ(v.textAt(0, 0), u"");    // the normal cell is not redrawn
  v.rec.clear();
  v.clock->advance(500);
  plat::pumpPending();
  EXPECT_EQ(v.textAt(cw, 0), u"B");
  v.clock->advance(500);
  plat::pumpPending();  // hidden again
  v.rec.clear();
  TEStopBlinkTimer(v.s);
  EXPECT_EQ(v.textAt(cw, 0), u"B");  // stopping shows the visible phase
  TEStartBlinkTimer(v.s);
  // A blink class mapped to underline no longer blinks.
  TESetTextAttribute(v.s, TE_BLINK, 0, PA_UNDERLINE, 0);
  v.rec.clear();
  v.clock->advance(500);
  plat::pumpPending();
  EXPECT_TRUE(v.rec.textRuns().empty());
}

// An idle screen with nothing blinking sets no timer: the tick that finds no blinking cell stops
// it, and the next blinking cell drawn (even in the attribute drawn last) starts it again.
TEST(Blink, TheTimerRunsOnlyWhileSomethingBlinks) {
  Shown v(0x412, true);
  v.clock->advance(500);
  plat::pumpPending();
  EXPECT_EQ(v.s->blinkArmed, 0);
  const int idle = v.s->blinkCounter;
  v.clock->advance(5000);
  plat::pumpPending();
  EXPECT_EQ(v.s->blinkCounter, idle);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    standin::feed(v.s, "\eG  \ea00400000B");
    vidFlush(v.s);
    EXPECT_EQ(v.s->blinkArmed, 1);
    v.rec.clear();
    v.clock->advance(500);
    plat::pumpPending();
    EXPECT_EQ(v.textAt(0, 0), u" ");  // hidden phase
    emClearScreenEx(v.s, 0);
    vidFlush(v.s);
    v.clock->advance(500);
    plat::pumpPending();
    EXPECT_EQ(v.s->blinkArmed, 0);
  }
}

TEST(Blink, TwoSessionsBlinkAfterOneIsDestroyed) {
  auto clock = std::make_unique<plat::TestClock>();
  TEOverrideEmulation(7, &standin::kOps);
  TESession *a = standin::makeSession();
  TESession *b = standin::makeSession();
  ASSERT_NE(b->blinkWindow, nullptr);
  TEDeleteSession(a);
  int before = b->blinkCounter;
  clock->advance(500);
  plat::pumpPending();
  EXPECT_EQ(b->blinkCounter, before + 1);
  TEDeleteSession(b);
}

TEST(Selection, RectangleIsTheSameWhateverTheDragDirection) {
  Shown v;
  int cw = v.s->vid.cellWidth, ch = v.s->vid.cellHeight;
  TESelectStart(v.s, 10 * cw + 1, 5 * ch + 1, 0);
  TESelectEnd(v.s, 2 * cw + 1, 1 * ch + 1);
  RECT up;
  TEGetSelectionCells(&up, v.s);
  TESelectClear(v.s);
  TESelectStart(v.s, 2 * cw + 1, 1 * ch + 1, 0);
  TESelectEnd(v.s, 10 * cw + 1, 5 * ch + 1);
  RECT down;
  TEGetSelectionCells(&down, v.s);
  EXPECT_EQ(up.left, 2);
  EXPECT_EQ(up.top, 1);
  EXPECT_EQ(up.right, 10);
  EXPECT_EQ(up.bottom, 5);
  EXPECT_TRUE(EqualRect(&up, &down));
  // Host output removes it.
  standin::feed(v.s, "x");
  vidFlush(v.s);
  TEGetSelectionCells(&down, v.s);
  EXPECT_EQ(down.left, -1);
  TESelectRegion(v.s, 1, 1, 80, 24);
  TEGetSelectionCells(&down, v.s);
  EXPECT_EQ(down.left, 0);
  EXPECT_EQ(down.top, 0);
  EXPECT_EQ(down.right, 79);
  EXPECT_EQ(down.bottom, 23);
  TESelectClear(v.s);
  TESelectStart(v.s, 3 * cw, 3 * ch, 1);  // extend with nothing shown starts anew
  TESelectExtend(v.s, 3 * cw, 3 * ch);
  TEGetSelectionCells(&down, v.s);
  EXPECT_EQ(down.left, 3);
  EXPECT_EQ(down.right, 3);
}

std::vector<std::string> g_opened;
bool recordOpen(const std::string &url) {
  g_opened.push_back(url);
  return true;
}

bool marked(TESession *s, int col, int row) { return (TECellAttr(scrGetCell(s, col, row)) & TE_URL) != 0; }

TEST(UrlScan, MarksAddressesAcrossWrappedRowsAndOpensOnlyWebAddresses) {
  TESession *s = standin::makeSession();
  TESessionURLFormatter f(s);
  standin::feed(s, "see www.example.com now");
  EXPECT_EQ(URLFormatter::ScanScreen(&f, nullptr, nullptr), 1);
  for (int c = 0; c < 23; ++c) EXPECT_EQ(marked(s, c, 0), c >= 4 && c < 19) << c;
  // An address reaching the last column continues on the next row.
  standin::feed(s, "\eG!Xhttp://host.example/a/long/path/x end");
  URLFormatter::ScanScreen(&f, nullptr, nullptr);
  EXPECT_FALSE(marked(s, 55, 1));
  EXPECT_TRUE(marked(s, 56, 1));
  EXPECT_TRUE(marked(s, 79, 1));
  EXPECT_TRUE(marked(s, 8, 2));
  EXPECT_FALSE(marked(s, 9, 2));
  g_opened.clear();
  TESetUrlOpenerForTest(recordOpen);
  int cw = s->vid.cellWidth, ch = s->vid.cellHeight;
  EXPECT_EQ(GenericExecuteURL(&f, 2 * cw, 2 * ch), 0);
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "http://host.example/a/long/path/x");
  EXPECT_EQ(GenericExecuteURL(&f, 6 * cw, 0), 0);
  EXPECT_EQ(g_opened.back(), "http://www.example.com");
  TESetUrlOpenerForTest(nullptr);
  // A screen without prefixes unmarks cells that carry a mark.
  emClearScreenEx(s, 0);
  standin::feed(s, "plain words");
  f.setUrlMark(3, 0, 1);
  EXPECT_EQ(URLFormatter::ScanScreen(&f, nullptr, nullptr), 1);
  EXPECT_FALSE(marked(s, 3, 0));
  EXPECT_EQ(URLFormatter::ScanScreen(&f, nullptr, nullptr), 0);
  TEDeleteSession(s);
}

// Each prefix is followed on its own and starts again only at its first letter: a doubled or
// broken start is no address, and a prefix may begin right where another one failed.
TEST(UrlScan, PrefixesMatchOnlyFromTheirFirstLetterOn) {
  struct Case {
    const char *text;
    const char *marks;  // '^' marked, '.' not, for the text's cells
  } cases[] = {
      {"hhttp://a.b c", "^............"},
      {"wwww.x y", "^......."},
      {"ww www.q r", "^..^^^^^.."},
      {"xF12 F3 F", ".^^^.^^.."},
      {"http:/x https://y z", "^.......^^^^^^^^^.."},
      {"ahttp://q hthttp://r", ".^^^^^^^^..........."},
      {"F1F2 wF9 hF4", "^^^^..^^..^^"},
      {"httpswww.x F", "^....^^^^^.."},
  };
  for (const Case &c : cases) {
    TESession *s = standin::makeSession();
    TESessionURLFormatter f(s);
    standin::feed(s, c.text);
    // A stale mark on the first cell goes unless that cell starts a prefix.
    f.setUrlMark(0, 0, 1);
    URLFormatter::ScanScreen(&f, nullptr, nullptr);
    std::string got;
    for (size_t i = 0; i < std::strlen(c.text); ++i) got += marked(s, static_cast<int>(i), 0) ? '^' : '.';
    EXPECT_EQ(got, c.marks) << c.text;
    TEDeleteSession(s);
  }
}

TEST(UrlScan, FunctionKeyLabelsGiveTheirKeyAndCapitalPrefixesAreNotAddresses) {
  TESession *s = standin::makeSession();
  TESessionURLFormatter f(s);
  standin::feed(s, "F10 F1x WWW.X.COM");
  URLFormatter::ScanScreen(&f, nullptr, nullptr);
  int cw = s->vid.cellWidth;
  EXPECT_EQ(GenericExecuteURL(&f, 1 * cw, 0), 121);
  EXPECT_EQ(GenericExecuteURL(&f, 5 * cw, 0), 112);
  EXPECT_FALSE(marked(s, 10, 0));
  EXPECT_EQ(TEFunctionKeyNumber("F24"), 135);
  EXPECT_EQ(TEFunctionKeyNumber("F25"), 0);
  EXPECT_EQ(TEFunctionKeyNumber("F1 "), 0);
  TEDeleteSession(s);
}

TEST(UrlScan, OnlyHttpAndHttpsAddressesAreEverOpened) {
  EXPECT_EQ(TEUrlToOpen("https://a.example/x?y=1"), "https://a.example/x?y=1");
  EXPECT_EQ(TEUrlToOpen("www.a.example"), "http://www.a.example");
  EXPECT_EQ(TEUrlToOpen("file:///etc/passwd"), "");
  EXPECT_EQ(TEUrlToOpen("javascript:alert(1)"), "");
  EXPECT_EQ(TEUrlToOpen("-help"), "");
  EXPECT_EQ(TEUrlToOpen("http://a b"), "");
  EXPECT_FALSE(TEOpenUrl("ftp://host/"));
}

TEST(Attributes, ClassesGiveColoursOnColourAndMonochromeTerminals) {
  TESession *colour = standin::makeSession(0x412);
  // A colour terminal's bold cell keeps its own colours and uses the bold font.
  uint32_t v = vidDrawValue(colour, TE_BOLD | 0x4C000000);
  EXPECT_EQ(v & TE_COLOR_MASK, 0x4C000000u);
  EXPECT_TRUE(v & PA_BOLD_FONT);
  // A cell without colours of its own takes its class colours.
  TESetAttrColor(colour, TE_BOLD, 0, 0x25, 1);
  EXPECT_EQ(vidDrawValue(colour, TE_BOLD | TE_NO_COLOR) & TE_COLOR_MASK, 0x25000000u);
  // HIBRITE makes the foreground bright, LOBRITE dim.
  TESetTextAttribute(colour, TE_UNDERLINE, 0, static_cast<int>(PA_HIBRITE), 1);
  EXPECT_EQ((vidDrawValue(colour, TE_UNDERLINE | 0x03000000) >> 24) & 0xF, 11u);
  TESetTextAttribute(colour, TE_UNDERLINE, 0, static_cast<int>(PA_LOBRITE), 1);
  EXPECT_EQ((vidDrawValue(colour, TE_UNDERLINE | 0x0B000000) >> 24) & 0xF, 3u);
  TEDeleteSession(colour);

  TESession *mono = standin::makeSession(0x12);
  // Unset class colours fall back to class 0's (the control's normal colours: 15 on 2).
  EXPECT_EQ(emClassColors(mono, TE_REVERSE), mono->classTable[0].colors);
  EXPECT_EQ(emAttrColors(mono, TE_BOLD) & TE_COLOR_MASK, TE_NO_COLOR);
  EXPECT_EQ(vidDrawValue(mono, TE_BOLD | TE_NO_COLOR) & TE_COLOR_MASK, 0x1E000000u);
  // -1 without the save flag restores the saved colours, not the built-in default.
  TESetAttrColor(mono, TE_REVERSE, 0, 0x47, 1);
  TESetAttrColor(mono, TE_REVERSE, 0, 0x12, 0);
  TESetAttrColor(mono, TE_REVERSE, 0, -1, 0);
  EXPECT_EQ(mono->classTable[8].colors, 0x47000000u);
  // Colour-table entry 5 never resets the bold class set by entry 4.
  mono->colorTable[4] = TEColorEntry{3, 5, -1, -1};
  mono->colorTable[5] = TEColorEntry{};
  TEApplyColorTable(mono);
  EXPECT_EQ(mono->classTable[1].colors, 0x42000000u);
  TEDeleteSession(mono);
}

TEST(Overlay, BoxesWrapTextCentreTitlesAndHitTheLastCreated) {
  voWindow root;
  auto *w = new voWindow(&root, 2, 1, 10, 5);
  w->border = 1;
  w->wrap = 1;
  w->text = "alpha beta gamma";
  w->title = "T";
  root.render();
  auto text = [&](int row) {
    std::string t;
    for (int c = 0; c < 10; ++c) {
      uint32_t u = TECellUnicode(w->getCell(c, row)) & TE_UNI_MASK;
      t += u < 128 ? static_cast<char>(u) : '#';
    }
    return t;
  };
  EXPECT_EQ(text(1), "#alpha   #");
  EXPECT_EQ(text(2), "#beta    #");
  EXPECT_EQ(text(3), "#gamma   #");
  EXPECT_EQ(text(0), "####T#####");  // title centred on the border row
  EXPECT_EQ(TECellUnicode(root.getCell(2, 1)) & TE_UNI_MASK, 0x250Cu);
  auto *top = new voWindow(&root, 4, 2, 3, 3);
  EXPECT_EQ(root.hitTest(5, 3), top);
  EXPECT_EQ(root.hitTest(2, 1), w);
  EXPECT_EQ(root.hitTest(50, 50), nullptr);
  w->name = "box";
  EXPECT_EQ(root.findChild("box"), w);
  TECell before = w->getCell(0, 0);
  w->putCell(-1, 0, 0, 'x');
  w->putCell(10, 0, 0, 'x');
  EXPECT_EQ(w->getCell(0, 0), before);
}

TEST(Geometry, GridFollowsTheWindowWhenExtendedAndStatusRowRestoresTheCursor) {
  Shown v;
  v.s->VextendSize = 1;
  vidSetFontSize(v.s, 10, 15);
  v.s->vid.cellWidth = 10;
  v.s->vid.cellHeight = 15;
  TEFitToWindow(v.s, MAKELONG(1000, 600));
  EXPECT_EQ(v.s->cols, 100);
  EXPECT_EQ(v.s->rows, 40);
  POINT p = vidPixelToCell(v.s, -5, 20);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 1);
  emGotoRC(v.s, 3, 7);
  TEStatusLine(v.s, 1, 2);
  EXPECT_EQ(v.s->curRow, v.s->rows);
  TEStatusLine(v.s, 2, 0);
  EXPECT_EQ(v.s->curRow, 3);
  EXPECT_EQ(v.s->curCol, 7);
  TEStatusLine(v.s, 3, 0);
  EXPECT_EQ(v.s->statusRows, 0);
}

}  // namespace

namespace {

TEST(Fonts, GlyphComesFromTheFirstSlotWhoseMapHasItElseQuestionMarkInTheUiSlot) {
  Shown v;
  TESession *s = v.s;
  vidAddFont(s, "Wexo", "", "1250", 0, 0, 0);
  vidAddFont(s, "Second", "", "1250", 1, 0, 0);
  vidAddFont(s, "MS Sans Serif", "", "1250", TE_UI_FONT_SLOT, 0, 0);
  EXPECT_EQ(s->vid.nFonts, 2);  // the interface slot is outside the count
  EXPECT_EQ(vidAddFont(s, "x", "", "1250", 21, 0, 0), 0);
  // Private maps: slot 0 lacks WCS 700, slot 1 has it; nobody has WCS 701.
  for (int i : {0, 1}) {
    CodePageTable *m = LoadCodePage(CP_OUTPUT, "", "1250");
    static_cast<BYTE *>(m)[700 - WCS_FIRST] = i == 0 ? 0xFF : 0x41;
    static_cast<BYTE *>(m)[701 - WCS_FIRST] = 0xFF;
    if (s->vid.slots[i].map != s->cpVid) FreeCodePage(s->vid.slots[i].map);
    s->vid.slots[i].map = m;
  }
  vidMapGlyph(s, 700, 0);
  EXPECT_EQ(s->vid.curSlot, 1);
  EXPECT_EQ(vidMapGlyph(s, 701, 0), '?');
  EXPECT_EQ(s->vid.curSlot, TE_UI_FONT_SLOT);
  vidMapGlyph(s, 'A', 0);
  EXPECT_EQ(s->vid.curSlot, 0);
}

TEST(Fonts, DoubleHeightRowsUseFontsTwiceAsHighMadeOnce) {
  Shown v;
  TESession *s = v.s;
  vidAddFont(s, "Wexo", "", "1250", 0, 0, 0);
  s->lineAttr[0] = 2;  // double height, top half
  vidGotoXY(s, 0, 0);
  vidMapGlyph(s, 'A', 0);
  HFONT tall = s->vid.slots[0].fonts[4];
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(s->vid.slots[0].logFont.lfHeight, 2 * s->vid.slots[0].cellHeight);
  vidGotoXY(s, 1, 0);
  vidMapGlyph(s, 'A', 0);
  vidGotoXY(s, 0, 0);
  vidMapGlyph(s, 'B', 0);
  EXPECT_EQ(s->vid.slots[0].fonts[4], tall);  // reused, not made again
}

// The font traces: every field of the LOGFONT a font is made from, and a null handle named.
TEST(Fonts, MakingAFontTracesItsLogFontFieldByField) {
  const std::string path = "/tmp/te-font-trace-" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  TraceSetFile(path.c_str());
  const int oldRoute = TraceSetRoute(TRACE_ROUTE_FILE);
  const int oldMask = TraceSetMask(TRACE_VIDEO);
  {
    Shown v;
    TESession *s = v.s;
    vidAddFont(s, "Wexo", "", "1250", 0, 0, 0);
    vidMapGlyph(s, 'A', 0);
    ASSERT_NE(s->vid.slots[0].fonts[0], nullptr);
    _dumpFontInfo("probe", s->vid.slots[0].fonts[0]);
    _dumpFontInfo("probe", nullptr);
  }
  TraceCloseFile();
  TraceSetRoute(oldRoute);
  TraceSetMask(oldMask);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  std::remove(path.c_str());
  for (const char *title : {"vidDetermineFont", "probe"})
    EXPECT_NE(log.find(std::string(title) + ": LOGFONT contents:\n"), std::string::npos) << title << log;
  for (const char *line :
       {"   lfHeight         = 13\n", "   lfWidth          = 7\n", "   lfEscapement     = 0\n",
        "   lfOrientation    = 0\n", "   lfWeight         = 400\n", "   lfItalic         = 0\n",
        "   lfUnderline      = 0\n", "   lfStrikeOut      = 0\n", "   lfCharSet        = 1\n",
        "   lfOutPrecision   = 0\n", "   lfClipPrecision  = 0\n", "   lfQuality        = 2\n",
        "   lfPitchAndFamily = 0\n", "   lfFaceName       = Wexo\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_NE(log.find("probe: _dumpFontInfo called with null hFont\n"), std::string::npos) << log;
}

TEST(Fonts, ChiseledVerticalLineIsTwoOnePixelLines) {
  Shown v;
  TESession *s = v.s;
  s->vid.ChiseledLineDraw = 1;
  HDC dc = GetDC(s->vid.hwnd);
  plat::setDCRecorder(dc, &v.rec);
  vidDrawGraphicChar(s, dc, 0, 0, 8, 16, vidLineDrawIndex(179));
  ReleaseDC(s->vid.hwnd, dc);
  std::vector<plat::DrawOp> lines;
  for (auto &op : v.rec.ops())
    if (op.kind == plat::DrawOp::Line) lines.push_back(op);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].colour, lines[1].colour);  // highlight and shadow
  EXPECT_EQ(lines[0].x, lines[0].x2);           // both vertical
  EXPECT_EQ(std::abs(lines[0].x - lines[1].x), 1);
}

TEST(Caret, ShapeFiveAfterShapeZeroRestoresTheShapeBefore) {
  Shown v;
  TESession *s = v.s;
  vidSetCursorType(s, 1);
  vidSetCursorType(s, 0);
  EXPECT_EQ(s->vid.caretVisible, 0);
  vidSetCursorType(s, 5);
  EXPECT_EQ(s->vid.cursorShape, 1);
  EXPECT_EQ(s->vid.caretVisible, 1);
}

TEST(Dbcs, LeadBytesToggleByEncoding) {
  TESession *s = standin::makeSession();
  s->vid.MBMode = 0x12;  // GB2312
  EXPECT_EQ(vidDecodeDBCS(s, 'a', 0), 0);
  EXPECT_EQ(vidDecodeDBCS(s, 0xB0, 0), 1);
  EXPECT_EQ(s->vid.dbcsContext[0], 1);
  EXPECT_EQ(vidDecodeDBCS(s, 0xA1, 0), 1);
  EXPECT_EQ(s->vid.dbcsContext[0], 0);
  s->vid.MBMode = 0x14;  // Big5: trail bytes may be low
  EXPECT_EQ(vidDecodeDBCS(s, 0x81, 1), 1);
  EXPECT_EQ(vidDecodeDBCS(s, 0x40, 1), 1);
  EXPECT_EQ(vidDecodeDBCS(s, 0x40, 1), 0);
  s->vid.MBMode = 0x02;  // off
  EXPECT_EQ(vidDecodeDBCS(s, 0xB0, 2), 0);
  TEDeleteSession(s);
}

}  // namespace

namespace {

TEST(Video, ScrollBackStepsScrollOneRowAndPaintWhatAFullRepaintPaints) {
  Shown v;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "history line " + std::to_string(i) + "\r\n";
  standin::feed(v.s, text);
  vidFlush(v.s);
  sbShow(v.s, 1);
  v.rec.clear();
  sbShow(v.s, 2);
  EXPECT_EQ(v.scrolls().size(), 1u);
  sbShow(v.s, 1);
  EXPECT_EQ(v.scrolls().size(), 2u);
  auto surface = plat::windowSurface(v.hwnd);
  std::vector<uint32_t> stepped = surface->pixmap()->pixels;
  vidRedrawScreen(v.s);
  EXPECT_TRUE(stepped == surface->pixmap()->pixels);
  sbShowLive(v.s);
  EXPECT_EQ(standin::rowText(v.s, 22), "history line 39");
}

// The pen follows the foreground colour however the colours changed since it was last made:
// each change that keeps the pen must keep its colour, each other one drops it.
TEST(Video, ColourPenDrawsInTheForegroundOfTheLatestColourChange) {
  Shown v;
  TESession *s = v.s;
  const uint32_t changes[][2] = {
      {0x01u << 24, 0},                 // foreground 1, pen made
      {(0x01u << 24) | (0x05u << 28), 0},  // the background alone changes: the same pen
      {0x02u << 24, 1},                 // a new foreground: a new pen
      {0x02u << 24, 0},
      {0x01u << 24, 1},                 // back to an earlier colour
  };
  HPEN before = nullptr;
  for (const auto &c : changes) {
    vidCreateColorPen(s, c[0]);
    const HPEN pen = vidColorPen(s);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(s->vid.fgRGB, s->palette[(c[0] >> 24) & 0xF]);
    EXPECT_EQ(s->vid.bgRGB, s->palette[(c[0] >> 28) & 0xF]);
    if (!c[1] && before) {
      EXPECT_EQ(pen, before);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(4, 1, 1, 32, nullptr);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 3, 0);
    EXPECT_EQ(GetPixel(dc, 1, 0), s->palette[(c[0] >> 24) & 0xF]);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    before = pen;
  }
  // Many changes with nobody drawing make no pen at all.
  for (int i = 0; i < 100; ++i) vidCreateColorPen(s, static_cast<uint32_t>(i & 0xF) << 24);
  EXPECT_EQ(s->vid.pen, nullptr);
  EXPECT_EQ(s->vid.fgRGB, s->palette[99 & 0xF]);
}

// A session with no window draws into nothing: its output does not choose glyphs, but leaves the
// video cursor, the attribute and the cell size as output drawn on a surface does. The reference
// draws every cell into a memory context (a painter's one, with no window either).
struct MemorySurface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(800, 400, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  ~MemorySurface() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
};

TESession *windowlessSession(int emulation) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = [](TESession *, int) { return 1; };
  s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
  s->emulationWanted = emulation;
  TEStartEmulation(s);
  s->vid.outputOn = 1;
  return s;
}

void feedAll(TESession *s, const std::string &bytes, size_t block) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  for (size_t at = 0; at < bytes.size();)
    at += TEDisplayBlock(s, data + at, std::min(block, bytes.size() - at));
}

TEST(WindowlessOutput, LeavesTheVideoStateOfOutputDrawnOnASurface) {
  struct Stream {
    const char *name;
    int emulation;
    std::string bytes;
  };
  // Bytes the fonts have no glyph for go to the interface slot, line-drawing codes to the
  // line-drawing one, bold to the bold font, double-width rows to fonts twice as wide: each
  // change of font flushes the run on a surface.
  const Stream kStreams[] = {
      {"random bytes, TVI950", 13, "\x1bn" + hostile::randomBytes(64 * 1024)},
      {"random bytes, WYCOL", 33, "\x1bn" + hostile::randomBytes(64 * 1024)},
      {"random bytes, ADM1", 17, hostile::randomBytes(64 * 1024)},
      {"random bytes, VT100", 5, hostile::randomBytes(64 * 1024)},
      {"line drawing and bold, VT100", 5,
       "ab\x1b(0lqqk\x1b(B cd\x1b[1mbold\x1b[m\r\n\x1b#6wide row\x1b[5;1Hx\xff\xfe\x80y\x1b(0x\x1b(B"},
      {"text and controls, TVI950", 13,
       "\x1bnline one\r\nline two\x08\x08\ttab\x1b=\x25\x30"
       "at\x1bGbold"},
  };
  for (const Stream &st : kStreams) {
    SCOPED_TRACE(st.name);
    for (size_t block : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(block);
      TESession *blind = windowlessSession(st.emulation), *drawn = windowlessSession(st.emulation);
      MemorySurface surface;
      drawn->vid.paintDC = surface.dc;
      feedAll(blind, st.bytes, block);
      feedAll(drawn, st.bytes, block);
      const TEVideo &a = blind->vid, &b = drawn->vid;
      EXPECT_EQ(a.outputOn, b.outputOn);
      EXPECT_EQ(a.row, b.row);
      EXPECT_EQ(a.col, b.col);
      EXPECT_EQ(a.pendingNewline, b.pendingNewline);
      EXPECT_EQ(a.lastDrawAttr, b.lastDrawAttr);
      EXPECT_EQ(a.physBits, b.physBits);
      EXPECT_EQ(a.cellWidth, b.cellWidth);
      EXPECT_EQ(a.cellHeight, b.cellHeight);
      vidFlush(blind);
      vidFlush(drawn);
      EXPECT_EQ(a.caretX, b.caretX);
      EXPECT_EQ(a.caretY, b.caretY);
      for (int r = 0; r < blind->rows; ++r)
        for (int c = 0; c < blind->cols; ++c)
          ASSERT_EQ(scrGetCell(blind, c, r), scrGetCell(drawn, c, r)) << r << "," << c;
      drawn->vid.paintDC = nullptr;
      TEDeleteSession(blind);
      TEDeleteSession(drawn);
    }
  }
}

// A run queued with nothing to draw on holds no glyphs: a painter's context that comes before it
// is flushed does not get it (it paints the cells itself), and output once there is a surface
// chooses its glyphs again.
TEST(WindowlessOutput, RunQueuedWithoutASurfaceIsNotDrawnAndASurfaceChoosesGlyphsAgain) {
  TESession *s = windowlessSession(13);
  feedAll(s, "\x1bnHello", 64);
  ASSERT_GT(s->vid.runLen, 0);
  MemorySurface surface;
  const RECT all{0, 0, 800, 400};
  HBRUSH mark = CreateSolidBrush(RGB(1, 2, 3));
  FillRect(surface.dc, &all, mark);
  DeleteObject(mark);
  s->vid.paintDC = surface.dc;
  vidFlush(s);
  EXPECT_EQ(s->vid.runLen, 0);
  for (int x = 0; x < 800; x += 7)
    for (int y = 0; y < 400; y += 5) ASSERT_EQ(GetPixel(surface.dc, x, y), RGB(1, 2, 3)) << x << "," << y;
  feedAll(s, "World", 64);
  ASSERT_EQ(s->vid.runLen, 5);
  EXPECT_EQ(std::u16string_view(s->vid.run, 5), u"World");
  vidFlush(s);
  bool drew = false;
  for (int x = 0; x < 800 && !drew; ++x)
    for (int y = 0; y < 400 && !drew; ++y) drew = GetPixel(surface.dc, x, y) != RGB(1, 2, 3);
  EXPECT_TRUE(drew);
  s->vid.paintDC = nullptr;
  TEDeleteSession(s);
}

// What a session's cells hold never depends on how its output is shown: with the output off,
// drawn into nothing, drawn on a surface at once and recorded for a window's frame, the same host
// bytes leave the same cells and the same current attribute. Drawing a cell selects its attribute
// for the drawing alone: in the families with fields a printed character takes its field's
// attribute, and the text and erases after it take the host's own.
TEST(WindowlessOutput, CellsAreTheSameWhetherOutputIsOffDrawnOrRecorded) {
  struct Stream {
    const char *name;
    std::string bytes;
  };
  const Stream kStreams[] = {
      {"escape fragments", hostile::escapeFragments(32 * 1024)},
      {"random bytes", hostile::randomBytes(32 * 1024)},
      // A field in reverse (an attribute cell, ESC G 4), text in it, then an erase to the end of
      // the line and of the screen and text after them.
      {"text in a field, then erases", "\x1b*\x1bG4abc\x1bTdef\x1bYghi\r\nxyz"},
  };
  // TVI950, WYCOL, ADM1, Wyse 60, PCTERM, IBM 3151, VT100, SCO ANSI, VT420, TTY.
  for (int emulation : {13, 33, 17, 10, 12, 19, 5, 9, 31, 21})
    for (const Stream &st : kStreams) {
      SCOPED_TRACE(std::string(st.name) + " in emulation " + std::to_string(emulation));
      TESession *off = windowlessSession(emulation), *blind = windowlessSession(emulation),
                *drawn = windowlessSession(emulation);
      off->vid.outputOn = 0;
      MemorySurface surface;
      drawn->vid.paintDC = surface.dc;
      HWND hwnd = CreateWindow(nullptr, "term", 0, 0, 0, 800, 400, nullptr, nullptr);
      TESession *recorded = TECreateSession(nullptr, "", hwnd);
      recorded->hooks.sendChar = [](TESession *, int) { return 1; };
      recorded->hooks.sendData = [](TESession *, const char *, int n) { return n; };
      vidInit(recorded, hwnd);
      recorded->emulationWanted = emulation;
      TEStartEmulation(recorded);
      vidSetDeferred(recorded, 1);
      ASSERT_TRUE(vidRecording(recorded));
      TESession *const shown[] = {blind, drawn, recorded};
      const char *const kShown[] = {"drawn into nothing", "drawn on a surface", "recorded"};
      bool same = true;
      for (size_t at = 0; at < st.bytes.size() && same; at += 512) {
        const std::string piece = st.bytes.substr(at, 512);
        for (TESession *s : {off, blind, drawn, recorded}) feedAll(s, piece, piece.size());
        for (int k = 0; k < 3 && same; ++k) {
          TESession *s = shown[k];
          SCOPED_TRACE(std::string(kShown[k]) + ", after byte " + std::to_string(at + piece.size()));
          EXPECT_EQ(off->curAttr, s->curAttr);
          same = off->curAttr == s->curAttr;
          for (int r = 0; r < off->rows + off->statusRows && same; ++r)
            for (int c = 0; c < off->cols && same; ++c) {
              EXPECT_EQ(scrGetCell(off, c, r), scrGetCell(s, c, r)) << "cell " << r << "," << c;
              same = scrGetCell(off, c, r) == scrGetCell(s, c, r);
            }
        }
      }
      drawn->vid.paintDC = nullptr;
      for (TESession *s : {off, blind, drawn, recorded}) TEDeleteSession(s);
      DestroyWindow(hwnd);
    }
}

}  // namespace
