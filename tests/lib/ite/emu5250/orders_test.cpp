// Commands and orders of received records against the display buffer and the format table.
#include "engine_fixture.h"

namespace e5test {
namespace {

using Orders = EngineFixture;

// The session starts with 24 rows; Clear Unit adds the 25th, which becomes the error line. The
// alternate form then makes 132 * 28 = 3696 positions, so the last address is 3695.
TEST_F(Orders, ClearUnitMakesTwentyFiveRowsAndAlternateMakes132By28) {
  EXPECT_EQ(session.Rows(), 24);
  Put(ClearUnit());
  EXPECT_EQ(session.Columns(), 80);
  EXPECT_EQ(session.Rows(), 25);
  EXPECT_EQ(session.table->errorRow, 25);
  EXPECT_EQ(session.display[0], 0x20);
  Put({0x04, 0x20, 0x00});
  EXPECT_EQ(session.Columns(), 132);
  EXPECT_EQ(session.Rows(), 28);
  EXPECT_EQ(session.lastAddress, 132 * 28 - 1);
  EXPECT_TRUE(Negatives().empty());
  // A parameter other than 0x00, here 0x80, is refused before the size changes, so the screen
  // stays 132 columns wide.
  Put({0x04, 0x20, 0x80});
  ASSERT_EQ(Negatives().size(), 1u);
  EXPECT_EQ(Negatives()[0], (Bytes{0x10, 0x03, 0x01, 0x05}));
  EXPECT_EQ(session.Columns(), 132);
}

TEST_F(Orders, WriteToDisplayBuildsFieldsTextAndCursor) {
  // In the header order 0x03 counts the bytes that follow, and the third of them, 0x02, becomes
  // the resequence start.
  Put(Cat({ClearUnit(), WTD(0x00, 0x18), {0x01, 0x03, 0x00, 0x00, 0x02}, SBA(1, 2), E("Sign On"), SBA(5, 20),
           SF(0x4000, 10, 0x24), SBA(6, 20), SF(0x4000 | 0x0020, 8, 0x27), IC(5, 21)}));
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(Range(1, 2, 7), E("Sign On"));
  ASSERT_EQ(session.table->count(), 2);
  // The address set before SF is that of the attribute. With the attribute at column 20, the 10
  // data positions are columns 21 to 30, which puts the ending attribute on column 31.
  const FieldEntry &user = session.table->entries[0];
  EXPECT_EQ(user.start, session.AddressOf(5, 21));
  EXPECT_EQ(user.length, 10);
  EXPECT_EQ(At(5, 20), 0x24);               // attribute position
  EXPECT_EQ(At(5, 31), 0x20);               // normal attribute after the field
  EXPECT_EQ(session.table->resequenceStart, 2u);
  EXPECT_EQ(session.keyboardState, kKbUnlocked);
  EXPECT_EQ(session.currentAddress, session.AddressOf(5, 21));
  EXPECT_EQ(session.insertCursor, session.AddressOf(5, 21));
  EXPECT_EQ(host.caretRow, 5);
  EXPECT_EQ(host.caretCol, 21);
}

TEST_F(Orders, RepeatEraseAndTransparentData) {
  // Both end addresses are inclusive. The repeat fills columns 1 to 10 with 0xC1, then the erase
  // nulls columns 3 to 5, leaving two filled columns before the gap and five after it.
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(2, 1), {0x02, 2, 10, 0xC1}, SBA(2, 3), {0x03, 2, 5, 0x02, 0xFF}}));
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(Range(2, 1, 10), (Bytes{0xC1, 0xC1, 0, 0, 0, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1}));
  // 0xFF in transparent data leaves its position and moves on.
  Put(Cat({WTD(0, 0), SBA(2, 1), {0x10, 0x00, 0x03, 0x11, 0xFF, 0x04}}));
  EXPECT_TRUE(Negatives().empty());
  // 0x11 and 0x04 are stored as data here, although outside transparent data they would start an
  // SBA and a command. Column 2 still shows the 0xC1 of the earlier repeat.
  EXPECT_EQ(Range(2, 1, 4), (Bytes{0x11, 0xC1, 0x04, 0}));
}

