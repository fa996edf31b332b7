// Thin forwarders onto the platform layer.
#include "util/winwrap.h"

#include <map>
#include <mutex>

#include "util/picture.h"
#include "util/printjob.h"

// The DC belongs to the paint cycle: hand the same ps to w32EndPaint and do not release the DC
// with w32ReleaseDC.
HDC w32BeginPaint(HWND hwnd, PAINTSTRUCT *ps) { return BeginPaint(hwnd, ps); }
BOOL w32EndPaint(HWND hwnd, const PAINTSTRUCT *ps) { return EndPaint(hwnd, ps); }
// Goes back through w32ReleaseDC with the same window, while a DC from w32CreateCompatibleDC ends
// with w32DeleteDC.
HDC w32GetDC(HWND hwnd) { return GetDC(hwnd); }
int w32ReleaseDC(HWND hwnd, HDC hdc) { return ReleaseDC(hwnd, hdc); }
HDC w32CreateCompatibleDC(HDC hdc) { return CreateCompatibleDC(hdc); }
BOOL w32DeleteDC(HDC hdc) { return DeleteDC(hdc); }
int w32GetDeviceCaps(HDC hdc, int index) { return GetDeviceCaps(hdc, index); }
int w32SetMapMode(HDC hdc, int mode) { return SetMapMode(hdc, mode); }
BOOL w32SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetViewportOrgEx(hdc, x, y, old); }
int w32GetClipBox(HDC hdc, LPRECT rect) { return GetClipBox(hdc, rect); }
// Takes edges, as w32CreateRectRgn does, while w32PatBlt and w32BitBlt take width and height. All
// are plain ints, so a mix-up compiles.
int w32IntersectClipRect(HDC hdc, int l, int t, int r, int b) { return IntersectClipRect(hdc, l, t, r, b); }
int w32SelectClipRgn(HDC hdc, HRGN rgn) { return SelectClipRgn(hdc, rgn); }
// Ask before w32BeginPaint, which validates the update region and leaves nothing to report.
BOOL w32GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) { return GetUpdateRect(hwnd, rect, erase); }
BOOL w32InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) { return InvalidateRect(hwnd, rect, erase); }
BOOL w32InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) { return InvalidateRgn(hwnd, rgn, erase); }
BOOL w32ValidateRect(HWND hwnd, const RECT *rect) { return ValidateRect(hwnd, rect); }
BOOL w32UpdateWindow(HWND hwnd) { return UpdateWindow(hwnd); }
// Only moves pixels and reports the uncovered area through update and updateRect; repainting it is
// up to the caller, unlike w32ScrollWindow.
BOOL w32ScrollDC(HDC hdc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update,
                 LPRECT updateRect) {
  return ScrollDC(hdc, dx, dy, scroll, clip, update, updateRect);
}
// ScrollWindowEx returns a region type, not a BOOL, so the comparison with ERROR turns it into
// one. With no output region or rectangle, the caller learns of the uncovered part only through
// the paint that follows.
BOOL w32ScrollWindow(HWND hwnd, int dx, int dy, const RECT *scroll, const RECT *clip) {
  // The plain scroll invalidates the uncovered part, as ScrollWindow does.
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, SW_INVALIDATE) != ERROR;
}

