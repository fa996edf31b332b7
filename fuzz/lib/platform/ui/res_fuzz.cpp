// Any bytes as a compiled resource image: the reader either refuses it or hands out entries that
// lie within it; a registered bundle then goes through every loader (strings, bitmaps, icons,
// cursors, menu templates) without reading past an entry.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<plat::res::Entry> entries;
  std::string err;
  bool ok = plat::res::parse(data, size, entries, &err);
  FUZZ_CHECK(ok || !err.empty(), "refused without a reason");
  if (!ok) return 0;
  size_t total = 0;
  for (auto &e : entries) total += e.data.size();
  FUZZ_CHECK(total <= size, "entries hold %zu bytes of a %zu-byte image", total, size);
  HMODULE m = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5150));
  if (!plat::res::registerBundle(m, data, size)) return 0;
  char buf[256];
  for (UINT id = 0; id < 64; ++id) LoadString(m, id, buf, sizeof buf);
  for (const auto &e : entries) {
    std::string name;
    if (e.name.ordinal) {
      name = "#" + std::to_string(e.name.ord);
    } else {
      for (char16_t c : e.name.text) name += static_cast<char>(c < 0x80 && c ? c : '_');
    }
    if (HBITMAP b = LoadBitmap(m, name.c_str())) DeleteObject(b);
    if (HICON i = LoadIcon(m, name.c_str())) DestroyIcon(i);
    if (HCURSOR c = LoadResourceCursor(m, name.c_str())) DestroyCursor(c);
    if (e.type.ordinal && e.type.ord == RT_MENU)
      if (HMENU menu = LoadMenuIndirect(e.data.data(), e.data.size())) DestroyMenu(menu);
  }
  plat::res::unregisterBundle(m);
  return 0;
}
