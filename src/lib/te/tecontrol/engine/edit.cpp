// Cursor addressing and the common editing operations. Each keeps the buffer and the window in
// step: the buffer is changed, then the changed cells are drawn.
#include <algorithm>
#include <bit>
#include <cstring>

#include "te/tecontrol/engine/engine.h"

namespace {

TECell *row(TESession *s, int r) {
  if (r < 0 || r >= s->rows + s->statusRows || r > TE_MAX_ROWS) return nullptr;
  return s->rowPtr[r];
}

TECell blank(TESession *s) {
  return TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | ' ', 0);
}
TECell eraseBlank(TESession *s) { return TEMakeCell(emEraseCell(s) | ' ', 0); }

bool doubleWidth(uint8_t la) { return (la & TE_LINE_DOUBLE_MASK) != 0; }

int lastRow(TESession *s) { return s->rows - 1; }

void markRow(TESession *s, int r, int from, int to) {
  if (from <= to) scrMarkDirtySpan(s, from, to, r);
}

// The end (exclusive) of the span that insert/delete of cells acts on; -1 when the cursor cell
// itself is protected in protect mode.
int spanEnd(TESession *s) {
  int width = emLineWidth(s);
  TECell *cells = row(s, s->curRow);
  if (!cells || s->curCol < 0 || s->curCol >= width) return -1;
  if (s->protectMode) {
    if (TECellAttr(cells[s->curCol]) & TE_PROTECTED) return -1;
    for (int c = s->curCol; c < width; ++c)
      if (TECellAttr(cells[c]) & TE_PROTECTED) return c;
  }
  return width;
}

void redrawRow(TESession *s, int r, int from, int to) {
  if (from > to) return;
  vidRedrawRegion(s, r, from, r + 1, to + 1, 0, 0);
}

bool selectiveKeeps(TECell c) { return (TECellAttr(c) & TE_SELERASE) != 0; }
TECell selectiveSpace(TECell c) { return TEMakeCell((TECellAttr(c) & ~TE_CODE_MASK) | ' ', 0); }

// Erases cells [from, to) of a row the way EL and ED do: a selective erase keeps the cells
// marked for it and their attributes, protect mode keeps protected cells, otherwise every cell
// becomes `space` in one fill.
void eraseSpan(TESession *s, TECell *cells, int from, int to, TECell space) {
  if (from >= to) return;
  if (!s->selectiveErase && !s->protectMode) {
    std::fill(cells + from, cells + to, space);
    return;
  }
  // Mostly no cell of the span is kept and most are erased already (a host erases selectively
  // again and again, or before it marks any cell): one pass gathers the kept bits and whether any
  // cell differs from its erased form, so that such a span is not written at all, or erased
  // without a mask. A check costs less here than the masked stores it saves, unlike a plain fill.
  constexpr uint64_t kKeepAttr = static_cast<uint64_t>(~TE_CODE_MASK) & 0xFFFFFFFFull;
  const uint64_t keptBit = s->selectiveErase ? TE_SELERASE : TE_PROTECTED;
  uint64_t any = 0, differ = 0;
  if (s->selectiveErase)
    for (int k = from; k < to; ++k) any |= cells[k], differ |= (cells[k] & ~kKeepAttr) ^ ' ';
  else
    for (int k = from; k < to; ++k) any |= cells[k], differ |= cells[k] ^ space;
  if ((any & keptBit) == 0) {
    if (differ == 0) return;
    if (s->selectiveErase)
      for (int k = from; k < to; ++k) cells[k] = (cells[k] & kKeepAttr) | ' ';
    else
      std::fill(cells + from, cells + to, space);
    return;
  }
  constexpr int kSelEraseBit = std::countr_zero(TE_SELERASE), kProtectedBit = std::countr_zero(TE_PROTECTED);
  static_assert(TE_SELERASE == 1u << kSelEraseBit && TE_PROTECTED == 1u << kProtectedBit, "one bit each");
  if (s->selectiveErase) {
    for (int k = from; k < to; ++k) {
      const TECell c = cells[k];
      const uint64_t keep = 0 - ((c >> kSelEraseBit) & 1);
      cells[k] = (c & keep) | (((c & kKeepAttr) | ' ') & ~keep);
    }
    return;
  }
  for (int k = from; k < to; ++k) {
    const TECell c = cells[k];
    const uint64_t keep = 0 - ((c >> kProtectedBit) & 1);
    cells[k] = (c & keep) | (space & ~keep);
  }
}

}  // namespace

