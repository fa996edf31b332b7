#include "ite/control/sylk.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace ite {

namespace {
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decimal number at the start of a field's rest; digits past the int range saturate, and
// anything else reads as 0 (as the C library's conversion does).
int fieldNumber(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(negative ? -v : v);
}

// Splits a record at ";", where ";;" stands for one ";" inside a field.
std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ';') {
      fields.back() += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == ';') {
      fields.back() += ';';
      ++i;
    } else {
      fields.emplace_back();
    }
  }
  return fields;
}

// A field text written into a record: a ";" would end the field, so it is doubled.
std::string escapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == ';') out += ';';
  }
  return out;
}
}  // namespace

std::string SylkTrim(std::string_view t) {
  size_t b = 0, e = t.size();
  while (b < e && isTrimmed(t[b])) ++b;
  while (e > b && isTrimmed(t[e - 1])) --e;
  if (b == e) return std::string(t);
  return std::string(t.substr(b, e - b));
}

bool SylkIsNumeric(std::string_view t) {
  int plus = 0, minus = 0, dots = 0;
  for (char c : t) {
    if (c == '+') ++plus;
    else if (c == '-') ++minus;
    else if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return plus <= 1 && minus <= 1 && dots <= 1;
}

SylkCell::SylkCell(std::string_view t, int a, int b) : text(SylkTrim(t)), first(a), second(b) {
  numeric = SylkIsNumeric(text);
}

std::string SylkCell::Write() const {
  if (text.empty()) return {};
  std::string out;
  if (numeric) {
    std::string value = text;
    if (!value.empty() && (value.back() == '+' || value.back() == '-'))
      value.pop_back();
    else if (!value.empty() && value.front() == '+')
      value.erase(0, 1);
    out += "F;P2;FF2G;Y" + std::to_string(first) + ";X" + std::to_string(second) + "\r\n";
    out += "C;K" + value + "\r\n";
  } else {
    out += "C;Y" + std::to_string(first) + ";X" + std::to_string(second) + ";K\"" + escapeField(text) + "\"\r\n";
  }
  return out;
}

std::string SylkDocument(const std::vector<SylkCell> &cells) {
  std::string out = "ID;PWXL;N;E\r\nP;PGeneral\r\nP;P0\r\nP;P0.00\r\n";
  for (const SylkCell &c : cells) out += c.Write();
  out += "E";
  return out;
}

bool SylkPasteTable::Parse(std::string_view text) {
  m_cells.clear();
  m_rows = m_columns = m_nextRow = 0;
  m_curX = m_curY = 0;
  size_t pos = 0;
  std::vector<SylkCell> cells;
  while (pos < text.size()) {
    const size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) break;  // text after the last CR is no line
    std::string_view line = text.substr(pos, cr - pos);
    pos = cr + 2;  // the character after the CR (normally LF) goes with it
    if (line.empty()) continue;
    const std::vector<std::string> fields = splitFields(line);
    const bool cellRecord = !fields[0].empty() && fields[0][0] == 'C';
    for (const std::string &f : fields) {
      if (f.empty()) continue;
      if (f[0] == 'X') {
        m_curX = fieldNumber(std::string_view(f).substr(1));
      } else if (f[0] == 'Y') {
        m_curY = fieldNumber(std::string_view(f).substr(1));
      } else if (f[0] == 'K' && cellRecord) {
        std::string_view v = std::string_view(f).substr(1);
        if (!v.empty() && v.front() == '"') v.remove_prefix(1);
        if (!v.empty() && v.back() == '"') v.remove_suffix(1);
        if (static_cast<long>(cells.size()) >= SYLK_MAX_CELLS) return false;
        cells.emplace_back(v, m_curX, m_curY);
      }
    }
  }
  if (cells.empty()) return false;
  int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
  for (const SylkCell &c : cells) {
    minX = std::min(minX, c.first), maxX = std::max(maxX, c.first);
    minY = std::min(minY, c.second), maxY = std::max(maxY, c.second);
  }
  // Bounded before any table is made: the spans are taken in 64 bits, so no coordinate pair
  // can overflow them, and both they and their product stay within what a paste takes.
  const long long columns = static_cast<long long>(maxX) - minX + 1, rows = static_cast<long long>(maxY) - minY + 1;
  if (columns > SYLK_MAX_COLUMNS || rows > SYLK_MAX_ROWS || columns * rows > SYLK_MAX_CELLS) return false;
  for (SylkCell &c : cells) {
    c.columnIndex = c.first - minX;
    c.rowIndex = c.second - minY;
  }
  m_cells = std::move(cells);
  m_columns = static_cast<int>(columns);
  m_rows = static_cast<int>(rows);
  return true;
}

std::vector<std::optional<std::string>> SylkPasteTable::NextRow() {
  std::vector<std::optional<std::string>> row;
  if (m_nextRow >= m_rows) return row;
  row.resize(static_cast<size_t>(m_columns));
  for (const SylkCell &c : m_cells)
    if (c.rowIndex == m_nextRow) row[static_cast<size_t>(c.columnIndex)] = c.text;  // a later cell replaces
  ++m_nextRow;
  return row;
}

}  // namespace ite
