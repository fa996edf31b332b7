// UTF-8 <-> UTF-16 conversion shared by the platform areas.
#pragma once

#include <string>
#include <string_view>

namespace plat {
// The well-formed UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF) that begins at
// text[at]: its length (1 to 4) with its code point in *cp, or 0 when the bytes there are none
// (or `at` is at the end). Reads no byte past text.size().
size_t utf8SequenceAt(std::string_view text, size_t at, char32_t *cp);
// Invalid sequences and lone surrogates become U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
// Appends one code point (at most U+10FFFF) as one unit or a surrogate pair.
inline void appendUtf16(std::u16string &out, char32_t cp) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}
// Appends one code point as UTF-8; the caller has already put anything that is no scalar value
// (a surrogate, or above U+10FFFF) in U+FFFD's place.
inline void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace plat
