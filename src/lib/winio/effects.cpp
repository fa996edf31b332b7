// Screen-fill effects animated by timer 99 of the window: iris open and close and the four
// wipes. Each runs its own loop until its last step, or until a key or a mouse button is pressed,
// and always ends with its final state drawn.
#include <algorithm>
#include <functional>

#include "winio/winio.h"

namespace {

constexpr UINT_PTR kEffectTimer = 99;

bool ends(UINT m) {
  return m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}

// step() draws one tick and returns false after the last; finish() draws the final state.
int runEffect(HWND h, HDC dc, UINT interval, const std::function<bool()> &step, const std::function<void()> &finish) {
  if (!IsWindow(h) || !dc) return 0;
  if (!SetTimer(h, kEffectTimer, interval, nullptr)) return 0;
  SetCapture(h);
  MSG m;
  bool running = true;
  while (running) {
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.message == WM_TIMER && m.hwnd == h && m.wParam == kEffectTimer) {
      running = step();
    } else if (ends(m.message)) {
      running = false;
    } else {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  ReleaseCapture();
  finish();
  KillTimer(h, kEffectTimer);
  return 1;
}

void fillClient(HWND h, HDC dc, COLORREF colour) {
  RECT r;
  GetClientRect(h, &r);
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void fill(HDC dc, RECT r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

enum class Dir { Down, Up, Right, Left };

int wipe(HWND h, HDC dc, COLORREF colour, int steps, int interval, Dir dir) {
  RECT c;
  if (!IsWindow(h) || !dc || !GetClientRect(h, &c)) return 0;
  steps = std::max(1, steps);
  bool vertical = dir == Dir::Down || dir == Dir::Up;
  int extent = vertical ? c.bottom - c.top : c.right - c.left;
  int band = extent / steps + 1;
  int lead = 0;  // how far the band's leading edge has come from the entry edge
  auto step = [&] {
    RECT r = c;
    int from = lead, to = std::min(extent, lead + band);
    switch (dir) {
      case Dir::Down: r.top = c.top + from, r.bottom = c.top + to; break;
      case Dir::Up: r.bottom = c.bottom - from, r.top = c.bottom - to; break;
      case Dir::Right: r.left = c.left + from, r.right = c.left + to; break;
      case Dir::Left: r.right = c.right - from, r.left = c.right - to; break;
    }
    fill(dc, r, colour);
    lead += band;
    return lead < extent;
  };
  return runEffect(h, dc, static_cast<UINT>(std::max(1, interval)), step, [&] { fillClient(h, dc, colour); });
}

}  // namespace

extern "C" {

int FxIrisOpen(HWND h, HDC dc, COLORREF colour, int step, int interval) {
  RECT c;
  if (!IsWindow(h) || !dc || !GetClientRect(h, &c)) return 0;
  step = std::max(1, step);
  // From the centre outwards.
  RECT r = c;
  while (r.right - r.left > 1 && r.bottom - r.top > 1) InflateRect(&r, -1, -1);
  auto tick = [&] {
    fill(dc, r, colour);
    InflateRect(&r, step, step);
    return r.left >= -step;
  };
  return runEffect(h, dc, static_cast<UINT>(std::max(1, interval)), tick, [&] { fillClient(h, dc, colour); });
}

int FxIrisClose(HWND h, HDC dc, COLORREF colour, int penWidth, int interval) {
  RECT c;
  if (!IsWindow(h) || !dc || !GetClientRect(h, &c)) return 0;
  penWidth = std::max(1, penWidth);
  RECT r = c;
  auto tick = [&] {
    // The outline of the current rectangle, with short overshoots at the corners.
    int o = 15;
    fill(dc, RECT{r.left - o, r.top, r.right + o, r.top + penWidth}, colour);
    fill(dc, RECT{r.left - o, r.bottom - penWidth, r.right + o, r.bottom}, colour);
    fill(dc, RECT{r.left, r.top - o, r.left + penWidth, r.bottom + o}, colour);
    fill(dc, RECT{r.right - penWidth, r.top - o, r.right, r.bottom + o}, colour);
    InflateRect(&r, -penWidth, -penWidth);
    return r.top <= r.bottom;
  };
  return runEffect(h, dc, static_cast<UINT>(std::max(1, interval)), tick, [&] { fillClient(h, dc, colour); });
}

int FxWipeDown(HWND h, HDC dc, COLORREF colour, int steps, int interval) { return wipe(h, dc, colour, steps, interval, Dir::Down); }
int FxWipeUp(HWND h, HDC dc, COLORREF colour, int steps, int interval) { return wipe(h, dc, colour, steps, interval, Dir::Up); }
int FxWipeRight(HWND h, HDC dc, COLORREF colour, int steps, int interval) { return wipe(h, dc, colour, steps, interval, Dir::Right); }
int FxWipeLeft(HWND h, HDC dc, COLORREF colour, int steps, int interval) { return wipe(h, dc, colour, steps, interval, Dir::Left); }

int FxWipeAll(HWND h, HDC dc, COLORREF c1, COLORREF c2, COLORREF c3, COLORREF c4, int steps, int interval) {
  return FxWipeDown(h, dc, c1, steps, interval) && FxWipeUp(h, dc, c2, steps, interval) &&
                 FxWipeRight(h, dc, c3, steps, interval) && FxWipeLeft(h, dc, c4, steps, interval)
             ? 1
             : 0;
}

}  // extern "C"
