// Spreadsheet text (SYLK) of the IBM host controls: the cells a screen copy writes, the document
// around them, and the table a SYLK paste reads back from the clipboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ite {

// A paste takes at most this many rows and columns, and this many cells in all, from a SYLK
// text: a clipboard text cannot make the table grow past what a screen could ever take.
constexpr int SYLK_MAX_ROWS = 255;
constexpr int SYLK_MAX_COLUMNS = 255;
constexpr long SYLK_MAX_CELLS = 16384;

// Trims leading and trailing blanks, tabs, CR and LF; a text made only of those stays as it is.
std::string SylkTrim(std::string_view text);
// Digits with at most one "+", one "-" and one "."; an empty text counts as numeric.
bool SylkIsNumeric(std::string_view text);

struct SylkCell {
  std::string text;
  int first = 0, second = 0;       // writing: row and column; pasting: X column and Y row
  int columnIndex = 0, rowIndex = 0;  // paste only, relative to the table's smallest X and Y
  bool numeric = false;

  SylkCell() = default;
  SylkCell(std::string_view t, int a, int b);
  // The records of the cell ("" for an empty text).
  std::string Write() const;
};

std::string SylkDocument(const std::vector<SylkCell> &cells);

class SylkPasteTable {
 public:
  // False when the text holds no cells or a table beyond the limits; nothing is kept then.
  bool Parse(std::string_view text);
  // One entry per column for the next row (none where no cell stands); an empty vector when
  // every row was handed out.
  std::vector<std::optional<std::string>> NextRow();
  bool HasRows() const { return m_nextRow < m_rows; }
  int Rows() const { return m_rows; }
  int Columns() const { return m_columns; }
  const std::vector<SylkCell> &Cells() const { return m_cells; }

 private:
  int m_curY = 0, m_curX = 0;
  int m_rows = 0, m_columns = 0;
  std::vector<SylkCell> m_cells;
  int m_nextRow = 0;
};

}  // namespace ite
