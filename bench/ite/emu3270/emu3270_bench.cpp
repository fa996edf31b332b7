// The 3270 engine: host records parsed and applied to the presentation space, without and with
// the refresh into the host screen window (real glyphs, painted into the window's surface).
// Records: a full-screen Erase/Write of 24x80 with 48 fields, a 27x132 Erase/Write Alternate, a
// colour-heavy screen of SFE fields and SA orders, a one-field update and an RA/EUA fill.
// Counters: MB/s of host bytes, screens per second and heap allocations per record.
// When s3270 and python3 are there, s3270Flood floods s3270 over loopback with 20,000 of the
// 24x80 records from the project's fake host and reports its screens/s end to end; ControlFlood
// (control_bench.cpp) does the same through the communications server into the 3270 control.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ite/emu3270/datastream.h"
#include "ite/hostscreen.h"
#include "platform/ui/window.h"

#include "records3270.h"
#include "support/alloc_counter.h"

using benchsupport::allocations;

namespace {

using namespace emu3270;

std::vector<uint8_t> Alternate27x132() {
  std::vector<uint8_t> r = {0x7E, 0xC3};
  for (int i = 0; i < 27 * 132; ++i) r.push_back(uint8_t(0xC1 + i % 9));
  return r;
}

std::vector<uint8_t> ColourHeavy() {
  std::vector<uint8_t> r = {0xF5, 0xC3};
  for (int f = 0; f < 48; ++f) {
    Sba(r, f * 40);
    r.insert(r.end(), {0x29, 0x03, 0xC0, uint8_t(f % 2 ? 0x40 : 0x60), 0x42, uint8_t(0xF1 + f % 7), 0x41, 0xF2});
    for (int i = 0; i < 36; i += 6) {
      r.insert(r.end(), {0x28, 0x42, uint8_t(0xF1 + i % 7)});
      for (int k = 0; k < 3; ++k) r.push_back(uint8_t(0xC1 + (f + i + k) % 9));
    }
  }
  return r;
}

std::vector<uint8_t> OneField() {
  std::vector<uint8_t> r = {0xF1, 0xC3};
  Sba(r, 1001);
  for (int i = 0; i < 20; ++i) r.push_back(0xD1);
  return r;
}

std::vector<uint8_t> FillRaEua() {
  std::vector<uint8_t> r = {0xF1, 0xC3};
  Sba(r, 0);
  r.insert(r.end(), {0x3C, 0x5D, 0x7F, 0xC1});  // RA to 1919
  Sba(r, 0);
  r.insert(r.end(), {0x12, 0x5D, 0x7F});  // EUA to 1919
  return r;
}

struct NoHooks : Host3270Hooks {};

class Painter : public plat::WindowHandler {
 public:
  ite::HostScreen *s = nullptr;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_PAINT && s) {
      ite::TN3270_OnPaint(s, nullptr, nullptr);
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
};

std::vector<uint8_t> RecordFor(int kind) {
  switch (kind) {
    case 0: return FullScreen48();
    case 1: return Alternate27x132();
    case 2: return ColourHeavy();
    case 3: return OneField();
    default: return FillRaEua();
  }
}

void Apply(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const bool refresh = state.range(1) != 0;
  NoHooks hooks;
  auto h = std::make_unique<Host3270>();
  h->hooks = &hooks;
  h->model = 4;
  InitDataStream(*h);
  Painter painter;
  ite::HostScreen screen;
  HWND w = nullptr;
  if (refresh) {
    w = plat::createWindow(&painter, nullptr, "bench", WS_VISIBLE, 0, 0, 132 * 8 + 40, 30 * 16 + 40, nullptr);
    painter.s = &screen;
    ite::TN3270_InitWindow(&screen, w);
    LOGFONTA lf{};
    lf.lfHeight = 16;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "DejaVu Sans Mono");
    ite::TN3270_CreateFonts(&screen, &lf, 0, 0, 0, 80);
    h->screen = &screen;
  }
  const std::vector<uint8_t> rec = RecordFor(kind);
  auto run = [&] {
    BeginScreenUpdate(*h);
    DataFromNetwork(*h, rec.data(), rec.size(), true);
    EndScreenUpdate(*h);
    if (refresh) {
      RefreshIfNeeded(*h);
      plat::pumpPending();
    }
  };
  run();
  run();
  const long before = allocations.load();
  for (auto _ : state) run();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rec.size()));
  state.counters["screens/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/record"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  if (refresh) {
    h->screen = nullptr;
    ite::TN3270_DestroyWindow(&screen);
    DestroyWindow(w);
  }
}

// s3270 end to end: the fake host floods 20,000 records and logs the time until s3270 answers
// the Read Buffer behind them.
void s3270Flood(benchmark::State &state) {
  if (std::system("command -v s3270 >/dev/null 2>&1") != 0) {
    state.SkipWithError("s3270 is not installed");
    return;
  }
  char dir[] = "/tmp/emu3270-bench-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string recs = std::string(dir) + "/r.hex", log = std::string(dir) + "/host.log";
  WriteRecordFile(recs, FullScreen48());
  double seconds = 0;
  for (auto _ : state) {
    const std::string cmd = "python3 " ZEL_SOURCE_DIR "/tests/peers/tn3270_fake_host.py " + recs + " " + log +
                            " --flood 20000 > " + dir + "/port.txt & echo $! > " + dir +
                            "/pid; for i in $(seq 100); do grep -q PORT " + dir +
                            "/port.txt && break; sleep 0.05; done; P=$(cut -d' ' -f2 " + dir +
                            "/port.txt); (printf 'Connect(127.0.0.1:'$P')\\n'; for i in $(seq 600); do grep -q FLOOD " +
                            log + " 2>/dev/null && break; sleep 0.1; done; printf 'Quit()\\n') | s3270 >/dev/null 2>&1; "
                            "kill $(cat " + dir + "/pid) 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {}
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("FLOOD ", 0) == 0) seconds = std::stod(l.substr(6));
  }
  state.counters["screens/s"] = seconds > 0 ? 20000.0 / seconds : 0;
  state.counters["MB/s"] = seconds > 0 ? 20000.0 * 2068 / seconds / 1e6 : 0;
  std::system((std::string("rm -rf ") + dir).c_str());
}

BENCHMARK(Apply)
    ->ArgNames({"record", "refresh"})
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({4, 0})
    ->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({3, 1})->Args({4, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(s3270Flood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
