// The 5250 keyboard: state machine over the keyboard states, cursor movement, typing, field
// exits, editing keys and operator errors.
#include "ite/emu5250/input.h"

#include <algorithm>
#include <cstring>

#include "ite/emu5250/present.h"
#include "util/trace.h"

namespace emu5250 {

namespace {
// Text already in a field is EBCDIC and is compared with these bytes, while IsDigit and IsLetter
// below take the key's character code before ToEbcdic has converted it.
constexpr uint8_t kEbBlank = 0x40, kEbMinus = 0x60, kEbPlus = 0x4E, kEbPeriod = 0x4B;
constexpr uint8_t kEbZero = 0xF0, kEbGreater = 0x6E, kEbQuestion = 0x6F;
constexpr uint8_t kSO = 0x0E, kSI = 0x0F;

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }
// The upper half takes the accented Latin-1 letters and leaves out 0xD7 and 0xF7, the
// multiplication and division signs, which lie among them.
bool IsLetter(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
bool IsFieldExitKey(int k) { return k == keys::FieldPlus || k == keys::FieldMinus || k == keys::FieldExit; }
}  // namespace

bool CInput::IsAidKey(int k) {
  return k == keys::Help || k == keys::CPrint || (k >= keys::F1 && k <= keys::PA3) || k == keys::Clear ||
         k == keys::Attention || k == keys::TestRequest || k == keys::SysRequest ||
         (k >= keys::Enter && k <= keys::RollDown) || k == keys::RecordBackspace || k == keys::Print;
}

// ProcessKey lets only these keys through when the cursor is outside an input field. The 1120 ...
// 1178 range is what makes Enter and the function keys work anywhere on the screen.
bool CInput::IsNavigationKey(int k) {
  return k == keys::Tab || (k >= keys::Up && k <= keys::Home) || k == keys::Delete || k == keys::CPrint ||
         k == keys::Backspace || k == keys::HelpName || (k >= 1120 && k <= 1178);
}

// Only a null counts as unfilled; a typed blank (0x40) is data. A wholly empty field also answers
// true, so callers test for emptiness themselves.
bool CInput::PartlyFilled(const FieldEntry *f) const {
  for (int a = f->start; a <= f->last() && a < static_cast<int>(s->display.size()); ++a)
    if (s->display[a] == 0) return true;
  return false;
}

int CInput::DbcsAdjust(int a, int direction) const {
  // The second byte of a double-byte character is never a cursor position: inside a span it
  // stands at an even distance from the shift-out.
  const int row0 = (a / s->Columns()) * s->Columns();
  // The scan runs back to the row's start and ends at a shift-in or an attribute, which mean that
  // no span is open. With a shift-out at 10 and a character at 11 and 12, address 12 is at
  // distance 2 and becomes 13 for direction 1 or 11 for direction -1.
  for (int p = a - 1; p >= row0; --p) {
    const uint8_t b = s->display[p];
    if (b == kSI || IsAttribute(b)) break;
    if (b == kSO) {
      if ((a - p) % 2 == 0) a += direction;
      break;
    }
  }
  // The step off a second byte can pass either end of the screen, so the wrap comes after it.
  if (a < 0) a = s->lastAddress;
  if (a > s->lastAddress) a = 0;
  return a;
}

// Keeps address, current field and caret in step. The address is clamped, not wrapped, so callers
// that want wrap-around do it first; the field is looked up after the double-byte adjustment
// because that can change the address.
void CInput::MoveCursor(int address, int direction) {
  if (!s->HasBuffer()) return;
  address = std::clamp(address, 0, s->lastAddress);
  s->currentAddress = DbcsAdjust(address, direction);
  s->currentField = s->FieldAt(s->currentAddress);
  host->MoveCaret(s->RowOf(s->currentAddress), s->ColumnOf(s->currentAddress));
  host->Refresh();
}

// The column counts from 0 and the row from the bottom: on a 24-row screen rowFromBottom 0 is row
// 24 and 23 is row 1. Values outside the screen go to its nearest edge.
void CInput::MoveCursorToCell(int column, int rowFromBottom) {
  if (!s->HasBuffer()) return;
  column = std::clamp(column, 0, s->Columns() - 1);
  const int row = std::max(1, std::min(s->Rows(), s->Rows() - rowFromBottom));
  MoveCursor(s->AddressOf(row, column + 1));
}

// The code must be four decimal digits; each becomes an EBCDIC digit, so "0014" is written as F0
// F0 F1 F4 between the two fixed bytes. The error line is saved before it is overwritten, so that
// ErrorReset can put it back.
void CInput::ShowOperatorError(const char *code) {
  s->keyboardState = kKbError;
  s->LockKeyboard(true);
  s->SaveErrorLine();
  uint8_t text[6] = {0x28, 0, 0, 0, 0, 0x20};
  for (int i = 0; i < 4; ++i) text[1 + i] = static_cast<uint8_t>(0xF0 + (code[i] - '0'));
  s->ShowErrorLineText(text, 6);
  host->Alarm();
}

// Answers true when the cursor must stay, with the error already shown, so callers just return. A
// field with row >= 0 is the error-line pseudo-field and is exempt, and a target inside the same
// field is not leaving it.
bool CInput::RefuseLeave(int target) {
  FieldEntry *f = s->currentField;
  if (!f || f->row >= 0 || f->adjust() != kAdjustMandatoryFill) return false;
  if (target >= 0 && f->contains(target)) return false;
  if (!PartlyFilled(f)) return false;
  // An untouched mandatory-fill field may be left; one that was begun must be filled.
  bool empty = true;
  for (int a = f->start; a <= f->last(); ++a)
    if (s->display[a] != 0) empty = false;
  // The modified flag counts as begun too: a field that was typed into and then deleted back to
  // nulls is still refused.
  if (empty && !f->mdt()) return false;
  ShowOperatorError("0014");
  return true;
}

// Unlike Tab, this does not ask RefuseLeave. When no field accepts input the cursor stays where it
// is.
void CInput::NextFieldFrom(int address) {
  if (FieldEntry *f = s->table->NextField(address, true)) MoveCursor(f->start);
}

// NextField wraps past the last entry, so with a single input field Tab returns to that field's
// own start, which RefuseLeave permits.
void CInput::Tab() {
  FieldEntry *f = s->table->NextField(s->currentAddress, true);
  if (!f) return;
  if (RefuseLeave(f->start)) return;
  MoveCursor(f->start);
}

// PrevField starts at the entry before the one holding the cursor, so from the middle of a field
// this goes to the previous field's start, not to the field's own.
void CInput::BackTab() {
  FieldEntry *f = s->table->PrevField(s->currentAddress, true);
  if (!f) return;
  if (RefuseLeave(f->start)) return;
  MoveCursor(f->start, -1);
}

void CInput::UpDown(int delta) {
  int row = s->RowOf(s->currentAddress) + delta;
  if (row < 1) row = s->Rows();
  if (row > s->Rows()) row = 1;
  int target = s->AddressOf(row, s->ColumnOf(s->currentAddress));
  // In field cursor mode a target that is no open input field is replaced by the start of the
  // nearest one in the search order, forward for down and backward for up.
  if (s->table->fieldCursorMode) {
    FieldEntry *f = s->table->FindField(target);
    if (!f || f->bypass()) {
      FieldEntry *g = delta > 0 ? s->table->NextField(target, true) : s->table->PrevField(target, true);
      if (g) target = g->start;
    }
  }
  if (RefuseLeave(target)) return;
  MoveCursor(target, delta);
}

void CInput::LeftRight(int delta) {
  int target = s->currentAddress + delta;
  // Field cursor mode matters only at a field's edges: left from the first position goes to the
  // previous field's last, right from the last position to the next field's start. Elsewhere the
  // cursor moves one cell.
  if (s->table->fieldCursorMode && InputField()) {
    const FieldEntry *f = s->currentField;
    if (delta < 0 && s->currentAddress == f->start) {
      if (FieldEntry *g = s->table->PrevField(f->start, true)) target = g->last();
    } else if (delta > 0 && s->currentAddress == f->last()) {
      if (FieldEntry *g = s->table->NextField(f->start, true)) target = g->start;
    }
  }
  // The ends of the screen join here, because MoveCursor would clamp the address instead.
  if (target < 0) target = s->lastAddress;
  if (target > s->lastAddress) target = 0;
  if (RefuseLeave(target)) return;
  MoveCursor(target, delta);
}

void CInput::Home() {
  int home = s->insertCursor;
  if (home < 0) {
    // No home position given by the host: the first input field, else the screen's start.
    FieldEntry *f = s->table->NextField(-1, true);
    home = f ? f->start : 0;
  }
  // Home pressed with the cursor already at home is sent to the host as Record Backspace.
  if (s->currentAddress == home) {
    ProcessAidKey(keys::RecordBackspace);
    return;
  }
  if (RefuseLeave(home)) return;
  MoveCursor(home);
}

void CInput::DoDelete() {
  if (!InputField()) return ShowOperatorError("0005");
  FieldEntry *f = s->currentField;
  s->table->SetModified(f, true);
  int a = s->currentAddress;
  uint8_t *d = s->display.data();
  // A shift byte is not deleted alone, since that would leave the other end of its span unpaired.
  if (d[a] == kSO || d[a] == kSI) return;
  if (host->TraceOn(kTraceWire)) TraceDump(kTraceWire, "DoDelete Before", d + f->start, f->length);
  int width = 1;
  // Inside a double-byte span a character is two bytes: align to its first byte.
  for (int p = a - 1; p >= f->start; --p) {
    if (d[p] == kSI) break;
    if (d[p] == kSO) {
      width = 2;
      if ((a - p) % 2 == 0) --a;
      break;
    }
  }
  const int last = f->last();
  // The field keeps its length: what follows moves left and nulls enter at the end. In a field at
  // 10 ... 14, deleting one byte at 12 moves 13 and 14 to 12 and 13 and nulls 14.
  if (a + width <= last + 1) {
    std::memmove(d + a, d + a + width, last + 1 - a - width);
    std::memset(d + last + 1 - width, 0, width);
  }
  // An empty double-byte span (shift-out right before shift-in) goes.
  if (width == 2) {
    for (int p = f->start; p < last; ++p)
      if (d[p] == kSO && d[p + 1] == kSI) {
        std::memmove(d + p, d + p + 2, last + 1 - p - 2);
        d[last - 1] = d[last] = 0;
        break;
      }
  }
  if (host->TraceOn(kTraceWire)) TraceDump(kTraceWire, "DoDelete After", d + f->start, f->length);
  s->RepaintField(f);
  host->Refresh();
}

// Moves first and deletes at the new position, so DoDelete judges the place arrived at. From a
// field's first position that is the last position of the previous input field; direction -1 puts
// the cursor on the first byte of a double-byte character.
void CInput::Backspace() {
  int target = s->currentAddress - 1;
  if (InputField() && s->currentAddress == s->currentField->start) {
    FieldEntry *g = s->table->PrevField(s->currentField->start, true);
    if (g) target = g->last();
  }
  if (target < 0) target = s->lastAddress;
  if (RefuseLeave(target)) return;
  MoveCursor(target, -1);
  DoDelete();
}

void CInput::EraseEof() {
  if (!InputField()) return ShowOperatorError("0005");
  FieldEntry *f = s->currentField;
  std::fill(s->display.begin() + s->currentAddress, s->display.begin() + f->last() + 1, 0);
  s->table->SetModified(f, true);
  s->RepaintField(f);
  host->Refresh();
}

void CInput::EraseInput() {
  CFieldTable &t = *s->table;
  t.ResetReadOrder();
  // The read order must be reset first, as each field is returned once per pass. Only modified,
  // non-bypass fields are emptied, and the first argument leaves their modified flags on.
  while (FieldEntry *f = t.NextReadModifiedField(false, true)) {
    std::fill(s->display.begin() + f->start, s->display.begin() + f->last() + 1, 0);
    s->RepaintField(f);
  }
  int home = s->insertCursor;
  if (home < 0) {
    FieldEntry *f = t.NextField(-1, true);
    home = f ? f->start : 0;
  }
  MoveCursor(home);
}

// The whole rest of the field is filled, not just the cursor position. Tab follows the fill, so a
// mandatory-fill field with nulls before the cursor still holds the cursor with error 0014.
void CInput::DupOrMark(int key) {
  if (!InputField()) return ShowOperatorError("0005");
  FieldEntry *f = s->currentField;
  if (!(f->ffw & kFfwDup)) return ShowOperatorError("0019");
  s->table->SetModified(f, true);
  std::fill(s->display.begin() + s->currentAddress, s->display.begin() + f->last() + 1,
            key == keys::Dup ? 0x1C : 0x1E);
  s->RepaintField(f);
  Tab();
}

void CInput::CursorSelect() {
  if (!InputField()) return ShowOperatorError("0005");
  FieldEntry *f = s->currentField;
  if (f->ffw & kFfwExitRequired) return ShowOperatorError("0036");
  if (!f->cursorSelect) return ShowOperatorError("0037");
  uint8_t &b = s->display[f->start];
  // Any first byte other than the greater-than sign becomes one, so a blank field is selected by
  // the first press and the second shows a question mark.
  b = b == kEbGreater ? kEbQuestion : kEbGreater;
  s->RepaintRange(f->start, f->start);
  host->Refresh();
}

void CInput::ErrorReset() {
  if (s->insertMode) {
    s->insertMode = 0;
    host->InsertOff();
  }
  s->keyboardState = kKbUnlocked;
  s->UnlockKeyboard();
  s->RestoreErrorLine();
}

// Borrows the error line as an entry field. The state is saved for EndSystemRequest, and the
// line's contents before anything is written on it. On a 24 by 80 screen the field starts at 1841,
// 0x34 goes to 1840, and 1840 ... 1919 is repainted.
void CInput::EnterSystemRequest() {
  s->savedKeyboardState = s->keyboardState;
  if (s->keyboardState == kKbLocked) host->KeyboardIndicatorOff();
  s->keyboardState = kKbSysReq;
  FieldEntry &e = s->table->errorLine;
  s->SaveErrorLine();
  const int first = e.start - 1;
  if (first >= 0 && first < static_cast<int>(s->display.size())) s->display[first] = 0x34;
  s->RepaintRange(first, first + s->Columns() - 1);
  s->currentAddress = std::clamp(e.start, 0, s->lastAddress);
  s->currentField = &e;
  host->MoveCaret(s->RowOf(s->currentAddress), s->ColumnOf(s->currentAddress));
  host->Refresh();
}

void CInput::EndSystemRequest() {
  s->keyboardState = s->savedKeyboardState;
  // The keyboard is locked or unlocked again to match the restored state, because entering may
  // have switched the indicator off.
  if (s->keyboardState == kKbLocked) s->LockKeyboard(true);
  else if (s->keyboardState == kKbUnlocked) s->UnlockKeyboard();
  int home = s->insertCursor;
  if (home < 0) {
    FieldEntry *f = s->table->NextField(-1, true);
    home = f ? f->start : 0;
  }
  // The line is restored before the cursor moves, since MoveCursor reads the display around its
  // target to find double-byte spans.
  s->RestoreErrorLine();
  MoveCursor(home);
}

// The order of the tests decides which keys work in which state. False means only that there is no
// buffer or table; a refused key still answers true.
bool CInput::ProcessKey(int key) {
  TraceLog(0x100, "%s, key: %u\n", "CInput::ProcessKey", static_cast<unsigned>(key));
  if (!s->HasBuffer() || !s->table) return false;
  // The host may have moved the address with data since the cursor was placed: the cursor is
  // where the address is, and the current field the one that holds it.
  s->currentAddress = std::clamp(s->currentAddress, 0, s->lastAddress);
  s->currentField = s->FieldAt(s->currentAddress);
  const int state = s->keyboardState;
  if (state == kKbSysReq) {
    TraceLog(0x100, "%s, state is sysreq\n", "CInput::ProcessKey");
    // Enter is tested before the AID keys, being one of them. The request is sent first because
    // EndSystemRequest puts the saved line back over what was typed.
    if (key == keys::Enter) {
      ds->SendSystemRequest();
      EndSystemRequest();
      return true;
    }
    if (key == keys::ErrorReset) {
      EndSystemRequest();
      return true;
    }
    if (IsAidKey(key) || IsFieldExitKey(key)) {
      ShowOperatorError("0006");
      return true;
    }
    switch (key) {
      case keys::Tab:
      case keys::Up:
      case keys::Down:
      case keys::Left:
      case keys::Right:
      case keys::Home:
      case keys::Insert:
      case keys::Delete:
      case keys::Backspace:
      case keys::BackTab:
      case keys::EraseEof:
      case keys::EndOfField: ExecuteUnlocked(key); return true;
      default: break;
    }
    if (IsNavigationKey(key)) {
      host->Alarm();
      return true;
    }
    ProcessFieldKey(key);
    return true;
  }
  // This and the next two tests stand before the lock check, so a locked keyboard can still send
  // System Request, Attention and Test Request. System Request is not taken in the error state.
  if (key == keys::SysRequest && (state == kKbLocked || state == kKbUnlocked)) {
    TraceLog(0x100, "%s, state is locked or unlocked with sysreq key\n", "CInput::ProcessKey");
    EnterSystemRequest();
    return true;
  }
  if (key == keys::Attention) {
    ds->SendAttention();
    return true;
  }
  if (key == keys::TestRequest) {
    ds->SendTestRequest();
    return true;
  }
  if (state == kKbLocked || state == kKbHelpSent) {
    host->Alarm();
    return true;
  }
  if (state == kKbError) {
    if (key == keys::Help) ds->SendHelpRequest();
    else if (key == keys::ErrorReset) ErrorReset();
    else host->Alarm();
    return true;
  }
  TraceLog(0x100, "%s, state is unlocked\n", "CInput::ProcessKey");
  // Insert mode ends with any key that leaves the field or sends to the host.
  if (s->insertMode && (IsAidKey(key) || IsFieldExitKey(key))) {
    s->insertMode = 0;
    host->InsertOff();
  }
  if (!InputField() && !IsNavigationKey(key)) {
    ShowOperatorError("0005");
    return true;
  }
  if (IsAidKey(key)) {
    ProcessAidKey(key);
    return true;
  }
  switch (key) {
    case keys::KpMinus: key = '-'; break;
    case keys::KpStar: key = '*'; break;
    case keys::KpPlus: key = '+'; break;
    case keys::KpSlash: key = '/'; break;
    default: break;
  }
  if (!ExecuteUnlocked(key)) {
    // What is left of this range is neither a command nor an AID key, such as 1147. It is dropped
    // here, or ProcessFieldKey would take its number for a character.
    if (key >= 1120 && key <= 1178) return true;
    if (key == keys::HelpName) return true;
    ProcessFieldKey(key);
  }
  return true;
}

// Shared by the unlocked and system request states. False tells the caller that the key is no
// command and may be a character.
bool CInput::ExecuteUnlocked(int key) {
  TraceLog(0x100, "%s, executing key at line %d\n", "CInput::ProcessKey", key);
  switch (key) {
    case keys::Tab: Tab(); return true;
    case keys::BackTab: BackTab(); return true;
    case keys::Up: UpDown(-1); return true;
    case keys::Down: UpDown(1); return true;
    case keys::Left: LeftRight(-1); return true;
    case keys::Right: LeftRight(1); return true;
    case keys::Home: Home(); return true;
    case keys::Insert:
      s->insertMode = !s->insertMode;
      if (s->insertMode) host->InsertOn();
      else host->InsertOff();
      return true;
    case keys::Delete: DoDelete(); return true;
    case keys::Backspace: Backspace(); return true;
    case keys::EraseInput: EraseInput(); return true;
    case keys::EraseEof: EraseEof(); return true;
    case keys::CursorSelect: CursorSelect(); return true;
    case keys::FieldPlus:
    case keys::FieldMinus:
    case keys::FieldExit: DoFieldExits(key); return true;
    case keys::FieldMark:
    case keys::Dup: DupOrMark(key); return true;
    case keys::ErrorReset: return true;
    case keys::EndOfField:
      if (!InputField()) ShowOperatorError("0005");
      else MoveCursor(s->currentField->last());
      return true;
    default: return false;
  }
}

// The keyboard locks before the checks. A failed check turns the lock into the error state, which
// ErrorReset clears, and nothing is sent.
void CInput::ProcessAidKey(int key) {
  s->keyboardState = kKbLocked;
  s->LockKeyboard(true);
  // Only Enter and F1 ... F24 need complete fields; other keys, AutoEnter and EdgeTrigger among
  // them, go straight to the send.
  if (key == keys::Enter || (key >= keys::F1 && key <= keys::F24)) {
    FieldEntry *f = s->currentField;
    if (f && f->row < 0 && f->adjust() == kAdjustMandatoryFill && PartlyFilled(f)) {
      bool empty = true;
      for (int a = f->start; a <= f->last(); ++a)
        if (s->display[a] != 0) empty = false;
      if (!empty || f->mdt()) return ShowOperatorError("0014");
    }
    host->SaveHistory();
    CFieldTable &t = *s->table;
    t.ResetReadOrder();
    // Bypass fields are included and modified flags kept. The first mandatory-enter field still
    // unmodified, in read order, gets the cursor and stops the send.
    while (FieldEntry *g = t.NextReadField(false, false)) {
      if ((g->ffw & kFfwMandatoryEnter) && !g->mdt()) {
        MoveCursor(g->start);
        return ShowOperatorError("0021");
      }
    }
  }
  // The key is stored before ProcessRead is called, which takes no argument.
  s->pendingAid = key;
  TraceLog(kTraceWire, "Got Aid key %x\n", key);
  ds->ProcessRead();
}

// In a field at 10 ... 15 with "12" at 10 and 11 and zero fill, end is 11 and shift 4: the digits
// move to 14 and 15, 10 ... 13 are nulled and then filled, giving 000012. The last position of a
// signed field is the sign's and stays out of it.
void CInput::RightAdjust(int first, int last, uint16_t ffw, uint8_t fill) {
  TraceLog(0x100, "%s\n", "CInput::RightAdjust");
  if ((ffw & kFfwShiftMask) == kShiftSigned) --last;
  if (last < first) return;
  uint8_t *d = s->display.data();
  int end = -1;
  for (int a = last; a >= first; --a)
    if (d[a] != 0 && d[a] != kEbBlank) {
      end = a;
      break;
    }
  if (end < 0) {
    std::memset(d + first, fill, last - first + 1);
    return;
  }
  if (end < last) {
    const int shift = last - end;
    TraceLog(0x100, "%s - length: %d\n", "CInput::RightAdjust", shift);
    std::memmove(d + first + shift, d + first, end - first + 1);
    std::memset(d + first, 0, shift);
  }
  // Leading blanks are replaced as well as nulls, up to the first data byte; blanks inside the
  // data stay.
  for (int a = first; a <= last && (d[a] == 0 || d[a] == kEbBlank); ++a) d[a] = fill;
}

void CInput::AutoSend(const FieldEntry *f) {
  // With no read pending one is set up here, so that the automatic send has a read to answer.
  if (s->pendingRead == 0) {
    s->pendingRead = 0x52;
    s->readCC1 = 0x40;
    s->readCC2 = 0;
  }
  // Auto-enter wins over edge trigger when a field has both. Plain Enter goes through the
  // mandatory field checks of ProcessAidKey; the other two keys skip them.
  if (f->edgeTrigger && !(f->ffw & kFfwAutoEnter)) ProcessAidKey(keys::EdgeTrigger);
  else ProcessAidKey(f->cursorSelect ? keys::AutoEnter : keys::Enter);
}

void CInput::DoFieldExits(int key) {
  TraceLog(0x100, "%s\n", "CInput::DoFieldExits");
  FieldEntry *f = s->currentField;
  if (!f || f->bypass()) return ShowOperatorError("0005");
  const uint16_t shift = f->shift();
  const bool numeric = shift == kShiftNumeric || shift == kShiftDigits;
  if (key == keys::FieldMinus && !numeric && shift != kShiftSigned) return ShowOperatorError("0016");
  if ((f->ffw & kFfwMandatoryEnter) && !f->mdt()) {
    MoveCursor(f->start);
    return ShowOperatorError("0021");
  }
  const int last = f->last();
  const int cursor = s->currentAddress;
  const bool mandatoryFill = f->adjust() == kAdjustMandatoryFill;
  // A mandatory-fill field can be exited from its first position, which empties it, but not from
  // further inside.
  if (mandatoryFill && cursor != f->start && cursor <= last) return ShowOperatorError("0017");
  uint8_t *d = s->display.data();
  // Field Minus marks the field's last digit negative. The digit is the last one left once the
  // exit has nulled the positions from the cursor on; it is checked before anything changes.
  const bool nulls = cursor <= last && (!mandatoryFill || cursor == f->start);
  const int dataEnd = nulls ? cursor - 1 : last;
  int digit = -1;
  for (int p = dataEnd; p >= f->start; --p)
    if (d[p] != 0) {
      digit = p;
      break;
    }
  if (key == keys::FieldMinus && numeric && digit >= 0) {
    const uint8_t b = d[digit];
    if (b == kEbPlus || b == kEbMinus || b == kEbPeriod || b == kEbBlank) return ShowOperatorError("0026");
  }
  s->table->SetModified(f, true);
  if (nulls) std::fill(d + cursor, d + last + 1, 0);
  // Adjustment precedes the negative mark, so the backward search below finds the digit at its
  // final place.
  if (f->adjust() == kAdjustZero || f->adjust() == kAdjustBlank)
    RightAdjust(f->start, last, f->ffw, f->adjust() == kAdjustZero ? kEbZero : kEbBlank);
  if (key == keys::FieldMinus && numeric) {
    for (int p = last; p >= f->start; --p)
      if (d[p] != 0) {
        // The zone half of the byte is replaced and the digit kept: F3 becomes D3, a negative 3.
        d[p] = static_cast<uint8_t>((d[p] & 0x0F) | 0xD0);
        break;
      }
  }
  if (shift == kShiftSigned) {
    // After a zero fill this second pass changes nothing, since zeros count as data; otherwise it
    // fills with blanks. The sign position is written last, a minus or a blank.
    RightAdjust(f->start, last, f->ffw, kEbBlank);
    d[last] = key == keys::FieldMinus ? kEbMinus : kEbBlank;
  }
  s->RepaintField(f);
  host->Refresh();
  if (f->ffw & kFfwAutoEnter) return AutoSend(f);
  if (f->edgeTrigger) return AutoSend(f);
  NextFieldFrom(cursor);
}

// Every check comes before the first change to the display, so a refused key leaves the field and
// its modified flag as they were.
void CInput::ProcessFieldKey(int key) {
  FieldEntry *f = s->currentField;
  const int a = s->currentAddress;
  if (s->keyboardState == kKbSysReq) {
    if (f != &s->table->errorLine || !f->contains(a)) return ShowOperatorError("0005");
  }
  if (!f || f->bypass()) return ShowOperatorError("0005");
  if (a > f->last()) {
    TraceLog(0x100, "Entered eof for fer\n");
    return ShowOperatorError("0018");
  }
  if (f->shift() == kShiftIo) return ShowOperatorError("0004");
  unsigned ch = static_cast<unsigned>(key);
  // Three ranges of key codes are sorted out: bit 0x4000 marks a character in the low 14 bits
  // (0x4041 is 0x41), 256 ... 454 are ignored, and 512 ... 1119 lose bit 0x200 (0x241 is 0x41).
  if (ch & 0x4000) ch &= 0x3FFF;
  else if (ch >= 256 && ch <= 454) return;
  else if (ch >= 512 && ch <= 1119) ch &= ~0x200u;
  const uint16_t shift = f->shift();
  if (shift == kShiftAlpha && !(IsLetter(ch) || ch == ' ' || ch == ',' || ch == '-' || ch == '.'))
    return ShowOperatorError("0008");
  if ((shift == kShiftDigits || shift == kShiftSigned) && !IsDigit(ch)) return ShowOperatorError("0010");
  if (shift == kShiftNumeric && !(IsDigit(ch) || ch == ' ' || ch == '+' || ch == ',' || ch == '-' || ch == '.'))
    return ShowOperatorError("0009");
  // The last position of a signed field is kept for the sign, which DoFieldExits writes.
  if (shift == kShiftSigned && a == f->last()) return ShowOperatorError("0011");
  // Only a ... z are raised; accented letters keep their case.
  if ((f->ffw & kFfwMonocase) && ch < 128 && ch >= 'a' && ch <= 'z') ch -= 32;
  const uint16_t code = ToEbcdic(*s, ch);
  uint8_t *d = s->display.data();
  bool inSpan = false;
  // The nearest shift byte to the left, within the field, tells whether the cursor is in a
  // double-byte span.
  for (int p = a - 1; p >= f->start; --p) {
    if (d[p] == kSI) break;
    if (d[p] == kSO) {
      inSpan = true;
      break;
    }
  }
  // A double-byte character outside a span brings its own shift-out and shift-in, so it takes four
  // positions.
  const int width = inSpan ? 2 : (code > 0xFF ? 4 : 1);
  uint8_t bytes[4];
  int nbytes = 0;
  if (width == 1) bytes[nbytes++] = static_cast<uint8_t>(code);
  else if (width == 2) bytes[nbytes++] = static_cast<uint8_t>(code >> 8), bytes[nbytes++] = static_cast<uint8_t>(code);
  else
    bytes[nbytes++] = kSO, bytes[nbytes++] = static_cast<uint8_t>(code >> 8), bytes[nbytes++] = static_cast<uint8_t>(code),
    bytes[nbytes++] = kSI;
  const int last = f->last();
  if (s->insertMode) {
    bool room = a + width - 1 <= last;
    // Inserting pushes the field's last positions out, so they must be null. In a field at 10 ...
    // 15 one byte needs 15 empty and a new double-byte character needs 12 ... 15; a field shorter
    // than the width is refused.
    for (int p = last - width + 1; room && p <= last; ++p)
      if (p < f->start || d[p] != 0) room = false;
    if (!room) return ShowOperatorError("0012");
    if (host->TraceOn(kTraceWire)) TraceDump(kTraceWire, "Field Before", d + f->start, f->length);
    std::memmove(d + a + width, d + a, last + 1 - a - width);
    std::memcpy(d + a, bytes, nbytes);
    if (host->TraceOn(kTraceWire)) TraceDump(kTraceWire, "Field After", d + f->start, f->length);
    s->table->SetModified(f, true);
    s->RepaintField(f);
    MoveCursor(a + 1);
    // Insert mode returns here, so the automatic send and the field advance below belong to
    // overtyping.
    return;
  }
  if (a + nbytes - 1 > last) return ShowOperatorError("0012");
  s->table->SetModified(f, true);
  std::memcpy(d + a, bytes, nbytes);
  s->RepaintField(f);
  const int next = a + nbytes;
  const bool passed = next > last;
  // A signed field is full one position early: at 10 ... 15 a digit typed at 14 makes next 15, the
  // sign position.
  const bool onSign = f->signedNumeric() && next == last;
  if (!passed && !onSign) {
    MoveCursor(next);
    return;
  }
  if (f->ffw & kFfwAutoEnter) {
    MoveCursor(last);
    return AutoSend(f);
  }
  if (f->edgeTrigger) {
    MoveCursor(last);
    return AutoSend(f);
  }
  // Signed and adjusted fields wait for a field exit key, because only DoFieldExits signs and
  // adjusts them. The error line is no table entry to advance from.
  const bool stay = (f->ffw & kFfwExitRequired) || f->signedNumeric() || f->adjust() == kAdjustZero ||
                    f->adjust() == kAdjustBlank || s->keyboardState == kKbSysReq || f->row >= 0;
  if (stay) {
    MoveCursor(last);
    return;
  }
  NextFieldFrom(a);
}

}  // namespace emu5250
