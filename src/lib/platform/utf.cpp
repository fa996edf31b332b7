#include "platform/utf.h"

namespace plat {

size_t utf8SequenceAt(std::string_view text, size_t at, char32_t *cp) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t extra = 0;
  char32_t v = 0;
  // The second byte's range rules out over-long forms, surrogates and values past U+10FFFF at once.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    v = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    v = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    v = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return extra + 1;
}

namespace {
// How many bytes one U+FFFD stands for where no well-formed sequence begins at text[at]: a lead
// byte with the continuation bytes that follow it (up to the one that is none), the whole
// sequence when only its value is wrong, one byte otherwise.
size_t malformedLength(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (extra == 0 || at + extra >= text.size()) return 1;
  for (size_t j = 1; j <= extra; ++j)
    if ((static_cast<unsigned char>(text[at + j]) & 0xC0) != 0x80) return j;
  return extra + 1;
}
}  // namespace

std::u16string utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    if (const size_t n = utf8SequenceAt(in, i, &cp)) {
      appendUtf16(out, cp);
      i += n;
    } else {
      out.push_back(0xFFFD);
      i += malformedLength(in, i);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace plat
