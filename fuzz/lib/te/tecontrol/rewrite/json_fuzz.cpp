// The JSON parser and writer on arbitrary bytes: a parse either fails with a message or gives a
// value whose written text parses again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/rewrite/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  json_set_options(size && (data[0] & 1));  // comments on for half of the inputs
  json_value *v = json_parse_bytes(reinterpret_cast<const char *>(data), size);
  json_set_options(0);
  if (!v) return 0;
  std::string text = json_to_text(v);
  json_value *again = json_parse_bytes(text.data(), text.size());
  FUZZ_CHECK(again && json_to_text(again) == text, "written text [%s] does not read back\n", text.c_str());
  json_value *copy = json_deep_copy(v);
  FUZZ_CHECK(json_to_text(copy) == text, "the copy differs\n");
  json_release(copy);
  json_release(again);
  json_release(v);
  return 0;
}
