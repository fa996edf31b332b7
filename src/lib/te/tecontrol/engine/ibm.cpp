// IBM 3101 and 3151 family.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/ibmops.h"

const TEModelEntry ibmModelTable[] = {
    {"ibm3101", "ibm3101", IBM_3101, 0xA},
    {"ibm3151", "ibm3151", IBM_3151, 0xA},
    {"ibm3151-25", "ibm3151-25", IBM_3151_25, 0x9},
};
const int ibmModelCount = 3;

const TEEmulatorOps ibmEmulatorOps = {ibminput, ibmkey, ibmkeyaction, ibmreset, ibmInputBlock, true};

namespace {

constexpr int kEsc = 0x1B, kDle = 0x10;

void ibmFree(TESession *s) {
  delete static_cast<IbmModes *>(s->family);
  s->family = nullptr;
}

bool is3101(const TESession *s) { return (s->classBits & IBM_3101) != 0; }
bool is3151(const TESession *s) { return (s->classBits & (IBM_3151 | IBM_3151_25)) != 0; }

// Parser states.
enum : int {
  kGround = 0,
  kEscape = 1,
  kDleCmd = 2,
  kTransparent = 3,
  kTransparentDle = 4,
  kBang = 11,
  kAddress = 12,
  kAttr = 13,
  kDesignate = 14,
  kSpace = 15,
  kAttrFirst = 16,
  kAttrSecond = 17,
  kSizeBangs = 18,
  kSize = 19,
};

uint32_t cellAttr(TESession *s, int row, int col) { return TECellAttr(scrGetCell(s, col, row)); }
bool isProtected(TESession *s, int row, int col) { return (cellAttr(s, row, col) & TE_PROTECTED) != 0; }
bool isAttrCell(TESession *s, int row, int col) { return (cellAttr(s, row, col) & TE_ATTRSTART) != 0; }
void putCell(TESession *s, int row, int col, uint32_t attr, uint32_t unicode) {
  scrPutCell(s, col, row, attr, unicode);
  emDrawCell(s, TEMakeCell(attr, unicode), row, col);
}

constexpr uint32_t kDisplay = TE_BLANK | TE_BOLD | TE_UNDERLINE | TE_BLINK | TE_REVERSE;
constexpr uint32_t kFieldBits = kDisplay | TE_PROTECTED;

int cellCount(const TESession *s) { return s->rows * s->cols; }
int indexOf(const TESession *s, int row, int col) { return row * s->cols + col; }
int step(const TESession *s, int i, int dir) {
  const int n = cellCount(s);
  return ((i + dir) % n + n) % n;
}
bool protAt(TESession *s, int i) { return isProtected(s, i / s->cols, i % s->cols); }
bool attrAt(TESession *s, int i) { return isAttrCell(s, i / s->cols, i % s->cols); }

void endAlternate(TESession *s) { ibmModes(s)->altCursor = 0; }

void report(TESession *s, const std::string &bytes) {
  for (unsigned char c : bytes) emXmitChar(s, c);
}
std::string turn(TESession *s) {
  return s->TurnCharacter >= 0 && s->TurnCharacter < 256 ? std::string(1, static_cast<char>(s->TurnCharacter))
                                                         : std::string();
}

// ---- fields --------------------------------------------------------------------------------------

// From (row, col) onward in reading order, wrapping once, every cell up to the next attribute
// cell takes the field bits of attr (keeping its character).
void fillField(TESession *s, int row, int col, uint32_t attr) {
  const int n = cellCount(s);
  int i = indexOf(s, row, col);
  for (int k = 0; k < n && !attrAt(s, i); ++k, i = step(s, i, 1)) {
    const int r = i / s->cols, c = i % s->cols;
    const TECell cell = scrGetCell(s, c, r);
    putCell(s, r, c, emAttrColors(s, (TECellAttr(cell) & ~kFieldBits) | (attr & kFieldBits)),
            TECellUnicode(cell));
  }
}

bool anyAttrCell(TESession *s) {
  for (int r = 0; r < s->rows; ++r)
    if (const TECell *cells = scrGetRow(s, r))
      for (int c = 0; c < s->cols; ++c)
        if (TECellAttr(cells[c]) & TE_ATTRSTART) return true;
  return false;
}

// The steps from cell i in reading order (dir 1) or back (dir -1), wrapping around the screen,
// over cells whose protection is `prot`, at most `limit`: what stepping one cell at a time finds,
// read along the rows. A row not in the store counts as unprotected, as its cells read.
int protectionRun(TESession *s, int i, int dir, bool prot, int limit) {
  const int cols = s->cols, n = cellCount(s);
  int steps = 0;
  while (steps < limit) {
    const int r = i / cols, c = i % cols;
    const TECell *cells = scrGetRow(s, r);
    const int span = std::min(dir > 0 ? cols - c : c + 1, limit - steps);
    int k = 0;
    if (!cells)
      k = prot ? 0 : span;
    else if (dir > 0)
      while (k < span && ((TECellAttr(cells[c + k]) & TE_PROTECTED) != 0) == prot) ++k;
    else
      while (k < span && ((TECellAttr(cells[c - k]) & TE_PROTECTED) != 0) == prot) ++k;
    steps += k;
    if (k < span) break;
    i = ((i + dir * k) % n + n) % n;
  }
  return steps;
}

// The mode block, asked for on every byte: the common case stays inline.
IbmModes *modes(TESession *s) {
  return s->familyFree == ibmFree && s->family ? static_cast<IbmModes *>(s->family) : ibmModes(s);
}

}  // namespace

IbmModes *ibmModes(TESession *s) {
  if (s->familyFree != ibmFree || !s->family) {
    if (s->familyFree) s->familyFree(s);
    s->family = new IbmModes();
    s->familyFree = ibmFree;
  }
  return static_cast<IbmModes *>(s->family);
}

uint32_t ibmattrbits(TESession *s, const uint8_t *b, int count) {
  uint32_t a = 0;
  if (is3101(s)) {
    switch ((b[0] >> 2) & 3) {
      case 1:
        a |= TE_REVERSE;
        break;
      case 2:
        a |= TE_BLINK;
        break;
      case 3:
        a |= TE_BLANK;
        break;
      default:
        break;
    }
    if (b[0] & 0x02) a |= TE_PROTECTED;
    return a;
  }
  if (b[0] & 0x01) a |= TE_REVERSE;
  if (b[0] & 0x02) a |= TE_UNDERLINE;
  if (b[0] & 0x04) a |= TE_BLINK;
  if (b[0] & 0x08) a |= TE_BOLD;
  if (b[0] & 0x10) a |= TE_BLANK;
  if (count > 1 && (b[1] & 0x02)) a |= TE_PROTECTED;
  return a;
}

// ---- cursor --------------------------------------------------------------------------------------

