/*
 * Turns code points into UTF-8 and back, and measures how many terminal cells a text takes.
 * Decoding is a state machine fed one byte at a time: a lead byte sets the first bits and the
 * number of bytes still due, each continuation byte shifts in six more, and the finished value is
 * checked before it is returned. The string functions drive it either character by character with
 * a reset before each one, or in one pass with a local state. Widths come from two sorted range
 * tables and a fixed list of wide blocks.
 */
#include "util/utf8.h"

#include <cstring>

namespace {
constexpr int32_t kReplacement = 0xFFFD;

// Removes the overlong forms, surrogates and values beyond Unicode that the bit assembly can
// produce: such a form (an overlong "/" for instance) must never pass for the plain character.
int32_t checkedCodePoint(uint32_t cp, int continuationBytes) {
  // Indexed by the number of continuation bytes: the smallest value that needs that many. C0 AF
  // assembles to 0x2F with one continuation byte; 0x2F is below 0x80, so the result is U+FFFD.
  static const uint32_t minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (continuationBytes > 0 && cp < minimum[continuationBytes]) return kReplacement;
  // The unsigned type matters: a lead byte 0xFE followed by five continuation bytes reaches
  // 0x80000000, which would be negative as int32_t and pass under the upper limit.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return static_cast<int32_t>(cp);
}

// Continuation bytes announced by a lead byte (the masks it fully contains).
int continuationCount(unsigned char b) {
  // Each mask has one leading bit more than the one before, so the loop stops at the first gap:
  // 0xE4 contains 0xC0 and 0xE0 but not 0xF0, which gives 2. ASCII and continuation bytes give 0.
  static const unsigned char masks[5] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  int n = 0;
  while (n < 5 && (b & masks[n]) == masks[n]) ++n;
  return n;
}

// Begins a character and clears all fields but the status, so an earlier cut stays visible until
// Utf8DecoderReset. A single byte is finished here and returned; a lead byte returns 0 and leaves
// phase at 1.
int32_t leadByte(Utf8Decoder *st, unsigned char byte) {
  static const unsigned char strip[6] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  st->bytesSeen = 1;
  st->codePoint = 0;
  st->remaining = 0;
  st->phase = 0;
  // Must come before the mask count, which would take 0xFF for a lead byte with five bytes to
  // follow.
  if (byte == 0xFF) {
    st->status = UTF8_STATUS_FF;
    return 0;
  }
  int n = continuationCount(byte);
  // Drops the length marker and keeps the payload: for 0xE4 with n = 2 the low five bits remain,
  // 0x04.
  int32_t cp = byte & static_cast<unsigned char>(~strip[n]);
  // A continuation byte without its lead byte is no character of its own: it shows as the
  // replacement character rather than as the ASCII character of its low seven bits.
  if (n == 0) return byte >= 0x80 ? kReplacement : cp;
  st->codePoint = cp;
  st->remaining = static_cast<uint16_t>(n);
  st->phase = 1;
  return 0;
}

// One decoder per thread, so callers need no lock. Nothing carries over between uses because
// decodeOne resets it first.
Utf8Decoder &sharedDecoder() {
  thread_local Utf8Decoder d;
  return d;
}

// Characters that take no cell of their own. The search bisects this list, so entries must stay
// ascending and must not overlap; adding or removing one also means changing the count asserted
// below.
const CodeRange kCombining[] = {
    {0x0300, 0x036F},   {0x0483, 0x0486},   {0x0488, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0600, 0x0603},   {0x0610, 0x0615},
    {0x064B, 0x065E},   {0x0670, 0x0670},   {0x06D6, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},
    {0x070F, 0x070F},   {0x0711, 0x0711},   {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},
    {0x0901, 0x0902},   {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0954},
    {0x0962, 0x0963},   {0x0981, 0x0981},   {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},
    {0x09E2, 0x09E3},   {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},   {0x0A41, 0x0A42},   {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D},   {0x0A70, 0x0A71},   {0x0A81, 0x0A82},   {0x0ABC, 0x0ABC},   {0x0AC1, 0x0AC5},
    {0x0AC7, 0x0AC8},   {0x0ACD, 0x0ACD},   {0x0AE2, 0x0AE3},   {0x0B01, 0x0B01},   {0x0B3C, 0x0B3C},
    {0x0B3F, 0x0B3F},   {0x0B41, 0x0B43},   {0x0B4D, 0x0B4D},   {0x0B56, 0x0B56},   {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},   {0x0C3E, 0x0C40},   {0x0C46, 0x0C48},   {0x0C4A, 0x0C4D},
    {0x0C55, 0x0C56},   {0x0CBC, 0x0CBC},   {0x0CBF, 0x0CBF},   {0x0CC6, 0x0CC6},   {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3},   {0x0D41, 0x0D43},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},   {0x0DD2, 0x0DD4},
    {0x0DD6, 0x0DD6},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EB9},   {0x0EBB, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F35},
    {0x0F37, 0x0F37},   {0x0F39, 0x0F39},   {0x0F71, 0x0F7E},   {0x0F80, 0x0F84},   {0x0F86, 0x0F87},
    {0x0F90, 0x0F97},   {0x0F99, 0x0FBC},   {0x0FC6, 0x0FC6},   {0x102D, 0x1030},   {0x1032, 0x1032},
    {0x1036, 0x1037},   {0x1039, 0x1039},   {0x1058, 0x1059},   {0x1160, 0x11FF},   {0x135F, 0x135F},
    {0x1712, 0x1714},   {0x1732, 0x1734},   {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17B5},
    {0x17B7, 0x17BD},   {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x17DD, 0x17DD},   {0x180B, 0x180D},
    {0x18A9, 0x18A9},   {0x1920, 0x1922},   {0x1927, 0x1928},   {0x1932, 0x1932},   {0x1939, 0x193B},
    {0x1A17, 0x1A18},   {0x1B00, 0x1B03},   {0x1B34, 0x1B34},   {0x1B36, 0x1B3A},   {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42},   {0x1B6B, 0x1B73},   {0x1DC0, 0x1DCA},   {0x1DFE, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2063},   {0x206A, 0x206F},   {0x20D0, 0x20EF},   {0x302A, 0x302F},
    {0x3099, 0x309A},   {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA825, 0xA826},   {0xFB1E, 0xFB1E},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE23},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x1D167, 0x1D169},
    {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
static_assert(sizeof kCombining / sizeof kCombining[0] == 142);

// Characters that CharCellWidthCJK counts as two cells. The same ordering rule holds, since the
// same search runs over it.
const CodeRange kAmbiguous[] = {
    {0x00A1, 0x00A1},    {0x00A4, 0x00A4}, {0x00A7, 0x00A8}, {0x00AA, 0x00AA}, {0x00AE, 0x00AE},
    {0x00B0, 0x00B4},    {0x00B6, 0x00BA}, {0x00BC, 0x00BF}, {0x00C6, 0x00C6}, {0x00D0, 0x00D0},
    {0x00D7, 0x00D8},    {0x00DE, 0x00E1}, {0x00E6, 0x00E6}, {0x00E8, 0x00EA}, {0x00EC, 0x00ED},
    {0x00F0, 0x00F0},    {0x00F2, 0x00F3}, {0x00F7, 0x00FA}, {0x00FC, 0x00FC}, {0x00FE, 0x00FE},
    {0x0101, 0x0101},    {0x0111, 0x0111}, {0x0113, 0x0113}, {0x011B, 0x011B}, {0x0126, 0x0127},
    {0x012B, 0x012B},    {0x0131, 0x0133}, {0x0138, 0x0138}, {0x013F, 0x0142}, {0x0144, 0x0144},
    {0x0148, 0x014B},    {0x014D, 0x014D}, {0x0152, 0x0153}, {0x0166, 0x0167}, {0x016B, 0x016B},
    {0x01CE, 0x01CE},    {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6},
    {0x01D8, 0x01D8},    {0x01DA, 0x01DA}, {0x01DC, 0x01DC}, {0x0251, 0x0251}, {0x0261, 0x0261},
    {0x02C4, 0x02C4},    {0x02C7, 0x02C7}, {0x02C9, 0x02CB}, {0x02CD, 0x02CD}, {0x02D0, 0x02D0},
    {0x02D8, 0x02DB},    {0x02DD, 0x02DD}, {0x02DF, 0x02DF}, {0x0391, 0x03A1}, {0x03A3, 0x03A9},
    {0x03B1, 0x03C1},    {0x03C3, 0x03C9}, {0x0401, 0x0401}, {0x0410, 0x044F}, {0x0451, 0x0451},
    {0x2010, 0x2010},    {0x2013, 0x2016}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2020, 0x2022},
    {0x2024, 0x2027},    {0x2030, 0x2030}, {0x2032, 0x2033}, {0x2035, 0x2035}, {0x203B, 0x203B},
    {0x203E, 0x203E},    {0x2074, 0x2074}, {0x207F, 0x207F}, {0x2081, 0x2084}, {0x20AC, 0x20AC},
    {0x2103, 0x2103},    {0x2105, 0x2105}, {0x2109, 0x2109}, {0x2113, 0x2113}, {0x2116, 0x2116},
    {0x2121, 0x2122},    {0x2126, 0x2126}, {0x212B, 0x212B}, {0x2153, 0x2154}, {0x215B, 0x215E},
    {0x2160, 0x216B},    {0x2170, 0x2179}, {0x2190, 0x2199}, {0x21B8, 0x21B9}, {0x21D2, 0x21D2},
    {0x21D4, 0x21D4},    {0x21E7, 0x21E7}, {0x2200, 0x2200}, {0x2202, 0x2203}, {0x2207, 0x2208},
    {0x220B, 0x220B},    {0x220F, 0x220F}, {0x2211, 0x2211}, {0x2215, 0x2215}, {0x221A, 0x221A},
    {0x221D, 0x2220},    {0x2223, 0x2223}, {0x2225, 0x2225}, {0x2227, 0x222C}, {0x222E, 0x222E},
    {0x2234, 0x2237},    {0x223C, 0x223D}, {0x2248, 0x2248}, {0x224C, 0x224C}, {0x2252, 0x2252},
    {0x2260, 0x2261},    {0x2264, 0x2267}, {0x226A, 0x226B}, {0x226E, 0x226F}, {0x2282, 0x2283},
    {0x2286, 0x2287},    {0x2295, 0x2295}, {0x2299, 0x2299}, {0x22A5, 0x22A5}, {0x22BF, 0x22BF},
    {0x2312, 0x2312},    {0x2460, 0x24E9}, {0x24EB, 0x254B}, {0x2550, 0x2573}, {0x2580, 0x258F},
    {0x2592, 0x2595},    {0x25A0, 0x25A1}, {0x25A3, 0x25A9}, {0x25B2, 0x25B3}, {0x25B6, 0x25B7},
    {0x25BC, 0x25BD},    {0x25C0, 0x25C1}, {0x25C6, 0x25C8}, {0x25CB, 0x25CB}, {0x25CE, 0x25D1},
    {0x25E2, 0x25E5},    {0x25EF, 0x25EF}, {0x2605, 0x2606}, {0x2609, 0x2609}, {0x260E, 0x260F},
    {0x2614, 0x2615},    {0x261C, 0x261C}, {0x261E, 0x261E}, {0x2640, 0x2640}, {0x2642, 0x2642},
    {0x2660, 0x2661},    {0x2663, 0x2665}, {0x2667, 0x266A}, {0x266C, 0x266D}, {0x266F, 0x266F},
    {0x273D, 0x273D},    {0x2776, 0x277F}, {0xE000, 0xF8FF}, {0xFFFD, 0xFFFD}, {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD}};
