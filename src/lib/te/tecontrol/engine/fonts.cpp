// Font slots, glyph choice, double-byte detection and line drawing.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "te/tecontrol/engine/engine.h"
#include "util/trace.h"
#include "util/unicode.h"

namespace {

// Line-drawing descriptions (index 1..15): pen programs over a 3 x 3 grid of points.
const uint8_t kLineDraw[16][16] = {
    {0},
    {34, 4, 5, 32, 2, 5, 20, 33, 4, 5, 32, 2, 5, 0},
    {34, 4, 5, 8, 20, 33, 4, 5, 8, 0},
    {34, 5, 8, 32, 5, 6, 20, 33, 5, 8, 32, 5, 6, 0},
    {33, 20, 2, 5, 6, 23, 34, 2, 5, 6, 0},
    {34, 4, 6, 16, 33, 4, 6, 34, 2, 8, 18, 33, 2, 8, 0},
    {33, 1, 3, 26, 34, 1, 3, 0},
    {34, 16, 16, 16, 4, 6, 16, 33, 4, 6, 0},
    {34, 4, 6, 16, 33, 4, 6, 0},
    {34, 17, 17, 17, 4, 6, 16, 33, 4, 6, 0},
    {27, 34, 7, 9, 27, 33, 7, 9, 0},
    {20, 33, 2, 8, 32, 5, 6, 23, 34, 2, 8, 32, 5, 6, 0},
    {34, 2, 8, 32, 4, 5, 20, 33, 2, 8, 32, 4, 5, 0},
    {20, 33, 4, 6, 32, 2, 5, 23, 34, 4, 6, 32, 2, 5, 0},
    {34, 4, 6, 32, 5, 8, 20, 33, 4, 6, 32, 5, 8, 0},
    {34, 2, 8, 18, 33, 2, 8, 0},
};

// A -1 fills the unused places of a row. The search compares those places too, so looking up -1
// would answer 6, the first row that holds one.
struct LineCodes {
  int index;
  int codes[8];
};
// Several codes share one drawing: 196 and 205 both lead to program 8, and 179 and 186 to program
// 15. No code stands in two rows, so the order of the rows does not matter.
const LineCodes kLineCodes[] = {{1, {188, 189, 190, 217, 1077, 1078, 1079, 1106}},
                                {2, {183, 184, 187, 191, 1072, 1073, 1076, 1080}},
                                {3, {201, 213, 214, 218, 1090, 1102, 1103, 1107}},
                                {4, {192, 200, 211, 212, 1081, 1089, 1100, 1101}},
                                {5, {197, 206, 215, 216, 1086, 1095, 1104, 1105}},
                                {6, {305, -1, -1, -1, -1, -1, -1, -1}},
                                {7, {306, -1, -1, -1, -1, -1, -1, -1}},
                                {8, {196, 205, 290, 307, 312, 1085, 1094, -1}},
                                {9, {308, -1, -1, -1, -1, -1, -1, -1}},
                                {10, {309, -1, -1, -1, -1, -1, -1, -1}},
                                {11, {195, 198, 199, 204, 1084, 1087, 1088, 1093}},
                                {12, {180, 181, 182, 185, 1069, 1070, 1071, 1074}},
                                {13, {193, 202, 207, 208, 1082, 1091, 1096, 1097}},
                                {14, {194, 203, 209, 210, 1083, 1092, 1098, 1099}},
                                {15, {179, 186, 1068, 1075, -1, -1, -1, -1}}};

// Any one of the three settings is enough to have line-drawing codes drawn with the pen programs
// instead of taken from a font.
bool lookOn(const TESession *s) {
  return s->vid.WindowsLookandFeel || s->vid.SolidLineDraw || s->vid.ChiseledLineDraw;
}

// Tells whether a slot can show code point u. Without a map the answer is yes, so such a slot
// takes whatever reaches it in the search of vidMapGlyph.
bool coverageHas(const TEFontSlot &slot, int u) {
  // A Unicode coverage map holds glyph bitmaps of 32 bytes for the code points 0..255; beyond
  // them a coverage font is taken to cover everything it is asked for.
  if (!slot.map) return true;
  // A glyph counts as present when any of its 32 bytes is set. For 'A' (65) these are the bytes
  // 2080 to 2111 of the map.
  if (u < 256) {
    const BYTE *g = static_cast<const BYTE *>(slot.map) + u * 32;
    for (int i = 0; i < 32; ++i)
      if (g[i]) return true;
    // The bitmap of a space is rightly empty, so it alone counts as covered without a set bit.
    return u == ' ';
  }
  return true;
}

// Gives 0 when no Unicode value is known. The table has the first word; a code below 256 without
// an entry stands for itself, while a higher one stays 0.
int unicodeOfCode(int code) {
  WCSCode *w2u = GetWCSToUnicodeTable();
  int u = 0;
  if (w2u && code >= 1 && code < WCS_UNICODE_COUNT) u = w2u[code];
  if (!u && code < 256) u = code;
  return u;
}

}  // namespace

