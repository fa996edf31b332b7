// The progress meter (zelMeter: a bar, a cycling bar or a sweeping band) and the signed level
// meter (zelVMeter: a bar growing either way from a zero line).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

// ---- kernels ----

std::string formatValueLabel(const char *format, int value) {
  // The result is built left to right from `format`: plain text is copied, `%%` becomes one
  // percent sign, and the first integer conversion takes `value`. A null format gives an empty
  // string. With 5, "%d of %d" gives "5 of %d", since there is just one value to print.
  std::string out;
  if (!format) return out;
  bool used = false;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // A conversion: flags, width, precision, length, then the letter.
    const char *q = p + 1;
    while (*q && strchr("-+ #0", *q)) ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
      ++q;
      while (*q >= '0' && *q <= '9') ++q;
    }
    while (*q == 'l' || *q == 'h') ++q;
    // `*q` is tested before strchr because strchr also finds the terminating zero, which would
    // pass the end of the string off as a conversion letter.
    if (!used && *q && strchr("diuxXoc", *q) && q - p < 16) {
      // Rebuild the conversion without length letters and with its width kept sane.
      std::string spec(p, static_cast<size_t>(q - p));
      // `value` is an int, so an "l" or "h" in the text must not reach snprintf: "%ld" is printed
      // with "%d".
      spec.erase(std::remove(spec.begin(), spec.end(), 'l'), spec.end());
      spec.erase(std::remove(spec.begin(), spec.end(), 'h'), spec.end());
      // The width starts after the percent sign and its flags; atoi gives 0 when there is none. Up
      // to 255 the padded number fits `buf`, and snprintf cuts off whatever a large precision
      // adds.
      int width = atoi(spec.c_str() + strspn(spec.c_str() + 1, "-+ #0") + 1);
      if (width <= 255) {
        spec += *q;
        char buf[300];
        snprintf(buf, sizeof buf, spec.c_str(), value);
        out += buf;
        used = true;
        p = q + 1;
        continue;
      }
    }
    // Not a conversion the label can fill: copied as text.
    size_t n = *q ? static_cast<size_t>(q - p + 1) : static_cast<size_t>(q - p);
    // At the end of the string `n` leaves out the terminator, so the loop stops on it. For "100%"
    // the lone percent sign gives n = 1 and is kept as text.
    out.append(p, n);
    p += n;
  }
  return out;
}

// Gives the x where the filled part ends. The value is scaled over `right`, not over the distance
// from `left`, then held between the two: with left 2, right 102 and limit 100, value 50 gives 51,
// value 1 gives 1 and is raised to 2, and value 100 gives 102. The product is 64-bit so that a
// large value cannot overflow, and a limit of zero or less gives an empty bar.
int meterFillEdge(int value, int left, int right, int limit) {
  if (limit <= 0) return left;
  long long edge = static_cast<long long>(value) * right / limit;
  return static_cast<int>(std::clamp<long long>(edge, left, std::max(left, right)));
}

// Places the band for one phase of the sweep. Phases up to last / 2 move it right, the later ones
// left, w / 20 pixels at a time, with the head on the leading side. For w = 200 and r = 202, last
// is 152: phase 0 gives -99 to 1, phase 10 gives 1 to 101, and phase 77, the first of the return,
// gives 191 to 291. The band may lie partly or wholly outside 0 to w, so the drawing code has to
// clip it.
CylonFrame cylonFrame(int w, int r, int phase) {
  CylonFrame f{};
  f.half = w / 2;
  int step = w / 20;
  f.last = r - r / 4;
  if (phase <= f.last / 2) {
    int head = step * phase + 1;
    f.first = head - f.half;
    f.end = head;
    f.headAtRight = true;
  } else {
    int p = phase - f.last / 2;
    int head = w + 1 - step * p;
    f.first = head;
    f.end = head + f.half;
    f.headAtRight = false;
  }
  return f;
}

// Using >= also restarts the sweep when the window has become narrower and the stored phase is now
// past `last`.
int cylonNextPhase(int phase, int last) { return phase >= last ? 0 : phase + 1; }

