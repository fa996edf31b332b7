// Resizing re-breaks wrapped lines of the screen and the scroll-back; pages keep their rows.
#include <gtest/gtest.h>

#include "standin.h"
#include "tty_fam_harness.h"

namespace {

struct Snapshot {
  std::vector<std::string> rows, history;
  std::vector<int> flags, historyFlags;
  int curRow, curCol;
};

Snapshot snap(TESession *s) {
  Snapshot out;
  for (int r = 0; r < s->rows; ++r) {
    out.rows.push_back(standin::rowText(s, r));
    out.flags.push_back(scrLineFlags(s, r));
  }
  for (int i = 1; i <= s->sbCount; ++i) {
    out.history.push_back(standin::sbText(s, i));
    out.historyFlags.push_back(scrLineFlags(s, -i));
  }
  out.curRow = s->curRow;
  out.curCol = s->curCol;
  return out;
}

TEST(Resize, NarrowingTo40AndWideningBackGivesTheOriginalScreenAndHistory) {
  TESession *s = standin::makeSession(0x412);
  std::string text;
  for (int i = 0; i < 40; ++i) {
    std::string line = "line" + std::to_string(i) + ":";
    // Lengths from 5 to about 150 characters: short rows, full rows and rows that auto-wrap.
    int len = (i * 37) % 150;
    for (int k = 0; k < len; ++k) line += static_cast<char>('a' + (i + k) % 26);
    text += line + "\r\n";
  }
  text += "end";
  standin::feed(s, text);
  Snapshot before = snap(s);
  ASSERT_GT(s->sbCount, 0);
  TESetScreenSize(s, 24, 40, 0);
  EXPECT_EQ(s->cols, 40);
  EXPECT_EQ(s->sbLineLen, 40);
  EXPECT_EQ(standin::rowText(s, 23), "end");
  // Every row of the narrow screen is either a full 40 cells flagged as continuing, or a line end.
  for (int r = 0; r < 23; ++r) {
    if (scrLineFlags(s, r) & TE_LINE_WRAPPED) {
      EXPECT_EQ(standin::rowText(s, r).size(), 40u) << r;
    }
  }
  TESetScreenSize(s, 24, 80, 0);
  Snapshot after = snap(s);
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.flags, before.flags);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.historyFlags, before.historyFlags);
  EXPECT_EQ(after.curRow, before.curRow);
  EXPECT_EQ(after.curCol, before.curCol);
  TEDeleteSession(s);
}

// An erase that takes a row's last cell ends the row's continuation: the text that wrapped
// there before does not join the rows again when the screen is re-broken. The screen is one of
// rows full of text (each wrapped into the next), then erased, then "X" written at the top
// left; at 40 columns the rows must stay rows of their own.
struct RebreakEraseCase {
  const char *name;
  int emulation;
  std::string erase;  // leaves the cursor at the home position
};

void PrintTo(const RebreakEraseCase &c, std::ostream *out) { *out << c.name; }

class ResizeAfterErase : public ::testing::TestWithParam<RebreakEraseCase> {};

TEST_P(ResizeAfterErase, ErasedRowsAreNotJoinedToTheTextTheyHeld) {
  famtest::Term t(GetParam().emulation, 24, 80);
  t.feed(std::string(80 * 5 + 10, 'a'));
  t.feed(GetParam().erase + "X");
  ASSERT_EQ(t.row(0), "X") << GetParam().name;
  const int rows = t.s->rows;
  TESetScreenSize(t.s, rows + t.s->statusRows, 40, 1);
  EXPECT_EQ(t.row(0), "X") << GetParam().name;
  EXPECT_EQ(t.cursor(), "0,1") << GetParam().name;
}

