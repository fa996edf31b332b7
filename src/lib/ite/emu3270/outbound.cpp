// Outbound 3270 data stream: commands, the write control character, orders and data.
#include <cstdarg>
#include <cstdio>

#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"
#include "ite/emu3270/keyboard.h"

namespace emu3270 {

namespace {

// OrdersAndData switches on these values once IsOrder has told an order from data. An order byte
// without a case there is consumed and does nothing more than set orderSeen.
constexpr uint8_t kOrderSF = 0x1D, kOrderSFE = 0x29, kOrderSBA = 0x11, kOrderSA = 0x28, kOrderMF = 0x2C,
                  kOrderIC = 0x13, kOrderPT = 0x05, kOrderRA = 0x3C, kOrderEUA = 0x12, kOrderGE = 0x08,
                  kOrderYale = 0x2B;

enum class Command { Write, EraseWrite, EraseWriteAlt, EraseUnprotected, WriteSF, ReadBuffer, ReadModified,
                     ReadModifiedAll, Unknown };

// Two byte values lead to the same command, as 0x05 and 0xF5 do for EraseWrite; only
// ReadModifiedAll has a single one, 0x6E.
Command ClassifyCommand(uint8_t c) {
  switch (c) {
    case 0x01: case 0xF1: return Command::Write;
    case 0x05: case 0xF5: return Command::EraseWrite;
    case 0x0D: case 0x7E: return Command::EraseWriteAlt;
    case 0x0F: case 0x6F: return Command::EraseUnprotected;
    case 0x11: case 0xF3: return Command::WriteSF;
    case 0x02: case 0xF2: return Command::ReadBuffer;
    case 0x06: case 0xF6: return Command::ReadModified;
    case 0x6E: return Command::ReadModifiedAll;
    default: return Command::Unknown;
  }
}

// The result is a four-bit code, so ApplyPair can put it in either colour nibble. Code 11 means no
// colour of its own: StartFieldExtended seeds both nibbles with it, and Render then falls back to
// the field's colour or the default.
uint8_t MapColour(uint8_t v) {
  switch (v) {
    case 0xF1: return 2;
    case 0xF2: return 3;
    case 0xF3: return 4;
    case 0xF4: return 5;
    case 0xF5: return 6;
    case 0xF6: return 7;
    case 0xF0: case 0xF8: return 8;
    case 0xF7: case 0xFF: return 9;
    default: return 11;
  }
}

uint32_t Highlight(uint8_t v) {
  switch (v) {
    case 0xF1: return kAttrReverse | kAttrUnderscore;  // blink is shown as reverse + underscore
    case 0xF2: return kAttrReverse;
    case 0xF4: return kAttrUnderscore;
    default: return kAttrDefaultHighlight;
  }
}

// One extended-attribute pair applied to an attribute word (SA, SFE, MF).
void ApplyPair(uint32_t &word, uint8_t type, uint8_t value) {
  // Type 0x42 replaces bits 8-11, which Render reads as the foreground code, and 0x45 the low
  // nibble, the background code. The old bits are cleared first, so values replace each other
  // instead of mixing: 0x42 with 0xF2 turns 0x0B0B into 0x030B. A type without a case leaves the
  // word alone and does not end the record.
  switch (type) {
    case 0x41: word = (word & ~kAttrHighlightMask) | Highlight(value); break;
    case 0x42: word = (word & ~0x0F00u) | (uint32_t(MapColour(value)) << 8); break;
    case 0x45: word = (word & ~0x000Fu) | MapColour(value); break;
    case 0xC2:
      if (value == 0x01) word |= kAttrUnderscore;
      break;
    default: break;
  }
}

// Carries one write record through its orders. `in` is the read position, while what must outlive
// a single order (bufferAddress, charAttr, orderSeen) is kept in the host. OrdersAndData picks the
// handler and the handler takes its own operands from `in`; operand bytes left unread would be
// taken for the next order or data.
struct Run {
  Host3270 &h;
  Reader in;
  bool ended = false;  // the record was cut short (bad operand); the rest is ignored

  // Setting `ended` stops the loop in OrdersAndData. What earlier orders stored stays in place,
  // and DataFromNetwork still acts on the WCC's restore and alarm bits afterwards. It clears
  // recordError when the next record starts.
  void Fail(const char *order, const char *why) {
    TraceF(h, kTraceDataStream, "%s: %s; rest of record ignored\n", order, why);
    ended = true;
    h.recordError = true;
  }

