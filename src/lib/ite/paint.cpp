// Painting the display buffer: the paint pass, row drawing in groups of equal attributes, the
// special characters (field mark, duplicate, double-byte pairs, line-drawing figures, APL
// characters, field dots), the colour choice per cell, the window colours, the text attribute of
// writes, colour runs over cells, and off-screen painting.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "ite/internal.h"
#include "platform/ui/sysui.h"

namespace ite {
using namespace detail;

namespace {

// Line-drawing figures as byte programs over the nine points of a cell (see drawFigure).
struct Figure {
  uint8_t code;
  // A zero byte ends the program. Shorter initializers leave the rest of the array zero, and
  // drawFigure also stops after 16 codes, so a program may fill the array without a terminator.
  uint8_t program[16];
};
constexpr Figure figures[] = {
    {0x81, {34, 1, 7, 32, 3, 9, 18, 33, 1, 7, 32, 3, 9, 0}},
    {0x82, {34, 1, 3, 16, 33, 1, 3, 0}},
    {0x83, {34, 1, 7, 18, 33, 1, 7, 0}},
    {0x84, {34, 3, 9, 18, 33, 3, 9, 0}},
    {0x85, {34, 2, 8, 18, 33, 2, 8, 0}},
    {0xA2, {34, 4, 6, 16, 33, 4, 6, 0}},
    {0xC4, {33, 20, 2, 5, 6, 23, 34, 2, 5, 6, 0}},
    {0xC5, {34, 5, 8, 32, 5, 6, 20, 33, 5, 8, 32, 5, 6, 0}},
    {0xC6, {20, 33, 2, 8, 32, 5, 6, 23, 34, 2, 8, 32, 5, 6, 0}},
    {0xC7, {20, 33, 4, 6, 32, 2, 5, 23, 34, 4, 6, 32, 2, 5, 0}},
    {0xD3, {34, 4, 6, 16, 33, 4, 6, 34, 2, 8, 18, 33, 2, 8, 0}},
    {0xD4, {34, 4, 5, 32, 2, 5, 20, 33, 4, 5, 32, 2, 5, 0}},
    {0xD5, {34, 4, 5, 8, 20, 33, 4, 5, 8, 0}},
    {0xD6, {34, 2, 8, 32, 4, 5, 20, 33, 2, 8, 32, 4, 5, 0}},
    {0xD7, {34, 4, 6, 32, 5, 8, 20, 33, 4, 6, 32, 5, 8, 0}},
};

struct AplPair {
  // The byte as stored in a graphic cell; the character beside it is the UTF-16 unit drawn for it
  // in the APL font.
  uint8_t code;
  uint16_t ch;
};
constexpr AplPair aplMap[] = {
    {0x40, 0x0020}, {0x41, 0x24B6}, {0x42, 0x24B7}, {0x43, 0x24B8}, {0x44, 0x24B9}, {0x45, 0x24BA},
    {0x46, 0x24BB}, {0x47, 0x24BC}, {0x48, 0x24BD}, {0x49, 0x24BE}, {0x51, 0x24BF}, {0x52, 0x24C0},
    {0x53, 0x24C1}, {0x54, 0x24C2}, {0x55, 0x24C3}, {0x56, 0x24C4}, {0x57, 0x24C5}, {0x58, 0x24C6},
    {0x59, 0x24C7}, {0x62, 0x24C8}, {0x63, 0x24C9}, {0x64, 0x24CA}, {0x65, 0x24CB}, {0x66, 0x24CC},
    {0x67, 0x24CD}, {0x68, 0x24CE}, {0x69, 0x24CF}, {0x70, 0x25C7}, {0x71, 0x2227}, {0x72, 0x00A8},
    {0x73, 0x233C}, {0x74, 0x2378}, {0x75, 0x2377}, {0x76, 0x22A2}, {0x77, 0x22A3}, {0x78, 0x2228},
    {0x80, 0x223C}, {0x8A, 0x2191}, {0x8B, 0x2193}, {0x8C, 0x2264}, {0x8D, 0x2308}, {0x8E, 0x230A},
    {0x8F, 0x2192}, {0x90, 0x2395}, {0x9A, 0x2283}, {0x9B, 0x2282}, {0x9C, 0x00A4}, {0x9D, 0x25CB},
    {0x9E, 0x00B1}, {0x9F, 0x2190}, {0xA1, 0x00B0}, {0xAA, 0x2229}, {0xAB, 0x222A}, {0xAC, 0x22A5},
    {0xAD, 0x005B}, {0xAE, 0x2265}, {0xAF, 0x2218}, {0xB0, 0x237A}, {0xB1, 0x220A}, {0xB2, 0x2373},
    {0xB3, 0x2374}, {0xB4, 0x2375}, {0xB6, 0x00D7}, {0xB7, 0x005C}, {0xB8, 0x00F7}, {0xBA, 0x2207},
    {0xBB, 0x2206}, {0xBC, 0x22A4}, {0xBD, 0x005D}, {0xBE, 0x2260}, {0xBF, 0x2223}, {0xC0, 0x007B},
    {0xC1, 0x0028}, {0xC2, 0x002B}, {0xC8, 0x00A7}, {0xCA, 0x2372}, {0xCB, 0x2371}, {0xCC, 0x2337},
    {0xCD, 0x233D}, {0xCE, 0x2342}, {0xCF, 0x2349}, {0xD0, 0x007D}, {0xD1, 0x0029}, {0xD2, 0x002D},
    {0xD8, 0x00B6}, {0xDA, 0x2336}, {0xDB, 0x0021}, {0xDC, 0x2352}, {0xDD, 0x234B}, {0xDE, 0x235E},
    {0xDF, 0x235D}, {0xE0, 0x2261}, {0xEA, 0x233F}, {0xEB, 0x2340}, {0xEC, 0x2235}, {0xED, 0x2296},
    {0xEE, 0x2339}, {0xEF, 0x2355}, {0xFB, 0x236B}, {0xFC, 0x2359}, {0xFE, 0x234E},
};
// Pins the number of entries, so that a row lost or doubled while editing the table stops the
// build.
static_assert(sizeof(aplMap) / sizeof(aplMap[0]) == 101);

// Runs a figure program in the cell at (x, y): point codes move after a pen-up, else draw;
// 16-27 nudge the centre or the edges for the second pass of two-pixel lines.
void drawFigure(HostScreen *s, HDC dc, const uint8_t *prog, int x, int y) {
  int left = x, right = x + s->cellWidth, top = y, bottom = y + s->cellHeight;
  // The centre is a working copy that the nudge codes move for the rest of the program. For code
  // 0x85 in a cell 8 wide at x = 0, the first pass draws from top to bottom at cx = 4; code 18
  // then makes cx 3, and the second pass draws there, giving a line two pixels wide.
  int cx = x + s->cellWidth / 2, cy = y + s->cellHeight / 2;
  bool penUp = true;
  HGDIOBJ old = SelectObject(dc, s->textPen);
  for (int i = 0; i < 16 && prog[i]; ++i) {
    int code = prog[i];
    if (code >= 1 && code <= 9) {
      // Codes 1 to 9 number the points row by row: code 6 gives (6-1)%3 = 2, the right edge, and
      // (6-1)/3 = 1, the middle height.
      int px = (code - 1) % 3 == 0 ? left : (code - 1) % 3 == 1 ? cx : right;
      int py = (code - 1) / 3 == 0 ? top : (code - 1) / 3 == 1 ? cy : bottom;
      // The right and bottom points are the cell's last pixel, so figures of neighbours join.
      if (px == right) px = right - 1;
      if (py == bottom) py = bottom - 1;
      if (penUp) {
        MoveToEx(dc, px, py, nullptr);
        penUp = false;
      } else {
        LineTo(dc, px, py);
        // LineTo leaves out the end pixel; the figure's end point belongs to it.
        LineTo(dc, px + 1, py);
        // The extra pixel moved the pen to px + 1; going back to the point itself lets the next
        // stroke start from there.
        MoveToEx(dc, px, py, nullptr);
      }
      continue;
    }
    switch (code) {
      case 16: --cy; break;
      case 17: ++cy; break;
      case 18: --cx; break;
      case 19: ++cx; break;
      case 20: --cx; --cy; break;
      case 22: --cx; ++cy; break;
      case 23: ++cy; ++cx; break;
      case 24: ++left; break;
      case 25: --right; break;
      case 26: ++top; break;
      case 27: --bottom; break;
      // Lifting the pen makes the next point a move, so one program can hold several separate
      // strokes.
      case 32:
      case 33:
      case 34: penUp = true; break;  // pens A and B are the same solid one-pixel pen
      default: break;
    }
  }
  SelectObject(dc, old);
}

// Sets up the DC and the cached drawing state for one group of cells. Colours come from the colour
// run if it applies, else from the scroll-back pair for rows at or above screenRows (row 0 is the
// bottom line), else from the window pair. DrawRow relies on backBrush, textPen, charWidth and
// lineHeight being current after this call.
void selectGroup(HostScreen *s, HDC dc, int a, const DisplayRun *run, bool colourApplies, int row) {
  // Attribute bits 2, 0 and 1 weigh 1, 2 and 4 in the variant index. An attribute with bits 0 and
  // 2 set (5) gives 1 + 2 + 0 = 3.
  int index = ((a >> 2) & 1) + 2 * (a & 1) + 4 * ((a >> 1) & 1);
  HFONT font = run && run->font ? run->font->variants[index].font : nullptr;
  COLORREF fg, bg;
  if (colourApplies) {
    fg = run->text;
    bg = run->background;
  } else if (row >= s->screenRows) {
    fg = s->scrollbackText;
    bg = s->scrollbackBack;
  } else {
    fg = s->textColour;
    bg = s->backColour;
  }
  // Swapped after the colours are chosen, so reverse also works on colour runs and scroll-back
  // rows.
  if (a & ATTR_REVERSE) std::swap(fg, bg);
  // dcText and dcBack remember what the pen and brushes were made for; the objects are looked up
  // again only on a change or after freeColourObjects has cleared them.
  if (fg != s->dcText || !s->textPen) {
    s->dcText = fg;
    remakeTextPen(s);
  }
  if (bg != s->dcBack || !s->backBrush) {
    s->dcBack = bg;
    remakeBackObjects(s);
  }
  SetTextColor(dc, s->dcText);
  SetBkColor(dc, s->dcBack);
  // charWidth and lineHeight describe selectedFont, so the three change together. Without a font
  // for this variant the previous font and its measures stay in use.
  if (font && font != s->selectedFont) {
    s->selectedFont = font;
    s->charWidth = std::max(1, run->font->variants[index].advance);
    s->lineHeight = std::max(1, run->font->variants[index].lineHeight);
  }
  // Selected even when the font is unchanged, because the DC passed in may differ from the one
  // used for the last group.
  if (s->selectedFont) SelectObject(dc, s->selectedFont);
  s->appliedAttribute = a & 0x7F;
}

// Collects plain characters of a group and draws them in one call, each advancing one cell.
struct TextBatch {
  // One slot per buffer column is enough because a group adds at most one character per cell and
  // DrawRow flushes at the end of each group; add itself checks no bound.
  WCHAR text[BUFFER_COLUMNS];
  INT adv[BUFFER_COLUMNS];
  int n = 0, x = 0;
  void add(int cellX, WCHAR c, int cw) {
    // Only the first character sets the position and the rest follow by their advances. The cells
    // of a batch must therefore be adjacent, and the caller flushes before drawing a cell in
    // another way.
    if (n == 0) x = cellX;
    text[n] = c;
    adv[n] = cw;
    ++n;
  }
  void flush(HDC dc, int y) {
    if (n) ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(n), adv);
    n = 0;
  }
};

}  // namespace

