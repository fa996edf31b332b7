// Screen effects of the VT family's controls, escape and control sequences, by model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "te/tecontrol/engine/vtcharsets.h"
#include "te/tecontrol/engine/vtfamily.h"
#include "tty_fam_harness.h"
#include "vt_fixture.h"

namespace {

struct ScreenCase {
  const char *name;
  int emulation;
  std::string feed;
  std::string rows;    // expected text of the first rows, one line each
  std::string cursor;  // "row,col", empty: not checked
  int mbMode = 0;
};

std::string x(int n, char c = 'x') { return std::string(static_cast<size_t>(n), c); }

const std::vector<ScreenCase> &screenCases() {
  static const std::vector<ScreenCase> c = {
      {"CR inside the parameters runs and the sequence goes on", kEmVT100, "ab\x1b[10\r;20H", "ab\n", "9,19"},
      {"ESC [ 2 SP q has no effect and q ends it", kEmVT100, "ab\x1b[2 qc", "abc\n", "0,3"},
      {"ESC inside CSI starts a new sequence", kEmVT100, "\n\n\x1b[5\x1b[A", "\n\n\n", "1,0"},
      {"ESC inside CSI on SCO ANSI cancels and is dropped", kEmSCOANSI, "\n\n\x1b[5\x1b[A", "\n\n[A\n",
       "2,2"},
      {"8-bit CSI moves the cursor on VT320", kEmVT320,
       "\n\n\x9b"
       "A",
       "", "1,0"},
      {"8-bit CSI is text on VT420 after reset", kEmVT420,
       "\n\n\x9b"
       "A",
       "", "2,2"},
      {"CAN cancels a sequence", kEmVT100,
       "\x1b[3\x18"
       "A",
       "A\n", "0,1"},
      {"SUB cancels and shows the substitution glyph", kEmVT100,
       "\x1b[3\x1a"
       "A",
       "", "0,2"},
      {"OSC ended by BEL leaves the screen alone", kEmVT100,
       "a\x1b]0;title\x07"
       "b",
       "ab\n", "0,2"},
      {"OSC without BEL ends on ST", kEmMAC, "a\x1b]0;title\x1b\\b", "ab\n", "0,2"},
      {"OSC without terminator is ended by CAN", kEmVT100,
       "a\x1b]0;title\x18"
       "b",
       "ab\n", "0,2"},
      {"VT100 defers the wrap in the last column", kEmVT100, x(80), x(80) + "\n\n", "0,79"},
      {"VT100 wraps on the next character", kEmVT100, x(80) + "y", x(80) + "\ny\n", "1,1"},
      {"ANSI wraps at once", kEmANSI, x(80), x(80) + "\n\n", "1,0"},
      {"no auto-wrap overwrites the last column", kEmVT100, "\x1b[?7l" + x(79) + "yz", x(79) + "z\n\n",
       "0,79"},
      {"wide character in the last column wraps first", kEmVT320, x(79, 'a') + "\xe6\xbc\xa2",
       x(79, 'a') + "\n\xe6\xbc\xa2\n", "1,2", 1},
      // A combining mark takes no column, as the host's wcwidth counts it: it is composed
      // into the character before it where Unicode has the pair, else dropped.
      {"a combining mark composes with the letter before it", kEmLINUX, "e\xcc\x81x", "\xc3\xa9x\n", "0,2",
       1},
      {"a combining mark composes with a UTF-8 character", kEmVT220, "\xc3\xa2\xcc\x83|", "\xe1\xba\xab|\n",
       "0,2", 1},
      {"a combining mark Unicode does not compose takes no cell", kEmLINUX, "q\xcc\x81z", "qz\n", "0,2", 1},
      {"a combining mark after a wide character composes into it", kEmLINUX, "\xe3\x81\x8b\xe3\x82\x99|",
       "\xe3\x81\x8c|\n", "0,3", 1},
      {"a combining mark on a pending wrap composes the last column", kEmVT100, x(79) + "e\xcc\x81y",
       x(79) + "\xc3\xa9\ny\n", "1,1", 1},
      {"a combining mark at the start of a row is dropped", kEmLINUX,
       "\xcc\x81"
       "a",
       "a\n", "0,1", 1},
      {"UTF-8 cut by a plain byte keeps the byte", kEmVT320,
       "a\xe6\xbc"
       "b",
       "ab\n", "0,2", 1},
      {"CUU inside a region stops at its top margin", kEmVT100, "\x1b[2;10r\x1b[3;1H\x1b[5A", "", "1,0"},
      {"CUU from the bottom of a two-row region stays in it", kEmVT100, "\x1b[12;13r\x1b[13;1H\x1b[5A", "",
       "11,0"},
      {"CUU after text in a two-row region", kEmVT100, "\x1b[2J\x1b[12;13r\x1b[13;1HBOTTOM\x1b[5AUP", "",
       "11,8"},
      {"CUU above the region goes on to row 0", kEmVT100, "\x1b[10;20r\x1b[5;1H\x1b[9A", "", "0,0"},
      {"CUU without a region stops at row 0", kEmVT100, "\x1b[3;1H\x1b[9A", "", "0,0"},
      {"CHA keeps the row", kEmVT100, "\x1b[5;5H\x1b[3G", "", "4,2"},
      {"CHA stops at the last column", kEmVT100, "\x1b[999G", "", "0,79"},
      {"CHA counts from the left edge, not the origin", kEmVT420, "\x1b[?69h\x1b[5;20s\x1b[?6h\x1b[3G", "",
       "0,2"},
      {"HPA counts columns from 1", kEmVT100, "\x1b[5`", "", "0,4"},
      {"CUP clamps huge parameters", kEmVT100, "\x1b[99999;99999H", "", "23,79"},
      {"CUP with overflowing digits clamps", kEmVT100, "\x1b[" + x(40, '9') + ";2H", "", "23,1"},
      {"DECSTBM without parameters homes", kEmVT100, "\x1b[5;5H\x1b[r", "", "0,0"},
      {"DECSTBM of the whole screen homes", kEmVT100, "\x1b[5;5H\x1b[1;24r", "", "0,0"},
      {"DECSTBM 5;5 homes", kEmVT100, "\x1b[5;5H\x1b[5;5r", "", "0,0"},
      {"line feed at the bottom margin scrolls the region only", kEmVT100, "top\x1b[2;3r\x1b[2;1Ha\r\nb\r\nc",
       "top\nb\nc\n\n", "2,1"},
      {"reverse index at the top margin scrolls the region down", kEmVT100,
       "top\x1b[2;3r\x1b[2;1Ha\x1bM"
       "b",
       "top\n b\na\n", "1,2"},
      {"IL inside a region pushes rows to the bottom margin", kEmVT100,
       "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[1;1H\x1b[L", "\n1\n2\n4\n", "0,0"},
      {"DL inside a region pulls rows up", kEmVT100, "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[1;1H\x1b[M",
       "2\n3\n\n4\n", "0,0"},
      {"SD with a region blanks the top margin", kEmVT100, "1\r\n2\r\n3\x1b[2;3r\x1b[T", "1\n\n2\n", ""},
      {"ICH and DCH", kEmVT100, "abcdef\x1b[1;3H\x1b[2@\x1b[1;1H\x1b[P", "b  cdef\n", "0,0"},
      {"ECH keeps the cursor", kEmVT100, "abcdef\x1b[1;2H\x1b[3X", "a   ef\n", "0,1"},
      {"EL 1 erases to the cursor", kEmVT100, "abcdef\x1b[1;3H\x1b[1K", "   def\n", "0,2"},
      {"ED 1 erases above and to the cursor", kEmVT100, "ab\r\ncd\r\nef\x1b[2;1H\x1b[1J", "\n d\nef\n",
       "1,0"},
      {"ED 2 clears and the cursor stays", kEmVT100, "ab\r\ncd\x1b[2J", "\n\n", "1,2"},
      {"DECALN fills the screen with E", kEmVT100, "\x1b#8", x(80, 'E') + "\n" + x(80, 'E') + "\n", "0,0"},
      {"HT goes to the next stop", kEmVT100, "a\tb", "a       b\n", "0,9"},
      {"HTS and TBC", kEmVT100, "\x1b[3g\x1b[5G\x1bH\r\tx", "    x\n", "0,5"},
      {"CBT on AT386 via GS", kEmAT386, "\x1b[20G\x1dx", x(16, ' ') + "x\n", "0,17"},
      {"save and restore the cursor on ANSI with CSI s and u", kEmANSI, "\x1b[5;5H\x1b[s\x1b[1;1H\x1b[u", "",
       "4,4"},
      {"CSI s on VT420 with margin mode off homes", kEmVT420, "\x1b[5;5H\x1b[s", "", "0,0"},
      {"DECSC and DECRC", kEmVT220,
       "\x1b[5;5H\x1b"
       "7\x1b[1;1H\x1b"
       "8",
       "", "4,4"},
      {"origin mode without a region keeps the origin at 0", kEmVT100, "\x1b[?6h\x1b[1;1H", "", "0,0"},
      {"origin mode addresses inside the region", kEmVT100, "\x1b[5;10r\x1b[?6h\x1b[1;1Hx\x1b[99;1Hy",
       "\n\n\n\nx\n", "9,1"},
      {"alternate screen 1049 keeps the main screen", kEmMAC, "main\x1b[?1049halt\x1b[?1049l", "main\n",
       "0,4"},
      {"alternate screen 47 shows the other page", kEmVT420, "main\x1b[?47halt", "alt\n", "0,3"},
      {"alternate screen 1047 clears it on leaving", kEmVT420, "main\x1b[?1047halt\x1b[?1047l\x1b[?1047h",
       "\n", "0,0"},
      {"VT52 ESC Y with 0x20 0x20 homes", kEmVT52, "abc\x1bY  x", "xbc\n", "0,1"},
      {"VT52 ESC Y addresses row and column", kEmVT52, "\x1bY\"%x", "\n\n     x\n", "2,6"},
      {"VT52 ESC < returns to VT100 behaviour", kEmVT52, "\x1b<\x1b[2;3Hx", "\n  x\n", "1,3"},
      {"DECANM reset enters VT52 mode", kEmVT100, "\x1b[?2l\x1bY!!x", "\n x\n", "1,2"},
      {"ANSI: LF right after ESC ends it", kEmANSI, "\x1b\nA", "A\n", "0,1"},
      {"FF on SCO ANSI clears the screen", kEmSCOANSI, "abc\x0c", "\n", "0,0"},
      {"DECFRA fills a rectangle", kEmVT420, "\x1b[65;2;2;3;4$x", "\n AAA\n AAA\n\n", ""},
      {"DECFRA refuses a control character", kEmVT420, "ab\x1b[7;1;1;1;1$x", "ab\n", ""},
      {"DECERA erases a rectangle", kEmVT420, "abcd\r\nefgh\x1b[1;2;2;3$z", "a  d\ne  h\n", ""},
      {"DECCRA copies a rectangle", kEmVT420, "ab\r\ncd\x1b[1;1;2;2;1;3;5;1$v", "ab\ncd\n    ab\n    cd\n",
       ""},
      {"DECCRA with huge coordinates stays inside the screen", kEmVT420,
       "ab\x1b[1;1;99999;99999;1;99999;99999;1$v", "ab\n", ""},
      {"rectangles are not VT220's", kEmVT220, "ab\x1b[65;1;1;1;1$x", "ab\n", ""},
      {"IRM inserts", kEmVT100, "abc\r\x1b[4hx", "xabc\n", ""},
      {"LNM makes LF return the cursor", kEmVT100, "\x1b[20hab\ncd", "ab\ncd\n", "1,2"},
      {"DECSCA protects from DECSED", kEmVT420, "\x1b[1\"qP\x1b[0\"qq\x1b[?2J", "P\n", ""},
      {"plain ED does not honour DECSCA", kEmVT420, "\x1b[1\"qP\x1b[0\"qq\x1b[2J", "\n", ""},
      {"DECSEL keeps DECSCA cells on both sides of the cursor", kEmVT420,
       "a\x1b[1\"qP\x1b[0\"qbc\x1b[1\"qQ\x1b[0\"qd\x1b[1;4H\x1b[?0K\x1b[?1K", " P  Q\n", "0,3"},
      {"plain EL 0 and 1 erase DECSCA cells", kEmVT420,
       "a\x1b[1\"qP\x1b[0\"qbc\x1b[1\"qQ\x1b[0\"qd\x1b[1;4H\x1b[K\x1b[1K", "\n", "0,3"},
      {"SCO function-key text with caret is not shown", kEmSCOANSI, "\x1bQ0'x^ay'z", "z\n", "0,1"},
      {"DECSLRM bounds the line on VT420 in margin mode", kEmVT420, "\x1b[?69h\x1b[5;10s\x1b[1;10Hxy",
       "         x\ny\n", "1,1"},
      {"DECSLRM needs margin mode", kEmVT420, "\x1b[5;10s\x1b[1;10Hxy", "         xy\n", "0,11"},
      {"printer controller keeps host text off the screen until CSI 4 i", kEmVT220,
       "a\x1b[5ib\x1b[6c\x1b[4ic", "ac\n", "0,2"},
      {"VT52 printer controller ends with ESC X", kEmVT52, "a\x1bWb\x1bXc", "ac\n", "0,2"},
      {"parameters past the buffer are dropped and the sequence ends", kEmVT100,
       "\x1b[" + x(300, '1') + "mok", "ok\n", "0,2"},
      // Text runs of every short length over older text, away from and near the right margin:
      // each run changes its own cells and no other.
      {"short text runs overwrite only their own cells", kEmVT100,
       "ABCDEFGHIJKLMNOP\rx\x1b[1;5Hyz\x1b[1;10H1234567\r\nABCDEFGHIJKLMNOPQRST\r12345678\r\n"
       "\x1b[3;70H0123456789\x1b[3;71Hab\x1b[3;75Hc",
       "xBCDyzGHI1234567\n12345678IJKLMNOPQRST\n" + x(69, ' ') + "0ab34c6789\n", "2,75"},
      {"short text runs overwrite only their own cells on SCO ANSI", kEmSCOANSI,
       "ABCDEFGHIJKLMNOP\rx\x1b[1;5Hyz\x1b[1;10H1234567\r\nABCDEFGHIJKLMNOPQRST\r123456789\r\n"
       "\x1b[3;70H0123456789\x1b[3;71Hab\x1b[3;75Hc",
       "xBCDyzGHI1234567\n123456789JKLMNOPQRST\n" + x(69, ' ') + "0ab34c6789\n", "2,75"},
      // The edges of a short run: one that ends on the column before the last, one a cell too long
      // for the room (its last character takes the last column, the wrap waits), a run after a
      // pending wrap, insert mode and a line of double width. CSI m between the runs keeps them
      // apart.
      {"a short run that ends on the column before the last", kEmVT100, "\x1b[1;76Habcd\x1b[me\x1b[mfg",
       x(75, ' ') + "abcde\nfg\n", "1,2"},
      {"a short run one cell longer than its room", kEmVT100, "\x1b[1;77Habcd\x1b[mxy",
       x(76, ' ') + "abcd\nxy\n", "1,2"},
      {"a short run on a line without deferred wrap", kEmANSI, "\x1b[1;77Habcd\x1b[mxy",
       x(76, ' ') + "abcd\nxy\n", "1,2"},
      {"a short run in insert mode pushes the line on", kEmVT100, "abcdef\r\x1b[4hxy\x1b[mz", "xyzabcdef\n",
       "0,3"},
      {"a short run on a double-width line stops at its half", kEmVT100,
       "\x1b#6\x1b[1;36Habc\x1b[mde\x1b[mfg", x(35, ' ') + "abcde\nfg\n", "1,2"},
  };
  return c;
}

TEST(VtScreen, ControlsAndSequencesByModel) {
  for (const ScreenCase &c : screenCases()) {
    VtSession t(c.emulation, c.mbMode);
    t.feed(c.feed);
    const int rows = static_cast<int>(std::count(c.rows.begin(), c.rows.end(), '\n'));
    if (rows) {
      EXPECT_EQ(t.screen(rows), c.rows) << c.name;
    }
    if (!c.cursor.empty()) {
      EXPECT_EQ(t.cursor(), c.cursor) << c.name;
    }
  }
}

// Every case again with the bytes fed one call each and cut into two writes at every position:
// the screen must not depend on where the host's writes were split.
TEST(VtScreen, SplitWritesGiveTheSameScreen) {
  for (const ScreenCase &c : screenCases()) {
    VtSession whole(c.emulation, c.mbMode);
    whole.feed(c.feed);
    const std::string expect = whole.screen(whole.s->rows) + whole.cursor();
    VtSession t(c.emulation, c.mbMode);
    for (size_t cut = 1; cut < c.feed.size(); cut += (c.feed.size() > 40 ? 7 : 1)) {
      t.restart();
      const auto *b = reinterpret_cast<const uint8_t *>(c.feed.data());
      vtinputblock(t.s, b, cut);
      vtinputblock(t.s, b + cut, c.feed.size() - cut);
      ASSERT_EQ(t.screen(t.s->rows) + t.cursor(), expect) << c.name << " cut at " << cut;
    }
  }
}

// The printer controller hands every byte to the printer but the sequences that could end it:
// ESC, and CSI where 8-bit controls are on. A start of one that goes another way reaches the
// printer whole, the bytes after it too; only CSI 4 i (ESC X on VT52) ends the printing, and
// the text after it is on the screen again. With a printer and without one (the bytes are
// dropped), in one block, cut into pieces and byte by byte.
TEST(VtScreen, PrinterControllerPrintsAllButItsEnd) {
  const std::string text = "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x9b" "5v";
  struct PrintCase {
    const char *name;
    int emulation;
    std::string bytes, printed, cursor;
  };
  const PrintCase cases[] = {
      // VT220 takes 8-bit controls: CSI is a start of the end, and goes on as ESC [.
      {"VT220", kEmVT220, "a\x1b[5i" + text + "\x1b[4iz", "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x1b[5v",
       "0,2"},
      {"VT220 ended by 8-bit CSI", kEmVT220, "a\x1b[5i" + text + "\x9b" "4iz",
       "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x1b[5v", "0,2"},
      // VT100 does not: CSI is printed as it came, and does not end the printing.
      {"VT100", kEmVT100, "a\x1b[5i" + text + "\x9b" "4i\x1b[4iz",
       "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x9b" "5v\x9b" "4i", "0,2"},
      {"SCO ANSI", kEmSCOANSI, "a\x1b[5i" + text + "\x1b[4iz",
       "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x1b[5v", "0,2"},
      {"VT52", kEmVT52, "a\x1bW" + text + "\x1bXz", "p\xe9q\x1bxr\x1b[7s\x1b[4t\x1b[6\x1b[8u\x9b" "5v", "0,2"},
  };
  for (const PrintCase &c : cases)
    for (bool printer : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (printer ? " with a printer" : " without a printer"));
      famtest::expectBlocksMatchBytes(c.emulation, c.name, c.bytes, nullptr, printer);
      const famtest::StreamOutcome out =
          famtest::runStream(c.emulation, c.bytes, {}, false, nullptr, printer);
      EXPECT_EQ(out.printed, printer ? c.printed : "");
      EXPECT_EQ(out.cursor, c.cursor);
      EXPECT_EQ(TECellAttr(out.cells[0]) & 0xFF, 'a');
      EXPECT_EQ(TECellAttr(out.cells[1]) & 0xFF, 'z');
      for (size_t i = 2; i < static_cast<size_t>(out.cols); ++i)
        EXPECT_EQ(TECellAttr(out.cells[i]) & 0xFF, ' ') << i;
    }
  // Under UTF-8 the printer takes the bytes of a character as they came, and none of them is
  // on the screen; CSI is not a control there.
  auto utf8 = [](TESession *s) { s->vid.MBMode = 1; };
  const std::string bytes = "a\x1b[5ip\xc3\xa9q\xe2\x94\x80\x9b" "4i\x1b[4iz";
  famtest::expectBlocksMatchBytes(kEmVT220, "UTF-8", bytes, utf8, true);
  const famtest::StreamOutcome out = famtest::runStream(kEmVT220, bytes, {}, false, utf8, true);
  EXPECT_EQ(out.printed, "p\xc3\xa9q\xe2\x94\x80\x9b" "4i");
  EXPECT_EQ(out.cursor, "0,2");
  EXPECT_EQ(TECellAttr(out.cells[1]) & 0xFF, 'z');
}


