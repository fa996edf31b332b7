// Attribute classes, colours and the drawing attribute.
#include <cstring>

#include "te/tecontrol/engine/engine.h"
#include "util/trace.h"
#include "util/unicode.h"

// Turns the attribute word of a cell into the physical value it is drawn with. The word selects
// one of 16 classes, and a class gives a display mapping and colours; the session holds a live
// class table and a saved one that unsaved changes fall back to. A new attribute goes from
// emSetAttr through vidSetDrawAttr and vidUseDrawAttr to vidDrawValue, which settles mapping and
// colours. Code that changes a class or palette entry must also reset the cached drawing
// attribute, or cells go on being drawn with the old result.
const COLORREF TEDefaultPalette[16] = {
    RGB(0, 0, 0),       RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128),
    RGB(128, 0, 0),     RGB(128, 0, 128), RGB(128, 128, 0), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(0, 0, 255),   RGB(0, 255, 0),   RGB(0, 255, 255),
    RGB(255, 0, 0),     RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255)};

const char *const TEColorNames[16] = {"BLACK",      "BLUE",          "GREEN",       "CYAN",
                                      "RED",        "MAGENTA",       "BROWN",       "WHITE",
                                      "LIGHT GRAY", "LIGHT BLUE",    "LIGHT GREEN", "LIGHT CYAN",
                                      "LIGHT RED",  "LIGHT MAGENTA", "YELLOW",      "LIGHT WHITE"};

// Attribute combinations of the control's colour numbers 0..16.
const uint32_t TEColorEntryAttr[17] = {0,
                                       TE_REVERSE,
                                       TE_BLINK,
                                       TE_UNDERLINE,
                                       TE_BOLD,
                                       TE_BOLD,
                                       TE_REVERSE | TE_BLINK,
                                       TE_REVERSE | TE_UNDERLINE,
                                       TE_REVERSE | TE_BOLD,
                                       TE_BLINK | TE_UNDERLINE,
                                       TE_BLINK | TE_BOLD,
                                       TE_UNDERLINE | TE_BOLD,
                                       TE_REVERSE | TE_BLINK | TE_UNDERLINE,
                                       TE_REVERSE | TE_BLINK | TE_BOLD,
                                       TE_REVERSE | TE_UNDERLINE | TE_BOLD,
                                       TE_BLINK | TE_UNDERLINE | TE_BOLD,
                                       TE_REVERSE | TE_BLINK | TE_UNDERLINE | TE_BOLD};

namespace {
uint32_t defaultMapping(int c) {
  // Each class bit adds one display effect: class 9 (1 + 8) gives PA_BOLD_FONT | PA_REVERSE, class
  // 0 gives none.
  return ((c & 1) ? PA_BOLD_FONT : 0) | ((c & 2) ? PA_UNDERLINE : 0) | ((c & 4) ? PA_BLINK : 0) |
         ((c & 8) ? PA_REVERSE : 0);
}
bool colorTerminal(const TESession *s) { return (s->features & TEF_COLOR) != 0; }
}  // namespace

// The session gets its own copy, so vidSetColorEntry changes one session and leaves the defaults
// alone.
void TEInitColorTable(TESession *s) { memcpy(s->palette, TEDefaultPalette, sizeof s->palette); }

// The index wraps at 16, so 17 changes entry 1.
void vidSetColorEntry(TESession *s, int index, COLORREF rgb) {
  s->palette[index & 0xF] = rgb;
  // Resetting the cached values makes the next cell select its colours again even if its attribute
  // is the same as before.
  s->vid.lastDrawAttr = ~0ull;
  s->vid.lastPhysValue = 0xFFFFFFFFu;
  s->vid.lastColorByte = -1;
}

void TEDefaultClassTable(TEClassEntry *table) {
  // Classes start without colours of their own, so vidDrawValue takes those of class 0, or its
  // built-in pair.
  for (int c = 0; c < 16; ++c) table[c] = TEClassEntry{defaultMapping(c), 0, TE_NO_COLOR, 0};
}

