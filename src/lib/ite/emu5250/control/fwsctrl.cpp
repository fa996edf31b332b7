// The 5250 layer of the IBM host control base: the terminal window's set-up, cell runs written
// into its buffer and drawn once per refresh, its size, fonts and caret.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ite/emu5250/control/emu5250ctrl.h"
#include "util/trace.h"

namespace emu5250 {

using namespace ite;

CFwsCtrl::CFwsCtrl() {
  TraceLog(0x10, "CFwsCtrl::CFwsCtrl()\n");
  m_pending.reserve(kMaxCells);
}

CFwsCtrl::~CFwsCtrl() = default;

int CFwsCtrl::OnCreateWindow() {
  TraceLog(0x40000, "CFwsCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct)\n");
  HostScreen *s = Screen();
  s->owner = this;
  TN3270_InitWindow(s, hwnd());
  s->colourIndexMode = 1;
  TN3270_SetCaretStyle(s, 0, 0);
  TN3270_UseCustomColors(s, 1);
  TN3270_MoveCursor(s, 0, 0, 0);
  TN3270_SetCaretEnabledValue(s, 1);
  CellRect region{0, 23, 79, 0};
  TN3270_SetSelectionBounds(s, &region);
  SIZE size{80, 24};
  TN3270_SetScreenSize(s, &size);
  m_windowReady = true;
  return 0;
}

void CFwsCtrl::OnDestroyWindow() {
  TraceLog(0x40000, "CFwsCtrl::OnDestroy()\n");
  m_windowReady = false;
  m_pending.clear();
}

void CFwsCtrl::ApplyWindowSize(int columns, int rows) {
  HostScreen *s = Screen();
  if (!s->window || (s->screenCols == columns && s->screenRows == rows)) return;
  SIZE base{80, 24};
  TN3270_SetScreenSize(s, &base);
  TN3270_SetScrollbackRows(s, std::max(0, rows - 24));
  SIZE size{columns, rows};
  TN3270_SetScreenSize(s, &size);
  CellRect region{0, rows - 1, columns - 1, 0};
  TN3270_SetSelectionBounds(s, &region);
}

void CFwsCtrl::ClearWindowCells() {
  HostScreen *s = Screen();
  m_pending.clear();
  if (!s->window) return;
  for (int r = 0; r < s->screenRows; ++r) TN3270_SetRowAttributes(s, r, 0, BUFFER_COLUMNS);
  TN3270_SetTextAttr(s, 0);
  TN3270_ClearScreen(s);
}

void CFwsCtrl::WriteRun(const CellRun &run) {
  HostScreen *s = Screen();
  if (!s->window) return;
  if (run.highlight & kHlDefault) {
    TN3270_SetBkColor(s, run.background);
    TN3270_SetBorderColor(s, run.background);
    TN3270_SetOutlineColor(s, run.background);
    TN3270_SetBorderStyle(s, 103);
  }
  if (run.cells.empty()) return;
  const int row = s->screenRows - run.row;  // display rows count from the bottom
  const int column = run.column - 1;
  if (row < 0 || row >= s->screenRows || column < 0 || column > s->lastCol) return;
  const int count = std::min<int>(static_cast<int>(run.cells.size()), s->lastCol + 1 - column);
  TN3270_SetCaretEnabledValue(s, 0);
  // The cursor is only where the cells go: the status line follows at the refresh.
  TN3270_SetCursor(s, column, row, 0);
  int bits = 0;
  if (run.highlight & kHlReverse) bits |= ATTR_REVERSE;
  if (run.highlight & kHlUnderline) bits |= ATTR_UNDERSCORE;
  if (run.highlight & kHlBlink) bits |= ATTR_ITALIC;
  if ((run.highlight & kHlColumnSep) && m_fieldDots) bits |= ATTR_FIELD_DOTS;
  TN3270_SetTextAttr(s, bits);
  TN3270_PutStringW(s, run.cells.data(), count * 2, WRITE_STORE_ONLY);
  m_pending.push_back({column, row, count, run.foreground, run.background});
  TN3270_SetCaretEnabledValue(s, 1);
}

void CFwsCtrl::RefreshWindow(int row, int column) {
  HostScreen *s = Screen();
  if (!s->window) return;
  // The colours go in without drawing; then each damaged row is drawn once.
  const int frozen = s->frozen;
  s->frozen = 1;
  bool damaged[BUFFER_COLUMNS] = {};
  for (const PendingRun &p : m_pending) {
    TN3270_SetCellAttributes(s, p.row, p.column, p.count, p.text, p.back);
    if (p.row >= 0 && p.row < BUFFER_COLUMNS) damaged[p.row] = true;
  }
  s->frozen = frozen;
  m_pending.clear();
  if (s->window && !frozen) {
    // One device context for all the rows (and the caret hidden once), not one per row.
    HDC dc = TN3270_GetDC(s);
    TN3270_HideCaret(s);
    for (int r = 0; r < s->screenRows && r < BUFFER_COLUMNS; ++r)
      if (damaged[r]) TN3270_DrawRow(s, dc, r, 0, s->lastCol + 1, false, true);
    TN3270_ShowCaret(s);
    if (dc) TN3270_ReleaseDC(s);
  }
  m_caretRow = s->screenRows - row;
  m_caretCol = column - 1;
  TN3270_MoveCursor(s, m_caretCol, m_caretRow, 0);
  TN3270_SetCaretEnabledValue(s, 1);
  PublishCaret(row, column);
}

int CFwsCtrl::ApplyFont(const std::string &face, int kind, int flag, bool bold, bool italic) {
  (void)flag, (void)bold, (void)italic;
  HostScreen *s = Screen();
  if (kind == 1) TN3270_SetAplFontName(s, face.c_str());
  else if (kind == 2) TN3270_SetFallbackFontName(s, face.c_str());
  else TN3270_SetFontName(s, face.c_str());
  FitFontToWindow();
  return 0;
}

void CFwsCtrl::FitFontToWindow() {
  HostScreen *s = Screen();
  if (!s->window) return;
  // The main face, sized so that the screen's rows and columns fill the window.
  LOGFONTA lf = s->mainLogFont;
  const std::string face = s->mainFace.empty() ? std::string("Lucida Console") : s->mainFace.substr(0, 31);
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.c_str());
  lf.lfWeight = FW_NORMAL;
  lf.lfItalic = lf.lfUnderline = lf.lfStrikeOut = 0;
  TN3270_ApplyFontSettings(s, &lf, 0, 1, 1, s->screenCols);
}

void CFwsCtrl::SetCaretStyle(int style, int second) { TN3270_SetCaretStyle(Screen(), style, second); }

void CFwsCtrl::GetCellSize(int *width, int *height) {
  *width = std::max(1, Screen()->cellWidth);
  *height = std::max(1, Screen()->cellHeight);
}

}  // namespace emu5250