void ibmsavecursor(TESession *s, int swapIn) {
  IbmModes *f = modes(s);
  if (swapIn) {
    f->savedRow = s->curRow;
    f->savedCol = s->curCol;
    if (f->altRow >= 0) emGotoRC(s, f->altRow, f->altCol);
  } else if (f->altCursor) {
    f->altRow = s->curRow;
    f->altCol = s->curCol;
    emGotoRC(s, f->savedRow, f->savedCol);
  }
  emUpdateCursor(s);
}

void ibmfindfield(TESession *s, int mode) {
  const int n = cellCount(s);
  const int start = indexOf(s, std::min(s->curRow, s->rows - 1), std::min(s->curCol, s->cols - 1));
  auto goTo = [&](int idx) { emGotoRC(s, idx / s->cols, idx % s->cols); };
  auto move = [&](int idx, int by) { return ((idx + by) % n + n) % n; };
  if (mode == 1) {
    // The first unprotected cell from the cursor on.
    const int k = protectionRun(s, start, 1, true, n);
    if (k < n) goTo(move(start, k));
    return;
  }
  if (mode == 3) {
    // Out of the current unprotected run, then over the protected cells.
    int k = protectionRun(s, start, 1, false, n);
    int i = move(start, k);
    const int over = protectionRun(s, i, 1, true, n - k);
    k += over, i = move(i, over);
    if (k < n) goTo(i);
    return;
  }
  // Backward: out of the current unprotected run, over the protected cells, back to the start
  // of the previous unprotected run.
  int k = protectionRun(s, start, -1, false, n);
  int i = move(start, -k);
  const int over = protectionRun(s, i, -1, true, n - k);
  k += over, i = move(i, -over);
  if (k < n) {
    const int back = protectionRun(s, move(i, -1), -1, false, n - k);
    k += back, i = move(i, -back);
  }
  if (k < n) goTo(i);
}

void ibmtab(TESession *s, int forward) {
  const int cols = s->cols, last = cols - 1;
  const int dir = forward ? 1 : -1;
  int col = s->curCol, found = -1;
  bool wrapped = false;
  for (int k = 1; k <= cols; ++k) {
    int c = col + dir * k;
    bool w = false;
    if (c > last) c -= cols, w = true;
    if (c < 0) c += cols, w = true;
    if (s->tabStops[c]) {
      found = c;
      wrapped = w;
      break;
    }
  }
  if (found < 0) {
    if (s->autoWrap)
      emGotoRC(s, 0, 0);
    else if (forward)
      emGotoRC(s, s->curRow, col == last ? 0 : last);
    else
      emGotoRC(s, s->curRow, col == 0 ? last : 0);
    return;
  }
  if (!wrapped) {
    emGotoRC(s, s->curRow, found);
    return;
  }
  if (!s->autoWrap) {
    emGotoRC(s, s->curRow, col == last ? 0 : last);
    return;
  }
  if (forward) {
    if (s->curRow < s->rows - 1) {
      emGotoRC(s, s->curRow + 1, found);
    } else {
      emLineFeed(s);
      emGotoRC(s, s->curRow, found);
    }
  } else if (s->curRow > 0) {
    emGotoRC(s, s->curRow - 1, found);
  } else {
    emScrollDownFrom(s, 0);
    emGotoRC(s, 0, found);
  }
}