// What the create functions from here to w32CreateRectRgnIndirect return belongs to the caller,
// who ends it with w32DeleteObject once no DC has it selected.
HBITMAP w32CreateCompatibleBitmap(HDC hdc, int w, int h) { return CreateCompatibleBitmap(hdc, w, h); }
HFONT w32CreateFontIndirectA(const LOGFONTA *lf) { return CreateFontIndirectA(lf); }
HBRUSH w32CreateHatchBrush(int hatch, COLORREF c) { return CreateHatchBrush(hatch, c); }
HPEN w32CreatePen(int style, int width, COLORREF c) { return CreatePen(style, width, c); }
HBRUSH w32CreateSolidBrush(COLORREF c) { return CreateSolidBrush(c); }
HRGN w32CreateRectRgn(int l, int t, int r, int b) { return CreateRectRgn(l, t, r, b); }
HRGN w32CreateRectRgnIndirect(const RECT *rect) { return CreateRectRgnIndirect(rect); }
// d must already be a valid region, since its content is replaced. The result is a region type,
// not a handle.
int w32CombineRgn(HRGN d, HRGN a, HRGN b, int mode) { return CombineRgn(d, a, b, mode); }
BOOL w32DeleteObject(HGDIOBJ o) { return DeleteObject(o); }
// Returns the object that was selected before. Keep it and select it again before deleting the new
// one or its DC.
HGDIOBJ w32SelectObject(HDC hdc, HGDIOBJ o) { return SelectObject(hdc, o); }
int w32GetObjectA(HGDIOBJ o, int size, void *out) { return GetObjectA(o, size, out); }
// Stock objects are shared and need no w32DeleteObject.
HGDIOBJ w32GetStockObject(int index) { return GetStockObject(index); }
COLORREF w32GetNearestColor(HDC hdc, COLORREF c) { return GetNearestColor(hdc, c); }

BOOL w32Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return Arc(hdc, l, t, r, b, xs, ys, xe, ye);
}
// The size comes before the source position here; w32DrawBitmapPartDC below has them the other way
// round.
BOOL w32BitBlt(HDC d, int x, int y, int w, int h, HDC s, int sx, int sy, DWORD rop) {
  return BitBlt(d, x, y, w, h, s, sx, sy, rop);
}
BOOL w32PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) { return PatBlt(hdc, x, y, w, h, rop); }
BOOL w32MoveToEx(HDC hdc, int x, int y, LPPOINT old) { return MoveToEx(hdc, x, y, old); }
// Draws up to but not including the end point, then makes that point the current position, so
// chained calls join without painting a pixel twice.
BOOL w32LineTo(HDC hdc, int x, int y) { return LineTo(hdc, x, y); }
int w32FillRect(HDC hdc, const RECT *r, HBRUSH b) { return FillRect(hdc, r, b); }
BOOL w32FillRgn(HDC hdc, HRGN rgn, HBRUSH b) { return FillRgn(hdc, rgn, b); }
// A second call on the same rectangle restores the pixels, which suits marks that are drawn and
// removed.
BOOL w32InvertRect(HDC hdc, const RECT *r) { return InvertRect(hdc, r); }

BOOL w32ExtTextOutA(HDC hdc, int x, int y, UINT o, const RECT *r, LPCSTR t, UINT n, const INT *dx) {
  return ExtTextOutA(hdc, x, y, o, r, t, n, dx);
}
// n counts WCHAR units here but bytes in the A form, so a length cannot be carried from one to the
// other.
BOOL w32ExtTextOutW(HDC hdc, int x, int y, UINT o, const RECT *r, LPCWSTR t, UINT n, const INT *dx) {
  return ExtTextOutW(hdc, x, y, o, r, t, n, dx);
}
BOOL w32TextOutA(HDC hdc, int x, int y, LPCSTR t, int n) { return TextOutA(hdc, x, y, t, n); }
BOOL w32TextOutW(HDC hdc, int x, int y, LPCWSTR t, int n) { return TextOutW(hdc, x, y, t, n); }
// Same call as w32TextOutW; a change to one needs the same change in the other.
BOOL w32TextOutW2(HDC hdc, int x, int y, LPCWSTR t, int n) { return TextOutW(hdc, x, y, t, n); }
COLORREF w32SetTextColor(HDC hdc, COLORREF c) { return SetTextColor(hdc, c); }
COLORREF w32GetTextColor(HDC hdc) { return GetTextColor(hdc); }
COLORREF w32SetBkColor(HDC hdc, COLORREF c) { return SetBkColor(hdc, c); }
int w32SetBkMode(HDC hdc, int mode) { return SetBkMode(hdc, mode); }
int w32SetTextCharacterExtra(HDC hdc, int extra) { return SetTextCharacterExtra(hdc, extra); }
// out must hold l - f + 1 entries: 26 for the range 65 to 90.
BOOL w32GetCharABCWidthsW(HDC hdc, UINT f, UINT l, ABC *out) { return GetCharABCWidthsW(hdc, f, l, out); }
BOOL w32GetTextExtentPoint32W(HDC hdc, LPCWSTR t, int n, LPSIZE s) {
  return GetTextExtentPoint32W(hdc, t, n, s);
}
int w32GetTextFaceW(HDC hdc, int n, LPWSTR face) { return GetTextFaceW(hdc, n, face); }
BOOL w32GetTextMetricsW(HDC hdc, TEXTMETRICW *tm) { return GetTextMetricsW(hdc, tm); }

