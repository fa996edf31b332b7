// TTY family. Positions are bounded by the window's grid (the video part's columns and rows), not
// by the screen size: the window is what the teletype "paper" is.
#include "te/tecontrol/engine/edit.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/ttyops.h"

const TEModelEntry ttyModelTable[] = {{"tty", "vt100", 0x1, 0}};
const int ttyModelCount = 1;

namespace {

int ttyNoAction(TESession *, int) { return 0; }

int windowCols(TESession *s) { return std::max(1, std::min(s->vid.winCols, TE_MAX_COLS)); }
int windowRows(TESession *s) { return std::max(1, std::min(s->vid.winRows, TE_MAX_ROWS)); }

// A control byte for the window only, never stored: BEL, BS, HT, LF and CR act on the window's
// cursor (and bell); any other control is drawn at the video cursor as a cell of that byte.
void videoControl(TESession *s, int byte) {
  switch (byte) {
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0D:
      vidOutChar(s, static_cast<uint32_t>(byte), 0);
      break;
    default:
      emPutCellAttr(s, TEMakeCell(static_cast<uint32_t>(byte), 0));
      break;
  }
}

// One row down from the last window row: wrap to the top with noScroll, else scroll the stored
// rows (the window scrolls by itself when it draws its own line feed or pending newline).
// Returns true when the cursor went back to the top (the video cursor has been moved there).
bool rowDown(TESession *s) {
  ++s->curRow;
  if (s->curRow < windowRows(s)) return false;
  if (s->noScroll) {
    s->curRow = 0;
    emUpdateCursor(s);
    return true;
  }
  s->curRow = windowRows(s) - 1;
  emScrollUpFrom(s, 0, 0);
  return false;
}

// A printable byte's cell of attribute attr at the cursor, in the store and drawn.
// The window's cursor stands apart from the screen's once a control was drawn as a cell (the
// screen keeps no cell for it): the frame, which paints from the screen, is told of the cells
// stored where nothing was drawn.
void putCellAtCursor(TESession *s, uint32_t attr, uint32_t unicode, int byte) {
  const TECell cell = TEMakeCell(attr | static_cast<uint32_t>(byte), unicode);
  const bool apart = s->vid.pendingNewline || s->vid.row != s->curRow || s->vid.col != s->curCol;
  emPutCellAttr(s, cell);
  scrPutCell(s, s->curCol, s->curRow, TECellAttr(cell), TECellUnicode(cell));
  if (apart) vidDamageStoredCells(s, s->curRow, s->curCol, 1);
}

void putPrintable(TESession *s, int byte) {
  const int cols = windowCols(s), rows = windowRows(s);
  if (s->curCol >= cols) {
    // A tab carried the column past the edge: wrap first, in the store and in the window alike
    // (the window wraps by itself when its last column was drawn and a newline is pending).
    const bool windowWraps = s->vid.pendingNewline != 0;
    s->curCol = 0;
    const bool toTop = rowDown(s);
    if (!windowWraps && !toTop) {
      videoControl(s, 0x0D);
      videoControl(s, 0x0A);
    }
  }
  const bool dropped = s->noScroll && s->curCol >= cols - 1 && s->curRow >= rows - 1;
  if (!dropped) putCellAtCursor(s, TECellAttr(s->curAttr), TECellUnicode(s->curAttr), byte);
  if (++s->curCol >= cols) {
    s->curCol = 0;
    rowDown(s);
  }
}

void tab(TESession *s) {
  const int cols = windowCols(s);
  const TECell space = TEMakeCell((TECellAttr(s->curAttr) & ~TE_CODE_MASK) | ' ', TECellUnicode(s->curAttr));
  // A tab at or past the edge has no stop left on the line: the column stays where the last
  // tab left it (the next character wraps), so repeated tabs never carry it further out.
  if (s->curCol >= cols) {
    if (!s->TabEx) videoControl(s, '\t');
    return;
  }
  const int from = s->curCol;
  do {
    if (s->curCol < cols) {
      scrPutCell(s, s->curCol, s->curRow, TECellAttr(space), TECellUnicode(space));
      if (s->TabEx) emPutCellAttr(s, space);
    }
    ++s->curCol;
  } while (s->curCol % 8 != 0);
  // The spaces are stored, and drawn only with TabEx: the frame paints them.
  if (!s->TabEx) vidDamageStoredCells(s, s->curRow, from, std::min(s->curCol, cols) - from);
  if (!s->TabEx) videoControl(s, '\t');
}

// A control byte that the window shows as a cell and the screen does not keep (all but NUL, BEL,
// BS, HT, LF and CR; DEL too): it moves the window's cursor only.
inline bool drawnOnly(uint8_t b) {
  return (b < 0x20 || b == 0x7F) && b != 0 && b != 0x07 && b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0D;
}
inline bool printable(uint8_t b) { return b >= 0x20 && b != 0x7F; }

// The printable bytes (all but C0 controls and DEL) from bytes[0] on that stay short of the
// window's last column, written as putPrintable writes each of them. Where the row and its
// cells are in the store they are stored in one pass with the row marked once; with the output
// on, a window that paints its damage once per frame takes them as damage at its cursor, as
// many at once as stay short of its last column (vidRecordAtCursor), and any other window draws
// them one by one. Where the output is off or recorded, the controls that are only drawn as
// cells go in the same run: off, they do nothing; recorded, each is a cell of damage at the
// window's cursor, which moves on past it while the screen's stays. 0 where no such byte starts
// the block (it goes byte-wise).
size_t ttyRun(TESession *s, const uint8_t *bytes, size_t count) {
  // Any other control goes byte-wise: it is told before the window is looked at.
  const bool startsDrawn = !printable(bytes[0]);
  if (startsDrawn && !drawnOnly(bytes[0])) return 0;
  const int cols = windowCols(s), col = s->curCol;
  if (col < 0 || col >= cols - 1) return 0;
  const size_t room = std::min(count, static_cast<size_t>(cols - 1 - col));
  const uint32_t attr = TECellAttr(s->curAttr), unicode = TECellUnicode(s->curAttr);
  TECell *const cells = emRunRow(s);
  const bool recorded = vidRecording(s);
  // The window's cursor, where each byte of a run of both kinds is a cell: as many as stay
  // short of the window's last column there, with no newline pending, or none.
  int videoRoom = INT32_MAX;
  if (s->vid.outputOn) videoRoom = recorded && !s->vid.pendingNewline ? vidLineWidth(s) - 1 - s->vid.col : 0;
  if (cells && videoRoom > 0 && col < s->cols) {
    const size_t storeRoom = std::min(room, static_cast<size_t>(s->cols - col));
    const size_t limit = std::min(count, static_cast<size_t>(videoRoom));
    size_t n = 0, stored = 0;
    for (; n < limit; ++n) {
      const uint8_t b = bytes[n];
      if (printable(b)) {
        if (stored == storeRoom) break;
        cells[col + static_cast<int>(stored++)] = TEMakeCell(attr | b, unicode);
      } else if (!drawnOnly(b)) {
        break;
      }
    }
    if (n == 0) return 0;
    if (stored > 0) scrMarkDirtySpan(s, col, col + static_cast<int>(stored) - 1, s->curRow);
    if (recorded) {
      // Where the two cursors stood together, the cells at the window's cursor cover the stored
      // ones (there are no more of these than bytes of the run).
      if (stored > 0 && (s->vid.row != s->curRow || s->vid.col != col))
        vidDamageStoredCells(s, s->curRow, col, static_cast<int>(stored));
      vidRecordAtCursor(s, static_cast<int>(n));
    }
    s->curCol = col + static_cast<int>(stored);
    return n;
  }
  if (startsDrawn) return 0;
  size_t n = 0;
  while (n < room && printable(bytes[n])) ++n;
  const bool stored = cells && col + static_cast<int>(n) <= s->cols;
  if (!stored || (s->vid.outputOn && !recorded)) {
    for (size_t k = 0; k < n; ++k, ++s->curCol) putCellAtCursor(s, attr, unicode, bytes[k]);
  } else {
    for (size_t k = 0; k < n; ++k) cells[col + static_cast<int>(k)] = TEMakeCell(attr | bytes[k], unicode);
    scrMarkDirtySpan(s, col, col + static_cast<int>(n) - 1, s->curRow);
    // Where the window's cursor has a newline pending or reaches the window's last column
    // (controls drawn there and not stored carry it ahead), a cell goes on its own, as drawn.
    if (recorded) {
      if (s->vid.pendingNewline || s->vid.row != s->curRow || s->vid.col != col)
        vidDamageStoredCells(s, s->curRow, col, static_cast<int>(n));
      for (size_t k = 0; k < n;) {
        const int took = vidRecordAtCursor(s, static_cast<int>(n - k));
        if (took > 0)
          k += static_cast<size_t>(took);
        else
          emPutCellAttr(s, cells[col + static_cast<int>(k++)]);
      }
    }
  }
  s->curCol = col + static_cast<int>(n);
  return n;
}

size_t ttyinputbulk(TESession *s, const uint8_t *bytes, size_t count) {
  return emInputBlock(s, bytes, count, ttyRun);
}

}  // namespace

