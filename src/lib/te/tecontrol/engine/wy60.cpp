// Wyse 60 family: the shared Wyse routines (cursor functions, protected fields, clears, labels,
// block transmission, the print watcher) and the Wyse 60 interpreter and keyboard.
#include "te/tecontrol/engine/wy60.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/video.h"
#include "te/tecontrol/engine/wy60ops.h"
#include "util/trace.h"

const TEModelEntry wy60ModelTable[] = {
    {"wyse60", "wyse60", WY60_24, 0x6},
    {"wyse60-25", "wyse60-25", WY60_25, 0x5},
};
const int wy60ModelCount = 2;

const TEEmulatorOps wy60EmulatorOps = {wy60input, wy60key, wy60keyaction, wy60reset, wy60InputBlock, true};

// ---- the mode block ------------------------------------------------------------------------------

namespace {
constexpr int kEsc = 0x1B, kCr = 0x0D;
}  // namespace

void wyFreeModes(TESession *s) {
  delete static_cast<WyModes *>(s->family);
  s->family = nullptr;
}

WyModes *wyMakeModes(TESession *s) {
  if (s->familyFree != wyFreeModes || !s->family) {
    if (s->familyFree) s->familyFree(s);
    s->family = new WyModes();
    s->familyFree = wyFreeModes;
  }
  return static_cast<WyModes *>(s->family);
}

// ---- cells ---------------------------------------------------------------------------------------

void wyPutCell(TESession *s, int row, int col, uint32_t attr, uint32_t unicode) {
  scrPutCell(s, col, row, attr, unicode);
  emDrawCell(s, TEMakeCell(attr, unicode), row, col);
}

bool wyProtected(TESession *s, int row, int col) {
  return (TECellAttr(scrGetCell(s, col, row)) & TE_PROTECTED) != 0;
}

void wySendReport(TESession *s, const char *bytes, int length) {
  emXmitBytes(s, bytes, length);
}

void wyLockKeyboard(TESession *s, int locked) {
  wyModes(s)->keyboardLocked = locked;
  // Only a change is an event: each one ends the block being fed, and a host that repeats the
  // lock (or a stream of noise holding it) would otherwise stop the feed at every repeat.
  if (s->keyboardLockShown != (locked != 0)) TEFireCapture(s, 7, locked);
}

void wyRequestEmulation(TESession *s, int number) {
  s->emulationWanted = number;
  s->familyScratch = 1;
}

void wyPrintScreen(TESession *s) {
  emPrintScreen(s);
  const int end = wyModes(s)->printEnd;
  if (end >= 0 && end < 256) emXmitChar(s, end);
}

// ---- cursor functions ----------------------------------------------------------------------------

namespace {

int cellCount(const TESession *s) { return wyMainRows(s) * s->cols; }
int cursorIndex(const TESession *s) {
  return std::min(s->curRow, wyMainRows(s) - 1) * s->cols + std::min(s->curCol, s->cols - 1);
}
bool protectedAt(TESession *s, int index) { return wyProtected(s, index / s->cols, index % s->cols); }
void gotoIndex(TESession *s, int index) { emGotoRC(s, index / s->cols, index % s->cols); }
int stepIndex(const TESession *s, int index, int dir) {
  const int n = cellCount(s);
  return ((index + dir) % n + n) % n;
}

void tabStop(TESession *s, bool forward) {
  const int cols = s->cols;
  if (forward) {
    for (int c = s->curCol + 1; c < cols; ++c)
      if (s->tabStops[c]) {
        emGotoRC(s, s->curRow, c);
        return;
      }
    // Past the last stop: the start of the next row, scrolling on the last one.
    s->curCol = 0;
    emWrapLine(s, 1);
    emUpdateCursor(s);
    return;
  }
  int row = s->curRow, col = s->curCol;
  if (col == 0) {
    row = row > 0 ? row - 1 : wyMainRows(s) - 1;
    col = cols;
  }
  for (int c = col - 1; c > 0; --c)
    if (s->tabStops[c]) {
      emGotoRC(s, row, c);
      return;
    }
  emGotoRC(s, row, 0);
}

}  // namespace

namespace {

// The first of n cells that is not protected (n when all are). Most rows of a protected screen
// are protected throughout: blocks of eight cells are ANDed together without a branch per cell,
// and the search stops at the first block that holds an unprotected one (the cell at the cursor
// is often one).
int firstUnprotected(const TECell *cells, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const TECell a = (cells[k] & cells[k + 1]) & (cells[k + 2] & cells[k + 3]) &
                     (cells[k + 4] & cells[k + 5]) & (cells[k + 6] & cells[k + 7]);
    if (!(TECellAttr(a) & TE_PROTECTED)) break;
  }
  for (; k < n; ++k)
    if (!(TECellAttr(cells[k]) & TE_PROTECTED)) return k;
  return n;
}

// The first of n cells that is protected (n when none is), blocks of eight ORed together first.
int firstProtected(const TECell *cells, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const TECell a = (cells[k] | cells[k + 1]) | (cells[k + 2] | cells[k + 3]) |
                     (cells[k + 4] | cells[k + 5]) | (cells[k + 6] | cells[k + 7]);
    if (TECellAttr(a) & TE_PROTECTED) break;
  }
  for (; k < n; ++k)
    if (TECellAttr(cells[k]) & TE_PROTECTED) return k;
  return n;
}

// Whether any of n cells is protected: the cells ORed together, eight a step, without a branch
// per cell (a clear of the unprotected cells asks it of every row).
bool anyProtected(const TECell *cells, int n) { return (TECellAttr(scrOrCells(cells, n)) & TE_PROTECTED) != 0; }

// Each of n cells that is not protected takes `cell`; the protected ones keep theirs. Two cells
// a register, the cell chosen by a mask of the protected bit rather than by a branch, which
// varies from cell to cell.
void fillUnprotectedSpan(TECell *cells, int n, TECell cell) {
  int k = 0;
#if defined(__SSE2__)
  // The protected bit is one of the attribute (the low half of a cell): its 32-bit compare,
  // copied over the high half, is the cell's mask.
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(TEMakeCell(TE_PROTECTED, 0)));
  const __m128i with = _mm_set1_epi64x(static_cast<long long>(cell));
  auto one = [&](TECell *at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i low = _mm_cmpeq_epi32(_mm_and_si128(v, bit), bit);
    const __m128i keep = _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 2, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, with)));
  };
  for (; k + 8 <= n; k += 8) one(cells + k), one(cells + k + 2), one(cells + k + 4), one(cells + k + 6);
  for (; k + 2 <= n; k += 2) one(cells + k);
#endif
  for (; k < n; ++k) {
    const TECell keep = (TECellAttr(cells[k]) & TE_PROTECTED) ? ~TECell{0} : TECell{0};  // all ones where protected
    cells[k] = (cells[k] & keep) | (cell & ~keep);
  }
}

// Whether the protected span remembered by the search below still holds: the same print run
// and every row of it on the buffer it was on (a scroll or a moved line breaks it).
bool protectedSpanHolds(TESession *s, const WyModes *f) {
  if (!f->protectedSpan || f->protectedSpanRun != s->printRun || f->insertMode) return false;
  const int cols = s->cols, first = f->protectedFrom / cols, last = (f->protectedTo - 1) / cols;
  for (int r = first; r <= last; ++r)
    if (scrGetRow(s, r) != f->protectedRows[r - first]) return false;
  return true;
}

void rememberProtectedSpan(TESession *s, WyModes *f, int from, int to) {
  if (to <= from || f->insertMode) return;
  const int cols = s->cols, first = from / cols, last = (to - 1) / cols;
  for (int r = first; r <= last; ++r) f->protectedRows[r - first] = scrGetRow(s, r);
  f->protectedSpan = true;
  f->protectedSpanRun = s->printRun;
  f->protectedFrom = from;
  f->protectedTo = to;
}

// The forward search: the first unprotected cell from `start` on in reading order, wrapping at
// the end of the screen; -1 when every cell is protected. Spans of protected cells it crosses
// are remembered, so that writes in protect mode over a mostly protected screen do not look at
// the same cells again for every character.
int nextUnprotected(TESession *s, WyModes *f, int start) {
  const int n = cellCount(s), cols = s->cols;
  const bool span = protectedSpanHolds(s, f);
  int p = start, left = n, from = start;
  while (left > 0) {
    if (span && p >= f->protectedFrom && p < f->protectedTo) {
      from = std::min(from, f->protectedFrom);
      const int skip = std::min(f->protectedTo - p, left);
      p += skip, left -= skip;
      if (p == n) p = 0, from = 0;
      continue;
    }
    const TECell *cells = scrGetRow(s, p / cols);
    const int c = p % cols, width = std::min(left, cols - c);
    const int k = cells ? firstUnprotected(cells + c, width) : 0;
    if (k < width) {
      rememberProtectedSpan(s, f, from, p + k);
      return p + k;
    }
    p += width, left -= width;
    if (p == n) p = 0, from = 0;
  }
  return -1;
}

}  // namespace

void wy60skipprotected(TESession *s, int forward) {
  if (!s->protectMode || wyOnStatusLine(s)) return;
  WyModes *f = wyModes(s);
  if (f->allProtected && f->allProtectedRun == s->printRun) {
    emGotoRC(s, 0, 0);
    return;
  }
  const int n = cellCount(s), cols = s->cols;
  const int start = cursorIndex(s);
  if (forward) {
    // The cursor's own cell unprotected (the common case after a character): the search finds it
    // first, as no remembered protected span holds it, and the cursor stays.
    if (s->curRow >= 0 && s->curRow < wyMainRows(s) && s->curCol >= 0 && s->curCol < cols) {
      const TECell *at = scrGetRow(s, s->curRow);
      if (at && !(TECellAttr(at[s->curCol]) & TE_PROTECTED)) return;
    }
    const int q = nextUnprotected(s, f, start);
    if (q >= 0) {
      if (q != start || s->curCol >= cols) gotoIndex(s, q);
      return;
    }
  } else {
    // Row by row back from the cursor, wrapping at the start of the screen.
    for (int i = 0, p = start; i < n;) {
      const int r = p / cols, c = p % cols;
      const TECell *cells = scrGetRow(s, r);
      const int span = std::min(n - i, c + 1);
      for (int k = 0; k < span; ++k)
        if (!cells || !(TECellAttr(cells[c - k]) & TE_PROTECTED)) {
          const int q = r * cols + c - k;
          if (q != start || s->curCol >= cols) gotoIndex(s, q);
          return;
        }
      i += span;
      p = stepIndex(s, r * cols, -1);
    }
  }
  emGotoRC(s, 0, 0);
  f->allProtected = true;
  f->allProtectedRun = s->printRun;
}

namespace {
// How many cells from `start` on in reading order (wrapping at the end of the screen, at most
// `limit`) are protected (or, for wantProtected false, unprotected) one after the other; whole
// rows of them are told at once.
int protectionRun(TESession *s, int start, int limit, bool wantProtected) {
  const int n = cellCount(s), cols = s->cols;
  int p = start, len = 0;
  while (len < limit) {
    const TECell *cells = scrGetRow(s, p / cols);
    const int c = p % cols, width = std::min(limit - len, cols - c);
    int k = 0;
    if (!cells) {
      k = wantProtected ? 0 : width;  // cells off the store count as unprotected
    } else if (wantProtected) {
      k = firstUnprotected(cells + c, width);
    } else {
      k = firstProtected(cells + c, width);
    }
    len += k;
    if (k < width) break;
    p += width;
    if (p == n) p = 0;
  }
  return len;
}
}  // namespace

