// The session record of the character-terminal engine: everything one terminal window needs
// (the emulation family plugged in, its parser and mode state, the screen rows and pages, the
// scroll-back store, the video state, the code-page maps, printer slots and the settings that the
// owning control shows as properties). Every engine operation takes the record as its first
// argument; there is no hidden per-session global state. All operations run on the owning
// control's window thread.
//
// Emulation families plug in through one constant TEEmulatorOps record each. A family declares its
// record in the header "te/tecontrol/engine/<family>ops.h" as
//     extern const TEEmulatorOps <family>EmulatorOps;
// (vt, wy60, adm, ibm, tty, pct); the emulation table picks up every family whose header exists.
//
// The family parsers keep their own mode words in a family state block that they allocate on
// their first reset (`family`, freed through `familyFree` when the session goes or another family
// is installed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/types.h"
#include "platform/ui/window.h"
#include "util/codepage.h"
#include "util/runtime.h"
#include "util/utf8.h"

// ---- cells ------------------------------------------------------------------------------------
// A cell is 64 bits: the attribute word in the low 32 bits, the Unicode word in the high 32.
typedef uint64_t TECell;
// A block of cells: a page's store or the history ring. A large block is mapped from the system
// on its own, so that it is given back whole when freed (a closed session, a history that was
// re-laid) and its untouched pages never count as used; a small one comes from the heap.
struct TECellsFree {
  void operator()(TECell *cells) const;
};
using TECells = std::unique_ptr<TECell[], TECellsFree>;
// A block of one half of cells (the history keeps the attribute and the Unicode words of its
// cells apart), made and given back as a block of cells is.
struct TEWordsFree {
  void operator()(uint32_t *words) const;
};
using TEWords = std::unique_ptr<uint32_t[], TEWordsFree>;

constexpr uint32_t TE_CHAR_MASK = 0x000007FF;     // character code (0-255 byte, 512-1119 WCS)
constexpr uint32_t TE_CHARSET_MASK = 0x00000F00;  // character-set number of a WCS code
constexpr uint32_t TE_FROM_UNICODE = 0x00001000;  // translated from Unicode, drawn unmapped
constexpr uint32_t TE_CODE_MASK = 0x00001FFF;     // the low 13 bits that writes take from a code
constexpr uint32_t TE_URL = 0x00008000;
constexpr uint32_t TE_BLANK = 0x00010000;
constexpr uint32_t TE_SELERASE = 0x00020000;  // DECSCA 1: kept by selective erases
constexpr uint32_t TE_ATTRSTART = 0x00040000;
constexpr uint32_t TE_PROTECTED = 0x00080000;
constexpr uint32_t TE_BOLD = 0x00100000;
constexpr uint32_t TE_UNDERLINE = 0x00200000;
constexpr uint32_t TE_BLINK = 0x00400000;
constexpr uint32_t TE_REVERSE = 0x00800000;
constexpr uint32_t TE_CLASS_MASK = 0x00F00000;  // bits 20-23: the attribute class
constexpr uint32_t TE_FG_MASK = 0x0F000000;
constexpr uint32_t TE_BG_MASK = 0xF0000000;
constexpr uint32_t TE_COLOR_MASK = 0xFF000000;  // 0xFF: no colours of its own
constexpr uint32_t TE_NO_COLOR = 0xFF000000;
constexpr uint32_t TE_UNI_OVERLAY = 0x80000000;  // Unicode word: written by an overlay window
constexpr uint32_t TE_UNI_MASK = 0x7FFFFFFF;

constexpr uint32_t TECellAttr(TECell c) { return static_cast<uint32_t>(c); }
constexpr uint32_t TECellUnicode(TECell c) { return static_cast<uint32_t>(c >> 32); }
constexpr TECell TEMakeCell(uint32_t attr, uint32_t unicode) {
  return static_cast<TECell>(attr) | (static_cast<TECell>(unicode) << 32);
}
constexpr int TEAttrClass(uint32_t attr) { return static_cast<int>((attr >> 20) & 0xF); }

