// PCTERM family. The interpreter looks each byte up in the command table of the parser state;
// the cursor, field, print-watcher and transmit routines are the Wyse ones.
#include <algorithm>
#include <cstring>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/pctops.h"
#include "te/tecontrol/engine/wy60.h"

const TEModelEntry pctModelTable[] = {{"pcterm", "wyse60", 0x1, 0x4C5}};
const int pctModelCount = 1;

namespace {

const char *pctNoKey(TESession *, int) { return nullptr; }

// Parser states handled outside the tables.
enum : int {
  kRow = 10,
  kColumn = 11,
  kPage = 12,
  kTextToCr1 = 13,
  kTextToCr2 = 14,
  kPrintEnd = 15,
  kMonitorEsc = 16,
  kColour = 17,
  kColourValue = 18,
};

// Kinds of the erase handler; 0x405 is the clear that SUB performs.
enum : int {
  kEraseClear = 0x405,
  kEraseAll = 1,
  kEraseKeepProtect = 2,
  kEraseUnprotected = 3,
  kEraseToProtected = 4,
  kEraseToEndOfScreen = 5,
  kEraseToEndOfLine = 6,
  kEraseRow24 = 7,
  kFillH = 8,
};

// ---- handlers ------------------------------------------------------------------------------------

void hCursor(TESession *s, int fn) { wy60movecursor(s, fn); }
void hState(TESession *s, int state) { s->parseState = state; }
void hBell(TESession *s, int) { emBell(s); }
void hNone(TESession *, int) {}

// The whole-screen clear of the Wyse routines (wy60clear), with the rows filled at once: a host
// may send SUB as often as any other byte, and each one costs a screen of cells.
void clearScreen(TESession *s, bool dropProtection) {
  if (dropProtection) {
    WyModes *f = wyModes(s);
    s->protectMode = 0;
    s->curAttr &= ~static_cast<uint64_t>(f->protectDisplay | TE_PROTECTED);
    f->writeProtect = 0;
  }
  const uint32_t attr =
      (emEraseCell(s) & ~TE_CODE_MASK) | (static_cast<uint32_t>(s->fillChar) & TE_CODE_MASK);
  const int rows = std::min(wyMainRows(s), s->rows + s->statusRows);
  scrFillRows(s, 0, rows, TEMakeCell(attr, 0));
  if (rows > 0 && s->cols > 0) {
    scrMarkDirty(s, 0, 0);
    scrMarkDirty(s, s->cols - 1, rows - 1);
  }
  vidRedrawScreen(s);
  emGotoRC(s, 0, 0);
}

void hErase(TESession *s, int kind) {
  switch (kind) {
    case kEraseClear:
    case kEraseUnprotected:
      if (s->protectMode)
        wy60clearunprotected(s);
      else
        clearScreen(s, false);
      break;
    case kEraseAll:
      clearScreen(s, true);
      break;
    case kEraseKeepProtect:
      clearScreen(s, false);
      break;
    case kEraseToProtected:
      wy60clearprotected(s);
      break;
    case kEraseToEndOfScreen:
      emEraseBelow(s, s->curRow, s->curCol);
      break;
    case kEraseToEndOfLine:
      wyEraseLine(s);
      break;
    case kEraseRow24: {
      const int row = s->curRow, col = s->curCol;
      if (s->rows > 24) emEraseInLine(s, 24, 0, 1);
      emGotoRC(s, row, col);
      break;
    }
    case kFillH:
      emFillScreen(s, 'H');
      break;
    default:
      break;
  }
}

void hWriteProtect(TESession *s, int on) {
  if (on)
    s->curAttr |= TE_PROTECTED;
  else
    s->curAttr &= ~static_cast<uint64_t>(TE_PROTECTED);
}
void hInsertMode(TESession *s, int on) {
  wyModes(s)->insertMode = on;
  wyModes(s)->insertWrapHeld = 0;
}
void hProtectMode(TESession *s, int on) { s->protectMode = on; }
void hKeyboard(TESession *s, int locked) { wyLockKeyboard(s, locked); }
void hAutoWrap(TESession *s, int on) { s->autoWrap = on; }
void hNewLine(TESession *s, int on) { wyModes(s)->newLineMode = on; }
void hGraphics(TESession *s, int set) { wyModes(s)->graphicsSet = set; }
void hMonitor(TESession *s, int on) { wyModes(s)->monitorMode = on; }
void hBlock(TESession *s, int on) { s->blockMode = on; }

void hEdit(TESession *s, int kind) {
  switch (kind) {
    case 'Q':
      emInsertChars(s, ' ', 0, 0);
      break;
    case 'E':
      emInsertLine(s, s->curRow);
      break;
    case 'W':
      emDeleteChars(s, 1);
      break;
    case 'R':
      emDeleteLine(s, s->curRow);
      break;
    default:
      break;
  }
}

void hTab(TESession *s, int kind) {
  const int col = std::min(s->curCol, TE_MAX_COLS - 1);
  if (kind == 1)
    s->tabStops[col] = 1;
  else if (kind == 2)
    s->tabStops[col] = 0;
  else
    memset(s->tabStops, 0, sizeof s->tabStops);
}

// The print watcher ends the controller mode with ESC A (transparent) or ESC a.
void hPrint(TESession *s, int state) { wy60printstart(s, state == 6 ? 3 : 2, state == 6); }
void hPrintScreen(TESession *s, int) { wyPrintScreen(s); }

void hReport(TESession *s, int kind) {
  const char row = static_cast<char>(s->curRow + 32), col = static_cast<char>(s->curCol + 32);
  if (kind == 0) {
    const char r[3] = {row, col, '\r'};
    wySendReport(s, r, 3);
  } else if (kind == 1) {
    const char r[4] = {static_cast<char>('0' + s->curPage), row, col, '\r'};
    wySendReport(s, r, 4);
  } else {
    wySendReport(s, "\0a", 2);
  }
}

void hSend(TESession *s, int arg) { wy60send(s, arg >> 4, arg & 0xF, 0); }
void hWriteChar(TESession *s, int byte) { pctputchar(s, byte); }

void hAttr(TESession *s, int bits) {
  s->curAttr = (s->curAttr & ~static_cast<uint64_t>(WY_DISPLAY_BITS)) | static_cast<uint32_t>(bits);
}

void hEmulation(TESession *s, int number) { wyRequestEmulation(s, number); }
void hCursorShape(TESession *s, int shape) { vidSetCursorType(s, shape); }

// ---- tables --------------------------------------------------------------------------------------

const PctCommand kState0[] = {
    {0x0D, hCursor, WY_CR | WY_SKIP},
    {0x0A, hCursor, WY_LF},
    {0x08, hCursor, WY_LEFT | WY_SKIP},
    {0x1B, hState, 1},
    {0x07, hBell, 0},
    {0x09, hCursor, WY_TAB | WY_SKIP},
    {0x0B, hCursor, WY_UP},
    {0x0C, hCursor, WY_RIGHT | WY_SKIP},
    {0x16, hCursor, WY_DOWN},
    {0x1E, hCursor, WY_HOME | WY_SKIP},
    {0x1F, hBell, 0},
    {0x1A, hErase, kEraseClear},
    {0, nullptr, 0},
};

constexpr int send(int kind, int filter) { return kind << 4 | filter; }

const PctCommand kState1Rows[] = {
    {'G', hState, 2},
    {'=', hState, kRow},
    {' ', hState, kColour},
    {'-', hState, kPage},
    {']', hState, kTextToCr1},
    {'f', hState, kTextToCr2},
    {'p', hState, kPrintEnd},
    {'v', hState, 3},
    {'.', hState, 4},
    {'(', hWriteProtect, 0},
    {')', hWriteProtect, 1},
    {'Z', hInsertMode, 1},
    {'r', hInsertMode, 0},
    {'&', hProtectMode, 1},
    {'\'', hProtectMode, 0},
    {'"', hKeyboard, 0},
    {'#', hKeyboard, 1},
    {'~', hAutoWrap, 1},
    {'0', hAutoWrap, 0},
    {'8', hNewLine, 1},
    {'9', hNewLine, 0},
    {'$', hGraphics, 1},
    {'%', hGraphics, 0},
    {'U', hMonitor, 1},
    {'B', hBlock, 1},
    {'C', hBlock, 0},
    {'j', hCursor, WY_REVERSE_LF},
    {'I', hCursor, WY_BACKTAB | WY_SKIP},
    {'i', hCursor, WY_TAB | WY_SKIP},
    {'Q', hEdit, 'Q'},
    {'E', hEdit, 'E'},
    {'W', hEdit, 'W'},
    {'R', hEdit, 'R'},
    {'1', hTab, 1},
    {'2', hTab, 2},
    {'3', hTab, 3},
    {'A', hNone, 0},
    {'a', hNone, 0},
    {'@', hPrint, 6},
    {'`', hPrint, 4},
    {'P', hPrintScreen, 0},
    {'L', hPrintScreen, 0},
    {'?', hReport, 0},
    {'/', hReport, 1},
    {'[', hReport, 2},
    {'D', hReport, 2},
    {'*', hErase, kEraseAll},
    {'+', hErase, kEraseKeepProtect},
    {':', hErase, kEraseUnprotected},
    {';', hErase, kEraseUnprotected},
    {',', hErase, kEraseToProtected},
    {'Y', hErase, kEraseToEndOfScreen},
    {'y', hErase, kEraseToEndOfScreen},
    {'T', hErase, kEraseToEndOfLine},
    {'t', hErase, kEraseToEndOfLine},
    {'e', hErase, kEraseRow24},
    {'F', hErase, kFillH},
    {'6', hSend, send(WY_SEND_LINE, WY_FILTER_ALL)},
    {'4', hSend, send(WY_SEND_LINE, WY_FILTER_UNPROTECTED)},
    {'7', hSend, send(WY_SEND_PAGE, WY_FILTER_ALL)},
    {'5', hSend, send(WY_SEND_PAGE, WY_FILTER_UNPROTECTED)},
    {'s', hSend, send(WY_SEND_MESSAGE, WY_FILTER_ALL)},
    {'S', hSend, send(WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED)},
};

// ESC G n: the sixteen attributes by the low four bits ("3" is invisible alone), and the same
// with dim from "p".
constexpr uint32_t kAttrs[16] = {
    0,
    TE_BLANK,
    TE_BLINK,
    TE_BLANK,
    TE_REVERSE,
    TE_REVERSE | TE_BLANK,
    TE_REVERSE | TE_BLINK,
    TE_REVERSE | TE_BLINK | TE_BLANK,
    TE_UNDERLINE,
    TE_UNDERLINE | TE_BLANK,
    TE_BLINK | TE_UNDERLINE,
    TE_BLINK | TE_UNDERLINE | TE_BLANK,
    TE_REVERSE | TE_UNDERLINE,
    TE_REVERSE | TE_UNDERLINE | TE_BLANK,
    TE_REVERSE | TE_BLINK | TE_UNDERLINE,
    TE_REVERSE | TE_BLINK | TE_UNDERLINE | TE_BLANK,
};

const PctCommand kState3[] = {
    {'"', hEmulation, 14}, {'4', hEmulation, 10}, {'5', hEmulation, 12}, {0, nullptr, 0}};

struct Tables {
  std::vector<PctCommand> state1, state2, state4;
  const PctCommand *rows[5] = {};
  // The handler and argument of each byte in states 0 to 4 (no handler: none), from the first of
  // the table's rows that names the byte.
  struct Dispatch {
    void (*handler)(TESession *s, int argument) = nullptr;
    int argument = 0;
  } dispatch[5][256];
  Tables() {
    state1.assign(std::begin(kState1Rows), std::end(kState1Rows));
    for (int c = 0x01; c <= 0x1F; ++c) state1.push_back({c, hWriteChar, c});
    state1.push_back({0, nullptr, 0});
    state2.push_back({' ', hAttr, 0});
    for (int i = 0; i < 16; ++i) {
      state2.push_back({'0' + i, hAttr, static_cast<int>(kAttrs[i])});
      state2.push_back({'p' + i, hAttr, static_cast<int>(kAttrs[i] | TE_BOLD)});
    }
    state2.push_back({0, nullptr, 0});
    for (int i = 0; i <= 5; ++i) state4.push_back({'0' + i, hCursorShape, i});
    state4.push_back({0, nullptr, 0});
    const PctCommand *const all[5] = {kState0, state1.data(), state2.data(), kState3, state4.data()};
    std::copy(std::begin(all), std::end(all), rows);
    for (int state = 0; state < 5; ++state)
      for (const PctCommand *row = rows[state]; row->character != 0; ++row) {
        const int c = row->character;
        if (c > 0 && c < 256 && !dispatch[state][c].handler)
          dispatch[state][c] = {row->handler, row->argument};
      }
  }
};

const Tables &tables() {
  static const Tables t;
  return t;
}

// ---- the interpreter -----------------------------------------------------------------------------

void directState(TESession *s, WyModes *f, int byte) {
  switch (s->parseState) {
    case kRow:
      f->args[0] = static_cast<uint8_t>(std::max(0, byte - 32));
      s->parseState = kColumn;
      return;
    case kColumn:
      s->parseState = 0;
      emGotoRC(s, f->args[0], std::max(0, byte - 32));
      return;
    case kPage:
      s->parseState = kRow;
      return;
    case kTextToCr1:
    case kTextToCr2:
      if (byte == '\r') s->parseState = 0;
      return;
    case kPrintEnd:
      f->printEnd = byte;
      s->parseState = 0;
      return;
    case kMonitorEsc:
      s->parseState = 0;
      if (byte == 'u' || byte == 'X') {
        f->monitorMode = 0;
      } else {
        f->monitorMode = 1;
        pctputchar(s, 0x1B);
        pctputchar(s, byte);
      }
      return;
    case kColour:
      s->parseState = byte == 'h' ? kColourValue : 0;
      return;
    case kColourValue: {
      s->parseState = 0;
      const uint32_t fg = byte == 0x1A ? 2 : byte == 0x1E ? 14 : byte == 0x1C ? 4 : 7;
      s->curAttr = (s->curAttr & ~static_cast<uint64_t>(TE_FG_MASK)) | (fg << 24);
      return;
    }
    default:
      s->parseState = 0;
      return;
  }
}

int feed(TESession *s, int byte, bool fromHost) {
  WyModes *f = wyModes(s);
  wyNotePrintRun(s, byte);
  if (f->monitorMode) ++s->printRun;
  if (fromHost && !s->blockMode) byte &= 0xFF;
  if (byte < 256 && f->printFlag && !wy60printctl(s, byte)) return 0;
  if (byte >= 256) return wyLocalCursorKey(s, byte) ? 0 : emSendKey(s, byte);
  if (byte >= 0x20 && s->parseState == 0) {
    pctputchar(s, byte);
    return 0;
  }
  if (f->monitorMode && byte < 0x20) {
    if (byte == 0x1B) {
      f->monitorMode = 0;
      s->parseState = kMonitorEsc;
    } else {
      pctputchar(s, byte);
    }
    return 0;
  }
  if (s->parseState >= 0 && s->parseState <= 4) {
    const int state = s->parseState;
    s->parseState = 0;
    if (byte >= 0 && byte < 256) {
      const Tables::Dispatch &d = tables().dispatch[state][byte];
      if (d.handler) d.handler(s, d.argument);
    }
    return 0;
  }
  directState(s, f, byte);
  return 0;
}

}  // namespace

