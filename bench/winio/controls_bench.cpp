// Speed of the controls library: median cut of a full-HD frame and repainting a dial, a meter and
// a button into a surface.
#include <benchmark/benchmark.h>

#include <random>

#include <fstream>
#include <string>
#include <unistd.h>

#include "osk_layout.h"
#include "osk_window.h"
#include "util/picture.h"
#include "winio/colour.h"
#include "winio/winio.h"

namespace {

// A 1920 x 1080 frame of a smooth gradient with noise: many distinct colours.
void fillFrame(Picture &p, PictureFrame *f) {
  PicAllocFrameBits(f, 1920, 1080, 24);
  f->width = p.width = 1920;
  f->height = p.height = 1080;
  // The fixed seed makes each call fill the frame with the same pixels, so runs stay comparable.
  std::mt19937 rng(7);
  for (int y = 0; y < 1080; ++y) {
    BYTE *row = f->row(y);
    for (int x = 0; x < 1920; ++x) {
      int n = static_cast<int>(rng() % 16);
      // The noise n is 0 to 15 and the mask wraps the sum: at x = 1919 with n = 15 this channel is
      // 270 & 0xFF = 14. The third channel takes no noise and peaks at 2998 * 255 / 2998 = 255, so
      // it does not wrap.
      row[3 * x] = static_cast<BYTE>((x * 255 / 1919 + n) & 0xFF);
      row[3 * x + 1] = static_cast<BYTE>((y * 255 / 1079 + n) & 0xFF);
      row[3 * x + 2] = static_cast<BYTE>(((x + y) * 255 / 2998) & 0xFF);
    }
  }
}

void BM_MedianCutFullHd(benchmark::State &state) {
  for (auto _ : state) {
    // Filling draws a random number for each of about two million pixels, so it runs with the
    // clock stopped.
    state.PauseTiming();
    Picture p;
    PictureFrame *f = PicNewFrame(&p);
    fillFrame(p, f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(PicReduceMedianCut(&p, f, 256));
  }
}
BENCHMARK(BM_MedianCutFullHd)->Unit(benchmark::kMillisecond);

// Paints one window into a memory bitmap of the same size, handing the dc over in the wParam of
// WM_PAINT. SendMessage returns only once the message is handled, so an iteration spans a whole
// paint.
void repaint(benchmark::State &state, const char *cls, DWORD style, int w, int h) {
  HWND win = CreateWindow(cls, "", style, 0, 0, w, h, nullptr, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(w, h, 1, 32, nullptr);
  // A new memory dc holds a one-pixel bitmap, so the real one must be selected before any
  // painting.
  SelectObject(dc, bmp);
  SendMessage(win, WM_USER + 1, 40, 0);
  for (auto _ : state) SendMessage(win, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  // The dc goes first, because a bitmap still selected into a dc cannot be deleted.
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

// A keyboard of 100 keys: ten rows of ten.
std::string hundredKeys() {
  std::string text = "-spacing 2\n-margin 3\n+kb\n";
  for (int r = 0; r < 10; ++r) text += "abcdefghij\n";
  return text;
}

void BM_LayoutHundredKeys(benchmark::State &state) {
  ZelKeyboardFile f;
  f.parseText(hundredKeys());
  ZelKeyboardModel &kb = *f.keyboards[0];
  float w = 800;
  for (auto _ : state) {
    w = w == 800 ? 801 : 800;  // a new size each time, so the layout runs
    benchmark::DoNotOptimize(kb.layout(w, 600));
  }
}
BENCHMARK(BM_LayoutHundredKeys)->Unit(benchmark::kMicrosecond);

void BM_RepaintHundredKeyKeyboard(benchmark::State &state) {
  KeyboardRegisterClass(nullptr);
  char path[] = "/tmp/winio-bench-keys-XXXXXX";
  // mkstemp writes the chosen name into path, hence the writable array; the file is reopened by
  // name below.
  int fd = mkstemp(path);
  close(fd);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // control is given its path.
  std::ofstream(path) << "-keyboardHeight 300\n" << hundredKeys();
  HWND parent = CreateWindow("zelStatic", "", 0, 0, 0, 800, 300, nullptr, nullptr);
  HWND kb = CreateWindow("zelKeyboard", "", WS_CHILD | WS_VISIBLE, 0, 0, 800, 300, parent, nullptr);
  // The file must be set first: "kb" is the name from its +kb line.
  SendMessage(kb, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>(path));
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("kb"));
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(800, 300, 1, 32, nullptr);
  SelectObject(dc, bmp);
  for (auto _ : state) PaintChildrenInto(parent, dc, 0, 0);
  DeleteDC(dc);
  DeleteObject(bmp);
  // Destroying the parent destroys its child kb too.
  DestroyWindow(parent);
  unlink(path);
}
BENCHMARK(BM_RepaintHundredKeyKeyboard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
