// Video output of a session on its window: text runs with per-cell advances, jump scroll,
// repainting from the buffer, the caret, fonts and glyph choice, window geometry and the status
// row, selection, and the blink timer.
#pragma once

#include <algorithm>

#include "te/tecontrol/engine/session.h"

// ---- output and repainting ----
void vidInit(TESession *s, HWND hwnd);
void vidOutChar(TESession *s, uint32_t attr, uint32_t unicode);
void vidQueueChar(int glyph, TESession *s);
// Draws one buffer cell at the video cursor in the drawing attribute: its glyph, never a control.
void vidOutCell(TESession *s, uint32_t attr, uint32_t unicode);
// vidOutCell of the cell while recording (which no overlay window allows): 1; 0, with nothing
// done, when output is drawn at once or off.
int vidRecordCell(TESession *s, TECell cell);
// Cells row, col..col+count-1 of the screen changed where nothing was drawn for them (a family
// whose window's cursor can stand apart from the screen's): while recording, the frame paints
// them; otherwise nothing.
void vidDamageStoredCellsOf(TESession *s, int row, int col, int count);
// A row the frame paints whole already needs nothing more (a flood scrolls rows in that way).
inline void vidDamageStoredCells(TESession *s, int row, int col, int count) {
  if (row >= 0 && row <= TE_MAX_ROWS && s->vid.dirtyRows[row] == 1) return;
  vidDamageStoredCellsOf(s, row, col, count);
}
void vidFlush(TESession *s);
void vidDrawRun(TESession *s, const WCHAR *glyphs, int count);
void vidTextOut(TESession *s, HDC dc, int x, int y, const RECT *rect, const WCHAR *glyphs, int count,
                const INT *widths, int mode);
BOOL vidUnicodeTextOut(TESession *s, HDC dc, int x, int y, UINT options, const RECT *rect,
                       const WCHAR *glyphs, int count, const INT *widths);
void vidDrawGraphicRun(TESession *s, HDC dc, int x, int y, const RECT *rect, const WCHAR *glyphs, int count,
                       int mode);
void vidGotoXY(TESession *s, int row, int col);
void vidNewLine(TESession *s);
void vidBell(TESession *s);
void vidClearWindow(TESession *s);
void vidPaintBlankTail(TESession *s);
void vidClearToEol(TESession *s, int row, int col);
void vidClearToEos(TESession *s, int row, int col);
void vidScrollUp(TESession *s, int row);
void vidScrollDown(TESession *s, int row);
void vidScrollRows(TESession *s, int from, int to, int left, int right);
void vidInvalidateRows(TESession *s, int count, int from, int to);
void vidFillRect(TESession *s, HDC dc, const RECT *rect);
void vidRedrawRegion(TESession *s, int firstRow, int firstCol, int endRow, int endCol, int skipBlanks,
                     int full);
