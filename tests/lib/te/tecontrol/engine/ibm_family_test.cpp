// IBM 3101 and 3151 family: field attributes, protected fields, the message marker, the
// alternate cursor, reports, block sends, keys and the terminfo sequences of both models.
#include <functional>
#include <random>

#include "te/tecontrol/engine/ibmops.h"
#include "tty_fam_harness.h"

namespace {

using famtest::Term;
constexpr int kIbm3101 = 18, kIbm3151 = 19, kIbm3151_25 = 20;
const std::string ESC = "\x1b";

std::string at(int row, int col) { return ESC + "Y" + char(row + 32) + char(col + 32); }

using Case = famtest::ScreenCase;

class IbmScreen : public ::testing::TestWithParam<Case> {};

TEST_P(IbmScreen, SequencesChangeScreenCursorAndReplies) {
  famtest::expectScreen(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IbmScreen,
    ::testing::Values(
        Case{"AddressAndReport", kIbm3151, ESC + "Y%*" + ESC + "5", {}, "5,10", ESC + "Y%*\r"},
        Case{"ReportUsesTurnaround", kIbm3101, at(1, 2) + ESC + "5", {}, "1,2", ESC + "Y!\"\r"},
        Case{"FourByteAddress", kIbm3151, ESC + "y !\"D", {}, "1,68", ""},
        Case{"FourByteAddressOutOfRangeIgnored", kIbm3151, ESC + "y !\x25@A", {{0, "A"}}, "0,1", ""},
        Case{"UpWrapsToBottom", kIbm3151, ESC + "A", {}, "23,0", ""},
        Case{"RightWrapsToNextRow", kIbm3151, at(0, 79) + ESC + "C", {}, "1,0", ""},
        Case{"RightFromBottomCornerWrapsToTop", kIbm3151, at(23, 79) + ESC + "C", {}, "0,0", ""},
        Case{"LeftFromHomeWrapsToBottomCorner", kIbm3151, "\b", {}, "23,79", ""},
        Case{"TabToNextStop", kIbm3151, "ab\t", {}, "0,8", ""},
        Case{"TabWithoutStopsHomes", kIbm3151, at(3, 3) + ESC + " 1\t", {}, "0,0", ""},
        Case{"BackTabStop", kIbm3151, at(0, 12) + ESC + "2", {}, "0,8", ""},
        Case{"SetTabStop", kIbm3151, at(0, 3) + ESC + "0\r\t", {}, "0,3", ""},
        Case{"EraseToEndOfLine", kIbm3151, "abcdef\b\b\b" + ESC + "I", {{0, "abc"}}, "0,3", ""},
        Case{"EraseToEndOfScreen",
             kIbm3151,
             "abc\r\ndef" + at(0, 1) + ESC + "J",
             {{0, "a"}, {1, ""}},
             "0,1",
             ""},
        Case{"ClearAll", kIbm3151, "abc" + ESC + "L", {{0, ""}}, "0,0", ""},
        Case{"InsertDeleteCharacter",
             kIbm3151,
             "abc\r" + ESC + "P" + ESC + "C" + ESC + "Q",
             {{0, " bc"}},
             "0,1",
             ""},
        Case{"SubIsAQuestionMark", kIbm3151, "a\x1a", {{0, "a?"}}, "0,2", ""},
        Case{"TransparentDisplay",
             kIbm3151,
             "\x10\x02"
             "\x1b\x07\x10\x10\x10\x03"
             "A",
             {{0, "...A"}},
             "0,4",
             ""},
        Case{"Ibm3101IgnoresCharacterAttribute", kIbm3101, ESC + "4!aB", {{0, "!aB"}}, "0,3", ""},
        Case{"Status3101",
             kIbm3101,
             ESC + "6" + ESC + "7",
             {},
             "0,0",
             ESC + "6\x80\x40\r" + ESC + "7\x49*\r"}),
    [](const auto &info) { return std::string(info.param.name); });

uint32_t display(Term &t, int r, int c) {
  return t.attr(r, c) & (TE_BLANK | TE_BOLD | TE_UNDERLINE | TE_BLINK | TE_REVERSE);
}

TEST(IbmFamily, FieldAttributeCellColoursItsField) {
  Term t(kIbm3151);
  t.feed("abcdef" + at(0, 2) + ESC + "3\x21\x42");
  EXPECT_TRUE(t.attr(0, 2) & TE_ATTRSTART);
  EXPECT_TRUE(t.attr(0, 2) & TE_PROTECTED);
  EXPECT_EQ(t.row(0), "ab def");
  EXPECT_EQ(t.cursor(), "0,3");
  EXPECT_EQ(display(t, 0, 3), TE_REVERSE);
  EXPECT_TRUE(t.attr(0, 3) & TE_PROTECTED);   // the second byte protects the field
  EXPECT_EQ(display(t, 23, 79), TE_REVERSE);  // up to the next attribute cell, wrapping
  EXPECT_EQ(display(t, 0, 1), TE_REVERSE);
  EXPECT_EQ(t.s->noScroll, 1);
  // A second, unprotected attribute ends the first field.
  t.feed(at(0, 5) + ESC +
         "3\x22"
         "@");
  EXPECT_EQ(display(t, 0, 4), TE_REVERSE);
  EXPECT_EQ(display(t, 0, 6), TE_UNDERLINE);
  EXPECT_FALSE(t.attr(0, 6) & TE_PROTECTED);
}

TEST(IbmFamily, ProtectModeSkipsProtectedCellsAndRingsOnAFullyProtectedScreen) {
  Term t(kIbm3151);
  t.feed(ESC +
         "3\x20\x42"
         "x" +
         at(0, 5) + ESC + "3\x20@");  // cols 1-4 protected, 6.. open
  t.s->protectMode = 1;
  t.feed(at(0, 2) + "Z");
  EXPECT_EQ(t.row(0).substr(0, 7), " x    Z");
  EXPECT_EQ(t.cursor(), "0,7");

  Term full(kIbm3151);
  full.feed(ESC + "3\x20\x42");  // one protected field over the whole screen
  full.s->protectMode = 1;
  full.feed(at(4, 4) + "Q");
  EXPECT_EQ(full.row(4), "");
  EXPECT_EQ(full.cursor(), "4,4");
}

TEST(IbmFamily, TypingOverAnAttributeCellRemovesIt) {
  Term t(kIbm3151);
  t.feed(at(0, 3) + ESC + "3\x21@" + at(0, 3) + "X");
  EXPECT_FALSE(t.attr(0, 3) & TE_ATTRSTART);
  EXPECT_EQ(ibmModes(t.s)->formatted, 0);  // no attribute cell is left
}

TEST(IbmFamily, MessageMarkerMovesAndIsSentAsBlank) {
  Term t(kIbm3151);
  t.feed(at(0, 2) + ESC + "E" + at(1, 4) + ESC + "E");
  EXPECT_EQ(t.ch(0, 2), ' ');
  EXPECT_EQ(t.ch(1, 4), '>');
  EXPECT_EQ(t.cursor(), "1,5");
  // A message runs from the row after the marker to the cursor.
  t.feed(at(2, 0) + "msg" + ESC + " 8");
  EXPECT_EQ(t.take(), "msg\x1e\r");
}

TEST(IbmFamily, SendPageUnformattedSendsEveryRowWithLineEnds) {
  Term t(kIbm3151);
  t.feed("top" + ESC + "8");
  std::string expected = "top" + std::string(77, ' ') + "\x1e";
  for (int r = 1; r < 24; ++r) expected += std::string(80, ' ') + "\x1e";
  EXPECT_EQ(t.take(), expected + "\r");
  t.s->TurnCharacter = 3;
  t.feed(ESC + "8");
  EXPECT_EQ(t.take().substr(80, 3), "\r\n ");  // CR LF line ends for another turnaround
}

TEST(IbmFamily, SendLineAndFormattedPage) {
  Term t(kIbm3151);
  t.feed("line" + ESC + "!8");
  EXPECT_EQ(t.take(), "line" + std::string(76, ' '));  // unformatted: no turnaround
  t.feed(ESC + "L" + ESC + "3\x20\x42" + "Name:" + ESC +
         "3\x20@"
         "joe" +
         ESC + "8");
  const std::string sent = t.take();
  EXPECT_EQ(sent.substr(0, 7), ESC + "3 @joe");
  EXPECT_EQ(sent.back(), '\r');
  EXPECT_EQ(sent.find("Name"), std::string::npos);  // protected text stays home
}

TEST(IbmFamily, Ibm3101SendsNothingInCharacterMode) {
  Term t(kIbm3101);
  ibmsend(t.s, IBM_SEND_PAGE);
  EXPECT_EQ(t.take(), "");
  t.s->blockMode = 1;
  ibmsend(t.s, IBM_SEND_LINE);
  EXPECT_EQ(t.take(), "");  // an all-blank row, unformatted
}

TEST(IbmFamily, StatusByte) {
  Term t(kIbm3101);
  EXPECT_EQ(ibmstatusbyte(t.s), 0x49);
  t.s->blockMode = 1;
  t.s->DuplexMode = 1;
  t.s->TurnCharacter = 19;
  EXPECT_EQ(ibmstatusbyte(t.s), 0x08 | 0x20 | 0x10 | 3);
  t.s->TurnCharacter = 4;
  EXPECT_EQ(ibmstatusbyte(t.s) & 3, 2);
}

TEST(IbmFamily, ScreenSizeSequenceNeedsTheModelDigit) {
  Term t(kIbm3151);
  t.feed("keep" + ESC + " r!! 8$D");
  EXPECT_EQ(t.s->cols, 132);
  EXPECT_EQ(t.row(0), "keep");  // switched without clearing
  t.feed(at(0, 40) + ESC + "5");
  EXPECT_EQ(t.take(), ESC + "y  !(\r");
  t.feed(ESC + " r!! 8\"P");
  EXPECT_EQ(t.s->cols, 80);
  EXPECT_EQ(t.row(0), "keep");
  t.feed(ESC + " r!! 9$D");  // the 25-line model's digit
  EXPECT_EQ(t.s->cols, 80);

  Term t25(kIbm3151_25);
  EXPECT_EQ(t25.s->rows, 25);
  t25.feed(ESC + " r!! 9$D");
  EXPECT_EQ(t25.s->cols, 132);
}

TEST(IbmFamily, AlternateCursorTakesHostOutputWhileTheOperatorCursorStays) {
  Term t(kIbm3151);
  t.feed(at(2, 2) + ESC + "X%*");
  EXPECT_EQ(t.cursor(), "2,2");
  t.feed("alt");
  EXPECT_EQ(t.row(5), "          alt");
  EXPECT_EQ(t.cursor(), "2,2");
  t.feed(ESC + "5");
  EXPECT_EQ(t.take(), ESC + "Y\"\"\r");  // the operator's cursor is reported
  t.feed(ESC + "Z");
  EXPECT_EQ(t.cursor(), "5,13");
  t.feed("x");
  EXPECT_EQ(t.row(5), "          altx");
}

TEST(IbmFamily, KeyboardLockAndCharacterSets) {
  Term t(kIbm3151);
  t.feed(ESC + ":" + ESC + ";");
  ASSERT_EQ(t.captures.size(), 2u);
  EXPECT_EQ(t.captures[0], std::make_pair(7, 1));
  EXPECT_EQ(t.captures[1], std::make_pair(7, 0));
  t.feed(ESC + "<A" + "j" + ESC + "<Bj");
  EXPECT_EQ(t.attr(0, 0) & TE_CHARSET_MASK, 0x100u);
  EXPECT_EQ(ibmglyph(t.s, scrGetCell(t.s, 0, 0)), 729);
  EXPECT_EQ(t.attr(0, 1) & TE_CHARSET_MASK, 0u);
  EXPECT_EQ(ibmglyph(t.s, TEMakeCell(0x135, 0)), 565);
  EXPECT_EQ(ibmglyph(t.s, TEMakeCell(0x13C, 0)), 528);
  EXPECT_EQ(ibmglyph(t.s, TEMakeCell(0x141, 0)), 544);
}

TEST(IbmFamily, KeySequences) {
  Term t(kIbm3151);
  struct {
    int code;
    std::string seq;
  } keys[] = {
      {256, ESC + "a\r"}, {267, ESC + "l\r"}, {329, ESC + "!a\r"}, {389, ESC + "\"a\r"}, {276, ESC + "A"},
      {280, ESC + "H"},   {295, ESC + "I"},   {296, ESC + "L\r"},  {297, ESC + "L"},     {300, ESC + "P"},
      {305, ESC + "2"},   {322, ESC + "N"},   {313, ESC + " 8\r"}, {314, ESC + "!8\r"},  {316, ESC + "8\r"},
      {281, "0"},         {292, ","},         {294, "\r"},         {308, "\x7f"},        {309, "\n"},
  };
  for (const auto &k : keys) {
    const char *seq = emKeyString(t.s, k.code);
    ASSERT_NE(seq, nullptr) << k.code;
    EXPECT_EQ(std::string(seq), k.seq) << k.code;
  }
  EXPECT_EQ(emKeyString(t.s, 13), nullptr);
  t.feed(ESC + "3\x21@");
  EXPECT_STREQ(emKeyString(t.s, 13), "\x1bM");  // formatted, character mode

  Term old(kIbm3101);
  EXPECT_STREQ(emKeyString(old.s, 314), "*");  // no send keys on a 3101
}

TEST(IbmFamily, KeyActionsSendOrDisplay) {
  Term t(kIbm3151);
  emKeyAction(t.s, 'k');
  EXPECT_EQ(t.row(0), "k");
  emKeyAction(t.s, 314);
  EXPECT_EQ(t.take(), "k" + std::string(79, ' '));
  emKeyAction(t.s, 278);
  EXPECT_EQ(t.take(), ESC + "C");
}

// A form: row 0 "Name:" protected (attribute cell at column 0), an open field from column 7.
void form(Term &t) { t.feed(ESC + "3\x20\x42" + "Name:" + ESC + "3\x20@" + "joe smith"); }

TEST(IbmFamily, FormattedErasesSpareProtectedText) {
  Term t(kIbm3151);
  form(t);
  t.feed(at(0, 11) + ESC + "I");  // the rest of the field on this row
  EXPECT_EQ(t.row(0), " Name: joe");
  EXPECT_EQ(t.cursor(), "0,11");
  t.feed(ESC + "K");  // every unprotected cell, then the first unprotected cell
  EXPECT_EQ(t.row(0), " Name:");
  EXPECT_EQ(t.cursor(), "0,7");
}

TEST(IbmFamily, FormattedLineAndCharacterEditingStaysInTheField) {
  Term t(kIbm3151);
  form(t);
  t.feed(at(0, 8) + ESC + "Q");
  EXPECT_EQ(t.row(0), " Name: je smith");
  t.feed(ESC + "P");
  EXPECT_EQ(t.row(0), " Name: j e smith");
  t.feed(at(0, 2) + ESC + "Q");  // on protected text: refused
  EXPECT_EQ(t.row(0), " Name: j e smith");
  t.feed(at(0, 3) + ESC + "N");  // a row with protected cells: refused
  EXPECT_EQ(t.row(1), "");
  t.feed(at(1, 0) + "second" + at(1, 4) + ESC + "N");
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.row(2), "second");
  EXPECT_EQ(t.cursor(), "1,0");
  t.feed(ESC + "O");
  EXPECT_EQ(t.row(1), "second");
}

TEST(IbmFamily, FormattedMessageRunsFromTheFirstFieldToTheCursor) {
  Term t(kIbm3151);
  t.feed(ESC + "3\x20\x42" + "Name:" + ESC + "3\x20@" + "joe");
  t.feed(ESC + " 8");
  EXPECT_EQ(t.take(), ESC + "3 @joe\r");
  EXPECT_EQ(t.cursor(), "0,10");
}

TEST(IbmFamily, FieldTabsOnAFormattedScreen) {
  Term t(kIbm3151);
  form(t);
  t.feed(at(5, 5) + "\t");  // the next unprotected field wraps to the top
  EXPECT_EQ(t.cursor(), "0,7");
  t.feed(ESC + "2");
  EXPECT_EQ(t.cursor(), "0,7");
}

TEST(IbmFamily, StatusLineToggles) {
  Term t(kIbm3151);
  t.feed("main" + ESC + "=");
  ASSERT_EQ(t.s->statusRows, 1);
  EXPECT_EQ(t.s->curRow, t.s->rows);
  t.feed("status" + ESC + "=");
  EXPECT_EQ(t.row(t.s->rows), "status");
  EXPECT_EQ(t.cursor(), "0,4");
  t.feed("!");
  EXPECT_EQ(t.row(0), "main!");
}

TEST(IbmFamily, PrinterControlWhilePrinting) {
  Term t(kIbm3151);
  famtest::PrintCapture pc(t);
  t.feed(
      "a\x10\x12"
      "printed\x11\x13\x14"
      "\x10\x14"
      "b");
  EXPECT_EQ(t.row(0), "ab");
  EXPECT_EQ(pc.printed(), "printed");
  Term old(kIbm3101);
  famtest::PrintCapture pc2(old);
  old.feed(
      "\x10\x12"
      "x");  // a 3101 does not print
  EXPECT_EQ(old.row(0), "x");
  EXPECT_EQ(pc2.printed(), "");
}

// The block path stores runs of printed bytes at once, in the ground state and in transparent
// mode (every byte but DLE printed): each stream goes in blocks and byte by byte, in both models
// and with parity stripped or block mode on, and must leave the same cells, cursor and replies.
TEST(IbmFamily, BlocksAndSingleBytesLeaveTheSameScreen) {
  const std::string dle = "\x10", transparent = dle + "\x02", end = dle + "\x03";
  std::string all, noDle;
  for (int b = 0; b < 0x100; ++b) all += static_cast<char>(b);
  for (int b = 0; b < 0x100; ++b)
    if ((b & 0x7F) != 0x10) noDle += static_cast<char>(b);
  std::string mixed;  // bytes of every kind but DLE, past a row's end
  for (int i = 0; i < 300; ++i)
    mixed += static_cast<char>((i * 37 + 11) % 256 == 0x10 ? 'D' : (i * 37 + 11) % 256);
  const std::pair<const char *, std::string> streams[] = {
      {"transparent data of every byte",
       "ab" + transparent + noDle + dle + dle + "x" + dle + "z" + noDle + end + "after"},
      {"transparent data past the row end",
       at(3, 70) + transparent + mixed + mixed + end + "after" + at(23, 75) + transparent + mixed + end},
      {"transparent data over attribute cells", at(0, 10) + ESC + "3A" + at(0, 20) + ESC + "3@" + at(0, 0) +
                                                    transparent + noDle + end + at(1, 5) + ESC + "3A" +
                                                    at(1, 0) + "text over the attribute cell" + "\xc1\xe2"},
      {"transparent data at the alternate cursor",
       ESC + "X%*" + transparent + "alt" + noDle + end + ESC + "Z" + transparent + "main" + end},
      {"transparent data with character sets", ESC + "<A" + ESC + ">B" + transparent + noDle + end + "j\xea" +
                                                   ESC + "<B" + ESC + ">A" + "j\xea" + transparent +
                                                   "j\xea\x0e\x0fj" + end},
      {"text of 8-bit bytes", all + all + at(0, 78) + "\x80\x81\x82" + at(5, 0) + noDle},
      {"an unended transparent block", transparent + mixed + all},
      // ESC and the byte after it go to the escape table at once: each byte still sets the active
      // set by its eighth bit (the marker of ESC E is written in it) or loses it with the parity,
      // the alternate cursor still takes the moves, and the sequences that go on (ESC SP, ESC !,
      // ESC Y) still collect the bytes after the pair.
      {"escape pairs", "gone" + ESC + "K" + at(1, 0) + "line one" + at(2, 0) + "line two" + at(2, 6) + ESC +
                           "I" + at(3, 0) + "line three" + at(1, 3) + ESC + "J" + ESC + "<A" + "j\xea" + ESC +
                           "\xc1" + "j" + ESC + ">B" + "\xeaj" + ESC + "\xea" + "j" + ESC + "H" + ESC + "C" +
                           ESC + "C" + "x" + ESC + "B" + ESC + "D" + "y" + ESC + " M" + "z" + ESC + "!M" +
                           ESC + "P" + ESC + "Q" + ESC + "N" + ESC + "O" + ESC + ESC + "Cq" + "\x9b" + "Cw" +
                           ESC + "5" + ESC + "X%*" + "alt" + ESC + "C" + ESC + "A" + "b" + ESC + "5" + ESC +
                           "Z" + "m" + at(4, 4) + "row" + ESC + "\xc2" + "v" + "\xea" + ESC + "E" + ESC +
                           "Y" + "!!" + "q" + ESC + "\x10\x02" + "t" + ESC},
  };
  void (*const setups[])(TESession *) = {nullptr, [](TESession *s) { s->stripParity = 1; },
                                         [](TESession *s) { s->blockMode = 1; }};
  const char *const setupNames[] = {"", " with parity stripped", " in block mode"};
  for (int emulation : {kIbm3101, kIbm3151})
    for (size_t k = 0; k < 3; ++k)
      for (const auto &[name, bytes] : streams)
        famtest::expectBlocksMatchBytes(
            emulation, name + std::string(setupNames[k]) + " on " + std::to_string(emulation), bytes,
            setups[k]);
  // While a 3151 prints, ESC and the byte after it go to the printer, not the escape table.
  const std::string printing = "a" + dle + "\x12" + ESC + "J" + "printed" + ESC + "H" + ESC + ESC + dle +
                               "\x14" + "b" + ESC + "C" + "c" + dle + "\x12" + ESC + "K" + dle + "\x14" +
                               ESC + "Dd";
  for (int emulation : {kIbm3101, kIbm3151})
    famtest::expectBlocksMatchBytes(emulation, "escape pairs while printing on " + std::to_string(emulation),
                                    printing, nullptr, true);
}

// The field searches (tab and back tab on a formatted screen, the write in protect mode) read
// the protection of whole rows at once; from any cursor position they must land where stepping
// one cell at a time lands: on screens all protected, all open, with one open cell, fields that
// wrap around the screen's end, and random protection.
TEST(IbmFamily, FieldSearchesLandWhereCellByCellStepsLand) {
  auto reference = [](TESession *s, int mode) {
    const int n = s->rows * s->cols;
    auto prot = [&](int i) {
      return (TECellAttr(scrGetCell(s, i % s->cols, i / s->cols)) & TE_PROTECTED) != 0;
    };
    auto step = [&](int i, int dir) { return ((i + dir) % n + n) % n; };
    int i = std::min(s->curRow, s->rows - 1) * s->cols + std::min(s->curCol, s->cols - 1), k = 0;
    if (mode == 1) {
      for (; k < n; ++k, i = step(i, 1))
        if (!prot(i)) return i;
      return -1;
    }
    if (mode == 3) {
      while (k < n && !prot(i)) i = step(i, 1), ++k;
      while (k < n && prot(i)) i = step(i, 1), ++k;
      return k < n ? i : -1;
    }
    while (k < n && !prot(i)) i = step(i, -1), ++k;
    while (k < n && prot(i)) i = step(i, -1), ++k;
    while (k < n && !prot(step(i, -1))) i = step(i, -1), ++k;
    return k < n ? i : -1;
  };
  std::mt19937 rng(5);
  const std::function<bool(int, int)> screens[] = {
      [](int, int) { return true; },
      [](int, int) { return false; },
      [](int r, int c) { return !(r == 7 && c == 33); },
      [](int r, int c) { return r == 0 || r == 23 || (r == 12 && c > 40); },
      [](int r, int c) { return (r * 80 + c) % 97 < 60; },
      [&](int, int) { return rng() % 3 == 0; },
      [&](int, int) { return rng() % 50 != 0; },
  };
  for (size_t k = 0; k < std::size(screens); ++k) {
    Term t(kIbm3151);
    for (int r = 0; r < t.s->rows; ++r)
      for (int c = 0; c < t.s->cols; ++c)
        scrPutCell(t.s, c, r, 'x' | (screens[k](r, c) ? TE_PROTECTED : 0u), 0);
    for (int p = 0; p < t.s->rows * t.s->cols; p += 7)
      for (int mode : {0, 1, 3}) {
        emGotoRC(t.s, p / t.s->cols, p % t.s->cols);
        const int expected = reference(t.s, mode);
        ibmfindfield(t.s, mode);
        const int landed = t.s->curRow * t.s->cols + t.s->curCol;
        ASSERT_EQ(landed, expected < 0 ? p : expected)
            << "screen " << k << ", from " << p << ", mode " << mode;
      }
  }
}

TEST(IbmFamily, ResetRestoresSetsAndClears) {
  Term t(kIbm3151);
  t.feed(ESC + "<A" + "abc" + ESC + " S" + "j");
  EXPECT_EQ(t.row(0), "j");
  EXPECT_EQ(t.attr(0, 0) & TE_CHARSET_MASK, 0u);
  EXPECT_EQ(ibmreset(t.s, "IBM3151-25"), 0);
  EXPECT_EQ(t.s->classBits, IBM_3151_25);
  TESession *fresh = TECreateSession(nullptr, "", nullptr);
  EXPECT_EQ(ibmreset(fresh, "ibm9999"), -1);
  TEDeleteSession(fresh);
}

TEST(IbmFamily, TermInfoSequencesBehaveAsDescribed) {
  famtest::checkTermInfo("ibm3151", kIbm3151);
  famtest::checkTermInfo("ibm3101", kIbm3101);
}

}  // namespace