TEST(VtScreen, WideCharacterLeavesAContinuationCell) {
  VtSession t(kEmVT320, 1);
  t.feed(x(79, 'a') + "\xe6\xbc\xa2");
  EXPECT_EQ(TECellUnicode(scrGetCell(t.s, 0, 1)) & TE_UNI_MASK, 0x6F22u);
  EXPECT_EQ(scrGetCell(t.s, 1, 1), 0u);
}

// The width the VT family gives a character, told for the common blocks by their ranges and
// looked up otherwise, is the width function's for every code point, asked once and again.
TEST(VtScreen, CellWidthIsTheWidthFunctionsForEveryCodePoint) {
  VtSession t(kEmVT420, 1);
  VtFamily *f = vtFamily(t.s);
  ASSERT_NE(f, nullptr);
  int differing = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t cp = 0; cp <= 0x10FFFF; ++cp)
      if (f->cellWidth(static_cast<uint32_t>(cp)) != CharCellWidth(cp) && differing++ < 5)
        ADD_FAILURE() << std::hex << "U+" << cp << ": " << f->cellWidth(static_cast<uint32_t>(cp)) << " vs "
                      << CharCellWidth(cp);
  EXPECT_EQ(differing, 0);
}

// Bytes below 0x80 take the set invoked into GL, the others the set invoked into GR, byte for
// byte inside one run of text as well as one byte at a time.
TEST(VtScreen, EachPrintedByteTakesTheSetOfItsHalf) {
  const int graphics = vtDesignatedSet('0', false, true, false, 0);
  const struct {
    const char *name;
    std::string setup;
    int gl, gr;
  } cases[] = {
      {"GR holds G1, the supplemental set", "", 0, kVtSetSupplemental},
      {"G1 designated the graphics set", "\x1b)0", 0, graphics},
      {"G1 locked into GL, G2 into GR", "\x1b)0\x0e\x1b}", graphics, kVtSetSupplemental},
  };
  const std::string text = "a\xe1" "b\xe2" "c\xe3" "d";
  for (const auto &c : cases)
    for (bool block : {true, false}) {
      VtSession t(kEmVT320);
      t.feed(c.setup);
      if (block)
        TEDisplayBlock(t.s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
      else
        t.feed(text);
      for (size_t k = 0; k < text.size(); ++k) {
        const uint8_t b = static_cast<uint8_t>(text[k]);
        const uint32_t set = static_cast<uint32_t>(b & 0x80 ? c.gr : c.gl);
        EXPECT_EQ(t.cellAttr(0, static_cast<int>(k)) & TE_CODE_MASK, (set << 8 | b) & TE_CODE_MASK)
            << c.name << (block ? " in a block" : " byte by byte") << ", byte " << k;
      }
    }
}

TEST(VtScreen, SubstitutionGlyphIsALiteralCode) {
  VtSession t(kEmVT100);
  t.feed("\x1b[3\x1a");
  EXPECT_EQ(t.cellAttr(0, 0) & TE_CODE_MASK, 688u | TE_FROM_UNICODE);
}

TEST(VtScreen, DeferredWrapFollowsTheModelFeature) {
  struct {
    int emulation;
    const char *cursor;
  } rows[] = {{kEmVT100, "0,79"},  {kEmVT52, "0,79"},  {kEmVT220, "0,79"}, {kEmVT320, "0,79"},
              {kEmVT420, "0,79"},  {kEmLINUX, "0,79"}, {kEmMAC, "0,79"},   {kEmANSI, "1,0"},
              {kEmSCOANSI, "1,0"}, {kEmAT386, "1,0"}};
  for (const auto &r : rows) {
    VtSession t(r.emulation);
    t.feed(x(80));
    EXPECT_EQ(t.cursor(), r.cursor) << "emulation " << r.emulation;
  }
}

TEST(VtScreen, ScreenSizeByModel) {
  struct {
    int emulation, rows;
  } rows[] = {{kEmVT100, 24}, {kEmVT420, 24}, {kEmANSI, 24}, {kEmSCOANSI, 25}, {kEmAT386, 25}};
  for (const auto &r : rows) {
    VtSession t(r.emulation);
    EXPECT_EQ(t.s->rows, r.rows) << "emulation " << r.emulation;
    EXPECT_EQ(t.s->cols, 80);
  }
}

TEST(VtScreen, StatusLineCaptureIsBoundedAndEndsTheCapture) {
  VtSession t(kEmVT320);
  t.feed("\x1b[5;5H\x1b[1$}" + x(10000) + "\x1b[0$}ok");
  EXPECT_EQ(t.cursor(), "4,6");
  EXPECT_EQ(t.row(4), "    ok");
  EXPECT_EQ(t.row(0), "");
}

TEST(VtScreen, LineAttributesHalveTheUsableWidth) {
  VtSession t(kEmVT100);
  t.feed(x(60) + "\x1b#6");
  EXPECT_EQ(t.s->lineAttr[0], 1);
  EXPECT_EQ(t.row(0), x(40));
  EXPECT_EQ(t.cursor(), "0,39");
  t.feed("\x1b#5");
  EXPECT_EQ(t.s->lineAttr[0], 0);
}

}  // namespace

