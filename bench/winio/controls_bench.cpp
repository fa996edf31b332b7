// Speed of the controls library: median cut of a full-HD frame and repainting a dial, a meter and
// a button into a surface.
#include <benchmark/benchmark.h>

#include <random>

#include "util/picture.h"
#include "winio/colour.h"
#include "winio/winio.h"

namespace {

// A 1920 x 1080 frame of a smooth gradient with noise: many distinct colours.
void fillFrame(Picture &p, PictureFrame *f) {
  PicAllocFrameBits(f, 1920, 1080, 24);
  f->width = p.width = 1920;
  f->height = p.height = 1080;
  std::mt19937 rng(7);
  for (int y = 0; y < 1080; ++y) {
    BYTE *row = f->row(y);
    for (int x = 0; x < 1920; ++x) {
      int n = static_cast<int>(rng() % 16);
      row[3 * x] = static_cast<BYTE>((x * 255 / 1919 + n) & 0xFF);
      row[3 * x + 1] = static_cast<BYTE>((y * 255 / 1079 + n) & 0xFF);
      row[3 * x + 2] = static_cast<BYTE>(((x + y) * 255 / 2998) & 0xFF);
    }
  }
}

void BM_MedianCutFullHd(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Picture p;
    PictureFrame *f = PicNewFrame(&p);
    fillFrame(p, f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(PicReduceMedianCut(&p, f, 256));
  }
}
BENCHMARK(BM_MedianCutFullHd)->Unit(benchmark::kMillisecond);

void repaint(benchmark::State &state, const char *cls, DWORD style, int w, int h) {
  HWND win = CreateWindow(cls, "", style, 0, 0, w, h, nullptr, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(w, h, 1, 32, nullptr);
  SelectObject(dc, bmp);
  SendMessage(win, WM_USER + 1, 40, 0);
  for (auto _ : state) SendMessage(win, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  DeleteDC(dc);
  DeleteObject(bmp);
  DestroyWindow(win);
}

void BM_RepaintDial(benchmark::State &state) { repaint(state, "zelDial", 0, 36, 36); }
void BM_RepaintMeter(benchmark::State &state) { repaint(state, "zelMeter", 0, 200, 20); }
void BM_RepaintButton(benchmark::State &state) { repaint(state, "zelButton", 0, 80, 26); }
BENCHMARK(BM_RepaintDial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintMeter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintButton)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
