// Screen buffer, pages and scroll-back of a session: the cell store behind the row pointers, the
// per-row line attributes, the dirty rectangle, up to seven pages and the scroll-back ring.
// Scrolling moves row pointers, never whole screens of cells.
#pragma once

#include "te/tecontrol/engine/session.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

TECell scrGetCell(TESession *s, int col, int row);
TECell TEGetCell(TESession *s, int col, int row);
int TEGetUnicodeChar(TESession *s, int col, int row);
void scrPutCell(TESession *s, int col, int row, uint32_t attr, uint32_t unicode);
TECell scrGetCellAt(TESession *s, int col, int row, int offset);
void scrPutCellAt(TESession *s, int col, int row, int offset, TECell cell);
void scrOffsetToCell(TESession *s, int *col, int *row, int offset);
void scrFill(TESession *s, TECell cell);
// The first n cells ORed together, eight a step without a branch per cell: whether any of a row
// holds a bit (a field's start, a protected cell) is one test of the result.
inline TECell scrOrCells(const TECell *cells, int n) {
  TECell a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  int k = 0;
#if defined(__SSE2__)
  __m128i v0 = _mm_setzero_si128(), v1 = v0, v2 = v0, v3 = v0;
  for (; k + 8 <= n; k += 8) {
    v0 = _mm_or_si128(v0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + k)));
    v1 = _mm_or_si128(v1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + k + 2)));
    v2 = _mm_or_si128(v2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + k + 4)));
    v3 = _mm_or_si128(v3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + k + 6)));
  }
  TECell both[2];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(both), _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3)));
  a0 = both[0], a1 = both[1];
#endif
  for (; k + 4 <= n; k += 4) a0 |= cells[k], a1 |= cells[k + 1], a2 |= cells[k + 2], a3 |= cells[k + 3];
  for (; k < n; ++k) a0 |= cells[k];
  return a0 | a1 | a2 | a3;
}
// Every cell of the rows [from, to) that are in the store takes `cell` (scrFillRowStarts over
// whole rows). Marks nothing dirty.
void scrFillRows(TESession *s, int from, int to, TECell cell);
// n cells take `cell`: a few dozen or less by a loop of stores; more by one string store on
// x86-64, elsewhere by copies of the cells already written onto the next ones, twice as many
// each time, since a block copy moves wider words than a loop of stores does.
void scrFillSpan(TECell *cells, size_t n, TECell cell);
// The cells of rows [top, bottom] take `cell`: on the first row from column firstCol, and on each
// row r only up to column ends[r] when ends is given (the rest of the row holds the cell already).
// Whole rows that lie one after another in the store are filled as one span. Marks nothing dirty;
// false when no cell needed writing.
bool scrFillRowStarts(TESession *s, int top, int bottom, int firstCol, const int *ends, TECell cell);
TECell *scrGetRow(TESession *s, int row);
int scrSetRow(TESession *s, int row, TECell *cells);
void scrResetDirty(TESession *s);
void scrSetDirty(TESession *s, const RECT *r);
// Takes the cell into the dirty rectangle. Inline: every printed run and erase marks its ends.
inline void scrMarkDirty(TESession *s, int col, int row) {
  // A change on a row of the known blank tail: only the rows below it stay known.
  if (row >= s->blankTail.from) s->blankTail.from = row + 1;
  RECT &d = s->dirty;
  if (d.left < 0) {
    d = RECT{col, row, col, row};
    return;
  }
  if (col < d.left) d.left = col;
  if (row < d.top) d.top = row;
  if (col > d.right) d.right = col;
  if (row > d.bottom) d.bottom = row;
}
// The known blank tail (session.h): the first row of the rows that hold `cell` throughout, or the
// row count when none is known for that cell. scrNoteBlankTail notes rows [from, last] as holding
// `cell` (from at or past the row count notes none); scrForgetBlankTail drops what is known.
inline int scrBlankTailFrom(const TESession *s, TECell cell) {
  const TESession::BlankTail &t = s->blankTail;
  // Between two blocks the owner may have written cells (a URL marked, a page shown), and
  // another family keeps its own rules: the tail holds for the run and the family it was noted in.
  if (t.from >= s->rows || t.cell != cell || t.run != s->printRun || t.ops != s->ops || t.rows != s->rows ||
      t.cols != s->cols)
    return s->rows;
  return t.from < 0 ? 0 : t.from;
}

