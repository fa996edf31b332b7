/*
 * Builds and parses ZMODEM headers and data subpackets over a byte link, in hex, binary with a 16
 * or 32-bit CRC, and seven-bit forms. A Frame carries state from each header to the data after it:
 * sending a header sets crc32, which zputdata follows, and reading one sets rxkind, by which
 * zreaddata picks its reader. So a header must be sent or read before its subpackets. Output runs
 * through zputesc and zputbyte into a buffer that zflush hands to the link; input climbs from
 * zgetbyte through zget7 or zgetesc to the readers. Timeouts, errors and cancels come back as
 * result codes, while a failed line throws LineFailure.
 */
#include "ft/zmodem_frame.h"

#include <array>
#include <cstring>

#include "util/scramble.h"

namespace zm {

namespace {

// CRC-16 with polynomial 0x1021, high bit first; each entry is the remainder of one byte placed in
// the top half of the register.
constexpr std::array<uint16_t, 256> makeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
    t[i] = static_cast<uint16_t>(crc);
  }
  return t;
}

// The reflected CRC-32, low bit first, so crc32Update shifts right where crc16Update shifts left.
constexpr std::array<uint32_t, 256> makeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? ((crc >> 1) ^ 0xEDB88320u) : (crc >> 1);
    t[i] = crc;
  }
  return t;
}

constexpr auto kCrc16 = makeCrc16Table();
constexpr auto kCrc32 = makeCrc32Table();

const char kHex[] = "0123456789abcdef";

// The mask makes 0x91 and 0x93 count as XON and XOFF too, since a link may set the parity bit.
bool isFlowControl(int c) {
  c &= 0x7F;
  return c == XON || c == XOFF;
}

}  // namespace

// Running a CRC's own two bytes through it, high byte first, leaves 0: from 0x1234, byte 0x12
// gives 0x3400 and byte 0x34 gives 0. The 16-bit readers rest on this and test for zero instead of
// comparing values.
uint16_t crc16Update(uint16_t crc, unsigned char byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t crc16(const unsigned char *data, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i) crc = crc16Update(crc, data[i]);
  return crc;
}