  // Reads a two-byte buffer address; a cut-off operand or an address outside the screen ends
  // the record here, so nothing is ever stored outside the presentation space.
  bool ReadAddress(const char *order, int &out) {
    uint8_t b1, b2;
    if (!in.Get(b1) || !in.Get(b2)) {
      Fail(order, "operand cut off by the end of the record");
      return false;
    }
    out = DecodeBufferAddress(b1, b2);
    // The decoded value can lie far beyond the screen: the second address form reaches 16383,
    // while a 24 by 80 screen ends at 1919. `out` is already written when this fails, so callers
    // must test the result before using it.
    if (out >= h.size) {
      TraceF(h, kTraceDataStream, "%s: invalid address %d (buffer size %d); rest of record ignored\n", order, out,
             h.size);
      ended = true;
      h.recordError = true;
      return false;
    }
    return true;
  }

  void StoreChar(int a, uint8_t raw, bool ge) {
    // Overwriting a field attribute joins its cells to the field before it, which can change the
    // look of cells far from this one. The test has to come before the cell and its mark are
    // replaced.
    if (IsFieldAttribute(h, a)) TouchAll(h);
    // Graphic-escape and transfer bytes are stored untranslated. The mark set below tells Render
    // to show a graphic-escape cell without running it through CodeToDisplay.
    if (ge || h.transferActive) {
      h.ps[a] = raw;
    } else {
      h.ps[a] = EbcdicToCode(raw);
    }
    h.attrs[a] = h.charAttr | (ge ? kAttrGE : 0);
    h.marks[a] = ge ? kMarkGE : 0;
    Touch(h, a);
  }

  void Data(uint8_t first) {
    uint8_t b = first;
    for (;;) {
      const bool ge = h.gePending && !h.transferActive;
      StoreChar(h.bufferAddress, b, ge);
      if (TraceOn(h, kTraceDataStream))
        TraceF(h, kTraceDataStream, "  Data at %d(%s): %c\n", h.bufferAddress, PositionText(h, h.bufferAddress).c_str(),
               EbcdicToTrace(b));
      h.gePending = false;
      // Writing wraps from the last cell to the first: on a 1920-cell screen 1919 is followed by
      // 0.
      h.bufferAddress = (h.bufferAddress + 1) % h.size;
      // Tells a Program Tab that comes next that data stood directly before it.
      h.orderSeen = false;
      uint8_t next;
      // The next byte is only peeked at, so an order that ends the data is still unread when
      // OrdersAndData resumes.
      if (!in.Peek(next) || IsOrder(next)) break;
      in.Get(b);
    }
    h.gePending = false;
  }

  void StartField(uint8_t fa) {
    const int a = h.bufferAddress;
    // The two top bits are forced on, so 0x60 and 0xE0 are both stored as 0xE0 and compare equal
    // in the test below.
    const uint8_t v = fa | 0xC0;
    if (TraceOn(h, kTraceDataStream))
      TraceF(h, kTraceDataStream, "Received ORDER_SF of %x (%s) at %d(%s)\n", fa, FieldAttributeText(fa).c_str(), a,
           PositionText(h, a).c_str());
    if (!(IsFieldAttribute(h, a) && h.ps[a] == v)) {
      Touch(h, a);
      h.ps[a] = v;
      h.marks[a] = kMarkField;
    }
    h.attrs[a] &= ~kAttrHighlightMask;
    h.bufferAddress = (a + 1) % h.size;
  }

  // Reads the count and the pairs of SFE, MF or SA-like orders into `pairs`.
  bool ReadPairs(const char *order, const uint8_t *&pairs, size_t &n) {
    uint8_t count;
    if (!in.Get(count)) {
      Fail(order, "pair count cut off by the end of the record");
      return false;
    }
    n = count;
    // The count is in pairs, so a count of 2 takes four bytes. Both callers read the whole list
    // before they change a cell, so a list that is cut short applies none of its pairs.
    if (!in.Take(n * 2, pairs)) {
      Fail(order, "pairs cut off by the end of the record");
      return false;
    }
    return true;
  }