const TEEmulatorOps ttyEmulatorOps = {ttyinput, ttykey, ttyNoAction, ttyreset, ttyinputbulk};

int ttyinput(TESession *s, int byte) {
  byte &= 0xFF;
  switch (byte) {
    case 0x08:
      if (s->curCol > 0) --s->curCol;
      videoControl(s, 0x08);
      if (s->DestructiveBackspace) {
        emPutCellAttr(s, TEMakeCell(' ', 0));
        videoControl(s, 0x08);
      }
      return 0;
    case 0x09:
      tab(s);
      return 0;
    case 0x0A:
      ++s->curRow;
      if (s->curRow >= windowRows(s)) {
        if (s->noScroll) {
          s->curRow = 0;
          emUpdateCursor(s);
          return 0;
        }
        s->curRow = windowRows(s) - 1;
        emScrollUpFrom(s, 0, 0);
      }
      videoControl(s, 0x0A);
      return 0;
    case 0x0D:
      s->curCol = 0;
      videoControl(s, 0x0D);
      return 0;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    videoControl(s, byte);
    return 0;
  }
  putPrintable(s, byte);
  return 0;
}

const char *ttykeyseq(TESession *, int keyCode) {
  switch (keyCode) {
    case 308:
      return "\x7F";
    case 316:
      return "/";
    case 319:
      return "\x08";
    default:
      return nullptr;
  }
}

const char *ttykey(TESession *s, int keyCode) {
  const char *seq = ttykeyseq(s, keyCode);
  return seq ? seq : emDefaultKeyString(s, keyCode);
}

int ttyreset(TESession *s, const char *terminalName) {
  if (TEApplyModel(s, ttyModelTable, ttyModelCount, terminalName) != 0) return -1;
  s->printFormFeed = 0;
  s->inputHook = nullptr;
  s->glyphHook = nullptr;
  return 0;
}
