// The 3278 keyboard: key codes to byte sequences, sequences to key-function entries through the
// key map, and the functions themselves against the presentation space.
#include "ite/emu3270/keyboard.h"

#include <strings.h>

#include <cctype>

#include <cstring>

#include "ite/emu3270/internal.h"

namespace emu3270 {

namespace {

// A row of the named part of the key table: the name a key map uses, the function it runs, and for
// kFnAttention the AID byte handed to Attention.
struct Named {
  const char *name;
  int function;
  uint8_t argument;
};
// Order matters: a row's place here plus kFirstNamed is its entry number, so ENTER is 128, PFK1 is
// 133 and SPACE is 159. The 57 rows end at 184; growth past 67 rows would run into kFerase.
constexpr Named kNamed[] = {
    {"ENTER", kFnAttention, 0x7D}, {"CLEAR", kFnAttention, 0x6D}, {"PA1", kFnAttention, 0x6C},
    {"PA2", kFnAttention, 0x6E},   {"PA3", kFnAttention, 0x6B},   {"PFK1", kFnAttention, 0xF1},
    {"PFK2", kFnAttention, 0xF2},  {"PFK3", kFnAttention, 0xF3},  {"PFK4", kFnAttention, 0xF4},
    {"PFK5", kFnAttention, 0xF5},  {"PFK6", kFnAttention, 0xF6},  {"PFK7", kFnAttention, 0xF7},
    {"PFK8", kFnAttention, 0xF8},  {"PFK9", kFnAttention, 0xF9},  {"PFK10", kFnAttention, 0x7A},
    {"PFK11", kFnAttention, 0x7B}, {"PFK12", kFnAttention, 0x7C}, {"PFK13", kFnAttention, 0xC1},
    {"PFK14", kFnAttention, 0xC2}, {"PFK15", kFnAttention, 0xC3}, {"PFK16", kFnAttention, 0xC4},
    {"PFK17", kFnAttention, 0xC5}, {"PFK18", kFnAttention, 0xC6}, {"PFK19", kFnAttention, 0xC7},
    {"PFK20", kFnAttention, 0xC8}, {"PFK21", kFnAttention, 0xC9}, {"PFK22", kFnAttention, 0x4A},
    {"PFK23", kFnAttention, 0x4B}, {"PFK24", kFnAttention, 0x4C}, {"TREQ", kFnAttention, 0xF0},
    {"RESET", kFnReset, 0},        {"SPACE", kFnSpace, 0},        {"EINP", kFnEraseInput, 0},
    {"EEOF", kFnEraseEof, 0},      {"DELETE", kFnDelete, 0},      {"INSRT", kFnInsert, 0},
    {"TAB", kFnTab, 0},            {"BTAB", kFnBackTab, 0},       {"NL", kFnNewLine, 0},
    {"HOME", kFnHome, 0},          {"UP", kFnUp, 0},              {"DOWN", kFnDown, 0},
    {"RIGHT", kFnRight, 0},        {"LEFT", kFnLeft, 0},          {"LEFT2", kFnLeft2, 0},
    {"RIGHT2", kFnRight2, 0},      {"ATTN", kFnAttn, 0},          {"TEST", kFnTest, 0},
    {"MAKE_SHIFT", kFnMakeShift, 0}, {"BREAK_SHIFT", kFnBreakShift, 0}, {"MAKE_ALT", kFnMakeAlt, 0},
    {"BREAK_ALT", kFnBreakAlt, 0}, {"MAKE_CTRL", kFnMakeCtrl, 0}, {"CAPS_LOCK", kFnCapsLock, 0},
    {"MONOCASE", kFnMonocase, 0},  {"DVCNL", kFnDvcnl, 0},        {"NULL", kFnNull, 0},
};
// Entry numbers up to kFerase travel through the key queue as one byte; higher ones need the 0x7F
// prefix written by QueueKeyEntry.
constexpr int kFirstNamed = 128, kFerase = 195;

// Windows-1252 characters 0x80-0xFF: the buffer code they type, 0 for a beep.
uint8_t CodeFor1252(uint8_t c) {
  // Typographic characters type their plain counterpart, so the curly quotes 0x93 and 0x94 both
  // give '"'. Codes that fall to the default go through DisplayToCode unchanged.
  switch (c) {
    case 0x82: return DisplayToCode(uint8_t(','));
    case 0x84: case 0x93: case 0x94: return DisplayToCode(uint8_t('"'));
    case 0x88: return DisplayToCode(uint8_t('^'));
    case 0x91: case 0x92: return DisplayToCode(uint8_t('\''));
    case 0x96: return 0x79;
    case 0xAD: return DisplayToCode(uint8_t('-'));
    case 0x98: return DisplayToCode(uint8_t('~'));
    case 0xA6: return DisplayToCode(uint8_t('|'));
    case 0x95: return 0x6C;
    case 0x9C: return 0x55;
    case 0xA1: return 0x63;
    case 0xBC: return 0x70;
    case 0xBE: return 0x72;
    case 0x81: case 0x83: case 0x85: case 0x86: case 0x87: case 0x89: case 0x8A: case 0x8B: case 0x8D:
    case 0x8E: case 0x90: case 0x97: case 0x99: case 0x9A: case 0x9B: case 0x9D: case 0x9E: case 0xA0:
      return 0;
    default: return DisplayToCode(c);
  }
}

// The whole key table, indexed by entry number: printable ASCII at its own code, two control
// codes, the named functions from 128, and the upper half of Windows-1252 after kFerase.
struct Table {
  KeyEntry e[kKeyEntryCount];
  Table() {
    // Starts at 33 because a space is redirected to spaceEntry by DispatchKeyEntries, and stops at
    // 126 because 0x7F is the queue's prefix byte and must not be an entry of its own.
    for (int c = 33; c <= 126; ++c) e[c] = {kFnCharacter, DisplayToCode(c), nullptr};
    e[28] = {kFnDup, 0, "DP"};
    e[30] = {kFnFieldMark, 0, "FM"};
    int i = kFirstNamed;
    for (const Named &n : kNamed) e[i++] = {n.function, n.argument, n.name};
    e[kFerase] = {kFnBackspaceErase, 0, "FERASE"};
    // Character c sits at kFerase + (c - 0x80), so 0xE9 is entry 195 + 105 = 300. The loop starts
    // at 0x81 since 0x80 would overwrite the FERASE entry. A code of 0 becomes kFnNull, which
    // AcceptKeyStroke answers with a beep.
    for (int c = 0x81; c <= 0xFF; ++c) {
      const uint8_t code = CodeFor1252(uint8_t(c));
      e[kFerase + (c - 0x80)] = {code ? kFnCharacter : kFnNull, code, nullptr};
    }
  }
};
// Built during static initialisation, so DisplayToCode has to work before main starts.
const Table kTable;

void Beep(Host3270 &h) {
  if (!h.silent && h.hooks) h.hooks->Beep();
}

void Indicator(Host3270 &h, int which, bool on) {
  if (h.hooks) h.hooks->StatusIndicator(which, on);
}

// Returns early when nothing changes, so callers such as Attention and Reset can switch insert off
// unconditionally without repeating the status update.
void SetInsert(Host3270 &h, bool on) {
  if (h.insertMode == on) return;
  h.insertMode = on;
  SetStatus(h, 0, kStatusInsert, on);
  Indicator(h, 3, on);
}

bool IsBlank(uint8_t code) { return CodeClass(code) & kClassBlank; }

// The last position of the field holding `a`: the one before the next field attribute, or the
// last buffer position on an unformatted screen.
int FieldEnd(const Host3270 &h, int a) {
  // Walks forward with wrap-around, since a field can run past the end of the buffer to its start.
  // With attributes at 10 and 20, a = 12 gives 19.
  for (int i = 1; i <= h.size; ++i) {
    const int p = (a + i) % h.size;
    if (IsFieldAttribute(h, p)) return (p - 1 + h.size) % h.size;
  }
  return h.size - 1;
}

// Marks the field holding `a` as modified. Without a field attribute there is nowhere to keep the
// bit, and an already set bit is left alone so that the attribute is not reported as changed
// again.
void SetFieldMdt(Host3270 &h, int a) {
  const int fa = FindFieldAttribute(h, a);
  if (fa >= 0 && !(h.ps[fa] & kFaMdt)) {
    h.ps[fa] |= kFaMdt;
    Touch(h, fa);
  }
}

// Writes one position and clears its mark, but leaves attrs as they are. Touch must follow a
// buffer write so that the change range and dirty rows include it.
void PSSetChar(Host3270 &h, int a, uint8_t code) {
  h.ps[a] = code;
  h.marks[a] = 0;
  Touch(h, a);
}

// The double modulo also wraps negative targets: on a 24 by 80 screen, Up from address 5 asks for
// -75 and lands on 1845, the same column in the bottom row.
void Move(Host3270 &h, int to) { h.cursorAddress = ((to % h.size) + h.size) % h.size; }

// Stores one code at the cursor, marks the field modified and advances. IsProtected looks at the
// governing attribute alone, so the attribute position itself needs its own test.
void TypeCharacter(Host3270 &h, uint8_t code) {
  const int a = h.cursorAddress;
  if (IsFieldAttribute(h, a) || IsProtected(h, a)) {
    Beep(h);
    return;
  }
  if (h.insertMode) {
    // Insert needs room: the last position of the field must be blank, because the shift pushes
    // its content out. Otherwise the key is refused before anything is changed.
    const int end = FieldEnd(h, a);
    if (!IsBlank(h.ps[end])) {
      Beep(h);
      return;
    }
    // Copies from the end back towards the cursor so that no cell is overwritten before it has
    // been moved. With a = 12 and end = 19, 19 takes 18 first and 13 takes 12 last.
    for (int p = end; p != a; p = (p - 1 + h.size) % h.size) {
      const int from = (p - 1 + h.size) % h.size;
      h.ps[p] = h.ps[from];
      h.marks[p] = h.marks[from];
      h.attrs[p] = h.attrs[from];
      Touch(h, p);
    }
  }
  PSSetChar(h, a, code);
  SetFieldMdt(h, a);
  const int next = (a + 1) % h.size;
  Move(h, next);
  // The cursor must not rest on an attribute after typing. A protected and numeric attribute skips
  // on to the next input field; another attribute is simply stepped over.
  if (IsFieldAttribute(h, next)) {
    const uint8_t fa = h.ps[next];
    if ((fa & kFaProtected) && (fa & kFaNumeric))
      TabForward(h);
    else
      Move(h, next + 1);
  }
}

// Closes the gap at `a` by pulling the rest of the field one position left and putting a null at
// its end. Callers must have checked that `a` is neither an attribute nor protected.
void DeleteCharacter(Host3270 &h, int a) {
  SetFieldMdt(h, a);
  const int end = FieldEnd(h, a);
  int p = a;
  while (p != end) {
    const int from = (p + 1) % h.size;
    h.ps[p] = h.ps[from];
    h.marks[p] = h.marks[from];
    h.attrs[p] = h.attrs[from];
    Touch(h, p);
    p = from;
  }
  h.ps[end] = 0;
  h.marks[end] = 0;
  Touch(h, end);
}

void EraseToEndOfField(Host3270 &h) {
  const int a = h.cursorAddress;
  if (IsFieldAttribute(h, a) || IsProtected(h, a)) {
    Beep(h);
    return;
  }
  SetFieldMdt(h, a);
  // Without attributes the erase stops at the buffer end and does not wrap. The formatted loop
  // below relies on meeting an attribute to stop, so it must not run on an unformatted screen.
  if (!IsFormatted(h)) {
    for (int p = a; p < h.size; ++p) PSSetChar(h, p, 0);
    return;
  }
  for (int p = a; !IsFieldAttribute(h, p); p = (p + 1) % h.size) PSSetChar(h, p, 0);
}

void EraseInput(Host3270 &h) {
  if (!IsFormatted(h)) {
    for (int p = 0; p < h.size; ++p)
      if (h.ps[p] || h.marks[p]) PSSetChar(h, p, 0);
  } else {
    bool unprotected = false;
    // Positions ahead of the first attribute belong to the field that wraps round from the buffer
    // end, so the scan starts with the protection of that last field.
    int fa = FindFieldAttribute(h, h.size - 1);
    unprotected = fa >= 0 && !(h.ps[fa] & kFaProtected);
    for (int p = 0; p < h.size; ++p) {
      if (IsFieldAttribute(h, p)) {
        unprotected = !(h.ps[p] & kFaProtected);
        // Input fields lose their modified bit together with their content; protected fields keep
        // both.
        if (unprotected && (h.ps[p] & kFaMdt)) {
          h.ps[p] &= ~kFaMdt;
          Touch(h, p);
        }
        continue;
      }
      // Positions that are already empty are skipped, so they do not count as changed.
      if (unprotected && (h.ps[p] || h.marks[p])) PSSetChar(h, p, 0);
    }
  }
  HomeCursor(h);
}

void NewLine(Host3270 &h) {
  const int row = h.cursorAddress / h.cols, col = h.cursorAddress % h.cols;
  // Start of the row below, wrapping from the bottom row to the top: on 80 columns, address 260 is
  // row 3, so the search starts at 320.
  const int start = ((row + 1) % h.rows) * h.cols;
  const int own = FindFieldAttribute(h, h.cursorAddress);
  const int ownFirst = own >= 0 ? (own + 1) % h.size : -1;
  int found = 0;
  for (int i = 0; i < h.size; ++i) {
    const int p = (start + i) % h.size;
    // Coming round to the first position of the cursor's own field ends the search, and found
    // stays 0. The i > 0 test still lets that position be taken when it is where the search
    // starts. On an unformatted screen ownFirst is -1 and never matches.
    if (i > 0 && p == ownFirst) break;
    if (!IsFieldAttribute(h, p) && !IsProtected(h, p)) {
      found = p;
      break;
    }
  }
  // The left margin is applied in the row that was found, and just when the cursor was at or right
  // of the margin and the margin position accepts input.
  const int margin = (found / h.cols) * h.cols + h.leftMargin;
  if (col >= h.leftMargin && h.leftMargin < h.cols && !IsFieldAttribute(h, margin) && !IsProtected(h, margin))
    Move(h, margin);
  else
    Move(h, found);
}

// Runs a key that sends an AID to the host. Lock, indicators, aid and aidPending are all in place
// before SendAid is called, and insert mode ends here.
void Attention(Host3270 &h, uint8_t aid) {
  if (aid == kAidClear) {
    // CLEAR returns to 24 by 80 unless the size is fixed. The resize comes first so that the erase
    // works on the new dimensions.
    if (!h.fixedSize && (h.rows != 24 || h.cols != 80)) SetSize(h, 24, 80);
    EraseAllBuffers(h);
  }
  SetStatus(h, 8, kStatusTermWait, true);
  Indicator(h, 2, true);
  SetInsert(h, false);
  SetStatus(h, 10, kStatusSysLock, true);
  Indicator(h, 1, true);
  h.keyboardLocked = true;
  if (h.hooks) h.hooks->KeyboardLock();
  h.aid = aid;
  h.aidPending = true;
  SendAid(h);
}

// Lifts the keyboard lock without the host. AcceptKeyStroke calls it for Reset once no AID is
// pending; aid and aidPending are not touched here.
void UnlockLocally(Host3270 &h) {
  h.keyboardLocked = false;
  SetStatus(h, 10, kStatusSysLock, false);
  SetStatus(h, 8, kStatusTermWait, false);
  if (h.hooks) {
    h.hooks->StatusIndicator(1, false);
    h.hooks->KeyboardUnlock();
  }
}

bool QueueByte(Host3270 &h, uint8_t b) {
  // Refuses a byte when five or fewer places are left. The write index goes back to 0 only after
  // DispatchKeyEntries has drained the queue.
  if (kKeyQueueSize - h.keyQueueWrite <= 5) return false;
  h.keyQueue[h.keyQueueWrite++] = b;
  return true;
}

void QueueKeyEntry(Host3270 &h, int entry) {
  bool ok;
  if (entry > kFerase) {
    // Both bytes must fit or neither is written, since a lone prefix would take the next key as
    // its second half. With seven places left, QueueByte sees 7 and then 6, and both pass its
    // limit of 5.
    ok = kKeyQueueSize - h.keyQueueWrite > 6;
    if (ok) {
      QueueByte(h, 0x7F);
      QueueByte(h, uint8_t(entry - kFerase));
    }
  } else {
    ok = QueueByte(h, uint8_t(entry));
  }
  if (!ok) Beep(h);
}

// The bytes a key code produces; false when it produces none (or ran at once).
bool KeyBytes(Host3270 &h, int code, uint8_t *out, size_t &n) {
  // The bytes are not key functions yet; they go through the key map. With the default map 0x0B is
  // '^k', that is, up. At most two bytes are written to out.
  n = 0;
  auto put = [&](std::initializer_list<uint8_t> b) {
    for (uint8_t x : b) out[n++] = x;
  };
  static const char kPf13[] = "!@#$%^&*()_+";
  switch (code) {
    case 276: put({0x0B}); return true;
    case 277: put({0x0A}); return true;
    case 278: put({0x0C}); return true;
    case 279: put({0x08}); return true;
    case 280: HomeCursor(h); return false;
    case 291: put({'-'}); return true;
    case 314: put({'*'}); return true;
    case 315: put({'+'}); return true;
    case 316: put({'/'}); return true;
    case 300: put({0x1B, ' '}); return true;
    case 301: put({0x7F}); return true;
    // The same key either erases or just moves left: in the default map 0x15 is ferase and 0x08 is
    // left.
    case 319: put({uint8_t(h.backspaceErases ? 0x15 : 0x08)}); return true;
    case 1147: put({0x02}); return true;
    case 1148: put({0x1A}); return true;
    case 1149: put({0x17}); return true;
    case 1150: put({0x05}); return true;
    case 1151:
      if (h.hooks) h.hooks->SendAttention();
      return false;
    case 1152: put({0x16}); return true;
    case 1153: put({0x0E}); return true;
    case 1162: put({0x1E}); return true;
    case 1163: put({0x1C}); return true;
    case 1164: put({0x07}); return true;
    case 1166: return false;
    case 1167: put({0x01, 't'}); return true;
    case 1174: put({0x14}); return true;
    default: break;
  }
  // Function keys become the escape sequences of the default map: 1122 gives escape and '3', which
  // is PFK3. The next two ranges continue with PFK10 to 12 and PFK13 to 24, and 1144 to 1146 give
  // PA1 to PA3.
  if (code >= 1120 && code <= 1128) {
    put({0x1B, uint8_t('1' + (code - 1120))});
    return true;
  }
  if (code >= 1129 && code <= 1131) {
    static const char k[] = "0-=";
    put({0x1B, uint8_t(k[code - 1129])});
    return true;
  }
  if (code >= 1132 && code <= 1143) {
    put({0x1B, uint8_t(kPf13[code - 1132])});
    return true;
  }
  if (code >= 1144 && code <= 1146) {
    put({0x10, uint8_t('1' + (code - 1144))});
    return true;
  }
  // Codes the table does not list: a character code types itself; anything above one byte
  // has no 3270 meaning and is dropped.
  if (code <= 0 || code > 0xFF) {
    TraceF(h, kTraceDataStream, "%s: key code %d has no 3270 function\n", "ProcessLocalKey", code);
    return false;
  }
  const uint8_t c = uint8_t(code);
  // In a numeric field a printable character must be a digit or one of "-.,$"; others beep and
  // produce no bytes. An unformatted screen has no attribute and accepts them all.
  if (c >= 0x20 && c < 0x7F && !h.numericCheckOff) {
    const int fa = FindFieldAttribute(h, h.cursorAddress);
    if (fa >= 0 && (h.ps[fa] & kFaNumeric) && !(c >= '0' && c <= '9') && !std::strchr("-.,$", c)) {
      Beep(h);
      return false;
    }
  }
  put({c});
  return true;
}

}  // namespace

// An index out of range gives an empty entry instead of a read outside the table, which covers a
// spaceEntry of -1.
const KeyEntry &KeyFunctionEntry(int index) {
  static const KeyEntry none{};
  return (index >= 0 && index < kKeyEntryCount) ? kTable.e[index] : none;
}

// Ignores case, so the lower-case names of a key map find the table's upper-case ones. Returns -1
// for an unknown name, which Bind accepts as a sequence without a function.
int FindKeyFunction(const std::string &name) {
  for (int i = 0; i < kKeyEntryCount; ++i)
    if (kTable.e[i].name && strcasecmp(kTable.e[i].name, name.c_str()) == 0) return i;
  return -1;
}

// An unformatted screen has no attribute and so counts as unprotected throughout.
bool IsProtected(const Host3270 &h, int a) {
  const int fa = FindFieldAttribute(h, a);
  return fa >= 0 && (h.ps[fa] & kFaProtected);
}

void TabForward(Host3270 &h) {
  if (!IsFormatted(h)) {
    Move(h, 0);
    return;
  }
  // Starts at the cursor itself, so an attribute under the cursor counts. An attribute directly
  // followed by another has no room for input and is passed over. With no input field the cursor
  // goes to 0.
  for (int i = 0; i < h.size; ++i) {
    const int a = (h.cursorAddress + i) % h.size;
    if (IsFieldAttribute(h, a) && !(h.ps[a] & kFaProtected) && !IsFieldAttribute(h, (a + 1) % h.size)) {
      Move(h, a + 1);
      return;
    }
  }
  Move(h, 0);
}

void TabBackward(Host3270 &h) {
  // Starts one position before the cursor: from inside a field it goes to that field's start, and
  // from the start to the previous input field. The last step tests the cursor's own position, so
  // a single field keeps it.
  for (int i = 1; i <= h.size; ++i) {
    const int p = ((h.cursorAddress - i) % h.size + h.size) % h.size;
    const int before = (p - 1 + h.size) % h.size;
    if (!IsFieldAttribute(h, p) && IsFieldAttribute(h, before) && !(h.ps[before] & kFaProtected)) {
      Move(h, p);
      return;
    }
  }
  Move(h, 0);
}

void HomeCursor(Host3270 &h) {
  // A homeRow beyond the current screen size counts as row 0. From there the first position that
  // accepts input wins, with wrap-around.
  const int start = (h.homeRow < h.rows ? h.homeRow : 0) * h.cols;
  for (int i = 0; i < h.size; ++i) {
    const int p = (start + i) % h.size;
    if (!IsFieldAttribute(h, p) && !IsProtected(h, p)) {
      Move(h, p);
      return;
    }
  }
  Move(h, 0);
}

int TypeAheadCount(const Host3270 &h) {
  // Adding the slot count keeps the difference positive once the tail has wrapped behind the head.
  return (h.typeAheadTail - h.typeAheadHead + kTypeAheadSlots) % kTypeAheadSlots;
}

void QueueOrProcessKey(Host3270 &h, int code) {
  if (h.keyboardLocked) {
    // One slot stays empty, because head equal to tail already means an empty ring.
    const int next = (h.typeAheadTail + 1) % kTypeAheadSlots;
    if (next == h.typeAheadHead) {
      TraceF(h, kTraceDataStream, "%s: type-ahead full, key dropped\n", "QueueOrProcessKey");
      return;
    }
    h.typeAhead[h.typeAheadTail] = code;
    h.typeAheadTail = next;
    return;
  }
  // Older keys still waiting must run before the new one, or input would change its order.
  DrainTypeAhead(h);
  EngineKeyCode(h, code);
}

void DrainTypeAhead(Host3270 &h) {
  // The lock is tested again for each key, since a stored Enter locks the keyboard and the rest
  // must then wait.
  while (!h.keyboardLocked && h.typeAheadHead != h.typeAheadTail) {
    const int code = h.typeAhead[h.typeAheadHead];
    // The slot is released before the key runs, so a nested call cannot replay it.
    h.typeAheadHead = (h.typeAheadHead + 1) % kTypeAheadSlots;
    EngineKeyCode(h, code);
  }
}

void EngineKeyCode(Host3270 &h, int code) {
  // Two codes pass a locked keyboard: 1174, which the default map binds to reset, and 1151, which
  // calls the attention hook directly.
  if (h.keyboardLocked && code != 1174 && code != 1151) {
    Beep(h);
    return;
  }
  ProcessLocalKey(h, code);
}

void ProcessLocalKey(Host3270 &h, int code) {
  if (!h.started) return;
  uint8_t bytes[4];
  size_t n = 0;
  if (KeyBytes(h, code, bytes, n) && n > 0) MatchKeySequence(h, bytes, n);
}

// Feeds bytes through the key tree. h.keyNode keeps the place between calls, so a sequence may
// arrive spread over several keys, such as escape and then '1'. Finished entries are queued and
// dispatched at the end.
void MatchKeySequence(Host3270 &h, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    // Outside a sequence, printable and high bytes are characters and skip the tree. Within one
    // they are matched, so the '1' after escape selects PFK1 and is not typed.
    if (h.keyNode == 0) {
      if (b >= 0x20 && b < 0x7F) {
        QueueKeyEntry(h, b);
        continue;
      }
      if (b >= 0x80) {
        QueueKeyEntry(h, kFerase + (b - 0x80));
        continue;
      }
    }
    // These two bytes are the entry numbers of FM (30) and DUP (28), so they are queued directly,
    // whatever the key map says.
    if (b == 0x1E || b == 0x1C) {
      QueueKeyEntry(h, b);
      continue;
    }
    int child = h.keyTree.empty() ? -1 : h.keyTree[size_t(h.keyNode)].child;
    // A node with byte 0xFF matches whatever was typed.
    while (child >= 0 && h.keyTree[size_t(child)].byte != b && h.keyTree[size_t(child)].byte != 0xFF)
      child = h.keyTree[size_t(child)].sibling;
    // An unknown sequence is abandoned: the rest of the bytes is dropped and matching starts again
    // at the root, while entries queued earlier are still dispatched.
    if (child < 0) {
      Beep(h);
      h.keyNode = 0;
      break;
    }
    const int value = h.keyTree[size_t(child)].value;
    if (value == kNodeInterior) {
      h.keyNode = child;
      continue;
    }
    h.keyNode = 0;
    if (value >= 0 && value < kKeyEntryCount)
      QueueKeyEntry(h, value);
    else
      TraceF(h, kTraceDataStream, "%s: sequence bound to no key function\n", "MatchKeySequence");
  }
  DispatchKeyEntries(h);
}

