// The control's cell accessor for the address scanner: reading and marking cells, the marked
// run that ends at a column, pixel-to-cell conversion at the edges of the text area, and the
// scan after host output that marks addresses and redraws what changed.
#include "select_fixture.h"
#include "te/tecontrol/control/teurlfmt.h"

using seltest::SelectFixture;

namespace {

class UrlFormatterTest : public SelectFixture {
 protected:
  bool marked(int col, int row) { return TECellAttr(TEGetCell(s, col, row)) & TE_URL; }
};

}  // namespace

TEST_F(UrlFormatterTest, MarkRunEndsAtTheColumnAndReportsOnlyNewMarks) {
  Tecontrol_URLFormatter f(s);
  EXPECT_TRUE(f.markBack(10, 2, 3));
  for (int c = 0; c < 14; ++c) EXPECT_EQ(marked(c, 2), c >= 8 && c <= 10) << c;
  EXPECT_FALSE(f.markBack(10, 2, 3));
  EXPECT_TRUE(f.markBack(11, 2, 3));  // one new cell is enough
  // A run reaching past the first column marks what is on the screen and nothing before it.
  EXPECT_TRUE(f.markBack(1, 4, 5));
  EXPECT_TRUE(marked(0, 4) && marked(1, 4));
  EXPECT_FALSE(f.markBack(-1, 4, 2));
  EXPECT_FALSE(f.markBack(3, s->rows, 2));
}

TEST_F(UrlFormatterTest, CellsAndMarksAreReadAndWrittenOnlyOnTheScreen) {
  put(4, 3, u"Z");
  Tecontrol_URLFormatter f(s);
  EXPECT_EQ(TECellAttr(f.cellAt(4, 3)) & 0xFF, static_cast<uint32_t>('Z'));
  EXPECT_EQ(f.rowCount(), s->rows);
  EXPECT_EQ(f.columnCount(), s->cols);
  f.setUrlMark(4, 3, 1);
  EXPECT_EQ(f.urlMarkAt(4, 3), 1);
  EXPECT_EQ(TECellAttr(f.cellAt(4, 3)) & 0xFF, static_cast<uint32_t>('Z'));  // only the bit changes
  f.setUrlMark(4, 3, 0);
  EXPECT_EQ(f.urlMarkAt(4, 3), 0);
  for (auto [c, r] : {std::pair{-1, 0}, {0, -1}, {s->cols, 0}, {0, s->rows}}) {
    f.setUrlMark(c, r, 1);
    EXPECT_EQ(f.urlMarkAt(c, r), 0);
    EXPECT_EQ(f.cellAt(c, r), 0u);
  }
  Tecontrol_URLFormatter none(nullptr);
  EXPECT_EQ(none.rowCount(), 0);
  EXPECT_EQ(none.urlAtPixel(1, 1), 0);
}

TEST_F(UrlFormatterTest, PixelsLeftOrAboveTheTextAreaMapToNegativeCellsBeyondOneCell) {
  s->vid.originX = 20;
  s->vid.originY = 30;
  s->vid.cellWidth = 8;
  s->vid.cellHeight = 16;
  Tecontrol_URLFormatter f(s);
  f.setUrlMark(0, 0, 1);
  struct Case {
    int x, y, col, row, url;
  } cases[] = {
      {20, 30, 0, 0, 1},  {27, 45, 0, 0, 1},
      {28, 46, 1, 1, 0},  {13, 30, 0, 0, 1},  // less than one cell left: column 0
      {20, 15, 0, 0, 1},                      // less than one cell above: row 0
      {11, 30, -1, 0, 0},                     // more than one cell left: a negative column, no address
      {20, 13, 0, -1, 0}, {20 + 8 * s->cols, 30, s->cols, 0, 0},  // past the last column
  };
  for (auto &k : cases) {
    POINT p;
    f.pixelToCell(&p, k.x, k.y);
    EXPECT_EQ(p.x, k.col) << k.x << "," << k.y;
    EXPECT_EQ(p.y, k.row) << k.x << "," << k.y;
    EXPECT_EQ(f.urlAtPixel(k.x, k.y), k.url) << k.x << "," << k.y;
  }
}

TEST_F(UrlFormatterTest, ScanAfterHostOutputMarksAddressesAndUnmarksStaleOnes) {
  put(3, 2, u"go www.example.com now");
  put(s->cols - 9, 5, u"http://wr");
  put(0, 6, u"ap.example x");
  control->m_selection.ScanUrls();
  for (int c = 0; c < 30; ++c) EXPECT_EQ(marked(c, 2), c >= 6 && c <= 20) << c;
  // An address that reaches the last column continues on the next row.
  EXPECT_TRUE(marked(s->cols - 9, 5) && marked(s->cols - 1, 5));
  EXPECT_TRUE(marked(0, 6) && marked(9, 6));
  EXPECT_FALSE(marked(10, 6));
  // The host overwrites the prefix: the rest of the old address is unmarked, and the changed
  // cells are known for the redraw.
  put(6, 2, u"xyz");
  control->m_selection.ScanUrls();
  for (int c = 0; c < 30; ++c) EXPECT_FALSE(marked(c, 2)) << c;
  EXPECT_TRUE(marked(s->cols - 1, 5));
  RECT changed;
  ASSERT_TRUE(control->m_selection.Formatter()->changedCells(&changed));
  EXPECT_EQ(changed.top, 2);
  EXPECT_EQ(changed.bottom, 2);
  EXPECT_EQ(changed.left, 9);
  EXPECT_EQ(changed.right, 20);
  // A screen without prefixes changes nothing more.
  control->m_selection.ScanUrls();
  EXPECT_FALSE(control->m_selection.Formatter()->changedCells(&changed));
}
