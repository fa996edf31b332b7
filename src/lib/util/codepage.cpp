/*
 * Translates between terminal bytes and an internal character set whose codes start at 512, using
 * tables that are built in or read from ini-style files. Input tables map a byte to a code, and
 * output tables map a code, less 512, to a byte. LoadCodePage allocates a table, fills it from a
 * file section through one entry reader per table type, and falls back to the built-in contents;
 * FreeCodePage releases it. Three standard output tables are shared by the whole process:
 * GetStdWCSTable hands out pointers into them and LoadStdWCSTables replaces their contents in
 * place.
 */
#include "util/codepage.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/inifile.h"
#include "util/paths.h"
#include "util/trace.h"
#include "util/unicode.h"

namespace {

using InputTable = std::array<WCSCode, 256>;
using OutputTable = std::array<BYTE, WCS_COUNT>;

// Byte b becomes code 512 + b, so 65 gives 577. Byte 21 is the exception: it gives 757 instead of
// 533.
constexpr InputTable makeType0() {
  InputTable t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<WCSCode>(512 + b);
  t[21] = 757;
  return t;
}

// The reverse of the plain input mapping: codes 512 to 767 give bytes 0 to 255. Code 533 gives
// 245, the same byte as code 757 (757 - 512 = 245). Slots from code 768 on stay 0.
constexpr OutputTable makeType1() {
  OutputTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<BYTE>(i);
  t[533 - 512] = 245;
  return t;
}

// An input table whose entries 32-127 come from `upper` and whose other entries are 0; an entry
// of -1 in `upper` stands for 512 plus the character when `ascii` is set, else for 0.
constexpr InputTable makeGraphics(const int (&upper)[128 - 32], bool ascii) {
  // Value-initialised to 0, which is what entries 0-31 and 128-255 keep, as the loop covers 32-127
  // only.
  InputTable t{};
  for (int c = 32; c < 128; ++c) {
    int v = upper[c - 32];
    // With ascii set, an entry of -1 at c = 65 gives 512 + 65 = 577. Only the VT200 graphics table
    // contains -1 entries.
    t[c] = static_cast<WCSCode>(v < 0 ? (ascii ? 512 + c : 0) : v);
  }
  return t;
}

// VT200 special graphics: ASCII up to the underscore, then the DEC line-drawing set.
constexpr int kVt200Graphics[96] = {
    -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,   // 32-47
    760, -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,   // 48-63
    768, -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,   // 64-79
    787, -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  544,  // 80-95
    645, 810, 811, 812, 813, 814, 760, 753, 815, 816, 729, 703, 730, 704, 709, 817,  // 96-111
    801, 708, 820, 821, 707, 692, 705, 706, 691, 755, 754, 739, 822, 668, 761, 544,  // 112-127
};

// VT200 multinational: the upper half of the DEC multinational set, 32-127.
constexpr int kVt200Multinational[96] = {
    544, 685, 667, 668, 544, 669, 544, 533, 804,  772, 678, 686, 544, 544, 544, 544,  // 32-47
    760, 753, 765, 774, 544, 742, 532, 761, 1098, 777, 679, 687, 684, 683, 544, 680,  // 48-63
    768, 769, 770, 779, 654, 655, 658, 640, 780,  656, 781, 782, 783, 784, 785, 786,  // 64-79
    544, 677, 788, 789, 790, 791, 665, 805, 792,  793, 803, 794, 666, 806, 544, 737,  // 80-95
    645, 672, 643, 797, 644, 646, 657, 647, 650,  642, 648, 649, 653, 673, 652, 651,  // 96-111
    544, 676, 661, 674, 659, 798, 660, 807, 834,  663, 675, 662, 641, 664, 544, 544,  // 112-127
};

// VT100 special graphics: only 95-127 are set.
constexpr int kVt100Graphics[96] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 32-47
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 48-63
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 64-79
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   544,  // 80-95
    516, 689, 811, 812, 813, 814, 760, 753, 815, 816, 729, 703, 730, 704, 709, 817,  // 96-111
    818, 708, 820, 821, 707, 692, 705, 706, 691, 755, 754, 739, 759, 668, 761, 544,  // 112-127
};

constexpr InputTable kType0 = makeType0();
constexpr OutputTable kType1 = makeType1();
constexpr InputTable kType2 = makeGraphics(kVt200Graphics, true);
constexpr InputTable kType3 = makeGraphics(kVt200Multinational, false);
constexpr InputTable kType4 = makeGraphics(kVt100Graphics, false);

