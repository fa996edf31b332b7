// The session record: sizes, reset, the display buffer, the keyboard state and the error line.
#include "ite/emu5250/session.h"

#include <algorithm>
#include <cstring>

#include "util/trace.h"

namespace emu5250 {

// Keeps one session's display buffer, field table and keyboard state, and calls the host for locks
// and refreshes. Construction sets defaults and a size but allocates neither display nor table;
// Reset creates both, and the error-line methods return early until then. SaveErrorLine,
// ShowErrorLineText and RestoreErrorLine work on the same screen row and share one kept copy of
// it.
bool CFwsHost::TraceOn(int category) { return (TraceGetMask() & category) != 0; }

namespace {
// Screen of each emulation before the first clear: 80 x 24, 132 x 27, 80 x 24.
void EmulationSize(int index, int *columns, int *rows) {
  if (index == 1) *columns = 132, *rows = 27;
  else *columns = 80, *rows = 24;
}
}  // namespace

// A null host falls back to the record's own defaultHost, so the other methods can call host
// unchecked.
CFwsSession::CFwsSession(CFwsHost *h) : host(h ? h : &defaultHost) { ResetDefaults(); }

CFwsSession::~CFwsSession() = default;

void CFwsSession::SizeFromEmulation() { EmulationSize(host->EmulationIndex(), &curSize[0], &curSize[1]); }

void CFwsSession::ResetDefaults() {
  SizeFromEmulation();
  invited = 1;
  lastOrder = 0;
  currentAddress = 0;
  insertCursor = pendingCursor = -1;
  pendingAid = 0;
  pendingRead = 0;
  readCC1 = readCC2 = 0;
  port = 23;
  hostName.clear();
  charTable = reverseTable = nullptr;
}

// The lower bound of 1 keeps RowOf and ColumnOf from dividing by zero. The display and table keep
// their old size until Reset.
void CFwsSession::SetSize(int columns, int rows) {
  curSize[0] = std::clamp(columns, 1, kMaxColumns);
  curSize[1] = std::clamp(rows, 1, kMaxRows);
}

void CFwsSession::Reset() {
  // currentField may point into the old table, so the two are dropped together.
  table.reset();
  currentField = nullptr;
  keptErrorLine.clear();
  hasKeptErrorLine = false;
  SetSize(curSize[0], curSize[1]);
  table = std::make_unique<CFieldTable>(this, Rows(), Columns());
  display.assign(static_cast<size_t>(Rows()) * Columns(), 0);
  if (receive.empty()) receive.assign(kReceiveInitial, 0);
  lastAddress = Rows() * Columns() - 1;
  ClearBuffer();
  currentAddress = 0;
  insertCursor = pendingCursor = -1;
  pendingAid = 0;
  pendingRead = 0;
  readCC1 = readCC2 = 0;
  insertMode = 0;
  repaintPending = 0;
  lastOrder = 0;
  invited = 1;
  LockKeyboard(true);
}

void CFwsSession::ClearBuffer() {
  std::fill(display.begin(), display.end(), 0);
  if (!display.empty()) display[0] = 0x20;
}

// Goes from 8192 to 65536 bytes in seven steps, then answers false. Resizing can move the storage,
// so ReceiveTail must be asked again afterwards.
bool CFwsSession::GrowReceive() {
  if (receive.size() >= kReceiveCap) return false;
  receive.resize(std::min(kReceiveCap, receive.size() + kReceiveInitial), 0);
  return true;
}

FieldEntry *CFwsSession::FieldAt(int address) {
  if (!table) return nullptr;
  if (keyboardState == kKbSysReq && table->errorLine.contains(address)) return &table->errorLine;
  return table->FindField(address);
}

// Only the unlocked state becomes locked; error, help and system-request states stay as they are.
// The host is told either way.
void CFwsSession::LockKeyboard(bool system) {
  if (keyboardState == kKbUnlocked) keyboardState = kKbLocked;
  host->KeyboardLock(system);
}

void CFwsSession::UnlockKeyboard() {
  if (keyboardState == kKbLocked) keyboardState = kKbUnlocked;
  host->KeyboardUnlock();
}

namespace {
// First address of the error line's row, clamped into the buffer.
int ErrorRowStart(const CFwsSession &s) {
  const int row = s.table ? std::clamp(s.table->errorRow, 1, s.Rows()) : s.Rows();
  return (row - 1) * s.Columns();
}
}  // namespace

void CFwsSession::SaveErrorLine() {
  if (!HasBuffer()) return;
  const int first = ErrorRowStart(*this);
  // A second save before a restore keeps the first copy, so a displayed message does not replace
  // the saved row.
  if (!hasKeptErrorLine) {
    keptErrorLine.assign(display.begin() + first, display.begin() + first + Columns());
    hasKeptErrorLine = true;
  }
  std::fill(display.begin() + first, display.begin() + first + Columns(), 0);
  RepaintRange(first, first + Columns() - 1);
  host->Refresh();
}

void CFwsSession::RestoreErrorLine() {
  if (!hasKeptErrorLine || !HasBuffer()) return;
  const int first = ErrorRowStart(*this);
  // The width may have changed since the save, so the copy stops at the shorter of the two rows.
  const size_t n = std::min<size_t>(keptErrorLine.size(), static_cast<size_t>(Columns()));
  std::copy(keptErrorLine.begin(), keptErrorLine.begin() + n, display.begin() + first);
  RepaintRange(first, first + Columns() - 1);
  host->Refresh();
  keptErrorLine.clear();
  hasKeptErrorLine = false;
}

void CFwsSession::ShowErrorLineText(const uint8_t *text, int n) {
  if (!HasBuffer()) return;
  const int first = ErrorRowStart(*this);
  std::fill(display.begin() + first, display.begin() + first + Columns(), 0);
  const int count = std::clamp(n, 0, Columns());
  if (count > 0) std::memcpy(display.data() + first, text, count);
  RepaintRange(first, first + Columns() - 1);
  host->Refresh();
}

}  // namespace emu5250