namespace {

// Double-byte modes hold a lead byte and show the pair through the mode's Unicode table; plain
// bytes and sequences go on as usual.
TEST(VtDoubleByte, LeadAndTrailBytesFormOneCharacter) {
  struct {
    int mode;
    std::string feed;
    int pair;
    WORD *(*table)();
  } cases[] = {
      {2,
       "a\xb0\xa1"
       "b\x1b[1Cc",
       0x3021, GetGB2312ToUnicodeTable},
      {3,
       "a\xa4\x40"
       "b\x1b[1Cc",
       0xA440, GetBig5ToUnicodeTable},
      {4,
       "a\x88\x9f"
       "b\x1b[1Cc",
       0x889F, GetSJISToUnicodeTable},
  };
  for (const auto &c : cases) {
    VtSession t(kEmVT100, c.mode);
    t.feed(c.feed);
    const WORD *table = c.table();
    const uint32_t cp = table ? table[c.pair] : 0;
    std::string expect = "a";
    if (cp) expect += CodepointToUtf8String(static_cast<int32_t>(cp));
    expect += "b c";
    EXPECT_EQ(t.row(0), expect) << "mode " << c.mode;
  }
}

TEST(VtDoubleByte, ShiftJisSingleByteAndBadTrail) {
  VtSession t(kEmVT100, 4);
  t.feed("\x88\x1b[5Cx");  // a lead byte followed by ESC: the ESC is not a trail byte and acts
  EXPECT_EQ(t.cursor(), "0,6");
}

}  // namespace