namespace {
// The steady clock keeps the pacing interval right when the system time is changed.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Whether a repaint draws at once: always without pacing, else once a frame has passed since
// the last paint (the invalid area is painted by the paint message otherwise).
bool paintNow(const HostScreen *s) { return !s->paintPacing || steadyMs() - s->lastPaintMs >= 16; }
}  // namespace

// Returns a pointer into the static table, or null when the code has no figure; DrawRow then tries
// the APL table.
const uint8_t *TN3270_LineProgram(uint8_t code) {
  for (const Figure &f : figures)
    if (f.code == code) return f.program;
  return nullptr;
}

// Zero means no entry, which is unambiguous since no code in the table maps to character 0.
uint16_t TN3270_AplChar(uint8_t code) {
  for (const AplPair &p : aplMap)
    if (p.code == code) return p.ch;
  return 0;
}

namespace detail {
// The cached objects of a colour, made (in place of the oldest entry) when missing.
HostScreen::ColourObjects &colourObjects(HostScreen::ColourObjects (&cache)[HostScreen::kColourCache], int &next,
                                         COLORREF colour, bool brush) {
  // A pen marks an entry as in use. Comparing the colour alone could match an empty entry, whose
  // colour field means nothing.
  for (auto &e : cache)
    if (e.pen && e.colour == colour) return e;
  HostScreen::ColourObjects &e = cache[next];
  // Entries are replaced in turn, whether or not they were used lately. Objects handed out earlier
  // die when their entry is replaced, so the pens and brush kept in the record are borrowed and
  // must not be deleted elsewhere.
  next = (next + 1) % HostScreen::kColourCache;
  if (e.pen) DeleteObject(e.pen);
  if (e.brush) DeleteObject(e.brush);
  e.colour = colour;
  e.pen = CreatePen(PS_SOLID, 1, colour);
  // Text colours need just a pen; backgrounds get a brush for filling as well.
  e.brush = brush ? CreateSolidBrush(colour) : nullptr;
  return e;
}
// Takes its colour from dcText, so that field must be set before the call; remakeBackObjects
// depends on dcBack in the same way.
void remakeTextPen(HostScreen *s) {
  s->textPen = colourObjects(s->textPens, s->nextTextPen, s->dcText, false).pen;
}
void remakeBackObjects(HostScreen *s) {
  HostScreen::ColourObjects &e = colourObjects(s->backObjects, s->nextBackObject, s->dcBack, true);
  s->backBrush = e.brush;
  s->backPen = e.pen;
}
void freeColourObjects(HostScreen *s) {
  for (auto *cache : {&s->textPens, &s->backObjects})
    for (auto &e : *cache) {
      if (e.pen) DeleteObject(e.pen);
      if (e.brush) DeleteObject(e.brush);
      // Clearing the entry stops a later lookup from returning a deleted pen.
      e = HostScreen::ColourObjects{};
    }
  // These point into the caches just emptied. Null makes selectGroup fetch new objects at the next
  // draw.
  s->backBrush = nullptr;
  s->textPen = s->backPen = nullptr;
}
}  // namespace detail