  void StartFieldExtended() {
    const uint8_t *pairs;
    size_t n;
    if (!ReadPairs("SFE", pairs, n)) return;
    const int a = h.bufferAddress;
    Touch(h, a);
    // The attribute is rebuilt from defaults before the pairs run, so whatever the order does not
    // name gets its default and not a leftover from the cell's earlier contents.
    h.ps[a] = 0xC0;
    h.marks[a] = kMarkField;
    h.attrs[a] = kAttrDefaultHighlight | (11u << 8) | 11u;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t type = pairs[2 * i], value = pairs[2 * i + 1];
      if (type == 0x00) {
        h.charAttr = 0;
      } else if (type == 0xC0) {
        h.ps[a] = value | 0xC0;
      } else {
        ApplyPair(h.attrs[a], type, value);
      }
    }
    if (TraceOn(h, kTraceDataStream))
      TraceF(h, kTraceDataStream, "Received ORDER_SFE at %d(%s): %s\n", a, PositionText(h, a).c_str(),
           FieldAttributeText(h.ps[a]).c_str());
    h.bufferAddress = (a + 1) % h.size;
  }

  // Modify Field changes the field attribute at the buffer address. Where there is none the
  // pairs are skipped: turning an ordinary cell into a new unprotected field would let the
  // operator type into what the host laid out as protected.
  void ModifyField() {
    const uint8_t *pairs;
    size_t n;
    if (!ReadPairs("MF", pairs, n)) return;
    const int a = h.bufferAddress;
    if (TraceOn(h, kTraceDataStream))
      TraceF(h, kTraceDataStream, "Received ORDER_MF at %d(%s)\n", a, PositionText(h, a).c_str());
    if (IsFieldAttribute(h, a)) {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t type = pairs[2 * i], value = pairs[2 * i + 1];
        if (type == 0xC0) {
          // A new attribute byte can change the intensity or visibility of the whole field, so
          // everything is marked as changed, not just this cell. The comparison must precede the
          // store.
          if (h.ps[a] != (value | 0xC0)) TouchAll(h);
          h.ps[a] = value | 0xC0;
        } else if (type != 0x00) {
          ApplyPair(h.attrs[a], type, value);
          TouchAll(h);
        }
      }
    }
    // The address moves on even where no field attribute was found, so the data that follows lands
    // in the same place either way.
    h.bufferAddress = (a + 1) % h.size;
  }

  void SetAttribute() {
    const uint8_t *pair;
    if (!in.Take(2, pair)) {
      Fail("SA", "operands cut off by the end of the record");
      return;
    }
    // Type 0x00 drops the character attributes whatever its value byte says. Another type changes
    // charAttr, which StoreChar copies into the cells written from here on; cells already stored
    // keep theirs.
    if (pair[0] == 0x00)
      h.charAttr = 0;
    else
      ApplyPair(h.charAttr, pair[0], pair[1]);
  }

  // Looks forward for an unprotected field attribute whose next cell is not itself an attribute,
  // and leaves the buffer address just after it: an attribute at 100 gives 101. The scan does not
  // wrap. If it reaches the last cell, the address becomes 0.
  void ProgramTab() {
    int a = h.bufferAddress;
    int stop = -1;
    for (;;) {
      if (IsFieldAttribute(h, a)) {
        const int next = (a + 1) % h.size;
        if (!IsFieldAttribute(h, next) && !(h.ps[a] & kFaProtected)) {
          if (TraceOn(h, kTraceDataStream))
            TraceF(h, kTraceDataStream, "\tFound unprotected field at %d (%s)\n", a, PositionText(h, a).c_str());
          stop = a;
          break;
        }
        // orderSeen doubles as the switch for nulling. It is false on entry only when data came
        // directly before the order, and the first attribute passed sets it, so no cell beyond the
        // current field is nulled.
        h.orderSeen = true;
      } else if (!h.orderSeen && h.ps[a] != 0) {
        h.ps[a] = 0;
        h.marks[a] = 0;
        Touch(h, a);
      }
      if (a == h.size - 1) {
        stop = a;
        break;
      }
      ++a;
    }
    h.bufferAddress = (stop + 1 >= h.size) ? 0 : stop + 1;
    // Makes a second Program Tab straight after this one move without nulling.
    h.orderSeen = true;
  }

