// The 5250 engine's speed: full 27x132 Write to Display records with 100 fields interpreted
// through the record path (ReceiveBytes, DoReadMessage), without painting and with the repaint
// into the 5250 control's window (cell runs, colours, real glyphs on the recording surface);
// Save Screen and Restore Screen with run-length coding. Counters: records per second, bytes
// per second, heap allocations per record in steady state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "ite/emu5250/control/emu5250ctrl.h"
#include "ite/emu5250/datastream.h"

#include "support/alloc_counter.h"

using benchsupport::allocations;

namespace {

using namespace emu5250;

std::vector<uint8_t> Record(const std::vector<uint8_t> &data) {
  // (The header and the data copied into a vector of the whole size: g++ 12 warns of an
  // impossible overflow when a vector of ten bytes is grown by insert.)
  static const uint8_t kHeader[] = {0, 0, 0x12, 0xA0, 0, 0, 4, 0, 0, 3};
  std::vector<uint8_t> r(sizeof kHeader + data.size());
  std::copy(std::begin(kHeader), std::end(kHeader), r.begin());
  std::copy(data.begin(), data.end(), r.begin() + sizeof kHeader);
  r[0] = static_cast<uint8_t>(r.size() >> 8);
  r[1] = static_cast<uint8_t>(r.size());
  return r;
}

// Every row of a 27 x 132 screen written, four input fields on each of 25 rows (100 fields).
std::vector<uint8_t> FullScreen() {
  std::vector<uint8_t> d = {0x04, 0x11, 0x00, 0x18, 0x01, 0x03, 0x00, 0x00, 0x00};
  for (int row = 1; row <= 27; ++row) {
    d.insert(d.end(), {0x11, static_cast<uint8_t>(row), 1});
    for (int col = 1; col <= 132; ++col) d.push_back(static_cast<uint8_t>(0xC1 + (row + col) % 9));
    if (row > 25) continue;
    for (int f = 0; f < 4; ++f) {
      d.insert(d.end(), {0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(10 + f * 30), 0x1D, 0x40, 0x00,
                         static_cast<uint8_t>(f == 3 ? 0x22 : 0x24), 0x00, 20});
      for (int i = 0; i < 20; ++i) d.push_back(static_cast<uint8_t>(0xF0 + i % 10));
    }
  }
  return Record(d);
}

void Setup132(CDataStream &ds) {
  const auto clear = Record({0x04, 0x20, 0x00});
  ds.ReceiveBytes(clear.data(), clear.size(), true);
}

void BM_WriteToDisplayEngine(benchmark::State &state) {
  CFwsHost host;
  CFwsSession s(&host);
  s.Reset();
  CDataStream ds(&s);
  Setup132(ds);
  const auto rec = FullScreen();
  ds.ReceiveBytes(rec.data(), rec.size(), true);
  long before = allocations.load();
  for (auto _ : state) ds.ReceiveBytes(rec.data(), rec.size(), true);
  const long allocs = allocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rec.size()));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/record"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["fields"] = s.table->count();
}
BENCHMARK(BM_WriteToDisplayEngine);

void BM_WriteToDisplayRepaint(benchmark::State &state) {
  CoInitialize(nullptr);
  auto *c = new CEmu5250Ctrl;
  if (!c->createControlWindow(0, 0, 132 * 8, 30 * 16)) {
    state.SkipWithError("no window");
    return;
  }
  c->SetEmulation(23);
  Setup132(*c->Stream());
  const auto rec = FullScreen();
  for (int i = 0; i < 3; ++i) c->Stream()->ReceiveBytes(rec.data(), rec.size(), true);
  long before = allocations.load();
  for (auto _ : state) {
    c->Stream()->ReceiveBytes(rec.data(), rec.size(), true);
    UpdateWindow(c->hwnd());
  }
  const long allocs = allocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rec.size()));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/record"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  DestroyWindow(c->hwnd());
  c->Release();
}
BENCHMARK(BM_WriteToDisplayRepaint);

void BM_SaveRestoreScreen(benchmark::State &state) {
  CFwsHost host;
  CFwsSession s(&host);
  s.Reset();
  CDataStream ds(&s);
  Setup132(ds);
  const auto rec = FullScreen();
  ds.ReceiveBytes(rec.data(), rec.size(), true);
  std::vector<uint8_t> saved;
  ds.BuildSavedScreen(&saved);
  const auto restore = Record(saved);
  long before = allocations.load();
  for (auto _ : state) {
    ds.BuildSavedScreen(&saved);
    ds.ReceiveBytes(restore.data(), restore.size(), true);
  }
  const long allocs = allocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (saved.size() + restore.size())));
  state.counters["coded bytes"] = static_cast<double>(saved.size());
  state.counters["allocs/round"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveRestoreScreen);

}  // namespace

BENCHMARK_MAIN();
