// A macro file from anywhere, in both forms: the first input byte picks the form, the rest is
// the file. The converted form always ends in the generated Main, never carries the header or
// the source marker, and the plain form never keeps the foreign object's name.
#include <string>
#include <string_view>

#include "exe/JVQRun/basic/macro_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const bool converted = in.byte() & 1;
  const std::string file = in.rest();

  const std::vector<std::string_view> lines = bv::MacroFileLines(file);
  for (std::string_view l : lines) {
    FUZZ_CHECK(l.data() >= file.data() && l.data() + l.size() <= file.data() + file.size(), "%s", "line outside the file");
    FUZZ_CHECK(l.find('\n') == std::string_view::npos, "%s", "line end kept");
  }
  const std::string text = bv::BuildMacroText(file, converted);
  if (converted) {
    constexpr std::string_view kEnd = "End Sub";
    FUZZ_CHECK(text.size() >= kEnd.size() && text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0, "%s",
               "no generated Main");
    FUZZ_CHECK(text.find("\r\nSub Main\r\n") != std::string::npos, "%s", "no generated Main");
    // Everything up to the marker is dropped, and the marker itself never reaches the engine.
    bool marker = false;
    for (std::string_view l : lines) marker = marker || l == bv::kMacSourceMarker;
    if (!marker) FUZZ_CHECK(text == "\r\nSub Main\r\nEnd Sub", "%s", "header reached the engine");
  } else {
    FUZZ_CHECK(text.find(bv::kForeignProgId) == std::string::npos, "%s", "foreign name kept");
    FUZZ_CHECK(text.substr(0, 3) != "\xEF\xBB\xBF" || file.substr(0, 6) == "\xEF\xBB\xBF\xEF\xBB\xBF", "%s",
               "byte-order mark kept");
  }
  return 0;
}
