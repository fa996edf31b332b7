// Session life, emulation choice and family dispatch.
#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "te/tecontrol/engine/engine.h"
#include "util/strings.h"
#include "util/trace.h"
#include "util/unicode.h"

#if __has_include("te/tecontrol/engine/vtops.h")
#include "te/tecontrol/engine/vtops.h"
// Defined only if the family's header exists. Without it the family's pointer below is null, and
// the program still builds and links without that family.
#define TE_HAVE_VT 1
#endif
#if __has_include("te/tecontrol/engine/wy60ops.h")
#include "te/tecontrol/engine/wy60ops.h"
#define TE_HAVE_WY60 1
#endif
#if __has_include("te/tecontrol/engine/admops.h")
#include "te/tecontrol/engine/admops.h"
#define TE_HAVE_ADM 1
#endif
#if __has_include("te/tecontrol/engine/ibmops.h")
#include "te/tecontrol/engine/ibmops.h"
#define TE_HAVE_IBM 1
#endif
#if __has_include("te/tecontrol/engine/ttyops.h")
#include "te/tecontrol/engine/ttyops.h"
#define TE_HAVE_TTY 1
#endif
#if __has_include("te/tecontrol/engine/pctops.h")
#include "te/tecontrol/engine/pctops.h"
#define TE_HAVE_PCT 1
#endif

// Indexed by emulation number; emreset passes the entry to the family's reset as the terminal
// name. 22 and 23 have names here, but TESetEmulation turns them into 5 and 18 first.
const char *const TEEmulationNames[36] = {
    "",        "VT320",   "VT320-7",    "VT220",  "VT220-7", "VT100",  "VT52",   "ANSI",   "AT386",
    "SCOANSI", "WYSE60",  "WYSE60-25",  "PCTERM", "TVI950",  "WYSE50", "TVI925", "TVI912", "ADM1",
    "IBM3101", "IBM3151", "IBM3151-25", "TTY",    "VT102",   "IB3101", "",       "",       "",
    "",        "",        "",           "",       "VT420",   "LINUX",  "WYCOL",  "ADDSVP", "MAC"};

namespace {
#ifdef TE_HAVE_VT
constexpr const TEEmulatorOps *kVt = &vtEmulatorOps;
#else
constexpr const TEEmulatorOps *kVt = nullptr;
#endif
#ifdef TE_HAVE_WY60
constexpr const TEEmulatorOps *kWy60 = &wy60EmulatorOps;
#else
constexpr const TEEmulatorOps *kWy60 = nullptr;
#endif
#ifdef TE_HAVE_ADM
constexpr const TEEmulatorOps *kAdm = &admEmulatorOps;
#else
constexpr const TEEmulatorOps *kAdm = nullptr;
#endif
#ifdef TE_HAVE_IBM
constexpr const TEEmulatorOps *kIbm = &ibmEmulatorOps;
#else
constexpr const TEEmulatorOps *kIbm = nullptr;
#endif
#ifdef TE_HAVE_TTY
constexpr const TEEmulatorOps *kTty = &ttyEmulatorOps;
#else
constexpr const TEEmulatorOps *kTty = nullptr;
#endif
#ifdef TE_HAVE_PCT
constexpr const TEEmulatorOps *kPct = &pctEmulatorOps;
#else
constexpr const TEEmulatorOps *kPct = nullptr;
#endif

// Numbers supplied by a program or test ahead of the built-in table.
const TEEmulatorOps *g_override[36] = {};

// The Unicode tables are loaded once per process, by the first emulation-output map.
std::once_flag g_unicodeOnce;
}  // namespace

// Families whose record is not built into this program have a null record; a lookup skips them.
const TEEmulationEntry TEEmulationTable[] = {
    {17, kAdm}, {7, kVt},    {8, kVt},    {18, kIbm}, {19, kIbm}, {20, kIbm},  {12, kPct},
    {9, kVt},   {21, kTty},  {16, kAdm},  {15, kAdm}, {13, kAdm}, {14, kAdm},  {33, kAdm},
    {34, kAdm}, {10, kWy60}, {11, kWy60}, {5, kVt},   {3, kVt},   {4, kVt},    {1, kVt},
    {2, kVt},   {31, kVt},   {32, kVt},   {6, kVt},   {35, kVt},  {0, nullptr}};