void vidRedrawScreen(TESession *s);
// Per-frame painting: with `deferred` set, output records damage instead of drawing. These paint
// what was recorded (the counted scroll as one copy, then the changed rows from the buffer);
// vidPaintFrame only when a frame's time (16 ms) passed since the last paint.
void vidSetDeferred(TESession *s, int on);
// A block of host output that comes while the whole window waits for its next paint from the
// cells (a clear, a resize or a reset marked all of it, and nothing was painted since) changes
// no pixel the paint would not paint again: its drawing and recording are left out. vidQuietStart
// turns the output off for the block where that holds (true) and vidQuietEnd turns it on again
// after it, with the video cursor and the caret where the cursor is. What the drawing keeps
// beside the pixels (the bell, the caret's shape, the window's background) still follows the
// output in between. The host's own output off or on in the block (vidSetOutput) ends it there.
bool vidQuietStart(TESession *s);
void vidQuietEnd(TESession *s);
// The host turns its output on (the whole window painted again) or off.
void vidSetOutput(TESession *s, bool on);
// 1 while output is recorded rather than drawn.
int vidRecording(const TESession *s);
// The same as drawing `count` single-width cells from (row, col) one by one, the first being
// `first` and all in its attribute, while recording; when output is drawn at once (no overlay
// window), the same as drawing the cells there one by one, whatever their attributes, in one
// loop; 0 (nothing done) when neither applies.
int vidRecordCells(TESession *s, int row, int col, int count, TECell first);
// The bits of a cell's attribute that decide how it is drawn (all but its character code).
constexpr uint64_t kVidDrawBits = ~static_cast<uint64_t>(TE_CODE_MASK) & 0xFFFFFFFFull;
// The caret stands where the video cursor does.
inline void vidCaretFromCursor(TESession *s) {
  s->vid.caretX = s->vid.col * s->vid.cellWidth;
  s->vid.caretY = s->vid.row * s->vid.cellHeight;
}
// The columns a line of glyphs takes before it wraps: the window's, or up to the right margin.
inline int vidLineWidth(const TESession *s) {
  return s->regionSet ? std::min(s->vid.winCols, s->marginRight + 1) : s->vid.winCols;
}
// Output is recorded for the frame, which paints from the cells, rather than drawn. Only plain
// text output is recorded: a background picture, an overlay and smooth scrolling (jump scroll 0,
// every line shown) keep drawing at once.
inline bool vidRecords(const TESession *s) {
  const TEVideo &v = s->vid;
  // (The tests taken together: mostly they all hold, and a branch each costs more than the loads.)
  const bool none = (reinterpret_cast<uintptr_t>(v.paintDC) | reinterpret_cast<uintptr_t>(v.bgPicture) |
                     reinterpret_cast<uintptr_t>(s->overlay)) == 0;
  return (v.deferred != 0) & (v.painting == 0) & none & (v.jumpMax > 0) & (v.hwnd != nullptr);
}
// What vidRecordCells does for a run of host text where it is most often asked, inline (a
// hostile stream prints a run of one or two characters between its sequences, and the calls cost
// more than the cells): vidRecordableRun tells whether the run starts at the video cursor, in the
// drawing attribute, short of the window's last column, while recording; vidRecordRun then
// records it. vidMarkRunOf is its marking, for a row not painted whole already, with the video
// cursor moved past the run after it.
inline bool vidRecordableRun(const TESession *s, int row, int col, int count, TECell first) {
  const TEVideo &v = s->vid;
  if (v.row != row || v.col != col || v.pendingNewline || (first & kVidDrawBits) != v.lastDrawAttr || count <= 0 ||
      !v.outputOn || !vidRecords(s))
    return false;
  return col + count < vidLineWidth(s);
}
void vidMarkRunOf(TESession *s, int row, int col, int count);
inline void vidRecordRun(TESession *s, int row, int col, int count) {
  TEVideo &v = s->vid;
  if (v.caretMoved) {
    vidCaretFromCursor(s);
    v.caretMoved = 0;
  }
  if (static_cast<unsigned>(row) > static_cast<unsigned>(TE_MAX_ROWS) || (v.dirtyRows[row] != 1 && !v.dirtyAll))
    return vidMarkRunOf(s, row, col, count);
  v.col = col + count;
}
// What emRunDraw does with a run of n cells (one to four) just stored at (row, col), cells its
// first, where the run is recorded as it stands: true when it was; else the caller draws it.
// Inline: the block terminals print a run of a character or two between their sequences, and
// the call costs more than the recording.
inline bool vidRecordShortRun(TESession *s, int row, int col, const TECell *cells, int n) {
  const TECell a = cells[0];
  TECell differ = 0;
  for (int k = 1; k < n; ++k) differ |= cells[k] ^ a;
  if ((differ & kVidDrawBits) != 0 || !vidRecordableRun(s, row, col, n, a)) return false;
  vidRecordRun(s, row, col, n);
  return true;
}
// The cell width of a row of single size: the first font's, else the nominal width.
inline int vidSingleCellWidth(const TEVideo &v) {
  return v.nFonts > 0 && v.slots[0].cellWidth ? v.slots[0].cellWidth : v.nominalWidth;
}
// Whether vidSelectFont(s, lineAttr) keeps the font it has: a row of single size under the font
// of single size. Most cursor moves ask it.
inline bool vidSingleSizeHolds(const TESession *s, int lineAttr) {
  const TEVideo &v = s->vid;
  if ((lineAttr & TE_LINE_DOUBLE_MASK) || v.rowSize != 0) return false;
  return v.nFonts == 0 || vidSingleCellWidth(v) == v.cellWidth;
}
// The same as vidOutCell for up to `count` single-width cells one by one at the video cursor,
// wherever it stands, while recording: as many as stay short of the window's last column (where
// drawing them one by one wraps) are marked as damage and the cursor moved past them. Returns
// how many; 0 (nothing done) when not recording, when a newline is pending or at the last column.
int vidRecordAtCursor(TESession *s, int count);
// Posted to the window when damage is first recorded after a paint; its handler calls vidPaintDamage.
constexpr UINT TE_WM_PAINTDAMAGE = WM_USER + 2;
void vidPaintDamage(TESession *s);
// Forgets the recorded damage: a full redraw from the cells has just made every pixel.
void vidDropDamage(TESession *s);
void vidPaintFrame(TESession *s);
int vidSetBackgroundImage(TESession *s, const char *file, int mode);
void vidPrepareBackground(TESession *s);
void vidPlaceCaret(TESession *s);
void vidSetCursorType(TESession *s, int shape);
void vidHideCaret(TESession *s);
HDC vidGetDC(TESession *s);
void vidReleaseDC(TESession *s, HDC dc);