// These checks fail the build when a row of the tables above gains, loses or shifts an entry at
// the places tested, or when the offset of 32 changes.
static_assert(kType2[48] == 760 && kType2[65] == 577 && kType2[127] == 544 && kType2[31] == 0);
static_assert(kType3[32] == 544 && kType3[33] == 685 && kType3[127] == 544);
static_assert(kType4[94] == 0 && kType4[95] == 544 && kType4[96] == 516);

// The Unicode characters of the PC set's upper half (PC codes 128-255).
constexpr WORD kPcUpper[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0,
};

// The ISO 8859-1 characters that the PC set lacks, as the font of WCS1 holds them from 768 on.
constexpr BYTE kLatin1Rest[40] = {
    0xc0, 0xc1, 0xc2, 0xa8, 0xa9, 0xae, 0xb3, 0xb4, 0xb8, 0xb9, 0xbe, 0xc3, 0xc8, 0xca,
    0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd2, 0xd3, 0xd4, 0xd5, 0xd8, 0xd9, 0xdb, 0xdd,
    0xde, 0xe3, 0xf5, 0xf0, 0xfd, 0xfe, 0xd7, 0xda, 0xa4, 0xa6, 0xaf, 0xf8,
};

// The terminal fonts: WCS1 the ISO 8859-1 font, WCS2 the line-drawing font, WCS3 the symbol font.
OutputTable makeWcs1() {
  OutputTable t{};
  for (int c = 32; c < 127; ++c) t[c] = static_cast<BYTE>(c);
  // PC code 128 + i sits in slot 128 + i, but only characters in the upper Latin-1 range exist in
  // this font. For i = 0 the slot 128 gets 0xc7; for i = 30 the character 0x20a7 does not fit and
  // the slot stays 0.
  for (int i = 0; i < 128; ++i)
    if (kPcUpper[i] >= 0xa0 && kPcUpper[i] <= 0xff) t[128 + i] = static_cast<BYTE>(kPcUpper[i]);
  t[20] = 0xb6;  // PC 0x14 pilcrow
  t[21] = 0xa7;  // PC 0x15 section sign
  // Codes 768 to 807 follow directly after the PC set, in slots 256 to 295.
  for (int i = 0; i < 40; ++i) t[768 - 512 + i] = kLatin1Rest[i];
  return t;
}

OutputTable makeWcs2() {
  OutputTable t{};
  t[0] = 32;
  // Codes 688 to 736 map to font positions 62 to 110; code 512 gives a space, and the other slots
  // stay 0.
  for (int w = 688; w <= 736; ++w) t[w - 512] = static_cast<BYTE>(w - 626);
  return t;
}

OutputTable makeWcs3() {
  OutputTable t{};
  // Codes 940 to 1091 map to font positions 33 to 184; the others stay 0.
  for (int w = 940; w <= 1091; ++w) t[w - 512] = static_cast<BYTE>(w - 907);
  return t;
}

// Not const, because LoadStdWCSTables overwrites the contents. The order must match kStdSections,
// as both are indexed alike.
OutputTable g_std[3] = {makeWcs1(), makeWcs2(), makeWcs3()};
const char *const kStdSections[3] = {"STD Wexo WCS1.cpo", "STD Wexo WCS2.cpo", "STD Wexo WCS3.cpo"};

bool hasExtension(const char *name) { return getext(name)[0] != '\0'; }

// Size of a table in bytes; 0 marks an unknown type, which LoadCodePage refuses.
int sizeOfType(int type) {
  switch (type) {
    case CP_INPUT:
    case CP_INPUT_VT200_GRAPHICS:
    case CP_INPUT_VT200_MULTINATIONAL:
    case CP_INPUT_VT100_GRAPHICS:
      return CP_INPUT_SIZE;
    case CP_OUTPUT:
      return CP_OUTPUT_SIZE;
    case CP_UNICODE:
      return CP_UNICODE_SIZE;
    case CP_GLYPH:
      return CP_GLYPH_SIZE;
    default:
      return 0;
  }
}

