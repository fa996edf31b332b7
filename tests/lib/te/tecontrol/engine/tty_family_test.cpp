// Glass-teletype family: host bytes against the stored screen and the cursor, the reset's model
// lookup and the key sequences.
#include "te/tecontrol/engine/ttyops.h"
#include "tty_fam_harness.h"

namespace {

using famtest::Term;
// Term hands this number to TEStartEmulation through emulationWanted, so the terminals in these
// tests all run this one family.
constexpr int kTty = 21;

// Separate from famtest::ScreenCase, which stays out of reach because only Term is imported. The
// name becomes the suffix of a gtest test name, so it must be unique and hold only letters, digits
// and underscores.
struct ScreenCase {
  const char *name;
  const char *prefix;  // fed first (may leave the cursor somewhere)
  std::string input;
  std::vector<std::pair<int, std::string>> rows;  // (row, expected text)
  const char *cursor;
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

class TtyScreen : public ::testing::TestWithParam<ScreenCase> {};

// Only the rows a case lists are compared; a change on another row shows up only if it also moves
// the cursor.
TEST_P(TtyScreen, HostBytesLandAsTheTeletypeRulesSay) {
  const ScreenCase &c = GetParam();
  Term t(kTty);
  // The prefix is a C string and ends at its first NUL, while input is a std::string that can
  // carry one, as ControlsNeverStored does by giving its length of 5.
  t.feed(c.prefix).feed(c.input);
  for (const auto &[r, text] : c.rows) EXPECT_EQ(t.row(r), text) << "row " << r;
  EXPECT_EQ(t.cursor(), c.cursor);
}

// One short of the 80 columns, so feeding it from column 0 leaves the cursor on column 79 and the
// next printable byte meets the last cell.
const std::string kFull79(79, 'x');

// Tabs go to the next multiple of 8 and write blanks on the way: from column 8 that is 16, from
// column 15 also 16, so Z ends at 17 both times. A tab from column 0 expects an empty row because
// Term::row drops trailing blanks; only the cursor shows the move.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtyScreen,
    ::testing::Values(
        ScreenCase{"Text", "", "abc", {{0, "abc"}}, "0,3"},
        ScreenCase{"CrOverwrites", "", "ab\rX", {{0, "Xb"}}, "0,1"},
        ScreenCase{"LfKeepsColumn", "", "ab\ncd", {{0, "ab"}, {1, "  cd"}}, "1,4"},
        ScreenCase{"TabFromColumn8WritesEight", "12345678", "\tZ", {{0, "12345678        Z"}}, "0,17"},
        ScreenCase{"TabFromColumn15WritesOne", "123456789012345", "\tZ", {{0, "123456789012345 Z"}}, "0,17"},
        ScreenCase{"TabFromColumn0WritesEight", "", "\t", {{0, ""}}, "0,8"},
        ScreenCase{"BackspaceAtColumn0Stays", "", "\b", {{0, ""}}, "0,0"},
        ScreenCase{"BackspaceKeepsStoredCell", "ab", "\b", {{0, "ab"}}, "0,1"},
        ScreenCase{"ControlsNeverStored", "ab", std::string("\x07\x0c\x0b\x00\x7f", 5), {{0, "ab"}}, "0,2"},
        ScreenCase{"EscapeSequenceShowsAsText", "", "\x1b[1mA", {{0, "[1mA"}}, "0,4"},
        ScreenCase{"WrapAtWindowWidth",
                   "",
                   std::string(80, 'a') + "b",
                   {{0, std::string(80, 'a')}, {1, "b"}},
                   "1,1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TtyFamily, PrintableInLastCellOfWindowScrollsTheStoredScreen) {
  Term t(kTty);
  t.feed("top\r\n");
  t.feed("\x1b");  // not stored, never moves the cursor
  // "top" and its line feed left the cursor on row 1; these 23 line feeds bring it to row 24, the
  // last one, without scrolling yet.
  for (int r = 1; r < 24; ++r) t.feed("\n");
  t.feed(kFull79 + "Z");
  EXPECT_EQ(t.row(0), "");  // "top" scrolled away
  EXPECT_EQ(t.row(23), kFull79 + "Z");
  EXPECT_EQ(t.row(24), "");
  EXPECT_EQ(t.cursor(), "24,0");
}

// With noScroll set, a printable byte for cell 24,79 is discarded and the cursor goes to 0,0,
// where the test above scrolls instead.
TEST(TtyFamily, NoScrollDropsTheLastCellAndWrapsToTop) {
  Term t(kTty);
  t.s->noScroll = 1;
  for (int r = 0; r < 24; ++r) t.feed("\n");
  t.feed(kFull79);
  EXPECT_EQ(t.cursor(), "24,79");
  t.feed("Z");
  EXPECT_EQ(t.row(24), kFull79);  // the Z was neither stored nor drawn
  EXPECT_EQ(t.cursor(), "0,0");
}

TEST(TtyFamily, LineFeedOnLastRowWithNoScrollGoesToTopKeepingColumn) {
  Term t(kTty);
  t.s->noScroll = 1;
  t.feed("first");
  // 24 line feeds go from row 0 to row 24 and keep column 5; the next one has no row below it and
  // wraps to 0,5.
  for (int r = 0; r < 24; ++r) t.feed("\n");
  EXPECT_EQ(t.cursor(), "24,5");
  t.feed("\n");
  EXPECT_EQ(t.cursor(), "0,5");
  EXPECT_EQ(t.row(0), "first");  // nothing scrolled
}

TEST(TtyFamily, LineFeedOnLastRowScrollsStoredRows) {
  Term t(kTty);
  t.feed("one");
  for (int r = 0; r < 24; ++r) t.feed("\n");
  // "last" starts at column 3, where "one" ended, and fills columns 3 to 6. The line feed then
  // scrolls it up to row 23 and leaves the cursor at 24,7.
  t.feed("last\n");
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.row(23), "   last");
  EXPECT_EQ(t.cursor(), "24,7");
}

// From column 77 the tab moves to 80, one past the last column, and the wrap waits for the next
// printable byte. Both TabEx values must leave the window cursor where the stored one is.
TEST(TtyFamily, TabPastTheEdgeWrapsBeforeTheNextCharacterInStoreAndWindow) {
  for (int tabEx : {1, 0}) {
    Term t(kTty);
    t.s->vid.outputOn = 1;
    t.s->TabEx = tabEx;
    t.feed(std::string(77, '.'));
    t.feed("\t");
    EXPECT_EQ(t.cursor(), "0,80");
    t.feed("N");
    vidFlush(t.s);
    EXPECT_EQ(t.row(1), "N");
    EXPECT_EQ(t.cursor(), "1,1");
    EXPECT_EQ(t.s->vid.row, 1) << tabEx;
    EXPECT_EQ(t.s->vid.col, 1) << tabEx;
  }
}

TEST(TtyFamily, RepeatedTabsStopAtTheEdgeOfTheLine) {
  // col is the first multiple of 8 at or past the width: 132 columns give 136 and 20 give 24.
  // Further tabs add nothing, so curCol can exceed cols until a printable byte wraps.
  struct Case {
    int cols, tabs, col;
  } cases[] = {{80, 11, 80}, {80, 40, 80}, {132, 30, 136}, {20, 9, 24}};
  for (const Case &c : cases) {
    for (int tabEx : {1, 0}) {
      Term t(kTty);
      t.s->vid.winCols = c.cols;  // the family follows the window's grid
      t.s->TabEx = tabEx;
      t.feed(std::string(static_cast<size_t>(c.tabs), '\t'));
      EXPECT_EQ(t.s->curCol, c.col) << c.cols << " cols, " << c.tabs << " tabs";
      EXPECT_EQ(t.s->curRow, 0);
      t.feed("N");  // still wraps to the next line
      EXPECT_EQ(t.cursor(), "1,1") << c.cols;
      EXPECT_EQ(t.row(1), "N");
    }
  }
}

TEST(TtyFamily, ResetMatchesNameWithoutCaseAndRefusesUnknownOnFreshSession) {
  Term t(kTty);
  EXPECT_EQ(ttyreset(t.s, "TTY"), 0);
  EXPECT_STREQ(t.s->answerName, "vt100");
  EXPECT_EQ(t.s->classBits, 1);
  EXPECT_EQ(t.s->inputHook, nullptr);
  EXPECT_EQ(t.s->glyphHook, nullptr);
  EXPECT_EQ(t.s->printFormFeed, 0);
  EXPECT_EQ(ttyreset(t.s, "nosuchterm"), 0);  // a model is stored already: kept

  // No emulation was started on this session, so there is no stored model to fall back on and an
  // unknown name is refused.
  TESession *fresh = TECreateSession(nullptr, "", nullptr);
  EXPECT_EQ(ttyreset(fresh, "nosuchterm"), -1);
  TEDeleteSession(fresh);
}

TEST(TtyFamily, KeysIgnoreTheBackspaceDeleteSwap) {
  Term t(kTty);
  for (int swap : {0, 1}) {
    t.s->BackspaceIsDelete = swap;
    EXPECT_STREQ(emKeyString(t.s, 319), "\x08");
    EXPECT_STREQ(emKeyString(t.s, 308), "\x7f");
    EXPECT_STREQ(emKeyString(t.s, 316), "/");
  }
  EXPECT_STREQ(emKeyString(t.s, 256), "\x1b]M");  // the common default table
  EXPECT_EQ(emKeyString(t.s, 300), nullptr);
  EXPECT_EQ(emKeyAction(t.s, 13), 0);
}

}  // namespace

namespace {

// With video output on, the window's cursor follows the teletype's: control bytes move it the
// same way the stored cursor moves.
TEST(TtyFamily, WindowCursorAgreesWithStoredCursor) {
  Term t(kTty);
  t.s->vid.outputOn = 1;
  // The steps build on each other in one session: the tab starts at column 0, reaches 8, and x
  // ends at 9, which the line feed keeps.
  struct {
    std::string input;
    int col;
  } steps[] = {{"abc", 3}, {"\b", 2}, {"\r", 0}, {"\b", 0}, {"\tx", 9}, {"\n", 9}};
  for (const auto &st : steps) {
    t.feed(st.input);
    vidFlush(t.s);
    EXPECT_EQ(t.s->curCol, st.col) << st.input;
    EXPECT_EQ(t.s->vid.col, st.col) << st.input;
    EXPECT_EQ(t.s->vid.row, t.s->curRow) << st.input;
  }
  EXPECT_EQ(t.row(0), "        x");  // the tab blanked "abc"
  t.s->DestructiveBackspace = 1;
  // y and z fill columns 9 and 10, so the cursor stands at 11 before the backspace takes it to 10.
  t.feed("yz\b");
  vidFlush(t.s);
  EXPECT_EQ(t.s->vid.col, 10);
  EXPECT_EQ(t.row(1), "         yz");  // the window shows a blank; the stored cell keeps its z
}

}  // namespace
