// 5250 records: the header, the opcode of a received record, the framing of every record the
// terminal sends, and the replies (reads, Read Screen, the query reply, Save and Restore Screen,
// negative responses and the special key records).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ite/emu5250/datastream.h"
#include "ite/emu5250/present.h"
#include "util/trace.h"

namespace emu5250 {

// Function keys map by offset: F5 gives 0x35 and F14 gives 0xB2. The answer 0 means the key has no
// AID code; Attention and Test Request, for example, go out as records of their own, told apart by
// a header flag.
uint8_t TnKeyToAID(int key) {
  if (key >= keys::F1 && key <= keys::F12) return static_cast<uint8_t>(0x31 + key - keys::F1);
  if (key >= keys::F13 && key <= keys::F24) return static_cast<uint8_t>(0xB1 + key - keys::F13);
  switch (key) {
    case keys::PA1: return 0x6C;
    case keys::PA2: return 0x6E;
    case keys::PA3: return 0x6B;
    case keys::Clear: return 0xBD;
    case keys::Enter: return 0xF1;
    case keys::AutoEnter: return 0x3F;
    case keys::EdgeTrigger: return 0x50;
    case keys::RollUp: return 0xF5;
    case keys::RollDown: return 0xF4;
    case keys::RecordBackspace: return 0xF8;
    case keys::Print: return 0xF6;
    case keys::Help: return 0xF3;
    case keys::Attention:
    case keys::TestRequest:
    case keys::SysRequest:
      TraceLog(kTraceWire, "TnKeyToAID() AID key: %x does not have an AID code.\n", key);
      return 0;
    default: TraceLog(kTraceWire, "TnKeyToAID() nKey: %x is not an AID key\n", key); return 0;
  }
}

// A run becomes the triple 0x11, value, count, appended to *out; the return value counts just the
// bytes added by this call. 300 nulls give 11 00 FF and 11 00 2D, that is 255 + 45, because the
// count has to fit one byte.
size_t RunLengthEncode(const uint8_t *data, size_t length, std::vector<uint8_t> *out) {
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    size_t run = 1;
    while (i + run < length && data[i + run] == data[i] && run < 255) ++run;
    // A triple takes three bytes, so a run saves space from four on.
    if (run >= 4) {
      out->push_back(0x11);
      out->push_back(data[i]);
      out->push_back(static_cast<uint8_t>(run));
      written += 3;
      i += run;
    } else if (data[i] == 0x11) {
      out->insert(out->end(), {0x11, 0x11, 0x01});
      written += 3;
      ++i;
    } else {
      out->push_back(data[i]);
      ++written;
      ++i;
    }
  }
  return written;
}

// Answers the number of bytes written, or -1 when a triple is cut off or the output would not fit.
// Too little output is no error here, so ParseSaved compares the result with the size it expects.
long RunLengthDecode(const uint8_t *data, size_t length, uint8_t *out, size_t room) {
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    if (data[i] == 0x11) {
      if (i + 2 >= length) return -1;
      const uint8_t value = data[i + 1];
      const size_t count = data[i + 2];
      // o cannot exceed room, so the subtraction does not wrap.
      if (count > room - o) return -1;
      std::memset(out + o, value, count);
      o += count;
      i += 3;
    } else {
      if (o >= room) return -1;
      out[o++] = data[i++];
    }
  }
  return static_cast<long>(o);
}

// ---- receiving ----

bool CDataStream::ReceiveBytes(const uint8_t *data, size_t length, bool recordEnd) {
  // Pieces of a record are gathered until recordEnd, with readPos serving as the fill count. Once
  // a record has outgrown the buffer limit, the rest of its bytes are skipped up to its end.
  while (length > 0 && !m_overflow) {
    if (s->receive.empty()) s->receive.assign(kReceiveInitial, 0);
    if (s->ReceiveRoom() == 0 && !s->GrowReceive()) {
      TraceLog(kTraceWire | kTraceFail, "%s: record longer than %zu bytes dropped\n", "CDataStream::ReceiveBytes",
               kReceiveCap);
      m_overflow = true;
      break;
    }
    // Copies what fits; the next pass grows the buffer for the remainder.
    const size_t n = std::min(length, s->ReceiveRoom());
    std::memcpy(s->ReceiveTail(), data, n);
    s->readPos += n;
    data += n;
    length -= n;
  }
  if (!recordEnd) return false;
  if (m_overflow) {
    // Cleared so that the next record starts fresh. The oversized one is answered with a negative
    // response and is not interpreted.
    m_overflow = false;
    s->EmptyReceive();
    ++recordsDropped;
    SendNegativeResponse(kSensePremature);
    return false;
  }
  DoReadMessage(true);
  return true;
}