// The answer is an index into kLineDraw. 0 means that the code is not line drawing, which works
// because the programs are numbered from 1.
int vidLineDrawIndex(int code) {
  for (const auto &l : kLineCodes)
    for (int c : l.codes)
      if (c == code) return l.index;
  return 0;
}

// Fills a slot with a font description; the HFONT itself is made later, by vidDetermineFont. An
// empty face clears the slot and still returns 1, and 0 is returned only for a slot number out of
// range.
int vidAddFont(TESession *s, const char *face, const char *tableFile, const char *mapName, int slot,
               int style, int fixed) {
  TEVideo &v = s->vid;
  if (slot > TE_UI_FONT_SLOT) return 0;
  // Slot -1 means the next free one. Once the text slots are used up, the last of them is
  // replaced, so the UI slot is never taken this way.
  if (slot == -1) slot = v.nFonts < TE_UI_FONT_SLOT ? v.nFonts : TE_UI_FONT_SLOT - 1;
  if (slot < 0) return 0;
  // nFonts is one past the highest text slot used, not a count of filled slots. Filling slot 3
  // first makes it 4 with slots 0 to 2 empty, which is why searches must also check the face.
  if (slot != TE_UI_FONT_SLOT && slot >= v.nFonts) v.nFonts = slot + 1;
  TEFontSlot &f = v.slots[slot];
  // The font handles and the map have to be released before the slot is reset below, since the
  // reset would lose the only pointers to them here. A map equal to cpVid is borrowed from the
  // session and must not be freed with the slot.
  vidDeleteSlotFonts(s, slot);
  if (f.map && f.map != s->cpVid) FreeCodePage(f.map);
  f.map = nullptr;
  if (!face || !*face) {
    f.face[0] = 0;
    if (v.curSlot == slot) v.curSlot = -1;
    return 1;
  }
  f = TEFontSlot{};
  f.fixedSize = fixed;
  f.style = style;
  // With a width setting the height is one and a half times the width, rounded down: 9 gives 9 x
  // 13. Otherwise the cell starts as 7 x 13 until vidSetFontSize changes it.
  if (s->VextendSize && v.fontWidthSetting > 0) {
    f.cellWidth = v.fontWidthSetting;
    f.cellHeight = v.fontWidthSetting * 3 / 2;
  } else {
    f.cellWidth = 7;
    f.cellHeight = 13;
  }
  strncpy(f.face, face, sizeof f.face - 1);
  std::string map = mapName ? mapName : "";
  // The extension decides how the map is read: ".unf" in any case loads glyph bitmaps and marks
  // the slot as a Unicode font, other names load an output code page. The length test keeps the
  // pointer arithmetic inside the string.
  if (map.size() > 4 && strcasecmp(map.c_str() + map.size() - 4, ".unf") == 0) {
    f.map = LoadCodePage(CP_GLYPH, tableFile ? tableFile : "", map.c_str());
    f.unicodeFont = 1;
  } else if (!map.empty()) {
    f.map = LoadCodePage(CP_OUTPUT, tableFile ? tableFile : "", map.c_str());
    if (strcasecmp(map.c_str(), "Unicode Font.cpo") == 0) f.unicodeFont = 1;
  }
  // A slot without a map of its own, or whose map did not load, shares the display map of the
  // session.
  if (!f.map) f.map = s->cpVid;
  return 1;
}