// Runs queued entries in order until one is refused. A refused entry stays at the head and is
// tried again on the next call. Returns whether at least one was taken.
bool DispatchKeyEntries(Host3270 &h) {
  bool ran = false;
  while (h.keyQueueRead < h.keyQueueWrite) {
    const uint8_t b = h.keyQueue[h.keyQueueRead];
    int entry, len = 1;
    if (b == 0x7F) {
      // A prefix without its second byte stays in the queue.
      if (h.keyQueueRead + 1 >= h.keyQueueWrite) break;
      entry = kFerase + h.keyQueue[h.keyQueueRead + 1];
      len = 2;
    } else if (b == 0x20) {
      entry = h.spaceEntry;
    } else {
      entry = b;
    }
    if (!AcceptKeyStroke(h, entry)) break;
    h.keyQueueRead += len;
    ran = true;
  }
  if (h.keyQueueRead >= h.keyQueueWrite) h.keyQueueRead = h.keyQueueWrite = 0;
  return ran;
}

// Runs one entry. Returns 0 when it cannot be taken yet and must stay queued, and 1 when it is
// used up, even if it did no more than beep.
int AcceptKeyStroke(Host3270 &h, int entry) {
  const KeyEntry &e = KeyFunctionEntry(entry);
  if (h.keyboardLocked || h.aidPending) {
    if (h.aidPending) {
      // While an AID is pending, its data has to go out first; with bytes still unsent no key is
      // taken, not even Reset.
      FlushInbound(h);
      if (h.inboundWrite > h.inboundSent) return 0;
    }
    // After a local unlock Reset continues into the switch, where it also ends insert mode.
    if (!h.aidPending && e.function == kFnReset) UnlockLocally(h);
    if (h.keyboardLocked) return 0;
  }
  const int a = h.cursorAddress;
  switch (e.function) {
    case kFnCharacter:
      if (e.argument == 0) {
        Beep(h);
        break;
      }
      TypeCharacter(h, e.argument);
      break;
    case kFnSpace: TypeCharacter(h, kCodeSpace); break;
    case kFnDup:
      // Tested here as well as in TypeCharacter, so that DUP on a protected position beeps without
      // tabbing away.
      if (IsFieldAttribute(h, a) || IsProtected(h, a)) {
        Beep(h);
        break;
      }
      TypeCharacter(h, kCodeDup);
      TabForward(h);
      break;
    case kFnFieldMark: TypeCharacter(h, kCodeFieldMark); break;
    case kFnAttention: Attention(h, e.argument); break;
    case kFnReset: SetInsert(h, false); break;
    case kFnEraseInput: EraseInput(h); break;
    case kFnEraseEof: EraseToEndOfField(h); break;
    case kFnDelete:
      if (IsFieldAttribute(h, a) || IsProtected(h, a))
        Beep(h);
      else
        DeleteCharacter(h, a);
      break;
    case kFnInsert: SetInsert(h, !h.insertMode); break;
    case kFnTab: TabForward(h); break;
    case kFnBackTab: TabBackward(h); break;
    case kFnNewLine: NewLine(h); break;
    case kFnHome: HomeCursor(h); break;
    case kFnUp: Move(h, a - h.cols); break;
    case kFnDown: Move(h, a + h.cols); break;
    case kFnRight: Move(h, a + 1); break;
    case kFnLeft: Move(h, a - 1); break;
    case kFnBackspaceErase: {
      // Works on the position left of the cursor, so at the first position of a field it meets the
      // attribute and beeps.
      const int p = (a - 1 + h.size) % h.size;
      if (IsFieldAttribute(h, p) || IsProtected(h, p)) {
        Beep(h);
        break;
      }
      Move(h, p);
      DeleteCharacter(h, p);
      break;
    }
    // Functions that have a table entry but no case here, such as TEST or LEFT2, end in a beep.
    default: Beep(h); break;
  }
  return 1;
}

