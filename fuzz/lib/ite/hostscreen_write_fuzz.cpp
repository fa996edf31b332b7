// Host data and automation calls into the host screen's buffer: a byte program of writes
// (text with control characters and shift-out/shift-in pairs), cursor moves, colour runs, scroll
// regions, screen sizes and scroll-back changes, each followed by the run-list invariant check.
// Nothing may be stored or read outside the planes (the sanitizers watch), and the run lists
// must stay whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <string>

#include "fuzz_support.h"
#include "ite/hostscreen.h"

using namespace ite;

namespace {
int16_t take16(const uint8_t *&p, const uint8_t *end) {
  if (end - p < 2) {
    p = end;
    return 0;
  }
  int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
  p += 2;
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HostScreen s;
  if (TN3270_InitScreenBuffers(&s, 24, 80, 0) != 0) return 0;
  TN3270_InitFonts(&s);
  const uint8_t *p = data, *end = data + size;
  while (p < end) {
    uint8_t op = *p++;
    switch (op % 8) {
      case 0: {  // write up to 255 bytes
        size_t n = p < end ? *p++ : 0;
        if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
        TN3270_PutString(&s, p, static_cast<int>(n), WRITE_STORE_ONLY);
        p += n;
        break;
      }
      case 1: {
        int c = take16(p, end), r = take16(p, end);
        TN3270_MoveCursor(&s, c, r, op & 0x10);
        break;
      }
      case 2: {
        int r = take16(p, end), c = take16(p, end), n = take16(p, end);
        TN3270_SetCellAttributes(&s, r, c, n, 0x0000FF, 0xFF0000);
        break;
      }
      case 3: {
        int r = take16(p, end), c = take16(p, end), n = take16(p, end);
        TN3270_SetRowAttributes(&s, r, c, n);
        break;
      }
      case 4: {
        CellRect g{take16(p, end), take16(p, end), take16(p, end), take16(p, end)};
        TN3270_SetSelectionBounds(&s, (op & 0x10) ? nullptr : &g);
        break;
      }
      case 5:
        TN3270_SetScrollbackRows(&s, take16(p, end) % 64);
        break;
      case 6:
        TN3270_SetTextAttr(&s, p < end ? *p++ : 0);
        if (op & 0x10) TN3270_ClearScreen(&s);
        break;
      case 7: {
        char buf[400];
        TN3270_GetScreenText(&s, take16(p, end), take16(p, end), 399, buf);
        TN3270_SetWindowOption(&s, op & 0x10 ? 0 : 1);
        break;
      }
    }
    std::string why;
    FUZZ_CHECK(TN3270_CheckRuns(&s, &why), "%s", why.c_str());
  }
  return 0;
}
