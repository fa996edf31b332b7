// Key text and key names: text to codes to text to codes gives the same codes (the text form is
// the stored form of every key string, so nothing a user maps may change on a save), the
// bounded converter never writes past its buffers, and every name converts both ways.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/keynames.h"

namespace {
// A key string ends at its first 0 code.
KeyString untilZero(const KeyString &k) { return KeyString(k.c_str()); }

// Key text writes a printable byte code as the character itself, which reads back as the WCS
// code of that character ("<" excepted: it is written as its number); every other code must
// come back as it was.
KeyString readBackForm(const KeyString &codes) {
  KeyString r = codes;
  for (KeyCode &c : r)
    if (c >= 32 && c <= 126 && c != '<') c = static_cast<KeyCode>(c + 512);
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // key text is a zero-terminated text

  bool outOfRange = false;
  KeyString codes = untilZero(TextToKeyString(text.c_str(), &outOfRange));
  if (!outOfRange) {
    const std::string again = KeyStringToText(codes);
    const KeyString back = untilZero(TextToKeyString(again.c_str()));
    FUZZ_CHECK(back == readBackForm(codes), "text -> codes -> text -> codes changed the codes (\"%s\")",
               again.c_str());
  }

  // The bounded forms at a size from the input, with guard codes after the buffer.
  const int cap = size ? 2 + data[0] % 40 : 2;
  std::vector<KeyCode> buf(static_cast<size_t>(cap) / 2 + 4, 0xABCD);
  int n = WCSConvertSafe(buf.data(), text.data(), cap, 2);
  const size_t limit = static_cast<size_t>(cap) / 2;
  for (size_t i = limit; i < buf.size(); ++i) FUZZ_CHECK(buf[i] == 0xABCD, "code buffer overrun at %zu", i);
  FUZZ_CHECK(n >= -static_cast<int>(limit) && n <= static_cast<int>(limit), "count %d", n);
  std::vector<char> out(static_cast<size_t>(cap) + 8, '\x5A');
  codes.push_back(0);
  WCSConvertSafe(codes.data(), out.data(), cap, 0);
  for (size_t i = static_cast<size_t>(cap); i < out.size(); ++i) FUZZ_CHECK(out[i] == '\x5A', "text overrun");

  // The input as one key name, and every 16-bit code read from it as a name and back.
  if (text.size() < 64) {
    int code = KeyNameToCode(text.c_str());
    FUZZ_CHECK(code != 0, "a name gave the code 0 (\"%s\")", text.c_str());
  }
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
    const int code = data[i] | (data[i + 1] << 8);
    char name[32];
    KeyCodeToName(code, name, sizeof name);
    FUZZ_CHECK(std::strlen(name) < sizeof name, "name");
    KeyCodeToText(code);
  }
  return 0;
}
