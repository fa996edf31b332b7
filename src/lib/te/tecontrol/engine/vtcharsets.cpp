/*
 * Answers three questions about VT character sets from constant data, with no session state: which
 * set a designator final selects, which WCS code a byte of a national set shows, and which
 * designator text a report gives for a set. The numbers 1..13 tie them together, since
 * vtDesignatedSet yields them and vtNrcGlyph uses them to pick a table row. vtSetDesignator goes
 * the other way, so where several finals lead to one set, a single text stands for it.
 */
#include "te/tecontrol/engine/vtcharsets.h"

// Columns: # @ [ \ ] ^ _ ` { | } ~ (WCS codes; 512..767 are the PC character set).
const uint16_t kVtNrcTable[kVtNrcSets][kVtNrcPositions] = {
    {668, 576, 603, 604, 605, 606, 607, 608, 635, 636, 637, 638},  // 1 British
    {668, 549, 664, 683, 691, 606, 607, 608, 546, 671, 684, 551},  // 2 Dutch
    {547, 576, 654, 665, 655, 666, 607, 642, 644, 660, 646, 641},  // 3 Finnish
    {668, 645, 760, 647, 533, 606, 607, 608, 642, 663, 650, 546},  // 4 French
    {547, 645, 643, 647, 648, 652, 607, 659, 642, 663, 650, 662},  // 5 French Canadian
    {547, 533, 654, 665, 666, 606, 607, 608, 644, 660, 641, 737},  // 6 German
    {668, 533, 760, 647, 642, 606, 607, 663, 645, 661, 650, 653},  // 7 Italian
    {547, 576, 658, 669, 655, 606, 607, 608, 657, 667, 646, 638},  // 8 Norwegian
    {547, 576, 577, 640, 591, 606, 607, 608, 609, 647, 623, 638},  // 9 Portuguese
    {668, 533, 685, 677, 680, 606, 607, 608, 760, 676, 647, 638},  // 10 Spanish
    {547, 656, 654, 665, 655, 666, 607, 642, 644, 660, 646, 641},  // 11 Swedish
    {663, 645, 642, 647, 648, 652, 650, 659, 644, 660, 641, 662},  // 12 Swiss
    {547, 576, 658, 669, 655, 606, 607, 608, 657, 667, 646, 638},  // 13 Danish
};

int vtNrcGlyph(int set, uint8_t byte) {
  byte &= 0x7F;
  // The range check guards the row index set - 1; sets 0, 14 and 15 have no row and fall through
  // to plain ASCII. Example: set 6 with '[' finds position 2 and gives 654, while 'A' is not
  // replaced and gives 577.
  if (set >= 1 && set <= kVtNrcSets) {
    size_t pos = kVtNrcChars.find(static_cast<char>(byte));
    if (pos != std::string_view::npos) return kVtNrcTable[set - 1][pos];
  }
  return 512 + byte;
}

int vtDesignatedSet(uint8_t final, bool percent, bool eightBit, bool nrcMode, int charSet) {
  if (charSet < 0 || charSet > kVtNrcSets) charSet = 0;
  // The 7-bit models number their sets differently: a 2 returned here is special graphics, while 2
  // from the switch below is the Dutch set.
  if (!eightBit) {
    switch (final) {
      case '0':
      case '2':
        return kVt7SetSpecialGraphics;
      case '1':
      case '<':
      case 'B':
        return kVt7SetAscii;
      case 'A':
        return kVt7SetBritish;
      default:
        return -1;
    }
  }
  if (percent) {
    if (final == '5') return nrcMode ? -1 : kVtSetSupplemental;
    if (final == '6') return nrcMode ? 9 : -1;
    return -1;
  }
  switch (final) {
    case '0':
    case '2':
    case '>':
      return kVtSetSpecialGraphics;
    case '1':
    case 'B':
      return charSet;
    case '<':
      return kVtSetSupplemental;
    case 'A':
      return nrcMode ? kVtSetBritish : kVtSetSupplemental;
    default:
      break;
  }
  // The remaining finals name national sets, which exist in national mode alone; elsewhere they
  // leave the designation as it was.
  if (!nrcMode) return -1;
  switch (final) {
    case '4':
      return 2;
    case '5':
    case 'C':
      return 3;
    case '6':
    case 'E':
    case '`':
      return 8;
    case '7':
    case 'H':
      return 11;
    case '9':
    case 'Q':
      return 5;
    case '=':
      return 12;
    case 'K':
      return 6;
    case 'R':
      return 4;
    case 'Y':
      return 7;
    case 'Z':
      return 10;
    default:
      return -1;
  }
}

std::string_view vtSetDesignator(int set) {
  switch (set) {
    case 1:
      return "A";
    case 2:
      return "4";
    case 3:
      return "C";
    case 4:
      return "R";
    case 5:
      return "9";
    case 6:
      return "K";
    case 7:
      return "Y";
    case 8:
      return "E";
    case 9:
      return "%6";
    case 10:
      return "Z";
    case 11:
      return "7";
    case 12:
      return "=";
    case 14:
      return "%5";
    case 15:
      return "0";
    default:
      return "B";
  }
}