// Physical (display) attribute bits of the class mappings and the drawing attribute.
constexpr uint32_t PA_URL = 0x8000;
constexpr uint32_t PA_BOLD_FONT = 0x10000;
constexpr uint32_t PA_DOUBLE_STRIKE = 0x20000;
constexpr uint32_t PA_UNDERLINE = 0x40000;
constexpr uint32_t PA_BLINK = 0x80000;
constexpr uint32_t PA_STRIKE_THROUGH = 0x100000;
constexpr uint32_t PA_REVERSE = 0x200000;
constexpr uint32_t PA_HIBRITE = 0x400000;
constexpr uint32_t PA_LOBRITE = 0x800000;

// Line attribute values (one byte per row).
constexpr uint8_t TE_LINE_DOUBLE_MASK = 0x3F;  // 1..63: double width (low nibble: size kind)
constexpr uint8_t TE_LINE_WRAPPED = 0x40;      // the row's text continues on the next row

// Feature bits of a terminal model (the same meaning in every family).
constexpr int TEF_25ROWS = 0x1;
constexpr int TEF_24ROWS = 0x2;
constexpr int TEF_DEFERRED_WRAP = 0x10;
constexpr int TEF_8BIT_SETS = 0x20;
constexpr int TEF_42ROWS = 0x100;
constexpr int TEF_43ROWS = 0x200;
constexpr int TEF_COLOR = 0x400;
constexpr int TEF_KEEP_SELERASE = 0x800;
constexpr int TEF_ATTRSTART_COLORS = 0x1000;

// Size limits of the screen.
constexpr int TE_MAX_ROWS = 250;
constexpr int TE_MAX_COLS = 132;
constexpr int TE_MAX_PAGES = 7;
constexpr int TE_MIN_STORE_CELLS = 6600;
constexpr int TE_KEY_STRINGS = 48;

// ---- families -----------------------------------------------------------------------------------
struct TESession;

struct TEEmulatorOps {
  int (*input)(TESession *s, int byte);                  // slot 0: one received byte
  const char *(*keyString)(TESession *s, int keyCode);   // slot 1: host bytes of a key, or null
  int (*keyAction)(TESession *s, int keyCode);           // slot 2: local action of a key
  int (*reset)(TESession *s, const char *terminalName);  // slot 3: 0, -1 for an unknown name
  // Optional: a block of received bytes, the same as `input` for each; it may stop early once
  // `inputBreak` is set and returns the bytes it took. Null: the engine feeds byte by byte.
  size_t (*inputBlock)(TESession *s, const uint8_t *bytes, size_t count) = nullptr;
  // The window shows what the cells hold and nothing of the family's own (TTY draws controls
  // it does not store, at a window cursor of its own): a block may then be taken without
  // drawing while the whole window waits for its paint from the cells (vidQuietStart).
  bool showsOnlyCells = false;
};

struct TEModelEntry {
  const char *name;
  const char *answerName;
  int classBit;
  int features;
};

struct TEEmulationEntry {
  int number;
  const TEEmulatorOps *ops;
};

// ---- printing and capture -----------------------------------------------------------------------
struct TEPageSetup;  // page-setup record of a printer slot (print.h)
struct PrintJob;     // GDI print job of the utility library

struct TEPrinterSlot {
  int state = 0;      // 0 closed, 1 open, 4 printing, 8 stop withheld
  int type = 0;       // 0 none, 1/2 file, 3 spool file, 4 printer, 5 screen, 6 capture stream
  int mode = 0;       // 0x10 dialog, 0x20 raw, 0x40 defaults, 0x80 form feed, 0x200 drop CR CR
  int fileFlags = 0;  // 1 append, 2 create anew, 8 flush, 0x10 binary
  int IgnorePrintStop = 0;
  int PrintStopFlags = 0;
  std::string fileName = "pr#.fil";
  std::u16string printerName;
  int PrinterPause = 0;
  void *spoolHandle = nullptr;
  int lines = 66, columns = 80;
  TEPageSetup *pageSetup = nullptr;
};

