// The URL and function-key label scanner: screen text from the input (with the URL mark bits
// from the input too), scanned twice (a second scan over marked cells changes nothing), and the
// address a click would open, which must be an http or https address or nothing.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/urlscan.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  const std::string text = in.rest();
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->emulationWanted = 21;
  if (TEStartEmulation(s) == 1) {
    size_t i = 0;
    for (int r = 0; r < s->rows && i < text.size(); ++r)
      for (int c = 0; c < s->cols && i < text.size(); ++c, ++i) {
        const uint32_t mark = (opts & 1) && (text[i] & 0x80) ? TE_URL : 0;
        scrPutCell(s, c, r, static_cast<unsigned char>(text[i]) | mark, 0);
      }
    TESessionURLFormatter f(s);
    POINT first{}, end{};
    URLFormatter::ScanScreen(&f, &first, &end);
    URLFormatter::ScanScreen(&f, &first, &end);
    for (int y = 0; y < 400; y += 37) f.urlAtPixel(y * 2, y);
  }
  TEDeleteSession(s);

  const std::string line = text.substr(0, 300).c_str();
  TEFunctionKeyNumber(line.c_str());
  const std::string url = TEUrlToOpen(line);
  FUZZ_CHECK(url.empty() || url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0,
             "would open \"%s\"", url.c_str());
  for (unsigned char ch : url) FUZZ_CHECK(ch > 0x20 && ch != 0x7F, "address \"%s\" holds a blank or control", url.c_str());
  return 0;
}
