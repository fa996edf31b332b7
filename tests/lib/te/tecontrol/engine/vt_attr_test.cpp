// Character rendition in both SGR forms, DECSCA, and the character sets chosen by designation,
// shifts and the national replacement sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "vt_fixture.h"

namespace {

// Masks the attribute word down to the bits SGR and DECSCA set in these cases, so its other bits
// cannot disturb the comparison.
constexpr uint32_t kRendition = TE_BOLD | TE_UNDERLINE | TE_BLINK | TE_REVERSE | TE_BLANK | TE_SELERASE;

TEST(VtAttributes, SgrByModel) {
  // bits is the state left after the whole feed, read from the session's current attribute rather
  // than from a cell, since no case prints text. In "\x1b[4m\x1b[10m" the 10 is taken as 1 and
  // then 0, and the final 0 also clears the underline set before it, hence 0.
  struct {
    const char *name;
    int emulation;
    std::string feed;
    uint32_t bits;
  } cases[] = {
      {"bold and reverse", kEmVT320, "\x1b[1;7m", TE_BOLD | TE_REVERSE},
      {"SGR 21 does nothing", kEmVT320, "\x1b[1m\x1b[21m", TE_BOLD},
      {"SGR 10 reads as 1 then 0", kEmVT320, "\x1b[4m\x1b[10m", 0},
      {"SGR 22 24 25 27 remove", kEmVT320, "\x1b[1;4;5;7m\x1b[22;24;25;27m", 0},
      {"empty SGR resets", kEmVT320, "\x1b[1;4m\x1b[m", 0},
      {"SGR 8 on VT320 changes nothing", kEmVT320, "\x1b[8m", 0},
      {"SGR 8 on SCO ANSI makes text invisible", kEmSCOANSI, "\x1b[8m", TE_BLANK},
      {"SCO ANSI SGR 0 resets", kEmSCOANSI, "\x1b[1;4m\x1b[0m", 0},
      {"AT386 SGR 7 adds reverse", kEmAT386, "\x1b[7m", TE_REVERSE},
      {"VT100 44 is underline then 4", kEmVT100, "\x1b[44m", TE_UNDERLINE},
      {"VT420 keeps DECSCA across SGR 0", kEmVT420, "\x1b[1\"q\x1b[0m", TE_SELERASE},
      {"VT320 clears DECSCA with SGR 0", kEmVT320, "\x1b[1\"q\x1b[0m", 0},
      {"DECSCA 2 clears the protection", kEmVT420, "\x1b[1\"q\x1b[2\"q", 0},
  };
  for (const auto &c : cases) {
    // A new session per case keeps attributes and protection from leaking into the next one.
    VtSession t(c.emulation);
    t.feed(c.feed);
    EXPECT_EQ(t.attr() & kRendition, c.bits) << c.name;
  }
}

// A class colour word holds the foreground in bits 24 to 27 and the background in bits 28 to 31.
// Host colours change the class table, so one SGR shows in the plain and the bold class alike.
TEST(VtAttributes, ColoursGoToEveryClassWithTheBrightPairForBold) {
  VtSession t(kEmVT320);
  t.feed("\x1b[1;31mA");
  // ANSI red is PC colour 4 (the default foreground's bright bit is kept); bold classes take
  // the bright pair.
  EXPECT_EQ((emClassColors(t.s, 0) >> 24) & 0x07, 4u);
  // 12 is colour 4 with the bright bit 8 added. The plain class above is masked with 0x07 because
  // its bright bit comes from the default colours.
  EXPECT_EQ((emClassColors(t.s, TE_BOLD) >> 24) & 0x0F, 12u);
  t.feed("\x1b[44m");  // blue background: PC colour 1
  EXPECT_EQ((emClassColors(t.s, 0) >> 28) & 0x0F, 1u);
  t.feed("\x1b[0m");
  // SGR 0 brings back the saved class colours, which the two colour sequences before it must have
  // left alone.
  EXPECT_EQ(emClassColors(t.s, 0), emClassSavedColors(t.s, 0));
}

TEST(VtAttributes, HostColoursAreIgnoredWhenTheSettingSaysSo) {
  VtSession t(kEmVT320);
  const uint32_t before = emClassColors(t.s, 0);
  // Set after the session has started, so the setting has to take effect when the next SGR
  // arrives.
  t.s->IgnoreHostColor = 1;
  t.feed("\x1b[31;44m");
  EXPECT_EQ(emClassColors(t.s, 0), before);
}

// Cell value the family stored for the character written at row 0, column col.
uint32_t code(const VtSession &t, int col) { return t.cellAttr(0, col) & 0xFFFF & ~0xF000u; }

TEST(VtCharsetsOnScreen, DesignationShiftsAndNationalSets) {
  // The set numbers depend on the model: special graphics is 2 on the 7-bit VT100 and 15 on the
  // VT220. For example, German '[' is stored as 6 * 256 + 91 = 1627. A byte that arrives through
  // GR keeps its high bit in the cell (0xE9), while one shifted in by SS2 is stored as the plain
  // 'a', both in set 14.
  struct {
    const char *name;
    int emulation, charSet;
    std::string feed;
    int col;
    uint32_t cellCode;  // set number * 256 + byte
    int glyph;          // -1: not checked
  } cases[] = {
      {"VT220 German G0 after reset", kEmVT220, 6, "[", 0, 6 * 256 + '[', 654},
      {"VT220 special graphics", kEmVT220, 0, "\x1b(0q", 0, 15 * 256 + 'q', -1},
      {"VT220 ESC ( B returns to the national set", kEmVT220, 6, "\x1b(0\x1b(B[", 0, 6 * 256 + '[', 654},
      {"VT100 G1 special graphics through SO", kEmVT100, 0, "\x1b)0\x0eq", 0, 2 * 256 + 'q', -1},
      {"VT100 SI back to ASCII", kEmVT100, 0, "\x1b)0\x0eq\x0fq", 1, 'q', -1},
      {"VT100 British pound", kEmVT100, 0, "\x1b(A#", 0, 1 * 256 + '#', -1},
      {"VT320 ESC ( K without NRC mode does nothing", kEmVT320, 0, "\x1b(K[", 0, '[', 512 + '['},
      {"VT320 ESC ( K with NRC mode selects German", kEmVT320, 0, "\x1b[?42h\x1b(K[", 0, 6 * 256 + '[', 654},
      {"VT220 ESC ( % 5 designates the supplemental set", kEmVT220, 0, "\x1b(%5a", 0, 14 * 256 + 'a', -1},
      {"VT220 ESC ( % 6 needs NRC mode", kEmVT220, 0, "\x1b(%6a", 0, 'a', -1},
      {"SS2 affects exactly one character", kEmVT220, 0, "\x1bNab", 0, 14 * 256 + 'a', -1},
      {"after SS2 the next character is G0 again", kEmVT220, 0, "\x1bNab", 1, 'b', -1},
      {"8-bit byte through GR", kEmVT220, 0, "\xe9", 0, 14 * 256 + 0xE9, -1},
      {"locking shift LS2", kEmVT220, 0, "\x1b*0\x1bnq", 0, 15 * 256 + 'q', -1},
      {"VT100 has no locking shift LS2", kEmVT100, 0, "\x1b*0\x1bnq", 0, 'q', -1},
  };
  for (const auto &c : cases) {
    // A nonzero charSet makes the fixture select the national set and reset the emulation before
    // the feed, because the initial G0 is chosen at reset.
    VtSession t(c.emulation, 0, c.charSet);
    t.feed(c.feed);
    EXPECT_EQ(code(t, c.col), c.cellCode) << c.name;
    // The glyph is compared only when the case names one and the session has a glyph hook; the
    // cell code is checked in any case.
    if (c.glyph >= 0 && t.s->glyphHook) {
      EXPECT_EQ(t.s->glyphHook(t.s, scrGetCell(t.s, c.col, 0)), c.glyph) << c.name;
    }
  }
}

TEST(VtCharsetsOnScreen, MultinationalGlyphsComeFromTheMaps) {
  VtSession t(kEmVT220);
  t.feed("\xe9\x1b(0q");
  const CodePageTable *mn = t.s->cpDECMN, *sg = t.s->cpDECSG;
  // The maps are indexed below, so a null one has to end the test here.
  ASSERT_NE(mn, nullptr);
  ASSERT_NE(sg, nullptr);
  // The map is indexed by the low seven bits: 0xE9 without bit 7 is 0x69.
  EXPECT_EQ(vtglyph(t.s, scrGetCell(t.s, 0, 0)), static_cast<const WCSCode *>(mn)[0x69]);
  EXPECT_EQ(vtglyph(t.s, scrGetCell(t.s, 1, 0)), static_cast<const WCSCode *>(sg)[int{'q'}]);
  EXPECT_EQ(vtglyph(t.s, TEMakeCell(14 * 256 + 0x01, 0)), 575);  // control codes have no glyph
}

}  // namespace

