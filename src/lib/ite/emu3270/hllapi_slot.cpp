/*
 * Carries out requests held in a byte block, the slot: a string area followed by little-endian
 * 32-bit words. The same words serve as parameters and as results, so an operation reads its
 * position before it writes a return code over it. Field limits come from FindFieldAttribute, and
 * scans wrap round the screen. Positions in the slot count from 1, except that Search is given a
 * 0-based one. CopyString is the one operation that changes the screen, and it does so by typing
 * through the keyboard code. ParseSendKeys touches neither screen nor slot words.
 */
#include "ite/emu3270/hllapi_slot.h"

#include <algorithm>
#include <cstring>

#include "ite/emu3270/internal.h"
#include "ite/emu3270/keyboard.h"
#include "util/trace.h"

namespace emu3270::hllapi {
namespace {

constexpr int kTraceHllapi = 0x2000000;
constexpr int HLLAPI_OFF_LENGTH = kOffLength, HLLAPI_OFF_POSITION = kOffPosition, HLLAPI_OFF_SRCHFROM = kOffSearchFrom,
              HLLAPI_OFF_SRCHBKWD = kOffSearchBack, HLLAPI_OFF_EAB = kOffEab, HLLAPI_OFF_ATTRB = kOffAttrb,
              HLLAPI_OFF_XLATE = kOffXlate;

int32_t rd32(const uint8_t *p) { return Read32(p); }
void wr32(uint8_t *p, uint32_t v) { Write32(p, v); }

// A send-key mnemonic: its text after the "@", its key and whether sending stops after it.
struct Mnemonic {
  const char *text;
  int key;
  bool stops;
};
// Searched in this order; the first whose text is a prefix of the input wins.
const Mnemonic kMnemonics[] = {
    {"S@X", 1163, true},  {"A@F", 1149, false}, {"S@y", 1162, true}, {"A@Q", 1151, true}, {"<", 319, false},
    {"B", 1147, false},   {"C", 1148, true},    {"V", 277, false},   {"L", 279, false},   {"Z", 278, false},
    {"U", 276, false},    {"D", 301, false},    {"E", 13, true},     {"F", 1150, false},  {"0", 280, false},
    {"I", 300, false},    {"N", 1153, false},   {"R", 1174, false},  {"T", 9, false},     {"x", 1144, true},
    {"y", 1145, true},    {"z", 1146, true},    {"1", 1120, true},   {"2", 1121, true},   {"3", 1122, true},
    {"4", 1123, true},    {"5", 1124, true},    {"6", 1125, true},   {"7", 1126, true},   {"8", 1127, true},
    {"9", 1128, true},    {"a", 1129, true},    {"b", 1130, true},   {"c", 1131, true},   {"d", 1132, true},
    {"e", 1133, true},    {"f", 1134, true},    {"g", 1135, true},   {"h", 1136, true},   {"i", 1137, true},
    {"j", 1138, true},    {"k", 1139, true},    {"l", 1140, true},   {"m", 1141, true},   {"n", 1142, true},
    {"o", 1143, true}};

// The mnemonic at s (just after an "@") within n bytes, or null.
const Mnemonic *matchMnemonic(const uint8_t *s, size_t n) {
  // Case matters: "C" is 1148 and "c" is 1131. An entry that began with another entry's text would
  // have to stand before it. With n at 0, as after a final "@", nothing fits.
  for (const Mnemonic &m : kMnemonics) {
    const size_t len = std::strlen(m.text);
    if (len <= n && std::memcmp(s, m.text, len) == 0) return &m;
  }
  return nullptr;
}

// Turns a send-key string into keys; false when it is not valid (an "@" that starts no
// escape, or a byte that is not printable).
}  // namespace

// The list is built aside and handed over only on success, so a false result leaves *out
// untouched. "ab@Ecd" gives a, b and 13. The whole string is checked before the tail is dropped,
// so a bad byte after a stopping key still fails it.
bool ParseSendKeys(const uint8_t *s, size_t n, uint8_t escape, std::vector<SendKey> *out) {
  std::vector<SendKey> keys;
  for (size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    if (b != '@') {
      if (b < 0x20 || b > 0x7E) return false;
      keys.push_back({b, false});
      ++i;
      continue;
    }
    if (i + 1 < n && s[i + 1] == '@') {
      keys.push_back({escape, false});
      i += 2;
      continue;
    }
    const Mnemonic *m = matchMnemonic(s + i + 1, n - i - 1);
    if (!m) return false;
    keys.push_back({m->key, m->stops});
    // Skips the "@" and the whole text, so the inner "@" of "@S@X" is not taken for a new escape.
    i += 1 + std::strlen(m->text);
  }
  // After a key that stops sending the rest is dropped.
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k].stops) {
      keys.resize(k + 1);
      break;
    }
  *out = std::move(keys);
  return true;
}