namespace {

void cursorMove(TESession *s, int cmd) {
  const int rows = s->rows, cols = s->cols;
  int r = s->curRow, c = s->curCol;
  switch (cmd) {
    case 'A':
      r = r > 0 ? r - 1 : rows - 1;
      break;
    case 'B':
      r = r < rows - 1 ? r + 1 : 0;
      break;
    case 'C':
      if (++c >= cols) c = 0, r = r < rows - 1 ? r + 1 : 0;
      break;
    case 'D':
      if (--c < 0) c = cols - 1, r = r > 0 ? r - 1 : rows - 1;
      break;
    case 'H':
      r = 0, c = 0;
      break;
    default:
      return;
  }
  endAlternate(s);
  emGotoRC(s, r, c);
}

// ---- erasing and editing -------------------------------------------------------------------------

// Blanks the unprotected cells from a position: kind 4 on the row up to the first protected
// attribute cell, kinds 1 and 2 to the end of the screen.
void eraseField(TESession *s, int kind, int row, int col) {
  const int endRow = kind == 4 ? row : s->rows - 1;
  for (int r = row; r <= endRow; ++r)
    for (int c = r == row ? col : 0; c < s->cols; ++c) {
      const uint32_t a = cellAttr(s, r, c);
      if (a & TE_PROTECTED) {
        if (kind == 4 && (a & TE_ATTRSTART)) goto done;
        continue;
      }
      putCell(s, r, c, (a & ~TE_CODE_MASK) | ' ', 0);
    }
done:
  if (kind == 1)
    emGotoRC(s, 0, 0);
  else
    emGotoRC(s, row, col);
}

void clearAll(TESession *s) {
  IbmModes *f = modes(s);
  memset(s->tabStops, 0, sizeof s->tabStops);
  f->msgRow = IBM_NO_MARKER;
  emClearScreenEx(s, 0);
  emGotoRC(s, 0, 0);
  if (!s->blockMode) {
    f->formatted = 0;
    s->noScroll = 0;
  }
}

bool rowHasProtected(TESession *s, int row) {
  for (int c = 0; c < s->cols; ++c)
    if (isProtected(s, row, c)) return true;
  return false;
}
bool rowHasAttr(TESession *s, int row) {
  for (int c = 0; c < s->cols; ++c)
    if (isAttrCell(s, row, c)) return true;
  return false;
}

// Line and character editing on a formatted screen stays inside the field.
void fieldEdit(TESession *s, int cmd) {
  const int row = s->curRow, col = s->curCol, cols = s->cols;
  if (cmd == 'N' || cmd == 'O') {
    if (rowHasProtected(s, row)) {
      emBell(s);
      return;
    }
    // The stretch: the cursor row down to the row before the next row holding an attribute cell.
    int last = row;
    for (int k = 1; k < s->rows; ++k) {
      const int r = (row + k) % s->rows;
      if (rowHasAttr(s, r)) break;
      last = r;
    }
    std::vector<int> stretch;
    for (int r = row;; r = (r + 1) % s->rows) {
      stretch.push_back(r);
      if (r == last) break;
    }
    const uint32_t firstAttr = cellAttr(s, row, 0) & ~TE_CODE_MASK;
    auto copyRow = [&](int to, int from) {
      for (int c = 0; c < cols; ++c) {
        const TECell cell = scrGetCell(s, c, from);
        putCell(s, to, c, TECellAttr(cell), TECellUnicode(cell));
      }
    };
    auto blankRow = [&](int r, uint32_t attr) {
      for (int c = 0; c < cols; ++c) putCell(s, r, c, attr | ' ', 0);
    };
    if (cmd == 'N') {
      for (size_t k = stretch.size() - 1; k > 0; --k) copyRow(stretch[k], stretch[k - 1]);
      blankRow(row, firstAttr);
    } else {
      for (size_t k = 0; k + 1 < stretch.size(); ++k) copyRow(stretch[k], stretch[k + 1]);
      blankRow(stretch.back(), cellAttr(s, stretch.back(), 0) & ~TE_CODE_MASK);
    }
    emGotoRC(s, row, 0);
    return;
  }
  if (isProtected(s, row, col)) {
    emBell(s);
    return;
  }
  int end = col;
  while (end + 1 < cols && !isAttrCell(s, row, end + 1)) ++end;
  const uint32_t blank = (cellAttr(s, row, col) & ~TE_CODE_MASK) | ' ';
  if (cmd == 'P') {
    for (int c = end; c > col; --c) {
      const TECell cell = scrGetCell(s, c - 1, row);
      putCell(s, row, c, TECellAttr(cell), TECellUnicode(cell));
    }
    putCell(s, row, col, blank, 0);
  } else {
    for (int c = col; c < end; ++c) {
      const TECell cell = scrGetCell(s, c + 1, row);
      putCell(s, row, c, TECellAttr(cell), TECellUnicode(cell));
    }
    putCell(s, row, end, blank, 0);
  }
  emGotoRC(s, row, col);
}

// ---- attributes ----------------------------------------------------------------------------------

// ESC 3 (and every attribute on a 3101): a field attribute cell; ESC 4: the character attribute.
void setAttr(TESession *s, int cmd, const uint8_t *bytes, int count) {
  IbmModes *f = modes(s);
  const uint8_t last = bytes[count - 1];
  const bool combine = count > 1 && (last == 'a' || last == 'b');
  uint32_t a = ibmattrbits(s, bytes, combine ? count - 1 : count);
  const int row = s->curRow, col = s->curCol;
  const uint32_t current = (f->ibmAttr == IBM_FIELD_ATTR ? cellAttr(s, row, col) : f->ibmAttr) &
                           (cmd == '4' ? kFieldBits : kDisplay);
  if (combine) a = last == 'a' ? (current | a) : (current & a);
  if (cmd == '4' && is3151(s)) {
    f->ibmAttr = emAttrColors(s, a);
    const TECell cell = scrGetCell(s, col, row);
    putCell(s, row, col, (TECellAttr(cell) & ~kDisplay) | (a & kDisplay), TECellUnicode(cell));
    return;
  }
  f->ibmAttr = IBM_FIELD_ATTR;
  f->formatted = 1;
  s->noScroll = 1;
  putCell(s, row, col, emAttrColors(s, TE_PROTECTED | TE_ATTRSTART | ' ' | (a & kDisplay)), 0);
  int nr = row, nc = col + 1;
  if (nc >= s->cols) nc = 0, nr = (row + 1) % s->rows;
  fillField(s, nr, nc, a);
  emGotoRC(s, row, col + 1 < s->cols ? col + 1 : col);
}

// ---- addressing ----------------------------------------------------------------------------------

void address(TESession *s, IbmModes *f) {
  const uint8_t *p = f->params;
  int row, col;
  if (f->cmd == 'X' || f->cmd == 'Y') {
    row = p[0] - 32;
    col = p[1] - 32;
  } else {
    if (p[0] > 32 || p[1] - 32 > 32 || p[2] < 32 || p[2] > 36 || p[3] - 64 > 32) return;
    row = p[1] - 32 + (p[0] - 32) * 32;
    col = (p[2] - 32) * 32 + p[3] - 64;
  }
  row = std::max(row, 0);
  col = std::max(col, 0);
  if (f->cmd == 'Y' || f->cmd == 'y') {
    f->altCursor = 0;
    emGotoRC(s, row, col);
  } else {
    if (f->altCursor) ibmsavecursor(s, 0);
    f->altRow = std::min(row, s->rows - 1);
    f->altCol = std::min(col, s->cols - 1);
    f->altCursor = 1;
  }
  f->skipRestore = 1;
}

// ---- reports -------------------------------------------------------------------------------------

void cursorReport(TESession *s) {
  IbmModes *f = modes(s);
  const bool alt = f->altCursor != 0;
  if (alt) ibmsavecursor(s, 0);
  std::string r(1, static_cast<char>(kEsc));
  if (is3101(s) || !s->mode132) {
    r += 'Y';
    r += static_cast<char>(s->curRow + 32);
    r += static_cast<char>(s->curCol + 32);
  } else {
    r += "y ";
    r += static_cast<char>(s->curRow + 32);
    r += static_cast<char>(s->curCol / 32 + 32);
    r += static_cast<char>(s->curCol % 32 + 32);
  }
  report(s, r + turn(s));
  if (alt) ibmsavecursor(s, 1);
}

// ---- sending -------------------------------------------------------------------------------------

char attrByte(uint32_t a) {
  int b = 0x20;
  if (a & TE_REVERSE) b |= 1;
  if (a & TE_UNDERLINE) b |= 2;
  if (a & TE_BLINK) b |= 4;
  if (a & TE_BOLD) b |= 8;
  if (a & TE_BLANK) b |= 0x10;
  return static_cast<char>(b);
}

bool isMarker(TESession *s, int row, int col) {
  const IbmModes *f = modes(s);
  return f->msgRow == row && f->msgCol == col;
}

// One cell of a transmission: its character (the marker as a blank); on a formatted screen the
// attribute cells are left out, page and message sends leave out every protected cell, and the
// first unprotected cell after an attribute cell is preceded by its attribute.
void sendCell(TESession *s, std::string &out, int row, int col, bool line, bool &afterAttr) {
  const bool formatted = modes(s)->formatted != 0;
  const uint32_t a = cellAttr(s, row, col);
  if (formatted && (a & TE_ATTRSTART)) {
    afterAttr = true;
    return;
  }
  if (formatted && (a & TE_PROTECTED)) {
    if (!line) return;
  } else if (formatted) {
    if (afterAttr) {
      out += '\x1b';
      out += '3';
      out += attrByte(a);
      out += '@';
    }
    afterAttr = false;
  }
  out += isMarker(s, row, col) ? ' ' : static_cast<char>(a & 0xFF);
}

void sendRange(TESession *s, std::string &out, int row, int first, int end, bool line) {
  bool afterAttr = line;  // a line send starts as if after an attribute cell
  for (int c = first; c < end; ++c) sendCell(s, out, row, c, line, afterAttr);
}

std::string lineEnd(TESession *s) {
  if (modes(s)->formatted) return {};
  if (s->TurnCharacter == '\r') return "\x1e";
  return s->AddLF ? "\r" : "\r\n";
}

bool rowBlank(TESession *s, int row) {
  for (int c = 0; c < s->cols; ++c)
    if ((cellAttr(s, row, c) & 0xFF) != ' ') return false;
  return true;
}

}  // namespace

