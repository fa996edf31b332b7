// ZMODEM frame layer: what goes on the line for each header and subpacket form, and that the
// reader takes back exactly that (and refuses damaged or over-long frames).
#include "ft/zmodem_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zmodem_script_link.h"

using namespace zm;

namespace {

std::vector<unsigned char> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

// The first three flags are given to the sending frame. The kind is what the reader must then
// report in rxkind, so a row ties a combination of settings to the header form it selects.
struct Form {
  const char *name;
  bool crc32, sevenbit, escctl;
  int kind;  // header kind a binary header goes out as
};

// The escctl flag changes which bytes are escaped but not the header kind, so both CRC-16 rows
// expect ZBIN and both CRC-32 rows ZBIN32. No row sets crc32 and sevenbit together, because CRC-32
// would win and the row would repeat a ZBIN32 case.
const Form kForms[] = {
    {"crc16", false, false, false, ZBIN},   {"crc16-escctl", false, false, true, ZBIN},
    {"crc32", true, false, false, ZBIN32},  {"crc32-escctl", true, false, true, ZBIN32},
    {"sevenbit", false, true, true, ZBIN7},
};

void setForm(Frame &f, const Form &form) {
  f.txfcs32 = form.crc32;
  f.sevenbit = form.sevenbit;
  f.escctl = form.escctl;
}

// The line's other end: what was written, read back by a frame with the form's settings.
struct FarEnd {
  // The form's crc32 flag is deliberately not copied to the reader: it has to learn the CRC width
  // from the header kind on the wire. The other two settings change how bytes are coded, so both
  // ends must agree on them beforehand.
  FarEnd(const std::vector<unsigned char> &wire, const Form &form) : rx(in) {
    in.feed(wire);
    rx.sevenbit = form.sevenbit;
    rx.escctl = form.escctl;
  }
  // Must stay declared before rx: members are constructed in declaration order, and rx is
  // constructed on this link.
  ScriptLink in;
  Frame rx;
};

}  // namespace

TEST(ZmodemFrame, CrcsMatchTheirCheckValues) {
  const auto v = bytesOf("123456789");
  EXPECT_EQ(crc16(v.data(), v.size()), 0x31C3);
  uint32_t c = 0xFFFFFFFFu;
  // crc32Update does no inversion itself, so the caller starts from all ones and complements the
  // result.
  for (auto b : v) c = crc32Update(c, b);
  EXPECT_EQ(~c, 0xCBF43926u);
  // Run over data and the complemented CRC, low byte first, it leaves the residue.
  uint32_t crc = ~c;
  // The register carries on from its uncomplemented value and takes 0x26, 0x39, 0xF4, 0xCB. A
  // reader can therefore run the received CRC through the same update and compare with one
  // constant.
  for (int i = 0; i < 4; ++i) c = crc32Update(c, static_cast<unsigned char>(crc >> (8 * i)));
  EXPECT_EQ(c, CRC32_RESIDUE);
}

TEST(ZmodemFrame, HeadersOfEveryFormReadBack) {
  for (const Form &form : kForms) {
    for (int type : {ZRINIT, ZDATA, ZRPOS, ZFIN, ZSTDERR}) {
      // The positions put awkward bytes into the header: 0x7F7F7F7F is four DELs, -1 is four 0xFF
      // bytes, and 0x18131191 holds ZDLE, XOFF, XON and XON with bit 7 set.
      for (int32_t pos : {0, 1, 0x7F7F7F7F, -1, 0x18131191}) {
        SCOPED_TRACE(std::string(form.name) + " type " + std::to_string(type) + " pos " +
                     std::to_string(pos));
        ScriptLink out;
        Frame tx(out);
        setForm(tx, form);
        tx.zsetpos(pos);
        tx.zputbinhdr(type, tx.txhdr);
        tx.zflush();
        FarEnd reader(out.output, form);
        Frame &rx = reader.rx;
        unsigned char hdr[4];
        ASSERT_EQ(rx.zreadhdr(hdr), type);
        EXPECT_EQ(rx.rxpos, pos);
        EXPECT_EQ(rx.rxkind, form.kind);
        if (form.sevenbit) {
          // Position -1 is the hard case here, since all four of its bytes have bit 7 set before
          // encoding.
          for (auto b : out.output) EXPECT_LT(b, 0x80);
        }
      }
    }
  }
}

