// Kermit packets: block check, prefixing both ways, Send-Init negotiation and the packet reader.
#include "ft/kermit_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zmodem_script_link.h"

using namespace kermit;  // packets, checks, read results

namespace {
std::vector<unsigned char> v(const std::string &s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(KermitPacket, BlockCheckOfKnownPackets) {
  // The NAK of sequence 0 is the well-known "#N3".
  EXPECT_EQ(blockCheck(reinterpret_cast<const unsigned char *>("# N"), 3, false), '3');
  // s = 156: bits 6-7 are 10, added as 2 normally and as -2 with the alternative check.
  EXPECT_EQ(blockCheck(reinterpret_cast<const unsigned char *>("# Y"), 3, false), '>');
  EXPECT_EQ(blockCheck(reinterpret_cast<const unsigned char *>("# Y"), 3, true), ':');
}

TEST(KermitPacket, PacketWithoutDataHasLenHash) {
  PeerParams peer;
  peer.npad = 2;
  peer.padc = 0;
  // '#' is 32 + 3: the length counts sequence, type and check, but not itself. The padding goes in
  // front of SOH and stays outside the check.
  auto p = buildPacket(peer, 0, 'N', nullptr, 0, false);
  EXPECT_EQ(p, (std::vector<unsigned char>{0, 0, SOH, '#', ' ', 'N', '3', '\r'}));
}

TEST(KermitPacket, EncodingPrefixesWhatMustBePrefixed) {
  // The default coding uses neither an eighth-bit prefix nor repeats, so '&' and '~' are ordinary
  // data and go out unprefixed.
  kermit::Coding plain;
  kermit::Coding eight;
  eight.qbin = '&';
  eight.rept = '~';
  struct Row {
    unsigned char byte;
    const kermit::Coding &coding;
    std::vector<unsigned char> wire;
  } rows[] = {
      {'A', plain, {'A'}},
      {0x81, plain, {'#', 0xC1}},      // no eighth-bit prefix: the byte keeps bit 7
      {0x81, eight, {'&', '#', 'A'}},  // bit 7 goes to the prefix, a control remains
      {0xC1, eight, {'&', 'A'}},
      {0x0D, plain, {'#', 'M'}},
      {0x7F, plain, {'#', '?'}},
      {0xFF, eight, {'&', '#', '?'}},
      {'#', plain, {'#', '#'}},
      {0xA3, plain, {'#', 0xA3}},
      {'&', plain, {'&'}},
      {'&', eight, {'#', '&'}},
      {'~', plain, {'~'}},
      {'~', eight, {'#', '~'}},
  };
  for (const Row &row : rows) {
    // Three bytes is the longest form, as for 0xFF: '&' for bit 7, '#' for the control, and 0x7F ^
    // 0x40 = '?'.
    unsigned char out[3];
    int n = encodeByte(row.byte, row.coding, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), row.wire) << int(row.byte);
    // And back.
    std::vector<unsigned char> back;
    ASSERT_TRUE(decodeData(out, static_cast<size_t>(n), row.coding, back));
    EXPECT_EQ(back, std::vector<unsigned char>{row.byte});
  }
}

TEST(KermitPacket, DecodingHandlesPrefixesRepeatsAndTruncation) {
  kermit::Coding plain;
  kermit::Coding full;
  full.qbin = '&';
  full.rept = '~';
  struct Row {
    const char *what;
    std::string data;
    const kermit::Coding &coding;
    bool ok;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"hash question", "#?", plain, true, {0x7F}},
      {"hash hash", "##", plain, true, {'#'}},
      {"hash other stands for itself", "#a", plain, true, {'a'}},
      {"repeat", "~#A", full, true, {'A', 'A', 'A'}},
      {"repeat of a prefixed byte", "~$&#M", full, true, {0x8D, 0x8D, 0x8D, 0x8D}},
      {"repeat off: tilde is data", "~#A", plain, true, {'~', 0x01}},
      {"eighth bit", "&A", full, true, {0xC1}},
      {"dangling hash", "ab#", plain, false, {}},
      {"dangling repeat", "~", full, false, {}},
      {"repeat without byte", "~#", full, false, {}},
      {"dangling eighth bit", "&", full, false, {}},
  };
  for (const Row &row : rows) {
    std::vector<unsigned char> out;
    auto d = v(row.data);
    EXPECT_EQ(decodeData(d.data(), d.size(), row.coding, out), row.ok) << row.what;
    // After a failure the output may hold bytes decoded before the break, so it is not compared.
    if (row.ok) {
      EXPECT_EQ(out, row.bytes) << row.what;
    }
  }
}