int ibmstatusbyte(TESession *s) {
  int b = 0x08 | (s->blockMode ? 0x20 : 0x40);
  if (s->DuplexMode == 1) b |= 0x10;
  switch (s->TurnCharacter) {
    case '\r':
      b |= 1;
      break;
    case 4:
      b |= 2;
      break;
    case 19:
      b |= 3;
      break;
    default:
      break;
  }
  return b;
}

void ibmsend(TESession *s, int kind) {
  IbmModes *f = modes(s);
  if (is3101(s) && !s->blockMode) return;
  if (f->altCursor) ibmsavecursor(s, 0);
  std::string out;
  const int curRow = std::min(s->curRow, s->rows - 1), curCol = std::min(s->curCol, s->cols);
  if (kind == IBM_SEND_LINE) {
    if (!rowBlank(s, curRow)) sendRange(s, out, curRow, 0, s->cols, true);
    if (f->formatted) out += turn(s);
  } else if (kind == IBM_SEND_MESSAGE && isMarker(s, curRow, curCol)) {
    return;
  } else if (!f->formatted) {
    int first = 0, last = s->rows - 1;
    if (kind == IBM_SEND_MESSAGE) {
      first = (f->msgRow != IBM_NO_MARKER && f->msgRow <= curRow) ? f->msgRow + 1 : 0;
      last = curRow;
    }
    for (int r = first; r <= last; ++r) {
      sendRange(s, out, r, 0, kind == IBM_SEND_MESSAGE && r == curRow ? curCol : s->cols, false);
      out += lineEnd(s);
    }
    out += turn(s);
  } else {
    // Formatted: from the first unprotected field after the start row, in reading order, once
    // around the screen, to the starting point (page) or the cursor (message).
    const int cursor = indexOf(s, curRow, std::min(curCol, s->cols - 1));
    const int startRow =
        kind == IBM_SEND_MESSAGE && f->msgRow != IBM_NO_MARKER ? (f->msgRow + 1) % s->rows : 0;
    emGotoRC(s, startRow, 0);
    ibmfindfield(s, 3);
    const int from = indexOf(s, s->curRow, s->curCol);
    const int to = kind == IBM_SEND_MESSAGE ? cursor : from;
    bool afterAttr = attrAt(s, step(s, from, -1));
    for (int k = 0, i = from; k < cellCount(s); ++k, i = step(s, i, 1)) {
      if (k > 0 && i == to) break;
      sendCell(s, out, i / s->cols, i % s->cols, false, afterAttr);
    }
    emGotoRC(s, curRow, curCol);
    out += turn(s);
  }
  report(s, out);
  if (f->altCursor) ibmsavecursor(s, 1);
}

// ---- writing -------------------------------------------------------------------------------------

void ibmputchar(TESession *s, int byte) {
  IbmModes *f = modes(s);
  if (s->protectMode && isProtected(s, s->curRow, s->curCol)) {
    ibmfindfield(s, 1);
    if (isProtected(s, s->curRow, s->curCol)) {
      emBell(s);
      return;
    }
  }
  const int code = s->inputHook ? s->inputHook(s, byte) : byte;
  const int row = s->curRow, col = std::min(s->curCol, s->cols - 1);
  uint32_t old = cellAttr(s, row, col);
  if (old & TE_ATTRSTART) {
    // An attribute cell is overwritten: the field before it runs on over the cells that follow.
    const int prev = step(s, indexOf(s, row, col), -1);
    uint32_t carried = cellAttr(s, prev / s->cols, prev % s->cols) & kFieldBits;
    putCell(s, row, col, old & ~(TE_ATTRSTART | TE_PROTECTED), 0);
    if (!anyAttrCell(s)) {
      f->formatted = 0;
      s->noScroll = 0;
      carried &= ~kFieldBits;
    }
    if (protAt(s, prev)) carried |= TE_PROTECTED;
    fillField(s, row, col, carried);
    old = (cellAttr(s, row, col) & ~kFieldBits) | carried;
  }
  uint32_t attr = f->ibmAttr == IBM_FIELD_ATTR ? (old & kDisplay) : (f->ibmAttr & kDisplay);
  attr = emAttrColors(s, attr | (old & TE_PROTECTED) | (static_cast<uint32_t>(code) & TE_CODE_MASK));
  putCell(s, row, col, attr, 0);
  if (col < s->cols - 1) {
    emGotoRC(s, row, col + 1);
  } else if (s->autoWrap) {
    emWrapLine(s, 0);
    emUpdateCursor(s);
  }
}

