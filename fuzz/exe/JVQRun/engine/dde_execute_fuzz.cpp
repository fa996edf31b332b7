// The word splitting of execute lines from other programs: at most 16 words, each a piece of the
// line (quotes and separators dropped), in order.
#include <cstdint>
#include <string>

#include "exe/JVQRun/engine/dde_builtins.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> words = jvq::SplitExecuteLine(line);
  FUZZ_CHECK(words.size() <= 16, "%zu words", words.size());
  size_t at = 0, total = 0;
  for (const std::string &w : words) {
    total += w.size();
    if (w.empty()) continue;
    size_t found = line.find(w, at);
    FUZZ_CHECK(found != std::string::npos, "a word that is not part of the line");
    at = found + w.size();
  }
  FUZZ_CHECK(total <= line.size(), "words longer than the line");
  return 0;
}
