// ADM, TVI, Wyse 50, ADDS VP and WYCOL family: embedded attributes, the per-model escape and
// control rows, addressing, locked rows, keys, and the terminfo sequences of each model.
#include "te/tecontrol/engine/admops.h"
#include "te/tecontrol/engine/wy60.h"
#include "tty_fam_harness.h"

namespace {

using famtest::Term;
// The number picks the emulation a Term starts with, and the same bytes give other results under
// another number: ESC and a space is answered with 50 and a carriage return by kWyse50 and prints
// nothing under kTvi925.
constexpr int kTvi950 = 13, kWyse50 = 14, kTvi925 = 15, kTvi912 = 16, kAdm1 = 17, kWycol = 33, kAddsVp = 34;
// A std::string, so that + joins it to the literals behind it. It also keeps the hex escape apart
// from them: in one literal the a of "a3R5C" would be read as a further digit of \x1b.
const std::string ESC = "\x1b";

using Case = famtest::ScreenCase;

class AdmScreen : public ::testing::TestWithParam<Case> {};

TEST_P(AdmScreen, ModelRowsChangeScreenCursorAndReplies) {
  famtest::expectScreen(GetParam());
}

// A case gives its name, emulation, input, expected rows, cursor as "row,column" from 0, and the
// reply. Addresses add 0x20 to each coordinate: "%*" is 0x25 and 0x2A, so row 5, column 10. The
// Wyse 50 decimal form counts from 1, so "3R5C" ends at "2,4". The name becomes the test's name,
// so it has to be unique and free of spaces and punctuation. Literals such as "\xaa" "d" are split
// because d is a hex digit too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmScreen,
    ::testing::Values(
        Case{"AddsColumnIsDecimalCoded", kAddsVp, "\x10\x25", {}, "0,25", ""},
        Case{"ByteAaIsText", kTvi925, "abc\xaa" "d", {{0, "abc.d"}}, "0,5", ""},
        Case{"EscAaClears", kTvi925, "abc" + ESC + "\xaa", {{0, ""}}, "0,0", ""},
        Case{"Adm1EscAaClears", kAdm1, "abc" + ESC + "\xaa", {{0, ""}}, "0,0", ""},
        Case{"AddsRowByte", kAddsVp, "\x0b\x45", {}, "4,0", ""},
        Case{"AddsRowOutOfRangeIsZero", kAddsVp, "\x0b\x45\x0b\x7f", {}, "0,0", ""},
        Case{"AddsAckMovesRight", kAddsVp, "\x06\x06", {}, "0,2", ""},
        Case{"AddsFormFeedClears", kAddsVp, "abc\x0c", {{0, ""}}, "0,0", ""},
        Case{"AddsEscYAddresses", kAddsVp, ESC + "Y%*", {}, "5,10", ""},
        Case{"TviEscYErases", kTvi925, "abc\x08\x08" + ESC + "Y", {{0, "a"}}, "0,1", ""},
        Case{"EscEscAddresses", kTvi925, ESC + ESC + "%*", {}, "5,10", ""},
        Case{"WycolEscEscIsIdentification", kWycol, ESC + ESC + "~+o\x1f\x1fZ", {{0, "Z"}}, "0,1", ""},
        Case{"Adm1TabHomes", kAdm1, "abc\t", {}, "0,0", ""},
        Case{"Adm1SubWritesDot", kAdm1, "a\x1a", {{0, "a."}}, "0,2", ""},
        Case{"Adm1EscColonClears", kAdm1, "abc" + ESC + ":", {{0, ""}}, "0,0", ""},
        Case{"TviSubClears", kTvi925, "abc\x1a", {{0, ""}}, "0,0", ""},
        Case{"ColumnOnCursorRow", kTvi925, ESC + "=% " + ESC + "]*", {}, "5,10", ""},
        Case{"Wyse50IgnoresColumnCommand", kWyse50, ESC + "]*A", {{0, "*A"}}, "0,2", ""},
        Case{"Wyse50Identity", kWyse50, ESC + " ", {}, "0,0", "50\r"},
        Case{"Wyse50DecimalAddress", kWyse50, ESC + "a3R5C", {}, "2,4", ""},
        Case{"Wyse50ProgramsKeys", kWyse50, ESC + "z@date\r", {{0, ""}}, "0,0", ""},
        Case{"TviIgnoresEscSpace", kTvi925, ESC + " A", {{0, "A"}}, "0,1", ""},
        Case{"CursorReport", kTvi950, ESC + "=%*" + ESC + "?", {}, "5,10", "%*\r"},
        Case{"MonitorModeShowsControls", kTvi950, ESC + "U\r" + ESC + "XA\r", {{0, ".A"}}, "0,0", ""},
        Case{"Tvi912PrintEndByte",
             kTvi912,
             ESC + "p\x0d"
                   "A",
             {{0, "A"}},
             "0,1",
             ""},
        Case{"BackTabNeedsProtectMode", kTvi925, ESC + "=%*" + ESC + "I", {}, "5,10", ""},
        // In protect mode a carriage return and a line feed go on past the protected cells they
        // reach (a character printed there would go on by itself: the cursor tells).
        Case{"ReturnInProtectModeSkipsProtectedCells", kTvi925,
             ESC + "=  " + ESC + ")PP" + ESC + "(ab" + ESC + "&\r", {{0, "PPab"}}, "0,2", ""},
        Case{"LineFeedInProtectModeSkipsProtectedCells", kTvi950,
             ESC + "=  " + ESC + ")PP" + ESC + "(ab" + ESC + "=! " + ESC + ")PPP" + ESC + "(cd" + ESC + "&" + ESC +
                 "=  \n",
             {{0, "PPab"}, {1, "PPPcd"}}, "1,3", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Masks the attribute down to the display bits, so that checks can compare with == whatever other
// bits the cell carries.
uint32_t display(Term &t, int r, int c) { return t.attr(r, c) & WY_DISPLAY_BITS; }

TEST(AdmFamily, Tvi912EmbeddedReverseTakesAColumn) {
  Term t(kTvi912);
  // ESC j and ESC k each fill a cell: a is at column 0, the first attribute at 1, rev at 2 to 4,
  // the second attribute at 5 and n at 6.
  t.feed("a" + ESC + "jrev" + ESC + "kn");
  EXPECT_EQ(t.row(0), "a rev n");
  EXPECT_TRUE(t.attr(0, 1) & TE_ATTRSTART);
  EXPECT_TRUE(t.attr(0, 1) & TE_PROTECTED);
  for (int c = 2; c <= 4; ++c) EXPECT_EQ(display(t, 0, c), TE_REVERSE) << c;
  EXPECT_TRUE(t.attr(0, 5) & TE_ATTRSTART);
  EXPECT_EQ(display(t, 0, 6), 0u);
  EXPECT_EQ(display(t, 0, 0), 0u);
  // Running attributes combine: underline on top of reverse, then both off.
  t.feed(ESC + "j" + ESC + "lx" + ESC + "q" + ESC + "m" + ESC + "ky");
  // The row was filled up to column 6, so ESC j takes 7, ESC l takes 8 and x lands at 9.
  EXPECT_EQ(display(t, 0, 9), TE_REVERSE | TE_UNDERLINE);
}

TEST(AdmFamily, EmbeddedAttributeRecoloursTheFieldUpToTheNextAttribute) {
  // TVI925 fields end with the row; TVI950 fields run on down the screen.
  for (auto [number, screenWide] : {std::pair{kTvi925, false}, std::pair{kTvi950, true}}) {
    SCOPED_TRACE(number);
    Term t(number);
    // 0x1E homes the cursor, so the attribute lands on the a at 0,0 and has text already on the
    // screen to recolour, on this row and the next.
    t.feed("abcdef\r\nnext\x1e" + ESC + "G4");
    EXPECT_EQ(t.row(0), " bcdef");  // the attribute cell took the "a"
    EXPECT_EQ(t.cursor(), "0,1");
    EXPECT_EQ(display(t, 0, 3), TE_REVERSE);
    // Column 79 was never written: the field covers blank cells as well as text.
    EXPECT_EQ(display(t, 0, 79), TE_REVERSE);
    EXPECT_EQ(display(t, 1, 0), screenWide ? TE_REVERSE : 0u);
    // A second attribute bounds the first; text written later follows its field.
    t.feed(ESC + "=  " + "\x0c\x0c\x0c" + ESC + "G8" + "XY");
    // The address goes to 0,0 and each 0x0C moves one column right, so the new attribute sits at
    // column 3 and XY at 4 and 5. Column 2, before it, keeps the first field's look.
    EXPECT_EQ(display(t, 0, 2), TE_REVERSE);
    EXPECT_EQ(display(t, 0, 4), TE_UNDERLINE);
    EXPECT_EQ(display(t, 0, 70), TE_UNDERLINE);
    // Overwriting the attribute cell removes it: the earlier field runs on.
    t.feed(ESC + "=  " + "\x0c\x0c\x0c" + "Z");
    EXPECT_FALSE(t.attr(0, 3) & TE_ATTRSTART);
    EXPECT_EQ(display(t, 0, 3), TE_REVERSE);
    // Column 70 was underlined a moment ago, so removing the attribute has to recolour the rest of
    // its field and not just the overwritten cell.
    EXPECT_EQ(display(t, 0, 70), TE_REVERSE);
    EXPECT_EQ(t.row(0), " bcZXY");
  }
}

TEST(AdmFamily, WycolColourCodes) {
  Term t(kWycol);
  t.feed(ESC + "G4x" + ESC + "G9y");
  // The foreground number starts at bit 24 and the background number at bit 28. The attributes
  // take columns 0 and 2, so x is at 1 and y at 3.
  EXPECT_EQ((t.attr(0, 1) & TE_FG_MASK) >> 24, 10u);  // bright green
  EXPECT_EQ((t.attr(0, 1) & TE_BG_MASK) >> 28, 0u);
  EXPECT_TRUE(t.attr(0, 1) & TE_REVERSE);
  EXPECT_EQ((t.attr(0, 3) & TE_FG_MASK) >> 24, 9u);
  EXPECT_FALSE(t.attr(0, 3) & TE_REVERSE);
  // The result has the colour already shifted into its place, with the reverse flag beside it.
  EXPECT_EQ(admcolorattr('?'), (13u << 24) | TE_REVERSE);
  EXPECT_EQ(admcolorattr('0'), 10u << 24);
}

TEST(AdmFamily, ModelChangeWithinTheFamilyKeepsTheScreen) {
  Term t(kTvi950);
  t.feed("keep" + ESC + " ");
  EXPECT_EQ(t.take(), "");  // TVI950 has no identity request
  // ESC ~@ turns the running TVI950 into a Wyse 50, so the request that went unanswered above now
  // gets a reply.
  t.feed(ESC + "~@" + ESC + " ");
  EXPECT_EQ(t.s->classBits, ADM_W);
  EXPECT_EQ(t.take(), "50\r");
  EXPECT_EQ(t.row(0), "keep");
}

TEST(AdmFamily, LockedRowIgnoresWrites) {
  Term t(kTvi925);
  t.feed(ESC + "!1abc");
  EXPECT_EQ(t.row(0), "");
  t.feed(ESC + "!2abc");
  // The exact text also shows that the refused letters leave no gap: from column 3 the row would
  // begin with three blanks.
  EXPECT_EQ(t.row(0), "abc");
}

TEST(AdmFamily, WycolLockMovesPastLockedRowsAndUnlocksAll) {
  Term t(kWycol);
  // The first lock takes row 0 and moves the cursor to row 1, the second takes row 1 and moves it
  // to row 2.
  t.feed(ESC + "!1" + ESC + "!1");
  EXPECT_EQ(t.cursor(), "2,0");
  t.feed(ESC + "=  x");
  EXPECT_EQ(t.row(0), "");
  // One ESC !2 has to free both rows; "! " addresses row 1, column 0.
  t.feed(ESC + "!2" + ESC + "=  x" + ESC + "=! y");
  EXPECT_EQ(t.row(0), "x");
  EXPECT_EQ(t.row(1), "y");
}

TEST(AdmFamily, HostMessageGoesToTheStatusLine) {
  Term t(kTvi950);
  t.feed("a" + ESC + "fmessage\rb");
  // Must stop the test on failure: the status line is read as the row behind the last screen row,
  // which exists just when there is a status row.
  ASSERT_EQ(t.s->statusRows, 1);
  EXPECT_EQ(t.row(t.s->rows), " message");  // column 1
  // The carriage return ends the message and does not move the cursor, or b would have overwritten
  // a.
  EXPECT_EQ(t.row(0), "ab");
  Term c(kWycol);
  // The NUL is added as a string of its own, since a literal joined with + ends at its first NUL.
  c.feed(ESC + "fmes" + std::string(1, '\0') + "sage\r");
  EXPECT_EQ(c.row(c.s->rows), "message");  // column 0, NUL ignored
}

TEST(AdmFamily, SendPageOfProtectedForm) {
  Term t(kTvi950);
  t.feed("ab" + ESC + ")PR" + ESC + "(cd" + ESC + "=! ef" + ESC + "&");
  // Empties the replies gathered so far, so that the next take sees what ESC 5 sends.
  t.take();
  t.feed(ESC + "5");
  // The protected PR is sent as a single 0x1C. Row 0 holds six cells of text, so 80 - 6 = 74
  // blanks follow before 0x1F ends the row; the last row gets no padding.
  EXPECT_EQ(t.take(),
            "ab\x1c"
            "cd" +
                std::string(74, ' ') +
                "\x1f"
                "ef\r");
}

TEST(AdmFamily, KeySequencesPerModel) {
  struct {
    int emulation, code;
    std::string seq;
  } keys[] = {
      {kTvi925, 256, "\x01@\r"},
      {kTvi925, 277, "\x16"},
      {kWyse50, 277, "\n"},
      {kAddsVp, 276, "\x1a"},
      {kAddsVp, 278, "\x06"},
      {kAddsVp, 279, "\x15"},
      {kAddsVp, 280, "\x01"},
      {kAddsVp, 256,
       "\x02"
       "1"},
      {kAddsVp, 258, "\x02!"},
      {kAddsVp, 330,
       "\x02"
       "a"},
      {kAddsVp, 295, ESC + "|"},
      {kWycol, 256, ESC + "1"},
      {kWycol, 262, ESC + "\""},
      {kWycol, 265, ESC + "A"},
      {kWycol, 266, "\x07;"},
      {kWycol, 268, "\x01\x0c\r"},
      {kWycol, 409,
       "\x01"
       "a\r"},
      {kWycol, 444,
       "\x01"
       "0\r"},
      {kWycol, 295, "\x14"},
      {kWycol, 298, "\x05"},
      {kWycol, 306, ESC + "E"},
      {kTvi950, 306, ESC + "W"},
      {kAdm1, 301, "\x7f"},
      {kAdm1, 329, "\x01`\r"},
      {kAdm1, 349, "\x01J\r"},
      {kTvi912, 316, "/"},
  };
  for (const auto &k : keys) {
    // A new terminal for each key, so that no state carries over from the one before.
    Term t(k.emulation);
    const char *seq = emKeyString(t.s, k.code);
    // A null pointer must not reach the std::string below, so this check ends the test.
    ASSERT_NE(seq, nullptr) << k.emulation << " " << k.code;
    EXPECT_EQ(std::string(seq), k.seq) << k.emulation << " " << k.code;
  }
  Term t(kTvi925);
  EXPECT_EQ(emKeyString(t.s, 409), nullptr);  // Alt keys are WYCOL only
  t.feed(ESC + "=  ");
  // The string is set under number 20 but read back under key code 329: the two calls number the
  // keys differently.
  emSetKeyString(t.s, 20, "prog");
  EXPECT_STREQ(emKeyString(t.s, 329), "prog");
}

TEST(AdmFamily, WycolGraphicsAreWrittenProtected) {
  Term t(kWycol);
  // The escapes take no column here, so a is at 0 and b, written after graphics end, at 1.
  t.feed(ESC + "$a" + ESC + "%b");
  EXPECT_TRUE(t.attr(0, 0) & TE_PROTECTED);
  EXPECT_FALSE(t.attr(0, 1) & TE_PROTECTED);
}

TEST(AdmFamily, AddsClearUnprotectedWithAttributeFill) {
  Term t(kAddsVp);
  t.feed(ESC + ")PR" + ESC + "(open" + ESC + "!4");
  // The unprotected word is blanked while PR stays; column 3, where its p stood, now carries the
  // fill attribute.
  EXPECT_EQ(t.row(0), "PR");
  EXPECT_EQ(t.attr(0, 3) & WY_DISPLAY_BITS, TE_REVERSE);
  EXPECT_EQ(t.cursor(), "0,0");
}

TEST(AdmFamily, TviGraphicsGlyphs) {
  Term t(kTvi925);
  t.feed(ESC +
         "$"
         "ab" +
         ESC + "%c");
  EXPECT_EQ(admglyph(t.s, scrGetCell(t.s, 0, 0)), 704);  // 'a' low nibble 1
  // This is the b: scrGetCell takes the column first, while attr takes the row first.
  EXPECT_EQ(admglyph(t.s, scrGetCell(t.s, 1, 0)), 730);
  EXPECT_EQ(t.attr(0, 2) & TE_CHARSET_MASK, 0u);
}

TEST(AdmFamily, TermInfoSequencesBehaveAsDescribed) {
  // TVI925 and TVI950 back tab only between protected fields; ESC q is no insert mode on the
  // TVI950 and SUB is no clear on the ADM1.
  famtest::checkTermInfo("tvi925", kTvi925);
  // The names in braces are left out of the check; smir and rmir enter and leave insert mode.
  famtest::checkTermInfo("tvi950", kTvi950, {"smir", "rmir"});
  famtest::checkTermInfo("tvi912", kTvi912);
  famtest::checkTermInfo("wy50", kWyse50);
  famtest::checkTermInfo("adm1", kAdm1);
  // The ADM1 emulation is held to a second terminfo entry, here without its clear sequence.
  famtest::checkTermInfo("adm3a", kAdm1, {"clear"});
}

}  // namespace