TEST(ZmodemFrame, CrcThirtyTwoWinsOverTheSevenBitForm) {
  ScriptLink out;
  Frame f(out);
  f.txfcs32 = true;
  f.sevenbit = true;
  f.zsetpos(0);
  f.zputbinhdr(ZRPOS, f.txhdr);
  ASSERT_GE(out.output.size(), 3u);
  // Index 2 is the kind character, after the '*' pad and ZDLE.
  EXPECT_EQ(out.output[2], ZBIN32);
}

TEST(ZmodemFrame, HexHeaderEndsWithCrLfAndXonOnlyWhereWanted) {
  struct Row {
    int type;
    bool xon;
  } rows[] = {{ZRINIT, true}, {ZRPOS, true}, {ZACK, false}, {ZFIN, false}};
  for (auto row : rows) {
    ScriptLink out;
    Frame f(out);
    // Set beforehand so that the check further down proves that zputhexhdr clears it, rather than
    // finding it false from the start.
    f.crc32 = true;
    f.zsetpos(0x01020304);
    f.zputhexhdr(row.type, f.txhdr);
    std::string s(out.output.begin(), out.output.end());
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \x18 escape.
    ASSERT_EQ(s.substr(0, 4), std::string("**\x18"
                                          "B"));
    std::string tail = row.xon ? std::string("\r\n\x11") : std::string("\r\n");
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail) << row.type;
    // The 14 are hex digits, two per byte: one type byte, four position bytes and two CRC bytes. A
    // ZRINIT header is thus 4 + 14 + 3 = 21 characters, a ZACK header 20.
    EXPECT_EQ(s.size(), 4 + 14 + tail.size());
    EXPECT_FALSE(f.crc32);  // a hex header always goes with CRC-16
    ScriptLink in;
    in.feed(out.output);
    Frame rx(in);
    unsigned char hdr[4];
    EXPECT_EQ(rx.zreadhdr(hdr), row.type);
    EXPECT_EQ(rx.rxpos, 0x01020304);
    EXPECT_EQ(rx.rxkind, ZHEX);
  }
}

TEST(ZmodemFrame, EscapingFollowsTheSettings) {
  // An escaped byte goes out as ZDLE and the byte with bit 6 flipped, so 0x11 becomes 0x51 and
  // 0x93 becomes 0xD3. DEL and 0xFF have letters of their own, 'l' and 'm'.
  struct Row {
    const char *what;
    std::vector<unsigned char> data;
    bool escctl;
    std::vector<unsigned char> wire;  // what zputesc writes for the data
  } rows[] = {
      {"DEL raw", {0x7F}, false, {0x7F}},
      {"DEL escaped", {0x7F}, true, {ZDLE, 'l'}},
      {"0xFF escaped", {0xFF}, true, {ZDLE, 'm'}},
      {"ZDLE always", {0x18}, false, {ZDLE, 0x58}},
      {"XON/XOFF always", {0x11, 0x93}, false, {ZDLE, 0x51, ZDLE, 0xD3}},
      {"CR raw", {'a', 0x0D}, false, {'a', 0x0D}},
      {"CR after @", {'@', 0x0D}, false, {'@', ZDLE, 0x4D}},
      {"CR after @ with bit 7", {0xC0, 0x8D}, false, {0xC0, ZDLE, 0xCD}},
      {"control raw", {0x01, 0x85}, false, {0x01, 0x85}},
      {"control escaped", {0x01, 0x85}, true, {ZDLE, 0x41, ZDLE, 0xC5}},
  };
  for (const Row &row : rows) {
    ScriptLink out;
    // A fresh frame for each row, because escaping CR depends on the byte sent before it and that
    // must not carry over from the previous row.
    Frame f(out);
    f.escctl = row.escctl;
    for (auto b : row.data) f.zputesc(b);
    EXPECT_EQ(out.output, row.wire) << row.what;
  }
}