// Draws the part of [column, column + count) that lies in the view, group by group. A null dc
// means the window's own, taken and released here. Nothing is drawn while paintingEnabled is 0, as
// after TN3270_Repaint, since the pending paint pass will draw the cells. A count above screenCols
// is refused, not clipped.
void TN3270_DrawRow(HostScreen *s, HDC dc, int row, int column, int count, bool hideCaret, bool markValid) {
  if (!s || !s->paintingEnabled || !mayDraw(s) || count <= 0 || count > s->screenCols) return;
  // Rows count upwards from the bottom line, so view.top is the larger number.
  if (row < s->view.bottom || row > s->view.top || row < 0 || row >= s->bufferRows) return;
  int first = std::max(column, s->view.left);
  // With a view of columns 0 to 59, a request for column 50 and count 20 is cut to 50 to 59.
  int last = std::min({column + count - 1, s->view.right, s->lastCol});
  if (first > last || s->cellWidth <= 0 || s->cellHeight <= 0) return;
  bool own = !dc;
  if (own) dc = TN3270_GetDC(s);
  if (!dc) return;
  // A DC from elsewhere lacks the window's drawing settings, so it is prepared first.
  if (!own && dc != s->dc) prepareDc(s, dc);
  if (hideCaret) TN3270_HideCaret(s);
  const int cw = s->cellWidth, ch = s->cellHeight;
  const int y = TN3270_RowToY(s, row);
  const uint16_t *chars = &s->chars[s->cellIndex(row, 0)];
  const uint8_t *attrs = &s->attrs[s->cellIndex(row, 0)];
  // The double-byte state at the first drawn cell comes from the cells before it in the row.
  bool dbcs = false, haveHigh = false;
  for (int c = 0; c < first; ++c) {
    uint16_t k = chars[c];
    if (!dbcs) {
      if (k == 0x0E) dbcs = true, haveHigh = false;
    } else if (k == 0x0F && !haveHigh) {
      dbcs = false;
    } else {
      haveHigh = !haveHigh;
    }
  }
  uint16_t high = 0;
  int highX = 0;
  if (haveHigh) {
    // The pair started before the drawn range: its first cell is drawn again with it.
    high = chars[first - 1];
    highX = TN3270_ColToX(s, first - 1);
    if (highX == OUTSIDE_VIEW) haveHigh = false;
  }
  TextBatch batch;
  int c = first;
  RECT groupRect{};
  // Each pass draws one group: consecutive cells with the same attribute, font and colours. dbcs,
  // haveHigh and high live outside the loop because a double-byte pair may straddle two groups.
  while (c <= last) {
    bool applies = false;
    const DisplayRun *run = runInEffect(s, row, c, &applies);
    int a = attrs[c] & 0x7F;
    int end = c + 1;
    // Colours can stop before the next run starts. A colour run at column 10 with length 5 gives
    // 15, so the group ends after column 14 even if no run begins at 15.
    int colourEnd = applies ? run->column + run->length : BUFFER_COLUMNS;
    while (end <= last && (attrs[end] & 0x7F) == a && !(attrs[end] & ATTR_RUN_START) && end < colourEnd) ++end;
    selectGroup(s, dc, a, run, applies, row);
    int x0 = TN3270_ColToX(s, c);
    groupRect = RECT{x0, y, x0 + (end - c) * cw, y + ch};
    // The background goes first, over the full cell height; it needs the brush that selectGroup
    // has just set.
    FillRect(dc, &groupRect, s->backBrush);
    // Must follow selectGroup, which updates charWidth. A 9-pixel cell with 8-pixel characters
    // gives 1 extra pixel; the spacing is reset to 0 after the group.
    SetTextCharacterExtra(dc, cw - s->charWidth);
    for (int k = c; k < end; ++k) {
      uint16_t cc = chars[k];
      int x = x0 + (k - c) * cw;
      if (dbcs) {
        if (cc == 0x0F && !haveHigh) {
          // A zero low byte in the configured character means none is set, and the control cell is
          // shown as a blank.
          WCHAR si = s->shiftInChar & 0xFF ? s->shiftInChar & 0xFF : 0x20;
          batch.add(x, si, cw);
          dbcs = false;
        } else if (!haveHigh) {
          // The first byte is only remembered; the character is drawn when its second byte
          // arrives, from the position of the first.
          high = cc;
          highX = x;
          haveHigh = true;
        } else {
          haveHigh = false;
          batch.flush(dc, y);
          // The first byte becomes the high half: 0x42 and 0xC1 give 0x42C1.
          uint16_t code = static_cast<uint16_t>(((high & 0xFF) << 8) | (cc & 0xFF));
          // With a first byte of zero the pair is a single-byte character followed by a blank:
          // 0x00 and 0x41 draw 0x41 and a space. Other codes are one glyph two cells wide.
          if (code >= 256) {
            HFONT fb = TN3270_GetFallbackFont(s);
            if (fb) SelectObject(dc, fb);
            WCHAR one = code;
            INT two = 2 * cw;
            ExtTextOutW(dc, highX, y, 0, nullptr, &one, 1, &two);
            // The batches that follow expect the group's font in the DC, so it goes back after
            // each use of the fallback font.
            if (s->selectedFont) SelectObject(dc, s->selectedFont);
          } else {
            WCHAR pair[2] = {static_cast<WCHAR>(code), 0x20};
            INT adv[2] = {cw, cw};
            ExtTextOutW(dc, highX, y, 0, nullptr, pair, 2, adv);
          }
        }
        continue;
      }
      // Graphic cells are tried as a line figure, then as an APL character, and else drawn as a
      // single byte in the group's font. Cells inside a shift-out pair never get here, as the
      // double-byte branch comes first.
      if (a & ATTR_GRAPHIC) {
        uint8_t lo = cc & 0xFF;
        if (const uint8_t *prog = TN3270_LineProgram(lo)) {
          batch.flush(dc, y);
          RECT cell{x, y, x + cw, y + ch};
          FillRect(dc, &cell, s->backBrush);
          drawFigure(s, dc, prog, x, y);
        } else if (uint16_t apl = TN3270_AplChar(lo)) {
          batch.flush(dc, y);
          HFONT af = TN3270_GetAplFont(s);
          if (af) SelectObject(dc, af);
          WCHAR one = apl;
          INT adv = cw;
          ExtTextOutW(dc, x, y, 0, nullptr, &one, 1, &adv);
          if (s->selectedFont) SelectObject(dc, s->selectedFont);
        } else {
          batch.flush(dc, y);
          char one = static_cast<char>(lo);
          INT adv = cw;
          ExtTextOutA(dc, x, y, 0, nullptr, &one, 1, &adv);
        }
        continue;
      }
      switch (cc) {
        case 0x1E:
        case 0x1C: {
          batch.add(x, cc == 0x1E ? u';' : u'*', cw);
          // The character is drawn before the line above it, so that its own output cannot cover
          // the line. In a cell 8 wide the line covers pixels 1 to 6, as LineTo leaves out its
          // end.
          batch.flush(dc, y);
          HGDIOBJ old = SelectObject(dc, s->textPen);
          MoveToEx(dc, x + 1, y, nullptr);
          LineTo(dc, x + cw - 1, y);
          SelectObject(dc, old);
          break;
        }
        case 0x0E:
          batch.add(x, s->shiftOutChar & 0xFF ? s->shiftOutChar & 0xFF : 0x20, cw);
          dbcs = true;
          haveHigh = false;
          break;
        case 0x0F:
          batch.add(x, s->shiftInChar & 0xFF ? s->shiftInChar & 0xFF : 0x20, cw);
          break;
        case 0x7C:
          batch.flush(dc, y);
          // The vertical bar is drawn as a figure over the full cell height, so bars in rows above
          // each other join into one line.
          drawFigure(s, dc, TN3270_LineProgram(0x85), x, y);
          break;
        default:
          // Blank and tab cells show a middle dot when the attribute asks for it; other characters
          // are unaffected.
          if ((a & ATTR_FIELD_DOTS) && (cc == 0x20 || cc == 9))
            batch.add(x, 0x00B7, cw);
          else
            batch.add(x, cc, cw);
      }
    }
    batch.flush(dc, y);
    // Runs after the batch is flushed, so the line lies over the text, on the last pixel line of
    // the cell. The fill in the other branch would wipe it out, which is why the two exclude each
    // other.
    if ((a & ATTR_UNDERSCORE) || ((a & ATTR_URL) && s->underscoreOption)) {
      HGDIOBJ old = SelectObject(dc, s->textPen);
      MoveToEx(dc, groupRect.left, y + ch - 1, nullptr);
      LineTo(dc, groupRect.right, y + ch - 1);
      SelectObject(dc, old);
    } else if (row != 0 && s->lineHeight < ch) {
      // The pixel lines below the glyphs belong to the background.
      RECT below{groupRect.left, y + s->lineHeight, groupRect.right, y + ch};
      FillRect(dc, &below, s->backBrush);
    }
    SetTextCharacterExtra(dc, 0);
    if (end > last && first == s->view.left && last - first == s->view.right - s->view.left) {
      // A whole row: the strip right of the last screen column belongs to its last group.
      RECT cr = clientRect(s);
      // Starts after the last screen column, measured from the view's left: 80 columns of 8 pixels
      // with view.left 0 give 640.
      RECT tail{(s->screenCols - s->view.left) * cw, y, cr.right, y + ch};
      if (tail.right > tail.left) FillRect(dc, &tail, s->backBrush);
    }
    // The cells are up to date now, so they leave the update region and the next paint message
    // need not draw them again.
    if (markValid) ValidateRect(s->window, &groupRect);
    c = end;
  }
  if (hideCaret) TN3270_ShowCaret(s);
  if (own) TN3270_ReleaseDC(s);
}