void wy60nextfield(TESession *s) {
  const int n = cellCount(s);
  int p = cursorIndex(s), i = 0;
  // Leave the field the cursor is in, then the protected text after it.
  const int field = protectionRun(s, p, n, false);
  i += field, p = (p + field) % n;
  const int protectedText = protectionRun(s, p, n - i, true);
  i += protectedText, p = (p + protectedText) % n;
  const bool sawProtected = protectedText > 0;
  if (i < n) {
    gotoIndex(s, p);
  } else if (sawProtected) {
    emGotoRC(s, 0, 0);  // every cell protected
  } else {
    tabStop(s, true);  // no protected text at all: an ordinary tab
  }
}

void wy60prevfield(TESession *s) {
  const int n = cellCount(s);
  int p = stepIndex(s, cursorIndex(s), -1), i = 0;
  while (i < n && protectedAt(s, p)) p = stepIndex(s, p, -1), ++i;
  if (i >= n) {
    emGotoRC(s, 0, 0);
    return;
  }
  // Back to the first cell of that unprotected run.
  while (i < n && !protectedAt(s, stepIndex(s, p, -1))) p = stepIndex(s, p, -1), ++i;
  if (i >= n) {
    tabStop(s, false);
    return;
  }
  gotoIndex(s, p);
}

void wy60tabfield(TESession *s, int forward) {
  if (forward)
    wy60nextfield(s);
  else
    wy60prevfield(s);
}

void wy60return(TESession *s, bool skip) {
  skip = skip && s->protectMode;
  s->pendingWrap = 0;
  WyModes *f = wyModes(s);
  f->insertWrapHeld = 0;
  emGotoRC(s, s->curRow, 0);
  if (f->newLineMode) emLineFeed(s);
  if (skip) wy60skipprotected(s, 1);
}

void wy60linefeed(TESession *s) {
  s->pendingWrap = 0;
  wyModes(s)->insertWrapHeld = 0;
  emLineFeed(s);
  if (s->protectMode) wy60skipprotected(s, 1);
}

void wy60movecursor(TESession *s, int function) {
  const bool skip = (function & WY_SKIP) && s->protectMode;
  const int rows = wyMainRows(s), cols = s->cols;
  switch (function & 0xF) {
    case WY_CR:
      wy60return(s, skip);
      return;
    case WY_LF:
      wy60linefeed(s);
      return;
    default:
      break;
  }
  s->pendingWrap = 0;
  wyModes(s)->insertWrapHeld = 0;
  switch (function & 0xF) {
    case WY_UP:
      emGotoRC(s, s->curRow > 0 ? s->curRow - 1 : rows - 1, s->curCol);
      break;
    case WY_DOWN:
      emGotoRC(s, s->curRow < rows - 1 ? s->curRow + 1 : 0, s->curCol);
      break;
    case WY_RIGHT:
      if (s->curCol < cols - 1)
        emGotoRC(s, s->curRow, s->curCol + 1);
      else
        emGotoRC(s, s->curRow < rows - 1 ? s->curRow + 1 : 0, 0);
      if (skip) wy60skipprotected(s, 1);
      break;
    case WY_LEFT:
      if (s->curCol > 0)
        emGotoRC(s, s->curRow, s->curCol - 1);
      else
        emGotoRC(s, s->curRow > 0 ? s->curRow - 1 : rows - 1, cols - 1);
      if (skip) wy60skipprotected(s, 0);
      break;
    case WY_TAB:
      if (skip)
        wy60nextfield(s);
      else
        tabStop(s, true);
      break;
    case WY_BACKTAB:
      if (skip)
        wy60prevfield(s);
      else
        tabStop(s, false);
      break;
    case WY_HOME:
      emGotoRC(s, 0, 0);
      if (skip) wy60skipprotected(s, 1);
      break;
    case WY_NEWLINE:
      emGotoRC(s, s->curRow, 0);
      emLineFeed(s);
      break;
    case WY_REVERSE_LF:
      if (s->curRow > 0) {
        emGotoRC(s, s->curRow - 1, s->curCol);
      } else {
        const int col = s->curCol;
        emScrollDownFrom(s, 0);
        emGotoRC(s, 0, col);
      }
      break;
    default:
      break;
  }
}

// ---- clears --------------------------------------------------------------------------------------

namespace {
uint32_t fillAttr(TESession *s) {
  return (emEraseCell(s) & ~TE_CODE_MASK) | (static_cast<uint32_t>(s->fillChar) & TE_CODE_MASK);
}
void fillCells(TESession *s, uint32_t attr, bool spareProtected) {
  const int rows = std::min(wyMainRows(s), s->rows + s->statusRows);
  if (!spareProtected) {
    // Every cell takes the same value: whole rows at once, the dirty area marked once. The ends
    // of rows known to hold that value already (the blank parts of the rows) are not written
    // again.
    const TECell cell = TEMakeCell(attr, 0);
    WyModes *f = wyModes(s);
    const bool known = f->blankKept && wyBlankMemoHolds(s, f) && f->blankCell == cell && rows == s->rows;
    // Rows known to hold the cell are not written again, not even when held back; where
    // nothing is known, the fill is held back when it may be.
    if (known) {
      wyFilledOverHeld(s, f, cell);
      scrFillRowStarts(s, 0, rows - 1, 0, f->blankFromCol, cell);
    } else if (rows != s->rows || !wyHoldFill(s, f, 0, cell)) {
      wyWriteAllHeld(s, f);
      scrFillRowStarts(s, 0, rows - 1, 0, nullptr, cell);
    }
    scrEndContinuation(s, 0, rows - 1);
    if (rows > 0 && s->cols > 0) {
      scrMarkDirty(s, 0, 0);
      scrMarkDirty(s, s->cols - 1, rows - 1);
    }
    if (rows == s->rows && f->blankKept) {
      f->blankValid = true;
      f->blankRun = s->printRun;
      // Only the rows of the screen: the memo holds for blankRows rows, and every write that
      // makes it hold again sets all of them.
      std::fill(f->blankFromCol, f->blankFromCol + rows, 0);
      f->blankRowsFrom = 0;
      f->blankCols = s->cols;
      f->blankRows = s->rows;
      f->blankCell = cell;
    } else {
      f->blankValid = false;
    }
  } else {
    // Row by row; the dirty area is the one the cells written one by one would mark. A row
    // without a protected cell (the cells ORed together tell) takes the cell throughout at once;
    // in the others every cell is written without a branch on whether it is protected, which
    // varies from cell to cell, its first and last unprotected ones found before.
    WyModes *f = wyModes(s);
    f->blankValid = false;
    wyWriteAllHeld(s, f);  // the protected cells are looked at
    const TECell cell = TEMakeCell(attr, 0);
    const int cols = s->cols;
    for (int r = 0; r < std::min(wyMainRows(s), s->rows + s->statusRows); ++r) {
      TECell *cells = scrGetRow(s, r);
      if (!cells || cols <= 0) continue;
      int first = 0, last = cols - 1;
      if (!anyProtected(cells, cols)) {
        scrFillSpan(cells, static_cast<size_t>(cols), cell);
      } else {
        first = firstUnprotected(cells, cols);
        if (first == cols) continue;  // every cell protected: nothing written
        while (TECellAttr(cells[last]) & TE_PROTECTED) --last;
        fillUnprotectedSpan(cells + first, last + 1 - first, cell);
      }
      scrMarkDirty(s, first, r);
      scrMarkDirty(s, last, r);
    }
  }
  vidRedrawScreen(s);
}
void dropWriteProtect(TESession *s) {
  WyModes *f = wyModes(s);
  s->curAttr &= ~static_cast<uint64_t>(f->protectDisplay | TE_PROTECTED);
  f->writeProtect = 0;
}
}  // namespace

void wyWriteHeldRows(TESession *s, WyModes *f, int row) {
  const int end = std::min(row + 1, f->heldEnd);
  if (f->heldFrom < end) scrFillRowStarts(s, f->heldFrom, end - 1, 0, nullptr, f->heldCell);
  if (end >= f->heldEnd) {
    f->heldFrom = TE_MAX_ROWS + 1;
    f->heldEnd = 0;
  } else {
    f->heldFrom = std::max(f->heldFrom, end);
  }
}

bool wyHoldFillNow(TESession *s, WyModes *f, int top, TECell cell) {
  const int rows = s->rows, cols = s->cols;
  // A painting that draws at once reads the cells it draws: with a window drawn at once or a
  // painter's context every cell may be read, without one only the last (vidPaintBlankTail),
  // which is written here. A window whose output is recorded reads the cells when its frame is
  // painted, after the block (which writes the held rows before it returns); only its first
  // paint is done at once, wherever it comes.
  const TEVideo &v = s->vid;
  const bool paintsNow = v.outputOn && (v.paintDC || (v.hwnd && !(vidRecords(s) && v.paintedMargin >= 0)));
  if (!f->heldLive || f->memosOff || top < 0 || top >= rows || rows > TE_MAX_ROWS || cols <= 0 || paintsNow)
    return false;
  // Held back only where the rows are known to hold another fill's cell, as when a host
  // clears and erases in turn with a few characters between: those rows are mostly filled
  // again before anything looks at them. Rows of text, or of nothing known, are mostly looked
  // at or written before that; they are filled at once.
  if (!wyBlankMemoHolds(s, f) || f->blankCell == cell) return false;
  if (top > 0) wyReachRow(s, f, top - 1);
  if (!f->heldSteps && !s->inputBreak) s->inputBreak = kHeldRowsBreak;
  f->heldFrom = top;
  f->heldEnd = rows;
  f->heldCell = cell;
  // (A row past the store is passed over when the held rows are written, as by the fill.)
  if (TECell *cells = s->rowPtr[rows - 1]) cells[cols - 1] = cell;
  if (rows - 1 >= s->blankTail.from) s->blankTail.from = rows;
  return true;
}

void wy60clear(TESession *s, int dropProtection) {
  if (dropProtection) {
    s->protectMode = 0;
    dropWriteProtect(s);
  }
  fillCells(s, fillAttr(s), false);
  emGotoRC(s, 0, 0);
}

void wy60clearunprotected(TESession *s) {
  fillCells(s, fillAttr(s), true);
  emGotoRC(s, 0, 0);
  wy60skipprotected(s, 1);
}

void wy60clearprotected(TESession *s) {
  const uint32_t attr = (emEraseCell(s) & ~TE_CODE_MASK) | ' ' | TE_PROTECTED | wyModes(s)->protectDisplay;
  s->protectMode = 0;
  fillCells(s, attr, false);
  emGotoRC(s, 0, 0);
}

void wyEraseLine(TESession *s) {
  const uint32_t blank = (emEraseCell(s) & ~TE_CODE_MASK) | ' ';
  for (int c = s->curCol; c < s->cols; ++c) {
    if (s->protectMode && wyProtected(s, s->curRow, c)) return;
    wyPutCell(s, s->curRow, c, blank, 0);
  }
  scrEndContinuation(s, s->curRow, s->curRow);
}

// ---- attributes ----------------------------------------------------------------------------------

int64_t wy60attr(int byte) {
  if (byte == '0') return 0;
  if (!((byte >= '1' && byte <= '?') || (byte >= '`' && byte <= 0x7F))) return -1;
  if (byte & 0x01) return TE_BLANK;  // invisible alone overrides the rest
  uint32_t bits = 0;
  if (byte & 0x02) bits |= TE_BLINK;
  if (byte & 0x04) bits |= TE_REVERSE;
  if (byte & 0x08) bits |= TE_UNDERLINE;
  if (byte & 0x40) bits |= TE_BOLD;
  return bits;
}

void wy60setattr(TESession *s, uint32_t bits) {
  s->curAttr = (s->curAttr & ~static_cast<uint64_t>(WY_DISPLAY_BITS)) | (bits & WY_DISPLAY_BITS);
}

// ---- writing -------------------------------------------------------------------------------------

