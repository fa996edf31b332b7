// The view of a screen that does not fit the window, the screen size, scroll-back rows and the
// fonts: cell sizes from the variants, shared entries, re-fonting and auto-scaling.
#include "screen_fixture.h"

namespace ite_test {
namespace {

TEST(HostScreenView, A132ColumnScreenInAn80CellWindowFollowsTheCursor) {
  Screen probe;
  int cw = probe.s.cellWidth, ch = probe.s.cellHeight;
  int height = 27 * ch + (27 * ch) / 27 * 2 + 40;
  Screen sc(80 * cw, height);
  // The scroll-back rows come first because the screen size is cut to the buffer's rows: the 24
  // rows of a new screen plus 3 make the 27 asked for next, where without them 27 would be cut to
  // 24.
  ASSERT_EQ(TN3270_SetScrollbackRows(&sc.s, 3), 1);
  SIZE sz{132, 27};
  TN3270_SetScreenSize(&sc.s, &sz);
  ASSERT_EQ(sc.s.screenCols, 132);
  ASSERT_EQ(sc.s.screenRows, 27);
  // windowCols is the last column that fits, counted from 0, not a number of columns: 80 cells
  // give 79, and view.right is view.left plus 79.
  EXPECT_EQ(sc.s.windowCols, 79);
  EXPECT_EQ(sc.s.view.left, 0);
  EXPECT_EQ(sc.s.view.right, 79);
  TN3270_MoveCursor(&sc.s, 100, 26, 1);
  // Right of the view, the last visible column becomes the cursor's plus 8: 100 + 8 = 108, and the
  // left edge follows at 108 - 79 = 29. Column 29 is then drawn at x 0, and column 28 has no x at
  // all.
  EXPECT_EQ(sc.s.view.right, 108);
  EXPECT_EQ(sc.s.view.left, 29);
  EXPECT_EQ(TN3270_ColToX(&sc.s, 29), 0);
  EXPECT_EQ(TN3270_ColToX(&sc.s, 28), OUTSIDE_VIEW);
  // Back left of the view: the first visible column is the cursor's minus 8.
  TN3270_MoveCursor(&sc.s, 20, 26, 1);
  EXPECT_EQ(sc.s.view.left, 12);
  // Scroll messages leave the view alone while the cursor is visible.
  TN3270_OnHScroll(&sc.s, 1, 0);
  EXPECT_EQ(sc.s.view.left, 12);
}

TEST(HostScreenView, AWindow20AndAHalfCellsHighCutsTheTopRowByHalfACell) {
  Screen probe;
  int ch = probe.s.cellHeight;
  // The test needs an even cell height, so that half a cell is a whole number of pixels.
  ASSERT_EQ(ch % 2, 0);
  // The status area takes (height / 26) x 2 pixels: find the height whose text area is 20.5 cells.
  int want = 41 * ch / 2, height = want;
  while (height - (height / 26) * 2 != want) ++height;
  // The loop cannot step over the height it looks for, since one more pixel of window changes the
  // text area by one pixel up or down. With a cell 16 high, want is 328 and the loop stops at 354:
  // 354 / 26 is 13, and 354 - 26 is 328.
  Screen sc(800, height);
  // Like windowCols this counts from 0: rows 0 to 20 show, 21 in all, the top one in part. The
  // missing half cell is topOverhang, so the top row starts above the window at a negative y.
  EXPECT_EQ(sc.s.windowRows, 20);
  EXPECT_EQ(sc.s.topOverhang, ch / 2);
  EXPECT_EQ(TN3270_RowToY(&sc.s, sc.s.view.top), -ch / 2);
  EXPECT_EQ(TN3270_RowToY(&sc.s, sc.s.view.bottom) + ch, want) << "the bottom row is whole";
  // The cursor at the top row: the view shows it.
  TN3270_MoveCursor(&sc.s, 0, 23, 1);
  EXPECT_EQ(sc.s.view.top, 23);
  TN3270_MoveCursor(&sc.s, 0, 0, 1);
  // Display rows count up from the bottom line, so with row 0 at the bottom the top of the view is
  // 0 + windowRows = 20.
  EXPECT_EQ(sc.s.view.bottom, 0);
  EXPECT_EQ(sc.s.view.top, 20);
}

TEST(HostScreenView, ScreenSizeIsCutToTheBufferAndScrollbackKeepsTheScreen) {
  Screen sc;
  SIZE sz{200, 99};
  TN3270_SetScreenSize(&sc.s, &sz);
  // The call writes the size it settled on back into sz, so the caller sees what was cut.
  EXPECT_EQ(sz.cx, 160);
  EXPECT_EQ(sz.cy, 24) << "rows are cut to the buffer rows";
  EXPECT_EQ(sc.s.lastCol, 159);
  sz = SIZE{80, 24};
  TN3270_SetScreenSize(&sc.s, &sz);
  for (int r = 0; r < 24; ++r) {
    // Row 23 - r puts "row 0" on the top line, matching row(), which counts from the top.
    TN3270_MoveCursor(&sc.s, 0, 23 - r, 0);
    sc.write("row " + std::to_string(r));
  }
  ASSERT_EQ(TN3270_SetScrollbackRows(&sc.s, 10), 1);
  EXPECT_EQ(sc.s.bufferRows, 34);
  EXPECT_EQ(TN3270_SetScrollbackRows(&sc.s, 10), 1) << "unchanged";
  // Taking the scroll-back rows away again shrinks the buffer from 34 rows to 24, and the text on
  // the screen must come through both changes.
  ASSERT_EQ(TN3270_SetScrollbackRows(&sc.s, 0), 1);
  EXPECT_EQ(sc.s.bufferRows, 24);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(sc.row(r), "row " + std::to_string(r));
  sc.checkRuns();
  EXPECT_LE(sc.s.view.top, sc.s.lastRow) << "scroll-back rows are never in the view";
}

TEST(HostScreenView, VisibleBitGatesDrawingButNotTheBuffer) {
  Screen sc;
  // A copy, not the shared pointer: later painting changes the live pixmap, and the comparison
  // would then be of the pixmap with itself.
  plat::Pixmap before = *sc.pixels();
  // The return value is the state before the call: 1 here, as the screen was visible, and 0 when
  // it is shown again below.
  EXPECT_EQ(TN3270_SetVisible(&sc.s, 0), 1);
  sc.write("unseen");
  EXPECT_EQ(sc.row(0), "unseen");
  EXPECT_EQ(before.pixels, sc.pixels()->pixels);
  EXPECT_EQ(TN3270_SetVisible(&sc.s, 1), 0);
  plat::pumpPending();
  EXPECT_NE(before.pixels, sc.pixels()->pixels);
}

// ---- fonts ----

TEST(HostScreenFonts, CellWidthIsTheLargestAdvanceAndEntriesAreShared) {
  Screen sc;
  FontEntry *e = sc.s.templateRun.font;
  ASSERT_NE(e, nullptr);
  int widest = 0;
  for (const FontVariant &v : e->variants) widest = std::max(widest, v.advance);
  EXPECT_EQ(sc.s.cellWidth, widest);
  EXPECT_EQ(sc.s.cellHeight, e->variants[0].lineHeight);
  EXPECT_EQ(TN3270_FindFontEntry(&sc.s, e->face, e->height, 0, nullptr), e) << "the same face and height";
  size_t n = sc.s.fonts.size();
  // Adding an entry must not move the others: e, and the runs that point to entries, are used
  // after the list has grown.
  FontEntry *other = TN3270_FindFontEntry(&sc.s, e->face, e->height + 4, 0, nullptr);
  EXPECT_NE(other, e);
  EXPECT_EQ(sc.s.fonts.size(), n + 1);
  // Underline variants are made like the plain ones.
  EXPECT_EQ(e->variants[2].advance, e->variants[0].advance);
  EXPECT_EQ(e->variants[6].lineHeight, e->variants[4].lineHeight);
}

TEST(HostScreenFonts, ApplyFontSettingsMovesTheOldFaceAndLeavesAThirdFace) {
  Screen sc;
  FontEntry *old = sc.s.templateRun.font;
  FontEntry *third = TN3270_FindFontEntry(&sc.s, "DejaVu Sans", 16, 0, nullptr);
  ASSERT_NE(third, nullptr);
  DisplayRun r;
  r.column = 20;
  r.flags = RUN_FONT;
  r.font = third;
  TN3270_InsertRun(&sc.s, 10, r);
  DisplayRun back = r;
  // A run reaches to the next one in its row, so this second run ends the third face at column 29.
  // Row 10 now has the old face in columns 0 to 19, the third in 20 to 29 and the old one again
  // from 30, and the lookups at 5, 25 and 35 hit one stretch each.
  back.column = 30;
  back.font = old;
  TN3270_InsertRun(&sc.s, 10, back);
  LOGFONTA lf{};
  lf.lfHeight = 20;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "DejaVu Serif");
  ASSERT_EQ(TN3270_ApplyFontSettings(&sc.s, &lf, 0, 1, 0, 80), 1);
  FontEntry *now = sc.s.templateRun.font;
  ASSERT_NE(now, old);
  EXPECT_STREQ(now->face, "DejaVu Serif");
  EXPECT_EQ(TN3270_FindRun(&sc.s, 10, 5)->font, now);
  EXPECT_EQ(TN3270_FindRun(&sc.s, 10, 25)->font, third) << "a third face stays";
  EXPECT_EQ(TN3270_FindRun(&sc.s, 10, 35)->font, now);
  EXPECT_EQ(TN3270_FindRun(&sc.s, 0, 0)->font, now);
  EXPECT_STREQ(sc.s.currentFace, "DejaVu Serif");
  sc.checkRuns();
  // Only the address of old is compared, since the entry itself should be gone and must not be
  // read.
  for (const FontEntry &f : sc.s.fonts) EXPECT_NE(&f, old) << "the old entry went with its last run";
}

TEST(HostScreenFonts, AutoScaleOn800x400FitsWithin16By10) {
  // 432 pixels high: the status area takes (432 / 26) x 2 = 32, leaving 800 x 400 for the text.
  Screen sc(800, 432);
  RECT text;
  TN3270_GetClientRect(&sc.s, sc.w, &text);
  ASSERT_EQ(text.bottom, 400);
  int w = 0, h = 0;
  TN3270_FitFontSize(&sc.s, 800, 400, "DejaVu Sans Mono", 0, &w, &h);
  // The limits come from 24 rows and 80 columns: 400 / 24 is 16 whole pixels and 800 / 80 is 10.
  EXPECT_LE(h, 16);
  EXPECT_LE(w, 10);
  EXPECT_GE(h, 12) << "the fixed-metric face fits near the limit";
  EXPECT_EQ(TN3270_SetAutoScale(&sc.s, 1, 1, 80), 1);
  EXPECT_EQ(sc.s.autoScale, 1);
  EXPECT_LE(sc.s.cellHeight, 16);
  EXPECT_LE(sc.s.cellWidth, 10);
  EXPECT_LE(sc.s.cellWidth * 80, 800);
  EXPECT_LE(sc.s.cellHeight * 24, 400);
  size_t entries = sc.s.fonts.size();
  EXPECT_EQ(TN3270_SetAutoScale(&sc.s, 1, 1, 80), 1) << "the same value again makes no fonts";
  EXPECT_EQ(sc.s.fonts.size(), entries);
  sc.checkRuns();
}

TEST(HostScreenFonts, CellFontFollowsTheAttributeBits) {
  Screen sc;
  sc.write("n");
  // The attributes apply to what is written from here on, so "n" keeps the plain variant and only
  // "b" gets the bold italic one, index 5.
  TN3270_SetTextAttr(&sc.s, ATTR_BOLD | ATTR_ITALIC);
  sc.write("b");
  FontEntry *e = sc.s.templateRun.font;
  // The fixture starts writing at the top line, which is display row 23 of 24. Row 99 lies outside
  // the buffer and yields no font.
  EXPECT_EQ(TN3270_GetCellFont(&sc.s, 23, 0), e->variants[0].font);
  EXPECT_EQ(TN3270_GetCellFont(&sc.s, 23, 1), e->variants[5].font);
  EXPECT_EQ(TN3270_GetCellFont(&sc.s, 99, 1), nullptr);
}

}  // namespace
}  // namespace ite_test
