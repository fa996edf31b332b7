// VT family: reset, received-byte decoding, C0 and C1 controls, escape sequences, VT52 mode, the
// SCO function-key definition, the printer-controller watcher and the writing of characters.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "te/tecontrol/engine/cellblock.h"
#include "te/tecontrol/engine/vtcharsets.h"
#include "te/tecontrol/engine/vtcompose.h"
#include "te/tecontrol/engine/vtfamily.h"
#include "te/tecontrol/engine/vtops.h"
#include "util/unicode.h"

const TEModelEntry vtModelTable[] = {
    {"linux", "linux", 0x400, 0x436}, {"vt420", "vt420", 0x200, 0xC36}, {"vt320", "vt320", 0x1, 0x436},
    {"vt320-7", "vt320", 0x2, 0x436}, {"vt220", "vt220", 0x4, 0x436},   {"vt220-7", "vt220", 0x8, 0x436},
    {"vt100", "vt100", 0x10, 0x412},  {"vt52", "vt52", 0x20, 0x412},    {"ansi", "ansi", 0x40, 0x402},
    {"scoansi", "ansi", 0x80, 0x445}, {"at386", "AT386", 0x100, 0x445}, {"mac", "xterm-color", 0xA00, 0xC36},
};
const int vtModelCount = sizeof vtModelTable / sizeof vtModelTable[0];

const TEEmulatorOps vtEmulatorOps = {vtinput, vtkey, vtkeyaction, vtreset, vtinputbulk, true};

namespace {

void freeFamily(TESession *s) {
  std::unique_ptr<VtFamily> owned(static_cast<VtFamily *>(s->family));
  s->family = nullptr;
  s->familyFree = nullptr;
}

VtFamily *ensureFamily(TESession *s) {
  if (s->family && s->familyFree == freeFamily) return static_cast<VtFamily *>(s->family);
  if (s->familyFree) s->familyFree(s);
  auto f = std::make_unique<VtFamily>(s);
  s->family = f.release();
  s->familyFree = freeFamily;
  return static_cast<VtFamily *>(s->family);
}

constexpr uint32_t kSubstitute = 688 | TE_FROM_UNICODE;  // WCS substitution glyph, drawn as is

// The VT52 finals vtVt52 acts on: the cases of its switch. Every other final only ends a
// pending wrap, which vtVt52Other does without the switch.
constexpr char kVt52Finals[] = "ABCDFGHIJKVWYZ]^_=><";

}  // namespace

VtFamily *vtFamily(TESession *s) {
  return (s && s->familyFree == freeFamily) ? static_cast<VtFamily *>(s->family) : nullptr;
}

VtFamily::VtFamily(TESession *session) : s(session), parser(*this) { parser.stopWhen(&session->inputBreak); }

void VtFamily::applyParserOptions() {
  VtParserOptions o;
  // Under UTF-8 the bytes 0x80..0x9F are parts of characters, never C1 controls: 0x90 or 0x9D
  // inside a character would otherwise open a string that swallows everything after it.
  o.c1Controls = m.c1Level == 2 && (s->vid.MBMode & 0x0F) != 1;
  o.c1LowPrintable = is(kVtSCOANSI);
  o.c1Strings = !is(kVtSCOANSI);
  o.escCancels = is(kVtSCOANSI);
  o.lfEndsEscape = is(kVtANSI);
  o.dcs = is(kVtDcsModels);
  o.vt52 = is(kVtVT52);
  o.scoKeys = is(kVtScoModels);
  o.twoCharDesignators = (s->features & TEF_8BIT_SETS) != 0;
  o.displayAll = m.glShift == 4 || m.glShift == 5;
  if (!everyUnit) {
    o.commandsDropped = true;  // vtOsc: no command changes the screen
    // The escapes vtEscape and vtSpace act on; the others need no call.
    VtParserOptions::only(o.escapeFinals, "78=>DEHMNOZcno~}|");
    VtParserOptions::only(o.spaceFinals, "FG");
    // The designators some setting of the set flags knows, and the "%" of the two-character
    // form; any other designates nothing (vtDesignate).
    static const std::string designators = [] {
      std::string finals = "%";
      for (int f = 0x20; f < 0x100; ++f)
        for (int flags = 0; flags < 8; ++flags)
          if (vtDesignatedSet(static_cast<uint8_t>(f), flags & 1, flags & 2, flags & 4, 0) >= 0) {
            finals += static_cast<char>(f);
            break;
          }
      return finals;
    }();
    VtParserOptions::only(o.designateFinals, designators);
    // The device-control strings vtDcsStart knows. Outside one of them the string state is at
    // rest (no kind, no data, no key), which is all the start of another would leave.
    VtParserOptions::only(o.dcsFinals, "pqt|");
    // The VT52 finals vtVt52 knows; another only ends a pending wrap (vtVt52Other).
    VtParserOptions::only(o.vt52Finals, kVt52Finals);
  }
  // Field by field: the padding between the flags and the final sets is not part of the options.
  if (!(o == parser.options())) parser.configure(o);
}

// ---- reset ---------------------------------------------------------------------------------------

int vtreset(TESession *s, const char *name) {
  if (name && TEApplyModel(s, vtModelTable, vtModelCount, name) < 0) return -1;
  VtFamily *f = ensureFamily(s);
  const int charSet = f->charSet;
  f->m = VtModes{};
  f->stringBuf.clear();
  f->parser.reset();
  f->m.cursorVisible = 1;  // the caret is shown after a reset, and the mode report says so
  s->printFormFeed = 1;
  s->inputHook = vtmapchar;
  s->glyphHook = Vt100GetWCSChar;
  if (f->is(kVtVT320_7 | kVtVT220_7)) f->m.c1Level = 1;
  if (f->is(kVtVT320 | kVtVT220)) {
    f->m.c1Level = 2;
    f->m.send8bit = 1;
  }
  if (f->is(kVtMultinational)) {
    s->stripParity = 0;
    s->glyphHook = vtglyph;
    f->m.nrcMode = charSet != 0;
    f->m.gSets[0] = charSet;
    f->m.gSets[1] = f->m.gSets[2] = f->m.gSets[3] = kVtSetSupplemental;
    s->marginTop = 0;
    s->marginBottom = s->rows - 1;
    s->marginLeft = 0;
    s->marginRight = s->cols - 1;
  }
  if (f->is(kVtSCOANSI | kVtLINUX)) {
    f->m.c1Level = 2;
    s->stripParity = 0;
  }
  if (f->is(kVtAT386)) s->stripParity = 0;
  f->printerControllerOn = false;
  f->applyParserOptions();
  return 0;
}

