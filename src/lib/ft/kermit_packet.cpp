/*
 * Turns file bytes and agreed parameters into Kermit packets and back. Going out, encodeByte puts
 * a byte into data-field form and buildPacket frames the field with the padding and end-of-line
 * character that parseInit took from the peer. Coming in, readPacket collects the bytes after SOH,
 * parsePacket checks them and decodeData undoes the prefixes. The functions share no state: the
 * caller carries PeerParams and Coding between them.
 */
#include "ft/kermit_packet.h"

#include <cstring>

namespace kermit {

// Bits 6 and 7 of the sum are added to its low six bits. For a sum of 193 (octal 301) the fold is
// 3 and the check is tochar(4), '$'; with alt the fold becomes -1 and the check is tochar(0), a
// space.
unsigned char blockCheck(const unsigned char *bytes, size_t length, bool alt) {
  unsigned s = 0;
  for (size_t i = 0; i < length; ++i) s += bytes[i];
  s &= 07777;
  int fold = static_cast<int>((s & 0300) >> 6);
  if (alt && fold >= 2) fold -= 4;
  return tochar(static_cast<int>((static_cast<int>(s) + fold) & 077));
}

bool isPrefixChar(int c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

std::string ownInit(int kermitEol, int rept) {
  std::string s;
  s += static_cast<char>(tochar(94));                // MAXL
  s += static_cast<char>(tochar(10));                // TIME
  s += static_cast<char>(tochar(0));                 // NPAD
  s += static_cast<char>(ctl(0));                    // PADC
  s += static_cast<char>(tochar(kermitEol & 0x1F));  // EOL
  s += '#';                                          // QCTL
  s += 'Y';                                          // QBIN: willing
  s += '1';                                          // CHKT
  s += static_cast<char>(rept ? rept : '~');         // REPT
  return s;
}

PeerParams parseInit(const unsigned char *d, size_t n, int kermitEol) {
  PeerParams p;
  p.eol = kermitEol;
  if (n >= 1) {
    int maxl = unchar(d[0]);
    // Short packets only: a peer's larger wish is cut, a nonsensical one takes the default.
    p.maxl = maxl < 10 ? 80 : (maxl > 94 ? 94 : maxl);
  }
  if (n >= 3) {
    int npad = unchar(d[2]);
    p.npad = npad < 0 ? 0 : npad;
  }
  if (n >= 4) p.padc = ctl(d[3]);
  if (n >= 5) {
    int eol = unchar(d[4]);
    p.eol = (eol <= 0 || eol > 31) ? kermitEol : eol;
  }
  if (n >= 6) {
    int q = d[5];
    p.qctl = (q == 0 || q == ' ' || !isPrefixChar(q)) ? '#' : q;
  }
  // The answers 'Y' and 'N' lie outside the prefix ranges, so they leave qbin at 0; only an actual
  // prefix character turns eighth-bit prefixing on.
  if (n >= 7 && isPrefixChar(d[6])) p.qbin = d[6];
  if (n >= 9 && isPrefixChar(d[8])) p.rept = d[8];
  return p;
}

std::vector<unsigned char> buildPacket(const PeerParams &peer, int seq, int type, const unsigned char *data,
                                       size_t length, bool alt) {
  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(peer.npad) + length + 6);
  out.insert(out.end(), static_cast<size_t>(peer.npad), peer.padc);
  out.push_back(SOH);
  const size_t start = out.size();
  // LEN covers SEQ, TYPE and CHECK besides the data: 5 data bytes give 8, sent as '('. The length
  // is not checked here; above 91 data bytes LEN would leave the printable range.
  out.push_back(tochar(static_cast<int>(length) + 3));
  out.push_back(tochar(seq & 63));
  out.push_back(static_cast<unsigned char>(type));
  out.insert(out.end(), data, data + length);
  out.push_back(blockCheck(out.data() + start, out.size() - start, alt));
  out.push_back(static_cast<unsigned char>(peer.eol));
  return out;
}

int encodeByte(unsigned char b, const Coding &c, unsigned char out[3]) {
  int n = 0;
  // With qbin '&' and qctl '#', byte 0x8D becomes "&#M": the high bit turns into the prefix, then
  // 0x0D is sent as 'M'.
  if (c.qbin && (b & 0x80)) {
    out[n++] = static_cast<unsigned char>(c.qbin);
    b &= 0x7F;
  }
  const int a7 = b & 0x7F;
  if (a7 < 32 || a7 == 127) {
    out[n++] = static_cast<unsigned char>(c.qctl);
    b = ctl(b);
  } else if (a7 == c.qctl || (c.qbin && a7 == c.qbin) || (c.rept && a7 == c.rept)) {
    // A prefix character standing for itself is quoted but not changed by ctl. decodeData can tell
    // the two apart because isPrefixChar admits nothing from '?' to '_'.
    out[n++] = static_cast<unsigned char>(c.qctl);
  }
  out[n++] = b;
  return n;
}

bool decodeData(const unsigned char *d, size_t n, const Coding &c, std::vector<unsigned char> &out) {
  size_t i = 0;
  while (i < n) {
    int count = 1;
    // The prefixes are undone in a fixed order: repeat, eighth bit, control. With '~' as repeat
    // prefix, "~%A" gives five 'A's, since unchar('%') is 5.
    if (c.rept && d[i] == c.rept) {
      if (i + 2 > n) return false;
      count = unchar(d[i + 1]);
      if (count < 0) count = 0;
      i += 2;
      if (i >= n) return false;
    }
    unsigned char bit8 = 0;
    if (c.qbin && d[i] == c.qbin) {
      bit8 = 0x80;
      if (++i >= n) return false;
    }
    unsigned char b = d[i++];
    if (b == c.qctl) {
      if (i >= n) return false;
      b = d[i++];
      const int a7 = b & 0x7F;
      if (a7 >= '?' && a7 <= '_') b = ctl(b);
    }
    b |= bit8;
    out.insert(out.end(), static_cast<size_t>(count), b);
  }
  return true;
}

ReadResult parsePacket(const unsigned char *b, size_t n, bool alt, Packet &p) {
  // LEN counts SEQ, TYPE, data and CHECK.
  if (n < 4) return ReadResult::BadCheck;
  const int len = unchar(b[0]);
  // LEN must fit the bytes received; extra bytes after CHECK are ignored. readPacket passes at
  // most 99 bytes, so the copy below fits p.data.
  if (len < 3 || static_cast<size_t>(len) + 1 > n) return ReadResult::BadCheck;
  const size_t dataLen = static_cast<size_t>(len) - 3;
  if (blockCheck(b, dataLen + 3, alt) != b[dataLen + 3]) return ReadResult::BadCheck;
  p.seq = unchar(b[1]) & 63;
  p.type = b[2];
  std::memcpy(p.data, b + 3, dataLen);
  p.length = static_cast<int>(dataLen);
  return ReadResult::Ok;
}

ReadResult readPacket(FtByteLink &link, int timeoutSeconds, int ownEol, bool alt, Packet &p, ReadInfo &info) {
  unsigned char buf[kMaxPacket];
  size_t n = 0;
  bool inPacket = false;
  info = ReadInfo{};
  for (;;) {
    int c = link.getByte(timeoutSeconds);
    if (c == -2) return ReadResult::Timeout;
    if (c < 0) return ReadResult::LineFailure;
    if (info.first < 0) info.first = c;
    info.last = c;
    ++info.count;
    if (c == SOH) {
      inPacket = true;
      n = 0;
      continue;
    }
    if (!inPacket) continue;
    if (c == ownEol) return parsePacket(buf, n, alt, p);
    // Tested after the end-of-line check, so a packet of exactly 99 bytes is still accepted.
    if (n >= sizeof buf) return ReadResult::TooLong;
    buf[n++] = static_cast<unsigned char>(c);
  }
}

}  // namespace kermit