namespace {

// SCO ANSI colour sequences: 2;f;b and 7;f;b recolour the session for now, while =nF and =nG set
// the default colours that an attribute reset goes back to.
TEST(VtAttributes, ScoColourSequencesKeepTheDefaultColoursExceptFAndG) {
  // changesDefaults says whether savedClassTable may differ afterwards; classTable has to change
  // in all four cases.
  struct {
    const char *feed;
    bool changesDefaults;
  } cases[] = {{"\x1b[2;1;4m", false}, {"\x1b[7;1;4m", false}, {"\x1b[=1F", true}, {"\x1b[=4G", true}};
  for (const auto &c : cases) {
    VtSession t(kEmSCOANSI);
    // Both tables are copied before the feed, which changes them in place. std::copy runs to the
    // end of the session's table, so these arrays need at least as many entries as it has.
    TEClassEntry before[16];
    std::copy(std::begin(t.s->savedClassTable), std::end(t.s->savedClassTable), before);
    TEClassEntry shown[16];
    std::copy(std::begin(t.s->classTable), std::end(t.s->classTable), shown);
    t.feed(c.feed);
    EXPECT_NE(std::memcmp(t.s->classTable, shown, sizeof shown), 0) << c.feed << ": colours changed";
    EXPECT_EQ(std::memcmp(t.s->savedClassTable, before, sizeof before) != 0, c.changesDefaults) << c.feed;
  }
}

}  // namespace
