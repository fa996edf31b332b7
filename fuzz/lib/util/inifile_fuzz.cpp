// Settings files: any file read by section and key, its listings walked, and an entry written,
// read back and flushed to disk.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/inifile.h"
#include "util/ramfile.h"

namespace {
// Passed to onEntry through its untyped data pointer, so the two must agree on this type.
struct Walk {
  int entries = 0;
};
void onEntry(const char *key, const char *value, void *data) {
  FUZZ_CHECK(key && value, "entry");
  static_cast<Walk *>(data)->entries++;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string body(reinterpret_cast<const char *>(data), size);
  static const std::string pathText = zelfuzz::scratchPath("fuzz.ini");
  const char *path = pathText.c_str();
  {
    // The inner scope closes the stream, which puts the whole body on disk before anything reads
    // the path.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << body;
  }
  RAMfdiscard(path);

  // Section names and keys as they appear in the file.
  std::vector<std::string> sections, keys;
  size_t pos = 0;
  while (pos < body.size() && sections.size() < 8) {
    size_t open = body.find('[', pos);
    if (open == std::string::npos) break;
    size_t close = body.find(']', open);
    if (close == std::string::npos) break;
    // The c_str() round trip cuts the name at an embedded zero byte, since the calls below take
    // zero-terminated text. A name may span lines, because only the next ']' ends it.
    sections.push_back(body.substr(open + 1, close - open - 1).c_str());
    pos = close + 1;
  }
  pos = 0;
  while (pos < body.size() && keys.size() < 8) {
    size_t eq = body.find('=', pos);
    if (eq == std::string::npos) break;
    size_t start = body.rfind('\n', eq);
    // A key runs from the start of its line to the '='. In "a=1\nbc=2" the second '=' is at 6 and
    // the newline before it at 3, so the key is the two characters from 4, "bc". A second '=' on
    // one line gives a longer key: "a=b=c" yields "a" and "a=b".
    start = start == std::string::npos ? 0 : start + 1;
    keys.push_back(body.substr(start, eq - start).c_str());
    pos = eq + 1;
  }
  // Added last, so at least one section is read even when the body has no brackets.
  sections.push_back("fuzz");
  for (const std::string &sec : sections) {
    std::string listing;
    if (GetIniSection(sec.c_str(), path, listing)) {
      Walk w;
      ForEachIniEntry(listing.c_str(), onEntry, &w);
    }
    char small[16], big[300];
    GetIniString(sec.c_str(), nullptr, "", small, sizeof small, path);
    for (const std::string &key : keys) {
      int n = GetIniString(sec.c_str(), key.c_str(), "dflt", big, sizeof big, path);
      // The length must stay below 300, which leaves room for the terminating zero.
      FUZZ_CHECK(n >= 0 && n < static_cast<int>(sizeof big) && std::strlen(big) < sizeof big, "value length %d", n);
    }
  }
  // A written entry reads back, in the cache and after the flush.
  if (WriteIniString("fuzz", "zelkey", "zel value", path) == 1) {
    char v[64];
    GetIniString("fuzz", "zelkey", "", v, sizeof v, path);
    FUZZ_CHECK(std::strcmp(v, "zel value") == 0, "written value reads back as \"%s\"", v);
    // The flush has to come before the discard: the second read then finds the entry in the file
    // and not in memory.
    WriteIniString(nullptr, nullptr, nullptr, path);
    RAMfdiscard(path);
    GetIniString("fuzz", "zelkey", "", v, sizeof v, path);
    FUZZ_CHECK(std::strcmp(v, "zel value") == 0, "flushed value reads back as \"%s\"", v);
  }
  RAMfdiscard(path);
  return 0;
}