namespace {
// The pc values stay below 0x10 and the others within 0x38, which leaves room for the highlight
// bits CopyOut adds: 0x10 for pc, the top two bits otherwise.
uint8_t ColourBits(int code, bool pc) {
  switch (code) {
    case 2: return pc ? 1 : 0x08;
    case 3: return pc ? 4 : 0x10;
    case 4: return pc ? 12 : 0x18;
    case 5: return pc ? 2 : 0x20;
    case 6: return pc ? 3 : 0x28;
    case 7: return pc ? 14 : 0x30;
    case 9: return pc ? 7 : 0x38;
    default: return pc ? 7 : 0;
  }
}


}  // namespace

int32_t Read32(const uint8_t *p) {
  // The top byte is widened to unsigned first, because shifting it as an int could run into the
  // sign bit. Four 0xFF bytes read as -1.
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
void Write32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int LengthIn(const uint8_t *slot) { return std::clamp(Read32(slot + kOffLength), 0, kDataSize); }

void QueryFieldAttribute(Host3270 &h, uint8_t *slot) {
  uint8_t *len = slot + kOffLength;
  uint8_t *pos = slot + kOffPosition;
  const int32_t p = Read32(pos);
  // Tested before the position, so an unformatted screen answers kNotFound even when the position
  // is out of range.
  if (!IsFormatted(h)) {
    wr32(len, 0);
    wr32(pos, kNotFound);
    return;
  }
  if (p < 1 || p > h.size) {
    wr32(pos, kParameterError);
    return;
  }
  const int fa = FindFieldAttribute(h, p - 1);
  wr32(len, fa >= 0 ? h.ps[fa] : 0);
  wr32(pos, kOk);
}

void Search(Host3270 &h, int op, uint8_t *slot) {
  uint8_t *pos = slot + HLLAPI_OFF_POSITION;
  if (!IsFormatted(h)) {
    wr32(pos, kNotFound);
    return;
  }
  // The search text ends at its zero byte, within the string area.
  const size_t n = static_cast<size_t>(std::find(slot, slot + kDataSize, 0) - slot);
  const bool from = rd32(slot + HLLAPI_OFF_SRCHFROM) != 0;
  const bool back = rd32(slot + HLLAPI_OFF_SRCHBKWD) != 0;
  // The library has already lowered the position to 0-based.
  int start = std::clamp(rd32(pos), 0, h.size - 1);
  // Without a start position, operation 6 begins at the top of the screen and operation 5 at the
  // attribute of the field that holds the given position; the attribute itself is stepped over
  // below.
  if (!from) {
    if (op == 6) {
      start = 0;
    } else {
      start = FindFieldAttribute(h, start);
      if (start < 0) start = 0;
      wr32(slot + HLLAPI_OFF_SRCHBKWD, 0);
    }
  }
  // Operation 5 goes backward only from a given position. Operation 6 may also do so from the top:
  // it tries address 0, then wraps to the last cell and moves down.
  const bool backward = back && (from || op == 6);
  if (IsFieldAttribute(h, start)) start = (start + 1) % h.size;
  // Compares display characters and may wrap past the last cell, but fails on an attribute, so a
  // match lies within one field. Empty text matches nowhere and ends as kNotFound.
  auto matchesAt = [&](int p) {
    if (n == 0 || n > static_cast<size_t>(h.size)) return false;
    for (size_t i = 0; i < n; ++i) {
      const int a = static_cast<int>((static_cast<size_t>(p) + i) % static_cast<size_t>(h.size));
      if (IsFieldAttribute(h, a) || CodeToDisplay(h.ps[a]) != slot[i]) return false;
    }
    return true;
  };
  int p = start;
  for (int steps = 0; steps < h.size; ++steps) {
    if (!(op == 6 && IsFieldAttribute(h, p)) && matchesAt(p)) {
      // The hit goes into the length word, counted from 1, which keeps 0 free for the case of no
      // match.
      wr32(slot + HLLAPI_OFF_LENGTH, static_cast<uint32_t>(p + 1));
      wr32(pos, kOk);
      return;
    }
    p = backward ? (p + h.size - 1) % h.size : (p + 1) % h.size;
  }
  wr32(slot + HLLAPI_OFF_LENGTH, 0);
  wr32(pos, kNotFound);
}

void FindField(Host3270 &h, int op, uint8_t *slot) {
  uint8_t *len = slot + HLLAPI_OFF_LENGTH;
  uint8_t *pos = slot + HLLAPI_OFF_POSITION;
  const int32_t given = rd32(pos);
  if (!IsFormatted(h)) {
    wr32(len, 0);
    wr32(pos, kNotFound);
    return;
  }
  if (given < 1 || given > h.size) {
    wr32(pos, kParameterError);
    return;
  }
  const uint8_t mode = slot[0], kind = slot[1];
  int fa = FindFieldAttribute(h, given - 1);
  auto kindMatches = [&](int a) {
    const bool prot = (h.ps[a] & kFaProtected) != 0;
    return kind == ' ' || (kind == 'P' && prot) || (kind == 'U' && !prot);
  };
  // A blank or "T" keeps the field at the position, "P" walks to an earlier one, and any other
  // mode walks forward. A kind other than blank, "P" or "U" matches no field.
  if (mode != ' ' && mode != 'T') {
    const bool previous = mode == 'P';
    int a = fa;
    bool found = false;
    for (int steps = 0; steps < h.size; ++steps) {
      a = previous ? (a + h.size - 1) % h.size : (a + 1) % h.size;
      if (IsFieldAttribute(h, a) && a != fa && kindMatches(a)) {
        found = true;
        break;
      }
      // Back at the starting attribute, the whole screen has been seen; the starting field itself
      // is never an answer here.
      if (a == fa) break;
    }
    if (!found) {
      wr32(pos, kNotFound);
      return;
    }
    fa = a;
  }
  const int first = (fa + 1) % h.size;
  if (IsFieldAttribute(h, first)) {
    wr32(len, 0);
    wr32(pos, kZeroLength);
    return;
  }
  int length = 0;
  // With attributes at 10 and 21 the data runs from 11 to 20: operation 8 answers position 12 and
  // operation 9 length 10.
  for (int a = first; !IsFieldAttribute(h, a) && length < h.size; a = (a + 1) % h.size) ++length;
  wr32(len, static_cast<uint32_t>(op == 8 ? first + 1 : length));
  wr32(pos, kOk);
}

// The copy loop reads the slot up to length without a check of its own, so the caller must pass a
// value within the string area, such as LengthIn returns.
void CopyString(Host3270 &h, int op, uint8_t *slot, int length, bool inhibited) {
  uint8_t *pos = slot + HLLAPI_OFF_POSITION;
  const int32_t given = rd32(pos);
  if (op == 10 && !IsFormatted(h)) {
    wr32(pos, kNotFound);
    return;
  }
  if (given < 1 || given > h.size) {
    wr32(pos, kParameterError);
    return;
  }
  const int p = given - 1;
  const int fa = FindFieldAttribute(h, p);
  if (fa < 0 && op == 10) {
    wr32(pos, kNotFound);
    return;
  }
  if (inhibited || (fa >= 0 && (h.ps[fa] & kFaProtected))) {
    wr32(pos, kInhibited);
    return;
  }
  int at = op == 10 ? (fa + 1) % h.size : p;
  // The room: positions from there to the end of that field (the screen's end unformatted).
  int room = 0;
  // A field's room may wrap past the last cell, an unformatted screen's may not: position 1911 of
  // 1920 leaves 10 cells.
  for (int a = at; room < h.size && !(fa >= 0 && IsFieldAttribute(h, a)); a = (a + 1) % h.size) {
    ++room;
    if (fa < 0 && a == h.size - 1) break;
  }
  const bool eab = rd32(slot + HLLAPI_OFF_EAB) != 0;
  // In this form each character is followed by a second byte, which the loop skips.
  int chars = eab ? length / 2 : length;
  int32_t code = kOk;
  if (chars > room) {
    chars = room;
    wr32(slot + HLLAPI_OFF_LENGTH, static_cast<uint32_t>(room));
    code = kTruncated;
  }
  const int cursor = h.cursorAddress;
  for (int i = 0; i < chars; ++i) {
    const uint8_t b = slot[eab ? 2 * i : i];
    // Control bytes would be read as key functions by the key road: the copy ends there.
    if (b < 0x20 || b > 0x7E) break;
    // Keys are typed at the cursor, so it is placed anew for each character and put back after the
    // loop.
    h.cursorAddress = at;
    MatchKeySequence(h, &b, 1);
    at = (at + 1) % h.size;
  }
  h.cursorAddress = cursor;
  SyncCursorAddress(h);
  RefreshIfNeeded(h);
  wr32(pos, static_cast<uint32_t>(code));
}

// Bytes are stored from the start of the slot up to room, so room must not exceed the string area
// or the parameter words would be overwritten.
void CopyOut(Host3270 &h, int op, uint8_t *slot, int room, int statusWord) {
  uint8_t *pos = slot + HLLAPI_OFF_POSITION;
  const int32_t given = rd32(pos);
  const bool formatted = IsFormatted(h);
  if (op == 15 && !formatted) {
    wr32(slot + HLLAPI_OFF_LENGTH, 0);
    wr32(pos, kNotFound);
    return;
  }
  if (given < 1 || given > h.size) {
    // Nothing was copied: the length says so, never the caller's room.
    wr32(slot + HLLAPI_OFF_LENGTH, 0);
    wr32(pos, kParameterError);
    return;
  }
  const bool eab = rd32(slot + HLLAPI_OFF_EAB) != 0;
  const bool attrb = rd32(slot + HLLAPI_OFF_ATTRB) != 0;
  const bool pc = rd32(slot + HLLAPI_OFF_XLATE) != 0;
  const int startFa = FindFieldAttribute(h, given - 1);
  int a = op == 15 ? startFa : given - 1;
  const uint32_t fieldWord = startFa >= 0 ? h.attrs[startFa] : 0;
  // Non-display fields (passwords) copy as blanks whatever the options.
  bool hidden = startFa >= 0 && (h.ps[startFa] & kFaDisplayMask) == kFaNonDisplay;
  int written = 0;
  bool firstAfterField = true;
  auto put = [&](uint8_t b) {
    if (written < room) slot[written++] = b;
  };
  for (int steps = 0; steps < h.size && written < room; ++steps) {
    const bool isFa = IsFieldAttribute(h, a);
    // Operation 16 runs round the screen until it meets the starting field's attribute again. From
    // address 100 in a field at 50 it copies 100 to the end, then 0 to 49.
    if (op == 16 && steps > 0 && a == (startFa >= 0 ? startFa : given - 1)) break;
    uint8_t ch;
    if (isFa) {
      hidden = (h.ps[a] & kFaDisplayMask) == kFaNonDisplay;
      ch = attrb ? h.ps[a] : ' ';
    } else {
      const uint8_t code = h.ps[a];
      const uint8_t shown = CodeToDisplay(code);
      // Tested first, so the option that passes raw codes cannot bring out hidden text.
      if (hidden)
        ch = ' ';
      else if (attrb && code != kCodeSpace && shown == ' ')
        ch = code;
      else
        ch = shown;
    }
    put(ch);
    // The first cell of operation 15 gets no second byte, so its output is one single byte and
    // then pairs.
    if (eab && !(op == 15 && steps == 0) && written < room) {
      const uint32_t word = h.attrs[a];
      const bool useField = firstAfterField || steps == 0;
      const int colour = static_cast<int>(((useField ? fieldWord : word) >> 8) & 0xF);
      uint8_t bits;
      bool zero = false;
      // Outside the pc form, a cell in the starting field's colour gets no colour bits; when
      // everything above the low byte agrees, the highlight is left out too.
      if (!pc && ((word >> 8) & 0xF) == ((fieldWord >> 8) & 0xF)) {
        zero = (word >> 8) == (fieldWord >> 8);
        bits = 0;
      } else {
        bits = ColourBits(colour, pc);
      }
      const uint32_t hl = (word >> 8) & 0xFF;
      if (!zero) {
        if (pc) {
          if (hl == 0x40 || hl == 0x80 || hl == 0xC0) bits |= 0x10;
        } else {
          bits |= hl == 0x40 ? 0x80 : hl == 0x80 ? 0xC0 : hl == 0xC0 ? 0x40 : 0;
        }
      }
      put(zero ? 0 : bits);
    }
    firstAfterField = isFa;
    // Leaves after the next attribute has been written, so that one is part of the copy:
    // attributes at 10 and 21 give 12 bytes without the second bytes.
    if (op == 15 && steps > 0 && isFa) break;
    a = (a + 1) % h.size;
  }
  if (op == 16)
    TraceLog(kTraceHllapi, "%s: nLength %d\n", "CopyPSToString", written);
  wr32(slot + HLLAPI_OFF_LENGTH, static_cast<uint32_t>(written));
  if (op == 16) {
    // Affects the return code alone; the text has been copied by now. Bit 1 outweighs bit 0, so 3
    // reports kInhibited.
    const int status = statusWord & 0x3;
    wr32(pos, static_cast<uint32_t>(status == 2 || status == 3 ? kInhibited : status == 1 ? kBusy : kOk));
  } else {
    wr32(pos, kOk);
  }
}

}  // namespace emu3270::hllapi