const std::string kRebreakEsc = "\x1b";
// TVI addressing (ESC = row col, each plus 32) and the line erase on rows 0 to n-1, then home.
std::string tviLineErases(int n) {
  std::string out;
  for (int r = 0; r < n; ++r) out += kRebreakEsc + "=" + static_cast<char>(32 + r) + " " + kRebreakEsc + "T";
  return out + kRebreakEsc + "=  ";
}
INSTANTIATE_TEST_SUITE_P(
    Families, ResizeAfterErase,
    ::testing::Values(RebreakEraseCase{"Adm1Clear", 17, kRebreakEsc + "*"}, RebreakEraseCase{"Tvi950Clear", 13, kRebreakEsc + "*"},
                      RebreakEraseCase{"Wyse60Clear", 10, kRebreakEsc + "*"}, RebreakEraseCase{"WycolClear", 33, kRebreakEsc + "*"},
                      RebreakEraseCase{"Tvi950LineErases", 13, tviLineErases(6)},
                      RebreakEraseCase{"AnsiClear", 7, kRebreakEsc + "[H" + kRebreakEsc + "[2J"}),
    [](const ::testing::TestParamInfo<RebreakEraseCase> &i) { return std::string(i.param.name); });

// The history (oldest first) and the screen as one list of rows, from the first row that holds
// text to the last: a re-break keeps blank rows below the cursor, so the text may go either way.
std::vector<std::string> textRows(famtest::Term &t) {
  std::vector<std::string> out;
  for (int i = t.s->sbCount; i >= 1; --i) out.push_back(standin::sbText(t.s, i));
  for (int r = 0; r < t.s->rows; ++r) out.push_back(t.row(r));
  while (!out.empty() && out.back().empty()) out.pop_back();
  size_t first = 0;
  while (first < out.size() && out[first].empty()) ++first;
  return {out.begin() + static_cast<long>(first), out.end()};
}

// Erasing to the end of a row from its middle ends the row there too: at another width its ten
// characters stay a line of their own, and the rows it wrapped into re-break by themselves.
TEST(Resize, ALineErasedFromItsMiddleEndsThere) {
  famtest::Term t(7, 24, 80);
  t.feed(std::string(200, 'a') + "\x1b[1;11H\x1b[K\x1b[3;41H");
  TESetScreenSize(t.s, 24, 40, 1);
  const std::string full(40, 'a');
  EXPECT_EQ(textRows(t), (std::vector<std::string>{std::string(10, 'a'), full, full, full}));
}

// The cursor on a blank row that the line above wrapped into stays on a row of its own: the
// next character typed goes there, not over the line's last character.
TEST(Resize, ACursorBelowTheTextOfAWrappedLineKeepsItsRow) {
  famtest::Term t(7, 24, 80);
  t.feed(std::string(80, 'a') + "b\b \b");
  ASSERT_EQ(t.cursor(), "1,0");
  TESetScreenSize(t.s, 24, 40, 1);
  t.feed("c");
  const std::string full(40, 'a');
  EXPECT_EQ(textRows(t), (std::vector<std::string>{full, full, "c"}));
}

// A screen that grows with nothing in the history keeps its text at the top, where it stood,
// in a change of the width as in one of the height alone; the new rows are blank below it.
TEST(Resize, GrowingWithNoHistoryKeepsTheTextAtTheTop) {
  const struct {
    int rows, cols;
  } sizes[] = {{30, 60}, {30, 80}, {40, 100}};
  for (const auto &size : sizes) {
    famtest::Term t(7, 24, 80);
    t.feed("top\r\nsecond");
    ASSERT_EQ(t.s->sbCount, 0);
    TESetScreenSize(t.s, size.rows, size.cols, 1);
    EXPECT_EQ(t.s->rows, size.rows);
    EXPECT_EQ(t.row(0), "top") << size.rows << "x" << size.cols;
    EXPECT_EQ(t.row(1), "second") << size.rows << "x" << size.cols;
    EXPECT_EQ(t.cursor(), "1,6") << size.rows << "x" << size.cols;
  }
}

TEST(Resize, OtherPagesKeepTheirBottomRowsWhenRowsShrink) {
  TESession *s = standin::makeSession(0x412);
  emSelectPage(s, 1, 0);
  standin::feed(s, "top of page 1\eG7 bottom of page 1");
  emSelectPage(s, 0, 0);
  TESetScreenSize(s, 10, 80, 0);
  emSelectPage(s, 1, 0);
  EXPECT_EQ(s->rows, 10);
  EXPECT_EQ(standin::rowText(s, 9), "bottom of page 1");
  EXPECT_EQ(s->curRow, 9);
  TEDeleteSession(s);
}

