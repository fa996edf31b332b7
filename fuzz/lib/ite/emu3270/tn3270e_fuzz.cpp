// TN3270E records into the 3270 engine: the first byte picks the agreed functions, the rest are
// records cut at every 0xFF 0xEF pair, each with its five-byte header (or too short for one).
// Headers, BIND images, NVT text and the 3270 data behind them must stay inside the record and
// the screen; a response, when one is due, is a six-byte RESPONSE record.
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/tn3270e.h"

namespace {

struct Hooks : emu3270::Host3270Hooks {
  bool SendToHost(const uint8_t *, size_t, bool) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Hooks hooks;
  auto h = std::make_unique<emu3270::Host3270>();
  h->hooks = &hooks;
  h->model = 1 + (data[0] >> 6);
  emu3270::InitDataStream(*h);
  const int functions = data[0] & 0x1F;
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    const bool end = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xEF);
    if (!end) continue;
    const emu3270::Tn3270eOutcome o = emu3270::DeliverTn3270eRecord(*h, data + start, i - start, functions);
    FUZZ_CHECK(o.valid == (i - start >= emu3270::tn3270e::kHeaderSize), "header validity");
    if (o.respond) FUZZ_CHECK(emu3270::BuildTn3270eResponse(o).size() == 6, "response size");
    FUZZ_CHECK(h->size == h->rows * h->cols && h->size <= emu3270::kMaxCells, "size %d", h->size);
    FUZZ_CHECK(h->cursorAddress >= 0 && h->cursorAddress < h->size, "cursor %d", h->cursorAddress);
    FUZZ_CHECK(h->modelRows * h->modelCols <= emu3270::kMaxCells, "alternate size");
    start = i + 2;
    ++i;
  }
  return 0;
}
