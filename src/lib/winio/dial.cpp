// Controls that show or take one integer: the audio meter with its needle (zelAudMeter), the
// knob (zelDial), the three-digit LED (zelDigLED), the bitmap slider (zelSlider), a slider and a
// knob kept in step (zelCombo) and the slider with tick marks (zelTickSlide).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "platform/ui/res.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

namespace {
// Each control keeps its state in a window-data block that WM_CREATE allocates, its procedure
// fetches at every message and WM_DESTROY frees. WM_USER + 0 sets the value without telling the
// parent, while mouse input reports through NotifyParent; zelCombo depends on that difference to
// keep its two children equal without a loop. The functions up to tickValueAt hold the geometry,
// from value to pixel and back, and touch no window. Drags run from SetCapture on button down to
// endDrag on button up.
constexpr double kPi = 3.14159265358979323846;
HMODULE library() { return static_cast<HMODULE>(GetDllInstance()); }
}  // namespace

// ---- kernels ----

POINT needleEnd(int value, int maximum) {
  // A maximum of 0 or less would divide by zero, so 1 stands in for it.
  double m = maximum > 0 ? maximum : 1;
  // The needle swings clockwise from about 2.4 to 0.7 radians around the pivot (72, 90). With a
  // maximum of 100, value 0 ends at (10, 31) and value 99 at (137, 35). Screen y grows downwards,
  // hence the subtracted sine.
  double a = 2.4 - (value + 1) / m * 1.7;
  return POINT{static_cast<LONG>(72 + 85 * std::cos(a)), static_cast<LONG>(90 - 85 * std::sin(a))};
}

// Gives the marker's offset from the knob's centre. The scale covers 80 percent of the circle, 288
// degrees, and starts 36 degrees clockwise from the bottom. With maximum 100 and radius 13, value
// 0 lies at (-8, 11) and value 50 at the top, (0, -13).
POINT dialMarker(int value, int maximum, int radius) {
  double m = maximum > 0 ? maximum : 1;
  double a = (2.0 * value * kPi / m) * 80.0 / 100.0 + kPi / 5.0;
  return POINT{static_cast<LONG>(std::lround(-radius * std::sin(a))), static_cast<LONG>(std::lround(radius * std::cos(a)))};
}

// The inverse of dialMarker: the pointer is first moved onto the marker's circle, then its angle
// becomes a value. Straight above the centre gives 50 of 100. In the gap at the bottom the result
// falls below 0 or above the maximum, so the caller has to limit it.
bool dialValueAt(int dx, int dy, int radius, int maximum, int *value) {
  double dist = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  // The exact centre has no direction; value is then left unset.
  if (dist == 0) return false;
  double px = std::round(dx * radius / dist), py = std::round(dy * radius / dist);
  double v = (std::atan2(px, -py) + kPi - kPi / 5.0) * 100.0 / 80.0 * maximum / (2.0 * kPi);
  *value = static_cast<int>(std::lround(v));
  return true;
}

int ledClamp(int value) { return std::clamp(value, 0, 999); }

// Three equal cells with a one-pixel gap. A client area of 82 x 48 gives cells 24 wide and 40
// high, starting at x = 4, 29 and 54.
void ledDigitRects(int cw, int ch, RECT out[3]) {
  int w = (cw - 10) / 3, ht = ch - 8;
  int xs[3] = {4, w + 5, 2 * w + 6};
  for (int i = 0; i < 3; ++i) out[i] = RECT{xs[i], 4, xs[i] + w, 4 + ht};
}

// 132 is the slider's width of 144 less the thumb's 12. The result is not limited: x = -20 with
// maximum 100 gives -20, which the WM_USER + 0 handler raises to 0.
int sliderValueAt(int x, int maximum) { return static_cast<int>(static_cast<long long>(x) * maximum / 132); }

// Counts from value + 1, so the top value 99 of 100 puts the thumb at 132, flush with the right
// edge, and value 0 puts it at 1.
int sliderThumbX(int value, int maximum) {
  return maximum > 0 ? static_cast<int>((static_cast<long long>(value) + 1) * 132 / maximum) : 0;
}

