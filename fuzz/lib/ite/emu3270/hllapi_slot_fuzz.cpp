// The HLLAPI slot operations on a slot whose every byte comes from another process. The input is
// a model byte, a host record (up to the first FF EF) that builds the screen, then any number of
// requests: an operation byte, a 2-byte count and that many bytes laid over the slot from its
// start, plus the length and position fields. The slot is exactly 7,216 bytes, so any write
// outside it is caught; lengths written back stay within the string area and the cursor on
// the screen.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/hllapi_slot.h"

namespace {
struct Hooks : emu3270::Host3270Hooks {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace emu3270;
  if (size < 2) return 0;
  Hooks hooks;
  auto h = std::make_unique<Host3270>();
  h->hooks = &hooks;
  h->model = 1 + (data[0] & 3);
  InitDataStream(*h);
  StartSession(*h);
  size_t i = 1;
  while (i + 1 < size && !(data[i] == 0xFF && data[i + 1] == 0xEF)) ++i;
  AssembleHostRecord(*h, data + 1, i - 1, true);
  i += 2;
  std::vector<uint8_t> slot(hllapi::kSlotSize);
  while (i + 11 <= size) {
    const int op = data[i] % 24;
    const size_t n = std::min<size_t>(data[i + 1] | data[i + 2] << 8, size - i - 11);
    std::memcpy(slot.data() + hllapi::kOffLength, data + i + 3, 8);
    std::memcpy(slot.data(), data + i + 11, std::min<size_t>(n, hllapi::kDataSize));
    i += 11 + n;
    switch (op) {
      case 5:
      case 6: hllapi::Search(*h, op, slot.data()); break;
      case 7: hllapi::QueryFieldAttribute(*h, slot.data()); break;
      case 8:
      case 9: hllapi::FindField(*h, op, slot.data()); break;
      case 10:
      case 11: hllapi::CopyString(*h, op, slot.data(), hllapi::LengthIn(slot.data()), false); break;
      case 15:
      case 16: {
        const int room = hllapi::LengthIn(slot.data());
        hllapi::CopyOut(*h, op, slot.data(), room, 0x1014);
        FUZZ_CHECK(hllapi::Read32(slot.data() + hllapi::kOffLength) <= room, "written past the room");
        break;
      }
      case 12: {
        std::vector<hllapi::SendKey> keys;
        if (hllapi::ParseSendKeys(slot.data(), hllapi::LengthIn(slot.data()), '@', &keys))
          FUZZ_CHECK(keys.size() <= static_cast<size_t>(hllapi::kDataSize), "keys");
        break;
      }
      default: break;
    }
    FUZZ_CHECK(h->cursorAddress >= 0 && h->cursorAddress < h->size, "cursor %d", h->cursorAddress);
  }
  return 0;
}
