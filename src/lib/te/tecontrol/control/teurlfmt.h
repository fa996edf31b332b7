// The control's cell accessor for the engine's URL scanner: reads and marks the cells of the
// control's session screen, and converts window pixels to cells with the session's geometry.
#pragma once

#include "te/tecontrol/engine/urlscan.h"

class Tecontrol_URLFormatter : public URLFormatter {
 public:
  explicit Tecontrol_URLFormatter(TESession *s) : s_(s) {}

  // Slot 0: the cell of the screen; 0 outside it.
  TECell cellAt(int col, int row) override;
  // Slot 1: sets (flag non-zero) or clears the URL bit of the cell in the screen row.
  void setUrlMark(int col, int row, int flag) override;
  // Slot 2: 0 outside the screen, else the URL bit of the cell under the point.
  int urlAtPixel(int x, int y) override;
  // Slot 3: the URL bit of the cell.
  int urlMarkAt(int col, int row) override;
  // Slots 4 and 5.
  int rowCount() override;
  int columnCount() override;
  // Slot 6: marks the count cells that end at the column (column, column - 1, ...); true when
  // any of them was not marked yet.
  bool markBack(int col, int row, int count) override;
  // Slot 7: (x - left offset) / cell width, (y - top offset) / cell height, divided as integers
  // (towards zero), so a point less than one cell left of the text area still gives column 0.
  void pixelToCell(POINT *out, int x, int y) override;

  TESession *session() const { return s_; }

  // The cells whose URL bit changed since the last reset, as an inclusive rectangle; false when
  // none changed. The scanner's own report names the first change and the end of the last
  // address only, which misses cells unmarked after it.
  bool changedCells(RECT *out) const;
  void resetChanges() { changed_ = false; }

 private:
  TECell *cellPtr(int col, int row);
  void noteChange(int col, int row);

  TESession *s_;
  bool changed_ = false;
  RECT bounds_{0, 0, 0, 0};
};