// Drops the cached fonts of one slot in all sizes and weights, leaving its description, so that
// vidDetermineFont builds them again on the next use.
void vidDeleteSlotFonts(TESession *s, int slot) {
  if (slot < 0 || slot >= TE_FONT_SLOTS) return;
  for (HFONT &h : s->vid.slots[slot].fonts) {
    if (h) {
      // The current font may be one of those deleted; it is forgotten first so that no stale
      // handle stays behind.
      if (s->vid.curFont == h) s->vid.curFont = nullptr;
      DeleteObject(h);
    }
    h = nullptr;
  }
  // Whichever slot was emptied, -1 matches no slot and makes the next vidMapGlyph choose its font
  // afresh.
  s->vid.curSlot = -1;
}

// Deletes the fonts and empties the faces, so the searches pass over the slots. The maps and
// nFonts stay as they are; a map is released when vidAddFont fills its slot again.
void vidFreeFonts(TESession *s) {
  for (int i = 0; i < TE_FONT_SLOTS; ++i) {
    vidDeleteSlotFonts(s, i);
    s->vid.slots[i].face[0] = 0;
  }
  s->vid.curFont = nullptr;
  s->vid.curSlot = -1;
}

// Gives the scalable slots a new cell size. Slots that are empty, of fixed size or already of this
// size keep their cached fonts, which saves building them again.
void vidSetFontSize(TESession *s, int w, int h) {
  s->vid.curFont = nullptr;
  s->vid.curSlot = -1;
  for (int i = 0; i < TE_FONT_SLOTS; ++i) {
    TEFontSlot &f = s->vid.slots[i];
    if (!f.face[0] || f.fixedSize || (f.cellWidth == w && f.cellHeight == h)) continue;
    vidDeleteSlotFonts(s, i);
    f.cellWidth = w;
    f.cellHeight = h;
  }
  // Before the first font is loaded the asked size is the cells' too: a fit to the window
  // that comes first (a fixed cell size set before any output) counts its rows and columns in
  // these cells, not in the ones the window's first size gave.
  if (!s->vid.slots[0].fixedSize) {
    s->vid.cellWidth = w;
    s->vid.cellHeight = h;
    for (int &a : s->vid.advances) a = w;
  }
}

// Sets the row size for the line about to be drawn: 0 single, 1 double width, 2 double width and
// height. Low bits above 2 count as 2, and without a bit of the double mask the row is single.
void vidSelectFont(TESession *s, int lineAttr) {
  TEVideo &v = s->vid;
  int kind = std::min(lineAttr & 0x0F, 2);
  if (!(lineAttr & TE_LINE_DOUBLE_MASK)) kind = 0;
  // The doubling starts from the single width, because cellWidth may still hold the doubled width
  // of the previous row. With a base of 8 a double row has cells of 16, and the next single row
  // returns to 8.
  const int base = vidSingleCellWidth(v);
  int w = kind ? base * 2 : base;
  if (kind == v.rowSize && (v.nFonts == 0 || w == v.cellWidth)) return;
  v.rowSize = kind;
  if (w != v.cellWidth && v.nFonts > 0) {
    v.cellWidth = w;
    for (int &a : v.advances) a = w;
  }
  // The slot may stay the same, but its font for the new row size is another one, so the choice is
  // made again.
  v.curSlot = -1;
}

