// Host screens during an IND$FILE transfer: the first byte picks send or receive and the model,
// the rest are screens of raw bytes cut at every FF EF and laid over the presentation space from
// position 0, each handed to the transfer's screen handler as a host record would be. The
// handler never reads or writes past the screen or its buffers, the local file only ever grows
// by decoded bytes, and every answer fits the engine's outbound buffer.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/indfile/transfer.h"

namespace {

struct Hooks : emu3270::Host3270Hooks {
  size_t sent = 0;
  bool SendToHost(const uint8_t *, size_t n, bool) override {
    sent += n;
    return true;
  }
};

struct Ui : emu3270::indfile::TransferUi {
  int Message(int, int, const std::string &, int) override { return emu3270::indfile::kAnswerYes; }
  std::string Text(int) override { return "text"; }
  bool CreateProgress(const std::string &, const std::string &, const std::string &) override { return true; }
  void Progress(int, unsigned long) override {}
  void ProgressStatus(const std::string &) override {}
  void DestroyProgress() override {}
  void SetTimeoutTimer(int) override {}
  void ShowControl(bool) override {}
  void LastMessage(const std::string &t) override { FUZZ_CHECK(t.size() <= 255, "message %zu", t.size()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace emu3270;
  if (size < 1) return 0;
  Hooks hooks;
  Ui ui;
  auto h = std::make_unique<Host3270>();
  h->hooks = &hooks;
  h->model = 1 + ((data[0] >> 1) & 3);
  InitDataStream(*h);
  const std::string local = zelfuzz::scratchPath("cut.local");
  const bool send = data[0] & 1;
  if (send) {
    FILE *f = std::fopen(local.c_str(), "wb");
    if (!f) return 0;
    for (int i = 0; i < 3000; ++i) std::fputc(i & 0xFF, f);
    std::fclose(f);
  } else {
    ::unlink(local.c_str());
  }
  {
    indfile::IndFileTransfer t(*h, ui);
    t.settings.localFile = local;
    t.settings.remoteFile = "FUZZ DATA";
    t.settings.flags = data[0] & 0x10 ? indfile::kFlagAppend : 0;
    if (!t.Start(send ? 1 : 2)) return 0;
    size_t start = 1;
    for (size_t i = 1; i <= size && t.Running(); ++i) {
      if (i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xEF)) {
        const size_t n = std::min(i - start, static_cast<size_t>(h->size));
        std::memset(h->ps, 0, sizeof h->ps);
        std::memcpy(h->ps, data + start, n);
        t.OnHostRecord();
        FUZZ_CHECK(h->outboundWrite <= kOutboundSize, "outbound %d", h->outboundWrite);
        start = i + 2;
        ++i;
      }
    }
  }
  ::unlink(local.c_str());
  return 0;
}