void emGotoRC(TESession *s, int r, int c) {
  s->pendingWrap = 0;
  // The common move, a cell of a single-width line on the screen without origin mode (the
  // cursor advancing after a character): nothing below would change it.
  if (!s->originRow && !s->originCol && r >= 0 && r < s->rows + s->statusRows && c >= 0 && c < s->cols &&
      !doubleWidth(s->lineAttr[r])) {
    s->curRow = r;
    s->curCol = c;
    if (s->vid.outputOn) vidGotoXY(s, r, c);  // (which moves nothing with the output off)
    return;
  }
  int minRow, maxRow, minCol, maxCol;
  if (s->originRow || s->originCol) {
    minRow = s->marginTop, maxRow = s->marginBottom;
    minCol = s->marginLeft, maxCol = s->marginRight;
  } else {
    minRow = 0, maxRow = s->rows + s->statusRows - 1;
    minCol = 0, maxCol = s->cols - 1;
  }
  maxRow = std::min(maxRow, s->rows + s->statusRows - 1);
  maxCol = std::min(maxCol, s->cols - 1);
  int64_t rr = static_cast<int64_t>(r) + s->originRow;
  int64_t cc = static_cast<int64_t>(c) + s->originCol;
  rr = std::max<int64_t>(std::min<int64_t>(maxRow, rr), minRow);
  cc = std::max<int64_t>(std::min<int64_t>(maxCol, cc), minCol);
  // Margins come from the host: the result stays on the screen whatever they hold.
  rr = std::clamp<int64_t>(rr, 0, s->rows + s->statusRows - 1);
  cc = std::clamp<int64_t>(cc, 0, s->cols - 1);
  int width = emLineWidth(s);
  if (doubleWidth(s->lineAttr[rr]) && cc >= width) cc /= 2;
  s->curRow = static_cast<int>(std::clamp<int64_t>(rr, 0, s->rows + s->statusRows - 1));
  s->curCol = static_cast<int>(std::clamp<int64_t>(cc, 0, s->cols - 1));
  vidGotoXY(s, s->curRow, s->curCol);
}

void emLineFeed(TESession *s) {
  if (s->autoPrint) {
    setprint(s, PRINT_START);
    emPrintLine(s, s->curRow);
    setprint(s, PRINT_STOP);
  }
  if (s->regionSet) {
    if (s->curRow == s->marginBottom) {
      int col = s->curCol;
      emScrollRegion(s, s->marginTop, s->marginBottom, s->marginLeft, s->marginRight);
      s->curCol = col;
      emUpdateCursor(s);
    } else if (s->curRow < lastRow(s)) {
      ++s->curRow;
      emUpdateCursor(s);
    }
    return;
  }
  emWrapLine(s, 1);
}

void emWrapLine(TESession *s, int indexFlag) {
  if (indexFlag == 0) {
    s->curCol = s->regionSet ? s->originCol : 0;
    if (s->curRow >= 0 && s->curRow <= TE_MAX_ROWS) s->lineAttr[s->curRow] |= TE_LINE_WRAPPED;
  }
  if (s->regionSet && s->curRow == s->marginBottom) {
    emLineFeed(s);
    return;
  }
  ++s->curRow;
  if (s->curRow <= lastRow(s)) {
    emUpdateCursor(s);
    return;
  }
  if (s->noScroll || s->protectMode) {
    s->curRow = 0;
    emUpdateCursor(s);
    return;
  }
  sbAddLine(s, 0);
  emScrollUpFrom(s, 0, 1);
  s->curRow = lastRow(s);
  emUpdateCursor(s);
}