uint32_t crc32Update(uint32_t crc, unsigned char byte) { return kCrc32[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

int sixEncode(const unsigned char *bytes, int length, char *out) { return EncodeSixBit(bytes, out, length); }

// Returns the number of bytes decoded, or -1 for a length that is not a multiple of four or for a
// control character. The parity bit is ignored in that check.
int sixDecode(const char *chars, int length, unsigned char *out) {
  if (length < 0 || length % 4) return -1;
  for (int i = 0; i < length; ++i)
    if ((static_cast<unsigned char>(chars[i]) & 0x7F) < 0x20) return -1;
  return DecodeSixBit(chars, out, length);
}

// ---------------------------------------------------------------- output

void Frame::zputbyte(unsigned char byte) {
  if (!buffered) {
    link_.write(&byte, 1);
    return;
  }
  out_[outlen_++] = byte;
  if (outlen_ >= kFlushPoint) zflush();
}

void Frame::zflush() {
  if (outlen_ > 0) link_.write(out_, static_cast<size_t>(outlen_));
  outlen_ = 0;
}

// Sends one byte, escaped if the line might act on it: ZDLE, then the byte with bit 0x40 flipped,
// so XON 0x11 goes out as ZDLE 0x51. With escctl every control character is escaped. lastsent
// records what really went out, because the CR rule depends on the preceding byte on the wire.
void Frame::zputesc(unsigned char c) {
  bool escape = false;
  switch (c) {
    case ZDLE:
    case DLE:
    case XON:
    case XOFF:
    case 0x90:
    case 0x91:
    case 0x93:
      escape = true;
      break;
    case 0x0D:
    case 0x8D:
      // A CR after '@' would read as the telnet/modem escape on some paths.
      escape = escctl || (lastsent & 0x7F) == '@';
      break;
    case 0x7F:
    case 0xFF:
      // Flipping 0x40 would turn 0x7F into 0x3F, which zgetesc does not accept after ZDLE, so
      // these two have letters of their own.
      if (escctl) {
        zputbyte(ZDLE);
        zputbyte(c == 0x7F ? 'l' : 'm');
        lastsent = c == 0x7F ? 'l' : 'm';
        return;
      }
      break;
    default:
      escape = escctl && (c & 0x60) == 0;
      break;
  }
  if (escape) {
    zputbyte(ZDLE);
    c ^= 0x40;
  }
  zputbyte(c);
  lastsent = c;
}

void Frame::putHexByte(unsigned char b) {
  zputbyte(static_cast<unsigned char>(kHex[b >> 4]));
  zputbyte(static_cast<unsigned char>(kHex[b & 0x0F]));
}

// Low byte first, the order in which zreadhdr rebuilds rxpos: 1024 becomes 00 04 00 00.
void Frame::zsetpos(int32_t pos) {
  uint32_t p = static_cast<uint32_t>(pos);
  for (int i = 0; i < 4; ++i) txhdr[i] = static_cast<unsigned char>(p >> (8 * i));
}

void Frame::zputhexhdr(int type, const unsigned char *hdr) {
  // Data after a hex header carries a 16-bit CRC, whatever txfcs32 says; zreaddata expects the
  // same for ZHEX.
  crc32 = false;
  zputbyte(ZPAD);
  zputbyte(ZPAD);
  zputbyte(ZDLE);
  zputbyte(ZHEX);
  putHexByte(static_cast<unsigned char>(type));
  uint16_t crc = crc16Update(0, static_cast<unsigned char>(type));
  for (int i = 0; i < 4; ++i) {
    putHexByte(hdr[i]);
    crc = crc16Update(crc, hdr[i]);
  }
  putHexByte(static_cast<unsigned char>(crc >> 8));
  putHexByte(static_cast<unsigned char>(crc));
  zputbyte('\r');
  zputbyte('\n');
  // The XON releases a peer that a stray XOFF may have stopped. It is left out after ZFIN and
  // ZACK.
  if (type != ZFIN && type != ZACK) zputbyte(XON);
  lastsent = 0;
  zflush();
}

void Frame::zputbinhdr(int type, const unsigned char *hdr) {
  if (type == ZDATA)
    for (int i = 0; i < nulls; ++i) zputbyte(0);
  zputbyte(ZPAD);
  zputbyte(ZDLE);
  // Fixed here for the subpackets that follow too, so a later change of txfcs32 takes effect only
  // with the next binary header.
  crc32 = txfcs32;
  const auto t = static_cast<unsigned char>(type);
  if (crc32) {
    zputbyte(ZBIN32);
    zputesc(t);
    uint32_t crc = crc32Update(0xFFFFFFFFu, t);
    for (int i = 0; i < 4; ++i) {
      zputesc(hdr[i]);
      crc = crc32Update(crc, hdr[i]);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) zputesc(static_cast<unsigned char>(crc >> (8 * i)));
  } else if (sevenbit) {
    zputbyte(ZBIN7);
    // The shift by 0x20 lifts the type out of the control range, so type 10 travels as 0x2A. The
    // CRC is taken over the unshifted type, and readSevenBitHeader subtracts the shift before
    // checking.
    zputesc(static_cast<unsigned char>(t + 0x20));
    unsigned char six[6];
    uint16_t crc = crc16Update(0, t);
    for (int i = 0; i < 4; ++i) {
      six[i] = hdr[i];
      crc = crc16Update(crc, hdr[i]);
    }
    six[4] = static_cast<unsigned char>(crc >> 8);
    six[5] = static_cast<unsigned char>(crc);
    char chars[16];
    int n = sixEncode(six, 6, chars);
    for (int i = 0; i < n; ++i) zputbyte(static_cast<unsigned char>(chars[i]));
    lastsent = static_cast<unsigned char>(chars[n - 1]);
  } else {
    zputbyte(ZBIN);
    zputesc(t);
    uint16_t crc = crc16Update(0, t);
    for (int i = 0; i < 4; ++i) {
      zputesc(hdr[i]);
      crc = crc16Update(crc, hdr[i]);
    }
    zputesc(static_cast<unsigned char>(crc >> 8));
    zputesc(static_cast<unsigned char>(crc));
  }
  // A ZDATA header stays in the buffer to leave together with its first data; other headers expect
  // an answer or action and must go now.
  if (type != ZDATA) zflush();
}

// Sends one subpacket: the data, ZDLE and the frame end, then the CRC. The CRC covers the data
// before escaping and the frame end, but not the ZDLE. The form must match the last header sent,
// and a length of 0 is valid.
void Frame::zputdata(const unsigned char *buf, int length, int frameend) {
  const auto fe = static_cast<unsigned char>(frameend);
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
      unsigned char c = buf[i];
      // Bytes with either 0x60 bit set take this short way past zputesc. lastsent is still kept,
      // as a CR following '@' has to be recognised.
      if (c & 0x60) {
        zputbyte(c);
        lastsent = c;
      } else {
        zputesc(c);
      }
      crc = crc32Update(crc, c);
    }
    zputbyte(ZDLE);
    zputbyte(fe);
    crc = ~crc32Update(crc, fe);
    for (int i = 0; i < 4; ++i) zputesc(static_cast<unsigned char>(crc >> (8 * i)));
  } else if (sevenbit) {
    uint16_t crc = crc16(buf, static_cast<size_t>(length));
    char chars[8];
    for (int i = 0; i < length; i += 3) {
      int n = sixEncode(buf + i, length - i < 3 ? length - i : 3, chars);
      for (int k = 0; k < n; ++k) zputbyte(static_cast<unsigned char>(chars[k]));
    }
    zputbyte(ZDLE);
    zputbyte(fe);
    crc = crc16Update(crc, fe);
    unsigned char two[2] = {static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    // Two CRC bytes need only three characters, so just these are sent; readData7 supplies the
    // fourth before decoding.
    sixEncode(two, 2, chars);
    for (int k = 0; k < 3; ++k) zputbyte(static_cast<unsigned char>(chars[k]));
    lastsent = static_cast<unsigned char>(chars[2]);
  } else {
    uint16_t crc = 0;
    for (int i = 0; i < length; ++i) {
      zputesc(buf[i]);
      crc = crc16Update(crc, buf[i]);
    }
    zputbyte(ZDLE);
    zputbyte(fe);
    crc = crc16Update(crc, fe);
    zputesc(static_cast<unsigned char>(crc >> 8));
    zputesc(static_cast<unsigned char>(crc));
  }
  if (sevenbit) {
    zputbyte('\r');
    lastsent = '\r';
  }
  // After ZCRCW the sender waits for a reply, so nothing may linger in the buffer. Other frame
  // ends leave flushing to kFlushPoint or a later zflush.
  if (frameend == ZCRCW) {
    zputbyte(XON);
    zflush();
  }
}

// ---------------------------------------------------------------- input

int Frame::zgetbyte(int seconds) {
  if (seconds < 3) seconds = 3;
  int c = link_.getByte(seconds);
  if (c == ZTIMEOUT) return ZTIMEOUT;
  if (c < 0) throw LineFailure();
  return sevenbit ? (c & 0x7F) : c;
}

int Frame::zget7() {
  for (;;) {
    int c = zgetbyte(hdrtimeout);
    if (c < 0) return c;
    c &= 0x7F;
    // These must be let through before the escctl test below, which would drop them as control
    // characters.
    if (c == '\r' || c == '\n' || c == ZDLE) return c;
    if (c == XON || c == XOFF) continue;
    if (c < 0x20 && escctl) continue;
    if (c == 0x7F && sevenbit) continue;
    return c;
  }
}

// Reads one logical byte and undoes zputesc. Results fall into three ranges that callers test:
// negative for timeout or error, 0 to 255 for data, and 256 or more for a frame end (GOTOR with
// its character) or GOTCAN.
int Frame::zgetesc() {
  int c;
  for (;;) {
    c = zgetbyte(hdrtimeout);
    if (c < 0) return c;
    if (c & 0x60) {
      if (c == 0x7F && sevenbit) continue;
      return c;
    }
    if (c == ZDLE) break;
    if (isFlowControl(c)) continue;
    if (escctl) continue;
    return c;
  }
  for (;;) {
    c = zgetbyte(hdrtimeout);
    if (c < 0) return c;
    // ZDLE itself is CAN: four more make five in a row.
    for (int more = 0; c == CAN && more < 3; ++more) {
      c = zgetbyte(hdrtimeout);
      if (c < 0) return c;
    }
    // If the run of CANs broke off early, c is now the first different byte and is decoded below
    // as the escaped one.
    if (c == CAN) return GOTCAN;
    switch (c) {
      case ZCRCE:
      case ZCRCG:
      case ZCRCQ:
      case ZCRCW:
      case ZCRCR:
        return GOTOR | c;
      case 'l':
        return 0x7F;
      case 'm':
        return 0xFF;
      default:
        break;
    }
    if (isFlowControl(c)) continue;
    // Reverses the flip: 0x51 gives 0x11 and 0xD1 gives 0x91. Frame ends, 'l' and 'm' were handled
    // above.
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    if ((c & 0x60) == 0 && escctl) continue;
    return ZERR;
  }
}

// Accepts lower-case digits only, as putHexByte writes them; an upper-case one is ZERR.
int Frame::readHexDigit() {
  int c = zget7();
  if (c < 0) return c;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return ZERR;
}

int Frame::readHexHeader(unsigned char *hdr) {
  // Type, four header bytes and the CRC, high byte first: fourteen digits.
  unsigned char b[7];
  for (int i = 0; i < 7; ++i) {
    int hi = readHexDigit();
    if (hi < 0) return hi;
    int lo = readHexDigit();
    if (lo < 0) return lo;
    b[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  if (crc16(b, 7) != 0) return ZERR;
  std::memcpy(hdr, b + 1, 4);
  // The line end after a hex header; an XON after it is skipped by the next read.
  int c = zgetbyte(1);
  // Timeouts here are ignored, as the header has already passed its CRC.
  if ((c & 0x7F) == '\r') zgetbyte(1);
  return b[0];
}

int Frame::readBinaryHeader(unsigned char *hdr, bool useCrc32) {
  unsigned char b[5];
  uint16_t crc = 0;
  uint32_t crc4 = 0xFFFFFFFFu;
  for (int i = 0; i < 5; ++i) {
    int c = zgetesc();
    // A frame end or GOTCAN is passed up as it is; zreadhdr tells the two apart.
    if (c < 0 || c >= 256) return c;
    b[i] = static_cast<unsigned char>(c);
    crc = crc16Update(crc, b[i]);
    crc4 = crc32Update(crc4, b[i]);
  }
  for (int i = 0; i < (useCrc32 ? 4 : 2); ++i) {
    int c = zgetesc();
    if (c < 0 || c >= 256) return c;
    crc = crc16Update(crc, static_cast<unsigned char>(c));
    crc4 = crc32Update(crc4, static_cast<unsigned char>(c));
  }
  // The 32-bit CRC is sent complemented, so a good header ends on the fixed CRC32_RESIDUE instead
  // of zero.
  if (useCrc32 ? crc4 != CRC32_RESIDUE : crc != 0) return ZERR;
  std::memcpy(hdr, b + 1, 4);
  return b[0];
}

int Frame::readSevenBitHeader(unsigned char *hdr) {
  int c = zgetesc();
  if (c < 0 || c >= 256) return c;
  int type = (c & 0x7F) - 0x20;
  if (type < 0) return ZERR;
  char chars[8];
  for (int i = 0; i < 8; ++i) {
    c = zgetesc();
    if (c < 0 || c >= 256) return c;
    chars[i] = static_cast<char>(c);
  }
  unsigned char six[6];
  // Eight characters hold the four header bytes and the two CRC bytes.
  if (sixDecode(chars, 8, six) != 6) return ZERR;
  uint16_t crc = crc16Update(0, static_cast<unsigned char>(type));
  crc = crc16(six, 6, crc);
  if (crc != 0) return ZERR;
  std::memcpy(hdr, six, 4);
  return type;
}

// Hunts for the next header of any form and returns its type, or a negative code or ZCAN. The hunt
// gives up with ZERR after baud + rxwindow rounds of noise, enough to skip data still in flight.
// hdrtype, rxhdr and rxpos change only on a good header, though hdr may be written only then as
// well.
int Frame::zreadhdr(unsigned char *hdr) {
  int garbage = baud + rxwindow;
  int cancount = 5;
  int pending = -1;  // a byte already read that starts the next round
  for (;;) {
    int c = pending;
    pending = -1;
    if (c < 0) {
      c = zgetbyte(hdrtimeout);
      if (c == ZTIMEOUT) return ZTIMEOUT;
    }
    if (c == CAN) {
      // Up to two CANs are counted per round, so five in a row end the hunt in the third round. A
      // timeout between them keeps the count.
      if (--cancount <= 0) return ZCAN;
      c = zgetbyte(1);
      if (c == ZTIMEOUT) continue;
      // ZDLE ZCRCW is the tail of a subpacket whose sender now waits for an answer, so reading on
      // would only run into a timeout.
      if (c == ZCRCW) return ZERR;
      if (c == CAN) {
        if (--cancount <= 0) return ZCAN;
        continue;
      }
      pending = c;  // garbage, but it may begin a header
      if (--garbage <= 0) return ZERR;
      continue;
    } else if ((c & 0x7F) == ZPAD) {
      do {
        c = zget7();
        if (c < 0) return c;
      } while (c == ZPAD);
      if (c == ZDLE) {
        c = zget7();
        if (c < 0) return c;
        int type;
        switch (c) {
          case ZBIN:
            type = readBinaryHeader(hdr, false);
            break;
          case ZBIN32:
            type = readBinaryHeader(hdr, true);
            break;
          case ZHEX:
            type = readHexHeader(hdr);
            break;
          case ZBIN7:
            type = readSevenBitHeader(hdr);
            break;
          case CAN:
            pending = CAN;
            continue;
          default:
            type = -1000;
            break;
        }
        if (type != -1000) {
          // Set even if the header turns out bad, so zreaddata is meaningful only after a good
          // return.
          rxkind = c;
          if (type == GOTCAN) return ZCAN;
          // A frame end inside a header is line noise that happened to start like one.
          if (type >= 256) return ZERR;
          if (type < 0) return type;
          std::memcpy(rxhdr, hdr, 4);
          rxpos = static_cast<int32_t>(static_cast<uint32_t>(hdr[0]) | (static_cast<uint32_t>(hdr[1]) << 8) |
                                       (static_cast<uint32_t>(hdr[2]) << 16) |
                                       (static_cast<uint32_t>(hdr[3]) << 24));
          hdrtype = type;
          return type;
        }
      }
    }
    // Cancelling takes CANs in a row: the ZDLEs of stale data in between do not add up.
    cancount = 5;
    if (--garbage <= 0) return ZERR;
  }
}

// A data subpacket up to its frame end and CRC (trailer bytes after the end character, each
// escaped); the frame end on a good CRC, ZERR on a bad one or an overlong subpacket.
template <typename Crc, Crc (*update)(Crc, unsigned char)>
int Frame::readDataChecked(unsigned char *buf, int maximum, Crc crc, int trailer, Crc residue) {
  int n = 0;
  for (;;) {
    int c = zgetesc();
    if (c < 0) return c;
    if (c == GOTCAN) return ZCAN;
    if (c >= 256) {
      // The cast strips the GOTOR flag and leaves the frame end character, which the CRC includes.
      crc = update(crc, static_cast<unsigned char>(c));
      for (int i = 0; i < trailer; ++i) {
        int k = zgetesc();
        if (k < 0) return k;
        if (k == GOTCAN) return ZCAN;
        if (k >= 256) return ZERR;
        crc = update(crc, static_cast<unsigned char>(k));
      }
      if (crc != residue) return ZERR;
      // Set only after the CRC passes. On failure rxcount stays 0 as zreaddata left it, though buf
      // may already hold part of the data.
      rxcount = n;
      return c;
    }
    // Tested before storing, so exactly maximum bytes fit and one more is an error, not an
    // overrun.
    if (n >= maximum) return ZERR;
    buf[n++] = static_cast<unsigned char>(c);
    crc = update(crc, static_cast<unsigned char>(c));
  }
}

int Frame::readData32(unsigned char *buf, int maximum) {
  return readDataChecked<uint32_t, crc32Update>(buf, maximum, 0xFFFFFFFFu, 4, CRC32_RESIDUE);
}

int Frame::readData16(unsigned char *buf, int maximum) {
  return readDataChecked<uint16_t, crc16Update>(buf, maximum, 0, 2, 0);
}

int Frame::readData7(unsigned char *buf, int maximum) {
  // Four characters carry three bytes; the work area holds the characters of a full subpacket.
  const int area = ((maximum + 2) / 3) * 4;
  if (static_cast<int>(work7_.size()) < area) work7_.resize(static_cast<size_t>(area));
  char *work = work7_.data();
  int n = 0;
  int c;
  for (;;) {
    c = zgetesc();
    if (c < 0) return c;
    if (c == GOTCAN) return ZCAN;
    if (c >= 256) break;
    // The CR that follows every seven-bit subpacket is no data.
    if ((c & 0x7F) < 0x20) continue;
    if (n >= area) return ZERR;
    work[n++] = static_cast<char>(c);
  }
  // Decoded apart: a last group may stand for up to two bytes more than the maximum.
  if (static_cast<int>(decoded7_.size()) < area) decoded7_.resize(static_cast<size_t>(area));
  int len = sixDecode(work, n, decoded7_.data());
  if (len < 0 || len > maximum) return ZERR;
  std::memcpy(buf, decoded7_.data(), static_cast<size_t>(len));
  // The CRC runs over the decoded bytes, as the sender computed it before encoding, so it cannot
  // be kept up during reading.
  uint16_t crc = crc16(buf, static_cast<size_t>(len));
  crc = crc16Update(crc, static_cast<unsigned char>(c));
  char tail[4];
  for (int i = 0; i < 3; ++i) {
    int k = zgetesc();
    if (k < 0) return k;
    if (k == GOTCAN) return ZCAN;
    if (k >= 256) return ZERR;
    tail[i] = static_cast<char>(k);
  }
  // sixDecode takes only whole groups of four, so the unsent last character is filled in; the
  // group must then yield exactly two bytes.
  tail[3] = 'p';
  unsigned char two[3];
  if (sixDecode(tail, 4, two) != 2) return ZERR;
  crc = crc16(two, 2, crc);
  if (crc != 0) return ZERR;
  rxcount = len;
  return c;
}

int Frame::zreaddata(unsigned char *buf, int maximum) {
  rxcount = 0;
  switch (rxkind) {
    case ZBIN32:
      return readData32(buf, maximum);
    case ZBIN7:
      return readData7(buf, maximum);
    // ZBIN and ZHEX headers share this form.
    default:
      return readData16(buf, maximum);
  }
}

}  // namespace zm
