// Records, opcodes and replies: header checks, the receive buffer's bound, invitations, every
// read reply form, Read Screen, the query reply and Save/Restore Screen.
#include <cstring>

#include "engine_fixture.h"

namespace e5test {
namespace {

using Records = EngineFixture;

TEST_F(Records, ShortRecordsAndBadVariableHeadersAreRefused) {
  // Nine bytes are one short of the smallest header: six fixed bytes and a variable part of four.
  // Such a record is counted as dropped but gets no reply.
  const Bytes shortRecord = {0x00, 0x09, 0x12, 0xA0, 0, 0, 4, 0, 0};
  Feed(shortRecord);
  EXPECT_EQ(ds.recordsDropped, 1u);
  EXPECT_TRUE(host.sent.empty());
  // A variable header that claims more than the record holds.
  Bytes r = Record(3, {0x04, 0x40});
  // Byte 6 is the length of the variable header, counted from that byte. 0x20 would put the data
  // at offset 38, beyond the end, and this time a negative response goes out as well.
  r[6] = 0x20;
  Feed(r);
  EXPECT_EQ(ds.recordsDropped, 2u);
  ASSERT_EQ(Negatives().size(), 1u);
  EXPECT_EQ(Negatives()[0], Sense4(kSensePremature));
  // A length field that disagrees with the record is only traced.
  Bytes mismatch = Record(3, ClearUnit());
  mismatch[1] = 0x30;
  Feed(mismatch);
  EXPECT_EQ(session.Rows(), 25);
}

TEST_F(Records, DataStartsAfterTheVariableHeader) {
  Bytes r = Record(3, {0xAA, 0xBB, 0x04, 0x40});
  // The data now starts at 6 + 6 = 12. Were the longer header ignored, 0xAA 0xBB would be read as
  // data ahead of the Clear Unit.
  r[6] = 0x06;  // two more header bytes
  Feed(r);
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(session.Rows(), 25);
}

TEST_F(Records, LongRecordsGrowTheBufferAndPastTheCapAreDropped) {
  // A Write to Display of 20,000 data bytes (more than the first 8,192 bytes of buffer).
  Bytes data = Cat({ClearUnit(), {0x04, 0x20, 0x00}, WTD(0, 0)});
  // These 3,000 characters fit the 3,696 positions of the 132 by 28 screen; the 2,000 positions of
  // 80 by 25 would be overrun and the record refused.
  data.insert(data.end(), 3000, 0xC1);
  Bytes big = Record(3, data);
  // Arrives in pieces, as the connection reads it.
  for (size_t i = 0; i < big.size(); i += 1000)
    ds.ReceiveBytes(big.data() + i, std::min<size_t>(1000, big.size() - i), i + 1000 >= big.size());
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(At(1, 1), 0xC1);
  Bytes huge(kReceiveCap + 100, 0xC2);
  huge[0] = 0;
  ds.ReceiveBytes(huge.data(), huge.size(), true);
  EXPECT_EQ(ds.recordsDropped, 1u);
  ASSERT_EQ(Negatives().size(), 1u);
  // The bound holds for the buffer itself: the excess is not stored first and dropped later.
  EXPECT_LE(session.receive.size(), kReceiveCap);
  // The next record is read normally.
  Put(ClearUnit());
  // The screen had 28 rows until now, so 25 proves that this record was processed and nothing of
  // the dropped one was left in front of it.
  EXPECT_EQ(session.Rows(), 25);
}

TEST_F(Records, CancelInviteIsAnsweredAndSilencesTheTerminalUntilInvited) {
  Feed(Record(kOpCancelInvite, {}));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Last().opcode, kOpCancelInvite);
  EXPECT_TRUE(Last().data.empty());
  EXPECT_EQ(session.invited, 0);
  // Without an invitation the attention record is discarded, not queued: after the Invite below,
  // only the second call adds a record.
  ds.SendAttention();
  // Copies the valid reply with one byte changed. In the cases below, offset 5 holds the columns,
  // 7 the rows, 21 the error row and 26 the field count; the field entries start at 27, with the
  // next index at byte 6 of an entry.
  EXPECT_EQ(host.sent.size(), 1u);
  Feed(Record(kOpInvite, {}));
  ds.SendAttention();
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(Last().flags, kFlagAttention);
}

TEST_F(Records, OutputOnlyWithoutEscIsIgnoredAndMessageLightFollowsItsOpcodes) {
  // The data starts with an SBA instead of ESC; under this opcode it is skipped without a negative
  // response.
  Feed(Record(kOpOutputOnly, SBA(1, 1)));
  EXPECT_TRUE(Negatives().empty());
  Feed(Record(kOpOutputOnly, ClearUnit()));
  EXPECT_EQ(session.Rows(), 25);
  Feed(Record(kOpMessageOn, {}));
  EXPECT_TRUE(host.HasEvent("message on"));
  Feed(Record(kOpMessageOff, {}));
  EXPECT_TRUE(host.HasEvent("message off"));
  Feed(Record(0x33, {}));
  // This covers all the records above, including the unknown opcode 0x33, which is ignored without
  // a reply.
  EXPECT_TRUE(host.sent.empty());
}

// The table takes both ends of each function key range: 1120 to 1131 give 0x31 to 0x3C, and 1132
// to 1143 give 0xB1 to 0xBC. A result of 0 means the key has no AID.
TEST(Aid, KeyCodesMapToTheirAidBytes) {
  const struct {
    int key;
    uint8_t aid;
  } table[] = {{1120, 0x31}, {1131, 0x3C}, {1132, 0xB1}, {1143, 0xBC}, {1144, 0x6C}, {1145, 0x6E},
               {1146, 0x6B}, {1148, 0xBD}, {1169, 0xF1}, {1170, 0x3F}, {1171, 0x50}, {1172, 0xF5},
               {1173, 0xF4}, {1176, 0xF8}, {1178, 0xF6}, {257, 0xF3},  {1151, 0},    {1156, 0},
               {1157, 0},    {65, 0}};
  for (auto &t : table) EXPECT_EQ(TnKeyToAID(t.key), t.aid) << t.key;
}

// A coded run is 0x11, the byte, the count. Three equal bytes stay plain because coding them would
// save nothing; four are coded. 0x11 itself must be coded even when alone, or the decoder would
// take it for the start of a run.
TEST(RunLength, CodesRunsAndEscapesALone0x11) {
  const struct {
    Bytes plain, coded;
  } table[] = {
      {{0x11}, {0x11, 0x11, 0x01}},
      {{1, 2, 3}, {1, 2, 3}},
      {{5, 5, 5}, {5, 5, 5}},
      {{5, 5, 5, 5}, {0x11, 5, 4}},
      {{0x11, 0x11, 0x11, 0x11, 0x11}, {0x11, 0x11, 5}},
      {{7, 0x11, 7}, {7, 0x11, 0x11, 0x01, 7}},
  };
  for (auto &t : table) {
    Bytes coded;
    EXPECT_EQ(RunLengthEncode(t.plain.data(), t.plain.size(), &coded), t.coded.size());
    EXPECT_EQ(coded, t.coded);
    Bytes back(t.plain.size());
    EXPECT_EQ(RunLengthDecode(coded.data(), coded.size(), back.data(), back.size()), (long)t.plain.size());
    EXPECT_EQ(back, t.plain);
  }
  Bytes run300(300, 0);
  Bytes coded;
  RunLengthEncode(run300.data(), run300.size(), &coded);
  // The count is a single byte, so a run of 300 is split into 255 and 45.
  EXPECT_EQ(coded, (Bytes{0x11, 0, 255, 0x11, 0, 45}));
  uint8_t out[4];
  // Nine bytes would be decoded into a buffer of four; the decoder reports -1 instead of writing a
  // shortened run.
  const Bytes overflow = {0x11, 1, 9};
  EXPECT_EQ(RunLengthDecode(overflow.data(), overflow.size(), out, sizeof out), -1);
  // The record ends before the count of the run.
  const Bytes cut = {0x11, 1};
  EXPECT_EQ(RunLengthDecode(cut.data(), cut.size(), out, sizeof out), -1);
}

// A sign-on screen: a user field, a signed numeric field, a null MDT field and a bypass field.
struct Replies : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    Put(Cat({ClearUnit(), WTD(0, 0x18), SBA(5, 10), SF(0x4000, 6), SBA(6, 10), SF(0x4700, 3), SBA(7, 10),
             SF(0x4000 | kFfwMdt, 4), SBA(8, 10), SF(0x4000 | kFfwBypass, 2), E("BY"), IC(5, 11)}));
    ASSERT_TRUE(Negatives().empty());
    // Each test then counts only the replies it caused itself.
    host.sent.clear();
  }
};

