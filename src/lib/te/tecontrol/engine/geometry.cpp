// Window geometry: cell sizes, the grid origin, fitting, pixel conversions and the status row.
#include <algorithm>

#include "te/tecontrol/engine/engine.h"
#include "util/winwrap.h"

// Works out cells, overflow and origin for a client area of H by W pixels. Without VextendSize the
// font follows the window; with it the cells stay and the rows and columns that fit are recorded.
int TECalcWindowSize(TESession *s, int H, int W) {
  if (!s) return 0;
  TEVideo &v = s->vid;
  if (s->rows < 1) s->rows = 1;
  if (s->cols < 1) s->cols = 1;
  W -= v.offLeft + v.offRight;
  H -= v.offTop + v.offBottom;
  W = std::max(W, 1);
  H = std::max(H, 1);
  const int wasWidth = v.cellWidth, wasHeight = v.cellHeight, wasX = v.originX, wasY = v.originY;
  if (s->fontChanged && !s->VextendSize) {
    // 640 x 400 pixels for 80 columns and 24 rows plus a status row give cells of 8 x 16.
    int cw = std::max(1, W / s->cols), ch = std::max(1, H / (s->rows + s->statusRows));
    vidSetFontSize(s, cw, ch);
    // vidSetFontSize leaves the cell size alone when slot 0 has a fixed size, so it is set here
    // for that case too.
    v.cellWidth = cw;
    v.cellHeight = ch;
    for (int &a : v.advances) a = cw;
  }
  // The size above is that of a single row; the row of the cursor may be a double one.
  vidSelectFont(s, s->lineAttr[std::clamp(s->curRow, 0, TE_MAX_ROWS)]);
  if (s->VextendSize) {
    int cols = std::clamp(W / std::max(1, v.cellWidth), 1, TE_MAX_COLS);
    // A right margin on the last column moves with the edge, and one beyond the new width is
    // pulled in.
    if (s->marginRight == s->cols - 1 || s->marginRight > cols - 1) s->marginRight = cols - 1;
    int rows = std::clamp(H / std::max(1, v.cellHeight) - s->statusRows, 1, TE_MAX_ROWS);
    v.winCols = cols;
    v.winRows = rows + s->statusRows;
  }
  int cw = std::max(1, v.cellWidth), ch = std::max(1, v.cellHeight);
  // Columns that do not fit, rounded up: 80 columns of 8 in 600 pixels give (648 - 601) / 8 = 5,
  // and in 640 pixels 0.
  v.overflowCols = std::max(0, (cw * (s->cols + 1) - W - 1) / cw);
  v.overflowRows = std::max(0, (ch * (s->rows + s->statusRows + 1) - H - 1) / ch);
  v.drawWidth = W;
  v.drawHeight = H;
  int fit = std::min(s->rows, H / ch);
  v.scrollHeight = ch * fit;
  // When the rows do not all fit, the last visible line is kept out of the scrolled area for the
  // status row.
  if (fit < s->rows && s->statusRows) v.scrollHeight -= ch;
  int limit = (s->rows + s->statusRows) / 2;
  if (v.jumpMax > limit) v.jumpMax = limit;
  v.originX = v.offLeft;
  v.originY = v.offTop;
  // Only spare room is split. A grid larger than the window starts at its margin instead of at a
  // negative offset.
  if (v.centreV) v.originY += std::max(0, (H - ch * (s->rows + s->statusRows)) / 2);
  if (v.centreH) v.originX += std::max(0, (W - cw * s->cols) / 2);
  // Cells of another size or at another place leave pixels of the old grid outside the new one
  // (a band below the rows, a strip at the side), which painting the rows never reaches: the
  // window is painted whole: by the next frame while output is recorded, else by the window.
  // A window not painted yet has no old pixels.
  if (v.hwnd && v.paintedMargin >= 0 && (v.cellWidth != wasWidth || v.cellHeight != wasHeight || v.originX != wasX || v.originY != wasY)) {
    if (vidRecording(s))
      vidRedrawScreen(s);
    else
      InvalidateRect(v.hwnd, nullptr, FALSE);
  }
  return 0;
}

// packed holds the width in its low word and the height in its high word; 0 means the stored
// client size. VextendSize changes the grid to fit, otherwise the cells change.
void TEFitToWindow(TESession *s, DWORD packed) {
  TEVideo &v = s->vid;
  int w = packed ? LOWORD(packed) : v.clientWidth;
  int h = packed ? HIWORD(packed) : v.clientHeight;
  if (!packed && s->VextendSize) {
    // The stored client size is what the scroll bars left: while the grid overflows, give the
    // bars' room back (thumb size minus one) so the grid can grow into it.
    if (v.overflowRows > 0) w += w32GetSystemMetrics(SM_CYVTHUMB) - 1;
    if (v.overflowCols > 0) h += w32GetSystemMetrics(SM_CXHTHUMB) - 1;
  }
  // Output is switched on for the resize when there is a window, and the former state is put back
  // afterwards.
  int wasOn = v.outputOn;
  if (v.hwnd) v.outputOn = 1;
  if (s->VextendSize) {
    int rows = std::clamp((h - v.offTop - v.offBottom) / std::max(1, v.cellHeight), 1, TE_MAX_ROWS);
    int cols = std::clamp((w - v.offLeft - v.offRight) / std::max(1, v.cellWidth), 1, TE_MAX_COLS);
    TESetScreenSize(s, rows, cols, 0);
  } else {
    TECalcWindowSize(s, h, w);
  }
  v.outputOn = wasOn;
}

