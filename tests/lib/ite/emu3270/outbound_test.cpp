#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ite/emu3270/tn3270e.h"

namespace emu3270::test {
namespace {

using Outbound = EngineTest;

// "HELLO" in EBCDIC.
#define HELLO 0xC8, 0xC5, 0xD3, 0xD3, 0xD6

TEST_F(Outbound, EraseWriteAfterTn3270eHeader) {
  const auto rec = Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0xF5, 0xC3, 0x11, 0xC1, 0x50, HELLO});
  const Tn3270eOutcome o = DeliverTn3270eRecord(*h, rec.data(), rec.size(), 0);
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(Row(1).substr(0, 5), "HELLO");
  EXPECT_EQ(hooks.unlocks, 1);
}

// Without TN3270E a record starting with 0x00 is not a header: the command byte is reported
// invalid, and the following 0xF5 is not taken for an Erase/Write (the keyboard stays locked).
TEST_F(Outbound, LeadingZeroIsNoHeaderInPlainTn3270) {
  Feed({0x00, 0x00, 0x00, 0x00, 0x00, 0xF5, 0xC3, 0x11, 0xC1, 0x50, HELLO});
  EXPECT_TRUE(h->recordError);
  EXPECT_TRUE(hooks.Traced("DataFromNetwork (1)"));
  EXPECT_EQ(hooks.unlocks, 0);
}

TEST_F(Outbound, BufferAddressForms) {
  struct Row {
    uint8_t b1, b2;
    int address;
  } rows[] = {{0x40, 0x40, 0}, {0xC1, 0x50, 80}, {0x01, 0x00, 256}, {0x5D, 0x7F, 1919}, {0x07, 0x7F, 1919}};
  for (const auto &r : rows) EXPECT_EQ(DecodeBufferAddress(r.b1, r.b2), r.address);
  Feed({0xF1, 0x00, 0x11, 0x01, 0x00, 0xC1, 0x11, 0xC1, 0x50, 0xC2});
  EXPECT_EQ(h->ps[256], EbcdicToCode(0xC1));
  EXPECT_EQ(h->ps[80], EbcdicToCode(0xC2));
}

TEST_F(Outbound, EraseWriteSizesFollowTheModel) {
  h->model = 2;
  SetModelScreenSize(*h);
  Feed({0x7E, 0x00});
  EXPECT_EQ(h->rows, 32);
  EXPECT_EQ(h->size, 2560);
  Feed({0xF5, 0x00});
  EXPECT_EQ(h->rows, 24);
  h->fixedSize = true;
  Feed({0x7E, 0x00});
  EXPECT_EQ(h->rows, 24);
  h->fixedSize = false;
  h->model = 4;
  SetModelScreenSize(*h);
  Feed({0x0D, 0x00, 0x11, 0x01, 0x00, HELLO});  // 14-bit address on a 27 x 132 screen
  EXPECT_EQ(h->cols, 132);
  EXPECT_EQ(h->ps[256], EbcdicToCode(0xC8));
  EXPECT_EQ(GetTerminalTypeString(4, true), "IBM-3278-5-E");
  EXPECT_EQ(GetTerminalTypeString(9, false), "IBM-3278-2");
}

TEST_F(Outbound, StartFieldAndWcc) {
  // Protected field, then an unprotected field with MDT; WCC 0x01 later resets the MDT.
  Feed({0xF5, 0x00, 0x1D, 0x60, HELLO, 0x1D, 0x41, 0x13});
  EXPECT_TRUE(IsFieldAttribute(*h, 0));
  EXPECT_EQ(h->ps[0], 0xE0);
  EXPECT_EQ(h->ps[6], 0xC1);
  EXPECT_EQ(h->cursorAddress, 7);
  EXPECT_EQ(hooks.unlocks, 0);  // no keyboard restore in the WCC
  Feed({0xF1, 0x07});
  EXPECT_EQ(h->ps[6], 0xC0);
  EXPECT_EQ(hooks.unlocks, 1);
  EXPECT_EQ(hooks.beeps, 1);
}

TEST_F(Outbound, StartFieldExtendedAndSetAttribute) {
  Feed({0xF5, 0x00, 0x29, 0x02, 0xC0, 0x20, 0x42, 0xF2, 0x28, 0x41, 0xF2, 0xC1, 0x28, 0x00, 0x00, 0xC2,
        0x29, 0x01, 0x42, 0xF9});
  EXPECT_EQ(h->ps[0], 0xE0);
  EXPECT_EQ((h->attrs[0] >> 8) & 0xF, 3u);  // red
  EXPECT_EQ(h->attrs[1], kAttrReverse);
  EXPECT_EQ(h->attrs[2], 0u);
  EXPECT_EQ((h->attrs[3] >> 8) & 0xF, 11u);  // unknown colour: default
  EXPECT_EQ(h->ps[3], 0xC0);
}