void CDataStream::DoReadMessage(bool process) {
  if (!process) return;
  // Until here readPos counted the received bytes; from here on it is the read position. Zeroing
  // it before the checks means that the early returns, too, leave the buffer ready for the next
  // record.
  const size_t received = s->readPos;
  s->readPos = 0;
  lastFailed = false;
  // A record too short for its header cannot even be answered: there is no opcode to read.
  if (received < kHeaderSize || s->receive.size() < received) {
    TraceLog(kTraceWire | kTraceFail, "%s: record of %zu bytes is shorter than its header\n",
             "CDataStream::DoReadMessage", received);
    ++recordsDropped;
    return;
  }
  const uint8_t *r = s->receive.data();
  const unsigned length = (r[0] << 8) | r[1];
  const unsigned type = (r[2] << 8) | r[3];
  const unsigned res1 = (r[4] << 8) | r[5];
  const unsigned varLength = r[6];
  const unsigned flags = r[7];
  const unsigned opcode = r[9];
  if (host->TraceOn(kTraceWire)) {
    TraceLog(kTraceWire, "\n\nRECEIVED A PACKET\n");
    TraceLog(kTraceWire, "HEADER == \n");
    TraceLog(kTraceWire, "\tm_length: %d\n", length);
    TraceLog(kTraceWire, "\tm_RecordType: %4x\n", type);
    TraceLog(kTraceWire, "\tm_res1: %4x\n", res1);
    TraceLog(kTraceWire, "\tm_varLength: %4x\n", varLength);
    TraceLog(kTraceWire, "\tm_flags: %4x\n", flags);
    TraceLog(kTraceWire, "\tm_Opcode: %4x\n", opcode);
  }
  // A wrong length field is only traced. The number of bytes received decides where the data ends.
  if (length != received)
    TraceLog(kTraceWire, "%s: headerLength (0x%04x) != actualLength (0x%04x)\n", "CDataStream::DoReadMessage", length,
             static_cast<unsigned>(received));
  // The data starts after the variable header (6 + its length); it must hold the flags and the
  // opcode and lie within the record.
  const size_t headerLength = 6 + varLength;
  // A variable length of 4 gives 6 + 4 = 10, which just covers the opcode in byte 9. A smaller
  // value would make the data start inside the header, a larger one could place it behind the
  // record.
  if (headerLength < kHeaderSize || headerLength > received) {
    TraceLog(kTraceWire | kTraceFail, "%s: variable header length %u does not fit the record\n",
             "CDataStream::DoReadMessage", varLength);
    ++recordsDropped;
    SendNegativeResponse(kSensePremature);
    return;
  }
  ++recordsInterpreted;
  s->readPos = headerLength;
  s->recordEnd = received;
  if (host->TraceOn(kTraceWire)) {
    // A Restore Screen carries a saved screen back, typed secrets included: its header only.
    const bool restore = opcode == kOpRestoreScreen ||
                         (received >= headerLength + 2 && r[headerLength] == kEsc && r[headerLength + 1] == 0x12);
    TraceDumpEbcdic(kTraceWire, "EBCDIC Record Dump", r, static_cast<int>(restore ? headerLength : received));
  }
  // The keyboard starts out locked for the record. The opcodes below that invite input unlock it
  // before the data runs, so orders and control characters in the data can still lock it again.
  s->LockKeyboard(true);
  switch (opcode) {
    case kOpNoOp: break;
    case kOpInvite:
    case kOpPutGet:
    case kOpSaveScreen:
    case kOpRestoreScreen:
    case kOpReadImmediate:
    case kOpReadScreen:
      // SendPacket sends nothing unless the session is invited, so this must be set before
      // ProcessData, which may have to answer a read or report an error.
      s->invited = 1;
      s->UnlockKeyboard();
      ProcessData(false);
      break;
    case kOpOutputOnly:
      s->LockKeyboard(true);
      // Output that does not begin with a command is ignored without a negative response.
      if (s->readPos < s->recordEnd && s->receive[s->readPos] == kEsc) ProcessData(false);
      else
        TraceLog(kTraceWire, "%s: Received OPCODE_OUTPUT with no following ORDER_COMMAND. Ignoring.\n",
                 "CDataStream::DoReadMessage");
      break;
    case kOpCancelInvite:
      // The invitation is set just long enough for SendPacket to let the acknowledgement through.
      // The pending read is then dropped, as the host no longer expects its answer.
      s->invited = 1;
      SendPacket(0, kOpCancelInvite, 0, nullptr);
      s->invited = 0;
      s->pendingRead = 0;
      s->readCC1 = s->readCC2 = 0;
      s->LockKeyboard(true);
      break;
    case kOpMessageOn:
    case kOpMessageOff:
      s->invited = 1;
      if (opcode == kOpMessageOn) host->MessageOn();
      else host->MessageOff();
      ProcessData(false);
      break;
    default: TraceLog(kTraceWire, "Got Unsupported Opcode: %d\n", opcode); break;
  }
  // ReceiveBytes uses readPos as its fill count, so the next record would be appended to this one
  // without the reset.
  s->readPos = 0;
  s->recordEnd = 0;
  // Handlers merely mark the screen as changed. It is repainted once, after the whole record,
  // however many commands the record held.
  if (s->repaintPending) {
    s->repaintPending = 0;
    s->RepaintAll();
    host->Refresh();
  }
}

