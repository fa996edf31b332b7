// The 5250 keyboard: typing rules per FFW, field exits, editing keys, AID keys and the system
// request, each against a small screen of fields.
#include "engine_fixture.h"

namespace e5test {
namespace {

struct Keyboard : EngineFixture {
  // One field at row 5, column 11 (its attribute at column 10), then a plain field at row 6.
  void Screen(uint16_t ffw, int length, const Bytes &content = {}, const Bytes &controlWords = {}) {
    Put(Cat({ClearUnit(), WTD(0, 0x18), SBA(25, 1), E("MSG"), SBA(5, 10), SF(ffw, length, 0x20, controlWords),
             content, SBA(6, 10), SF(0x4000, 5), IC(5, 11)}));
    ASSERT_TRUE(Negatives().empty());
    ASSERT_EQ(session.keyboardState, kKbUnlocked);
    host.sent.clear();
    host.events.clear();
  }
  Bytes Field(int n) const { return Range(5, 11, n); }
  int Column() const { return session.ColumnOf(session.currentAddress); }
  int Row() const { return session.RowOf(session.currentAddress); }
};

// Typing into a field of each shift: the bytes it holds afterwards and the operator error.
TEST_F(Keyboard, TypingObeysTheShiftOfTheField) {
  const struct {
    const char *name;
    uint16_t ffw;
    std::string text;
    Bytes field;
    const char *error;
  } table[] = {
      {"alpha", 0x4100, "Ab-,.", E("Ab-,."), ""},
      {"alpha refuses digits", 0x4100, "A1", E("A"), "0008"},
      {"numeric", 0x4300, "1+ ,.", E("1+ ,."), ""},
      {"numeric refuses letters", 0x4300, "1x", E("1"), "0009"},
      {"digits only refuses letters", 0x4500, "A", {0}, "0010"},
      {"signed numeric refuses the sign position", 0x4700, "12", E("12"), ""},
      {"device input refuses typing", 0x4600, "A", {0}, "0004"},
      {"monocase", 0x4020, "abc", E("ABC"), ""},
      {"any", 0x4000, "a1!", E("a1!"), ""},
  };
  for (auto &c : table) {
    SCOPED_TRACE(c.name);
    Screen(c.ffw, 5);
    Type(c.text);
    EXPECT_EQ(Field(static_cast<int>(c.field.size())), c.field);
    EXPECT_EQ(OperatorError(), c.error);
    if (*c.error) {
      EXPECT_TRUE(host.HasEvent("alarm"));
      // Error Reset restores the previous error line text.
      input.ProcessKey(keys::ErrorReset);
      EXPECT_EQ(Range(25, 1, 3), E("MSG"));
      EXPECT_EQ(session.keyboardState, kKbUnlocked);
    }
  }
}

TEST_F(Keyboard, ErrorLineShowsTheCodeInRed) {
  Screen(0x4500, 5);
  Type("A");
  EXPECT_EQ(Range(25, 1, 6), (Bytes{0x28, 0xF0, 0xF0, 0xF1, 0xF0, 0x20}));
  // Keys other than Help and Error Reset only sound the alarm now.
  host.events.clear();
  Type("1");
  EXPECT_EQ(Field(1), (Bytes{0}));
  EXPECT_TRUE(host.HasEvent("alarm"));
}

TEST_F(Keyboard, SignOnTheSignPositionAndFieldExits) {
  // Field Minus on the third position of a signed numeric field of 5 holding F1 F2.
  Screen(0x4700, 5, E("12"));
  Keys({keys::Right, keys::Right, keys::FieldMinus});
  EXPECT_EQ(Field(5), (Bytes{0x40, 0x40, 0xF1, 0xF2, 0x60}));
  EXPECT_EQ(OperatorError(), "");
  // Field Exit on the second position of a right-adjust zero-fill field of 4 holding F7.
  Screen(0x4005, 4, E("7"));
  Keys({keys::Right, keys::FieldExit});
  EXPECT_EQ(Field(4), E("0007"));
  EXPECT_EQ(Row(), 6);  // on to the next field
  // Field Plus leaves a blank sign.
  Screen(0x4700, 4, E("5"));
  Keys({keys::Right, keys::FieldPlus});
  EXPECT_EQ(Field(4), (Bytes{0x40, 0x40, 0xF5, 0x40}));
  // Field Minus in a numeric-only field zones its last digit.
  Screen(0x4300, 4, E("42"));
  Keys({keys::Right, keys::Right, keys::FieldMinus});
  EXPECT_EQ(Field(4), (Bytes{0xF4, 0xD2, 0, 0}));
  // ... is refused after a sign, and in an alphanumeric field.
  Screen(0x4300, 4, E("4-"));
  Keys({keys::Right, keys::Right, keys::FieldMinus});
  EXPECT_EQ(OperatorError(), "0026");
  Screen(0x4000, 4);
  input.ProcessKey(keys::FieldMinus);
  EXPECT_EQ(OperatorError(), "0016");
  // A mandatory-fill field refuses a field exit past its first position.
  Screen(0x4007, 4, E("12"));
  Keys({keys::Right, keys::FieldExit});
  EXPECT_EQ(OperatorError(), "0017");
}

TEST_F(Keyboard, AutoEnterAndMandatoryFields) {
  // Filling the last position of an auto-enter field sends Enter without a field exit.
  Screen(0x4080, 3);
  Type("ABC");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].data[2], 0xF1);
  // Enter with an empty mandatory-enter field: 0021 and the cursor on it.
  Screen(0x4008, 3);
  input.ProcessKey(keys::Tab);
  input.ProcessKey(keys::Enter);
  EXPECT_EQ(OperatorError(), "0021");
  EXPECT_EQ(Row(), 5);
  EXPECT_TRUE(host.sent.empty());
  // Leaving a begun mandatory-fill field: 0014.
  Screen(0x4007, 3);
  Type("A");
  input.ProcessKey(keys::Tab);
  EXPECT_EQ(OperatorError(), "0014");
}