BOOL w32EqualRect(const RECT *a, const RECT *b) { return EqualRect(a, b); }
BOOL w32IntersectRect(LPRECT o, const RECT *a, const RECT *b) { return IntersectRect(o, a, b); }
// Cuts b away only if the rest is still a rectangle. From {0,0,100,100}, b = {0,0,100,40} leaves
// {0,40,100,100}, while b = {0,0,50,40} leaves the first rectangle whole.
BOOL w32SubtractRect(LPRECT o, const RECT *a, const RECT *b) { return SubtractRect(o, a, b); }

BOOL w32CreateCaret(HWND hwnd, HBITMAP bitmap, int w, int h) { return CreateCaret(hwnd, bitmap, w, h); }
BOOL w32ShowCaret(HWND hwnd) { return ShowCaret(hwnd); }
// Hiding is cumulative: after two calls the caret needs two w32ShowCaret calls to appear again.
BOOL w32HideCaret(HWND hwnd) { return HideCaret(hwnd); }
BOOL w32SetCaretBlinkTime(UINT ms) { return SetCaretBlinkTime(ms); }
// SetCaretPos takes no window, so the handle is dropped and this does the same as w32SetCaretPos2.
BOOL w32SetCaretPos(HWND, int x, int y) { return SetCaretPos(x, y); }
BOOL w32SetCaretPos2(int x, int y) { return SetCaretPos(x, y); }

BOOL w32GetClientRect(HWND hwnd, LPRECT r) { return GetClientRect(hwnd, r); }
// Gives screen coordinates, while w32GetClientRect starts at 0,0 of the client area.
BOOL w32GetWindowRect(HWND hwnd, LPRECT r) { return GetWindowRect(hwnd, r); }
BOOL w32MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint) {
  return MoveWindow(hwnd, x, y, w, h, repaint);
}
BOOL w32SetWindowPos(HWND hwnd, HWND after, int x, int y, int w, int h, UINT flags) {
  return SetWindowPos(hwnd, after, x, y, w, h, flags);
}
HWND w32GetParent(HWND hwnd) { return GetParent(hwnd); }
BOOL w32IsIconic(HWND hwnd) { return IsIconic(hwnd); }
BOOL w32IsZoomed(HWND hwnd) { return IsZoomed(hwnd); }
// Uses the pointer-sized call despite the name, so keep the result in a LONG_PTR: a 32-bit LONG
// would cut a stored pointer in 64-bit builds.
LONG_PTR w32GetWindowLongW(HWND hwnd, int index) { return GetWindowLongPtr(hwnd, index); }
LONG_PTR w32SetWindowLongW(HWND hwnd, int index, LONG_PTR v) { return SetWindowLongPtr(hwnd, index, v); }
BOOL w32ScreenToClient(HWND hwnd, LPPOINT pt) { return ScreenToClient(hwnd, pt); }
// The position is in screen coordinates; w32ScreenToClient converts it in place.
BOOL w32GetCursorPos(LPPOINT pt) { return GetCursorPos(pt); }
HWND w32SetCapture(HWND hwnd) { return SetCapture(hwnd); }
// The high bit means the key is down, so the SHORT is then negative; the low bit is the toggle
// state.
SHORT w32GetKeyState(int key) { return GetKeyState(key); }
int w32GetSystemMetrics(int index) { return GetSystemMetrics(index); }
COLORREF w32GetSysColor(int index) { return GetSysColor(index); }
int w32GetScrollPos(HWND hwnd, int bar) { return GetScrollPos(hwnd, bar); }
int w32SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) { return SetScrollPos(hwnd, bar, pos, redraw); }
BOOL w32SetScrollRange(HWND hwnd, int bar, int lo, int hi, BOOL redraw) {
  return SetScrollRange(hwnd, bar, lo, hi, redraw);
}
BOOL w32ShowScrollBar(HWND hwnd, int bar, BOOL show) { return ShowScrollBar(hwnd, bar, show); }

