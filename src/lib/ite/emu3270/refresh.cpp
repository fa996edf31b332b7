// Screen refresh: the changed range of the presentation space copied into the host screen
// window with field colours and highlighting; the window cursor; the screen hash.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"
#include "ite/hostscreen.h"

namespace emu3270 {

namespace {

// Text attribute bits of the window.
constexpr uint8_t kTextUnderscore = 0x01, kTextBold = 0x02, kTextReverse = 0x08, kTextGraphic = 0x20;

// Numbers the field kinds 0 to 3: protected intensified, protected, unprotected intensified,
// unprotected. The number indexes both the palettes and the letters "PpUu" in Render, so the order
// must match both.
int FieldClass(uint8_t fa) {
  const bool prot = fa & kFaProtected, intens = (fa & kFaDisplayMask) == 0x08;
  return prot ? (intens ? 0 : 1) : (intens ? 2 : 3);
}

uint8_t Highlight(uint32_t word) {
  uint8_t t = 0;
  if (word & kAttrReverse) t |= kTextReverse;
  if (word & kAttrGE) t |= kTextGraphic;
  if (word & kAttrUnderscore) t |= kTextUnderscore;
  return t;
}

struct Cell {
  uint8_t ch;
  uint8_t text;
  uint32_t fg, bg;
};

// What one buffer position shows, given the field attribute governing it (-1: none).
Cell Render(const Host3270 &h, int a, int fa, bool formatted, bool partial) {
  Cell c{0x20, 0, h.foregroundPalette[4], h.backgroundPalette[4]};
  const uint8_t fav = fa >= 0 ? h.ps[fa] : 0;
  const uint32_t f = fa >= 0 ? h.attrs[fa] : 0;
  const int cls = fa >= 0 ? FieldClass(fav) : 4;
  const bool intens = fa >= 0 && (fav & kFaDisplayMask) == 0x08;
  const bool displayed = !formatted || (fav & kFaDisplayMask) != kFaNonDisplay;
  // A ColourClass result of 4 means no colour was given: the foreground then follows the field
  // kind and the background is the default. An explicit background is taken from the foreground
  // palette too, so code 3 gives foregroundPalette[6].
  auto fieldColours = [&] {
    const int fgClass = ColourClass(int((f >> 8) & 0xF));
    c.fg = h.foregroundPalette[fgClass != 4 ? fgClass : cls];
    const int bgClass = ColourClass(int(f & 0xF));
    c.bg = bgClass != 4 ? h.foregroundPalette[bgClass] : h.backgroundPalette[4];
  };
  if (IsFieldAttribute(h, a)) {
    const uint8_t v = h.ps[a];
    const int k = FieldClass(v);
    if (h.showFieldAttributes) c.ch = "PpUu"[k];
    fieldColours();
    if (a != fa) {
      const int fgClass = ColourClass(int((h.attrs[a] >> 8) & 0xF));
      c.fg = h.foregroundPalette[fgClass != 4 ? fgClass : k];
    }
    if ((v & kFaDisplayMask) == 0x08) c.text |= kTextBold;
    return c;
  }
  const uint32_t w = h.attrs[a];
  // A zero word means the character has no attributes of its own, so colours and highlighting come
  // from the field.
  if (w == 0) {
    fieldColours();
    c.text = Highlight(f);
  } else {
    uint32_t fgCode = (w >> 8) & 0xF, bgCode = w & 0xF;
    // Codes 0 and 11 both count as unset, and each colour falls back separately: a character with
    // only a foreground of its own keeps the field's background.
    if (fgCode == 0 || fgCode == 11) fgCode = (f >> 8) & 0xF;
    if (bgCode == 0 || bgCode == 11) bgCode = f & 0xF;
    const int fgClass = ColourClass(int(fgCode)), bgClass = ColourClass(int(bgCode));
    // The default colour of a character is its field's.
    c.fg = h.foregroundPalette[fgClass != 4 ? fgClass : cls];
    c.bg = bgClass == 4 ? h.backgroundPalette[4] : h.foregroundPalette[bgClass];
    c.text = (w & kAttrHighlightMask) ? Highlight(w) : Highlight(f);
  }
  if (intens) c.text |= kTextBold;
  if (!displayed) {
    // The stored character of a non-display field is not passed on. The cell shows a blank, or
    // nonDisplayChar if one is set, the cell is not null and only part of the screen is being
    // redrawn.
    c.ch = (partial && h.ps[a] != 0 && h.nonDisplayChar) ? h.nonDisplayChar : 0x20;
  } else if (h.marks[a] & kMarkGE) {
    c.ch = h.ps[a];
  } else {
    c.ch = CodeToDisplay(h.ps[a]);
  }
  return c;
}

// Sizes the window's buffer to the presentation space when they differ.
void FitWindow(Host3270 &h) {
  ite::HostScreen *s = h.screen;
  if (s->screenRows != h.rows || s->screenCols != h.cols || s->bufferRows <= 0) {
    ite::TN3270_InitScreenBuffers(s, h.rows, h.cols, 0);
    // The window lays its view out for the new size (and fits its font to it when it scales):
    // a view left as it was for the old size shows only part of a larger screen.
    if (s->window) {
      SIZE size{h.cols, h.rows};
      ite::TN3270_SetScreenSize(s, &size);
    }
    // The new buffers need the whole picture again, and -1 matches no address, so the cursor
    // counts as moved.
    TouchAll(h);
    h.lastCursorShown = -1;
  }
}

}  // namespace

// Turns the colour code of an attribute word into a palette index. A host colour of 0xF2 becomes
// code 3 in MapColour and index 6 here. Index 4 stands for "none given", which Render replaces
// with the field's colour or the default.
int ColourClass(int code) {
  switch (code) {
    case 1: case 8: return 11;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    case 5: return 8;
    case 6: return 9;
    case 7: return 10;
    case 9: case 10: return 12;
    default: return 4;
  }
}

void BeginScreenUpdate(Host3270 &h) {
  if (++h.freezeCount == 1 && h.screen) ite::TN3270_SetVisible(h.screen, 0);
}

void EndScreenUpdate(Host3270 &h) {
  if (--h.freezeCount <= 1) {
    h.freezeCount = 0;
    if (h.screen) ite::TN3270_SetVisible(h.screen, 1);
  }
}

// Works only after the first refresh has set windowReady. While the flag is set RefreshIfNeeded
// returns at once, but a direct call of FastScreen still draws.
void SuspendRefresh(Host3270 &h) {
  if (!h.screen || !h.windowReady || h.refreshSuspended) return;
  ite::TN3270_MoveCursor(h.screen, 0, 0, 0);
  h.refreshSuspended = true;
}

void SyncCursorAddress(Host3270 &h) {
  if (!h.screen) return;
  // While the keyboard is locked the window cursor is parked on the last cell; cursorAddress
  // itself does not change. RefreshIfNeeded makes the same choice, and the two must agree or it
  // would redraw on each call.
  const int a = h.keyboardLocked ? h.size - 1 : h.cursorAddress;
  const int row = a / h.cols, col = a % h.cols;
  // Window rows count from the bottom. With 24 rows of 80, address 85 is row 1, column 5 and goes
  // to window row 22.
  ite::TN3270_MoveCursor(h.screen, col, h.screen->screenRows - 1 - row, 0);
  h.lastCursorShown = a;
}

void FastScreen(Host3270 &h) {
  ite::HostScreen *s = h.screen;
  if (!s || h.transferActive) return;
  // Must come before the changed range is read, since a resize marks everything as changed. The
  // early return above leaves the range as it is during a transfer.
  FitWindow(h);
  TraceF(h, kTraceDataStream, "%s: lowest = %d highest= %d\n", "FastScreen", h.changedLow, h.changedHigh);
  if (h.changedHigh >= h.changedLow && h.changedHigh >= 0) {
    const int lo = std::max(0, h.changedLow), hi = std::min(h.size - 1, h.changedHigh);
    const bool full = lo == 0 && hi == h.size - 1;
    const bool formatted = IsFormatted(h);
    // The attribute governing the first changed cell may lie before the range, so it is looked up
    // once; the loop then switches at each attribute it passes.
    int fa = FindFieldAttribute(h, lo);
    // Cells are stored without drawing and the changed rows painted once at the end; the last
    // buffer position is drawn like any other.
    const int frozen = s->frozen;
    s->frozen = 1;
    const int savedWrap = s->autoWrap;
    s->autoWrap = 0;
    // Both arrays are indexed by screen column, not by position in the range, so h.cols must not
    // exceed BUFFER_COLUMNS.
    uint8_t text[ite::BUFFER_COLUMNS];
    Cell cells[ite::BUFFER_COLUMNS];
    for (int row = lo / h.cols; row <= hi / h.cols; ++row) {
      // Only the first and last rows can be partial. With 80 columns, a range of 75 to 165 gives
      // columns 75-79 of row 0, all of row 1 and columns 0-5 of row 2.
      const int first = row == lo / h.cols ? lo % h.cols : 0;
      const int last = row == hi / h.cols ? hi % h.cols : h.cols - 1;
      for (int col = first; col <= last; ++col) {
        const int a = row * h.cols + col;
        if (IsFieldAttribute(h, a)) fa = a;
        cells[col] = Render(h, a, fa, formatted, !full);
        text[col] = cells[col].ch;
      }
      const int drow = s->screenRows - 1 - row;
      // Text in runs of one text attribute, colours in runs of one colour pair.
      for (int col = first; col <= last;) {
        int end = col + 1;
        while (end <= last && cells[end].text == cells[col].text) ++end;
        ite::TN3270_SetCursor(s, col, drow, 0);
        s->cursorMoved = 1;
        ite::TN3270_SetTextAttr(s, cells[col].text);
        ite::TN3270_PutString(s, text + col, end - col, ite::WRITE_STORE_ONLY);
        col = end;
      }
      for (int col = first; col <= last;) {
        int end = col + 1;
        while (end <= last && cells[end].fg == cells[col].fg && cells[end].bg == cells[col].bg) ++end;
        ite::TN3270_SetCellAttributes(s, drow, col, end - col, cells[col].fg, cells[col].bg);
        col = end;
      }
    }
    ite::TN3270_SetTextAttr(s, 0);
    s->autoWrap = savedWrap;
    s->frozen = frozen;
    if (full) {
      ite::TN3270_Repaint(s);
    } else {
      // As window rows count upwards, `top` is the larger number or equal to `bottom`.
      const int top = s->screenRows - 1 - lo / h.cols, bottom = s->screenRows - 1 - hi / h.cols;
      ite::TN3270_RepaintCells(s, POINT{0, top}, POINT{h.cols - 1, bottom});
    }
  }
  // A low end above the high end is the empty range, which the tests here and in RefreshIfNeeded
  // take as nothing to draw.
  h.changedLow = h.size;
  h.changedHigh = -1;
  std::fill(h.dirtyRows.begin(), h.dirtyRows.end(), false);
  SyncCursorAddress(h);
}

bool RefreshIfNeeded(Host3270 &h) {
  if (!h.screen || h.transferActive || h.refreshSuspended) return true;
  if (!h.windowReady) {
    FitWindow(h);
    h.windowReady = true;
  }
  // A moved cursor or a changed lock is enough to call FastScreen, which then draws no cells and
  // just places the cursor.
  const int shown = h.keyboardLocked ? h.size - 1 : h.cursorAddress;
  if (h.changedHigh >= h.changedLow || shown != h.lastCursorShown ||
      h.screen->screenRows != h.rows || h.screen->screenCols != h.cols)
    FastScreen(h);
  return true;
}

void DrainRefresh(Host3270 &h) {
  for (int i = 0; i < 4 && !RefreshIfNeeded(h); ++i) {
  }
}

void ShowFieldAttributes(Host3270 &h, bool on) {
  if (h.showFieldAttributes == on) return;
  h.showFieldAttributes = on;
  for (int a = 0; a < h.size; ++a)
    if (IsFieldAttribute(h, a)) Touch(h, a);
  RefreshIfNeeded(h);
}

void SetForegroundColour(Host3270 &h, int index, uint32_t colour) {
  if (index < 0 || index >= 13) return;
  h.foregroundPalette[index] = colour;
  TouchAll(h);
}

void SetBackgroundColour(Host3270 &h, int index, uint32_t colour) {
  if (index < 0 || index >= 13) return;
  h.backgroundPalette[index] = colour;
  // Entry 4 is the default background, so the window's own colours, border and outline follow it;
  // other entries affect only cells.
  if (index == 4 && h.screen) {
    ite::TN3270_SetTextColor(h.screen, h.foregroundPalette[4]);
    ite::TN3270_SetBkColor(h.screen, colour);
    ite::TN3270_SetBorderColor(h.screen, colour);
    ite::TN3270_SetOutlineColor(h.screen, colour);
    ite::TN3270_SetBorderStyle(h.screen, 103);
  }
  TouchAll(h);
}

// Hashes the field layout alone: text, colours and attribute values do not count, so screens with
// attributes in the same places give the same result. Attributes at 0 and 81 feed "0 0" and "1 81"
// to MD5 with nothing between them. A null host gives an empty string.
std::string ScreenHash(Host3270 *hp) {
  if (!hp) return std::string();
  Host3270 &h = *hp;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  int n = 0;
  char buf[32];
  // Field attribute positions in increasing order, position 0 first when it holds one.
  for (int p = 0; p < h.size; ++p) {
    if (!IsFieldAttribute(h, p)) continue;
    TraceF(h, kTraceDataStream, "ScreenHash: Found field at %d\n", p);
    const int len = std::snprintf(buf, sizeof buf, "%d %d", n++, p);
    EVP_DigestUpdate(ctx, buf, size_t(len));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_DigestFinal_ex(ctx, md, &mdLen);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  h.hash.clear();
  for (unsigned i = 0; i < mdLen; ++i) {
    h.hash += kHex[md[i] >> 4];
    h.hash += kHex[md[i] & 0xF];
  }
  return h.hash;
}

}  // namespace emu3270