// Takes the maximum from the text, or 100 when there is none; text that does not start with a
// number gives 0. unit is the number of whole pixels per step: 212 pixels and a maximum of 100
// leave a track of 200 and a unit of 2. It is 0 when the range has more steps than the track has
// pixels.
TickScale tickScale(const char *text, int clientLength) {
  TickScale s{};
  s.maximum = text && *text ? atoi(text) : 100;
  if (s.maximum < 0) s.maximum = 0;
  s.trackStart = 6;
  s.trackLength = std::max(clientLength - 12, 0);
  if (s.maximum == clientLength) s.unit = 1;
  else s.unit = s.maximum > 0 ? s.trackLength / s.maximum : 0;
  return s;
}

// With unit 1 the value itself is the coordinate, held within the track. Otherwise the thumb moves
// in whole percents: value 37 of 200 is 18 percent, which on a track of 200 pixels is 36 + 6 = 42.
int tickPosition(const TickScale &s, int value) {
  if (s.unit == 1) return std::clamp(value, s.trackStart, s.trackStart + s.trackLength);
  if (s.maximum <= 0) return s.trackStart;
  return static_cast<int>((static_cast<long long>(value) * 100 / s.maximum) * s.trackLength / 100) + s.trackStart;
}

// Turns a pointer coordinate into a value from 0 to the maximum, both included. A false reply
// means that the pointer is between two steps and value is unset.
bool tickValueAt(const TickScale &s, int coordinate, int *value) {
  int c = std::max(coordinate, 0);
  if (s.unit == 1) {
    *value = std::min(c, s.maximum);
    return true;
  }
  // The thumb is drawn from the track's start, so pointer positions count from there too.
  c = std::max(c - s.trackStart, 0);
  if (s.unit == 0) {
    // More units than pixels: the track maps onto the whole range.
    *value = s.trackLength > 0 ? static_cast<int>(std::min<long long>(static_cast<long long>(c) * s.maximum / s.trackLength, s.maximum)) : 0;
    return true;
  }
  // Only the first 10 pixels of a step count. With a unit of 15, pixel 24 of the track gives 1,
  // but pixel 25 gives no value and the thumb stays put. Units up to 10 have no such gap.
  if (c % s.unit >= 10) return false;
  *value = std::min(c / s.unit, s.maximum);
  return true;
}