bool wyWritableCell(TESession *s, bool status) {
  if (!s->protectMode || status || !wyProtected(s, s->curRow, s->curCol)) return true;
  wy60skipprotected(s, 1);
  if (!wyProtected(s, s->curRow, s->curCol)) return true;
  emBell(s);
  return false;
}

size_t wyNowhereRun(TESession *s, const uint8_t *bytes, size_t count, const bool *printed, int printMask) {
  // The search found no unprotected cell and noted it (allProtected): for each next character
  // wyWritableCell finds the cursor's cell protected, the skip goes home at once, the home cell
  // is the one found protected before, and the bell rings. The move home finds the cursor, the
  // video cursor and the font where the one before (and the bell after it) left them: unless
  // something has moved the cursor since, only the bell is left to do.
  const int row = s->curRow, col = s->curCol;
  size_t k = 1;
  for (; k < count && printed[bytes[k]]; ++k) {
    if (s->curRow != row || s->curCol != col || s->pendingWrap) emGotoRC(s, 0, 0);
    emBell(s);
    if (printMask) tprint(s, bytes[k] & printMask);
  }
  return k;
}

void wy60putchar(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  const bool status = wyOnStatusLine(s);
  if (!wyWritableCell(s, status)) return;
  const int code = s->inputHook ? s->inputHook(s, byte) : byte;
  const int last = s->cols - 1;
  if (f->insertMode && !status) {
    if (s->curCol >= last) {
      // The last column absorbs one inserted character; the next one moves on first.
      if (f->insertWrapHeld) {
        f->insertWrapHeld = 0;
        emWrapLine(s, 0);
        emInsertChars(s, code, 0, 1);
      } else {
        f->insertWrapHeld = 1;
        emInsertChars(s, code, 0, 0);
      }
    } else {
      emInsertChars(s, code, 0, 1);
    }
  } else {
    const uint32_t attr = (TECellAttr(s->curAttr) & ~TE_CODE_MASK) |
                          (static_cast<uint32_t>(code) & TE_CODE_MASK) | f->writeProtect;
    wyPutCell(s, s->curRow, s->curCol, attr, TECellUnicode(s->curAttr) & TE_UNI_MASK);
    // In a double-byte mode the second byte of a pair changes how its lead cell is drawn.
    if ((s->vid.MBMode & 0x0F) && s->curCol > 0 &&
        (TECellAttr(scrGetCell(s, s->curCol - 1, s->curRow)) & 0xFF) > 0xA0)
      vidRedrawRegion(s, s->curRow, 0, s->curRow + 1, s->cols, 0, 0);
    if (s->curCol < last) {
      emGotoRC(s, s->curRow, s->curCol + 1);
    } else if (!status && s->autoWrap) {
      emWrapLine(s, 0);
      emUpdateCursor(s);
    }
  }
  if (s->protectMode && !status) wy60skipprotected(s, 1);
}

size_t wyPutRun(TESession *s, TECell *cells, const uint8_t *bytes, size_t n, int set, uint32_t extra) {
  const uint32_t attr = (TECellAttr(s->curAttr) & ~TE_CODE_MASK) | extra;
  const uint32_t unicode = TECellUnicode(s->curAttr) & TE_UNI_MASK;
  TECell *out = cells + s->curCol;
  for (size_t k = 0; k < n; ++k)
    out[k] = TEMakeCell(attr | (static_cast<uint32_t>(set + bytes[k]) & TE_CODE_MASK), unicode);
  emRunEnd(s, static_cast<int>(n));
  return n;
}

namespace {
// How many of the first count bytes print (0x20 to 0x7E), as emPrintableRun counts them: sixteen
// compared at once while they all print, which a line of host text mostly does, then one by one.
size_t printedRun(const uint8_t *bytes, size_t count) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20), top = _mm_set1_epi8(0x5E);
  for (; n + 16 <= count; n += 16) {
    const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + n)), low);
    const unsigned good = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, top), x)));
    if (good != 0xFFFF) return n + static_cast<size_t>(std::countr_one(good));
  }
#endif
  while (n < count && static_cast<uint8_t>(bytes[n] - 0x20) < 0x5F) ++n;
  return n;
}
}  // namespace

size_t wyStoreRun(TESession *s, const uint8_t *bytes, size_t count, int set, uint32_t extra) {
  int room = 0;
  TECell *cells = emRunStart(s, s->cols, &room);
  if (!cells) return 0;
  return wyPutRun(s, cells, bytes, printedRun(bytes, std::min(count, static_cast<size_t>(room))), set, extra);
}

namespace {
// Printed bytes of eight bits: all but the C0 controls and DEL.
size_t eightBitRun(const uint8_t *bytes, size_t count) {
  size_t n = 0;
  while (n < count && bytes[n] >= 0x20 && bytes[n] != 0x7F) ++n;
  return n;
}

size_t wy60displayrun(TESession *s, WyModes *f, const uint8_t *bytes, size_t count, int mask);

// A print that shows its bytes: each printed byte goes to the printer too, as wy60printctl gives
// it before the byte is shown (the printer's output leaves the cells alone). Out of line, so that
// the text road below keeps its shape.
[[gnu::noinline]] size_t shownPrintRun(TESession *s, WyModes *f, const uint8_t *bytes, size_t count, int mask) {
  const size_t n = wy60displayrun(s, f, bytes, count, mask);
  if (wyPrinterOpen(s))
    for (size_t i = 0; i < n; ++i) tprint(s, bytes[i] & mask);
  return n;
}

// A print that hides its bytes, as wy60printctl takes them one by one: each byte (`mask` applied)
// goes to the printer when one is open, up to the byte that ends the print. ESC and the byte after
// it go to the printer as a pair unless that byte ends the print (ESC A or ESC a of the kinds the
// models end so), so a pair inside the block is taken here too: a hostile stream full of ESC
// never falls back to the byte-wise path. An ESC held from the last block pairs with the first
// byte. Nothing here reads the cells; *moved says whether any byte would have moved the print
// run (a control byte, or any byte inside a sequence).
template <bool Open>
size_t hiddenPrintBytes(TESession *s, WyModes *f, const uint8_t *bytes, size_t count, int mask, bool *moved) {
  // Per byte as it comes from the host: bit 1 an ESC or a DC4 once the mask is applied, bit 2
  // a byte that moves the print run (a control or DEL, before the mask).
  static constexpr auto kFlags = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 2; ++i) {
        const int byte = b & (i ? 0x7F : 0xFF);
        t[static_cast<size_t>(i)][static_cast<size_t>(b)] =
            static_cast<uint8_t>((byte == kEsc || byte == 0x14 ? 1 : 0) | (b < 0x20 || b == 0x7F ? 2 : 0));
      }
    return t;
  }();
  const std::array<uint8_t, 256> &flags = kFlags[mask == 0x7F ? 1 : 0];
  const int kind = f->printFlag;
  auto endsAfterEsc = [kind](int byte) { return (byte == 'A' && kind == 3) || (byte == 'a' && kind == 2); };
  size_t k = 0;
  uint8_t seen = 0;
  if (f->printEscHeld) {
    const int byte = bytes[0] & mask;
    if (endsAfterEsc(byte)) return 0;
    f->printEscHeld = 0;
    if constexpr (Open) {
      tprint(s, kEsc);
      tprint(s, byte);
    }
    seen = flags[bytes[0]];
    k = 1;
  }
  while (k < count) {
#if defined(__SSE2__)
    if constexpr (!Open) {
      // With no printer open the bytes go nowhere: sixteen are looked at a time, those before
      // the first ESC or DC4 among them passed over at once, whether any moves the print run
      // noted for them together.
      const __m128i esc = _mm_set1_epi8(kEsc), dc4 = _mm_set1_epi8(0x14), masked = _mm_set1_epi8(static_cast<char>(mask));
      const __m128i lastControl = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
      while (k + 16 <= count) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + k));
        const __m128i m = _mm_and_si128(x, masked);
        const unsigned stops =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(m, esc), _mm_cmpeq_epi8(m, dc4))));
        const unsigned controls = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x), _mm_cmpeq_epi8(x, del))));
        const int passed = stops ? std::countr_zero(stops) : 16;
        seen |= (controls & ((1u << passed) - 1)) ? 2 : 0;
        k += static_cast<size_t>(passed);
        if (stops) break;
      }
      if (k >= count) break;
    }
#endif
    const uint8_t t = flags[bytes[k]];
    if (!(t & 1)) {
      if constexpr (Open) tprint(s, bytes[k] & mask);
      seen |= t;
      ++k;
      continue;
    }
    const int byte = bytes[k] & mask;
    if (byte != kEsc) {
      if (kind == 1) break;  // DC4 ends the print
      if constexpr (Open) tprint(s, byte);
      seen |= t;
      ++k;
      continue;
    }
    // The byte after ESC is in this block and does not end the print: the pair goes on.
    if (k + 1 == count || endsAfterEsc(bytes[k + 1] & mask)) break;
    if constexpr (Open) {
      tprint(s, kEsc);
      tprint(s, bytes[k + 1] & mask);
    }
    seen |= t | flags[bytes[k + 1]];
    k += 2;
  }
  *moved = (seen & 2) || (k && s->parseState != 0);
  return k;
}

// ESC in the ground state and the byte after it, outside printing and labels: the pair goes to
// the escape table at once, as feed takes the two one after the other (each moves the print run,
// ESC as a control and the next as a byte of a sequence; the second loses its parity bit as
// every host byte does).
size_t escapePair(TESession *s, const WyModes *f, const uint8_t *bytes, size_t count, int mask) {
  if (count < 2 || s->parseState != 0 || f->labelSkip == -1 || f->statusBusy) return 0;
  s->printRun += 2;
  wy60escbyte(s, bytes[1] & mask);
  return 2;
}

// Printable bytes in ground state with no label, one-shot graphics or double-byte mode about:
// stored (or in insert mode inserted) at once; a print that hides the bytes takes them up to the
// byte that ends it; ESC and the byte after it are taken as a pair.
size_t wy60printrun(TESession *s, const uint8_t *bytes, size_t count) {
  WyModes *f = wyModes(s);
  const int mask = !s->blockMode && s->stripParity ? 0x7F : 0xFF;
  if (f->printFlag) {
    if (!f->printShow) {
      bool moved = false;
      const size_t n = wyPrinterRun(s, bytes, count, mask, &moved);
      if (moved) ++s->printRun;
      return n;
    }
    return f->printEscHeld ? 0 : shownPrintRun(s, f, bytes, count, mask);
  }
  if (bytes[0] == kEsc) return escapePair(s, f, bytes, count, mask);
  return wy60displayrun(s, f, bytes, count, mask);
}