// Makes the font of a slot current for the row size and weight in force, creating it on first use
// and keeping it in the slot. The cell width follows the font.
HFONT vidDetermineFont(TESession *s, int slot) {
  TEVideo &v = s->vid;
  // Line drawing uses pens and has no font. The null curFont is normal here, and vidMapGlyph
  // exempts this slot from its test for a missing font.
  if (slot == TE_LINEDRAW_FONT) {
    v.curSlot = TE_LINEDRAW_FONT;
    v.curFont = nullptr;
    return nullptr;
  }
  TraceLog(0x80, "%s: lpvid->nFonts = %d, font index = %d\n", "vidDetermineFont", v.nFonts, slot);
  // With no font set up, a default face goes into slot 0, so that the fallback to slot 0 below
  // finds something to build.
  if (v.nFonts == 0) vidAddFont(s, "Wexo", s->codePageFile.c_str(), "1251", 0, 0, 0);
  if (slot >= v.nFonts && slot != TE_UI_FONT_SLOT) slot = 0;
  if (slot < 0) slot = 0;
  TEFontSlot &f = v.slots[slot];
  int kind = std::min(v.rowSize, 2);
  int bold = (v.physBits & PA_BOLD_FONT) ? 1 : 0;
  // Each slot caches one font for every row size and weight: single normal is entry 0, single bold
  // 1, and double height bold 2 * 2 + 1 = 5.
  HFONT &h = f.fonts[kind * 2 + bold];
  if (!h) {
    LOGFONTA lf{};
    int cw = f.cellWidth ? f.cellWidth : 7, ch = f.cellHeight ? f.cellHeight : 13;
    lf.lfHeight = kind == 2 ? ch * 2 : ch;
    lf.lfWidth = kind ? cw * 2 : cw;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Style 1 is italic, 2 bold and 3 both. The bold attribute of the text adds weight on top of
    // the style.
    lf.lfWeight = bold || f.style == 2 || f.style == 3 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (f.style == 1 || f.style == 3) ? 1 : 0;
    static const BYTE quality[] = {2, ANTIALIASED_QUALITY, 5, 1, 2};
    lf.lfQuality = s->vid.FontSmoothing >= 1 && s->vid.FontSmoothing <= 4 ? quality[s->vid.FontSmoothing]
                                                                          : (kind ? 1 : 2);
    // A font at least as wide as it is high is made higher, unless its size is fixed. A
    // double-width row of 7 x 13 cells asks for 14 x 13 and gets a height of 15.
    if (lf.lfWidth >= lf.lfHeight && !f.fixedSize) lf.lfHeight = lf.lfWidth + 1;
    // Sizes too small to draw become 4 x 4.
    if (lf.lfHeight < 3 || lf.lfWidth <= 2) lf.lfHeight = lf.lfWidth = 4;
    if (strcmp(f.face, "Droid Sans Fallback") == 0) lf.lfWidth *= 2;
    strncpy(lf.lfFaceName, f.face, sizeof lf.lfFaceName - 1);
    f.logFont = lf;
    _dumpLogFont("vidDetermineFont", &lf);
    h = CreateFontIndirectA(&lf);
  }
  // A font that could not be made leaves its cache entry null, and vidMapGlyph asks again at the
  // next glyph because curFont is null.
  if (!h) TraceLog(0x80, "%s: Returning NULL hFont for index %d\n", "vidDetermineFont", slot);
  v.curSlot = slot;
  v.curFont = h;
  v.curBold = bold;
  v.curSizeKind = kind;
  // A single row of a slot without a width keeps the present cell width, while a double one counts
  // from 7. All advances take the cell width, so every column is equally wide.
  int w = kind ? (f.cellWidth ? f.cellWidth : 7) * 2 : (f.cellWidth ? f.cellWidth : v.cellWidth);
  if (w != v.cellWidth) {
    v.cellWidth = w;
    for (int &a : v.advances) a = w;
  }
  return h;
}