const TEEmulatorOps pctEmulatorOps = {pctinput, pctNoKey, pctkeyaction, pctreset, pctInputBlock, true};

const PctCommand *pctStateTable(int state) {
  return state >= 0 && state <= 4 ? tables().rows[state] : nullptr;
}

int pctinput(TESession *s, int byte) { return feed(s, byte, true); }

namespace {
// tprint drops every byte while the current printer slot is not printing.
bool printerIdle(const TESession *s) { return s->printers[std::clamp(s->curPrinter, 0, 5)].state < 2; }

// The runs of bytes the ground state prints: every byte from 0x20 up (DEL and the 8-bit bytes
// too), and in monitor mode every control byte but ESC as well.
size_t textRun(const uint8_t *bytes, size_t count) {
  size_t n = 0;
  while (n < count && bytes[n] >= 0x20) ++n;
  return n;
}
size_t monitorRun(const uint8_t *bytes, size_t count) {
  const void *esc = memchr(bytes, 0x1B, count);
  return esc ? static_cast<size_t>(static_cast<const uint8_t *>(esc) - bytes) : count;
}

// The cells pctputchar writes one by one outside insert mode, stored at once short of the last
// column (whose wrap stays byte-wise). In protect mode each write needs an unprotected cell and
// is followed by a skip over protected cells, which stays where it is while the cell after the
// write is unprotected too: the run ends before the first write that is not so.
template <size_t (*measure)(const uint8_t *, size_t)>
size_t storeRun(TESession *s, const uint8_t *bytes, size_t count, int set) {
  int room = 0;
  TECell *cells = emRunStart(s, s->cols, &room);
  if (!cells) return 0;
  size_t n = measure(bytes, std::min(count, static_cast<size_t>(room)));
  if (s->protectMode) {
    // The cells up to the one after the run's last: in the row, since the run stops short of
    // its last column.
    const TECell *at = cells + s->curCol;
    size_t open = 0;
    while (open <= n && !(TECellAttr(at[open]) & TE_PROTECTED)) ++open;
    n = open == 0 ? 0 : std::min(n, open - 1);
    if (n == 0) return 0;
  }
  return wyPutRun(s, cells, bytes, n, set, 0);
}

// What the block path takes at once: while the print watcher hides the bytes from an idle
// printer, everything up to the byte that could end it; text to a carriage return; in the
// ground state, the run of printed bytes, stored (or in insert mode inserted) at once. 0: the
// next byte goes byte-wise.
size_t pctprintrun(TESession *s, const uint8_t *bytes, size_t count) {
  WyModes *f = wyModes(s);
  if (f->printFlag) {
    if (f->printEscHeld || !printerIdle(s)) return 0;
    if (!f->printShow) {
      size_t n = 0;
      if (f->printFlag == 1)
        while (n < count && bytes[n] != 0x1B && bytes[n] != 0x14) ++n;
      else
        n = monitorRun(bytes, count);
      if (n) ++s->printRun;
      return n;
    }
  }
  if (s->parseState == kTextToCr1 || s->parseState == kTextToCr2) {
    // Text to a carriage return goes nowhere; in monitor mode its control bytes are shown.
    // A print that shows its bytes still watches them for its end.
    if (f->monitorMode) return 0;
    size_t n = 0;
    if (f->printFlag) {
      while (n < count && bytes[n] != '\r' && bytes[n] != 0x1B && bytes[n] != 0x14) ++n;
    } else {
      const void *cr = memchr(bytes, '\r', count);
      n = cr ? static_cast<size_t>(static_cast<const uint8_t *>(cr) - bytes) : count;
    }
    if (n) ++s->printRun;
    return n;
  }
  if (s->parseState != 0 || s->inputHook != pctmapchar) return 0;
  // Protect mode: the status line stays byte-wise. An insert there shifts the cells up to the
  // first protected one (emInsertRun stops short of it), so the cursor lands on unprotected cells
  // and the skip after each insert stays where it is.
  if (s->protectMode && wyOnStatusLine(s)) return 0;
  // On the last column an inserted character stays on its own cell, and the skip after it
  // leaves that cell when the character went in protected (write protect on): the cursor moves
  // on to the next unprotected cell. In protect mode that column stays byte-wise.
  if (f->insertMode && s->protectMode && s->curCol >= s->cols - 1) return 0;
  // DC4 ends a print that shows its bytes (printer flag 1) before monitor mode would show it.
  const bool monitor = f->monitorMode && f->printFlag != 1;
  const int set = f->graphicsSet * 256;
  const size_t n = f->insertMode ? emInsertRun(s, bytes, count, set, monitor ? monitorRun : textRun)
                   : monitor     ? storeRun<monitorRun>(s, bytes, count, set)
                                 : storeRun<textRun>(s, bytes, count, set);
  // Monitor mode ends a print run with every byte, as the byte-wise path counts them. DEL is
  // printed here like any other character: the memos of printed text stay valid over it.
  if (n && f->monitorMode) ++s->printRun;
  return n;
}
}  // namespace