static_assert(sizeof kAmbiguous / sizeof kAmbiguous[0] == 156);

// The search takes the index of the last entry, not the count: 141 here and 155 for the ambiguous
// table.
constexpr int kCombiningLast = static_cast<int>(sizeof kCombining / sizeof kCombining[0]) - 1;
constexpr int kAmbiguousLast = static_cast<int>(sizeof kAmbiguous / sizeof kAmbiguous[0]) - 1;

bool isControl(int32_t cp) { return (cp >= 1 && cp < 32) || (cp >= 0x7F && cp < 0xA0); }

// Feeds one sequence from bytes to the decoder; returns the bytes used and the code point
// (0 when the bytes end inside the sequence).
int decodeOne(Utf8Decoder &d, const unsigned char *p, int length, int32_t *out) {
  // Also restores the status to OK; without that, one cut sequence would keep the loop below from
  // running on the next call.
  Utf8DecoderReset(&d);
  int used = 0;
  int32_t cp = 0;
  // The status test is needed beside cp == 0: a NUL that cuts a sequence returns 0 as well, and
  // only the status then ends the loop.
  while (d.status == UTF8_STATUS_OK && used < length && cp == 0) {
    // A lead byte inside a sequence starts the next character: leave it for the next call.
    if (used > 0 && d.phase == 1 && p[used] >= 0xC0) break;
    // A plain byte that cuts a sequence is consumed with it: E4 41 gives 0x41 with 2 bytes used.
    // E4 C3 instead stops after 1 byte with code point 0, and C3 is read by the next call.
    cp = Utf8DecodeByte(&d, p[used++]);
    if (used == 1 && d.phase == 0) break;  // single byte, or 0xFF
  }
  *out = cp;
  return used;
}