TEST_F(Outbound, ModifyFieldChangesOnlyAnExistingField) {
  Feed({0xF5, 0x00, 0x1D, 0x60, HELLO, 0x11, 0x40, 0x40, 0x2C, 0x01, 0x42, 0xF4, 0x11, 0x40, 0x42, 0x2C, 0x01, 0xC0,
        0x00});
  EXPECT_EQ(h->ps[0], 0xE0);  // stays protected
  EXPECT_EQ((h->attrs[0] >> 8) & 0xF, 5u);
  EXPECT_EQ(h->ps[2], EbcdicToCode(0xC5));  // not a field: left alone
}

TEST_F(Outbound, ProgramTab) {
  // Fields: protected at 0, unprotected at 10, unprotected at 30.
  Feed({0xF5, 0x00, 0x1D, 0x60, 0x11, 0x40, 0x4A, 0x1D, 0x40, 0x11, 0x40, 0x5E, 0x1D, 0x40, 0x11, 0x40, 0x4B, HELLO,
        HELLO});
  // PT after an order nulls nothing and lands after the next unprotected field's attribute.
  Feed({0xF1, 0x00, 0x11, 0x40, 0x4C, 0x05, 0xC1});
  EXPECT_EQ(h->ps[31], EbcdicToCode(0xC1));
  EXPECT_EQ(Row(0).substr(11, 9), "HELLOHELL");
  // PT after data nulls to the next field attribute.
  Feed({0xF1, 0x00, 0x11, 0x40, 0x4B, 0xC1, 0x05, 0xC2});
  EXPECT_EQ(Row(0).substr(11, 9), std::string("A") + std::string(8, ' '));
  EXPECT_EQ(h->ps[12], 0);
  EXPECT_EQ(h->ps[31], EbcdicToCode(0xC2));
  EXPECT_EQ(h->ps[29], 0);
}

TEST_F(Outbound, RepeatToAddress) {
  Feed({0xF5, 0x00, 0x3C, 0x40, 0x40, 0x5C});  // stop = current address: whole buffer
  for (int a = 0; a < h->size; ++a) ASSERT_EQ(CodeToDisplay(h->ps[a]), '*');
  Feed({0xF5, 0x00, 0x11, 0x40, 0x45, 0x3C, 0x40, 0x4A, 0x08, 0xAD});
  EXPECT_EQ(h->ps[5], 0xAD);
  EXPECT_EQ(h->marks[9], kMarkGE);
  EXPECT_EQ(h->attrs[9] & kAttrGE, kAttrGE);
  EXPECT_EQ(h->ps[10], 0);
  EXPECT_EQ(h->bufferAddress, 10);
}

TEST_F(Outbound, EraseUnprotectedToAddressAndEau) {
  Feed({0xF5, 0x00, 0x1D, 0x60, HELLO, 0x1D, 0x41, HELLO, 0x1D, 0x60, HELLO});
  // EUA from the buffer address to itself nulls every unprotected position.
  Feed({0xF1, 0x00, 0x11, 0x40, 0x45, 0x12, 0x40, 0x45});
  EXPECT_EQ(Row(0).substr(0, 20), " HELLO       HELLO  ");
  Feed({0xF1, 0x00, 0x11, 0x40, 0x47, HELLO});
  hooks.unlocks = 0;
  Feed({0x6F, 0xF1, 0x00, 0xC1});  // bytes after EAU are not read
  EXPECT_EQ(Row(0).substr(0, 20), " HELLO       HELLO  ");
  EXPECT_EQ(h->ps[6], 0xC0);  // MDT reset
  EXPECT_EQ(h->cursorAddress, 7);
  EXPECT_EQ(hooks.unlocks, 1);
}

TEST_F(Outbound, WriteStructuredField3270ds) {
  Feed({0xF3, 0x00, 0x0B, 0x40, 0x00, 0xF1, 0xC3, 0x11, 0x40, 0x40, 0xC1, 0xC2});
  EXPECT_EQ(Row(0).substr(0, 2), "AB");
  EXPECT_EQ(hooks.unlocks, 1);
  Feed({0xF3, 0x00, 0x07, 0x40, 0x01, 0xF1, 0xC3, 0xC4});  // partition 1: nothing
  EXPECT_EQ(Row(0).substr(0, 2), "AB");
  EXPECT_EQ(hooks.unlocks, 1);
}

TEST_F(Outbound, StructuredFieldLengthZeroRunsToTheEnd) {
  Feed({0xF3, 0x00, 0x00, 0x40, 0x00, 0xF1, 0xC3, 0xC1});
  EXPECT_EQ(Row(0).substr(0, 1), "A");
}