TEST(ZmodemFrame, SubpacketsOfEveryFormReadBack) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  // The payloads aim at the edges: no data at all, five ZDLEs that would read as a cancel if sent
  // raw, CR after @, every byte value, and a block that exactly fills the reader's 1024-byte
  // buffer.
  const std::vector<std::vector<unsigned char>> payloads = {{},
                                                            {0x41},
                                                            {0x18, 0x18, 0x18, 0x18, 0x18},
                                                            bytesOf("@\r@\r"),
                                                            all,
                                                            std::vector<unsigned char>(1024, 0xFF)};
  for (const Form &form : kForms) {
    for (int fe : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW, ZCRCR}) {
      for (const auto &data : payloads) {
        SCOPED_TRACE(std::string(form.name) + " end " + char(fe) + " len " + std::to_string(data.size()));
        ScriptLink out;
        Frame tx(out);
        tx.buffered = true;
        setForm(tx, form);
        tx.zsetpos(0);
        tx.zputbinhdr(ZDATA, tx.txhdr);
        tx.zputdata(data.data(), static_cast<int>(data.size()), fe);
        // The second subpacket shows that the first read stopped at the right byte, after the CRC
        // and whatever follows it. A byte too many or too few would spoil this one.
        tx.zputdata(data.data(), static_cast<int>(data.size()), ZCRCE);
        // With buffering on, a short frame may still sit in the sender, so the output is complete
        // only after this flush.
        tx.zflush();
        FarEnd reader(out.output, form);
        Frame &rx = reader.rx;
        unsigned char hdr[4];
        ASSERT_EQ(rx.zreadhdr(hdr), ZDATA);
        std::vector<unsigned char> buf(1024);
        ASSERT_EQ(rx.zreaddata(buf.data(), 1024), GOTOR | fe);
        ASSERT_EQ(rx.rxcount, static_cast<int>(data.size()));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
        ASSERT_EQ(rx.zreaddata(buf.data(), 1024), GOTCRCE);
        EXPECT_EQ(rx.rxcount, static_cast<int>(data.size()));
      }
    }
  }
}

TEST(ZmodemFrame, OneByteSevenBitSubpacketLayout) {
  ScriptLink out;
  Frame f(out);
  f.sevenbit = true;
  const unsigned char one = 0x41;
  f.zputdata(&one, 1, ZCRCE);
  // Two characters and two pads, ZDLE and the frame end, three CRC characters, CR.
  ASSERT_EQ(out.output.size(), 4u + 2u + 3u + 1u);
  EXPECT_EQ(out.output[2], 'p');
  EXPECT_EQ(out.output[3], 'p');
  EXPECT_EQ(out.output[4], ZDLE);
  EXPECT_EQ(out.output[5], ZCRCE);
  EXPECT_EQ(out.output[9], '\r');
}

TEST(ZmodemFrame, DamagedFramesAreErrorsNotData) {
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    ScriptLink out;
    Frame tx(out);
    setForm(tx, form);
    tx.zsetpos(0);
    tx.zputbinhdr(ZDATA, tx.txhdr);
    const auto data = bytesOf("a subpacket with some text in it");
    tx.zputdata(data.data(), static_cast<int>(data.size()), ZCRCW);
    // Find the subpacket: change one of its data characters.
    auto wire = out.output;
    // Looks for "subp", which needs no escaping and so stands unchanged on the wire. Flipping its
    // lowest bit turns 's' into 'r', still an ordinary character, so nothing but the CRC can
    // reveal the damage.
    auto at = std::search(wire.begin(), wire.end(), data.begin() + 2, data.begin() + 6);
    // Seven-bit coding hides the text, so the place is counted from the end instead: twelve back
    // lies before the frame end, CRC and CR, among the encoded data.
    if (form.sevenbit && !form.crc32) at = wire.end() - 12;
    ASSERT_NE(at, wire.end());
    *at ^= 0x01;
    FarEnd reader(wire, form);
    Frame &rx = reader.rx;
    unsigned char hdr[4];
    ASSERT_EQ(rx.zreadhdr(hdr), ZDATA);
    unsigned char buf[64];
    EXPECT_EQ(rx.zreaddata(buf, sizeof buf), ZERR);
  }
  // A damaged header.
  ScriptLink out;
  Frame tx(out);
  tx.zsetpos(77);
  tx.zputbinhdr(ZRPOS, tx.txhdr);
  // Index 4 is the lowest position byte, after pad, ZDLE, kind and type. 77 (0x4D) becomes 79
  // (0x4F), a believable position that must still be refused.
  out.output[4] ^= 0x02;
  ScriptLink in;
  in.feed(out.output);
  Frame rx(in);
  unsigned char hdr[4];
  EXPECT_EQ(rx.zreadhdr(hdr), ZERR);
}

