// The icon text file as a script may leave it: every section is read under the names the input
// itself uses, and an icon read is written back and must read the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "winio/icons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string file(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> names{"a", "icon"};
  for (size_t at = file.find('['); at != std::string::npos && names.size() < 8; at = file.find('[', at + 1)) {
    size_t end = file.find(']', at);
    if (end == std::string::npos) break;
    names.push_back(file.substr(at + 1, end - at - 1));
  }
  for (const std::string &name : names) {
    winio::IconBits bits;
    if (!winio::iconFromFileText(file, name, bits)) continue;
    FUZZ_CHECK(bits.width >= 1 && bits.width <= winio::kMaxIconSide, "width %u", bits.width);
    FUZZ_CHECK(bits.height >= 1 && bits.height <= winio::kMaxIconSide, "height %u", bits.height);
    FUZZ_CHECK(bits.mask.size() == static_cast<size_t>(winio::iconRowBytes(bits.width, 1)) * bits.height, "mask size");
    std::string again = winio::iconFileWith(file, name, winio::iconSection(name, bits));
    winio::IconBits back;
    FUZZ_CHECK(winio::iconFromFileText(again, name, back), "a written section reads back");
    FUZZ_CHECK(back.mask == bits.mask && back.colour == bits.colour && back.width == bits.width &&
                   back.height == bits.height && back.bitsPerPixel == bits.bitsPerPixel,
               "the same icon");
  }
  return 0;
}