int vtkeyaction(TESession *, int) { return 0; }

int vtSetCharSet(TESession *s, int charSet) {
  VtFamily *f = vtFamily(s);
  if (!f || charSet < 0 || charSet > kVtSetDanish) return -1;
  f->charSet = charSet;
  return 0;
}

// ---- received bytes ------------------------------------------------------------------------------

namespace {

// The code point of a complete, shortest-form UTF-8 sequence of two to four bytes at p, else 0.
uint32_t decodeUtf8(const uint8_t *p, size_t n) {
  const uint8_t b0 = p[0];
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const uint32_t cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? cp : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const uint32_t cp =
        ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return (cp >= 0x10000 && cp <= 0x10FFFF) ? cp : 0;
  }
  return 0;
}

// Double-byte input (GB2312, Big5, Shift-JIS): a lead byte is held and completed by the next
// byte into a pair looked up in the Unicode table of the mode. True when the byte is not part of
// a character and goes to the parser.
bool doubleByteInput(VtFamily *f, int mode, uint8_t b) {
  auto show = [f, mode](int pair) {
    const WORD *table = mode == 2   ? GetGB2312ToUnicodeTable()
                        : mode == 3 ? GetBig5ToUnicodeTable()
                                    : GetSJISToUnicodeTable();
    if (mode == 2) pair &= 0x7F7F;
    f->putUnicode(table ? table[pair & 0xFFFF] : 0);
  };
  int &holder = f->m.mbHolder;
  if (holder) {
    if (mode == 4 && (b < 0x40 || b > 0xFC || b == 0x7F)) {  // not a Shift-JIS trail byte
      holder = 0;
      if (b < 0xA1) return true;
      holder = b;
      return false;
    }
    const int pair = holder * 256 + b;
    holder = 0;
    show(pair);
    return false;
  }
  if (mode == 4) {
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) {
      holder = b;
      return false;
    }
    if (b >= 0xA1 && b <= 0xDF) {  // single-byte katakana
      show(b);
      return false;
    }
    return true;
  }
  if (b >= 0xA1) {
    holder = b;
    return false;
  }
  return true;
}

// With a double-byte font mode the host's double-byte text is stored byte by byte and paired into
// characters when it is drawn; a byte the video layer's double-byte test claims is text, not a
// C1 control, and keeps its value.
inline bool dbcsFontMode(const TESession *s) {
  const int kind = s->vid.MBMode & 0x0F;
  return (s->vid.MBMode & 0xF0) && kind >= 2 && kind <= 4;
}

// 8-bit CSI starts the printer controller's end: where 8-bit controls are on, and not under
// UTF-8, where a lone C1 byte is no control (as the parser takes it).
bool printerCsi(const VtFamily *f) {
  return f->m.c1Level == 2 && !f->is(kVtVT52) && (f->s->vid.MBMode & 0x0F) != 1;
}

// The run of bytes from bytes[0] that the printer controller's watcher hands to the printer
// as they come (in its ground state): all but ESC, and but CSI where it is a control.
size_t printerRun(const VtFamily *f, const uint8_t *bytes, size_t count) {
  if (printerCsi(f)) {
    size_t n = 0;
    while (n < count && bytes[n] != 0x1B && bytes[n] != 0x9B) ++n;
    return n;
  }
  const void *esc = std::memchr(bytes, 0x1B, count);
  return esc ? static_cast<size_t>(static_cast<const uint8_t *>(esc) - bytes) : count;
}

// tprint drops every byte while the current printer slot is not printing.
bool printerIdle(const TESession *s) { return s->printers[std::clamp(s->curPrinter, 0, 5)].state < 2; }

// The parser's part of a byte: parity stripping and the printer-controller watcher come first.
inline void parseByte(VtFamily *f, uint8_t b) {
  TESession *s = f->s;
  if (s->stripParity) b &= 0x7F;
  if (f->m.prnCtlState != 0 || f->printerControllerOn) {
    bool display = false;
    f->printerControl(b, display);
    if (!display) return;
  }
  if (dbcsFontMode(s) && f->parser.state() == kVtGround) {
    // A control byte is never the second half of a character: a lone lead byte must not swallow
    // the ESC of the next sequence.
    if (b < 0x20) {
      vidResetDBCS(s, 0);
    } else if (vidDecodeDBCS(s, b, 0)) {
      f->putChar(b, false);
      return;
    }
  }
  f->parser.feedByte(b);
}

}  // namespace

int vtinput(TESession *s, int byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  return vtinputblock(s, &b, 1);
}

int vtinputblock(TESession *s, const uint8_t *bytes, size_t count) {
  size_t at = 0;
  while (at < count && vtFamily(s)) {
    s->inputBreak = 0;
    at += vtinputbulk(s, bytes + at, count - at);
  }
  s->inputBreak = 0;
  return 0;
}