// ---- sending ----

bool CDataStream::NonDisplayAt(int address) const {
  // An attribute governs the cells after it, so the search runs backwards to the nearest one. An
  // address past the buffer starts at the last cell, and without an attribute the cell counts as
  // visible.
  for (int a = std::min(address, static_cast<int>(s->display.size()) - 1); a >= 0; --a)
    if (IsAttribute(s->display[a])) return IsNonDisplay(s->display[a]);
  return false;
}

// Marks the reply bytes that come from non-display cells, so TraceRecord prints stars for them.
// replyOffset is where the cell at address lands in the reply, so callers have to pass the reply's
// size before they append the cells.
void CDataStream::MaskNonDisplay(size_t replyOffset, int address, size_t count) {
  if (!host->TraceOn(kTraceWire)) return;
  if (m_mask.size() < replyOffset + count) m_mask.resize(replyOffset + count, false);
  for (size_t i = 0; i < count; ++i)
    if (NonDisplayAt(address + static_cast<int>(i))) m_mask[replyOffset + i] = true;
}

void CDataStream::TraceRecord(uint8_t flags, uint8_t opcode, const uint8_t *data, size_t length) {
  TraceLog(kTraceWire, "\n\nSENDING PACKET\n");
  TraceLog(kTraceWire, "Flag: %x\n", flags);
  TraceLog(kTraceWire, "Opcode: %x\n", opcode);
  TraceLog(kTraceWire, "Length: %i\n", static_cast<int>(length));
  TraceLog(kTraceWire, "----------------------------\n");
  // Holds 16 hex groups of three characters, the three-character separator, 16 text characters and
  // the closing zero.
  char line[16 * 3 + 3 + 16 + 2];
  for (size_t i = 0; i < length; i += 16) {
    char *p = line;
    for (size_t j = i; j < i + 16; ++j) {
      // Data typed into non-display fields (passwords) never reaches the trace.
      const bool hidden = j < m_mask.size() && m_mask[j];
      if (j >= length) p += std::snprintf(p, 4, "   ");
      else if (hidden) p += std::snprintf(p, 4, "** ");
      else p += std::snprintf(p, 4, "%.2X ", data[j]);
    }
    p += std::snprintf(p, 4, " ; ");
    for (size_t j = i; j < i + 16; ++j) {
      const bool hidden = j < m_mask.size() && m_mask[j];
      char c = j < length ? static_cast<char>(kEbcdicToDisplay[data[j]]) : ' ';
      if (hidden) c = '*';
      *p++ = (static_cast<unsigned char>(c) < 0x20) ? '.' : c;
    }
    *p = 0;
    TraceLog(kTraceWire, "%s\n", line);
  }
  TraceLog(kTraceWire, "--------------------------\n\n");
}

bool CDataStream::SendPacket(uint8_t flags, uint8_t opcode, size_t length, const uint8_t *data) {
  // Nothing leaves the terminal in not-an-emulator mode or without an invitation. The mask is
  // cleared on this path as well, or its marks would apply to the next record.
  if (host->NotAnEmulator() || !s->invited) {
    m_mask.clear();
    return false;
  }
  const size_t total = length + kHeaderSize;
  m_frame.resize(total);
  uint8_t *f = m_frame.data();
  // The length includes the header and is stored high byte first: 3 data bytes and a 10-byte
  // header give 00 0D.
  f[0] = static_cast<uint8_t>(total >> 8);
  f[1] = static_cast<uint8_t>(total);
  f[2] = kRecordType >> 8;
  f[3] = kRecordType & 0xFF;
  f[4] = f[5] = 0;
  // The variable header length that DoReadMessage checks on the receiving side: 6 + 4 puts the
  // data right after the opcode.
  f[6] = 0x04;
  f[7] = flags;
  f[8] = 0;
  f[9] = opcode;
  if (length) std::memcpy(f + kHeaderSize, data, length);
  if (host->TraceOn(kTraceWire)) TraceRecord(flags, opcode, data, length);
  m_mask.clear();
  const int written = host->WriteRecord(f, total);
  // A complete write reports at least two bytes more than the frame. A smaller count or a negative
  // one is handled as a write error.
  if (written < 0 || static_cast<size_t>(written) < total + 2) {
    host->WriteError();
    return false;
  }
  return true;
}

