// 5250 commands (after ESC) and the orders of Write to Display. Every handler leaves the read
// position on the last byte it consumed; the order loop then steps to the next byte.
#include <algorithm>
#include <cstring>

#include "ite/emu5250/datastream.h"
#include "util/trace.h"

namespace emu5250 {

namespace {
// The set is wider than the orders ProcessData handles: 0x12, for instance, counts as an order,
// has no case there and is refused instead of being stored. 0x00 is no order, so a null lands in
// the buffer as data.
bool IsOrder(uint8_t b) { return (b >= 0x01 && b <= 0x0D) || (b >= 0x10 && b <= 0x1B) || b == 0x1D || b == 0x1F; }
}  // namespace

// With writeContext false this is the top level of a record, where ESC starts a command. With true
// it runs inside ProcessWTD, and ESC ends the write data. A false return means Fail has already
// answered the host, so callers just unwind.
bool CDataStream::ProcessData(bool writeContext) {
  size_t dataStart = s->readPos, dataCount = 0;
  auto dumpData = [&]() {
    if (dataCount && host->TraceOn(kTraceWire))
      TraceDump(kTraceWire, "CDataStream::ProcessData", s->receive.data() + dataStart, static_cast<int>(dataCount));
    dataCount = 0;
  };
  for (; s->readPos < s->recordEnd; ++s->readPos) {
    const uint8_t b = s->receive[s->readPos];
    if (b == kEsc) {
      dumpData();
      // The position stays on the ESC, so that the top-level loop can find it again and run the
      // next command.
      if (writeContext) return true;
      if (!Need(1)) return Fail(kSensePremature);
      ++s->readPos;
      if (!ProcessCommand()) return false;
      continue;
    }
    if (IsOrder(b)) {
      dumpData();
      bool ok;
      switch (b) {
        case 0x01: ok = ProcessSOH(); break;
        case 0x02: ok = ProcessRA(); break;
        case 0x03: ok = ProcessEA(); break;
        case 0x10: ok = ProcessTD(); break;
        case 0x11: ok = ProcessSBA(); break;
        case 0x13: ok = ProcessIC(); break;
        case 0x14: ok = ProcessMC(); break;
        case 0x1D: ok = ProcessStartOfField(); break;
        default:
          TraceLog(kTraceWire, "Got Unsupported order byte %x at %x\n", b, static_cast<unsigned>(s->readPos));
          return Fail(kSenseCommand);
      }
      if (!ok) return false;
      // Set after the handler has run, so while ProcessStartOfField works lastOrder still names
      // the order before it. ProcessRestoreScreen imitates this by storing 0x11 before it adds a
      // field.
      s->lastOrder = b;
      continue;
    }
    if (b == 0xFF) {
      TraceLog(kTraceWire, "ENTERED 0xFF\n");
      continue;
    }
    // The address may be -1 after the special SBA, or one past the end once the last cell is
    // filled. On 80 x 25 a byte at 1999 is stored and moves the address to 2000; the next data
    // byte is then refused, unless an order has moved the address back.
    if (s->currentAddress < 0 || s->currentAddress > s->lastAddress ||
        s->currentAddress >= static_cast<int>(s->display.size())) {
      TraceLog(kTraceWire, "Bad byte was %x\n", b);
      return Fail(kSensePastScreen);
    }
    if (dataCount == 0) dataStart = s->readPos;
    ++dataCount;
    s->display[s->currentAddress++] = b;
    s->repaintPending = 1;
  }
  dumpData();
  s->lastOrder = 0;
  return true;
}

bool CDataStream::ProcessCommand() {
  const uint8_t c = s->receive[s->readPos];
  switch (c) {
    case 0x02: return ProcessSaveScreen();
    case 0x11: return ProcessWTD();
    case 0x12: return ProcessRestoreScreen();
    case 0x20: return ClearUnitAlternate();
    case 0x21: return ProcessWriteError();
    case 0x23: return ProcessRoll();
    case 0x40: ClearUnit(); return true;
    case 0x50: ClearFormatTable(); return true;
    case 0x62:
    case 0x66: return ProcessReadScreen();
    case 0x42:
    case 0x52:
    case 0x82:
    case 0x72:
    case 0x83: return ProcessReadCommand(c);
    case 0xF3: return ProcessWSF();
    default: TraceLog(kTraceWire, "Got unsupported command %x\n", c); return Fail(kSenseCommand);
  }
}

// 0x72 and 0x83 carry no control bytes and are answered at once, without a key. The other reads
// take two control bytes, which are kept because ProcessRead applies them after the reply, and
// then wait for an AID key.
bool CDataStream::ProcessReadCommand(uint8_t command) {
  if (command == 0x72 || command == 0x83) {
    s->pendingRead = command;
    s->readCC1 = s->readCC2 = 0;
    ProcessRead();
    return true;
  }
  if (!Need(2)) return Fail(kSensePremature);
  s->pendingRead = command;
  s->readCC1 = At(1);
  s->readCC2 = At(2);
  s->readPos += 2;
  if (s->pendingAid) ProcessRead();
  return true;
}

bool CDataStream::ProcessSOH() {
  s->LockKeyboard(true);
  if (!Need(1)) return Fail(kSensePremature);
  const int l = At(1);
  if (l < 1 || l > 7) return Fail(kSenseHeader);
  if (!Need(1 + l)) return Fail(kSensePremature);
  // Indexed from 1, so h[i] is the header's i-th byte; bytes the host left out stay zero.
  uint8_t h[8] = {};
  for (int i = 1; i <= l; ++i) h[i] = At(1 + i);
  // The error line must lie on the screen; a row beyond it is refused before anything changes.
  if (l > 3 && h[4] != 0 && h[4] > s->Rows()) return Fail(kSenseHeader);
  s->currentAddress = 0;
  s->pendingCursor = s->insertCursor = -1;
  s->currentField = nullptr;
  s->keyboardState = kKbLocked;
  // Must run before the header values are applied: it creates the table if there is none, and it
  // puts the error line back on the bottom row, which would undo h[4].
  ClearFormatTable();
  CFieldTable &t = *s->table;
  if (h[1] & 0x10) t.fieldCursorMode = true;
  if (l > 2) t.resequenceStart = h[3];
  if (l > 3 && h[4] != 0) t.SetErrorLine(h[4], s->Columns());
  // The three bytes fill a 24-bit word from the top, and CarriesData tests bit (key - F1) of it.
  // F1 is therefore bit 0 of h[7]; h[6] = 0x08 sets bit 11, which makes F12 answer without field
  // data.
  if (l > 4) t.keySwitches = (t.keySwitches & 0x00FFFF) | (static_cast<uint32_t>(h[5]) << 16);
  if (l > 5) t.keySwitches = (t.keySwitches & 0xFF00FF) | (static_cast<uint32_t>(h[6]) << 8);
  if (l > 6) t.keySwitches = (t.keySwitches & 0xFFFF00) | h[7];
  s->readPos += 1 + l;
  return true;
}

bool CDataStream::ProcessRA() {
  if (!Need(3)) return Fail(kSensePremature);
  const int row = At(1), column = At(2);
  const uint8_t ch = At(3);
  if (!ValidRowCol(row, column)) return Fail(kSenseRowCol);
  const int target = s->AddressOf(row, column);
  // The target cell is included. On 80 columns, repeating from address 80 to row 2, column 80
  // (address 159) gives 159 - 80 + 1 = 80 cells. A target equal to the current address fills one
  // cell; an earlier one is refused.
  const int count = target - s->currentAddress + 1;
  if (count < 1) return Fail(kSenseBackwards);
  if (s->currentAddress < 0 || s->currentAddress + count - 1 > s->lastAddress) return Fail(kSensePastEnd);
  TraceLog(kTraceWire, "%s: Repeating 0x%02x at %d (%d %d) %d times \n", "CDataStream::ProcessRA", ch,
           s->currentAddress, row, column, count);
  std::memset(s->display.data() + s->currentAddress, ch, count);
  s->currentAddress += count;
  s->repaintPending = 1;
  s->readPos += 3;
  return true;
}

bool CDataStream::ProcessEA() {
  if (!Need(3)) return Fail(kSensePremature);
  const int row = At(1), column = At(2), l = At(3);
  if (!ValidRowCol(row, column)) return Fail(kSenseRowCol);
  // The length byte counts itself, so l - 1 bytes follow it: l = 2 means four operand bytes in
  // all.
  if (l < 2 || l > 5 || !Need(3 + l - 1)) return Fail(kSensePremature);
  const int target = s->AddressOf(row, column);
  const int count = target - s->currentAddress + 1;
  if (count < 1) return Fail(kSenseBackwards);
  if (s->currentAddress < 0 || s->currentAddress + count - 1 > s->lastAddress) return Fail(kSensePastEnd);
  std::memset(s->display.data() + s->currentAddress, 0, count);
  s->currentAddress += count;
  s->repaintPending = 1;
  s->readPos += 3 + l - 1;
  return true;
}

bool CDataStream::ProcessTD() {
  if (!Need(2)) return Fail(kSensePremature);
  const int l = (At(1) << 8) | At(2);
  if (!Need(2 + l)) return Fail(kSensePremature);
  // The whole run is checked before the first byte is stored, so the loop below needs no bounds
  // test and a refused order changes nothing on the display.
  if (s->currentAddress < 0 || s->currentAddress + l - 1 > s->lastAddress) return Fail(kSensePastEnd);
  TraceLog(kTraceWire, "%s: Transparent Data %d bytes at %d %d ", "CDataStream::ProcessTD", l,
           s->RowOf(s->currentAddress), s->ColumnOf(s->currentAddress));
  if (host->TraceOn(kTraceWire)) TraceDump(kTraceWire, "", s->receive.data() + s->readPos + 3, l);
  for (int i = 0; i < l; ++i) {
    const uint8_t b = At(3 + i);
    // 0xFF in transparent data leaves the position as it was.
    if (b != 0xFF) s->display[s->currentAddress] = b;
    // The address advances over 0xFF too, unlike in ProcessData, where 0xFF takes up no cell.
    ++s->currentAddress;
  }
  s->repaintPending = 1;
  s->readPos += 2 + l;
  return true;
}

bool CDataStream::ProcessSBA() {
  if (!Need(2)) return Fail(kSensePremature);
  const int row = At(1), column = At(2);
  TraceLog(kTraceWire, "%s: SBA to %d %d\n", "CDataStream::ProcessSBA", row, column);
  // Row 1, column 0 is accepted only directly before a Start of Field. Address -1 stands for an
  // attribute in front of the first cell, so the field itself starts at address 0.
  if (row == 1 && column == 0 && Need(3) && At(3) == 0x1D) {
    s->currentAddress = -1;
  } else if (ValidRowCol(row, column)) {
    s->currentAddress = s->AddressOf(row, column);
  } else {
    TraceLog(kTraceWire, "%s: SBA error row = %d col = %d session->m_CurSize = {%d,%d}\n", "CDataStream::ProcessSBA",
             row, column, s->Columns(), s->Rows());
    return Fail(kSenseRowCol);
  }
  s->readPos += 2;
  return true;
}

bool CDataStream::ProcessIC() {
  if (!Need(2)) return Fail(kSensePremature);
  const int row = At(1), column = At(2);
  if (!ValidRowCol(row, column)) return Fail(kSenseRowCol);
  const int a = s->AddressOf(row, column);
  // Besides the pending cursor that MC sets as well, IC records insertCursor, which outlives
  // PlaceCursorAfterUnlock. The caret does not move until CC2 is processed.
  s->currentAddress = s->insertCursor = s->pendingCursor = a;
  s->readPos += 2;
  return true;
}

bool CDataStream::ProcessMC() {
  if (!Need(2)) return Fail(kSensePremature);
  const int row = At(1), column = At(2);
  if (!ValidRowCol(row, column)) return Fail(kSenseRowCol);
  const int a = s->AddressOf(row, column);
  s->currentAddress = s->pendingCursor = a;
  s->readPos += 2;
  return true;
}

bool CDataStream::ProcessStartOfField() {
  TraceLog(kTraceWire, "%s\n", "CDataStream::ProcessStartOfField");
  if (!Need(3)) return Fail(kSensePremature);
  s->LockKeyboard(true);
  // k walks the optional parts: a byte with 0x40 starts the FFW, pairs with 0x80 are control
  // words, then come the attribute and a two-byte length. With an FFW and no control words k ends
  // at 3, and the length is in bytes 4 and 5.
  size_t k = 1;  // offset of the next operand from the order code
  uint16_t ffw = 0;
  int resequence = 0x81;
  bool transparent = false, edge = false, cursorSelect = false;
  // Each of FFW and control words must leave room for the attribute and the length (3 bytes).
  if (At(k) & 0x40) {
    if (!Need(k + 1 + 3)) return Fail(kSensePremature);
    ffw = static_cast<uint16_t>((At(k) << 8) | At(k + 1));
    k += 2;
    while (At(k) & 0x80) {
      if (!Need(k + 1 + 3)) return Fail(kSensePremature);
      const uint8_t c0 = At(k), c1 = At(k + 1);
      if (c0 == 0x80) resequence = c1;
      else if (c0 == 0x84) transparent = true;
      else if (c0 == 0x85 && c1 == 0x01) edge = true;
      else if (c0 == 0x81 && (c1 == 0x02 || c1 == 0x03)) cursorSelect = true;
      // Control words that match no case above are skipped. The loop ends at the first byte
      // without the 0x80 bit, and the room check on each pass keeps it inside the record.
      k += 2;
    }
  }
  const uint8_t attribute = At(k);
  if (!(attribute & 0x20)) return Fail(kSenseAttribute);
  const int length = (At(k + 1) << 8) | At(k + 2);
  Sense sense{};
  // AddField has to run while currentAddress is still the attribute's position, since the address
  // is not passed to it. ProcessRestoreScreen sets up the same state by hand.
  const int result = s->table->AddField(ffw, length, resequence, transparent, edge, cursorSelect, &sense);
  if (result == -1) return Fail(sense);
  const int attrPos = s->currentAddress;
  const int start = result == 1 ? 0 : attrPos + 1;
  if (result != 1 && attrPos >= 0 && attrPos < static_cast<int>(s->display.size())) s->display[attrPos] = attribute;
  s->currentAddress = start;
  TraceLog(kTraceWire, "\tAdding Field Length: %d FFW: %8x Field Start Address: %d, Field End Address: %d \n", length,
           ffw, s->currentAddress, s->currentAddress + length - 1);
  // A 0x20 attribute closes the field. With the attribute at 99 and length 10, the field covers
  // 100 to 109 and cell 110 gets 0x20. The current address stays at 100, so data that follows
  // fills the field.
  const int after = s->currentAddress + length;
  if (result != 2 && after >= 0 && after < static_cast<int>(s->display.size())) s->display[after] = 0x20;
  s->repaintPending = 1;
  s->readPos += k + 2;
  return true;
}

bool CDataStream::ProcessWTD() {
  if (!Need(2)) return Fail(kSensePremature);
  const uint8_t cc1 = At(1), cc2 = At(2);
  s->readPos += 3;
  s->repaintPending = 1;
  // CC1 works on the fields as they stood before the new data. CC2 comes last because the cursor
  // it places depends on the fields and the IC or MC orders just read. When the data fails, CC2 is
  // skipped and does not unlock the keyboard.
  ProcessCC1(cc1);
  if (!ProcessData(true)) return false;
  ProcessCC2(cc2);
  // ProcessData stopped on an ESC or at the record end, one past the last byte used. Stepping back
  // lets the caller's increment land there again.
  --s->readPos;
  return true;
}

// A nonzero CC1 drops the pending AID and locks the keyboard; its top three bits then choose what
// happens to the fields. "clear" resets the modified flag and "null" zeroes the cells. For
// example, 0xC0 does both, but just for modified fields that are not bypass, while 0x60 resets the
// flag of bypass fields too.
void CDataStream::ProcessCC1(uint8_t cc1) {
  if (cc1 != 0) {
    s->pendingAid = 0;
    s->LockKeyboard(true);
  }
  const int mode = cc1 & 0xE0;
  if (mode < 0x40 || !s->table) return;
  CFieldTable &t = *s->table;
  t.ResetReadOrder();
  while (FieldEntry *f = t.NextReadField(false, false)) {
    const bool bypass = f->bypass();
    const bool mdt = f->mdt();
    bool null = false, clear = false;
    switch (mode) {
      case 0x40: clear = !bypass; break;
      case 0x60: clear = true; break;
      case 0x80: null = !bypass && mdt; break;
      case 0xA0: clear = null = !bypass; break;
      case 0xC0: clear = null = !bypass && mdt; break;
      case 0xE0:
        clear = true;
        null = !bypass;
        break;
      default: break;
    }
    if (null) {
      const int start = std::clamp(f->start, 0, static_cast<int>(s->display.size()));
      const int end = std::clamp(f->start + f->length, start, static_cast<int>(s->display.size()));
      std::fill(s->display.begin() + start, s->display.begin() + end, 0);
    }
    if (clear) t.SetModified(f, false);
  }
}

// Without a pending cursor the caret goes to the first input field, or to address 0 if there is
// none. The pending cursor is used up here, so the next unlock needs a new IC or MC to choose
// another place.
void CDataStream::PlaceCursorAfterUnlock() {
  CFieldTable *t = s->table.get();
  auto firstInput = [&]() {
    FieldEntry *f = t ? t->NextField(-1, true) : nullptr;
    return f ? f->start : 0;
  };
  if (s->pendingCursor < 0) {
    s->pendingCursor = s->insertCursor = firstInput();
  } else if (s->insertCursor < 0) {
    s->insertCursor = firstInput();
  }
  s->currentAddress = std::clamp(s->pendingCursor, 0, std::max(s->lastAddress, 0));
  s->currentField = s->FieldAt(s->currentAddress);
  host->MoveCaret(s->RowOf(s->currentAddress), s->ColumnOf(s->currentAddress));
  s->pendingCursor = -1;
}

void CDataStream::ProcessCC2(uint8_t cc2) {
  // Bit 0x40 keeps the cursor where it is: 0x08 unlocks and places it, 0x48 only unlocks.
  if ((cc2 & 0x08) && !(cc2 & 0x40)) PlaceCursorAfterUnlock();
  if (cc2 & 0x04) host->Alarm();
  if (cc2 & 0x08) {
    s->pendingAid = 0;
    s->UnlockKeyboard();
  }
  if (cc2 & 0x02) {
    if (cc2 & 0x01) host->MessageOn();
    else host->MessageOff();
  }
}

void CDataStream::SetScreenSize(int columns, int rows, bool resetSession) {
  s->SetSize(columns, rows);
  host->ScreenSizeChanged();
  if (resetSession) s->Reset();
}

void CDataStream::ClearUnit() {
  host->ClearWindow();
  // A screen already at 80 x 25 is cleared in place. A different size is switched back to 80 x 25
  // with a session reset, except in not-an-emulator mode.
  if (s->Columns() == 80 && s->Rows() == 25) {
    s->ClearBuffer();
    s->currentAddress = 0;
    s->pendingCursor = s->insertCursor = -1;
    s->currentField = nullptr;
    s->keyboardState = kKbLocked;
    ClearFormatTable();
  } else if (!host->NotAnEmulator()) {
    SetScreenSize(80, 25, true);
  } else {
    // Not-an-emulator mode keeps its own size: the screen is only cleared.
    s->ClearBuffer();
    s->currentAddress = 0;
    s->pendingCursor = s->insertCursor = -1;
    s->currentField = nullptr;
    ClearFormatTable();
  }
  host->MoveCaret(1, 1);
}

bool CDataStream::ClearUnitAlternate() {
  if (!Need(1)) return Fail(kSensePremature);
  if (At(1) != 0x00) return Fail(kSenseClearParam);
  ++s->readPos;
  host->ClearWindow();
  if (s->Columns() == 132 && s->Rows() == 28) {
    s->ClearBuffer();
    s->currentAddress = 0;
    s->pendingCursor = s->insertCursor = -1;
    s->currentField = nullptr;
    s->keyboardState = kKbLocked;
    ClearFormatTable();
  } else {
    SetScreenSize(132, 28, true);
  }
  host->MoveCaret(1, 1);
  return true;
}

void CDataStream::ClearFormatTable() {
  s->LockKeyboard(true);
  if (s->insertMode) {
    s->insertMode = 0;
    host->InsertOff();
  }
  s->lastOrder = 0;
  s->pendingAid = 0;
  s->pendingRead = 0;
  s->readCC1 = s->readCC2 = 0;
  s->keptErrorLine.clear();
  s->hasKeptErrorLine = false;
  s->currentField = nullptr;
  // The table is created on first use, so callers may dereference it after this method. The
  // pending read is dropped above, which means a later key no longer answers an earlier read.
  if (!s->table) s->table = std::make_unique<CFieldTable>(s, s->Rows(), s->Columns());
  s->table->Clear(s->Rows());
  s->table->SetErrorLine(s->Rows(), s->Columns());
  s->pendingCursor = s->insertCursor = -1;
  s->repaintPending = 1;
}

bool CDataStream::ProcessWriteError() {
  if (!Need(1)) return Fail(kSensePremature);
  s->repaintPending = 1;
  std::vector<uint8_t> &message = m_out;
  message.clear();
  size_t p = s->readPos + 1;
  const size_t columns = static_cast<size_t>(s->Columns());
  while (p < s->recordEnd && s->receive[p] != kEsc) {
    const uint8_t b = s->receive[p];
    // The cursor order inside an error message moves the caret at once, without passing through
    // pendingCursor. Coordinates off the screen are ignored, not refused.
    if (b == 0x13) {
      if (p + 2 >= s->recordEnd) return Fail(kSensePremature);
      const int row = s->receive[p + 1], column = s->receive[p + 2];
      TraceLog(kTraceWire, "%s: Received Insert Cursor at row %d, col %d\n", "CDataStream::ProcessWriteError", row,
               column);
      if (ValidRowCol(row, column)) host->MoveCaret(row, column);
      p += 3;
      continue;
    }
    // Text beyond one row is read but dropped, so the error line cannot run into another row.
    if (message.size() < columns) message.push_back(b);
    ++p;
  }
  TraceLog(kTraceWire, "%s:", "CDataStream::ProcessWriteError");
  if (host->TraceOn(kTraceWire))
    TraceDump(kTraceWire, "  Received error message ", message.data(), static_cast<int>(message.size()));
  // The row's present content has to be kept before the message overwrites it.
  s->SaveErrorLine();
  s->ShowErrorLineText(message.data(), static_cast<int>(message.size()));
  s->readPos = p - 1;
  s->keyboardState = kKbError;
  s->LockKeyboard(false);
  s->pendingAid = 0;
  return true;
}

bool CDataStream::ProcessRoll() {
  if (!Need(3)) return Fail(kSensePremature);
  const uint8_t control = At(1);
  const int top = At(2), bottom = At(3);
  s->repaintPending = 1;
  const bool down = control & 0x80;
  const int n = control & 0x1F;
  // At least one row must remain to be moved, so n is at most bottom - top. This also keeps the
  // byte count below from reaching zero or wrapping.
  if (top < 1 || bottom > s->Rows() || top >= bottom || bottom - top < n) return Fail(kSenseRoll);
  s->readPos += 3;
  if (n == 0) return true;
  const int columns = s->Columns();
  uint8_t *d = s->display.data();
  const size_t moved = static_cast<size_t>(bottom - top + 1 - n) * columns;
  // The rows the roll vacates are nulled, as a 5250 display clears them.
  if (down) {
    std::memmove(d + (top - 1 + n) * columns, d + (top - 1) * columns, moved);
    std::memset(d + (top - 1) * columns, 0, static_cast<size_t>(n) * columns);
  } else {
    // Source and target overlap, hence memmove. With top 5, bottom 10 and n = 2, rows 7 to 10 move
    // to 5 to 8, and rows 9 and 10 are nulled.
    std::memmove(d + (top - 1) * columns, d + (top - 1 + n) * columns, moved);
    std::memset(d + (bottom - n) * columns, 0, static_cast<size_t>(n) * columns);
  }
  return true;
}

}  // namespace emu5250