TEST_F(Replies, ReadMdtFieldsSendsModifiedFieldsWithSignAndNulls) {
  Type("QSEC");
  input.ProcessKey(keys::Tab);
  Type("12");
  ASSERT_EQ(OperatorError(), "");
  // A minus on the sign position, as Field Minus leaves it.
  session.display[session.AddressOf(6, 13)] = 0x60;
  Put({0x04, 0x52, 0x00, 0x00});
  EXPECT_TRUE(host.sent.empty());  // waits for an AID key
  input.ProcessKey(keys::Enter);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Last().opcode, kOpPutGet);
  // The header is the cursor position and the AID. The first field drops its two trailing nulls.
  // The minus on the sign position is not sent but zones the last digit, F2 to D2. The third field
  // has its MDT bit but only nulls, so just its address goes out; the bypass field has no MDT bit
  // and is absent.
  const Bytes expect = Cat({{6, 13, 0xF1}, SBA(5, 11), E("QSEC"), SBA(6, 11), {0xF1, 0xD2}, SBA(7, 11)});
  EXPECT_EQ(Last().data, expect);
  EXPECT_EQ(session.table->modified, 0);
  EXPECT_EQ(session.pendingRead, 0u);
}

TEST_F(Replies, ReadInputFieldsSendsEveryFieldWithNullsAsBlanks) {
  Type("AB");
  Put({0x04, 0x42, 0x00, 0x00});
  input.ProcessKey(keys::Enter);
  ASSERT_EQ(host.sent.size(), 1u);
  // Here no addresses are sent, so the host can tell fields apart only by their lengths: 6 + 3 + 4
  // + 2 bytes, unmodified and bypass fields included.
  const Bytes expect = Cat({{5, 13, 0xF1}, E("AB    "), E("   "), E("    "), E("BY")});
  EXPECT_EQ(Last().data, expect);
}

