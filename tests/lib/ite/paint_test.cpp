// Painting the display buffer, seen through the recording backend and the painted pixels:
// groups of equal attributes, the line-drawing figures, the APL map, "|" as a full-height line,
// field dots, double-byte pairs and the order in which colours are chosen.
#include <algorithm>

#include "golden.h"
#include "screen_fixture.h"

namespace ite_test {
namespace {

// The draw operations carry these values directly; painted pixels are compared only after
// plat::pixelFromColour has converted the colour.
constexpr COLORREF GREEN = RGB(0, 0xFF, 0), BLACK = RGB(0, 0, 0), RED = RGB(0xFF, 0, 0), BLUE = RGB(0, 0, 0xFF);

// A screen with fixed colours, green on black, so that tests can name the colours they expect. A
// test places text with at() and put(), calls paintRecorded(), and then searches the returned
// operations.
struct PaintedScreen : Screen {
  plat::DrawRecorder rec;
  PaintedScreen() {
    TN3270_UseCustomColors(&s, 1);
    TN3270_SetBkColor(&s, BLACK);
    TN3270_SetTextColor(&s, GREEN);
  }
  // Buffer rows count from the bottom, while tests think from the top: with 24 rows, top row 0 is
  // buffer row 23.
  void at(int topRow, int col) { TN3270_MoveCursor(&s, col, s.screenRows - 1 - topRow, 0); }
  void put(const std::string &t, int attr = 0) {
    // Set on every call, so a put() without an attribute goes back to plain text instead of
    // keeping the last one.
    TN3270_SetTextAttr(&s, attr);
    write(t);
  }
  std::vector<plat::DrawOp> paintRecorded() {
    // The recorder is attached only around the full paint, so what put() drew earlier is not in
    // the list. It is detached before returning, because the surface must not keep a pointer to a
    // member that dies before the base Screen does.
    plat::windowSurface(w)->setRecorder(&rec);
    rec.clear();
    paintAll();
    plat::windowSurface(w)->setRecorder(nullptr);
    return rec.ops();
  }
  std::vector<plat::DrawOp> texts(const std::vector<plat::DrawOp> &ops) {
    std::vector<plat::DrawOp> t;
    for (const auto &op : ops)
      if (op.kind == plat::DrawOp::Text) t.push_back(op);
    return t;
  }
  int x(int col) const { return col * s.cellWidth; }
  int y(int topRow) const { return topRow * s.cellHeight; }
};

// Compares the whole text of an operation, so a hit also proves where the group begins and ends.
// The pointer leads into ops, which must outlive it; the first match wins.
const plat::DrawOp *findText(const std::vector<plat::DrawOp> &ops, const std::u16string &t) {
  for (const auto &op : ops)
    if (op.kind == plat::DrawOp::Text && op.text == t) return &op;
  return nullptr;
}

TEST(HostScreenPaint, GroupsOfEqualAttributesAreOneTextCallEachCellOneCellWide) {
  PaintedScreen p;
  p.at(0, 0);
  p.put("plain ");
  p.put("under", ATTR_UNDERSCORE);
  p.put("bold", ATTR_BOLD);
  p.put("rev", ATTR_REVERSE);
  p.put("a b", ATTR_FIELD_DOTS);
  p.at(1, 0);
  p.put("x|y");
  auto ops = p.paintRecorded();
  const plat::DrawOp *plain = findText(ops, u"plain ");
  ASSERT_NE(plain, nullptr) << opsLog(ops);
  EXPECT_EQ(plain->colour, GREEN);
  // With an advance of one cell for each character, the columns stay aligned whatever the glyphs'
  // own widths.
  for (int a : plain->advances) EXPECT_EQ(a, p.s.cellWidth);
  const plat::DrawOp *bold = findText(ops, u"bold");
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->fontWeight, 700);
  const plat::DrawOp *rev = findText(ops, u"rev");
  ASSERT_NE(rev, nullptr);
  EXPECT_EQ(rev->colour, BLACK) << "reverse swaps text and background";
  EXPECT_EQ(rev->background, GREEN);
  EXPECT_NE(findText(ops, u"a\u00B7b"), nullptr) << "a field-dot blank is a middle dot";
  // Underscore: one line across the group at the cell's bottom pixel row.
  bool underline = false;
  // "plain " fills columns 0 to 5 and "under" 6 to 10, so the line runs from the left edge of
  // column 6 to that of column 11.
  for (const auto &op : ops)
    underline |= op.kind == plat::DrawOp::Line && op.y == p.y(0) + p.s.cellHeight - 1 && op.x == p.x(6) &&
                 op.x2 == p.x(11);
  EXPECT_TRUE(underline);
  // "|" is not the font's glyph but a two-pixel line through the whole cell.
  EXPECT_EQ(findText(ops, u"|"), nullptr);
  auto pix = p.pixels();
  // The two pixel columns are cx - 1 and cx: with cells 8 wide, column 1 starts at 8 and the line
  // covers 11 and 12.
  int cx = p.x(1) + p.s.cellWidth / 2;
  for (int yy = p.y(1); yy < p.y(1) + p.s.cellHeight; ++yy) {
    EXPECT_EQ(pix->at(cx, yy), plat::pixelFromColour(GREEN)) << yy;
    EXPECT_EQ(pix->at(cx - 1, yy), plat::pixelFromColour(GREEN)) << yy;
  }
  expectTextGolden("groups.ops", opsLog(ops));
  expectPngGolden("groups.png", *pix);
}

TEST(HostScreenPaint, TheFifteenLineDrawingFiguresAndTheAplMap) {
  PaintedScreen p;
  const uint8_t figures[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0xA2, 0xC4, 0xC5, 0xC6, 0xC7, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  int withProgram = 0;
  // Goes through all 256 byte values, so an extra or lost figure changes the count; the loop over
  // the figures below shows that the listed ones are those that draw.
  for (int c = 0; c < 256; ++c) withProgram += TN3270_LineProgram(static_cast<uint8_t>(c)) != nullptr;
  EXPECT_EQ(withProgram, 15);
  int mapped = 0;
  for (int c = 0; c < 256; ++c) mapped += TN3270_AplChar(static_cast<uint8_t>(c)) != 0;
  EXPECT_EQ(mapped, 101);
  EXPECT_EQ(TN3270_AplChar(0x8A), 0x2191);
  EXPECT_EQ(TN3270_AplChar(0xFE), 0x234E);
  EXPECT_EQ(TN3270_AplChar(0x50), 0);
  p.at(2, 0);
  std::string row;
  // The blank after each figure puts figure i in column 2 * i and keeps neighbours apart, so each
  // line can be assigned to one cell.
  for (uint8_t f : figures) row += static_cast<char>(f), row += ' ';
  p.put(row, ATTR_GRAPHIC);
  p.at(4, 0);
  // The three bytes take different ways: 0x8A and 0x41 have APL characters, U+2191 and U+24B6,
  // while 0x30 has none and stays "0".
  p.put("\x8A\x41\x30", ATTR_GRAPHIC);
  auto ops = p.paintRecorded();
  // Each figure draws lines only inside its own cell.
  for (size_t i = 0; i < sizeof figures; ++i) {
    int left = p.x(static_cast<int>(2 * i)), right = left + p.s.cellWidth;
    int lines = 0;
    for (const auto &op : ops)
      if (op.kind == plat::DrawOp::Line && op.y >= p.y(2) && op.y < p.y(3) && op.x >= left && op.x < right) {
        // Lines are picked by their start point alone, so one that begins in the cell but runs out
        // at the right or bottom is caught by the two checks that follow.
        ++lines;
        EXPECT_LE(op.x2, right);
        EXPECT_LE(op.y2, p.y(3));
      }
    EXPECT_GT(lines, 0) << "figure " << std::hex << int(figures[i]);
  }
  EXPECT_NE(findText(ops, u"\u2191"), nullptr) << "APL up arrow";
  EXPECT_NE(findText(ops, u"\u24B6"), nullptr);
  EXPECT_NE(findText(ops, u"0"), nullptr) << "a byte with neither figure nor APL character is itself";
  expectPngGolden("figures.png", *p.pixels());
}

TEST(HostScreenPaint, DoubleBytePairsAndFieldMarks) {
  PaintedScreen p;
  // Gives the shift codes visible characters, so the test can find their cells in the recorded
  // text.
  p.s.shiftOutChar = '<';
  p.s.shiftInChar = '>';
  p.at(0, 0);
  // SO, U+4E2D as a pair, a pair below 256 ("A" then a blank), SI; then field mark and DUP.
  std::string text = "\x0E\x4E\x2D";
  // The length is given because the pair begins with a zero byte, at which a plain C string would
  // end.
  text += std::string("\0A", 2);
  // The cells are now: SO in 0, the first pair in 1 and 2, the second in 3 and 4, SI in 5, field
  // mark in 6, DUP in 7.
  text += "\x0F\x1E\x1C";
  p.put(text);
  // A pair cut by the end of the row: the high byte in the last column is never paired with the
  // next row's first cell.
  p.at(2, 78);
  // On an 80-column row the shift-out takes column 78 and the lone high byte 79.
  p.put("\x0E\x4E");
  auto ops = p.paintRecorded();
  const plat::DrawOp *han = findText(ops, u"\u4E2D");
  ASSERT_NE(han, nullptr) << opsLog(ops);
  EXPECT_EQ(han->x, p.x(1));
  EXPECT_NE(han->face.find("Droid"), std::string::npos) << han->face;
  const plat::DrawOp *low = findText(ops, u"A ");
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(low->x, p.x(3));
  EXPECT_NE(findText(ops, u"<"), nullptr);
  EXPECT_NE(findText(ops, u">;"), nullptr) << "shift-in, then the field mark as ';'";
  bool overline = false;
  // The field mark in column 6 is told from a typed ';' by a line along the cell's top, one pixel
  // short at either side.
  for (const auto &op : ops)
    overline |= op.kind == plat::DrawOp::Line && op.y == p.y(0) && op.x == p.x(6) + 1 && op.x2 == p.x(7) - 1;
  EXPECT_TRUE(overline);
  // U+4E00 is what the high byte 0x4E would make with a zero byte taken from the next row.
  for (const auto &op : ops) {
    if (op.kind == plat::DrawOp::Text) {
      EXPECT_NE(op.text, u"\u4E00") << "no pair read past the row's end";
    }
  }
}

TEST(HostScreenPaint, ColourRunBeatsWindowColoursAndReverseSwapsThem) {
  PaintedScreen p;
  p.at(0, 0);
  p.put("abcdefgh");
  p.at(1, 0);
  p.put("rrrr", ATTR_REVERSE);
  // Row 23 is the top row here; three cells from column 2 are "cde", so the text falls into "ab",
  // "cde" and "fgh".
  TN3270_SetCellAttributes(&p.s, 23, 2, 3, RED, BLUE);
  TN3270_SetCellAttributes(&p.s, 22, 0, 2, RED, BLUE);
  auto ops = p.paintRecorded();
  const plat::DrawOp *ab = findText(ops, u"ab");
  const plat::DrawOp *cde = findText(ops, u"cde");
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(cde, nullptr) << "a colour run ends a group";
  EXPECT_EQ(ab->colour, GREEN);
  EXPECT_EQ(cde->colour, RED);
  EXPECT_EQ(cde->background, BLUE);
  // The run covers only the first two of the four cells, so "rr" can occur twice; the expected
  // colours are those of the first, which findText returns.
  const plat::DrawOp *rr = findText(ops, u"rr");
  ASSERT_NE(rr, nullptr) << opsLog(ops);
  EXPECT_EQ(rr->colour, BLUE) << "reverse over a colour run swaps the run's colours";
  EXPECT_EQ(rr->background, RED);
  auto pix = p.pixels();
  // Samples the cell's upper left corner, where background is expected rather than glyph: column 3
  // lies inside the run, column 6 just after it.
  EXPECT_EQ(pix->at(p.x(3) + 1, p.y(0) + 1), plat::pixelFromColour(BLUE));
  EXPECT_EQ(pix->at(p.x(6) + 1, p.y(0) + 1), plat::pixelFromColour(BLACK));
}

TEST(HostScreenPaint, AWriteDrawsItsCellsAtOnceAndEqualsAFullRepaint) {
  PaintedScreen p;
  p.at(3, 5);
  p.put("written at once", ATTR_BOLD);
  // Buffer row 20 is top row 3. The text starts in column 5, so the run recolours "ritt" in the
  // middle of a bold group that is already drawn.
  TN3270_SetCellAttributes(&p.s, 20, 6, 4, RED, BLUE);
  // The text area only: the status line shows the cursor of the last move, not of the write.
  auto textArea = [&](const plat::Pixmap &px) {
    plat::Pixmap t;
    t.resize(px.width, 24 * p.s.cellHeight);
    for (int yy = 0; yy < t.height; ++yy) std::copy_n(px.row(yy), px.width, t.row(yy));
    return t;
  };
  // Copied before paintAll, which paints over the same window.
  plat::Pixmap drawn = textArea(*p.pixels());
  p.paintAll();
  EXPECT_EQ(pixelDifference(drawn, textArea(*p.pixels())), 0);
}

TEST(HostScreenPaint, OffscreenPaintingShowsTheChangesAtTheEnd) {
  PaintedScreen p;
  plat::Pixmap before = *p.pixels();
  HDC mem = TN3270_BeginOffscreenPaint(&p.s);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(TN3270_BeginOffscreenPaint(&p.s), mem) << "nested begin returns the same context";
  p.at(0, 0);
  p.put("HIDDEN");
  EXPECT_EQ(pixelDifference(before, *p.pixels()), 0) << "nothing reaches the window yet";
  TN3270_EndOffscreenPaint(&p.s);
  EXPECT_GT(pixelDifference(before, *p.pixels()), 0);
  // Begin was called twice and End once, so a zero here shows that the repeated begin opened no
  // second level.
  EXPECT_EQ(p.s.dcNesting, 0);
}


// The text area of a window's pixels (the status line shows the cursor of the last move).
plat::Pixmap textArea(const plat::Pixmap &px, int height) {
  // The caller must keep height within px, since the loop reads that many rows from it.
  plat::Pixmap t;
  t.resize(px.width, height);
  for (int yy = 0; yy < t.height; ++yy) std::copy_n(px.row(yy), px.width, t.row(yy));
  return t;
}

TEST(HostScreenPaint, ScrollingAtTheBottomDrawsWhatAFullRepaintDraws) {
  PaintedScreen p;
  ASSERT_EQ(TN3270_SetScrollbackRows(&p.s, 4), 1);
  p.paintAll();
  p.at(20, 0);
  std::string text;
  // Thirteen lines starting at top row 20 fill the last four rows and then scroll nine times. The
  // tabs and line ends make the drawing during a write do more than put down plain characters.
  for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + " with\ttab\r\n";
  text += "last";
  p.put(text);
  EXPECT_EQ(p.row(23), "last");
  EXPECT_EQ(p.row(22), "line 11 with    tab");
  plat::Pixmap drawn = textArea(*p.pixels(), 24 * p.s.cellHeight);
  p.paintAll();
  EXPECT_EQ(pixelDifference(drawn, textArea(*p.pixels(), 24 * p.s.cellHeight)), 0);
}

TEST(HostScreenPaint, AViewThatFollowsTheCursorShowsWhatAFullRepaintShows) {
  Screen probe;
  int cw = probe.s.cellWidth;
  PaintedScreen p;
  // Sixty cells are far fewer than the 132 columns set below, so the view can show only part of a
  // row and has to move.
  MoveWindow(p.w, 0, 0, 60 * cw, 432, TRUE);
  ASSERT_EQ(TN3270_SetScrollbackRows(&p.s, 3), 1);
  SIZE sz{132, 27};
  TN3270_SetScreenSize(&p.s, &sz);
  TN3270_UpdateScrollBars(&p.s);
  for (int r = 0; r < 27; ++r) {
    TN3270_MoveCursor(&p.s, 0, 26 - r, 0);
    std::string line;
    // The letter shifts by one with each row and column, so a view that is off by a single cell
    // shows different text.
    for (int c = 0; c < 132; ++c) line += static_cast<char>('A' + (r + c) % 26);
    // One column stays free, so the cursor ends in column 131 of the same row.
    p.put(line.substr(0, 131));
  }
  p.paintAll();
  TN3270_MoveCursor(&p.s, 120, 2, 1);
  EXPECT_EQ(p.s.view.right, 128) << "eight columns beyond the cursor";
  // Rows count from the bottom, so top is the larger number: 26 down to 3 would be 24 rows. The
  // overhang of the top row is taken off, which leaves the height of the text area without the
  // status line.
  int h = (p.s.view.top - p.s.view.bottom + 1) * p.s.cellHeight - p.s.topOverhang;
  plat::Pixmap followed = textArea(*p.pixels(), h);
  p.paintAll();
  EXPECT_EQ(pixelDifference(followed, textArea(*p.pixels(), h)), 0);
}

}  // namespace
}  // namespace ite_test
