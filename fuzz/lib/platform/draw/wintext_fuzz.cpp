// Any bytes as the text of a window or control: every byte belongs to exactly one character,
// no read goes past the text, stepping back lands on the characters stepping forward found,
// the characters read back unchanged from their UTF-8 form, and case-insensitive comparison
// of the text and its parts is consistent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/draw/wintext.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so that a read past its end is a sanitizer finding.
  std::vector<char> bytes(data, data + size);
  const std::string_view text(bytes.data(), bytes.size());
  std::vector<size_t> starts;
  std::u16string expect;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0xFFFFFFFF;
    size_t n = plat::windowTextChar(text, i, &c);
    FUZZ_CHECK(n >= 1 && n <= 4 && n <= text.size() - i, "length %zu at %zu of %zu", n, i, text.size());
    FUZZ_CHECK(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), "character %x", static_cast<unsigned>(c));
    if (n == 1) FUZZ_CHECK(c == static_cast<unsigned char>(text[i]), "a single byte is its own character");
    else FUZZ_CHECK(c >= 0x80, "a sequence of %zu bytes gave %x", n, static_cast<unsigned>(c));
    starts.push_back(i);
    plat::appendUtf16(expect, c);
    i += n;
  }
  FUZZ_CHECK(plat::windowTextChar(text, text.size()) == 0, "a character past the end");
  FUZZ_CHECK(plat::windowTextLength(text) == starts.size(), "length differs from the walk");
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    FUZZ_CHECK(plat::windowTextCharBefore(text, end) == starts[k], "stepping back from %zu", end);
  }
  // Every byte position belongs to the character that starts at or before it.
  for (size_t k = 0, at = 0; at < text.size(); ++at) {
    while (k + 1 < starts.size() && starts[k + 1] <= at) ++k;
    FUZZ_CHECK(plat::windowTextCharStart(text, at) == starts[k], "start of the character at %zu", at);
  }
  // Case-insensitive comparison is an order: the text equals itself, and the text and its two
  // halves compare the other way round when swapped.
  FUZZ_CHECK(plat::windowTextCompareNoCase(text, text) == 0, "the text differs from itself");
  const std::string_view head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
  const int ht = plat::windowTextCompareNoCase(head, tail), th = plat::windowTextCompareNoCase(tail, head);
  FUZZ_CHECK((ht < 0) == (th > 0) && (ht == 0) == (th == 0), "comparison is not antisymmetric");
  FUZZ_CHECK(plat::windowTextStartsWithNoCase(text, text.substr(0, starts.empty() ? 0 : starts.back())),
             "the text does not start with its own first characters");
  const std::u16string wide = plat::windowTextToUtf16(text);
  FUZZ_CHECK(wide == expect, "the whole text differs from its characters");
  // The characters in UTF-8 are well formed throughout, so they read back as themselves.
  FUZZ_CHECK(plat::windowTextToUtf16(plat::utf16ToUtf8(wide)) == wide, "UTF-8 form does not read back");
  return 0;
}
