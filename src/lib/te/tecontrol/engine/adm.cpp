// ADM, TVI, Wyse 50, ADDS Viewpoint and WYCOL family. The models share the Wyse protect mode,
// clears, labels and transmission; what differs per model is data: a model mask on every control
// and escape row, a key row per model group.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "te/tecontrol/engine/admops.h"
#include "te/tecontrol/engine/cellblock.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/print.h"
#include "te/tecontrol/engine/wy60.h"

const TEModelEntry admModelTable[] = {
    {"adm1", "adm1", ADM_A, 0xA},      {"tvi912", "tvi912", ADM_2, 0xA}, {"tvi925", "tvi925", ADM_5, 0xA},
    {"tvi950", "tvi950", ADM_9, 0xA},  {"wyse50", "wyse50", ADM_W, 0xA}, {"addsvp", "addsvp", ADM_D, 0xA},
    {"wycol", "wycol", ADM_C, 0x140A},
};
const int admModelCount = 7;

const TEEmulatorOps admEmulatorOps = {adminput, admkey, admkeyaction, admreset, admInputBlock, true};

namespace {

constexpr int kEsc = 0x1B, kCr = 0x0D;

bool is(const TESession *s, int models) { return (s->classBits & models) != 0; }

// The cells of a row, as scrGetRow gives them (null past the store), looked up inline: the field
// searches ask for many rows for every character.
TECell *rowAt(const TESession *s, int row) { return row >= 0 && row < TE_MAX_ROWS ? s->rowPtr[row] : nullptr; }

// Parser states of the family (the Wyse 60 interpreter has its own while a sequence is delegated).
enum : int {
  kGround = 0,
  kEscape = 1,
  kArgs = 2,
  kSkipToCr = 3,
  kMonitorEsc = 7,
  kWycolId = 8,
  kColumnAddr = 33,
  kRowAddr = 34,
};

// ---- fields --------------------------------------------------------------------------------------

uint32_t fieldBits(const TESession *s) { return WY_DISPLAY_BITS | (is(s, ADM_C) ? TE_COLOR_MASK : 0); }

// Fields run to the end of the screen on these models, else to the end of the row.
bool screenFields(const TESession *s) { return is(s, ADM_C | ADM_9 | ADM_W); }

bool isAttrCell(TESession *s, int row, int col) {
  return (TECellAttr(scrGetCell(s, col, row)) & TE_ATTRSTART) != 0;
}

// Whether any of the first n cells starts a field: the cells ORed together without a branch per
// cell, as most rows have none.
bool rowHasAttrCell(const TECell *cells, int n) { return (TECellAttr(scrOrCells(cells, n)) & TE_ATTRSTART) != 0; }

// The last attribute-start cell among the first n cells, in *attr; false when there is none.
bool lastAttrCell(const TECell *cells, int n, uint32_t *attr) {
  if (n <= 0 || !rowHasAttrCell(cells, n)) return false;
  for (int c = n - 1; c >= 0; --c)
    if (TECellAttr(cells[c]) & TE_ATTRSTART) {
      *attr = TECellAttr(cells[c]);
      return true;
    }
  return false;
}

// How many rows from the top are known to hold no attribute cell, none of them below `row`.
int fieldlessRows(TESession *s, const WyModes *f, int row) {
  if (!f->fieldlessLive || f->noFieldStarts != f->fieldStarts || f->noFieldCols != s->cols || s->regionSet ||
      (TECellAttr(s->curAttr) & TE_ATTRSTART))
    return 0;
  // Scrolls since move the rows up: the top row is then one that was further down.
  int shift = 0;
  while (shift < f->noFieldRows && rowAt(s, 0) != f->noFieldRowCells[shift]) ++shift;
  const int k = std::min(f->noFieldRows - shift, row);
  // The top row is the one the search above found (k > 0). Mostly every row is still on its
  // buffer: a few rows after it (a search near the top) are compared here, more at once by a call.
  if (k > 4 && std::memcmp(s->rowPtr + 1, f->noFieldRowCells + shift + 1, sizeof(TECell *) * static_cast<size_t>(k - 1)) == 0)
    return k;
  for (int r = 1; r < k; ++r)
    if (rowAt(s, r) != f->noFieldRowCells[r + shift]) return r;
  return std::max(k, 0);
}

// Rows [0, rows) hold no attribute cell.
void noteFieldlessRows(TESession *s, WyModes *f, int rows) {
  if (!f->fieldlessLive || f->memosOff) return;
  rows = std::clamp(rows, 0, TE_MAX_ROWS);  // rowAt's bound: the pointers are copied at once
  std::memcpy(f->noFieldRowCells, s->rowPtr, sizeof(TECell *) * static_cast<size_t>(rows));
  f->noFieldRows = rows;
  f->noFieldStarts = f->fieldStarts;
  f->noFieldCols = s->cols;
}

// The attribute of the field that a position lies in: the nearest attribute-start cell before it.
// Where fields run on over row ends the search may go back to the home position; the field in
// force before the start of the row is remembered (fieldMemo), so that the next rows, reached
// by line feeds and carriage returns only, look at their own row and the row before alone, and
// the rows from the top that hold no field at all are remembered, so that the search stops there.
[[gnu::noinline]] uint32_t fieldAttrBefore(TESession *s, int row, int col) {
  // No cell lies before the home position: it is in no field (a run after a clear, mostly).
  // (A session without memos searches in full, as the reference the memos are tried against.)
  if ((row | col) == 0 && s->rows > 0) {
    WyModes *f = wyModes(s);
    if (!f->memosOff) {
      if (screenFields(s)) {
        f->fieldMemoRun = s->printRun;
        f->fieldMemoRow = 0;
        f->fieldMemoCells = rowAt(s, 0);
        f->fieldMemoFound = false;
        f->fieldMemoAttr = 0;
      }
      return is(s, ADM_C) ? (emCurrentAttr(s) & TE_COLOR_MASK) : 0;
    }
  }
  const uint32_t bits = fieldBits(s);
  const TECell *cells = row >= 0 && row < s->rows + s->statusRows ? rowAt(s, row) : nullptr;
  uint32_t a = 0;
  const bool wholeScreen = screenFields(s);
  const bool main = row < wyMainRows(s);
  // The rows known to hold no field may take in this one too: then no cell before the position
  // starts one.
  const int fieldless =
      wholeScreen && main && row >= 0 && row < TE_MAX_ROWS ? fieldlessRows(s, wyModes(s), row + 1) : 0;
  if (fieldless > row) {
    WyModes *f = wyModes(s);
    if (cells) {
      f->fieldMemoRun = s->printRun;
      f->fieldMemoRow = row;
      f->fieldMemoCells = cells;
      f->fieldMemoFound = false;
      f->fieldMemoAttr = 0;
    }
    return is(s, ADM_C) ? (emCurrentAttr(s) & TE_COLOR_MASK) : 0;
  }
  if (cells && lastAttrCell(cells, std::min(col, s->cols), &a)) return a & bits;
  bool found = false;
  if (wholeScreen) {
    WyModes *f = wyModes(s);
    const bool memo = f->fieldMemoCells && f->fieldMemoRun == s->printRun && !s->regionSet;
    int r = row;
    for (; r >= fieldless; --r) {
      const TECell *rc = r < s->rows + s->statusRows ? rowAt(s, r) : nullptr;
      if (!rc) continue;
      if (r < row && lastAttrCell(rc, s->cols, &a)) {
        found = true;
        break;
      }
      // The memo's row, where it was or moved up by scrolls. Scrolling drops rows from the top:
      // the memo still holds after that when no row above held a field.
      if (memo && rc == f->fieldMemoCells &&
          (r == f->fieldMemoRow || (r < f->fieldMemoRow && !f->fieldMemoFound))) {
        found = f->fieldMemoFound;
        a = f->fieldMemoAttr;
        break;
      }
    }
    if (main && !found && r < fieldless) {
      // This row too when none of its cells starts a field, before the position or after it.
      const bool rowToo = cells && row < TE_MAX_ROWS && !rowHasAttrCell(cells, s->cols);
      const int known = rowToo ? row + 1 : row;
      if (known > fieldless) noteFieldlessRows(s, f, known);
    }
    if (cells && main) {
      f->fieldMemoRun = s->printRun;
      f->fieldMemoRow = row;
      f->fieldMemoCells = cells;
      f->fieldMemoFound = found;
      f->fieldMemoAttr = a;
    }
  }
  if (found) return a & bits;
  return is(s, ADM_C) ? (emCurrentAttr(s) & TE_COLOR_MASK) : 0;
}

// Gives the field attribute to every cell from (row, col) up to the next attribute-start cell.
void carryField(TESession *s, int row, int col, uint32_t attr) {
  const uint32_t bits = fieldBits(s);
  const uint32_t protDisplay = wyModes(s)->protectDisplay;
  for (int r = row; r < wyMainRows(s); ++r, col = 0) {
    for (int c = col; c < s->cols; ++c) {
      const TECell cell = scrGetCell(s, c, r);
      uint32_t a = TECellAttr(cell);
      if (a & TE_ATTRSTART) return;
      a = (a & ~bits) | (attr & bits);
      if (a & TE_PROTECTED) a |= protDisplay;
      wyPutCell(s, r, c, a, TECellUnicode(cell));
    }
    if (!screenFields(s)) return;
  }
}

// ---- clears --------------------------------------------------------------------------------------

// A clear of the whole screen writes one cell over every row of it: when that cell starts no
// field, no row holds an attribute cell, and the field searches after it stop at once however
// far down they start (clears are frequent between the fields a host sets up).
void clearAll(TESession *s, int dropProtection) {
  wy60clear(s, dropProtection);
  if (!screenFields(s)) return;  // fields end with their row: the searches never go up a row
  const int rows = std::min(wyMainRows(s), TE_MAX_ROWS);
  const TECell *top = rowAt(s, 0);
  if (rows <= 0 || s->cols <= 0 || !top) return;
  WyModes *f = wyModes(s);
  // (The top row may be held back: it holds the held cell then.)
  if (TECellAttr(f->heldFrom <= 0 ? f->heldCell : top[0]) & TE_ATTRSTART) return;
  // Mostly the rows are noted already, from the clear before: what was known of them still
  // holds, as a clear starts no field.
  if (f->noFieldRows < rows || f->noFieldStarts != f->fieldStarts || f->noFieldCols != s->cols ||
      f->noFieldRowCells[0] != top)
    noteFieldlessRows(s, f, rows);
}

void clearOrUnprotected(TESession *s) {
  if (s->protectMode)
    wy60clearunprotected(s);
  else
    clearAll(s, 0);
}

void clearToProtected(TESession *s, bool protectOff) {
  const int keep = s->protectMode;
  wy60clearprotected(s);
  if (!protectOff) s->protectMode = keep;
}

void fillUnprotected(TESession *s, uint32_t bits) {
  const uint32_t blank = (emEraseCell(s) & ~(TE_CODE_MASK | WY_DISPLAY_BITS)) | bits | ' ';
  for (int r = 0; r < wyMainRows(s); ++r)
    for (int c = 0; c < s->cols; ++c)
      if (!wyProtected(s, r, c)) wyPutCell(s, r, c, blank, 0);
  emGotoRC(s, 0, 0);
}

void cursorReport(TESession *s, bool page) {
  char r[4];
  int n = 0;
  if (page) r[n++] = static_cast<char>('0' + s->curPage);
  r[n++] = static_cast<char>(s->curRow + 32);
  r[n++] = static_cast<char>(s->curCol + 32);
  r[n++] = '\r';
  wySendReport(s, r, n);
}

void writeGraphicOnce(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  const int saved = f->graphicsSet;
  f->graphicsSet = 2;
  admputchar(s, byte);
  if (f->graphicsSet == 2) f->graphicsSet = saved;
}

// Cursor functions: back tab acts only with protection; the rest are the Wyse ones.
void move(TESession *s, int fn) {
  if ((fn & 0xF) == WY_BACKTAB && !s->protectMode) return;
  wy60movecursor(s, fn);
}

void lockRow(TESession *s, bool lock) {
  if (lock) {
    s->lineAttr[s->curRow] |= ADM_LOCKED_LINE;
    if (is(s, ADM_C)) {
      int r = s->curRow;
      while (r < wyMainRows(s) - 1 && (s->lineAttr[r] & ADM_LOCKED_LINE)) ++r;
      emGotoRC(s, r, s->curCol);
    }
  } else if (is(s, ADM_C)) {
    for (int r = 0; r <= TE_MAX_ROWS; ++r) s->lineAttr[r] &= static_cast<uint8_t>(~ADM_LOCKED_LINE);
  } else {
    s->lineAttr[s->curRow] &= static_cast<uint8_t>(~ADM_LOCKED_LINE);
  }
}

void embedded(TESession *s, uint32_t on, uint32_t off) {
  WyModes *f = wyModes(s);
  f->embedAttr = (f->embedAttr | on) & ~off;
  admsetattr(s, f->embedAttr);
}

// Whether an erase below at the cursor finds every cell it would write holding its blank already,
// as the memo tells: then it changes no cell.
[[gnu::always_inline]] inline bool erasesNothingBelow(const TESession *s, const WyModes *f) {
  const int r = s->curRow, c = s->curCol, cols = s->cols, last = s->rows - 1;
  if (s->protectMode || s->selectiveErase || s->clearToScrollBack || r < 0 || r > last || c < 0 ||
      c >= cols || !s->rowPtr[r] || !wyBlankMemoHolds(s, f) || f->blankFromCol[r] > c ||
      f->blankCell != TEMakeCell((TECellAttr(s->curAttr) & ~TE_CODE_MASK) | ' ', 0))
    return false;
  return f->blankRowsFrom <= r + 1;  // the rows under the cursor blank throughout
}

// Whether n line marks are all 0: eight a word, the last word ending at the last mark (a compare
// or a byte loop costs the recorded erases below more than the test).
inline bool noLineMarks(const uint8_t *marks, size_t n) {
  if (n < 8) return std::all_of(marks, marks + n, [](uint8_t a) { return a == 0; });
  uint64_t any = 0, w;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, marks + i, sizeof w);
    any |= w;
  }
  std::memcpy(&w, marks + n - 8, sizeof w);
  return (any | w) == 0;
}