// The part of the client area that holds text, from (0, 0): 80 fitting columns of 8 pixels give
// 640, or 600 in a client area 600 wide. The record must not be null.
RECT TN3270_TextRect(HostScreen *s) {
  RECT cr;
  TN3270_GetClientRect(s, s->window, &cr);
  RECT r{0, 0, 0, 0};
  r.right = std::min<LONG>(static_cast<LONG>(s->fitColumns) * s->cellWidth, cr.right);
  r.bottom = std::min<LONG>(static_cast<LONG>(s->screenRows) * s->cellHeight, cr.bottom);
  return r;
}

// In colour index mode hostBack[0] is a palette index, with black for values outside 0 to 18;
// otherwise hostBack[4] holds the colour itself.
static COLORREF statusBackground(const HostScreen *s) {
  if (s->colourIndexMode) {
    int i = s->hostBack[0];
    return i >= 0 && i < 19 ? s->palette[i] : RGB(0, 0, 0);
  }
  return static_cast<COLORREF>(s->hostBack[4]);
}

// Paints an area of the window, or the whole client area when rect is null: border, rows, status
// line, then cross hairs and selection marks on top. The window DC is taken even when the caller
// passes another, and is released at the end.
void TN3270_PaintRect(HostScreen *s, HDC dc, const RECT *rect, bool crossHairs, bool restoreSelection) {
  if (!s || !s->window || !s->selectedFont) return;
  TN3270_HideCaret(s);
  HDC own = TN3270_GetDC(s);
  if (!dc) dc = own;
  if (!dc) return;
  if (dc != own) prepareDc(s, dc);
  RECT area = rect ? *rect : clientRect(s);
  if (!IsRectEmpty(&area)) {
    // Whole cells are drawn; the clip keeps them inside the area, so marks outside it (the
    // selections, which are re-marked only inside the area) stay as they are.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    if (s->colourIndexMode && !rect) {
      HBRUSH b = CreateSolidBrush(statusBackground(s));
      FillRect(dc, &area, b);
      DeleteObject(b);
    }
    // The border around the text rectangle has the status-line background.
    RECT text = TN3270_TextRect(s);
    HBRUSH border = CreateSolidBrush(statusBackground(s));
    // Above, below, left and right of the text, without overlap. An area of 700 by 500 around a
    // text of 640 by 480 gives a strip 20 high over the full width and one 60 wide beside the
    // text.
    RECT parts[4] = {{area.left, area.top, area.right, std::min(area.bottom, text.top)},
                     {area.left, std::max(area.top, text.bottom), area.right, area.bottom},
                     {area.left, std::max(area.top, text.top), std::min(area.right, text.left),
                      std::min(area.bottom, text.bottom)},
                     {std::max(area.left, text.right), std::max(area.top, text.top), area.right,
                      std::min(area.bottom, text.bottom)}};
    for (RECT &p : parts)
      if (!IsRectEmpty(&p)) FillRect(dc, &p, border);
    DeleteObject(border);
    if (mayDraw(s) && s->cellWidth > 0 && s->cellHeight > 0) {
      int top = TN3270_YToRow(s, area.top);
      // The rectangle's bottom and right edges are exclusive, so the last pixel inside is the one
      // looked up.
      int bottom = TN3270_YToRow(s, area.bottom - 1);
      int left = TN3270_XToCol(s, area.left);
      int right = TN3270_XToCol(s, area.right - 1);
      // A position outside the view has no row or column; the range then reaches to the view's
      // edge on that side.
      if (top == OUTSIDE_VIEW || top == -OUTSIDE_VIEW) top = s->view.top;
      if (bottom == OUTSIDE_VIEW || bottom == -OUTSIDE_VIEW) bottom = s->view.bottom;
      if (left == OUTSIDE_VIEW || left == -OUTSIDE_VIEW) left = s->view.left;
      if (right == OUTSIDE_VIEW || right == -OUTSIDE_VIEW) right = s->view.right;
      // A range wholly outside the view (below the text, right of it) draws nothing.
      bool outside = area.top >= text.bottom || area.left >= text.right;
      // Ends the hold set by TN3270_Repaint or TN3270_InvalidateAndPost. It must come before the
      // loop, as DrawRow returns at once while it is 0.
      s->paintingEnabled = 1;
      if (!outside)
        for (int r = top; r >= bottom; --r) TN3270_DrawRow(s, dc, r, left, right - left + 1, false, false);
    }
    RestoreDC(dc, saved);
    // The restore lifted the clip but also undid the font and colours selected since the save, so
    // the DC is prepared again for the status line.
    prepareDc(s, dc);
    TN3270_DrawStatusLine(s, dc);
    if (crossHairs && TN3270_CrossHairsEnabled()) TN3270_DrawCrossHairs(s);
    if (restoreSelection) {
      if (s->selectionShown) {
        RECT r;
        // Drawing the cells removed the inverted marks inside the area. Only that part is inverted
        // again, because a second inversion outside it would erase marks still on the screen.
        if (IntersectRect(&r, &s->selection, &area)) InvertRect(dc, &r);
      }
      for (int i = 0; i < s->region.count; ++i) drawRegionRect(s, dc, s->region.rects[i], &area);
    }
  }
  TN3270_ReleaseDC(s);
  TN3270_ShowCaret(s);
}