void emScrollRegion(TESession *s, int f, int t, int L, int R) {
  int last = lastRow(s);
  // The band comes from the host's margins: every index is checked against the screen.
  if (f < 0 || t < 0 || f > last || t > last) return;
  L = std::clamp(L, 0, s->cols - 1);
  R = std::clamp(R, 0, s->cols - 1);
  if (L > R) return;
  s->curRow = f;
  s->curCol = 0;
  bool partial = L != 0 || (R != 0 && R != s->cols - 1);
  if (!partial) {
    if (f <= t) {
      TECell *reuse = s->rowPtr[f];
      for (int r = f; r < t; ++r) {
        s->rowPtr[r] = s->rowPtr[r + 1];
        s->lineAttr[r] = s->lineAttr[r + 1];
      }
      s->rowPtr[t] = reuse;
    } else {
      TECell *reuse = s->rowPtr[f];
      for (int r = f; r > t; --r) {
        s->rowPtr[r] = s->rowPtr[r - 1];
        s->lineAttr[r] = s->lineAttr[r - 1];
      }
      s->rowPtr[t] = reuse;
    }
  } else if (f <= t) {
    for (int r = f; r < t; ++r) std::copy(s->rowPtr[r + 1] + L, s->rowPtr[r + 1] + R + 1, s->rowPtr[r] + L);
  } else {
    for (int r = f; r > t; --r) std::copy(s->rowPtr[r - 1] + L, s->rowPtr[r - 1] + R + 1, s->rowPtr[r] + L);
  }
  std::fill(s->rowPtr[t] + L, s->rowPtr[t] + R + 1, eraseBlank(s));
  s->lineAttr[t] = 0;
  scrMarkDirty(s, L, std::min(f, t));
  scrMarkDirty(s, R, std::max(f, t));
  vidScrollRows(s, f, t, L, R);
  s->curRow = t;
  s->curCol = 0;
}

void emBlankBand(TESession *s, int f, int t, int L, int R) {
  int last = lastRow(s);
  if (f < 0 || t < 0 || f > last || t > last) return;
  L = std::clamp(L, 0, s->cols - 1);
  R = std::clamp(R, 0, s->cols - 1);
  if (L > R) return;
  const int top = std::min(f, t), bottom = std::max(f, t);
  bool partial = L != 0 || (R != 0 && R != s->cols - 1);
  if (!partial && R != s->cols - 1) {
    // A band of column 0 alone moves whole rows but blanks one cell each time: no shortcut.
    for (int i = top; i <= bottom; ++i) emScrollRegion(s, f, t, L, R);
    return;
  }
  const TECell eb = eraseBlank(s);
  const int tail = scrBlankTailFrom(s, eb);
  if (!partial) {
    // Whole rows: those lying one after another in the store are one span; the rows of the known
    // tail hold the cell already. They carry their line attributes along, and every row that came
    // in had none.
    if (top < tail) scrFillRowStarts(s, top, std::min(bottom, tail - 1), 0, nullptr, eb);
    std::fill(s->lineAttr + top, s->lineAttr + bottom + 1, 0);
  } else {
    // The first row is filled and copied to the others: a copy moves wider words than a fill. A
    // partial band moves cells only, and only the row that is filled loses its attribute.
    const size_t n = static_cast<size_t>(R - L + 1);
    scrFillSpan(s->rowPtr[top] + L, n, eraseBlank(s));
    for (int r = top + 1; r <= bottom; ++r)
      std::memcpy(s->rowPtr[r] + L, s->rowPtr[top] + L, sizeof(TECell) * n);
  }
  s->lineAttr[t] = 0;
  scrMarkDirty(s, L, top);
  scrMarkDirty(s, R, bottom);
  // Whole blank rows down to the last, or reaching the known tail of the same cell, join it.
  if (!partial && (bottom == last || tail <= bottom + 1)) scrNoteBlankTail(s, std::min(top, tail), eb);
  vidRedrawRegion(s, top, L, bottom + 1, R + 1, 0, 0);
  s->curRow = t;
  s->curCol = 0;
}

