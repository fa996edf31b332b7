// The 5250 session record and its format table: the display buffer of EBCDIC bytes with the
// attribute bytes in place, the buffer addresses the data stream moves, the pending AID key and
// read command, the keyboard state, the receive buffer in which a host record is assembled, and
// the table of input fields. The data-stream interpreter, the keyboard handler and the painter
// all work on one record; what they need of their control goes through CFwsHost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emu5250 {

// Trace categories.
constexpr int kTraceWire = 0x100000;   // records, data-stream steps, dumps
constexpr int kTraceHash = 0x8000;     // screen hash
constexpr int kTraceFail = 0x40;

// Screen limits: the largest model (132 x 27) plus its error line.
constexpr int kMaxColumns = 132;
constexpr int kMaxRows = 28;
constexpr int kMaxCells = kMaxColumns * kMaxRows;
constexpr int kMaxFields = 256;

// The receive buffer starts at 8,192 bytes and grows for a longer record up to this cap. The
// longest record a host can usefully send (a Restore Screen of 132 x 28 with every byte escaped
// and 256 fields) stays well below it; past it the record is dropped.
constexpr size_t kReceiveInitial = 8192;
constexpr size_t kReceiveCap = 64 * 1024;

// FFW bits.
constexpr uint16_t kFfwMarker = 0x4000;
constexpr uint16_t kFfwBypass = 0x2000;
constexpr uint16_t kFfwDup = 0x1000;
constexpr uint16_t kFfwMdt = 0x0800;
constexpr uint16_t kFfwShiftMask = 0x0700;
constexpr uint16_t kShiftAlpha = 0x0100;
constexpr uint16_t kShiftNumeric = 0x0300;
constexpr uint16_t kShiftDigits = 0x0500;
constexpr uint16_t kShiftIo = 0x0600;
constexpr uint16_t kShiftSigned = 0x0700;
constexpr uint16_t kFfwAutoEnter = 0x0080;
constexpr uint16_t kFfwExitRequired = 0x0040;
constexpr uint16_t kFfwMonocase = 0x0020;
constexpr uint16_t kFfwMandatoryEnter = 0x0008;
constexpr uint16_t kFfwAdjustMask = 0x0007;
constexpr uint16_t kAdjustZero = 5;
constexpr uint16_t kAdjustBlank = 6;
constexpr uint16_t kAdjustMandatoryFill = 7;

// Keyboard states.
constexpr int kKbLocked = 0, kKbUnlocked = 1, kKbError = 2, kKbHelpSent = 3, kKbSysReq = 4;

using Sense = std::array<uint8_t, 4>;

struct FieldEntry {
  int start = 0;
  int length = 0;
  uint16_t ffw = 0;
  int next = 0;
  bool transparent = false;
  bool edgeTrigger = false;
  bool cursorSelect = false;
  int row = -1;

  int last() const { return start + length - 1; }
  bool contains(int address) const { return address >= start && address < start + length; }
  bool bypass() const { return (ffw & kFfwBypass) != 0; }
  bool mdt() const { return (ffw & kFfwMdt) != 0; }
  uint16_t shift() const { return ffw & kFfwShiftMask; }
  bool signedNumeric() const { return shift() == kShiftSigned; }
  uint16_t adjust() const { return ffw & kFfwAdjustMask; }
};

// One run of cells the painter hands to the terminal window.
struct CellRun {
  int column = 1, row = 1;  // from 1
  std::vector<uint16_t> cells;
  uint32_t foreground = 0, background = 0;  // COLORREF
  int highlight = 0;
};

// What the session, the data stream and the keyboard need of their control. Every member has a
// harmless default, so the engine runs headless in tests and fuzzing.
class CFwsHost {
 public:
  virtual ~CFwsHost() = default;
  virtual bool TraceOn(int category);
  // Writes one framed record (header and data, without IAC EOR); answers the bytes written
  // including the end-of-record mark, or -1 when the connection failed.
  virtual int WriteRecord(const uint8_t *data, size_t length) {
    (void)data;
    return static_cast<int>(length) + 2;
  }
  virtual void WriteError() {}
  virtual void KeyboardLock(bool system) { (void)system; }
  virtual void KeyboardUnlock() {}
  // The control's keyboard indicator cleared (system request entered from the locked state).
  virtual void KeyboardIndicatorOff() {}
  virtual void Alarm() {}
  virtual void MessageOn() {}
  virtual void MessageOff() {}
  virtual void InsertOn() {}
  virtual void InsertOff() {}
  virtual void ClearWindow() {}
  // The session's size changed: the window follows it.
  virtual void ScreenSizeChanged() {}
  // The caret goes to a row and column (from 1).
  virtual void MoveCaret(int row, int column) { (void)row, (void)column; }
  virtual void PaintRun(const CellRun &run) { (void)run; }
  virtual void Refresh() {}
  virtual bool NotAnEmulator() { return false; }
  virtual int EmulationIndex() { return 2; }
  virtual bool ShowAttributes() { return false; }
  virtual bool FieldDots() { return false; }
  virtual void SaveHistory() {}
  // Colours of a colour-table entry (31 ... 63); the default table when the host has none.
  virtual void EntryColours(int entry, uint32_t *foreground, uint32_t *background, int *highlight);
};

