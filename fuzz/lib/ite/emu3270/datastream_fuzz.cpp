// Host records into the 3270 engine: the first byte picks the model, the screen size and
// whether trace text is built; the rest are host bytes, cut into records at every 0xFF 0xEF
// pair (as IAC EOR ends one on the wire). After every record the engine's addresses stay
// inside the screen, and a read of the screen afterwards stays inside its buffers.
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "ite/emu3270/datastream.h"

namespace {

struct Hooks : emu3270::Host3270Hooks {
  size_t sent = 0;
  bool traceOn = false;
  // Trace text is built only when a category is on; the dumps of the whole screen after each
  // record are slow, so only some inputs turn tracing on.
  bool TraceOn(int) override { return traceOn; }
  void Trace(int, const std::string &line) override { FUZZ_CHECK(line.size() < 1000000, "trace"); }
  bool SendToHost(const uint8_t *, size_t n, bool) override {
    sent += n;
    return true;
  }
};

void Check(const emu3270::Host3270 &h) {
  FUZZ_CHECK(h.size == h.rows * h.cols && h.size <= emu3270::kMaxCells, "size %d", h.size);
  FUZZ_CHECK(h.bufferAddress >= 0 && h.bufferAddress < h.size, "buffer address %d", h.bufferAddress);
  FUZZ_CHECK(h.cursorAddress >= 0 && h.cursorAddress < h.size, "cursor address %d", h.cursorAddress);
  FUZZ_CHECK(h.inboundWrite <= emu3270::kInboundSize, "inbound %d", h.inboundWrite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Hooks hooks;
  auto h = std::make_unique<emu3270::Host3270>();
  h->hooks = &hooks;
  hooks.traceOn = data[0] & 0x10;
  h->model = 1 + (data[0] & 3);
  h->extended = data[0] & 4;
  if (data[0] & 8) {
    h->userRows = 50;
    h->userCols = 100;
  }
  emu3270::InitDataStream(*h);
  size_t start = 1;
  for (size_t i = 1; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xEF) {
      emu3270::AssembleHostRecord(*h, data + start, i - start, true);
      Check(*h);
      start = i + 2;
      ++i;
    }
  }
  emu3270::AssembleHostRecord(*h, data + start, size - start, true);
  Check(*h);
  h->aid = emu3270::kAidEnter;
  h->aidPending = true;
  emu3270::SendAid(*h);
  emu3270::SendReadBuffer(*h);
  Check(*h);
  return 0;
}