// What is left of an erase below that changes no cell: the lines, the dirty area and the painting.
void eraseBelowKept(TESession *s) {
  const int r = s->curRow, c = s->curCol, last = s->rows - 1;
  emUpdateCursor(s);
  // (The video cursor's font follows its row's line size, which the lines cleared may change.)
  const bool sameFont = c != 0 || !(s->lineAttr[std::clamp(r, 0, TE_MAX_ROWS)] & TE_LINE_DOUBLE_MASK);
  const int from = c == 0 ? r : r + 1;
  const size_t lines = from <= last ? static_cast<size_t>(last + 1 - from) : 0;
  // Recorded for the frame, an erase that changes no cell and no line leaves every pixel as it
  // was: nothing is painted again (mostly the lines below were cleared by the erase before).
  const bool unmarked = s->vid.outputOn && vidRecords(s) && noLineMarks(s->lineAttr + from, lines);
  if (!unmarked && lines) std::memset(s->lineAttr + from, 0, lines);
  scrMarkDirtyRect(s, 0, r, s->cols - 1, last);  // (the cursor is on the screen: cols > 0, r <= last)
  if (!s->vid.outputOn) return;                  // (the clear draws nothing then, and no cursor is drawn)
  if (unmarked) {
    if (s->vid.runLen) vidFlush(s);  // (as the clear would)
    return;
  }
  vidClearToEos(s, r, c);
  // Recorded, the clear marks rows for the frame and leaves the video cursor where it was put.
  if (!(sameFont && vidRecords(s))) emUpdateCursor(s);
}

// Erase to the end of the screen. Outside protect and selective erase the cells become one blank;
// where a memo knows that the end of a row holds that blank already (an erase or a clear before,
// with only printed characters since), it is not written again. The lines, the dirty area and
// the painting are those of emEraseBelow.
void eraseBelow(TESession *s) {
  WyModes *f = wyModes(s);
  if (erasesNothingBelow(s, f)) {
    eraseBelowKept(s);
    return;
  }
  const int r = s->curRow, c = s->curCol, cols = s->cols, last = s->rows - 1;
  if (s->protectMode || s->selectiveErase || s->clearToScrollBack || r < 0 || r > last || c < 0 || c >= cols ||
      !s->rowPtr[r]) {
    f->blankValid = false;
    wyWriteAllHeld(s, f);
    emEraseBelow(s, r, c);
    return;
  }
  const TECell space = TEMakeCell((TECellAttr(s->curAttr) & ~TE_CODE_MASK) | ' ', 0);
  const bool known = wyBlankMemoHolds(s, f) && f->blankCell == space;
  emUpdateCursor(s);
  if (const int from = c == 0 ? r : r + 1; from <= last)
    std::memset(s->lineAttr + from, 0, static_cast<size_t>(last + 1 - from));
  // Mostly the rows below hold the blank throughout already (an erase after an erase, text on
  // the cursor's row alone between them): then only the cursor's row is filled, up to where its
  // blank part starts, as scrFillRowStarts would fill it.
  const int bottom = std::min(last, TE_MAX_ROWS - 1);
  bool wrote;
  int below = 0;  // the ends ORed without a branch per row, when they tell anything
  if (known && f->blankRowsFrom > r + 1)  // (else they are all 0)
    for (int i = r + 1; i <= bottom; ++i) below |= std::max(f->blankFromCol[i], 0);
  wyReachRow(s, f, r);
  if (known && below == 0) {
    const int to = std::clamp(f->blankFromCol[r], c, cols);
    wrote = to > c;
    if (wrote) scrFillSpan(s->rowPtr[r] + c, static_cast<size_t>(to - c), space);
  } else if (known) {
    wyFilledOverHeld(s, f, space);  // (the rows above the cursor's are held no more)
    wrote = scrFillRowStarts(s, r, last, c, f->blankFromCol, space);
  } else if (wyHoldFill(s, f, r + 1, space)) {
    // Nothing known of the rows: those below are held back, the cursor's row is written.
    if (c < cols) scrFillSpan(s->rowPtr[r] + c, static_cast<size_t>(cols - c), space);
    wrote = true;
  } else {
    wyWriteAllHeld(s, f);
    wrote = scrFillRowStarts(s, r, last, c, nullptr, space);
  }
  scrMarkDirty(s, 0, r);
  scrMarkDirty(s, cols - 1, last);
  vidClearToEos(s, r, c);
  emUpdateCursor(s);
  // Every cell held the blank already (its part of the row started at the cursor or before, and
  // the rows below were blank throughout): the memo says what it said.
  if (known && !wrote) return;
  // The rows above keep what was known of them when the blank is the same one.
  if (!known)
    for (int i = 0; i < r; ++i) f->blankFromCol[i] = cols;
  f->blankFromCol[r] = known ? std::min(f->blankFromCol[r], c) : c;
  if (r < last && !(known && below == 0))  // (the rows below were blank throughout: their ends are 0)
    std::memset(f->blankFromCol + r + 1, 0, sizeof(int) * static_cast<size_t>(last - r));
  // The rows from blankRowsFrom on held 0 and still do (the cursor's row takes the least of its
  // end and the cursor); the rows above took the screen's width when nothing was known.
  f->blankRowsFrom = known ? std::min(f->blankRowsFrom, r + 1) : r + 1;
  f->blankValid = true;
  f->blankRun = s->printRun;
  f->blankCols = cols;
  f->blankRows = s->rows;
  f->blankCell = space;
}

// ---- escape rows ---------------------------------------------------------------------------------

using EscHandler = void (*)(TESession *s, WyModes *f, const uint8_t *a);

// What a row may do to the cells, for the memos kept between printed characters.
enum RowEffect : uint8_t {
  kChangesCells,    // anything
  kClears,          // a clear of the screen, which keeps the memo of blank cells itself
  kKeepsProtected,  // in protect mode: leaves every protected cell protected and every cell in place
  kErases,          // kKeepsProtected, an erase or a clear that keeps the memo of blank cells itself
  kErasesBelow,     // kErases, from the cursor to the end of the screen: the cells before it stay
                    // (the rows of eraseBelow alone)
  kKeepsCells,      // changes no cell and moves no row (modes, reports, the cursor within the screen)
  kCursorOnly,      // a control that moves the cursor within the screen, or does nothing
};

// A row: the byte after ESC, the models it belongs to, the argument bytes it collects and what
// it does. The first row whose byte and model match is used; a byte without a row for the model
// is ignored. A null handler hands the sequence to the Wyse 60 interpreter.
struct AdmEscRow {
  uint8_t byte;
  int models;
  uint8_t args;
  EscHandler run;
  RowEffect effect = kChangesCells;
};

// The row handlers take the whole argument set; most use part of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
const AdmEscRow kAdmEsc[] = {
    {' ', ADM_W, 0, [](TESession *s, WyModes *f, const uint8_t *a) { wySendReport(s, "50\r", 3); }, kKeepsCells},
    {'!', ADM_W, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] == ' ' || a[0] == '0') clearOrUnprotected(s);
     }, kErases},
    {'!', ADM_D, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       const int64_t bits = wy60attr(a[0]);
       fillUnprotected(s, bits < 0 ? 0 : static_cast<uint32_t>(bits));
     }, kKeepsProtected},
    {'!', ADM_5 | ADM_9 | ADM_C, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] == '1')
         lockRow(s, true);
       else if (a[0] == '2')
         lockRow(s, false);
     }, kKeepsCells},
    {'"', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyLockKeyboard(s, 0);
     }, kKeepsCells},
    {'#', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyLockKeyboard(s, 1);
     }, kKeepsCells},
    {'$', ADM_5 | ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->graphicsSet = 1;
     }, kKeepsCells},
    {'%', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->graphicsSet = 0;
     }, kKeepsCells},
    {'&', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->protectMode = 1, wy60skipprotected(s, 1);
     }, kKeepsCells},
    {'\'', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->protectMode = 0;
     }, kKeepsCells},
    {'(', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->curAttr &= ~static_cast<uint64_t>(f->protectDisplay);
       f->writeProtect = 0;
     }, kKeepsCells},
    {')', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (is(s, ADM_C)) f->protectDisplay = TE_BOLD;
       f->writeProtect = TE_PROTECTED;
     }, kKeepsCells},
    {'*', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearAll(s, 1);
     }, kClears},
    {0xAA, ADM_ALL, 0,  // ESC * with parity
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearAll(s, 1);
     }, kClears},
    {'+', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (is(s, ADM_A | ADM_5 | ADM_9 | ADM_C) && s->protectMode)
         wy60clearunprotected(s);
       else
         clearAll(s, 0);
     }, kClears},
    {',', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearToProtected(s, is(s, ADM_W));
     }, kClears},
    {'-', ADM_ALL, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {'.', ADM_W, 0, nullptr},
    {'.', ADM_ALL, 1,
     [](TESession *s, WyModes *f,
        const uint8_t
            *a) {  // The cursor shape as the Wyse 60's grave-accent command gives it.
       wy60escbyte(s, '`');
       wy60sequence(s, a[0]);
     }},
    {'/', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       cursorReport(s, true);
     }, kKeepsCells},
    {'?', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       cursorReport(s, false);
     }, kKeepsCells},
    {'0', ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       memset(s->tabStops, 0, sizeof s->tabStops);
     }, kKeepsCells},
    {'0', ADM_D, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {'1', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 1;
     }, kKeepsCells},
    {'2', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 0;
     }, kKeepsCells},
    {'3', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       memset(s->tabStops, 0, sizeof s->tabStops);
     }, kKeepsCells},
    {'4', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_LINE, WY_FILTER_UNPROTECTED, 0);
     }, kKeepsProtected},
    {'6', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_LINE, WY_FILTER_ALL, 0);
     }, kKeepsProtected},
    {'5', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_PAGE, WY_FILTER_UNPROTECTED, 0);
     }, kKeepsProtected},
    {'7', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_PAGE, WY_FILTER_ALL, 0);
     }, kKeepsProtected},
    {'S', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED, 0);
     }, kKeepsCells},
    {'s', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60send(s, WY_SEND_MESSAGE, WY_FILTER_ALL, 0);
     }, kKeepsCells},
    {'8', ADM_A | ADM_2 | ADM_5 | ADM_W | ADM_D, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       writeGraphicOnce(s, 0x22);
     }, kKeepsProtected},
    {'9', ADM_A | ADM_2 | ADM_5 | ADM_W | ADM_D, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       writeGraphicOnce(s, 0x23);
     }, kKeepsProtected},
    {':', ADM_A, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearAll(s, 0);
     }, kClears},
    {':', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearOrUnprotected(s);
     }, kErases},
    {';', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       clearOrUnprotected(s);
     }, kErases},
    {'=', ADM_ALL, 2,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emGotoRC(s, std::max(0, a[0] - 32), std::max(0, a[1] - 32));
     }, kKeepsCells},
    {kEsc, ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->wycolState = 0, s->parseState = kWycolId;
     }, kKeepsCells},
    {kEsc, ADM_ALL, 2,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emGotoRC(s, std::max(0, a[0] - 32), std::max(0, a[1] - 32));
     }, kKeepsCells},
    {'@', ADM_2 | ADM_5 | ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60printstart(s, 3, 1);
     }, kKeepsCells},
    {'A', ADM_W, 0, nullptr},
    {'A', ADM_A, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60printstart(s, 1, 0);
     }, kKeepsCells},
    {'B', ADM_ALL & ~ADM_A, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->blockMode = 1;
     }, kKeepsCells},
    {'C', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->blockMode = 0;
     }, kKeepsCells},
    {'D', ADM_ALL & ~ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->blockMode = 2;
     }, kKeepsCells},
    {'E', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (!wyOnStatusLine(s)) emInsertLine(s, s->curRow);
     }},
    {'R', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (!wyOnStatusLine(s)) emDeleteLine(s, s->curRow);
     }},
    {'F', ADM_D, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyStartLabel(s, 1, s->cols - 1, false);
     }},
    {'F', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->parseState = kSkipToCr;
     }, kKeepsCells},
    {'f', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyStartLabel(s, is(s, ADM_C) ? 0 : 1, s->cols - 1, false);
     }},
    {'G', ADM_C, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] >= '0' && a[0] <= '?') admsetattr(s, admcolorattr(a[0]));
     }, kKeepsProtected},
    {'G', ADM_ALL, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       const int64_t bits = wy60attr(a[0]);
       if (bits >= 0) admsetattr(s, static_cast<uint32_t>(bits));
     }, kKeepsProtected},
    {'H', ADM_W | ADM_D, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (a[0] == 0x02)
         f->graphicsSet = 1;
       else if (a[0] == 0x03)
         f->graphicsSet = 0;
       else
         writeGraphicOnce(s, a[0]);
     }, kKeepsProtected},
    {'I', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       move(s, WY_BACKTAB | WY_SKIP);
     }, kKeepsCells},
    {'J', ADM_5 | ADM_9 | ADM_W | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emPrevPage(s);
     }},
    {'K', ADM_5 | ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emNextPage(s);
     }},
    {'K', ADM_W | ADM_D, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyEraseLine(s);
     }, kKeepsProtected},
    {'T', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyEraseLine(s);
     }, kKeepsProtected},
    {'t', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyEraseLine(s);
     }, kKeepsProtected},
    {'L', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyPrintScreen(s);
     }, kKeepsCells},
    {'P', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyPrintScreen(s);
     }, kKeepsCells},
    {'p', ADM_2 | ADM_5, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->printEnd = a[0];
     }, kKeepsCells},
    {'p', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wyPrintScreen(s);
     }, kKeepsCells},
    {'M', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emXmitChar(s, static_cast<int>(TECellAttr(scrGetCell(s, s->curCol, s->curRow)) & 0xFF));
     }, kKeepsCells},
    {'N', ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->noScroll = 1;
     }, kKeepsCells},
    {'O', ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       s->noScroll = 0;
     }, kKeepsCells},
    {'Q', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emInsertChars(s, ' ', 0, 0);
     }},
    {'W', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emDeleteChars(s, 1);
     }},
    {'U', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->monitorMode = 1;
     }, kKeepsCells},
    {'Y', ADM_D, 2,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emGotoRC(s, std::max(0, a[0] - 32), std::max(0, a[1] - 32));
     }, kKeepsCells},
    {'Y', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       eraseBelow(s);
     }, kErasesBelow},
    {'[', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       eraseBelow(s);
     }, kErasesBelow},
    {'\\', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       eraseBelow(s);
     }, kErasesBelow},
    {'y', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       eraseBelow(s);
     }, kErasesBelow},
    {'Z', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {'c', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {'e', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {']', ADM_ALL & ~ADM_W, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       emGotoRC(s, s->curRow, std::max(0, a[0] - 32));
     }, kKeepsCells},
    {'^', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, TE_BLINK, 0);
     }, kKeepsProtected},
    {'_', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, TE_BLANK, 0);
     }, kKeepsProtected},
    {'`', ADM_5 | ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       wy60printstart(s, 2, 0);
     }, kKeepsCells},
    {'`', ADM_W | ADM_D, 0, nullptr},
    {'a', ADM_W, 0, nullptr},
    {'d', ADM_W, 0, nullptr},
    {'w', ADM_W, 0, nullptr},
    {'z', ADM_W | ADM_D, 0, nullptr},
    {'{', ADM_W, 0, nullptr},
    {'h', ADM_ALL & ~ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (!s->statusRows) return;
       if (wyOnStatusLine(s)) TEStatusLine(s, 2, 0);
       TEStatusLine(s, 3, 0);
     }},
    {'j', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, TE_REVERSE, 0);
     }, kKeepsProtected},
    {'j', ADM_ALL, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       if (!wyOnStatusLine(s)) wy60movecursor(s, WY_REVERSE_LF);
     }},
    {'k', ADM_D, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       eraseBelow(s);
     }, kErasesBelow},
    {'k', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, 0, TE_REVERSE);
     }, kKeepsProtected},
    {'l', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, TE_UNDERLINE, 0);
     }, kKeepsProtected},
    {'m', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, 0, TE_UNDERLINE);
     }, kKeepsProtected},
    {'n', ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       vidSetOutput(s, true);
     }, kKeepsCells},
    {'o', ADM_9 | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       vidSetOutput(s, false);
     }, kKeepsCells},
    {'q', ADM_2, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       embedded(s, 0, TE_BLINK | TE_BLANK);
     }, kKeepsProtected},
    {'q', ADM_5 | ADM_W, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->insertMode = 1;
     }, kKeepsCells},
    {'r', ADM_9 | ADM_W | ADM_C, 0,
     [](TESession *s, WyModes *f, const uint8_t *a) {
       f->insertMode = 0, f->insertWrapHeld = 0;
     }, kKeepsCells},
    {'x', ADM_ALL, 1,
     [](TESession *s, WyModes *f, const uint8_t *a) {}, kKeepsCells},
    {'~', ADM_ALL, 1,
     [](TESession *s, WyModes *f,
        const uint8_t
            *a) {  // A change of model within the family: the class bit only, no reset.
       switch (a[0]) {
         case '%':
           s->classBits = ADM_D;
           break;
         case '(':
           s->classBits = ADM_9;
           break;
         case '@':
           s->classBits = ADM_W;
           break;
         case 'A':
           s->classBits = ADM_C;
           break;
         default:
           break;
       }
     }},
};