TEST_F(Orders, StartOfFieldAtAddressZeroAndOnTheLastPosition) {
  // Column 0 of row 1 lets a field start on address 0, where no position is left for its
  // attribute. The data takes addresses 0 to 4 and the ending attribute falls on address 5, column
  // 6.
  Put(Cat({ClearUnit(), WTD(0, 0x18), SBA(1, 0), SF(0x4000, 5)}));
  EXPECT_TRUE(Negatives().empty());
  ASSERT_EQ(session.table->count(), 1);
  EXPECT_EQ(session.table->entries[0].start, 0);
  EXPECT_EQ(At(1, 6), 0x20);
  // A field whose data ends on the last address gets no ending attribute.
  Put(Cat({WTD(0, 0x18), SBA(25, 70), SF(0x4000, 10, 0x22)}));
  EXPECT_TRUE(Negatives().empty());
  ASSERT_EQ(session.table->count(), 2);
  // The attribute is at column 70 and the data fills columns 71 to 80, so the position after the
  // field would be off the screen. The count is 2 because a Write to Display without Clear Unit
  // keeps the earlier field.
  EXPECT_EQ(session.table->entries[1].last(), session.lastAddress);
  EXPECT_EQ(At(25, 70), 0x22);
}

TEST_F(Orders, ControlCharactersOfWriteToDisplay) {
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(3, 10), SF(0x4000 | kFfwMdt, 3), E("ABC"), SBA(4, 10),
           SF(0x4000 | kFfwBypass | kFfwMdt, 3), E("XYZ")}));
  ASSERT_EQ(session.table->count(), 2);
  // The modified count includes bypass fields, so both fields count here.
  ASSERT_EQ(session.table->modified, 2);
  host.events.clear();
  // CC1 0x20 locks the keyboard and clears the pending AID, MDT bits stay.
  session.pendingAid = keys::Enter;
  Put(Cat({WTD(0x20, 0x00)}));
  EXPECT_EQ(session.pendingAid, 0);
  EXPECT_EQ(session.table->modified, 2);
  // CC1 0xA0: MDT off and data nulled in every non-bypass field.
  Put(Cat({WTD(0xA0, 0x00)}));
  EXPECT_EQ(Range(3, 11, 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(Range(4, 11, 3), E("XYZ"));
  // Only the field on row 3 lost its MDT bit; the bypass field on row 4 keeps both its data and
  // its bit, so the count goes from 2 to 1.
  EXPECT_EQ(session.table->modified, 1);
  // CC2 0x48 unlocks but leaves the cursor where it is.
  session.currentAddress = session.AddressOf(2, 2);
  Put(Cat({WTD(0x00, 0x48)}));
  EXPECT_EQ(session.keyboardState, kKbUnlocked);
  EXPECT_EQ(session.currentAddress, session.AddressOf(2, 2));
  // CC2 0x08 without IC or MC: the start of the first non-bypass field.
  Put(Cat({WTD(0x00, 0x08)}));
  // The attribute of that field is at column 10, so the cursor goes to its first data position,
  // column 11.
  EXPECT_EQ(session.currentAddress, session.AddressOf(3, 11));
  // ... and address 0 on a screen without input fields.
  Put(Cat({ClearUnit(), WTD(0x00, 0x08)}));
  EXPECT_EQ(session.currentAddress, 0);
  // Alarm and message light bits.
  host.events.clear();
  Put(Cat({WTD(0x00, 0x07)}));
  EXPECT_TRUE(host.HasEvent("alarm"));
  EXPECT_TRUE(host.HasEvent("message on"));
}

TEST_F(Orders, WriteErrorCodeKeepsTheErrorLineAndHonoursItsCursor) {
  Put(Cat({ClearUnit(), WTD(0, 0x18), SBA(25, 1), E("previous")}));
  // The IC sits in the middle of the message but does not move the place where text is written:
  // both parts end up side by side on the error line, and only the caret goes to row 3, column 7.
  Put(Cat({{0x04, 0x21}, E("CPF1234"), IC(3, 7), E(" bad")}));
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(Range(25, 1, 11), E("CPF1234 bad"));
  EXPECT_EQ(host.caretRow, 3);
  EXPECT_EQ(host.caretCol, 7);
  EXPECT_EQ(session.keyboardState, kKbError);
  EXPECT_TRUE(host.HasEvent("lock ii"));
  input.ProcessKey(keys::ErrorReset);
  // The old text can come back only if it was saved before the message overwrote it.
  EXPECT_EQ(Range(25, 1, 8), E("previous"));
  EXPECT_EQ(session.keyboardState, kKbUnlocked);
}

TEST_F(Orders, RollMovesRowsAndNullsTheVacatedOnes) {
  Put(Cat({ClearUnit(), WTD(0, 0)}));
  // Row r is marked with 0xC0 + r, so each byte found later tells which row it came from.
  for (int r = 1; r <= 12; ++r) session.display[session.AddressOf(r, 1)] = static_cast<uint8_t>(0xC0 + r);
  Put({0x04, 0x23, 0x03, 2, 10});  // up by 3, rows 2 ... 10
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(At(1, 1), 0xC1);
  // Row 2 receives row 5 and row 7 receives row 10. Rows 8 to 10 have no source inside the area
  // and become null, while rows 1 and 11 lie outside it and stay.
  EXPECT_EQ(At(2, 1), 0xC5);
  EXPECT_EQ(At(7, 1), 0xCA);
  for (int r = 8; r <= 10; ++r) EXPECT_EQ(At(r, 1), 0) << r;
  EXPECT_EQ(At(11, 1), 0xCB);
  // The high bit of 0x82 means down and the rest is the count. Row 4 receives row 2, which held
  // 0xC5 after the first roll.
  Put({0x04, 0x23, 0x82, 2, 10});  // down by 2
  EXPECT_EQ(At(2, 1), 0);
  EXPECT_EQ(At(4, 1), 0xC5);
}

TEST_F(Orders, StartOfHeaderSetsSwitchesAndRefusesAnErrorRowOffTheScreen) {
  // Of the seven header bytes, the first carries the cursor mode bit 0x10, the fourth the error
  // row 0x18 = 24, and the last three the key switches.
  Put(Cat({ClearUnit(), WTD(0, 0), {0x01, 0x07, 0x10, 0x00, 0x00, 0x18, 0x00, 0x00, 0x04}}));
  EXPECT_TRUE(Negatives().empty());
  EXPECT_TRUE(session.table->fieldCursorMode);
  EXPECT_EQ(session.table->errorRow, 0x18);
  EXPECT_EQ(session.table->keySwitches, 4u);
  Put(Cat({WTD(0, 0), {0x01, 0x04, 0x00, 0x00, 0x00, 26}}));
  ASSERT_EQ(Negatives().size(), 1u);
  EXPECT_EQ(Negatives()[0], (Bytes{0x10, 0x05, 0x01, 0x2B}));
  // L = 2: the reserved byte is skipped.
  Put(Cat({WTD(0, 0), {0x01, 0x02, 0x00, 0x00}, E("A")}));
  // The negative response counted here is still the one for row 26. The "A" on the first position
  // shows that both header bytes were consumed and neither was written as text.
  EXPECT_EQ(Negatives().size(), 1u);
  EXPECT_EQ(At(1, 1), 0xC1);
}

// One failing record per sense code; the screen keeps what came before the failure and
// nothing after it.
struct SenseCase {
  const char *name;
  Bytes data;  // after Clear Unit and WTD(0, 0)
  Sense sense;
  bool atEnd = false;  // the case needs the record to end there
};

TEST_F(Orders, EachInvalidCaseSendsItsSenseCode) {
  const SenseCase cases[] = {
      {"unsupported order", {0x1F}, kSenseCommand},
      {"unsupported command", {0x04, 0x99}, kSenseCommand},
      {"WSF not a query", {0x04, 0xF3, 0x00, 0x05, 0xD9, 0x71, 0x00}, kSenseWsf},
      {"SBA cut", {0x11, 0x01}, kSensePremature, true},
      {"ESC at end", {0x04}, kSensePremature, true},
      {"SF cut", {0x1D, 0x40, 0x00, 0x20}, kSensePremature, true},
      {"TD cut", {0x10, 0x00, 0x05, 1, 2}, kSensePremature, true},
      {"SBA column 81", {0x11, 0x01, 81}, kSenseRowCol},
      {"IC row 26", {0x13, 26, 1}, kSenseRowCol},
      {"RA backwards", Cat({SBA(3, 3), {0x02, 3, 1, 0xC1}}), kSenseBackwards},
      {"EA backwards", Cat({SBA(3, 3), {0x03, 3, 1, 0x02, 0xFF}}), kSenseBackwards},
      {"field length 0", Cat({SBA(3, 3), SF(0x4000, 0)}), kSenseFieldLength},
      {"signed numeric length 1", Cat({SBA(3, 3), SF(0x4700, 1)}), kSenseFieldLength},
      {"field before another", Cat({SBA(5, 3), SF(0x4000, 5), SBA(3, 3), SF(0x4000, 5)}), kSenseFieldOverlap},
      {"field past the screen", Cat({SBA(25, 75), SF(0x4000, 10)}), kSensePastScreen},
      {"data past the end", Cat({SBA(25, 80), E("AB")}), kSensePastScreen},
      {"TD past the end", Cat({SBA(25, 79), {0x10, 0x00, 0x03, 1, 2, 3}}), kSensePastEnd},
      {"SOH length 8", {0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}, kSenseHeader},
      {"roll top after bottom", {0x04, 0x23, 0x01, 5, 4}, kSenseRoll},
      {"roll more than the rows", {0x04, 0x23, 0x05, 2, 4}, kSenseRoll},
      {"attribute without 0x20", Cat({SBA(3, 3), {0x1D, 0x40, 0x00, 0x10, 0x00, 0x05}}), kSenseAttribute},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    // The trailing "Z" (0xE9) is a probe: it must not reach the screen once an order has failed.
    // Cases about a cut record go without it, since it could complete the order; 0x11 0x01 0xE9
    // would be an SBA to column 233 instead of a premature end. Clear Unit makes every case start
    // from the same screen.
    Put(Cat({ClearUnit(), WTD(0, 0), c.data, c.atEnd ? Bytes{} : E("Z")}));
    const auto neg = Negatives();
    ASSERT_EQ(neg.size(), 1u);
    EXPECT_EQ(neg[0], Sense4(c.sense));
    for (uint8_t b : session.display) EXPECT_NE(b, 0xE9) << "data after a failure was written";
  }
}

TEST_F(Orders, TwoHundredFiftySixFieldsAreAcceptedAndTheNextIsRefused) {
  Bytes wtd = Cat({ClearUnit(), {0x04, 0x20, 0x00}, WTD(0, 0)});
  for (int i = 0; i < 256; ++i) {
    // Ten fields per row, 13 columns apart, need the 132-column screen. Each takes at most 7
    // positions with its two attributes, so neighbours never overlap. The last one, i = 255, is at
    // row 26, column 66.
    const int row = 1 + i / 10, col = 1 + (i % 10) * 13;
    wtd = Cat({wtd, SBA(row, col), SF(0x4000, 5)});
  }
  Put(wtd);
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(session.table->count(), 256);
  // This position lies after all the existing fields and on the screen, so the count is the only
  // reason left to refuse the field.
  Put(Cat({WTD(0, 0), SBA(27, 100), SF(0x4000, 5)}));
  ASSERT_EQ(Negatives().size(), 1u);
  EXPECT_EQ(Negatives()[0], (Bytes{0x10, 0x05, 0x01, 0x29}));
}

TEST_F(Orders, SecondStartOfFieldAtTheSameStartReplacesOnlyTheFfw) {
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(3, 3), SF(0x4000, 5), SBA(3, 3), SF(0x4000 | kFfwBypass, 9)}));
  EXPECT_TRUE(Negatives().empty());
  ASSERT_EQ(session.table->count(), 1);
  // The second order asks for length 9 and bypass; the bypass bit is taken, but the length stays
  // 5.
  EXPECT_EQ(session.table->entries[0].length, 5);
  EXPECT_TRUE(session.table->entries[0].bypass());
}

TEST_F(Orders, RecordOfOnlyOrdersPaints) {
  Put(Cat({ClearUnit()}));
  // The runs of Clear Unit are dropped first, so those found below come from the record without a
  // command.
  host.runs.clear();
  Put(Cat({SBA(2, 2), E("HI")}));
  EXPECT_EQ(Range(2, 2, 2), E("HI"));
  EXPECT_FALSE(host.runs.empty());
}

}  // namespace
}  // namespace e5test