int TN3270_OnPaint(HostScreen *s, HDC paintDc, const RECT *rect) {
  if (!s || !s->window) return 0;
  RECT upd;
  // Without an update region there is nothing to paint, and 0 tells the caller so.
  if (!paintDc && !GetUpdateRect(s->window, &upd, FALSE)) return 0;
  PAINTSTRUCT ps{};
  HDC dc = paintDc;
  if (!dc) dc = BeginPaint(s->window, &ps);
  // An explicit rectangle wins; a caller with its own DC but no rectangle gets the whole client
  // area, and a normal paint message gets the update rectangle.
  RECT area = rect ? *rect : (paintDc ? clientRect(s) : ps.rcPaint);
  TN3270_PaintRect(s, nullptr, &area, true, true);
  if (!paintDc) EndPaint(s->window, &ps);
  // paintNow measures the pacing interval from here.
  s->lastPaintMs = steadyMs();
  return 1;
}

void TN3270_Repaint(HostScreen *s) {
  if (!s || !mayDraw(s)) return;
  // Holds back direct row drawing until PaintRect has painted; the invalidated window will show
  // the newest buffer contents anyway.
  s->paintingEnabled = 0;
  RECT r;
  TN3270_GetClientRect(s, s->window, &r);
  InvalidateRect(s->window, &r, FALSE);
  if (paintNow(s)) UpdateWindow(s->window);
}