// Reduces a cell to one code without choosing a font. The tests run from the most specific to the
// general: a blank, a cell made from Unicode, the family's own hook, and last the display map.
int vidGetGlyph(TESession *s, uint32_t attr, uint32_t unicode) {
  // 544 is 512 + 32, the space in the numbering of the PC characters; 575 below is 512 + 63, the
  // question mark.
  if (attr & TE_BLANK) return 544;
  if (attr & TE_FROM_UNICODE) return static_cast<int>(attr & TE_CHAR_MASK);
  if (s->glyphHook) return s->glyphHook(s, TEMakeCell(attr, unicode));
  int code = static_cast<int>(attr & TE_CHAR_MASK);
  if (code > 255) return 575;  // WCS codes (bits 9-10) and codes that are neither
  // Without the drawing context a cell cannot tell a lead from a trail byte, so any byte of the
  // double-byte range of the active DBCS mode counts as part of a double-byte character.
  int dbcs = (s->vid.MBMode & 0xF0) ? (s->vid.MBMode & 0xF) : 0;
  if ((dbcs == 2 || dbcs == 3) && code > 160) return 575;
  if (dbcs == 4 && code > 128) return 575;
  if (s->cpVid) {
    // Bytes go through the display map: byte b is the PC character WCS 512 + b. A byte the
    // map has no entry for (0 or the 0xFF fill) stays as it is.
    BYTE b = static_cast<const BYTE *>(s->cpVid)[code];
    if (b && b != 0xFF) return b;
  }
  return code;
}

// Finds the slot that can show a cell, makes it current and returns the glyph to draw with it. For
// the line-drawing slot the result is a program number for vidDrawGraphicChar, not a character.
int vidMapGlyph(TESession *s, uint32_t attr, uint32_t unicode) {
  TEVideo &v = s->vid;
  int slot = -1, glyph = '?';
  uint32_t u = unicode & TE_UNI_MASK;
  int code = static_cast<int>(attr & TE_CHAR_MASK);
  // A cell of a family with its own character sets holds the byte and the set it came in (DEC
  // special graphics, multinational...): the family's glyph hook turns it into the set's WCS
  // code, as for the screen's text, so line drawing draws as box-drawing glyphs.
  if (code > 255 && s->glyphHook && !(attr & TE_FROM_UNICODE)) code = vidGetGlyph(s, attr, unicode);
  // Code 0 with a Unicode value is a pure Unicode cell. The first Unicode font covering it wins;
  // otherwise slot 0 gets the low 16 bits.
  if (code == 0 && u) {
    for (int i = 0; i < v.nFonts; ++i)
      if (v.slots[i].unicodeFont && v.slots[i].face[0] && coverageHas(v.slots[i], static_cast<int>(u))) {
        slot = i;
        glyph = static_cast<int>(u);
        break;
      }
    if (slot < 0 && v.nFonts > 0) slot = 0, glyph = static_cast<int>(u & 0xFFFF);
  } else {
    if (code >= 256 && (code < WCS_FIRST || code > WCS_LAST)) code = 575;
    int ld = lookOn(s) ? vidLineDrawIndex(code) : 0;
    if (ld) {
      slot = TE_LINEDRAW_FONT;
      glyph = ld;
    } else if (v.MBMode & 0xF0) {
      glyph = code & 0xFF;
      slot = 0;
    } else {
      int uc = unicodeOfCode(code);
      for (int i = 0; i < v.nFonts && slot < 0; ++i) {
        const TEFontSlot &f = v.slots[i];
        if (!f.face[0]) continue;
        if (f.unicodeFont) {
          if (uc && coverageHas(f, uc)) slot = i, glyph = uc;
        } else if (f.map) {
          // The map is indexed from WCS_FIRST; codes below 256 are taken as the byte itself. A
          // byte of 0 or 0xFF means the font lacks the character, and the search goes on to the
          // next slot.
          int idx = code >= WCS_FIRST ? code - WCS_FIRST : -1;
          BYTE b = 0;
          if (idx >= 0 && idx < WCS_COUNT)
            b = static_cast<const BYTE *>(f.map)[idx];
          else if (code < 256)
            b = static_cast<BYTE>(code);
          // The mapped byte mainly decides whether the slot fits: the glyph is the Unicode value
          // where there is one and the byte only where there is none.
          if (b && b != 0xFF) slot = i, glyph = uc ? uc : b;
        }
      }
      if (slot < 0 && v.nFonts == 0 && uc) slot = 0, glyph = uc;
    }
  }
  if (slot < 0) slot = TE_UI_FONT_SLOT, glyph = '?';
  // The light shade is drawn as the medium shade.
  if (glyph == 0x2591) glyph = 0x2592;
  int bold = (v.physBits & PA_BOLD_FONT) ? 1 : 0;
  // The font is looked up only when the slot, weight or row size differs or no font is current.
  // vidFlush has to come before vidDetermineFont, which replaces the font and may change the cell
  // width.
  if (slot != v.curSlot || bold != v.curBold || v.rowSize != v.curSizeKind ||
      (!v.curFont && slot != TE_LINEDRAW_FONT)) {
    vidFlush(s);
    vidDetermineFont(s, slot);
  }
  return glyph;
}

