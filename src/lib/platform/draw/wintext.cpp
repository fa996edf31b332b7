#include "platform/draw/wintext.h"

#include "platform/utf.h"

namespace plat {

size_t windowTextChar(std::string_view text, size_t at, char32_t *character) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t extra = 0;
  char32_t cp = lead;
  // The second byte's range rules out over-long forms, surrogates and values past U+10FFFF at once.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (extra && text.size() - at > extra) {
    bool ok = true;
    char32_t v = cp;
    for (size_t k = 1; k <= extra && ok; ++k) {
      const unsigned char b = byte(at + k);
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      ok = b >= lo && b <= hi;
      v = (v << 6) | (b & 0x3F);
    }
    if (ok) {
      if (character) *character = v;
      return extra + 1;
    }
  }
  if (character) *character = lead;
  return 1;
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

}  // namespace plat
