// The control's host data road, split against whole: one input fed to one control as a single
// batch and to another byte by byte through ReceiveBatch must leave the same cells, attributes,
// cursor and scroll-back and send back the same bytes, in every emulation.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/control/tecontrol.h"

namespace {

struct Side {
  plat::com::ComPtr<CTecontrolCtrl> control;
  std::string sent;
};

Side *g_whole = nullptr;
Side *g_bytes = nullptr;

// The session's owner field stays the control's (its other hooks find the control there).
Side *sideOf(TESession *s) { return s == g_whole->control->Session() ? g_whole : g_bytes; }

int sendChar(TESession *s, int b) {
  Side *side = sideOf(s);
  if (side->sent.size() < 65536) side->sent += static_cast<char>(b);
  return 1;
}
int sendData(TESession *s, const char *b, int n) {
  Side *side = sideOf(s);
  if (n > 0 && side->sent.size() < 65536) side->sent.append(b, static_cast<size_t>(n));
  return n;
}

Side *makeSide() {
  auto *side = new Side;
  side->control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  FUZZ_CHECK(side->control->createControlWindow(0, 0, 640, 400), "control window");
  return side;
}

// The engine's replies go to the side's record instead of a connection.
void prepare(Side *side, int emulation) {
  TESession *s = side->control->Session();
  TESetEmulation(s, emulation);
  s->hooks.sendChar = sendChar;
  s->hooks.sendData = sendData;
  side->sent.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  g_whole = makeSide();
  g_bytes = makeSide();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int kEmulations[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 31, 32, 33, 34, 35};
  zelfuzz::Input in(data, size);
  const int emulation = kEmulations[in.pick(sizeof kEmulations / sizeof kEmulations[0])];
  const std::string host = in.rest();
  prepare(g_whole, emulation);
  prepare(g_bytes, emulation);
  const auto *bytes = reinterpret_cast<const BYTE *>(host.data());
  g_whole->control->ReceiveBatch(bytes, static_cast<int>(host.size()));
  for (size_t i = 0; i < host.size(); ++i) g_bytes->control->ReceiveBatch(bytes + i, 1);

  TESession *a = g_whole->control->Session();
  TESession *b = g_bytes->control->Session();
  FUZZ_CHECK(a->rows == b->rows && a->cols == b->cols, "screen %dx%d against %dx%d", a->rows, a->cols, b->rows,
             b->cols);
  FUZZ_CHECK(a->curRow == b->curRow && a->curCol == b->curCol, "cursor %d,%d against %d,%d", a->curRow, a->curCol,
             b->curRow, b->curCol);
  for (int r = 0; r < a->rows; ++r)
    for (int c = 0; c < a->cols; ++c) {
      const TECell x = scrGetCell(a, c, r), y = scrGetCell(b, c, r);
      FUZZ_CHECK(x == y, "cell %d,%d: %llx against %llx", r, c, static_cast<unsigned long long>(x),
                 static_cast<unsigned long long>(y));
    }
  FUZZ_CHECK(a->sbCount == b->sbCount, "scroll-back %d against %d lines", a->sbCount, b->sbCount);
  FUZZ_CHECK(g_whole->sent == g_bytes->sent, "sent %zu bytes against %zu", g_whole->sent.size(), g_bytes->sent.size());
  return 0;
}