TEST_F(Keyboard, HomeTwiceSendsRecordBackspace) {
  Screen(0x4000, 5);
  input.ProcessKey(keys::Tab);
  input.ProcessKey(keys::Home);
  EXPECT_EQ(Row(), 5);
  EXPECT_TRUE(host.sent.empty());
  input.ProcessKey(keys::Home);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].data[2], 0xF8);
}

TEST_F(Keyboard, InsertModeShiftsAndRefusesOverflow) {
  Screen(0x4000, 4, E("BCD"));
  Keys({keys::Insert});
  Type("A");
  EXPECT_EQ(Field(4), E("ABCD"));
  EXPECT_TRUE(host.HasEvent("insert on"));
  Type("X");
  EXPECT_EQ(OperatorError(), "0012");
  EXPECT_EQ(Field(4), E("ABCD"));
}

TEST_F(Keyboard, EditingKeys) {
  Screen(0x4000 | kFfwDup, 5, E("ABCDE"));
  Keys({keys::Right, keys::Delete});
  EXPECT_EQ(Field(5), Cat({E("ACDE"), {0}}));
  Keys({keys::EraseEof});
  EXPECT_EQ(Field(5), Cat({E("A"), {0, 0, 0, 0}}));
  Keys({keys::Dup});
  EXPECT_EQ(Field(2), (Bytes{0xC1, 0x1C}));
  EXPECT_EQ(Row(), 6);
  Keys({keys::BackTab, keys::Right, keys::Right, keys::Backspace});
  EXPECT_EQ(Field(3), (Bytes{0xC1, 0x1C, 0x1C}));
  Screen(0x4000, 5, E("ABC"));
  input.ProcessKey(keys::FieldMark);
  EXPECT_EQ(OperatorError(), "0019");
  // Cursor Select in a field that is not a cursor-select field, then in one.
  Screen(0x4000, 5);
  input.ProcessKey(keys::CursorSelect);
  EXPECT_EQ(OperatorError(), "0037");
  Screen(0x4000, 5, {}, {0x81, 0x02});
  input.ProcessKey(keys::CursorSelect);
  EXPECT_EQ(Field(1), (Bytes{0x6E}));
  input.ProcessKey(keys::CursorSelect);
  EXPECT_EQ(Field(1), (Bytes{0x6F}));
}

TEST_F(Keyboard, TypingOutsideAFieldAndLockedStates) {
  Screen(0x4000, 5);
  input.MoveCursorToCell(0, 24);  // row 1, column 1
  Type("A");
  EXPECT_EQ(OperatorError(), "0005");
  Put(Cat({WTD(0x20, 0x00)}));  // locks
  host.events.clear();
  Type("A");
  EXPECT_TRUE(host.HasEvent("alarm"));
}

TEST_F(Keyboard, SystemRequestSendsTheErrorLineText) {
  Screen(0x4000, 5);
  input.ProcessKey(keys::SysRequest);
  EXPECT_EQ(session.keyboardState, kKbSysReq);
  EXPECT_EQ(At(25, 1), 0x34);
  Type("STATUS");
  input.ProcessKey(keys::F1);
  EXPECT_EQ(OperatorError(), "0006");
  input.ProcessKey(keys::ErrorReset);
  input.ProcessKey(keys::SysRequest);
  Type("STATUS");
  input.ProcessKey(keys::Enter);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].flags, kFlagSysReq);
  EXPECT_EQ(host.sent[0].data, E("STATUS"));
  EXPECT_EQ(session.keyboardState, kKbUnlocked);
  EXPECT_EQ(Range(25, 1, 3), E("MSG"));
}

TEST_F(Keyboard, HelpInTheErrorStateSendsTheCode) {
  Screen(0x4500, 5);
  Type("A");
  input.ProcessKey(keys::Help);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].flags, kFlagHelp);
  EXPECT_EQ(host.sent[0].data, (Bytes{0x00, 0x10}));
  EXPECT_EQ(session.keyboardState, kKbHelpSent);
}

TEST_F(Keyboard, AttentionAndTestRequestRecords) {
  Screen(0x4000, 5);
  Keys({keys::Attention, keys::TestRequest});
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].flags, kFlagAttention);
  EXPECT_EQ(host.sent[1].flags, kFlagTestRequest);
  EXPECT_TRUE(host.sent[0].data.empty());
}

TEST_F(Keyboard, CursorKeysWrapAndFieldCursorModeJumpsBetweenFields) {
  Screen(0x4000, 5);
  input.MoveCursorToCell(0, 24);
  input.ProcessKey(keys::Up);
  EXPECT_EQ(Row(), 25);
  input.ProcessKey(keys::Down);
  EXPECT_EQ(Row(), 1);
  input.ProcessKey(keys::Left);
  EXPECT_EQ(Row(), 25);
  EXPECT_EQ(Column(), 80);
  input.ProcessKey(keys::Right);
  EXPECT_EQ(session.currentAddress, 0);
  session.table->fieldCursorMode = true;
  input.MoveCursorToCell(10, 21);  // row 4
  input.ProcessKey(keys::Down);
  EXPECT_EQ(Row(), 5);
  EXPECT_EQ(Column(), 11);
}

}  // namespace
}  // namespace e5test