void CDataStream::SendNegativeResponse(const Sense &sense) {
  // Kept even when SendPacket refuses to send, so the last sense can still be looked up.
  lastSense = sense;
  SendPacket(kFlagError, kOpNoOp, sense.size(), sense.data());
}

// Answers false in every case, so a handler can report and leave with one statement. lastFailed
// stays set until DoReadMessage starts on the next record.
bool CDataStream::Fail(const Sense &sense) {
  lastFailed = true;
  SendNegativeResponse(sense);
  return false;
}

namespace {
bool CarriesData(int key, uint32_t switches) {
  switch (key) {
    case keys::Enter:
    case keys::RollUp:
    case keys::RollDown:
    case keys::AutoEnter:
    case keys::EdgeTrigger: return true;
    default: break;
  }
  // A set bit stops the key from sending field data. F3 is bit 2, so switches of 0x000004 make it
  // answer with just the cursor position and its AID. Keys not named here, such as Clear or Help,
  // carry no data either.
  if (key >= keys::F1 && key <= keys::F24) return ((switches >> (key - keys::F1)) & 1) == 0;
  return false;
}
}  // namespace

void CDataStream::ApplyReadCC() {
  const uint8_t cc1 = s->readCC1, cc2 = s->readCC2;
  ProcessCC1(cc1);
  ProcessCC2(cc2);
}

// Builds the answer to the pending read. 0x42 and 0x72 send the fields in full, 0x52, 0x82 and
// 0x83 the modified ones; 0x82 and 0x83 keep embedded nulls. 0x72 and 0x83 are immediate reads
// without cursor, AID or control characters. For the others the key decides through CarriesData
// whether fields follow. Without a buffer or table nothing is sent and the read stays pending.
int CDataStream::ProcessRead() {
  if (!s->HasBuffer() || !s->table) return 1;
  CFieldTable &t = *s->table;
  const unsigned command = s->pendingRead;
  const bool withHeader = command != 0x72 && command != 0x83;
  const bool mdtOnly = command == 0x52 || command == 0x82 || command == 0x83;
  const bool keepNulls = command == 0x82 || command == 0x83;
  const bool applyCC = withHeader;
  bool sendFields = false;
  if (command == 0x72 || command == 0x83) sendFields = true;
  else if (command == 0x42 || command == 0x52 || command == 0x82) sendFields = CarriesData(s->pendingAid, t.keySwitches);
  m_out.clear();
  m_mask.clear();
  if (withHeader) {
    // The address can be -1 or one past the end after orders, so it is brought back onto the
    // screen before row and column are taken from it.
    const int a = std::clamp(s->currentAddress, 0, std::max(s->lastAddress, 0));
    m_out.push_back(static_cast<uint8_t>(s->RowOf(a)));
    m_out.push_back(static_cast<uint8_t>(s->ColumnOf(a)));
    m_out.push_back(TnKeyToAID(s->pendingAid));
  }
  if (sendFields) {
    t.ResetReadOrder();
    const int cells = static_cast<int>(s->display.size());
    while (FieldEntry *f = mdtOnly ? t.NextReadModifiedField(false, false) : t.NextReadField(false, false)) {
      t.SetModified(f, false);
      const int start = std::clamp(f->start, 0, cells);
      const int end = std::clamp(f->start + f->length, start, cells);
      // A modified-only reply leaves fields out, so each field is preceded by 0x11 and its row and
      // column. In a full read the fields simply follow one another.
      if (mdtOnly) {
        m_out.push_back(0x11);
        m_out.push_back(static_cast<uint8_t>(s->RowOf(start)));
        m_out.push_back(static_cast<uint8_t>(s->ColumnOf(start)));
      }
      if (f->transparent) {
        // The 0x10 order and a length go in front because transparent data may contain bytes that
        // look like orders. The cells are copied as they are, without null or sign handling.
        if (mdtOnly) {
          m_out.push_back(0x10);
          m_out.push_back(static_cast<uint8_t>((end - start) >> 8));
          m_out.push_back(static_cast<uint8_t>(end - start));
        }
        MaskNonDisplay(m_out.size(), start, end - start);
        m_out.insert(m_out.end(), s->display.begin() + start, s->display.begin() + end);
        continue;
      }
      // Trailing nulls are cut for modified-only reads alone; a full read needs the whole length
      // to keep the fields aligned. Cells C1 00 C2 00 00 give C1 40 C2 for 0x52 and C1 00 C2 for
      // 0x82.
      int stop = end;
      if (mdtOnly)
        while (stop > start && s->display[stop - 1] == 0) --stop;
      const size_t fieldFirst = m_out.size();
      MaskNonDisplay(fieldFirst, start, stop - start);
      for (int a = start; a < stop; ++a) {
        const uint8_t b = s->display[a];
        m_out.push_back(b == 0 && !keepNulls ? 0x40 : b);
      }
      // A trailing minus sign (0x60) is folded into the digit before it: F1 F2 60 becomes F1 D2.
      // The comparison with fieldFirst keeps a lone minus from altering the last byte of the field
      // or header in front.
      if (f->signedNumeric() && m_out.size() > fieldFirst && m_out.back() == 0x60) {
        m_out.pop_back();
        if (m_out.size() > fieldFirst) m_out.back() = static_cast<uint8_t>((m_out.back() & 0x0F) | 0xD0);
      }
    }
  }
  SendPacket(0, withHeader ? kOpPutGet : kOpReadImmediate, m_out.size(), m_out.data());
  // Must follow the reply, since CC1 can null the very fields that were just sent and CC2 can
  // unlock the keyboard for new typing.
  if (applyCC) ApplyReadCC();
  s->pendingAid = 0;
  s->pendingRead = 0;
  s->readCC1 = s->readCC2 = 0;
  return 1;
}