void emScrollDownFrom(TESession *s, int r) {
  int last = lastRow(s);
  if (r < 0 || r > last) return;
  const TECell eb = eraseBlank(s);
  const TECell tailCell = s->blankTail.cell;
  const int tail = scrBlankTailFrom(s, tailCell);
  TECell *reuse = s->rowPtr[last];
  for (int i = last; i > r; --i) {
    s->rowPtr[i] = s->rowPtr[i - 1];
    s->lineAttr[i] = s->lineAttr[i - 1];
  }
  s->rowPtr[r] = reuse;
  // The last row comes in at r: blank already when the known tail holds it in the same cell.
  if (eb != tailCell || tail > last) std::fill(reuse, reuse + s->cols, eb);
  s->lineAttr[r] = 0;
  scrMarkDirty(s, 0, r);
  scrMarkDirty(s, s->cols - 1, last);
  // The known tail moves down a row with the rows; one that began above the scroll keeps its
  // start when the row that came in holds its cell.
  if (tail > r)
    scrNoteBlankTail(s, tail + 1, tailCell);
  else
    scrNoteBlankTail(s, eb == tailCell ? tail : r + 1, tailCell);
  vidScrollDown(s, r);
}

void emScrollUpFrom(TESession *s, int r, int repaint) {
  int last = lastRow(s);
  if (r < 0 || r > last) return;
  const TECell eb = eraseBlank(s);
  const int tail = scrBlankTailFrom(s, eb);
  TECell *reuse = s->rowPtr[r];
  // The rows below move up at once (a scroll of every line of a host's output comes here).
  std::memmove(s->rowPtr + r, s->rowPtr + r + 1, sizeof(TECell *) * static_cast<size_t>(last - r));
  std::memmove(s->lineAttr + r, s->lineAttr + r + 1, static_cast<size_t>(last - r));
  s->rowPtr[last] = reuse;
  // Row r comes in at the bottom: blank already when the known tail holds it.
  if (tail > r) std::fill(reuse, reuse + s->cols, eb);
  s->lineAttr[last] = 0;
  scrMarkDirty(s, 0, r);
  scrMarkDirty(s, s->cols - 1, last);
  // A known tail of the erase's cell moves up a row with the rows (from the scroll's first row
  // on), and the blank row that came in at the bottom joins it. With none known, none is noted:
  // text scrolling up one line at a time pays for the one test.
  if (tail <= last) scrNoteBlankTail(s, tail > r ? tail - 1 : tail, eb);
  if (!repaint) return;
  if (r == 0) {
    // At the bottom of the window a line feed is output, so that the video layer can gather
    // several of them into one scroll (jump scroll).
    vidGotoXY(s, last, s->vid.col < s->cols ? s->vid.col : 0);
    vidOutChar(s, '\n', 0);
  } else {
    vidScrollUp(s, r);
  }
}

void emInsertLine(TESession *s, int r) {
  if (r < 0 || r > lastRow(s)) return;
  s->curRow = r;
  s->curCol = 0;
  emUpdateCursor(s);
  emScrollDownFrom(s, r);
}

void emDeleteLine(TESession *s, int r) {
  if (r < 0 || r > lastRow(s)) return;
  s->curRow = r;
  s->curCol = 0;
  emUpdateCursor(s);
  emScrollUpFrom(s, r, 1);
}

void emInsertChars(TESession *s, int ch, int, int advance) {
  int end = spanEnd(s);
  if (end < 0) {
    if (s->protectMode) emBell(s);
    return;
  }
  TECell *cells = row(s, s->curRow);
  int c = s->curCol;
  if (end - c > 1) std::copy_backward(cells + c, cells + end - 1, cells + end);
  cells[c] = TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | (ch & TE_CODE_MASK), 0);
  markRow(s, s->curRow, c, end - 1);
  redrawRow(s, s->curRow, c, end - 1);
  s->curCol = std::min(c + advance, emLineWidth(s) - 1);
  emUpdateCursor(s);
}

void emInsertBlanks(TESession *s, int count) {
  TECell *cells = row(s, s->curRow);
  const int c = s->curCol;
  // In protect mode each insert looks for its span again (and rings on a protected cell), so
  // those keep the one-at-a-time road.
  if (s->protectMode || !cells || c < 0 || c >= emLineWidth(s)) {
    for (int i = 0; i < count; ++i) emInsertChars(s, ' ', 0, 0);
    return;
  }
  const int end = emLineWidth(s);
  const int n = std::min(count, end - c);
  if (n <= 0) return;
  if (end - c > n) std::copy_backward(cells + c, cells + end - n, cells + end);
  std::fill(cells + c, cells + c + n, TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | ' ', 0));
  markRow(s, s->curRow, c, end - 1);
  redrawRow(s, s->curRow, c, end - 1);
  emUpdateCursor(s);
}

