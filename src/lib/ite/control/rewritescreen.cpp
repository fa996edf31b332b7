// The rewrite engine's view of an IBM host screen: the engine reads characters, size, cursor
// and cell size through the context, in its own plane (rows bottom-up like the host screen's,
// but without the scroll-back rows and the 160-cell row stride).
#include "ite/control/itecontrol.h"

#include <algorithm>

namespace ite {

void CIteControl::BeforeScreenProcess() {
  const HostScreen &s = *m_screen;
  AppHostScreen &v = *m_rewriteScreen;
  const int rows = std::max(0, std::min(s.screenRows, s.bufferRows));
  const int cols = std::clamp(s.screenCols, 0, BUFFER_COLUMNS);
  v.rows = rows;
  v.cols = cols;
  v.cellWidth = s.cellWidth;
  v.cellHeight = s.cellHeight;
  // The host screen counts the cursor's row from the bottom; the engine from the top.
  v.curCol = std::clamp(s.cursorCol, 0, std::max(0, cols - 1));
  v.curRow = std::clamp(rows - 1 - s.cursorRow, 0, std::max(0, rows - 1));
  v.chars.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t i = s.cellIndex(r, c);
      v.chars[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] =
          i < s.chars.size() ? s.chars[i] : 0;
    }
}

}  // namespace ite
