// Marks drawn over the text by pixel inversion (drawing one twice removes it): the caret at the
// cursor cell, the cross-hairs through it, the mouse selection rectangle and the cell-range
// selection; and the cursor moves that make the view follow.
#include <algorithm>

#include "ite/internal.h"
#include "util/trace.h"

namespace ite {
using namespace detail;

namespace {
// One cross-hair state for every window of the process, on user-interface threads. The pen is
// counted: each window that makes it holds a use, and it is deleted with the last one, so a
// control going away no longer takes the pen from another that still draws with it.
struct CrossHairs {
  COLORREF colour = RGB(0xFF, 0, 0);
  int width = 1, style = PS_SOLID;
  // Null until the first TN3270_CreateCrossHairPen and again once the last use is given back;
  // drawing stops early while it is null.
  HPEN pen = nullptr;
  int users = 0;
  int enabled = 0;
  // Where the lines were last drawn, in client pixels; an x below zero means there is nothing to
  // erase yet.
  POINT last{-1, -1};
  // Pixels repainted on either side of an old line. With 1 and a line at x = 100 the band runs
  // from 99 to 102, the right edge excluded, so three pixel columns are restored.
  int eraseHalf = 1;
};
CrossHairs &cross() {
  static CrossHairs c;
  return c;
}
}  // namespace

void TN3270_GetCaretRect(HostScreen *s, RECT *rect) {
  if (!s || !rect) return;
  int x = TN3270_ColToX(s, s->cursorCol), y = TN3270_RowToY(s, s->cursorRow);
  rect->left = x;
  rect->right = x + s->cellWidth;
  rect->bottom = y + s->cellHeight;
  // The block caret fills the cell, the other form its lowest quarter: with a cell height of 16
  // the top is y + 12 and the bar is 4 pixels high.
  rect->top = s->caretBlock ? y : y + s->cellHeight - s->cellHeight / 4;
}

void TN3270_InvertCaret(HostScreen *s) {
  if (!s || !s->window) return;
  if (HDC dc = TN3270_GetDC(s)) {
    // Uses the stored rectangle instead of the current cursor cell, because erasing must invert
    // exactly the pixels that drawing inverted.
    InvertRect(dc, &s->caretRect);
    TN3270_ReleaseDC(s);
  }
}

void TN3270_HideCaret(HostScreen *s) {
  if (!s || !s->caretShown || !s->caretEnabled) return;
  if (mayDraw(s)) TN3270_InvertCaret(s);
  s->caretShown = 0;
}

void TN3270_ShowCaret(HostScreen *s) {
  if (!s) return;
  // A caret already on screen is taken off first, while caretRect still holds its old place; the
  // next lines overwrite that rectangle.
  if (s->caretShown) TN3270_HideCaret(s);
  if (!s->caretEnabled || !mayDraw(s) || !s->selectedFont) return;
  TN3270_GetCaretRect(s, &s->caretRect);
  if (s->caretRect.left >= OUTSIDE_VIEW || s->caretRect.top >= OUTSIDE_VIEW) return;  // outside the view
  TN3270_InvertCaret(s);
  s->caretShown = 1;
}

void TN3270_RefreshCaret(HostScreen *s) {
  TN3270_HideCaret(s);
  TN3270_ShowCaret(s);
}

void TN3270_EnableCaret(HostScreen *s, int on) {
  if (!s) return;
  if (on) {
    TN3270_ShowCaret(s);
    s->caretEnabled = 1;
  } else {
    // Hiding comes before the flag is cleared, since TN3270_HideCaret does nothing once
    // caretEnabled is zero and the inverted pixels would stay.
    TN3270_HideCaret(s);
    s->caretEnabled = 0;
  }
}

void TN3270_UpdateCaret(HostScreen *s) {
  if (!s) return;
  // Called repeatedly, this blinks the caret by showing and hiding it in turn; a steady caret
  // takes the show branch each time and is redrawn.
  if (!s->caretShown || s->caretSteady)
    TN3270_ShowCaret(s);
  else
    TN3270_HideCaret(s);
}

void TN3270_SetCaretStyle(HostScreen *s, int block, int steady) {
  if (!s || (s->caretBlock == block && s->caretSteady == steady)) return;
  TN3270_HideCaret(s);
  s->caretBlock = block;
  s->caretSteady = steady;
  TN3270_ShowCaret(s);
}

// Answers the former value, so that a caller can switch the caret off for a while and then put
// back what it found.
int TN3270_SetCaretEnabledValue(HostScreen *s, int value) {
  if (!s) return 0;
  int old = s->caretEnabled;
  TN3270_EnableCaret(s, value);
  return old;
}

void TN3270_OnSetFocus(HostScreen *s) { TN3270_EnableCaret(s, 1); }
void TN3270_OnKillFocus(HostScreen *s) { TN3270_EnableCaret(s, 0); }

void TN3270_SetCursor(HostScreen *s, int column, int row, int follow) {
  if (!s) return;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow,
  // when the screen has no columns.
  s->cursorCol = std::clamp(column, 0, std::max(0, s->lastCol));
  s->cursorRow = std::clamp(row, 0, std::max(0, s->lastRow));
  if (follow) {
    CellRect v;
    placeViewFollow(s, &v);
    applyView(s, v, true);
  }
  TN3270_RefreshCaret(s);
}

void TN3270_MoveCursor(HostScreen *s, int column, int row, int follow) {
  if (!s) return;
  TN3270_GetDC(s);
  // A column or row of -1 keeps that coordinate: (-1, 5) moves the cursor to row 5 in the same
  // column.
  TN3270_SetCursor(s, column == -1 ? s->cursorCol : column, row == -1 ? s->cursorRow : row, follow);
  if (cross().enabled) TN3270_DrawCrossHairs(s);
  s->cursorMoved = 1;
  TN3270_UpdateStatusLine(s);
  TN3270_ReleaseDC(s);
}

int TN3270_GetCursorCol(HostScreen *s) { return s ? s->cursorCol : 0; }
int TN3270_GetCursorRow(HostScreen *s) { return s ? s->cursorRow : 0; }

HPEN TN3270_CreateCrossHairPen(COLORREF colour, int width, int style) {
  CrossHairs &c = cross();
  // Counts a use on every call, even when the pen is unchanged, so each call needs its own
  // TN3270_DeleteCrossHairPen. Other attributes replace the one pen for all users, and a handle
  // answered earlier is then no longer valid.
  ++c.users;
  if (!c.pen || c.colour != colour || c.width != width || c.style != style) {
    if (c.pen) DeleteObject(c.pen);
    c.colour = colour;
    c.width = width;
    c.style = style;
    c.pen = CreatePen(style, width, colour);
  }
  return c.pen;
}

void TN3270_SetCrossHairStyle(int style) {
  CrossHairs &c = cross();
  if (style == c.style) return;
  c.style = style;
  if (c.pen) {
    DeleteObject(c.pen);
    c.pen = CreatePen(c.style, c.width, c.colour);
  }
}

int TN3270_EnableCrossHairs(int on) {
  int old = cross().enabled;
  cross().enabled = on;
  return old;
}
int TN3270_CrossHairsEnabled() { return cross().enabled; }
int TN3270_CrossHairPenUsers() { return cross().users; }

void TN3270_DeleteCrossHairPen() {
  CrossHairs &c = cross();
  if (c.users > 0) --c.users;
  if (c.users == 0 && c.pen) {
    DeleteObject(c.pen);
    c.pen = nullptr;
  }
}

void TN3270_DrawCrossHairs(HostScreen *s) {
  CrossHairs &c = cross();
  if (!s || !mayDraw(s) || !c.pen) return;
  // Both selections are removed before anything is repainted: they are inverted pixels, and
  // inverting them again after the ground beneath has changed would leave marks behind.
  TN3270_ClearSelectionMark(s);
  TN3270_RemoveRegionSelection(s);
  RECT cr = clientRect(s);
  if (c.last.x >= 0) {
    int saved = c.enabled;
    // The cross-hairs read as off while the old lines are painted over, and the caller's setting
    // comes back afterwards.
    c.enabled = 0;
    RECT v{c.last.x - c.eraseHalf, 0, c.last.x + c.eraseHalf + 1, cr.bottom};
    RECT h{0, c.last.y - c.eraseHalf, cr.right, c.last.y + c.eraseHalf + 1};
    TN3270_PaintRect(s, nullptr, &v, false, false);
    TN3270_PaintRect(s, nullptr, &h, false, false);
    c.enabled = saved;
  }
  int x = TN3270_ColToX(s, s->cursorCol), y = TN3270_RowToY(s, s->cursorRow);
  if (x >= OUTSIDE_VIEW || y >= OUTSIDE_VIEW) return;
  // The horizontal line runs along the lowest pixel row of the cursor's cell: y = 32 with a height
  // of 16 gives 47.
  y += s->cellHeight - 1;
  if (HDC dc = TN3270_GetDC(s)) {
    HGDIOBJ old = SelectObject(dc, c.pen);
    MoveToEx(dc, 0, y, nullptr);
    // LineTo leaves out its end point, so ending at cr.right still draws the last client column
    // and nothing beyond it.
    LineTo(dc, cr.right, y);
    MoveToEx(dc, x, 0, nullptr);
    LineTo(dc, x, cr.bottom);
    // The old pen goes back before the DC is released, because GDI does not allow a pen to be
    // deleted while it is selected into a DC.
    SelectObject(dc, old);
    TN3270_ReleaseDC(s);
  }
  c.last = POINT{x, y};
}

// ---- mouse selection -------------------------------------------------------------------------

static POINT snap(HostScreen *s, int x, int y) {
  int col = std::clamp(TN3270_XToCol(s, x), s->view.left, s->view.right);
  // Rows count upwards from the bottom of the screen, so view.bottom is the smaller number and has
  // to be the lower bound. Points outside the view snap to its nearest cell.
  int row = std::clamp(TN3270_YToRow(s, y), s->view.bottom, s->view.top);
  return POINT{TN3270_ColToX(s, col), TN3270_RowToY(s, row)};
}

static void invertRect(HostScreen *s, const RECT &r) {
  if (!mayDraw(s) || IsRectEmpty(&r)) return;
  if (HDC dc = TN3270_GetDC(s)) {
    InvertRect(dc, &r);
    TN3270_ReleaseDC(s);
  }
}

void TN3270_StartSelection(HostScreen *s, int x, int y, int keep) {
  if (!s || s->cellWidth <= 0 || s->cellHeight <= 0) return;
  s->selecting = 1;
  if (!IsRectEmpty(&s->selection)) TN3270_ClearSelectionMark(s);
  POINT p = snap(s, x, y);
  // The anchor stays put for the whole drag; TN3270_ExtendSelection spans the rectangle between it
  // and the moving point.
  s->selectionAnchor = s->selectionPoint = p;
  s->selection.right = p.x;
  s->selection.bottom = p.y;
  // Without keep the rectangle starts with no width or height, so nothing is marked until the
  // first extension.
  if (!keep) {
    s->selection.left = p.x;
    s->selection.top = p.y;
  }
  // With the mouse captured, moves outside the window still arrive, until TN3270_EndSelection lets
  // go.
  if (s->window) SetCapture(s->window);
  TraceLog(0x10, "%s: top: %d left: %d bottom: %d right: %d\n", "TN3270_StartSelection",
           static_cast<int>(s->selection.top), static_cast<int>(s->selection.left),
           static_cast<int>(s->selection.bottom), static_cast<int>(s->selection.right));
}

void TN3270_ExtendSelection(HostScreen *s, int x, int y) {
  if (!s || !s->selecting) return;
  POINT p = snap(s, x, y);
  s->selectionPoint = p;
  // Adding one cell to the larger corner includes both end cells whichever way the mouse goes.
  // With 8 x 16 cells, anchor (80,32) and point (40,64) give left 40, top 32, right 88, bottom 80.
  RECT n{std::min(p.x, s->selectionAnchor.x), std::min(p.y, s->selectionAnchor.y),
         std::max(p.x, s->selectionAnchor.x) + s->cellWidth, std::max(p.y, s->selectionAnchor.y) + s->cellHeight};
  if (EqualRect(&n, &s->selection)) return;
  // Invert what lies in exactly one of the two rectangles: the old marked area becomes the new.
  if (mayDraw(s)) {
    if (HDC dc = TN3270_GetDC(s)) {
      RECT both;
      bool meet = IntersectRect(&both, &s->selection, &n);
      auto minus = [&](const RECT &r) {
        if (IsRectEmpty(&r)) return;
        if (!meet) {
          InvertRect(dc, &r);
          return;
        }
        // The top and bottom strips take the full width and the side strips only the height
        // between them, so no pixel is inverted twice. Growing {0,0,80,16} to {0,0,80,48} inverts
        // just {0,16,80,48}.
        RECT t{r.left, r.top, r.right, both.top}, bm{r.left, both.bottom, r.right, r.bottom},
            l{r.left, both.top, both.left, both.bottom}, rt{both.right, both.top, r.right, both.bottom};
        for (RECT q : {t, bm, l, rt})
          if (!IsRectEmpty(&q)) InvertRect(dc, &q);
      };
      minus(s->selection);
      minus(n);
      TN3270_ReleaseDC(s);
    }
  }
  s->selection = n;
}

void TN3270_EndSelection(HostScreen *s, int, int) {
  if (!s || !s->selecting) return;
  ReleaseCapture();
  // Set only when the drag ends; from here on TN3270_ClearSelectionMark can take the mark away by
  // inverting the same rectangle once more.
  s->selectionShown = true;
  s->selecting = 0;
  TraceLog(0x10, "%s: top: %d left: %d bottom: %d right: %d\n", "TN3270_EndSelection",
           static_cast<int>(s->selection.top), static_cast<int>(s->selection.left),
           static_cast<int>(s->selection.bottom), static_cast<int>(s->selection.right));
}

void TN3270_ClearSelectionMark(HostScreen *s) {
  if (!s || !s->selectionShown) return;
  invertRect(s, s->selection);
  s->selectionShown = false;
}

int TN3270_IsSelectionShown(HostScreen *s) { return s && s->selectionShown ? 1 : 0; }

// ---- region selection -----------------------------------------------------------------------

namespace detail {
void drawRegionRect(HostScreen *s, HDC dc, const CellRect &r, const RECT *within) {
  const CellRect &v = s->view;
  int left = std::max(r.left, v.left), right = std::min(r.right, v.right);
  int top = std::min(r.top, v.top), bottom = std::max(r.bottom, v.bottom);
  // Nothing of the rectangle is in view. A top row below the bottom row means empty, as the higher
  // number is the upper row.
  if (left > right || top < bottom) return;
  RECT px{TN3270_ColToX(s, left), TN3270_RowToY(s, top), TN3270_ColToX(s, right) + s->cellWidth,
          TN3270_RowToY(s, bottom) + s->cellHeight};
  RECT vr = viewPixelRect(s), out;
  if (!IntersectRect(&out, &px, &vr)) return;
  // Limits the inversion to one pixel area, so a caller can mark that part without flipping marks
  // elsewhere.
  if (within && !IntersectRect(&out, &out, within)) return;
  InvertRect(dc, &out);
}
}  // namespace detail

static void drawRegion(HostScreen *s) {
  if (!mayDraw(s) || s->region.count == 0) return;
  if (HDC dc = TN3270_GetDC(s)) {
    for (int i = 0; i < s->region.count; ++i) drawRegionRect(s, dc, s->region.rects[i], nullptr);
    TN3270_ReleaseDC(s);
  }
}

void TN3270_RemoveRegionSelection(HostScreen *s) {
  if (!s || s->region.count == 0) return;
  // The second inversion needs the rectangles, so the count is reset only after drawing.
  drawRegion(s);
  s->region.count = 0;
}

int TN3270_SelectRegion(HostScreen *s, int kind) {
  if (!s) return 0;
  if (kind == 3) {
    TN3270_ClearSelectionMark(s);
    TN3270_RemoveRegionSelection(s);
    return 0;
  }
  if (kind != 1 && kind != 2) return kind - 3;
  TN3270_RemoveRegionSelection(s);
  int top = kind == 1 ? s->lastBufferRow : s->lastRow;
  int end = s->lastCol;
  int n = 0;
  s->region.rects[n++] = CellRect{0, top, end, top};
  // The area is split into top row, middle rows and bottom row. A top of 23 gives rows 23, 22 to 1
  // and 0; a top of 2 gives row 2 and rows 1 to 0, so no row is inverted twice.
  if (top >= 2) s->region.rects[n++] = CellRect{0, top - 1, end, top == 2 ? 0 : 1};
  // A two-row screen: the bottom row is the second rectangle, so no row is left out.
  if (top == 1) s->region.rects[n++] = CellRect{0, 0, end, 0};
  if (top >= 3) s->region.rects[n++] = CellRect{0, 0, end, 0};
  s->region.count = n;
  s->region.redraw = true;
  drawRegion(s);
  return n;
}

int TN3270_GetSelectionRects(HostScreen *s, CellRect out[3]) {
  if (!s || !out) return 0;
  for (int i = 0; i < s->region.count; ++i) out[i] = s->region.rects[i];
  return s->region.count;
}

}  // namespace ite