LRESULT w32SendMessageW(HWND hwnd, UINT m, WPARAM w, LPARAM l) { return SendMessage(hwnd, m, w, l); }
// Returns before the message is handled, so whatever w or l points to must outlive this call.
// w32SendMessageW waits for the result.
BOOL w32PostMessageW(HWND hwnd, UINT m, WPARAM w, LPARAM l) { return PostMessage(hwnd, m, w, l); }
int w32MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  return MessageBoxW(hwnd, text, caption, type);
}
BOOL w32MessageBeep(UINT type) { return MessageBeep(type); }

BOOL w32OpenClipboard(HWND owner) { return OpenClipboard(owner); }
// The handle stays the clipboard's property: read or copy it, but do not free it.
HANDLE w32GetClipboardData(UINT format) { return GetClipboardData(format); }
// On success the memory passes to the clipboard and the caller must not free it; on failure it is
// still the caller's.
HANDLE w32SetClipboardData(UINT format, HANDLE mem) { return SetClipboardData(format, mem); }
BOOL w32IsClipboardFormatAvailable(UINT format) { return IsClipboardFormatAvailable(format); }

HGLOBAL w32GlobalAlloc(UINT flags, SIZE_T n) { return GlobalAlloc(flags, n); }
// Returns null on success and the handle itself on failure.
HGLOBAL w32GlobalFree(HGLOBAL mem) { return GlobalFree(mem); }
void *w32GlobalLock(HGLOBAL mem) { return GlobalLock(mem); }
// FALSE is also the normal answer when the last lock is released, so it does not by itself mean
// failure.
BOOL w32GlobalUnlock(HGLOBAL mem) { return GlobalUnlock(mem); }
// May exceed the size requested, so it is no measure of the data's length.
SIZE_T w32GlobalSize(HGLOBAL mem) { return GlobalSize(mem); }
HLOCAL w32LocalAlloc(UINT flags, SIZE_T n) { return LocalAlloc(flags, n); }
HLOCAL w32LocalFree(HLOCAL mem) { return LocalFree(mem); }
void *w32LocalLock(HLOCAL mem) { return LocalLock(mem); }
BOOL w32LocalUnlock(HLOCAL mem) { return LocalUnlock(mem); }

int w32EndPage(HDC hdc) { return EndPage(hdc); }
BOOL w32ClosePrinter(HANDLE_PRINTER p) { return ClosePrinter(p); }
// Comes after w32EndPagePrinter for the last page and before w32ClosePrinter.
BOOL w32EndDocPrinter(HANDLE_PRINTER p) { return EndDocPrinter(p); }
BOOL w32EndPagePrinter(HANDLE_PRINTER p) { return EndPagePrinter(p); }
// w receives the number of bytes actually written; compare it with n.
BOOL w32WritePrinter(HANDLE_PRINTER p, const void *d, DWORD n, DWORD *w) { return WritePrinter(p, d, n, w); }

namespace {
// Values kept per window, with null meaning not set. They are borrowed: nothing here deletes a
// brush, cursor or icon when it is replaced.
struct ClassValues {
  HBRUSH brush = nullptr;
  HCURSOR cursor = nullptr;
  void *icon = nullptr;
};
// Guards the map and is held by each getter and setter that touches it. It is not recursive, so a
// function holding it must not call another of them.
std::mutex classLock;
// Created on first use and never deleted, so static destruction at exit does not tear it down.
std::map<HWND, ClassValues> &classValues() {
  static auto *m = new std::map<HWND, ClassValues>;
  return *m;
}
}  // namespace