// ---- fonts and video ----------------------------------------------------------------------------
struct TEFontSlot {
  int spare = 0;
  int cellWidth = 0, cellHeight = 0;
  char face[32] = {};
  CodePageTable *map = nullptr;
  LOGFONTA logFont{};
  int style = 0;  // 1 italic, 2 bold, 3 both
  HFONT fonts[6] = {};
  int fixedSize = 0;
  int unicodeFont = 0;
};

constexpr int TE_FONT_SLOTS = 21;
constexpr int TE_UI_FONT_SLOT = 20;
constexpr int TE_LINEDRAW_FONT = 100;
constexpr int TE_RUN_MAX = 1024;

struct TEVideo {
  int outputOn = 0;
  HWND hwnd = nullptr;
  void *instance = nullptr;
  int winCols = 80, winRows = 25;  // the grid the window shows
  int col = 0, row = 0;            // video cursor
  int caretX = 0, caretY = 0;      // caret pixel position (grid relative)
  uint8_t pendingNewline = 0, caretMoved = 0, caretShown = 0;
  // jump scroll
  int jumpMax = 19, jumpCount = 0;
  uint8_t jumpControls = 0;
  // text run: glyphs and the control bytes gathered with them (0 = a glyph)
  WCHAR run[TE_RUN_MAX] = {};
  uint8_t runCtl[TE_RUN_MAX] = {};
  int runLen = 0;
  // The run holds cells queued with no surface to draw on: their glyphs were not chosen.
  uint8_t runBlind = 0;
  int runStartX = 0, runStartY = 0;  // caret pixel position where the run starts
  int cellWidth = 8, cellHeight = 13, nominalWidth = 8;
  int advances[TE_MAX_COLS] = {};
  // geometry
  int originX = 0, originY = 0;
  int offLeft = 0, offTop = 0, offRight = 0, offBottom = 0;
  uint8_t centreV = 0, centreH = 0;
  int clientWidth = 0, clientHeight = 0;
  int drawWidth = 0, drawHeight = 0, scrollHeight = 0;
  int overflowCols = 0, overflowRows = 0;
  HDC paintDC = nullptr;
  HBRUSH bgBrush = nullptr;
  COLORREF bgBrushRGB = CLR_INVALID;  // the colour emSetAttr made bgBrush and the background in
  HPEN pen = nullptr;
  COLORREF fgRGB = 0, bgRGB = 0;
  // drawing attribute
  uint64_t lastDrawAttr = ~0ull;
  uint32_t lastDrawAttr2 = 0;
  int lastColorByte = -1;
  uint32_t physBits = 0;
  uint32_t lastPhysValue = 0xFFFFFFFFu;
  int bgChangedInRedraw = 0;
  // background picture
  HBITMAP bgPicture = nullptr;
  int bgMode = 0;
  HDC bgDC = nullptr;
  HBITMAP bgScaled = nullptr;
  // caret
  short cursorShape = 3, caretVisible = 1;
  int caretWidth = 0, caretHeight = 0;
  UINT caretBlinkTime = 530;
  short savedShape = 3;
  int marginColor = 0;  // palette index of the last cell's background
  uint8_t SilenceBEL = 0;
  // fonts
  TEFontSlot slots[TE_FONT_SLOTS];
  int nFonts = 0;
  int curSlot = -1;
  HFONT curFont = nullptr;
  int curBold = 0, curSizeKind = 0, rowSize = 0;
  int WindowsLookandFeel = 0, SolidLineDraw = 0, ChiseledLineDraw = 0, ChiseledSelection = 0;
  int FontSmoothing = 0;
  int MBMode = 0;
  int dbcsLead = 0;
  int dbcsContext[3] = {};
  // selection
  uint8_t selShown = 0, selPainting = 0;
  int selAnchorCol = 0, selAnchorRow = 0, selEndCol = 0, selEndRow = 0;
  // keyboard
  int modifiers = 0;
  int localMode = 0;
  uint8_t keyPressed = 0;
  int NumLockOn = 0, numLockSettle = 0;
  IntRing keyQueue;
  int fontWidthSetting = 0;  // VextendSize cell width
  // Damage of a window painted once per frame (`deferred`): output records which rows changed
  // and how far the screen scrolled; vidPaintDamage brings the pixels up to date in one pass.
  uint8_t deferred = 0, painting = 0, damaged = 0, dirtyAll = 0;
  int pendingScroll = 0;     // rows the band moved up since the last paint
  int scrollTop = 0, scrollBottom = 0;  // the band (full-width rows) of pendingScroll
  // Every row of the band is marked whole (and nothing is counted): scrolling it again changes
  // no mark. Only a paint or a drop of the damage clears marks, and they clear this too.
  uint8_t bandDirty = 0;
  int paintedMargin = -1;    // the margin colour of the last paint
  // A block of host output is being taken with its drawing left out (vidQuietStart): the output
  // is off for it alone, and the host's own output off and on (outputOn) ends that.
  uint8_t quiet = 0;
  DWORD lastPaintTick = 0;
  // 0 clean, 1 the whole row changed, 2 only the columns dirtyFrom..dirtyTo-1 changed.
  uint8_t dirtyRows[TE_MAX_ROWS + 1] = {};
  uint16_t dirtyFrom[TE_MAX_ROWS + 1] = {}, dirtyTo[TE_MAX_ROWS + 1] = {};
};