// ---- key-map language ----------------------------------------------------------------------------

std::vector<std::string> GetDefaultKeyMap() {
  // Names missing from the key table, such as synch, reshow and xoff, become sequences that do
  // nothing. In pfk18 the caret is written '\\^' because a bare one would start a control
  // character.
  return {
      "generic { clear = '^z'; flinp = '^x'; enter = '^m'; delete = '^d' | '^?';",
      "       synch = '^r'; reshow = '^v'; eeof = '^e'; tab = '^i';",
      "       btab = '^b'; nl = '^n'; left = '^h'; right = '^l';",
      "       up = '^k'; down = '^j'; einp = '^w'; reset = '^t';",
      "       xoff = '^s'; xon = '^q'; escape = '^c'; ferase = '^u';",
      "\t\t fm = '^y';",
      "       insrt = '\\E ';",
      "       pa1 = '^p1'; pa2 = '^p2'; pa3 = '^p3';",
      "       pfk1 = '\\E1'; pfk2 = '\\E2'; pfk3 = '\\E3'; pfk4 = '\\E4';",
      "       pfk5 = '\\E5'; pfk6 = '\\E6'; pfk7 = '\\E7'; pfk8 = '\\E8';",
      "       pfk9 = '\\E9'; pfk10 = '\\E0'; pfk11 = '\\E-'; pfk12 = '\\E=';",
      "       pfk13 = '\\E!'; pfk14 = '\\E@'; pfk15 = '\\E#'; pfk16 = '\\E$';",
      "       pfk17 = '\\E%'; pfk18 = '\\E\\^'; pfk19 = '\\E&'; pfk20 = '\\E*';",
      "       pfk21 = '\\E('; pfk22 = '\\E)'; pfk23 = '\\E_'; pfk24 = '\\E+';",
      "}",
  };
}