inline size_t wy60displayrun(TESession *s, WyModes *f, const uint8_t *bytes, size_t count, int mask) {
  // Bytes with the high bit set are printed too (as they are, or without it when the parity is
  // stripped), as wy60putchar prints them.
  auto printed = [mask](uint8_t b) { return (b & mask) >= 0x20 && (b & mask) != 0x7F; };
  if (!printed(bytes[0])) return 0;
  if (s->parseState != 0 || f->labelSkip == -1 || f->statusBusy || wyOnStatusLine(s) ||
      s->inputHook != wy60mapchar || f->graphicsSet == 3 || (s->vid.MBMode & 0x0F))
    return 0;
  // The last column holds an inserted character back (wy60putchar): that stays byte-wise.
  // Bytes with the high bit set go in as they are when the parity is kept (emInsertChars takes the
  // code as wy60putchar maps it); stripped, they stay byte-wise. In protect mode an insert shifts
  // the cells up to the first protected one and the run stops short of it (emInsertRun takes
  // nothing when the cursor's cell is protected), so every character lands on an unprotected
  // cell and the skip after each one stays put, as byte by byte.
  if (f->insertMode) {
    if (bytes[0] >= 0x7F && mask != 0xFF) return 0;
    if (s->curCol >= s->cols - 1) return 0;
    return emInsertRun(s, bytes, count, f->graphicsSet * 256, mask == 0xFF ? eightBitRun : nullptr);
  }
  // ASCII text outside protect mode, the common case.
  if (!s->protectMode && bytes[0] < 0x7F) return wyStoreRun(s, bytes, count, f->graphicsSet * 256, f->writeProtect);
  if (s->protectMode) {
    // A character aimed at a protected cell goes to the next unprotected one; with none, the bell
    // rings and the character goes nowhere (wyWritableCell), and so do the printed bytes after it,
    // each with its bell: nothing has changed a cell (one that finds an unprotected cell after all
    // has moved the cursor there as its own write would, and is written by the next run).
    const TECell *at = s->curRow >= 0 && s->curRow < TE_MAX_ROWS ? s->rowPtr[s->curRow] : nullptr;
    if (at && s->curCol >= 0 && s->curCol < s->cols && (TECellAttr(at[s->curCol]) & TE_PROTECTED) &&
        !wyWritableCell(s, false)) {
      static constexpr auto kPrinted = [] {
        std::array<std::array<bool, 256>, 2> t{};
        for (int b = 0; b < 256; ++b) {
          t[0][static_cast<size_t>(b)] = b >= 0x20 && b != 0x7F;
          t[1][static_cast<size_t>(b)] = (b & 0x7F) >= 0x20 && (b & 0x7F) != 0x7F;
        }
        return t;
      }();
      return wyNowhereRun(s, bytes, count, kPrinted[mask == 0x7F ? 1 : 0].data(), 0);
    }
  }
  // In protect mode the run ends before the next protected cell, and the cursor then skips
  // protected cells once: for the characters before the last the next cell is unprotected.
  int room = 0;
  TECell *cells = emRunStart(s, s->cols, &room);
  if (!cells) return 0;
  const int col = s->curCol, n = static_cast<int>(std::min(count, static_cast<size_t>(room)));
  const uint32_t stop = s->protectMode ? TE_PROTECTED : 0;
  int k = 0;
  while (k < n && printed(bytes[k]) && !(TECellAttr(cells[col + k]) & stop)) ++k;
  if (k == 0) return 0;
  const int set = f->graphicsSet * 256;
  const uint32_t attr = (TECellAttr(s->curAttr) & ~TE_CODE_MASK) | f->writeProtect;
  const uint32_t unicode = TECellUnicode(s->curAttr) & TE_UNI_MASK;
  for (int i = 0; i < k; ++i)
    cells[col + i] = TEMakeCell(attr | (static_cast<uint32_t>(set + (bytes[i] & mask)) & TE_CODE_MASK), unicode);
  emRunEnd(s, k);
  if (s->protectMode) wy60skipprotected(s, 1);
  return static_cast<size_t>(k);
}
}  // namespace

size_t wy60InputBlock(TESession *s, const uint8_t *bytes, size_t count) {
  // Every byte but NUL is offered to the runs: the printer takes controls too.
  return emInputBlock(s, bytes, count, wy60printrun);
}

// ---- labels and the status line ------------------------------------------------------------------

namespace {
void endLabel(TESession *s) {
  WyModes *f = wyModes(s);
  const bool wrote = f->labelSkip != -1 && !f->statusBusy;
  f->labelCount = 0;
  f->labelSkip = 0;
  f->statusBusy = 0;
  if (wrote) {
    TEStatusLine(s, 2, 0);
    s->curAttr = f->labelAttr;
  }
}
}  // namespace

void wyStartLabel(TESession *s, int col, int width, bool discard) {
  WyModes *f = wyModes(s);
  f->labelAttr = s->curAttr;
  f->labelCount = width;
  if (discard) {
    f->labelSkip = -1;
    return;
  }
  if (!s->statusRows) {
    TEStatusLine(s, 0, 0);
    if (!s->statusRows) {
      f->statusBusy = 1;
      return;
    }
    const uint32_t blank = (TECellAttr(s->curAttr) & ~TE_CODE_MASK) | ' ';
    for (int c = 0; c < s->cols; ++c) wyPutCell(s, s->rows, c, blank, 0);
    f->statusAttr = s->curAttr;
  } else {
    s->curAttr = f->statusAttr;
  }
  TEStatusLine(s, 1, std::min(col, s->cols - 1));
}

bool wyLabelCapture(TESession *s, int byte, bool padToEnd, bool dropNul) {
  WyModes *f = wyModes(s);
  const bool onStatus = s->parseState == 0 && wyOnStatusLine(s) && byte != kEsc;
  if (!onStatus && f->labelSkip != -1 && !f->statusBusy) return false;
  if (dropNul && byte == 0) return true;
  const bool write = f->labelSkip != -1 && !f->statusBusy;
  const uint32_t base = TECellAttr(s->curAttr) & ~TE_CODE_MASK;
  if (byte == kCr) {
    if (write) {
      const int end = padToEnd ? s->cols : std::min(s->cols, s->curCol + f->labelCount);
      for (int c = s->curCol; c < end; ++c) wyPutCell(s, s->rows, c, base | ' ', 0);
    }
    endLabel(s);
    return true;
  }
  bool lineFull = false;
  if (write) {
    const int ch = (byte & 0xFF) < 0x20 ? ' ' : (byte & 0xFF);
    wyPutCell(s, s->rows, s->curCol, base | static_cast<uint32_t>(ch), 0);
    if (s->curCol + 1 < s->cols) {
      ++s->curCol;
      emUpdateCursor(s);
    } else {
      lineFull = true;  // the last column of the status line ends the field
    }
  }
  if (--f->labelCount <= 0 || lineFull) endLabel(s);
  return true;
}

// ---- printing ------------------------------------------------------------------------------------

void wy60printstart(TESession *s, int flag, int show) {
  WyModes *f = wyModes(s);
  f->printFlag = flag;
  f->printShow = show;
  f->printEscHeld = 0;
  setprint(s, PRINT_START);
}

bool wy60printctl(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  const bool show = f->printShow != 0;
  auto end = [&] {
    f->printFlag = 0;
    f->printShow = 0;
    f->printEscHeld = 0;
    s->parseState = 0;
    setprint(s, PRINT_STOP);
    return false;
  };
  if (f->printEscHeld) {
    f->printEscHeld = 0;
    if ((byte == 'A' && f->printFlag == 3) || (byte == 'a' && f->printFlag == 2)) return end();
    tprint(s, kEsc);
    tprint(s, byte);
    return show;
  }
  if (byte == kEsc) {
    f->printEscHeld = 1;
    return show;
  }
  if (byte == 0x14 && f->printFlag == 1) return end();
  tprint(s, byte);
  return show;
}

// (At the start of a cache line: a hidden print takes most of a noisy host stream here, and the
// speed of its loop should not depend on the size of the code before it.)
[[gnu::aligned(64)]] size_t wyPrinterRun(TESession *s, const uint8_t *bytes, size_t count, int mask, bool *moved) {
  WyModes *f = wyModes(s);
  *moved = false;
  // Label capture and the status line look at each byte first.
  if (count == 0 || !f->printFlag || f->printShow || f->labelSkip == -1 || f->statusBusy ||
      (s->parseState == 0 && wyOnStatusLine(s)))
    return 0;
  return wyPrinterOpen(s) ? hiddenPrintBytes<true>(s, f, bytes, count, mask, moved)
                          : hiddenPrintBytes<false>(s, f, bytes, count, mask, moved);
}

// ---- transmission --------------------------------------------------------------------------------

namespace {

// How a transmission frames the codes it sends: the codes alone; every change of protection
// marked (send all); or, in protect mode, protected text left out behind a field separator and
// the display attributes sent where they change (send unprotected).
enum class SendFraming { kPlain, kMarkProtection, kFields };

SendFraming sendFraming(const TESession *s, int filter) {
  if (filter == WY_FILTER_UNPROTECTED && s->protectMode) return SendFraming::kFields;
  return filter == WY_FILTER_ALL ? SendFraming::kMarkProtection : SendFraming::kPlain;
}

// The most reply bytes one cell can cost: a field separator, ESC G n and its code; or ESC ( and
// its code; or the code alone.
size_t sendBytesPerCell(SendFraming framing) {
  return framing == SendFraming::kFields ? 5 : framing == SendFraming::kMarkProtection ? 3 : 1;
}

// The reply being built, in a buffer with room for sendBytesPerCell bytes a cell, a row end for
// every row and two more.
struct Reply {
  char *begin = nullptr, *o = nullptr;
  int prot = 0;           // the reply is inside protected text (kFields: some was left out)
  uint32_t lastAttr = 0;  // display bits last sent (kFields)
  // A message: every start-of-message mark begins the reply again (a range sends it as STX).
  bool restartAtMark = false;
};

constexpr uint32_t kCellCode = TE_CHAR_MASK | TE_CHARSET_MASK;

char *sendAttr(char *o, uint32_t attr) {
  int code = 0x30;
  if (attr & TE_BLANK) code |= 0x01;
  if (attr & TE_BLINK) code |= 0x02;
  if (attr & TE_REVERSE) code |= 0x04;
  if (attr & TE_UNDERLINE) code |= 0x08;
  if (attr & TE_BOLD) code |= 0x40;
  *o++ = '\x1b';
  *o++ = 'G';
  *o++ = static_cast<char>(code);
  return o;
}

// Writes one cell (message marks are the caller's) at o with its framing; returns the end of it.
// A start-of-message mark goes out as STX, every other code as its low byte.
template <SendFraming kFraming>
inline char *sendCell(char *o, uint32_t attr, Reply &reply) {
  const int p = (attr & TE_PROTECTED) ? 1 : 0;
  if (kFraming == SendFraming::kFields) {
    if (p) {
      reply.prot = 1;
      return o;
    }
    if (reply.prot) *o++ = '\x1c';
    reply.prot = 0;
    if ((attr & WY_DISPLAY_BITS) != reply.lastAttr) {
      o = sendAttr(o, attr);
      reply.lastAttr = attr & WY_DISPLAY_BITS;
    }
  } else if (kFraming == SendFraming::kMarkProtection && p != reply.prot) {
    *o++ = '\x1b';
    *o++ = p ? ')' : '(';
    reply.prot = p;
  }
  const uint32_t code = attr & kCellCode;
  *o++ = code == WY_START_OF_MESSAGE ? '\x02' : static_cast<char>(code & 0xFF);
  return o;
}

// Cells the fast path looks at together: a window with something to frame goes cell by cell.
constexpr int kSendWindow = 64;

// Writes the low bytes of n cells at o; nonzero when one of them holds a start-of-message mark
// (a message: an end mark as well) or framing bits (frameMask) other than frameWant.
template <SendFraming kFraming, bool kMessage>
inline uint32_t windowBytes(const TECell *from, int n, char *o, uint32_t frameMask, uint32_t frameWant) {
  uint32_t hit = 0;
  int k = 0;
#if defined(__SSE2__)
  // Sixteen cells a step: their attribute words gathered four at a time, the codes compared with
  // the marks, and the low bytes packed together (a code is 12 bits: the signed pack keeps it).
  const __m128i codeMask = _mm_set1_epi32(static_cast<int>(kCellCode)), byteMask = _mm_set1_epi16(0xFF);
  const __m128i start = _mm_set1_epi32(static_cast<int>(WY_START_OF_MESSAGE));
  const __m128i stop = _mm_set1_epi32(static_cast<int>(WY_END_OF_MESSAGE));
  const __m128i mask = _mm_set1_epi32(static_cast<int>(frameMask)),
                want = _mm_set1_epi32(static_cast<int>(frameWant));
  __m128i hits = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    __m128i codes[4];
    for (int q = 0; q < 4; ++q) {
      const TECell *four = from + k + 4 * q;
      const __m128 two = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(four)));
      const __m128 next = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(four + 2)));
      const __m128i attr = _mm_castps_si128(_mm_shuffle_ps(two, next, _MM_SHUFFLE(2, 0, 2, 0)));
      codes[q] = _mm_and_si128(attr, codeMask);
      hits = _mm_or_si128(hits, _mm_cmpeq_epi32(codes[q], start));
      if (kMessage) hits = _mm_or_si128(hits, _mm_cmpeq_epi32(codes[q], stop));
      if (kFraming != SendFraming::kPlain)
        hits = _mm_or_si128(hits, _mm_xor_si128(_mm_and_si128(attr, mask), want));
    }
    const __m128i low = _mm_and_si128(_mm_packs_epi32(codes[0], codes[1]), byteMask);
    const __m128i high = _mm_and_si128(_mm_packs_epi32(codes[2], codes[3]), byteMask);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k), _mm_packus_epi16(low, high));
  }
  hit = _mm_movemask_epi8(_mm_cmpeq_epi8(hits, _mm_setzero_si128())) != 0xFFFF;