#pragma GCC diagnostic pop

// The rows of a table for each byte, in table order (the first row of a model wins): a host's
// every escape and control byte finds its few rows at once instead of walking the table.
template <class Row, size_t N>
const std::array<std::vector<const Row *>, 256> &rowsByByte(const Row (&table)[N]) {
  static const std::array<std::vector<const Row *>, 256> index = [&] {
    std::array<std::vector<const Row *>, 256> rows;
    for (const Row &r : table) rows[r.byte].push_back(&r);
    return rows;
  }();
  return index;
}

// The row of every byte for each model (a class of one bit), found once: the first row of the
// table whose models hold it, as the walk below finds it. Built with the tables, before any
// session runs, so that the look-up of every escape and control byte tests no guard.
template <class Row, size_t N>
std::array<std::array<const Row *, 256>, 7> rowsByModel(const Row (&table)[N]) {
  std::array<std::array<const Row *, 256>, 7> rows{};
  for (int m = 0; m < 7; ++m)
    for (const Row &r : table)
      if ((r.models & (1 << m)) && !rows[static_cast<size_t>(m)][r.byte]) rows[static_cast<size_t>(m)][r.byte] = &r;
  return rows;
}
const std::array<std::array<const AdmEscRow *, 256>, 7> kEscByModel = rowsByModel(kAdmEsc);

// What the block loop does with ESC and the byte after it, for each model and byte (the byte as
// the host mask leaves it): found once from the byte's row, so that the loop goes to the pair's
// case at once rather than through tests of the row's fields, which vary from pair to pair of a
// host stream.
enum EscStep : uint8_t {
  kEscLong,     // through the parser states: a control without a row (written as a character),
                // a row the Wyse 60 interpreter takes
  kEscIgnored,  // no row, a byte of 0x20 and up: the pair does nothing
  kEscRow,      // a row without arguments
  kEscArgs,     // a row with arguments
};
std::array<std::array<uint8_t, 256>, 7> escSteps() {
  std::array<std::array<uint8_t, 256>, 7> steps{};
  for (size_t m = 0; m < 7; ++m)
    for (size_t b = 0; b < 256; ++b) {
      const AdmEscRow *row = kEscByModel[m][b];
      uint8_t step = kEscLong;
      if (!row)
        step = b >= 0x20 ? kEscIgnored : kEscLong;
      else if (!row->run)
        step = kEscLong;
      else
        step = row->args ? kEscArgs : kEscRow;
      steps[m][b] = step;
    }
  return steps;
}
const std::array<std::array<uint8_t, 256>, 7> kEscSteps = escSteps();

// The model index of a class of one bit, -1 for any other class.
int modelIndex(const TESession *s) {
  static constexpr auto kIndex = [] {
    std::array<int8_t, ADM_ALL + 1> t{};
    for (int bits = 0; bits <= ADM_ALL; ++bits)
      t[static_cast<size_t>(bits)] =
          static_cast<int8_t>(bits && !(bits & (bits - 1)) ? std::countr_zero(static_cast<unsigned>(bits)) : -1);
    return t;
  }();
  const unsigned bits = static_cast<unsigned>(s->classBits);
  return bits <= static_cast<unsigned>(ADM_ALL) ? kIndex[bits] : -1;
}

const AdmEscRow *findEsc(TESession *s, int byte) {
  if (byte < 0 || byte > 255) return nullptr;
  if (const int m = modelIndex(s); m >= 0) return kEscByModel[static_cast<size_t>(m)][static_cast<size_t>(byte)];
  for (const AdmEscRow *r : rowsByByte(kAdmEsc)[static_cast<size_t>(byte)])
    if (is(s, r->models)) return r;
  return nullptr;
}

// The byte after ESC; row is its row (findEsc).
void esc(TESession *s, WyModes *f, int byte, const AdmEscRow *row) {
  s->parseState = kGround;
  if (!row) {
    if (byte < 0x20) writeGraphicOnce(s, byte);
    return;
  }
  if (!row->run) {
    f->delegated = 1;
    wy60escbyte(s, byte);
    if (s->parseState == kGround) f->delegated = 0;
    return;
  }
  if (row->args) {
    f->cmd = byte;
    f->argNeed = row->args;
    f->argCount = 0;
    s->parseState = kArgs;
    return;
  }
  row->run(s, f, f->args);
}

// The row an escape-state byte acts by: the byte's after ESC, the command's with its last
// argument; null for the others.
const AdmEscRow *sequenceRow(TESession *s, const WyModes *f, int byte) {
  if (s->parseState == kEscape) return findEsc(s, byte);
  if (s->parseState == kArgs && f->argCount + 1 >= f->argNeed) return findEsc(s, f->cmd);
  return nullptr;
}

// A byte in an escape state; row is its sequenceRow.
void sequenceByte(TESession *s, WyModes *f, int byte, const AdmEscRow *row) {
  switch (s->parseState) {
    case kEscape:
      esc(s, f, byte, row);
      return;
    case kArgs:
      f->args[f->argCount++] = static_cast<uint8_t>(byte);
      if (f->argCount < f->argNeed) return;
      s->parseState = kGround;
      if (row && row->run) row->run(s, f, f->args);
      return;
    case kSkipToCr:
      if (byte == kCr)
        s->parseState = kGround;
      else if (byte == kEsc)
        s->parseState = kEscape;
      return;
    case kMonitorEsc:
      s->parseState = kGround;
      if (byte == 'X' || byte == 'u') {
        f->monitorMode = 0;
      } else {
        writeGraphicOnce(s, kEsc);
        if (byte < 0x20)
          writeGraphicOnce(s, byte);
        else
          admputchar(s, byte);
      }
      return;
    case kWycolId: {
      // ESC ESC ~ + o US US identifies a WYCOL host; any other byte abandons the sequence.
      static constexpr char kId[] = "~+o\x1f\x1f";
      if (byte == kId[f->wycolState]) {
        if (++f->wycolState == 5) s->parseState = kGround;
      } else {
        s->parseState = kGround;
      }
      return;
    }
    case kRowAddr: {
      s->parseState = kGround;
      const int row = (byte & ~0x60) - 1;
      emGotoRC(s, row >= 0 && row <= 23 ? row : 0, s->curCol);
      return;
    }
    case kColumnAddr: {
      s->parseState = kGround;
      const int col = admaddrvalue(byte);
      if (col >= 0) emGotoRC(s, s->curRow, col);
      return;
    }
    default:
      s->parseState = kGround;
      return;
  }
}

// ---- control rows --------------------------------------------------------------------------------

struct AdmControlRow {
  uint8_t byte;
  int models;
  void (*run)(TESession *s, WyModes *f);
  // kCursorOnly: moves the cursor (within the screen, no scroll) or does nothing to the cells,
  // so that the memos of fields and protected cells hold across it.
  RowEffect effect = kChangesCells;
  // The character the control writes as a printed one would (0: none), which the block loop
  // stores as a printed run outside the modes.
  uint8_t prints = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
const AdmControlRow kAdmControls[] = {
    {0x06, ADM_D, [](TESession *s, WyModes *f) { move(s, WY_RIGHT); }, kCursorOnly},
    {0x07, ADM_ALL, [](TESession *s, WyModes *f) { emBell(s); }, kCursorOnly},
    {0x08, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_LEFT | WY_SKIP); }, kCursorOnly},
    {0x09, ADM_A, [](TESession *s, WyModes *f) { move(s, WY_HOME); }, kCursorOnly},
    {0x09, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_TAB | WY_SKIP); }, kKeepsProtected},
    {0x0A, ADM_ALL, [](TESession *s, WyModes *f) { wy60linefeed(s); }, kKeepsProtected},
    {0x0B, ADM_D, [](TESession *s, WyModes *f) { s->parseState = kRowAddr; }, kKeepsProtected},
    {0x0B, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_UP); }, kCursorOnly},
    {0x0C, ADM_D, [](TESession *s, WyModes *f) { clearAll(s, 0); }, kClears},
    {0x0C, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_RIGHT | WY_SKIP); }, kCursorOnly},
    {0x0D, ADM_ALL, [](TESession *s, WyModes *f) { wy60return(s, true); }, kKeepsProtected},
    {0x0E, ADM_5, [](TESession *s, WyModes *f) { s->protectMode = 0; }, kKeepsProtected},
    {0x0E, ADM_A, [](TESession *s, WyModes *f) { f->graphicsSet = 1; }, kKeepsProtected},
    {0x0E, ADM_D, [](TESession *s, WyModes *f) { f->writeProtect = TE_PROTECTED; }, kKeepsProtected},
    {0x0F, ADM_5, [](TESession *s, WyModes *f) { s->protectMode = 1; }, kKeepsProtected},
    {0x0F, ADM_A, [](TESession *s, WyModes *f) { f->graphicsSet = 0; }, kKeepsProtected},
    {0x0F, ADM_D, [](TESession *s, WyModes *f) { f->writeProtect = 0; }, kKeepsProtected},
    {0x10, ADM_D, [](TESession *s, WyModes *f) { s->parseState = kColumnAddr; }, kKeepsProtected},
    {0x12, ADM_2 | ADM_5 | ADM_9 | ADM_W | ADM_C, [](TESession *s, WyModes *f) { wy60printstart(s, 1, 1); }, kKeepsProtected},
    {0x16, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_DOWN); }, kCursorOnly},
    {0x18, ADM_W, [](TESession *s, WyModes *f) { wy60printstart(s, 1, 0); }, kKeepsProtected},
    // ADM1 shows SUB as a dot: a character written, which keeps or moves the memos itself as a
    // printed one does.
    {0x1A, ADM_A, [](TESession *s, WyModes *f) { admputchar(s, '.'); }, kKeepsCells, '.'},
    {0x1A, ADM_ALL, [](TESession *s, WyModes *f) { clearOrUnprotected(s); }, kErases},
    {0x1B, ADM_ALL, [](TESession *s, WyModes *f) { s->parseState = kEscape; }, kKeepsCells},
    {0x1E, ADM_ALL, [](TESession *s, WyModes *f) { move(s, WY_HOME | WY_SKIP); }, kCursorOnly},
    {0x1F, ADM_ALL, [](TESession *s, WyModes *f) { emGotoRC(s, s->curRow, 0), move(s, WY_LF); }, kKeepsProtected},
};

#pragma GCC diagnostic pop

const std::array<std::array<const AdmControlRow *, 256>, 7> kControlByModel = rowsByModel(kAdmControls);

inline const AdmControlRow *findControl(TESession *s, int byte) {
  if (byte < 0 || byte > 255) return nullptr;
  if (const int m = modelIndex(s); m >= 0)
    return kControlByModel[static_cast<size_t>(m)][static_cast<size_t>(byte)];
  for (const AdmControlRow *r : rowsByByte(kAdmControls)[static_cast<size_t>(byte)])
    if (is(s, r->models)) return r;
  return nullptr;
}

// The bits of a host byte that reach the interpreter: WYCOL takes seven, the others seven when
// the parity is stripped outside block mode.
int hostMask(const TESession *s) { return is(s, ADM_C) || (s->stripParity && !s->blockMode) ? 0x7F : 0xFF; }

// A control byte in the ground state on the main screen that only moves the cursor (or that the
// model ignores), outside label capture and printing: it leaves every cell where it was. The
// byte's row, when looked up, goes to *row.
bool cursorOnlyControl(TESession *s, WyModes *f, int byte, const AdmControlRow **row) {
  if (byte >= 0x20 || s->parseState != kGround || f->delegated || f->monitorMode || f->printFlag ||
      f->labelSkip == -1 || f->statusBusy || wyOnStatusLine(s))
    return false;
  const AdmControlRow *r = findControl(s, byte);
  *row = r;
  return !r || r->effect == kCursorOnly;
}

// What a byte in an escape state may do to the cells: collecting an argument or a byte without a
// row (ignored, or a control written as a character) changes none; the last argument, or a byte
// without arguments, does what its row does.
RowEffect sequenceEffect(TESession *s, const WyModes *f, const AdmEscRow *row) {
  switch (s->parseState) {
    case kEscape:
      if (!row) return kKeepsCells;
      if (!row->run) return kChangesCells;
      return row->args ? kKeepsCells : row->effect;
    case kArgs:
      if (f->argCount + 1 < f->argNeed) return kKeepsCells;
      return row && row->run ? row->effect : kKeepsCells;
    case kSkipToCr:
    case kWycolId:
    case kRowAddr:
    case kColumnAddr:
      return kKeepsCells;
    case kMonitorEsc:
      return kKeepsCells;  // ends monitor mode, or shows ESC and the byte as characters
    default:
      return kChangesCells;
  }
}