TEST(ZmodemFrame, OverlongSubpacketIsAnErrorNotATruncation) {
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    ScriptLink out;
    Frame tx(out);
    setForm(tx, form);
    tx.zsetpos(0);
    tx.zputbinhdr(ZDATA, tx.txhdr);
    std::vector<unsigned char> data(100, 'x');
    tx.zputdata(data.data(), 100, ZCRCG);
    FarEnd reader(out.output, form);
    Frame &rx = reader.rx;
    unsigned char hdr[4];
    ASSERT_EQ(rx.zreadhdr(hdr), ZDATA);
    unsigned char buf[99];
    // One byte over the limit is enough. In the seven-bit form 99 bytes are exactly 33 groups of
    // three, so the excess byte arrives in a group of its own.
    EXPECT_EQ(rx.zreaddata(buf, 99), ZERR);
  }
}

TEST(ZmodemFrame, FiveCansInARowCancelFourDoNot) {
  {
    ScriptLink in;
    in.feed(std::vector<unsigned char>{CAN, CAN, CAN, CAN, 'z'});
    Frame f(in);
    EXPECT_EQ(f.zgetesc(), ZERR);  // ZDLE, three CANs, then a bad escape: no cancel
  }
  {
    ScriptLink in;
    in.feed(std::vector<unsigned char>{CAN, CAN, CAN, CAN, CAN});
    Frame f(in);
    EXPECT_EQ(f.zgetesc(), GOTCAN);
  }
  {
    ScriptLink in;
    in.feed(std::vector<unsigned char>{CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN});
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_EQ(f.zreadhdr(hdr), ZCAN);
  }
  {
    // The ZDLEs of stale data are CANs too, but never five in a row.
    ScriptLink in;
    // Each round has six CANs but no run longer than three, so a count that other bytes did not
    // reset would cancel. The 450 bytes also stay below the garbage limit, hence a timeout and not
    // ZERR.
    for (int i = 0; i < 50; ++i)
      in.feed(std::vector<unsigned char>{CAN, 'a', CAN, CAN, 'b', CAN, CAN, CAN, 'c'});
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_EQ(f.zreadhdr(hdr), ZTIMEOUT);
  }
  {
    // Four CANs and then a good header: the header is still read.
    ScriptLink out;
    Frame tx(out);
    tx.zsetpos(5);
    tx.zputhexhdr(ZRPOS, tx.txhdr);
    ScriptLink in;
    // The '*' pads must reset the count, or the header's own ZDLE would be taken as the fifth CAN.
    in.feed(std::vector<unsigned char>{CAN, CAN, CAN, CAN});
    in.feed(out.output);
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_EQ(f.zreadhdr(hdr), ZRPOS);
    EXPECT_EQ(f.rxpos, 5);
  }
}

TEST(ZmodemFrame, GarbageAndTimeoutsEndTheHeaderSearch) {
  {
    ScriptLink in;
    in.feed(std::string(3000, 'g').c_str());
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_EQ(f.zreadhdr(hdr), ZERR);
    EXPECT_GT(in.input.size(), 0u);  // stopped at the garbage limit, not at the end
  }
  {
    ScriptLink in;
    in.feed("noise");
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_EQ(f.zreadhdr(hdr), ZTIMEOUT);
  }
  {
    ScriptLink in;
    // An empty link now fails instead of timing out. The input stops inside a header prefix, and
    // the exception has to pass through zreadhdr rather than turn into a return code.
    in.failWhenEmpty = true;
    in.feed("**\x18");
    Frame f(in);
    unsigned char hdr[4];
    EXPECT_THROW(f.zreadhdr(hdr), LineFailure);
  }
}

TEST(ZmodemFrame, OutputIsBufferedOnlyWhenAsked) {
  ScriptLink out;
  Frame f(out);
  f.buffered = true;
  for (int i = 0; i < 254; ++i) f.zputbyte('a');
  EXPECT_TRUE(out.output.empty());
  f.zputbyte('a');
  EXPECT_EQ(out.output.size(), 255u);
  // The 255th byte has just emptied the buffer, so nothing is pending when buffering is switched
  // off, and the next byte goes straight out.
  f.buffered = false;
  f.zputbyte('b');
  EXPECT_EQ(out.output.size(), 256u);
}
