// Window background bitmaps, off-screen contexts and the transparent and disabled bitmap looks.
#include <algorithm>

#include "util/printjob.h"
#include "util/winwrap.h"

namespace {
// The one off-screen context: its new bitmap and the bitmap it replaced.
HDC offscreenDc = nullptr;
HBITMAP offscreenBitmap = nullptr;
// Goes back into the context before the new bitmap is deleted, because GDI does not delete a
// bitmap that is still selected.
HGDIOBJ offscreenOld = nullptr;

// A null or invalid handle makes GetObjectA return 0 and gives 0 x 0, which the drawing functions
// test to skip their work.
SIZE bitmapSize(HBITMAP b) {
  BITMAP bm{};
  if (!GetObjectA(b, sizeof bm, &bm)) return SIZE{0, 0};
  return SIZE{bm.bmWidth, bm.bmHeight};
}

// The rectangle starts zeroed, so a failed call gives an empty area instead of stray values.
RECT clientRect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

// Falls back to the white stock brush when the window class has none; neither brush is deleted
// here.
void fillClassBrush(HWND hwnd, HDC hdc, const RECT &r) {
  HBRUSH b = w32GetClassBrush(hwnd);
  FillRect(hdc, &r, b ? b : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}
}  // namespace

// Mode 0 stretches the bitmap over the client area, 1 tiles it and 2 centres it on a plain fill;
// other modes draw nothing. Without a bitmap the class brush fills the area whatever the mode.
void PaintBackgroundBitmap(HWND hwnd, HDC hdc, HBITMAP bitmap, int mode, COLORREF colour) {
  RECT rc = clientRect(hwnd);
  int cw = rc.right - rc.left, ch = rc.bottom - rc.top;
  if (!bitmap) {
    fillClassBrush(hwnd, hdc, rc);
    return;
  }
  SIZE bs = bitmapSize(bitmap);
  if (bs.cx <= 0 || bs.cy <= 0) return;
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  switch (mode) {
    case 0:
      // The target is one pixel larger each way than the client area: a 200 x 100 client is
      // stretched to 201 x 101.
      StretchBlt(hdc, 0, 0, cw + 1, ch + 1, mem, 0, 0, bs.cx, bs.cy, SRCCOPY);
      break;
    case 1:
      // Both steps must be positive or the loops would not end, which the size check above
      // ensures. A 100-pixel bitmap in a 250-pixel client starts at 0, 100 and 200, and clipping
      // cuts the overhang of the last tile.
      for (int y = 0; y < ch; y += bs.cy)
        for (int x = 0; x < cw; x += bs.cx) BitBlt(hdc, x, y, bs.cx, bs.cy, mem, 0, 0, SRCCOPY);
      break;
    case 2: {
      // A colour of -1 stands for the window's own class brush.
      if (colour == static_cast<COLORREF>(-1)) {
        fillClassBrush(hwnd, hdc, rc);
      } else {
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(hdc, &rc, b);
        DeleteObject(b);
      }
      // A 100-pixel bitmap in a 300-pixel client starts at (300 - 100) / 2 = 100. For a bitmap
      // larger than the client the negative offset becomes 0, so its top left part shows.
      int x = std::max(0, (cw - static_cast<int>(bs.cx)) / 2),
          y = std::max(0, (ch - static_cast<int>(bs.cy)) / 2);
      BitBlt(hdc, x, y, bs.cx, bs.cy, mem, 0, 0, SRCCOPY);
      break;
    }
    default:
      break;
  }
  // Releases the caller's bitmap before the context goes; the bitmap itself stays the caller's.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Renders the background into a new bitmap of the client area's size by handing
// PaintBackgroundBitmap a memory context. The caller owns the returned bitmap and must delete it.
HBITMAP FitBitmapToWindow(HWND hwnd, HBITMAP bitmap, int mode, COLORREF colour) {
  RECT rc = clientRect(hwnd);
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // Made compatible with the screen and not with a memory context, whose initial bitmap is
  // monochrome and would give a monochrome result. The minimum of 1 covers an empty client area,
  // as in a minimized window.
  HBITMAP out = CreateCompatibleBitmap(screen, std::max<LONG>(1, rc.right - rc.left),
                                       std::max<LONG>(1, rc.bottom - rc.top));
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, out);
  PaintBackgroundBitmap(hwnd, mem, bitmap, mode, colour);
  // The result must leave this context before it is returned, since a bitmap can be selected into
  // only one context at a time.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteDC(screen);
  return out;
}

// Only one off-screen context exists at a time: a second call ends the first, and the handle
// returned earlier is then invalid. The bitmap is not cleared, so the caller has to paint its
// whole area.
HDC BeginOffscreenDC(HWND hwnd, HBITMAP) {
  if (offscreenDc) EndOffscreenDC(offscreenDc);
  RECT rc = clientRect(hwnd);
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  offscreenDc = CreateCompatibleDC(screen);
  offscreenBitmap = CreateCompatibleBitmap(screen, std::max<LONG>(1, rc.right - rc.left),
                                           std::max<LONG>(1, rc.bottom - rc.top));
  offscreenOld = SelectObject(offscreenDc, offscreenBitmap);
  DeleteDC(screen);
  return offscreenDc;
}

// Accepts only the handle BeginOffscreenDC returned last; null, an ended handle or a foreign
// context is ignored. Clearing the three variables lets the next Begin start afresh.
void EndOffscreenDC(HDC hdc) {
  if (!hdc || hdc != offscreenDc) return;
  SelectObject(hdc, offscreenOld);
  DeleteObject(offscreenBitmap);
  DeleteDC(hdc);
  offscreenDc = nullptr;
  offscreenBitmap = nullptr;
  offscreenOld = nullptr;
}

// With a window, x and y are ignored and the bitmap is stretched over the client area; without one
// it is drawn at x, y in its own size.
void w32DrawBitmap(HWND hwnd, HDC hdc, HBITMAP bitmap, int x, int y, DWORD rop) {
  SIZE bs = bitmapSize(bitmap);
  if (bs.cx <= 0) return;
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  if (hwnd) {
    RECT rc = clientRect(hwnd);
    StretchBlt(hdc, 0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, mem, 0, 0, bs.cx, bs.cy, rop);
  } else {
    BitBlt(hdc, x, y, bs.cx, bs.cy, mem, 0, 0, rop);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Width and height are each extended by one pixel, so a width of 50 covers 51 pixels.
void w32StretchBitmap(HDC hdc, HBITMAP bitmap, int x, int y, int width, int height, DWORD rop) {
  SIZE bs = bitmapSize(bitmap);
  if (bs.cx <= 0) return;
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  StretchBlt(hdc, x, y, width + 1, height + 1, mem, 0, 0, bs.cx, bs.cy, rop);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Copies a rectangle of the bitmap unscaled; srcX and srcY count from the bitmap's top left
// corner.
void w32DrawBitmapPart(HDC hdc, HBITMAP bitmap, int x, int y, int srcX, int srcY, int width, int height,
                       DWORD rop) {
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(hdc, x, y, width, height, mem, srcX, srcY, rop);
  SelectObject(mem, old);
  DeleteDC(mem);
}

void w32BitBltCopy(HDC hdc, int x, int y, int width, int height, HDC src) {
  BitBlt(hdc, x, y, width, height, src, 0, 0, SRCCOPY);
}

// Works by mask: the target is blackened where the image is opaque, then the image, black where it
// is transparent, is ORed in. The bitmap must not be selected into another context during the
// call.
void w32DrawTransparentBitmap(HDC hdc, HBITMAP bitmap, int x, int y, COLORREF transparent) {
  SIZE bs = bitmapSize(bitmap);
  if (bs.cx <= 0) return;
  int w = bs.cx, h = bs.cy;  // one logical unit is one pixel in the text mapping mode
  HDC src = CreateCompatibleDC(hdc), maskDc = CreateCompatibleDC(hdc), img = CreateCompatibleDC(hdc);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  HBITMAP copy = CreateCompatibleBitmap(hdc, w, h);
  HGDIOBJ o1 = SelectObject(src, bitmap), o2 = SelectObject(maskDc, mask), o3 = SelectObject(img, copy);
  // Mask: white where the bitmap has the transparent colour.
  SetBkColor(src, transparent);
  // In a colour to monochrome copy, pixels equal to the source's background colour become white
  // and all others black, hence the background colour set just before.
  BitBlt(maskDc, 0, 0, w, h, src, 0, 0, SRCCOPY);
  // The image with its transparent pixels black.
  BitBlt(img, 0, 0, w, h, src, 0, 0, SRCCOPY);
  // In a monochrome to colour copy, black bits take the target's text colour and white bits its
  // background colour. These two settings therefore invert the mask, so the AND keeps opaque
  // pixels and blackens transparent ones.
  SetTextColor(img, RGB(255, 255, 255));
  SetBkColor(img, RGB(0, 0, 0));
  BitBlt(img, 0, 0, w, h, maskDc, 0, 0, SRCAND);
  // The background kept only where the mask is white, then the image ORed in.
  COLORREF oldText = SetTextColor(hdc, RGB(0, 0, 0)), oldBk = SetBkColor(hdc, RGB(255, 255, 255));
  // Over a background of RGB(10, 20, 30), a transparent pixel is ANDed with white and ORed with
  // black and stays as it was. An opaque pixel is first ANDed to black, so the OR leaves exactly
  // the image's colour.
  BitBlt(hdc, x, y, w, h, maskDc, 0, 0, SRCAND);
  BitBlt(hdc, x, y, w, h, img, 0, 0, SRCPAINT);
  SetTextColor(hdc, oldText);
  SetBkColor(hdc, oldBk);
  // Bitmaps are deselected before the deletes below, which would otherwise fail for the mask and
  // the copy.
  SelectObject(src, o1);
  SelectObject(maskDc, o2);
  SelectObject(img, o3);
  DeleteObject(mask);
  DeleteObject(copy);
  DeleteDC(src);
  DeleteDC(maskDc);
  DeleteDC(img);
}

// Draws an embossed look from the bitmap's outline: a white copy shifted by one pixel, then a grey
// one over it. Background pixels leave the target untouched, and the drawing reaches one pixel
// beyond the bitmap's width and height.
void w32DrawBitmapDisabled(HDC hdc, HBITMAP bitmap, int x, int y, BOOL transparent, COLORREF colour) {
  SIZE bs = bitmapSize(bitmap);
  if (bs.cx <= 0) return;
  int w = bs.cx, h = bs.cy;
  HDC src = CreateCompatibleDC(hdc), mono = CreateCompatibleDC(hdc);
  HBITMAP m = CreateBitmap(w, h, 1, 1, nullptr);
  HGDIOBJ o1 = SelectObject(src, bitmap), o2 = SelectObject(mono, m);
  // Monochrome copy: the background (the transparent colour, else white) white, the rest black.
  SetBkColor(src, transparent ? colour : RGB(255, 255, 255));
  BitBlt(mono, 0, 0, w, h, src, 0, 0, SRCCOPY);
  COLORREF oldText = SetTextColor(hdc, RGB(0, 0, 0)), oldBk = SetBkColor(hdc, RGB(255, 255, 255));
  // The name spells P ^ (S & (D ^ P)): with S all zeros this is P, with S all ones it is P ^ D ^ P
  // = D.
  constexpr DWORD PSDPxax = 0x00B8074A;  // pattern where the source is black, else the destination
  HBRUSH hi = CreateSolidBrush(RGB(255, 255, 255)), shadow = CreateSolidBrush(RGB(128, 128, 128));
  HGDIOBJ ob = SelectObject(hdc, hi);
  // The highlight must come first: the grey copy then covers it where they overlap and leaves
  // white only along the lower right edges.
  BitBlt(hdc, x + 1, y + 1, w, h, mono, 0, 0, PSDPxax);
  SelectObject(hdc, shadow);
  BitBlt(hdc, x, y, w, h, mono, 0, 0, PSDPxax);
  // Takes the grey brush out of the context so that both brushes can be deleted.
  SelectObject(hdc, ob);
  DeleteObject(hi);
  DeleteObject(shadow);
  SetTextColor(hdc, oldText);
  SetBkColor(hdc, oldBk);
  SelectObject(src, o1);
  SelectObject(mono, o2);
  DeleteObject(m);
  DeleteDC(src);
  DeleteDC(mono);
}