// Like TN3270_Repaint but without the immediate update, so several changes can share one paint
// message.
void TN3270_InvalidateAndPost(HostScreen *s) {
  if (!s || !mayDraw(s)) return;
  s->paintingEnabled = 0;
  RECT r;
  TN3270_GetClientRect(s, s->window, &r);
  InvalidateRect(s->window, &r, FALSE);
}

// Each point carries a column in x and a row in y; the two may be any opposite corners. With
// 8-pixel cells and view.left 0, columns 5 and 2 give x from 16 to 48, which covers columns 2 to 5
// whole.
void TN3270_RepaintCells(HostScreen *s, POINT first, POINT second) {
  if (!s || !mayDraw(s)) return;
  int x1 = TN3270_ColToX(s, std::clamp<int>(first.x, s->view.left, s->view.right));
  int y1 = TN3270_RowToY(s, std::clamp<int>(first.y, s->view.bottom, s->view.top));
  int x2 = TN3270_ColToX(s, std::clamp<int>(second.x, s->view.left, s->view.right));
  int y2 = TN3270_RowToY(s, std::clamp<int>(second.y, s->view.bottom, s->view.top));
  RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + s->cellWidth, std::max(y1, y2) + s->cellHeight};
  InvalidateRect(s->window, &r, FALSE);
  if (paintNow(s)) UpdateWindow(s->window);
}