// Runs one decoder over all n bytes and adds something only when a character completes: C3 A9
// yields 0, then 0xE9, so it counts as one. NUL, 0xFF and an unfinished sequence at the end add
// nothing.
int countOrWidth(const unsigned char *p, size_t n, bool width) {
  Utf8Decoder d;
  int total = 0;
  for (size_t i = 0; i < n; ++i) {
    int32_t cp = Utf8DecodeByte(&d, p[i]);
    if (!cp) continue;
    if (!width) {
      ++total;
    } else {
      total += CharCellWidth(cp & 0xFFFF);
    }
  }
  return total;
}
}  // namespace

// Returns the byte count without the terminator. For a null buffer or code point -1 it returns 0
// and writes nothing, not even the terminator. U+0000 gives one zero byte and a count of 1.
int CodepointToUtf8(int32_t codePoint, char *buffer) {
  if (!buffer || codePoint == -1) return 0;
  uint32_t cp = static_cast<uint32_t>(codePoint);
  unsigned char *b = reinterpret_cast<unsigned char *>(buffer);
  int n;
  if (cp < 0x80) {
    b[0] = static_cast<unsigned char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    // U+20AC splits into 0x2, 0x02 and 0x2C, which become E2 82 AC.
    b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  b[n] = 0;
  return n;
}

// The length comes from the count and not from the terminator, so U+0000 gives a string of one
// zero byte, and -1 gives an empty string although buf was never written.
std::string CodepointToUtf8String(int32_t codePoint) {
  char buf[8];
  int n = CodepointToUtf8(codePoint, buf);
  return std::string(buf, static_cast<size_t>(n));
}

// For code points from 0 to 0x10FFFF this equals the count CodepointToUtf8 returns, so the two
// sets of limits must change together.
int Utf8Length(int32_t cp) {
  if (cp > 0xFFFF) return 4;
  if (cp >= 0x800) return 3;
  if (cp < 0x80) return 1;
  return 2;
}

Utf8Decoder *Utf8DecoderReset(Utf8Decoder *state) {
  if (!state) state = new Utf8Decoder;
  *state = Utf8Decoder();
  return state;
}

// Feeds one byte. E4 B8 AD runs 0x04, then 0x138, then 0x4E2D; the first two calls return 0 and
// the third returns the character.
int32_t Utf8DecodeByte(Utf8Decoder *st, unsigned char byte) {
  if (!st) return 0;
  if (st->phase == 0) return leadByte(st, byte);
  st->bytesSeen++;
  if (byte < 0x80) {
    // The sequence is cut: the plain byte is kept, the partial character dropped.
    st->phase = 0;
    st->status = UTF8_STATUS_CUT;
    return byte;
  }
  if (byte >= 0xC0) {
    // A lead byte cuts the sequence too; it starts the next character instead of being lost.
    int32_t r = leadByte(st, byte);
    // Keeps the 0xFF status when leadByte has just set it, or when it was set earlier.
    if (st->status == UTF8_STATUS_OK) st->status = UTF8_STATUS_CUT;
    return r;
  }
  // Shifted as unsigned because the long forms can reach the top bit, where a signed shift could
  // overflow.
  st->codePoint = static_cast<int32_t>((static_cast<uint32_t>(st->codePoint) << 6) | (byte & 0x3F));
  if (--st->remaining == 0) {
    st->phase = 0;
    // bytesSeen includes the lead byte, hence the minus one for the continuation count.
    return checkedCodePoint(static_cast<uint32_t>(st->codePoint), st->bytesSeen - 1);
  }
  return 0;
}

// Returns 0 only for null or empty input. When the input ends inside a sequence, the bytes count
// as used and the code point is 0; the next call starts afresh, so a caller reading in blocks must
// keep such a tail and pass it again with the rest.
int Utf8DecodeChar(const char *bytes, int length, int32_t *codePoint) {
  int32_t dummy;
  if (!codePoint) codePoint = &dummy;
  *codePoint = 0;
  if (!bytes || length <= 0) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
  if (p[0] < 0x80) {
    *codePoint = p[0];
    return 1;
  }
  return decodeOne(sharedDecoder(), p, length, codePoint);
}

std::u16string MultiByteToWString(const char *text) {
  std::u16string out;
  if (!text) return out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  int len = static_cast<int>(std::strlen(text));
  int i = 0;
  while (i < len) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char16_t>(p[i++]));
      continue;
    }
    int32_t cp;
    int used = decodeOne(sharedDecoder(), p + i, len - i, &cp);
    // The loop ends only if i grows on each turn.
    if (used <= 0) used = 1;
    i += used;
    // An incomplete or invalid sequence shows as the replacement character.
    out.push_back(static_cast<char16_t>(cp ? (cp & 0xFFFF) : kReplacement));
  }
  return out;
}