TEST(KermitPacket, SendInitNegotiation) {
  auto own = ownInit(13, 0);
  EXPECT_EQ(own, std::string("~* @-#Y1~"));
  struct Row {
    const char *what;
    std::string init;
    int maxl, eol, qbin, rept;
  } rows[] = {
      {"six characters: no eighth-bit prefix, no repeats", "~* @-#", 94, 13, 0, 0},
      {"QBIN Y leaves it off", "~* @-#Y1~", 94, 13, 0, '~'},
      {"QBIN & turns it on", "~* @-#&1~", 94, 13, '&', '~'},
      {"blank REPT: no repeats", "~* @-#&1 ", 94, 13, '&', 0},
      {"EOL 0 takes KermitEOL", "~* @ #", 94, 13, 0, 0},
      {"EOL LF", "~* @*#", 94, 10, 0, 0},
      {"small MAXL", "5* @-#", 21, 13, 0, 0},
      {"nonsense MAXL takes the default", "!* @-#", 80, 13, 0, 0},
      {"empty", "", 80, 13, 0, 0},
  };
  for (const Row &row : rows) {
    auto d = v(row.init);
    // The 13 is the end-of-line used when the peer sends none or 0. For the length, '5' gives 53 -
    // 32 = 21, while '!' gives 1, too small to be used, so 80 applies.
    PeerParams p = parseInit(d.data(), d.size(), 13);
    EXPECT_EQ(p.maxl, row.maxl) << row.what;
    EXPECT_EQ(p.eol, row.eol) << row.what;
    EXPECT_EQ(p.qbin, row.qbin) << row.what;
    EXPECT_EQ(p.rept, row.rept) << row.what;
  }
}

TEST(KermitPacket, ReaderSkipsNoiseAndChecksPackets) {
  PeerParams peer;
  auto data = v("hello");
  auto wire = buildPacket(peer, 5, 'D', data.data(), data.size(), false);
  {
    ScriptLink in;
    in.feed("line noise\r");
    in.feed(wire);
    Packet p;
    ReadInfo info;
    ASSERT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::Ok);
    EXPECT_EQ(p.seq, 5);
    EXPECT_EQ(p.type, 'D');
    EXPECT_EQ(std::string(p.data, p.data + p.length), "hello");
  }
  {
    auto bad = wire;
    // Index 6 is the first 'l', after SOH, length, sequence, type, 'h' and 'e'. Flipping its
    // lowest bit moves the sum by one, which the check has to notice.
    bad[6] ^= 1;  // a data byte
    ScriptLink in;
    in.feed(bad);
    Packet p;
    ReadInfo info;
    EXPECT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::BadCheck);
  }
  {
    // The alternative check disagrees with the normal one for this packet.
    ScriptLink in;
    in.feed(wire);
    Packet p;
    ReadInfo info;
    auto r = readPacket(in, 5, '\r', true, p, info);
    // The check covers length to last data byte, so SOH, the check and the CR are left out (size -
    // 3). The sum is 677: the normal check gives 39, the alternative 35, before 32 is added.
    EXPECT_EQ(r, blockCheck(wire.data() + 1, wire.size() - 3, true) == wire[wire.size() - 2]
                     ? ReadResult::Ok
                     : ReadResult::BadCheck);
  }
  {
    ScriptLink in;
    in.input.push_back(SOH);
    // No CR follows, so the reader has to give up on length alone.
    in.feed(std::string(150, 'x').c_str());
    Packet p;
    ReadInfo info;
    EXPECT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::TooLong);
  }
  {
    // LEN claims more than arrived.
    ScriptLink in;
    in.feed("\x01~ Dab\r");
    Packet p;
    ReadInfo info;
    // The CR ended the packet, so this counts as a damaged packet and not as a time-out.
    EXPECT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::BadCheck);
  }
  {
    ScriptLink in;
    in.input.push_back(0x81);
    in.feed("xyz");
    Packet p;
    ReadInfo info;
    EXPECT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::Timeout);
    // Even without a packet, `info` tells which bytes came first and last, and 0x81 keeps its high
    // bit.
    EXPECT_EQ(info.first, 0x81);
    EXPECT_EQ(info.last, 'z');
  }
  {
    ScriptLink in;
    // With the same empty input, a failed line must be told apart from mere silence, which gives
    // Timeout.
    in.failWhenEmpty = true;
    Packet p;
    ReadInfo info;
    EXPECT_EQ(readPacket(in, 5, '\r', false, p, info), ReadResult::LineFailure);
  }
}