size_t emInsertRun(TESession *s, const uint8_t *bytes, size_t count, int set,
                   size_t (*measure)(const uint8_t *bytes, size_t count)) {
  if (!measure) measure = emPrintableRun;
  const int width = emLineWidth(s);
  const int end = spanEnd(s);
  TECell *cells = row(s, s->curRow);
  const int c = s->curCol;
  if (!cells || end < 0 || s->pendingWrap) return 0;
  const uint32_t attr = static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK;
  if (c == width - 1 && end == width) {
    // On the last column the cursor stays: each character replaces the one before it there.
    const int n = static_cast<int>(measure(bytes, count));
    if (n <= 0) return 0;
    cells[c] = TEMakeCell(attr | (static_cast<uint32_t>(set + bytes[n - 1]) & TE_CODE_MASK), 0);
    markRow(s, s->curRow, c, c);
    redrawRow(s, s->curRow, c, c);
    emUpdateCursor(s);
    return static_cast<size_t>(n);
  }
  // Short of the line's last column (where the cursor stops) and of the span's end.
  const int room = std::min(width - 1, end - 1) - c;
  if (room <= 0) return 0;
  const int n = static_cast<int>(measure(bytes, std::min(count, static_cast<size_t>(room))));
  if (n <= 0) return 0;
  std::copy_backward(cells + c, cells + end - n, cells + end);
  for (int k = 0; k < n; ++k)
    cells[c + k] = TEMakeCell(attr | (static_cast<uint32_t>(set + bytes[k]) & TE_CODE_MASK), 0);
  markRow(s, s->curRow, c, end - 1);
  redrawRow(s, s->curRow, c, end - 1);
  s->curCol = c + n;
  emUpdateCursor(s);
  return static_cast<size_t>(n);
}

void emDeleteChars(TESession *s, int count) {
  int end = spanEnd(s);
  if (end < 0) {
    if (s->protectMode) emBell(s);
    return;
  }
  TECell *cells = row(s, s->curRow);
  int c = s->curCol;
  int n = std::clamp(count, 0, end - c);
  if (n > 0) {
    std::copy(cells + c + n, cells + end, cells + c);
    std::fill(cells + end - n, cells + end, blank(s));
  }
  markRow(s, s->curRow, c, end - 1);
  redrawRow(s, s->curRow, c, end - 1);
  emUpdateCursor(s);
}

void emEraseChars(TESession *s, int r, int c, int count) {
  TECell *cells = row(s, r);
  if (!cells || c < 0 || c >= s->cols) return;
  s->curRow = r;
  s->curCol = c;
  int width = emLineWidth(s);
  int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(c) + std::max(0, count), width));
  emUpdateCursor(s);
  const TECell space = blank(s);
  if (!s->protectMode) {
    if (c < end) std::fill(cells + c, cells + end, space);
  } else {
    for (int i = c; i < end; ++i)
      if (!(TECellAttr(cells[i]) & TE_PROTECTED)) cells[i] = space;
  }
  markRow(s, r, c, end - 1);
  redrawRow(s, r, c, end - 1);
  emUpdateCursor(s);
}

void emEraseInLine(TESession *s, int r, int c, int resetLine) {
  TECell *cells = row(s, r);
  if (!cells || c < 0 || c >= s->cols) return;
  s->curRow = r;
  s->curCol = c;
  emUpdateCursor(s);
  if (c == 0 && resetLine) s->lineAttr[r] = 0;
  if (!s->protectMode && !s->selectiveErase) scrEndContinuation(s, r, r);
  eraseSpan(s, cells, c, s->cols, blank(s));
  markRow(s, r, c, s->cols - 1);
  if (s->protectMode || s->selectiveErase)
    redrawRow(s, r, c, s->cols - 1);
  else {
    vidClearToEol(s, r, c);
    vidRefreshOverlay(s);
  }
  emUpdateCursor(s);
}

void emEraseToEnd(TESession *s, int r, int c) { emEraseInLine(s, r, c, 1); }