// Goes through c_str(), so conversion stops at the first NUL in the string, while the Std count
// and width functions walk its full size.
std::u16string MultiByteToWString(const std::string &text) { return MultiByteToWString(text.c_str()); }

int Utf8StrCharCount(const char *text) {
  return text ? countOrWidth(reinterpret_cast<const unsigned char *>(text), std::strlen(text), false) : 0;
}
int Utf8StdCharCount(const std::string &text) {
  return countOrWidth(reinterpret_cast<const unsigned char *>(text.data()), text.size(), false);
}
int Utf8StrCellWidth(const char *text) {
  return text ? countOrWidth(reinterpret_cast<const unsigned char *>(text), std::strlen(text), true) : 0;
}
int Utf8StdCellWidth(const std::string &text) {
  return countOrWidth(reinterpret_cast<const unsigned char *>(text.data()), text.size(), true);
}
// With width false this returns the number of characters, not cells.
int Utf8CellWidth(const char *text, bool width) {
  return text ? countOrWidth(reinterpret_cast<const unsigned char *>(text), std::strlen(text), width) : 0;
}

// Bisects any sorted range table, not just the combining one, and returns 1 on a hit. The test
// against both ends settles most plain text, such as ASCII, without a search.
int IsCombiningChar(int32_t cp, const CodeRange *table, int last) {
  if (!table || last < 0 || cp < table[0].first || cp > table[last].last) return 0;
  int lo = 0, hi = last;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp > table[mid].last)
      lo = mid + 1;
    else if (cp < table[mid].first)
      hi = mid - 1;
    else
      return 1;
  }
  return 0;
}