namespace {

void stretchBitmap(HDC dc, HBITMAP bmp, const RECT &to) {
  BITMAP bm{};
  if (!bmp || !GetObjectA(bmp, sizeof bm, &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bmp);
  StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
  // The bitmap must leave the memory context before that is deleted; it still belongs to the
  // caller.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// For WM_CREATE only, where lParam points to the creation data. The callers take 0 as no width
// asked for.
int createWidth(LPARAM lParam) {
  auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
  return cs ? cs->cx : 0;
}

// ---- zelAudMeter ----

struct AudData {
  // lastDrawn is the value whose needle is now on the screen, or -1 when none has been drawn.
  int value, maximum, lastDrawn, pad;
  ScriptTexts texts;
  HBITMAP bitmap;
};

// Drawing the needle inverts the pixels along it, so drawing the same needle again erases it.
void invertLine(HDC dc, POINT a, POINT b) {
  // An integer line walk. The signs sx and sy and the negative dy let the one error term serve
  // lines in every direction.
  int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1, dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
  int err = dx + dy, x = a.x, y = a.y;
  for (;;) {
    COLORREF c = GetPixel(dc, x, y);
    // The mask keeps the byte above the three colour channels at zero. Pixels that cannot be read,
    // such as clipped ones, are skipped.
    if (c != CLR_INVALID) SetPixel(dc, x, y, (~c) & 0xFFFFFF);
    // Tested after drawing, so both end points are inverted, and a line of no length inverts one
    // pixel.
    if (x == b.x && y == b.y) break;
    int e2 = 2 * err;
    // Both tests use the same e2, so one pass can step in x and in y and move diagonally. Each
    // pixel is visited once, which the erasing needs.
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

// The pivot has to match the centre used in needleEnd. Neither scales with a stretched picture.
void drawNeedle(HDC dc, int value, int maximum) { invertLine(dc, POINT{72, 90}, needleEnd(value, maximum)); }

}  // namespace

LRESULT AudMeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<AudData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<AudData *>(AllocWinData(h, sizeof(AudData), nullptr));
      if (!d) return -1;
      d->maximum = 100;
      d->lastDrawn = -1;
      d->bitmap = LoadBitmap(library(), "audmeter");
      // Returning -1 makes the window's creation fail, so the data block is given back first.
      if (!d->bitmap) {
        FreeWinData(h, nullptr);
        return -1;
      }
      // The requested size is kept only when a width was given and the lowest style bit asks for
      // stretching; otherwise the window takes the bitmap's size.
      if (!(createWidth(lParam) && (styleOf(h) & 1))) SizeToBitmap(h, d->bitmap);
      return 0;
    }
    case WM_DESTROY:
      // The handle lives in the data block, so it has to be deleted before the block is freed.
      if (d && d->bitmap) DeleteObject(d->bitmap);
      FreeWinData(h, nullptr);
      return 0;
    // Reports the background as erased, because painting puts the bitmap there anyway.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (!d) return;
        RECT c;
        GetClientRect(h, &c);
        if (styleOf(h) & 1) stretchBitmap(dc, d->bitmap, c);
        else DrawBitmapAt(dc, d->bitmap, 0, 0);
        // The bitmap has just covered any old needle, so a single inversion shows the new one.
        drawNeedle(dc, d->value, d->maximum);
        d->lastDrawn = d->value;
      });
      return 0;
    case WM_USER + 0: {
      if (!d) return 0;
      int v = std::clamp(static_cast<int>(wParam), 0, std::max(d->maximum - 1, 0));
      if (v == d->value) return 1;
      d->value = v;
      drawNow(h, [&](HDC dc) {
        // Erases with the old value before drawing the new one. For a hidden window drawNow does
        // nothing and lastDrawn keeps its value, in step with what was really drawn.
        if (d->lastDrawn >= 0) drawNeedle(dc, d->lastDrawn, d->maximum);
        drawNeedle(dc, v, d->maximum);
        d->lastDrawn = v;
      });
      return 1;
    }
    case WM_USER + 1: return d ? d->value : 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelDial ----

struct DialData {
  int value, maximum, dragging, diameter, radius;
  ScriptTexts texts;
  int paints;
};

void drawDial(HWND h, HDC dc, DialData &d) {
  RECT c;
  GetClientRect(h, &c);
  // The two face bitmaps take turns: the first paint shows dial1, the second dial2, and so on.
  HBITMAP face = LoadBitmap(library(), (d.paints++ & 1) ? "dial2" : "dial1");
  if (face) {
    stretchBitmap(dc, face, c);
    DeleteObject(face);
  }
  POINT m = dialMarker(d.value, d.maximum, d.radius);
  int cx = c.right / 2 + m.x, cy = c.bottom / 2 + m.y;
  // The right and bottom edges of a rectangle are not filled, so the mark is 3 x 3 pixels around
  // its centre.
  RECT mark{cx - 1, cy - 1, cx + 2, cy + 2};
  HBRUSH red = CreateSolidBrush(RGB(128, 0, 0));
  FillRect(dc, &mark, red);
  DeleteObject(red);
}

// Follows the pointer. Inside the scale each call redraws and notifies, even for the same value;
// past an end the value stops there and the parent hears of it only when it changed. With maximum
// 100, a computed 100 becomes 99.
void dialTrack(HWND h, DialData &d, POINT p) {
  RECT c;
  GetClientRect(h, &c);
  int v;
  if (!dialValueAt(p.x - c.right / 2, p.y - c.bottom / 2, d.radius, d.maximum, &v)) return;
  int top = std::max(d.maximum - 1, 0);
  if (v >= 0 && v <= top) {
    d.value = v;
    drawNow(h, [&](HDC dc) { drawDial(h, dc, d); });
    NotifyParent(h, 1);
    return;
  }
  v = v < 0 ? 0 : top;
  if (v != d.value) {
    d.value = v;
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    NotifyParent(h, 1);
  }
}

}  // namespace

