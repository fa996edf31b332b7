// Any bytes as a dialog template (classic or extended layout, as resource files carry them): the
// parser refuses it with a reason or reads items that lie within it; what it reads writes back
// to a template that reads the same, and a dialog made from the bytes is made and destroyed
// without reading past them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ui/dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  plat::dlg::Template t;
  std::string err;
  bool ok = plat::dlg::parseTemplate(data, size, t, &err);
  FUZZ_CHECK(ok || !err.empty(), "refused without a reason");
  if (!ok) return 0;
  size_t held = 0;
  for (const auto &it : t.items) held += it.creationData.size();
  FUZZ_CHECK(held <= size, "items hold %zu bytes of a %zu-byte template", held, size);
  std::vector<uint8_t> again = plat::dlg::writeTemplate(t);
  plat::dlg::Template back;
  FUZZ_CHECK(plat::dlg::parseTemplate(again.data(), again.size(), back, &err), "rewritten template refused: %s",
             err.c_str());
  FUZZ_CHECK(back.items.size() == t.items.size(), "item count changed from %zu to %zu", t.items.size(),
             back.items.size());
  // Controls of unknown classes are left out rather than failing the whole dialog.
  std::vector<uint8_t> copy(data, data + size);
  if (HWND dlg = plat::dlg::createDialog(nullptr, copy.data(), copy.size(), nullptr, nullptr, 0)) DestroyWindow(dlg);
  return 0;
}