// Showing and hiding the status row changes neither width nor height of the screen: every cell
// of the screen and the history stays as it was, blanks in a colour or reverse video too.
TEST(Resize, StatusRowOnAndOffKeepsEveryCell) {
  TESession *s = standin::makeSession(0x412);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line" + std::to_string(i) + "\r\n";
  standin::feed(s, text);
  ASSERT_GT(s->sbCount, 2);
  const TECell reverseBlank = TEMakeCell(TE_REVERSE | ' ', 0);
  for (int c = 60; c < s->cols; ++c) {
    scrPutCell(s, c, 3, TECellAttr(reverseBlank), 0);
    sbPutCell(s, 2, c, reverseBlank);
  }
  auto cells = [](TESession *t) {
    std::vector<TECell> out;
    for (int r = -t->sbCount; r < t->rows; ++r) {
      const std::vector<TECell> row = standin::lineCells(t, r);
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  };
  const std::vector<TECell> before = cells(s);
  const int rows = s->rows, history = s->sbCount;
  TEStatusLine(s, 1, 0);
  EXPECT_EQ(s->statusRows, 1);
  TEStatusLine(s, 2, 0);
  TEStatusLine(s, 3, 0);
  EXPECT_EQ(s->statusRows, 0);
  EXPECT_EQ(s->rows, rows);
  EXPECT_EQ(s->sbCount, history);
  EXPECT_EQ(cells(s), before);
  TEDeleteSession(s);
}

// A change of the height alone (an emulation with a status line or another page length) moves
// rows between the screen and the history without re-laying either: every cell of the two,
// read from the oldest history line to the bottom row, stays as it was, blanks in reverse video
// and line attributes too, and the cursor stays on its cell.
TEST(Resize, HeightAloneMovesRowsBetweenScreenAndHistory) {
  struct Case {
    int lines;                 // lines fed before the changes
    std::vector<int> heights;  // screen heights set one after the other
  };
  const Case cases[] = {
      {40, {25, 24}},      // one row out of the history and back
      {40, {20, 30, 24}},  // rows into the history, more out than went in, back
      {3, {30, 24}},       // taller than the screen and the history hold: blanks below
      {40, {1, 24}},       // all but one row into the history
  };
  for (const Case &c : cases) {
    TESession *s = standin::makeSession(0x412);
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "line" + std::to_string(i) + "\r\n";
    standin::feed(s, text + "end");
    const TECell reverseBlank = TEMakeCell(TE_REVERSE | ' ', 0);
    for (int col = 60; col < s->cols; ++col) scrPutCell(s, col, 1, TECellAttr(reverseBlank), 0);
    if (s->sbCount >= 2)
      for (int col = 60; col < s->cols; ++col) sbPutCell(s, 2, col, reverseBlank);
    s->lineAttr[0] |= 1;  // double width
    // The rows from the oldest history line down to the last row with text (the blank rows
    // below it are those a history too short to fill a taller screen leaves there).
    auto cells = [](TESession *t) {
      std::vector<TECell> out;
      std::vector<int> flags;
      int last = t->rows - 1;
      while (last >= 0 && standin::rowText(t, last).empty() && scrLineFlags(t, last) == 0) --last;
      for (int r = -t->sbCount; r <= last; ++r) {
        const std::vector<TECell> row = standin::lineCells(t, r);
        out.insert(out.end(), row.begin(), row.end());
        flags.push_back(scrLineFlags(t, r));
      }
      return std::make_pair(out, flags);
    };
    const auto before = cells(s);
    const int below = s->rows - s->curRow, col = s->curCol, line = s->sbCount + s->curRow;
    for (int h : c.heights) {
      TESetScreenSize(s, h, 80, 0);
      EXPECT_EQ(s->rows, h);
      EXPECT_EQ(s->sbCount + s->curRow, line) << h;  // the cursor stays on its line
      EXPECT_EQ(s->curCol, col);
      EXPECT_EQ(cells(s), before) << c.lines << " lines, height " << h;
    }
    EXPECT_EQ(standin::rowText(s, s->rows - below), "end");
    TEDeleteSession(s);
  }
}

TEST(ScrollBack, LimitsOfTheStoreAndTheView) {
  TESession *s = standin::makeSession(0x412);
  sbFree(s);
  EXPECT_EQ(sbinit(s, 2000000), 204);  // an absurd size from a setting is refused
  EXPECT_EQ(s->sbCapacity, 0);
  sbAddLine(s, 0);  // no store: nothing
  EXPECT_EQ(sbinit(s, 2), 0);
  standin::feed(s, "a");
  sbAddLine(s, 0);
  sbAddLine(s, 0);
  sbAddLine(s, 0);
  EXPECT_EQ(s->sbCount, 2);
  sbAddLine(s, 500);  // a row that does not exist is refused
  sbAddLine(s, -3);
  EXPECT_EQ(s->sbCount, 2);
  EXPECT_EQ(scrLineLength(s, -3), 0);
  TECell cell = 0;
  EXPECT_EQ(scrReadLine(s, -3, &cell, 1), 0);
  EXPECT_EQ(scrLineCells(s, 24), nullptr);
  sbShow(s, 0);  // live already: nothing changes
  EXPECT_EQ(s->sbView, 0);
  emSelectPage(s, 2, 0);
  sbShow(s, 1);  // only page 0 has a history
  EXPECT_EQ(s->sbView, 0);
  TEDeleteSession(s);
}

}  // namespace