namespace {

// ---- control characters and sequences ------------------------------------------------------------

void sequence(TESession *s, IbmModes *f, int byte);

void control(TESession *s, IbmModes *f, int byte) {
  switch (byte) {
    case 0x07:
      emBell(s);
      return;
    case 0x08:
      cursorMove(s, 'D');
      return;
    case 0x09:
      if (s->protectMode || f->formatted)
        ibmfindfield(s, 3);
      else
        ibmtab(s, 1);
      return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      emLineFeed(s);
      break;
    case 0x0D:
      emGotoRC(s, s->curRow, 0);
      if (s->AddLF) emLineFeed(s);
      emPutCellAttr(s, TEMakeCell('\r', 0));
      break;
    case 0x0E:
      if (s->stripParity) f->activeSet = f->setG0;
      return;
    case 0x0F:
      if (s->stripParity) f->activeSet = f->setG1;
      return;
    case kDle:
      s->parseState = kDleCmd;
      return;
    case 0x1A:
      if (!s->blockMode && !s->stripParity) f->activeSet = f->setG0;
      if (s->parseState)
        sequence(s, f, '?');
      else
        ibmputchar(s, '?');
      return;
    case kEsc:
      s->parseState = kEscape;
      return;
    default:
      return;
  }
  if (s->protectMode) ibmfindfield(s, 1);
}

void collect(TESession *s, IbmModes *f, int cmd, int state) {
  f->cmd = cmd;
  f->paramCount = 0;
  s->parseState = state;
}

void statusLine(TESession *s, IbmModes *f) {
  if (f->statusLineOn) {
    TEStatusLine(s, 2, 0);
    f->statusLineOn = 0;
    return;
  }
  TEStatusLine(s, 0, 0);
  TEStatusLine(s, 1, 0);
  for (int c = 0; c < s->cols; ++c) {
    const uint32_t a = cellAttr(s, s->curRow, c);
    putCell(s, s->curRow, c, (a & ~TE_CODE_MASK) | ' ', 0);
  }
  f->statusLineOn = 1;
}

void marker(TESession *s, IbmModes *f) {
  if (f->msgRow != IBM_NO_MARKER) {
    const uint32_t a = cellAttr(s, f->msgRow, f->msgCol);
    putCell(s, f->msgRow, f->msgCol, (a & ~TE_CODE_MASK) | ' ', 0);
  }
  f->msgRow = s->curRow;
  f->msgCol = std::min(s->curCol, s->cols - 1);
  ibmputchar(s, '>');
}

// Down (or up) one row, wrapping, without scrolling. With the alternate cursor active the cursor
// stands on the alternate position, which therefore is what moves.
void cursorDownLine(TESession *s, IbmModes *, int dir, bool column0) {
  int r = s->curRow + dir;
  if (r >= s->rows) r = 0;
  if (r < 0) r = s->rows - 1;
  emGotoRC(s, r, column0 ? 0 : s->curCol);
}

void resetTerminal(TESession *s, IbmModes *f) {
  clearAll(s);
  emGotoRC(s, 0, 0);
  f->setG0 = 0;
  f->setG1 = 1;
  f->activeSet = 0;
}

void eraseLine(TESession *s, IbmModes *f) {
  if (f->formatted)
    eraseField(s, 4, s->curRow, s->curCol);
  else
    emEraseToEnd(s, s->curRow, s->curCol);
}

void eraseScreen(TESession *s, IbmModes *f) {
  if (f->formatted)
    eraseField(s, 2, s->curRow, s->curCol);
  else
    emEraseBelow(s, s->curRow, s->curCol);
}

void eraseAll(TESession *s, IbmModes *f) {
  if (f->formatted) {
    eraseField(s, 1, 0, 0);
    ibmfindfield(s, 1);
  } else {
    emClearScreenEx(s, 0);
    emGotoRC(s, 0, 0);
  }
}

// Insert and delete of lines (N, O) and characters (P, Q): inside the field when formatted.
void edit(TESession *s, IbmModes *f, int cmd) {
  if (f->formatted) {
    fieldEdit(s, cmd);
    return;
  }
  switch (cmd) {
    case 'N':
      emInsertLine(s, s->curRow);
      break;
    case 'O':
      emDeleteLine(s, s->curRow);
      break;
    case 'P':
      emInsertChars(s, ' ', 0, 0);
      break;
    default:
      emDeleteChars(s, 1);
      break;
  }
}

void statusReport(TESession *s, int which) {
  std::string r(1, static_cast<char>(kEsc));
  if (which == '6') {
    r += '6';
    r += static_cast<char>(0x80);
    r += static_cast<char>(ibmstatusbyte(s) & 0xF0);
  } else {
    r += '7';
    r += static_cast<char>(ibmstatusbyte(s));
    r += s->noScroll ? '+' : '*';
  }
  report(s, r + turn(s));
}

void lockKeyboard(TESession *s, IbmModes *f, int locked) {
  f->keyboardLocked = locked;
  TEFireCapture(s, 7, locked);
}

void endAlternateAndGo(TESession *s, IbmModes *f) {
  if (f->altCursor) ibmsavecursor(s, 0);
  f->altCursor = 0;
  if (f->altRow >= 0) emGotoRC(s, f->altRow, f->altCol);
  f->skipRestore = 1;
}

constexpr int kAll = IBM_3101 | IBM_3151 | IBM_3151_25, k3151 = IBM_3151 | IBM_3151_25;

// The byte after ESC: a row a sequence, with the models that know it.
struct IbmEscRow {
  uint8_t byte;
  int models;
  void (*run)(TESession *s, IbmModes *f, int b);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
constexpr IbmEscRow kIbmEsc[] = {
    {'A', kAll, [](TESession *s, IbmModes *f, int b) { cursorMove(s, b); }},
    {'B', kAll, [](TESession *s, IbmModes *f, int b) { cursorMove(s, b); }},
    {'C', kAll, [](TESession *s, IbmModes *f, int b) { cursorMove(s, b); }},
    {'D', kAll, [](TESession *s, IbmModes *f, int b) { cursorMove(s, b); }},
    {'H', kAll, [](TESession *s, IbmModes *f, int b) { cursorMove(s, b); }},
    {'0', kAll,
     [](TESession *s, IbmModes *f, int b) { s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 1; }},
    {'1', kAll,
     [](TESession *s, IbmModes *f, int b) { s->tabStops[std::min(s->curCol, TE_MAX_COLS - 1)] = 0; }},
    {'2', kAll,
     [](TESession *s, IbmModes *f, int b) {
       if (s->protectMode || f->formatted)
         ibmfindfield(s, 0);
       else
         ibmtab(s, 0);
     }},
    {'I', kAll, [](TESession *s, IbmModes *f, int b) { eraseLine(s, f); }},
    {'J', kAll, [](TESession *s, IbmModes *f, int b) { eraseScreen(s, f); }},
    {'K', kAll, [](TESession *s, IbmModes *f, int b) { eraseAll(s, f); }},
    {'L', kAll, [](TESession *s, IbmModes *f, int b) { clearAll(s); }},
    {'N', kAll, [](TESession *s, IbmModes *f, int b) { edit(s, f, b); }},
    {'O', kAll, [](TESession *s, IbmModes *f, int b) { edit(s, f, b); }},
    {'P', kAll, [](TESession *s, IbmModes *f, int b) { edit(s, f, b); }},
    {'Q', kAll, [](TESession *s, IbmModes *f, int b) { edit(s, f, b); }},
    {'!', k3151, [](TESession *s, IbmModes *f, int b) { s->parseState = kBang; }},
    {'8', k3151, [](TESession *s, IbmModes *f, int b) { ibmsend(s, IBM_SEND_PAGE); }},
    {'U', kAll, [](TESession *s, IbmModes *f, int b) {}},
    {' ', kAll, [](TESession *s, IbmModes *f, int b) { s->parseState = kSpace; }},
    {'3', kAll, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAttr); }},
    {'4', k3151, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAttr); }},
    {'5', kAll, [](TESession *s, IbmModes *f, int b) { cursorReport(s); }},
    {'6', IBM_3101, [](TESession *s, IbmModes *f, int b) { statusReport(s, b); }},
    {'7', IBM_3101, [](TESession *s, IbmModes *f, int b) { statusReport(s, b); }},
    {':', kAll, [](TESession *s, IbmModes *f, int b) { lockKeyboard(s, f, 1); }},
    {';', kAll, [](TESession *s, IbmModes *f, int b) { lockKeyboard(s, f, 0); }},
    {'<', kAll, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kDesignate); }},
    {'>', kAll, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kDesignate); }},
    {'=', kAll, [](TESession *s, IbmModes *f, int b) { statusLine(s, f); }},
    {'E', kAll, [](TESession *s, IbmModes *f, int b) { marker(s, f); }},
    {'M', k3151, [](TESession *s, IbmModes *f, int b) { cursorDownLine(s, f, 1, true); }},
    {'X', kAll, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAddress); }},
    {'Y', kAll, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAddress); }},
    {'x', k3151, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAddress); }},
    {'y', k3151, [](TESession *s, IbmModes *f, int b) { collect(s, f, b, kAddress); }},
    {'Z', kAll, [](TESession *s, IbmModes *f, int b) { endAlternateAndGo(s, f); }},
};
#pragma GCC diagnostic pop