size_t vtinputbulk(TESession *s, const uint8_t *bytes, size_t count) {
  VtFamily *f = vtFamily(s);
  if (!f) return count;
  const int mode = s->vid.MBMode & 0x0F;
  const bool doubleByte = (s->vid.MBMode & 0xF0) == 0 && mode >= 2 && mode <= 4;
  const bool dbcsFont = dbcsFontMode(s);
  // MBMode may have changed since the parser was set up (C1 controls depend on it).
  if (f->parser.options().c1Controls != (f->m.c1Level == 2 && mode != 1)) f->applyParserOptions();
  // Bytes of the printer controller that go straight to the printer: every one but ESC (and
  // CSI where it is a control), as printerControl takes them one by one. Not where double-byte
  // text looks at each byte before the printer does.
  const bool utf8 = mode == 1 && s->utf8;
  size_t i = 0;
  while (i < count && !s->inputBreak) {
    if (f->printerControllerOn && f->m.prnCtlState == 0 && !s->stripParity && !doubleByte) {
      const size_t run = printerRun(f, bytes + i, count - i);
      if (run) {
        if (!utf8)
          f->m.mbHolder = 0;
        else if (s->utf8->phase != 0)
          Utf8DecoderReset(s->utf8);
        // An idle printer drops every byte it is handed (tprint), so the run goes at once.
        if (printerIdle(s)) {
          i += run;
          continue;
        }
        for (const size_t end = i + run; i < end && !s->inputBreak;) tprint(s, bytes[i++]);
        continue;
      }
    }
    // Plain bytes in bulk while nothing needs a look at each one.
    if (!s->stripParity && !f->printerControllerOn && f->m.prnCtlState == 0) {
      size_t run = i;
      if (mode == 1) {
        if (s->utf8 && s->utf8->phase == 0) {
          while (run < count && bytes[run] < 0x80) ++run;
        }
      } else if (doubleByte) {
        if (f->m.mbHolder == 0) {
          while (run < count && bytes[run] < 0x80) ++run;
        }
      } else if (dbcsFont) {
        if (s->vid.dbcsContext[0] == 0) {
          while (run < count && bytes[run] < 0x80) ++run;
        }
      } else {
        run = count;
      }
      if (run > i) {
        i += f->parser.feed(bytes + i, run - i);
        continue;
      }
    }
    const uint8_t b = bytes[i++];
    if (mode == 1 && s->utf8) {
      // Every byte with bit 7 belongs to a UTF-8 character, whatever state the parser is in; only
      // the text of a control string (a window title, a DCS) takes its bytes as they come, and
      // with C1 controls off none of them ends or opens anything there. So does the printer
      // controller: the printer gets them as they came.
      if (b >= 0x80 && !f->parser.inString() && !f->printerControllerOn) {
        // A complete, well-formed sequence is decoded here; anything else byte by byte through
        // the session's decoder, which also carries sequences split between reads.
        if (s->utf8->phase == 0) {
          const size_t took = f->putUtf8Run(bytes + i - 1, count - (i - 1));
          if (took) {
            i += took - 1;
            continue;
          }
          const uint32_t cp = decodeUtf8(bytes + i - 1, count - (i - 1));
          if (cp) {
            i += static_cast<size_t>(Utf8Length(static_cast<int32_t>(cp))) - 1;
            f->putUnicode(cp);
            continue;
          }
        }
        int32_t cp = Utf8DecodeByte(s->utf8, b);
        if (cp) f->putUnicode(static_cast<uint32_t>(cp));
        continue;
      }
      // A sequence cut short by a plain byte is abandoned; the byte itself is kept.
      if (s->utf8->phase != 0) Utf8DecoderReset(s->utf8);
    } else if (doubleByte) {
      if (!doubleByteInput(f, mode, b)) continue;
    } else {
      f->m.mbHolder = 0;
    }
    parseByte(f, b);
  }
  return i;
}

// ---- writing characters --------------------------------------------------------------------------

namespace {

// Runs of plain characters that stay short of the last column are stored as one block: the same
// cells putChar would write, with the set looked up once and the row marked once. What makes a
// run plain changes only through a character written byte-wise (a single shift ends).
bool plainPrint(const VtFamily &f) {
  return !f.charsOneByOne && (f.m.statusCapture | f.m.insertMode | f.m.singleShift) == 0 &&
         f.s->inputHook == vtmapchar && static_cast<unsigned>(f.m.glShift) <= 3;
}

// What a plain character's cell holds besides its byte: the attribute, and the set picked by
// the byte's high bit (GL or GR).
struct PlainCells {
  uint32_t base, uword, glSet, setsDiffer;

  explicit PlainCells(const VtFamily &f) {
    const TESession *s = f.s;
    glSet = static_cast<uint32_t>(f.m.gSets[f.m.glShift] & 0xFF) << 8;
    const uint32_t grSet = (s->features & TEF_8BIT_SETS) && f.m.grShift >= 0 && f.m.grShift <= 3
                               ? static_cast<uint32_t>(f.m.gSets[f.m.grShift] & 0xFF) << 8
                               : glSet;
    setsDiffer = glSet ^ grSet;
    base = static_cast<uint32_t>(s->curAttr);
    uword = static_cast<uint32_t>(s->curAttr >> 32);
  }
  // The set of a byte is picked by its high bit with a mask, not a branch: in random text that
  // branch goes the other way at every second byte.
  TECell cell(uint8_t b) const {
    return TEMakeCell(base | (glSet ^ (setsDiffer & (0u - (b >> 7)))) | b, uword);
  }
};

// Any run: split at the margin, the byte-wise path where a run cannot start (a wrap pending, the
// last column, a character that is not plain).
__attribute__((noinline)) void printRuns(VtFamily &f, const uint8_t *bytes, size_t count) {
  TESession *s = f.s;
  size_t i = 0;
  bool plain = plainPrint(f);
  while (i < count) {
    int room = 0;
    TECell *cells = plain ? emLineRunStart(s, &room) : nullptr;
    if (!cells) {
      f.putChar(bytes[i++]);
      plain = plainPrint(f);
      continue;
    }
    const size_t run = std::min(count - i, static_cast<size_t>(room));
    const PlainCells p(f);
    TECell *out = cells + s->curCol;
    for (size_t k = 0; k < run; ++k) out[k] = p.cell(bytes[i + k]);
    emRunEnd(s, static_cast<int>(run));
    i += run;
  }
}

// Runs of up to this many characters are measured and stored as one block.
constexpr size_t kShortRun = kCellBlock;
using TwoCells = TECell __attribute__((vector_size(16)));

// The block of eight cells at out, the first n of them (n at most eight) made from bytes, the
// others left as they are: all eight written at once, without a branch per cell. The cells of
// PlainCells::cell made in vectors, in a fraction of the instructions, which is what a run of a
// character or two costs.
inline void storeShortRun(TECell *out, const uint8_t *bytes, size_t n, const PlainCells &p) {
#if defined(__SSE2__)
  // The set of each byte beside it in 16 bits, all eight at once; then two cells a register.
  // Where GL and GR hold the same set, as they mostly do, the set is part of what every cell
  // holds besides its byte.
  const __m128i zero = _mm_setzero_si128();
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes));
  __m128i words, fixed;
  if (p.setsDiffer == 0) {
    words = _mm_unpacklo_epi8(raw, zero);
    fixed = _mm_set1_epi64x(static_cast<long long>(TEMakeCell(p.base | p.glSet, p.uword)));
  } else {
    const __m128i sets = _mm_xor_si128(
        _mm_set1_epi8(static_cast<char>(p.glSet >> 8)),
        _mm_and_si128(_mm_set1_epi8(static_cast<char>(p.setsDiffer >> 8)), _mm_cmpgt_epi8(zero, raw)));
    words = _mm_unpacklo_epi8(raw, sets);
    fixed = _mm_set1_epi64x(static_cast<long long>(TEMakeCell(p.base, p.uword)));
  }
  const __m128i low = _mm_unpacklo_epi16(words, zero), high = _mm_unpackhi_epi16(words, zero);
  const __m128i pairs[4] = {_mm_unpacklo_epi32(low, zero), _mm_unpackhi_epi32(low, zero),
                            _mm_unpacklo_epi32(high, zero), _mm_unpackhi_epi32(high, zero)};
  for (size_t k = 0; k < kShortRun; k += 2) {
    const __m128i cell = _mm_or_si128(fixed, pairs[k / 2]);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + k));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&kCellsPastRun[n][k]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k),
                     _mm_xor_si128(cell, _mm_and_si128(_mm_xor_si128(cell, old), keep)));
  }
