// Mouse actions the host controls share: the URL action of a release and the word selection of
// a double click, and the URL marks that follow the host's screens.
#include "ite/control/itecontrol.h"

#include <algorithm>

namespace ite {

int CIteControl::UrlKeyOnRelease(int x, int y) {
  // A release away from its press was a drag (a selection), never a click on an address.
  if (!m_useUrl || x != m_pressX || y != m_pressY) return 0;
  return ExecuteUrlClick(x, y);
}

void CIteControl::RescanUrls() {
  if ((!m_useUrl && !m_drawUrl) || !m_urlFormatter) return;
  POINT first{}, end{};
  if (URLFormatter::ScanScreen(m_urlFormatter.get(), &first, &end) && m_drawUrl && hwnd())
    InvalidateRect(hwnd(), nullptr, FALSE);
}

bool CIteControl::SelectWordAt(int x, int y, int maxColumns) {
  HostScreen *s = m_screen.get();
  if (!s || s->cellWidth <= 0 || s->cellHeight <= 0) return false;
  const int col = TN3270_XToCol(s, x), row = TN3270_YToRow(s, y);
  const int lastCol = std::min(s->screenCols, maxColumns) - 1;
  if (row < 0 || row >= s->screenRows || col < 0 || col > lastCol || !s->validCell(row, lastCol)) return false;
  auto blank = [&](int c) {
    const uint16_t ch = s->chars[s->cellIndex(row, c)];
    return ch == ' ' || ch == 0;
  };
  if (blank(col)) return false;
  int left = col, right = col;
  while (left > 0 && !blank(left - 1)) --left;
  while (right < lastCol && !blank(right + 1)) ++right;
  TN3270_StartSelection(s, TN3270_ColToX(s, left), TN3270_RowToY(s, row), 0);
  TN3270_ExtendSelection(s, TN3270_ColToX(s, right), TN3270_RowToY(s, row));
  TN3270_EndSelection(s, x, y);
  return true;
}

}  // namespace ite