bool CDataStream::ProcessReadScreen() {
  if (!s->HasBuffer()) return true;
  m_mask.clear();
  // The reply is the display buffer unchanged, so reply offsets and addresses are the same and one
  // call marks the whole screen.
  MaskNonDisplay(0, 0, s->display.size());
  SendPacket(0, kOpReadScreen, s->display.size(), s->display.data());
  return true;
}

bool CDataStream::ProcessWSF() {
  // The read position stands on the command byte 0xF3; the structured field follows.
  if (!Need(5)) return Fail(kSensePremature);
  // The query is the one structured field accepted; a difference in any of these five bytes is
  // refused.
  const uint8_t expect[5] = {0x00, 0x05, 0xD9, 0x70, 0x00};
  for (int i = 0; i < 5; ++i)
    if (At(1 + i) != expect[i]) return Fail(kSenseWsf);
  s->readPos += 5;
  const bool model3477 = host->EmulationIndex() == 1;
  // Bytes not set below go out as zero.
  uint8_t r[61] = {};
  const int a = std::clamp(s->currentAddress, 0, std::max(s->lastAddress, 0));
  r[0] = static_cast<uint8_t>(s->RowOf(a));
  r[1] = static_cast<uint8_t>(s->ColumnOf(a));
  r[2] = 0x88;
  r[3] = 0x00;
  // This length runs from r[3] to the end of the reply: 61 - 3 = 58 = 0x3A. It has to change
  // together with the array size.
  r[4] = 0x3A;
  r[5] = 0xD9;
  r[6] = 0x70;
  r[7] = 0x80;
  r[8] = 0x06;
  r[9] = 0x00;
  r[29] = 0x01;  // a display station
  // Device type and model are EBCDIC characters ("3179" "002", "3477" "0FC"), as hosts decode
  // them; the digits in binary would name no device.
  const uint8_t type3179[7] = {0xF3, 0xF1, 0xF7, 0xF9, 0xF0, 0xF0, 0xF2};
  const uint8_t type3477[7] = {0xF3, 0xF4, 0xF7, 0xF7, 0xF0, 0xC6, 0xC3};
  std::memcpy(r + 30, model3477 ? type3477 : type3179, 7);
  r[37] = 0x02;  // standard keyboard
  r[44] = 0x01;  // 256 input fields
  r[49] = 0x7F;
  r[50] = model3477 ? 0x51 : 0x11;
  SendPacket(0, kOpPutGet, sizeof r, r);
  return true;
}

// ---- saved screens ----