#else
  const TwoCells fixed = TwoCells{} + TEMakeCell(p.base, p.uword), gl = TwoCells{} + p.glSet,
                 differ = TwoCells{} + p.setsDiffer;
  for (size_t k = 0; k < kShortRun; k += 2) {
    const TwoCells b = {bytes[k], bytes[k + 1]};
    const TwoCells cell = fixed | (gl ^ (differ & -(b >> 7))) | b;
    TwoCells keep, old;
    std::memcpy(&keep, &kCellsPastRun[n][k], sizeof keep);
    std::memcpy(&old, out + k, sizeof old);
    const TwoCells both = (cell & ~keep) | (old & keep);
    std::memcpy(out + k, &both, sizeof both);
  }
#endif
}

// A run from bytes[0] whose first n cells (n at least one) are stored at out, with room for
// limit of them in all: measured on, then stored by a loop without an exit of its own, which the
// compiler makes several cells a step; a run past the room is split at the margin as printRuns
// splits it.
__attribute__((noinline)) size_t printRunOn(VtFamily &f, const uint8_t *bytes, size_t count,
                                            const VtTextBytes &text, const PlainCells &p, TECell *out,
                                            size_t n, size_t limit) {
  TESession *s = f.s;
  const size_t stored = text.runEnd(bytes, n, limit);
  for (size_t k = n; k < stored; ++k) out[k] = p.cell(bytes[k]);
  n = stored;
  emRunEnd(s, static_cast<int>(n));
  if (n == count || !text.prints(bytes[n])) return n;
  const size_t end = text.runEnd(bytes, n + 1, count);
  printRuns(f, bytes + n, end - n);
  return end;
}

// vtPrintRun where the block of eight does not fit (no room for eight cells or fewer than eight
// bytes at hand) or the characters are not plain.
__attribute__((noinline)) size_t printRunSlow(VtFamily &f, const uint8_t *bytes, size_t count,
                                              const VtTextBytes &text) {
  TESession *s = f.s;
  int room = 0;
  TECell *const cells = plainPrint(f) ? emLineRunStart(s, &room) : nullptr;
  if (!cells) {
    const size_t n = text.runEnd(bytes, 1, count);
    printRuns(f, bytes, n);
    return n;
  }
  TECell *const out = cells + s->curCol;
  const PlainCells p(f);
  out[0] = p.cell(bytes[0]);
  return printRunOn(f, bytes, count, text, p, out, 1, std::min(count, static_cast<size_t>(room)));
}

// vtPrintRun where all eight bytes of the block print: the run goes on from the ninth. The cells
// are made again here rather than handed over, so that the short path keeps nothing for a call.
__attribute__((noinline)) size_t printRunLong(VtFamily &f, const uint8_t *bytes, size_t count,
                                              const VtTextBytes &text, TECell *out, size_t limit) {
  const PlainCells p(f);
  return printRunOn(f, bytes, count, text, p, out, kShortRun, limit);
}

// emRunEnd of a short run while the output is on, and the run's place for the next one, out of
// the way of the run that records nothing (a call there would make it save registers).
__attribute__((noinline)) size_t endShortRunDrawn(VtFamily &f, TECell *out, int room, size_t n) {
  emRunEnd(f.s, static_cast<int>(n));
  f.runOn = VtFamily::RunOn{out + n, room - static_cast<int>(n), f.parser.units()};
  return n;
}

// The drawing of a run that went on where the last one left off, as emRunEnd draws it, with the
// cursor moved past it after.
__attribute__((noinline)) size_t drawOnward(TESession *s, size_t n) {
  emRunDraw(s, static_cast<int>(n));
  s->curCol += static_cast<int>(n);
  return n;
}

// vtPrintRun right after a short run, with only the parser's bytes between (a sequence it
// dropped, the text of one it is still reading): the cursor stands after that run on the same
// row, the modes and the attribute are those it had, and the dirty rectangle already holds the
// row up to the cell before. The run is n bytes long, fewer than eight. Out of line, so that the
// run after a unit acted on, which is what plain text has, runs as if this one did not exist.
__attribute__((noinline)) size_t printRunOnward(VtFamily &f, const uint8_t *bytes, size_t count,
                                                const VtTextBytes &text, size_t n) {
  TESession *const s = f.s;
  VtFamily::RunOn &on = f.runOn;
  if (on.room < static_cast<int>(kShortRun)) return printRunSlow(f, bytes, count, text);
  TECell *const out = on.next;
  storeShortRun(out, bytes, n, PlainCells(f));
  const int first = s->curCol;
  s->dirty.right = std::max(s->dirty.right, first + static_cast<int>(n) - 1);
  on.next = out + n;
  on.room -= static_cast<int>(n);
  on.unit = f.parser.units();
  // With the output on, the run is drawn (recorded, most often, at the window's cursor, where the
  // last run left it).
  if (s->vid.outputOn) return drawOnward(s, n);
  s->curCol = first + static_cast<int>(n);
  return n;
}

}  // namespace

void VtFamily::vtPrint(const uint8_t *bytes, size_t count) { printRuns(*this, bytes, count); }

size_t VtFamily::vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) {
  // A hostile stream prints a character or a few between its sequences, a run of random length
  // whose end a loop over it would miss almost every time. With room for eight cells and eight
  // bytes at hand, the run's end among them is found without a branch per byte and all eight
  // cells are written, those past the run with what they hold. This path calls nothing but on
  // its way out, so that it saves few registers; the other cases go to functions of their own.
  if (count < kShortRun) [[unlikely]]
    return printRunSlow(*this, bytes, count, text);
  uint8_t prints = 1;
  for (size_t k = 1; k < kShortRun; ++k) prints |= text.bits[k][bytes[k]];
  const size_t n = static_cast<size_t>(std::countr_one(prints));
  // A long run, which is what plain text prints, does not look for the last run's place.
  if (n < kShortRun && runOnHolds()) return printRunOnward(*this, bytes, count, text, n);
  int room = 0;
  TECell *const cells = plainPrint(*this) ? emLineRunStart(s, &room) : nullptr;
  if (!cells || room < static_cast<int>(kShortRun)) [[unlikely]]
    return printRunSlow(*this, bytes, count, text);
  const int first = s->curCol;
  TECell *const out = cells + first;
  storeShortRun(out, bytes, n, PlainCells(*this));
  if (n == kShortRun)
    return printRunLong(*this, bytes, count, text, out, std::min(count, static_cast<size_t>(room)));
  if (s->vid.outputOn) return endShortRunDrawn(*this, out, room, n);
  scrMarkDirtySpan(s, first, first + static_cast<int>(n) - 1, s->curRow);
  s->curCol = first + static_cast<int>(n);
  runOn = RunOn{out + n, room - static_cast<int>(n), parser.units()};
  return n;
}