// The memos of print run `run`, current before a byte moved it, that what the byte does (its
// row's effect) carries on into the run it started. Characters written to the screen keep every
// one true (they check or move them themselves).
void carryMemosOn(const TESession *s, WyModes *f, uint32_t run, RowEffect effect) {
  if (effect == kChangesCells || f->memosOff) return;
  if (effect >= kKeepsProtected) wyCarryProtectMemos(s, f, run);
  // Each memo moved on by adding the step or nothing: which memos hold varies from byte to byte
  // of a host stream, and a branch for each would often guess wrong.
  const uint32_t step = s->printRun - run;
  const bool blank = effect == kClears || effect >= kErases, fields = effect >= kKeepsCells;
  f->blankRun += step * static_cast<uint32_t>(blank & f->blankValid & (f->blankRun == run));
  if (effect == kErasesBelow) {
    // An erase below from a cursor on the main screen outside protect and selective erase (the
    // plain path of eraseBelow) leaves every cell before the cursor as it was: so the field of
    // a position up to the cursor, and the field in force before a row up to the cursor's.
    const int r = s->curRow, c = s->curCol;
    if (!s->protectMode && !s->selectiveErase && !s->clearToScrollBack && r >= 0 && r < s->rows && c >= 0 &&
        c < s->cols) {
      // Where the hint and the memo stand against the cursor varies from erase to erase: no
      // branch on it.
      const bool hint = f->fieldHintValid & (f->fieldHintRun == run) &
                        ((f->fieldHintRow < r) | ((f->fieldHintRow == r) & (f->fieldHintCol <= c)));
      const bool memo = (f->fieldMemoCells != nullptr) & (f->fieldMemoRun == run) & (f->fieldMemoRow <= r);
      f->fieldHintRun = hint ? s->printRun : f->fieldHintRun;
      f->fieldMemoRun = memo ? s->printRun : f->fieldMemoRun;
    }
    return;
  }
  f->fieldHintRun += step * static_cast<uint32_t>(fields & f->fieldHintValid & (f->fieldHintRun == run));
  f->fieldMemoRun += step * static_cast<uint32_t>(fields & (f->fieldMemoCells != nullptr) & (f->fieldMemoRun == run));
}

// Most bytes (printed ones) leave the print run where it was, and the memos with it.
inline void carryMemos(const TESession *s, WyModes *f, uint32_t run, RowEffect effect) {
  if (s->printRun != run) carryMemosOn(s, f, run, effect);
}

// A line feed that does not scroll (the cursor above the last row, or scrolling off) moves the
// cursor alone.
bool lineFeedStays(const TESession *s) {
  return !s->regionSet && s->curRow >= 0 && (s->curRow < s->rows - 1 || ((s->noScroll || s->protectMode) && s->curRow < s->rows));
}

// What a control row does here: a carriage return, a line feed or a new line (US) that does not
// scroll moves the cursor alone.
[[gnu::always_inline]] inline RowEffect controlEffect(const TESession *s, const WyModes *f, const AdmControlRow &r) {
  if (r.effect != kKeepsProtected || r.models != ADM_ALL) return r.effect;
  if (r.byte == '\r' && !f->newLineMode) return kKeepsCells;
  if ((r.byte == '\r' || r.byte == '\n' || r.byte == 0x1F) && lineFeedStays(s)) return kKeepsCells;
  return r.effect;
}

// A control byte's row r (null: the model ignores it) carried out, the byte's print run begun
// after entryRun: the memos its effect carries, then what the row does.
void runControl(TESession *s, WyModes *f, const AdmControlRow *r, uint32_t entryRun) {
  const RowEffect effect = r ? controlEffect(s, f, *r) : kCursorOnly;
  carryMemos(s, f, entryRun, effect);
  if (!r) return;
  if (effect == kKeepsProtected && f->blankValid && f->blankRun == entryRun && (r->byte == '\n' || r->byte == '\r' || r->byte == 0x1F) &&
      s->rows > 1) {
    // A line feed that scrolls the screen up by a line moves the blank tail up with it.
    const TECell *top = s->rowPtr[0], *second = s->rowPtr[1];
    const uint32_t run = s->printRun;
    r->run(s, f);
    if (s->printRun == run && !s->regionSet && s->rowPtr[0] == second && s->rowPtr[s->rows - 1] == top &&
        f->blankValid && f->blankRun == entryRun && f->blankCols == s->cols && f->blankRows == s->rows) {
      f->blankRun = s->printRun;
      std::copy(f->blankFromCol + 1, f->blankFromCol + s->rows, f->blankFromCol);
      // The new last row holds the erase blank throughout.
      const bool blankLast = TEMakeCell(emEraseCell(s) | ' ', 0) == f->blankCell;
      f->blankFromCol[s->rows - 1] = blankLast ? 0 : s->cols;
      f->blankRowsFrom = blankLast ? std::max(f->blankRowsFrom - 1, 0) : s->rows;
    }
    return;
  }
  r->run(s, f);
}

int feed(TESession *s, int byte, bool fromHost) {
  WyModes *f = wyModes(s);
  // A carriage return or line feed moves the cursor and scrolls up, which leaves the field
  // memo true: it goes on into the print run that the byte starts.
  const bool keepMemo = (byte == '\r' || byte == '\n') && s->parseState == kGround && !f->delegated &&
                        !f->monitorMode && f->fieldMemoRun == s->printRun;
  if (f->memosOff) ++s->printRun;
  const uint32_t entryRun = s->printRun;
  // A host byte with the high bit set is a control once the parity is taken off.
  const int shown = fromHost && byte < 256 ? byte & hostMask(s) : byte;
  // The control row of the byte as the check below finds it (the model cannot change before
  // the byte is looked up again).
  static const AdmControlRow kNotLooked{};
  const AdmControlRow *looked = &kNotLooked;
  if (!(fromHost && cursorOnlyControl(s, f, shown, &looked))) wyNotePrintRun(s, shown);
  if (f->delegated) ++s->printRun;
  if (keepMemo) f->fieldMemoRun = s->printRun;
  if (fromHost && is(s, ADM_C)) byte &= 0x7F;
  if (byte < 256 && wyLabelWants(s, byte) && wyLabelCapture(s, byte, true, is(s, ADM_C))) {
    f->blankValid = false;  // the status line may have come or gone
    return 0;
  }
  if (fromHost && !s->blockMode) byte &= s->stripParity ? 0x7F : 0xFF;
  if (byte < 256 && f->printFlag && !wy60printctl(s, byte)) {
    carryMemos(s, f, entryRun, kKeepsCells);  // the printer took it
    return 0;
  }
  if (byte >= 256) return wyLocalCursorKey(s, byte) ? 0 : emSendKey(s, byte);
  if (f->delegated) {
    wy60sequence(s, byte);
    if (s->parseState == kGround) f->delegated = 0;
    return 0;
  }
  if (s->parseState != kGround) {
    const AdmEscRow *row = sequenceRow(s, f, byte);
    carryMemos(s, f, entryRun, sequenceEffect(s, f, row));
    sequenceByte(s, f, byte, row);
    return 0;
  }
  if (f->monitorMode) {
    // Monitor mode shows every byte; only ESC X or ESC u end it. A control shown is a character
    // written, which keeps or moves the memos itself as a printed one does.
    carryMemos(s, f, entryRun, kKeepsCells);
    if (byte == kEsc)
      s->parseState = kMonitorEsc;
    else if (byte < 0x20)
      writeGraphicOnce(s, byte);
    else
      admputchar(s, byte);
    return 0;
  }
  if (byte >= 0x20) {
    carryMemos(s, f, entryRun, kKeepsCells);
    if (byte != 0x7F) admputchar(s, byte);
    return 0;
  }
  const AdmControlRow *r = looked != &kNotLooked && byte == shown ? looked : findControl(s, byte);
  runControl(s, f, r, entryRun);
  return 0;
}

// Whether a host byte goes through feed with nothing in the way of the escape states: no
// sequence handed to the Wyse 60 interpreter, no print watcher, no label or status capture.
bool plainSequencePath(const WyModes *f) {
  return !f->delegated && !f->printFlag && f->labelSkip != -1 && !f->statusBusy;
}

// Whether a byte that leaves the cells as they are (an effect of kKeepsCells or more) carries
// every memo that holds now into the print run it starts: then starting none is the same, as
// no memo of the run before holds any more either way. Only the protection memos may be
// dropped by such a byte (outside protect mode), and only those that hold now matter.
bool keepsEveryMemo(const TESession *s, const WyModes *f) {
  if (f->memosOff) return false;
  if (s->protectMode && !s->regionSet && !f->insertMode && !wyOnStatusLine(s)) return true;
  const uint32_t run = s->printRun;
  return !(f->protectedSpan && f->protectedSpanRun == run) && !(f->allProtected && f->allProtectedRun == run);
}

// The held rows written before a step unless it keeps them (below, by the block loop's steps).
void heldBeforeSequenceByte(TESession *s, WyModes *f, int byte);
void heldBeforeControl(TESession *s, WyModes *f, const AdmControlRow *r);

// A host byte in an escape state on the plain path, what feed does with it: a new print run
// (each such byte starts one), the memos carried by what the byte does, then the interpreter.
// Most such bytes change no cell (arguments, modes, ignored bytes) and carry every memo: they
// stay in the run they found.
// kHeld: rows may be held back (WyModes::heldLive), which are written first unless the byte
// keeps them.
template <bool kHeld>
void hostSequenceByte(TESession *s, WyModes *f, int byte) {
  byte &= hostMask(s);
  if constexpr (kHeld)
    if (wyAnyHeld(f)) heldBeforeSequenceByte(s, f, byte);
  const AdmEscRow *row = sequenceRow(s, f, byte);
  const RowEffect effect = sequenceEffect(s, f, row);
  if (effect < kKeepsCells || !keepsEveryMemo(s, f)) {
    if (f->memosOff) ++s->printRun;
    const uint32_t entryRun = s->printRun++;
    carryMemos(s, f, entryRun, effect);
  }
  sequenceByte(s, f, byte, row);
}

// A byte of a sequence in the block that changes no cell: it keeps the memos, or starts a print
// run that carries them.
void keepCellsByte(TESession *s, WyModes *f) {
  if (keepsEveryMemo(s, f)) return;
  if (f->memosOff) ++s->printRun;
  const uint32_t entryRun = s->printRun++;
  carryMemos(s, f, entryRun, kKeepsCells);
}

// ESC from the host in the ground state on the plain path, outside monitor mode: it opens a
// sequence and changes no cell, what feed does with it through its control row.
void hostEscape(TESession *s, WyModes *f) {
  if (!keepsEveryMemo(s, f)) {
    if (f->memosOff) ++s->printRun;
    const uint32_t entryRun = s->printRun++;
    carryMemos(s, f, entryRun, kKeepsCells);
  }
  s->parseState = kEscape;
}

bool printedControl(TESession *s, WyModes *f, uint8_t character);

// A control byte from the host in the ground state on the plain path, outside monitor mode and
// off the status line (but ESC and NUL), what feed does with it: a carriage return or line feed
// keeps the field memo of the rows, a byte that only moves the cursor, or that changes no cell
// while every memo holds across it, starts no print run. mask is the session's hostMask.
template <bool kHeld>
void hostControl(TESession *s, WyModes *f, int raw, int mask) {
  const AdmControlRow *r = findControl(s, raw & mask);
  if constexpr (kHeld)
    if (wyAnyHeld(f)) heldBeforeControl(s, f, r);
  // Mostly the control changes no cell (a carriage return, a line feed that does not scroll, a
  // bell, a byte the model ignores) and every memo holds across it: then no print run starts,
  // as for the bytes of a sequence that change no cell, and the row is carried out at once.
  if (!f->memosOff) {
    if (!r) return;
    if (r->effect == kCursorOnly || (controlEffect(s, f, *r) >= kKeepsCells && keepsEveryMemo(s, f))) {
      if (!(r->prints && printedControl(s, f, r->prints))) r->run(s, f);
      return;
    }
  }
  const bool keepMemo = (raw == '\r' || raw == '\n') && f->fieldMemoRun == s->printRun;
  if (f->memosOff) ++s->printRun;
  const uint32_t entryRun = s->printRun;
  if (r && r->effect != kCursorOnly) ++s->printRun;
  if (keepMemo) f->fieldMemoRun = s->printRun;
  runControl(s, f, r, entryRun);
}

}  // namespace

// ---- attributes and writing ----------------------------------------------------------------------

uint32_t admcolorattr(int code) {
  static constexpr uint32_t kFg[16] = {10, 11, 14, 15, 10, 11, 14, 15, 0, 9, 12, 13, 0, 9, 12, 13};
  const int i = code & 0x0F;
  return (kFg[i] << 24) | ((i & 0x04) ? TE_REVERSE : 0);
}

int admaddrvalue(int byte) {
  if (byte < 0 || byte >= 0x7A) return -1;
  return 10 * (byte / 16) + byte % 16;
}

void admsetattr(TESession *s, uint32_t attr) {
  if (wyOnStatusLine(s) || (s->lineAttr[s->curRow] & ADM_LOCKED_LINE)) return;
  const uint32_t bits = fieldBits(s);
  const int row = s->curRow, col = std::min(s->curCol, s->cols - 1);
  const uint32_t cell = (TECellAttr(scrGetCell(s, col, row)) & ~(TE_CODE_MASK | bits)) | TE_PROTECTED |
                        TE_ATTRSTART | ' ' | (attr & bits);
  wyPutCell(s, row, col, cell, 0);
  ++wyModes(s)->fieldStarts;
  if (col + 1 < s->cols) {
    carryField(s, row, col + 1, attr);
    emGotoRC(s, row, col + 1);
  } else if (screenFields(s) && row + 1 < wyMainRows(s)) {
    carryField(s, row + 1, 0, attr);
  }
}

