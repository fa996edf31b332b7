// ZMODEM frame layer: hex and binary headers (CRC-16, CRC-32 and the seven-bit form), ZDLE
// escaping and data subpackets, over an FtByteLink. The seven-bit forms carry headers and data
// as six-bit printable characters for links that lose the eighth bit; the frame end 'n' is a
// ZCRCW that also tells the receiver to reset its decompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ft/zmodem_link.h"

namespace zm {

constexpr int ZPAD = '*';
constexpr int ZDLE = 0x18;
constexpr int CAN = 0x18;
constexpr int XON = 0x11;
constexpr int XOFF = 0x13;
constexpr int DLE = 0x10;

// Header kinds.
constexpr int ZBIN = 'A';
constexpr int ZHEX = 'B';
constexpr int ZBIN32 = 'C';
constexpr int ZBIN7 = 'D';

// Frame ends and what the readers answer for them (the letter plus 256).
constexpr int ZCRCE = 'h';
constexpr int ZCRCG = 'i';
constexpr int ZCRCQ = 'j';
constexpr int ZCRCW = 'k';
constexpr int ZCRCR = 'n';  // like ZCRCW, and the receiver resets its decompressor
constexpr int GOTOR = 256;
constexpr int GOTCRCE = GOTOR | ZCRCE;
constexpr int GOTCRCG = GOTOR | ZCRCG;
constexpr int GOTCRCQ = GOTOR | ZCRCQ;
constexpr int GOTCRCW = GOTOR | ZCRCW;
constexpr int GOTCRCR = GOTOR | ZCRCR;
constexpr int GOTCAN = 280;  // five CAN in a row

// Read results.
constexpr int ZTIMEOUT = -2;
constexpr int ZERR = -1;

// Frame types.
enum : int {
  ZRQINIT = 0,
  ZRINIT,
  ZSINIT,
  ZACK,
  ZFILE,
  ZSKIP,
  ZNAK,
  ZABORT,
  ZFIN,
  ZRPOS,
  ZDATA,
  ZEOF,
  ZFERR,
  ZCRC,
  ZCHALLENGE,
  ZCOMPL,
  ZCAN,
  ZFREECNT,
  ZCOMMAND,
  ZSTDERR
};

// Header byte positions: positions are little-endian in 0..3, flags ZF0 is byte 3.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

// ZRINIT flags.
constexpr int CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANLZW = 0x10, CANFC32 = 0x20, ESCCTL = 0x40,
              ESC8 = 0x80;
constexpr int ZCACK1 = 0x01;  // ZCOMMAND: acknowledge, then do not run

uint16_t crc16Update(uint16_t crc, unsigned char byte);
uint16_t crc16(const unsigned char *data, size_t length, uint16_t crc = 0);
uint32_t crc32Update(uint32_t crc, unsigned char byte);
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;

// A read of the link failed other than by time-out (stopped, connection gone): the protocol
// entry catches it and ends the transfer with result 2.
struct LineFailure : std::runtime_error {
  LineFailure() : std::runtime_error("line failure") {}
};

// The frame layer's part of the ZMODEM session record.
class Frame {
 public:
  explicit Frame(FtByteLink &link) : link_(link) {}

  // --- settings and state of the session record
  unsigned char txhdr[4] = {};
  unsigned char rxhdr[4] = {};
  int32_t rxpos = 0;      // rxhdr as a little-endian number after every header
  int rxkind = 0;         // 'A', 'B', 'C' or 'D' of the last header read
  bool txfcs32 = false;   // CRC-32 agreed for what this side sends
  bool crc32 = false;     // taken from txfcs32 by every binary header
  bool escctl = false;    // escape every control character
  bool sevenbit = false;  // seven-bit forms of headers and subpackets
  unsigned char lastsent = 0;
  int rxcount = 0;      // length of the last data subpacket read
  int hdrtimeout = 10;  // seconds
  int rxwindow = 1400;  // with the line speed, the garbage a header search accepts
  int baud = 0;
  bool buffered = false;
  int nulls = 0;
  int hdrtype = 0;

  FtByteLink &link() { return link_; }

  // --- output
  void zputbyte(unsigned char byte);
  void zputesc(unsigned char byte);
  void zputhexhdr(int type, const unsigned char *hdr);
  void zputbinhdr(int type, const unsigned char *hdr);
  void zputdata(const unsigned char *buf, int length, int frameend);
  void zsetpos(int32_t pos);
  void zflush();
  // The output buffer is written out before it holds more than this.
  static constexpr int kFlushPoint = 255;

  // --- input
  int zgetbyte(int seconds);
  int zget7();
  int zgetesc();
  int zreadhdr(unsigned char *hdr);
  int zreaddata(unsigned char *buf, int maximum);

 private:
  void putHexByte(unsigned char byte);
  int readBinaryHeader(unsigned char *hdr, bool useCrc32);
  int readHexHeader(unsigned char *hdr);
  int readSevenBitHeader(unsigned char *hdr);
  int readHexDigit();
  template <typename Crc, Crc (*update)(Crc, unsigned char)>
  int readDataChecked(unsigned char *buf, int maximum, Crc crc, int trailer, Crc residue);
  int readData32(unsigned char *buf, int maximum);
  int readData16(unsigned char *buf, int maximum);
  int readData7(unsigned char *buf, int maximum);

  FtByteLink &link_;
  unsigned char out_[kFlushPoint + 1];
  int outlen_ = 0;
  std::vector<char> work7_;
  std::vector<unsigned char> decoded7_;
};

// The six-bit form of the seven-bit frames: 3 bytes to 4 printable characters. decode answers
// -1 for a length that is not a multiple of 4 or a character below 0x20 (bit 7 ignored).
int sixEncode(const unsigned char *bytes, int length, char *out);
int sixDecode(const char *chars, int length, unsigned char *out);

}  // namespace zm