#endif
  for (; k < n; ++k) {
    const uint32_t attr = TECellAttr(from[k]);
    const uint32_t code = attr & kCellCode;
    o[k] = static_cast<char>(attr);
    hit |= static_cast<uint32_t>(code == WY_START_OF_MESSAGE) |
           static_cast<uint32_t>(kMessage && code == WY_END_OF_MESSAGE) | ((attr & frameMask) ^ frameWant);
  }
  return hit;
}

// The main screen's row r, or null for a row off the screen (its cells read as 0).
const TECell *sendRowCells(const TESession *s, int r) {
  return r >= 0 && r < s->rows + s->statusRows && r <= TE_MAX_ROWS ? s->rowPtr[r] : nullptr;
}

// Adds the cells [first, end) of a row (cells; null: cells of 0, as are those outside the row's
// columns) and, when end reaches the row's end, its separator. False when an end-of-message mark
// stopped a message (its column in *stopCol). One copy per framing and kind, so that the window
// pass below tests only what its framing needs.
//
// The cells from blankFrom on (to the end of the row) hold one cell known to be no message mark
// (the blank memo's, RowSender below): the first goes out as any cell, the others as its byte
// alone, as each would after it, without being looked at.
template <SendFraming kFraming, bool kMessage>
bool sendCellsAs(const TESession *s, const TECell *cells, int first, int end, Reply &reply, int *stopCol,
                 int blankFrom) {
  // A local write position: stores through the reply's could change the pointer itself as far as
  // the compiler knows, which keeps the conversion loop from being vectorized.
  char *o = reply.o;
  bool rowEnd = end >= s->cols;
  int c = first;
  for (; c < end && c < 0; ++c) o = sendCell<kFraming>(o, 0, reply);
  const int last = cells ? std::max(c, std::min(end, s->cols)) : c;
  const int looked = std::clamp(blankFrom, c, last);
  while (c < looked) {
    // A window of cells that need no framing and hold no message mark is their low bytes alone:
    // they are converted in one branch-free pass (written ahead, kept when nothing in the window
    // needed more), and only a window where something changes goes cell by cell.
    const int window = std::min(looked, c + kSendWindow);
    if (!(kFraming == SendFraming::kFields && reply.prot)) {
      // The framing bits a cell may hold and still go out alone: the protection the reply is in
      // (send all), or no protection and the display bits last sent (fields).
      const uint32_t frameMask = kFraming == SendFraming::kMarkProtection ? TE_PROTECTED
                                 : kFraming == SendFraming::kFields       ? TE_PROTECTED | WY_DISPLAY_BITS
                                                                          : 0;
      const uint32_t frameWant = kFraming == SendFraming::kMarkProtection ? (reply.prot ? TE_PROTECTED : 0)
                                 : kFraming == SendFraming::kFields       ? reply.lastAttr
                                                                          : 0;
      const int n = window - c;
      const uint32_t hit = windowBytes<kFraming, kMessage>(cells + c, n, o, frameMask, frameWant);
      if (!hit) {
        c = window;
        o += n;
        continue;
      }
    }
    for (; c < window; ++c) {
      const uint32_t attr = TECellAttr(cells[c]);
      if (kMessage && (attr & kCellCode) == WY_END_OF_MESSAGE) {
        *stopCol = c;
        reply.o = o;
        return false;
      }
      if (kMessage && reply.restartAtMark && (attr & kCellCode) == WY_START_OF_MESSAGE) {
        // The message so far was not the last one: it begins again after the mark, and a mark
        // in the row's last column leaves the row out, its end as well.
        o = reply.begin;
        reply.prot = 0;
        reply.lastAttr = 0;
        rowEnd = c + 1 < s->cols;
        continue;
      }
      o = sendCell<kFraming>(o, attr, reply);
    }
  }
  if (c < last) {
    // The blank part: after its first cell the reply's framing is that cell's, so each of the
    // others adds its byte alone (a protected one in fields: nothing).
    const uint32_t attr = TECellAttr(cells[c]);
    o = sendCell<kFraming>(o, attr, reply);
    const size_t rest = static_cast<size_t>(last - c - 1);
    if (!(kFraming == SendFraming::kFields && (attr & TE_PROTECTED))) {
      std::memset(o, static_cast<unsigned char>(attr & kCellCode), rest);
      o += rest;
    }
    c = last;
  }
  for (; c < end; ++c) o = sendCell<kFraming>(o, 0, reply);
  if (rowEnd) *o++ = '\x1f';
  reply.o = o;
  return true;
}

bool sendCells(const TESession *s, const TECell *cells, int first, int end, SendFraming framing, bool message,
               Reply &reply, int *stopCol, int blankFrom = TE_MAX_COLS + 1) {
  switch (framing) {
    case SendFraming::kPlain:
      return message ? sendCellsAs<SendFraming::kPlain, true>(s, cells, first, end, reply, stopCol, blankFrom)
                     : sendCellsAs<SendFraming::kPlain, false>(s, cells, first, end, reply, stopCol, blankFrom);
    case SendFraming::kMarkProtection:
      return message
                 ? sendCellsAs<SendFraming::kMarkProtection, true>(s, cells, first, end, reply, stopCol, blankFrom)
                 : sendCellsAs<SendFraming::kMarkProtection, false>(s, cells, first, end, reply, stopCol, blankFrom);
    case SendFraming::kFields:
      break;
  }
  return message ? sendCellsAs<SendFraming::kFields, true>(s, cells, first, end, reply, stopCol, blankFrom)
                 : sendCellsAs<SendFraming::kFields, false>(s, cells, first, end, reply, stopCol, blankFrom);
}

// Whether the blank memo (blankFromCol) holds now for a send, its cell no message mark: then
// each row holds that cell from its blankFromCol to its end. The memo is kept by the families
// that keep it over every cell they write (blankKept), and describes the row buffers only while
// no fill is held back.
bool sendMemoHolds(const TESession *s, const WyModes *f) {
  const uint32_t code = TECellAttr(f->blankCell) & kCellCode;
  return f->blankKept && wyBlankMemoHolds(s, f) && !wyAnyHeld(f) && code != WY_START_OF_MESSAGE &&
         code != WY_END_OF_MESSAGE;
}

// The rows of a send, each through sendCells with what the blank memo knows of it. Mostly the
// screen is blank below its text: a row blank throughout that begins in the framing state its
// blank cell leaves adds what the last such row added, copied.
class RowSender {
 public:
  RowSender(TESession *s, SendFraming framing, Reply &reply) : s_(s), framing_(framing), reply_(reply) {
    const WyModes *f = wyModes(s);
    if (sendMemoHolds(s, f)) blankFrom_ = f->blankFromCol;
  }
  bool send(int r, int first, int end, bool message, int *stopCol) {
    const TECell *cells = sendRowCells(s_, r);
    const int from = blankFrom_ && cells && r < s_->rows ? std::max(blankFrom_[r], 0) : TE_MAX_COLS + 1;
    const bool blankRow = from == 0 && first == 0 && end >= s_->cols && s_->cols > 0;
    const int prot = reply_.prot;
    const uint32_t lastAttr = reply_.lastAttr;
    if (blankRow && copyFrom_ && prot == copyProt_ && lastAttr == copyAttr_) {
      std::memcpy(reply_.o, copyFrom_, copySize_);
      copyFrom_ = reply_.o;
      reply_.o += copySize_;
      return true;
    }
    char *const start = reply_.o;
    const bool whole = sendCells(s_, cells, first, end, framing_, message, reply_, stopCol, from);
    copyFrom_ = nullptr;
    if (blankRow && whole && reply_.prot == prot && reply_.lastAttr == lastAttr) {
      copyFrom_ = start;
      copySize_ = static_cast<size_t>(reply_.o - start);
      copyProt_ = prot;
      copyAttr_ = lastAttr;
    }
    return whole;
  }
  // The reply begun again: nothing before is copied.
  void restarted() { copyFrom_ = nullptr; }

 private:
  TESession *s_;
  SendFraming framing_;
  Reply &reply_;
  const int *blankFrom_ = nullptr;
  const char *copyFrom_ = nullptr;
  size_t copySize_ = 0;
  int copyProt_ = 0;
  uint32_t copyAttr_ = 0;
};

// The first start-of-message mark of the main screen at or after (*row, *col) in reading order,
// into (*row, *col); false when there is none. Rows are passed over whole until one holds a mark.
bool nextMessageMark(const TESession *s, int rows, int cols, int *row, int *col) {
  for (int r = *row, first = *col; r < rows; ++r, first = 0) {
    const TECell *cells = sendRowCells(s, r);
    if (!cells) continue;
    uint32_t marks = 0;
    for (int c = first; c < cols; ++c)
      marks |= static_cast<uint32_t>((TECellAttr(cells[c]) & kCellCode) == WY_START_OF_MESSAGE);
    if (!marks) continue;
    int c = first;
    while ((TECellAttr(cells[c]) & kCellCode) != WY_START_OF_MESSAGE) ++c;
    *row = r;
    *col = c;
    return true;
  }
  return false;
}

}  // namespace

void wy60sendattr(std::string &out, uint32_t attr) {
  char code[3];
  out.append(code, static_cast<size_t>(sendAttr(code, attr) - code));
}

bool wy60sendrange(TESession *s, std::string &out, int row, int first, int end, int filter, int *prot,
                   uint32_t *lastAttr, int *stopCol, bool message) {
  const SendFraming framing = sendFraming(s, filter);
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(std::max(0, end - first)) * sendBytesPerCell(framing) + 1);
  Reply reply;
  reply.begin = reply.o = out.data() + base;
  reply.prot = *prot;
  reply.lastAttr = *lastAttr;
  const bool whole = sendCells(s, sendRowCells(s, row), first, end, framing, message, reply, stopCol);
  out.resize(static_cast<size_t>(reply.o - out.data()));
  *prot = reply.prot;
  *lastAttr = reply.lastAttr;
  return whole;
}