int CKeyMapParser::Peek(size_t ahead) const {
  return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
}

// Reads one character of a sequence with its escapes resolved: '^d' gives 0x04, '^?' gives 0x7F
// and '\E' gives 0x1B. A backslash before another character yields that character as Other, so a
// quote can be part of a sequence.
CKeyMapParser::Token CKeyMapParser::NextToken() {
  const int c = Peek();
  if (c < 0) return {End, 0};
  ++pos_;
  if (c == '\\') {
    const int n = Peek();
    if (n < 0) return {Other, uint8_t(c)};
    ++pos_;
    switch (n) {
      case 'E': case 'e': return {Escape, 0x1B};
      case 'n': return {Escape, 0x0A};
      case 'r': return {Escape, 0x0D};
      case 't': return {Escape, 0x09};
      default: return {Other, uint8_t(n)};
    }
  }
  if (c == '^') {
    const int n = Peek();
    if (n >= 0x20 && n < 0x7F) {
      ++pos_;
      return {Control, uint8_t(n == '?' ? 0x7F : (n & 0x1F))};
    }
    return {Plain, uint8_t(c)};
  }
  if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
    return {Plain, uint8_t(c)};
  return {Other, uint8_t(c)};
}

void CKeyMapParser::SkipSpace() {
  for (;;) {
    const int c = Peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
    } else if (c == '#') {
      while (Peek() >= 0 && Peek() != '\n') ++pos_;
    } else {
      return;
    }
  }
}