void TELoadDefaultClassTable(TESession *s) {
  TEDefaultClassTable(s->classTable);
  for (int c = 0; c < 16; ++c) s->savedClassTable[c] = s->classTable[c];
}

// The colour byte holds the background in its high four bits and the foreground in its low four:
// 0x1F is colour 15 on 1. With -1, a saving call removes the class's colours, while any other call
// brings back the saved ones.
int TESetAttrColor(TESession *s, uint32_t attr, int, int colorByte, int save) {
  int c = TEAttrClass(attr);
  uint32_t colors;
  if (colorByte != -1)
    colors = static_cast<uint32_t>(colorByte & 0xFF) << 24;
  else
    colors = save ? TE_NO_COLOR : s->savedClassTable[c].colors;
  s->classTable[c].colors = colors;
  s->classTable[c].colors2 = 0;
  if (save) {
    s->savedClassTable[c].colors = colors;
    s->savedClassTable[c].colors2 = 0;
  }
  uint32_t cur = static_cast<uint32_t>(s->curAttr);
  // The current attribute carries colour bits itself, so when it is of the changed class they are
  // replaced here; otherwise the next text would keep the old colours.
  if ((cur & (TE_CLASS_MASK | TE_URL)) == (attr & (TE_CLASS_MASK | TE_URL))) {
    cur = (cur & ~TE_COLOR_MASK) | (colors & TE_COLOR_MASK);
    s->curAttr = (s->curAttr & 0xFFFFFFFF00000000ull) | cur;
    s->vid.lastDrawAttr = ~0ull;
    vidSetDrawAttr(s, s->curAttr);
  }
  return 0;
}

int TESetHostAttrColor(TESession *s, uint32_t attr, int ignored, int colorByte, int save) {
  // An ignored request also returns 0, so the caller can't tell it from one that was carried out.
  if (s->IgnoreHostColor) return 0;
  return TESetAttrColor(s, attr, ignored, colorByte, save);
}

int TESetTextAttribute(TESession *s, uint32_t attr, int, int mapping, int save) {
  int c = TEAttrClass(attr);
  uint32_t m;
  // A given mapping loses its low 13 bits. With -1, a saving call returns to the built-in mapping
  // and any other call to the saved one.
  if (mapping != -1)
    m = static_cast<uint32_t>(mapping) & ~0x1FFFu;
  else
    m = save ? defaultMapping(c) : s->savedClassTable[c].mapping;
  s->classTable[c].mapping = m;
  if (save) s->savedClassTable[c].mapping = m;
  uint32_t cur = static_cast<uint32_t>(s->curAttr);
  if ((cur & (TE_CLASS_MASK | TE_URL)) == (attr & (TE_CLASS_MASK | TE_URL))) {
    // The current attribute only names its class, so its own bits stay; the physical value has to
    // be worked out again from the new mapping.
    s->vid.lastDrawAttr = ~0ull;
    vidSetDrawAttr(s, s->curAttr);
  }
  return 0;
}

uint32_t TEGetTextAttribute(TESession *s, uint32_t attr) { return s->classTable[TEAttrClass(attr)].mapping; }

void TEApplyColorTable(TESession *s) {
  for (int i = 0; i <= 16; ++i) {
    const TEColorEntry &e = s->colorTable[i];
    // Table colours count from 1, and 0 means not set: fg 15 with bg 2 gives the byte 0x1E. An
    // entry lacking either one clears the colours of its class.
    if (e.fg && e.bg)
      TESetAttrColor(s, TEColorEntryAttr[i], 0, ((e.bg - 1) << 4) + (e.fg - 1), 1);
    else if (i != 5)  // entry 5 is the bold class again: it never undoes entry 4
      TESetAttrColor(s, TEColorEntryAttr[i], 0, -1, 1);
  }
  // The calls above may have recoloured the current attribute, so each existing page takes it
  // over.
  for (auto &p : s->pages)
    if (p) p->curAttr = s->curAttr;
}