// Blends each channel linearly from c1 at k = 0 towards c2, which would be reached at k = half.
// From 200 to 100 with half = 100, k = 25 gives 175. A half of zero would divide by zero, so it
// gives plain c1.
COLORREF cylonColour(COLORREF c1, COLORREF c2, int half, int k) {
  auto channel = [&](BYTE a, BYTE b) {
    float d = half > 0 ? (static_cast<float>(a) - static_cast<float>(b)) / static_cast<float>(half) : 0.0f;
    float v = static_cast<float>(a) - static_cast<float>(k) * d;
    return static_cast<BYTE>(static_cast<int>(v) & 0xFF);
  };
  return RGB(channel(GetRValue(c1), GetRValue(c2)), channel(GetGValue(c1), GetGValue(c2)),
             channel(GetBValue(c1), GetBValue(c2)));
}

// Gives the bar's rectangle inside `in`. The zero line is the middle, or the left or bottom edge
// with `positiveOnly`, when the whole length is available instead of half.
RECT levelBar(const RECT &in, int value, int maximum, bool vertical, bool positiveOnly) {
  int length = vertical ? in.bottom - in.top : in.right - in.left;
  int zero, h;
  if (positiveOnly) {
    zero = vertical ? in.bottom : in.left;
    h = length;
  } else {
    zero = vertical ? in.top + length / 2 : in.left + length / 2;
    h = length / 2;
  }
  // The magnitude is first cut to a whole percentage of `maximum`, then taken of the length h: 50
  // of 100 with h = 80 gives 40 pixels, while 1 of 300 is 0 percent and gives an empty bar.
  // Widening before abs keeps the lowest int from overflowing.
  long long mag = maximum > 0 ? (static_cast<long long>(std::abs(static_cast<long long>(value))) * 100 / maximum) * h / 100 : 0;
  int bar = static_cast<int>(std::min<long long>(mag, h));
  RECT r = in;
  // y grows downwards, so a positive vertical bar extends from the zero line towards the top.
  if (vertical) {
    if (value >= 0) r.top = zero - bar, r.bottom = zero;
    else r.top = zero, r.bottom = zero + bar;
  } else {
    if (value >= 0) r.left = zero, r.right = zero + bar;
    else r.left = zero - bar, r.right = zero;
  }
  return r;
}

