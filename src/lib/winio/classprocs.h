// The window procedures of the library's own classes and the few message and code values they
// use beyond the toolkit's. Only the library's files include this; callers use winio.h.
#pragma once

#include <algorithm>

#include "platform/ui/drawhelp.h"
#include "winio/winio.h"

namespace winio {

constexpr UINT WM_SETREDRAW = 0x000B, WM_CTLCOLOREDIT = 0x0133, WM_CTLCOLORLISTBOX = 0x0134, WM_CTLCOLORBTN = 0x0135,
               WM_PARENTNOTIFY = 0x0210;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004, DLGC_WANTCHARS = 0x0080, DLGC_BUTTON = 0x2000;

// The two window-data texts that follow each scriptable class's own fields.
struct ScriptTexts {
  char callBackProc[32];
  char tooltips[128];
};

// Paints through BeginPaint into the context of the first parameter when one is given, else into
// the paint context, and always ends the paint (the library's painting convention).
template <typename F>
void paintWith(HWND h, WPARAM wParam, F draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  HDC target = wParam ? reinterpret_cast<HDC>(wParam) : dc;
  if (target) draw(target);
  EndPaint(h, &ps);
}

// Draws into the window at once when it is visible (a window context, released afterwards).
template <typename F>
void drawNow(HWND h, F draw) {
  if (!IsWindowVisible(h)) return;
  if (HDC dc = GetDC(h)) {
    draw(dc);
    ReleaseDC(h, dc);
  }
}

inline POINT pointOf(LPARAM l) { return POINT{static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))}; }
inline DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// Ends a mouse drag begun with SetCapture, if one is under way.
inline void endDrag(int &dragging) {
  if (!dragging) return;
  dragging = 0;
  ReleaseCapture();
}

// Sets a position of 0 to maximum - 1 from the first parameter, clamped, and repaints the window at
// once when it changed; 1 is the reply.
inline LRESULT setPositionRepaint(HWND h, int &value, int maximum, WPARAM wParam) {
  int v = std::clamp(static_cast<int>(wParam), 0, std::max(maximum - 1, 0));
  if (v != value) {
    value = v;
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
  }
  return 1;
}

// Meters.
LRESULT MeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT VMeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// Dial, sliders, LED and audio meter.
LRESULT AudMeterProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DigLEDProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SliderProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TickSlideProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SpinProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// Picture push button.
LRESULT ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Layout and decoration controls.
LRESULT SplitProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TitleProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT HalfHtProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ColorProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StatusProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Edit fields and the properties list.
LRESULT EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListerProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Font list, field list and history combo.
LRESULT FontListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT FieldListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT HComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Players and the elapsed-time display.
LRESULT AviProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT WavProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TimerProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Pictures and icons.
LRESULT PictureProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT BitMapProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT IconProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT IconListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Character-set lists and the code-page editor.
LRESULT WCSComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT WCSListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CPEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// A superclass's message handled as its system class handles it.
LRESULT callSystemClass(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// The width that DrawWCSText would draw.
int measureWCSText(HDC dc, int fontFlags, const char *text);

// The registration of an own class of the library (classes.cpp): the procedure, the class
// styles and the background (a colour, or kNoBackground).
constexpr long long kNoBackground = -1;
struct OwnClass {
  const char *name;
  WNDPROC proc;
  UINT style;
  long long background;
};
// The own class of that name (null when the class has no procedure of its own yet).
const OwnClass *ownClass(const char *name);

}  // namespace winio
