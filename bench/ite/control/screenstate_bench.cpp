// The screen pictures taken while a host control runs, on 27x132 screens: the undo picture after
// every batch of host data (window cells and the 3270 presentation space), the history snapshot
// made each time the user sends, and the 3270 screen hash computed on every record while a macro
// records or plays. Target: each well under 20 microseconds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ite/control/history.h"
#include "ite/control/itecontrol.h"
#include "ite/emu3270/datastream.h"

namespace {

class ScreenHost : public ite::CIteControl {
 public:
  emu3270::Host3270 engine;
  void SendKeyCode(int) override {}
  void RequestScreenSize(int, int) override {}
  int ApplyFont(const std::string &, int, int, bool, bool) override { return 0; }
  void SetCaretStyle(int, int) override {}
  void OnMouseDownCell(UINT, int, int) override {}
  void OnMouseUpCell(UINT, int, int) override {}
  void OnMouseDblClkCell(UINT, int, int) override {}
  void SendKeyString(int) override {}
  void RecordMouseClick(int, int, int) override {}
  void GetCellSize(int *w, int *h) override { *w = 8, *h = 16; }
  std::string GetScreenHash() override { return emu3270::ScreenHash(&engine); }
  int GetCursorOffset() override { return engine.cursorAddress; }
  // The 3270 control's part: the presentation space in full.
  void CaptureHostPart(ite::CScreenSnapshot &snap) override {
    snap.CapturePlanes(engine.ps, engine.marks, engine.attrs, emu3270::kMaxCells);
  }
};

// A 27x132 screen with a field every 36 cells (about 100 fields) and text between.
ScreenHost *makeHost() {
  auto *c = new ScreenHost;
  c->createControlWindow(0, 0, 200, 100);
  ite::TN3270_InitScreenBuffers(c->Screen(), 27, 132, 0);
  emu3270::Host3270 &h = c->engine;
  h.rows = 27, h.cols = 132, h.size = 27 * 132;
  for (int a = 0; a < h.size; ++a) {
    if (a % 36 == 0) {
      h.ps[a] = 0xE0;
      h.marks[a] = emu3270::kMarkField;
    } else {
      h.ps[a] = static_cast<uint8_t>(0x80 + a % 26);
    }
    c->Screen()->chars[c->Screen()->cellIndex(a / 132, a % 132)] = static_cast<uint16_t>('A' + a % 26);
  }
  return c;
}

void saveUndoState(benchmark::State &state) {
  ScreenHost *c = makeHost();
  for (auto _ : state) c->SaveUndoState();
  benchmark::DoNotOptimize(c->UndoSnapshot().Cells().data());
  c->Release();
}
BENCHMARK(saveUndoState)->Unit(benchmark::kMicrosecond);

void historySnapshot(benchmark::State &state) {
  ScreenHost *c = makeHost();
  // A full history (the default limit): each save drops the oldest and takes a new picture.
  for (int i = 0; i < 25; ++i) c->SaveScreenToHistory();
  for (auto _ : state) c->SaveScreenToHistory();
  benchmark::DoNotOptimize(c->HistorySize());
  c->Release();
}
BENCHMARK(historySnapshot)->Unit(benchmark::kMicrosecond);

void screenHash(benchmark::State &state) {
  ScreenHost *c = makeHost();
  std::string hash;
  for (auto _ : state) hash = c->GetScreenHash();
  benchmark::DoNotOptimize(hash.data());
  c->Release();
}
BENCHMARK(screenHash)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
