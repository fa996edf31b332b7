// The engine's one seam to the platform's window and graphics functions: w32 followed by the
// platform function's name, forwarding the arguments unchanged and returning its result.
#pragma once

#include "platform/draw/gdi.h"
#include "platform/draw/print.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"

// Painting and device contexts.
HDC w32BeginPaint(HWND hwnd, PAINTSTRUCT *ps);
// Ends the paint cycle with the same window and PAINTSTRUCT that w32BeginPaint was given; a
// context from w32BeginPaint is finished here, not through w32ReleaseDC.
BOOL w32EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
HDC w32GetDC(HWND hwnd);
// Gives back a context from w32GetDC. One made by w32CreateCompatibleDC goes to w32DeleteDC
// instead, and the two must not be mixed.
int w32ReleaseDC(HWND hwnd, HDC hdc);
// By Win32 rules a new memory context holds a one-pixel monochrome bitmap, so select a real bitmap
// before drawing into it.
HDC w32CreateCompatibleDC(HDC hdc);
BOOL w32DeleteDC(HDC hdc);
int w32GetDeviceCaps(HDC hdc, int index);
int w32SetMapMode(HDC hdc, int mode);
BOOL w32SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);
int w32GetClipBox(HDC hdc, LPRECT rect);
int w32IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int w32SelectClipRgn(HDC hdc, HRGN rgn);
BOOL w32GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
BOOL w32InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL w32InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
BOOL w32ValidateRect(HWND hwnd, const RECT *rect);
BOOL w32UpdateWindow(HWND hwnd);
// Moves pixels only: the uncovered area is reported through update and updateRect, and the caller
// must repaint or invalidate it. With dx 0 and dy -16, a strip 16 units high opens at the bottom.
BOOL w32ScrollDC(HDC hdc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update,
                 LPRECT updateRect);
BOOL w32ScrollWindow(HWND hwnd, int dx, int dy, const RECT *scroll, const RECT *clip);

// Graphics objects.
HBITMAP w32CreateCompatibleBitmap(HDC hdc, int width, int height);
HFONT w32CreateFontIndirectA(const LOGFONTA *lf);
HBRUSH w32CreateHatchBrush(int hatch, COLORREF colour);
HPEN w32CreatePen(int style, int width, COLORREF colour);
HBRUSH w32CreateSolidBrush(COLORREF colour);
// The right and bottom edges lie outside the region: 0, 0, 10, 5 covers x 0 to 9 and y 0 to 4.
HRGN w32CreateRectRgn(int left, int top, int right, int bottom);
HRGN w32CreateRectRgnIndirect(const RECT *rect);
// dest must already be a valid region, since its contents are replaced and no region is created.
// The result is a region kind, with 0 for an error, not a plain success flag.
int w32CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
// Select the object out of its device context first; a pen, brush, font or bitmap still in use
// there must not be deleted.
BOOL w32DeleteObject(HGDIOBJ object);
// Returns the object that was selected before. Keep it and select it back before deleting the new
// one or its context.
HGDIOBJ w32SelectObject(HDC hdc, HGDIOBJ object);
int w32GetObjectA(HGDIOBJ object, int size, void *out);
HGDIOBJ w32GetStockObject(int index);
COLORREF w32GetNearestColor(HDC hdc, COLORREF colour);

// Drawing.
BOOL w32Arc(HDC hdc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
BOOL w32BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
BOOL w32PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
BOOL w32MoveToEx(HDC hdc, int x, int y, LPPOINT old);
// Draws from the current position, which w32MoveToEx sets, and leaves out the end point: from 0, 0
// to 5, 0 paints x 0 to 4.
BOOL w32LineTo(HDC hdc, int x, int y);
int w32FillRect(HDC hdc, const RECT *rect, HBRUSH brush);
BOOL w32FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
BOOL w32InvertRect(HDC hdc, const RECT *rect);

// Text.
BOOL w32ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT count,
                    const INT *dx);
BOOL w32ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count,
                    const INT *dx);
BOOL w32TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);
BOOL w32TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
BOOL w32TextOutW2(HDC hdc, int x, int y, LPCWSTR text, int count);
COLORREF w32SetTextColor(HDC hdc, COLORREF colour);
COLORREF w32GetTextColor(HDC hdc);
COLORREF w32SetBkColor(HDC hdc, COLORREF colour);
int w32SetBkMode(HDC hdc, int mode);
int w32SetTextCharacterExtra(HDC hdc, int extra);
// Both ends of the range count, so out needs last - first + 1 entries: 95 for characters 32 to
// 126.
BOOL w32GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC *out);
BOOL w32GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size);
int w32GetTextFaceW(HDC hdc, int count, LPWSTR face);
BOOL w32GetTextMetricsW(HDC hdc, TEXTMETRICW *tm);

// Rectangles.
BOOL w32EqualRect(const RECT *a, const RECT *b);
// False when nothing overlaps, and out is then empty. Rectangles that only share an edge, such as
// x 0 to 10 and x 10 to 20, do not overlap.
BOOL w32IntersectRect(LPRECT out, const RECT *a, const RECT *b);
// The result must be one rectangle, so b is cut away only where it spans a completely in one
// direction; otherwise out is a unchanged.
BOOL w32SubtractRect(LPRECT out, const RECT *a, const RECT *b);

