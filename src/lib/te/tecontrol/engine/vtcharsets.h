#pragma once
// Character sets of the VT family as data: set numbers, designators, the national replacement
// table and the report designators. The hooks that turn cells into glyphs through the session's
// code-page maps build on these.

#include <cstdint>
#include <string_view>

// Set numbers of the multinational models (VT220 and later, LINUX, MAC).
enum : int {
  kVtSetAscii = 0,
  kVtSetBritish = 1,  // 1..13 national replacement sets
  kVtSetDanish = 13,
  kVtSetSupplemental = 14,
  kVtSetSpecialGraphics = 15,
};
// Set numbers of the 7-bit models (VT100, VT52, ANSI, SCO ANSI, AT386).
enum : int {
  kVt7SetAscii = 0,
  kVt7SetBritish = 1,
  kVt7SetSpecialGraphics = 2,
  kVt7SetScoDisplay1 = 4,  // SGR 11
  kVt7SetScoDisplay2 = 5,  // SGR 12
};

constexpr int kVtNrcSets = 13;
constexpr int kVtNrcPositions = 12;
// The twelve positions a national set replaces, in table order.
constexpr std::string_view kVtNrcChars = "#@[\\]^_`{|}~";
// WCS codes replacing those positions, for sets 1..13 (row = set - 1).
extern const uint16_t kVtNrcTable[kVtNrcSets][kVtNrcPositions];

// WCS code shown for a byte of a national set (sets 1..13): the replacement of one of the twelve
// positions, else the ASCII character in WCS (512 + byte). Bytes take bit 7 cleared.
int vtNrcGlyph(int set, uint8_t byte);

// Set chosen by a designator final (ESC ( F and the like); -1 when the final changes nothing.
// `eightBit`: the model has G2/G3 and national sets (feature 0x20). `charSet` is the national
// set of the session setting (0..13).
int vtDesignatedSet(uint8_t final, bool percent, bool eightBit, bool nrcMode, int charSet);

// Designator text that a cursor-information report gives for a set number ("B", "0", "%5", ...).
std::string_view vtSetDesignator(int set);