namespace {

// The width of a character of the blocks most text is written in, told by its range: wide
// throughout are the ideographs, kana, bopomofo and Yi but for the two combining sound marks of
// the kana (U+3099, U+309A), and the Hangul syllables; narrow are the Latin, Greek and Cyrillic
// letters up to their combining marks. -2 for a character of another block.
inline int blockWidth(uint32_t cp) {
  if (cp - 0x3040u <= 0xA4CFu - 0x3040u) return cp - 0x3099u <= 1u ? 0 : 2;
  if (cp - 0xAC00u <= 0xD7A3u - 0xAC00u) return 2;
  if (cp - 0xA0u <= 0x2FFu - 0xA0u || cp - 0x370u <= 0x482u - 0x370u) return 1;
  return -2;
}

// A character at p (before end) that the run's own tests do not decode: its code point, with its
// length in bytes above bit 32, where it is whole and well-formed, else 0. Out of line, so that the
// run keeps what it needs in registers.
__attribute__((noinline)) uint64_t decodeOtherUtf8(const uint8_t *p, const uint8_t *end) {
  const uint32_t cp = decodeUtf8(p, static_cast<size_t>(end - p));
  return cp ? static_cast<uint64_t>(Utf8Length(static_cast<int32_t>(cp))) << 32 | cp : 0;
}

// The cells of putUtf8Run from out on, at most room of them, printable ASCII among them where
// `ascii` says; with kDrawn each character drawn as putChar draws it, with the cursor at its first
// cell. Returns the bytes taken, the cells stored in *stored. A character's cell is what putChar
// makes of its code point: the attribute with the code point in the upper word; an ASCII byte's
// is that of a plain run, the attribute with the set invoked into GL and the byte.
template <bool kDrawn>
size_t storeUtf8Cells(VtFamily &f, const uint8_t *bytes, size_t count, TECell *out, int room, bool ascii,
                      int *stored) {
  TESession *const s = f.s;
  const TECell attr = static_cast<TECell>(s->curAttr), asciiAttr = attr | PlainCells(f).glSet;
  const unsigned asciiSpan = ascii ? 0x5Fu : 0u;  // printable ASCII: the 0x5F bytes from the space on
  const int row = s->curRow, first = s->curCol;
  const uint8_t *p = bytes, *const end = bytes + count;
  TECell *o = out, *const last = out + room;
  while (p != end) {
    const unsigned b0 = *p;
    if (b0 < 0x80) {
      if (b0 - 0x20u >= asciiSpan || o == last) break;
      *o++ = asciiAttr | b0;
      ++p;
      continue;
    }
    uint32_t cp;
    size_t length;
    if ((b0 & 0xF0u) == 0xE0u && end - p > 2) {
      // Three bytes, what East Asian text is written in. A wide character of the common blocks
      // is stored at once (its range holds neither a surrogate nor a code point of a shorter
      // form); any other is checked for those and goes on as the others do.
      const unsigned tail = p[1] | p[2] << 8;
      if ((tail & 0xC0C0u) != 0x8080u) break;  // not whole: the session's decoder takes it
      cp = ((b0 & 0x0Fu) << 12) | ((tail & 0x3Fu) << 6) | ((tail >> 8) & 0x3Fu);
      if ((cp - 0x3040u <= 0xA4CFu - 0x3040u && cp - 0x3099u > 1u) || cp - 0xAC00u <= 0xD7A3u - 0xAC00u) {
        if (last - o < 2) break;
        o[0] = attr | static_cast<TECell>(cp) << 32;
        if constexpr (kDrawn) {
          s->curCol = first + static_cast<int>(o - out);
          emDrawCell(s, o[0], row, s->curCol);
        }
        o[1] = 0;  // the continuation cell, as putChar leaves it
        o += 2;
        p += 3;
        continue;
      }
      if (cp < 0x800 || cp - 0xD800u <= 0x7FFu) break;
      length = 3;
    } else if (b0 - 0xC2u <= 0xDFu - 0xC2u && end - p > 1 && (p[1] & 0xC0) == 0x80) {
      cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      length = 2;
    } else {
      const uint64_t d = decodeOtherUtf8(p, end);
      if (d == 0) break;  // invalid, or cut by the end of the block: the session's decoder takes it
      cp = static_cast<uint32_t>(d);
      length = static_cast<size_t>(d >> 32);
    }
    int width = blockWidth(cp);
    if (width == -2) {
      if (cp == 0xFEFF) break;  // dropped, byte-wise
      width = f.cellWidth(cp);
    }
    // Combining marks and controls go byte-wise, and so does a character that does not fit.
    if ((width != 1 && width != 2) || last - o < width) break;
    *o = attr | static_cast<TECell>(cp) << 32;
    if constexpr (kDrawn) {
      s->curCol = first + static_cast<int>(o - out);
      emDrawCell(s, *o, row, s->curCol);
    }
    if (width == 2) o[1] = 0;  // the continuation cell, as putChar leaves it
    o += width;
    p += length;
  }
  *stored = static_cast<int>(o - out);
  return static_cast<size_t>(p - bytes);
}

}  // namespace

size_t VtFamily::putUtf8Run(const uint8_t *bytes, size_t count) {
  int room = 0;
  TECell *const cells = plainPrint(*this) ? emLineRunStart(s, &room) : nullptr;
  if (!cells) return 0;
  const int first = s->curCol;
  int stored = 0;
  size_t took;
  if (s->vid.outputOn) {
    // Printable ASCII ends the run and goes to the parser, whose runs draw it.
    took = storeUtf8Cells<true>(*this, bytes, count, cells + first, room, false, &stored);
  } else {
    // Printable ASCII goes on in the block where the parser would print it: in the ground state,
    // with nothing watching the bytes for the printer controller.
    const bool ascii =
        parser.state() == kVtGround && m.prnCtlState == 0 && !printerControllerOn && !s->stripParity;
    took = storeUtf8Cells<false>(*this, bytes, count, cells + first, room, ascii, &stored);
  }
  if (stored == 0) return 0;
  scrMarkDirtySpan(s, first, first + stored - 1, s->curRow);
  s->curCol = first + stored;
  return took;
}