void emEraseToCursor(TESession *s, int r, int c, int resetLine) {
  TECell *cells = row(s, r);
  if (!cells) return;
  c = std::min(c, s->cols - 1);
  if (c < 0 || (c == 0 && s->curCol == 0)) return;
  s->curRow = r;
  s->curCol = 0;
  emUpdateCursor(s);
  if (c == emLineWidth(s) - 1 && resetLine) s->lineAttr[r] = 0;
  eraseSpan(s, cells, 0, c + 1, blank(s));
  markRow(s, r, 0, c);
  redrawRow(s, r, 0, c);
  s->curCol = c;
  emUpdateCursor(s);
}

void emEraseStartOfLine(TESession *s, int r, int c) { emEraseToCursor(s, r, c, 1); }

void emEraseBelow(TESession *s, int r, int c) {
  if (!row(s, r) || c < 0 || c >= s->cols) return;
  if (s->clearToScrollBack)
    for (int i = 0; i < s->rows; ++i) sbAddLine(s, i);
  s->curRow = r;
  s->curCol = c;
  // Recorded, nothing below draws at the window's cursor: the move at the end is the one that
  // counts (a host that erases below again and again pays for one).
  if (s->vid.outputOn && vidRecording(s))
    s->pendingWrap = 0;
  else
    emUpdateCursor(s);
  const TECell space = blank(s);
  const int last = lastRow(s);
  if (c == 0) s->lineAttr[r] = 0;
  if (r < last) std::fill(s->lineAttr + r + 1, s->lineAttr + last + 1, 0);
  // The rows of the known blank tail hold the space already, which no kind of erase changes: a
  // host that erases below again and again, with a few characters between, pays for the rows
  // those reached.
  const int tail = scrBlankTailFrom(s, space);
  const bool plain = !s->selectiveErase && !s->protectMode;
  if (r < tail) {
    if (plain) {
      // Every cell becomes the space: the rows that lie one after another in the store are one
      // span, filled by block copies.
      scrFillRowStarts(s, r, tail - 1, c, nullptr, space);
    } else {
      for (int i = r; i < tail; ++i) eraseSpan(s, s->rowPtr[i], i == r ? c : 0, s->cols, space);
    }
  }
  scrMarkDirty(s, 0, r);
  scrMarkDirty(s, s->cols - 1, lastRow(s));
  // A selective or protected erase may keep cells: only the tail known before stays known.
  scrNoteBlankTail(s, plain ? std::min(tail, c == 0 ? r : r + 1) : tail, space);
  if (s->selectiveErase || s->protectMode)
    vidRedrawRegion(s, r, c, lastRow(s) + 1, s->cols, 0, 0);
  else
    vidClearToEos(s, r, c);
  emUpdateCursor(s);
}

void emClearScreen(TESession *s) { emClearScreenEx(s, s->clearToScrollBack); }

void emClearScreenEx(TESession *s, int save) {
  if (save)
    for (int i = 0; i < s->rows; ++i) sbAddLine(s, i);
  s->pendingWrap = 0;
  emSetAttr(s, emEraseCell(s));
  TECell b = TEMakeCell(emEraseCell(s) | ' ', 0) | s->eraseBits;
  if (!s->selectiveErase) {
    vidClearWindow(s);
    memset(s->lineAttr, 0, sizeof s->lineAttr);
    s->curRow = s->curCol = 0;
    bool whole = true;
    for (int i = 0; i <= lastRow(s); ++i)
      if (s->rowPtr[i])
        std::fill(s->rowPtr[i], s->rowPtr[i] + s->cols, b);
      else
        whole = false;
    if (whole)
      scrNoteBlankTail(s, 0, b);
    else
      scrForgetBlankTail(s);
  } else {
    scrForgetBlankTail(s);
    for (int i = 0; i <= lastRow(s); ++i) {
      TECell *cells = s->rowPtr[i];
      if (!cells) continue;
      for (int k = 0; k < s->cols; ++k)
        if (!selectiveKeeps(cells[k])) cells[k] = selectiveSpace(cells[k]);
    }
    s->curRow = s->curCol = 0;
    vidRedrawScreen(s);
  }
  s->dirty = RECT{0, 0, s->cols - 1, lastRow(s)};
  emUpdateCursor(s);
  vidRefreshOverlay(s);
}