namespace {

// ---- zelMeter ----

constexpr UINT kMeterTimer = 45;

// State of one zelMeter window. WM_CREATE does not assign `value` or `phase`, so both start from
// what AllocWinData puts in the block.
struct MeterData {
  // 1 while the sweeping band is shown; set from style bit 2 at creation and changed later by
  // WM_USER + 4.
  int cylon;
  int value;
  int limit;
  // Step of the sweep, advanced by drawCylon itself and reset when the band is switched on or off.
  int phase;
  ScriptTexts texts;
  HFONT font;  // the default font, made once
};

// A text longer than 255 characters is cut to fit the buffer.
std::string windowText(HWND h) {
  char buf[256];
  int n = GetWindowText(h, buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

// The window text is itself the format, so a caption "Step %d" shows the value inside it. Without
// a text the value is shown followed by a percent sign, except that -1 shows nothing. The number
// is the raw value, not its share of the limit.
std::string meterLabel(HWND h, int value) {
  std::string text = windowText(h);
  if (text.empty()) return value == -1 ? std::string() : formatValueLabel("%u%%", value);
  return formatValueLabel(text.c_str(), value);
}

// Centres the label in `whole` but paints only `part`. Calling it for both sides of the bar's edge
// therefore gives one continuous label that changes colour exactly at the edge. ETO_OPAQUE also
// fills `part`, so this call draws the bar itself even when the label is empty.
void drawLabelIn(HDC dc, const RECT &whole, const RECT &part, const std::string &label, COLORREF fill, COLORREF ink) {
  SetBkColor(dc, fill);
  SetTextColor(dc, ink);
  SIZE sz{0, 0};
  if (!label.empty()) GetTextExtentPoint32A(dc, label.c_str(), static_cast<int>(label.size()), &sz);
  int x = whole.left + (whole.right - whole.left - sz.cx) / 2;
  int y = whole.top + (whole.bottom - whole.top - sz.cy) / 2;
  ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, label.c_str(), static_cast<UINT>(label.size()), nullptr);
}

void drawBar(HWND h, HDC dc, const MeterData &d) {
  RECT area;
  GetClientRect(h, &area);
  // Without style bit 1 there is a sunken border, drawn by WM_ERASEBKGND, and the bar must stay
  // inside its two pixels.
  if (!(styleOf(h) & 1)) InflateRect(&area, -2, -2);
  if (area.right <= area.left || area.bottom <= area.top) return;
  std::string label = meterLabel(h, d.value);
  int edge = meterFillEdge(d.value, area.left, area.right, d.limit);
  HGDIOBJ old = d.font ? SelectObject(dc, d.font) : nullptr;
  RECT filled{area.left, area.top, edge, area.bottom}, rest{edge, area.top, area.right, area.bottom};
  COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION), face = GetSysColor(COLOR_BTNFACE);
  if (filled.right > filled.left) drawLabelIn(dc, area, filled, label, caption, GetSysColor(COLOR_CAPTIONTEXT));
  if (rest.right > rest.left) drawLabelIn(dc, area, rest, label, face, caption);
  if (old) SelectObject(dc, old);
}

// Draws one frame in a memory bitmap and copies it to the window in one go, which avoids flicker.
// Each call also advances the phase, so drawing is what moves the band; a repaint outside the
// timer would speed it up.
void drawCylon(HWND h, HDC dc, MeterData &d) {
  RECT c;
  GetClientRect(h, &c);
  int w = c.right - 4, ht = c.bottom - 4, r = c.right - 2;
  if (w <= 0 || ht <= 0) return;
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, w, ht);
  HGDIOBJ oldBmp = SelectObject(mem, bmp);
  RECT all{0, 0, w, ht};
  COLORREF face = GetSysColor(COLOR_BTNFACE), caption = GetSysColor(COLOR_ACTIVECAPTION);
  HBRUSH faceBrush = CreateSolidBrush(face);
  FillRect(mem, &all, faceBrush);
  DeleteObject(faceBrush);
  CylonFrame f = cylonFrame(w, r, d.phase);
  int colours = GetDeviceCaps(dc, NUMCOLORS);
  // GetDeviceCaps reports -1 for NUMCOLORS on devices of more than 8 bits per pixel, so a negative
  // count means many colours.
  bool fewColours = colours >= 0 && colours <= 256;
  // The band is drawn as successive fills from the head end; each pixel keeps the colour of the
  // last fill covering it, so the pixel k places from the head shows colour k. On a display of
  // few colours only the first fill is drawn: the whole band in the head colour.
  if (fewColours) {
    RECT band{std::max(f.first, 0), 0, std::min(f.end, w), ht};
    if (band.right > band.left) {
      HBRUSH b = CreateSolidBrush(caption);
      FillRect(mem, &band, b);
      DeleteObject(b);
    }
  } else {
    for (int k = 0; k < f.half; ++k) {
      // Counts away from the head, which is the right end on the way out and the left end on the
      // way back.
      int x = f.headAtRight ? f.end - 1 - k : f.first + k;
      if (x < 0 || x >= w) continue;
      RECT col{x, 0, x + 1, ht};
      HBRUSH b = CreateSolidBrush(cylonColour(caption, face, f.half, k));
      FillRect(mem, &col, b);
      DeleteObject(b);
    }
  }
  std::string label = meterLabel(h, d.value);
  if (!label.empty()) {
    HGDIOBJ oldFont = d.font ? SelectObject(mem, d.font) : nullptr;
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, face);
    DrawText(mem, label.c_str(), -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (oldFont) SelectObject(mem, oldFont);
  }
  BitBlt(dc, 2, 2, w, ht, mem, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted properly while it is selected into a device context, so the old one
  // goes back first.
  SelectObject(mem, oldBmp);
  DeleteObject(bmp);
  DeleteDC(mem);
  d.phase = cylonNextPhase(d.phase, f.last);
}

}  // namespace

