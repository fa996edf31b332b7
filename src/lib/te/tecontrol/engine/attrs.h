// Display attributes: the 16 attribute classes (display mapping and colours), the control's
// 17-entry colour table, the palette and the drawing attribute derived from a cell.
#pragma once

#include "te/tecontrol/engine/session.h"

extern const COLORREF TEDefaultPalette[16];
extern const char *const TEColorNames[16];
// The attribute word of each of the 17 colour-table entries.
extern const uint32_t TEColorEntryAttr[17];

void TEInitColorTable(TESession *s);
void vidSetColorEntry(TESession *s, int index, COLORREF rgb);
void TELoadDefaultClassTable(TESession *s);
int TESetAttrColor(TESession *s, uint32_t attr, int ignored, int colorByte, int save);
int TESetHostAttrColor(TESession *s, uint32_t attr, int ignored, int colorByte, int save);
int TESetTextAttribute(TESession *s, uint32_t attr, int ignored, int mapping, int save);
uint32_t TEGetTextAttribute(TESession *s, uint32_t attr);
void TEApplyColorTable(TESession *s);
uint32_t emClassColors(TESession *s, uint32_t attr);
uint32_t emClassSavedColors(TESession *s, uint32_t attr);
uint32_t emAttrColors(TESession *s, uint32_t attr);
uint32_t emAttrDefaultColors(TESession *s, uint32_t attr);
uint32_t emCurrentAttr(TESession *s);
uint32_t emEraseCell(TESession *s);
void emSetAttr(TESession *s, uint64_t attr);
void vidSetDrawAttr(TESession *s, uint64_t attr);
// The physical value (mapping bits ORed with the colour byte) a cell attribute is drawn with.
uint32_t vidDrawValue(TESession *s, uint32_t attr);
void vidSetCurrentColors(TESession *s, uint64_t physical);
void vidCreateColorPen(TESession *s, uint32_t colorWord);
void emRestoreClassTable(TESession *s);
void TEDumpAttr(int category, const char *title, uint32_t attr, uint32_t unicode);
