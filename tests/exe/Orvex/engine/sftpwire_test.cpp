// The SFTP wire layer: requests built, replies collected in pieces and read with checked reads.
#include <gtest/gtest.h>

#include "sftpwire.h"

namespace {

using Buffer = NqSFTPClient::msgBuffer;

// Most significant byte first, the order SFTP uses on the wire: 9 becomes 0, 0, 0, 9.
std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Collects a reply as the client does: exactly the bytes the buffer asks for, step by step.
void feed(Buffer &b, const std::vector<uint8_t> &wire) {
  // Stops when the buffer has a whole reply or the bytes run out, so a wire that is too short
  // simply leaves the buffer incomplete.
  size_t at = 0;
  while (at < wire.size() && !b.isComplete()) {
    uint32_t want = b.bytesWanted();
    // A request for zero bytes on an unfinished reply would keep this loop from ever advancing.
    ASSERT_GT(want, 0u);
    uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(wire.size() - at));
    ASSERT_GE(b.appendServerData(wire.data() + at, n), 0);
    at += n;
  }
}

// The length counts the body only and not its own four bytes: a STATUS body of type, id and code
// is 1 + 4 + 4, so 9 is written in front.
std::vector<uint8_t> packet(std::vector<uint8_t> body) {
  auto out = be32(static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SftpBuffer, RequestsCarryTheirLengthAndGrowByWhatIsAppended) {
  Buffer b;
  b.resetForWrite();
  b.appendByte(SSH_FXP_WRITE);
  b.appendUint32(7);
  b.appendString("h", 1);
  b.appendUint64(0x0000000100000010ull);
  std::vector<char> data(8192, 'd');
  uint32_t before = b.capacity();
  b.appendString(data.data(), 8192);
  // Packet length, type, id, the string "h" with its length, the 64-bit value, and the data with
  // its length: 8218 bytes in all.
  EXPECT_EQ(b.getLength(), 4u + 1 + 4 + 5 + 8 + 4 + 8192);
  EXPECT_EQ(b.capacity(), before + 8192);  // grown by exactly the 8192 bytes
  const uint8_t *p = b.getPacket();
  // The length field leaves out its own four bytes, so it reads 8214 here.
  EXPECT_EQ((uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]), b.getLength() - 4);
  EXPECT_EQ(p[4], SSH_FXP_WRITE);
  b.resetForWrite();
  b.appendString(nullptr, 5);
  // With a null pointer no data is copied: four bytes of packet length and four of string length
  // are all there is, despite the 5 passed in.
  EXPECT_EQ(b.getLength(), 8u);
}

TEST(SftpBuffer, ZeroLengthIsSkippedAndRepliesAreReadWithTheirIds) {
  Buffer b;
  b.resetForRead();
  // A zero length, then a STATUS reply to id 9 with code 4.
  feed(b, cat({be32(0), packet(cat({{SSH_FXP_STATUS}, be32(9), be32(4)}))}));
  ASSERT_TRUE(b.isComplete());
  EXPECT_EQ(b.getStatus(9), 4u);

  // A status is returned only for a STATUS reply with the expected id and a complete code. Another
  // id, another type or a missing code gives 0.
  struct Case {
    std::vector<uint8_t> reply;
    uint32_t id;
    uint32_t status;
  } cases[] = {{packet(cat({{SSH_FXP_STATUS}, be32(9), be32(4)})), 8, 0},
               {packet(cat({{SSH_FXP_HANDLE}, be32(9), be32(1), {'h'}})), 9, 0},
               {packet(cat({{SSH_FXP_ATTRS}, be32(9), be32(0)})), 9, 0},
               {packet(cat({{SSH_FXP_STATUS}, be32(9)})), 9, 0}};  // cut short
  for (const auto &c : cases) {
    b.resetForRead();
    feed(b, c.reply);
    EXPECT_EQ(b.getStatus(c.id), c.status);
  }

  b.resetForRead();
  feed(b, packet(cat({{SSH_FXP_STATUS}, be32(3), be32(2)})));
  // A STATUS in place of the handle gives no value, but its code is still consumed, so nothing is
  // left over in the packet.
  EXPECT_FALSE(b.getHandle(3).has_value());
  EXPECT_EQ(b.remaining(), 0u);  // the status code was read
  b.resetForRead();
  feed(b, packet(cat({{SSH_FXP_HANDLE}, be32(3), be32(2), {'a', 'b'}})));
  EXPECT_EQ(b.getHandle(3).value_or("none"), "ab");
}

