/*
 * Checks the records the terminal sends to the host, byte for byte. Each test first feeds host
 * records to format the screen, then puts text and cursor straight into the engine's state. It
 * then triggers a send, either with an attention key or with a read command from the host.
 * Finished records collect in hooks.records, so a test that sends more than once clears that list
 * or looks at its last entry.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace emu3270::test {
namespace {

using Inbound = EngineTest;

// Types EBCDIC text into the presentation space at an address and marks its field modified,
// as the keyboard does.
void Type(Host3270 &h, int address, std::initializer_list<int> ebcdic) {
  // The cells are written directly, with no check for protection or wrapping, so the text must fit
  // in the field. On a screen without fields the lookup gives a negative index and nothing is
  // marked.
  int a = address;
  for (int e : ebcdic) h.ps[a++] = EbcdicToCode(uint8_t(e));
  const int fa = FindFieldAttribute(h, address);
  if (fa >= 0) h.ps[fa] |= kFaMdt;
}

// Presses an attention key without going through the keyboard queue. The AID and the pending flag
// are set before SendAid, which clears the flag again once the record is out.
void Attention(Host3270 &h, uint8_t aid) {
  h.aid = aid;
  h.aidPending = true;
  SendAid(h);
}

TEST_F(Inbound, EnterSendsModifiedFieldWithItsAddress) {
  // Unprotected field at 80 (first position 81), protected field at 90.
  Feed({0xF5, 0x02, 0x11, 0xC1, 0x50, 0x1D, 0x40, 0x11, 0xC1, 0x5A, 0x1D, 0x60});
  Type(*h, 81, {0xC1, 0x00, 0xC2});
  h->cursorAddress = 84;
  Attention(*h, kAidEnter);
  ASSERT_EQ(hooks.records.size(), 1u);
  // The cursor 84 is 1 * 64 + 20, coded 0xC1 0xD4, and the field starts at 81, coded 0xC1 0xD1.
  // The null typed at 82 is left out, so the two letters close up.
  EXPECT_EQ(hooks.records[0], Bytes({0x7D, 0xC1, 0xD4, 0x11, 0xC1, 0xD1, 0xC1, 0xC2}));
  EXPECT_FALSE(h->aidPending);
  EXPECT_TRUE(h->keyboardLocked);
  // The lock lasts until a host write whose WCC has the restore bit 0x02.
  Feed({0xF1, 0x02});
  EXPECT_FALSE(h->keyboardLocked);
}

TEST_F(Inbound, ShortReadsAndReadModifiedAll) {
  Feed({0xF5, 0x02, 0x1D, 0x40});
  Type(*h, 1, {0xC1});
  // These keys send the AID alone, although the field at 0 is modified.
  for (uint8_t aid : {kAidPA1, kAidPA2, kAidPA3, kAidClear}) {
    hooks.records.clear();
    Attention(*h, aid);
    ASSERT_EQ(hooks.records.size(), 1u);
    EXPECT_EQ(hooks.records[0], Bytes({aid}));
  }
  hooks.records.clear();
  // Only the AID is set here, because the host's Read Modified All (0x6E) asks for the data the
  // short read held back.
  h->aid = kAidPA1;
  Feed({0x6E});
  ASSERT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.records[0], Bytes({0x6C, 0x40, 0x40, 0x11, 0x40, 0xC1, 0xC1}));
}

TEST_F(Inbound, TestRequestHasNoAddresses) {
  Feed({0xF5, 0x02, 0x1D, 0x40});
  Type(*h, 1, {0xC1, 0xC2});
  Attention(*h, kAidTestRequest);
  ASSERT_EQ(hooks.records.size(), 1u);
  // A four-byte heading stands in place of the AID and cursor address, and the field text follows
  // without its address.
  EXPECT_EQ(hooks.records[0], Bytes({0x01, 0x6C, 0x61, 0x02, 0xC1, 0xC2}));
}

TEST_F(Inbound, UnformattedScreenSendsNonNullCells) {
  // The letters go to 5 and 80. With no fields there are no addresses to send, so the reply loses
  // the gap between them.
  Feed({0xF5, 0x02, 0x11, 0x40, 0x45, 0xC1, 0x11, 0xC1, 0x50, 0xC2});
  h->cursorAddress = 0;
  Attention(*h, kAidEnter);
  ASSERT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.records[0], Bytes({0x7D, 0x40, 0x40, 0xC1, 0xC2}));
}

TEST_F(Inbound, ReadBufferSendsEveryCell) {
  Feed({0xF5, 0x02, 0x1D, 0x60, 0xC1, 0x1D, 0x41});
  Feed({0xF2});
  ASSERT_EQ(hooks.records.size(), 1u);
  const auto &r = hooks.records[0];
  // AID, two cursor bytes and 1920 cells, plus one extra byte for each of the two attributes,
  // which go out as 0x1D and a value.
  ASSERT_EQ(r.size(), 1u + 2 + 1920 + 2);
  EXPECT_EQ(r[0], kAidNone);
  // The attribute fed as 0x41 returns in its coded form 0xC1, and the empty cell after it is sent
  // as 0x00.
  EXPECT_EQ(Bytes({r[3], r[4], r[5], r[6], r[7], r[8]}), Bytes({0x1D, 0x60, 0xC1, 0x1D, 0xC1, 0x00}));
}

TEST_F(Inbound, AddressFormsFollowTheScreenSize) {
  h->model = 4;  // 27 x 132 = 3564 cells: still 12-bit
  // The new size takes effect on screen only with the Erase/Write Alternate (0x7E) that follows.
  SetModelScreenSize(*h);
  Feed({0x7E, 0x02});
  h->cursorAddress = 3563;
  Feed({0xF6});
  // 3563 is 55 * 64 + 43, and the codes for 55 and 43 are 0xF7 and 0x6B.
  EXPECT_EQ(hooks.records.back(), Bytes({0x60, 0xF7, 0x6B}));
  h->userRows = 50;
  h->userCols = 100;  // 5000 cells: 14-bit
  SetModelScreenSize(*h);
  Feed({0x7E, 0x02});
  h->cursorAddress = 4999;
  Feed({0xF6});
  // A 14-bit address is plain binary: 4999 is 0x1387.
  EXPECT_EQ(hooks.records.back(), Bytes({0x60, 0x13, 0x87}));
}

TEST_F(Inbound, BufferFullNeverStoresPastTheEnd) {
  hooks.connected = false;
  ResetInboundBuffer(*h);
  for (int i = 0; i < kInboundSize; ++i) ASSERT_TRUE(PutInbound(*h, 0xC1));
  // The connection took the first block into the outbound buffer; once that is full too and
  // an end of record is pending, nothing more fits.
  h->eorPending = true;
  // The refused byte must leave the write index at the end of the buffer.
  EXPECT_FALSE(PutInbound(*h, 0xC2));
  EXPECT_EQ(h->inboundWrite, kInboundSize);
  EXPECT_TRUE(hooks.Traced("Buffer Full"));
  EXPECT_EQ(DataToNetwork(*h, nullptr, 0, false), 0u);
}

TEST_F(Inbound, LongReadSpansSeveralBlocks) {
  h->model = 4;
  SetModelScreenSize(*h);
  // The repeat order stops at its own start address, so it fills the whole screen with 0xC1.
  Feed({0x7E, 0x02, 0x3C, 0x40, 0x40, 0xC1});
  Feed({0xF2});
  ASSERT_EQ(hooks.records.size(), 1u);
  // No cell is an attribute, so each takes one byte, and everything arrives as a single record.
  EXPECT_EQ(hooks.records[0].size(), 1u + 2 + 3564);
  EXPECT_EQ(hooks.records[0].back(), 0xC1);
}

TEST_F(Inbound, QueryReplies) {
  Feed({0xF3, 0x00, 0x05, 0x01, 0xFF, 0x02});
  ASSERT_EQ(hooks.records.size(), 1u);
  const auto &all = hooks.records[0];
  // 88, the summary of all eight, then the usable area with 80 x 24 and 1920 cells.
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 13),
            Bytes({0x88, 0x00, 0x0C, 0x81, 0x80, 0x80, 0x81, 0x84, 0x85, 0x86, 0x87, 0x88, 0xA6}));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 13, all.begin() + 36),
            Bytes({0x00, 0x17, 0x81, 0x81, 0x03, 0x00, 0x00, 0x50, 0x00, 0x18, 0x00, 0x00, 0x01, 0x00, 0x60, 0x00,
                   0x01, 0x00, 0x60, 0x0C, 0x1A, 0x07, 0x80}));
  struct Case {
    std::vector<uint8_t> wsf;
    // Empty means that no record may be sent at all, which differs from a record holding only
    // 0x88.
    std::vector<uint8_t> reply;
  } cases[] = {
      // The Alphanumeric Partitions reply is listed in the summary, so a list may ask for it.
      {Bytes({0xF3, 0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x84}), Bytes({0x88, 0x00, 0x08, 0x81, 0x84, 0x00, 0x07, 0x80, 0x00})},
      {Bytes({0xF3, 0x00, 0x06, 0x01, 0xFF, 0x03, 0x00}), Bytes({0x88})},
      {Bytes({0xF3, 0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x80}), Bytes({0x88, 0x00, 0x05, 0x81, 0x80, 0x80})},
      {Bytes({0xF3, 0x00, 0x05, 0x01, 0xFF, 0x07}), Bytes({})},  // other types are not answered
  };
  for (const auto &c : cases) {
    hooks.records.clear();
    Feed(c.wsf);
    if (c.reply.empty()) {
      EXPECT_TRUE(hooks.records.empty());
    } else {
      ASSERT_EQ(hooks.records.size(), 1u);
      EXPECT_EQ(hooks.records[0], c.reply);
    }
  }
}

TEST_F(Inbound, QueryRepliesCarryTheUserSize) {
  h->userRows = 30;
  h->userCols = 100;
  SetModelScreenSize(*h);
  Feed({0xF3, 0x00, 0x09, 0x01, 0xFF, 0x03, 0x00, 0x81, 0x84, 0xA6});
  ASSERT_EQ(hooks.records.size(), 1u);
  const auto &r = hooks.records[0];
  // The 0x88 byte, then usable area (23), partitions (8) and the 0xA6 reply (17), 49 bytes in all.
  // The fixed indexes below rely on this order.
  ASSERT_EQ(r.size(), 1u + 0x17 + 8 + 0x11);
  EXPECT_EQ(Bytes({r[7], r[8], r[9], r[10]}), Bytes({0x00, 0x64, 0x00, 0x1E}));  // 100 x 30
  EXPECT_EQ(Bytes({r[22], r[23]}), Bytes({0x0B, 0xB8}));                          // 3000 cells
  EXPECT_EQ(Bytes({r[29], r[30]}), Bytes({0x0B, 0xB8}));
  EXPECT_EQ(Bytes({r[r.size() - 4], r[r.size() - 3], r[r.size() - 2], r[r.size() - 1]}),
            Bytes({0x00, 0x64, 0x00, 0x1E}));
}

}  // namespace
}  // namespace emu3270::test
