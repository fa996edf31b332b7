// Spin buttons with a buddy field (zelSpin): two arrow buttons that step a value between limits,
// write it into the buddy and tell the parent which button stepped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

// ---- kernels ----

void spinParse(const char *text, SpinSettings &s) {
  // Text without a semicolon leaves every setting as it was, so a plain caption does not disturb
  // the limits.
  if (!text || !strchr(text, ';')) return;
  int *fields[4] = {&s.value, &s.minimum, &s.maximum, &s.buddy};
  const char *p = text;
  for (int i = 0; i < 4 && p; ++i) {
    const char *end = strchr(p, ';');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // An empty field, or one of 32 characters or more, keeps the setting's earlier value. With
    // "5;;20" the value becomes 5, the minimum stays, the maximum becomes 20 and the buddy stays.
    if (n > 0 && n < 32) {
      char part[32];
      memcpy(part, p, n);
      part[n] = 0;
      char *stop = nullptr;
      long v = strtol(part, &stop, 10);
      // strtol stops at the first character that is no digit, so "12px" gives 12, while a field
      // with no leading number is skipped. The clamp comes before the cast so that a huge number
      // ends at the int limit instead of being cut to its low bits.
      if (stop != part) *fields[i] = static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    }
    p = end ? end + 1 : nullptr;
  }
  // The limits are put in order before the value is clamped, because std::clamp needs minimum <=
  // maximum. "15;10;0" ends as value 10 with limits 0 to 10.
  if (s.minimum > s.maximum) std::swap(s.minimum, s.maximum);
  s.value = std::clamp(s.value, s.minimum, s.maximum);
}

std::string spinFormat(const SpinSettings &s) {
  char buf[64];
  snprintf(buf, sizeof buf, "%d;%d;%d;%d", s.value, s.minimum, s.maximum, s.buddy);
  return buf;
}

int spinStep(int value, int direction, int minimum, int maximum, bool wrap) {
  // The sum is made in 64 bits, so a step up from the largest int is seen as past the maximum
  // rather than overflowing. With limits 0 to 10, a step up from 10 gives 0 when wrapping and 10
  // otherwise.
  long long v = static_cast<long long>(value) + direction;
  if (v < minimum) return wrap ? maximum : minimum;
  if (v > maximum) return wrap ? minimum : maximum;
  return static_cast<int>(v);
}

// Gives 1 for the button that counts up (right or upper), -1 for the one that counts down, and 0
// outside the window. The result is used directly as the direction in spinStep. For an odd height
// of 33, rows 0 to 15 are up and 16 to 32 are down.
int spinHit(int x, int y, int width, int height, bool horizontal) {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  if (horizontal) return x >= width / 2 ? 1 : -1;
  return y < height / 2 ? 1 : -1;
}