inline void scrNoteBlankTail(TESession *s, int from, TECell cell) {
  TESession::BlankTail &t = s->blankTail;
  if (t.off || from >= s->rows) {
    t.from = INT32_MAX;
    return;
  }
  t.from = from < 0 ? 0 : from;
  t.cell = cell;
  t.run = s->printRun;
  t.ops = s->ops;
  t.rows = s->rows;
  t.cols = s->cols;
}
inline void scrForgetBlankTail(TESession *s) { s->blankTail.from = INT32_MAX; }
// Takes the rectangle of cells from (left, top) to (right, bottom) (left <= right, top <= bottom)
// into the dirty rectangle, as marking its corners would. Each bound moves by a minimum or a
// maximum, not by a branch on where the rectangle falls.
inline void scrMarkDirtyRect(TESession *s, int left, int top, int right, int bottom) {
  if (bottom >= s->blankTail.from) s->blankTail.from = bottom + 1;
  RECT &d = s->dirty;
  const bool none = d.left < 0;
  d.left = none ? left : (left < d.left ? left : d.left);
  d.top = none ? top : (top < d.top ? top : d.top);
  d.right = none ? right : (right > d.right ? right : d.right);
  d.bottom = none ? bottom : (bottom > d.bottom ? bottom : d.bottom);
}
// Cells [from, to] (from <= to) of one row: every printed run marks its span.
inline void scrMarkDirtySpan(TESession *s, int from, int to, int row) { scrMarkDirtyRect(s, from, row, to, row); }
// The cells of screen row n (n >= 0); null otherwise. The history keeps no row of cells to
// point at: its lines are read with scrReadLine.
TECell *scrLineCells(TESession *s, int n);
// Line attributes of screen row (n >= 0) or scroll-back line n (-1 newest .. -sbCount oldest);
// 0 when there is no such line.
int scrLineFlags(TESession *s, int n);
// Copies the first cells of screen row or scroll-back line n, at most max of them, to out: the
// number copied, 0 when there is no such line.
int scrReadLine(TESession *s, int n, TECell *out, int max);
// Cell col of scroll-back line `back` (1 newest .. sbCount oldest) takes `cell`.
void sbPutCell(TESession *s, int back, int col, TECell cell);
// Rows from..to (screen rows) whose last cell was erased: their text no longer goes on to the
// next row, so a re-break at another size does not join them with it.
inline void scrEndContinuation(TESession *s, int from, int to) {
  for (int r = from < 0 ? 0 : from; r <= to && r <= TE_MAX_ROWS; ++r) s->lineAttr[r] &= ~TE_LINE_WRAPPED;
}
// Cells in screen row or scroll-back line n (0 when there is no such line).
int scrLineLength(TESession *s, int n);
int eminit(TESession *s);
int crpages(TESession *s, int count);
void emSelectPage(TESession *s, int page, int repaint);
void emNextPage(TESession *s);
void emPrevPage(TESession *s);
int sbinit(TESession *s, int lines);
void sbFree(TESession *s);
void sbAddLine(TESession *s, int row);
void sbShow(TESession *s, int linesBack);
void sbScrollBack(TESession *s, int count);
void sbScrollForward(TESession *s, int count);
void sbShowLive(TESession *s);
int TESetScreenSize(TESession *s, int rows, int cols, int keep);
int TEResize(TESession *s, int rows, int cols, int keep, int rebreak);
void emSet132Columns(TESession *s, int mode);
void scrTrace(TESession *s);
