#pragma once
// Mode words and shared routines of the Wyse-style families (Wyse 60, the ADM/TVI/Wyse 50/ADDS/
// WYCOL family and PCTERM). The three families keep the same mode block in the session's family
// slot and share the cursor, field, clear and transmit routines declared here.

#include <algorithm>
#include <cstdint>
#include <string>

#include "te/tecontrol/engine/session.h"

// Class bits of the Wyse 60 models.
constexpr int WY60_24 = 0x1, WY60_25 = 0x2;

// Cursor functions of wy60movecursor (the low four bits); WY_SKIP asks to skip protected cells
// while protect mode is on.
enum WyMove {
  WY_CR = 1,
  WY_LF = 2,
  WY_UP = 3,
  WY_DOWN = 4,
  WY_RIGHT = 5,
  WY_LEFT = 6,
  WY_TAB = 7,
  WY_BACKTAB = 8,
  WY_HOME = 9,
  WY_NEWLINE = 10,
  WY_REVERSE_LF = 11,
  WY_SKIP = 0x10,
};

// Transmission kinds and protection filters of wy60send.
constexpr int WY_SEND_PAGE = 0, WY_SEND_LINE = 1, WY_SEND_MESSAGE = 2;
constexpr int WY_FILTER_UNPROTECTED = 0, WY_FILTER_ALL = 1;

// Cell codes of the message marks a transmission looks for.
constexpr uint32_t WY_START_OF_MESSAGE = 0x12F, WY_END_OF_MESSAGE = 0x130;

// The display bits a Wyse attribute sets (invisible is the blank bit).
constexpr uint32_t WY_DISPLAY_BITS = TE_BLANK | TE_BOLD | TE_UNDERLINE | TE_BLINK | TE_REVERSE;

