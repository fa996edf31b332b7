/*
 * Gives URL scanning its access to the session's cell grid: it reads cells, sets or clears the
 * TE_URL bit in place, and tells whether a pixel lies on a marked cell. Mark changes grow one
 * bounding rectangle, which ScanUrls resets before a scan and then uses to limit the redraw.
 * Without a session, look-ups give 0 or null.
 */
#include "te/tecontrol/control/teurlfmt.h"

#include <algorithm>

#include "te/tecontrol/engine/engine.h"

TECell *Tecontrol_URLFormatter::cellPtr(int col, int row) {
  if (!s_ || col < 0 || row < 0 || col >= s_->cols || row >= s_->rows || row > TE_MAX_ROWS) return nullptr;
  return s_->rowPtr[row] ? &s_->rowPtr[row][col] : nullptr;
}

// Bounds are inclusive: changes at (3,2) and (7,1) give left 3, top 1, right 7, bottom 2.
void Tecontrol_URLFormatter::noteChange(int col, int row) {
  if (!changed_) {
    bounds_ = RECT{col, row, col, row};
    changed_ = true;
    return;
  }
  bounds_.left = std::min<LONG>(bounds_.left, col);
  bounds_.top = std::min<LONG>(bounds_.top, row);
  bounds_.right = std::max<LONG>(bounds_.right, col);
  bounds_.bottom = std::max<LONG>(bounds_.bottom, row);
}

bool Tecontrol_URLFormatter::changedCells(RECT *out) const {
  if (changed_ && out) *out = bounds_;
  return changed_;
}

TECell Tecontrol_URLFormatter::cellAt(int col, int row) { return s_ ? TEGetCell(s_, col, row) : 0; }

void Tecontrol_URLFormatter::setUrlMark(int col, int row, int flag) {
  TECell *c = cellPtr(col, row);
  if (!c) return;
  TECell was = *c;
  *c = flag ? (was | TE_URL) : (was & ~static_cast<TECell>(TE_URL));
  // Setting a mark already present leaves the bounds alone.
  if (*c != was) noteChange(col, row);
}

int Tecontrol_URLFormatter::urlAtPixel(int x, int y) {
  POINT p;
  pixelToCell(&p, x, y);
  if (p.x < 0 || p.y < 0 || p.x >= columnCount() || p.y >= rowCount()) return 0;
  return urlMarkAt(p.x, p.y);
}

int Tecontrol_URLFormatter::urlMarkAt(int col, int row) {
  TECell *c = cellPtr(col, row);
  return c && (TECellAttr(*c) & TE_URL) ? 1 : 0;
}

int Tecontrol_URLFormatter::rowCount() { return s_ ? s_->rows : 0; }
int Tecontrol_URLFormatter::columnCount() { return s_ ? s_->cols : 0; }

// Runs leftwards: col 9 with count 3 marks 9, 8 and 7.
bool Tecontrol_URLFormatter::markBack(int col, int row, int count) {
  bool fresh = false;
  for (int i = 0; i < count; ++i) {
    if (!cellPtr(col - i, row)) continue;
    // Must be tested before setUrlMark, which would hide that the cell was unmarked.
    if (!urlMarkAt(col - i, row)) fresh = true;
    setUrlMark(col - i, row, 1);
  }
  return fresh;
}

void Tecontrol_URLFormatter::pixelToCell(POINT *out, int x, int y) {
  if (!out) return;
  // The -1 fails urlAtPixel's range check, giving 0.
  if (!s_) {
    *out = POINT{-1, -1};
    return;
  }
  const TEVideo &v = s_->vid;
  int cw = std::max(1, v.cellWidth), ch = std::max(1, v.cellHeight);
  *out = POINT{(x - v.originX) / cw, (y - v.originY) / ch};
}