const char *suffixOfType(int type) {
  // Switches on the size so that the four input types share one suffix. The three sizes named here
  // must therefore stay distinct, or the switch does not compile. Glyph tables take the default
  // suffix.
  switch (sizeOfType(type)) {
    case CP_INPUT_SIZE:
      return "cpi";
    case CP_OUTPUT_SIZE:
      return "cpo";
    case CP_UNICODE_SIZE:
      return "uni";
    default:
      return "unf";
  }
}

// The VT variants are read from a file exactly like a plain input table; they differ only in the
// built-in table used as fallback.
int readTypeOf(int type) { return sizeOfType(type) == CP_INPUT_SIZE ? CP_INPUT : type; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal number of a .uni entry; false when the text is empty or not a number within limit.
bool parseDecimal(const char *text, unsigned limit, unsigned *out) {
  if (!text || !*text) return false;
  unsigned long long v = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit also keeps v from overflowing, however long the text is.
    if (v > limit) return false;
  }
  // At least one leading digit is required, so a leading blank fails. Parsing stops at the first
  // other character: "65 " gives 65.
  if (p == text) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

// Reads decimal, or hexadecimal once an x has been seen: "0x1F" gives 31. A null or blank text
// gives 0, and the first character that is neither a hexadecimal digit nor an x ends the number.
unsigned ParseTableNumber(const char *text) {
  if (!text) return 0;
  unsigned long long v = 0;
  bool hex = false;
  bool overflow = false;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    int d = hexDigit(c);
    if (c == 'x' || c == 'X') {
      hex = true;
      continue;
    }
    if (d < 0) break;
    // A letter digit without a preceding x voids the whole number: "1F" gives 0, not 1.
    if (d >= 10 && !hex) return 0;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) overflow = true;
    // Once too large, the value stays pinned at the 32-bit maximum instead of wrapping round, so
    // the range checks of the callers still reject it.
    if (overflow) v = 0xFFFFFFFFull;
  }
  return static_cast<unsigned>(v);
}

void ReadWCS_InputEntry(const char *key, const char *value, void *table) {
  unsigned b = ParseTableNumber(key);
  unsigned v = ParseTableNumber(value);
  // Out-of-range keys are dropped silently, out-of-range values with a trace. 0xFFFF is let
  // through because it is also what ClearCodePage leaves in an input entry that the section does
  // not list.
  if (b > 255) return;
  // A code beyond the character set would index past the tables that the code reaches next.
  if (v > WCS_LAST && v != 0xFFFF) {
    TraceLog(TRACE_FAIL, "%s: WCS_IN Value out of range, entry = %u, value = %u\n", "ReadWCS_InputEntry", b,
             v);
    return;
  }
  static_cast<WCSCode *>(table)[b] = static_cast<WCSCode>(v);
}

void ReadWCS_OutputEntry(const char *key, const char *value, void *table) {
  unsigned code = ParseTableNumber(key);
  if (code < WCS_FIRST || code > WCS_LAST) return;
  // The key is the code itself, so "533" fills slot 21. Only the low eight bits of the value are
  // kept: 300 is stored as 44.
  static_cast<BYTE *>(table)[code - WCS_FIRST] = static_cast<BYTE>(ParseTableNumber(value) & 0xFF);
}

void ReadWCS_UNICODEScheme(const char *key, const char *value, void *table) {
  unsigned cp = 0, code = 0;
  // Keys up to 65535 are accepted, so the table must hold 65536 entries.
  if (!parseDecimal(key, 0xFFFF, &cp) || !parseDecimal(value, 0xFFFF, &code)) return;
  static_cast<WCSCode *>(table)[cp] = static_cast<WCSCode>(code);
}

// Stores one glyph of 32 bytes. The key is a hexadecimal index without prefix, "1F" meaning 31,
// and the value holds 64 hexadecimal digits.
void ReadWCS_FontEntry(const char *key, const char *value, void *table) {
  if (!key || !*key || !value) return;
  unsigned index = 0;
  const char *p = key;
  for (; *p; ++p) {
    int d = hexDigit(*p);
    if (d < 0) break;
    index = index * 16 + static_cast<unsigned>(d);
    // Limits the index to 255, so the table must have room for 256 glyphs of 32 bytes.
    if (index > 0xFF) return;
  }
  if (*p) return;  // not a hexadecimal index
  BYTE glyph[32] = {};
  int digits = 0;
  for (const char *v = value; *v && digits < 64; ++v) {
    int d = hexDigit(*v);
    // Other characters, such as separators, are skipped and do not count as digits.
    if (d < 0) continue;
    // The first digit of a pair is the high half of the byte. A value that is too short is traced
    // but still stored, with the remaining bytes 0.
    glyph[digits / 2] = static_cast<BYTE>(glyph[digits / 2] | (digits % 2 ? d : d << 4));
    ++digits;
  }
  if (digits < 64)
    TraceLog(TRACE_FAIL, "%s: glyph %x has %d of 64 digits\n", "ReadWCS_FontEntry", index, digits);
  // Stored as 32-bit groups in the byte order the glyph painter reads: each four bytes reversed.
  BYTE *out = static_cast<BYTE *>(table) + index * 32;
  // Within each group of four, bytes 0, 1, 2, 3 land at 3, 2, 1, 0; byte 4 lands at 7.
  for (int i = 0; i < 32; ++i) out[(i / 4) * 4 + (3 - i % 4)] = glyph[i];
}