namespace detail {
RECT viewPixelRect(HostScreen *s) {
  RECT r{0, 0, 0, 0};
  r.right = (s->view.right - s->view.left + 1) * s->cellWidth;
  // Rows are numbered upwards, so top minus bottom plus one is the row count: rows 23 to 0 at 16
  // pixels give 384, less the overhang.
  r.bottom = (s->view.top - s->view.bottom + 1) * s->cellHeight - s->topOverhang;
  return r;
}
}  // namespace detail

void TN3270_RepaintBorder(HostScreen *s) {
  if (!s || !mayDraw(s)) return;
  RECT cr, v = viewPixelRect(s);
  TN3270_GetClientRect(s, s->window, &cr);
  // The strips overlap in the corner below and right of the text, which does no harm as invalid
  // areas are merged.
  RECT right{v.right, 0, cr.right, cr.bottom}, below{0, v.bottom, cr.right, cr.bottom};
  if (!IsRectEmpty(&right)) InvalidateRect(s->window, &right, TRUE);
  if (!IsRectEmpty(&below)) InvalidateRect(s->window, &below, TRUE);
  UpdateWindow(s->window);
}

HDC TN3270_BeginOffscreenPaint(HostScreen *s) {
  if (!s || !s->window) return nullptr;
  // Calls do not nest: a second begin returns the same DC, and one end finishes the off-screen
  // painting.
  if (s->offscreen) return s->dc;
  HDC win = TN3270_GetDC(s);
  if (!win) return nullptr;
  RECT cr = clientRect(s);
  HDC mem = CreateCompatibleDC(win);
  // An empty client area still asks for 1 by 1. The bitmap is made from the window DC because a
  // new memory DC is monochrome and would give a monochrome bitmap.
  HBITMAP bmp = mem ? CreateCompatibleBitmap(win, std::max<LONG>(1, cr.right), std::max<LONG>(1, cr.bottom)) : nullptr;
  if (!bmp) {
    if (mem) DeleteDC(mem);
    TN3270_ReleaseDC(s);
    return win;
  }
  s->offscreenOld = SelectObject(mem, bmp);
  prepareDc(s, mem);
  // Starts from the present window contents, so parts that are not redrawn survive the copy back
  // at the end.
  BitBlt(mem, 0, 0, cr.right, cr.bottom, win, 0, 0, SRCCOPY);
  s->savedDc = win;
  s->offscreen = bmp;
  // From here code that draws through the record's DC reaches the bitmap. The hold on the window
  // DC is kept until TN3270_EndOffscreenPaint releases it.
  s->dc = mem;
  return mem;
}

void TN3270_EndOffscreenPaint(HostScreen *s) {
  if (!s || !s->offscreen) return;
  RECT cr = clientRect(s);
  HDC mem = s->dc;
  BitBlt(s->savedDc, 0, 0, cr.right, cr.bottom, mem, 0, 0, SRCCOPY);
  // The bitmap must leave the DC before it can be deleted.
  SelectObject(mem, s->offscreenOld);
  DeleteObject(s->offscreen);
  DeleteDC(mem);
  s->offscreen = nullptr;
  s->dc = s->savedDc;
  s->savedDc = nullptr;
  prepareDc(s, s->dc);
  TN3270_ReleaseDC(s);
}

