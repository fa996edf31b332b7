// The fills that erases, clears and blanked bands share: whatever order scrolls have put the row
// buffers in, and whichever ends of rows are said to hold the cell already, exactly the cells
// asked for take the cell, against a fill of one cell at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/screen.h"

namespace {

// Turned by four to seven rows as well as by five: the one place where the rows leave the order
// of the store then falls on each place of a group of four rows after the first.
enum class RowOrder { InStore, TurnedByScrolls, PairsSwapped, Reversed, TurnedByFour, TurnedBySix, TurnedBySeven };

struct FillCase {
  std::string name;
  RowOrder order;
  int top, bottom, firstCol;
  // The end column of each row's fill, by row; empty: every row to its end.
  std::vector<int> ends;
};

// Row r of the store, col c: a value no fill writes.
TECell markCell(int r, int c) { return TEMakeCell(0x4000000u + static_cast<uint32_t>(r * 1000 + c), 7); }

void arrangeRows(TESession *s, RowOrder order) {
  std::vector<TECell *> rows(s->rowPtr, s->rowPtr + s->rows);
  switch (order) {
    case RowOrder::InStore:
      break;
    case RowOrder::TurnedByScrolls:
      std::rotate(rows.begin(), rows.begin() + 5, rows.end());
      break;
    case RowOrder::PairsSwapped:
      for (size_t i = 0; i + 1 < rows.size(); i += 2) std::swap(rows[i], rows[i + 1]);
      break;
    case RowOrder::Reversed:
      std::reverse(rows.begin(), rows.end());
      break;
    case RowOrder::TurnedByFour:
      std::rotate(rows.begin(), rows.begin() + 4, rows.end());
      break;
    case RowOrder::TurnedBySix:
      std::rotate(rows.begin(), rows.begin() + 6, rows.end());
      break;
    case RowOrder::TurnedBySeven:
      std::rotate(rows.begin(), rows.begin() + 7, rows.end());
      break;
  }
  std::copy(rows.begin(), rows.end(), s->rowPtr);
}

TEST(ScreenFill, RowStartsFillExactlyTheCellsAskedFor) {
  const int kRows = 24;
  std::vector<int> mixed(TE_MAX_ROWS + 1, 0);
  for (int r = 0; r < kRows; ++r)
    mixed[static_cast<size_t>(r)] = (r * 37) % 95 - 5;  // some below 0, some past the row
  std::vector<int> fewDirty(TE_MAX_ROWS + 1, 0);
  fewDirty[3] = 12, fewDirty[20] = 80, fewDirty[23] = 1;
  // A long clean foot, passed over four rows a test, above it dirty rows among clean ones.
  std::vector<int> cleanFoot(TE_MAX_ROWS + 1, 0);
  cleanFoot[2] = 12, cleanFoot[4] = 30;
  std::vector<int> wholeRows(TE_MAX_ROWS + 1, 80);
  const std::vector<int> none;
  std::vector<FillCase> cases;
  for (RowOrder order :
       {RowOrder::InStore, RowOrder::TurnedByScrolls, RowOrder::PairsSwapped, RowOrder::Reversed,
        RowOrder::TurnedByFour, RowOrder::TurnedBySix, RowOrder::TurnedBySeven}) {
    const std::string o = std::to_string(static_cast<int>(order));
    cases.push_back({"whole screen " + o, order, 0, kRows - 1, 0, none});
    cases.push_back({"below a cursor " + o, order, 7, kRows - 1, 33, none});
    cases.push_back({"cursor in the last column " + o, order, 7, kRows - 1, 79, none});
    cases.push_back({"one row " + o, order, 10, 10, 5, none});
    cases.push_back({"mixed ends " + o, order, 2, kRows - 1, 40, mixed});
    cases.push_back({"few rows dirty " + o, order, 0, kRows - 1, 0, fewDirty});
    cases.push_back({"few rows dirty below a cursor " + o, order, 3, kRows - 1, 50, fewDirty});
    cases.push_back({"whole rows by their ends " + o, order, 1, kRows - 2, 0, wholeRows});
    cases.push_back({"clean foot " + o, order, 0, kRows - 1, 0, cleanFoot});
    cases.push_back({"clean foot below a cursor " + o, order, 2, kRows - 1, 5, cleanFoot});
    cases.push_back({"clean from the cursor's row " + o, order, 5, kRows - 1, 3, cleanFoot});
    cases.push_back({"first column past the end " + o, order, 4, 9, 200, none});
  }
  const TECell fill = TEMakeCell(0x20u | TE_REVERSE, 0);
  for (const FillCase &c : cases) {
    SCOPED_TRACE(c.name);
    TESession *s = TECreateSession(nullptr, "", nullptr);
    s->vid.winRows = kRows;
    s->vid.winCols = 80;
    s->emulationWanted = 17;
    ASSERT_EQ(TEStartEmulation(s), 1);
    ASSERT_EQ(s->rows, kRows);
    ASSERT_EQ(s->cols, 80);
    arrangeRows(s, c.order);
    for (int r = 0; r < kRows; ++r)
      for (int col = 0; col < s->cols; ++col) s->rowPtr[r][col] = markCell(r, col);
    // The store also holds the status row after the screen: it must stay as it was.
    TECell *status = s->rowPtr[kRows];
    const std::vector<TECell> statusBefore(status, status + s->cols);
    std::vector<std::vector<TECell>> expected(static_cast<size_t>(kRows));
    for (int r = 0; r < kRows; ++r) {
      expected[static_cast<size_t>(r)].assign(s->rowPtr[r], s->rowPtr[r] + s->cols);
      if (r < c.top || r > c.bottom) continue;
      const int from = r == c.top ? std::clamp(c.firstCol, 0, s->cols) : 0;
      const int to = c.ends.empty() ? s->cols : std::clamp(c.ends[static_cast<size_t>(r)], from, s->cols);
      for (int col = from; col < to; ++col) expected[static_cast<size_t>(r)][static_cast<size_t>(col)] = fill;
    }
    scrFillRowStarts(s, c.top, c.bottom, c.firstCol, c.ends.empty() ? nullptr : c.ends.data(), fill);
    int differing = 0;
    for (int r = 0; r < kRows; ++r)
      for (int col = 0; col < s->cols; ++col)
        if (s->rowPtr[r][col] != expected[static_cast<size_t>(r)][static_cast<size_t>(col)] &&
            differing++ < 3)
          ADD_FAILURE() << "cell " << r << "," << col;
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(std::equal(statusBefore.begin(), statusBefore.end(), status));
    TEDeleteSession(s);
  }
}

}  // namespace

// The span fill writes its n cells and not one more, at every length around its doubling steps
// and the widths where it changes the kind of store.
TEST(ScreenFill, SpanFillWritesItsCellsOnly) {
  const TECell fill = TEMakeCell(0x20u | TE_BOLD, 0), guard = TEMakeCell('g', 3);
  for (size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 35u, 47u, 48u, 49u, 80u, 132u, 511u, 512u,
                   1000u, 1999u}) {
    SCOPED_TRACE(n);
    std::vector<TECell> cells(n + 8, guard);
    scrFillSpan(cells.data() + 4, n, fill);
    for (size_t k = 0; k < cells.size(); ++k)
      ASSERT_EQ(cells[k], k >= 4 && k < 4 + n ? fill : guard) << "cell " << k;
  }
}