// An override wins over the table. A number that is listed with a null record gives the same null
// as a number that is not listed, so callers need only one test.
const TEEmulatorOps *TEFindEmulation(int number) {
  if (number > 0 && number < 36 && g_override[number]) return g_override[number];
  // The entry numbered 0 ends the table, so a lookup of 0 finds nothing and emSelectOps then
  // leaves the current family in place.
  for (const TEEmulationEntry *e = TEEmulationTable; e->number != 0; ++e)
    if (e->number == number) return e->ops;
  return nullptr;
}

// Only the pointer is kept, so the record must outlive its use. Sessions already running keep
// their old record until their next emSelectOps. Numbers outside 1 to 35 are ignored.
void TEOverrideEmulation(int number, const TEEmulatorOps *ops) {
  if (number > 0 && number < 36) g_override[number] = ops;
}

namespace {
// Takes a va_list because a variadic function cannot hand its "..." on to another; both public
// reporters start the list, call this and end it.
int reportErrorV(int messageNumber, const char *operation, int line, va_list args) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", operation, line, messageNumber);
  return OutErrorV(messageNumber, args);
}
}  // namespace

int TEReportError(int messageNumber, const char *operation, int line, ...) {
  va_list args;
  va_start(args, line);
  int r = reportErrorV(messageNumber, operation, line, args);
  va_end(args);
  return r;
}

int TEReportSessionError(TESession *s, int messageNumber, const char *operation, int line, ...) {
  va_list args;
  va_start(args, line);
  int r = reportErrorV(messageNumber, operation, line, args);
  va_end(args);
  // The owner is told last, after the trace and the error output. A null session is accepted and
  // simply has no owner to tell.
  if (s && s->hooks.reportError) s->hooks.reportError(s, messageNumber);
  return r;
}

// ---- hooks --------------------------------------------------------------------------------------
int TESendChar(TESession *s, int byte) { return s && s->hooks.sendChar ? s->hooks.sendChar(s, byte) : 0; }
int TESendData(TESession *s, const char *bytes, int length) {
  return s && s->hooks.sendData ? s->hooks.sendData(s, bytes, length) : 0;
}
int TEChangeWindowSize(TESession *s, int cols, int rows) {
  return s && s->hooks.changeWindowSize ? s->hooks.changeWindowSize(s, cols, rows) : 0;
}
// The break is set even when no hook is installed, because the routing of the next bytes may have
// changed anyway. Without a hook the result is 1, whereas the send functions above give 0.
int TEFireCapture(TESession *s, int type, int on) {
  if (s) s->inputBreak = 1;
  // Type 7 is the keyboard lock. Its state is noted before the hook runs, so a handler already
  // sees the new value.
  if (s && type == 7) s->keyboardLockShown = static_cast<int8_t>(on != 0);
  return s && s->hooks.fireCapture ? s->hooks.fireCapture(s, type, on) : 1;
}
int TEFirePrint(TESession *s, int on) {
  if (s) s->inputBreak = 1;
  return s && s->hooks.firePrint ? s->hooks.firePrint(s, on) : 1;
}
int TEFirePrintStop(TESession *s) {
  if (s) s->inputBreak = 1;
  return s && s->hooks.firePrintStop ? s->hooks.firePrintStop(s) : 1;
}

// ---- code-page maps -----------------------------------------------------------------------------
namespace {
// The slot owns its table: the old one is freed before the new one takes its place. A null file or
// section is passed on as empty text.
int replaceMap(CodePageTable **slot, int type, const char *file, const char *section) {
  if (*slot) FreeCodePage(*slot);
  *slot = LoadCodePage(type, file ? file : "", section ? section : "");
  return 0;
}
}  // namespace