void emFillScreen(TESession *s, int ch) {
  emClearScreenEx(s, 0);
  scrFill(s, TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | (ch & TE_CODE_MASK), 0));
  vidRedrawScreen(s);
}

void emSetPageLength(TESession *s, int n) {
  n = std::clamp(n, 1, TE_MAX_ROWS);
  if (n != s->rows) {
    if (n < s->vid.winRows && n < s->rows) emEraseBelow(s, n, 0);
    TESetScreenSize(s, n + s->statusRows, s->vid.winCols > 0 ? s->vid.winCols : s->cols, 1);
  }
  emClearScreenEx(s, 0);
}

void emPutCells(TESession *s, const TECell *cells, int first, int last) {
  TECell *dst = row(s, s->curRow);
  if (!dst || !cells) return;
  first = std::max(0, first);
  last = std::min(last, s->cols - 1);
  int saveCol = s->curCol;
  for (int c = first; c <= last; ++c) {
    dst[c] = cells[c - first];
    emDrawCell(s, dst[c], s->curRow, c);
  }
  markRow(s, s->curRow, first, last);
  s->curCol = saveCol;
  emUpdateCursor(s);
}

void emDrawCell(TESession *s, TECell cell, int r, int c) {
  if (!s->vid.outputOn) return;
  if (s->vid.row != r || s->vid.col != c) vidGotoXY(s, r, c);
  // The drawing attribute changes only with the cell's attribute bits: a run goes on otherwise.
  uint64_t a = cell & kVidDrawBits;
  if (a != s->vid.lastDrawAttr) vidUseDrawAttr(s, cell);
  emPutCellAttr(s, cell);
}

void emPutCellAttr(TESession *s, TECell cell) {
  if (!s->vid.outputOn || vidRecordCell(s, cell)) return;
  TECell ov = TEGetOverlayCell(s, s->vid.col, s->vid.row);
  if (ov) {
    vidUseDrawAttr(s, ov);
    cell = ov;
  }
  vidOutCell(s, TECellAttr(cell), TECellUnicode(cell));
}

void emSaveAttrState(TESession *s, TEAttrSave *save) {
  save->curAttr = s->curAttr;
  save->eraseBits = s->eraseBits;
  save->protectMode = s->protectMode;
  save->familyAttr[0] = s->familyAttr[0];
  save->familyAttr[1] = s->familyAttr[1];
  s->eraseBits = 0;
  s->protectMode = 0;
  s->familyAttr[0] = s->familyAttr[1] = 0;
  s->curAttr = emEraseCell(s);
}

void emRestoreAttrState(TESession *s, const TEAttrSave *save) {
  s->eraseBits = save->eraseBits;
  s->protectMode = save->protectMode;
  s->familyAttr[0] = save->familyAttr[0];
  s->familyAttr[1] = save->familyAttr[1];
  s->curAttr = save->curAttr;
  s->vid.lastDrawAttr = ~0ull;
  vidSetDrawAttr(s, s->curAttr);
}

int emPrintLine(TESession *s, int r) {
  TECell *cells = row(s, r);
  if (!cells) return -1;
  // No printer is printing: every byte would be dropped (tprint), so the row is not converted.
  // A host that asks for print after print costs no more than its sequences.
  if (s->printers[std::clamp(s->curPrinter, 0, 5)].state < 2) return 0;
  int n = doubleWidth(s->lineAttr[r]) ? std::min(40, s->cols) : s->cols;
  char bytes[8];
  for (int c = 0; c < n; ++c) {
    int k = TECellBytes(s, cells[c], bytes);
    for (int i = 0; i < k; ++i) tprint(s, static_cast<unsigned char>(bytes[i]));
  }
  tprint(s, '\r');
  tprint(s, '\n');
  return 0;
}