// The row of each byte after ESC (-1: none), the first of the table's rows that names it.
struct EscIndex {
  int8_t rowOf[256] = {};
  constexpr EscIndex() {
    std::fill(std::begin(rowOf), std::end(rowOf), int8_t{-1});
    for (int k = static_cast<int>(sizeof kIbmEsc / sizeof kIbmEsc[0]) - 1; k >= 0; --k)
      rowOf[kIbmEsc[k].byte] = static_cast<int8_t>(k);
  }
};
constexpr EscIndex kEscIndex;

void escape(TESession *s, IbmModes *f, int b) {
  s->parseState = kGround;
  const int k = kEscIndex.rowOf[b & 0xFF];
  if (k >= 0 && (s->classBits & kIbmEsc[k].models)) kIbmEsc[k].run(s, f, b);
}

void attrParam(TESession *s, IbmModes *f, int b) {
  const int state = s->parseState;
  s->parseState = kGround;
  f->params[f->paramCount++] = static_cast<uint8_t>(b);
  auto finish = [&] { setAttr(s, f->cmd, f->params, f->paramCount); };
  if (state == kAttr) {
    if (is3101(s) || (b & 0x40))
      finish();
    else if (b & 0x20)
      s->parseState = kAttrFirst;
    return;
  }
  if (state == kAttrFirst) {
    if (f->cmd == '4')
      finish();
    else if (b & 0x40)
      finish();
    else if (b & 0x20)
      s->parseState = kAttrSecond;
    return;
  }
  finish();  // the last byte of ESC 3
}

void sequence(TESession *s, IbmModes *f, int b) {
  switch (s->parseState) {
    case kEscape:
      escape(s, f, b);
      return;
    case kDleCmd:
      s->parseState = kGround;
      if (b == 0x02)
        s->parseState = kTransparent;
      else if (b == 0x12 && is3151(s))
        setprint(s, PRINT_START);
      return;
    case kTransparent:
      if (b == kDle)
        s->parseState = kTransparentDle;
      else
        ibmputchar(s, b);
      return;
    case kTransparentDle:
      if (b == 0x03) {
        s->parseState = kGround;
      } else if (b == kDle) {
        s->parseState = kTransparent;
        ibmputchar(s, kDle);
      } else if (b == 0x12) {
        if (is3151(s)) setprint(s, PRINT_START);
      } else {
        s->parseState = kTransparent;
      }
      return;
    case kBang:
      s->parseState = kGround;
      if (b == '8')
        ibmsend(s, IBM_SEND_LINE);
      else if (b == 'M')
        cursorDownLine(s, f, -1, false);
      else if (b == 'L')
        clearAll(s);
      return;
    case kAddress: {
      f->params[f->paramCount++] = static_cast<uint8_t>(b);
      const int need = (f->cmd == 'X' || f->cmd == 'Y') ? 2 : 4;
      if (f->paramCount < need) return;
      s->parseState = kGround;
      address(s, f);
      return;
    }
    case kAttr:
    case kAttrFirst:
    case kAttrSecond:
      attrParam(s, f, b);
      return;
    case kDesignate: {
      s->parseState = kGround;
      int *g = f->cmd == '<' ? &f->setG0 : &f->setG1;
      if (b == 'A')
        *g = 1;
      else if (b == '@' || b == 'B')
        *g = 0;
      return;
    }
    case kSpace:
      s->parseState = kGround;
      if (!is3151(s)) return;
      switch (b) {
        case '1':
          memset(s->tabStops, 0, sizeof s->tabStops);
          return;
        case '8':
          ibmsend(s, IBM_SEND_MESSAGE);
          return;
        case 'M':
          cursorDownLine(s, f, 1, false);
          return;
        case 'S':
          resetTerminal(s, f);
          return;
        case 'Z':
          f->altCursor = 0;
          return;
        case 'W':
          emPrintScreen(s);
          return;
        case 'r':
          f->bangs = 0;
          s->parseState = kSizeBangs;
          return;
        default:
          return;
      }
    case kSizeBangs:
      s->parseState = kGround;
      if (b == '!') {
        ++f->bangs;
        s->parseState = kSizeBangs;
      } else if (b == ' ' && f->bangs == 2) {
        f->paramCount = 0;
        s->parseState = kSize;
      }
      return;
    case kSize: {
      f->params[f->paramCount++] = static_cast<uint8_t>(b);
      const int i = f->paramCount - 1;
      const bool ok = i == 0   ? b == ((s->classBits & IBM_3151_25) ? '9' : '8')
                      : i == 1 ? (b == '"' || b == '$')
                               : (b == 'P' || b == 'D');
      if (!ok) {
        s->parseState = kGround;
        return;
      }
      if (f->paramCount < 3) return;
      s->parseState = kGround;
      if (f->params[1] == '"' && f->params[2] == 'P')
        emSet132Columns(s, 256);
      else if (f->params[1] == '$' && f->params[2] == 'D')
        emSet132Columns(s, 511);
      vidRedrawScreen(s);
      return;
    }
    default:
      s->parseState = kGround;
      return;
  }
}

// Printer control while a 3151 prints: DLE DC4 ends printing; the flow-control bytes are
// swallowed; everything else goes to the printer only. True when the byte was consumed.
bool printControl(TESession *s, IbmModes *f, int b) {
  if (b == kDle) {
    f->dleSeen = 1;
    return true;
  }
  if (b == 0x14 && f->dleSeen) {
    f->dleSeen = 0;
    s->parseState = s->parseState == kTransparentDle ? kTransparent : kGround;
    setprint(s, PRINT_STOP);
    return true;
  }
  f->dleSeen = 0;
  if (b == 0x14 || b == 0x11 || b == 0x13) return true;
  tprint(s, b);
  return true;
}

}  // namespace

int ibminput(TESession *s, int byte) {
  IbmModes *f = modes(s);
  byte &= 0xFF;
  if (!s->blockMode) {
    if (s->stripParity)
      byte &= 0x7F;
    else
      f->activeSet = byte < 128 ? f->setG0 : f->setG1;
  }
  if (is3151(s) && s->printers[s->curPrinter].state == 4 && printControl(s, f, byte)) return 0;
  const bool alt = f->altCursor != 0;
  if (alt) ibmsavecursor(s, 1);
  if (s->parseState != kGround) {
    sequence(s, f, byte);
    if (f->skipRestore) {
      f->skipRestore = 0;
      return 0;
    }
  } else if (byte < 32 || byte == 127) {
    control(s, f, byte);
  } else {
    ibmputchar(s, byte);
  }
  if (alt && f->altCursor) ibmsavecursor(s, 0);
  return 0;
}