TEST(SftpBuffer, HostileLengthsFailInsteadOfReadingPastTheEnd) {
  Buffer b;
  b.resetForRead();
  auto huge = be32(0x7FFFFFFF);
  // Called directly because feed asserts that every append succeeds. The length is refused as soon
  // as its four bytes are in, before any body is asked for.
  EXPECT_EQ(b.appendServerData(huge.data(), 4), -1);
  EXPECT_FALSE(b.ok());

  // The reset also clears the failed state, otherwise the next feed could not append.
  b.resetForRead();
  // A string whose length runs past the packet.
  feed(b, packet(cat({{SSH_FXP_HANDLE}, be32(1), be32(1000), {'x'}})));
  EXPECT_FALSE(b.getHandle(1).has_value());
  EXPECT_FALSE(b.ok());
  // After a failed read, further reads give 0 instead of moving on through the packet.
  EXPECT_EQ(b.getUint32(), 0u);

  // An attribute block that claims more extended pairs than the packet holds.
  b.resetForRead();
  feed(b, packet(cat({be32(NqSFTPAttributes::kExtended), be32(0xFFFFFFFF)})));
  NqSFTPAttributes a;
  // The packet ends right after the claimed count of 4294967295 pairs, so decode has to give up at
  // the first pair it cannot read.
  EXPECT_FALSE(a.decode(b));
}

TEST(SftpAttributes, EncodeDecodeAndSizes) {
  Buffer b;
  b.resetForWrite();
  NqSFTPAttributes perms;
  perms.setPermissions(0644);
  perms.encode(b);
  EXPECT_EQ(b.getLength(), 4u + 8);  // the flags word 4 and one uint32

  // The size travels as two 32-bit halves: 1 and 16 make 4294967312. A low half of 0x80000000 must
  // stay 2147483648 and not turn negative.
  struct Case {
    uint32_t high, low;
    int64_t size;
  } sizes[] = {{1, 16, (int64_t{1} << 32) + 16}, {0, 0x80000000u, 0x80000000ll}, {0, 16, 16}};
  for (const auto &c : sizes) {
    b.resetForRead();
    feed(b, packet(cat({be32(NqSFTPAttributes::kSize | NqSFTPAttributes::kTimes), be32(c.high), be32(c.low),
                        be32(11), be32(22)})));
    NqSFTPAttributes a;
    EXPECT_TRUE(a.decode(b));
    EXPECT_EQ(a.getSize(), c.size);
    EXPECT_TRUE(a.hasTimes());
    EXPECT_FALSE(a.hasPermissions());
    // Access time comes first on the wire, so 11 is that and 22 is the modification time.
    EXPECT_EQ(a.getMtime(), 22u);
  }

  // Extended pairs are read and dropped; what follows stays readable.
  b.resetForRead();
  feed(b, packet(cat({be32(NqSFTPAttributes::kPermissions | NqSFTPAttributes::kExtended), be32(040755), be32(1),
                      be32(1), {'t'}, be32(2), {'d', 'd'}, be32(99)})));
  NqSFTPAttributes d;
  EXPECT_TRUE(d.decode(b));
  EXPECT_EQ(d.getPermissions(), 040755u);
  // Reading 99 here proves that the pair "t" and "dd" was consumed to its exact end.
  EXPECT_EQ(b.getUint32(), 99u);

  struct stat st {};
  st.st_size = int64_t{5} << 32;
  st.st_mode = 0100600;
  NqSFTPAttributes l;
  l.fromLocalStat(st);
  EXPECT_EQ(l.getSize(), int64_t{5} << 32);
  l.keepPermissionsOnly();
  EXPECT_EQ(l.flags(), NqSFTPAttributes::kPermissions);
  // The file type bits go as well, so 0100600 becomes 0600.
  EXPECT_EQ(l.getPermissions(), 0600u);
}

}  // namespace
