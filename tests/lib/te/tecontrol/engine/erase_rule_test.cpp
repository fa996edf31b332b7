// Erases below, in line and to the cursor, plain, selective (DECSED, DECSEL) and in protect mode:
// whatever the cells held before, in whatever order scrolls have put the row buffers, every cell
// ends as the erase rule makes it from its value before, and no cell outside the erased range
// changes. The screens mix rows already erased, rows with a kept cell at either end, and rows
// with one cell still to erase at either end, since the erase passes over spans that need no
// change. The scroll that turns the row buffers round moves each row with its line attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/screen.h"

namespace {

enum class EraseMode { Plain, Selective, Protect };
enum class EraseKind { Below, ToLineEnd, ToCursor };

// What a cell erased in `mode` becomes, from what it held and the space of the current attribute.
TECell erasedCellByRule(EraseMode mode, TECell before, TECell space) {
  const uint32_t attr = TECellAttr(before);
  switch (mode) {
    case EraseMode::Plain:
      return space;
    case EraseMode::Selective:
      return (attr & TE_SELERASE) ? before : TEMakeCell((attr & ~TE_CODE_MASK) | ' ', 0);
    case EraseMode::Protect:
      return (attr & TE_PROTECTED) ? before : space;
  }
  return before;
}

// A row's content: by kind, from the row number and a random source.
std::vector<TECell> eraseTestRow(int kind, int cols, EraseMode mode, TECell space, std::mt19937 &rng) {
  const uint32_t keptBit = mode == EraseMode::Protect ? TE_PROTECTED : TE_SELERASE;
  auto randomCell = [&](bool kept) {
    uint32_t attr = static_cast<uint32_t>(rng()) & ~(TE_SELERASE | TE_PROTECTED);
    if (kept) attr |= keptBit;
    return TEMakeCell(attr, static_cast<uint32_t>(rng() & 3) == 0 ? static_cast<uint32_t>(rng()) : 0);
  };
  // The form an erase leaves (so that erasing it again changes nothing).
  auto erasedForm = [&]() {
    const TECell c = randomCell(false);
    return mode == EraseMode::Selective ? TEMakeCell((TECellAttr(c) & ~TE_CODE_MASK) | ' ', 0) : space;
  };
  std::vector<TECell> row(static_cast<size_t>(cols));
  for (TECell &c : row) c = erasedForm();
  switch (kind % 8) {
    case 0:  // erased already
      break;
    case 1:  // a kept cell at the start
      row.front() = randomCell(true);
      break;
    case 2:  // a kept cell at the end
      row.back() = randomCell(true);
      break;
    case 3:  // one cell to erase at the start
      row.front() = randomCell(false);
      break;
    case 4:  // one cell to erase at the end
      row.back() = randomCell(false);
      break;
    case 5:  // text, some of it kept
      for (TECell &c : row) c = randomCell((rng() & 7) == 0);
      break;
    case 6:  // text, none of it kept
      for (TECell &c : row) c = randomCell(false);
      break;
    case 7:  // a space code that carries a character in its Unicode half, in the middle
      row[row.size() / 2] = TEMakeCell(TECellAttr(erasedForm()), 0x263A);
      break;
  }
  return row;
}

struct EraseCase {
  EraseMode mode;
  EraseKind kind;
  int row, col;
  int scrolls;  // scrolls up (then one down) before the cells are written: rows out of store order
};

std::string eraseCaseName(const EraseCase &c) {
  static const char *const kModes[] = {"plain", "selective", "protect"};
  static const char *const kKinds[] = {"below", "to line end", "to cursor"};
  return std::string(kModes[static_cast<int>(c.mode)]) + " " + kKinds[static_cast<int>(c.kind)] + " at " +
         std::to_string(c.row) + "," + std::to_string(c.col) + " after " + std::to_string(c.scrolls) + " scrolls";
}

// A VT session of 24 rows of 80 columns; null (a failure added) when it does not start so.
TESession *vtScreen() {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->vid.winRows = 24;
  s->vid.winCols = 80;
  s->emulationWanted = 1;
  if (TEStartEmulation(s) == 1 && s->rows == 24 && s->cols == 80) return s;
  ADD_FAILURE() << "no VT screen of 24 by 80";
  TEDeleteSession(s);
  return nullptr;
}

TEST(EraseRule, EveryCellTakesTheRuleOfItsErase) {
  std::vector<EraseCase> cases;
  for (EraseMode mode : {EraseMode::Plain, EraseMode::Selective, EraseMode::Protect})
    for (EraseKind kind : {EraseKind::Below, EraseKind::ToLineEnd, EraseKind::ToCursor})
      for (const auto &[row, col] : {std::pair{0, 0}, {0, 37}, {5, 0}, {11, 79}, {23, 0}, {23, 40}})
        for (int scrolls : {0, 7}) cases.push_back({mode, kind, row, col, scrolls});
  std::mt19937 rng(4242);
  for (const EraseCase &c : cases) {
    SCOPED_TRACE(eraseCaseName(c));
    TESession *s = vtScreen();
    ASSERT_TRUE(s);
    for (int i = 0; i < c.scrolls; ++i) emScrollUpFrom(s, 0, 1);
    if (c.scrolls) emScrollDownFrom(s, 9);
    s->curAttr = TEMakeCell((static_cast<uint32_t>(rng()) & ~TE_CODE_MASK & ~TE_SELERASE & ~TE_PROTECTED) | 'q', 0);
    const TECell space = TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | ' ', 0);
    for (int r = 0; r < s->rows; ++r) {
      const std::vector<TECell> cells = eraseTestRow(r + c.row + c.col, s->cols, c.mode, space, rng);
      std::copy(cells.begin(), cells.end(), s->rowPtr[r]);
      s->lineAttr[r] = static_cast<uint8_t>(r & 1 ? TE_LINE_WRAPPED : 0);
    }
    std::vector<std::vector<TECell>> expected(static_cast<size_t>(s->rows));
    for (int r = 0; r < s->rows; ++r) {
      auto &want = expected[static_cast<size_t>(r)];
      want.assign(s->rowPtr[r], s->rowPtr[r] + s->cols);
      int from = 0, to = 0;  // the erased columns of the row
      if (c.kind == EraseKind::Below && r >= c.row) from = r == c.row ? c.col : 0, to = s->cols;
      if (c.kind == EraseKind::ToLineEnd && r == c.row) from = c.col, to = s->cols;
      if (c.kind == EraseKind::ToCursor && r == c.row && c.col > 0) from = 0, to = c.col + 1;
      for (int col = from; col < to; ++col)
        want[static_cast<size_t>(col)] = erasedCellByRule(c.mode, want[static_cast<size_t>(col)], space);
    }
    s->selectiveErase = c.mode == EraseMode::Selective;
    s->protectMode = c.mode == EraseMode::Protect;
    switch (c.kind) {
      case EraseKind::Below:
        emEraseBelow(s, c.row, c.col);
        break;
      case EraseKind::ToLineEnd:
        emEraseInLine(s, c.row, c.col, 0);
        break;
      case EraseKind::ToCursor:
        s->curCol = c.col;
        emEraseToCursor(s, c.row, c.col, 0);
        break;
    }
    s->selectiveErase = 0;
    s->protectMode = 0;
    int differing = 0;
    for (int r = 0; r < s->rows; ++r)
      for (int col = 0; col < s->cols; ++col)
        if (s->rowPtr[r][col] != expected[static_cast<size_t>(r)][static_cast<size_t>(col)] && differing++ < 3)
          ADD_FAILURE() << "cell " << r << "," << col;
    EXPECT_EQ(differing, 0);
    // An erase below from a row's start takes its line attribute away.
    if (c.kind == EraseKind::Below) {
      for (int r = c.row + (c.col > 0 ? 1 : 0); r < s->rows; ++r) EXPECT_EQ(s->lineAttr[r], 0) << "row " << r;
    }
    TEDeleteSession(s);
  }
}

