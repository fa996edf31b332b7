// Display attributes: the 16 attribute classes (display mapping and colours), the control's
// 17-entry colour table, the palette and the drawing attribute derived from a cell.
#pragma once

#include <cstring>

#include "te/tecontrol/engine/session.h"

extern const COLORREF TEDefaultPalette[16];
extern const char *const TEColorNames[16];
// The attribute word of each of the 17 colour-table entries.
extern const uint32_t TEColorEntryAttr[17];

void TEInitColorTable(TESession *s);
void vidSetColorEntry(TESession *s, int index, COLORREF rgb);
void TELoadDefaultClassTable(TESession *s);
// The default attribute-class table, written to `table` (16 entries).
void TEDefaultClassTable(TEClassEntry *table);
int TESetAttrColor(TESession *s, uint32_t attr, int ignored, int colorByte, int save);
int TESetHostAttrColor(TESession *s, uint32_t attr, int ignored, int colorByte, int save);
int TESetTextAttribute(TESession *s, uint32_t attr, int ignored, int mapping, int save);
uint32_t TEGetTextAttribute(TESession *s, uint32_t attr);
void TEApplyColorTable(TESession *s);
void emSetAttr(TESession *s, uint64_t attr);
// The session's current attribute, drawn with from now on.
void vidSetDrawAttr(TESession *s, uint64_t attr);
// The attribute a cell is drawn in, for the drawing alone: the session's current attribute (what
// the host's next text and erases take) stays, whether the output is shown or not.
void vidUseDrawAttr(TESession *s, uint64_t attr);
// The physical value (mapping bits ORed with the colour byte) a cell attribute is drawn with.
uint32_t vidDrawValue(TESession *s, uint32_t attr);
void vidSetCurrentColors(TESession *s, uint64_t physical);
void vidCreateColorPen(TESession *s, uint32_t colorWord);
// The pen of the current foreground colour, made on first use after a colour change.
HPEN vidColorPen(TESession *s);
void TEDumpAttr(int category, const char *title, uint32_t attr, uint32_t unicode);

// Called for every rendition change, so kept inline.

// The colours of an attribute's class in a class table; a class without colours of its own has
// class 0's.
inline uint32_t emTableColors(const TEClassEntry *table, uint32_t attr) {
  uint32_t c = table[TEAttrClass(attr)].colors;
  if ((c & TE_COLOR_MASK) == TE_NO_COLOR) c = table[0].colors;
  return c;
}
// An attribute with its class's colours from a class table (no colours on a monochrome terminal).
inline uint32_t emTableAttrColors(const TESession *s, const TEClassEntry *table, uint32_t attr) {
  if (s->features & TEF_COLOR) return (emTableColors(table, attr) & TE_COLOR_MASK) | (attr & 0x00FFFFFF);
  return (attr & 0x00FFFFFF) | TE_NO_COLOR;
}
// The two with the session's class table, and with the saved one (the colours the host has not
// changed).
inline uint32_t emClassColors(TESession *s, uint32_t attr) { return emTableColors(s->classTable, attr); }
inline uint32_t emAttrColors(TESession *s, uint32_t attr) { return emTableAttrColors(s, s->classTable, attr); }
inline uint32_t emClassSavedColors(TESession *s, uint32_t attr) { return emTableColors(s->savedClassTable, attr); }
inline uint32_t emAttrDefaultColors(TESession *s, uint32_t attr) {
  return emTableAttrColors(s, s->savedClassTable, attr);
}
// The colours the session's text takes by default, no other bits. (The field searches of the
// block terminals ask it for most runs that start a field.)
inline uint32_t emCurrentAttr(TESession *s) { return emAttrDefaultColors(s, 0); }

// What erased cells are filled with.
inline uint32_t emEraseCell(TESession *s) {
  if ((s->features & TEF_KEEP_SELERASE) && (s->curAttr & TE_SELERASE)) return emAttrColors(s, TE_SELERASE);
  return emAttrColors(s, 0);
}

inline void emRestoreClassTable(TESession *s) { memcpy(s->classTable, s->savedClassTable, sizeof s->classTable); }