namespace {

// Whether a row of the main screen is locked (nothing is written into it).
// The line attributes ORed together without a branch per row: asked for each character aimed at
// a protected cell.
bool anyLockedRow(const TESession *s) {
  const int n = std::min(s->rows, TE_MAX_ROWS + 1);
  uint8_t any = 0;
  for (int r = 0; r < n; ++r) any |= s->lineAttr[r];
  return (any & ADM_LOCKED_LINE) != 0;
}

// The field of the cell at (row, col) that a printed character goes to: the run's field while
// the characters follow each other in one print run, else the search back for it.
// The check is inlined into the printed runs, the search stays out of line.
// Whether the field noted after the last cell written holds for the cell at (row, col) of cells.
// A valid hint is at a column after a cell noted on a row buffer, so that col > 0 and cells is
// not null when it holds. The tests taken together, one branch: whether the hint holds varies
// from run to run.
inline bool fieldHintHolds(const TESession *s, const WyModes *f, int row, int col, const TECell *cells) {
  const bool at = f->fieldHintValid & (f->fieldHintRun == s->printRun) & (f->fieldHintRow == row) &
                  (f->fieldHintCol == col) & (f->fieldHintCells == cells);
  return at && cells[col - 1] == f->fieldHintPrev;
}
inline uint32_t fieldForWrite(TESession *s, WyModes *f, int row, int col, const TECell *cells) {
  return fieldHintHolds(s, f, row, col, cells) ? f->fieldHint : fieldAttrBefore(s, row, col);
}

// The cell just written at (row, col) starts no field: the next one is in the same field.
void noteField(TESession *s, WyModes *f, int row, int col, const TECell *cells, uint32_t field) {
  f->fieldHintValid = true;
  f->fieldHintRun = s->printRun;
  f->fieldHintRow = row;
  f->fieldHintCol = col + 1;
  f->fieldHintCells = cells;
  f->fieldHintPrev = cells[col];
  f->fieldHint = field;
}

// The attribute of a printed character of code over a cell of attribute old, in field.
uint32_t writtenAttr(TESession *s, WyModes *f, uint32_t old, int code, uint32_t field) {
  const uint32_t bits = fieldBits(s);
  uint32_t attr = (old & ~(TE_CODE_MASK | TE_ATTRSTART | TE_PROTECTED | bits)) | (field & bits) |
                  (static_cast<uint32_t>(code) & TE_CODE_MASK) | f->writeProtect;
  if (is(s, ADM_C) && (code & TE_CHARSET_MASK)) attr |= TE_PROTECTED;  // WYCOL graphics
  if (attr & TE_PROTECTED) attr |= f->protectDisplay;
  return attr;
}

// What writtenAttr makes of a printed byte of character set `set` (a multiple of 256 up to
// the last set) in `field`, taken apart for a run: the bits of the old cell that stay, and those
// every cell of the run takes besides its byte. Whether the cell ends protected depends on the
// set and the modes alone, as the old cell's protection is dropped.
struct RunBits {
  TECell keep, add;
};
RunBits runBits(TESession *s, const WyModes *f, int set, uint32_t field) {
  const uint32_t bits = fieldBits(s);
  uint32_t add = (field & bits) | static_cast<uint32_t>(set) | f->writeProtect;
  if (is(s, ADM_C) && set) add |= TE_PROTECTED;  // WYCOL graphics
  add |= f->protectDisplay & (0u - ((add >> 19) & 1));  // TE_PROTECTED is bit 19
  static_assert(TE_PROTECTED == 1u << 19);
  return {TEMakeCell(~(TE_CODE_MASK | TE_ATTRSTART | TE_PROTECTED | bits), 0), TEMakeCell(add, 0)};
}

// The cells of a run of k printed bytes (k at most 8, room for eight cells) stored eight at
// once, two a register, the cells past the run written back as they were: what the loop over
// the run stores, in a fraction of the instructions a run of a character or two costs.
template <int kCells>
void storeCells(TECell *out, const uint8_t *bytes, int mask, int k, const RunBits &w) {
  static_assert(kCells == 4 || kCells == 8);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i raw =
      _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes)), _mm_set1_epi8(static_cast<char>(mask)));
  const __m128i words = _mm_unpacklo_epi8(raw, zero);
  const __m128i low = _mm_unpacklo_epi16(words, zero), high = _mm_unpackhi_epi16(words, zero);
  const __m128i codes[4] = {_mm_unpacklo_epi32(low, zero), _mm_unpackhi_epi32(low, zero),
                            _mm_unpacklo_epi32(high, zero), _mm_unpackhi_epi32(high, zero)};
  const __m128i keep = _mm_set1_epi64x(static_cast<long long>(w.keep));
  const __m128i add = _mm_set1_epi64x(static_cast<long long>(w.add));
  for (int i = 0; i < kCells; i += 2) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + i));
    const __m128i cell = _mm_or_si128(_mm_or_si128(_mm_and_si128(old, keep), add), codes[i / 2]);
    const __m128i past = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(&kCellsPastRun[static_cast<size_t>(k)][static_cast<size_t>(i)]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm_or_si128(_mm_andnot_si128(past, cell), _mm_and_si128(past, old)));
  }
#else
  for (int i = 0; i < kCells; ++i) {
    const TECell old = out[i];
    const TECell now = (old & w.keep) | w.add | (bytes[i] & mask);
    out[i] = i < k ? now : old;
  }
#endif
}
void storeEight(TECell *out, const uint8_t *bytes, int mask, int k, const RunBits &w) {
  storeCells<8>(out, bytes, mask, k, w);
}

// Which of eight bytes a table marks, a bit each.
unsigned tableBits(const uint8_t *b, const std::array<bool, 256> &table) {
  unsigned bits = 0;
  for (int j = 0; j < 8; ++j) bits |= static_cast<unsigned>(table[b[j]]) << j;
  return bits;
}

// Which of eight bytes print (with `mask` taken, 0x20 up to DEL; 0x80 and up with the full
// byte), a bit each: the ground state's table of printed bytes, all eight compared at once.
unsigned printedEight(const uint8_t *b, int mask) {
#if defined(__SSE2__)
  const __m128i x =
      _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)), _mm_set1_epi8(static_cast<char>(mask)));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i del = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, del))) & 0xFF;
#else
  unsigned bits = 0;
  for (int j = 0; j < 8; ++j) {
    const int x = b[j] & mask;
    bits |= static_cast<unsigned>(x >= 0x20 && x != 0x7F) << j;
  }
  return bits;
#endif
}

// Which of eight cells a printed run may go on over (none of the stop bits), a bit each: mostly
// none of them holds one, which the cells ORed together tell at once.
unsigned freeEight(const TECell *c, uint32_t stop) {
  const TECell any = c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7];
  if (!(TECellAttr(any) & stop)) return 0xFF;
  unsigned bits = 0;
  for (int j = 0; j < 8; ++j) bits |= static_cast<unsigned>((TECellAttr(c[j]) & stop) == 0) << j;
  return bits;
}

// How many of the n bytes from `bytes` print, one after the other, over the cells from `cells`
// that hold none of the stop bits: the bytes `shown` marks, or with none the printed ones with
// `mask` taken (printedEight). Found eight bytes at a time, each byte's test a bit: the runs
// between sequences are short and of any length, and a branch per byte would mostly guess wrong
// at their end.
inline int printedRunLength(const uint8_t *bytes, const TECell *cells, int n, int mask, uint32_t stop,
                            const std::array<bool, 256> *shown) {
  int k = 0;
  while (k < n) {
    const int m = std::min(n - k, 8);
    const uint8_t *b = bytes + k;
    const TECell *c = cells + k;
    unsigned good = 0;
    if (m == 8) {
      good = (shown ? tableBits(b, *shown) : printedEight(b, mask)) & freeEight(c, stop);
    } else {
      for (int j = 0; j < m; ++j) {
        const int x = b[j] & mask;
        const bool prints = shown ? (*shown)[b[j]] : x >= 0x20 && x != 0x7F;
        good |= static_cast<unsigned>(prints && !(TECellAttr(c[j]) & stop)) << j;
      }
    }
    const int run = std::countr_one(good);
    k += std::min(run, m);
    if (run < m) break;
  }
  return k;
}

// Outside every mode that looks at each character, which a host stream mostly is: the printed
// runs take the short way (plainPrintRun). The tests taken at once, without a branch each.
inline bool plainModes(const TESession *s, const WyModes *f) {
  return !(f->printFlag | f->monitorMode | f->insertMode | s->protectMode | f->delegated | s->parseState |
           f->statusBusy) &
         (f->labelSkip != -1) & (f->graphicsSet != 2) & (s->inputHook == admmapchar) & !wyOnStatusLine(s);
}

// The end of a plain run of k cells stored at (row, col) in field, the cursor still on the first:
// what emRunEnd does with the output off (the cursor after them, the row marked), with the
// cursor's place at hand rather than read back after the stores; the field noted for the next
// run and the blank part of the row moved past them.
inline size_t endPlainRun(TESession *s, WyModes *f, int row, int col, int k, const TECell *cells,
                          uint32_t field) {
  scrMarkDirtySpan(s, col, col + k - 1, row);
  s->curCol = col + k;
  noteField(s, f, row, col + k - 1, cells, field);
  wyNoteWritten(f, row, col + k);
  return static_cast<size_t>(k);
}

// The same with the output on: the cells drawn first, as emRunEnd draws them. Out of line, as
// are the other ways off the short run below, so that the short run saves no register for them.
[[gnu::noinline]] size_t endDrawnRun(TESession *s, WyModes *f, int k, uint32_t field) {
  const int row = s->curRow, col = s->curCol;
  const TECell *cells = s->rowPtr[row];
  if (k > 4 || !vidRecordShortRun(s, row, col, cells + col, k)) emRunDraw(s, k);
  return endPlainRun(s, f, row, col, k, cells, field);
}

// The cells of a short run of k printed bytes (k below eight, room for eight cells): four stored
// when the run fits in them, as most runs between sequences do, else eight.
inline void storeShortRun(TECell *out, const uint8_t *bytes, int mask, int k, const RunBits &w) {
  if (k <= 4)
    storeCells<4>(out, bytes, mask, k, w);
  else
    storeCells<8>(out, bytes, mask, k, w);
}

// plainPrintRun for a short run (k cells, room for eight) at the cursor whose field the hint
// does not give: the search back for it.
[[gnu::noinline]] size_t plainShortSearched(TESession *s, WyModes *f, int mask, const uint8_t *bytes, int k) {
  const int row = s->curRow, col = s->curCol;
  TECell *const cells = s->rowPtr[row];
  // Where fields end with their row, a run at its first column is in none: most runs the hint
  // does not place start a row (after a carriage return, a line feed or a move home).
  const uint32_t field = col == 0 && !screenFields(s) ? 0 : fieldAttrBefore(s, row, col);
  storeShortRun(cells + col, bytes, mask, k, runBits(s, f, f->graphicsSet * 256, field));
  if (s->vid.outputOn) return endDrawnRun(s, f, k, field);
  return endPlainRun(s, f, row, col, k, cells, field);
}

// plainPrintRun for a run that may be longer than eight bytes, or with less room than eight
// cells (n bytes at most, the room): eight at a time while they all print.
[[gnu::noinline, gnu::aligned(64)]] size_t plainPrintLong(TESession *s, WyModes *f, int mask, const uint8_t *bytes, int n) {
  const int row = s->curRow, col = s->curCol;
  TECell *const cells = s->rowPtr[row];
  const int k = printedRunLength(bytes, cells + col, n, mask, TE_ATTRSTART, nullptr);
  if (k == 0) return 0;
  const uint32_t field = fieldForWrite(s, f, row, col, cells);
  const RunBits w = runBits(s, f, f->graphicsSet * 256, field);
  int i = 0;
  for (; i + 8 <= k; i += 8) storeEight(cells + col + i, bytes + i, mask, 8, w);
  if (i < k && n - i >= 8) {
    storeEight(cells + col + i, bytes + i, mask, k - i, w);
  } else {
    for (; i < k; ++i) cells[col + i] = (cells[col + i] & w.keep) | w.add | (bytes[i] & mask);
  }
  if (s->vid.outputOn) return endDrawnRun(s, f, k, field);
  return endPlainRun(s, f, row, col, k, cells, field);
}

size_t admprintrun(TESession *s, WyModes *f, int mask, const uint8_t *bytes, size_t count);

// A run of printed bytes as the block loop hands it over, where plainModes holds: the first byte
// prints (the block loop has seen it does), and this does what admprintrun does with the run,
// without what it would ask of the other modes: no printer, no monitor, no insert, no protected
// cell to skip, no status line, no one-shot set. The short run between two sequences, with room
// for eight cells, in the field the hint gives, is found and stored here in one step; the others
// go on out of line, so that this one keeps few values live and calls nothing but at its end.
[[gnu::always_inline]] inline size_t plainRunAt(TESession *s, WyModes *f, int mask, const uint8_t *bytes,
                                                size_t count) {
  // The status line ruled out (plainModes), the row is a main-screen one.
  int room = 0;
  TECell *const cells = emRunStart(s, s->cols, &room);
  const int row = s->curRow, col = s->curCol;
  if (!cells || (s->lineAttr[row] & ADM_LOCKED_LINE)) return 0;
  const int n = static_cast<int>(std::min(count, static_cast<size_t>(room)));
  // Mostly none of the eight cells starts a field, which the cells ORed together tell at once;
  // where one does, the cells are looked at one by one in plainPrintLong.
  const TECell *c = cells + col;
  if (n < 8 || (TECellAttr(c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) & TE_ATTRSTART))
    return plainPrintLong(s, f, mask, bytes, n);
  const unsigned good = printedEight(bytes, mask);
  if (good == 0xFF) return plainPrintLong(s, f, mask, bytes, n);
  const int k = std::countr_one(good);
  if (!fieldHintHolds(s, f, row, col, cells)) return plainShortSearched(s, f, mask, bytes, k);
  const uint32_t field = f->fieldHint;
  storeShortRun(cells + col, bytes, mask, k, runBits(s, f, f->graphicsSet * 256, field));
  if (s->vid.outputOn) return endDrawnRun(s, f, k, field);
  scrMarkDirtySpan(s, col, col + k - 1, row);
  s->curCol = col + k;
  // What noteField notes, of which only the place of the last cell is new: the hint held.
  f->fieldHintCol = col + k;
  f->fieldHintPrev = cells[col + k - 1];
  wyNoteWritten(f, row, col + k);
  return static_cast<size_t>(k);
}
// A run of printed bytes as the block loop hands it over: admprintrun's unless plainModes holds.
[[gnu::noinline]] size_t plainPrintRun(TESession *s, WyModes *f, int mask, const uint8_t *bytes,
                                       size_t count) {
  // The modes looked at here rather than in the block loop, which keeps none of them live.
  if (!plainModes(s, f)) return admprintrun(s, f, mask, bytes, count);
  return plainRunAt(s, f, mask, bytes, count);
}
// The same where the block loop knows that plainModes holds.
[[gnu::noinline]] size_t plainPrintRunInModes(TESession *s, WyModes *f, int mask, const uint8_t *bytes,
                                              size_t count) {
  return plainRunAt(s, f, mask, bytes, count);
}

// A control that writes a character (ADM1's SUB, a dot) from the block loop: stored as the printed
// run of that one character when the modes leave the run its short way (the character is the
// only one of the eight bytes that prints, so the run ends after it); false when it is left to
// the control's own row, at the last column, over an attribute cell or in a mode.
bool printedControl(TESession *s, WyModes *f, uint8_t character) {
  const uint8_t bytes[8] = {character};
  return plainModes(s, f) && plainPrintRun(s, f, 0xFF, bytes, sizeof bytes) == 1;
}