// Sets the values that entries absent from a section will keep: 0xFFFF for input, 255 for output,
// and 0 for Unicode and glyph tables. ReadCodePageSection ignores the result.
int ClearCodePage(CodePageTable *table, int readType) {
  if (!table) return -1;
  switch (readType) {
    case CP_INPUT:
      std::memset(table, 0xFF, CP_INPUT_SIZE);
      return -1;
    case CP_OUTPUT:
      std::memset(table, 0xFF, CP_OUTPUT_SIZE);
      return -1;
    case CP_UNICODE:
      std::memset(table, 0, CP_UNICODE_SIZE);
      return 0;
    case CP_GLYPH:
      std::memset(table, 0, CP_GLYPH_SIZE);
      return -1;
    default:
      return -1;
  }
}

// Fills exactly size bytes: as much of the built-in table as fits, then zeros. Unicode and glyph
// tables have no built-in contents and come out all zero; a type not listed gets the plain input
// table.
void CopyDefaultCodePage(int type, CodePageTable *table, int size) {
  if (!table || size <= 0) return;
  const void *src = nullptr;
  int have = 0;
  switch (type) {
    case CP_INPUT_VT200_GRAPHICS:
      src = kType2.data(), have = CP_INPUT_SIZE;
      break;
    case CP_INPUT_VT200_MULTINATIONAL:
      src = kType3.data(), have = CP_INPUT_SIZE;
      break;
    case CP_INPUT_VT100_GRAPHICS:
      src = kType4.data(), have = CP_INPUT_SIZE;
      break;
    case CP_OUTPUT:
      src = kType1.data(), have = CP_OUTPUT_SIZE;
      break;
    case CP_UNICODE:
    case CP_GLYPH:
      break;
    default:
      src = kType0.data(), have = CP_INPUT_SIZE;
      break;
  }
  int n = size < have ? size : have;
  // The check also keeps memcpy from being called with the null source of the types that have no
  // built-in table.
  if (n > 0) std::memcpy(table, src, static_cast<size_t>(n));
  if (size > n) std::memset(static_cast<BYTE *>(table) + n, 0, static_cast<size_t>(size - n));
}

int ReadCodePageSection(const char *file, const char *section, CodePageTable *table, int readType) {
  if (!file || !section || !table) return 1;
  std::string path = file;
  if (!hasExtension(file)) path += ".dat";
  // A missing file is reported before the table is touched. From the clearing below onwards the
  // old contents are gone, even if the section turns out to be empty.
  if (!FileExists(path.c_str())) return CP_FILE_NOT_FOUND;
  std::string listing;
  GetIniSection(section, path.c_str(), listing);
  ClearCodePage(table, readType);
  if (listing.size() <= 1) return 1;
  IniEntryCallback reader = nullptr;
  switch (readType) {
    case CP_INPUT:
      reader = ReadWCS_InputEntry;
      break;
    case CP_OUTPUT:
      reader = ReadWCS_OutputEntry;
      break;
    case CP_UNICODE:
      reader = ReadWCS_UNICODEScheme;
      break;
    case CP_GLYPH:
      reader = ReadWCS_FontEntry;
      break;
    default:
      return 1;
  }
  ForEachIniEntry(listing.c_str(), reader, table);
  return 0;
}

// Accepts only the four basic types, so callers with a VT variant must convert it with readTypeOf
// first. Returns 4 for another type and folds each read failure into 3.
int ReadCodePage(int readType, const char *file, const char *section, CodePageTable *table) {
  if (readType != CP_INPUT && readType != CP_OUTPUT && readType != CP_UNICODE && readType != CP_GLYPH)
    return 4;
  return ReadCodePageSection(file, section, table, readType) == 0 ? 0 : 3;
}

