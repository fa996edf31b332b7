/*
 * Turns a key code into the bytes a VT model sends for it. vtKeySequence settles fixed, keypad and
 * arrow keys itself; other keys go through tableFor, which picks a table by class bits, and
 * findKey, which walks its rows. copyOut assembles the bytes in the caller's 16-byte buffer, and
 * toEightBit may then shorten them. A programmed string replaces the table sequence when its slot
 * is filled. A null result means no sequence was found, and vtkey then falls back to
 * emDefaultKeyString.
 */
#include "te/tecontrol/engine/vtkeys.h"

#include <cstring>

namespace {

// A run of consecutive keys: key firstKey + i sends prefix followed by the i-th space-separated
// word of `words`; a word "\x01" stands for the single byte of `single` at that index.
struct KeyRange {
  int firstKey;
  const char *prefix;
  // An empty string still counts as one empty word, so such a row sends its prefix alone for
  // firstKey.
  const char *words;
  int firstSlot;  // programmable slot of the first key, -1 for none
  bool sevenBit;  // never converted to 8-bit form
};

#define ESC "\x1b"
// The null prefix is what stops findKey, so every table has to end with this row.
constexpr KeyRange kEnd = {0, nullptr, nullptr, -1, false};

// Editing keys shared by the DEC tables: Home (Find), Insert, Delete, End (Select), PgUp, PgDn.
#define DEC_EDIT                                                                       \
  {kVtKeyHome, ESC "[", "1~", -1, false}, {kVtKeyInsert, ESC "[", "2~", -1, false},    \
      {kVtKeyDelete, ESC "[", "3~", -1, false}, {kVtKeyEnd, ESC "[", "4~", -1, false}, \
      {kVtKeyPgUp, ESC "[", "5~", -1, false}, {                                        \
    kVtKeyPgDn, ESC "[", "6~", -1, false                                               \
  }
#define DEC_CTRL_F \
  { kVtKeyCtrlF1, ESC "[", "23~ 24~ 25~ 26~ 28~ 29~ 31~ 32~ 33~ 34~", 10, false }
#define DEC_PF \
  { kVtKeyF1, ESC "O", "P Q R S", -1, false }

// kVtKeyF1 + 4 has no row here. The long row runs on to slot 19, so kVtKeyF1 + 10 shares "23~" and
// slot 10 with kVtKeyCtrlF1.
const KeyRange kTableA[] = {  // VT320, VT320-7, VT220, VT220-7
    DEC_PF,
    {kVtKeyF1 + 5, ESC "[", "17~ 18~ 19~ 20~ 21~ 23~ 24~ 25~ 26~ 28~ 29~ 31~ 32~ 33~ 34~", 5, false},
    DEC_CTRL_F,
    DEC_EDIT,
    kEnd};
const KeyRange kTableB[] = {  // VT420
    DEC_PF,
    {kVtKeyF1 + 4, ESC "[", "15~ 17~ 18~ 19~ 20~ 21~", 4, false},
    DEC_CTRL_F,
    DEC_EDIT,
    kEnd};
// The first five words bring their own bracket: kVtKeyF1 sends ESC [ [ A.
const KeyRange kTableC[] = {  // LINUX
    {kVtKeyF1, ESC "[", "[A [B [C [D [E 17~ 18~ 19~ 20~ 21~", -1, false},
    DEC_CTRL_F,
    DEC_EDIT,
    kEnd};
// The editing rows are marked sevenBit, so they keep ESC [ even with send8bit set, while the
// function keys may be converted.
const KeyRange kTableD[] = {  // MAC
    DEC_PF,
    {kVtKeyF1 + 4, ESC "[", "15~ 17~ 18~ 19~ 20~ 21~ 23~ 24~", 4, false},
    DEC_CTRL_F,
    {kVtKeyHome, ESC "[", "H", -1, true},
    {kVtKeyEnd, ESC "[", "F", -1, true},
    {kVtKeyInsert, ESC "[", "L", -1, true},
    {kVtKeyDelete, ESC "[", "3~", -1, true},
    {kVtKeyPgUp, ESC "[", "5~", -1, true},
    {kVtKeyPgDn, ESC "[", "6~", -1, true},
    {kVtKeyShiftTab, ESC "[", "Z", -1, true},
    {kVtKeyKp5, ESC "[", "E", -1, true},
    kEnd};
const KeyRange kTableE[] = {DEC_PF, kEnd};  // VT100
const KeyRange kTableF[] = {                // VT52
    {kVtKeyF1, ESC, "P Q R S", -1, false},
    {kVtKeyDelete, "\x7f", "", -1, false},
    kEnd};
#define ANSI_EDIT                                                                     \
  {kVtKeyHome, ESC "[", "H", -1, false}, {kVtKeyEnd, ESC "[", "F", -1, false},        \
      {kVtKeyPgUp, ESC "[", "I", -1, false}, {kVtKeyPgDn, ESC "[", "G", -1, false},   \
      {kVtKeyInsert, ESC "[", "L", -1, false}, {kVtKeyDelete, "\x7f", "", -1, false}, \
      {kVtKeyShiftTab, ESC "[", "Z", -1, false}, {                                    \
    kVtKeyKp5, ESC "[", "E", -1, false                                                \
  }
const KeyRange kTableG[] = {  // ANSI
    {kVtKeyF1, ESC "[", "M N O P Q R S T U V", 0, false},
    ANSI_EDIT,
    kEnd};
// Four banks of twelve words take slots 0, 12, 24 and 36 onwards: kVtKeyCtrlShiftF1 + 11 sends ESC
// [ { and has slot 47.
const KeyRange kTableH[] = {  // SCO ANSI
    {kVtKeyF1, ESC "[", "M N O P Q R S T U V W X", 0, false},
    {kVtKeyShiftF1, ESC "[", "Y Z a b c d e f g h i j", 12, false},
    {kVtKeyCtrlF1, ESC "[", "k l m n o p q r s t u v", 24, false},
    {kVtKeyCtrlShiftF1, ESC "[", "w x y z @ [ \\ ] ^ _ ` {", 36, false},
    ANSI_EDIT,
    {kVtKeyCtrlEsc, "\x80", "", -1, true},
    {kVtKeyCtrlEnter, "\x81", "", -1, true},
    {kVtKeyCtrlHome, "\x82", "", -1, true},
    {kVtKeyCtrlPgUp, "\x83", "", -1, true},
    {kVtKeyCtrlEnd, "\x85", "", -1, true},
    {kVtKeyCtrlPgDn, "\x86", "", -1, true},
    {kVtKeyCtrlKpMinus, "\x87", "", -1, true},
    {kVtKeyCtrlKpPlus, "\x88", "", -1, true},
    {kVtKeyCtrlLeft, "\x89", "", -1, true},
    {kVtKeyCtrlRight, "\x8a", "", -1, true},
    kEnd};
// Plain, Ctrl and Alt function keys share slots 0 to 11, and Shift and Ctrl+Shift share 12 to 23,
// so programming slot 0 changes three keys at once.
const KeyRange kTableI[] = {  // AT386
    {kVtKeyF1, ESC "O", "P Q R S T U V W X Y Z A", 0, false},
    {kVtKeyShiftF1, ESC "O", "p q r s t u v w x y z a", 12, false},
    {kVtKeyCtrlF1, ESC "O", "P Q R S T U V W X Y Z A", 0, false},
    {kVtKeyAltF1, ESC "O", "P Q R S T U V W X Y Z A", 0, false},
    {kVtKeyCtrlShiftF1, ESC "O", "p q r s t u v w x y z a", 12, false},
    {kVtKeyAltA, ESC "n", "a b c d e f g h i j k l m n o p q r s t u v w x y z", -1, false},
    {kVtKeyAlt1, ESC "n", "1 2 3 4 5 6 7 8 9 0 - =", -1, false},
    {kVtKeyHome, ESC "[", "H", -1, false},
    {kVtKeyEnd, ESC "[", "Y", -1, false},
    {kVtKeyPgUp, ESC "[", "V", -1, false},
    {kVtKeyPgDn, ESC "[", "U", -1, false},
    {kVtKeyInsert, ESC "[", "@", -1, false},
    {kVtKeyDelete, "\x7f", "", -1, false},
    {kVtKeyShiftTab, "\x1d", "", -1, false},
    {kVtKeyKp5, ESC "[", "E", -1, false},
    kEnd};

// A class may carry several bits, so the order of the tests decides. Null is fine for findKey,
// which then finds nothing.
const KeyRange *tableFor(unsigned cls) {
  if (cls & kVtMAC) return kTableD;  // before VT420: MAC carries the VT420 bit too
  if (cls & kVtVT420) return kTableB;
  if (cls & kVtLINUX) return kTableC;
  if (cls & (kVtVT320 | kVtVT320_7 | kVtVT220 | kVtVT220_7)) return kTableA;
  if (cls & kVtVT100) return kTableE;
  if (cls & kVtVT52) return kTableF;
  if (cls & kVtANSI) return kTableG;
  if (cls & kVtSCOANSI) return kTableH;
  if (cls & kVtAT386) return kTableI;
  return nullptr;
}

// Finds key in the table: its word (into `word`/`wordLen`) and its row.
const KeyRange *findKey(const KeyRange *t, int key, const char *&word, size_t &wordLen, int &slot) {
  for (; t && t->prefix; ++t) {
    // A key beyond a row's last word is not an error; the search goes on with the next row.
    if (key < t->firstKey) continue;
    const char *w = t->words;
    int index = key - t->firstKey;
    for (int i = 0;; ++i) {
      const char *end = std::strchr(w, ' ');
      size_t len = end ? static_cast<size_t>(end - w) : std::strlen(w);
      if (i == index) {
        word = w;
        wordLen = len;
        // In kTableB, kVtKeyF1 + 6 is index 2 of the row at slot 4, giving "18~" and slot 6. The
        // word is not NUL-terminated, hence wordLen.
        slot = t->firstSlot < 0 ? -1 : t->firstSlot + i;
        return t;
      }
      if (!end) break;
      w = end + 1;
    }
  }
  return nullptr;
}

const char *copyOut(char (&buf)[16], const char *a, size_t alen, const char *b, size_t blen) {
  // At most 15 bytes fit beside the NUL; a longer sequence is refused whole, not cut short.
  if (alen + blen >= sizeof buf) return nullptr;
  std::memcpy(buf, a, alen);
  std::memcpy(buf + alen, b, blen);
  buf[alen + blen] = 0;
  return buf;
}

// ESC F ... with F in 0x40..0x5F becomes the C1 byte (F - 0x40) | 0x80 ... .
void toEightBit(char (&buf)[16]) {
  unsigned char f = static_cast<unsigned char>(buf[1]);
  // ESC [ 5 ~ becomes 0x9B 5 ~, as 0x5B gives 0x1B | 0x80. ESC n of kTableI lies outside the range
  // and stays as it is.
  if (buf[0] != 0x1b || f < 0x40 || f > 0x5F) return;
  buf[0] = static_cast<char>((f & 0x1F) | 0x80);
  // The + 1 moves the NUL along with the text.
  std::memmove(buf + 1, buf + 2, std::strlen(buf + 2) + 1);
}

}  // namespace