uint32_t vidDrawValue(TESession *s, uint32_t a0) {
  uint32_t a = a0;
  bool url = s->drawUrl && (a & TE_URL);
  if (url) a |= s->urlAttr & 0xFFFFE000u;
  if (a & TE_PROTECTED) a |= s->protectedAttr;
  int c = TEAttrClass(a);
  uint32_t m = s->classTable[c].mapping;
  // A mapping with all bits from 0x2000 up set counts as none, and the saved one is used.
  if (m >= 0xFFFFE000u) m = s->savedClassTable[c].mapping;
  uint32_t colors;
  // The colours are read from the cell's own word, not from the copy that may have URL or
  // protected bits merged in.
  if ((a0 & TE_COLOR_MASK) != TE_NO_COLOR)
    colors = a0 & TE_COLOR_MASK;
  else
    colors = s->classTable[c].colors & TE_COLOR_MASK;
  // A class without colours of its own is drawn in the normal class's colours.
  if (colors == TE_NO_COLOR) colors = s->classTable[0].colors & TE_COLOR_MASK;
  if (colors == TE_NO_COLOR) colors = 0x07000000;
  // Brightness changes the foreground before any reversal: 0x17 becomes 0x1F, then 0xF1 when
  // reversed. If both bits are set, PA_LOBRITE wins.
  if (m & PA_HIBRITE) colors |= 0x08000000;
  if (m & PA_LOBRITE) colors &= ~0x08000000u;
  m &= ~(PA_HIBRITE | PA_LOBRITE);
  if (m & PA_REVERSE) {
    // Reversal swaps the two colour halves, so the pseudo bit is dropped and not passed on.
    colors = ((colors >> 4) & 0x0F000000) | ((colors << 4) & 0xF0000000);
    m &= ~PA_REVERSE;
    if (url && (s->urlAttr & TE_COLOR_MASK) != TE_NO_COLOR) {
      uint32_t u = s->urlAttr & TE_COLOR_MASK;
      colors = ((u >> 4) & 0x0F000000) | ((u << 4) & 0xF0000000);
    }
  }
  return (m & 0x00FFE000u) | colors;
}

void vidUseDrawAttr(TESession *s, uint64_t attr) {
  // Without output nothing is drawn, so the physical value is not worked out.
  if (s->vid.outputOn && !vidRecording(s)) vidSetCurrentColors(s, vidDrawValue(s, static_cast<uint32_t>(attr)));
  // Masked just as emDrawCell masks a cell, so that its comparison can match.
  s->vid.lastDrawAttr = attr & kVidDrawBits;
  // TEBlinkTick stops the timer when nothing blinks; selecting a blinking attribute starts it
  // again.
  if (!s->blinkArmed && s->blinkRunning && (s->classTable[TEAttrClass(static_cast<uint32_t>(attr))].mapping & PA_BLINK))
    TEArmBlinkTimer(s);
}

void vidSetDrawAttr(TESession *s, uint64_t attr) {
  vidUseDrawAttr(s, attr);
  // The character code and the Unicode half are cut off, so a whole cell may be passed as the
  // attribute.
  s->curAttr = (attr & ~static_cast<uint64_t>(TE_CODE_MASK)) & 0xFFFFFFFFull;
}

void emSetAttr(TESession *s, uint64_t attr) {
  uint32_t a = static_cast<uint32_t>(attr);
  // A monochrome terminal never keeps colour bits, whatever the caller passed.
  if (!colorTerminal(s)) a |= TE_NO_COLOR;
  if (TEAttrClass(a) == 0 && (s->vid.outputOn || s->vid.quiet)) {
    // The window background follows the class-0 background.
    COLORREF bg;
    if (colorTerminal(s) && (a & TE_COLOR_MASK) != TE_NO_COLOR)
      bg = s->palette[(a >> 28) & 0xF];
    else
      bg = (s->curAttr & TE_REVERSE) ? s->vid.fgRGB : s->vid.bgRGB;
    // Host output changes attributes all the time, the colour seldom: the brush and the
    // window's background are made again only for a new colour.
    if (!s->vid.bgBrush || bg != s->vid.bgBrushRGB) {
      // The session owns this brush, so the old one is deleted before it is replaced.
      if (s->vid.bgBrush) DeleteObject(s->vid.bgBrush);
      s->vid.bgBrush = CreateSolidBrush(bg);
      s->vid.bgBrushRGB = bg;
      if (s->vid.hwnd) plat::setWindowBackground(s->vid.hwnd, bg);
    }
  }
  vidSetDrawAttr(s, (attr & 0xFFFFFFFF00000000ull) | a);
}