int TESetEmOutCP(TESession *s, const char *file, const char *section) {
  // Sessions on several threads may get here together; call_once lets one of them load and makes
  // the others wait. Tables that were loaded by another route are left alone.
  std::call_once(g_unicodeOnce, [file] {
    if (!IsUnicodeWCSLoaded() && file && *file) LoadUnicodeWCSTables(file);
  });
  return replaceMap(&s->cpEmOut, CP_OUTPUT, file, section);
}
int TESetEmInCP(TESession *s, const char *file, const char *section) {
  return replaceMap(&s->cpEmIn, CP_INPUT, file, section);
}
int TESetKbdCP(TESession *s, const char *file, const char *section) {
  return replaceMap(&s->cpKbd, CP_INPUT, file, section);
}
int TESetVidCP(TESession *s, const char *file, const char *section) {
  return replaceMap(&s->cpVid, CP_OUTPUT, file, section);
}
int TESetDECSGCP(TESession *s, const char *file, const char *section) {
  return replaceMap(&s->cpDECSG, CP_INPUT_VT200_GRAPHICS, file, section);
}
int TESetDECMNCP(TESession *s, const char *file, const char *section) {
  return replaceMap(&s->cpDECMN, CP_INPUT_VT200_MULTINATIONAL, file, section);
}
int TESetVT100SGCP(TESession *s, const char *file, const char *section) {
  // Unlike the other setters, a null argument here keeps the map that is already in the slot.
  if (!file || !section) return 0;
  return replaceMap(&s->cpVT100SG, CP_INPUT_VT100_GRAPHICS, file, section);
}

// ---- life ---------------------------------------------------------------------------------------
TESession *TECreateSession(TESession *existing, const char *codePageFile, HWND hwnd) {
  // With an existing record the caller keeps ownership and must end it with TEFreeSession, not
  // TEDeleteSession, unless it came from new. Fields not assigned below keep their old values,
  // which is why defaults are written out again here although the struct already has them.
  TESession *s = existing ? existing : new TESession();
  memcpy(s->palette, TEDefaultPalette, sizeof s->palette);
  s->hwnd = hwnd;
  s->codePageFile = codePageFile ? codePageFile : "";
  s->ScrollBack = 1000;
  s->StatusMode = 2;
  s->WRUChar = 5;
  s->Pages = 6;
  s->TurnCharacter = 13;
  s->emulationWanted = 7;
  s->wrapDefault = 1;
  s->BackspaceIsDelete = 1;
  s->fontSpec = "Wexo,7,13";
  for (auto &c : s->colorTable) c = TEColorEntry{};
  // Table colours are palette index plus 1, with 0 for unset, so entry 0 stands for palette
  // colours 14 on 1.
  s->colorTable[0].fg = 15;
  s->colorTable[0].bg = 2;
  for (auto &p : s->printers) p = TEPrinterSlot{};
  s->curPrinter = 0;
  s->captureTemplate = "capt#.fil";
  s->jumpScroll = 19;
  s->cursorType = 3;
  s->urlAttr = 0xFF200000;
  const char kb[6] = {27, ']', '?', 0, 0, 0};
  memcpy(s->keyBuf, kb, sizeof kb);
  s->localPrintState = 0;
  TESetEmOutCP(s, codePageFile, "1250");
  TESetEmInCP(s, codePageFile, "1250");
  TESetKbdCP(s, codePageFile, "1250");
  TESetVidCP(s, codePageFile, "1250");
  TESetDECSGCP(s, codePageFile, "VT200 Special Graphics Mapping");
  TESetDECMNCP(s, codePageFile, "VT200 Multinational Mapping");
  TESetVT100SGCP(s, codePageFile, "VT100 Special Graphics Mapping");
  // The decoder belongs to the session. It is dropped and made anew so that half of a multi-byte
  // character from earlier use cannot join the first new bytes.
  delete s->utf8;
  s->utf8 = Utf8DecoderReset(nullptr);
  s->handCursor = LoadCursor(nullptr, IDC_HAND);
  s->arrowCursor = LoadCursor(nullptr, IDC_ARROW);
  sbFree(s);
  // The history gets a first size here; TEReinit calls sbinit again with the ScrollBack setting.
  sbinit(s, 10000);
  sbShowLive(s);
  scrResetDirty(s);
  return s;
}

