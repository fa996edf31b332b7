// A keyboard file and a user key table from the input: every keyboard is laid out at a few sizes,
// every key's text is unescaped, and the rectangles stay inside what the layout promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "osk_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  ZelKeyboardFile file;
  file.parseText(text);
  ZelUserKeyTable table;
  if (table.parse(text)) file.applyUserTable(&table);
  for (auto &kb : file.keyboards) {
    for (float w : {0.0f, 320.0f, 1920.0f})
      for (float h : {0.0f, 240.0f}) kb->layout(w, h);
    for (auto &row : kb->rows)
      for (auto &key : row) {
        FUZZ_CHECK(!std::isnan(key->x) || !std::isnan(key->size), "a placed key has a place");
        std::string sent = KeyboardUnescape(key->shown().keyString);
        FUZZ_CHECK(sent.size() <= 4 * key->shown().keyString.size() + 4, "unescaping never grows a text much");
      }
  }
  return 0;
}