// Looks up with find, since indexing would add an entry for every window asked about. Null means
// either an unknown window or one whose brush is not set.
HBRUSH w32GetClassBrush(HWND hwnd) {
  std::lock_guard<std::mutex> g(classLock);
  auto it = classValues().find(hwnd);
  return it == classValues().end() ? nullptr : it->second.brush;
}
HCURSOR w32GetClassCursor(HWND hwnd) {
  std::lock_guard<std::mutex> g(classLock);
  auto it = classValues().find(hwnd);
  return it == classValues().end() ? nullptr : it->second.cursor;
}
// The icon is stored untyped, so the caller must cast it back to the type that was passed to
// w32SetClassIcon.
void *w32GetClassIcon(HWND hwnd) {
  std::lock_guard<std::mutex> g(classLock);
  auto it = classValues().find(hwnd);
  return it == classValues().end() ? nullptr : it->second.icon;
}
// Indexing creates the entry when the window is new, with cursor and icon null. Setting null makes
// w32GetClassBrush answer as for an unknown window.
void w32SetClassBrush(HWND hwnd, HBRUSH brush) {
  std::lock_guard<std::mutex> g(classLock);
  classValues()[hwnd].brush = brush;
}
// Takes no lock itself, because w32SetClassBrush does and a second lock on the same thread would
// hang.
void w32SetClassBrushObj(HWND hwnd, HBRUSH brush) { w32SetClassBrush(hwnd, brush); }
// Only records the handle; the cursor on screen is not changed here.
void w32SetClassCursor(HWND hwnd, HCURSOR cursor) {
  std::lock_guard<std::mutex> g(classLock);
  classValues()[hwnd].cursor = cursor;
}
void w32SetClassIcon(HWND hwnd, void *icon) {
  std::lock_guard<std::mutex> g(classLock);
  classValues()[hwnd].icon = icon;
}
void w32SetWindowId(HWND hwnd, int id) { SetWindowLongPtr(hwnd, GWLP_ID, id); }

HBITMAP w32FitBitmapToWindow(HWND hwnd, HBITMAP b, int mode, COLORREF c) {
  return FitBitmapToWindow(hwnd, b, mode, c);
}
HDC w32BeginOffscreenDC(HWND hwnd, HBITMAP b) { return BeginOffscreenDC(hwnd, b); }
void w32EndOffscreenDC(HDC hdc) { EndOffscreenDC(hdc); }
void w32PaintBackgroundBitmap(HWND hwnd, HDC hdc, HBITMAP b, int mode, COLORREF c) {
  PaintBackgroundBitmap(hwnd, hdc, b, mode, c);
}
// Order is destination, source position, size, and all six are ints: swapping the last two pairs
// compiles without a warning.
void w32DrawBitmapPartDC(HDC hdc, HBITMAP b, int x, int y, int sx, int sy, int w, int h, DWORD rop) {
  w32DrawBitmapPart(hdc, b, x, y, sx, sy, w, h, rop);
}
HBITMAP w32LoadPictureBitmap(const char *fileName) { return PicLoadBitmap(fileName); }
void w32Draw3DFrame(HDC hdc, int x, int y, int w, int h, COLORREF light, COLORREF dark) {
  Draw3DFrame(hdc, x, y, w, h, light, dark);
}
// Takes a position and size, w32FillRectSolid a RECT with edges: x 10, y 20, w 30, h 40
// corresponds to {10, 20, 40, 60}.
void w32FillRectColor(HDC hdc, int x, int y, int w, int h, COLORREF c) { FillRectColor(hdc, x, y, w, h, c); }
void w32FillRectSolid(HDC hdc, const RECT *r, COLORREF c) { FillRectSolid(hdc, r, c); }