namespace {

// Host-chosen rows, columns, pages and margins are checked before use: a stream of random
// commands with absurd values never reaches memory outside the screen (the sanitizers watch).
TEST(HostIndexes, RandomCommandsWithAbsurdValuesStayInsideTheScreen) {
  TESession *s = standin::makeSession(0x412);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xFF;
  };
  const char cmds[] = "GJKkCLM@PXrospDF";
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    if (next() < 60) {
      bytes += '\x1b';
      bytes += cmds[next() % (sizeof cmds - 1)];
      for (int k = 0; k < 8; ++k) bytes += static_cast<char>(next());
    } else {
      bytes += static_cast<char>(next());
    }
  }
  standin::feed(s, bytes);
  emInsertLine(s, -1);
  emDeleteLine(s, 999);
  emEraseChars(s, 3, -5, 1000);
  emEraseInLine(s, 400, 2, 1);
  emEraseBelow(s, -2, 0);
  emScrollRegion(s, -1, 500, -3, 900);
  emSelectPage(s, -1, 1);
  emSelectPage(s, 7, 1);
  EXPECT_EQ(scrSetRow(s, 300, nullptr), -1);
  emPrintLine(s, 260);
  s->marginRight = -40;
  s->regionSet = 1;
  standin::feed(s, "after");
  s->regionSet = 0;
  s->marginTop = -7;
  s->marginBottom = 900;
  s->originRow = 1;
  emGotoRC(s, -100, -100);
  EXPECT_GE(s->curRow, 0);
  EXPECT_GE(s->curCol, 0);
  TEResize(s, -5, 100000, 0, 1);
  EXPECT_EQ(s->rows, 1);
  EXPECT_EQ(s->cols, 132);
  TEDeleteSession(s);
}

}  // namespace