namespace {

// A double-byte font mode (high nibble of MBMode set) keeps the host's bytes as they came and
// pairs them when drawing: a byte the double-byte test claims is text, never a C1 control, and
// is not mapped through the G0-G3 sets.
TEST(VtDoubleByteFont, ClaimedBytesAreStoredAsTheyCame) {
  struct {
    const char *name;
    int mode;
    std::string feed;
    std::vector<uint32_t> cells;  // low 12 bits of the first cells
    const char *cursor;
  } cases[] = {
      {"GB2312 pair in GR", 0x12, "\xb0\xa1x", {0xB0, 0xA1, 'x'}, "0,3"},
      {"GB2312 leaves C1 alone below 161", 0x12, "a\x9b" "2Cx", {'a', 0, 0, 'x'}, "0,4"},
      {"Shift-JIS trail in the C1 range", 0x13, "\xe0\x9bx", {0xE0, 0x9B, 'x'}, "0,3"},
      {"Big5 lead in the C1 range", 0x14, "\x9b\x41x", {0x9B, 0x41, 'x'}, "0,3"},
      {"Big5 ASCII trail skips the G0 set", 0x14, "\x1b(0\xa4\x71q", {0xA4, 0x71, 0x200 | 'q'}, ""},
      {"a control after a lead byte still acts", 0x12, "\xb0\x1b[2Cx", {0xB0, 0, 0, 'x'}, "0,4"},
  };
  for (const auto &c : cases) {
    VtSession t(kEmVT320, c.mode);
    t.feed(c.feed);
    for (size_t i = 0; i < c.cells.size(); ++i) {
      const uint32_t code = t.cellAttr(0, static_cast<int>(i)) & TE_CHAR_MASK;
      if (c.cells[i] & 0x200) {  // a character of the G0 set: mapped, so not the byte itself
        EXPECT_NE(code, c.cells[i] & 0xFF) << c.name << " cell " << i;
      } else if (c.cells[i]) {
        EXPECT_EQ(code, c.cells[i]) << c.name << " cell " << i;
      }
    }
    if (*c.cursor) {
      EXPECT_EQ(t.cursor(), c.cursor) << c.name;
    }
  }
}

// With the status-line mode the status line keeps colours and an attribute of its own: it starts
// from the default class table, and each side finds its own state again on return.
TEST(VtStatusLine, StatusLineAndMainScreenKeepTheirOwnColoursAndAttribute) {
  VtSession t(kEmVT320);
  TESession *s = t.s;
  s->StatusMode = 1;
  t.feed("\x1b[1;31m");
  TEClassEntry mainClasses[16], defaults[16], statusClasses[16];
  std::copy(std::begin(s->classTable), std::end(s->classTable), mainClasses);
  const uint64_t mainAttr = s->curAttr;
  TEDefaultClassTable(defaults);
  ASSERT_NE(std::memcmp(mainClasses, defaults, sizeof defaults), 0);

  t.feed("\x1b[1$}");  // into the status line
  EXPECT_EQ(s->curRow, s->rows);
  EXPECT_EQ(std::memcmp(s->classTable, defaults, sizeof defaults), 0);
  EXPECT_EQ(s->curAttr & TE_BOLD, 0u);
  t.feed("\x1b[32mstatus");
  std::copy(std::begin(s->classTable), std::end(s->classTable), statusClasses);
  const uint64_t statusAttr = s->curAttr;

  t.feed("\x1b[0$}");  // back to the main screen
  EXPECT_EQ(std::memcmp(s->classTable, mainClasses, sizeof mainClasses), 0);
  EXPECT_EQ(s->curAttr, mainAttr);

  t.feed("\x1b[1$}");  // the shown status line comes back as it was left
  EXPECT_EQ(std::memcmp(s->classTable, statusClasses, sizeof statusClasses), 0);
  EXPECT_EQ(s->curAttr, statusAttr);
}

}  // namespace
