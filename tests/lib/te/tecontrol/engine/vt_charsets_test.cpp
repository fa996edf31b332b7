// Character-set designation and national replacement data.
#include <gtest/gtest.h>

#include "te/tecontrol/engine/vtcharsets.h"

namespace {

TEST(VtCharsets, DesignatorsByModelKindAndNrcMode) {
  // An expect of -1 means that nothing is designated. On 8-bit models 'B' and '1' return the
  // session's own charSet (6 gives 6), and an out-of-range 99 falls back to 0. 'A' is the
  // supplemental set until NRC mode makes it British.
  struct Row {
    uint8_t final;
    bool percent, eightBit, nrc;
    int charSet, expect;
  } rows[] = {
      {'0', false, false, false, 0, kVt7SetSpecialGraphics},
      {'A', false, false, false, 0, kVt7SetBritish},
      {'B', false, false, false, 0, kVt7SetAscii},
      {'K', false, false, true, 0, -1},
      {'0', false, true, false, 6, kVtSetSpecialGraphics},
      {'>', false, true, false, 0, kVtSetSpecialGraphics},
      {'B', false, true, false, 6, 6},
      {'1', false, true, false, 3, 3},
      {'<', false, true, false, 0, kVtSetSupplemental},
      {'A', false, true, false, 0, kVtSetSupplemental},
      {'A', false, true, true, 0, kVtSetBritish},
      {'K', false, true, false, 0, -1},
      {'K', false, true, true, 0, 6},
      {'`', false, true, true, 0, 8},
      {'Z', false, true, true, 0, 10},
      {'5', true, true, false, 0, kVtSetSupplemental},
      {'5', true, true, true, 0, -1},
      {'6', true, true, false, 0, -1},
      {'6', true, true, true, 0, 9},
      {'B', false, true, false, 99, 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(vtDesignatedSet(r.final, r.percent, r.eightBit, r.nrc, r.charSet), r.expect)
        << "final " << r.final << " percent " << r.percent << " 8bit " << r.eightBit << " nrc " << r.nrc;
}

// A position that is not replaced gives 512 plus the byte, so 'A' is 512 + 65 = 577. Sets 0 and 14
// replace nothing and take the same route.
TEST(VtCharsets, NationalSetsReplaceOnlyTheirTwelvePositions) {
  EXPECT_EQ(vtNrcGlyph(6, '['), 654);  // German A umlaut
  EXPECT_EQ(vtNrcGlyph(6, '~'), 737);  // German sharp s
  EXPECT_EQ(vtNrcGlyph(1, '#'), 668);  // British pound
  EXPECT_EQ(vtNrcGlyph(6, 'A'), 512 + 'A');
  EXPECT_EQ(vtNrcGlyph(6, 0x80 | '['), 654);  // bit 7 is not part of the position
  EXPECT_EQ(vtNrcGlyph(0, '['), 512 + '[');
  EXPECT_EQ(vtNrcGlyph(14, '['), 512 + '[');
}

TEST(VtCharsets, ReportDesignatorsRoundTrip) {
  for (int set = 0; set <= 15; ++set) {
    // "B" resolves to the session's charSet, here 0, so set 13 could not come back as 13.
    if (set == 13 || set == 0) continue;  // Danish and ASCII have no designator of their own: "B"
    std::string_view d = vtSetDesignator(set);
    // A two-character designator has the percent sign first and the final byte last.
    bool percent = d.size() == 2;
    // The condition comes down to NRC mode being on for sets 1 to 12 and off for 14 and 15:
    // national designators need the mode, whereas '5' after a percent sign is refused in it.
    EXPECT_EQ(
        vtDesignatedSet(d.back(), percent, true, set >= 1 && set <= 12 && set != 1 ? true : set == 1, 0),
        set == 14 && percent ? kVtSetSupplemental : set)
        << set;
  }
  EXPECT_EQ(vtSetDesignator(13), "B");
}

}  // namespace