struct WyModes {
  uint32_t writeProtect = 0;    // ORed into every written cell: TE_PROTECTED while on
  uint32_t protectDisplay = 0;  // display bits of protected text
  int graphicsSet = 0;          // 0 normal, 1 graphics, 3 graphics for one character (2 on ADM)
  int charBanks[4] = {};
  int primaryBank = 0, secondaryBank = 0;
  int labelCount = 0, labelSkip = 0, statusBusy = 0;
  uint64_t labelAttr = 0, statusAttr = 0;
  int capsLock = 0, canNoPrint = 0;
  int printEnd = 0x100;  // byte sent after a screen print; 256 or more sends nothing
  int insertMode = 0, keypadMode = 0, keyboardLocked = 0, newLineMode = 0, monitorMode = 0;
  int insertWrapHeld = 0;  // insert mode: a character was absorbed in the last column
  // printer watcher: which sequence ends the printer mode (1 DC4, 2 ESC a, 3 ESC A), whether
  // the bytes are also shown, and a held ESC
  int printFlag = 0, printShow = 0, printEscHeld = 0;
  // sequence collection
  int cmd = 0;  // the command byte whose arguments are being collected
  uint8_t args[8] = {};
  int argCount = 0, argNeed = 0;
  std::string text;  // key or label text (bounded by the parameter buffer)
  int textKey = -1;
  // ADM family
  int wycolState = 0;
  int delegated = 0;       // the open sequence belongs to the Wyse 60 interpreter
  uint32_t embedAttr = 0;  // running embedded attribute (TVI912 on/off commands)
  int addrRow = 0;         // ADDS VP: the row byte of VT/DLE addressing
  char keyBytes[8] = {};   // up, down, right, left, home, frame lead, frame end
  // The field a run of printed characters is in, so that each one does not search back to the
  // home position for the attribute cell it follows: valid in the same print run (TESession),
  // at the cell after the last one, on the same row buffer, with the cell written last unchanged.
  uint32_t fieldHintRun = 0;
  bool fieldHintValid = false;
  int fieldHintRow = 0, fieldHintCol = 0;
  const TECell *fieldHintCells = nullptr;
  TECell fieldHintPrev = 0;
  uint32_t fieldHint = 0;
  // The field in force before the start of a row (found: some attribute cell lies before it),
  // valid in the same print run, which carriage returns and line feeds carry on (ADM family).
  uint32_t fieldMemoRun = 0;
  int fieldMemoRow = 0;
  const TECell *fieldMemoCells = nullptr;
  bool fieldMemoFound = false;
  uint32_t fieldMemoAttr = 0;
  // Rows [0, noFieldRows) hold no attribute cell: true while no field has been started since
  // (fieldStarts counts them) and the rows are on the buffers they were on (noFieldRowCells),
  // within one block of host bytes (fieldlessLive), between which the owner may change cells.
  bool fieldlessLive = false;
  uint32_t fieldStarts = 0, noFieldStarts = 0;
  int noFieldRows = 0, noFieldCols = 0;
  const TECell *noFieldRowCells[TE_MAX_ROWS + 1] = {};
  // A search for an unprotected cell found none in this print run: printed characters are
  // refused without writing anything, so the next search would find none either.
  uint32_t allProtectedRun = 0;
  bool allProtected = false;
  // Cells [protectedFrom, protectedTo) of the main screen, in reading order, were all protected
  // in this print run on the same row buffers (protectedRows from the first row of the span): a
  // forward search for an unprotected cell steps over them at once.
  uint32_t protectedSpanRun = 0;
  bool protectedSpan = false;
  int protectedFrom = 0, protectedTo = 0;
  const TECell *protectedRows[TE_MAX_ROWS + 1] = {};
  // Each main-screen row r holds blankCell from column blankFromCol[r] to its end, as an erase
  // below or a clear left it: valid in the same print run on a screen of blankCols columns and
  // blankRows rows, printed characters moving the row's column past the cells they write (ADM
  // family; blankKept below).
  uint32_t blankRun = 0;
  bool blankValid = false;
  int blankCols = 0, blankRows = 0;
  TECell blankCell = 0;
  int blankFromCol[TE_MAX_ROWS + 1] = {};
  // Every row from blankRowsFrom on has a blankFromCol of 0 (it may be set higher than needed,
  // never lower): an erase below asks whether the rows under the cursor are blank throughout.
  int blankRowsFrom = 0;
  // The family keeps the blank parts above over every cell it writes (ADM): only then may a
  // clear rely on them.
  bool blankKept = false;
  // A reference session for tests: the ADM family carries no memo over a byte and relies on no
  // blank part, so that every search, erase and clear is done in full.
  bool memosOff = false;
  // Whole-row fills held back within one block of host bytes (ADM family): rows [heldFrom,
  // heldEnd) of the main screen hold heldCell throughout, their buffers not written yet. A host
  // that clears the screen and erases below the cursor in turn, with a few characters between,
  // would write most rows again and again with nothing looking at them. Only while heldLive
  // (the block loop sets it, and writes the rows before it runs anything but the steps that
  // know of them, and before it returns); none held while heldFrom >= heldEnd. The last cell of
  // the screen is written at once all the same (the painting of a clear looks at it).
  bool heldLive = false;
  int heldFrom = TE_MAX_ROWS + 1, heldEnd = 0;
  TECell heldCell = 0;
  // The block loop's steps look at the held rows (set while they do): else a fill that holds
  // rows sets inputBreak to kHeldRowsBreak (when nothing else broke the block off), which
  // ends the steps that do not, and the block loop goes on with those that do.
  bool heldSteps = false;
};
constexpr uint8_t kHeldRowsBreak = 2;

// Writes the held rows up to and including `row` (all of them with row >= heldEnd), so that
// those rows hold on their buffers what they hold.
void wyWriteHeldRows(TESession *s, WyModes *f, int row);
// The held rows from the top down to `row` written (a step that reads or writes the cells of
// those rows comes next). Inline: every printed run asks.
inline void wyReachRow(TESession *s, WyModes *f, int row) {
  if (row >= f->heldFrom) wyWriteHeldRows(s, f, row);
}
inline bool wyAnyHeld(const WyModes *f) { return f->heldEnd > 0; }  // (heldFrom < heldEnd then)
inline void wyWriteAllHeld(TESession *s, WyModes *f) {
  if (wyAnyHeld(f)) wyWriteHeldRows(s, f, TE_MAX_ROWS);
}
// Before a fill of `cell` over the held rows that writes each row from its start up to where
// the blank memo (blankFromCol, of that cell) knows it holds the cell: a row held with another
// cell holds none of it, so the fill writes it whole, and it is held no more. Rows held with
// the cell itself stay held (the fill may pass over them).
inline void wyFilledOverHeld(TESession *, WyModes *f, TECell cell) {
  if (wyAnyHeld(f) && f->heldCell != cell) {
    f->heldFrom = TE_MAX_ROWS + 1;
    f->heldEnd = 0;
  }
}
// A fill of every cell of the main rows from `top` to the last with `cell`, held back where it
// may be: false (nothing done) when not (outside a block, nothing known of the rows, a screen
// painted at once, which reads the cells). The held rows above `top` are written first. Marks
// nothing dirty; moves the known blank tail below the rows, as scrFillRowStarts does.
bool wyHoldFillNow(TESession *s, WyModes *f, int top, TECell cell);
inline bool wyHoldFill(TESession *s, WyModes *f, int top, TECell cell) {
  // (Mostly a fill is not held: what rules it out first is looked at here.)
  return f->heldLive && f->blankValid && f->blankCell != cell && wyHoldFillNow(s, f, top, cell);
}