// Colour-table entry of the control (17 entries).
struct TEColorEntry {
  int fg = 0, bg = 0;              // 1..16 palette index + 1, 0 unset
  int fgIndex = -1, bgIndex = -1;  // palette-index pair, -1 unset
};

// One attribute class: display mapping and colours (the second words are kept, always 0).
struct TEClassEntry {
  uint32_t mapping = 0, mapping2 = 0;
  uint32_t colors = TE_NO_COLOR, colors2 = 0;
};

// A screen page.
struct TEPage {
  TECell *rowPtr[TE_MAX_ROWS + 1] = {};
  TECells store;
  uint8_t lineAttr[TE_MAX_ROWS + 1] = {};
  int stride = 0;
  size_t storeSize = 0;
  int curRow = 0, curCol = 0;
  uint64_t curAttr = 0;
};

// Control hooks: how the engine reaches its owning control. Each may be null.
struct TEHooks {
  int (*sendChar)(TESession *s, int byte) = nullptr;
  int (*sendData)(TESession *s, const char *bytes, int length) = nullptr;
  int (*changeWindowSize)(TESession *s, int cols, int rows) = nullptr;
  int (*fireCapture)(TESession *s, int type, int on) = nullptr;
  int (*firePrint)(TESession *s, int on) = nullptr;
  int (*firePrintStop)(TESession *s) = nullptr;
  // Told of every failure the engine reported for the session (printing, capture), after the
  // error output had it; the owner decides how its user learns of it. Runs on the engine's
  // thread, in the middle of host data: it must neither block nor let go of the session.
  void (*reportError)(TESession *s, int messageNumber) = nullptr;
};

struct voWindow;

