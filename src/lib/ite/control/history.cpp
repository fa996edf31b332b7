/*
 * Copies a host screen's cells and cursor into a snapshot and writes the cells back, counting what
 * differed. The host planes are kept separately, in buffers of fixed size that stay empty until
 * captured. Two further functions read a replay argument and build file names from its template,
 * and the first uses the second to reject a malformed template early.
 */
#include "ite/control/history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ite {

void CScreenSnapshot::Capture(const HostScreen *s, int rows, int columns, int hostCursor) {
  // A request beyond the screen's buffer is cut down, and the reduced size is what Rows() and
  // Columns() later report.
  rows = std::max(0, std::min(rows, s->bufferRows));
  columns = std::max(0, std::min(columns, BUFFER_COLUMNS));
  // The vector keeps its room from one capture to the next: no allocation per batch.
  m_cells.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
  SnapshotCell *out = m_cells.data();
  for (int r = 0; r < rows; ++r) {
    const uint16_t *ch = s->chars.data() + s->cellIndex(r, 0);
    const uint8_t *at = s->attrs.data() + s->cellIndex(r, 0);
    for (int c = 0; c < columns; ++c, ++out) {
      out->ch = ch[c];
      out->attr = at[c];
    }
  }
  m_cursorCol = s->cursorCol;
  m_cursorRow = s->cursorRow;
  m_hostCursor = hostCursor;
  m_rows = rows;
  m_columns = columns;
}

void CScreenSnapshot::RestoreCells(HostScreen *s, int *charsChanged, int *attrsChanged) const {
  int chars = 0, attrs = 0;
  size_t i = 0;
  for (int r = 0; r < m_rows && i < m_cells.size(); ++r) {
    for (int c = 0; c < m_columns && i < m_cells.size(); ++c, ++i) {
      // Cells that no longer exist on the screen are passed over, while i still advances so the
      // rest stay aligned.
      if (!s->validCell(r, c)) continue;
      const size_t k = s->cellIndex(r, c);
      if (s->chars[k] != m_cells[i].ch) ++chars, s->chars[k] = m_cells[i].ch;
      if (s->attrs[k] != m_cells[i].attr) ++attrs, s->attrs[k] = m_cells[i].attr;
    }
  }
  if (charsChanged) *charsChanged = chars;
  if (attrsChanged) *attrsChanged = attrs;
}

void CScreenSnapshot::CapturePlanes(const uint8_t *chars, const uint8_t *marks, const uint32_t *attrs, int cells) {
  cells = std::max(0, std::min(cells, SNAPSHOT_PLANE_CELLS));
  // Filled to full size with zeros first, so a smaller capture leaves no cells of an earlier one
  // behind.
  m_planeChars.assign(SNAPSHOT_PLANE_CELLS, 0);
  m_planeMarks.assign(SNAPSHOT_PLANE_CELLS, 0);
  m_planeAttrs.assign(SNAPSHOT_PLANE_CELLS, 0);
  std::memcpy(m_planeChars.data(), chars, static_cast<size_t>(cells));
  std::memcpy(m_planeMarks.data(), marks, static_cast<size_t>(cells));
  std::memcpy(m_planeAttrs.data(), attrs, static_cast<size_t>(cells) * sizeof(uint32_t));
}

bool CScreenSnapshot::RestorePlanes(uint8_t *chars, uint8_t *marks, uint32_t *attrs, int cells) const {
  if (m_planeChars.empty()) return false;
  cells = std::max(0, std::min(cells, SNAPSHOT_PLANE_CELLS));
  std::memcpy(chars, m_planeChars.data(), static_cast<size_t>(cells));
  std::memcpy(marks, m_planeMarks.data(), static_cast<size_t>(cells));
  std::memcpy(attrs, m_planeAttrs.data(), static_cast<size_t>(cells) * sizeof(uint32_t));
  return true;
}

std::optional<ReplaySpec> ParseReplaySpec(const std::string &a) {
  ReplaySpec spec;
  const size_t s1 = a.find(';');
  spec.pathTemplate = a.substr(0, s1);
  // A number is read only when a character follows its ";".
  size_t at = s1;
  int *fields[3] = {&spec.first, &spec.last, &spec.delay};
  for (int *f : fields) {
    if (at == std::string::npos) break;
    // "a%d;3;7;" leaves the delay at 100, whereas in "a%d;;7" the first number is read as 0.
    if (at + 1 < a.size()) *f = static_cast<int>(std::strtol(a.c_str() + at + 1, nullptr, 10));
    at = a.find(';', at + 1);
  }
  // Index 0 tests the template's form only; a longer index can still exceed the length limit
  // later.
  if (!FormatReplayName(spec.pathTemplate, 0)) return std::nullopt;
  return spec;
}

std::optional<std::string> FormatReplayName(const std::string &t, int index) {
  std::string out;
  bool converted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (converted) return std::nullopt;
    size_t j = i + 1;
    bool zero = false;
    if (j < t.size() && t[j] == '0') zero = true, ++j;
    int width = 0;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
      width = width * 10 + (t[j] - '0');
      // Checked at each digit, so the width cannot overflow however many digits follow.
      if (width > 64) return std::nullopt;
      ++j;
    }
    if (j >= t.size() || t[j] != 'd') return std::nullopt;
    // Widened before negation, because the lowest int has no positive counterpart.
    std::string digits = std::to_string(index < 0 ? -static_cast<long long>(index) : index);
    const std::string sign = index < 0 ? "-" : "";
    const size_t len = sign.size() + digits.size();
    if (static_cast<size_t>(width) > len) {
      const size_t pad = static_cast<size_t>(width) - len;
      // Zeros go after the sign and blanks before it: "%03d" makes 007 from 7 and -07 from -7.
      out += zero ? sign + std::string(pad, '0') + digits : std::string(pad, ' ') + sign + digits;
    } else {
      out += sign + digits;
    }
    converted = true;
    i = j;
  }
  if (out.size() > 259) return std::nullopt;
  return out;
}

}  // namespace ite
