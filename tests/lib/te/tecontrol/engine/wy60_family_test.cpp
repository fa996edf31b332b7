// Wyse 60 family: host sequences against the screen, the cursor and the replies; protected
// fields; labels; block transmission; keys; and the terminfo sequences of wy60 and wy60-25.
#include <cstring>

#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/wy60.h"
#include "te/tecontrol/engine/wy60ops.h"
#include "tty_fam_harness.h"

namespace {

using famtest::Term;
constexpr int kWy60 = 10, kWy60_25 = 11;

const std::string ESC = "\x1b";

using Case = famtest::ScreenCase;

class Wy60Screen : public ::testing::TestWithParam<Case> {};

TEST_P(Wy60Screen, SequencesChangeScreenCursorAndReplies) {
  famtest::expectScreen(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wy60Screen,
    ::testing::Values(
        Case{"AddressHome", kWy60, "abc" + ESC + "=  ", {}, "0,0", ""},
        Case{"ByteAaIsText", kWy60, "abc\xaa" "d", {{0, "abc.d"}}, "0,5", ""},
        Case{"EscAaClears", kWy60, "abc" + ESC + "\xaa", {{0, ""}}, "0,0", ""},
        Case{"AddressControlBytesGiveZero", kWy60, "abc" + ESC + "=\x10\x05", {}, "0,0", ""},
        Case{"AddressRowColumn", kWy60, ESC + "=%*X", {{5, "          X"}}, "5,11", ""},
        Case{"DecimalAddress", kWy60, ESC + "a10R40C", {}, "9,39", ""},
        Case{"DecimalAddressIgnoresSpaces", kWy60, ESC + "a 2R 3C", {}, "1,2", ""},
        Case{"Identity", kWy60, ESC + " ", {}, "0,0", "60\r"},
        Case{"CursorReport", kWy60, ESC + "=%*" + ESC + "?", {}, "5,10", "%*\r"},
        Case{"CursorReportWithPage", kWy60, ESC + "=%*" + ESC + "/", {}, "5,10", "0%*\r"},
        Case{"CharacterAtCursor", kWy60, "Q\b" + ESC + "M", {}, "0,0", "Q"},
        Case{"InsertLine", kWy60,
             "one\r\ntwo" + ESC + "=  " + ESC + "E",
             {{0, ""}, {1, "one"}, {2, "two"}},
             "0,0",
             ""},
        Case{"DeleteLine", kWy60, "one\r\ntwo" + ESC + "=  " + ESC + "R", {{0, "two"}, {1, ""}}, "0,0", ""},
        Case{"InsertCharacter", kWy60, "abc\r" + ESC + "Q", {{0, " abc"}}, "0,0", ""},
        Case{"DeleteCharacter", kWy60, "abc\r" + ESC + "W", {{0, "bc"}}, "0,0", ""},
        Case{"InsertMode", kWy60, "abc\r" + ESC + "qXY" + ESC + "rZ", {{0, "XYZbc"}}, "0,3", ""},
        Case{"EraseToEndOfLine", kWy60, "abcdef\r\x0c\x0c" + ESC + "T", {{0, "ab"}}, "0,2", ""},
        Case{"EraseToEndOfScreen", kWy60, "abc\r\ndef\rghi\x0b" + ESC + "Y", {{0, "abc"}, {1, ""}}, nullptr, ""},
        Case{"ReverseLineFeedAtTopInsertsLine", kWy60, "abc" + ESC + "j", {{0, ""}, {1, "abc"}}, "0,3", ""},
        Case{"BackspaceWrapsToPreviousRow", kWy60, ESC + "=! \b", {}, "0,79", ""},
        Case{"UpFromTopGoesToLastRow", kWy60, "\x0b", {}, "23,0", ""},
        Case{"DownFromLastRowGoesToTop", kWy60, ESC + "=7 \x16", {}, "0,0", ""},
        Case{"RecordSeparatorHomes", kWy60, "abc\x1e", {}, "0,0", ""},
        Case{"UnitSeparatorIsNewLine", kWy60, "abc\x1f", {}, "1,0", ""},
        Case{"TabStops", kWy60, ESC + "0" + ESC + "=  " + "\x0c\x0c\x0c" + ESC + "1\r\t", {}, "0,3", ""},
        Case{"TabPastLastStopGoesToNextRow", kWy60, ESC + "0\t", {}, "1,0", ""},
        Case{"ClearScreen", kWy60, "abc" + ESC + "*", {{0, ""}}, "0,0", ""},
        Case{"ClearWithFillCharacter", kWy60, "abc" + ESC + ".#", {{0, std::string(80, '#')}}, "0,0", ""},
        Case{"EscControlWritesGraphic", kWy60, ESC + "\x01", {}, "0,1", ""},
        Case{"IgnoredSequencesConsumeTheirByte", kWy60,
             ESC + "!" + ESC + "x5" + ESC + "F text\rA",
             {{0, "A"}},
             "0,1",
             ""},
        Case{"HostMessageEscFTextIsDiscarded", kWy60, ESC + "Fhello\rB", {{0, "B"}}, "0,1", ""},
        Case{"UnknownSequenceIsDropped", kWy60,
             ESC + "\x7e"
                   "zC",
             {{0, "C"}},
             "0,1",
             ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Wy60Family, AttributeSequencesReplaceTheCurrentAttribute) {
  Term t(kWy60);
  t.feed(ESC + "G4rev" + ESC + "G0nrm" + ESC + "G8u" + ESC + "Gtx" + ESC + "G1i");
  EXPECT_TRUE(t.attr(0, 0) & TE_REVERSE);
  EXPECT_FALSE(t.attr(0, 3) & (TE_REVERSE | TE_UNDERLINE | TE_BOLD | TE_BLINK | TE_BLANK));
  EXPECT_EQ(t.attr(0, 6) & WY_DISPLAY_BITS, TE_UNDERLINE);
  EXPECT_EQ(t.attr(0, 7) & WY_DISPLAY_BITS, TE_REVERSE | TE_BOLD);  // "t": reverse and dim
  EXPECT_EQ(t.attr(0, 8) & WY_DISPLAY_BITS, TE_BLANK);              // invisible alone
  // A byte that is no attribute leaves the current one.
  t.feed(ESC + "G!z");
  EXPECT_EQ(t.attr(0, 9) & WY_DISPLAY_BITS, TE_BLANK);
}

// Protected text is written with write-protect on; protect mode then steers the cursor.
TEST(Wy60Family, ProtectModeMovesWritesToTheNextUnprotectedPosition) {
  Term t(kWy60);
  t.feed(ESC + ")PROT" + ESC + "(" + ESC + "&");
  EXPECT_EQ(t.cursor(), "0,4");
  t.feed(
      "\x1e"
      "ab");  // home lands after the field too
  EXPECT_EQ(t.row(0), "PROTab");
  EXPECT_TRUE(t.attr(0, 0) & TE_PROTECTED);
  EXPECT_FALSE(t.attr(0, 5) & TE_PROTECTED);
  // Clearing in protect mode spares the protected text.
  t.feed("\x1a");
  EXPECT_EQ(t.row(0), "PROT");
  EXPECT_EQ(t.cursor(), "0,4");
}

TEST(Wy60Family, FullyProtectedScreenRefusesText) {
  Term t(kWy60);
  t.feed(ESC + ",");  // protected blanks, protect mode off
  EXPECT_TRUE(t.attr(10, 10) & TE_PROTECTED);
  t.feed(ESC + "&" + ESC + "=%*x");
  EXPECT_EQ(t.row(5), "");
  EXPECT_TRUE(t.attr(5, 10) & TE_PROTECTED);
}

// A clear of the unprotected cells writes the fill over every cell that is not protected, keeps
// every protected one as it was, and marks from the first to the last cell it wrote. Each layout
// on row 3 of a screen whose other rows are all protected, so that only that row is written. The
// characters' code points carry the bit the protection has in the attribute: the protection is
// told by the attribute's bit alone, and a protected cell keeps its code point too.
TEST(Wy60Family, ClearUnprotectedKeepsProtectedCellsWhereverTheyLie) {
  struct Layout {
    const char *name;
    bool (*isProtected)(int col);
  };
  const Layout layouts[] = {
      {"none", [](int) { return false; }},
      {"first column", [](int c) { return c == 0; }},
      {"last column", [](int c) { return c == 79; }},
      {"both ends", [](int c) { return c < 3 || c > 75; }},
      {"every other", [](int c) { return c % 2 == 1; }},
      {"a run in the middle", [](int c) { return c >= 30 && c < 50; }},
      {"all but one", [](int c) { return c != 41; }},
      {"all", [](int) { return true; }},
  };
  constexpr int kRow = 3;
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    Term t(kWy60);
    TESession *s = t.s;
    ASSERT_EQ(s->cols, 80);
    // Distinct cells, so that a protected one written over or moved shows.
    auto before = [&](int r, int c) {
      const bool prot = r != kRow || layout.isProtected(c);
      return TEMakeCell(('A' + (r + c) % 26) | (prot ? TE_PROTECTED : 0),
                        TE_PROTECTED | static_cast<uint32_t>(0x100 + r * 80 + c));
    };
    for (int r = 0; r < s->rows; ++r)
      for (int c = 0; c < s->cols; ++c) scrGetRow(s, r)[c] = before(r, c);
    s->dirty = {-1, -1, -1, -1};
    wy60clearunprotected(s);
    int first = -1, last = -1;
    TECell fill = 0;
    for (int r = 0; r < s->rows; ++r)
      for (int c = 0; c < s->cols; ++c) {
        const TECell cell = scrGetCell(s, c, r);
        if (r != kRow || layout.isProtected(c)) {
          ASSERT_EQ(cell, before(r, c)) << "protected cell " << r << "," << c;
          continue;
        }
        if (first < 0) fill = cell, first = c;
        last = c;
        EXPECT_EQ(cell, fill) << "cell " << r << "," << c;
        EXPECT_EQ(TECellAttr(cell) & (TE_CODE_MASK | TE_PROTECTED), static_cast<uint32_t>(' ')) << "cell " << c;
        EXPECT_EQ(TECellUnicode(cell), 0u) << "cell " << c;
      }
    if (first < 0) {
      EXPECT_EQ(s->dirty.left, -1) << "nothing written, nothing marked";
      continue;
    }
    EXPECT_EQ(s->dirty.left, first);
    EXPECT_EQ(s->dirty.right, last);
    EXPECT_EQ(s->dirty.top, kRow);
    EXPECT_EQ(s->dirty.bottom, kRow);
  }
}

TEST(Wy60Family, FieldTabsMoveBetweenUnprotectedFields) {
  Term t(kWy60);
  // Row 0: "AAA" protected, then an open field of 5, then "BBB" protected, the rest open.
  t.feed(ESC + ")AAA" + ESC + "(" + "     " + ESC + ")BBB" + ESC + "(" + ESC + "&");
  t.feed("\x1e");
  EXPECT_EQ(t.cursor(), "0,3");
  t.feed("\t");
  EXPECT_EQ(t.cursor(), "0,11");
  t.feed(ESC + "I");
  EXPECT_EQ(t.cursor(), "0,3");
}

TEST(Wy60Family, LabelGoesIntoTheStatusLinePaddedToItsField) {
  Term t(kWy60);
  t.feed("ab" + ESC + "z0F1 lbl\r" + "c");
  ASSERT_EQ(t.s->statusRows, 1);
  EXPECT_EQ(t.row(t.s->rows), "F1 lbl");
  EXPECT_EQ(t.row(0), "abc");  // host output resumes at the cursor
  t.feed(ESC + "z2second\r");
  EXPECT_EQ(t.row(t.s->rows), "F1 lbl              second");
  EXPECT_EQ(t.cursor(), "0,3");
  // The field ends after its 9 cells; what follows is host output again.
  t.feed(ESC + "z1123456789XY");
  EXPECT_EQ(t.row(t.s->rows), "F1 lbl    123456789 second");
  EXPECT_EQ(t.row(0), "abcXY");
  t.feed(ESC + "f1Host message\r");
  EXPECT_EQ(t.row(t.s->rows), "Host message");
  t.feed(ESC + "h");
  EXPECT_EQ(t.s->statusRows, 0);
}

TEST(Wy60Family, LabelOn25LineModelIsDiscarded) {
  Term t(kWy60_25);
  EXPECT_EQ(t.s->rows, 25);
  t.feed(ESC + "z0discarded\rX");
  EXPECT_EQ(t.s->statusRows, 0);
  EXPECT_EQ(t.row(0), "X");
}

TEST(Wy60Family, PageLengthChangesRowsAndFeatureBits) {
  Term t(kWy60);
  t.feed(ESC + "e)");
  EXPECT_EQ(t.s->rows, 25);
  EXPECT_EQ(t.s->features & (TEF_24ROWS | TEF_25ROWS), TEF_25ROWS);
  t.feed(ESC + "e(");
  EXPECT_EQ(t.s->rows, 24);
  EXPECT_EQ(t.s->features & (TEF_24ROWS | TEF_25ROWS), TEF_24ROWS);
}

TEST(Wy60Family, EmulationSwitchRequestsOnlySetTheWantedNumber) {
  struct {
    const char *seq;
    int wanted;
  } cases[] = {{"~5", 12}, {"~\"", 14}, {"~4", 10}};
  for (const auto &c : cases) {
    Term t(kWy60);
    t.feed(ESC + c.seq);
    EXPECT_EQ(t.s->emulationWanted, c.wanted) << c.seq;
    EXPECT_EQ(t.s->familyScratch, 1);
    EXPECT_EQ(t.s->emulation, kWy60);
  }
}

TEST(Wy60Family, CursorShapeExchangesOneAndFiveAndStoresTheSetting) {
  Term t(kWy60);
  t.feed(ESC + "`2");
  EXPECT_EQ(t.s->cursorType, 1);
  t.feed(ESC + "`5");  // read as "1"
  EXPECT_EQ(t.s->cursorType, 0);
  t.feed(ESC + "`1");  // read as "5": a shape, not a setting
  EXPECT_EQ(t.s->cursorType, 0);
  t.feed(ESC + "`7");
  EXPECT_EQ(wyModes(t.s)->protectDisplay, TE_BOLD);
  t.feed(ESC + ")p" + ESC + "(n");
  EXPECT_EQ(t.attr(0, 0) & (TE_BOLD | TE_PROTECTED), TE_BOLD | TE_PROTECTED);
  EXPECT_EQ(t.attr(0, 1) & (TE_BOLD | TE_PROTECTED), 0u);
}

TEST(Wy60Family, KeyboardLockIsReportedToTheControl) {
  Term t(kWy60);
  t.feed(ESC + "#" + ESC + "\"");
  ASSERT_EQ(t.captures.size(), 2u);
  EXPECT_EQ(t.captures[0], std::make_pair(7, 1));
  EXPECT_EQ(t.captures[1], std::make_pair(7, 0));
}

// A lock already in force is no news: only changes reach the control, also when the control
// itself unlocked the keyboard in between (its print-cancel key), and a repeat after an emulation
// reset, which the control never heard of, stays quiet too. The ADM family shares the routine.
TEST(Wy60Family, KeyboardLockReportsChangesOnly) {
  struct LockCase {
    const char *name;
    int emulation;
    std::vector<std::string> steps;  // host bytes; "unlock" is the control's own unlock; "reset" a reset
    std::vector<int> reported;       // the `on` of every event 7, in order
  };
  const LockCase cases[] = {
      {"repeated locks", kWy60, {ESC + "#" + ESC + "#" + "ab" + ESC + "#"}, {1}},
      {"lock, unlock, unlock, lock", kWy60, {ESC + "#" + ESC + "\"" + ESC + "\"" + ESC + "#"}, {1, 0, 1}},
      {"first unlock is told", kWy60, {ESC + "\""}, {0}},
      {"control unlocked in between", kWy60, {ESC + "#", "unlock", ESC + "#" + ESC + "#"}, {1, 0, 1}},
      {"after a reset", kWy60, {ESC + "#", "reset", ESC + "#" + ESC + "\""}, {1, 0}},
      {"ADM family", 17, {ESC + "#" + ESC + "#" + ESC + "\"" + ESC + "\""}, {1, 0}},
  };
  for (const LockCase &c : cases) {
    SCOPED_TRACE(c.name);
    Term t(c.emulation);
    for (const std::string &step : c.steps) {
      if (step == "unlock")
        TEFireCapture(t.s, 7, 0);
      else if (step == "reset")
        TEReinit(t.s, t.s->emulation);
      else
        t.feed(step);
    }
    std::vector<int> got;
    for (const auto &[type, on] : t.captures) {
      EXPECT_EQ(type, 7);
      got.push_back(on);
    }
    // The control's own unlock is in the list as well: it went through the same hook.
    EXPECT_EQ(got, c.reported);
  }
}

// ---- block transmission --------------------------------------------------------------------------

// Row 0: "ab" open, "PR" protected, "cd" open; row 1: "ef" open; cursor on row 1 after "ef".
void protectedForm(Term &t) { t.feed("ab" + ESC + ")PR" + ESC + "(" + "cd" + ESC + "=! ef"); }

TEST(Wy60Family, SendPageUnprotectedSkipsProtectedTextWithFieldSeparators) {
  Term t(kWy60);
  protectedForm(t);
  t.feed(ESC + "&");  // protect mode on
  t.take();
  t.feed(ESC + "5");
  EXPECT_EQ(t.take(),
            "ab\x1c"
            "cd" +
                std::string(74, ' ') +
                "\x1f"
                "ef\r");
  EXPECT_EQ(t.cursor(), "1,2");  // protect mode on: the cursor stays
}

TEST(Wy60Family, SendPageAllMarksProtectionChanges) {
  Term t(kWy60);
  protectedForm(t);
  t.feed(ESC + "7");
  EXPECT_EQ(t.take(), "ab" + ESC + ")PR" + ESC + "(cd" + std::string(74, ' ') +
                          "\x1f"
                          "ef\r");
  EXPECT_EQ(t.cursor(), "2,0");  // protect mode off: the start of the next line
}

TEST(Wy60Family, SendLineEndsWithCrAndTurnCharacter) {
  Term t(kWy60);
  t.s->TurnCharacter = 3;
  t.feed("xyz\r\nline" + ESC + "6");
  EXPECT_EQ(t.take(), "line\r\x03");
}

TEST(Wy60Family, SendUnprotectedCarriesAttributeChanges) {
  Term t(kWy60);
  t.feed("a" + ESC + "G4b" + ESC + "G0c" + ESC + "&" + ESC + "4");
  EXPECT_EQ(t.take(), "a" + ESC + "G4b" + ESC + "G0c\r\r");
}

TEST(Wy60Family, SendMessageRunsBetweenTheMarks) {
  Term t(kWy60);
  // Start-of-message and end-of-message marks are the graphics characters 0x2F and 0x30.
  t.feed("old" + ESC + "H/" + "msg" + ESC + "H0" + "tail" + ESC + "=% " + ESC + "s");
  EXPECT_EQ(t.take(), "msg\r");
  EXPECT_EQ(t.cursor(), "0,7");  // left on the end mark
  // Without an end mark the message runs to the end of the page and the cursor goes home.
  t.feed(ESC + "*x" + ESC + "H/" + "abc" + ESC + "=% " + ESC + "s");
  const std::string sent = t.take();
  EXPECT_EQ(sent.substr(0, 4), "abc ");
  EXPECT_EQ(sent.size(), 78u + 1 + 23 * 81 + 1);
  EXPECT_EQ(sent.substr(sent.size() - 2), "\x1f\r");
  EXPECT_EQ(t.cursor(), "0,0");
}

// The message starts after the last start mark on the page; a full send marks every change of
// protection and still stops at the end mark, and a row's end sends its separator.
TEST(Wy60Family, SendMessageStartsAfterTheLastMarkAndMarksProtection) {
  Term t(kWy60);
  t.feed("a" + ESC + "H/" + "x" + ESC + "=! " + ESC + "H/" + "m" + ESC + ")" + "P" + ESC + "(" + "n" + ESC + "=\"o" +
         "q" + ESC + "H0" + "z" + ESC + "=% " + ESC + "s");
  // The last column of row 2 takes q and the end mark wraps to the next row.
  const std::string rows2 = std::string(76, ' ') + "\x1f" + std::string(79, ' ') + "q\x1f\r";
  EXPECT_EQ(t.take(), "m" + ESC + ")P" + ESC + "(n" + rows2);
  EXPECT_EQ(t.cursor(), "3,0");  // left on the end mark
  t.feed(ESC + "=% " + ESC + "S");
  EXPECT_EQ(t.take(), "mPn" + rows2);
}

TEST(Wy60Family, LocalKeyActionsSendAndEditInBlockMode) {
  Term t(kWy60);
  t.feed(ESC + "B");
  EXPECT_EQ(t.s->blockMode, 1);
  for (int code : {'h', 'i'}) emKeyAction(t.s, code);
  emKeyAction(t.s, 279);  // cursor left, applied locally
  emKeyAction(t.s, 'I');
  EXPECT_EQ(t.row(0), "hI");
  EXPECT_EQ(t.take(), "");
  emKeyAction(t.s, 13);  // block mode 1: the line
  EXPECT_EQ(t.take(), "hI\r\r");
}

// ---- printing ------------------------------------------------------------------------------------

TEST(Wy60Family, PrinterControllerAndTransparentPrintEndWithDc4) {
  Term t(kWy60);
  famtest::PrintCapture pc(t);
  t.feed(
      "\x18"
      "to printer\x14"
      "shown");
  EXPECT_EQ(t.row(0), "shown");
  EXPECT_EQ(pc.printed(), "to printer");
  t.feed(
      "\x12"
      "both" +
      ESC + "x\x14");  // transparent print: printed and shown
  EXPECT_EQ(t.row(0), "shownboth");
  EXPECT_EQ(pc.printed(), "to printerboth" + ESC + "x");
  EXPECT_EQ(wyModes(t.s)->printFlag, 0);
  t.feed(ESC +
         "~!\x18"
         "X");  // CAN no longer starts printing
  EXPECT_EQ(t.row(0), "shownbothX");
}

// A print that hides its bytes takes them in a block up to the DC4 that ends it, ESC and the byte
// after it as a pair (ESC DC4 does not end it), an ESC at a block's end held for the next block.
// Each stream goes in blocks (whole, and cut at many places, which splits the pairs) and byte by
// byte, without a printer and with one, and must leave the same cells, cursor, replies and
// printed bytes.
TEST(Wy60Family, HiddenPrintBlocksMatchSingleBytes) {
  std::string high, all;
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  for (int b = 1; b < 0x100; ++b)
    if (b != 0x14) all += static_cast<char>(b);
  const std::string CAN = "\x18", DC4 = "\x14";
  const std::string pairs = ESC + "x" + ESC + ESC + "y" + ESC + DC4 + "z" + ESC + CAN + ESC + "\x7f" + ESC +
                            "\x01" + ESC + "\x94" + ESC + "\x9b";
  auto stripParity = [](TESession *s) { s->stripParity = 1; };
  struct Stream {
    const char *name;
    std::string bytes;
    void (*setup)(TESession *);
  };
  const Stream streams[] = {
      {"controller print with ESC pairs",
       "ab" + CAN + "text\x01\r\n\x7f" + high + pairs + DC4 + "shown" + ESC + ESC + DC4 + "after", nullptr},
      {"ESC d # starts it",
       "ab" + ESC + "d#" + pairs + all + DC4 + "shown" + CAN + all + ESC + DC4 + DC4 + "end", nullptr},
      {"ESC ends a block", CAN + ESC + DC4 + ESC + DC4 + ESC + ESC + ESC + DC4 + "x" + DC4 + ESC + "=%*ok",
       nullptr},
      // Stripped parity: 0x9B is an ESC and 0x94 a DC4 to the print watcher.
      {"stripped parity", CAN + "ab\x9b\x94" + "cd\x9b\x9b\x94\x94" + "shown" + CAN + high + DC4 + "end",
       stripParity},
      // Block mode keeps the eighth bit: 0x94 is no DC4 then.
      {"block mode", ESC + "B" + CAN + "ab\x94" + "cd" + high + DC4 + "shown", stripParity},
      // A label takes its bytes first, controller print or not (CAN is one of them, ESC d # not).
      {"in a label",
       "ab" + ESC + "z0" + CAN + "lbl\r" + "hidden" + DC4 + "shown" + ESC + "z1" + ESC + "d#" + "lbl\x01" +
           pairs + "\r" + "hidden" + DC4 + "shown" + ESC + "f" + ESC + "d#" + "status" + ESC + "x\r" +
           "hidden" + pairs + DC4 + "end",
       nullptr},
      {"in protect mode",
       ESC + ")" + std::string(10, 'P') + ESC + "(" + "open" + ESC + "=  " + ESC + "&" + "ab" + CAN +
           "cd\r\n" + pairs + DC4 + "ef" + CAN + "gh" + DC4 + "ij",
       nullptr},
  };
  for (const Stream &st : streams)
    for (bool print : {false, true})
      famtest::expectBlocksMatchBytes(kWy60, std::string(st.name) + (print ? " with a printer" : ""),
                                      st.bytes, st.setup, print);
}

// ESC and the byte after it go from a block to the escape table at once: before every byte,
// between texts, with the clears first, in protect mode, on the status line and in labels (which
// take the bytes first), in a print that shows its bytes, with parity stripped and in block mode,
// in both models, without and with a printer; blocks (whole and cut, which splits the pairs) and
// single bytes must leave the same cells, cursor, replies and printed bytes.
TEST(Wy60Family, EscapePairsBlocksMatchSingleBytes) {
  std::string clears, pairs, controls;
  for (char c : std::string("*+;:,TtYy[\\")) clears += "abc" + ESC + c + "def\r\n";
  // The trailing bytes end what a pair starts: arguments, text to CR, a program to ^Y.
  for (int b = 0x20; b < 0x7F; ++b)
    if (!std::strchr("*+;:,TtYy[\\d", b)) pairs += "t" + ESC + static_cast<char>(b) + "%*x\x19\r\n\x0b";
  for (int b = 0x01; b < 0x100; b = b == 0x1F ? 0x80 : b + 1) controls += ESC + static_cast<char>(b) + "u";
  controls += ESC + "G" + ESC + "4z" + ESC + "=" + ESC + ESC + "w";  // ESC as an argument
  const std::string form = ESC + ")" + std::string(30, 'P') + ESC + "(" + "open" + ESC + "=  " + ESC + "&";
  const std::pair<const char *, std::string> streams[] = {
      {"before every byte", clears + pairs + controls + ESC},
      {"in protect mode", form + pairs + controls + ESC + "'"},
      {"on the status line and in labels", ESC + "f" + pairs.substr(0, 200) + "\r" + ESC + "z0" + ESC + "G4" +
                                               ESC + "=  " + "\r" + "main" + ESC + "z1" + controls + "\r" +
                                               ESC + "h" + "end"},
      {"in a shown print", "\x12" + pairs + controls + "\x14" + "after" + ESC},
  };
  void (*const setups[])(TESession *) = {nullptr, [](TESession *s) { s->stripParity = 1; },
                                         [](TESession *s) { s->blockMode = 1; }};
  const char *const setupNames[] = {"", " with parity stripped", " in block mode"};
  for (int model : {kWy60, kWy60_25})
    for (size_t k = 0; k < 3; ++k)
      for (const auto &[name, bytes] : streams)
        for (bool print : {false, true})
          famtest::expectBlocksMatchBytes(model,
                                          name + std::string(setupNames[k]) + " on " + std::to_string(model) +
                                              (print ? " with a printer" : ""),
                                          bytes, setups[k], print);
}

TEST(Wy60Family, ScreenPrintSendsPrintEnd) {
  Term t(kWy60);
  famtest::PrintCapture pc(t);
  t.feed("page" + ESC + "P");
  EXPECT_EQ(t.take(), "");  // printEnd starts at 256: nothing
  EXPECT_EQ(pc.printed().substr(0, 6), "page  ");
  wyModes(t.s)->printEnd = 6;
  t.feed(ESC + "L");
  EXPECT_EQ(t.take(), "\x06");
}

// ---- keys ----------------------------------------------------------------------------------------

TEST(Wy60Family, KeySequencesFollowTheKeypadMode) {
  Term t(kWy60);
  struct {
    int code;
    std::string mode0, mode1;
  } keys[] = {
      {256, "\x01@\r", "\x80"},    {271, "\x01O\r", "\x8f"},
      {329, "\x01`\r", "\x90"},    {349, "\x01J\r", "\x8a"},
      {389, "\x01j\r", "\x9a"},    {276, "\x0b", "\xd3"},
      {280, "\x1e", "\xd4"},       {295, ESC + "K", "\xb3"},
      {301, ESC + "W", "\xdd"},    {305, ESC + "I", ESC + "I"},
      {309, ESC + "7", ESC + "7"}, {281, "0", "\xb0"},
      {294, "\r", "\xba"},         {316, "/", "/"},
      {319, "\x08", "\x08"},
  };
  for (const auto &k : keys) {
    const char *seq = emKeyString(t.s, k.code);
    ASSERT_NE(seq, nullptr) << k.code;
    EXPECT_EQ(std::string(seq), k.mode0) << k.code;
  }
  t.feed(ESC + "~3");
  for (const auto &k : keys) EXPECT_EQ(std::string(emKeyString(t.s, k.code)), k.mode1) << k.code;
}

TEST(Wy60Family, ProgrammedKeysReplaceTheirSequence) {
  Term t(kWy60);
  t.feed(ESC + "z@dir\r\r");  // F1: "dir" (the text ends at the first CR)
  EXPECT_STREQ(emKeyString(t.s, 256), "dir");
  t.feed(ESC + "Z1`ls -l\x7f");  // Shift+F1
  EXPECT_STREQ(emKeyString(t.s, 329), "ls -l");
  t.feed(ESC + "Z1\"quote\x7f");
  EXPECT_EQ(t.s->keyStrings[40], "quote");
  t.feed(ESC + "cU");
  EXPECT_STREQ(emKeyString(t.s, 256), "\x01@\r");
  EXPECT_EQ(t.row(0), "");  // key text never reaches the screen
}

TEST(Wy60Family, CapsLockSendsCapitals) {
  Term t(kWy60);
  t.feed(ESC + "e&");
  EXPECT_STREQ(emKeyString(t.s, 'q'), "Q");
  t.feed(ESC + "e'");
  EXPECT_EQ(emKeyString(t.s, 'q'), nullptr);
}

// ---- characters ----------------------------------------------------------------------------------

TEST(Wy60Family, GraphicsCharactersShowLineDrawing) {
  Term t(kWy60);
  t.feed(ESC +
         "H\x02"
         "2" +
         ESC +
         "H\x03"
         "2" +
         ESC + "H:2");
  EXPECT_EQ(t.attr(0, 0) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x132u);
  EXPECT_EQ(t.attr(0, 1) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x32u);
  EXPECT_EQ(t.attr(0, 2) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x13Au);  // one graphic only
  EXPECT_EQ(t.attr(0, 3) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x32u);
  EXPECT_EQ(wy60glyph(t.s, scrGetCell(t.s, 0, 0)), 730);  // low nibble 2
  EXPECT_EQ(wy60glyph(t.s, scrGetCell(t.s, 2, 0)), 708);
  EXPECT_EQ(wy60glyph(t.s, TEMakeCell(0x122, 0)), 544);  // bit 4 clear: a blank
  EXPECT_EQ(wy60glyph(t.s, TEMakeCell(0x441, 0)), 640 + 0x41);
}

TEST(Wy60Family, BoxCommandDrawsPcLineCharacters) {
  Term t(kWy60);
  t.feed(ESC + "=!!" + ESC + "cG#%");  // from (1,1) to (3,5)
  auto glyph = [&](int r, int c) { return wy60glyph(t.s, scrGetCell(t.s, c, r)); };
  EXPECT_EQ(glyph(1, 1), 730);
  EXPECT_EQ(glyph(1, 3), 708);
  EXPECT_EQ(glyph(1, 5), 703);
  EXPECT_EQ(glyph(2, 1), 691);
  EXPECT_EQ(t.ch(2, 3), ' ');
  EXPECT_EQ(glyph(3, 1), 704);
  EXPECT_EQ(glyph(3, 5), 729);
  EXPECT_EQ(t.cursor(), "1,1");
  t.feed(ESC +
         "cF\x05"
         "%%");  // a control argument cancels
  EXPECT_EQ(t.ch(1, 1) & 0x10, 0x10);
}

// ---- terminfo ------------------------------------------------------------------------------------

// Every sequence terminfo has for wy60 and wy60-25 does what the capability means.
TEST(Wy60Family, TermInfoSequencesBehaveAsDescribed) {
  const auto caps = famtest::loadTermInfo();
  ASSERT_FALSE(caps.empty());
  for (const auto &model : {std::pair{"wy60", kWy60}, std::pair{"wy60-25", kWy60_25}}) {
    const char *const term = model.first;
    const int number = model.second;
    SCOPED_TRACE(term);
    auto cap = [&](const char *name, std::vector<int> params = {}) {
      const famtest::TermInfoCap *c = famtest::findCap(caps, term, name, params);
      EXPECT_NE(c, nullptr) << name;
      return c ? c->bytes : std::string();
    };
    Term t(number);
    t.feed(cap("cup", {5, 10}));
    EXPECT_EQ(t.cursor(), "5,10");
    t.feed(cap("cup", {23, 79}));
    EXPECT_EQ(t.cursor(), "23,79");
    t.feed(cap("home"));
    EXPECT_EQ(t.cursor(), "0,0");
    t.feed(cap("cud1") + cap("cuf1") + cap("cuf1") + cap("cuu1") + cap("cub1"));
    EXPECT_EQ(t.cursor(), "0,1");
    t.feed("\rabcdef" + cap("cub1") + cap("cub1") + cap("el"));
    EXPECT_EQ(t.row(0), "abcd");
    t.feed("\rXYZ\r" + cap("dch1"));
    EXPECT_EQ(t.row(0), "YZd");
    t.feed(cap("smir") + "12" + cap("rmir"));
    EXPECT_EQ(t.row(0), "12YZd");
    t.feed(cap("il1"));
    EXPECT_EQ(t.row(0), "");
    EXPECT_EQ(t.row(1), "12YZd");
    t.feed(cap("dl1"));
    EXPECT_EQ(t.row(0), "12YZd");
    t.feed(cap("ri"));
    EXPECT_EQ(t.row(1), "12YZd");
    t.feed(cap("cup", {5, 10}) + "\rabcdefghijklmn" + cap("cup", {5, 10}) + cap("ed"));
    EXPECT_EQ(t.row(5), "abcdefghij");
    EXPECT_EQ(t.row(1), "12YZd");
    t.feed(cap("smso") + "S" + cap("rmso") + "n");
    EXPECT_TRUE(t.attr(5, 10) & TE_REVERSE);
    EXPECT_FALSE(t.attr(5, 11) & TE_REVERSE);
    t.feed(cap("cbt"));
    EXPECT_EQ(t.cursor(), "5,8");
    t.feed(cap("clear"));
    EXPECT_EQ(t.row(5), "");
    EXPECT_EQ(t.cursor(), "0,0");
  }
}

}  // namespace
