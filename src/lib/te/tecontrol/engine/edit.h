// Cursor addressing and the editing operations shared by every family: line feed and wrap with
// scrolling into the scroll-back, insert/delete of cells and rows, erases (protected cells and
// selective erase), clears, fills and the printing of a row or the screen.
#pragma once

#include <algorithm>

#include "te/tecontrol/engine/session.h"

struct TEAttrSave {
  uint64_t curAttr;
  uint64_t eraseBits;
  int protectMode;
  uint32_t familyAttr[2];
};

void emGotoRC(TESession *s, int row, int col);
void vidGotoXY(TESession *s, int row, int col);  // video.h
// Ends a pending wrap and takes the video cursor to the cursor. Inline, with the output tested
// here: a hostile stream asks it after most of its units, and with the output off (a session
// that draws nothing) the video layer would only return.
inline void emUpdateCursor(TESession *s) {
  s->pendingWrap = 0;
  if (s->vid.outputOn) vidGotoXY(s, s->curRow, s->curCol);
}
// Columns of the cursor's line: half the screen on a double-width line, else up to the right
// margin while one is set. Inline: every printed run asks it.
inline int emLineWidth(TESession *s) {
  const int r = std::clamp(s->curRow, 0, TE_MAX_ROWS);
  if (s->lineAttr[r] & TE_LINE_DOUBLE_MASK) return std::max(1, s->cols / 2);
  if (s->regionSet) return std::clamp(s->marginRight + 1, 1, s->cols);
  return s->cols;
}
void emLineFeed(TESession *s);
void emWrapLine(TESession *s, int indexFlag);
void emScrollRegion(TESession *s, int from, int to, int left, int right);
// What emScrollRegion (from, to, left, right) repeated once per row of the band (or more often)
// leaves behind, done at once: the band blank in the erase attribute, redrawn once.
void emBlankBand(TESession *s, int from, int to, int left, int right);
void emInsertLine(TESession *s, int row);
void emDeleteLine(TESession *s, int row);
void emScrollDownFrom(TESession *s, int row);
void emScrollUpFrom(TESession *s, int row, int repaint);
void emInsertChars(TESession *s, int ch, int unused, int advance);
// COUNT blank cells in the current attribute at the cursor with the cursor kept: the cells that
// COUNT calls of emInsertChars(s, ' ', 0, 0) leave, with the row shifted once.
void emInsertBlanks(TESession *s, int count);
// Printable bytes (0x20..0x7E, each in character set `set`, the set times 256) inserted at the
// cursor at once, the cells and cursor that one emInsertChars(s, code, 0, 1) per byte leaves,
// stopping short of the line's last column and of the end of the span; how many it took (0:
// the byte-wise path goes on). On the line's last column, where the cursor stays, the whole run
// goes there, each byte over the one before. A family whose other bytes print too passes the
// length of its run of printed bytes as `measure` (in place of emPrintableRun).
size_t emInsertRun(TESession *s, const uint8_t *bytes, size_t count, int set,
                   size_t (*measure)(const uint8_t *bytes, size_t count) = nullptr);
void emDeleteChars(TESession *s, int count);
void emEraseChars(TESession *s, int row, int col, int count);
void emEraseInLine(TESession *s, int row, int col, int resetLine);
void emEraseToEnd(TESession *s, int row, int col);
void emEraseToCursor(TESession *s, int row, int col, int resetLine);
void emEraseStartOfLine(TESession *s, int row, int col);
void emEraseBelow(TESession *s, int row, int col);
void emClearScreen(TESession *s);
void emClearScreenEx(TESession *s, int save);
void emFillScreen(TESession *s, int ch);
void emSetPageLength(TESession *s, int rows);
void emPutCells(TESession *s, const TECell *cells, int first, int last);
void emDrawCell(TESession *s, TECell cell, int row, int col);
void emPutCellAttr(TESession *s, TECell cell);
void emSaveAttrState(TESession *s, TEAttrSave *save);
void emRestoreAttrState(TESession *s, const TEAttrSave *save);
int emPrintLine(TESession *s, int row);
int emPrintScreen(TESession *s);
void emBell(TESession *s);
// Writes one character cell at the cursor in the current attribute and advances, wrapping as
// the model's deferred-wrap feature and the auto-wrap mode say (the common printable path).
void emPutChar(TESession *s, uint32_t code, uint32_t unicode);
// The cursor's row when a printed run may start on it (no wrap pending, the cursor on a row of
// the screen), else null.
inline TECell *emRunRow(TESession *s) {
  if (s->pendingWrap || s->curCol < 0) return nullptr;
  const int r = s->curRow;
  if (r < 0 || r >= s->rows + s->statusRows || r > TE_MAX_ROWS) return nullptr;
  return s->rowPtr[r];
}
// A run of printed characters stored at once, the block paths of the families: the cells of the
// cursor's line (of `width` columns) from the cursor on, and in *room how many of them a run may
// fill, short of the last column, whose wrap rule stays with the byte-wise path. Null when no run
// can start at the cursor (a wrap pending, the cursor off the line or on its last column).
// Inline, with emRunEnd: a hostile stream prints a run of one or two characters between its
// sequences, and the calls cost more than the cells.
inline TECell *emRunStart(TESession *s, int width, int *room) {
  TECell *cells = emRunRow(s);
  *room = cells ? std::min(width, s->cols) - 1 - s->curCol : 0;
  return *room > 0 ? cells : nullptr;
}
// emRunStart on the cursor's line of emLineWidth columns: the width is read after the row is
// known to be on the screen, so that it needs no clamp of its own.
inline TECell *emLineRunStart(TESession *s, int *room) {
  TECell *cells = emRunRow(s);
  *room = cells ? std::min(emLineWidth(s), s->cols) - 1 - s->curCol : 0;
  return *room > 0 ? cells : nullptr;
}
// The drawing part of emRunEnd, taken while the output is on.
void emRunDraw(TESession *s, int n);
inline void scrMarkDirtySpan(TESession *s, int from, int to, int row);  // screen.h
// After the caller stored n cells from the cursor on (n at most the room): the row is marked,
// the cells are drawn (as one recorded span where they share their drawing attribute) and the
// cursor stands after them.
inline void emRunEnd(TESession *s, int n) {
  if (n <= 0) return;
  if (s->vid.outputOn) emRunDraw(s, n);
  const int r = s->curRow, first = s->curCol;
  scrMarkDirtySpan(s, first, first + n - 1, r);
  s->curCol = first + n;
}
// The block input of a family: each byte but NUL goes to `run`, which stores what it can at once
// and returns how many it took (0: the byte goes byte-wise); NUL and the bytes no run takes go to
// the family's byte input, called straight. Stops after a byte that set inputBreak, or once the
// session's family changed, and returns the bytes taken.
inline size_t emInputBlock(TESession *s, const uint8_t *bytes, size_t count,
                           size_t (*run)(TESession *s, const uint8_t *bytes, size_t count)) {
  const TEEmulatorOps *ops = s->ops;
  int (*const input)(TESession *, int) = ops ? ops->input : nullptr;
  size_t i = 0;
  while (i < count && !s->inputBreak && s->ops == ops) {
    if (bytes[i] != 0) {
      const size_t took = run(s, bytes + i, count - i);
      if (took) {
        i += took;
        continue;
      }
    }
    if (input) input(s, bytes[i]);
    ++i;
  }
  return i;
}
// The length of the run of printable bytes (0x20..0x7E) at the start of bytes (looking at no more
// than count: callers pass the room of the line).
size_t emPrintableRun(const uint8_t *bytes, size_t count);
