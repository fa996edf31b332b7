// VT family: received byte to cell value through the designated sets, the glyph hooks of the
// 7-bit and the multinational models, and the key sequences.
#include "te/tecontrol/engine/vtcharsets.h"
#include "te/tecontrol/engine/vtfamily.h"
#include "te/tecontrol/engine/vtops.h"
#include "util/trace.h"

namespace {

// Equals 512 + 0x3F, so a missing glyph shows as vtglyph shows byte 0x3F of set 0.
constexpr int kMissingGlyph = 575;

int mapEntry(const CodePageTable *map, int byte) {
  if (!map) return kMissingGlyph;
  return static_cast<const WCSCode *>(map)[byte & 0xFF];
}

}  // namespace

// Yields set number times 256 plus byte: with grShift 1 and gSets[1] 2, byte 0xE1 under
// TEF_8BIT_SETS becomes 0x2E1. Call it once per character, since it uses up a pending single
// shift.
int vtmapchar(TESession *s, int value) {
  if (value & TE_FROM_UNICODE) return value;
  VtFamily *f = vtFamily(s);
  if (!f) return value;
  const int byte = value & 0xFF;
  int shift;
  if (f->m.singleShift == 3 || f->m.singleShift == 4) {
    shift = f->m.singleShift == 3 ? 2 : 3;
    f->m.singleShift = 0;
  } else if ((s->features & TEF_8BIT_SETS) && (byte & 0x80)) {
    shift = f->m.grShift;
  } else {
    shift = f->m.glShift;
  }
  int set;
  if (shift >= 0 && shift <= 3)
    set = f->m.gSets[shift];
  else
    set = shift;  // SCO display modes 4 and 5 are set numbers themselves
  return ((set & 0xFF) << 8) | byte;
}

// Sets 1 and 2 replace a few bytes and let the others fall through to cpEmIn, as do sets 4 and 5
// while their spare table is absent.
int Vt100GetWCSChar(TESession *s, TECell cell) {
  const uint32_t a = TECellAttr(cell);
  if (a & TE_FROM_UNICODE) return static_cast<int>(a & TE_CHAR_MASK);
  const int set = (a >> 8) & 0x0F;
  const int byte = a & 0xFF;
  switch (set) {
    case 1:
      if (byte == '#') return s->cpVT100SG ? mapEntry(s->cpVT100SG, 125) : kMissingGlyph;
      break;
    case 2:
      if (byte >= 0x5F && byte <= 0x7F) return s->cpVT100SG ? mapEntry(s->cpVT100SG, byte) : kMissingGlyph;
      break;
    case 4:
      if (s->cpSpare[0]) return mapEntry(s->cpSpare[0], byte);
      break;
    case 5:
      // Flipping bit 7 swaps the table halves: byte 0x41 reads entry 0xC1.
      if (s->cpSpare[1]) return mapEntry(s->cpSpare[1], byte ^ 0x80);
      break;
    default:
      break;
  }
  if (!s->cpEmIn) {
    TraceLog(0x40, "%s: EmCPtoWCS is not loaded\n", "Vt100GetWCSChar");
    return kMissingGlyph;
  }
  return mapEntry(s->cpEmIn, byte);
}

int vtglyph(TESession *s, TECell cell) {
  const uint32_t a = TECellAttr(cell);
  if (a & TE_FROM_UNICODE) return static_cast<int>(a & TE_CHAR_MASK);
  const int set = (a >> 8) & 0x0F;
  // Bit 7 is dropped, so 0xE1 and 0x61 give the same glyph within a set.
  const int byte = a & 0x7F;
  if (byte < 0x20) return kMissingGlyph;
  // Must come before the kVtNrcSets test, which set 0 would pass too.
  if (set == 0) return 512 + byte;
  if (set <= kVtNrcSets) return vtNrcGlyph(set, static_cast<uint8_t>(byte));
  if (set == kVtSetSupplemental) return mapEntry(s->cpDECMN, byte);
  if (set == kVtSetSpecialGraphics) return mapEntry(s->cpDECSG, byte);
  return kMissingGlyph;
}

const char *vtkey(TESession *s, int keyCode) {
  VtFamily *f = vtFamily(s);
  if (!f) return emDefaultKeyString(s, keyCode);
  const char *programmed[TE_KEY_STRINGS];
  // These pointers are borrowed from the session's strings, and the result may be one of them.
  // Otherwise it points into keyBuf, which a later call overwrites.
  for (int i = 0; i < TE_KEY_STRINGS; ++i) programmed[i] = s->keyStrings[i].c_str();
  VtKeyModes modes;
  modes.classBits = f->cls();
  modes.cursorKeys = f->m.cursorKeyMode != 0;
  modes.keypadApp = f->m.keypadMode != 0;
  modes.send8bit = f->sends8bit();
  modes.backspaceIsDelete = s->BackspaceIsDelete != 0;
  modes.programmed = programmed;
  const char *seq = vtKeySequence(modes, keyCode, f->keyBuf);
  if (!seq) return emDefaultKeyString(s, keyCode);
  // A programmed string lives in the session; a table sequence is in the family's buffer.
  return seq;
}
