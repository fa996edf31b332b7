#include "platform/draw/wintext.h"

#include "platform/utf.h"

namespace plat {

size_t windowTextChar(std::string_view text, size_t at, char32_t *character) {
  if (at >= text.size()) return 0;
  char32_t cp = 0;
  const size_t n = utf8SequenceAt(text, at, &cp);
  if (character) *character = n ? cp : static_cast<unsigned char>(text[at]);
  return n ? n : 1;
}

size_t windowTextCharBefore(std::string_view text, size_t at) {
  if (at > text.size()) at = text.size();
  size_t i = 0, last = 0;
  // Forward from the start: which bytes belong together is decided reading forward.
  while (i < at) {
    last = i;
    i += windowTextChar(text, i);
  }
  return last;
}

size_t windowTextLength(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += windowTextChar(text, i)) ++n;
  return n;
}

std::u16string windowTextToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    i += windowTextChar(text, i, &cp);
    appendUtf16(out, cp);
  }
  return out;
}

size_t windowTextCharStart(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  size_t i = 0;
  for (size_t n; (n = windowTextChar(text, i)) && i + n <= at;) i += n;
  return i;
}

namespace {

// Pairs of capital and small letter next to each other: the capital at the even (or odd) places
// of the range.
struct PairedRange {
  char32_t first, last;
  bool capitalOdd;
};
constexpr PairedRange kPaired[] = {
    {0x0100, 0x012F, false}, {0x0132, 0x0137, false}, {0x0139, 0x0148, true},  {0x014A, 0x0177, false},
    {0x0179, 0x017E, true},  {0x01CD, 0x01DC, true},  {0x01DE, 0x01EF, false}, {0x01F8, 0x021F, false},
    {0x0222, 0x0233, false}, {0x03D8, 0x03EF, false}, {0x0460, 0x0481, false}, {0x048A, 0x04BF, false},
    {0x04C1, 0x04CE, true},  {0x04D0, 0x052F, false}, {0x1E00, 0x1E95, false}, {0x1EA0, 0x1EFF, false},
};

// Capitals whose small letter lies a fixed distance above them.
struct ShiftedRange {
  char32_t first, last;
  char32_t by;
};
constexpr ShiftedRange kShifted[] = {
    {0x0041, 0x005A, 32}, {0x00C0, 0x00D6, 32}, {0x00D8, 0x00DE, 32}, {0x0388, 0x038A, 37},
    {0x038E, 0x038F, 63}, {0x0391, 0x03A1, 32}, {0x03A3, 0x03AB, 32}, {0x0400, 0x040F, 80},
    {0x0410, 0x042F, 32}, {0x0531, 0x0556, 48}, {0xFF21, 0xFF3A, 32},
};

// The rest, one by one.
struct Single {
  char32_t from, to;
};
constexpr Single kSingles[] = {
    {0x00B5, 0x03BC}, {0x0130, 0x0069}, {0x0178, 0x00FF}, {0x017F, 0x0073}, {0x0386, 0x03AC},
    {0x038C, 0x03CC}, {0x03C2, 0x03C3}, {0x04C0, 0x04CF}, {0x1E9E, 0x00DF}, {0x212A, 0x006B},
    {0x212B, 0x00E5},
};

}  // namespace

char32_t windowTextFoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  for (const ShiftedRange &r : kShifted)
    if (c >= r.first && c <= r.last) return c + r.by;
  for (const PairedRange &r : kPaired)
    if (c >= r.first && c <= r.last) return ((c & 1) != 0) == r.capitalOdd ? c + 1 : c;
  for (const Single &s : kSingles)
    if (c == s.from) return s.to;
  return c;
}

namespace {
// Compares the characters of a and b from the start; `prefixOnly` stops at the end of b.
int compareFolded(std::string_view a, std::string_view b, bool prefixOnly) {
  size_t i = 0, j = 0;
  while (j < b.size()) {
    if (i >= a.size()) return -1;
    char32_t ca = 0, cb = 0;
    i += windowTextChar(a, i, &ca);
    j += windowTextChar(b, j, &cb);
    ca = windowTextFoldCase(ca);
    cb = windowTextFoldCase(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return prefixOnly || i >= a.size() ? 0 : 1;
}
}  // namespace

int windowTextCompareNoCase(std::string_view a, std::string_view b) { return compareFolded(a, b, false); }

bool windowTextStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return compareFolded(text, prefix, true) == 0;
}

}  // namespace plat
