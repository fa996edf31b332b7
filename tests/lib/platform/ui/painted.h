// The pixels of a control painted into a memory context of its client size.
#pragma once

#include <vector>

#include "platform/ui/window.h"

inline std::vector<COLORREF> paintedPixels(HWND h) {
  RECT r{};
  GetClientRect(h, &r);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(r.right, r.bottom, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessage(h, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  std::vector<COLORREF> px;
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x) px.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return px;
}
