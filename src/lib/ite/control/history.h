// Pictures of an IBM host screen: the snapshots of the screen history and of undo, and the
// reading of a capture-replay argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ite/hostscreen.h"

namespace ite {

// Bytes of each presentation-space plane a snapshot can hold (132 x 80 cells).
constexpr int SNAPSHOT_PLANE_CELLS = 10560;

struct SnapshotCell {
  uint16_t ch = 0;
  uint8_t attr = 0;
};

class CScreenSnapshot {
 public:
  // The screen's rows x columns cells, display row 0 (the bottom) first, and the cursor.
  void Capture(const HostScreen *s, int rows, int columns, int hostCursor);
  // Writes the cells back into the display buffer; answers the characters and attributes that
  // changed. The caller has resized the screen to Rows() x Columns() first when they differ.
  void RestoreCells(HostScreen *s, int *charsChanged, int *attrsChanged) const;
  // The host presentation space (characters, field marks, attributes), kept zero until captured.
  void CapturePlanes(const uint8_t *chars, const uint8_t *marks, const uint32_t *attrs, int cells);
  bool RestorePlanes(uint8_t *chars, uint8_t *marks, uint32_t *attrs, int cells) const;
  bool HasPlanes() const { return !m_planeChars.empty(); }
  bool IsEmpty() const { return m_cells.empty(); }
  int Rows() const { return m_rows; }
  int Columns() const { return m_columns; }
  int CursorColumn() const { return m_cursorCol; }
  int CursorRow() const { return m_cursorRow; }
  int HostCursor() const { return m_hostCursor; }
  const std::vector<SnapshotCell> &Cells() const { return m_cells; }
  // A host-specific copy (the 5250 display buffer) kept beside the cells.
  std::vector<uint8_t> extra;

 private:
  std::vector<SnapshotCell> m_cells;
  int m_cursorCol = 0, m_cursorRow = 0, m_hostCursor = 0;
  std::vector<uint8_t> m_planeChars, m_planeMarks;
  std::vector<uint32_t> m_planeAttrs;
  int m_rows = 0, m_columns = 0;
};

// The argument of ReplayCapture: "template[;first;last;delay]".
struct ReplaySpec {
  std::string pathTemplate;
  int first = 0, last = 0, delay = 100;
};
std::optional<ReplaySpec> ParseReplaySpec(const std::string &argument);
// The template formatted with one index: only "%%" and one %[0][width]d conversion are taken
// (the template is outside text and never reaches a printf format); nothing for any other "%"
// form, a second conversion or a name of 260 characters or more.
std::optional<std::string> FormatReplayName(const std::string &pathTemplate, int index);

}  // namespace ite