// ---- the session record -------------------------------------------------------------------------
struct TESession {
  // 1. header
  HWND hwnd = nullptr;
  const TEEmulatorOps *ops = nullptr;
  int emulation = 0;
  int familyScratch = 0;
  int selectiveErase = 0;
  int clearToScrollBack = 0;
  TEPrinterSlot printers[6];
  int curPrinter = 0;
  // 2. terminal identity
  const char *answerName = nullptr;
  int classBits = 0;
  // 3. emulation state shared by the families
  int parseState = 0;
  char paramText[80] = {};
  int paramPos = 0;
  uint8_t tabStops[TE_MAX_COLS] = {};
  int autoWrap = 0;
  int noScroll = 0;
  int regionSet = 0, marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
  int originRow = 0, originCol = 0;
  uint64_t curAttr = 0;  // attribute word and Unicode word of new characters
  uint64_t savedAttr = 0;
  uint64_t eraseBits = 0;
  uint32_t protectedAttr = TE_REVERSE;
  int protectMode = 0;
  int stripParity = 0;
  int autoPrint = 0;
  int printExtent = 1, printFormFeed = 1;
  int blockMode = 0;
  int curPage = 0;
  int fillChar = ' ';
  uint32_t familyAttr[2] = {};  // two family attribute words kept around erase operations
  int (*inputHook)(TESession *s, int byte) = nullptr;     // received byte -> WCS code
  int (*glyphHook)(TESession *s, TECell cell) = nullptr;  // cell -> glyph index
  TEClassEntry classTable[16];
  TEClassEntry savedClassTable[16];
  TEClassEntry familyClassTables[2][16];
  void *family = nullptr;  // family mode words (the family allocates and frees it)
  void (*familyFree)(TESession *s) = nullptr;
  // 4. pages
  TECells store;  // cells of the shown page; rowPtr points into it
  int stride = 0;
  size_t storeSize = 0;
  std::unique_ptr<TEPage> pages[TE_MAX_PAGES];
  TECell *rowPtr[TE_MAX_ROWS + 1] = {};
  RECT dirty{-1, -1, -1, -1};
  // The screen rows from `from` to the last that hold one cell throughout (an erase below or a
  // clear left them so), so that an erase below writes only the rows above them. It holds while
  // the print run, the family and the screen's shape are those it was noted with; a marked change
  // on one of the rows moves `from` below it (scrMarkDirty), and the stores that mark nothing
  // forget it (edit.cpp, screen.cpp).
  struct BlankTail {
    int from = INT32_MAX;
    int rows = 0, cols = 0;
    uint32_t run = 0;
    const void *ops = nullptr;
    TECell cell = 0;
    bool off = false;  // tests: a session that keeps no tail
  } blankTail;
  // Changes at every call from outside into the host road and at every received byte that is not
  // a printed character: what a family remembers about the screen between two printed characters
  // (the field they are in, a screen with no unprotected cell) holds while it is unchanged.
  uint32_t printRun = 0;
  int mode132 = 0, savedCols = 0;
  // 5. programmable key strings
  std::string keyStrings[TE_KEY_STRINGS];  // empty = not programmed
  // 6. scroll-back store: a ring of sbCapacity lines of sbLineLen cells, read and written
  // through screen.h. The cells' attribute words are kept in one block and their Unicode words
  // in another, written only for the lines that have a Unicode word other than 0 (sbUnicode):
  // most lines have none, and the pages of the second block they would fill are never touched.
  int sbCapacity = 0;
  TEWords sbAttrs, sbUnicodes;
  std::vector<uint8_t> sbFlags;    // the lines' line attributes
  std::vector<uint8_t> sbUnicode;  // 1: the line's Unicode words are in sbUnicodes
  int sbNewest = -1, sbCount = 0, sbWidth = 80, sbLineLen = 80, sbView = 0;
  TECell *sbSavedRows[TE_MAX_ROWS + 1] = {};
  uint8_t sbSavedLineAttr[TE_MAX_ROWS + 1] = {};
  int sbSavedRow = 0, sbSavedCol = 0;
  uint64_t sbSavedAttr = 0;
  int sbLastShown = -1;
  std::vector<TECell> sbViewCells;  // rows shown while a view is up (copies, never aliases)
  // 7. geometry
  int rows = 24, cols = 80, curRow = 0, curCol = 0;
  int statusRows = 0;
  uint8_t pendingWrap = 0;
  int features = 0;
  uint8_t lineAttr[TE_MAX_ROWS + 1] = {};
  // 8. video
  TEVideo vid;
  // 9. overlay
  voWindow *overlay = nullptr;
  HCURSOR handCursor = nullptr, arrowCursor = nullptr;
  int drawUrl = 0;
  uint32_t urlAttr = 0xFF200000;
  // 10. settings
  int emulationWanted = 7;
  int DuplexMode = 0;
  int wrapDefault = 1;
  int start132 = 0;
  int BackspaceIsDelete = 1;
  int StatusMode = 2;
  Utf8Decoder *utf8 = nullptr;
  std::string WRU;
  bool wruSet = false;
  int CDelay = 0;
  int WRUChar = 5;
  int Pages = 6;
  int ScrollBack = 1000;
  int AddCR = 0, AddLF = 0;
  int MaskParity = 0;
  int DestructiveBackspace = 0, TabEx = 0, NoScroll = 0, TurnCharacter = 13;
  int VextendSize = 0;
  int fontChanged = 1;
  int kbdMode = 0;
  TEColorEntry colorTable[17];
  int IgnoreHostColor = 0;
  CodePageTable *cpEmOut = nullptr, *cpEmIn = nullptr, *cpKbd = nullptr, *cpVid = nullptr;
  CodePageTable *cpSpare[2] = {};
  CodePageTable *cpDECSG = nullptr, *cpDECMN = nullptr, *cpVT100SG = nullptr;
  std::string codePageFile;
  std::string fontSpec = "Wexo,7,13";
  int blinkCounter = 0, blinkRunning = 0;
  int blinkArmed = 0;  // the blink window's timer is set
  uint32_t blinkMask = 0x400000;
  void *blinkHandler = nullptr;
  HWND blinkWindow = nullptr;
  int statusSavedRow = 0, statusSavedCol = 0, statusState = 0;
  int cursorType = 3;
  char keyBuf[6] = {27, ']', '?', 0, 0, 0};
  char familyKeyBuf[16] = {};
  int jumpScroll = 19;
  int baud[2] = {9600, 9600}, dataBits[2] = {8, 8}, stopBits[2] = {1, 1}, parity[2] = {0, 0};
  int xonChar = 17, xoffChar = 19, netPort = -1, CanAbort = 1;
  int Quiet = 0;
  // printing and capture (print.h)
  FILE *printFile = nullptr;
  FILE *captureFile = nullptr;
  PrintJob *printJob = nullptr;
  HDC printDC = nullptr;  // the printer context of the GDI job
  std::string captureTemplate = "capt#.fil";
  std::string captureName;
  int captureMode = 0, captureFlags = 0, captureState = 0;
  int flushEveryByte = 0, closeAtStop = 0;
  int fileBufferKB = -1;
  DWORD lastPrintTick = 0;
  char spoolName[260] = {};
  int dialogActive = 0, pageSetupConfirmed = 0;
  int localPrintState = 0;
  // Set when a received byte changed how the next ones are routed (print or capture state, an
  // event to the owner): a block feed returns after it so the caller looks again.
  uint8_t inputBreak = 0;
  // The host road's calls into the engine under way (TEDisplayCharEx, TEDisplayBlockEx), nested
  // ones counted; a handler of an event they fire may let go of the session (a script that closes
  // the window): TEDeleteSession then only notes it, and the outermost call deletes the session
  // when its work is done.
  int engineDepth = 0;
  bool deleteWhenIdle = false;
  // The keyboard lock as the owner last heard of it (event 7, from the host or the owner's own
  // unlock), -1 before any: a host that repeats a lock already in force tells the owner nothing.
  int8_t keyboardLockShown = -1;
  int lastPrintedCR = 0;
  std::string auxPort;
  int auxBaud = 0, auxDataBits = 0;
  std::string moduleName;
  // 11. the rest
  void *owner = nullptr;  // the owning control
  TEHooks hooks;
  std::string keyMacro;
  int screenReverse = 0;
  COLORREF palette[16] = {};
  void *rewrite = nullptr;  // the control's screen-rewrite context
  std::string dcsBuffer;
  int redrawBusy = 0;  // repaint-busy count: raised by the control while it paints
  // 12. serial port groups: [0] the main port, [1] the auxiliary port. The rest of each group:
  // baud, dataBits, stopBits and parity above ([0] main, [1] aux; the aux port's number text,
  // rate and word length are auxPort, auxBaud and auxDataBits, which the engine's print path
  // reads too). DTR is the drop-DTR-on-exit flag.
  int serialDTR[2] = {0, 0}, serialRTS[2] = {0, 0}, serialXonXoff[2] = {0, 0};
  // 13. repaint re-entry guard of vidRedrawRegion (the busy count above is the painter's).
  int redrawRunning = 0;
  // 14. settings the control's properties keep here: the terminal-ID text (TermID), the national
  // set (CharSet, 0..13), the carrier flag (DCD, read by nothing) and the last capture request.
  std::string termID;
  int nationalSet = 0;
  int carrier = 0;
  int captureRequest = 0;
};