// Printable bytes stored at once, the same cells admputchar writes one by one: on a main-screen
// row that is not locked, in one field (the run ends before a cell that starts a field) and
// short of the last column, with no mode on that looks at each character; in insert mode
// inserted at once. While printing with the bytes shown, the printer takes each byte first, as
// the print watcher does; in protect mode the run ends before the first protected cell and the
// cursor then skips protected cells once, which the characters before the last leave in place;
// in monitor mode printable bytes are shown as in the ground state.
// f is the session's mode block, mask its hostMask, both as the block loop has them.
[[gnu::noinline]] size_t admprintrun(TESession *s, WyModes *f, int mask, const uint8_t *bytes, size_t count) {
  // plainPrintRun stores the runs outside every mode that looks at each character (plainModes);
  // the others come here. (The block loop has written the held rows down to the cursor's, and
  // in protect mode all of them.)
  const bool printing = f->printFlag != 0;
  // The bytes shown as characters: the printed ones; in monitor mode (no print watching the
  // bytes, no insert) every byte but ESC, a control one as a graphic character.
  static constexpr auto kShown = [] {
    std::array<std::array<bool, 256>, 4> t{};
    for (int b = 0; b < 256; ++b) {
      t[0][static_cast<size_t>(b)] = b >= 0x20 && b != 0x7F;
      t[1][static_cast<size_t>(b)] = (b & 0x7F) >= 0x20 && (b & 0x7F) != 0x7F;
      t[2][static_cast<size_t>(b)] = b != kEsc;
      t[3][static_cast<size_t>(b)] = (b & 0x7F) != kEsc;
    }
    return t;
  }();
  const bool showsControls = f->monitorMode && !printing && !f->insertMode;
  const std::array<bool, 256> &printed = kShown[(mask == 0x7F ? 1 : 0) + (showsControls ? 2 : 0)];
  if (printing && !f->printShow && !f->delegated && !f->monitorMode) {
    // Bytes the printer takes leave the cells as they are: the memos go on past them.
    const uint32_t entryRun = s->printRun;
    bool moved = false;
    const size_t n = wyPrinterRun(s, bytes, count, mask, &moved);
    if (moved) {
      ++s->printRun;
      carryMemos(s, f, entryRun, kKeepsCells);
    }
    return n;
  }
  if (!printed[bytes[0]]) return 0;
  if (s->parseState != kGround || f->delegated || (printing && (!f->printShow || f->printEscHeld)) ||
      s->inputHook != admmapchar || f->graphicsSet == 2 || f->labelSkip == -1 || f->statusBusy || wyOnStatusLine(s))
    return 0;
  if (f->insertMode) {
    if (s->protectMode || printing) return 0;
    // Each character goes in before the cell at the cursor, which stays the same one: inserted at
    // once unless that cell starts a field (a character over it removes it).
    const TECell *cells = rowAt(s, s->curRow);
    if (!cells || (s->lineAttr[s->curRow] & ADM_LOCKED_LINE) || s->curCol >= s->cols ||
        (TECellAttr(cells[s->curCol]) & TE_ATTRSTART))
      return 0;
    ++s->printRun;  // the cells after the cursor move
    return emInsertRun(s, bytes, count, f->graphicsSet * 256);
  }
  if (s->protectMode) {
    // A character aimed at a protected cell goes to the next unprotected one, as admputchar sends
    // it (with no row locked, which admputchar checks before the move); with none, the bell rings
    // and the character goes nowhere. Nothing has changed a cell then: the printed bytes after it
    // go nowhere the same way, each with its bell (one that finds an unprotected cell after all
    // has moved the cursor there as its own write would, and is written by the next run). While
    // printing, the printer takes each byte that went nowhere, as the print watcher gave it.
    const TECell *at = rowAt(s, s->curRow);
    if (at && s->curCol >= 0 && s->curCol < s->cols && (TECellAttr(at[s->curCol]) & TE_PROTECTED)) {
      if (anyLockedRow(s)) return 0;
      if (!wyWritableCell(s, false)) {
        const bool toPrinter = printing && wyPrinterOpen(s);
        if (toPrinter) tprint(s, bytes[0] & mask);
        const size_t k = wyNowhereRun(s, bytes, count, printed.data(), toPrinter ? mask : 0);
        return k;
      }
    }
  }
  int room = 0;
  TECell *cells = emRunStart(s, s->cols, &room);
  if (!cells || (s->lineAttr[s->curRow] & ADM_LOCKED_LINE)) return 0;
  const int row = s->curRow, col = s->curCol;
  // Bytes with the high bit set are printed too: without it (WYCOL, stripped parity) when it
  // leaves a printable one, else as they are (0x80 and up).
  const int n = static_cast<int>(std::min(count, static_cast<size_t>(room)));
  const uint32_t stop = TE_ATTRSTART | (s->protectMode ? TE_PROTECTED : 0);
  // Outside monitor mode the printed bytes are those of the mask, which `printed` marks too.
  const int k = printedRunLength(bytes, cells + col, n, mask, stop, showsControls ? &printed : nullptr);
  if (k == 0) return 0;
  if (printing && wyPrinterOpen(s))
    for (int i = 0; i < k; ++i) tprint(s, bytes[i] & mask);
  const uint32_t field = fieldForWrite(s, f, row, col, cells);
  const int set = f->graphicsSet * 256;
  if (!showsControls && set >= 0 && set <= static_cast<int>(TE_CHARSET_MASK)) {
    const RunBits w = runBits(s, f, set, field);
    if (k <= 8 && n >= 8) {
      // A short run, the most common between sequences: eight cells written, those after the
      // run with what they held, so that no branch depends on the run's length.
      storeEight(cells + col, bytes, mask, k, w);
    } else {
      for (int i = 0; i < k; ++i) cells[col + i] = (cells[col + i] & w.keep) | w.add | (bytes[i] & mask);
    }
  } else if (!showsControls) {
    for (int i = 0; i < k; ++i)
      cells[col + i] = TEMakeCell(writtenAttr(s, f, TECellAttr(cells[col + i]), set + (bytes[i] & mask), field), 0);
  } else {
    // A control byte shown is its graphic character (writeGraphicOnce), and the one-shot set it
    // takes leaves the graphics set off for the bytes after it.
    int now = set;
    for (int i = 0; i < k; ++i) {
      const int b = bytes[i] & mask;
      const int code = b < 0x20 ? 256 + b : now + b;
      if (b < 0x20) now = 0;
      cells[col + i] = TEMakeCell(writtenAttr(s, f, TECellAttr(cells[col + i]), code, field), 0);
    }
    if (now != set) f->graphicsSet = 0;
  }
  emRunEnd(s, k);
  noteField(s, f, row, col + k - 1, cells, field);
  wyNoteWritten(f, row, col + k);
  if (s->protectMode) wy60skipprotected(s, 1);
  return static_cast<size_t>(k);
}

}  // namespace

void admputchar(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  const bool status = wyOnStatusLine(s);
  if (!status && (s->lineAttr[s->curRow] & ADM_LOCKED_LINE)) return;
  if (!wyWritableCell(s, status)) return;
  const int code = s->inputHook ? s->inputHook(s, byte) : byte;
  const int row = s->curRow, col = std::min(s->curCol, s->cols - 1);
  const uint32_t bits = fieldBits(s);
  uint32_t field;
  const TECell *cells = rowAt(s, row);
  if (status) {
    field = TECellAttr(s->curAttr) & bits;
  } else {
    field = fieldForWrite(s, f, row, col, cells);
    // Writing over an attribute cell removes it: the field before it goes on from here.
    if (isAttrCell(s, row, col)) {
      ++s->printRun;  // the fields after it change
      scrPutCell(s, col, row, TECellAttr(scrGetCell(s, col, row)) & ~(TE_ATTRSTART | TE_PROTECTED), 0);
      carryField(s, row, col, field);
    }
  }
  if (f->insertMode && !status) {
    ++s->printRun;  // the cells after the cursor move
    emInsertChars(s, code, 0, 1);
  } else {
    wyPutCell(s, row, col, writtenAttr(s, f, TECellAttr(scrGetCell(s, col, row)), code, field), 0);
    if (!status) wyNoteWritten(f, row, col + 1);
    if (col < s->cols - 1) {
      emGotoRC(s, row, col + 1);
      if (!status && cells && rowAt(s, row) == cells && !(TECellAttr(cells[col]) & TE_ATTRSTART))
        noteField(s, f, row, col, cells, field);
    } else if (!status && s->autoWrap) {
      if (s->regionSet || s->curRow >= s->rows - 1) f->blankValid = false;  // the wrap may scroll
      emWrapLine(s, 0);
      emUpdateCursor(s);
    }
  }
  if (s->protectMode && !status) wy60skipprotected(s, 1);
}

// ---- entry points --------------------------------------------------------------------------------

int adminput(TESession *s, int byte) { return feed(s, byte, true); }

namespace {
// What the block loop does with a byte in the ground state, by the byte with the host mask
// taken (0x7F or 0xFF): a table for each mask, so that the loop goes to the byte's case at once.
enum GroundByte : uint8_t { kGroundNul, kGroundPrinted, kGroundControl, kGroundEsc, kGroundDel };
constexpr auto kGroundBytes = [] {
  std::array<std::array<uint8_t, 256>, 2> t{};
  for (int m = 0; m < 2; ++m)
    for (int b = 0; b < 256; ++b) {
      const int x = b & (m ? 0x7F : 0xFF);
      t[static_cast<size_t>(m)][static_cast<size_t>(b)] = b == 0                     ? kGroundNul
                                                          : x >= 0x20 && x != 0x7F ? kGroundPrinted
                                                          : x == 0x7F               ? kGroundDel
                                                          : x == kEsc               ? kGroundEsc
                                                                                    : kGroundControl;
    }
  return t;
}();

// A row of kKeepsCells that keeps the held rows in any state (the others are asked below).
constexpr bool keepsHeldRowsAlways(uint8_t byte) {
  switch (byte) {
    case '&':  // protect mode on: the cursor skips protected cells
    case 'S':  // transmissions
    case 's':
    case 'M':
    case 'n':  // the output on: the screen is painted
    case '@':  // prints
    case 'A':
    case '`':
    case ' ':  // reports
    case '/':
    case '?':
    case '"':  // the keyboard's lock and the prints of the screen: as the state is (below)
    case '#':
    case 'L':
    case 'P':
    case 'p':
      return false;
    default:
      return true;
  }
}
// Whether an escape row may run while rows are held back (WyModes::heldLive): it reads and
// writes no cell, moves no row and calls no hook of the owner (which might look at the
// screen), or it is one of the fills that know of the held rows, outside protect mode (which
// would look at the protected cells).
bool heldRowsKeptBy(const TESession *s, const AdmEscRow *row) {
  switch (row->effect) {
    case kClears:
    case kErases:
    case kErasesBelow:
      return !s->protectMode;
    case kKeepsCells:
      break;
    default:
      return false;
  }
  if (keepsHeldRowsAlways(row->byte)) return true;
  switch (row->byte) {
    case '"':  // the keyboard's lock: only a change is told to the owner
      return s->keyboardLockShown == 0;
    case '#':
      return s->keyboardLockShown == 1;
    case 'L':  // a print of the screen, which with no printer prints nothing
    case 'P':
    case 'p': {
      const TEPrinterSlot &p = s->printers[std::clamp(s->curPrinter, 0, 5)];
      const int end = static_cast<const WyModes *>(s->family)->printEnd;
      return p.type == 0 && p.state < 2 && !(end >= 0 && end < 256);
    }
    default:
      return false;
  }
}

// A character that admputchar writes at the cursor, outside the modes that look at other cells
// (protect, insert, printing, monitor) and off the last row: it looks at the rows down to the
// cursor's for its field, writes its cell and may wrap to the next row. The held rows down to
// the cursor's are written then: true. False where it may reach further: over an attribute
// cell (the field after it is carried on), or where a wrap may scroll.
bool heldRowsReadyForCharacter(TESession *s, WyModes *f) {
  const int row = s->curRow, col = s->curCol;
  if ((f->printFlag | f->monitorMode | f->insertMode | s->protectMode | f->delegated | f->statusBusy) ||
      f->labelSkip == -1 || s->inputHook != admmapchar || s->regionSet || row < 0 || row >= s->rows - 1 ||
      col < 0 || col >= s->cols)
    return false;
  wyReachRow(s, f, row);
  const TECell *cells = rowAt(s, row);
  return cells && !(TECellAttr(cells[col]) & TE_ATTRSTART);
}

// The same for a byte of an open sequence (the host mask taken), as sequenceByte takes it.
bool heldRowsKeptBySequence(TESession *s, WyModes *f, int byte) {
  switch (s->parseState) {
    case kEscape: {
      const AdmEscRow *row = findEsc(s, byte);
      if (!row) return byte >= 0x20 || heldRowsReadyForCharacter(s, f);  // (a control is written as a character)
      if (!row->run) return false;
      return row->args || heldRowsKeptBy(s, row);
    }
    case kArgs: {
      if (f->argCount + 1 < f->argNeed) return true;
      const AdmEscRow *row = findEsc(s, f->cmd);
      return !row || !row->run || heldRowsKeptBy(s, row);
    }
    case kMonitorEsc:
      return false;
    default:
      return true;
  }
}

// The same for a control row (null: ignored), as hostControl carries it out.
bool heldRowsKeptByControl(TESession *s, WyModes *f, const AdmControlRow *r) {
  if (!r) return true;
  if (s->protectMode) return false;
  if (r->prints) return heldRowsReadyForCharacter(s, f);
  switch (r->effect) {
    case kCursorOnly:
    case kClears:
    case kErases:
      return true;
    case kKeepsProtected:  // a carriage return or a line feed that does not scroll
      return controlEffect(s, f, *r) >= kKeepsCells;
    default:
      return false;
  }
}

// What the block loop asks before each step while rows are held: the held rows written unless
// the step keeps them (out of line, so that the loop keeps nothing of it live). The host byte
// of an open sequence, a control byte (the host mask taken), a byte left to the byte path
// (printed: a printed one), an escape row.
[[gnu::noinline]] void heldBeforeSequenceByte(TESession *s, WyModes *f, int byte) {
  if (!heldRowsKeptBySequence(s, f, byte)) wyWriteAllHeld(s, f);
}
[[gnu::noinline]] void heldBeforeControl(TESession *s, WyModes *f, const AdmControlRow *r) {
  if (!heldRowsKeptByControl(s, f, r)) wyWriteAllHeld(s, f);
}
[[gnu::noinline]] void heldBeforeByte(TESession *s, WyModes *f, bool printed) {
  if (!(printed && heldRowsReadyForCharacter(s, f))) wyWriteAllHeld(s, f);
}
[[gnu::noinline]] void heldBeforeRow(TESession *s, WyModes *f, const AdmEscRow *row) {
  if (!heldRowsKeptBy(s, row)) wyWriteAllHeld(s, f);
}

// The ESC row `row` of command byte `byte` takes its arguments from bytes[used] on: all but the
// last collected, each a byte that changes no cell (each keeps the cells' memos unless keptAll
// says the ESC kept them all). The place after them.
[[gnu::always_inline]] inline size_t leadingArgs(TESession *s, WyModes *m, int byte, const AdmEscRow &row,
                                                 const uint8_t *bytes, size_t used, int mask, bool keptAll) {
  if (!keptAll) keepCellsByte(s, m);
  m->cmd = byte;
  m->argNeed = row.args;
  m->argCount = 0;
  while (m->argCount + 1 < m->argNeed) {
    if (!keptAll) keepCellsByte(s, m);
    m->args[m->argCount++] = static_cast<uint8_t>(bytes[used++] & mask);
  }
  return used;
}

// The escape row with its arguments collected: an erase below kept (its cells blank already), or
// the row's own step, the held rows written first unless the row keeps them.
template <bool kHeld>
[[gnu::always_inline]] inline void runEscRow(TESession *s, WyModes *m, const AdmEscRow *row, bool keptErase) {
  if (keptErase) {
    eraseBelowKept(s);
    return;
  }
  if constexpr (kHeld)
    if (wyAnyHeld(m)) heldBeforeRow(s, m, row);
  row->run(s, m, m->args);
}
}  // namespace