TEST_F(Replies, CommandKeySwitchesAndNonDataKeysSendTheHeaderAlone) {
  Put(Cat({WTD(0, 0x18), {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0x04}, SBA(5, 10), SF(0x4000, 6)}));
  host.sent.clear();
  Type("X");
  Put({0x04, 0x52, 0x00, 0x00});
  input.ProcessKey(keys::F1 + 2);  // F3, whose switch bit is set
  ASSERT_EQ(host.sent.size(), 1u);
  // Switch value 0x04 is the third bit from the right and belongs to F3. The typed "X" moved the
  // cursor to column 12 but is itself left out of the reply.
  EXPECT_EQ(Last().data, (Bytes{5, 12, 0x33}));
  Put(Cat({WTD(0, 0x18), {0x04, 0x52, 0x00, 0x00}}));
  host.sent.clear();
  input.ProcessKey(keys::PA1);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Last().data.size(), 3u);
  EXPECT_EQ(Last().data[2], 0x6C);
}

TEST_F(Replies, ReadImmediateAlternateKeepsNullsAndReadScreenSendsTheBuffer) {
  Type("A");
  Put({0x04, 0x83});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Last().opcode, kOpReadImmediate);
  // This read is answered at once, without waiting for a key, and its reply has no cursor and AID
  // bytes in front.
  EXPECT_EQ(Last().data, Cat({SBA(5, 11), {0xC1}, SBA(7, 11)}));
  Put({0x04, 0x62});
  EXPECT_EQ(Last().opcode, kOpReadScreen);
  EXPECT_EQ(Last().data, session.display);
}

TEST_F(Replies, QueryReplyDescribesTheDevice) {
  Put({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00});
  ASSERT_EQ(host.sent.size(), 1u);
  const Bytes &r = Last().data;
  ASSERT_EQ(r.size(), 61u);
  EXPECT_EQ(Last().opcode, kOpPutGet);
  EXPECT_EQ(r[2], 0x88);
  // The length 0x3A is 58 and counts from byte 3, where it starts, to the end of the 61 bytes.
  EXPECT_EQ(r[4], 0x3A);
  EXPECT_EQ(r[5], 0xD9);
  EXPECT_EQ(r[6], 0x70);
  EXPECT_EQ(r[29], 0x01);
  EXPECT_EQ(Bytes(r.begin() + 30, r.begin() + 37), E("3179002"));
  EXPECT_EQ(r[44], 0x01);
  EXPECT_EQ(r[50], 0x11);
  host.emulation = 1;
  Put({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00});
  // The reply is fetched again through Last() because r was bound to the first one.
  EXPECT_EQ(Bytes(Last().data.begin() + 30, Last().data.begin() + 37), E("34770FC"));
  EXPECT_EQ(Last().data[50], 0x51);
  Put({0x04, 0xF3, 0x00, 0x05});
  EXPECT_EQ(Negatives().back(), Sense4(kSensePremature));
}