// ---- hooks to the owning control ----------------------------------------------------------------
int TESendChar(TESession *s, int byte);
int TESendData(TESession *s, const char *bytes, int length);
int TEChangeWindowSize(TESession *s, int cols, int rows);
int TEFireCapture(TESession *s, int type, int on);
int TEFirePrint(TESession *s, int on);
int TEFirePrintStop(TESession *s);

// ---- session life and emulation choice ----------------------------------------------------------
extern const char *const TEEmulationNames[36];
extern const TEEmulationEntry TEEmulationTable[];

TESession *TECreateSession(TESession *existing, const char *codePageFile, HWND hwnd);
int TEStartEmulation(TESession *s);
int TESetEmulation(TESession *s, int number);
void emSelectOps(TESession *s);
int TEReinit(TESession *s, int number);
int emreset(TESession *s, int number);
void TEFreeSession(TESession *s);
void TEDestroySession(TESession *s);
// Frees a record made by TECreateSession(nullptr, ...) together with everything it owns. Called
// while the engine works on the session (from a handler of an event it fired), it stops that
// work at the next byte and the record goes when the work returns.
void TEDeleteSession(TESession *s);
// The operations record of an emulation number, null when the table has none.
const TEEmulatorOps *TEFindEmulation(int number);
// Installs (or with null removes) an operations record for a number ahead of the built-in
// table; used by programs and tests that supply their own family.
void TEOverrideEmulation(int number, const TEEmulatorOps *ops);

