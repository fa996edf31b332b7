// The 3270 key-map language: any text parses or stops with an error, and the tree it leaves
// has every link inside it and every bound value an entry of the key-function table.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ite/emu3270/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  std::vector<emu3270::KeyNode> tree;
  emu3270::CKeyMapParser parser(lines);
  const bool ok = parser.Parse(tree);
  FUZZ_CHECK(ok || !parser.Error().empty(), "an error without a reason");
  for (const auto &n : tree) {
    FUZZ_CHECK(n.child < int(tree.size()) && n.sibling < int(tree.size()), "link outside the tree");
    FUZZ_CHECK(n.value >= emu3270::kNodeInterior && n.value < emu3270::kKeyEntryCount, "value %d", n.value);
  }
  return 0;
}
