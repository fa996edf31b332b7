// PCTERM family: the table-driven interpreter against screen, cursor and replies, and the
// scan-code keyboard.
#include <cstring>

#include "te/tecontrol/engine/pctops.h"
#include "te/tecontrol/engine/wy60.h"
#include "tty_fam_harness.h"

namespace {

using famtest::Term;
constexpr int kPcterm = 12;
const std::string ESC = "\x1b";

using Case = famtest::ScreenCase;

class PctScreen : public ::testing::TestWithParam<Case> {};

TEST_P(PctScreen, CommandRowsChangeScreenCursorAndReplies) {
  famtest::expectScreen(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PctScreen,
    ::testing::Values(
        Case{"Address", kPcterm, ESC + "=%*X", {{5, "          X"}}, "5,11", ""},
        Case{"AddressNegativeRowIsZero", kPcterm, ESC + "=\x05*", {}, "0,10", ""},
        Case{"AddressWithPage", kPcterm, ESC + "-0%*", {}, "5,10", ""},
        Case{"CursorReport", kPcterm, ESC + "=%*" + ESC + "?", {}, "5,10", "%*\r"},
        Case{"CursorReportWithPage", kPcterm, ESC + "=%*" + ESC + "/", {}, "5,10", "0%*\r"},
        Case{"IdentityRequest", kPcterm, ESC + "[", {}, "0,0", std::string("\0a", 2)},
        Case{"PrintEndIsNotShown", kPcterm, ESC + "p\r", {{0, ""}}, "0,0", ""},
        Case{"TextToCrSwallowed", kPcterm, ESC + "fstatus\r" + ESC + "]x\rA", {{0, "A"}}, "0,1", ""},
        Case{"MonitorModeShowsControls", kPcterm, ESC + "U\r\n" + ESC + "uA\r", {{0, "..A"}}, "0,0", ""},
        Case{"MonitorModeKeepsOtherEscapes", kPcterm, ESC + "U" + ESC + "Gq", {{0, ".Gq"}}, "0,3", ""},
        Case{"EscControlWritesCharacter", kPcterm, ESC + "\x0d", {{0, "."}}, "0,1", ""},
        Case{"UnknownEscapeIsDropped", kPcterm, ESC + "\x7fX", {{0, "X"}}, "0,1", ""},
        Case{"InsertModeFromEscZ", kPcterm, "abc\r" + ESC + "ZXY" + ESC + "rQ", {{0, "XYQbc"}}, "0,3", ""},
        Case{"InsertAndDeleteLines", kPcterm,
             "one\r\ntwo\x1e" + ESC + "E" + ESC + "=\"  " + ESC + "R",
             {{0, ""}, {1, "one"}, {2, ""}},
             "2,0",
             ""},
        Case{"EraseToEndOfLine", kPcterm, "abcdef\r\x0c\x0c" + ESC + "T", {{0, "ab"}}, "0,2", ""},
        Case{"FillWithH", kPcterm, ESC + "F", {{0, std::string(80, 'H')}, {24, std::string(80, 'H')}}, "0,0", ""},
        Case{"EraseRow25KeepsCursor", kPcterm, ESC + "=8 last" + ESC + "=%*" + ESC + "e", {{24, ""}}, "5,10", ""},
        Case{"UnitSeparatorIsABell", kPcterm, "ab\x1f", {{0, "ab"}}, "0,2", ""},
        Case{"AutoWrapOff", kPcterm, ESC + "0" + ESC + "= o" + "abc", {{0, std::string(79, ' ') + "c"}}, "0,79", ""},
        Case{"NewLineModeCrAlsoFeeds", kPcterm, ESC + "8ab\r", {}, "1,0", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PctFamily, AttributeIsExactlyTheCommandValue) {
  Term t(kPcterm);
  t.feed(ESC + "G8" + ESC + "G4r" + ESC +
         "Gt"
         "d" +
         ESC + "G3i" + ESC + "G r");
  EXPECT_EQ(t.attr(0, 0) & WY_DISPLAY_BITS, TE_REVERSE);
  EXPECT_EQ(t.attr(0, 1) & WY_DISPLAY_BITS, TE_REVERSE | TE_BOLD);
  EXPECT_EQ(t.attr(0, 2) & WY_DISPLAY_BITS, TE_BLANK);
  EXPECT_EQ(t.attr(0, 3) & WY_DISPLAY_BITS, 0u);
}

TEST(PctFamily, WriteProtectAndProtectMode) {
  Term t(kPcterm);
  t.feed(ESC + ")PR" + ESC + "(ab" + ESC + "&\x1e");
  EXPECT_TRUE(t.attr(0, 0) & TE_PROTECTED);
  EXPECT_FALSE(t.attr(0, 2) & TE_PROTECTED);
  EXPECT_EQ(t.cursor(), "0,2");
  t.feed(ESC + "=  ");  // onto the protected text: a write rings and moves on, writing nothing
  t.feed("x");
  EXPECT_EQ(t.row(0), "PRab");
  EXPECT_EQ(t.cursor(), "0,2");
  t.feed(ESC + "= $" + ESC + "5");
  EXPECT_EQ(t.take(),
            "\x1c"
            "ab\r");
}

TEST(PctFamily, ColourCommandSetsForeground) {
  struct {
    char byte;
    uint32_t fg;
  } cases[] = {{0x1e, 14}, {0x1a, 2}, {0x1c, 4}, {'x', 7}};
  for (const auto &c : cases) {
    Term t(kPcterm);
    t.feed(ESC + " h" + std::string(1, c.byte) + "A");
    EXPECT_EQ((t.attr(0, 0) & TE_FG_MASK) >> 24, c.fg) << int(c.byte);
  }
}

TEST(PctFamily, EmulationSwitchAndCursorShape) {
  Term t(kPcterm);
  t.feed(ESC + "v4");
  EXPECT_EQ(t.s->emulationWanted, 10);
  EXPECT_EQ(t.s->familyScratch, 1);
  t.feed(ESC + "v\"");
  EXPECT_EQ(t.s->emulationWanted, 14);
  t.feed(ESC + ".2A");
  EXPECT_EQ(t.row(0), "A");  // the shape byte is consumed
}

TEST(PctFamily, ResetAnswersAsWyse60AndTurnsOnScanCodes) {
  Term t(kPcterm);
  EXPECT_STREQ(t.s->answerName, "wyse60");
  EXPECT_EQ(t.s->features, 0x4C5);
  EXPECT_EQ(t.s->rows, 25);
  EXPECT_TRUE(t.s->kbdMode & 0x80);
  EXPECT_EQ(t.s->vid.localMode, TE_LOCAL_SCANCODE);
}

// Keys travel as scan codes: the family has no sequence for any key, and extended keys reach
// the queue behind the 0xE0 prefix.
TEST(PctFamily, KeysProduceScanCodesNotSequences) {
  Term t(kPcterm);
  for (int code : {13, int('a'), 256, 276, 300, 319, 409, 600})
    EXPECT_EQ(emKeyString(t.s, code), nullptr) << code;
  struct {
    int scan;
    std::vector<int> queued;
  } keys[] = {
      {0x1E, {0x1E}},         // 'a' make
      {0x9E, {0x9E}},         // 'a' break
      {0x148, {0xE0, 0x48}},  // up arrow (extended)
      {0x1C8, {0xE0, 0xC8}},  // its break
      {0x11D, {0xE0, 0x1D}},  // right Ctrl
      {0x135, {0xE0, 0x35}},  // keypad /
  };
  for (const auto &k : keys) {
    TEQueueScanCode(t.s, k.scan);
    for (int expected : k.queued) EXPECT_EQ(IntRingGet(&t.s->vid.keyQueue), expected) << std::hex << k.scan;
    EXPECT_EQ(t.s->vid.keyQueue.rp, t.s->vid.keyQueue.wp) << std::hex << k.scan;  // nothing more
  }
}

TEST(PctFamily, GlyphsOfTheGraphicsSetUseTheUpperHalf) {
  Term t(kPcterm);
  t.feed(ESC + "$A" + ESC + "%A");
  EXPECT_EQ(t.attr(0, 0) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x141u);
  EXPECT_EQ(t.attr(0, 1) & (TE_CHAR_MASK | TE_CHARSET_MASK), 0x41u);
  EXPECT_EQ(pctglyph(t.s, scrGetCell(t.s, 0, 0)), wyDisplayMap(t.s, 0xC1));
  EXPECT_EQ(pctglyph(t.s, scrGetCell(t.s, 1, 0)), wyDisplayMap(t.s, 0x41));
}

TEST(PctFamily, TransparentPrintEndsWithEscA) {
  Term t(kPcterm);
  t.feed(ESC + "@shown" + ESC + "Aafter");
  EXPECT_EQ(wyModes(t.s)->printFlag, 0);
  EXPECT_EQ(t.row(0), "shownafter");
}

// The block path takes runs of printed bytes (8-bit and DEL too, control bytes in monitor mode,
// in protect mode up to a protected cell), steps over the data of a print that hides it and
// over text to a carriage return. Each stream goes in blocks and byte by byte, without and with
// a printer, and must leave the same cells, cursor, replies and printed bytes.
TEST(PctFamily, BlocksAndSingleBytesLeaveTheSameScreen) {
  std::string high, all;
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  for (int b = 1; b < 0x100; ++b)
    if (b != 0x1B) all += static_cast<char>(b);
  const std::string row = "\x1e\x16\x16";  // home, two rows down
  // ESC and every byte after it, between texts, with the clears and the fills first: a pair
  // taken at once must act as ESC and that byte one after the other, the sequences that go on
  // collecting the bytes after the pair.
  std::string clears, pairs;
  for (char c : std::string("*+:;,YyTtFe")) clears += "abc" + ESC + c + "def\r\n";
  for (int b = 0x20; b < 0x7F; ++b)
    if (!std::strchr("*+:;,YyTtFe@`U", b)) pairs += "t" + ESC + static_cast<char>(b) + "%*x\r" + "\x16";
  // ESC before a control byte writes that byte as a character; before an 8-bit byte it does nothing.
  for (int b = 0x01; b < 0x100; b = b == 0x1F ? 0x80 : b + 1) pairs += ESC + static_cast<char>(b) + "u";
  const std::pair<const char *, std::string> streams[] = {
      {"hidden print ends with ESC a", "ab" + ESC + "`text\x01\x7f" + high + ESC + "x" + ESC + ESC + ESC +
                                           "A" + "more\r\n" + ESC + "ashown" + high},
      {"shown print ends with ESC A",
       ESC + "@abc" + high + "\x7f\r\n\x08" + ESC + "=%*xyz" + ESC + "a" + ESC + "Aafter"},
      {"shown print ends inside text to CR", ESC + "@" + ESC + "]abc" + ESC + "Adef\rg"},
      {"hidden print inside text to CR", ESC + "]ab" + ESC + "`cd\r" + ESC + "aef\rgh"},
      {"text to CR",
       "a" + ESC + "]\x01\x02" + high + "\x1b\x7f\rb" + ESC + "f" + all + "\rc" + ESC + "]" + all},
      {"monitor mode over row ends", ESC + "U" + all + all + ESC + "Xafter" + ESC + "U\r\n" + ESC + "u!"},
      {"monitor mode in insert mode",
       "0123456789\r" + ESC + "Z" + ESC + "U" + all + ESC + "u" + row + "ins" + ESC + "r"},
      {"8-bit text at the row end", ESC + "= o" + high + ESC + "= n" + high + "\x7f\x7f"},
      {"8-bit text inserted",
       "0123456789" + ESC + "= h" + ESC + "Z" + high + ESC + "= j" + high + ESC + "r" + high},
      {"graphics set", ESC + "$" + high + "abc" + ESC + "%" + high},
      {"protect mode", ESC + ")" + std::string(10, 'P') + ESC + "(" + "uuu" + ESC + ")" +
                           std::string(60, 'Q') + ESC + "(" + "\r\n" + ESC + ")PP" + ESC + "(\x1e" + ESC +
                           "&" + "abcdefghijklmnopq" + high + row + "xyz" + ESC + "= n" + "tail of the row" +
                           ESC + "'"},
      {"write protect in protect mode", ESC + "=  " + ESC + ")" + std::string(5, 'P') + ESC + "(" + "\x1e" +
                                            ESC + "&" + ESC + ")" + "written protected" + ESC + "(" + "\x1e" +
                                            "again" + high},
      {"every cell protected",
       ESC + ")" + std::string(25 * 80, 'P') + ESC + "(" + ESC + "&" + "abc" + high + "\x1e" + "def"},
      {"insert in protect mode", ESC + ")" + std::string(8, 'P') + ESC + "(" + "abc\x1e" + ESC + "&" + ESC +
                                     "Z" + "xyz" + high + ESC + "r"},
      // An open field between protected cells, filled by inserts past its end, with write
      // protect on for some of them; then a field that ends at the row's last column.
      {"insert into a field in protect mode",
       ESC + ")" + "PPPP" + ESC + "(" + "field" + ESC + ")" + "QQQQ" + ESC + "(" + "\x1e" + ESC + "&" + ESC +
           "Z" + "inserted text that overflows" + ESC + ")" + "more" + ESC + "(" + high + ESC + "= d" + ESC +
           "'" + ESC + ")" + std::string(70, 'R') + ESC + "(" + "open" + ESC + "&" + ESC + "= v" +
           "past the last column" + ESC + "r"},
      {"escape pairs", clears + pairs + ESC + "= 0" + pairs + ESC + "&" + ESC + ")" + "pp" + ESC + "(" +
                           pairs + ESC + "Z" + pairs + ESC + "r" + ESC + "U" + pairs + ESC + "X" + ESC + "`" +
                           pairs + ESC + "a" + ESC + "@" + pairs + ESC + "A" + "end" + ESC},
      {"clears between text", "abc" + high + "\x1a" + "def" + ESC + "*" + "ghi" + ESC + "+" + ESC + ")" +
                                  "PP" + ESC + "(" + ESC + "&" + "jk\x1a" + "lm" + ESC + ";" + "no" + ESC +
                                  "," + "pq" + ESC + "'" + ESC + ":"},
  };
  for (const auto &[name, bytes] : streams)
    for (bool print : {false, true})
      famtest::expectBlocksMatchBytes(kPcterm, std::string(name) + (print ? " with a printer" : ""), bytes,
                                      nullptr, print);
}

// SUB and the clears of ESC + and ESC * fill the screen's rows at once; they must leave what the
// Wyse routine they stand for leaves: every cell, the cursor, the modes and the attribute.
TEST(PctFamily, ClearsLeaveWhatTheWyseClearLeaves) {
  const std::string preludes[] = {
      "abc\r\ndef" + ESC + "G4ghi",
      ESC + ")" + "protected" + ESC + "(" + "open" + ESC + "G8" + ESC + ")",
      ESC + "=(%" + ESC + "G2text" + ESC + "$" + "\xc1\xc2" + ESC + " h\x1c",
      ESC + ")" + "PP" + ESC + "(" + "ab" + ESC + "&" + ESC + ")",
      ESC + "=8 " + "the last row" + ESC + "G4",
  };
  const struct {
    const char *bytes;
    int dropProtection;
  } clears[] = {{"\x1a", 0}, {"\x1b:", 0}, {"\x1b;", 0}, {"\x1b+", 0}, {"\x1b*", 1}};
  for (const std::string &prelude : preludes)
    for (const auto &clear : clears)
      for (int fill : {' ', '.'}) {  // a session may fill with another character
        Term fed(kPcterm), called(kPcterm);
        fed.s->fillChar = called.s->fillChar = fill;
        fed.feed(prelude);
        called.feed(prelude);
        if (fed.s->protectMode && !clear.dropProtection) continue;  // those spare protected cells
        fed.feed(clear.bytes);
        wy60clear(called.s, clear.dropProtection);
        SCOPED_TRACE(famtest::hexOf(prelude) + " then " + famtest::hexOf(clear.bytes));
        for (int r = 0; r < fed.s->rows + fed.s->statusRows; ++r)
          for (int c = 0; c < fed.s->cols; ++c)
            ASSERT_EQ(scrGetCell(fed.s, c, r), scrGetCell(called.s, c, r)) << "cell " << r << "," << c;
        EXPECT_EQ(fed.cursor(), called.cursor());
        EXPECT_EQ(fed.s->curAttr, called.s->curAttr);
        EXPECT_EQ(fed.s->protectMode, called.s->protectMode);
        EXPECT_EQ(wyModes(fed.s)->writeProtect, wyModes(called.s)->writeProtect);
      }
}

TEST(PctFamily, TermInfoWyse60SequencesItUnderstands) {
  const auto caps = famtest::loadTermInfo();
  auto cap = [&](const char *name, std::vector<int> params = {}) {
    const famtest::TermInfoCap *c = famtest::findCap(caps, "wy60", name, params);
    EXPECT_NE(c, nullptr) << name;
    return c ? c->bytes : std::string();
  };
  Term t(kPcterm);
  t.feed(cap("cup", {5, 10}));
  EXPECT_EQ(t.cursor(), "5,10");
  t.feed(cap("cup", {23, 79}));
  EXPECT_EQ(t.cursor(), "23,79");
  t.feed(cap("cup", {0, 0}) + cap("cud1") + cap("cuf1") + cap("cuf1") + cap("cuu1") + cap("cub1"));
  EXPECT_EQ(t.cursor(), "0,1");
  t.feed("\rabcdef" + cap("cub1") + cap("cub1") + cap("el"));
  EXPECT_EQ(t.row(0), "abcd");
  t.feed("\rXYZ\r" + cap("dch1"));
  EXPECT_EQ(t.row(0), "YZd");
  t.feed(cap("il1"));
  EXPECT_EQ(t.row(1), "YZd");
  t.feed(cap("dl1"));
  EXPECT_EQ(t.row(0), "YZd");
  t.feed(cap("ri"));
  EXPECT_EQ(t.row(1), "YZd");
  t.feed(cap("smso") + "S" + cap("rmso") + "n");
  EXPECT_EQ(t.attr(0, 0) & WY_DISPLAY_BITS, TE_REVERSE | TE_BOLD);
  EXPECT_EQ(t.attr(0, 1) & WY_DISPLAY_BITS, 0u);
  t.feed(cap("cup", {5, 10}) + cap("cbt"));
  EXPECT_EQ(t.cursor(), "5,8");
  t.feed(cap("cup", {0, 0}) +
         "\x0b"
         "tail" +
         cap("cup", {0, 0}) + cap("ed"));
  EXPECT_EQ(t.row(24), "");
  EXPECT_EQ(t.row(1), "");
  t.feed("x" + cap("clear"));
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.cursor(), "0,0");
}

}  // namespace