namespace {
// One step of admInputBlock at `used` (a byte, or ESC with the bytes of its sequence): the new
// `used`. Two forms, as admSteps below. Every byte but NUL is offered to the runs (the printer
// takes controls too, and monitor mode shows them), but a control byte or DEL that neither a
// print nor monitor mode may take: that goes to the interpreter at once, as emInput would hand
// it over. The bytes of an open sequence and the ESC that opens one are taken on the spot: feed
// would look at each for all the cases that the plain path rules out once.
template <bool kHeld>
[[gnu::noinline]] size_t admStep(TESession *s, const uint8_t *bytes, size_t count, size_t used, const TEEmulatorOps *ops) {
  WyModes *m = wyModes(s);
  const uint8_t b = bytes[used];
  if (s->parseState != kGround) {
    if (plainSequencePath(m)) {
      hostSequenceByte<kHeld>(s, m, b);
      return used + 1;
    }
  } else {
    // A byte with the high bit may be a control without it. While printing or in monitor mode
    // every byte but NUL is offered to the runs first.
    const int mask = hostMask(s);
    uint8_t kind = kGroundBytes[mask == 0x7F][b];
    if (kind != kGroundNul && (m->printFlag | m->monitorMode)) kind = kGroundPrinted;
    switch (kind) {
      case kGroundPrinted:
        // (The field search looks at the rows above the cursor's; in protect mode the cursor
        // skips protected cells anywhere.)
        if constexpr (kHeld) wyReachRow(s, m, s->protectMode ? TE_MAX_ROWS : s->curRow);
        if (const size_t took = plainPrintRun(s, m, mask, bytes + used, count - used)) return used + took;
        break;
      case kGroundControl:
        if (plainSequencePath(m) && !wyOnStatusLine(s)) {
          hostControl<kHeld>(s, m, b, mask);
          return used + 1;
        }
        break;
      case kGroundEsc:
        if (plainSequencePath(m) && (s->classBits & ADM_ALL)) break;
        if constexpr (kHeld) wyWriteAllHeld(s, m);
        adminput(s, b);
        return used + 1;
      default:
        break;
    }
    if (kind != kGroundEsc) {
      // (A printed byte left to the byte path: one at the last column, mostly.)
      if constexpr (kHeld)
        if (wyAnyHeld(m)) heldBeforeByte(s, m, kind == kGroundPrinted);
      adminput(s, b);
      return used + 1;
    }
    // Mostly the bytes of the sequence are in the block: the byte after ESC and the arguments
    // its row takes are taken at once, what hostEscape and hostSequenceByte do with each
    // without the tests of the parser states between them (a byte without a row, one that
    // a model hands to the Wyse 60 interpreter and a control written as a character go the
    // long way).
    if (const int model = modelIndex(s); model >= 0 && used + 1 < count && !s->inputBreak) {
      const int byte = bytes[used + 1] & mask;
      const AdmEscRow *row = kEscByModel[static_cast<size_t>(model)][static_cast<size_t>(byte)];
      const uint8_t step = kEscSteps[static_cast<size_t>(model)][static_cast<size_t>(byte)];
      if (step != kEscLong && (step != kEscArgs || used + 1 + row->args < count)) {
        // A byte that changes no cell keeps the memos, or starts a print run that carries them.
        // The ESC and the bytes after it up to the row's change no mode: when every memo
        // was kept for the ESC, it is for them too.
        const bool keptAll = keepsEveryMemo(s, m);
        if (!keptAll) hostEscape(s, m);
        used += 2;
        s->parseState = kGround;
        if (step == kEscIgnored) {
          if (!keptAll) keepCellsByte(s, m);
          return used;
        }
        if (step == kEscArgs) used = leadingArgs(s, m, byte, *row, bytes, used, mask, keptAll);
        // An erase below that finds its cells blank already changes none. A row that may
        // change cells, or one after a byte that did not keep every memo, starts a print run
        // for what it does, as feed starts one. (A print run started for a kept erase carries
        // the blank memo: the cells are still known blank.)
        const bool keptErase = row->effect == kErasesBelow && erasesNothingBelow(s, m);
        if ((row->effect < kKeepsCells && !keptErase) || !(keptAll || keepsEveryMemo(s, m))) {
          if (m->memosOff) ++s->printRun;
          const uint32_t entryRun = s->printRun++;
          carryMemos(s, m, entryRun, row->effect);
        }
        // The last argument, when the row takes one, stored without a branch on whether it
        // does (without, the byte after ESC goes to an unused slot).
        const int last = row->args != 0;
        m->args[m->argCount & 7] = static_cast<uint8_t>(bytes[used - 1 + static_cast<size_t>(last)] & mask);
        m->argCount += last;
        used += static_cast<size_t>(last);
        runEscRow<kHeld>(s, m, row, keptErase);
        return used;
      }
    }
    hostEscape(s, m);
    ++used;
    // The bytes of the sequence follow at once, up to the one that closes it.
    while (used < count && !s->inputBreak && s->ops == ops && plainSequencePath(m = wyModes(s))) {
      hostSequenceByte<kHeld>(s, m, bytes[used++]);
      if (s->parseState == kGround) break;
    }
    return used;
  }
  if constexpr (kHeld) wyWriteAllHeld(s, m);
  adminput(s, b);
  return used + 1;
}

// What the block loop does at once with a byte in the ground state, and with the byte after an
// ESC, outside every mode that looks at each byte (blockModes): a case of its own for each kind
// of piece of a host stream, found for each model and host mask from the rows in one look-up,
// so that the loop goes to the piece's case in one step, not through tests of the byte and its
// row that vary from piece to piece.
enum BlockAction : uint8_t {
  kActStep,         // a step of admStep (NUL, DEL)
  kActPrinted,      // a printed run
  kActNothing,      // a control the model ignores
  kActCursorOnly,   // a control row that moves the cursor within the screen or does nothing
  kActReturn,       // carriage return
  kActLineFeed,     // line feed
  kActControlFill,  // a control row that clears or erases (the fills that know of held rows)
  kActControl,      // any other control row
  kActEsc,          // ESC: the action of the byte after it (from kActEscIgnored on)
  kActEscIgnored,   // no row, a byte of 0x20 and up
  kActEscSame,      // a row without arguments that changes no cell, keeps held rows and leaves
                    // what the loop looked up as it was (keepsBlockModes)
  kActEscKeeps,     // a row without arguments that changes no cell and keeps held rows
  kActEscKeepsAsk,  // the same, held rows kept as heldRowsKeptBy says
  kActEscErase,     // an erase below without arguments
  kActEscFill,      // a clear or erase without arguments
  kActEscChange,    // any other row without arguments
  kActEscArgsSame,  // a row with arguments of kActEscSame
  kActEscArgs,      // any other row with arguments
  kActEscLong,      // through the parser states
};
struct BlockActions {
  uint8_t ground[256], afterEsc[256];
};
// A row of kKeepsCells, keeping the held rows, that leaves the parser in the ground state and
// changes none of what the block loop looks up for the pieces (the modes of blockModes, the model,
// the host mask) and calls no hook of the owner: the modes of printed characters, tab stops, the
// cursor, rows locked, or nothing.
bool keepsBlockModes(const AdmEscRow &row) {
  if (row.effect != kKeepsCells || !keepsHeldRowsAlways(row.byte)) return false;
  switch (row.byte) {
    case '(':
    case ')':
    case '$':
    case '%':
    case 'r':
    case '0':
    case '1':
    case '2':
    case '3':
    case 'Z':
    case 'c':
    case 'e':
    case 'I':
    case '=':
    case ']':
    case '-':
    case 'x':
    case '!':
      return true;
    case kEsc:
      return row.args == 2;  // (the cursor addressed; WYCOL's row opens the identification)
    default:
      return false;
  }
}
// For each model and host mask (0xFF, 0x7F), by the raw byte.
const std::array<std::array<BlockActions, 2>, 7> kBlockActions = [] {
  std::array<std::array<BlockActions, 2>, 7> t{};
  for (size_t m = 0; m < 7; ++m)
    for (size_t k = 0; k < 2; ++k)
      for (size_t raw = 0; raw < 256; ++raw) {
        const size_t b = raw & (k ? 0x7F : 0xFF);
        uint8_t g = kActStep;
        if (raw == 0 || b == 0x7F) {
          g = kActStep;
        } else if (b >= 0x20) {
          g = kActPrinted;
        } else if (b == kEsc) {
          g = kActEsc;
        } else if (const AdmControlRow *r = kControlByModel[m][b]; !r) {
          g = kActNothing;
        } else if (r->prints) {
          g = kActControl;
        } else if (r->effect == kCursorOnly) {
          g = kActCursorOnly;
        } else if (r->effect == kKeepsProtected && r->models == ADM_ALL && b == '\r') {
          g = kActReturn;
        } else if (r->effect == kKeepsProtected && r->models == ADM_ALL && b == '\n') {
          g = kActLineFeed;
        } else if (r->effect == kClears || r->effect == kErases) {
          g = kActControlFill;
        } else {
          g = kActControl;
        }
        t[m][k].ground[raw] = g;
        const AdmEscRow *row = kEscByModel[m][b];
        uint8_t e = kActEscLong;
        switch (kEscSteps[m][b]) {
          case kEscIgnored:
            e = kActEscIgnored;
            break;
          case kEscArgs:
            e = keepsBlockModes(*row) ? kActEscArgsSame : kActEscArgs;
            break;
          case kEscRow:
            if (row->effect == kErasesBelow)
              e = kActEscErase;
            else if (row->effect == kClears || row->effect == kErases)
              e = kActEscFill;
            else if (keepsBlockModes(*row))
              e = kActEscSame;
            else if (row->effect == kKeepsCells && keepsHeldRowsAlways(row->byte))
              e = kActEscKeeps;
            else if (row->effect >= kKeepsCells)
              e = kActEscKeepsAsk;
            else
              e = kActEscChange;
            break;
          default:
            break;
        }
        t[m][k].afterEsc[raw] = e;
      }
  return t;
}();

// The modes under which the block loop takes the pieces of kBlockActions at once: the ground
// state on the plain sequence path, none of the modes that look at each character (plainModes
// but the status line, which the steps ask of the cursor), no protect mode (the fills keep the
// held rows then), the memos kept.
inline bool blockModes(const TESession *s, const WyModes *f) {
  return !(f->printFlag | f->monitorMode | f->insertMode | s->protectMode | f->delegated | s->parseState |
           f->statusBusy | f->memosOff) &
         (f->labelSkip != -1) & (f->graphicsSet != 2) & (s->inputHook == admmapchar);
}

// keepsEveryMemo where blockModes holds (the memos kept, protect mode off).
inline bool keepsMemosInModes(const TESession *s, const WyModes *f) {
  const uint32_t run = s->printRun;
  return !(f->protectedSpan && f->protectedSpanRun == run) && !(f->allProtected && f->allProtectedRun == run);
}

// The steps of admInputBlock from `used` on, until the block ends, the emulation changes or the
// block is broken off, in one of two forms. kHeld: rows may be held back, and each step that
// may look at them writes them first; it returns once none are held. Without: no row is held
// when a step starts, and a fill that holds some breaks the loop off (wyHoldFill), for the
// other form to go on. So the steps of a block that holds nothing ask nothing of held rows.
//
// Within blockModes the pieces go to their cases by kBlockActions, the session's mode block,
// host mask and rows kept at hand; they are looked at again after every case that may change
// a mode, the state or the emulation. The other bytes take admStep.
template <bool kHeld>
[[gnu::noinline]] size_t admSteps(TESession *s, const uint8_t *bytes, size_t count, size_t used, const TEEmulatorOps *ops) {
  while (used < count && !s->inputBreak && s->ops == ops) {
    WyModes *const m = wyModes(s);
    if constexpr (kHeld)
      if (!wyAnyHeld(m)) return used;
    const int model = modelIndex(s);
    if (model < 0 || !blockModes(s, m)) {
      used = admStep<kHeld>(s, bytes, count, used, ops);
      continue;
    }
    const int mask = hostMask(s);
    const BlockActions &acts = kBlockActions[static_cast<size_t>(model)][mask == 0x7F];
    const AdmControlRow *const *controls = kControlByModel[static_cast<size_t>(model)].data();
    const AdmEscRow *const *escRows = kEscByModel[static_cast<size_t>(model)].data();
    // The cases that keep the modes go on to the next piece at once, each with a dispatch of its
    // own (the pieces follow each other in patterns each case's branch can learn); the others go
    // back to the top of the outer loop. An ESC with its next byte in the block goes straight to
    // the case of that byte (the action after ESC, picked without a branch), so that a piece of
    // two bytes costs one dispatch, not two; an ESC that ends the block takes a step.
    static const void *const kCase[] = {&&step,        &&printed,     &&nothing,     &&cursorOnly,
                                        &&carriageReturn, &&lineFeed, &&controlFill, &&control,
                                        &&step,        &&escIgnored,  &&escSame,     &&escKeeps,
                                        &&escKeeps,    &&escErase,    &&escFill,     &&escChange,
                                        &&escArgsSame, &&escArgs,     &&step};
    static_assert(sizeof kCase / sizeof kCase[0] == kActEscLong + 1);
    uint8_t b = 0, action = 0;
    int byte = 0;
    const AdmEscRow *row = nullptr;
    bool keptAll = false;
#define ADM_NEXT_PIECE()                                                          \
  do {                                                                            \
    if (used >= count || s->inputBreak) goto again;                               \
    if constexpr (kHeld)                                                          \
      if (!wyAnyHeld(m)) return used;                                             \
    b = bytes[used];                                                              \
    action = acts.ground[b];                                                      \
    const bool inBlock = used + 1 < count;                                        \
    const uint8_t next = acts.afterEsc[bytes[inBlock ? used + 1 : used]];         \
    action = (action == kActEsc) & inBlock ? next : action;                       \
    goto *kCase[action];                                                          \
  } while (0)
// ESC and the byte after it taken, with what the row is, as admStep takes them: the arguments
// its row takes are in the block (checked by the cases of rows with arguments first).
#define ADM_TAKE_ESC()                        \
  do {                                        \
    byte = bytes[used + 1] & mask;            \
    row = escRows[byte];                      \
    keptAll = keepsMemosInModes(s, m);        \
    if (!keptAll) hostEscape(s, m);           \
    used += 2;                                \
    s->parseState = kGround;                  \
  } while (0)
    ADM_NEXT_PIECE();
  printed:
    if constexpr (kHeld) wyReachRow(s, m, s->curRow);
    // (plainModes holds but for the status line, blockModes.)
    if (const size_t took = wyOnStatusLine(s) ? plainPrintRun(s, m, mask, bytes + used, count - used)
                                              : plainPrintRunInModes(s, m, mask, bytes + used, count - used)) {
      used += took;
      ADM_NEXT_PIECE();
    }
    // (A printed byte left to the byte path: one at the last column, mostly.)
    if constexpr (kHeld)
      if (wyAnyHeld(m)) heldBeforeByte(s, m, true);
    adminput(s, b);
    ++used;
    goto again;
  nothing:
    if (wyOnStatusLine(s)) goto step;
    ++used;
    ADM_NEXT_PIECE();
  cursorOnly:
    if (wyOnStatusLine(s)) goto step;
    controls[b & mask]->run(s, m);
    ++used;
    ADM_NEXT_PIECE();
  carriageReturn:
    if (wyOnStatusLine(s)) goto step;
    // What hostControl does with a carriage return that changes no cell.
    if ((!m->newLineMode || lineFeedStays(s)) && keepsMemosInModes(s, m)) {
      wy60return(s, true);
      ++used;
      ADM_NEXT_PIECE();
    }
    hostControl<kHeld>(s, m, b, mask);
    ++used;
    goto again;
  lineFeed:
    if (wyOnStatusLine(s)) goto step;
    if (lineFeedStays(s) && keepsMemosInModes(s, m)) {
      wy60linefeed(s);
      ++used;
      ADM_NEXT_PIECE();
    }
    hostControl<kHeld>(s, m, b, mask);
    ++used;
    goto again;
  controlFill: {
    if (wyOnStatusLine(s)) goto step;
    // What hostControl does with a fill (which keeps the held rows outside protect mode).
    const AdmControlRow *r = controls[b & mask];
    const uint32_t entryRun = s->printRun++;
    carryMemos(s, m, entryRun, r->effect);
    r->run(s, m);
    ++used;
    goto again;
  }
  control:
    if (wyOnStatusLine(s)) goto step;
    hostControl<kHeld>(s, m, b, mask);
    ++used;
    goto again;
  escIgnored:
    ADM_TAKE_ESC();
    if (!keptAll) keepCellsByte(s, m);
    ADM_NEXT_PIECE();
  escSame:
    ADM_TAKE_ESC();
    if (!(keptAll || keepsMemosInModes(s, m))) {
      const uint32_t entryRun = s->printRun++;
      carryMemos(s, m, entryRun, kKeepsCells);
    }
    row->run(s, m, m->args);
    ADM_NEXT_PIECE();
  escKeeps:
    ADM_TAKE_ESC();
    if (!(keptAll || keepsMemosInModes(s, m))) {
      const uint32_t entryRun = s->printRun++;
      carryMemos(s, m, entryRun, row->effect);
    }
    if constexpr (kHeld)
      if (action == kActEscKeepsAsk && wyAnyHeld(m)) heldBeforeRow(s, m, row);
    row->run(s, m, m->args);
    goto again;
  escErase: {
    ADM_TAKE_ESC();
    // An erase below that finds its cells blank already changes none.
    const bool kept = erasesNothingBelow(s, m);
    if (!kept || !(keptAll || keepsMemosInModes(s, m))) {
      const uint32_t entryRun = s->printRun++;
      carryMemos(s, m, entryRun, kErasesBelow);
    }
    if (kept)
      eraseBelowKept(s);
    else
      row->run(s, m, m->args);
    ADM_NEXT_PIECE();
  }
  escFill: {
    ADM_TAKE_ESC();
    const uint32_t entryRun = s->printRun++;
    carryMemos(s, m, entryRun, row->effect);
    row->run(s, m, m->args);
    goto again;
  }
  escChange: {
    ADM_TAKE_ESC();
    const uint32_t entryRun = s->printRun++;
    carryMemos(s, m, entryRun, row->effect);
    if constexpr (kHeld)
      if (wyAnyHeld(m)) heldBeforeRow(s, m, row);
    row->run(s, m, m->args);
    goto again;
  }
  escArgsSame:
    // Each argument a byte that changes no cell, as the row: all of them keep the memos or each
    // starts a print run that carries them. (The arguments not all in the block: a step.)
    if (used + 1 + escRows[bytes[used + 1] & mask]->args >= count) goto step;
    ADM_TAKE_ESC();
    used = leadingArgs(s, m, byte, *row, bytes, used, mask, keptAll);
    if (!(keptAll || keepsMemosInModes(s, m))) {
      const uint32_t entryRun = s->printRun++;
      carryMemos(s, m, entryRun, kKeepsCells);
    }
    m->args[m->argCount++ & 7] = static_cast<uint8_t>(bytes[used++] & mask);
    row->run(s, m, m->args);
    ADM_NEXT_PIECE();
  escArgs: {
    // Each argument a byte that changes no cell; the last one's row then does what it does, in
    // a print run of its own when it may change cells or the memos were not all kept.
    if (used + 1 + escRows[bytes[used + 1] & mask]->args >= count) goto step;
    ADM_TAKE_ESC();
    used = leadingArgs(s, m, byte, *row, bytes, used, mask, keptAll);
    const bool keptErase = row->effect == kErasesBelow && erasesNothingBelow(s, m);
    if ((row->effect < kKeepsCells && !keptErase) || !(keptAll || keepsMemosInModes(s, m))) {
      const uint32_t entryRun = s->printRun++;
      carryMemos(s, m, entryRun, row->effect);
    }
    m->args[m->argCount++ & 7] = static_cast<uint8_t>(bytes[used++] & mask);
    runEscRow<kHeld>(s, m, row, keptErase);
    goto again;
  }
#undef ADM_NEXT_PIECE
#undef ADM_TAKE_ESC
  step:
    used = admStep<kHeld>(s, bytes, count, used, ops);
  again:;
  }
  return used;
}
}  // namespace

