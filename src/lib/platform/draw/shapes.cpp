// Filled shapes made of the layer's fills and lines.
#include <cmath>

#include "platform/draw/objects.h"

using namespace plat::draw;

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  DcObj *dc = asDc(hdc);
  if (!dc || right - left < 2 || bottom - top < 2) return FALSE;
  // The interior, one span per pixel row, with the selected brush.
  if (dc->st.brush && dc->st.brush->style != BS_NULL) {
    double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    for (int y = top; y < bottom; ++y) {
      double dy = (y - cy) / ry;
      if (dy * dy >= 1) continue;
      double half = rx * std::sqrt(1 - dy * dy);
      RECT span{static_cast<LONG>(std::lround(cx - half + 0.5)), y, static_cast<LONG>(std::lround(cx + half + 0.5)), y + 1};
      if (span.right > span.left) FillRect(hdc, &span, dc->st.brush);
    }
  }
  // The outline with the selected pen: an arc from a point back to itself is the whole ellipse.
  int x = right, y = (top + bottom) / 2;
  return Arc(hdc, left, top, right, bottom, x, y, x, y);
}