// Moves the session to the family of emulationWanted. If the lookup finds nothing, ops and
// emulation both stay as they were, so the session never loses a working family.
void emSelectOps(TESession *s) {
  if (const TEEmulatorOps *ops = TEFindEmulation(s->emulationWanted)) {
    s->inputBreak = 1;  // a block being fed stops: the next bytes go to the new family
    // The state block belongs to the old family and must go before ops changes. Numbers of one
    // family share a record: going from 1 to 5 keeps the same ops, so the block stays and only the
    // reset that follows changes it.
    if (s->ops != ops && s->familyFree) {
      s->familyFree(s);
      s->familyFree = nullptr;
    }
    s->ops = ops;
    s->emulation = s->emulationWanted;
  }
}

int TEStartEmulation(TESession *s) {
  if (!s) return 0;
  // Looked up ahead of emSelectOps so that a number without a family returns 0 before the screen,
  // pages and history are touched.
  const TEEmulatorOps *ops = TEFindEmulation(s->emulationWanted);
  if (!ops) return 0;
  emSelectOps(s);
  TEReinit(s, s->emulation);
  return 1;
}

// Rebuilds the session from its settings: the size first, then the decoder and pages, the cell
// store, the reset, and the history. The order matters, since each step uses what the one before
// has set up.
int TEReinit(TESession *s, int number) {
  // A window without a size yet counts as 25 rows. The result is capped, so 300 window rows become
  // 250. start132 overrides the window's width.
  int r = s->vid.winRows;
  if (r < 1) r = 25;
  s->rows = std::min(r, TE_MAX_ROWS);
  s->cols = s->start132 ? 132 : std::clamp(s->vid.winCols, 1, TE_MAX_COLS);
  TELoadDefaultClassTable(s);
  delete s->utf8;
  s->utf8 = Utf8DecoderReset(nullptr);
  // The host may have left another page shown, and the pages' records keep their cursors: the
  // reset starts from page 0 and makes the other pages anew, as a new session has them.
  if (s->curPage != 0) emSelectPage(s, 0, 0);
  for (int i = 1; i < TE_MAX_PAGES; ++i)
    if (i != s->curPage) s->pages[i].reset();
  // The shown page's cells must exist before crpages and emreset work on the screen; on failure
  // the rest is skipped and -1 returned.
  if (eminit(s) != 0) return -1;
  crpages(s, s->Pages);
  emreset(s, number);
  sbinit(s, s->ScrollBack);
  TEApplyColorTable(s);
  if (s->Pages >= 2) {
    // Built after emreset, because the blank takes the attribute and erase bits that the reset has
    // settled.
    TECell blank = TEMakeCell(static_cast<uint32_t>(s->curAttr) | ' ', 0) | s->eraseBits;
    for (auto &p : s->pages) {
      if (!p || !p->store) continue;
      std::fill(p->store.get(), p->store.get() + p->storeSize, blank);
    }
    // The shown page's cells are held in the session itself and not in its pages entry, so the
    // loop above does not reach them.
    if (s->store) std::fill(s->store.get(), s->store.get() + s->storeSize, blank);
  }
  return 0;
}