// Returns a new table that the caller releases with FreeCodePage, or null for an unknown type or
// when memory runs out. A failed read is not an error for the caller: the table then holds the
// built-in contents.
CodePageTable *LoadCodePage(int type, const char *file, const char *section) {
  int size = sizeOfType(type);
  if (!size) return nullptr;
  std::string name = section ? section : "";
  // A section name without an extension gets the one for its type, so "abc" becomes "abc.cpi" for
  // an input table.
  if (!hasExtension(name.c_str())) name = name + "." + suffixOfType(type);
  CodePageTable *table = std::calloc(1, static_cast<size_t>(size));
  if (!table) return nullptr;
  // Stays -1 when no file is given, which selects the built-in table without a trace.
  int rc = -1;
  if (file && *file) {
    rc = ReadCodePage(readTypeOf(type), file, name.c_str(), table);
    if (rc != 0)
      TraceLog(TRACE_FAIL, "%s: [%s] not read from %s (%d), built-in table used\n", "LoadCodePage",
               name.c_str(), file, rc);
  }
  if (rc != 0) CopyDefaultCodePage(type, table, size);
  return table;
}

int FreeCodePage(CodePageTable *table) {
  if (!table) return 0;
  // Shared tables did not come from calloc, and passing them to free would corrupt the heap; they
  // are refused with -1.
  if (IsUnicodeWCSTable(table)) return -1;
  for (auto &t : g_std)
    if (table == t.data()) return -1;
  std::free(table);
  return 0;
}

int WriteCodePageSection(const char *file, const char *section, const CodePageTable *table, int type) {
  if (!table || !file || !section) return 3;
  std::string path = file;
  if (!hasExtension(file)) path += ".dat";
  // Every type other than CP_INPUT is treated as an output table here; SaveCodePage lets only the
  // two supported types through.
  int count = type == CP_INPUT ? 256 : WCS_COUNT;
  char key[16], value[16];
  for (int i = 0; i < count; ++i) {
    unsigned v, self;
    if (type == CP_INPUT) {
      v = static_cast<const WCSCode *>(table)[i];
      // The value that the entry has under the plain mapping: 512 + i for input, i for output.
      self = 512u + static_cast<unsigned>(i);
      std::snprintf(key, sizeof key, "%d", i);
    } else {
      v = static_cast<const BYTE *>(table)[i];
      self = static_cast<unsigned>(i);
      std::snprintf(key, sizeof key, "%d", 512 + i);
    }
    // A blank value reads back as 0.
    if (v == 0)
      std::strcpy(value, " ");
    else
      std::snprintf(value, sizeof value, "%u", v);
    // An entry equal to its plain value is passed as a null pointer instead of text. Input entry
    // 65 holding 577 is such a case, while entry 21 holding 757 is written as key "21" with value
    // "757".
    int ok = WriteIniString(section, key, v == self ? nullptr : value, path.c_str());
    // Stops at the first failed write; the entries before it have already been written.
    if (!ok) return -1;
  }
  return 0;
}

int SaveCodePage(int type, const char *file, const char *section, const CodePageTable *table) {
  if (!table) return 3;
  if (type != CP_INPUT && type != CP_OUTPUT) return 4;
  return WriteCodePageSection(file, section, table, type);
}

// Tables are numbered from 1. The pointer refers to the shared storage, so the caller must not
// free it and sees the changes made by LoadStdWCSTables.
BYTE *GetStdWCSTable(int n) { return (n >= 1 && n <= 3) ? g_std[n - 1].data() : nullptr; }

int LoadStdWCSTables() {
  char path[ZEL_MAX_PATH];
  getpath(path, "codepage.dat", GETPATH_USER | GETPATH_SYSTEM, sizeof path);
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    // Read into a scratch table first: a missing section must not wipe the built-in contents.
    OutputTable scratch;
    rc = ReadCodePage(CP_OUTPUT, path, kStdSections[i], scratch.data());
    // Copies into the existing storage, so pointers from GetStdWCSTable remain valid. The table is
    // replaced as a whole: a code that the section does not list becomes 255, not its built-in
    // value.
    if (rc == 0) g_std[i] = scratch;
  }
  return rc;
}
