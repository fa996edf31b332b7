/*
 * Finds text and field attributes on the host screen, and reads and sets the URL marks of its
 * cells. HostScreen rows count from the bottom while callers count from the top, so the text
 * search and Te32_URLFormatter turn rows round before they touch a cell. The attribute functions
 * use linear positions in a PresentationSpace instead.
 */
#include "ite/control/search.h"

#include "ite/control/itecontrol.h"

namespace ite {

// Row and column 0 search the whole screen. Otherwise both are 1-based, and the last values bound
// where a match may start, not where it ends: on 24 rows, row 1 becomes 23 and row 24 becomes 0.
// An empty text matches at the first valid cell tried.
bool HostMatchString(const HostScreen *s, int row, int column, const std::string &text, int lastRow, int lastColumn) {
  if (!s) return false;
  const int R = s->screenRows, C = s->screenCols, L = static_cast<int>(text.size());
  int startRow, endRow, startCol, endCol;
  if (row == 0 && column == 0) {
    startRow = R - 1, endRow = 0, startCol = 0, endCol = C - L;
  } else {
    startRow = R - row;
    startCol = column - 1;
    endRow = lastRow == row ? startRow : R - lastRow;
    endCol = lastColumn == column ? startCol : lastColumn - 1;
  }
  // Every cell compared lies on the screen and in the buffer.
  for (int r = startRow; r >= endRow; --r) {
    if (r < 0 || r >= R || !s->validCell(r, 0)) continue;
    for (int c = std::max(0, startCol); c <= endCol; ++c) {
      if (c + L > C || c + L > BUFFER_COLUMNS) break;
      int i = 0;
      while (i < L && (s->chars[s->cellIndex(r, c + i)] & 0xFF) == static_cast<unsigned char>(text[i])) ++i;
      if (i == L) return true;
    }
  }
  return false;
}

bool CIteControl::MatchString(LONG row, LONG column, const std::string &text, LONG lastRow, LONG lastColumn) {
  return HostMatchString(Screen(), row, column, text, lastRow, lastColumn);
}

// Looks backwards first and then from the end of the screen, because a field may wrap round. The
// answer 0 can also mean that no attribute was found.
int FindFieldStart(const PresentationSpace &ps, int position) {
  if (ps.size <= 0 || position < 0 || position >= ps.size) return 0;
  for (int p = position - 1; p >= 0; --p)
    if (ps.isFieldAttribute(p)) return p;
  for (int p = ps.size - 1; p > position; --p)
    if (ps.isFieldAttribute(p)) return p;
  return 0;
}

int GetFieldAttribute(const PresentationSpace &ps, int position) {
  if (position < 0 || position >= ps.size) return 0;
  if (ps.isFieldAttribute(position)) return ps.chars[position];
  int start = FindFieldStart(ps, position);
  // 0 is also the answer for "no field": only a real attribute there counts.
  return ps.isFieldAttribute(start) ? ps.chars[start] : 0;
}

// Tries at most count positions, going backwards with a negative step. It does not wrap: leaving
// the screen answers -1.
int ScanForAttribute(const PresentationSpace &ps, int start, int value, int count, int mask, int step) {
  for (int p = start, n = 0; n < count; ++n, p += step) {
    if (p < 0 || p >= ps.size) return -1;
    if ((ps.chars[p] & mask) == (value & mask) && (ps.marks[p] & 1)) return p;
  }
  return -1;
}

// The one bounds check for cell access here; index may be used only when it answers true.
bool Te32_URLFormatter::cell(int col, int row, size_t *index) const {
  int drow = s_->screenRows - 1 - row;
  if (col < 0 || col >= s_->screenCols || row < 0 || row >= s_->screenRows || !s_->validCell(drow, col)) return false;
  *index = s_->cellIndex(drow, col);
  return *index < s_->chars.size() && *index < s_->attrs.size();
}

TECell Te32_URLFormatter::cellAt(int col, int row) {
  size_t i;
  if (!cell(col, row, &i)) return 0;
  uint32_t attr = (s_->chars[i] & 0xFF) | ((s_->attrs[i] & ATTR_URL) ? TE_URL : 0);
  return TEMakeCell(attr, 0);
}

void Te32_URLFormatter::setUrlMark(int col, int row, int flag) {
  size_t i;
  if (!cell(col, row, &i)) return;
  if (flag)
    s_->attrs[i] |= ATTR_URL;
  else
    s_->attrs[i] &= static_cast<uint8_t>(~ATTR_URL);
}

void Te32_URLFormatter::pixelToCell(POINT *out, int x, int y) {
  out->x = twXToCol(s_, x);
  out->y = s_->screenRows - 1 - twYToRow(s_, y);
}

int Te32_URLFormatter::urlAtPixel(int x, int y) {
  POINT p;
  pixelToCell(&p, x, y);
  if (p.x < 0 || p.y < 0 || p.x >= columnCount() || p.y >= rowCount()) return 0;
  return urlMarkAt(p.x, p.y);
}

}  // namespace ite
