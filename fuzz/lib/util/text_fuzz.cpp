// Escaped text, character display, the formatter and the scrambler: escaping any bytes reads
// back to the same bytes, the scrambled form of a text reads back to the text, and formats
// taken from outside data stay inside their buffers.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/escape.h"
#include "util/scramble.h"
#include "util/zelformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  std::string text = in.rest();
  text = text.c_str();

  // Escaped text: reads in every mode; the escaped form of the bytes reads back to them.
  int consumed = 0;
  for (int mode = 0; mode < 3; ++mode) {
    ParseEscapedString(text.c_str(), &consumed, mode);
    FUZZ_CHECK(consumed >= 0 && static_cast<size_t>(consumed) <= text.size(), "consumed %d", consumed);
    unsigned char pstr[257];
    ParseEscapedToPString(text.c_str(), pstr, mode);
    EscapeString(text.c_str(), mode);
    char small[12];
    EscapeToBuffer(small, 1 + opts % sizeof small, text.c_str(), mode);
  }
  SetEscapeDollarSwitch(false);
  const std::string escaped = EscapeString(text.c_str(), 2);
  const std::string back = ParseEscapedText(escaped.c_str(), 2);
  FUZZ_CHECK(back == text, "escaped form \"%s\" reads back differently", escaped.c_str());
  for (size_t i = 0; i < text.size() && i < 16; ++i)
    for (int style = 0; style < 6; ++style) CharToDisplayString(static_cast<unsigned char>(text[i]) | ((opts & 1) << 8), style);

  // Scrambler: round trip of a text, and damaged forms.
  std::string plain = text.substr(0, SCRAMBLE_MAX_TEXT);
  std::vector<char> form(4 * ((plain.size() + 2) / 3) + 1);
  int n = ScrambleText(plain.c_str(), form.data(), static_cast<int>(plain.size()));
  if (!plain.empty()) {
    char result[SCRAMBLE_MAX_TEXT + 1];
    int m = UnscrambleText(form.data(), result, n);
    FUZZ_CHECK(m == static_cast<int>(plain.size()) && plain == result, "scrambled text reads back differently");
  }
  char result[SCRAMBLE_MAX_TEXT + 1];
  UnscrambleText(text.c_str(), result, static_cast<int>(text.size() & ~size_t(3)));

  // Formats from outside: only integer arguments are safe to pass, so the conversions that take
  // a text ("%s", "%Fs") become "%d", and at most seven conversions (two arguments each at
  // most) stay within the sixteen arguments given.
  std::string fmt;
  int conversions = 0;
  for (size_t i = 0; i < text.size() && i < 200; ++i) {
    char c = text[i];
    if (c == 's' || c == 'F') c = 'd';
    if (c == '%' && ++conversions > 7) break;
    fmt += c;
  }
  char out[64];
  const int cap = 1 + opts % sizeof out;
  std::memset(out, 0x5A, sizeof out);
  _zelsprintf(out, cap, fmt.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  for (size_t i = static_cast<size_t>(cap); i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0x5A, "format overran its buffer");
  char num[72];
  _zelitoa(static_cast<long>(opts) * 0x1010101L - 77, num, 2 + opts % 35, opts & 1);
  return 0;
}