const char *vtKeySequence(const VtKeyModes &m, int key, char (&buf)[16]) {
  const unsigned cls = m.classBits;
  // Keys that send the same on every model.
  switch (key) {
    case kVtKeyCtrlBackspace:
      return copyOut(buf, "\x7f", 1, "", 0);
    case kVtKeyKpStar:
      return copyOut(buf, "*", 1, "", 0);
    case kVtKeyKpPlus:
      return copyOut(buf, "+", 1, "", 0);
    case kVtKeyKpSlash:
      return copyOut(buf, "/", 1, "", 0);
    case kVtKeyBackspace:
      return copyOut(buf, m.backspaceIsDelete ? "\x7f" : "\b", 1, "", 0);
    default:
      break;
  }
  const bool sco = (cls & kVtScoModels) != 0;
  const bool vt52 = (cls & kVtVT52) != 0;
  const bool eightBitModel = (cls & kVtMultinational) != 0;
  const char *out = nullptr;
  bool sevenBit = false;

  // Both strings are indexed alike: digits first, then kVtKeyKpMinus to kVtKeyKpEnter, whose codes
  // must stay consecutive. Enter is index 13: a carriage return in numeric mode, ESC O M in
  // application mode.
  if ((key >= kVtKeyKp0 && key <= kVtKeyKp0 + 9) || (key >= kVtKeyKpMinus && key <= kVtKeyKpEnter)) {
    static const char kNumeric[] = "0123456789-,.\r";
    static const char kApp[] = "pqrstuvwxymlnM";
    int i = key <= kVtKeyKp0 + 9 ? key - kVtKeyKp0 : 10 + (key - kVtKeyKpMinus);
    if (!m.keypadApp || sco) {
      out = copyOut(buf, &kNumeric[i], 1, "", 0);
    } else {
      out = copyOut(buf, vt52 ? "\x1b?" : "\x1bO", 2, &kApp[i], 1);
    }
  } else if (key >= kVtKeyUp && key <= kVtKeyLeft) {
    // Relies on the four arrow codes being consecutive, in the order of the final letters A to D.
    const char final = static_cast<char>('A' + (key - kVtKeyUp));
    if (vt52)
      out = copyOut(buf, "\x1b", 1, &final, 1);
    else if (m.cursorKeys && !sco)
      out = copyOut(buf, "\x1bO", 2, &final, 1);
    else
      out = copyOut(buf, "\x1b[", 2, &final, 1);
  } else {
    const char *word = nullptr;
    size_t wordLen = 0;
    int slot = -1;
    const KeyRange *row = findKey(tableFor(cls), key, word, wordLen, slot);
    if (!row) return nullptr;
    // An empty programmed string counts as unset and leaves the table sequence in force.
    if (slot >= 0 && slot < kVtKeyStrings && m.programmed && m.programmed[slot] && m.programmed[slot][0])
      return m.programmed[slot];  // programmed strings go out exactly as stored
    out = copyOut(buf, row->prefix, std::strlen(row->prefix), word, wordLen);
    sevenBit = row->sevenBit;
  }
  // Keypad and arrow sequences are converted too, since sevenBit is set by table rows alone. The
  // check of out matters because a refused copy leaves old bytes in buf.
  if (out && eightBitModel && m.send8bit && !sevenBit) toEightBit(buf);
  return out;
}