void CDataStream::BuildSavedScreen(std::vector<uint8_t> *out) {
  // The record begins with ESC 0x12, so when the host sends it back it runs as a Restore Screen
  // command. Positions are fixed: the field count is byte 26 and the entries start at byte 27.
  // ParseSaved reads by the same offsets, so a change to the layout must be made in both.
  out->clear();
  auto put16 = [&](int v) {
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    out->push_back(static_cast<uint8_t>(v & 0xFF));
  };
  CFieldTable *t = s->table.get();
  out->push_back(kEsc);
  out->push_back(0x12);
  put16(0);  // length, filled in below
  put16(s->Columns());
  put16(s->Rows());
  // An address of -1 is stored as FF FF; ParseSaved reads this value and the next one as signed to
  // get it back.
  put16(s->currentAddress);
  put16(s->insertCursor);
  put16(s->pendingAid);
  put16(static_cast<int>(s->pendingRead));
  out->push_back(s->readCC1);
  out->push_back(s->readCC2);
  out->push_back(static_cast<uint8_t>(s->keyboardState));
  out->push_back(static_cast<uint8_t>(s->savedKeyboardState));
  out->push_back(static_cast<uint8_t>((s->repaintPending ? 1 : 0) | (t && t->fieldCursorMode ? 2 : 0) |
                                      (s->invited ? 4 : 0)));
  // Without a table the bottom row is stored, because ParseSaved refuses an error row outside 1 to
  // the number of rows.
  out->push_back(static_cast<uint8_t>(t ? t->errorRow : s->Rows()));
  out->push_back(static_cast<uint8_t>(t ? t->resequenceStart : 0));
  const uint32_t sw = t ? t->keySwitches : 0;
  out->push_back(static_cast<uint8_t>(sw >> 16));
  out->push_back(static_cast<uint8_t>(sw >> 8));
  out->push_back(static_cast<uint8_t>(sw));
  const int n = t ? t->count() : 0;
  // A full table of 256 fields does not fit the count byte: it is stored as 0, and the restore
  // tells it from an empty table by the entries that follow.
  out->push_back(static_cast<uint8_t>(n));
  // Eight bytes per field, the step ParseSaved uses. Fields must stay in ascending address order,
  // or the restore refuses the record.
  for (int i = 0; i < n; ++i) {
    const FieldEntry &e = t->entries[i];
    put16(e.start);
    put16(e.length);
    put16(e.ffw);
    out->push_back(static_cast<uint8_t>(e.next));
    out->push_back(static_cast<uint8_t>((e.transparent ? 1 : 0) | (e.edgeTrigger ? 2 : 0) | (e.cursorSelect ? 4 : 0)));
  }
  if (s->hasKeptErrorLine && !s->keptErrorLine.empty()) {
    std::vector<uint8_t> coded;
    RunLengthEncode(s->keptErrorLine.data(), s->keptErrorLine.size(), &coded);
    // The length has one byte, and 0 means no kept line. A line that codes to more than 255 bytes
    // is therefore left out, and the restored session has none.
    if (coded.size() <= 255) {
      out->push_back(static_cast<uint8_t>(coded.size()));
      out->insert(out->end(), coded.begin(), coded.end());
    } else {
      out->push_back(0);
    }
  } else {
    out->push_back(0);
  }
  std::vector<uint8_t> screen;
  RunLengthEncode(s->display.data(), s->display.size(), &screen);
  put16(static_cast<int>(screen.size()));
  out->insert(out->end(), screen.begin(), screen.end());
  // The length leaves out the ESC, the command and the length field itself. An 80 x 25 screen of
  // nulls without fields or kept line codes to 24 bytes, so the record has 27 + 1 + 2 + 24 = 54
  // bytes and stores 50.
  const size_t len = out->size() - 4;
  (*out)[2] = static_cast<uint8_t>(len >> 8);
  (*out)[3] = static_cast<uint8_t>(len);
}

bool CDataStream::ProcessSaveScreen() {
  std::vector<uint8_t> &rec = m_out;
  BuildSavedScreen(&rec);
  m_mask.clear();
  if (host->TraceOn(kTraceWire)) {
    // The coded screen may hold typed secrets; the dump shows the record's frame only.
    bool secret = false;
    for (uint8_t b : s->display)
      if (IsAttribute(b) && IsNonDisplay(b)) secret = true;
    // Run-length coding breaks the tie between record offsets and cells, so single bytes cannot be
    // masked. One non-display attribute hides the complete record from the trace.
    if (secret) m_mask.assign(rec.size(), true);
  }
  SendPacket(0, kOpSaveScreen, rec.size(), rec.data());
  // Whatever follows Save Screen in this record is not interpreted.
  s->readPos = s->recordEnd - 1;
  return true;
}