int VtFamily::cellWidth(uint32_t cp) {
  if (const int known = blockWidth(cp); known != -2) return known;
  // Text repeats its characters, so a small memo saves most width look-ups.
  WidthMemo &w = widthMemo[cp & (kWidthMemo - 1)];
  if (w.codePoint != cp) {
    w.codePoint = cp;
    w.width = CharCellWidth(static_cast<int32_t>(cp));
  }
  return w.width;
}

void VtFamily::putUnicode(uint32_t cp) {
  if (cp == 0 || cp == 0xFEFF) return;
  putChar(static_cast<uint64_t>(cp) << 32);
}

void VtFamily::putChar(uint64_t value, bool mapped) {
  if (m.statusCapture) {
    // Captured status-line text is bounded; the rest is dropped.
    if (stringBuf.size() < kStringLimit) stringBuf.push_back(static_cast<char>(value & 0xFF));
    return;
  }
  const uint32_t uni = static_cast<uint32_t>(value >> 32);
  const int width = uni ? cellWidth(uni & TE_UNI_MASK) : 1;
  if (width == 0) {
    putMark(uni & TE_UNI_MASK);
    return;
  }
  if (s->pendingWrap) {
    s->pendingWrap = 0;
    if (s->autoWrap) emWrapLine(s, 0);
  }
  uint32_t lo = static_cast<uint32_t>(value);
  if (mapped && (lo & TE_CHAR_MASK) != 0 && s->inputHook)
    lo = static_cast<uint32_t>(s->inputHook(s, static_cast<int>(lo)));
  if (m.insertMode) {
    emInsertChars(s, static_cast<int>(lo & TE_CODE_MASK), 0, 1);
    return;
  }
  const uint32_t attr = static_cast<uint32_t>(s->curAttr) | lo;
  const uint32_t uword = static_cast<uint32_t>(s->curAttr >> 32) | uni;
  int lineWidth = emLineWidth(s);
  if (width >= 2 && s->curCol + 1 >= lineWidth && s->autoWrap) {
    emWrapLine(s, 0);
    lineWidth = emLineWidth(s);
  }
  const TECell cell = TEMakeCell(attr, uword);
  scrPutCell(s, s->curCol, s->curRow, attr, uword);
  emDrawCell(s, cell, s->curRow, s->curCol);
  if (width >= 2 && s->curCol + 1 < lineWidth) {
    ++s->curCol;
    scrPutCell(s, s->curCol, s->curRow, 0, 0);  // continuation cell of a wide character
  }
  // Advance: wrap at once on models without deferred wrap, else hold on the last column.
  ++s->curCol;
  if (s->curCol >= lineWidth) {
    if (!(s->features & TEF_DEFERRED_WRAP) && s->autoWrap) {
      emWrapLine(s, 0);
    } else {
      s->curCol = lineWidth - 1;
      emUpdateCursor(s);
      s->pendingWrap = s->autoWrap ? 1 : 0;
    }
  }
}

void VtFamily::putMark(uint32_t mark) {
  // The host counts a combining mark as no column (wcwidth 0): it takes no cell of its own, or
  // the text after it and the cursor would stand one column right of where the host has them.
  // Where Unicode composes it with the character before it (e and U+0301 give U+00E9), that
  // cell shows the composed character; otherwise the mark is dropped. The character before it
  // is the one under a pending wrap, else left of the cursor (the second cell of a wide one
  // leads to its first).
  int col = s->pendingWrap ? s->curCol : s->curCol - 1;
  const int row = s->curRow;
  if (col < 0) return;
  TECell cell = scrGetCell(s, col, row);
  if (cell == 0 && col > 0) cell = scrGetCell(s, --col, row);
  uint32_t attr = TECellAttr(cell), uword = TECellUnicode(cell);
  uint32_t base = uword & TE_UNI_MASK;
  const uint32_t code = attr & TE_CHAR_MASK;
  if (!base && code >= 0x20 && code < 0x7F) base = code;
  const uint32_t composed = base ? vtComposePair(base, mark) : 0;
  if (!composed) return;
  attr &= ~TE_CODE_MASK;
  uword = (uword & ~TE_UNI_MASK) | composed;
  scrPutCell(s, col, row, attr, uword);
  emDrawCell(s, TEMakeCell(attr, uword), row, col);
}

void VtFamily::vtSubstitute() {
  // A hostile stream is full of SUB: where a run of text could start, the glyph is stored as a
  // run of one, the cell putChar would write (the glyph is never mapped). Right after a short
  // run it goes where that run left off, as one more of its characters.
  const TECell glyph =
      TEMakeCell(static_cast<uint32_t>(s->curAttr) | kSubstitute, static_cast<uint32_t>(s->curAttr >> 32));
  if (runOnHolds() && runOn.room > 0) {
    *runOn.next++ = glyph;
    --runOn.room;
    if (s->vid.outputOn) emRunDraw(s, 1);
    s->dirty.right = std::max(s->dirty.right, s->curCol);
    ++s->curCol;
    runOn.unit = parser.units();
    return;
  }
  int room = 0;
  TECell *const cells = plainPrint(*this) ? emLineRunStart(s, &room) : nullptr;
  if (!cells) {
    putChar(kSubstitute);
    return;
  }
  cells[s->curCol] = glyph;
  emRunEnd(s, 1);
}

// ---- C0 and C1 controls --------------------------------------------------------------------------

void VtFamily::tab() {
  if (is(kVtVT52)) {
    // Spaces up to the next multiple of eight, but never more than a line's worth: a space
    // that does not move the cursor (captured for the status line, inserted) ends the tab.
    for (int n = emLineWidth(s); n > 0; --n) {
      const int before = s->curCol;
      putChar(' ');
      if (s->curCol == before || s->curCol % 8 == 0 || s->curCol >= emLineWidth(s) - 1) break;
    }
    return;
  }
  const int width = emLineWidth(s);
  int target = s->curCol + 1;
  while (target < width - 1 && !(target < TE_MAX_COLS && s->tabStops[target])) ++target;
  if (target > width - 1) target = width - 1;
  if (is(kVtSCOANSI) && target == width - 1 && !s->tabStops[target]) {
    s->curCol = 0;
    emWrapLine(s, 1);
    return;
  }
  const uint8_t pending = s->pendingWrap;
  emGotoRC(s, s->curRow - s->originRow, target - s->originCol);
  s->pendingWrap = pending;
}