// Brings modes, margins, tabs and attributes back to their defaults without allocating the screen
// anew. TEReinit runs it as one of its steps, and TESetEmulation runs it alone, so the cell store
// must already exist.
int emreset(TESession *s, int number) {
  s->autoWrap = s->wrapDefault;
  s->familyScratch = 0;
  s->pendingWrap = 0;
  s->parseState = 0;
  s->eraseBits = 0;
  s->originRow = 0;
  s->autoPrint = 0;
  s->blockMode = 0;
  s->TabEx = 1;
  setprint(s, PRINT_CLOSE);
  s->stripParity = s->MaskParity;
  s->protectedAttr = TE_REVERSE;
  s->protectMode = 0;
  s->printExtent = 1;
  s->printFormFeed = 1;
  // Both settings are reduced to true or false before they are compared, so that different nonzero
  // values do not cause a needless width change.
  if ((s->start132 != 0) != (s->mode132 != 0)) emSet132Columns(s, (s->start132 ? 1 : 0) | 0x100);
  if (s->mode132) vidRedrawScreen(s);
  s->curAttr = s->savedAttr = emCurrentAttr(s);
  s->fillChar = ' ';
  if (s->curPage != 0) emSelectPage(s, 0, 1);
  s->kbdMode &= ~0x80;
  TESetKeyboardMode(s, 0);
  s->noScroll = s->NoScroll;
  // Has to come before the row count is chosen: a family's reset can store its model through
  // TEApplyModel, and with it the feature bits read below. Number 0 gives a null name, which
  // TEApplyModel takes as "keep the present model".
  emResetByName(s, number == 0 ? nullptr : TEEmulationNames[number]);
  TESetBlink(s, s);
  int rows = s->rows, cols = s->cols;
  if (s->VextendSize) {
    s->fontChanged = 0;
  } else {
    // With VextendSize off the terminal model decides the size, and the 25-row bit wins if both
    // are set. With neither bit the present row count stays. The width becomes 80 or 132.
    if (s->features & TEF_25ROWS)
      rows = 25;
    else if (s->features & TEF_24ROWS)
      rows = 24;
    cols = s->mode132 ? 132 : 80;
  }
  s->marginTop = 0;
  s->marginBottom = rows - 1;
  s->marginLeft = 0;
  s->marginRight = cols - 1;
  s->regionSet = 0;
  // The row count here leaves out the status rows, so they are added for the call: 24 rows with 1
  // status row ask for 25.
  if (rows != s->rows || cols != s->cols) TESetScreenSize(s, rows + s->statusRows, cols, 1);
  if (s->statusRows) TEStatusLine(s, 3, 0);
  // Set a second time from s->rows, which the resize or the status line may have changed since the
  // first setting.
  s->marginBottom = s->rows - 1;
  emFreeKeyStrings(s);
  memset(s->lineAttr, 0, sizeof s->lineAttr);
  Utf8DecoderReset(s->utf8);
  emRestoreClassTable(s);
  // Follows the restoring of the class table, so that the drawing attribute is worked out from the
  // restored classes and not from those the host had set.
  emSetAttr(s, emCurrentAttr(s));
  s->curAttr = emCurrentAttr(s);
  s->savedAttr = s->curAttr;
  // The families' own tables start as copies of the saved one. t is a reference to a whole array,
  // so sizeof covers all 16 entries.
  for (auto &t : s->familyClassTables) memcpy(t, s->savedClassTable, sizeof t);
  s->redrawBusy = 0;
  // Stops stand at columns 0, 8, 16 and so on up to 128, counted from 0.
  for (int i = 0; i < TE_MAX_COLS; ++i) s->tabStops[i] = (i % 8) == 0;
  // The window's cursor goes where the reset left the cursor: the teletype family draws at the
  // window's cursor, which its output alone moves, and would go on where the output before the
  // reset left off.
  emUpdateCursor(s);
  return 0;
}

// The two aliases are resolved before the range check, because 22 and 23 lie in the gap from 22 to
// 30 that it refuses. A refused number leaves the session unchanged.
int TESetEmulation(TESession *s, int number) {
  if (number == 22) number = 5;
  if (number == 23) number = 18;
  if (!((number >= 0 && number <= 21) || (number >= 31 && number <= 35))) {
    TraceLog(0x50, "%s: emulator type %d out of range (2088)\n", "TESetEmulation", number);
    return TEReportError(2088, "TESetEmulation", __LINE__);
  }
  s->emulationWanted = number;
  // The number is already in force, so a reset is enough and the family lookup is skipped.
  if (number == s->emulation && s->ops) {
    emreset(s, number);
    return 0;
  }
  emSelectOps(s);
  emreset(s, number);
  return 0;
}