TEST_F(Replies, SaveAndRestoreScreenRoundTrip) {
  Type("ZZ");
  session.display[session.AddressOf(10, 10)] = 0x11;  // a lone 0x11
  const Bytes before = session.display;
  const auto fieldsBefore = session.table->entries;
  Put({0x04, 0x02, 0x04, 0x40});  // the Clear Unit after Save Screen is not interpreted
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Last().opcode, kOpSaveScreen);
  EXPECT_EQ(session.display, before);
  // The record is copied because later replies change what Last() returns. It begins with the
  // Restore Screen command, so it can be fed back as it is.
  Bytes saved = Last().data;
  ASSERT_GE(saved.size(), 30u);
  EXPECT_EQ(saved[0], 0x04);
  EXPECT_EQ(saved[1], 0x12);
  // The length in bytes 2 and 3 leaves out the first four bytes.
  EXPECT_EQ(((saved[2] << 8) | saved[3]) + 4, (int)saved.size());
  // The lone 0x11 is coded as 11 11 01.
  bool escaped = false;
  for (size_t i = 0; i + 2 < saved.size(); ++i)
    if (saved[i] == 0x11 && saved[i + 1] == 0x11 && saved[i + 2] == 0x01) escaped = true;
  EXPECT_TRUE(escaped);
  // Changing to 132 by 28 makes the restore bring back the screen size too, not just the contents.
  Put(Cat({ClearUnit(), {0x04, 0x20, 0x00}}));
  EXPECT_EQ(session.Columns(), 132);
  Put(saved);
  EXPECT_TRUE(Negatives().empty());
  EXPECT_EQ(session.Columns(), 80);
  EXPECT_EQ(session.display, before);
  ASSERT_EQ(session.table->count(), (int)fieldsBefore.size());
  for (size_t i = 0; i < fieldsBefore.size(); ++i) {
    EXPECT_EQ(session.table->entries[i].start, fieldsBefore[i].start);
    EXPECT_EQ(session.table->entries[i].ffw, fieldsBefore[i].ffw);
  }
}

TEST_F(Replies, RestoreKeepsTheResequenceChain) {
  // Fields are numbered from 1 in the data stream and from 0 in the table. Start 2 and the control
  // word 0x80 0x04 on the second field therefore read as indexes 1 and 3.
  Put(Cat({WTD(0, 0x18), {0x01, 0x03, 0x00, 0x00, 0x02}, SBA(3, 2), SF(0x4000, 2), SBA(4, 2),
           SF(0x4000, 2, 0x20, {0x80, 0x04}), SBA(5, 2), SF(0x4000, 2), SBA(6, 2), SF(0x4000, 2)}));
  ASSERT_TRUE(Negatives().empty());
  host.sent.clear();
  Put({0x04, 0x02});
  const Bytes saved = Last().data;
  // This empties the table, so the chain can come only from the saved record.
  Put(ClearUnit());
  Put(saved);
  ASSERT_TRUE(Negatives().empty());
  CFieldTable &t = *session.table;
  t.ResetReadOrder();
  std::vector<int> order;
  while (FieldEntry *f = t.NextReadField(false, false)) order.push_back(t.IndexOf(f));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(Replies, InvalidSavedScreensAreRefusedAndLeaveTheScreen) {
  Put({0x04, 0x02});
  const Bytes good = Last().data;
  auto with = [&](size_t offset, uint8_t value) {
    Bytes b = good;
    b[offset] = value;
    return b;
  };
  // Cuts the record to n bytes and rewrites its length as n - 4. Otherwise the case would fail on
  // the length alone and never reach the check of the contents.
  auto truncated = [&](size_t n) {
    Bytes b(good.begin(), good.begin() + n);
    b[2] = static_cast<uint8_t>((n - 4) >> 8);
    b[3] = static_cast<uint8_t>(n - 4);
    return b;
  };
  const struct {
    const char *name;
    Bytes record;
  } cases[] = {
      {"columns 200", with(5, 200)},
      {"rows 40", with(7, 40)},
      {"length past the record", with(3, static_cast<uint8_t>(good[3] + 1))},
      {"cut inside the screen", truncated(good.size() - 2)},
      {"field count beyond the entries", with(26, 200)},
      {"next index outside the table", with(27 + 6, 9)},
      {"error-line row 30", with(21, 30)},
      {"only the length", {0x04, 0x12}},
  };
  const Bytes screen = session.display;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    Put(c.record);
    EXPECT_EQ(Negatives().size(), 1u);
    // A refused record must leave size, text and fields as they were, so everything has to be
    // checked before the session is changed.
    EXPECT_EQ(session.display, screen);
    EXPECT_EQ(session.Columns(), 80);
    EXPECT_EQ(session.table->count(), 4);
  }
}

TEST_F(Replies, ShortOrFailedWritesReportAWriteError) {
  host.failWrites = true;
  ds.SendAttention();
  EXPECT_EQ(host.writeErrors, 1);
}

}  // namespace
}  // namespace e5test