// Returns false for an empty name without recording an error, so that the caller can say what it
// expected there.
bool CKeyMapParser::ReadName(std::string &out) {
  SkipSpace();
  out.clear();
  for (int c = Peek(); c >= 0 && (std::isalnum(c) || c == '-' || c == '.' || c == '_'); c = Peek()) {
    if (out.size() >= 64) return Fail("name too long");
    out += char(c);
    ++pos_;
  }
  return !out.empty();
}

bool CKeyMapParser::ReadSequence(std::vector<uint8_t> &out) {
  out.clear();
  SkipSpace();
  if (Peek() != '\'') return Fail("quoted sequence expected");
  // Adjacent quoted pieces are joined, so '\E' '1' is the same as '\E1'.
  while (Peek() == '\'') {
    ++pos_;
    for (;;) {
      const int c = Peek();
      if (c == '\'') {
        ++pos_;
        break;
      }
      const Token t = NextToken();
      if (t.kind == End) return Fail("sequence not closed");
      // A plain space is allowed, as in the default insrt sequence; a tab or line break has to be
      // written as an escape.
      if (t.kind == Plain && t.value != ' ' && (t.value < 0x20 || t.value >= 0x7F))
        return Fail("white space inside a sequence");
      if (out.size() >= 500) return Fail("sequence longer than 500 bytes");
      out.push_back(t.value);
    }
    SkipSpace();
  }
  if (out.empty()) return Fail("empty sequence");
  // MatchKeySequence types printable bytes at the root without looking at the tree, so such a
  // binding could not be reached.
  if (out[0] >= 0x20 && out[0] < 0x7F) return Fail("a sequence cannot start with a printable character");
  return true;
}