  void RepeatToAddress() {
    int stop;
    if (!ReadAddress("RA", stop)) return;
    uint8_t c;
    if (!in.Get(c)) {
      Fail("RA", "character cut off by the end of the record");
      return;
    }
    bool ge = false;
    if (c == kOrderGE) {
      if (!in.Get(c)) {
        Fail("RA", "graphic-escape character cut off by the end of the record");
        return;
      }
      // During a transfer StoreChar keeps the byte raw anyway, so the cell gets no graphic-escape
      // mark.
      ge = !h.transferActive;
    }
    int a = h.bufferAddress;
    // The stop address itself is not written: from 10 to 13 fills 10, 11 and 12. Because the test
    // follows the step, a stop equal to the start fills the whole screen. The loop ends only if
    // `stop` is a real cell, which ReadAddress has ensured.
    do {
      StoreChar(a, c, ge);
      a = (a + 1) % h.size;
    } while (a != stop);
    h.bufferAddress = stop;
    h.gePending = false;
    h.orderSeen = true;
  }

  void EraseUnprotectedToAddress() {
    int stop;
    if (!ReadAddress("EUA", stop)) return;
    int a = h.bufferAddress;
    const int fa = FindFieldAttribute(h, a);
    // The starting cell may lie in the middle of a field, so its protection comes from the
    // governing attribute; the loop updates it at each attribute passed. With no field at all the
    // cells count as unprotected and are erased.
    bool isProtected = fa >= 0 && (h.ps[fa] & kFaProtected);
    do {
      if (IsFieldAttribute(h, a)) {
        isProtected = h.ps[a] & kFaProtected;
      } else if (!isProtected && (h.ps[a] != 0 || h.marks[a] != 0)) {
        h.ps[a] = 0;
        h.marks[a] = 0;
        h.attrs[a] = 0;
        Touch(h, a);
      }
      a = (a + 1) % h.size;
    } while (a != stop);
    h.bufferAddress = stop;
  }

  void Yale() {
    uint8_t b;
    // Without 0x5B next, nothing more is consumed, and that byte is handled as an ordinary order
    // or data.
    if (!in.Peek(b) || b != 0x5B) return;
    in.Get(b);
    uint8_t letter;
    if (!in.Get(letter)) {
      Fail("YALE", "letter cut off by the end of the record");
      return;
    }
    if (letter == 0xE3) {  // 'T': tab stops, home row and left margin
      // The old stops go before the operands are checked, so a missing or out-of-range row or
      // margin leaves no tab stops set.
      for (bool &t : h.tabStops) t = false;
      uint8_t row, margin;
      if (!in.Get(row)) return;
      // Row and margin are sent with 0x40 added, so 0x45 means row 5. The limits are 24 and 80
      // whatever the current screen size.
      if (row < 0x40 || row - 0x40 >= 24) return;
      h.homeRow = row - 0x40;
      if (!in.Get(margin)) return;
      if (margin < 0x40 || margin - 0x40 >= 80) return;
      h.leftMargin = margin - 0x40;
      for (int i = 0; i < 28; ++i) {
        uint8_t t;
        // The first byte outside 0x40-0xDF ends the list and stays unread for OrdersAndData. A
        // byte of 0x4A sets stop 10, and the indexes run from 0 to 159.
        if (!in.Peek(t) || t < 0x40 || t > 0xDF) break;
        in.Get(t);
        h.tabStops[t - 0x40] = true;
      }
    } else if (letter == 0xA5) {
      h.numericCheckOff = true;
    } else if (letter == 0xE5) {
      h.numericCheckOff = false;
    }
  }