void TEDumpAttr(int category, const char *title, uint32_t attr, uint32_t unicode) {
  if (!(TraceGetMask() & category) || !TraceGetRoute()) return;
  TraceLog(category, "%s\n", title);
  TraceLog(category, "  Attr = 0x%016llx\n", static_cast<unsigned long long>(TEMakeCell(attr, unicode)));
  int fg = (attr >> 24) & 0xF, bg = (attr >> 28) & 0xF;
  TraceLog(category, "  FG Color = %s (%d)\n", TEColorNames[fg], fg);
  TraceLog(category, "  BG Color = %s (%d)\n", TEColorNames[bg], bg);
  // With none of these bits set, both lists below are skipped.
  if (attr & 0x00FF8000u) {
    TraceLog(category, "  Attributes 0x%08x\n", attr);
    static const struct {
      uint32_t bit;
      const char *name;
    } logical[] = {{TE_BOLD, "    BOLD\n"},
                   {TE_UNDERLINE, "    UNDERLINE\n"},
                   {TE_BLINK, "    BLINK\n"},
                   {TE_REVERSE, "    REVERSE\n"},
                   {TE_BLANK, "    BLANK\n"},
                   {TE_SELERASE, "    SELECTIVE ERASE\n"},
                   {TE_ATTRSTART, "    ATTRIBUTE START\n"},
                   {TE_PROTECTED, "    PROTECTED\n"},
                   {TE_URL, "    URL\n"}};
    for (auto &l : logical)
      if (attr & l.bit) TraceLog(category, "%s", l.name);
    // The same word is now read as physical bits, so one set bit may be named in both lists.
    TraceLog(category, "  Physical attributes 0x%08x\n", attr);
    static const struct {
      uint32_t bit;
      const char *name;
    } physical[] = {{PA_URL, "URL"},
                    {PA_BOLD_FONT, "BOLD FONT"},
                    {PA_DOUBLE_STRIKE, "DOUBLE STRIKE BOLD FONT"},
                    {PA_UNDERLINE, "UNDERLINE"},
                    {PA_BLINK, "BLINK"},
                    {PA_STRIKE_THROUGH, "STRIKE THROUGH"},
                    {PA_REVERSE, "REVERSE (PSEUDO)"},
                    {PA_HIBRITE, "HIBRITE (PSEUDO)"},
                    {PA_LOBRITE, "LOBRITE (PSEUDO)"}};
    for (auto &p : physical)
      if (attr & p.bit) TraceLog(category, "    %s\n", p.name);
  }
  if (unicode) {
    WCSCode *u2w = GetUnicodeToWCSTable();
    int wcs = u2w && (unicode & 0xFFFF) ? u2w[unicode & 0xFFFF] : 0;
    TraceLog(category, "  Unicode = %d (U+%04X), Translated WCS = %d\n", unicode & TE_UNI_MASK,
             unicode & TE_UNI_MASK, wcs);
  }
  if (attr & TE_CHAR_MASK) {
    WCSCode *w2u = GetWCSToUnicodeTable();
    int code = attr & TE_CHAR_MASK;
    // A code beyond the table, or a missing table, is shown as 0.
    int u = w2u && code < WCS_UNICODE_COUNT ? w2u[code] : 0;
    TraceLog(category, "  WCS = %d, Translated Unicode = %d (U+%04X)\n", code, u, u);
    TraceLog(category, "  Charset = %d\n", (attr >> 8) & 0xF);
  }
}