// Describes slot 0, or a fixed default when flag is 0 or no font is set. Null outputs are skipped,
// and the face buffer must hold the whole name with its end.
int vidGetFontInfo(TESession *s, char *face, int *width, int *height, int flag) {
  if (flag && s->vid.nFonts > 0) {
    if (face) strcpy(face, s->vid.slots[0].face);
    if (width) *width = s->vid.slots[0].cellWidth;
    if (height) *height = s->vid.slots[0].cellHeight;
  } else {
    if (face) strcpy(face, "Wexo");
    if (width) *width = 8;
    if (height) *height = 13;
  }
  return 0;
}

void _dumpLogFont(const char *title, const LOGFONTA *lf) {
  if (!lf) return;
  TraceLog(TRACE_VIDEO, "%s: LOGFONT contents:\n", title);
  TraceLog(TRACE_VIDEO, "   lfHeight         = %d\n", static_cast<int>(lf->lfHeight));
  TraceLog(TRACE_VIDEO, "   lfWidth          = %d\n", static_cast<int>(lf->lfWidth));
  TraceLog(TRACE_VIDEO, "   lfEscapement     = %d\n", static_cast<int>(lf->lfEscapement));
  TraceLog(TRACE_VIDEO, "   lfOrientation    = %d\n", static_cast<int>(lf->lfOrientation));
  TraceLog(TRACE_VIDEO, "   lfWeight         = %d\n", static_cast<int>(lf->lfWeight));
  TraceLog(TRACE_VIDEO, "   lfItalic         = %d\n", lf->lfItalic);
  TraceLog(TRACE_VIDEO, "   lfUnderline      = %d\n", lf->lfUnderline);
  TraceLog(TRACE_VIDEO, "   lfStrikeOut      = %d\n", lf->lfStrikeOut);
  TraceLog(TRACE_VIDEO, "   lfCharSet        = %d\n", lf->lfCharSet);
  TraceLog(TRACE_VIDEO, "   lfOutPrecision   = %d\n", lf->lfOutPrecision);
  TraceLog(TRACE_VIDEO, "   lfClipPrecision  = %d\n", lf->lfClipPrecision);
  TraceLog(TRACE_VIDEO, "   lfQuality        = %d\n", lf->lfQuality);
  TraceLog(TRACE_VIDEO, "   lfPitchAndFamily = %d\n", lf->lfPitchAndFamily);
  // The face may fill all 32 bytes without an end.
  TraceLog(TRACE_VIDEO, "   lfFaceName       = %.*s\n", static_cast<int>(sizeof lf->lfFaceName), lf->lfFaceName);
}

void _dumpFontInfo(const char *title, HFONT font) {
  if (!font) {
    TraceLog(TRACE_VIDEO, "%s: _dumpFontInfo called with null hFont\n", title);
    return;
  }
  LOGFONTA lf{};
  // The description is printed only when GetObjectA filled the whole structure.
  if (GetObjectA(font, sizeof lf, &lf) == static_cast<int>(sizeof lf)) _dumpLogFont(title, &lf);
}

