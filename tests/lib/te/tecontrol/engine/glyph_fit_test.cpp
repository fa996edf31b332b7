// The glyph of a cell for copying and printing, and fitting the grid to a window with scroll bars.
#include <gtest/gtest.h>

#include "platform/ui/sysui.h"
#include "standin.h"
#include "util/codepage.h"

namespace {

TEST(CellGlyph, BytesGoThroughTheDisplayMapAndDoubleByteHalvesGiveTheReplacement) {
  TESession *s = standin::makeSession();
  CodePageTable *map = LoadCodePage(CP_OUTPUT, "", "1250");
  ASSERT_NE(map, nullptr);
  auto *m = static_cast<BYTE *>(map);
  m[int{'A'}] = 'Z';
  m[int{'B'}] = 0xFF;  // no entry
  m[0xB3] = '|';
  m[0x90] = 'E';
  if (s->cpVid) FreeCodePage(s->cpVid);
  s->cpVid = map;
  struct Case {
    int mbMode;
    uint32_t attr;
    int glyph;
  } cases[] = {
      {0, 'A', 'Z'},
      {0, 'B', 'B'},
      {0, 0xB3, '|'},
      {0, 'A' | TE_BLANK, 544},
      {0, 'A' | TE_FROM_UNICODE, 'A'},
      {0, 700, 575},
      {0x12, 0xB3, 575},  // GB2312: a byte above 160 is half of a pair
      {0x12, 0x90, 'E'},
      {0x13, 0xB3, 575},  // Shift-JIS
      {0x14, 0x90, 575},  // Big5: from 129 on
      {0x14, 'A', 'Z'},
      {0x02, 0xB3, '|'},  // a DBCS kind without the mode switch: single bytes
  };
  for (const Case &c : cases) {
    s->vid.MBMode = c.mbMode;
    EXPECT_EQ(vidGetGlyph(s, c.attr, 0), c.glyph) << std::hex << c.mbMode << " " << c.attr;
  }
  TEDeleteSession(s);
}

TEST(Geometry, FittingToTheStoredSizeGivesBackTheScrollBarsRoomWhileTheGridOverflows) {
  HWND hwnd = CreateWindow(nullptr, "term", 0, 0, 0, 1000, 600, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  TESession *s = standin::makeSession();
  vidInit(s, hwnd);
  s->VextendSize = 1;
  vidSetFontSize(s, 10, 15);
  s->vid.cellWidth = 10;
  s->vid.cellHeight = 15;
  int bar = GetSystemMetrics(SM_CYVTHUMB) - 1;
  ASSERT_EQ(bar, GetSystemMetrics(SM_CXHTHUMB) - 1);
  struct Case {
    int overflowCols, overflowRows, cols, rows;
  } cases[] = {
      {0, 0, 98, 38},   // no bars: the stored size is all there is
      {0, 3, 100, 38},  // a vertical bar gave up its width
      {5, 0, 98, 40},   // a horizontal bar gave up its height
      {5, 3, 100, 40},
  };
  for (const Case &c : cases) {
    s->vid.clientWidth = 1000 - bar;
    s->vid.clientHeight = 600 - bar;
    s->vid.overflowCols = c.overflowCols;
    s->vid.overflowRows = c.overflowRows;
    TEFitToWindow(s, 0);
    EXPECT_EQ(s->cols, c.cols) << c.overflowCols << "," << c.overflowRows;
    EXPECT_EQ(s->rows, c.rows) << c.overflowCols << "," << c.overflowRows;
  }
  // An explicit size is taken as it is.
  s->vid.overflowCols = s->vid.overflowRows = 2;
  TEFitToWindow(s, MAKELONG(1000 - bar, 600 - bar));
  EXPECT_EQ(s->cols, 98);
  EXPECT_EQ(s->rows, 38);
  TEDeleteSession(s);
  DestroyWindow(hwnd);
}

}  // namespace

namespace {

TEST(Caret, OnlyTheFocusedSessionSetsTheSystemBlinkTime) {
  UINT was = GetCaretBlinkTime();
  HWND hwnd = CreateWindow(nullptr, "term", 0, 0, 0, 800, 400, nullptr, nullptr);
  TESession *s = standin::makeSession();
  vidInit(s, hwnd);
  SetFocus(nullptr);
  vidSetCursorType(s, 2);  // steady block
  EXPECT_EQ(GetCaretBlinkTime(), was);
  SetFocus(hwnd);
  vidSetCursorType(s, 2);
  EXPECT_EQ(GetCaretBlinkTime(), 65535u);
  vidSetCursorType(s, 3);  // blinking underline
  EXPECT_EQ(GetCaretBlinkTime(), 530u);
  SetFocus(nullptr);
  TEDeleteSession(s);
  DestroyWindow(hwnd);
  SetCaretBlinkTime(was);
}

}  // namespace
