// Key-map files: a keyboard file read as a scheme of entries, every set slot written as key text
// and mapped again to the same codes.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "util/keymap.h"
#include "util/keynames.h"
#include "util/ramfile.h"

namespace {
// A printable byte code in a slot is written as the character, which reads back as its WCS code
// ("<" excepted); every other code must come back as it was.
KeyString readBackForm(KeyString codes) {
  for (KeyCode &c : codes)
    if (c >= 32 && c <= 126 && c != '<') c = static_cast<KeyCode>(c + 512);
  return codes;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const std::string scheme = in.take(in.pick(12));
  const std::string body = in.rest();
  static const std::string pathText = zelfuzz::scratchPath("keyboard.dat");
  const char *path = pathText.c_str();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << body;
  }
  RAMfdiscard(path);
  KeyMap *map = ReadKeyMapFile(path, scheme.c_str());
  RAMfdiscard(path);
  if (!map) return 0;
  KeyMap *copy = NewKeyMap();
  for (int code = 0; code < 1120; ++code) {
    if (!KeyMapSlotIsSet(map, code)) continue;
    char text[1024];
    if (GetKeyMapText(map, code, text, sizeof text) & (KEYMAP_TOO_LONG | KEYMAP_EMPTY)) continue;
    FUZZ_CHECK(GetKeyMapLength(map, code) >= 0, "length");
    KeyCode a[512] = {}, b[512] = {};
    GetKeyMapCodes(map, code, a, 511);
    MapKeyText(copy, code, text);
    GetKeyMapCodes(copy, code, b, 511);
    const KeyString before = readBackForm(KeyString(a)), after(b);
    FUZZ_CHECK(before == after, "slot %d: %zu codes, %zu after its text \"%s\"", code, before.size(), after.size(),
               text);
  }
  FreeKeyMap(copy);
  FreeKeyMap(map);
  return 0;
}
