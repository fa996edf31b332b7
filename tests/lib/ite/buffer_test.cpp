// The display buffer and the write path: tables of writes into fresh screens with the planes,
// cursor and wrap state they leave; the run lists' invariant after every change; the bounds
// every coordinate is checked against.
#include <vector>

#include "screen_fixture.h"

namespace ite_test {
namespace {

// The tests drive the TN3270_ functions on fresh screens and read back text, cursor, wrap state
// and run lists. Rows have two numberings: the functions count from the bottom, so 23 is the top
// of 24 rows and 24 the first scroll-back row, while the fixture's row() counts from the top.
// Writing and scrolling come first, then the colour and font runs, then refused or clamped
// coordinates. checkRuns() follows the changes, because text, attributes and runs must stay in
// step.
struct WriteCase {
  const char *name;
  int rows, cols, extraRows;
  int startCol, startRow;  // display row (bottom-up)
  std::string text;
  std::vector<std::string> top;  // expected screen rows from the top (the first ones)
  int col, row;                  // cursor after
  int pendingWrap;
};

std::string rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(HostScreenWrites, TableOfWritesLeavesPlanesCursorAndWrap) {
  // The last character differs from the rest, so a row that lost or shifted its final column is
  // noticed.
  std::string eighty = rep('x', 79) + "Z";
  // In the case of a line feed after a full row, the feed uses up the pending wrap: it goes down
  // one row and keeps column 79, so b lands in the last column and leaves a wrap pending again.
  // Shift bytes take a cell each: in the shift-in case that obeys LF, four cells are filled, the
  // feed goes down at column 4, and c leaves the cursor at 5. The literals are split after \x0E
  // because a following A or B would be read as another hex digit.
  const std::vector<WriteCase> cases = {
      {"eighty characters leave a pending wrap", 24, 80, 0, 0, 23, eighty, {eighty, ""}, 79, 23, 1},
      {"the next character wraps to column 0", 24, 80, 0, 0, 23, eighty + "a", {eighty, "a"}, 1, 22, 0},
      {"a line feed after a full row makes no empty line", 24, 80, 0, 0, 23, eighty + "\nb",
       {eighty, rep(' ', 79) + "b"}, 79, 22, 1},
      {"CR LF after a full row", 24, 80, 0, 0, 23, eighty + "\r\nb", {eighty, "b"}, 1, 22, 0},
      {"tab at column 5 writes three blanks", 24, 80, 0, 0, 23, "abcde\tf", {"abcde   f"}, 9, 23, 0},
      {"tab at column 8 goes to 16", 24, 80, 0, 0, 23, "abcdefgh\tX", {"abcdefgh        X"}, 17, 23, 0},
      {"backspace stops at column 0", 24, 80, 0, 0, 23, "a\b\bb", {"b"}, 1, 23, 0},
      {"carriage return goes to column 0", 24, 80, 0, 0, 23, "hello\rJ", {"Jello"}, 1, 23, 0},
      {"line feed inside the region moves down", 24, 80, 0, 0, 23, "a\nb", {"a", " b"}, 2, 22, 0},
      {"line feed at the bottom scrolls the region", 3, 80, 0, 0, 0, "\r\n", {"", "", ""}, 0, 0, 0},
      {"bytes above 0x7F keep their code unit", 24, 80, 0, 0, 23, "\xA0\xE9\xFF", {"\xA0\xE9\xFF"}, 3, 23, 0},
      {"a shift-in at the second byte of a pair does not end the pair", 24, 80, 0, 0, 23,
       "\x0E" "A\x0F\n", {"\x0E" "A\x0F\n"}, 4, 23, 0},
      {"a shift-in at a pair's start ends it and LF is obeyed again", 24, 80, 0, 0, 23, "\x0E" "AB\x0F\nc",
       {"\x0E" "AB\x0F", "    c"}, 5, 22, 0},
      {"a shift-out without shift-in ends with the text", 24, 80, 0, 0, 23, "\x0E" "AB", {"\x0E" "AB"}, 3, 23, 0},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    Screen sc;
    if (c.rows != 24 || c.cols != 80) {
      // SIZE holds the width first, so columns come before rows here, the reverse of the order in
      // the case table.
      SIZE sz{c.cols, c.rows};
      TN3270_SetScreenSize(&sc.s, &sz);
    }
    TN3270_MoveCursor(&sc.s, c.startCol, c.startRow, 0);
    sc.write(c.text);
    // Only the rows a case lists are compared, and a blank row is expected to read as an empty
    // string.
    for (size_t i = 0; i < c.top.size(); ++i) EXPECT_EQ(sc.row(static_cast<int>(i)), c.top[i]) << "row " << i;
    EXPECT_EQ(sc.s.cursorCol, c.col);
    EXPECT_EQ(sc.s.cursorRow, c.row);
    EXPECT_EQ(sc.s.pendingWrap, c.pendingWrap);
    sc.checkRuns();
  }
}

TEST(HostScreenWrites, PendingWrapSurvivesBetweenWritesAndACursorMoveCancelsIt) {
  Screen sc;
  sc.write(rep('q', 80));
  sc.write("r");
  EXPECT_EQ(sc.row(1), "r");
  Screen moved;
  moved.write(rep('q', 80));
  // Row 23 is the row just filled, so r replaces the q at column 10: 10 + 1 + 69 cells, with
  // nothing on the next row.
  TN3270_MoveCursor(&moved.s, 10, 23, 0);
  moved.write("r");
  EXPECT_EQ(moved.row(0), rep('q', 10) + "r" + rep('q', 69));
  EXPECT_EQ(moved.row(1), "");
}

TEST(HostScreenWrites, AutoWrapOffOverwritesTheLastColumn) {
  Screen sc;
  TN3270_SetWindowOption(&sc.s, 0);
  // With wrapping off, b and then c both land in column 79, and the last one written stays.
  sc.write(rep('a', 80) + "bc");
  EXPECT_EQ(sc.row(0), rep('a', 79) + "c");
  EXPECT_EQ(sc.row(1), "");
}

TEST(HostScreenWrites, WholeScreenRegionPushesTheTopLineIntoScrollback) {
  Screen sc;
  // Three scroll-back rows take buffer rows 24 to 26, 24 being the newest.
  ASSERT_EQ(TN3270_SetScrollbackRows(&sc.s, 3), 1);
  TN3270_MoveCursor(&sc.s, 0, 23, 0);
  sc.write("top line\r\n");
  TN3270_MoveCursor(&sc.s, 0, 0, 0);
  sc.write("bottom\n");
  EXPECT_EQ(sc.bufferRow(24), "top line");  // first scroll-back row
  EXPECT_EQ(sc.row(0), "");
  EXPECT_EQ(sc.row(22), "bottom");
  EXPECT_EQ(sc.row(23), "");
  sc.checkRuns();
  // Three more lines push it out of the oldest scroll-back row and lose it.
  for (int i = 0; i < 3; ++i) sc.write("\n");
  // The line went from 24 to 25, then to 26, and the third feed dropped it.
  EXPECT_EQ(sc.bufferRow(26), "");
  sc.checkRuns();
}

TEST(HostScreenWrites, ARegionScrollLeavesTheRowsOutsideIt) {
  Screen sc;
  for (int r = 0; r < 24; ++r) {
    TN3270_MoveCursor(&sc.s, 0, 23 - r, 0);
    sc.write("line" + std::to_string(r));
  }
  // The corners are left, top, right, bottom in bottom-up rows, so top must be the larger number.
  CellRect g{0, 20, 79, 10};  // screen rows 3 .. 13 from the top
  ASSERT_EQ(TN3270_SetSelectionBounds(&sc.s, &g), 1);
  TN3270_MoveCursor(&sc.s, 0, 10, 0);
  sc.write("\n");
  EXPECT_EQ(sc.row(2), "line2");
  // The feed on the region's bottom row drops line3, moves line4 to line13 up by one and blanks
  // row 13. Rows 2 and 14 lie just outside and must not move.
  EXPECT_EQ(sc.row(3), "line4");
  EXPECT_EQ(sc.row(12), "line13");
  EXPECT_EQ(sc.row(13), "");
  EXPECT_EQ(sc.row(14), "line14");
  sc.checkRuns();
  CellRect flat{0, 5, 79, 5};
  EXPECT_EQ(TN3270_SetSelectionBounds(&sc.s, &flat), 0) << "top equal to bottom is refused";
  // Column 80 is one past the last column of an 80-column screen.
  CellRect wide{0, 5, 80, 1};
  EXPECT_EQ(TN3270_SetSelectionBounds(&sc.s, &wide), 0);
}

TEST(HostScreenWrites, ClearAndScreenTextRead) {
  Screen sc;
  sc.write("ABC");
  TN3270_MoveCursor(&sc.s, 78, 22, 0);
  sc.write("yz");
  char buf[200];
  EXPECT_EQ(TN3270_GetScreenText(&sc.s, 23, 0, 3, buf), 3);
  EXPECT_STREQ(buf, "ABC");
  EXPECT_EQ(TN3270_GetScreenText(&sc.s, 22, 78, 4, buf), 4);
  EXPECT_EQ(std::string(buf), "yz  ") << "goes on at column 0 of the row below";
  EXPECT_EQ(TN3270_GetScreenText(&sc.s, -1, 0, 4, buf), 0);
  // From column 70 of the bottom row only 10 cells remain, so the answer is the count read and not
  // the 100 asked for.
  EXPECT_EQ(TN3270_GetScreenText(&sc.s, 0, 70, 100, buf), 10) << "stops after the bottom row";
  EXPECT_EQ(TN3270_GetScreenText(&sc.s, 5000, 0, 10, buf), 0) << "a row past the buffer reads nothing";
  TN3270_ClearScreen(&sc.s);
  EXPECT_EQ(sc.row(0), "");
  EXPECT_EQ(sc.row(1), "");
  sc.checkRuns();
}

TEST(HostScreenWrites, NullAndEmptyTextIsANoOpAnswering1) {
  Screen sc;
  EXPECT_EQ(TN3270_PutString(&sc.s, nullptr, 5, 0), 1);
  EXPECT_EQ(TN3270_PutString(&sc.s, reinterpret_cast<const uint8_t *>("x"), 0, 0), 1);
  EXPECT_EQ(TN3270_PutStringW(&sc.s, nullptr, 4, 0), 1);
  EXPECT_EQ(sc.row(0), "");
  // 170 characters wrap after 80 and again after 160. The answer of 1 for empty text above fits
  // the same count: no wraps, plus 1.
  EXPECT_EQ(sc.write(rep('w', 170)), 3) << "two wraps + 1";
}

// ---- runs ----

const DisplayRun *runAt(Screen &sc, int row, int col) {
  // Only a run that starts exactly at the column counts; one that merely covers it gives null.
  int i = -1;
  for (size_t k = 0; k < sc.s.runs[row].size(); ++k)
    if (sc.s.runs[row][k].column == col) i = static_cast<int>(k);
  return i < 0 ? nullptr : &sc.s.runs[row][i];
}

struct CellColour {
  bool coloured;
  COLORREF text;
};
// A run found for the cell counts only if it is in this row's own list, has a colour and reaches
// the column: one at 5 with length 30 covers 34 but not 35. The row indexes the lists directly, so
// it must be valid. An uncoloured cell answers text 0, which is also black, so tests should use
// other colours or check the flag.
CellColour colourAt(Screen &sc, int row, int col) {
  const DisplayRun *r = TN3270_FindRun(&sc.s, row, col);
  bool same = false;
  for (const DisplayRun &x : sc.s.runs[row]) same |= &x == r;
  if (r && same && r->isColour() && col < r->column + r->length) return {true, r->text};
  return {false, 0};
}

TEST(HostScreenRuns, AColourRunInsideALongerOneSplitsItIntoThree) {
  Screen sc;
  ASSERT_EQ(TN3270_SetCellAttributes(&sc.s, 10, 5, 30, RGB(255, 0, 0), 0), 1);
  // The first run covers columns 5 to 34 and the second 15 to 19, which leaves 5-14, 15-19 and
  // 20-34. Both ends of each piece are checked below.
  ASSERT_EQ(TN3270_SetCellAttributes(&sc.s, 10, 15, 5, RGB(0, 0, 255), 0), 1);
  sc.checkRuns();
  for (int c : {5, 14}) EXPECT_EQ(colourAt(sc, 10, c).text, RGB(255, 0, 0)) << c;
  for (int c : {15, 19}) EXPECT_EQ(colourAt(sc, 10, c).text, RGB(0, 0, 255)) << c;
  for (int c : {20, 34}) EXPECT_EQ(colourAt(sc, 10, c).text, RGB(255, 0, 0)) << c;
  EXPECT_FALSE(colourAt(sc, 10, 35).coloured);
  EXPECT_FALSE(colourAt(sc, 10, 4).coloured);
  // Removing the colours of the middle band leaves the outer two.
  TN3270_SetRowAttributes(&sc.s, 10, 15, 5);
  EXPECT_FALSE(colourAt(sc, 10, 15).coloured);
  EXPECT_FALSE(colourAt(sc, 10, 19).coloured);
  EXPECT_TRUE(colourAt(sc, 10, 14).coloured);
  EXPECT_TRUE(colourAt(sc, 10, 20).coloured);
  sc.checkRuns();
}

TEST(HostScreenRuns, ARunInsertedWhereOneStartsChangesIt) {
  Screen sc;
  TN3270_SetCellAttributes(&sc.s, 3, 10, 4, RGB(1, 2, 3), 0);
  // Two runs starting at one column would be ambiguous, so the second call must change the run in
  // place and the count must stay the same.
  size_t before = sc.s.runs[3].size();
  TN3270_SetCellAttributes(&sc.s, 3, 10, 4, RGB(9, 9, 9), 0);
  EXPECT_EQ(sc.s.runs[3].size(), before);
  ASSERT_NE(runAt(sc, 3, 10), nullptr);
  EXPECT_EQ(runAt(sc, 3, 10)->text, RGB(9, 9, 9));
  // The attribute plane marks the cell where a run starts, and that mark must outlast the change.
  EXPECT_TRUE(sc.s.attrs[sc.s.cellIndex(3, 10)] & ATTR_RUN_START);
  sc.checkRuns();
}

TEST(HostScreenRuns, WritingOverColouredCellsKeepsTheirColoursAndTheTextAfter) {
  Screen sc;
  TN3270_SetCellAttributes(&sc.s, 23, 0, 20, RGB(200, 0, 0), 0);
  sc.write("hello");
  // Column 2 was overwritten by the text, 19 is the run's last cell and 20 the first beyond it.
  EXPECT_EQ(colourAt(sc, 23, 2).text, RGB(200, 0, 0));
  EXPECT_EQ(colourAt(sc, 23, 19).text, RGB(200, 0, 0));
  EXPECT_FALSE(colourAt(sc, 23, 20).coloured);
  sc.checkRuns();
}

TEST(HostScreenRuns, TheLastBufferRowKeepsItsRunAfterClearResizeAndScrollback) {
  Screen sc;
  sc.checkRuns();
  TN3270_ClearScreen(&sc.s);
  sc.checkRuns();
  EXPECT_EQ(TN3270_SetScrollbackRows(&sc.s, 10), 1);
  sc.checkRuns();
  SIZE sz{132, 27};
  TN3270_SetScreenSize(&sc.s, &sz);
  EXPECT_EQ(sz.cy, 27);
  sc.checkRuns();
  EXPECT_EQ(TN3270_SetScrollbackRows(&sc.s, 0), 1);
  sc.checkRuns();
  EXPECT_EQ(TN3270_SetScrollbackRows(&sc.s, -1), 0);
  sc.checkRuns();
  // Forty line feeds exceed the 27 rows, so the screen has to scroll with no scroll-back to take
  // the lines.
  for (int i = 0; i < 40; ++i) sc.write("line\r\n");
  sc.checkRuns();
}

TEST(HostScreenRuns, AFontEntryIsFreedOnlyWhenNoRunRefersToIt) {
  Screen sc;
  FontEntry *other = TN3270_FindFontEntry(&sc.s, testFace(), 20, 0, nullptr);
  ASSERT_NE(other, nullptr);
  DisplayRun r;
  r.column = 40;
  r.flags = RUN_FONT;
  r.font = other;
  ASSERT_TRUE(TN3270_InsertRun(&sc.s, 5, r));
  DisplayRun r2 = r;
  // The second run uses the template's font, so the run at column 40 is the only one that refers
  // to the new entry. Freeing the row must therefore shrink the font list by exactly one.
  r2.column = 50;
  r2.font = sc.s.templateRun.font;
  ASSERT_TRUE(TN3270_InsertRun(&sc.s, 5, r2));
  sc.checkRuns();
  EXPECT_EQ(other->refs, 1);
  size_t entries = sc.s.fonts.size();
  TN3270_FreeRowRuns(&sc.s, 5, true);
  EXPECT_EQ(sc.s.fonts.size(), entries - 1) << "the entry went with its last run";
  sc.checkRuns();
}

TEST(HostScreenBounds, CoordinatesOutsideTheBufferAreRefused) {
  Screen sc;
  EXPECT_EQ(TN3270_FindRun(&sc.s, -1, 0), nullptr);
  EXPECT_EQ(TN3270_FindRun(&sc.s, 24, 0), nullptr);
  EXPECT_EQ(TN3270_FindRun(&sc.s, 0, 160), nullptr);
  DisplayRun r;
  r.column = 170;
  EXPECT_FALSE(TN3270_InsertRun(&sc.s, 0, r));
  r.column = 0;
  EXPECT_FALSE(TN3270_InsertRun(&sc.s, 99, r));
  EXPECT_EQ(TN3270_SetCellAttributes(&sc.s, 100, 0, 5, 0, 0), 0);
  EXPECT_EQ(TN3270_SetCellAttributes(&sc.s, 0, 200, 5, 0, 0), 0);
  EXPECT_EQ(TN3270_SetCellAttributes(&sc.s, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(TN3270_SetCellAttributes(&sc.s, 0, 70, 1000, 0, 0), 1) << "cut at the last column";
  // These calls are given rows and columns far out of range; the checkRuns() below shows that the
  // lists are still in order.
  TN3270_SetRowAttributes(&sc.s, -5, -3, 1000);
  TN3270_FreeRowRuns(&sc.s, 1000, true);
  // The cursor is clamped rather than refused: column 500 becomes 79 and row -9 becomes 0.
  TN3270_SetCursor(&sc.s, 500, -9, 0);
  EXPECT_EQ(sc.s.cursorCol, 79);
  EXPECT_EQ(sc.s.cursorRow, 0);
  sc.checkRuns();
  // Conversions answer +-32766 outside the view.
  EXPECT_EQ(TN3270_ColToX(&sc.s, 80), OUTSIDE_VIEW);
  EXPECT_EQ(TN3270_RowToY(&sc.s, 24), OUTSIDE_VIEW);
  EXPECT_EQ(TN3270_XToCol(&sc.s, -1), -OUTSIDE_VIEW);
  EXPECT_EQ(TN3270_XToCol(&sc.s, 100000), OUTSIDE_VIEW);
  // Rows count upwards, so a point far below the view lies on the negative side, whereas a large x
  // gives the positive value.
  EXPECT_EQ(TN3270_YToRow(&sc.s, 100000), -OUTSIDE_VIEW);
  EXPECT_EQ(TN3270_XToCol(&sc.s, sc.s.cellWidth * 3 + 1), 3);
  EXPECT_EQ(TN3270_YToRow(&sc.s, 0), 23);
}

TEST(HostScreenBounds, InitScreenBuffersDefaultsAndRefusals) {
  HostScreen s;
  // Zero sizes and a scroll-back of -1 ask for the defaults: 25 screen rows and 24 of scroll-back
  // make 49 buffer rows. Another negative number, such as -7 below, is refused.
  EXPECT_EQ(TN3270_InitScreenBuffers(&s, 0, 0, -1), 0);
  EXPECT_EQ(s.screenRows, 25);
  EXPECT_EQ(s.screenCols, 80);
  EXPECT_EQ(s.bufferRows, 49);
  EXPECT_EQ(s.scrollbackRows, 24);
  EXPECT_EQ(TN3270_InitScreenBuffers(&s, 24, 80, -7), -1);
  EXPECT_EQ(s.bufferRows, 49) << "the old buffers stay";
  // 2^30 rows of 80 columns are about 86 billion cells, more than a 32-bit count can hold. The
  // refusal must come before the existing buffers are touched.
  EXPECT_EQ(TN3270_InitScreenBuffers(&s, 1 << 30, 80, 0), -1);
  EXPECT_EQ(s.bufferRows, 49);
}

}  // namespace
}  // namespace ite_test