// Returns 1 when the byte belongs to a double-byte character and 0 when it stands alone. Each of
// the three contexts remembers whether a lead byte is pending, so separate streams do not disturb
// each other.
int vidDecodeDBCS(TESession *s, int byte, int context) {
  int mode = s->vid.MBMode;
  if (!(mode & 0xF0) || context < 0 || context > 2) return 0;
  int &lead = s->vid.dbcsContext[context];
  int kind = mode & 0xF;
  int limit = kind == 4 ? 128 : 160;
  // Here both bytes of a pair must lie above 160. A lower byte is single and leaves a pending lead
  // as it was.
  if (kind == 2) {
    if (byte <= 160) return 0;
    lead = !lead;
    return 1;
  }
  // Here only the lead is tested and any byte completes the pair. In kind 3 the bytes 200, 65, 65
  // give 1, 1, 0.
  if (kind == 3 || kind == 4) {
    if (!lead && byte <= limit) return 0;
    lead = !lead;
    return 1;
  }
  return 0;
}

// Forgets a pending lead byte, so that the next byte is judged as the start of a character.
void vidResetDBCS(TESession *s, int context) {
  if (context >= 0 && context <= 2) s->vid.dbcsContext[context] = 0;
}

// Runs the pen program of a glyph inside one cell. 1 to 9 are points, row by row from the top
// left; 16 to 27 shift the grid lines by a pixel; 32 lifts the pen; 33 and 34 change it.
void vidDrawGraphicChar(TESession *s, HDC dc, int x, int y, int w, int h, int glyph) {
  if (glyph < 1 || glyph > 15) return;
  bool chisel = s->vid.WindowsLookandFeel || s->vid.ChiseledLineDraw;
  COLORREF text = s->screenReverse ? s->vid.bgRGB : s->vid.fgRGB;
  COLORREF pen1 = chisel ? RGB(128, 128, 128) : text;  // button shadow
  COLORREF pen2 = chisel ? RGB(255, 255, 255) : text;  // button highlight
  // The right and bottom lines lie on the last pixel of the cell: a width of 8 at x = 0 gives 0, 4
  // and 7.
  int xs[3] = {x, x + w / 2, x + w - 1}, ys[3] = {y, y + h / 2, y + h - 1};
  int mx = xs[1], my = ys[1], left = xs[0], right = xs[2], top = ys[0], bottom = ys[2];
  HPEN p = CreatePen(PS_SOLID, 1, pen1);
  HGDIOBJ old = SelectObject(dc, p);
  bool penUp = true;
  for (const uint8_t *b = kLineDraw[glyph]; *b; ++b) {
    int c = *b;
    if (c >= 1 && c <= 9) {
      int px = c == 1 || c == 4 || c == 7 ? left : c == 3 || c == 6 || c == 9 ? right : mx;
      int py = c <= 3 ? top : c <= 6 ? my : bottom;
      // The first point after a lifted pen only sets the position. LineTo leaves out its end
      // pixel.
      if (penUp)
        MoveToEx(dc, px, py, nullptr);
      else
        LineTo(dc, px, py);
      penUp = false;
      continue;
    }
    // Shifts add up and hold for later points. Program 8 draws the middle line with pen2, moves it
    // up one pixel by 16 and draws it again with pen1, which gives the chiselled edge.
    switch (c) {
      case 16:
        --my;
        break;
      case 17:
        ++my;
        break;
      case 18:
        --mx;
        break;
      case 19:
        ++mx;
        break;
      case 20:
        --my, --mx;
        break;
      case 22:
        ++my, --mx;
        break;
      case 23:
        ++my, ++mx;
        break;
      case 24:
        ++left;
        break;
      case 25:
        --right;
        break;
      case 26:
        ++top;
        break;
      case 27:
        --bottom;
        break;
      case 32:
        penUp = true;
        break;
      case 33:
      case 34: {
        penUp = true;
        HPEN np = CreatePen(PS_SOLID, 1, c == 33 ? pen1 : pen2);
        // The new pen is selected before the old one is deleted, because GDI does not delete a pen
        // still selected in a DC. The same order holds at the end.
        SelectObject(dc, np);
        DeleteObject(p);
        p = np;
        break;
      }
      default:
        break;
    }
  }
  SelectObject(dc, old);
  DeleteObject(p);
}