// Resets the drawing colours to the window pair and renews the pens and brush with them, so that
// selectGroup's comparison with dcText and dcBack stays true.
void TN3270_RefreshDCColors(HostScreen *s) {
  if (!s) return;
  s->dcText = s->textColour;
  s->dcBack = s->backColour;
  remakeTextPen(s);
  remakeBackObjects(s);
  if (s->dc) {
    SetTextColor(s->dc, s->dcText);
    SetBkColor(s->dc, s->dcBack);
  }
}

void TN3270_SetBkColor(HostScreen *s, COLORREF c) {
  if (!s) return;
  s->backColour = c;
  TN3270_RefreshDCColors(s);
  TN3270_Repaint(s);
}

void TN3270_SetTextColor(HostScreen *s, COLORREF c) {
  if (!s) return;
  // The given colour counts only in custom colour mode; otherwise the system's window text colour
  // is taken.
  s->textColour = s->customColours ? c : GetSysColor(COLOR_WINDOWTEXT);
  TN3270_RefreshDCColors(s);
  TN3270_Repaint(s);
}

void TN3270_SetBorderColor(HostScreen *s, COLORREF c) {
  if (!s) return;
  // The value is kept as scrollbackBack, which selectGroup also uses as the background of
  // scroll-back rows.
  s->scrollbackBack = s->customColours ? c : GetSysColor(COLOR_WINDOW);
  TN3270_RepaintBorder(s);
}

void TN3270_SetBorderStyle(HostScreen *s, int value) {
  if (!s) return;
  s->borderStyle = value;
  TN3270_RepaintBorder(s);
}

void TN3270_SetOutlineColor(HostScreen *s, COLORREF c) {
  if (!s) return;
  // Kept as scrollbackText, the text colour of scroll-back rows, whether or not custom colours are
  // on.
  s->scrollbackText = c;
  TN3270_Repaint(s);
  TN3270_RepaintBorder(s);
}

void TN3270_UseCustomColors(HostScreen *s, int on) {
  if (!s) return;
  s->customColours = on;
  // Switching on leaves the present colours until a setter changes them; switching off puts all
  // four back to the system colours. No repaint is started here.
  if (!on) {
    s->backColour = s->scrollbackBack = GetSysColor(COLOR_WINDOW);
    s->textColour = s->scrollbackText = GetSysColor(COLOR_WINDOWTEXT);
    TN3270_RefreshDCColors(s);
  }
}

void TN3270_SetTextAttr(HostScreen *s, int bits) {
  // The mask holds the attribute to seven bits. The top bit is left out because stored cells keep
  // their own run-start mark apart from the text attribute.
  if (s) s->textAttribute = static_cast<uint8_t>(bits & 0x7F);
}
void TN3270_AddTextAttr(HostScreen *s, int bits) {
  if (s) s->textAttribute = static_cast<uint8_t>(s->textAttribute | (bits & 0x7F));
}
void TN3270_ClearTextAttr(HostScreen *s, int bits) {
  // Clears just the given bits: 0x05 with bits 0x04 leaves 0x01.
  if (s) s->textAttribute = static_cast<uint8_t>(s->textAttribute & ~(bits & 0x7F));
}

// Gives cells their own colours through a colour run and draws them at once. Returns 1 when a run
// was inserted, 0 for a count or position that is refused.
int TN3270_SetCellAttributes(HostScreen *s, int row, int column, int count, COLORREF text, COLORREF back) {
  if (!s || count == 0) return 0;
  if (count < 0 || row < 0 || row >= s->bufferRows || column < 0 || column > s->lastCol) return 0;
  // Cut at the last screen column: column 75 with count 10 and lastCol 79 leaves 5 cells.
  count = std::min(count, s->lastCol + 1 - column);
  DisplayRun r;
  r.column = static_cast<int16_t>(column);
  r.flags = RUN_COLOUR;
  r.length = count;
  r.text = text;
  r.background = back;
  TN3270_InsertRun(s, row, r);
  if (mayDraw(s)) TN3270_DrawRow(s, nullptr, row, column, count, true, true);
  return 1;
}

// Takes the colours of colour runs off a range of cells and leaves their fonts alone; the cells
// fall back to the window or scroll-back colours.
void TN3270_SetRowAttributes(HostScreen *s, int row, int column, int count) {
  if (!s || count <= 0 || s->bufferRows <= 0) return;
  row = std::clamp(row, 0, s->lastBufferRow);
  if (s->runs[row].empty() || column < 0 || column >= BUFFER_COLUMNS) return;
  int end = std::min(BUFFER_COLUMNS, column + count);
  // Cut the runs at both ends so that colours outside the range stay where they are.
  if (end < BUFFER_COLUMNS) splitAt(s, row, end);
  splitAt(s, row, column);
  for (DisplayRun &r : s->runs[row])
    if (r.column >= column && r.column < end) {
      r.flags &= ~RUN_COLOUR;
      r.length = 0;
    }
  // Runs that lost their colour, and the cuts made above, may now change nothing; this drops them.
  normalizeRow(s, row);
  // The range may reach past the last screen column into the rest of the buffer row; only the
  // screen part is drawn.
  if (mayDraw(s) && column <= s->lastCol)
    TN3270_DrawRow(s, nullptr, row, column, std::min(end, s->lastCol + 1) - column, true, true);
}

}  // namespace ite