// Whether the blank memo (blankFromCol, blankCell, blankRowsFrom) describes the screen now: noted
// in this print run on a screen of its size, in a session that keeps memos.
inline bool wyBlankMemoHolds(const TESession *s, const WyModes *f) {
  return !f->memosOff && f->blankValid && f->blankRun == s->printRun && f->blankCols == s->cols &&
         f->blankRows == s->rows;
}

// The cells of a main-screen row before column `end` have been written: its blank part starts
// after them.
inline void wyNoteWritten(WyModes *f, int row, int end) {
  if (row >= 0 && row <= TE_MAX_ROWS && end > f->blankFromCol[row]) {
    f->blankFromCol[row] = end;
    f->blankRowsFrom = std::max(f->blankRowsFrom, row + 1);
  }
}

// Every byte but a printed one (ground state, 0x20 and up, not DEL) may change the screen in
// ways the memos above do not see.
inline void wyNotePrintRun(TESession *s, int byte) {
  if (byte < 0x20 || byte == 0x7F || byte >= 256 || s->parseState != 0) ++s->printRun;
}

// The mode block of a session, created (and any other family's block freed) on first use. It is
// asked for several times for every character: the check stays inline.
void wyFreeModes(TESession *s);
WyModes *wyMakeModes(TESession *s);
inline WyModes *wyModes(TESession *s) {
  return s->familyFree == wyFreeModes && s->family ? static_cast<WyModes *>(s->family) : wyMakeModes(s);
}

// Rows of the main screen (the status row, when shown, is the row after them).
inline int wyMainRows(const TESession *s) { return s->rows; }
inline bool wyOnStatusLine(const TESession *s) { return s->statusRows > 0 && s->curRow >= s->rows; }

// The protection memos (allProtected, protectedSpan) current in print run `run`, before a byte
// moved it, carried on into the run the byte started. The byte must, in protect mode, leave every
// protected cell of the main screen protected and every cell where it was (a cursor move, an
// erase or a clear that spares protected cells, a character written to an unprotected cell), so
// that they cannot have become false. Outside protect mode a printed character may unprotect a
// cell without moving the print run, so only bytes in protect mode carry them; the byte that
// turns it on again always moves the run.
inline void wyCarryProtectMemos(const TESession *s, WyModes *f, uint32_t run) {
  if (!s->protectMode || s->regionSet || f->insertMode || wyOnStatusLine(s)) return;
  if (f->protectedSpan && f->protectedSpanRun == run) f->protectedSpanRun = s->printRun;
  if (f->allProtected && f->allProtectedRun == run) f->allProtectedRun = s->printRun;
}

void wy60movecursor(TESession *s, int function);
// WY_CR (skipping protected cells after it when skip is set) and WY_LF of wy60movecursor, for the
// callers that know the function: a host's text ends most lines with both.
void wy60return(TESession *s, bool skip);
void wy60linefeed(TESession *s);
void wy60skipprotected(TESession *s, int forward);
void wy60tabfield(TESession *s, int forward);
void wy60nextfield(TESession *s);
void wy60prevfield(TESession *s);
void wy60clear(TESession *s, int dropProtection);
void wy60clearunprotected(TESession *s);
void wy60clearprotected(TESession *s);
void wy60send(TESession *s, int kind, int filter, int unused);
void wy60sendpage(TESession *s, int filter);
// Appends row cells [first, end) to out with the protection and attribute framing of filter;
// returns false when an end-of-message mark stopped it (its column in *stopCol).
bool wy60sendrange(TESession *s, std::string &out, int row, int first, int end, int filter, int *prot,
                   uint32_t *lastAttr, int *stopCol, bool message);