void wy60send(TESession *s, int kind, int filter, int) {
  const SendFraming framing = sendFraming(s, filter);
  int stopCol = -1, stopRow = -1;
  const int rows = wyMainRows(s), cols = s->cols;
  const int curRow = std::min(s->curRow, rows - 1), curCol = std::min(s->curCol, cols);
  // The reply is built in one buffer sized for the worst framing of every cell and sent at once.
  const size_t room = static_cast<size_t>(std::max(1, rows)) *
                          (static_cast<size_t>(std::max(0, cols)) * sendBytesPerCell(framing) + 1) +
                      2;
  const auto buffer = std::make_unique_for_overwrite<char[]>(room);
  Reply reply;
  reply.begin = reply.o = buffer.get();
  RowSender sender(s, framing, reply);
  if (kind == WY_SEND_LINE) {
    sender.send(curRow, 0, curCol, false, &stopCol);
    *reply.o++ = '\r';
  } else if (kind == WY_SEND_PAGE) {
    for (int r = 0; r <= curRow; ++r) sender.send(r, 0, r == curRow ? curCol : cols, false, &stopCol);
  } else {
    // From just after the last start-of-message mark (or the top) to the first end-of-message
    // mark after it (or the end of the page), in one pass from the top: every start mark begins
    // the reply again, and past an end mark the page is only looked over for a later start mark.
    reply.restartAtMark = true;
    for (int r = 0, c = 0; r < rows;) {
      if (sender.send(r, c, cols, true, &stopCol)) {
        ++r;
        c = 0;
        continue;
      }
      stopRow = r;
      c = stopCol + 1;
      if (!nextMessageMark(s, rows, cols, &r, &c)) break;
      reply.o = reply.begin;
      reply.prot = 0;
      reply.lastAttr = 0;
      sender.restarted();
      stopRow = stopCol = -1;
      if (++c >= cols) {
        ++r;
        c = 0;
      }
    }
  }
  if (s->TurnCharacter >= 0 && s->TurnCharacter < 256) *reply.o++ = static_cast<char>(s->TurnCharacter);
  wySendReport(s, reply.begin, static_cast<int>(reply.o - reply.begin));
  if (kind == WY_SEND_MESSAGE) {
    if (stopRow >= 0)
      emGotoRC(s, stopRow, stopCol);
    else
      emGotoRC(s, 0, 0);
  } else if (!s->protectMode) {
    wy60movecursor(s, WY_NEWLINE);
  }
}

void wy60sendpage(TESession *s, int filter) { wy60send(s, WY_SEND_PAGE, filter, 0); }

// ---- the Wyse 60 interpreter ---------------------------------------------------------------------

namespace {

// Parser states of the Wyse 60 interpreter.
enum : int {
  kGround = 0,
  kEscape = 1,
  kArgs = 2,      // collecting argNeed argument bytes for cmd
  kSkipToCr = 3,  // ESC F text CR
  kKeyText = 4,   // key program text up to CR or DEL
  kSkipToEm = 5,  // ESC c A ... ^Y
  kDecimal = 6,   // ESC a r R c C
};

using EscHandler = void (*)(TESession *s, WyModes *f, const uint8_t *a);

struct EscRow {
  uint8_t byte;
  uint8_t args;  // argument bytes collected before the handler runs
  EscHandler run;
};

bool is25(const TESession *s) { return (s->classBits & WY60_25) != 0; }

void collect(TESession *s, WyModes *f, int cmd, int need) {
  f->cmd = cmd;
  f->argNeed = need;
  f->argCount = 0;
  s->parseState = kArgs;
}

void writeGraphicOnce(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  const int saved = f->graphicsSet;
  f->graphicsSet = 3;
  wy60putchar(s, byte);
  if (f->graphicsSet == 3) f->graphicsSet = saved;
}

void addressPage(TESession *s, const uint8_t *a) {
  int page = a[0] & 7;
  if (page == 7) page = 1;
  emSelectPage(s, page, 1);
  emGotoRC(s, std::clamp(a[1] - 32, 0, wyMainRows(s) - 1), std::clamp(a[2] - 32, 0, s->cols - 1));
}

void setLines(TESession *s, int lines) {
  static constexpr struct {
    int lines, bit;
  } kLengths[] = {{24, TEF_24ROWS}, {25, TEF_25ROWS}, {42, TEF_42ROWS}, {43, TEF_43ROWS}};
  for (const auto &l : kLengths)
    if (l.lines == lines) {
      s->features = (s->features & ~(TEF_24ROWS | TEF_25ROWS | TEF_42ROWS | TEF_43ROWS)) | l.bit;
      emSetPageLength(s, lines);
      return;
    }
}

void cursorShape(TESession *s, int n) {
  WyModes *f = wyModes(s);
  if (n >= '0' && n <= '5') {
    if (n == '1')
      n = '5';
    else if (n == '5')
      n = '1';
    vidSetCursorType(s, n - '0');
    if (n >= '1' && n <= '4') s->cursorType = n - '1';
    return;
  }
  switch (n) {
    case '6':
      f->protectDisplay = TE_REVERSE;
      break;
    case '7':
      f->protectDisplay = TE_BOLD;
      break;
    case 'A':
      f->protectDisplay = 0;
      break;
    case ':':
      emSet132Columns(s, 0);
      break;
    case ';':
      emSet132Columns(s, 1);
      break;
    default:
      return;
  }
  vidRedrawScreen(s);
}

void printerCommand(TESession *s, int n) {
  TraceLog(TRACE_PRINT, "wy60: ESC-d seen\n");
  switch (n) {
    case ' ':
      TESetPrintState(s, 2);
      break;
    case '!':
      TESetPrintState(s, 1);
      break;
    case '#':
      if (TEAuxPortConfigured(s))
        TESetPrintState(s, 4);
      else
        wy60printstart(s, 1, 0);
      break;
    case '$':
      TESetPrintState(s, 10);
      break;
    case '%':
      TESetPrintState(s, 5);
      break;
    case '.':
      s->autoWrap = 0;
      break;
    case '/':
      s->autoWrap = 1;
      break;
    case '0':
    case '1':
    case '2':
      TESelectPrinter(s, n - '0');
      break;
    default:
      break;
  }
}

// Key program slots: F1-F16, Shift+F1-F16 and six further keys named by a byte.
int keySlot(int k) {
  if (k >= '@' && k <= 'O') return k - 64;
  if (k >= '`' && k <= 'o') return k - 76;
  static constexpr char kExtra[] = "\"+,.-*";
  if (const char *p = k ? strchr(kExtra, k) : nullptr) return 40 + static_cast<int>(p - kExtra);
  return -1;
}

void beginKeyText(TESession *s, WyModes *f, int slot) {
  f->textKey = slot;
  f->text.clear();
  s->parseState = kKeyText;
}

void labelCommand(TESession *s, WyModes *f, int n) {
  if (n == 0x7F) return;
  if (n >= '0' && n <= '?') {
    int label = n - '0';
    if (label >= 8) label -= 8;
    wyStartLabel(s, 10 * label, s->cols == 132 ? 7 : 9, is25(s));
    return;
  }
  const int slot = keySlot(n);
  if (slot >= 0 && ((n >= '@' && n <= 'O') || (n >= '`' && n <= 'o'))) beginKeyText(s, f, slot);
}

// Box and fill drawing of ESC c: the cursor, insert mode, graphics and wrap are put aside.
void drawCommand(TESession *s, WyModes *f, int cmd, const uint8_t *a) {
  const int rows = wyMainRows(s), cols = s->cols;
  const int r0 = s->curRow, c0 = s->curCol;
  int r1, c1;
  if (cmd == 'N') {
    r1 = r0 + (a[1] - 32) - 1;
    c1 = c0 + (a[0] - 32) - 1;
  } else {
    r1 = a[0] - 32;
    c1 = a[1] - 32;
  }
  r1 = std::clamp(r1, 0, rows - 1);
  c1 = std::clamp(c1, 0, cols - 1);
  const int top = std::min(r0, r1), bottom = std::max(r0, r1);
  const int left = std::min(c0, c1), right = std::max(c0, c1);
  const int savedInsert = f->insertMode, savedSet = f->graphicsSet, savedWrap = s->autoWrap;
  f->insertMode = 0;
  f->graphicsSet = 0;
  s->autoWrap = 0;
  const uint32_t base = (TECellAttr(s->curAttr) & ~TE_CODE_MASK) | f->writeProtect;
  const uint32_t uni = TECellUnicode(s->curAttr) & TE_UNI_MASK;
  if (cmd == 'G' || cmd == 'N') {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) {
        // Graphics-set codes whose line-drawing entries are the PC box characters.
        uint32_t ch;
        if (r == top && c == left)
          ch = 0x112;  // 730 top-left
        else if (r == top && c == right)
          ch = 0x113;  // 703 top-right
        else if (r == bottom && c == left)
          ch = 0x111;  // 704 bottom-left
        else if (r == bottom && c == right)
          ch = 0x115;  // 729 bottom-right
        else if (r == top || r == bottom)
          ch = 0x11A;  // 708 horizontal
        else if (c == left || c == right)
          ch = 0x116;  // 691 vertical
        else
          continue;
        wyPutCell(s, r, c, base | ch, uni);
      }
  } else {
    const int ch = a[2] == 0 ? ' ' : a[2];
    const int savedProtect = s->protectMode;
    if (cmd == 'H') s->protectMode = 0;
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        if (!s->protectMode || !wyProtected(s, r, c))
          wyPutCell(s, r, c, base | static_cast<uint32_t>(ch), uni);
    s->protectMode = savedProtect;
  }
  f->insertMode = savedInsert;
  f->graphicsSet = savedSet;
  s->autoWrap = savedWrap;
  emGotoRC(s, r0, c0);
}

void extended(TESession *s, WyModes *f, const uint8_t *a);
void extendedArgs(TESession *s, WyModes *f, const uint8_t *a);

// The ESC rows of the Wyse 60, by the byte after ESC.
void esc(TESession *s, WyModes *f, int byte);