namespace {
struct SavedField {
  int start, length;
  uint16_t ffw;
  int next;
  uint8_t flags;
};

// Holds the decoded record until all checks have passed; a refused restore leaves the current
// screen and table as they were.
struct SavedScreen {
  int columns = 0, rows = 0, current = -1, insertAt = -1, aid = 0;
  unsigned read = 0;
  uint8_t cc1 = 0, cc2 = 0, flags = 0;
  int kb = 0, savedKb = 0, errorRow = 0;
  unsigned reseq = 0;
  uint32_t switches = 0;
  std::vector<SavedField> fields;
  bool hasErrorLine = false;
  std::vector<uint8_t> errorLine, screen;
};

// Parses a saved-screen record of `total` bytes (from its ESC) with n field entries; every
// value is checked before the session sees any of it. Answers false with the sense.
bool ParseSaved(const uint8_t *base, size_t total, int n, SavedScreen *out, Sense *sense) {
  auto get16 = [&](size_t o) { return (base[o] << 8) | base[o + 1]; };
  // Sign extension turns FF FF back into -1, the mark for no address.
  auto sget16 = [&](size_t o) { return static_cast<int>(static_cast<int16_t>(get16(o))); };
  SavedScreen &v = *out;
  v.columns = get16(4);
  v.rows = get16(6);
  // Only the sizes a 5250 display has: at most 132 x 28.
  if (v.columns < 1 || v.rows < 2 || v.columns > kMaxColumns || v.rows > kMaxRows) return *sense = kSenseRowCol, false;
  const int cells = v.columns * v.rows;
  v.current = sget16(8);
  v.insertAt = sget16(10);
  v.aid = get16(12);
  v.read = get16(14);
  v.cc1 = base[16];
  v.cc2 = base[17];
  v.kb = base[18];
  v.savedKb = base[19];
  v.flags = base[20];
  v.errorRow = base[21];
  v.reseq = base[22];
  v.switches = (base[23] << 16) | (base[24] << 8) | base[25];
  if (v.current < -1 || v.current >= cells || v.insertAt < -1 || v.insertAt >= cells || v.errorRow < 1 ||
      v.errorRow > v.rows || v.kb > kKbSysReq || v.savedKb > kKbSysReq || v.reseq > static_cast<unsigned>(n))
    return *sense = kSenseRowCol, false;
  size_t o = 27;
  // The extra byte is the length of the kept error line, which is read right after the entries.
  if (o + 8 * static_cast<size_t>(n) + 1 > total) return *sense = kSensePremature, false;
  v.fields.resize(n);
  for (int i = 0; i < n; ++i, o += 8) {
    SavedField &f = v.fields[i];
    f.start = get16(o);
    f.length = get16(o + 2);
    f.ffw = static_cast<uint16_t>(get16(o + 4));
    f.next = base[o + 6];
    f.flags = base[o + 7];
    // Fields may touch but not overlap: after a field at 100 with length 10, a start of 110 passes
    // and 109 is refused. Entries out of address order fail here too.
    const bool overlaps = i > 0 && f.start < v.fields[i - 1].start + v.fields[i - 1].length;
    if (f.length < 1 || f.start + f.length > cells || overlaps) return *sense = kSensePastScreen, false;
    // The read-order successor names a field of the table or the end of the chain.
    if (f.next > n) return *sense = kSensePastScreen, false;
  }
  const size_t e = base[o++];
  v.hasErrorLine = e != 0;
  if (e != 0) {
    if (o + e > total) return *sense = kSensePremature, false;
    v.errorLine.assign(v.columns, 0);
    // The kept line must decode to exactly one row, neither shorter nor longer.
    if (RunLengthDecode(base + o, e, v.errorLine.data(), v.errorLine.size()) != v.columns)
      return *sense = kSensePremature, false;
    o += e;
  }
  if (o + 2 > total) return *sense = kSensePremature, false;
  const size_t screenLength = get16(o);
  o += 2;
  // The coded screen has to end exactly where the record does. This also helps to tell a full
  // table from an empty one when the count byte is 0.
  if (screenLength == 0 || o + screenLength != total) return *sense = kSensePremature, false;
  v.screen.assign(cells, 0);
  if (RunLengthDecode(base + o, screenLength, v.screen.data(), v.screen.size()) != cells)
    return *sense = kSensePremature, false;
  return true;
}
}  // namespace

