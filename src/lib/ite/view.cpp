// Which part of the display buffer is visible (the view), its layout in the window, the screen
// size, scroll-back rows, the scroll region and the window options. The window shows no scroll
// bars: when the screen does not fit, the view follows the cursor.
#include <algorithm>
#include <cstdio>
#include <new>

#include "ite/internal.h"
#include "platform/ui/sysui.h"

namespace ite {
using namespace detail;

// Rounds up: ceilDiv(805, 10) is 81 and ceilDiv(800, 10) is 80. A divisor of 0 or less gives 0.
static int ceilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

void TN3270_ComputeDisplaySize(HostScreen *s) {
  if (!s || s->cellWidth <= 0 || s->cellHeight <= 0) return;
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // The highest index, not a count: 1920 pixels at 10 per cell give 192 - 1 = 191, which a lastCol
  // of 79 then caps.
  s->displayCols = std::min(ceilDiv(w, s->cellWidth) - 1, s->lastCol);
  s->displayRows = std::min(ceilDiv(h, s->cellHeight) - 1, s->lastRow);
}

namespace detail {

// Places the view afresh around the cursor, whatever it was before. W and H are highest indexes,
// so the view covers W + 1 columns. With W 39 and lastCol 79, cursor column 50 gives right 54 and
// left 15; column 20 gives 24, raised to 39; column 78 gives 82, cut to 79. W and H must not
// exceed lastCol and lastRow, which TN3270_UpdateScrollBars sees to.
void placeViewLayout(HostScreen *s, CellRect *out) {
  int W = s->windowCols, H = s->windowRows;
  int right = s->cursorCol + (W > 7 ? 4 : (W - 1) / 2);
  if (right < W)
    right = W;
  else if (right > s->lastCol)
    right = s->lastCol;
  int top = s->cursorRow + (H > 3 ? 2 : (H - 1) / 2);
  if (top < H)
    top = H;
  else if (top > s->lastRow)
    top = s->lastRow;
  *out = CellRect{right - W, top, right, top - H};
}

// Moves the view only when the cursor is outside it. With W 39 and a view of columns 0 to 39,
// cursor column 40 gives right 48 and left 9, so the next eight columns need no new move. Rows
// move just to the cursor, without a margin.
void placeViewFollow(HostScreen *s, CellRect *out) {
  int W = s->windowCols, H = s->windowRows;
  CellRect v = s->view;
  int step = W <= 10 ? 4 : 8;
  if (s->cursorCol < v.left) {
    v.left = std::max(0, s->cursorCol - step);
    v.right = v.left + W;
  } else if (s->cursorCol > v.right) {
    int right = s->cursorCol + step;
    if (right < W)
      right = W;
    else if (right > s->lastCol)
      right = s->lastCol;
    v.right = right;
    v.left = right - W;
  } else {
    v.right = v.left + W;
  }
  if (s->cursorRow < v.bottom) {
    v.bottom = s->cursorRow;
    v.top = v.bottom + H;
  } else if (s->cursorRow > v.top) {
    v.top = s->cursorRow;
    v.bottom = v.top - H;
  } else {
    v.top = v.bottom + H;
  }
  *out = v;
}

void applyView(HostScreen *s, const CellRect &v, bool scrollPixels) {
  const CellRect old = s->view;
  if (old.left == v.left && old.top == v.top && old.right == v.right && old.bottom == v.bottom) return;
  s->view = v;
  // The new view is stored even when nothing is scrolled; a caller that passes false sees to the
  // repaint itself.
  if (!scrollPixels || !mayDraw(s)) return;
  RECT area;
  TN3270_GetClientRect(s, s->window, &area);
  if (s->rightRemainder) area.right -= s->rightRemainder;
  // Left going from 0 to 8 at 10 pixels a cell gives dx -80, so the content moves left. Rows count
  // upwards, so top going from 23 to 25 at 16 pixels gives dy 32, downwards.
  int dx = (old.left - v.left) * s->cellWidth, dy = (v.top - old.top) * s->cellHeight;
  ScrollWindowEx(s->window, dx, dy, &area, &area, nullptr, nullptr, SW_INVALIDATE);
  s->paintingEnabled = 0;
  UpdateWindow(s->window);
}

}  // namespace detail

void TN3270_UpdateScrollBars(HostScreen *s) {
  if (!s || !s->window || s->cellWidth <= 0 || s->cellHeight <= 0) return;
  TN3270_HideCaret(s);
  RECT text = TN3270_TextRect(s);
  int width = std::max<int>(1, text.right - text.left);
  s->windowCols = std::min(ceilDiv(width, s->cellWidth) - 1, std::max(s->displayCols, 0));
  s->windowCols = std::min(s->windowCols, s->lastCol);
  // Positive is an unused strip at the right, negative the cut-off part of the last column: 805
  // pixels at 10 per cell leave 5 with windowCols 79 but -5 with windowCols 80.
  s->rightRemainder = width - s->cellWidth * (s->windowCols + 1);
  int height = std::min<int>(text.bottom - text.top, s->cellHeight * s->screenRows);
  if (height <= 0) height = 1;
  s->windowRows = std::min(ceilDiv(height, s->cellHeight) - 1, std::max(s->displayRows, 0));
  s->windowRows = std::min(s->windowRows, s->lastRow);
  // Pixels the rows need beyond the height: 380 at 16 per row takes 24 rows, or 384 pixels, so 4.
  s->topOverhang = std::max(0, (s->windowRows + 1) * s->cellHeight - height);
  CellRect v;
  placeViewLayout(s, &v);
  applyView(s, v, false);
  TN3270_ShowCaret(s);
  RECT wr;
  if (GetWindowRect(s->window, &wr)) {
    s->lastWidth = wr.right - wr.left;
    s->lastHeight = wr.bottom - wr.top;
  }
}

void TN3270_SetScreenSize(HostScreen *s, SIZE *size) {
  if (!s || !s->window || !size) return;
  TN3270_HideCaret(s);
  TN3270_GetDC(s);
  // Taken before the sizes change, to tell at the end whether the bottom row has moved and needs a
  // repaint.
  int oldBottomY = TN3270_RowToY(s, s->view.bottom);
  size->cx = std::clamp<LONG>(size->cx, 1, BUFFER_COLUMNS);
  size->cy = std::clamp<LONG>(size->cy, 1, std::max(1, s->bufferRows));
  s->screenCols = size->cx;
  s->screenRows = size->cy;
  s->lastCol = s->screenCols - 1;
  s->lastRow = s->screenRows - 1;
  s->scrollbackRows = s->bufferRows - s->screenRows;
  if (s->cellWidth < 1 || s->cellWidth > 65535) s->cellWidth = 10;
  if (s->cellHeight < 1 || s->cellHeight > 65535) s->cellHeight = 10;
  TN3270_ComputeDisplaySize(s);
  s->scrollRegion = CellRect{0, s->lastRow, s->lastCol, 0};
  s->defaultRegion = s->scrollRegion;
  s->fitColumns = s->screenCols;
  std::snprintf(s->currentFace, sizeof s->currentFace, "%s", s->mainLogFont.lfFaceName);
  // The cursor must be inside the new screen before TN3270_UpdateScrollBars places the view around
  // it.
  s->cursorCol = std::min(s->cursorCol, s->lastCol);
  s->cursorRow = std::min(s->cursorRow, s->lastRow);
  bool remade = false;
  if (s->autoScale && !IsIconic(s->window)) remade = TN3270_CreateFonts(s, &s->mainLogFont, 1, 1, 1, s->fitColumns);
  TN3270_UpdateScrollBars(s);
  if (!remade && mayDraw(s)) {
    int newBottomY = TN3270_RowToY(s, s->view.bottom);
    if (oldBottomY != OUTSIDE_VIEW && newBottomY != OUTSIDE_VIEW && newBottomY != oldBottomY) TN3270_Repaint(s);
  }
  TN3270_ReleaseDC(s);
  TN3270_ShowCaret(s);
}

int TN3270_SetScrollbackRows(HostScreen *s, int n) {
  if (!s || n < 0 || n > 10000) return 0;
  int newRows = s->screenRows + n;
  if (newRows == s->bufferRows) return 1;
  int oldRows = s->bufferRows;
  std::vector<uint16_t> chars;
  std::vector<uint8_t> attrs;
  std::vector<RowRuns> runs;
  // The new buffers are allocated before anything changes, so running out of memory here returns 0
  // with the screen as it was.
  try {
    chars.assign(static_cast<size_t>(newRows) * BUFFER_COLUMNS, 0x20);
    attrs.assign(static_cast<size_t>(newRows) * BUFFER_COLUMNS, 0);
    runs.resize(static_cast<size_t>(newRows));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  // Going from 100 to 50 scroll-back rows with a 24-row screen keeps 74 rows; rows 74 to 123 are
  // dropped.
  int keep = std::min(newRows, oldRows);
  // Rows are bottom-up: the screen and the newest scroll-back lines are the bottom rows.
  for (int r = keep; r < oldRows; ++r) clearRow(s, r);
  std::copy_n(s->chars.begin(), static_cast<size_t>(keep) * BUFFER_COLUMNS, chars.begin());
  std::copy_n(s->attrs.begin(), static_cast<size_t>(keep) * BUFFER_COLUMNS, attrs.begin());
  for (int r = 0; r < keep; ++r) runs[r].swap(s->runs[r]);
  s->chars.swap(chars);
  s->attrs.swap(attrs);
  s->runs.swap(runs);
  s->bufferRows = newRows;
  s->lastBufferRow = newRows - 1;
  s->scrollbackRows = n;
  // The old top row keeps its run at column 0, so the rows below it keep their fonts; the new
  // last row takes the current font.
  putRunAtColumn0(s, s->lastBufferRow, s->templateRun);
  if (newRows < oldRows) normalizeRow(s, s->lastBufferRow);
  TN3270_UpdateScrollBars(s);
  if (!s->autoScale) TN3270_Repaint(s);
  return 1;
}

// Sets the scroll region, or puts back the default for null. Edges are inclusive and may not
// coincide, so a region has at least two rows and two columns; other bounds return 0 and change
// nothing.
int TN3270_SetSelectionBounds(HostScreen *s, const CellRect *g) {
  if (!s) return 0;
  if (!g) {
    s->scrollRegion = s->defaultRegion;
    return 1;
  }
  if (!(0 <= g->bottom && g->bottom < g->top && g->top <= s->lastRow && 0 <= g->left && g->left < g->right &&
        g->right <= s->lastCol))
    return 0;
  s->scrollRegion = *g;
  // The region's top row and the row just under the region get their own run at column 0, so they
  // no longer depend on a run from another row. It is copied first, as r may point into the lists
  // being changed.
  if (runIndexAt(s, g->top, 0) < 0) {
    const DisplayRun *r = runInEffect(s, g->top, s->lastBufferCol, nullptr);
    if (r) {
      DisplayRun copy = *r;
      putRunAtColumn0(s, g->top, copy);
    }
  }
  if (g->bottom > 0 && runIndexAt(s, g->bottom - 1, 0) < 0) {
    const DisplayRun *r = runInEffect(s, g->bottom - 1, s->lastBufferCol, nullptr);
    if (r) {
      DisplayRun copy = *r;
      putRunAtColumn0(s, g->bottom - 1, copy);
    }
  }
  return 1;
}

int TN3270_SetWindowOption(HostScreen *s, int value) {
  if (!s) return 0;
  int old = s->autoWrap;
  s->autoWrap = value;
  return old;
}

int TN3270_SetVisible(HostScreen *s, int on) {
  if (!s) return 0;
  int old = (s->windowState >> 1) & 1;
  if (on) {
    s->windowState |= 2;
    if (s->window) {
      RECT r;
      TN3270_GetClientRect(s, s->window, &r);
      s->paintingEnabled = 0;
      InvalidateRect(s->window, &r, TRUE);
    }
    TN3270_ShowCaret(s);
  } else {
    // The caret is hidden while the visible bit is still set, and shown only once it is set.
    TN3270_HideCaret(s);
    s->windowState &= ~2;
  }
  return old;
}

int TN3270_GetScrollRows(HostScreen *s) { return s ? s->scrollBarMode : 0; }

// The codes are those of Windows scroll bar messages. They move only the stored position; the view
// itself follows the cursor. Paging and jumps leave the view alone until code 8, the end of the
// scroll.
static void scrollMessage(HostScreen *s, int code, int position, int *pos, int max, int page) {
  switch (code) {
    case 0: *pos = std::max(0, *pos - 1); break;
    case 1: *pos = std::min(max, *pos + 1); break;
    case 2: *pos = std::max(0, *pos - page); break;
    case 3: *pos = std::min(max, *pos + page); break;
    case 4:
    case 5: *pos = std::clamp(position, 0, std::max(0, max)); break;
    case 6: *pos = 0; break;
    case 7: *pos = max; break;
    default: break;
  }
  if (code == 0 || code == 1 || code == 5 || code == 8) {
    CellRect v;
    placeViewFollow(s, &v);
    applyView(s, v, true);
  }
}

void TN3270_OnHScroll(HostScreen *s, int code, int position) {
  if (s) scrollMessage(s, code, position, &s->hScrollPos, s->hScrollMax, s->windowCols + 1);
}
void TN3270_OnVScroll(HostScreen *s, int code, int position) {
  if (s) scrollMessage(s, code, position, &s->vScrollPos, s->vScrollMax, s->windowRows + 1);
}

}  // namespace ite