// Malformed records: what was applied before the fault stays, the rest of the record is
// dropped with a trace naming the order, and the next record works again.
TEST_F(Outbound, MalformedCatalogue) {
  struct Case {
    const char *name;
    std::vector<uint8_t> record;
    const char *trace;
  } cases[] = {
      {"short SBA", Bytes({0xF5, 0xC2, 0xC1, 0x11, 0x40}), "SBA"},
      {"short SF", Bytes({0xF5, 0xC2, 0xC1, 0x1D}), "SF"},
      {"short SFE pairs", Bytes({0xF5, 0xC2, 0xC1, 0x29, 0x02, 0x42, 0xF2}), "SFE"},
      {"short SFE count", Bytes({0xF5, 0xC2, 0xC1, 0x29}), "SFE"},
      {"short MF", Bytes({0xF5, 0xC2, 0xC1, 0x2C, 0x01, 0x42}), "MF"},
      {"short RA", Bytes({0xF5, 0xC2, 0xC1, 0x3C, 0x40, 0x45}), "RA"},
      {"RA without character", Bytes({0xF5, 0xC2, 0xC1, 0x3C, 0x40, 0x45, 0x08}), "RA"},
      {"short GE", Bytes({0xF5, 0xC2, 0xC1, 0x08}), "GE"},
      {"short SA", Bytes({0xF5, 0xC2, 0xC1, 0x28, 0x41}), "SA"},
      {"SBA past the screen", Bytes({0xF5, 0xC2, 0xC1, 0x11, 0x7F, 0x7F, 0xC2}), "SBA: invalid address"},
      {"SBA 14-bit past the screen", Bytes({0xF5, 0xC2, 0xC1, 0x11, 0x3F, 0xFF, 0xC2}), "SBA: invalid address"},
      {"RA past the screen", Bytes({0xF5, 0xC2, 0xC1, 0x3C, 0x3F, 0xFF, 0xC2}), "RA: invalid address"},
      {"EUA past the screen", Bytes({0xF5, 0xC2, 0xC1, 0x12, 0x3F, 0xFF}), "EUA: invalid address"},
      {"SF length 1", Bytes({0xF3, 0x00, 0x01, 0x40}), "invalid length 1"},
      {"SF length 2", Bytes({0xF3, 0x00, 0x02, 0x40}), "invalid length 2"},
      {"SF too long", Bytes({0xF3, 0x00, 0x40, 0x40, 0x00, 0xF1}), "invalid length 64"},
      {"invalid command", Bytes({0x99, 0xC2, 0xC1}), "DataFromNetwork (1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    InitDataStream(*h);
    hooks.traces.clear();
    Feed(c.record);
    if (c.record[0] == 0xF5 || c.record[0] == 0x99) {
      EXPECT_EQ(Row(0).substr(0, 1), "A");
    }
    EXPECT_EQ(Row(0).substr(1, 1), " ");
    EXPECT_TRUE(hooks.Traced(c.trace));
    Feed({0xF1, 0xC2, 0x11, 0x40, 0x40, 0xC3});
    EXPECT_EQ(Row(0).substr(0, 1), "C");
  }
  // IC past the screen cannot happen: the buffer address is always inside it.
}

TEST_F(Outbound, RecordPastTheCapIsDroppedAndTheNextOneRuns) {
  std::vector<uint8_t> big(kRecordCap / 2, 0xC1);
  big[0] = 0xF5;
  big[1] = 0xC2;
  AssembleHostRecord(*h, big.data(), big.size(), false);
  AssembleHostRecord(*h, big.data(), big.size(), false);
  EXPECT_FALSE(AssembleHostRecord(*h, big.data(), 10, true));
  EXPECT_TRUE(hooks.Traced("dropped"));
  EXPECT_EQ(Row(0).substr(0, 1), " ");
  EXPECT_LE(h->record.capacity(), kRecordCap);
  Feed({0xF5, 0xC2, 0xC4});
  EXPECT_EQ(Row(0).substr(0, 1), "D");
}

TEST_F(Outbound, ReadBufferIgnoresOrdersAfterIt) {
  Feed({0xF5, 0x00, 0xC1});
  Feed({0xF2, 0x11, 0x40, 0x40, 0xC2});
  ASSERT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.records[0].size(), 1u + 2 + 1920);
  EXPECT_EQ(Row(0).substr(0, 1), "A");
}

TEST_F(Outbound, NonDisplayFieldsAreMaskedInDumps) {
  Feed({0xF5, 0x00, 0x1D, 0x4C, HELLO, 0x1D, 0x60});
  bool found = false;
  for (const auto &t : hooks.traces)
    if (t.rfind("Host buffer:", 0) == 0) {
      found = true;
      EXPECT_EQ(t.find("HELLO"), std::string::npos);
      EXPECT_NE(t.find("0000: CC 10 10 10 10 10 E0"), std::string::npos) << t.substr(0, 80);
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace emu3270::test