namespace {

// Printing on a 3151 watches every byte for its end (printControl), and the alternate cursor moves
// in and out around every byte: neither leaves a byte to the block paths below.
bool watchesEachByte(const TESession *s, const IbmModes *f) {
  return f->altCursor || (is3151(s) && s->printers[s->curPrinter].state == 4);
}

// Which bytes a printed run takes: in transparent mode every byte but DLE (after the parity is
// stripped); with the parity stripped 0x20..0x7E; else those and every byte from 128 up (the
// characters of the G1 set). Outside transparent mode SUB too: in the ground state it prints
// the '?' of the G0 set (control), which the run's set for a byte below 128 is.
enum class RunBytes { kTransparent, kStripped, kBothSets };
constexpr uint8_t kSub = 0x1A;
template <RunBytes kind>
inline bool takes(uint8_t b) {
  if constexpr (kind == RunBytes::kTransparent) return b != kDle;
  if constexpr (kind == RunBytes::kStripped) return static_cast<uint8_t>(b - 0x20) < 0x5F || b == kSub;
  return static_cast<uint8_t>(b - 0x20) < 0x5F || b >= 0x80 || b == kSub;
}

// The cells of a run stored in the pass that looks for its end: where the bytes stop being taken
// or at the next attribute cell (a character over one removes it), within limit. What decides a
// cell is read before the loop: a hostile stream prints runs of a byte or two, where the loop's
// set-up is most of the cost.
template <RunBytes kind>
size_t storeRun(TESession *s, IbmModes *f, const uint8_t *bytes, size_t limit, TECell *out) {
  // With parity stripped, bytes lose their high bit before they are stored.
  const uint8_t mask = s->stripParity ? 0x7F : 0xFF;
  const bool bySet = !s->blockMode && !s->stripParity;
  // The set of a byte is looked up by its high bit, not picked by a branch: in random text that
  // branch goes the other way at every second byte.
  const uint32_t sets[2] = {static_cast<uint32_t>(bySet ? f->setG0 : f->activeSet) << 8,
                            static_cast<uint32_t>(bySet ? f->setG1 : f->activeSet) << 8};
  // The display bits come from the cell (the field's attribute) or from the drawing attribute.
  const bool fieldAttr = f->ibmAttr == IBM_FIELD_ATTR;
  const uint32_t keptDisplay = (fieldAttr ? kDisplay : 0) | TE_PROTECTED;
  const uint32_t drawnDisplay = fieldAttr ? 0 : f->ibmAttr & kDisplay;
  const bool colour = (s->features & TEF_COLOR) != 0;
  const auto *const classes = s->classTable;
  size_t k = 0;
  for (; k < limit; ++k) {
    const uint8_t raw = bytes[k];
    if (!takes<kind>(kind == RunBytes::kTransparent ? static_cast<uint8_t>(raw & mask) : raw)) break;
    const uint32_t old = TECellAttr(out[k]);
    if (old & TE_ATTRSTART) break;
    uint8_t b = raw & mask;
    if constexpr (kind != RunBytes::kTransparent) b = b == kSub ? '?' : b;
    const uint32_t code = (sets[b >> 7] + b) & TE_CODE_MASK;
    const uint32_t attr = (old & keptDisplay) | drawnDisplay | code;
    uint32_t colours = TE_NO_COLOR;
    if (colour) {  // emAttrColors
      colours = classes[TEAttrClass(attr)].colors;
      if ((colours & TE_COLOR_MASK) == TE_NO_COLOR) colours = classes[0].colors;
    }
    out[k] = TEMakeCell((colours & TE_COLOR_MASK) | (attr & 0x00FFFFFF), 0);
  }
  if (k > 0 && bySet) f->activeSet = bytes[k - 1] & 0x80 ? f->setG1 : f->setG0;
  return k;
}

// Printable bytes in the ground state, and in transparent mode every byte but DLE, stored at
// once: the cells ibmputchar writes one by one, outside protect mode, printer watching and the
// alternate cursor, short of the last column and up to the next attribute cell. The active set
// is written back after them, the row is marked and the cursor stands after them; they are not
// drawn (PendingRun).
size_t ibmprintrun(TESession *s, IbmModes *f, const uint8_t *bytes, size_t count, bool transparent) {
  if (s->protectMode || s->inputHook != ibmmapchar || watchesEachByte(s, f)) return 0;
  int room = 0;
  TECell *cells = emRunStart(s, s->cols, &room);
  if (!cells) return 0;
  const int first = s->curCol;
  TECell *const out = cells + first;
  const size_t limit = std::min(count, static_cast<size_t>(room));
  const size_t k = transparent      ? storeRun<RunBytes::kTransparent>(s, f, bytes, limit, out)
                   : s->stripParity ? storeRun<RunBytes::kStripped>(s, f, bytes, limit, out)
                                    : storeRun<RunBytes::kBothSets>(s, f, bytes, limit, out);
  if (k == 0) return 0;
  scrMarkDirtySpan(s, first, first + static_cast<int>(k) - 1, s->curRow);
  s->curCol = first + static_cast<int>(k);
  return k;
}

// The printed runs of a block not drawn yet: runs one after another on a row, with nothing but
// escape pairs that do nothing between them (a hostile stream is full of those), are drawn as
// one span, before anything else is done and at the end of the block. Nothing between them
// looks at the window, so drawing them later draws what drawing each at once would.
struct PendingRun {
  int row = 0, first = 0, count = 0;
};

// Out of line: the block's loop keeps the pending run in registers.
__attribute__((noinline)) void drawSpan(TESession *s, int row, int first, int count) {
  const int curRow = s->curRow, curCol = s->curCol;
  s->curRow = row;
  s->curCol = first;
  emRunDraw(s, count);
  s->curRow = curRow;
  s->curCol = curCol;
}

inline void drawPending(TESession *s, PendingRun &p) {
  if (p.count > 0 && s->vid.outputOn) drawSpan(s, p.row, p.first, p.count);
  p.count = 0;
}

inline void addPending(TESession *s, PendingRun &p, int row, int first, int count) {
  if (p.count > 0 && (p.row != row || p.first + p.count != first)) drawPending(s, p);
  if (p.count == 0) {
    p.row = row;
    p.first = first;
  }
  p.count += count;
}

// ESC in the ground state and the byte after it, as ibminput takes the two one after the other:
// each sets the active character set by its eighth bit (unless the parity is stripped or block
// mode is on), and the second goes to the escape table at once (what is pending is drawn first
// where it acts). Not while a 3151 prints (each byte is watched for the end of printing) or with
// the alternate cursor (each byte moves it in and out); false then, and the bytes go byte-wise.
bool escapePair(TESession *s, IbmModes *f, int second, PendingRun &pending) {
  if (watchesEachByte(s, f)) return false;
  if (!s->blockMode) {
    if (s->stripParity) {
      second &= 0x7F;
    } else {
      f->activeSet = second < 128 ? f->setG0 : f->setG1;  // after the ESC's own (G0)
    }
  }
  const int k = kEscIndex.rowOf[second & 0xFF];
  if (k >= 0 && (s->classBits & kIbmEsc[k].models)) drawPending(s, pending);
  escape(s, f, second);
  f->skipRestore = 0;  // the alternate cursor was off: nothing to restore
  return true;
}

// The controls that do nothing in the ground state (control) but set the active set to G0, as
// every byte below 128 does (ibminput).
inline bool quietControl(uint8_t b) {
  return b <= 0x06 || (b >= 0x11 && b <= 0x19) || (b >= 0x1C && b <= 0x1F) || b == 0x7F;
}

}  // namespace