size_t pctInputBlock(TESession *s, const uint8_t *bytes, size_t count) {
  const TEEmulatorOps *ops = s->ops;
  size_t i = 0;
  while (i < count && !s->inputBreak && s->ops == ops) {
    // Control bytes and bytes of a sequence go byte-wise at once unless a print, monitor mode or
    // text to a carriage return takes them.
    const WyModes *f = wyModes(s);
    const int state = s->parseState;
    if ((state == 0 && (bytes[i] >= 0x20 || f->monitorMode)) || state == kTextToCr1 || state == kTextToCr2 ||
        f->printFlag) {
      const size_t took = pctprintrun(s, bytes + i, count - i);
      if (took) {
        i += took;
        continue;
      }
    }
    // ESC in the ground state and the byte after it, outside monitor mode and printing: the pair
    // goes to the escape table at once, each byte moving the print run as feed counts it (ESC as
    // a control, the next as a byte of a sequence).
    if (bytes[i] == 0x1B && state == 0 && !f->monitorMode && !f->printFlag && i + 1 < count) {
      s->printRun += 2;
      const Tables::Dispatch &d = tables().dispatch[1][bytes[i + 1]];
      if (d.handler) d.handler(s, d.argument);
      i += 2;
      continue;
    }
    feed(s, bytes[i++], true);
  }
  return i;
}

