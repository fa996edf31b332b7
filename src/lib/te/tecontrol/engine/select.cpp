// The cell rectangle the user selects for copying.
#include "te/tecontrol/engine/engine.h"

namespace {
// Either setting makes extend and clear invalidate the window instead of inverting pixels, and
// lets vidDrawSelectionFrame draw.
bool lookOn(const TESession *s) { return s->vid.WindowsLookandFeel || s->vid.ChiseledSelection; }

// Inverting the same rectangle twice restores the pixels, so callers run this once on the old
// corners before they change them, and once on the new ones.
void invert(TESession *s) {
  if (!s->vid.outputOn || !s->vid.hwnd) return;
  vidPaintDamage(s);  // the inversion goes over up-to-date pixels
  RECT px;
  vidCellRectToPixels(s, &px, s->vid.selAnchorCol, s->vid.selAnchorRow, s->vid.selEndCol, s->vid.selEndRow);
  HDC dc = vidGetDC(s);
  if (!dc) return;
  InvertRect(dc, &px);
  vidReleaseDC(s, dc);
}
}  // namespace

void vidDrawSelection(TESession *s) { invert(s); }

void vidDrawSelectionFrame(TESession *s) {
  if (!lookOn(s) || !s->vid.selShown || !s->vid.outputOn) return;
  vidPaintDamage(s);
  RECT px;
  vidCellRectToPixels(s, &px, s->vid.selAnchorCol, s->vid.selAnchorRow, s->vid.selEndCol, s->vid.selEndRow);
  HDC dc = vidGetDC(s);
  if (!dc) return;
  HPEN hi = CreatePen(PS_SOLID, 1, RGB(255, 255, 255)), sh = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
  HGDIOBJ old = SelectObject(dc, hi);
  // The white pen goes from bottom left up and across to top right; the grey pen carries on from
  // there, down and back. The right and bottom of px lie just outside the rectangle, hence the -
  // 1.
  MoveToEx(dc, px.left, px.bottom - 1, nullptr);
  LineTo(dc, px.left, px.top);
  LineTo(dc, px.right - 1, px.top);
  SelectObject(dc, sh);
  LineTo(dc, px.right - 1, px.bottom - 1);
  LineTo(dc, px.left, px.bottom - 1);
  // The old pen goes back first, because GDI does not delete a pen that is still selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(hi);
  DeleteObject(sh);
  vidReleaseDC(s, dc);
}

void TESelectStart(TESession *s, int x, int y, int extend) {
  TEStopBlinkTimer(s);
  if (extend && s->vid.selShown) {
    TESelectExtend(s, x, y);
    if (s->vid.hwnd) SetCapture(s->vid.hwnd);
    return;
  }
  // This must run before the anchor moves: clearing inverts the rectangle that the old corners
  // describe.
  if (s->vid.selShown) TESelectClear(s);
  POINT c = vidPixelToCell(s, x, y);
  // Nothing is shown yet. TESelectExtend raises selShown, and TESelectEnd calls it too, so a click
  // without a drag ends as a one-cell selection.
  s->vid.selAnchorCol = s->vid.selEndCol = c.x;
  s->vid.selAnchorRow = s->vid.selEndRow = c.y;
  if (s->vid.hwnd) SetCapture(s->vid.hwnd);
}

void TESelectExtend(TESession *s, int x, int y) {
  POINT c = vidPixelToCell(s, x, y);
  if (lookOn(s)) {
    if (s->vid.hwnd) InvalidateRect(s->vid.hwnd, nullptr, FALSE);
  } else if (s->vid.selShown) {
    invert(s);
  }
  s->vid.selEndCol = c.x;
  s->vid.selEndRow = c.y;
  s->vid.selShown = 1;
  if (lookOn(s)) {
    if (s->vid.hwnd) UpdateWindow(s->vid.hwnd);
  } else {
    invert(s);
  }
}

void TESelectEnd(TESession *s, int x, int y) {
  TESelectExtend(s, x, y);
  ReleaseCapture();
}

void TESelectRegion(TESession *s, int col, int row, int width, int height) {
  TESelectClear(s);
  // col and row count from 1, the stored corners from 0 and inclusive: col 3 with width 4 gives
  // anchor 2 and end 5.
  s->vid.selAnchorCol = std::clamp(col - 1, 0, s->cols - 1);
  s->vid.selAnchorRow = std::clamp(row - 1, 0, s->rows - 1);
  s->vid.selEndCol = std::clamp(col + width - 2, 0, s->cols - 1);
  s->vid.selEndRow = std::clamp(row + height - 2, 0, s->rows - 1);
  s->vid.selShown = 1;
  invert(s);
}

int TESelectClear(TESession *s) {
  if (!s->vid.selShown) return 0;
  if (!lookOn(s))
    invert(s);
  else if (!s->vid.selPainting && s->vid.hwnd)
    InvalidateRect(s->vid.hwnd, nullptr, FALSE);
  s->vid.selShown = 0;
  if (s->blinkHandler) TEStartBlinkTimer(s);
  return 1;
}

void TEGetSelectionCells(RECT *out, TESession *s) {
  if (!s->vid.selShown) {
    *out = RECT{-1, -1, -1, -1};
    return;
  }
  // A drag up or to the left leaves the end before the anchor, so the corners are put in order
  // here.
  vidNormalizeRect(out, s->vid.selAnchorCol, s->vid.selAnchorRow, s->vid.selEndCol, s->vid.selEndRow);
}

void TEGetSelectionPixels(RECT *out, TESession *s) {
  if (!s->vid.selShown) {
    *out = RECT{-1, -1, -1, -1};
    return;
  }
  vidCellRectToPixels(s, out, s->vid.selAnchorCol, s->vid.selAnchorRow, s->vid.selEndCol, s->vid.selEndRow);
}