// Gives the number of entries, so a caller passing the table to IsCombiningChar must hand over
// count - 1. The table is static and must not be freed.
const CodeRange *CombiningRanges(int *count) {
  if (count) *count = kCombiningLast + 1;
  return kCombining;
}

const CodeRange *AmbiguousRanges(int *count) {
  if (count) *count = kAmbiguousLast + 1;
  return kAmbiguous;
}

// NUL has to be tested first, or the control test would give it -1.
int CharCellWidth(int32_t cp) {
  if (cp == 0) return 0;
  if (cp < 32 || (cp >= 0x7F && cp < 0xA0)) return -1;
  // Must precede the wide test: U+302A-302F and U+3099-309A lie inside the wide block
  // 0x2E80-0xA4CF and would otherwise take two cells.
  if (IsCombiningChar(cp, kCombining, kCombiningLast)) return 0;
  // Half-width forms fall outside these ranges: U+FF21 takes two cells, U+FF71 one. U+303F is cut
  // out of its block and takes one.
  bool wide =
      cp >= 0x1100 &&
      (cp <= 0x115F || cp == 0x2329 || cp == 0x232A || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
       (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE10 && cp <= 0xFE19) ||
       (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
       (cp >= 0x20000 && cp <= 0x2FFFD) || (cp >= 0x30000 && cp <= 0x3FFFD));
  return wide ? 2 : 1;
}

// U+00B1 is one cell in CharCellWidth and two here. The table starts at 0xA1, above the controls,
// so those still give -1.
int CharCellWidthCJK(int32_t cp) {
  if (IsCombiningChar(cp, kAmbiguous, kAmbiguousLast)) return 2;
  return CharCellWidth(cp);
}

namespace {
// Adds up widths until count elements or a zero element, whichever comes first. The width function
// is the only difference between the two public variants.
int wideWidth(const WCHAR *text, int count, int (*width)(int32_t)) {
  if (!text) return 0;
  int total = 0;
  for (int i = 0; i < count && text[i]; ++i) {
    int32_t cp = text[i];
    // One control makes the whole result -1 instead of lowering the sum: "ab" gives 2, "a\nb"
    // gives -1.
    if (isControl(cp)) return -1;
    total += width(cp);
  }
  return total;
}
}  // namespace

int WStringCellWidth(const WCHAR *text, int count) { return wideWidth(text, count, CharCellWidth); }
int WStringCellWidthCJK(const WCHAR *text, int count) { return wideWidth(text, count, CharCellWidthCJK); }
