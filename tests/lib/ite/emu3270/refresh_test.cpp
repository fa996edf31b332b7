// The refresh of the presentation space into the host screen record, and the screen hash.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ite/emu3270/keyboard.h"
#include "ite/hostscreen.h"

namespace emu3270::test {
namespace {

class Refresh : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    h->screen = &screen;
    RefreshIfNeeded(*h);
  }
  // The window's character at a top-down row and column.
  char Shown(int row, int col) const {
    return char(screen.chars[screen.cellIndex(screen.screenRows - 1 - row, col)] & 0xFF);
  }
  void Mark(char c) {
    for (int r = 0; r < screen.screenRows; ++r)
      for (int col = 0; col < screen.screenCols; ++col) screen.chars[screen.cellIndex(r, col)] = uint8_t(c);
  }
  ite::HostScreen screen;
};

TEST_F(Refresh, OnlyTheChangedRangeIsRedrawn) {
  Feed({0xF5, 0xC3});
  RefreshIfNeeded(*h);
  Mark('#');
  // One cell at 100: only that cell is written.
  Feed({0xF1, 0xC3, 0x11, 0xC1, 0xE4, 0xC1});
  RefreshIfNeeded(*h);
  EXPECT_EQ(Shown(1, 20), 'A');
  EXPECT_EQ(Shown(1, 19), '#');
  EXPECT_EQ(Shown(1, 21), '#');
  // Cells 100 and 900: everything between is written as well.
  Mark('#');
  Feed({0xF1, 0xC3, 0x11, 0xC1, 0xE4, 0xC2, 0x11, 0x4E, 0xC4, 0xC3});
  RefreshIfNeeded(*h);
  EXPECT_EQ(Shown(1, 20), 'B');
  EXPECT_EQ(Shown(11, 20), 'C');
  EXPECT_EQ(Shown(5, 0), ' ');
  EXPECT_EQ(Shown(1, 19), '#');
  EXPECT_EQ(Shown(11, 21), '#');
}

TEST_F(Refresh, LastBufferPositionIsDrawn) {
  Feed({0xF5, 0xC3});
  RefreshIfNeeded(*h);
  Feed({0xF1, 0xC3, 0x11, 0x5D, 0x7F, 0xC9});
  RefreshIfNeeded(*h);
  EXPECT_EQ(Shown(23, 79), 'I');
}

TEST_F(Refresh, FieldsAttributesAndCursor) {
  // A non-display unprotected field at 0 (first position 1), a protected intensified field at 10.
  Feed({0xF5, 0xC3, 0x1D, 0x4C, 0xC1, 0xC2, 0x11, 0x40, 0x4A, 0x1D, 0xE8, 0xC3});
  RefreshIfNeeded(*h);
  EXPECT_EQ(Shown(0, 1), ' ');
  EXPECT_EQ(Shown(0, 2), ' ');
  EXPECT_EQ(Shown(0, 11), 'C');
  // A character typed into the non-display field shows the substitute in a partial refresh.
  h->nonDisplayChar = '*';
  StartSession(*h);
  h->cursorAddress = 3;
  QueueOrProcessKey(*h, 'Z');
  RefreshIfNeeded(*h);
  EXPECT_EQ(Shown(0, 3), '*');
  ShowFieldAttributes(*h, true);
  EXPECT_EQ(Shown(0, 10), 'P');
  EXPECT_EQ(Shown(0, 0), 'u');
  // While the keyboard is locked the window cursor sits on the last cell.
  QueueOrProcessKey(*h, 13);
  RefreshIfNeeded(*h);
  EXPECT_EQ(screen.cursorRow, 0);
  EXPECT_EQ(screen.cursorCol, 79);
}

TEST_F(Refresh, ScreenHashFollowsTheFieldLayoutOnly) {
  EXPECT_EQ(ScreenHash(nullptr), "");
  Feed({0xF5, 0xC3});
  EXPECT_EQ(ScreenHash(h.get()), "d41d8cd98f00b204e9800998ecf8427e");  // no fields: MD5 of nothing
  Feed({0xF5, 0xC3, 0x1D, 0x60, 0xC1, 0x11, 0x40, 0x4A, 0x1D, 0x40, 0xC2});
  const std::string first = ScreenHash(h.get());
  EXPECT_EQ(first.size(), 32u);
  Feed({0xF5, 0xC3, 0x1D, 0x60, 0xC5, 0xC6, 0x11, 0x40, 0x4A, 0x1D, 0x40, 0xC7});
  EXPECT_EQ(ScreenHash(h.get()), first);
  Feed({0xF5, 0xC3, 0x1D, 0x60, 0xC1, 0x11, 0x40, 0x4B, 0x1D, 0x40, 0xC2});
  EXPECT_NE(ScreenHash(h.get()), first);
  // Two sessions keep their own hash.
  Host3270 other;
  InitDataStream(other);
  const std::string empty = ScreenHash(&other);
  EXPECT_NE(ScreenHash(h.get()), empty);
  EXPECT_NE(h->hash, other.hash);
}

}  // namespace
}  // namespace emu3270::test