  void OrdersAndData() {
    uint8_t b;
    while (!ended && in.Get(b)) {
      if (!IsOrder(b)) {
        Data(b);
        continue;
      }
      // The old value must be saved before the flag is set for this order, because Program Tab
      // needs to know whether data came just before it.
      const bool dataBefore = !h.orderSeen;
      h.orderSeen = true;
      switch (b) {
        case kOrderSF: {
          uint8_t fa;
          if (!in.Get(fa)) {
            Fail("SF", "attribute cut off by the end of the record");
            break;
          }
          StartField(fa);
          break;
        }
        case kOrderSFE: StartFieldExtended(); break;
        case kOrderMF: ModifyField(); break;
        case kOrderSBA: {
          int a;
          if (!ReadAddress("SBA", a)) break;
          h.bufferAddress = a;
          if (TraceOn(h, kTraceDataStream))
            TraceF(h, kTraceDataStream, "Received ORDER_SBA, Buffer Address set to %d(%s)\n", a, PositionText(h, a).c_str());
          break;
        }
        case kOrderSA: SetAttribute(); break;
        case kOrderIC:
          h.cursorAddress = h.bufferAddress;
          if (TraceOn(h, kTraceDataStream))
            TraceF(h, kTraceDataStream, "Received ORDER_IC, Cursor set to %d(%s)\n", h.cursorAddress,
                 PositionText(h, h.cursorAddress).c_str());
          break;
        case kOrderPT:
          // Program Tab nulls what it passes only when data came directly before it.
          h.orderSeen = !dataBefore;
          ProgramTab();
          break;
        case kOrderRA: RepeatToAddress(); break;
        case kOrderEUA: EraseUnprotectedToAddress(); break;
        case kOrderGE: {
          uint8_t next;
          if (!in.Peek(next)) {
            Fail("GE", "character cut off by the end of the record");
            break;
          }
          // The escaped byte is data whatever its value.
          in.Get(next);
          h.gePending = !h.transferActive;
          StoreChar(h.bufferAddress, next, h.gePending);
          h.gePending = false;
          h.bufferAddress = (h.bufferAddress + 1) % h.size;
          h.orderSeen = false;
          break;
        }
        case kOrderYale: Yale(); break;
        default: break;
      }
    }
    h.gePending = false;
  }
};

}  // namespace

// Bit 0x40 of the first byte selects the form with six address bits per byte; otherwise the low
// six bits of the first byte and all eight of the second count. Both 0xC1 0x50 (1 * 64 + 16) and
// 0x00 0x50 give 80. The range is not checked here.
int DecodeBufferAddress(uint8_t b1, uint8_t b2) {
  if (b1 & 0x40) return (b1 & 0x3F) * 64 + (b2 & 0x3F);
  return (b1 & 0x3F) * 256 + b2;
}

// Acts only on bit 0x01, which clears the modified tag in the existing fields. It runs before the
// orders, so a tag set by an attribute in the same record survives. Bits 0x02 and 0x04 are left to
// DataFromNetwork.
void ProcessWCC(Host3270 &h, uint8_t command, uint8_t wcc) {
  (void)command;
  if (wcc & 0x01) {
    for (int a = 0; a < h.size; ++a)
      if (IsFieldAttribute(h, a)) h.ps[a] &= ~kFaMdt;
  }
}

// The lock and the AID are cleared before the waiting entries run, because an attention key among
// them locks the keyboard again and a later reset would undo that. Callers cannot assume the
// keyboard is unlocked on return.
void RestoreKeyboard(Host3270 &h) {
  h.keyboardLocked = false;
  h.aid = 0;
  SetStatus(h, 10, kStatusSysLock, false);
  if (h.hooks) {
    h.hooks->KeyboardUnlock();
    h.hooks->StatusIndicator(1, false);
  }
  // Entries typed while the keyboard was locked run now.
  DispatchKeyEntries(h);
}