const EscRow kWy60Esc[] = {
    {' ', 0, [](TESession *s, WyModes *, const uint8_t *) { wySendReport(s, "60\r", 3); }},
    {'"', 0, [](TESession *s, WyModes *, const uint8_t *) { wyLockKeyboard(s, 0); }},
    {'#', 0, [](TESession *s, WyModes *, const uint8_t *) { wyLockKeyboard(s, 1); }},
    {'%', 0, [](TESession *, WyModes *f, const uint8_t *) { f->graphicsSet = 0; }},
    {'&', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       s->protectMode = 1;
       wy60skipprotected(s, 1);
     }},
    {'\'', 0, [](TESession *s, WyModes *, const uint8_t *) { s->protectMode = 0; }},
    {'(', 0,
     [](TESession *s, WyModes *f, const uint8_t *) {
       s->curAttr &= ~static_cast<uint64_t>(f->protectDisplay);
       f->writeProtect = 0;
     }},
    {')', 0,
     [](TESession *s, WyModes *f, const uint8_t *) {
       s->curAttr |= f->protectDisplay;
       f->writeProtect = TE_PROTECTED;
     }},
    {'*', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60clear(s, 1); }},
    {0xAA, 0, [](TESession *s, WyModes *, const uint8_t *) { wy60clear(s, 1); }},  // ESC * with parity
    {'+', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60clear(s, 0); }},
    {',', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60clearprotected(s); }},
    {'-', 3, [](TESession *s, WyModes *, const uint8_t *a) { addressPage(s, a); }},
    {'.', 1,
     [](TESession *s, WyModes *, const uint8_t *a) {
       if (a[0] < 32 || a[0] > 126) return;
       s->fillChar = a[0];
       if (s->protectMode) wy60clearunprotected(s);
       else wy60clear(s, 0);
       s->fillChar = ' ';
       s->protectMode = 0;
     }},
    {'/', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       const char r[4] = {static_cast<char>('0' + s->curPage), static_cast<char>(s->curRow + 32),
                          static_cast<char>(s->curCol + 32), '\r'};
       wySendReport(s, r, 4);
     }},
    {'?', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       const char r[3] = {static_cast<char>(s->curRow + 32), static_cast<char>(s->curCol + 32), '\r'};
       wySendReport(s, r, 3);
     }},
    {'0', 0, [](TESession *s, WyModes *, const uint8_t *) { memset(s->tabStops, 0, sizeof s->tabStops); }},
    {'3', 0, [](TESession *s, WyModes *, const uint8_t *) { memset(s->tabStops, 0, sizeof s->tabStops); }},
    {'1', 0, [](TESession *s, WyModes *, const uint8_t *) { s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 1; }},
    {'2', 0, [](TESession *s, WyModes *, const uint8_t *) { s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 0; }},
    {'4', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_LINE, WY_FILTER_UNPROTECTED, 0); }},
    {'6', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_LINE, WY_FILTER_ALL, 0); }},
    {'5', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_PAGE, WY_FILTER_UNPROTECTED, 0); }},
    {'7', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_PAGE, WY_FILTER_ALL, 0); }},
    {'S', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED, 0); }},
    {'s', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60send(s, WY_SEND_MESSAGE, WY_FILTER_ALL, 0); }},
    {'8', 0, [](TESession *s, WyModes *, const uint8_t *) { writeGraphicOnce(s, 0x22); }},
    {'9', 0, [](TESession *s, WyModes *, const uint8_t *) { writeGraphicOnce(s, 0x23); }},
    {':', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       if (s->protectMode) wy60clearunprotected(s);
       else wy60clear(s, 0);
     }},
    {';', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       if (s->protectMode) wy60clearunprotected(s);
       else wy60clear(s, 0);
     }},
    {'=', 2,
     [](TESession *s, WyModes *, const uint8_t *a) {
       emGotoRC(s, std::max(0, a[0] - 32), std::max(0, a[1] - 32));
     }},
    {'A', 2,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       const int64_t bits = wy60attr(a[1]);
       if (bits < 0) return;
       if (a[0] == '0') {
         wy60setattr(s, static_cast<uint32_t>(bits));
       } else if (a[0] == '1' && !is25(s)) {
         f->statusAttr = (f->statusAttr & ~static_cast<uint64_t>(WY_DISPLAY_BITS)) | static_cast<uint64_t>(bits);
         if (s->statusRows)
           for (int c = 0; c < s->cols; ++c) {
             const TECell cell = scrGetCell(s, c, s->rows);
             wyPutCell(s, s->rows, c, (TECellAttr(cell) & ~WY_DISPLAY_BITS) | static_cast<uint32_t>(bits),
                       TECellUnicode(cell));
           }
       }
     }},
    {'B', 0, [](TESession *s, WyModes *, const uint8_t *) { s->blockMode = 1; }},
    {'C', 0, [](TESession *s, WyModes *, const uint8_t *) { s->blockMode = 0; }},
    {'E', 0, [](TESession *s, WyModes *, const uint8_t *) { if (!wyOnStatusLine(s)) emInsertLine(s, s->curRow); }},
    {'R', 0, [](TESession *s, WyModes *, const uint8_t *) { if (!wyOnStatusLine(s)) emDeleteLine(s, s->curRow); }},
    {'F', 0, [](TESession *s, WyModes *, const uint8_t *) { s->parseState = kSkipToCr; }},
    {'f', 1, [](TESession *s, WyModes *, const uint8_t *) { wyStartLabel(s, 0, s->cols, is25(s)); }},
    {'G', 1,
     [](TESession *s, WyModes *, const uint8_t *a) {
       const int64_t bits = wy60attr(a[0]);
       if (bits >= 0) wy60setattr(s, static_cast<uint32_t>(bits));
     }},
    {'H', 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] == 0x02) f->graphicsSet = 1;
       else if (a[0] == 0x03) f->graphicsSet = 0;
       else writeGraphicOnce(s, a[0]);
     }},
    {'I', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60movecursor(s, WY_BACKTAB | WY_SKIP); }},
    {'i', 0, [](TESession *s, WyModes *, const uint8_t *) { wy60movecursor(s, WY_TAB | WY_SKIP); }},
    {'J', 0, [](TESession *s, WyModes *, const uint8_t *) { emPrevPage(s); }},
    {'K', 0, [](TESession *s, WyModes *, const uint8_t *) { emNextPage(s); }},
    {'L', 0, [](TESession *s, WyModes *, const uint8_t *) { wyPrintScreen(s); }},
    {'P', 0, [](TESession *s, WyModes *, const uint8_t *) { wyPrintScreen(s); }},
    {'p', 0, [](TESession *s, WyModes *, const uint8_t *) { wyPrintScreen(s); }},
    {'M', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       emXmitChar(s, static_cast<int>(TECellAttr(scrGetCell(s, s->curCol, s->curRow)) & 0xFF));
     }},
    {'N', 0, [](TESession *s, WyModes *, const uint8_t *) { s->noScroll = 1; }},
    {'O', 0, [](TESession *s, WyModes *, const uint8_t *) { s->noScroll = 0; }},
    {'Q', 0, [](TESession *s, WyModes *, const uint8_t *) { emInsertChars(s, ' ', 0, 0); }},
    {'T', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       wyEraseLine(s);
       s->curAttr &= ~static_cast<uint64_t>(TE_CODE_MASK | TE_URL | TE_SELERASE | TE_ATTRSTART | TE_PROTECTED);
     }},
    {'t', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       wyEraseLine(s);
       s->curAttr &= ~static_cast<uint64_t>(TE_CODE_MASK | TE_URL | TE_SELERASE | TE_ATTRSTART | TE_PROTECTED);
     }},
    {'W', 0, [](TESession *s, WyModes *, const uint8_t *) { emDeleteChars(s, 1); }},
    {'Y', 0, [](TESession *s, WyModes *, const uint8_t *) { emEraseBelow(s, s->curRow, s->curCol); }},
    {'[', 0, [](TESession *s, WyModes *, const uint8_t *) { emEraseBelow(s, s->curRow, s->curCol); }},
    {'\\', 0, [](TESession *s, WyModes *, const uint8_t *) { emEraseBelow(s, s->curRow, s->curCol); }},
    {'y', 0, [](TESession *s, WyModes *, const uint8_t *) { emEraseBelow(s, s->curRow, s->curCol); }},
    {'Z', 2,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       const int slot = keySlot(a[1]);
       if (slot >= 0) beginKeyText(s, f, slot);
     }},
    {'`', 1, [](TESession *s, WyModes *, const uint8_t *a) { cursorShape(s, a[0]); }},
    {'a', 0,
     [](TESession *s, WyModes *f, const uint8_t *) {
       f->text.clear();
       s->parseState = kDecimal;
     }},
    {'c', 1, extended},
    {'d', 1, [](TESession *s, WyModes *, const uint8_t *a) { printerCommand(s, a[0]); }},
    {'e', 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       switch (a[0]) {
         case '&': f->capsLock = 1; break;
         case '\'': f->capsLock = 0; break;
         case '(': setLines(s, 24); break;
         case ')': setLines(s, 25); break;
         case '*': setLines(s, 42); break;
         case '+': setLines(s, 43); break;
         default: break;
       }
     }},
    {'h', 0,
     [](TESession *s, WyModes *, const uint8_t *) {
       if (is25(s) || !s->statusRows) return;
       if (wyOnStatusLine(s)) TEStatusLine(s, 2, 0);
       TEStatusLine(s, 3, 0);
     }},
    {'j', 0, [](TESession *s, WyModes *, const uint8_t *) { if (!wyOnStatusLine(s)) wy60movecursor(s, WY_REVERSE_LF); }},
    {'q', 0, [](TESession *, WyModes *f, const uint8_t *) { f->insertMode = 1; }},
    {'r', 0,
     [](TESession *, WyModes *f, const uint8_t *) {
       f->insertMode = 0;
       f->insertWrapHeld = 0;
     }},
    {'w', 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] == '@') {
         collect(s, f, '-', 3);
       } else if (a[0] == 'B') {
         emPrevPage(s);
       } else if (a[0] == 'C') {
         emNextPage(s);
       } else {
         int page = a[0] & 7;
         emSelectPage(s, page == 7 ? 1 : page, 1);
       }
     }},
    {'x', 1, [](TESession *, WyModes *, const uint8_t *) {}},
    {'z', 1, [](TESession *s, WyModes *f, const uint8_t *a) { labelCommand(s, f, a[0]); }},
    {'{', 0, [](TESession *s, WyModes *, const uint8_t *) { emGotoRC(s, 0, 0); }},
    {'~', 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       switch (a[0]) {
         case ' ': f->canNoPrint = 0; break;
         case '!': f->canNoPrint = 1; break;
         case '2': f->keypadMode = 0; break;
         case '3': f->keypadMode = 1; break;
         case '"': wyRequestEmulation(s, 14); break;
         case '4': wyRequestEmulation(s, s->rows == 25 ? 11 : 10); break;
         case '5': wyRequestEmulation(s, 12); break;
         default: break;
       }
     }},
    // Consumed without effect.
    {'!', 0, nullptr}, {'@', 0, nullptr}, {'D', 0, nullptr}, {']', 0, nullptr}, {'^', 0, nullptr},
    {'_', 0, nullptr}, {'k', 0, nullptr}, {'l', 0, nullptr}, {'m', 0, nullptr}, {'\r', 0, nullptr},
};

// The first row of each escape byte, found once: a host's every escape finds it at once.
const EscRow *findEsc(int byte) {
  static const std::array<const EscRow *, 256> first = [] {
    std::array<const EscRow *, 256> rows{};
    for (const EscRow &r : kWy60Esc)
      if (!rows[r.byte]) rows[r.byte] = &r;
    return rows;
  }();
  return byte >= 0 && byte <= 255 ? first[static_cast<size_t>(byte)] : nullptr;
}

// ESC c: the sub-command byte, then its own arguments.
void extended(TESession *s, WyModes *f, const uint8_t *a) {
  const int n = a[0];
  int need = 0;
  switch (n) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      need = 1;
      break;
    case '8':
      need = 4;
      break;
    case '?':
    case 'B':
    case 'C':
      need = 1;
      break;
    case '@':
    case 'G':
    case 'N':
      need = 2;
      break;
    case 'F':
    case 'H':
      need = 3;
      break;
    case 'A':
      s->parseState = kSkipToEm;
      return;
    case 'D':
      f->graphicsSet = f->charBanks[f->primaryBank & 3];
      return;
    case 'E':
      f->graphicsSet = f->charBanks[f->secondaryBank & 3];
      return;
    case 'L':
    case 'O':
    case 'R':
    case 'S':
      wyEraseLine(s);
      return;
    case 'U':
      emFreeKeyStrings(s);
      return;
    default:
      return;
  }
  collect(s, f, 0x100 | n, need);
}

void extendedArgs(TESession *s, WyModes *f, const uint8_t *a) {
  const int n = f->cmd & 0xFF;
  switch (n) {
    case '?':
      f->charBanks[a[0] & 3] = 0;
      break;
    case '@':
      f->charBanks[a[0] & 3] = a[1] == 'A' ? 4 : 0;
      break;
    case 'B':
      f->primaryBank = a[0] & 3;
      break;
    case 'C':
      f->secondaryBank = a[0] & 3;
      break;
    case 'G':
    case 'N':
    case 'F':
    case 'H': {
      const int count = (n == 'F' || n == 'H') ? 3 : 2;
      for (int i = 0; i < count; ++i)
        if (a[i] < 32) return;  // a control among the arguments cancels the drawing
      drawCommand(s, f, n, a);
      break;
    }
    default:
      break;
  }
}

void esc(TESession *s, WyModes *f, int byte) {
  s->parseState = kGround;
  if (const EscRow *row = findEsc(byte)) {
    if (row->args) {
      collect(s, f, byte, row->args);
      return;
    }
    if (row->run) row->run(s, f, f->args);
    return;
  }
  if (byte < 0x20) writeGraphicOnce(s, byte);
}

void finishDecimal(TESession *s, WyModes *f) {
  int row = 0, col = 0, *target = &row;
  for (char ch : f->text) {
    if (ch >= '0' && ch <= '9')
      *target = std::min(*target * 10 + (ch - '0'), 10000);
    else if (ch == 'R')
      target = &col;
  }
  emGotoRC(s, std::clamp(row - 1, 0, wyMainRows(s) - 1), std::clamp(col - 1, 0, s->cols - 1));
}