namespace {

constexpr UINT kSpinTimer = 100;
constexpr int kArrow = 16;  // the side of one arrow button
// Differs from the 1, -1 and 0 that spinHit can return, so no hit result is ever mistaken for it.
constexpr int kNone = 255;

struct SpinData {
  DWORD style;
  int pressed;
  int interval;
  SpinSettings s;
  int hit;         // the button under the pointer while pressed (kNone: none)
  int remembered;  // the pressed button while the pointer is outside it (kNone: none)
};

bool horizontal(const SpinData &d) { return (d.style & 1) != 0; }

// The window's size: two arrows side by side or stacked, a frame pixel more each way with
// style 32; with style 4 or 8 it stands beside its buddy, top aligned.
void placeSpin(HWND h, const SpinData &d) {
  // The plain sizes are 32 by 16 horizontally and 16 by 32 stacked; the frame makes them 34 by 18
  // and 18 by 34.
  int w = horizontal(d) ? 2 * kArrow : kArrow, ht = horizontal(d) ? kArrow : 2 * kArrow;
  if (d.style & 32) w += 2, ht += 2;
  HWND parent = GetParent(h);
  HWND buddy = parent && d.s.buddy != -1 ? GetDlgItem(parent, d.s.buddy) : nullptr;
  if (buddy && (d.style & 12)) {
    RECT b;
    GetWindowRect(buddy, &b);
    // GetWindowRect answers in screen coordinates, but a child window is placed in its parent's
    // client coordinates, so both corners are converted.
    POINT tl{b.left, b.top}, br{b.right, b.bottom};
    ScreenToClient(parent, &tl);
    ScreenToClient(parent, &br);
    // Style 8 puts the buttons at the buddy's right edge and wins if 4 is set too. Otherwise they
    // end at its left edge: a buddy at x 100 with a 16 pixel wide spin gives x 84.
    int x = (d.style & 8) ? br.x : tl.x - w;
    SetWindowPos(h, nullptr, x, tl.y, w, ht, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT c;
  GetClientRect(h, &c);
  if (c.right != w || c.bottom != ht) SetClientSize(h, w, ht);
}

// The buddy's text is set before the parent is told, so a parent that reads the buddy in its
// WM_COMMAND handler finds the new value. SendMessage returns only after the handler has run, and
// that handler may destroy this window; callers must check IsWindow before they touch the data
// again.
void report(HWND h, const SpinData &d, int button) {
  HWND parent = GetParent(h);
  if (!parent) return;
  if (d.s.buddy != -1)
    if (HWND buddy = GetDlgItem(parent, d.s.buddy)) {
      char num[16];
      snprintf(num, sizeof num, "%d", d.s.value);
      SendMessage(buddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(num));
    }
  SendMessage(parent, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(h)), static_cast<WORD>(button > 0 ? 1 : 2)),
              reinterpret_cast<LPARAM>(h));
}

void drawSpin(HWND h, HDC dc, const SpinData &d) {
  RECT c;
  GetClientRect(h, &c);
  int inset = (d.style & 32) ? 1 : 0;
  if (inset) {
    HBRUSH frame = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FrameRect(dc, &c, frame);
  }
  bool hz = horizontal(d);
  for (int button : {1, -1}) {
    RECT r;
    if (hz) r = button > 0 ? RECT{inset + kArrow, inset, inset + 2 * kArrow, inset + kArrow} : RECT{inset, inset, inset + kArrow, inset + kArrow};
    else r = button > 0 ? RECT{inset, inset, inset + kArrow, inset + kArrow} : RECT{inset, inset + kArrow, inset + kArrow, inset + 2 * kArrow};
    UINT kind = hz ? (button > 0 ? DFCS_SCROLLRIGHT : DFCS_SCROLLLEFT) : (button > 0 ? DFCS_SCROLLUP : DFCS_SCROLLDOWN);
    // An arrow looks pushed only while the pointer is on it. When the pointer slides off, hit
    // becomes kNone and the arrow is drawn released although the press goes on.
    bool down = d.pressed && d.hit == button;
    DrawFrameControl(dc, &r, DFC_SCROLL, kind | (down ? DFCS_PUSHED : 0));
  }
}

void repaint(HWND h) {
  // No background erase is requested, as drawSpin covers the area itself; UpdateWindow then paints
  // at once instead of waiting for the message queue.
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
}

int hitAt(HWND h, const SpinData &d, LPARAM lParam) {
  RECT c;
  GetClientRect(h, &c);
  POINT p = pointOf(lParam);
  return spinHit(p.x, p.y, c.right, c.bottom, horizontal(d));
}

}  // namespace

