// AddKeyMapping over any text: definitions of any length are read without overrun, and what it
// maps can be looked up and sent.
#include <string>

#include "fuzz_support.h"
#include "ite/control/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace ite;
  CKeyboard k(nullptr);
  k.SetMap(NewKeyMap());
  std::string text(reinterpret_cast<const char *>(data), size);
  k.AddKeyMapping(text.c_str());
  for (int key : {9, 13, 97, 256, 257, 295, 448, 1120}) {
    int code = 0, kind = 0;
    if (k.GetMapping(key, &code, &kind)) {
      if (kind == 8)
        for (const KeyCode *p = k.MappedCodes(); *p; ++p) k.PutKey(*p);
      else
        k.PutKey(code);
    }
  }
  int sent = 0;
  while (k.NextKey() != -1) ++sent;
  FUZZ_CHECK(sent <= KEY_RING_SIZE, "ring gave more than it holds");
  return 0;
}
