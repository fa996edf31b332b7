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

}  // namespace plat