bool CKeyMapParser::Fail(const std::string &why) {
  // The first message wins: a caller's more general Fail cannot replace the one that stopped the
  // parse.
  if (error_.empty()) {
    // Line and column of the stop, counted over the joined text.
    error_ = why + " at offset " + std::to_string(pos_);
  }
  return false;
}

// Adds one sequence to the tree, sharing nodes with those already there. No bound sequence may be
// the start of another, because the matcher fires as soon as it reaches a bound node. After '\E1',
// '\E2' reuses the escape node, while '\E' alone is refused.
bool CKeyMapParser::Bind(std::vector<KeyNode> &tree, const std::vector<uint8_t> &seq, int entry) {
  int node = 0;
  for (size_t i = 0; i < seq.size(); ++i) {
    KeyNode &parent = tree[size_t(node)];
    if (parent.value >= 0) return Fail("sequence extends one that is already bound");
    int child = parent.child;
    while (child >= 0 && tree[size_t(child)].byte != seq[i]) child = tree[size_t(child)].sibling;
    if (child < 0) {
      KeyNode n;
      n.byte = seq[i];
      n.sibling = tree[size_t(node)].child;
      tree.push_back(n);
      child = int(tree.size() - 1);
      // Indexed afresh because push_back may have moved the nodes, which leaves the parent
      // reference invalid. The new node goes to the front of its sibling list.
      tree[size_t(node)].child = child;
      if (tree[size_t(node)].value == kNodeUnbound && node != 0) tree[size_t(node)].value = kNodeInterior;
      if (node == 0) tree[0].value = kNodeInterior;
    }
    node = child;
  }
  KeyNode &last = tree[size_t(node)];
  if (last.value == kNodeInterior) return Fail("sequence is the start of another binding");
  // Repeating a binding with the same function is accepted.
  if (last.value >= 0 && last.value != entry) return Fail("sequence is already bound to another function");
  // An unknown name leaves the node without a function (-1); the sequence is known to the
  // tree all the same, so typing it is not an error.
  last.value = entry;
  return true;
}