int TESetEmOutCP(TESession *s, const char *file, const char *section);
int TESetEmInCP(TESession *s, const char *file, const char *section);
int TESetKbdCP(TESession *s, const char *file, const char *section);
int TESetVidCP(TESession *s, const char *file, const char *section);
int TESetDECSGCP(TESession *s, const char *file, const char *section);
int TESetDECMNCP(TESession *s, const char *file, const char *section);
int TESetVT100SGCP(TESession *s, const char *file, const char *section);

int emInput(TESession *s, int byte);
const char *emKeyString(TESession *s, int keyCode);
int emKeyAction(TESession *s, int keyCode);
int emResetByName(TESession *s, const char *name);
// Looks a terminal name up in a family table (case-insensitive) and stores its identity in the
// session; 0 on a match or a null name, -1 when unknown and no model is stored yet.
int TEApplyModel(TESession *s, const TEModelEntry *table, int count, const char *name);

// Reports an engine error through the error output (message number, the arguments its text
// takes) after a trace of the operation and line, and returns the error output's result.
int TEReportError(int messageNumber, const char *operation, int line, ...);
// The same for a failure of a session's work, which its owner also hears of (hooks.reportError).
int TEReportSessionError(TESession *s, int messageNumber, const char *operation, int line, ...);

#include "te/tecontrol/engine/attrs.h"
#include "te/tecontrol/engine/edit.h"
#include "te/tecontrol/engine/hostio.h"
#include "te/tecontrol/engine/keyboard.h"
#include "te/tecontrol/engine/print.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
