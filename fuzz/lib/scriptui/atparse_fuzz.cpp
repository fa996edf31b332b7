// Form texts as a script or a control may give them: the list items split without empty or
// over-long pieces, and vector fields that parse are within their bounds and read back the same
// when written again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scriptui/atparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  for (const std::string &item : scriptui::SplitItems(text)) {
    FUZZ_CHECK(!item.empty() && item.size() <= 255, "item size %zu", item.size());
    FUZZ_CHECK(item.find(';') == std::string::npos, "no separator in an item");
  }
  scriptui::VectorRequest req;
  if (scriptui::ParseVectorRequest(text, req)) {
    FUZZ_CHECK(!req.name.empty() && req.name.size() <= 63, "name size %zu", req.name.size());
    FUZZ_CHECK(req.count >= 0 && req.count <= 4096, "count %d", req.count);
    std::string again = req.name + ";" + std::to_string(req.count) + ";" + std::to_string(req.number);
    scriptui::VectorRequest back;
    FUZZ_CHECK(scriptui::ParseVectorRequest(again, back), "a written request reads back");
    FUZZ_CHECK(back.name == req.name && back.count == req.count && back.number == req.number,
               "the same request");
  }
  scriptui::VectorAnswer ans;
  if (scriptui::ParseVectorAnswer(text, ans))
    FUZZ_CHECK(ans.request.count >= 0 && ans.request.count <= 4096, "count %d", ans.request.count);
  (void)scriptui::DecimalValue(text);
  return 0;
}
