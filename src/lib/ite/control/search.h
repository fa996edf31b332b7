// Field lookups on a 3270 presentation space and the URL formatter over a host screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ite/hostscreen.h"
#include "te/tecontrol/engine/urlscan.h"

namespace ite {

// The character plane and the field-mark plane of a presentation space, `size` positions each.
struct PresentationSpace {
  const uint8_t *chars = nullptr;
  const uint8_t *marks = nullptr;
  int size = 0;
  bool isFieldAttribute(int p) const { return p >= 0 && p < size && (chars[p] & 0xC0) == 0xC0 && (marks[p] & 1); }
};

// The text search over a host screen's character plane (row and column 1-based, top-down; both 0
// search the whole screen).
bool HostMatchString(const HostScreen *s, int row, int column, const std::string &text, int lastRow, int lastColumn);

// The attribute of the field holding the position; 0 when the screen has no fields.
int GetFieldAttribute(const PresentationSpace &ps, int position);
// The position of the field attribute before the position (wrapping); 0 also when there is none,
// so a caller tests the byte at the answer (isFieldAttribute) before it uses it.
int FindFieldStart(const PresentationSpace &ps, int position);
// The first position from start, moving by step through at most count positions, whose byte
// masked equals the value masked and that carries a field mark; -1 when none.
int ScanForAttribute(const PresentationSpace &ps, int start, int value, int count, int mask, int step);

// The shared URL scanner's view of a host screen: rows top-down for the scanner, display rows
// (bottom-up) in the record. The URL mark is attribute bit 0x40.
class Te32_URLFormatter : public URLFormatter {
 public:
  explicit Te32_URLFormatter(HostScreen *s) : s_(s) {}
  TECell cellAt(int col, int row) override;
  void setUrlMark(int col, int row, int flag) override;
  int urlAtPixel(int x, int y) override;
  int rowCount() override { return s_->screenRows; }
  int columnCount() override { return s_->screenCols; }
  void pixelToCell(POINT *out, int x, int y) override;

 private:
  bool cell(int col, int row, size_t *index) const;
  HostScreen *s_;
};

}  // namespace ite