// The bytes of an open sequence.
void sequenceByte(TESession *s, WyModes *f, int byte) {
  switch (s->parseState) {
    case kEscape:
      esc(s, f, byte);
      return;
    case kArgs:
      f->args[f->argCount++] = static_cast<uint8_t>(byte);
      if (f->argCount < f->argNeed) return;
      s->parseState = kGround;
      if (f->cmd & 0x100) {
        extendedArgs(s, f, f->args);
      } else if (const EscRow *row = findEsc(f->cmd)) {
        if (row->run) row->run(s, f, f->args);
      }
      return;
    case kSkipToCr:
      if (byte == kCr)
        s->parseState = kGround;
      else if (byte == kEsc)
        s->parseState = kEscape;
      return;
    case kSkipToEm:
      if (byte == 0x19) s->parseState = kGround;
      return;
    case kKeyText:
      if (byte == kCr || byte == 0x7F) {
        s->parseState = kGround;
        emSetKeyString(s, f->textKey, f->text.c_str());
        return;
      }
      // Text longer than the parameter buffer is cut.
      if (f->text.size() < sizeof s->paramText - 1) f->text += static_cast<char>(byte);
      return;
    case kDecimal:
      if (byte == 'C') {
        s->parseState = kGround;
        finishDecimal(s, f);
      } else if ((byte >= '0' && byte <= '9') || byte == 'R' || byte == ' ') {
        if (f->text.size() < sizeof s->paramText - 1) f->text += static_cast<char>(byte);
      } else {
        s->parseState = kGround;
      }
      return;
    default:
      s->parseState = kGround;
      return;
  }
}

void control(TESession *s, WyModes *f, int byte) {
  switch (byte) {
    case 0x07:
      emBell(s);
      break;
    case 0x08:
      wy60movecursor(s, WY_LEFT | WY_SKIP);
      break;
    case 0x09:
      wy60movecursor(s, WY_TAB | WY_SKIP);
      break;
    case 0x0A:
      wy60movecursor(s, WY_LF);
      break;
    case 0x0B:
      wy60movecursor(s, WY_UP);
      break;
    case 0x0C:
      wy60movecursor(s, WY_RIGHT | WY_SKIP);
      break;
    case 0x0D:
      wy60movecursor(s, WY_CR | WY_SKIP);
      break;
    case 0x12:
      wy60printstart(s, 1, 1);
      break;
    case 0x16:
      wy60movecursor(s, WY_DOWN);
      break;
    case 0x18:
      if (!f->canNoPrint) wy60printstart(s, 1, 0);
      break;
    case 0x1A:
      if (s->protectMode)
        wy60clearunprotected(s);
      else
        wy60clear(s, 0);
      break;
    case 0x1B:
      s->parseState = kEscape;
      break;
    case 0x1E:
      wy60movecursor(s, WY_HOME | WY_SKIP);
      break;
    case 0x1F:
      emGotoRC(s, s->curRow, 0);
      wy60movecursor(s, WY_LF);
      break;
    default:
      break;
  }
}

int feed(TESession *s, int byte, bool fromHost) {
  WyModes *f = wyModes(s);
  wyNotePrintRun(s, byte);
  if (byte < 256 && wyLabelWants(s, byte) && wyLabelCapture(s, byte, false, false)) return 0;
  if (fromHost && !s->blockMode) byte &= s->stripParity ? 0x7F : 0xFF;
  if (byte < 256 && f->printFlag && !wy60printctl(s, byte)) return 0;
  if (byte >= 256) return wyLocalCursorKey(s, byte) ? 1 : emSendKey(s, byte);
  if (s->parseState != kGround) {
    sequenceByte(s, f, byte);
    return 0;
  }
  if (byte >= 0x20) {
    if (byte != 0x7F) wy60putchar(s, byte);
    return 0;
  }
  control(s, f, byte);
  return 0;
}

}  // namespace

void wy60escbyte(TESession *s, int byte) { esc(s, wyModes(s), byte); }
void wy60sequence(TESession *s, int byte) { sequenceByte(s, wyModes(s), byte); }

int wy60input(TESession *s, int byte) { return feed(s, byte, true); }

bool wySendKeyAction(TESession *s, int keyCode) {
  switch (keyCode) {
    case 15:
      wy60send(s, WY_SEND_LINE, WY_FILTER_UNPROTECTED, 0);
      return true;
    case 16:
      wy60send(s, WY_SEND_MESSAGE, WY_FILTER_ALL, 0);
      return true;
    case 13:
      if (s->blockMode == 1)
        wy60send(s, WY_SEND_LINE, WY_FILTER_UNPROTECTED, 0);
      else
        wy60send(s, WY_SEND_PAGE, WY_FILTER_UNPROTECTED, 0);
      return true;
    default:
      return false;
  }
}

bool wyLocalCursorKey(TESession *s, int keyCode) {
  switch (keyCode) {
    case 276:
      wy60movecursor(s, WY_UP);
      return true;
    case 277:
      wy60movecursor(s, WY_DOWN);
      return true;
    case 278:
      wy60movecursor(s, WY_RIGHT | WY_SKIP);
      return true;
    case 279:
      wy60movecursor(s, WY_LEFT | WY_SKIP);
      return true;
    case 280:
      wy60movecursor(s, WY_HOME | WY_SKIP);
      return true;
    default:
      return false;
  }
}

int wy60keyaction(TESession *s, int keyCode) {
  return wySendKeyAction(s, keyCode) ? 0 : feed(s, keyCode, false);
}

// ---- character hooks -----------------------------------------------------------------------------

int wy60mapchar(TESession *s, int value) {
  if (value & TE_FROM_UNICODE) return value;
  WyModes *f = wyModes(s);
  int set = f->graphicsSet;
  if (set == 3) {
    set = 1;
    f->graphicsSet = 0;
  }
  return set * 256 + (value & 0xFF);
}

const int kWyLineDraw[16] = {706, 704, 730, 703, 707, 729, 691, 731, 709, 692, 708, 688, 717, 705, 698, 688};

int wyDisplayMap(TESession *s, int byte) {
  if (s->cpEmIn) return static_cast<const WCSCode *>(s->cpEmIn)[byte & 0xFF];
  return 512 + (byte & 0xFF);
}

int wy60glyph(TESession *s, TECell cell) {
  const uint32_t attr = TECellAttr(cell);
  const int set = static_cast<int>((attr & TE_CHARSET_MASK) >> 8);
  const int byte = static_cast<int>(attr & 0xFF);
  if (set == 0 || (byte & 0x80)) return wyDisplayMap(s, byte);
  if (set == 4) return 640 + (byte & 0x7F);
  if (byte & 0x10) return kWyLineDraw[byte & 0x0F];
  return 544;
}

// ---- keys ----------------------------------------------------------------------------------------

namespace {

// One row a key or a run of keys: the sequence of keypad mode 0 (lead, a byte counting up with
// the key, tail; a zero byte leaves the key to the default table), the byte of keypad mode 1
// (counting up; 0 = the mode-0 sequence) and the programmable slot (counting up; -1 none).
struct WyKeyRow {
  int code, count;
  char lead, first, tail;
  int keypadByte;
  int slot;
};

constexpr char SOH = 0x01, ESC = 0x1B;
const WyKeyRow kWy60Keys[] = {
    {256, 16, SOH, '@', '\r', 0x80, 0},   // F1-F16
    {329, 16, SOH, '`', '\r', 0x90, 20},  // Shift+F1-F16
    {349, 6, SOH, 'J', '\r', 0x8A, 10},   // Ctrl+F1-F6 as F11-F16
    {389, 6, SOH, 'j', '\r', 0x9A, 30},   // Ctrl+Shift+F1-F6 as Shift+F11-F16
    {276, 1, 0, 0x0B, 0, 0xD3, -1},       // up
    {277, 1, 0, 0x0A, 0, 0xD2, -1},       // down
    {278, 1, 0, 0x0C, 0, 0xD1, -1},       // right
    {279, 1, 0, 0x08, 0, 0xD0, -1},       // left
    {280, 1, 0, 0x1E, 0, 0xD4, -1},       // home
    {295, 1, ESC, 'K', 0, 0xB3, -1},      // pgdn
    {296, 1, ESC, 'J', 0, 0xB9, -1},      // pgup
    {298, 1, ESC, 'T', 0, 0xB1, -1},      // end
    {300, 1, ESC, 'q', 0, 0xF5, -1},      // insert
    {301, 1, ESC, 'W', 0, 0xDD, -1},      // delete
    {297, 1, ESC, '{', 0, 0, -1},         // C-home
    {302, 1, ESC, 'E', 0, 0, -1},         // C-right
    {303, 1, ESC, 'R', 0, 0, -1},         // C-left
    {305, 1, ESC, 'I', 0, 0, -1},         // s-tab
    {306, 1, ESC, 'W', 0, 0, -1},         // C-pgup
    {307, 1, ESC, 'Q', 0, 0, -1},         // C-pgdn
    {304, 1, ESC, 'P', 0, 0, -1},         // c-print
    {309, 1, ESC, '7', 0, 0, -1},         // C-enter
    {281, 10, 0, 0, 0, 0xB0, -1},         // kp0-kp9
    {291, 1, 0, 0, 0, 0xCD, -1},          // kp-
    {293, 1, 0, 0, 0, 0xCE, -1},          // kp.
    {294, 1, 0, 0, 0, 0xBA, -1},          // kpenter
    {315, 1, 0, 0, 0, 0xBA, -1},          // kp+
    {316, 1, 0, '/', 0, 0, -1},           // kp/
    {308, 1, 0, 0x7F, 0, 0, -1},          // C-backspace
    {319, 1, 0, 0x08, 0, 0, -1},          // backspace
};

}  // namespace

const char *wy60keyseq(TESession *s, int keyCode) {
  WyModes *f = wyModes(s);
  char *buf = s->familyKeyBuf;
  if (f->capsLock) {
    if (keyCode >= 'a' && keyCode <= 'z') {
      buf[0] = static_cast<char>(keyCode - 32);
      buf[1] = 0;
      return buf;
    }
    if (keyCode >= 512 + 'a' && keyCode <= 512 + 'z') {
      buf[0] = static_cast<char>(keyCode - 512 - 32);
      buf[1] = 0;
      return buf;
    }
  }
  for (const WyKeyRow &row : kWy60Keys) {
    if (keyCode < row.code || keyCode >= row.code + row.count) continue;
    const int i = keyCode - row.code;
    if (row.slot >= 0 && !s->keyStrings[row.slot + i].empty()) return s->keyStrings[row.slot + i].c_str();
    int n = 0;
    if (f->keypadMode && row.keypadByte) {
      buf[n++] = static_cast<char>(row.keypadByte + i);
    } else {
      if (!row.first) return nullptr;
      if (row.lead) buf[n++] = row.lead;
      buf[n++] = static_cast<char>(row.first + i);
      if (row.tail) buf[n++] = row.tail;
    }
    buf[n] = 0;
    return buf;
  }
  return nullptr;
}

const char *wy60key(TESession *s, int keyCode) {
  const char *seq = wy60keyseq(s, keyCode);
  return seq ? seq : emDefaultKeyString(s, keyCode);
}

// ---- reset ---------------------------------------------------------------------------------------

int wy60reset(TESession *s, const char *terminalName) {
  if (TEApplyModel(s, wy60ModelTable, wy60ModelCount, terminalName) != 0) return -1;
  WyModes *f = wyModes(s);
  *f = WyModes();
  s->inputHook = wy60mapchar;
  s->glyphHook = wy60glyph;
  s->printFormFeed = 0;
  s->stripParity = 0;
  s->fillChar = ' ';
  return 0;
}