// ---- fonts and glyphs ----
int vidAddFont(TESession *s, const char *face, const char *tableFile, const char *mapName, int slot,
               int style, int fixed);
void vidDeleteSlotFonts(TESession *s, int slot);
void vidFreeFonts(TESession *s);
void vidSetFontSize(TESession *s, int width, int height);
void vidSelectFont(TESession *s, int lineAttr);
HFONT vidDetermineFont(TESession *s, int slot);
int vidMapGlyph(TESession *s, uint32_t attr, uint32_t unicode);
int vidGetGlyph(TESession *s, uint32_t attr, uint32_t unicode);
int vidGetFontInfo(TESession *s, char *face, int *width, int *height, int flag);
// Font traces (category 0x80): the fields of a LOGFONT, or of the LOGFONT behind a font handle.
void _dumpLogFont(const char *title, const LOGFONTA *lf);
void _dumpFontInfo(const char *title, HFONT font);
int vidDecodeDBCS(TESession *s, int byte, int context);
void vidResetDBCS(TESession *s, int context);
void vidDrawGraphicChar(TESession *s, HDC dc, int x, int y, int width, int height, int glyph);
// The line-drawing description of a character code (the cell's low 11 bits), 0 when none.
int vidLineDrawIndex(int code);

// ---- geometry and status row ----
int TECalcWindowSize(TESession *s, int clientHeight, int clientWidth);
void TEFitToWindow(TESession *s, DWORD packedSize);
void TESetGeometry(TESession *s, int rows, int cols, int statusRows);
void TEStatusLine(TESession *s, int op, int col);
void vidCursorRect(TESession *s, RECT *rect, int clampX, int clampY);
int vidRowToPixel(TESession *s, int y);
POINT vidPixelToCell(TESession *s, int x, int y);
void vidCellRectToPixels(TESession *s, RECT *out, int col1, int row1, int col2, int row2);
void vidNormalizeRect(RECT *out, int col1, int row1, int col2, int row2);

// ---- selection ----
void TESelectStart(TESession *s, int x, int y, int extend);
void TESelectExtend(TESession *s, int x, int y);
void TESelectEnd(TESession *s, int x, int y);
void TESelectRegion(TESession *s, int col, int row, int width, int height);
int TESelectClear(TESession *s);
void TEGetSelectionCells(RECT *out, TESession *s);
void TEGetSelectionPixels(RECT *out, TESession *s);
void vidDrawSelection(TESession *s);
void vidDrawSelectionFrame(TESession *s);

// ---- timed callback window and blinking ----
typedef void (*TETimedCallback)(void *arg);
int zelTimedCBCreate(TESession *s, TETimedCallback callback, void *arg);
int zelTimedCBDestroy(TESession *s);
LRESULT zelTimedCBWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int TESetBlink(TESession *s, void *handler);
void TEStartBlinkTimer(TESession *s);
void TEStopBlinkTimer(TESession *s);
void TEBlinkTimerProc(void *session);
void TEBlinkTick(TESession *s);
// The blink timer runs only while blinking cells are shown: the first one drawn starts it
// (vidSetDrawAttr), a tick that finds none stops it.
void TEArmBlinkTimer(TESession *s);
// Draws the blinking cells of the range in the phase; the number of blinking cells found, or -1
// when output is off (nothing was looked at).
int vidBlinkCells(TESession *s, int firstRow, int firstCol, int endRow, int endCol, int counter);
TECell vidBlinkAttr(TESession *s, TECell cell, int counter);

// ---- overlay and screen rewrite ----
TECell TEGetOverlayCell(TESession *s, int col, int row);
void TEPutOverlayCell(TESession *s, int col, int row, TECell cell);
void vidRefreshOverlay(TESession *s);
void TEFreeOverlay(TESession *s);
void app_screen_set_cursor(TESession *s, int col, int row);