// Messages can arrive before WM_CREATE has allocated the data, so `d` may be null and the cases
// that use it test for that.
LRESULT MeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<MeterData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<MeterData *>(AllocWinData(h, sizeof(MeterData), nullptr));
      if (!d) return -1;
      d->limit = 100;
      d->cylon = (styleOf(h) & 2) ? 1 : 0;
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      if (dc) ReleaseDC(h, dc);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(h, kMeterTimer);
      if (d && d->font) DeleteObject(d->font);
      FreeWinData(h, nullptr);
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (!d) return;
        // The animated modes paint nothing here; they just start the timer, and its ticks draw.
        // Setting a timer with the same id again replaces it, so repeated paints do not add
        // timers.
        if ((styleOf(h) & 4) || d->cylon) SetTimer(h, kMeterTimer, 40, nullptr);
        else drawBar(h, dc, *d);
      });
      return 0;
    case WM_TIMER:
      if (wParam != kMeterTimer || !d) break;
      // Style bit 4 makes the bar cycle: the value climbs by one each tick and returns to 0 after
      // the limit. It is tested first, so it wins over the band.
      if (styleOf(h) & 4) {
        d->value = d->value >= d->limit ? 0 : d->value + 1;
        drawNow(h, [&](HDC dc) { drawBar(h, dc, *d); });
      } else if (d->cylon) {
        drawNow(h, [&](HDC dc) { drawCylon(h, dc, *d); });
      } else {
        // Reached when the band was switched off by WM_USER + 4, which leaves the timer running
        // until this tick.
        KillTimer(h, kMeterTimer);
      }
      return 0;
    case WM_ERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wParam);
      RECT r;
      GetClientRect(h, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      if (!(styleOf(h) & 1)) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
      return 1;
    }
    case WM_SETTEXT: {
      // The default procedure must store the new text first, because the repaint reads it back as
      // the label's format.
      LRESULT res = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, FALSE);
      UpdateWindow(h);
      return res;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    case WM_LBUTTONDBLCLK: NotifyParent(h, 2); return 0;
    case WM_USER + 0: return d ? d->value : 0;
    case WM_USER + 1:
      if (d && d->value != static_cast<int>(wParam)) {
        d->value = static_cast<int>(wParam);
        // No erase is needed, since drawBar covers the whole inner area; UpdateWindow shows the
        // new value at once, even if the caller does not return to its message loop for a while.
        InvalidateRect(h, nullptr, FALSE);
        UpdateWindow(h);
      }
      return 1;
    case WM_USER + 2: return d ? d->limit : 0;
    case WM_USER + 3:
      if (d && d->limit != static_cast<int>(wParam)) {
        d->limit = static_cast<int>(wParam);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 1;
    case WM_USER + 4: {
      int on = wParam ? 1 : 0;
      if (d && d->cylon != on) {
        d->cylon = on;
        d->phase = 0;
        // Erasing clears what the other mode drew, and the paint that follows either starts the
        // timer or draws the plain bar.
        InvalidateRect(h, nullptr, TRUE);
      }
      return 1;
    }
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelVMeter ----

constexpr UINT kLevelTimer = 999;

// State of one zelVMeter window. The value stays within `minimum` and `maximum` through setLevel.
struct LevelData {
  int value;
  // Mouse position along the bar's axis, in client coordinates; the timer compares it with the
  // middle of the window.
  int pointer;
  int minimum, maximum;
  // Copied at creation, so later style changes of the window have no effect, unlike in MeterProc.
  DWORD style;
  int held;
  HBRUSH positive, negative, background;
  // True when `background` was created here; a brush obtained from the parent must not be deleted
  // with this window.
  bool ownBackground;
  HFONT font;
};

// Style bit 1 overrides bit 2: with both set the meter is horizontal.
bool levelVertical(DWORD style) { return (style & 2) && !(style & 1); }

RECT levelInner(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  InflateRect(&r, -1, -1);
  return r;
}

void drawLevel(HWND h, HDC dc, const LevelData &d) {
  RECT c;
  GetClientRect(h, &c);
  HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0)), white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(dc, black);
  // The lines run on from each other's end point: black along the left and top, then white along
  // the right and bottom, which makes the frame look sunken.
  MoveToEx(dc, c.left, c.bottom - 1, nullptr);
  LineTo(dc, c.left, c.top);
  LineTo(dc, c.right - 1, c.top);
  SelectObject(dc, white);
  LineTo(dc, c.right - 1, c.bottom - 1);
  LineTo(dc, c.left, c.bottom - 1);
  SelectObject(dc, oldPen);
  DeleteObject(black);
  DeleteObject(white);

  RECT in = levelInner(h);
  if (in.right <= in.left || in.bottom <= in.top) return;
  bool vertical = levelVertical(d.style), positiveOnly = (d.style & 16) != 0;
  RECT bar = levelBar(in, d.value, d.maximum, vertical, positiveOnly);
  FillRect(dc, &in, d.background);
  HBRUSH barBrush = d.value >= 0 ? d.positive : d.negative;
  if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, barBrush);
  if (!(d.style & 4)) return;

  char num[32];
  snprintf(num, sizeof num, positiveOnly ? "%d%%" : "%d", d.value);
  HGDIOBJ oldFont = d.font ? SelectObject(dc, d.font) : nullptr;
  SIZE sz{0, 0};
  GetTextExtentPoint32A(dc, num, static_cast<int>(strlen(num)), &sz);
  // A number too large for the inner area is left out rather than cut.
  if (sz.cx <= in.right - in.left && sz.cy <= in.bottom - in.top) {
    LOGBRUSH lb{};
    // The number takes its colour from the brush of the bar, so the two match for either sign.
    GetObjectA(barBrush, sizeof lb, &lb);
    if (positiveOnly) {
      int x = in.left + (in.right - in.left - sz.cx) / 2, y = in.top + (in.bottom - in.top - sz.cy) / 2;
      RECT inside, outside = in;
      IntersectRect(&inside, &in, &bar);
      // The number is drawn twice at the same place: in the bar's colour over the whole area, then
      // in white clipped to the bar. The opaque second pass hides the first one there, so digits
      // crossing the bar's end change colour at it.
      SetBkColor(dc, RGB(255, 255, 255));
      SetTextColor(dc, lb.lbColor);
      ExtTextOutA(dc, x, y, ETO_CLIPPED, &outside, num, static_cast<UINT>(strlen(num)), nullptr);
      if (!IsRectEmpty(&inside)) {
        SetBkColor(dc, lb.lbColor);
        SetTextColor(dc, RGB(255, 255, 255));
        ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &inside, num, static_cast<UINT>(strlen(num)), nullptr);
      }
    } else {
      // Beside the zero line; the leading spaces clear a longer number drawn before.
      std::string text = std::string(7, ' ') + num;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, lb.lbColor);
      int zx = in.left + (in.right - in.left) / 2, zy = in.top + (in.bottom - in.top) / 2;
      int x, y;
      if (vertical) {
        x = in.left + (in.right - in.left - sz.cx) / 2;
        // The number goes on the side of the zero line that the bar does not use: above it for a
        // negative value, below it otherwise.
        y = d.value < 0 ? zy - 20 : zy + 5;
        text = num;
      } else {
        SIZE pad{0, 0};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &pad);
        // For a value of zero or more, the width of the leading spaces is subtracted so that the
        // digits themselves begin 30 pixels left of the zero line.
        x = d.value < 0 ? zx + 5 : zx - 30 - (pad.cx - sz.cx);
        y = in.top + (in.bottom - in.top - sz.cy) / 2;
      }
      ExtTextOutA(dc, x, y, ETO_CLIPPED, &in, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
}