// winRows includes the status row. Before the window has a size there is nothing to compute, and
// only the wishes are stored.
void TESetGeometry(TESession *s, int rows, int cols, int statusRows) {
  s->statusRows = statusRows ? 1 : 0;
  s->vid.winRows = std::clamp(rows + s->statusRows, 1, TE_MAX_ROWS);
  s->vid.winCols = std::clamp(cols, 1, TE_MAX_COLS);
  if (s->vid.clientWidth > 0 && s->vid.clientHeight > 0)
    TECalcWindowSize(s, s->vid.clientHeight, s->vid.clientWidth);
}

// Operation 0 shows and clears the status row, 1 moves the cursor into it, 2 returns the cursor
// and 3 removes the row. Other values change nothing.
void TEStatusLine(TESession *s, int op, int col) {
  switch (op) {
    case 0: {
      bool shown = false;
      if (!s->statusRows) {
        s->statusRows = 1;
        TEResize(s, s->rows + 1, s->cols, 1, 0);
        shown = true;
      }
      // The status row is stored just after the screen rows, at index s->rows.
      TECell *row = s->rowPtr[s->rows];
      if (row) std::fill(row, row + s->cols, TEMakeCell(emEraseCell(s) | ' ', 0));
      vidClearToEol(s, s->rows, 0);
      emUpdateCursor(s);
      if (shown) vidRedrawScreen(s);
      break;
    }
    case 1: {
      bool shown = false;
      if (!s->statusRows) {
        s->statusRows = 1;
        TEResize(s, s->rows + 1, s->cols, 1, 1);
        shown = true;
      }
      // A second call while the cursor is already here saves the status row itself; the limit in
      // operation 2 then brings the cursor back to the last screen row.
      s->statusSavedRow = s->curRow;
      s->statusSavedCol = s->curCol;
      s->curRow = s->rows;
      s->curCol = std::clamp(col, 0, s->cols - 1);
      emUpdateCursor(s);
      if (shown) vidRedrawScreen(s);
      break;
    }
    case 2:
      s->curRow = std::min(s->statusSavedRow, s->rows - 1);
      s->curCol = std::min(s->statusSavedCol, s->cols - 1);
      emUpdateCursor(s);
      s->statusState = op;
      return;
    case 3:
      if (s->statusRows) {
        TECell *row = s->rowPtr[s->rows];
        if (row) std::fill(row, row + s->cols, TEMakeCell(emEraseCell(s) | ' ', 0));
        // The row count is taken before the resize, which is told the new total without a status
        // row.
        int rows = s->rows;
        s->statusRows = 0;
        // The status row goes: the screen keeps its rows.
        TEResize(s, rows, s->cols, 1, 1);
        if (s->curRow >= s->rows) s->curRow = s->rows - 1;
        emUpdateCursor(s);
        vidRedrawScreen(s);
      }
      break;
    default:
      return;
  }
  s->statusState = op;
}

// Moves a rectangle from grid to window pixels. Sides on the grid's edge are stretched to the
// window's edge when asked, so the margin is included; the edges must be tested before the offset
// changes them.
void vidCursorRect(TESession *s, RECT *r, int clampX, int clampY) {
  TEVideo &v = s->vid;
  bool left0 = r->left == 0, top0 = r->top == 0;
  bool rightEdge = r->right >= v.drawWidth && v.drawWidth > 0;
  bool bottomEdge = r->bottom >= v.drawHeight && v.drawHeight > 0;
  OffsetRect(r, v.originX, v.originY);
  if (clampX) {
    if (left0) r->left = 0;
    if (rightEdge) r->right = v.clientWidth > 0 ? v.clientWidth : r->right;
  }
  if (clampY) {
    if (top0) r->top = 0;
    if (bottomEdge) r->bottom = v.clientHeight > 0 ? v.clientHeight : r->bottom;
  }
}

int vidRowToPixel(TESession *s, int y) { return y + s->vid.originY; }

// Points outside the grid give the nearest cell, never the status row. With origin 10 and width 8,
// x = 30 is column 20 / 8 = 2.
POINT vidPixelToCell(TESession *s, int x, int y) {
  TEVideo &v = s->vid;
  int c = (x - v.originX) / std::max(1, v.cellWidth);
  int r = (y - v.originY) / std::max(1, v.cellHeight);
  if (x < v.originX) c = 0;
  if (y < v.originY) r = 0;
  return POINT{std::clamp(c, 0, s->cols - 1), std::clamp(r, 0, s->rows - 1)};
}

// The corners may come in any order, as from a selection dragged backwards.
void vidNormalizeRect(RECT *out, int c1, int r1, int c2, int r2) {
  *out = RECT{std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)};
}

// The end cells are included, hence the + 1: columns 2 to 4 of width 8 with origin 10 span the
// pixels 26 to 50, the right side being exclusive.
void vidCellRectToPixels(TESession *s, RECT *out, int c1, int r1, int c2, int r2) {
  RECT n;
  vidNormalizeRect(&n, c1, r1, c2, r2);
  TEVideo &v = s->vid;
  *out = RECT{n.left * v.cellWidth + v.originX, n.top * v.cellHeight + v.originY,
              (n.right + 1) * v.cellWidth + v.originX, (n.bottom + 1) * v.cellHeight + v.originY};
}
