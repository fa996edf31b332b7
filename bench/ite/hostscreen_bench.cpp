// The host screen window alone: a full 24x80 and 27x132 screen written through TN3270_PutString
// in store-only mode, and the whole screen painted into the recording backend with real glyphs.
// Counters: screens per second and heap allocations per screen.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ite/hostscreen.h"
#include "platform/draw/surface.h"
#include "platform/ui/window.h"

#include "support/alloc_counter.h"

using benchsupport::allocations;

namespace {

using namespace ite;

// Drives the host screen code through a real window and measures storing text and painting it as
// separate costs. Bench creates the window, fonts, screen size and a full screen of text, while
// Painter routes paint messages to that screen. The benchmarks then call the storing or painting
// code directly, with one device context held across the loop. Both make a first pass before
// reading the allocation counter, so one-time allocations stay out of the per-screen figure.
class Painter : public plat::WindowHandler {
 public:
  // Null while createWindow runs, so messages arriving before the screen is attached go to
  // DefWindowProc.
  HostScreen *s = nullptr;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_PAINT && s) {
      TN3270_OnPaint(s, nullptr, nullptr);
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
};

struct Bench {
  Painter painter;
  HostScreen s;
  HWND w;
  std::string text;
  Bench(int rows, int cols) {
    w = plat::createWindow(&painter, nullptr, "bench", WS_VISIBLE, 0, 0, cols * 8 + 40, (rows + 3) * 16 + 40, nullptr);
    painter.s = &s;
    TN3270_InitWindow(&s, w);
    LOGFONTA lf{};
    lf.lfHeight = 16;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "DejaVu Sans Mono");
    TN3270_CreateFonts(&s, &lf, 0, 0, 0, cols);
    if (rows > 24) TN3270_SetScrollbackRows(&s, rows - 24);
    SIZE sz{cols, rows};
    TN3270_SetScreenSize(&s, &sz);
    // Cycles through the 90 characters from '!' to 'z', none of them a space, so no cell is blank;
    // 24x80 gives 1920 characters.
    for (int i = 0; i < rows * cols; ++i) text += static_cast<char>('!' + i % 90);
    TN3270_Repaint(&s);
    plat::pumpPending();
  }
  ~Bench() {
    TN3270_DestroyWindow(&s);
    DestroyWindow(w);
  }
  void store() {
    // Returns the cursor to the same place, so repeated passes overwrite the same cells.
    TN3270_SetCursor(&s, 0, s.lastRow, 0);
    s.cursorMoved = 1;
    TN3270_PutString(&s, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()),
                     WRITE_STORE_ONLY);
  }
};

void storeScreen(benchmark::State &state) {
  Bench b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // The engines hold the context for a whole host record (off-screen painting), as here.
  TN3270_GetDC(&b.s);
  b.store();
  long before = allocations.load();
  for (auto _ : state) b.store();
  TN3270_ReleaseDC(&b.s);
  state.counters["screens/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/screen"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void paintScreen(benchmark::State &state) {
  Bench b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  b.store();
  plat::DrawRecorder rec;
  bool record = state.range(2) != 0;
  if (record) plat::windowSurface(b.w)->setRecorder(&rec);
  b.s.paintingEnabled = 1;
  HDC dc = TN3270_GetDC(&b.s);
  TN3270_PaintRect(&b.s, dc, nullptr, false, false);
  long before = allocations.load();
  for (auto _ : state) {
    TN3270_PaintRect(&b.s, dc, nullptr, false, false);
    // Without this the recording would grow with the iteration count; its cost is part of the
    // timed pass.
    if (record) rec.clear();
  }
  state.counters["screens/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/screen"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  TN3270_ReleaseDC(&b.s);
  // rec is destroyed before b, so it must be detached while the window still exists.
  plat::windowSurface(b.w)->setRecorder(nullptr);
}

BENCHMARK(storeScreen)->Args({24, 80})->Args({27, 132})->Unit(benchmark::kMicrosecond);
BENCHMARK(paintScreen)->Args({24, 80, 1})->Args({27, 132, 1})->Args({27, 132, 0})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