bool CDataStream::ProcessRestoreScreen() {
  // The read position stands on the 0x12; the record's length field follows.
  const uint8_t *base = s->receive.data() + s->readPos - 1;  // the ESC
  const size_t available = s->recordEnd - (s->readPos - 1);
  if (available < 4) return Fail(kSensePremature);
  const size_t total = ((base[2] << 8) | base[3]) + 4;
  // 30 is the least a record can need: 27 fixed bytes, the length byte of the error line and the
  // two length bytes of the screen.
  if (total > available || total < 30) return Fail(kSensePremature);
  SavedScreen v;
  Sense sense{};
  const int count = base[26];
  bool ok = false;
  // A count of 0 is first tried as a full table, whose entries alone take 2048 bytes. If that does
  // not parse, the record is read again as one without fields, and the sense reported is that of
  // the second try.
  if (count == 0) ok = ParseSaved(base, total, kMaxFields, &v, &sense);
  if (!ok) {
    // The failed try may have left values behind, so the second one starts from a new object.
    v = SavedScreen{};
    ok = ParseSaved(base, total, count, &v, &sense);
  }
  if (!ok) return Fail(sense);

  // Valid: now the session takes it.
  const int cells = v.columns * v.rows;
  if (v.columns != s->Columns() || v.rows != s->Rows()) {
    s->SetSize(v.columns, v.rows);
    host->ScreenSizeChanged();
  }
  s->lastAddress = cells - 1;
  s->pendingCursor = v.current;
  if (v.current >= 0) host->MoveCaret(s->RowOf(v.current), s->ColumnOf(v.current));
  s->insertCursor = v.insertAt;
  s->pendingAid = v.aid;
  s->pendingRead = v.read;
  s->readCC1 = v.cc1;
  s->readCC2 = v.cc2;
  s->keyboardState = v.kb;
  if (v.kb != kKbUnlocked) s->LockKeyboard(true);
  s->savedKeyboardState = v.savedKb;
  // The pointer refers to an entry of the table that is about to be replaced. It is looked up
  // again once the new fields are in place.
  s->currentField = nullptr;
  s->table = std::make_unique<CFieldTable>(s, v.rows, v.columns);
  CFieldTable &t = *s->table;
  t.Clear(v.rows);
  s->repaintPending = v.flags & 1;
  t.fieldCursorMode = (v.flags & 2) != 0;
  s->invited = (v.flags & 4) ? 1 : 0;
  t.SetErrorLine(v.errorRow, v.columns);
  t.resequenceStart = v.reseq;
  t.keySwitches = v.switches;
  s->display = std::move(v.screen);
  for (const SavedField &f : v.fields) {
    // AddField takes the position from the session, so each field is added as if a Set Buffer
    // Address had just put the address on its attribute. A field starting at 0 gets -1, the same
    // value ProcessSBA uses.
    s->lastOrder = 0x11;
    s->currentAddress = f.start - 1;
    // An FFW of 0 makes no entry in AddField; the saved one is put back after the add.
    if (t.AddField(kFfwMarker, f.length, 0x81, f.flags & 1, (f.flags & 2) != 0, (f.flags & 4) != 0, &sense) < 0)
      continue;
    // The saved values replace what AddField made of the marker FFW and the default sequence.
    t.entries.back().ffw = f.ffw;
    t.entries.back().next = f.next;
  }
  // The FFWs were written straight into the entries, so the count of modified fields has to be
  // taken anew.
  t.modified = 0;
  for (auto &en : t.entries)
    if (en.mdt()) ++t.modified;
  s->lastOrder = 0;
  s->currentAddress = v.current >= 0 ? v.current : 0;
  s->currentField = s->FieldAt(s->currentAddress);
  s->keptErrorLine = std::move(v.errorLine);
  s->hasKeptErrorLine = v.hasErrorLine;
  // Leaves the read position on the record's last byte, which ends the command loop.
  s->readPos = s->recordEnd - 1;
  s->RepaintAll();
  host->Refresh();
  return true;
}

// ---- special key records ----

void CDataStream::SendAttention() { SendPacket(kFlagAttention, kOpNoOp, 0, nullptr); }

// A bare header: the flag alone tells the host which key was pressed.
void CDataStream::SendTestRequest() { SendPacket(kFlagTestRequest, kOpNoOp, 0, nullptr); }

// Sends what stands on the error line as the request text. Trailing nulls are cut and inner ones
// become blanks (0x40); an empty line sends the header alone.
void CDataStream::SendSystemRequest() {
  if (!s->table || !s->HasBuffer()) return;
  const FieldEntry &e = s->table->errorLine;
  const int start = std::clamp(e.start, 0, static_cast<int>(s->display.size()));
  int stop = std::clamp(e.start + e.length, start, static_cast<int>(s->display.size()));
  while (stop > start && s->display[stop - 1] == 0) --stop;
  m_out.clear();
  for (int a = start; a < stop; ++a) m_out.push_back(s->display[a] ? s->display[a] : 0x40);
  SendPacket(kFlagSysReq, kOpNoOp, m_out.size(), m_out.data());
}

void CDataStream::SendHelpRequest() {
  if (!s->table || !s->HasBuffer()) return;
  const int first = (std::clamp(s->table->errorRow, 1, s->Rows()) - 1) * s->Columns();
  // The attribute and the four digits of the code must fit in the buffer.
  if (first + 5 > static_cast<int>(s->display.size())) return;
  s->display[first] = 0x22;
  s->RepaintRange(first, first + s->Columns() - 1);
  const uint8_t *d = s->display.data() + first + 1;
  // Without a digit in the first position there is no error code to ask about, so nothing is sent
  // and the keyboard state stays as it was.
  if (d[0] < 0xF0 || d[0] > 0xF9) return;
  s->keyboardState = kKbHelpSent;
  // Packs two EBCDIC digits into each byte by their low halves: F0 F0 F1 F4, the code 0014,
  // becomes 00 14.
  const uint8_t code[2] = {static_cast<uint8_t>(((d[0] & 0x0F) << 4) | (d[1] & 0x0F)),
                           static_cast<uint8_t>(((d[2] & 0x0F) << 4) | (d[3] & 0x0F))};
  SendPacket(kFlagHelp, kOpNoOp, 2, code);
}

}  // namespace emu5250