// Rebuilds the tree from the map text: names separated by '|', then definitions in braces, each
// with one or more sequences and a closing ';'. The map names are checked but not kept, and text
// after the closing brace is not read.
bool CKeyMapParser::Parse(std::vector<KeyNode> &tree) {
  text_.clear();
  // Lines are joined with nothing between them, so a '#' comment runs on into the next line unless
  // its own line ends in a newline.
  for (const std::string &l : lines_) text_ += l;
  pos_ = 0;
  error_.clear();
  tree.assign(1, KeyNode{});
  tree[0].value = kNodeUnbound;
  std::string name;
  if (!ReadName(name)) return Fail("map name expected");
  SkipSpace();
  while (Peek() == '|') {
    ++pos_;
    if (!ReadName(name)) return Fail("map name expected after '|'");
    SkipSpace();
  }
  if (Peek() != '{') return Fail("'{' expected");
  ++pos_;
  int definitions = 0;
  for (;;) {
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      break;
    }
    if (!ReadName(name)) return Fail(definitions ? "definition or '}' expected" : "definition expected");
    SkipSpace();
    if (Peek() != '=') return Fail("'=' expected");
    ++pos_;
    const int entry = FindKeyFunction(name);
    std::vector<uint8_t> seq;
    for (;;) {
      if (!ReadSequence(seq)) return false;
      if (!Bind(tree, seq, entry)) return false;
      SkipSpace();
      if (Peek() != '|') break;
      ++pos_;
    }
    if (Peek() != ';') return Fail("';' expected");
    ++pos_;
    ++definitions;
  }
  if (definitions == 0) return Fail("a map needs one definition");
  return true;
}

bool InitKeyMap(Host3270 &h, const std::vector<std::string> &lines) {
  // Finds the entry that a queued space stands for; it stays -1 if the table has none.
  h.spaceEntry = -1;
  for (int i = 0; i < kKeyEntryCount; ++i)
    if (kTable.e[i].function == kFnSpace) {
      h.spaceEntry = i;
      break;
    }
  // The default map is used just for an empty list. When given lines fail to parse, the tree keeps
  // the bindings made before the error and the result is false.
  CKeyMapParser parser(lines.empty() ? GetDefaultKeyMap() : lines);
  const bool ok = parser.Parse(h.keyTree);
  if (!ok) TraceF(h, kTraceDataStream, "%s: key map: %s\n", "InitKeyMap", parser.Error().c_str());
  // The old position refers to the former tree and would index the wrong node in the new one.
  h.keyNode = 0;
  return ok;
}

}  // namespace emu3270