LRESULT DialProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<DialData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<DialData *>(AllocWinData(h, sizeof(DialData), nullptr));
      if (!d) return -1;
      d->maximum = 100;
      d->diameter = createWidth(lParam);
      // Without a requested width the knob is 36 pixels wide, which puts the marker on a circle of
      // radius 36 / 2 - 5 = 13.
      if (!d->diameter) {
        d->diameter = 36;
        SetClientSize(h, 36, 36);
      }
      d->radius = d->diameter / 2 - 5;
      return 0;
    }
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_SIZE:
      if (d && wParam == SIZE_RESTORED) {
        int w = LOWORD(lParam), ht = HIWORD(lParam);
        d->diameter = w;
        d->radius = w / 2 - 5;
        // The width decides and the height follows. When the sides are equal nothing is resized,
        // so a size message caused by this call ends here.
        if (ht != w) SetClientSize(h, w, w);
      }
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawDial(h, dc, *d);
      });
      return 0;
    case WM_LBUTTONDOWN:
      if (!d) break;
      // Capture keeps the mouse messages coming when the pointer leaves the knob during a drag.
      SetCapture(h);
      d->dragging = 1;
      dialTrack(h, *d, pointOf(lParam));
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->dragging) dialTrack(h, *d, pointOf(lParam));
      return 0;
    case WM_LBUTTONUP:
      if (d) endDrag(d->dragging);
      return 0;
    case WM_USER + 0: return d ? setPositionRepaint(h, d->value, d->maximum, wParam) : 0;
    case WM_USER + 1: return d ? d->value : 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelDigLED ----

struct LedData {
  int value;
};

// Draws a sunken frame, black at the left and top and white at the right and bottom, then the
// three digits. It counts on a value of 0 to 999, as ledClamp leaves it.
void drawLed(HWND h, HDC dc, int value) {
  RECT c;
  GetClientRect(h, &c);
  HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0)), white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(dc, black);
  MoveToEx(dc, 0, c.bottom - 1, nullptr);
  LineTo(dc, 0, 0);
  LineTo(dc, c.right - 1, 0);
  SelectObject(dc, white);
  LineTo(dc, c.right - 1, c.bottom - 1);
  LineTo(dc, 0, c.bottom - 1);
  // The old pen goes back first, because a pen that is still selected must not be deleted.
  SelectObject(dc, oldPen);
  DeleteObject(black);
  DeleteObject(white);
  // The library's digit strip holds the ten digits side by side, each a fifth of its height wide.
  HBITMAP strip = LoadBitmap(library(), "digits");
  BITMAP bm{};
  // Without the strip only the frame appears.
  if (!strip || !GetObjectA(strip, sizeof bm, &bm)) {
    if (strip) DeleteObject(strip);
    return;
  }
  RECT r[3];
  ledDigitRects(c.right, c.bottom, r);
  // Leading zeros are shown: 7 gives the digits 0, 0 and 7.
  int digits[3] = {value / 100, value / 10 % 10, value % 10};
  int cell = bm.bmWidth / 10;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, strip);
  for (int i = 0; i < 3; ++i)
    StretchBlt(dc, r[i].left, r[i].top, r[i].right - r[i].left, r[i].bottom - r[i].top, mem, digits[i] * cell, 0, cell,
               bm.bmHeight, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(strip);
}

}  // namespace

LRESULT DigLEDProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<LedData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE:
      if (!AllocWinData(h, sizeof(LedData), nullptr)) return -1;
      if (!createWidth(lParam)) SetClientSize(h, 82, 48);
      return 0;
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawLed(h, dc, d->value);
      });
      return 0;
    case WM_USER + 0: {
      if (!d) return 0;
      int v = ledClamp(static_cast<int>(wParam));
      if (v != d->value) {
        d->value = v;
        // Drawn straight into the window without an erase, as the frame and digits replace the old
        // ones in place.
        drawNow(h, [&](HDC dc) { drawLed(h, dc, v); });
      }
      return 1;
    }
    default:
      // A nonzero answer from AutoMoveProc means that it has dealt with the message.
      if (AutoMoveProc(h, msg, wParam, lParam)) return 0;
      break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelSlider ----

struct SliderData {
  int value, maximum, dragging;
};