// Runs one complete record. The result is 0 for an empty record, the bytes consumed for a read
// command and `len` for the others, even when an order was cut off; that shows only in
// recordError.
size_t DataFromNetwork(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord) {
  (void)endOfRecord;
  // A TN3270E header is the connection's business: the owner parses it and hands over the
  // data that follows it, so a 3270 command byte of 0x00 is never taken for a header.
  h.recordError = false;
  Reader in(data, len);
  uint8_t cmd;
  if (!in.Get(cmd)) {
    TraceF(h, kTraceDataStream, "DataFromNetwork %d returning 0\n", int(len));
    return 0;
  }
  const Command kind = ClassifyCommand(cmd);
  if (kind == Command::ReadBuffer || kind == Command::ReadModified || kind == Command::ReadModifiedAll) {
    SetStatus(h, 0, kStatusHostWrite, true);
    if (kind == Command::ReadBuffer)
      SendReadBuffer(h);
    else
      SendReadModified(h, kind == Command::ReadModifiedAll ? 0x6E : 0x06);
    TraceF(h, kTraceDataStream, "DataFromNetwork %d returning 1\n", int(len));
    return in.Consumed();
  }

  uint8_t wcc = 0;
  bool haveWcc = false;
  // These two commands have no WCC. For WriteSF the next byte already belongs to the structured
  // fields and must stay unread.
  if (kind != Command::EraseUnprotected && kind != Command::WriteSF) {
    haveWcc = in.Get(wcc);
    if (haveWcc) ProcessWCC(h, cmd, wcc);
  }
  if (kind == Command::Write || kind == Command::EraseWrite || kind == Command::EraseWriteAlt ||
      kind == Command::EraseUnprotected) {
    // A Program Tab at the very start of a record therefore nulls nothing, even if the previous
    // record ended in data.
    h.orderSeen = true;
    SetStatus(h, 0, kStatusHostWrite, true);
    SetStatus(h, 8, kStatusTermWait, false);
    if (h.hooks) h.hooks->StatusIndicator(2, false);
  }
  if (kind == Command::EraseWrite || kind == Command::EraseWriteAlt) {
    int r = h.rows, c = h.cols;
    if (!h.fixedSize) {
      if (kind == Command::EraseWrite) {
        r = 24;
        c = 80;
      } else {
        r = h.modelRows;
        c = h.modelCols;
      }
    }
    // The size changes first, so that the erase works on the new dimensions.
    if (r != h.rows || c != h.cols) SetSize(h, r, c);
    EraseAllBuffers(h);
  }
  // With no WCC to ask for it, this command restores the keyboard itself. Bytes after the command
  // are ignored but counted in the result.
  if (kind == Command::EraseUnprotected) {
    EraseUnprotected(h);
    RestoreKeyboard(h);
    FinishRecord(h);
    TraceF(h, kTraceDataStream, "DataFromNetwork %d returning %d\n", int(len), int(len));
    return len;
  }
  if (kind == Command::WriteSF) {
    const size_t rest = in.Left();
    TraceF(h, kTraceDataStream, "CMD_WRITE_STRUCTURED_FIELD: %d\n", int(rest));
    ProcessStructuredField(h, data + in.Consumed(), rest);
    FinishRecord(h);
    TraceF(h, kTraceDataStream, "DataFromNetwork %d returning %d\n", int(len), int(len));
    return len;
  }
  if (kind == Command::Unknown) ExitString(h, "DataFromNetwork (1)", 1);
  // Every write starts at the cursor: a host that writes without an SBA first expects its data
  // there, not wherever the previous record stopped.
  h.bufferAddress = h.cursorAddress;

  if (haveWcc) {
    // Run works on its own copy of the reader, already past the command and WCC; `in` does not
    // advance with it.
    Run run{h, in};
    run.OrdersAndData();
    // Restoring the keyboard runs waiting key entries, so it must follow the orders or those keys
    // would act on a half-written screen. A WCC of 0x03 clears the modified tags before the orders
    // and unlocks after them.
    if (wcc & 0x02) RestoreKeyboard(h);
    if ((wcc & 0x04) && h.hooks) h.hooks->Beep();
  }
  FinishRecord(h);
  TraceF(h, kTraceDataStream, "DataFromNetwork %d returning %d\n", int(len), int(len));
  return len;
}

// Collects pieces until the end of the record and then runs it. True means a record was handed to
// DataFromNetwork; false means either that more is to come or that the record was dropped.
bool AssembleHostRecord(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord) {
  if (!h.discarding) {
    // Checked before appending, so the buffer never outgrows the cap; a record of exactly
    // kRecordCap bytes is still accepted.
    if (h.record.size() + len > kRecordCap) {
      TraceF(h, kTraceDataStream, "AssembleHostRecord: record longer than %d bytes dropped\n", int(kRecordCap));
      h.record.clear();
      h.record.shrink_to_fit();
      h.discarding = true;
    } else {
      h.record.insert(h.record.end(), data, data + len);
    }
  }
  if (!endOfRecord) return false;
  // Discarding lasts until the end mark of the oversized record. Stopping earlier would make its
  // tail look like a new record with a command byte.
  if (h.discarding) {
    h.discarding = false;
    return false;
  }
  DataFromNetwork(h, h.record.data(), h.record.size(), true);
  h.record.clear();
  return true;
}

}  // namespace emu3270