// Caret.
BOOL w32CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL w32ShowCaret(HWND hwnd);
// Hiding is cumulative: two calls need two w32ShowCaret calls before the caret is visible again.
BOOL w32HideCaret(HWND hwnd);
BOOL w32SetCaretBlinkTime(UINT ms);
// Takes the window as well as the position, unlike w32SetCaretPos2, which has the plain Win32
// argument list.
BOOL w32SetCaretPos(HWND hwnd, int x, int y);
BOOL w32SetCaretPos2(int x, int y);

// Windows and input.
BOOL w32GetClientRect(HWND hwnd, LPRECT rect);
BOOL w32GetWindowRect(HWND hwnd, LPRECT rect);
BOOL w32MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL w32SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
HWND w32GetParent(HWND hwnd);
BOOL w32IsIconic(HWND hwnd);
BOOL w32IsZoomed(HWND hwnd);
LONG_PTR w32GetWindowLongW(HWND hwnd, int index);
LONG_PTR w32SetWindowLongW(HWND hwnd, int index, LONG_PTR value);
BOOL w32ScreenToClient(HWND hwnd, LPPOINT pt);
BOOL w32GetCursorPos(LPPOINT pt);
HWND w32SetCapture(HWND hwnd);
// The top bit reports a key held down, so the SHORT is then negative; the lowest bit is the toggle
// state of keys such as Caps Lock.
SHORT w32GetKeyState(int key);
int w32GetSystemMetrics(int index);
COLORREF w32GetSysColor(int index);
int w32GetScrollPos(HWND hwnd, int bar);
int w32SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
BOOL w32SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL w32ShowScrollBar(HWND hwnd, int bar, BOOL show);

// Messages.
LRESULT w32SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Returns once the message is queued, so data that lParam points to must outlive the call;
// w32SendMessageW waits for the answer instead.
BOOL w32PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int w32MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);
BOOL w32MessageBeep(UINT type);

// Clipboard.
BOOL w32OpenClipboard(HWND owner);
HANDLE w32GetClipboardData(UINT format);
// On success the memory belongs to the clipboard and the caller must no longer free it; on failure
// it stays the caller's.
HANDLE w32SetClipboardData(UINT format, HANDLE mem);
BOOL w32IsClipboardFormatAvailable(UINT format);

// Memory blocks.
HGLOBAL w32GlobalAlloc(UINT flags, SIZE_T bytes);
// Success is a null result; a failed call returns the handle it was given.
HGLOBAL w32GlobalFree(HGLOBAL mem);
void *w32GlobalLock(HGLOBAL mem);
// False can also mean that the last lock was released, so it is not a failure by itself.
BOOL w32GlobalUnlock(HGLOBAL mem);
SIZE_T w32GlobalSize(HGLOBAL mem);
HLOCAL w32LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL w32LocalFree(HLOCAL mem);
void *w32LocalLock(HLOCAL mem);
BOOL w32LocalUnlock(HLOCAL mem);

// Printing.
int w32EndPage(HDC hdc);
BOOL w32ClosePrinter(HANDLE_PRINTER printer);
BOOL w32EndDocPrinter(HANDLE_PRINTER printer);
BOOL w32EndPagePrinter(HANDLE_PRINTER printer);
BOOL w32WritePrinter(HANDLE_PRINTER printer, const void *data, DWORD size, DWORD *written);

// Class values of a window and its control id. The window layer has no class records, so the
// values are kept here per window.
HBRUSH w32GetClassBrush(HWND hwnd);
HCURSOR w32GetClassCursor(HWND hwnd);
void *w32GetClassIcon(HWND hwnd);
// Changes the value for this window alone, whereas a Win32 class value is shared by all windows of
// the class.
void w32SetClassBrush(HWND hwnd, HBRUSH brush);
void w32SetClassBrushObj(HWND hwnd, HBRUSH brush);
void w32SetClassCursor(HWND hwnd, HCURSOR cursor);
void w32SetClassIcon(HWND hwnd, void *icon);
void w32SetWindowId(HWND hwnd, int id);

// Forwarders to the library's helpers.
HBITMAP w32FitBitmapToWindow(HWND hwnd, HBITMAP bitmap, int mode, COLORREF colour);
HDC w32BeginOffscreenDC(HWND hwnd, HBITMAP bitmap);
void w32EndOffscreenDC(HDC hdc);
void w32PaintBackgroundBitmap(HWND hwnd, HDC hdc, HBITMAP bitmap, int mode, COLORREF colour);
void w32DrawBitmapPartDC(HDC hdc, HBITMAP bitmap, int x, int y, int sx, int sy, int width, int height,
                         DWORD rop);
HBITMAP w32LoadPictureBitmap(const char *fileName);
void w32Draw3DFrame(HDC hdc, int x, int y, int width, int height, COLORREF light, COLORREF dark);
void w32FillRectColor(HDC hdc, int x, int y, int width, int height, COLORREF colour);
// Takes edges where w32FillRectColor takes a position and a size: left 10 and right 30 correspond
// to x 10 and width 20.
void w32FillRectSolid(HDC hdc, const RECT *rect, COLORREF colour);