const char *pctkey(TESession *s, int keyCode) { return pctNoKey(s, keyCode); }

int pctkeyaction(TESession *s, int keyCode) {
  return wySendKeyAction(s, keyCode) ? 0 : feed(s, keyCode, false);
}

void pctputchar(TESession *s, int byte) {
  WyModes *f = wyModes(s);
  if (s->protectMode && wyProtected(s, s->curRow, s->curCol)) {
    emBell(s);
    wy60skipprotected(s, 1);
    return;
  }
  const int code = s->inputHook ? s->inputHook(s, byte) : byte;
  if (f->insertMode) {
    emInsertChars(s, code, 0, 1);
  } else {
    const uint32_t attr =
        (TECellAttr(s->curAttr) & ~TE_CODE_MASK) | (static_cast<uint32_t>(code) & TE_CODE_MASK);
    wyPutCell(s, s->curRow, s->curCol, attr, TECellUnicode(s->curAttr) & TE_UNI_MASK);
    if (s->curCol < s->cols - 1) {
      emGotoRC(s, s->curRow, s->curCol + 1);
    } else if (s->autoWrap) {
      emWrapLine(s, 0);
      emUpdateCursor(s);
    }
  }
  if (s->protectMode) wy60skipprotected(s, 1);
}

int pctmapchar(TESession *s, int value) {
  if (value & TE_FROM_UNICODE) return value;
  return wyModes(s)->graphicsSet * 256 + (value & 0xFF);
}

int pctglyph(TESession *s, TECell cell) {
  const uint32_t attr = TECellAttr(cell);
  const int byte = static_cast<int>(attr & 0xFF);
  if ((attr & TE_CHARSET_MASK) == 0) return wyDisplayMap(s, byte);
  return wyDisplayMap(s, (byte & 0x7F) + 0x80);
}

int pctreset(TESession *s, const char *) {
  TEApplyModel(s, pctModelTable, pctModelCount, "pcterm");
  WyModes *f = wyModes(s);
  *f = WyModes();
  s->kbdMode |= 0x80;
  TESetKeyboardMode(s, 1);
  s->inputHook = pctmapchar;
  s->glyphHook = pctglyph;
  s->printFormFeed = 0;
  s->stripParity = 0;
  return 0;
}