// The track bitmap is drawn first and covers the old thumb, so a move needs no separate erase.
void drawSlider(HDC dc, const SliderData &d) {
  if (HBITMAP track = LoadBitmap(library(), "slider")) {
    DrawBitmapAt(dc, track, 0, 0);
    DeleteObject(track);
  }
  int x = sliderThumbX(d.value, d.maximum);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
  Rectangle(dc, x, 6, x + 12, 26);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

}  // namespace

LRESULT SliderProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<SliderData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE:
      d = static_cast<SliderData *>(AllocWinData(h, sizeof(SliderData), nullptr));
      if (!d) return -1;
      d->maximum = 100;
      // The size is fixed whatever the creator asked for, because the 132-pixel track in
      // sliderValueAt and sliderThumbX assumes it.
      SetClientSize(h, 144, 32);
      return 0;
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawSlider(dc, *d);
      });
      return 0;
    case WM_LBUTTONDOWN:
      if (!d) break;
      SetCapture(h);
      d->dragging = 1;
      // Goes through the set message, so that a pointer beyond either end is limited and the
      // repaint happens in one place. pointOf keeps the sign, so positions left of the window
      // arrive as negative numbers.
      SendMessage(h, WM_USER + 0, static_cast<WPARAM>(sliderValueAt(pointOf(lParam).x, d->maximum)), 0);
      NotifyParent(h, 1);
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->dragging) {
        SendMessage(h, WM_USER + 0, static_cast<WPARAM>(sliderValueAt(pointOf(lParam).x, d->maximum)), 0);
        // Sent for each move during a drag, whether or not the value changed.
        NotifyParent(h, 1);
        return 0;
      }
      AutoMoveProc(h, msg, wParam, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (d) endDrag(d->dragging);
      return 0;
    case WM_USER + 0: return d ? setPositionRepaint(h, d->value, d->maximum, wParam) : 0;
    case WM_USER + 1: return d ? d->value : 0;
    default:
      if (AutoMoveProc(h, msg, wParam, lParam)) return 0;
      break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelCombo ----

struct ComboData {
  HWND slider, knob;
};

// Puts the slider at the left edge and the knob against the right one. Only the positions change;
// the knob's own width decides where it starts.
void placeChildren(HWND h, const ComboData &d) {
  RECT c, k;
  GetClientRect(h, &c);
  GetClientRect(d.knob, &k);
  SetWindowPos(d.slider, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(d.knob, nullptr, c.right - k.right, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

LRESULT ComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<ComboData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<ComboData *>(AllocWinData(h, sizeof(ComboData), nullptr));
      if (!d) return -1;
      d->slider = CreateWindowEx(0, "zelSlider", "", WS_CHILD | WS_VISIBLE, 0, 0, 144, 32, h, nullptr);
      d->knob = CreateWindowEx(0, "zelDial", "", WS_CHILD | WS_VISIBLE, 0, 0, 36, 36, h, nullptr);
      // If only one child could be made it is destroyed again, so a failed creation leaves nothing
      // behind.
      if (!d->slider || !d->knob) {
        if (d->slider) DestroyWindow(d->slider);
        if (d->knob) DestroyWindow(d->knob);
        FreeWinData(h, nullptr);
        return -1;
      }
      // Both children carry the same id, so WM_COMMAND tells them apart by window handle.
      SetWindowLongPtr(d->slider, GWLP_ID, 1000);
      SetWindowLongPtr(d->knob, GWLP_ID, 1000);
      placeChildren(h, *d);
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        if (IsWindow(d->slider)) DestroyWindow(d->slider);
        if (IsWindow(d->knob)) DestroyWindow(d->knob);
      }
      FreeWinData(h, nullptr);
      return 0;
    case WM_SIZE:
      if (d) placeChildren(h, *d);
      return 0;
    // Draws nothing, but the begin and end of the paint still mark the window as painted.
    case WM_PAINT: paintWith(h, wParam, [](HDC) {}); return 0;
    case WM_COMMAND: {
      if (!d) break;
      auto from = reinterpret_cast<HWND>(lParam);
      // Finds the sender's partner; a command from any other window is passed on without copying a
      // value.
      HWND other = from == d->slider ? d->knob : from == d->knob ? d->slider : nullptr;
      // Reads the moved child's value and sets it in the other. The set message does not notify,
      // so the partner sends no command back.
      if (other) SendMessage(other, WM_USER + 0, static_cast<WPARAM>(SendMessage(from, WM_USER + 1, 0, 0)), 0);
      // The parent sees one control: the id and handle are the combo's own, and only the
      // notification code in the high word comes from the child.
      if (HWND parent = GetParent(h))
        SendMessage(parent, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(h)), HIWORD(wParam)), reinterpret_cast<LPARAM>(h));
      return 0;
    }
    case WM_USER + 0:
      if (d) {
        SendMessage(d->slider, WM_USER + 0, wParam, 0);
        SendMessage(d->knob, WM_USER + 0, wParam, 0);
      }
      return 1;
    // The slider can answer for both, since each change is copied to the other child.
    case WM_USER + 1: return d ? SendMessage(d->slider, WM_USER + 1, 0, 0) : 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelTickSlide ----

struct TickData {
  int value, dragging;
  TickScale scale;
  // thumb is the rectangle drawn last, kept so that the next move can wipe it; an empty one means
  // there is nothing to wipe.
  RECT thumb, track;
  HPEN grey;
  // Read once at creation. Bit 0 hides the tick marks and bit 1 makes the slider vertical.
  DWORD style;
};

bool tickVertical(const TickData &d) { return (d.style & 2) != 0; }

// The thumb is 12 pixels along the track and 20 across. Half of its length equals the track's
// inset of 6, so it just fits at both ends.
RECT thumbAt(HWND h, const TickData &d) {
  RECT c;
  GetClientRect(h, &c);
  int p = tickPosition(d.scale, d.value);
  if (tickVertical(d)) {
    int mid = c.right / 2;
    return RECT{mid - 10, p - 6, mid + 10, p + 6};
  }
  int mid = c.bottom / 2;
  return RECT{p - 6, mid - 10, p + 6, mid + 10};
}

// The order matters: wiping the old thumb also removes a piece of the groove, so the groove is
// drawn again before the new thumb goes on top.
void drawTickThumb(HWND h, HDC dc, TickData &d) {
  RECT c;
  GetClientRect(h, &c);
  HBRUSH bg = reinterpret_cast<HBRUSH>(GetClassLongPtr(h, GCLP_HBRBACKGROUND));
  // A class without a background brush gets light grey for the wiping.
  if (!bg) bg = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  if (!IsRectEmpty(&d.thumb)) FillRect(dc, &d.thumb, bg);
  RECT t = thumbAt(h, d);
  bool vertical = tickVertical(d);
  // The groove: three lines on each side of the thumb's middle line.
  HPEN black = static_cast<HPEN>(GetStockObject(BLACK_PEN)), white = static_cast<HPEN>(GetStockObject(WHITE_PEN));
  HPEN pens[3] = {black, d.grey, white};
  HGDIOBJ oldPen = SelectObject(dc, black);
  for (int i = 0; i < 3; ++i) {
    SelectObject(dc, pens[i]);
    if (vertical) {
      int x = c.right / 2 - 1 + i;
      MoveToEx(dc, x, d.track.top, nullptr);
      LineTo(dc, x, d.track.bottom);
    } else {
      int y = c.bottom / 2 - 1 + i;
      MoveToEx(dc, d.track.left, y, nullptr);
      LineTo(dc, d.track.right, y);
    }
  }
  FillRect(dc, &t, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  SelectObject(dc, black);
  MoveToEx(dc, t.right - 1, t.top, nullptr);
  LineTo(dc, t.right - 1, t.bottom - 1);
  LineTo(dc, t.left - 1, t.bottom - 1);
  SelectObject(dc, oldPen);
  d.thumb = t;
}

void drawTicks(HWND h, HDC dc, TickData &d) {
  RECT c;
  GetClientRect(h, &c);
  if (!(d.style & 1) && d.scale.maximum > 0) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // At most one tick per pixel of the track, however large the range.
    int stride = std::max(1, d.scale.maximum / std::max(d.scale.trackLength, 1));
    // The counter is wider than the maximum, so adding the stride cannot overflow near the top of
    // the int range. With maximum 1000 and a track of 200 pixels the stride is 5.
    for (long long i = 0; i <= d.scale.maximum; i += stride) {
      int p = tickPosition(d.scale, static_cast<int>(i));
      if (tickVertical(d)) {
        int mid = c.right / 2;
        // Marks run from 13 to 19 pixels off the middle line, clear of the thumb, which reaches
        // 10. Moving the thumb therefore never wipes them.
        MoveToEx(dc, mid - 19, p, nullptr);
        LineTo(dc, mid - 13, p);
        MoveToEx(dc, mid + 13, p, nullptr);
        LineTo(dc, mid + 19, p);
      } else {
        int mid = c.bottom / 2;
        MoveToEx(dc, p, mid - 19, nullptr);
        LineTo(dc, p, mid - 13);
        MoveToEx(dc, p, mid + 13, nullptr);
        LineTo(dc, p, mid + 19);
      }
    }
    SelectObject(dc, oldPen);
  }
  // Forgets the old thumb, since a full paint has none to wipe.
  SetRectEmpty(&d.thumb);
  drawTickThumb(h, dc, d);
}

// Used while dragging: redraws and notifies only when the value really changed, unlike zelSlider.
void tickChanged(HWND h, TickData &d, int v) {
  if (v == d.value) return;
  d.value = v;
  drawNow(h, [&](HDC dc) { drawTickThumb(h, dc, d); });
  NotifyParent(h, 1);
}

}  // namespace