int emPrintScreen(TESession *s) {
  // No printer set up and none printing: the start and the end of the print change nothing and
  // every byte would be dropped (setprint, tprint). A host that asks for print after print of
  // the screen costs no more than its sequences.
  const TEPrinterSlot &current = s->printers[std::clamp(s->curPrinter, 0, 5)];
  if (current.type == 0 && current.state < 2) return 0;
  TEPrinterSlot &p = s->printers[s->curPrinter];
  int saved = p.state;
  int r = setprint(s, PRINT_START);
  if (r) return r;
  int from = s->printExtent == 0 ? s->marginTop : 0;
  int to = s->printExtent == 0 ? s->marginBottom : s->rows - 1;
  // No printer is printing (setprint found none to start): every row would be dropped.
  if (s->printers[std::clamp(s->curPrinter, 0, 5)].state >= 2)
    for (int i = from; i <= to; ++i) emPrintLine(s, i);
  if (s->printFormFeed) tprint(s, 12);
  if (saved == 0)
    setprint(s, PRINT_CLOSE);
  else if (saved == 1)
    setprint(s, PRINT_STOP);
  return 0;
}

void emBell(TESession *s) { vidBell(s); }

void emPutChar(TESession *s, uint32_t code, uint32_t unicode) {
  if (s->pendingWrap) {
    s->pendingWrap = 0;
    if (s->autoWrap) emWrapLine(s, 0);
  }
  TECell *cells = row(s, s->curRow);
  if (!cells) return;
  int width = emLineWidth(s);
  s->curCol = std::clamp(s->curCol, 0, width - 1);
  TECell cell =
      TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | (code & TE_CODE_MASK), unicode);
  cells[s->curCol] = cell;
  scrMarkDirty(s, s->curCol, s->curRow);
  emDrawCell(s, cell, s->curRow, s->curCol);
  if (s->curCol + 1 >= width) {
    if (s->features & TEF_DEFERRED_WRAP)
      s->pendingWrap = 1;
    else if (s->autoWrap)
      emWrapLine(s, 0);
  } else {
    ++s->curCol;
  }
}

namespace {
// The cells of a run drawn one by one; out of line, so that the run recorded in one piece saves
// no registers for the loop.
__attribute__((noinline)) void drawRunCells(TESession *s, const TECell *cells, int r, int first, int n) {
  for (int k = 0; k < n; ++k) emDrawCell(s, cells[k], r, first + k);
}

// The run's other ways: in one piece where it shares its drawing attribute, or drawn now in one
// loop; else cell by cell.
__attribute__((noinline)) void drawRunOther(TESession *s, const TECell *cells, int r, int first, int n,
                                            bool mixed) {
  if (mixed ? !vidRecording(s) && vidRecordCells(s, r, first, n, cells[0])
            : vidRecordCells(s, r, first, n, cells[0]) != 0)
    return;
  drawRunCells(s, cells, r, first, n);
}
}  // namespace

void emRunDraw(TESession *s, int n) {
  const int r = s->curRow, first = s->curCol;
  const TECell *cells = s->rowPtr[r] + first;
  // Recording draws nothing now: the paint reads the cells. It takes the span in one piece
  // when the cells share what drawing them one by one would select once.
  const uint64_t a = cells[0];
  uint64_t differ = 0;
  if (n <= 4) {
    // A hostile stream prints a run of a byte or two between its sequences: no set-up.
    for (int k = 1; k < n; ++k) differ |= cells[k] ^ a;
  } else {
    // The differences are gathered without an early exit: long runs are mostly uniform, and
    // the loop without a branch per cell, four cells a step in separate words, is vectorised
    // without waiting on one word.
    uint64_t d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    int k = 1;
    for (; k + 4 <= n; k += 4) {
      d0 |= cells[k] ^ a;
      d1 |= cells[k + 1] ^ a;
      d2 |= cells[k + 2] ^ a;
      d3 |= cells[k + 3] ^ a;
    }
    for (; k < n; ++k) d0 |= cells[k] ^ a;
    differ = d0 | d1 | d2 | d3;
  }
  // The path a flood takes ends in calls at most, so that it saves no registers.
  if ((differ & kVidDrawBits) == 0 && vidRecordableRun(s, r, first, n, a)) return vidRecordRun(s, r, first, n);
  return drawRunOther(s, cells, r, first, n, (differ & kVidDrawBits) != 0);
}

size_t emPrintableRun(const uint8_t *bytes, size_t count) {
  size_t n = 0;
  while (n < count && static_cast<uint8_t>(bytes[n] - 0x20) < 0x5F) ++n;
  return n;
}
