// Any bytes as a library file: the section reader either refuses it or names a section that lies
// within the file, whose bytes then go through the resource-image reader as a source's entries.
#include <cstdint>

#include "exe/JVQRun/forms/resources.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t off = 0, len = 0;
  if (!FindBundleSection(data, size, &off, &len)) return 0;
  FUZZ_CHECK(off <= size && len <= size - off, "section %zu+%zu outside a %zu-byte file", off, len, size);
  ResSource source;
  if (LoadResImage(&source, data + off, len)) {
    size_t total = 0;
    for (auto &e : source.entries) total += e.data.size();
    FUZZ_CHECK(total <= len, "entries hold %zu bytes of a %zu-byte section", total, len);
  }
  return 0;
}