void VtFamily::backTab() {
  const uint8_t pending = s->pendingWrap;
  int c = s->curCol - 1;
  while (c > 0 && !s->tabStops[c]) --c;
  if (c < 0) c = 0;
  s->curCol = c;
  emUpdateCursor(s);
  s->pendingWrap = pending;
}

void VtFamily::vtExecute(uint8_t c) {
  switch (c) {
    case 0x07:
      // Right after a short run with the output off the bell has nothing to ring, and the run's
      // place holds for the next one. (A block taken without drawing still rings it.)
      if (runOnHolds() && !s->vid.outputOn && !s->vid.quiet) {
        runOn.unit = parser.units();
        break;
      }
      emBell(s);
      break;
    case 0x08:
      s->pendingWrap = 0;
      if (s->curCol > 0) {
        --s->curCol;
        emUpdateCursor(s);
        if (s->DestructiveBackspace) {
          // The window shows a blank there; the stored cell keeps its character until written.
          emPutCellAttr(s, TEMakeCell((static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | ' ', 0));
          emUpdateCursor(s);
        }
      }
      break;
    case 0x09:
      tab();
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      if (c == 0x0C && is(kVtScoModels)) {
        if (!s->regionSet) {
          emClearScreen(s);
        } else {
          for (int r = s->marginTop; r <= s->marginBottom; ++r) emEraseInLine(s, r, 0, 1);
        }
        break;
      }
      if (m.newLineMode) s->curCol = s->regionSet ? s->originCol : 0;
      s->pendingWrap = 0;
      emLineFeed(s);
      break;
    case 0x0D:
      s->curCol = s->regionSet ? s->originCol : 0;
      s->pendingWrap = 0;
      emUpdateCursor(s);
      break;
    case 0x0E:
      m.glShift = 1;
      break;
    case 0x0F:
      m.glShift = 0;
      break;
    case 0x1D:
      if (is(kVtAT386)) backTab();
      break;
    default:
      break;
  }
}

void VtFamily::vtC1(uint8_t c) {
  switch (c) {
    case 0x84:
      emLineFeed(s);
      break;
    case 0x85:
      s->curCol = 0;
      emLineFeed(s);
      break;
    case 0x88:
      if (s->curCol < TE_MAX_COLS) s->tabStops[s->curCol] = 1;
      break;
    case 0x8D:
      reverseIndex();
      break;
    case 0x8E:
      m.singleShift = 3;
      break;
    case 0x8F:
      m.singleShift = 4;
      break;
    default:
      break;
  }
}

// ---- escape sequences ----------------------------------------------------------------------------

void VtFamily::saveCursor() {
  m.savedRow = s->curRow;
  m.savedCol = s->curCol;
  m.savedCurAttr = s->curAttr;
  m.savedOriginRow = s->originRow;
  m.savedGl = m.glShift;
  m.savedSingleShift = m.singleShift;
  m.cursorSaved = 1;
}

void VtFamily::restoreCursor() {
  if (!m.cursorSaved) {
    // Nothing saved yet: the saved state is the reset one (home, base attribute).
    m.savedRow = m.savedCol = m.savedOriginRow = m.savedGl = m.savedSingleShift = 0;
    m.savedCurAttr = emCurrentAttr(s);
  }
  s->originRow = m.savedOriginRow;
  m.glShift = m.savedGl;
  m.singleShift = m.savedSingleShift;
  // Saved positions are absolute; emGotoRC adds the origin back.
  emGotoRC(s, m.savedRow - s->originRow, m.savedCol - s->originCol);
  setAttr(m.savedCurAttr);
  applyParserOptions();
}

void VtFamily::index() {
  if (s->autoPrint) {
    setprint(s, PRINT_START);
    emPrintLine(s, s->curRow);
    setprint(s, PRINT_STOP);
  }
  if (s->regionSet) {
    if (s->curRow == s->marginBottom) {
      const int col = s->curCol;
      emScrollRegion(s, s->marginTop, s->marginBottom, s->marginLeft, s->marginRight);
      s->curRow = s->marginBottom;
      s->curCol = col;
      emUpdateCursor(s);
    } else if (s->curRow < s->rows - 1) {
      ++s->curRow;
      emUpdateCursor(s);
    }
    return;
  }
  emWrapLine(s, 1);
}

void VtFamily::reverseIndex() {
  const bool atTop = s->curRow == 0 || (s->regionSet && s->curRow == s->marginTop);
  if (!atTop) {
    --s->curRow;
    emUpdateCursor(s);
    return;
  }
  const int row = s->curRow, col = s->curCol;
  if (s->regionSet) {
    emScrollRegion(s, s->marginBottom, s->marginTop, s->marginLeft, s->marginRight);
  } else {
    emScrollDownFrom(s, row);
  }
  s->curRow = row;
  s->curCol = col;
  emUpdateCursor(s);
}

void VtFamily::fullReset() {
  emreset(s, 0);
  emClearScreenEx(s, 0);
}

// The finals acted on here are listed in applyParserOptions: the parser calls for no other.
void VtFamily::vtEscape(uint8_t f, std::string_view) {
  const bool eightBitSets = (s->features & TEF_8BIT_SETS) != 0;
  switch (f) {
    case '7':
      saveCursor();
      break;
    case '8':
      restoreCursor();
      break;
    case '=':
      m.keypadMode = 1;
      break;
    case '>':
      m.keypadMode = 0;
      break;
    case 'D':
      index();
      break;
    case 'E':
      s->curCol = 0;
      index();
      break;
    case 'H':
      if (s->curCol < TE_MAX_COLS) s->tabStops[s->curCol] = 1;
      break;
    case 'M':
      reverseIndex();
      break;
    case 'N':
      m.singleShift = 3;
      break;
    case 'O':
      m.singleShift = 4;
      break;
    case 'Z':
      reportDA(false);
      break;
    case 'c':
      fullReset();
      break;
    case 'n':
      if (eightBitSets) m.glShift = 2;
      break;
    case 'o':
      if (eightBitSets) m.glShift = 3;
      break;
    case '~':
      if (eightBitSets) m.grShift = 1;
      break;
    case '}':
      if (eightBitSets) m.grShift = 2;
      break;
    case '|':
      if (eightBitSets) m.grShift = 3;
      break;
    default:
      break;
  }
}

void VtFamily::vtDesignate(int g, uint8_t final, bool percent) {
  const int set =
      vtDesignatedSet(final, percent, (s->features & TEF_8BIT_SETS) != 0, m.nrcMode != 0, charSet);
  if (set >= 0 && g >= 0 && g < 4) m.gSets[g] = set;
  // A set changes only what the next run's cells hold, which that run reads afresh: the place
  // of a short run right before still holds for it.
  if (runOnHolds()) runOn.unit = parser.units();
}

void VtFamily::setLineAttr(int row, int value) {
  if (row < 0 || row >= s->rows) return;
  s->lineAttr[row] = static_cast<uint8_t>(value);
  if (value >= 1 && value <= TE_LINE_DOUBLE_MASK) {
    const int half = s->cols / 2;
    const uint32_t blank = emEraseCell(s) | ' ';
    for (int c = half; c < s->cols; ++c) scrPutCell(s, c, row, blank, 0);
    if (s->curRow == row && s->curCol > half - 1) s->curCol = half - 1;
  }
  vidRedrawRegion(s, row, 0, row + 1, s->cols, 0, 1);
  emUpdateCursor(s);
}

void VtFamily::setLrMarginMode(int on) {
  m.lrMarginMode = on;
  if (on) {
    for (int r = 0; r < s->rows; ++r) {
      const uint8_t a = s->lineAttr[r];
      if ((a & TE_LINE_DOUBLE_MASK) != 0) setLineAttr(r, a & ~TE_LINE_DOUBLE_MASK);
    }
  } else {
    s->marginLeft = 0;
    s->marginRight = s->cols - 1;
  }
}

void VtFamily::vtHash(uint8_t f) {
  emGotoRC(s, s->curRow - s->originRow, s->curCol - s->originCol);
  switch (f) {
    case '3':
      setLineAttr(s->curRow, 2);
      break;
    case '4':
      setLineAttr(s->curRow, 3);
      break;
    case '5':
      setLineAttr(s->curRow, 0);
      break;
    case '6':
      setLineAttr(s->curRow, 1);
      break;
    case '8':
      emFillScreen(s, 'E');
      break;
    default:
      break;
  }
}

// As for vtEscape, the finals are listed in applyParserOptions.
void VtFamily::vtSpace(uint8_t f) {
  if (f == 'F') m.send8bit = 0;
  if (f == 'G') m.send8bit = 1;
}

void VtFamily::vtOsc(std::string_view) {
  // Operating-system commands (window titles and the like) have no effect on the screen.
}

// ---- VT52 mode -----------------------------------------------------------------------------------

void VtFamily::enterVt52() {
  s->classBits = kVtVT52;
  m.c1Level = 0;
  m.send8bit = 0;
  applyParserOptions();
}

void VtFamily::vtVt52(uint8_t f, uint8_t row, uint8_t col) {
  switch (f) {
    case 'A':
      if (s->curRow > 0) --s->curRow;
      break;
    case 'B':
      if (s->curRow < s->rows - 1) ++s->curRow;
      break;
    case 'C':
      if (s->curCol < emLineWidth(s) - 1) ++s->curCol;
      break;
    case 'D':
      if (s->curCol > 0) --s->curCol;
      break;
    case 'F':
      m.graphicsSet = 2;
      break;
    case 'G':
      m.graphicsSet = 0;
      break;
    case 'H':
      s->curRow = 0;
      s->curCol = 0;
      break;
    case 'I':
      if (s->curRow > 0)
        --s->curRow;
      else
        emScrollDownFrom(s, 0);
      break;
    case 'J':
      emEraseBelow(s, s->curRow, s->curCol);
      break;
    case 'K':
      emEraseToEnd(s, s->curRow, s->curCol);
      break;
    case 'V':
      setprint(s, PRINT_START);
      emPrintLine(s, s->curRow);
      setprint(s, PRINT_STOP);
      break;
    case 'W':
      printerControllerOn = true;
      parser.pause();  // the bytes after this sequence go to the printer watcher
      setprint(s, PRINT_START);
      break;
    case 'Y': {
      int r = row - 32, c = col - 32;
      emGotoRC(s, r < 0 ? 0 : r, c < 0 ? 0 : c);
      break;
    }
    case 'Z':
      sendString("\x1b/Z");
      break;
    case ']':
      emPrintScreen(s);
      break;
    case '^':
      s->autoPrint = 1;
      break;
    case '_':
      s->autoPrint = 0;
      break;
    case '=':
      m.keypadMode = 1;
      break;
    case '>':
      m.keypadMode = 0;
      break;
    case '<':
      s->classBits = kVtVT100;
      applyParserOptions();
      break;
    default:
      break;
  }
  s->pendingWrap = 0;
  emUpdateCursor(s);
}

void VtFamily::vtVt52Other(uint8_t) {
  // What vtVt52 does with a final it does not know, without looking for it among those it does.
  // Right after a short run no wrap is pending, so with the output off there is nothing to do,
  // and the run's place holds for the next one (a VT52 host stream's fragments are mostly such
  // escapes between characters).
  if (runOnHolds() && !s->vid.outputOn) {
    runOn.unit = parser.units();
    return;
  }
  s->pendingWrap = 0;
  emUpdateCursor(s);
}

// ---- SCO function-key definition -----------------------------------------------------------------

void VtFamily::vtScoKey(int index, std::string_view text) {
  if (m.udkLocked) return;  // a locked key set refuses host programming of every kind
  if (index >= 0 && index < TE_KEY_STRINGS) emSetKeyString(s, index, std::string(text).c_str());
}

// ---- printer controller --------------------------------------------------------------------------

// While the printer controller is on, host bytes go to the printer until ESC [ 4 i (ESC X in
// VT52 mode); the ending sequence itself is not printed.
void VtFamily::printerControl(uint8_t b, bool &display) {
  display = false;
  for (;;) {
    switch (m.prnCtlState) {
      case 0:
        if (b == 0x1B)
          m.prnCtlState = 1;
        else if (b == 0x9B && printerCsi(this))
          m.prnCtlState = 2;
        else
          tprint(s, b);
        return;
      case 1:
        if (is(kVtVT52) && b == 'X') break;
        if (b == '[') {
          m.prnCtlState = 2;
          return;
        }
        tprint(s, 0x1B);
        tprint(s, b);
        m.prnCtlState = 0;
        return;
      case 2:
        if (b == '4' || b == '6' || b == '8') {
          m.prnHeld = b;
          m.prnCtlState = 3;
          return;
        }
        tprint(s, 0x1B);
        tprint(s, '[');
        m.prnCtlState = 0;
        continue;
      default:
        if (b == 'i') break;
        tprint(s, 0x1B);
        tprint(s, '[');
        tprint(s, m.prnHeld);
        m.prnCtlState = 0;
        continue;
    }
    // The ending sequence: the printer stops, the parser starts afresh.
    m.prnCtlState = 0;
    printerControllerOn = false;
    parser.reset();
    setprint(s, PRINT_STOP);
    return;
  }
}