size_t admInputBlock(TESession *s, const uint8_t *bytes, size_t count) {
  WyModes *f = wyModes(s);
  f->noFieldRows = 0;
  f->fieldlessLive = true;
  // Fills may be held back while the steps run: each step that may look at the held rows
  // writes them first (heldRowsKeptBy and the others say which need not).
  wyWriteAllHeld(s, f);
  f->heldLive = true;
  const TEEmulatorOps *ops = s->ops;
  size_t used = 0;
  for (;;) {
    used = admSteps<false>(s, bytes, count, used, ops);
    if (s->inputBreak != kHeldRowsBreak) break;
    s->inputBreak = 0;
    if (used >= count || s->ops != ops) break;
    f->heldSteps = true;
    used = admSteps<true>(s, bytes, count, used, ops);
    if (s->ops != ops) break;  // (the mode block may be gone)
    f->heldSteps = false;
    if (used >= count || s->inputBreak) break;
  }
  // The block may have ended in another emulation, which freed the mode block (after the held
  // rows were written: that was no step that keeps them).
  if (s->familyFree == wyFreeModes && s->family) {
    WyModes *last = static_cast<WyModes *>(s->family);
    wyWriteAllHeld(s, last);
    last->heldLive = false;
    last->heldSteps = false;
    last->fieldlessLive = false;
  }
  return used;
}

int admkeyaction(TESession *s, int keyCode) {
  ++s->printRun;  // a local edit may move fields
  return wySendKeyAction(s, keyCode) ? 0 : feed(s, keyCode, false);
}

int admmapchar(TESession *s, int value) {
  if (value & TE_FROM_UNICODE) return value;
  WyModes *f = wyModes(s);
  int set = f->graphicsSet;
  if (set == 2) {
    set = 1;
    f->graphicsSet = 0;
  }
  return set * 256 + (value & 0xFF);
}

int admglyph(TESession *s, TECell cell) {
  static constexpr int kTviGraphics[16] = {16,  704, 730, 703, 729, 704, 730, 703,
                                           729, 709, 691, 708, 692, 707, 706, 705};
  const uint32_t attr = TECellAttr(cell);
  const int byte = static_cast<int>(attr & 0xFF);
  if ((attr & TE_CHARSET_MASK) == 0) return wyDisplayMap(s, byte);
  if (is(s, ADM_5 | ADM_9 | ADM_C)) return kTviGraphics[byte & 0x0F];
  if (is(s, ADM_A)) return wyDisplayMap(s, byte | 0x80);
  if (byte & 0x10) return kWyLineDraw[byte & 0x0F];
  return 544;
}

// ---- keys ----------------------------------------------------------------------------------------

namespace {

// A key row: the first key code and how many keys it covers, the models, the bytes (a lead
// text, then a byte counting up with the key when non-zero, then a tail text) and the first
// programmable slot (-1 none).
struct AdmKeyRow {
  int code, count, models;
  const char *lead;
  char first;
  const char *tail;
  int slot;
};

constexpr int NOT_D = ADM_ALL & ~ADM_D;
constexpr int AW = ADM_A | ADM_2 | ADM_W | ADM_5 | ADM_9;

const AdmKeyRow kAdmKeys[] = {
    // function keys
    {256, 16, AW, "\x01", '@', "\r", 0},
    {256, 2, ADM_D, "\x02", '1', "", 0},
    {258, 1, ADM_D, "\x02", '!', "", 2},
    {259, 1, ADM_D, "\x02", '"', "", 3},
    {260, 1, ADM_D, "\x02", '#', "", 4},
    {256, 6, ADM_C, "\x1b", '1', "", 0},
    {262, 1, ADM_C, "\x1b", '"', "", 6},
    {263, 2, ADM_C, "\x1b", '8', "", 7},
    {265, 1, ADM_C, "\x1b", 'A', "", 9},
    {266, 1, ADM_C, "\x07", ';', "", 10},
    {267, 1, ADM_C, "\x07", '"', "", 11},
    {268, 4, ADM_C, "\x01", 0x0C, "\r", 12},
    {329, 16, NOT_D, "\x01", '`', "\r", 20},
    {329, 16, ADM_D, "\x02", '`', "", 20},
    {349, 6, NOT_D, "\x01", 'J', "\r", 10},
    {349, 6, ADM_D, "\x02", 'J', "", 10},
    {389, 6, NOT_D, "\x01", 'j', "\r", 30},
    {389, 6, ADM_D, "\x02", 'j', "", 30},
    // editing keys
    {295, 1, AW, "\x1b", 'K', "", -1},
    {296, 1, AW | ADM_D, "\x1b", 'J', "", -1},
    {297, 1, AW | ADM_D, "\x1b", '{', "", -1},
    {298, 1, AW | ADM_D, "\x1b", 'r', "", -1},
    {295, 1, ADM_D, "\x1b", '|', "", -1},
    {295, 1, ADM_C, "", 0x14, "", -1},
    {296, 1, ADM_C, "", 0x12, "", -1},
    {297, 1, ADM_C, "\x1b", 'r', "", -1},
    {298, 1, ADM_C, "", 0x05, "", -1},
    {300, 1, ADM_ALL, "\x1b", 'q', "", -1},
    {301, 1, ADM_ALL, "", 0x7F, "", -1},
    {302, 1, ADM_ALL, "\x1b", 'E', "", -1},
    {303, 1, ADM_ALL, "\x1b", 'R', "", -1},
    {304, 1, ADM_ALL, "\x1b", 'P', "", -1},
    {305, 1, ADM_ALL, "\x1b", 'I', "", -1},
    {306, 1, ADM_ALL & ~ADM_C, "\x1b", 'W', "", -1},
    {307, 1, ADM_ALL & ~ADM_C, "\x1b", 'Q', "", -1},
    {306, 1, ADM_C, "\x1b", 'E', "", -1},
    {307, 1, ADM_C, "\x1b", 'R', "", -1},
    {309, 1, ADM_ALL, "\x1b", '7', "", -1},
    // Alt letters and digits (WYCOL)
    {409, 26, ADM_C, "\x01", 'a', "\r", -1},
    {435, 9, ADM_C, "\x01", '1', "\r", -1},
    {444, 1, ADM_C, "\x01", '0', "\r", -1},
    {316, 1, ADM_ALL, "", '/', "", -1},
    {308, 1, ADM_ALL, "", 0x7F, "", -1},
    {319, 1, ADM_ALL, "", 0x08, "", -1},
};

// Cursor-key bytes (up, down, right, left, home) and the function-key frame of each model.
struct AdmKeyBytes {
  int models;
  char bytes[8];
};
const AdmKeyBytes kAdmKeyBytes[] = {
    {ADM_A | ADM_2 | ADM_W, {0x0B, 0x0A, 0x0C, 0x08, 0x1E, 0x01, 0x0D, 0}},
    {ADM_5 | ADM_9 | ADM_C, {0x0B, 0x16, 0x0C, 0x08, 0x1E, 0x01, 0x0D, 0}},
    {ADM_D, {0x1A, 0x0A, 0x06, 0x15, 0x01, 0x02, 0, 0}},
};

}  // namespace

const char *admkeyseq(TESession *s, int keyCode) {
  WyModes *f = wyModes(s);
  char *buf = s->familyKeyBuf;
  if (keyCode >= 276 && keyCode <= 280) {
    buf[0] = f->keyBytes[keyCode - 276];
    buf[1] = 0;
    return buf[0] ? buf : nullptr;
  }
  for (const AdmKeyRow &row : kAdmKeys) {
    if (keyCode < row.code || keyCode >= row.code + row.count || !is(s, row.models)) continue;
    const int i = keyCode - row.code;
    if (row.slot >= 0 && !s->keyStrings[row.slot + i].empty()) return s->keyStrings[row.slot + i].c_str();
    size_t n = 0;
    for (const char *p = row.lead; *p && n < sizeof s->familyKeyBuf - 3; ++p) buf[n++] = *p;
    if (row.first) buf[n++] = static_cast<char>(row.first + i);
    for (const char *p = row.tail; *p && n < sizeof s->familyKeyBuf - 1; ++p) buf[n++] = *p;
    buf[n] = 0;
    return buf;
  }
  return nullptr;
}

const char *admkey(TESession *s, int keyCode) {
  const char *seq = admkeyseq(s, keyCode);
  return seq ? seq : emDefaultKeyString(s, keyCode);
}

int admreset(TESession *s, const char *terminalName) {
  if (TEApplyModel(s, admModelTable, admModelCount, terminalName) != 0) return -1;
  WyModes *f = wyModes(s);
  *f = WyModes();
  f->blankKept = true;
  for (const AdmKeyBytes &k : kAdmKeyBytes)
    if (is(s, k.models)) memcpy(f->keyBytes, k.bytes, sizeof f->keyBytes);
  s->inputHook = admmapchar;
  s->glyphHook = admglyph;
  s->printFormFeed = 0;
  s->fillChar = ' ';
  for (int r = 0; r <= TE_MAX_ROWS; ++r) s->lineAttr[r] &= static_cast<uint8_t>(~ADM_LOCKED_LINE);
  return 0;
}