// Clamps, stores and repaints at once. The repaint happens even for an unchanged value, because
// WM_USER + 1 changes the scale and relies on it. std::clamp needs its upper bound not below the
// lower one, hence the max.
void setLevel(HWND h, LevelData &d, int v) {
  d.value = std::clamp(v, d.minimum, std::max(d.minimum, d.maximum));
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
}

}  // namespace

LRESULT VMeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<LevelData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<LevelData *>(AllocWinData(h, sizeof(LevelData), nullptr));
      if (!d) return -1;
      d->style = styleOf(h);
      d->minimum = (d->style & 16) ? 0 : -100;
      d->maximum = 100;
      d->positive = CreateSolidBrush(RGB(0, 0, 255));
      d->negative = CreateSolidBrush(RGB(128, 0, 0));
      HWND parent = GetParent(h);
      HDC dc = GetDC(h);
      // Asks the parent for a background brush as a static control would, so the meter can match
      // its surroundings.
      auto given = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                                 reinterpret_cast<LPARAM>(h)))
                          : nullptr;
      d->font = CreateDefaultFont(dc);
      if (dc) ReleaseDC(h, dc);
      LOGBRUSH probe{};
      // GetObject fails for a handle that is not a valid object, so such an answer falls back to
      // an own white brush.
      if (given && GetObjectA(given, sizeof probe, &probe)) {
        d->background = given;
      } else {
        d->background = CreateSolidBrush(RGB(255, 255, 255));
        d->ownBackground = true;
      }
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        KillTimer(h, kLevelTimer);
        DeleteObject(d->positive);
        DeleteObject(d->negative);
        if (d->ownBackground) DeleteObject(d->background);
        if (d->font) DeleteObject(d->font);
      }
      FreeWinData(h, nullptr);
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawLevel(h, dc, *d);
      });
      return 0;
    // The message numbers differ from those of MeterProc: here WM_USER + 0 sets the value and
    // WM_USER + 2 reads it.
    case WM_USER + 0:
      if (d) setLevel(h, *d, static_cast<int>(wParam));
      return 1;
    case WM_USER + 1:
      if (d) {
        // The range is symmetric around zero unless style bit 16 is set: 50 gives -50 to 50, or 0
        // to 50. The old value is then clamped again, so 80 becomes 50.
        int n = std::abs(static_cast<int>(wParam));
        d->minimum = (d->style & 16) ? 0 : -n;
        d->maximum = n;
        setLevel(h, *d, d->value);
      }
      return 1;
    case WM_USER + 2: return d ? d->value : 0;
    case WM_LBUTTONDOWN:
      // Style bit 8 lets the user change the value: while the button is held, the timer moves it
      // one step about every 20 ms, in the direction given by the pointer.
      if (d && (d->style & 8)) {
        POINT p = pointOf(lParam);
        d->pointer = levelVertical(d->style) ? p.y : p.x;
        d->held = 1;
        SetTimer(h, kLevelTimer, 20, nullptr);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->held) {
        POINT p = pointOf(lParam);
        d->pointer = levelVertical(d->style) ? p.y : p.x;
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->held) {
        d->held = 0;
        KillTimer(h, kLevelTimer);
      }
      return 0;
    case WM_TIMER:
      if (wParam == kLevelTimer && d) {
        RECT c;
        GetClientRect(h, &c);
        bool vertical = levelVertical(d->style);
        int middle = vertical ? c.bottom / 2 : c.right / 2;
        // Above the middle of a vertical meter, where y is smaller, or right of the middle of a
        // horizontal one, the value rises; elsewhere it falls.
        int step = vertical ? (d->pointer < middle ? 1 : -1) : (d->pointer > middle ? 1 : -1);
        // Going through the message gives the step the same clamping and repaint as a value set
        // from outside. The parent is told afterwards, so it can already read the new value; it is
        // told even when the value was at its end and did not move.
        SendMessage(h, WM_USER + 0, static_cast<WPARAM>(d->value + step), 0);
        NotifyParent(h, 1);
        return 0;
      }
      break;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace winio

