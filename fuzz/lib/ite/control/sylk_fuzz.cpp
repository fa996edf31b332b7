// The SYLK reader of a paste over any clipboard text: the table stays within its bounds, every
// cell lies inside it, and the rows it hands out have exactly the table's columns. Cells written
// from the text's own fields read back to the same text.
#include <string>

#include "fuzz_support.h"
#include "ite/control/sylk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace ite;
  const std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 65536));
  SylkPasteTable t;
  if (t.Parse(text)) {
    FUZZ_CHECK(t.Rows() >= 1 && t.Rows() <= SYLK_MAX_ROWS, "rows %d", t.Rows());
    FUZZ_CHECK(t.Columns() >= 1 && t.Columns() <= SYLK_MAX_COLUMNS, "columns %d", t.Columns());
    FUZZ_CHECK(static_cast<long>(t.Rows()) * t.Columns() <= SYLK_MAX_CELLS, "table too large");
    for (const SylkCell &c : t.Cells())
      FUZZ_CHECK(c.rowIndex >= 0 && c.rowIndex < t.Rows() && c.columnIndex >= 0 && c.columnIndex < t.Columns(),
                 "cell outside the table");
    int rows = 0;
    for (auto row = t.NextRow(); !row.empty(); row = t.NextRow(), ++rows)
      FUZZ_CHECK(static_cast<int>(row.size()) == t.Columns(), "row of %zu entries", row.size());
    FUZZ_CHECK(rows == t.Rows(), "%d rows handed out of %d", rows, t.Rows());
  }
  // A text cell made of the input (without CR, LF, quotes or NUL) survives writing and reading.
  std::string cell;
  for (char ch : text.substr(0, 64))
    if (ch != '\r' && ch != '\n' && ch != '"' && ch != '\0') cell += ch;
  const SylkCell written(cell, 1, 1);
  if (!written.text.empty() && !written.numeric && written.text == SylkTrim(written.text)) {
    SylkPasteTable back;
    FUZZ_CHECK(back.Parse(SylkDocument({written})), "written cell not read back");
    const auto row = back.NextRow();
    FUZZ_CHECK(row.size() == 1 && row[0] && *row[0] == written.text, "cell read back differently");
  }
  return 0;
}
