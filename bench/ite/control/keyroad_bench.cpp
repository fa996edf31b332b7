// Per-key cost of the key road (QueueKey, keyboard map, key ring, SendKeyCode) with a loaded map,
// and the drain of 200 keys queued while the keyboard was locked.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ite/control/itecontrol.h"
#include "util/keymap.h"

namespace {

class CountingHost : public ite::CIteControl {
 public:
  long sent = 0;
  void SendKeyCode(int) override { ++sent; }
  void RequestScreenSize(int, int) override {}
  int ApplyFont(const std::string &, int, int, bool, bool) override { return 0; }
  void SetCaretStyle(int, int) override {}
  void OnMouseDownCell(UINT, int, int) override {}
  void OnMouseUpCell(UINT, int, int) override {}
  void OnMouseDblClkCell(UINT, int, int) override {}
  void SendKeyString(int) override {}
  void RecordMouseClick(int, int, int) override {}
  void GetCellSize(int *w, int *h) override { *w = 8, *h = 16; }
  std::string GetScreenHash() override { return {}; }
  size_t queued() const { return PendingKeyCount(); }
};

CountingHost *makeHost() {
  auto *c = new CountingHost;
  c->createControlWindow(0, 0, 200, 100);
  KeyMap *map = NewKeyMap();
  // A loaded map: every function key to a host key, some characters to strings.
  for (int f = 0; f < 12; ++f) MapKeyText(map, 256 + f, ("<pf" + std::to_string(f + 1) + ">").c_str());
  for (int ch = 'a'; ch <= 'z'; ch += 5) MapKeyText(map, ch, "xy");
  c->Keyboard()->SetMap(map);
  return c;
}

void keyRoad(benchmark::State &state) {
  CountingHost *c = makeHost();
  const int keys[] = {'h', 'e', 'l', 'l', 'o', 256, 13, 'a', 260, 'z'};
  size_t i = 0;
  for (auto _ : state) c->QueueKey(keys[i++ % 10]);
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(c->sent);
  c->Release();
}
BENCHMARK(keyRoad)->Unit(benchmark::kMicrosecond);

void drainQueued(benchmark::State &state) {
  CountingHost *c = makeHost();
  for (auto _ : state) {
    state.PauseTiming();
    c->KeyboardLock(1);
    // The locked-keyboard queue holds 33 keys; the rest of the 200 wait in the ring.
    for (int k = 0; k < 200; ++k)
      if (k < 33)
        c->QueueKey('a' + k % 26);
      else
        c->Keyboard()->PutKey('a' + k % 26);
    state.ResumeTiming();
    c->KeyboardUnlock();
    c->ProcessKeyQueue();
  }
  benchmark::DoNotOptimize(c->sent);
  c->Release();
}
BENCHMARK(drainQueued)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