// Frees what the record owns but not the record itself. Timers stop first so that no tick finds
// half-freed state, and printing and capture close while the printers and code-page maps still
// exist.
void TEDestroySession(TESession *s) {
  if (!s) return;
  TEStopBlinkTimer(s);
  zelTimedCBDestroy(s);
  setprint(s, PRINT_CLOSE);
  setcapt(s, CAPTURE_OFF);
  if (s->familyFree) {
    s->familyFree(s);
    s->familyFree = nullptr;
  }
  s->store.reset();
  for (auto &p : s->pages) p.reset();
  // These pointers led into the store that was just freed.
  std::fill(std::begin(s->rowPtr), std::end(s->rowPtr), nullptr);
  sbFree(s);
  emFreeKeyStrings(s);
  // Font slots may share the display map: they let go of it before the maps are freed.
  vidFreeFonts(s);
  for (auto &slot : s->vid.slots) {
    // A slot that shares the display map only lets go of it here; the map is freed once, through
    // the list below.
    if (slot.map && slot.map != s->cpVid) FreeCodePage(slot.map);
    slot.map = nullptr;
  }
  CodePageTable **maps[] = {&s->cpEmOut,    &s->cpEmIn,  &s->cpKbd,   &s->cpVid,    &s->cpSpare[0],
                            &s->cpSpare[1], &s->cpDECSG, &s->cpDECMN, &s->cpVT100SG};
  for (auto m : maps) {
    if (*m) FreeCodePage(*m);
    *m = nullptr;
  }
  for (auto &p : s->printers) {
    TEFreePageSetup(p.pageSetup);
    p.pageSetup = nullptr;
  }
  if (s->vid.bgBrush) DeleteObject(s->vid.bgBrush);
  if (s->vid.pen) DeleteObject(s->vid.pen);
  s->vid.bgBrush = nullptr;
  s->vid.pen = nullptr;
  vidSetBackgroundImage(s, nullptr, 0);
  IntRingFree(&s->vid.keyQueue);
  TEFreeOverlay(s);
  delete s->utf8;
  s->utf8 = nullptr;
}

// For a record that the caller owns: the contents go, the memory stays with the caller.
void TEFreeSession(TESession *s) { TEDestroySession(s); }

void TEDeleteSession(TESession *s) {
  if (!s) return;
  if (s->engineDepth > 0) {
    s->deleteWhenIdle = true;
    // Makes a block feed return early, so that control gets back to the outermost engine call,
    // which does the deleting.
    s->inputBreak = 1;
    return;
  }
  TEDestroySession(s);
  delete s;
}

// ---- dispatch -----------------------------------------------------------------------------------
int emInput(TESession *s, int byte) {
  // The mask undoes sign extension: a byte 0xE9 that arrives through a signed char as -23 reaches
  // the family as 233.
  return s && s->ops && s->ops->input ? s->ops->input(s, byte & 0xFF) : 0;
}
const char *emKeyString(TESession *s, int keyCode) {
  return s && s->ops && s->ops->keyString ? s->ops->keyString(s, keyCode) : nullptr;
}
int emKeyAction(TESession *s, int keyCode) {
  return s && s->ops && s->ops->keyAction ? s->ops->keyAction(s, keyCode) : 0;
}
int emResetByName(TESession *s, const char *name) {
  // Without a reset function the result is -1, the same as for an unknown name.
  return s && s->ops && s->ops->reset ? s->ops->reset(s, name) : -1;
}

int TEApplyModel(TESession *s, const TEModelEntry *table, int count, const char *name) {
  if (!name) return 0;
  for (int i = 0; i < count; ++i) {
    if (strcasecmp(table[i].name, name) == 0) {
      // Only the pointer is stored, so the family's table has to live as long as the session uses
      // it.
      s->answerName = table[i].answerName;
      s->classBits = table[i].classBit;
      s->features = table[i].features;
      return 0;
    }
  }
  // An unknown name is an error only while no model is stored; otherwise the earlier one stays in
  // force. A model whose classBit is 0 counts as none here.
  return s->classBits ? 0 : -1;
}
