// 5250 screen presentation: the colour and highlighting table the attribute bytes select, the
// built-in and loaded character tables between EBCDIC and display characters, the painter that
// turns buffer addresses into cell runs, and the text the screen hash is taken over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ite/emu5250/session.h"

namespace emu5250 {

// Highlighting bits of a colour-table entry.
constexpr int kHlReverse = 0x01, kHlUnderline = 0x02, kHlBlink = 0x04, kHlColumnSep = 0x08, kHlDefault = 0x10;
constexpr int kFirstEntry = 31, kLastEntry = 63, kPaletteSize = 19;

class CColor {
 public:
  CColor();
  static bool ValidEntry(int e) { return e >= kFirstEntry && e <= kLastEntry; }
  static bool ValidIndex(int i) { return i >= 0 && i < kPaletteSize; }
  int GetFGColor(int entry) const { return ValidEntry(entry) ? fg[entry - kFirstEntry] : -1; }
  int GetBGColor(int entry) const { return ValidEntry(entry) ? bg[entry - kFirstEntry] : -1; }
  int GetTextAttribute(int entry) const { return ValidEntry(entry) ? highlight[entry - kFirstEntry] : -1; }
  // 0, or -1 for an invalid entry or colour index.
  int SetFGColor(int entry, int colour);
  // Entry 32 also sets the default entry 31. In not-an-emulator mode the checks are skipped and
  // any other entry makes its colour (its foreground under reverse image) the default background.
  int SetBGColor(int entry, int colour, bool notAnEmulator);
  int SetTextAttribute(int entry, int bits);
  uint32_t GetRGBEntry(int index) const { return ValidIndex(index) ? palette[index] : 0; }
  void SetRGBEntry(int index, uint32_t colour) {
    if (ValidIndex(index)) palette[index] = colour;
  }
  // The colours and highlighting of an entry; the default entry's for an invalid one.
  void Entry(int entry, uint32_t *foreground, uint32_t *background, int *bits) const;

  uint32_t palette[kPaletteSize];
  int fg[33], bg[33], highlight[33];
};

// Built-in tables: EBCDIC (code page 037) to display (code page 1252) and back.
extern const uint8_t kEbcdicToDisplay[256];
extern const uint8_t kDisplayToEbcdic[256];

inline bool IsAttribute(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
inline bool IsNonDisplay(uint8_t attribute) { return (attribute & 0x07) == 0x07; }
// A code (double-byte codes as first byte x 256 + second) to its display character.
uint16_t ToDisplay(const CFwsSession &s, unsigned code);
// A display character to its EBCDIC code; 0x40 when it has none.
uint16_t ToEbcdic(const CFwsSession &s, unsigned character);

// The text the screen hash digests: "%d %d" of (running number, address) for every attribute
// byte of the buffer, without separators. The screen's field layout, not its text.
std::string ScreenHashText(const CFwsSession &s);

// Loads a ".unicode" table (EBCDIC code to Unicode, 65,536 entries) from a table file and builds
// its reverse (the lowest code wins). False when the section cannot be read.
bool LoadUnicodeTable(const std::string &file, const std::string &name, std::vector<uint16_t> *table,
                      std::vector<uint16_t> *reverse);
void BuildReverseTable(const std::vector<uint16_t> &table, std::vector<uint16_t> *reverse);

}  // namespace emu5250