LRESULT SpinProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<SpinData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<SpinData *>(AllocWinData(h, sizeof(SpinData), nullptr));
      // Returning -1 from WM_CREATE makes the window creation fail.
      if (!d) return -1;
      d->style = styleOf(h);
      d->interval = 100;
      d->s = SpinSettings{};
      d->hit = d->remembered = kNone;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      spinParse(cs ? cs->lpszName : nullptr, d->s);
      placeSpin(h, *d);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(h, kSpinTimer);
      FreeWinData(h, nullptr);
      return 0;
    case WM_SETTEXT:
      if (d) {
        spinParse(reinterpret_cast<const char *>(lParam), d->s);
        placeSpin(h, *d);
        // Setting the text refreshes the buddy but sends the parent no WM_COMMAND, unlike a step
        // made with the mouse.
        if (d->s.buddy != -1)
          if (HWND buddy = GetParent(h) ? GetDlgItem(GetParent(h), d->s.buddy) : nullptr) {
            char num[16];
            snprintf(num, sizeof num, "%d", d->s.value);
            SendMessage(buddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(num));
          }
      }
      return 1;
    case WM_GETTEXT: {
      if (!d || !lParam || wParam == 0) return 0;
      std::string t = spinFormat(d->s);
      // wParam counts the terminating zero, so one character fewer is copied. For "5;0;10;3" and a
      // wParam of 4 the caller gets "5;0" and the result 3.
      size_t n = std::min(t.size(), static_cast<size_t>(wParam) - 1);
      memcpy(reinterpret_cast<char *>(lParam), t.data(), n);
      reinterpret_cast<char *>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return d ? static_cast<LRESULT>(spinFormat(d->s).size()) : 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTCHARS;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawSpin(h, dc, *d);
      });
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!d) break;
      int button = hitAt(h, *d, lParam);
      if (!button) return 0;
      // The capture keeps mouse messages coming when the pointer leaves the window, so the release
      // is seen wherever it happens.
      SetCapture(h);
      d->pressed = 1;
      d->hit = button;
      d->remembered = kNone;
      d->s.value = spinStep(d->s.value, button, d->s.minimum, d->s.maximum, (d->style & 2) != 0);
      repaint(h);
      // With style 16 the value steps now but the report waits for the release, and there is no
      // repeat timer. Without it the step is reported at once and the timer repeats it.
      if (d->style & 16) {
        d->remembered = button;
      } else {
        report(h, *d, button);
        // The parent's handler may have destroyed the window, and WM_DESTROY frees the data, so d
        // is read only after this check.
        if (IsWindow(h)) SetTimer(h, kSpinTimer, static_cast<UINT>(d->interval), nullptr);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!d || !d->pressed) return 0;
      int pressedButton = d->hit != kNone ? d->hit : d->remembered;
      int now = hitAt(h, *d, lParam);
      // Moving onto the other arrow counts as leaving too: a press belongs to the button it began
      // on, and only a return to that button pushes it again.
      if (d->hit != kNone && now != d->hit) {
        d->remembered = d->hit;
        d->hit = kNone;
        repaint(h);
      } else if (d->hit == kNone && now == pressedButton) {
        d->hit = pressedButton;
        repaint(h);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!d || !d->pressed) return 0;
      if (d->style & 16) {
        int pressedButton = d->hit != kNone ? d->hit : d->remembered;
        // A release outside the pressed button sends no report.
        if (hitAt(h, *d, lParam) == pressedButton && pressedButton != kNone) report(h, *d, pressedButton);
        if (!IsWindow(h)) return 0;
      } else {
        KillTimer(h, kSpinTimer);
      }
      ReleaseCapture();
      d->pressed = 0;
      d->hit = d->remembered = kNone;
      repaint(h);
      return 0;
    }
    case WM_TIMER:
      // While the pointer is off the button, hit is kNone and the ticks do nothing. The timer
      // keeps running, so stepping resumes when the pointer comes back.
      if (wParam == kSpinTimer && d && d->pressed && d->hit != kNone) {
        d->s.value = spinStep(d->s.value, d->hit, d->s.minimum, d->s.maximum, (d->style & 2) != 0);
        repaint(h);
        // The report stays last because the parent may destroy the window in it, after which d
        // must not be used.
        report(h, *d, d->hit);
      }
      return 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace winio