class CFwsSession;

class CFieldTable {
 public:
  CFieldTable(CFwsSession *session, int rows, int columns);

  void SetErrorLine(int row, int columns);
  void Clear(int rows);
  // -1 (sense set), 0 added, 1 added at address 0, 2 ends on the last address or FFW replaced.
  int AddField(uint16_t ffw, int length, int resequence, bool transparent, bool edgeTrigger, bool cursorSelect,
               Sense *sense);
  FieldEntry *FindField(int address);
  FieldEntry *NextField(int address, bool skipBypass);
  FieldEntry *PrevField(int address, bool skipBypass);
  void ResetReadOrder();
  FieldEntry *NextReadField(bool clearMdt, bool skipBypass);
  FieldEntry *NextReadModifiedField(bool clearMdt, bool skipBypass);
  void SetModified(FieldEntry *entry, bool on);
  int IndexOf(const FieldEntry *entry) const;

  int errorRow = 0;
  FieldEntry errorLine;
  unsigned resequenceStart = 0;
  uint32_t keySwitches = 0;
  bool fieldCursorMode = false;
  std::vector<FieldEntry> entries;  // count = entries.size(), at most kMaxFields
  int navIndex = 0;
  int readIndex = 0;
  int modified = 0;
  CFwsSession *session = nullptr;

  int count() const { return static_cast<int>(entries.size()); }

 private:
  FieldEntry *NextRead(bool clearMdt, bool skipBypass, bool modifiedOnly);
  std::vector<bool> m_returned;
};

// -1 runs past the screen, 1 starts at 0, 2 ends on the last address, 0 otherwise.
int CheckFieldExtent(int start, int rows, int columns, int length);

class CFwsSession {
 public:
  explicit CFwsSession(CFwsHost *host);
  ~CFwsSession();
  CFwsSession(const CFwsSession &) = delete;
  CFwsSession &operator=(const CFwsSession &) = delete;

  void ResetDefaults();
  void Reset();
  void ClearBuffer();
  FieldEntry *FieldAt(int address);
  void LockKeyboard(bool system);
  void UnlockKeyboard();
  void SaveErrorLine();
  void RestoreErrorLine();
  void ShowErrorLineText(const uint8_t *text, int n);
  // Paints buffer addresses first ... last into cell runs (the presentation's painter).
  void RepaintRange(int first, int last);
  void RepaintField(const FieldEntry *field);
  void RepaintAll() { RepaintRange(0, lastAddress); }
  void SetSize(int columns, int rows);
  // Size of the emulation's screen before the first clear.
  void SizeFromEmulation();

  // Receive buffer: room for the next read, and the bytes assembled so far.
  uint8_t *ReceiveTail() { return receive.data() + readPos; }
  size_t ReceiveRoom() const { return receive.size() - readPos; }
  // Grows the receive buffer by up to 8,192 bytes within the cap; false at the cap.
  bool GrowReceive();
  void EmptyReceive() { readPos = 0; }

  bool HasBuffer() const { return !display.empty(); }
  int Columns() const { return curSize[0]; }
  int Rows() const { return curSize[1]; }
  int AddressOf(int row, int column) const { return (row - 1) * curSize[0] + (column - 1); }
  int RowOf(int address) const { return address / curSize[0] + 1; }
  int ColumnOf(int address) const { return address % curSize[0] + 1; }

  CFwsHost *host;
  CFwsHost defaultHost;
  int curSize[2] = {0, 0};  // columns, rows
  unsigned lastOrder = 0;
  int currentAddress = 0;
  int insertCursor = -1;
  int pendingCursor = -1;
  int pendingAid = 0;
  unsigned pendingRead = 0;
  uint8_t readCC1 = 0, readCC2 = 0;
  int invited = 1;
  int keyboardState = kKbLocked;
  int savedKeyboardState = kKbLocked;
  int insertMode = 0;
  int repaintPending = 0;
  std::vector<uint8_t> display;
  int lastAddress = -1;
  size_t recordEnd = 0;  // offset of the record end in the receive buffer
  std::vector<uint8_t> keptErrorLine;
  bool hasKeptErrorLine = false;
  std::vector<uint8_t> receive;
  size_t readPos = 0;  // next byte to interpret (while receiving: next free byte)
  std::unique_ptr<CFieldTable> table;
  FieldEntry *currentField = nullptr;
  int port = 23;
  std::string hostName;
  CellRun paintRun;  // the painter's run, kept so that painting allocates nothing once warm
  const uint16_t *charTable = nullptr;     // EBCDIC code -> Unicode, or null
  const uint16_t *reverseTable = nullptr;  // Unicode -> EBCDIC code, or null
};

}  // namespace emu5250