// The history keeps the Unicode words of a line only when it has one: lines with and without
// them, in slots that the ring hands from one kind to the other as it wraps, read back cell for
// cell through every road that reads the history (the line itself, the scroll-back view, a
// re-break at another width and back, a change of the height), and a line that had Unicode
// words shows none of them once a line without any took its slot.
TEST(ScrollBack, LinesWithAndWithoutUnicodeWordsReadBackWhole) {
  // One character per column; a line of kind 'u' has Unicode words in some columns (the last
  // among them), kind 'a' none.
  auto lineOf = [](char kind, int number) {
    std::vector<TECell> cells(80);
    for (int c = 0; c < 80; ++c) {
      const uint32_t attr = (c % 3 ? TE_BOLD : TE_REVERSE) | static_cast<uint32_t>('a' + (number + c) % 26);
      const uint32_t unicode = kind == 'u' && (c % 7 == 0 || c == 79) ? 0x20AC + static_cast<uint32_t>(number) : 0;
      cells[c] = TEMakeCell(attr, unicode);
    }
    return cells;
  };
  auto add = [](TESession *s, const std::vector<TECell> &cells) {
    for (int c = 0; c < 80; ++c) scrPutCell(s, c, 0, TECellAttr(cells[c]), TECellUnicode(cells[c]));
    sbAddLine(s, 0);
  };
  const struct {
    int capacity;
    const char *kinds;  // the lines added, oldest first
  } cases[] = {
      {3, "uaaua"},        // a wrapped ring: Unicode lines in slots last held by plain ones
      {3, "uuuaaa"},       // every slot from Unicode to plain
      {3, "aaauuu"},       // every slot from plain to Unicode
      {4, "auauauauaua"},  // turns of both kinds, the ring wrapped twice
      {100, "uauuaaua"},   // a ring not yet full
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kinds);
    TESession *s = standin::makeSession(0x412);
    sbFree(s);
    ASSERT_EQ(sbinit(s, c.capacity), 0);
    std::vector<std::vector<TECell>> added;
    for (int i = 0; c.kinds[i]; ++i) {
      added.push_back(lineOf(c.kinds[i], i));
      add(s, added.back());
    }
    const int kept = std::min(c.capacity, static_cast<int>(added.size()));
    ASSERT_EQ(s->sbCount, kept);
    for (int back = 1; back <= kept; ++back)
      EXPECT_EQ(standin::lineCells(s, -back), added[added.size() - back]) << "line " << back;
    // The view shows the lines on the screen's rows, newest at the bottom.
    sbShow(s, kept);
    for (int back = 1; back <= kept; ++back) {
      const int row = kept - back;
      EXPECT_EQ(std::vector<TECell>(s->rowPtr[row], s->rowPtr[row] + 80), added[added.size() - back])
          << "view row " << row;
    }
    sbShowLive(s);
    // Every cell from the oldest history line to the bottom row.
    auto all = [](TESession *t) {
      std::vector<TECell> out;
      for (int r = -t->sbCount; r < t->rows; ++r) {
        const std::vector<TECell> row = standin::lineCells(t, r);
        out.insert(out.end(), row.begin(), row.end());
      }
      return out;
    };
    // Text on the bottom row, the cursor after it: no blank row below the cursor for a lower
    // screen to drop instead of sending its top rows into the history.
    standin::feed(s, std::string("\x1bG") + static_cast<char>(32 + s->rows - 1) + static_cast<char>(32) + "end");
    const std::vector<TECell> before = all(s);
    if (c.capacity >= 100) {
      // Narrower and back: each line breaks into two rows and is joined again.
      TESetScreenSize(s, 24, 40, 0);
      TESetScreenSize(s, 24, 80, 0);
      EXPECT_EQ(all(s), before) << "width 40 and back";
    }
    // Taller and back: the newest lines go onto the screen and return to the history.
    TESetScreenSize(s, 24 + kept, 80, 0);
    TESetScreenSize(s, 24, 80, 0);
    EXPECT_EQ(all(s), before) << "height " << 24 + kept << " and back";
    TEDeleteSession(s);
  }
}

// A cell with a Unicode word written into a line that had none, in a slot whose last line had
// Unicode words in every cell: the rest of the line keeps no Unicode word.
TEST(ScrollBack, AUnicodeCellPutIntoAPlainLine) {
  TESession *s = standin::makeSession(0x412);
  sbFree(s);
  ASSERT_EQ(sbinit(s, 1), 0);
  for (int c = 0; c < s->cols; ++c) scrPutCell(s, c, 0, 'u', 0x2500 + static_cast<uint32_t>(c));
  sbAddLine(s, 0);
  standin::feed(s, "\x1b" "C" "plain");
  sbAddLine(s, 0);
  ASSERT_EQ(s->sbCount, 1);
  std::vector<TECell> want = standin::lineCells(s, -1);
  ASSERT_EQ(want.size(), 80u);
  for (TECell cell : want) EXPECT_EQ(TECellUnicode(cell), 0u);
  want[3] = TEMakeCell('x', 0x263A);
  sbPutCell(s, 1, 3, want[3]);
  EXPECT_EQ(standin::lineCells(s, -1), want);
  TEDeleteSession(s);
}