void wy60sendattr(std::string &out, uint32_t attr);
void wy60putchar(TESession *s, int byte);
// Stores n printed bytes at the cursor of a run begun with emRunStart (cells is its row), in the
// current attribute with extra bits and the character set's offset, and ends the run.
size_t wyPutRun(TESession *s, TECell *cells, const uint8_t *bytes, size_t n, int set, uint32_t extra);
// Stores printable bytes at the cursor at once as wy60putchar does outside insert and protect
// mode: each cell the current attribute with the byte in character set `set` (the graphics set
// times 256) and `extra` ORed in. Returns how many it stored, short of the last column (0: the
// byte-wise path goes on).
size_t wyStoreRun(TESession *s, const uint8_t *bytes, size_t count, int set, uint32_t extra);
void wy60setattr(TESession *s, uint32_t bits);
// The display bits of a Wyse attribute byte ("0" normal, bit values otherwise); -1 for a byte
// that is no attribute.
int64_t wy60attr(int byte);
void wy60printstart(TESession *s, int flag, int show);
// The print watcher; true when the byte is also to be shown.
bool wy60printctl(TESession *s, int byte);
// Host bytes a print that hides them takes, at once, as the print watcher takes them one by one:
// each one (`mask` applied) goes to the printer when one is open, ESC and the byte after it as a
// pair, up to the byte that ends printing (DC4, or ESC A / ESC a, as the print's kind has it) or
// an ESC that ends the block (held for the next). Returns how many it took (0: the byte-wise path
// goes on); *moved tells whether one of them would have moved the print run (a control, or a
// byte inside a sequence).
size_t wyPrinterRun(TESession *s, const uint8_t *bytes, size_t count, int mask, bool *moved);
// The block-mode send keys shared by the Wyse-style families (15 the line, 16 the message, 13
// the line in block mode 1, else the page); false for any other code.
bool wySendKeyAction(TESession *s, int keyCode);
// The local cursor keys shared by the Wyse-style families (276 up, 277 down, 278 right, 279
// left, 280 home; the last three skip protected cells); false for any other code.
bool wyLocalCursorKey(TESession *s, int keyCode);
// Protect mode, off the status line: moves a write aimed at a protected cell on to the next
// unprotected one; false (after the bell) when there is none.
bool wyWritableCell(TESession *s, bool status);
// Whether the current printer takes bytes (tprint ignores them otherwise).
inline bool wyPrinterOpen(const TESession *s) { return s->printers[std::clamp(s->curPrinter, 0, 5)].state >= 2; }
// Right after wyWritableCell found no unprotected cell for bytes[0]: the bytes after it that
// printed[] marks go nowhere the same way, each with its bell (and, printMask non-zero, given
// to the printer); how many bytes that is, the first included.
size_t wyNowhereRun(TESession *s, const uint8_t *bytes, size_t count, const bool *printed, int printMask);
// Writes a cell (stored and drawn).
void wyPutCell(TESession *s, int row, int col, uint32_t attr, uint32_t unicode);
bool wyProtected(TESession *s, int row, int col);
// Prints the screen and sends printEnd when it is a byte.
void wyPrintScreen(TESession *s);
void wySendReport(TESession *s, const char *bytes, int length);
void wyLockKeyboard(TESession *s, int locked);
// Requests a switch to another emulation; the control acts on the scratch flag.
void wyRequestEmulation(TESession *s, int number);
// Label and status-line capture (the first step of received bytes); true when consumed.
bool wyLabelCapture(TESession *s, int byte, bool padToEnd, bool dropNul);
// Whether the capture looks at the byte at all (a label or the status line is being written):
// the check of every received byte, kept inline.
inline bool wyLabelWants(const TESession *s, int byte) {
  const WyModes *f = static_cast<const WyModes *>(s->family);
  return (s->parseState == 0 && wyOnStatusLine(s) && byte != 0x1B) || f->labelSkip == -1 || f->statusBusy;
}
// Starts a label or status field: width cells at column col of the status line.
void wyStartLabel(TESession *s, int col, int width, bool discard);
void wyEraseLine(TESession *s);
// The Wyse 60 escape interpreter, for families that share some of its sequences: the byte after
// ESC, and every further byte while the sequence is open (parseState non-zero).
void wy60escbyte(TESession *s, int byte);
void wy60sequence(TESession *s, int byte);
// The emulation-input (display) map entry of a byte.
int wyDisplayMap(TESession *s, int byte);
// The Wyse line-drawing characters by the low four bits of a graphics byte.
extern const int kWyLineDraw[16];