size_t ibmInputBlock(TESession *s, const uint8_t *bytes, size_t count) {
  const TEEmulatorOps *ops = s->ops;
  PendingRun pending;
  size_t i = 0;
  while (i < count && !s->inputBreak && s->ops == ops) {
    const uint8_t b = bytes[i];
    const int state = s->parseState;
    if (state == kTransparent || (state == kGround && takes<RunBytes::kBothSets>(b))) {
      const int row = s->curRow, first = s->curCol;
      const size_t took = ibmprintrun(s, modes(s), bytes + i, count - i, state == kTransparent);
      if (took) {
        addPending(s, pending, row, first, static_cast<int>(took));
        i += took;
        continue;
      }
    }
    if (b == kEsc && state == kGround && i + 1 < count && escapePair(s, modes(s), bytes[i + 1], pending)) {
      i += 2;
      continue;
    }
    if (state == kGround && quietControl(b)) {
      IbmModes *f = modes(s);
      if (!watchesEachByte(s, f)) {
        if (!s->blockMode && !s->stripParity) f->activeSet = f->setG0;
        ++i;
        continue;
      }
    }
    drawPending(s, pending);
    ibminput(s, b);
    ++i;
  }
  drawPending(s, pending);
  return i;
}

// ---- hooks ---------------------------------------------------------------------------------------

int ibmmapchar(TESession *s, int value) {
  if (value & TE_FROM_UNICODE) return value & TE_CODE_MASK;
  return modes(s)->activeSet * 256 + (value & 0xFF);
}

int ibmglyph(TESession *s, TECell cell) {
  static constexpr int kHigh[21] = {729, 703, 730, 704, 709, 766, 766, 708, 534, 534, 707,
                                    692, 705, 706, 691, 544, 703, 729, 704, 730, 766};
  const uint32_t a = TECellAttr(cell);
  auto input = [&](int b) {
    return s->cpEmIn ? static_cast<int>(static_cast<const WCSCode *>(s->cpEmIn)[b & 0xFF]) : 512 + (b & 0xFF);
  };
  if (is3101(s)) return input(a & 0x7F);
  if ((a & TE_CHARSET_MASK) == 0) return input(a & 0xFF);
  const int b = static_cast<int>(a & 0x7F);
  if (b >= 48 && b <= 57) return 560 + b - 48;
  if (b >= 96 && b <= 105) return 560 + b - 96;
  static constexpr int kArrows[4] = {528, 529, 542, 543};
  if (b >= 60 && b <= 63) return kArrows[b - 60];
  if (b >= 106 && b <= 126) return kHigh[b - 106];
  return 544;
}

// ---- keys ----------------------------------------------------------------------------------------

namespace {

// A key row: codes [code, code + count), the bytes after ESC (a fixed prefix, then a byte that
// counts up with the key), whether the turnaround character follows, and whether only a 3151
// has the key.
struct IbmKeyRow {
  int code, count;
  const char *prefix;
  char first;
  bool turnaround;
  bool only3151;
};

const IbmKeyRow kIbmKeys[] = {
    {256, 12, "", 'a', true, false}, {329, 12, "!", 'a', true, false}, {389, 12, "\"", 'a', true, false},
    {276, 1, "", 'A', false, false}, {277, 1, "", 'B', false, false},  {278, 1, "", 'C', false, false},
    {279, 1, "", 'D', false, false}, {280, 1, "", 'H', false, false},  {295, 1, "", 'I', false, false},
    {296, 1, "", 'L', true, false},  {297, 1, "", 'L', false, false},  {300, 1, "", 'P', false, false},
    {301, 1, "", 'Q', false, false}, {303, 1, "", 'O', false, false},  {305, 1, "", '2', false, false},
    {306, 1, "", 'K', false, false}, {307, 1, "", 'J', false, false},  {322, 1, "", 'N', false, false},
    {313, 1, " ", '8', true, true},  {314, 1, "!", '8', true, true},   {316, 1, "", '8', true, true},
};

}  // namespace

const char *ibmkeyseq(TESession *s, int keyCode) {
  char *buf = s->familyKeyBuf;
  switch (keyCode) {
    case 13:
      if (!s->blockMode && modes(s)->formatted) return "\x1bM";
      return nullptr;
    case 294:
    case 315:
      return "\r";
    case 308:
    case 323:
      return "\x7f";
    case 309:
      return "\n";
    case 319:
      return "\x08";
    default:
      break;
  }
  if (keyCode >= 281 && keyCode <= 293) {
    static constexpr char kPad[] = "0123456789-,.";
    buf[0] = kPad[keyCode - 281];
    buf[1] = 0;
    return buf;
  }
  for (const IbmKeyRow &row : kIbmKeys) {
    if (keyCode < row.code || keyCode >= row.code + row.count) continue;
    if (row.only3151 && !is3151(s)) return nullptr;
    size_t n = 0;
    buf[n++] = kEsc;
    for (const char *p = row.prefix; *p; ++p) buf[n++] = *p;
    buf[n++] = static_cast<char>(row.first + (keyCode - row.code));
    if (row.turnaround && s->TurnCharacter > 0 && s->TurnCharacter < 256)
      buf[n++] = static_cast<char>(s->TurnCharacter);
    buf[n] = 0;
    return buf;
  }
  return nullptr;
}

const char *ibmkey(TESession *s, int keyCode) {
  const char *seq = ibmkeyseq(s, keyCode);
  return seq ? seq : emDefaultKeyString(s, keyCode);
}

int ibmkeyaction(TESession *s, int keyCode) {
  switch (keyCode) {
    case 313:
      ibmsend(s, IBM_SEND_MESSAGE);
      return 0;
    case 314:
      ibmsend(s, IBM_SEND_LINE);
      return 0;
    case 316:
      ibmsend(s, IBM_SEND_PAGE);
      return 0;
    default:
      break;
  }
  if (keyCode < 256) return TEDisplayChar(s, keyCode);
  return emSendKey(s, keyCode);
}

int ibmreset(TESession *s, const char *terminalName) {
  TEApplyModel(s, ibmModelTable, ibmModelCount, terminalName);
  if (!s->classBits) return -1;
  IbmModes *f = modes(s);
  f->altCursor = 0;
  f->altRow = -1;
  f->skipRestore = 0;
  f->formatted = 0;
  f->msgRow = IBM_NO_MARKER;
  f->keyboardLocked = 0;
  f->statusLineOn = 0;
  f->setG0 = 0;
  f->setG1 = 1;
  f->activeSet = 0;
  s->inputHook = ibmmapchar;
  s->glyphHook = ibmglyph;
  return 0;
}