// A scroll up from any row moves the rows below it up by one, each with its line attributes
// (wrapped, double width), and brings the row it drops in at the bottom, blank and plain; the
// rows above stay. Rows and attributes differ from each neighbour, so a row or an attribute left
// behind or moved one too far shows.
TEST(EraseRule, ScrollUpMovesEachRowWithItsLineAttributes) {
  for (int from : {0, 1, 11, 22, 23}) {
    SCOPED_TRACE("scroll from row " + std::to_string(from));
    TESession *s = vtScreen();
    ASSERT_TRUE(s);
    std::vector<TECell *> rows(s->rowPtr, s->rowPtr + s->rows);
    std::vector<uint8_t> attrs;
    for (int r = 0; r < s->rows; ++r) {
      std::fill(s->rowPtr[r], s->rowPtr[r] + s->cols, TEMakeCell(0x4000000u + static_cast<uint32_t>(r), 7));
      attrs.push_back(static_cast<uint8_t>(r % 3 == 0 ? TE_LINE_WRAPPED : r % 3 == 1 ? 1 + r % 4 : 0));
      s->lineAttr[r] = attrs.back();
    }
    emScrollUpFrom(s, from, 0);
    const int last = s->rows - 1;
    for (int r = 0; r < last; ++r) {
      const int was = r < from ? r : r + 1;
      EXPECT_EQ(s->rowPtr[r], rows[static_cast<size_t>(was)]) << "row " << r;
      EXPECT_EQ(s->lineAttr[r], attrs[static_cast<size_t>(was)]) << "row " << r;
    }
    EXPECT_EQ(s->rowPtr[last], rows[static_cast<size_t>(from)]);
    EXPECT_EQ(s->lineAttr[last], 0);
    for (int c = 0; c < s->cols; ++c) ASSERT_EQ(TECellAttr(s->rowPtr[last][c]) & TE_CODE_MASK, ' ') << "col " << c;
    TEDeleteSession(s);
  }
}

}  // namespace