LRESULT TickSlideProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<TickData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<TickData *>(AllocWinData(h, sizeof(TickData), nullptr));
      if (!d) return -1;
      d->style = styleOf(h);
      RECT c;
      GetClientRect(h, &c);
      char text[32] = "";
      GetWindowText(h, text, sizeof text);
      bool vertical = tickVertical(*d);
      // The window text at creation gives the maximum. The scale and track are worked out only
      // here, so a later change of text or size does not alter them.
      d->scale = tickScale(text, vertical ? c.bottom : c.right);
      d->track = c;
      // The same inset of 6 at each end as in tickScale, so the groove matches the thumb's range.
      if (vertical) d->track.top += 6, d->track.bottom -= 6;
      else d->track.left += 6, d->track.right -= 6;
      d->grey = CreatePen(PS_SOLID, 1, RGB(0xC0, 0xC0, 0xC0));
      return 0;
    }
    case WM_DESTROY:
      if (d && d->grey) DeleteObject(d->grey);
      FreeWinData(h, nullptr);
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawTicks(h, dc, *d);
      });
      return 0;
    case WM_LBUTTONDOWN: {
      if (!d) break;
      POINT p = pointOf(lParam);
      RECT t = thumbAt(h, *d);
      // A press on the thumb starts a drag; a press elsewhere moves the value one step towards the
      // pointer.
      if (PtInRect(&t, p)) {
        SetCapture(h);
        d->dragging = 1;
        return 0;
      }
      int along = tickVertical(*d) ? p.y : p.x, lead = tickVertical(*d) ? t.top : t.left;
      // The maximum itself can be reached here, whereas the dial and zelSlider stop at one below
      // it.
      int v = std::clamp(d->value + (along >= lead ? 1 : -1), 0, d->scale.maximum);
      if (v != d->value) {
        d->value = v;
        drawNow(h, [&](HDC dc) { drawTickThumb(h, dc, *d); });
      }
      NotifyParent(h, 1);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d && d->dragging) {
        POINT p = pointOf(lParam);
        int v;
        // Between two steps tickValueAt gives no value, and the thumb waits where it is.
        if (tickValueAt(d->scale, tickVertical(*d) ? p.y : p.x, &v)) tickChanged(h, *d, v);
        return 0;
      }
      AutoMoveProc(h, msg, wParam, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (d) endDrag(d->dragging);
      return 0;
    case WM_USER + 0: {
      if (!d) return 0;
      // Compared without sign: a negative value counts as very large.
      auto v = static_cast<unsigned>(wParam);
      // For example -1 becomes 4294967295 and so ends at the maximum, not at 0.
      int nv = v > static_cast<unsigned>(d->scale.maximum) ? d->scale.maximum : static_cast<int>(v);
      if (nv != d->value) {
        d->value = nv;
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
      }
      return 1;
    }
    case WM_USER + 1: return d ? d->value : 0;
    default:
      if (AutoMoveProc(h, msg, wParam, lParam)) return 0;
      break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace winio
