// The format table on its own: adding fields, the searches and the read order.
#include "engine_fixture.h"

namespace e5test {
namespace {

struct Table : ::testing::Test {
  CFwsSession session{nullptr};
  CFieldTable *t = nullptr;
  void SetUp() override {
    session.SetSize(80, 25);
    session.Reset();
    t = session.table.get();
  }
  // Adds a field after a Set Buffer Address to (row, column) of its attribute.
  int Add(int row, int col, int length, uint16_t ffw = 0x4000, int resequence = 0x81) {
    session.lastOrder = 0x11;
    session.currentAddress = session.AddressOf(row, col);
    Sense sense{};
    const int r = t->AddField(ffw, length, resequence, false, false, false, &sense);
    last = sense;
    return r;
  }
  Sense last{};
  std::vector<int> ReadOrder(bool modifiedOnly = false) {
    t->ResetReadOrder();
    std::vector<int> out;
    while (FieldEntry *f = modifiedOnly ? t->NextReadModifiedField(false, false) : t->NextReadField(false, false))
      out.push_back(t->IndexOf(f));
    return out;
  }
};

TEST_F(Table, ExtentResults) {
  EXPECT_EQ(CheckFieldExtent(0, 25, 80, 5), 1);
  EXPECT_EQ(CheckFieldExtent(0, 25, 80, 2000), 1);
  EXPECT_EQ(CheckFieldExtent(0, 25, 80, 2001), -1);  // past the screen from address 0 too
  EXPECT_EQ(CheckFieldExtent(0, 25, 80, 10762), -1);
  EXPECT_EQ(CheckFieldExtent(1990, 25, 80, 10), 2);
  EXPECT_EQ(CheckFieldExtent(1991, 25, 80, 10), -1);
  EXPECT_EQ(CheckFieldExtent(100, 25, 80, 10), 0);
}

TEST_F(Table, FieldsWithoutAddressFollowTheLastOne) {
  EXPECT_EQ(Add(2, 1, 5), 0);
  session.lastOrder = 0;
  Sense sense{};
  EXPECT_EQ(t->AddField(0x4000, 3, 0x81, false, false, false, &sense), 0);
  EXPECT_EQ(t->entries[1].start, t->entries[0].start + 5 + 1);
  EXPECT_EQ(session.currentAddress, t->entries[1].start - 1);
}

TEST_F(Table, NextAndPreviousFieldWrapAndSkipBypass) {
  Add(2, 1, 5);
  Add(3, 1, 5, 0x4000 | kFfwBypass);
  Add(4, 1, 5);
  const int f0 = t->entries[0].start, f2 = t->entries[2].start;
  EXPECT_EQ(t->NextField(f0, true)->start, f2);
  EXPECT_EQ(t->NextField(f2 + 1, true)->start, f0);            // from inside the last: wraps
  EXPECT_EQ(t->NextField(session.lastAddress, true)->start, f0);  // after the last
  EXPECT_EQ(t->NextField(-1, false)->start, f0);
  EXPECT_EQ(t->PrevField(f2, true)->start, f0);
  EXPECT_EQ(t->PrevField(f0, true)->start, f2);  // from the first: wraps to the last
  EXPECT_EQ(t->PrevField(f2, false)->start, t->entries[1].start);
  EXPECT_EQ(t->FindField(f0 + 4), &t->entries[0]);
  EXPECT_EQ(t->FindField(f0 + 5), nullptr);
}

TEST_F(Table, ResequencedReadOrder) {
  // Resequence start 0: control words 0x80nn are ignored.
  Add(2, 1, 2, 0x4000, 3);
  Add(3, 1, 2);
  Add(4, 1, 2);
  EXPECT_EQ(ReadOrder(), (std::vector<int>{0, 1, 2}));
  // Resequence start 2 on four fields, field 2 naming field 4: fields 2 and 4, then the end.
  session.table->Clear(25);
  t->resequenceStart = 2;
  Add(2, 1, 2);
  Add(3, 1, 2, 0x4000, 4);
  Add(4, 1, 2);
  Add(5, 1, 2);
  EXPECT_EQ(ReadOrder(), (std::vector<int>{1, 3}));
  // A chain that leads back to a field already read ends instead of repeating.
  t->entries[3].next = 1;
  EXPECT_EQ(ReadOrder(), (std::vector<int>{1, 3}));
  // A resequence value of 0 names no field: the chain ends there.
  t->entries[1].next = -1;
  EXPECT_EQ(ReadOrder(), (std::vector<int>{1}));
  // A resequence start past the table reads nothing.
  t->resequenceStart = 9;
  EXPECT_TRUE(ReadOrder().empty());
}

TEST_F(Table, ModifiedCountFollowsTheMdtBits) {
  Add(2, 1, 2, 0x4000 | kFfwMdt);
  Add(3, 1, 2);
  EXPECT_EQ(t->modified, 1);
  t->SetModified(&t->entries[1], true);
  t->SetModified(&t->entries[1], true);
  EXPECT_EQ(t->modified, 2);
  EXPECT_EQ(ReadOrder(true), (std::vector<int>{0, 1}));
  t->ResetReadOrder();
  t->NextReadModifiedField(true, false);
  EXPECT_EQ(t->modified, 1);
  // Replacing an FFW moves the count with its MDT bit.
  EXPECT_EQ(Add(3, 1, 2, 0x4000), 2);
  EXPECT_EQ(t->modified, 0);
}

}  // namespace
}  // namespace e5test
