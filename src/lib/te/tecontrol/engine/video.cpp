// Video output: text runs drawn with per-cell advances, jump scroll, repainting from the buffer,
// background fills and the caret.
#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/ui/window.h"
#include "te/tecontrol/engine/engine.h"
#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"
#include "util/winwrap.h"

namespace {

bool on(const TESession *s) { return s && s->vid.outputOn; }
int screenLastRow(const TESession *s) { return s->rows - 1; }

void caretFromCursor(TESession *s) { vidCaretFromCursor(s); }

COLORREF backgroundColour(TESession *s) { return s->screenReverse ? s->vid.fgRGB : s->vid.bgRGB; }
COLORREF textColour(TESession *s) { return s->screenReverse ? s->vid.bgRGB : s->vid.fgRGB; }
// The palette index a cell of this drawing value shows behind its text: its background, or its
// foreground while the whole screen is reversed (DECSCNM), as the runs are drawn then. Blank
// cells and the margin are filled with it, so they turn with the text.
int shownBackground(const TESession *s, uint32_t phys) {
  return static_cast<int>((phys >> (s->screenReverse ? 24 : 28)) & 0xF);
}

void fillPixels(TESession *s, HDC dc, RECT r, COLORREF colour) {
  if (IsRectEmpty(&r)) return;
  // The background's brush serves when it has the colour: making and dropping a brush costs
  // more than the fill of a few cells (a key's echo).
  if (s && s->vid.bgBrush && s->vid.bgBrushRGB == colour) {
    FillRect(dc, &r, s->vid.bgBrush);
    return;
  }
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Window pixels of a band of cell rows (full window width).
RECT rowBand(TESession *s, int from, int to, int col) {
  RECT r{col * s->vid.cellWidth, from * s->vid.cellHeight, s->vid.winCols * s->vid.cellWidth,
         (to + 1) * s->vid.cellHeight};
  vidCursorRect(s, &r, 1, 0);
  return r;
}

// ---- damage -------------------------------------------------------------------------------------
// Neither a window nor a painter's context: whatever is drawn goes nowhere. Output still keeps
// the video cursor, the attribute and the run as drawing does; only the glyph of each cell,
// which nothing would show, is not chosen once a font is (the first output loads the fonts, as
// it does for a window). A surface met later paints from the cells.
bool blind(const TESession *s) { return !s->vid.hwnd && !s->vid.paintDC && s->vid.curSlot >= 0; }
int gridRows(const TESession *s) { return std::clamp(s->rows + s->statusRows, 0, TE_MAX_ROWS + 1); }

void noteDamage(TESession *s) {
  TEVideo &v = s->vid;
  // A shown selection is inverted over the painted pixels: it goes before they change.
  if (v.selShown) TESelectClear(s);
  // The cell size follows the fonts, which drawing loads with the first glyph: they are
  // loaded with the first output instead, as the window would have drawn it.
  if (v.nFonts == 0) vidDetermineFont(s, 0);
  if (!v.damaged) {
    v.damaged = 1;
    // The data road paints at its end; this asks the window for a paint when output came
    // from elsewhere (a script, a key's local echo).
    PostMessage(v.hwnd, TE_WM_PAINTDAMAGE, 0, 0);
  }
}

void damageRows(TESession *s, int from, int to) {
  noteDamage(s);
  // The frame paints everything anew already: no row needs a mark of its own.
  if (s->vid.dirtyAll) return;
  from = std::max(0, from);
  to = std::min(to, gridRows(s) - 1);
  if (from <= to) std::memset(s->vid.dirtyRows + from, 1, static_cast<size_t>(to - from + 1));
}

// Cells col..col+count-1 of one row changed: only they (and the run they belong to) are painted
// again, unless the whole row is dirty already.
__attribute__((noinline)) void markCells(TESession *s, int row, int col, int count);
inline void damageCells(TESession *s, int row, int col, int count) {
  // Output in a flood lands on rows that are dirty whole already (a scroll made them so): that
  // test comes first, behind the bounds, and the marking goes out of the way.
  if (static_cast<unsigned>(row) >= static_cast<unsigned>(gridRows(s)) || s->vid.dirtyRows[row] == 1 || count <= 0 ||
      s->vid.dirtyAll)
    return;
  markCells(s, row, col, count);
}
void markCells(TESession *s, int row, int col, int count) {
  TEVideo &v = s->vid;
  noteDamage(s);
  const int from = std::clamp(col, 0, TE_MAX_COLS), to = std::clamp(col + count, 0, TE_MAX_COLS);
  if (v.dirtyRows[row] == 0) {
    v.dirtyRows[row] = 2;
    v.dirtyFrom[row] = static_cast<uint16_t>(from);
    v.dirtyTo[row] = static_cast<uint16_t>(to);
  } else {
    v.dirtyFrom[row] = static_cast<uint16_t>(std::min<int>(v.dirtyFrom[row], from));
    v.dirtyTo[row] = static_cast<uint16_t>(std::max<int>(v.dirtyTo[row], to));
  }
}
}  // namespace

void vidMarkRunOf(TESession *s, int row, int col, int count) {
  damageCells(s, row, col, count);
  s->vid.col = col + count;
}

namespace {

void damageAll(TESession *s) {
  noteDamage(s);
  s->vid.dirtyAll = 1;
  s->vid.pendingScroll = 0;
}

// The pixel copy of the counted scroll, made when the frame is painted.
void moveCountedScroll(TESession *s) {
  TEVideo &v = s->vid;
  if (v.pendingScroll > 0 && !v.dirtyAll) {
    RECT band{0, v.scrollTop * v.cellHeight, v.winCols * v.cellWidth, (v.scrollBottom + 1) * v.cellHeight};
    OffsetRect(&band, v.originX, v.originY);
    ScrollWindowEx(v.hwnd, 0, -v.pendingScroll * v.cellHeight, &band, &band, nullptr, nullptr, 0);
  }
  v.pendingScroll = 0;
}

// Full-width rows top..bottom moved up by count: their pixels move with one copy later, their
// dirty marks move now and the rows that came in are dirty.
void damageScroll(TESession *s, int top, int bottom, int count) {
  TEVideo &v = s->vid;
  noteDamage(s);
  if (v.dirtyAll) return;
  top = std::max(0, top);
  bottom = std::min(bottom, gridRows(s) - 1);
  // A flood scrolls the same band with every line: once all of it is to be painted anew, the
  // line feeds that follow until the paint have nothing to move.
  if (v.bandDirty && v.scrollTop == top && v.scrollBottom == bottom) return;
  const int rows = bottom - top + 1;
  if (rows <= 0) return;
  if (v.pendingScroll > 0 && (v.scrollTop != top || v.scrollBottom != bottom)) {
    if (!plat::windowOnScreen(v.hwnd)) {
      // Nobody sees the window: no pixels move; it is painted whole when it is seen again.
      v.dirtyAll = 1;
      v.pendingScroll = 0;
      return;
    }
    // Another band scrolls now: the rows of the one counted so far are painted again from the
    // screen instead of being moved. Output that scrolls a region and the whole screen in turn
    // would otherwise copy the band's pixels at every change; this way the frame paints each
    // of those rows once.
    std::memset(v.dirtyRows + v.scrollTop, 1, static_cast<size_t>(v.scrollBottom - v.scrollTop + 1));
    v.pendingScroll = 0;
  }
  // Column spans do not move with the marks: a partly dirty row of the band is painted whole.
  for (int r = top; r <= bottom; ++r)
    if (v.dirtyRows[r] == 2) v.dirtyRows[r] = 1;
  v.bandDirty = 0;
  v.scrollTop = top;
  v.scrollBottom = bottom;
  if (count >= rows || v.pendingScroll + count >= rows) {
    // Everything scrolled off: no copy, every row of the band is painted anew.
    v.pendingScroll = 0;
    for (int r = top; r <= bottom; ++r) v.dirtyRows[r] = 1;
    v.bandDirty = 1;
    return;
  }
  std::memmove(v.dirtyRows + top, v.dirtyRows + top + count, static_cast<size_t>(rows - count));
  std::memset(v.dirtyRows + bottom + 1 - count, 1, static_cast<size_t>(count));
  v.pendingScroll += count;
}

}  // namespace

namespace {
void outCell(TESession *s, uint32_t attr, uint32_t unicode);
}  // namespace

int vidRecording(const TESession *s) { return s && s->vid.outputOn && vidRecords(s) ? 1 : 0; }

namespace {
// Drawn now: what emDrawCell does for each cell, with no overlay cell to draw instead, in one
// loop (the attribute is selected by the first, the video cursor moved where a wide glyph or
// the row's end left it elsewhere). Out of line: the span recorded for the frame, which floods
// take, then saves no registers for it.
__attribute__((noinline)) void drawCellsNow(TESession *s, int row, int col, int count) {
  TEVideo &v = s->vid;
  const TECell *cells = s->rowPtr[row] + col;
  for (int k = 0; k < count; ++k) {
    const TECell cell = cells[k];
    if (v.row != row || v.col != col + k) vidGotoXY(s, row, col + k);
    if ((cell & kVidDrawBits) != v.lastDrawAttr) vidUseDrawAttr(s, cell);
    outCell(s, TECellAttr(cell), TECellUnicode(cell));
  }
}
}  // namespace

int vidRecordCells(TESession *s, int row, int col, int count, TECell first) {
  TEVideo &v = s->vid;
  if (!on(s) || count <= 0) return 0;
  // Looked at once: the engine hands over every span of host text.
  const bool records = vidRecords(s);
  if (!records && !s->overlay && row >= 0 && row <= TE_MAX_ROWS && s->rowPtr[row] && col >= 0 &&
      col + count <= s->cols) {
    drawCellsNow(s, row, col, count);
    return 1;
  }
  if (!records || v.row != row || v.col != col || v.pendingNewline) return 0;
  const int width = vidLineWidth(s);
  if (col + count >= width) return 0;
  // What drawing the cells one by one does while recording: the attribute once, the row marked,
  // the video cursor moved on.
  const uint64_t a = first & kVidDrawBits;
  if (a != v.lastDrawAttr) vidUseDrawAttr(s, first);
  if (v.caretMoved) {
    caretFromCursor(s);
    v.caretMoved = 0;
  }
  damageCells(s, row, col, count);
  v.col = col + count;
  return 1;
}

int vidRecordAtCursor(TESession *s, int count) {
  TEVideo &v = s->vid;
  if (!on(s) || count <= 0 || !vidRecords(s) || v.pendingNewline) return 0;
  const int width = vidLineWidth(s);
  count = std::min(count, width - 1 - v.col);
  if (count <= 0) return 0;
  // What putGlyph does for each of them while recording.
  if (v.caretMoved) {
    caretFromCursor(s);
    v.caretMoved = 0;
  }
  damageCells(s, v.row, v.col, count);
  v.col += count;
  return count;
}

void vidSetDeferred(TESession *s, int on) {
  if (!on) vidPaintDamage(s);
  s->vid.deferred = on ? 1 : 0;
}

void vidPaintFrame(TESession *s) {
  if (s && s->vid.damaged && GetTickCount() - s->vid.lastPaintTick >= 16) vidPaintDamage(s);
}

bool vidQuietStart(TESession *s) {
  TEVideo &v = s->vid;
  // Only the frame paints the window, and it paints all of it: nothing is gathered to draw
  // first, no selection is inverted over the pixels, the first paint (which loads the fonts) is
  // done, and no character delay lets the window paint in the middle of the block.
  if (!v.outputOn || !v.dirtyAll || !v.damaged || !vidRecords(s) || v.runLen != 0 || v.selShown ||
      v.paintedMargin < 0 || s->CDelay > 0 || s->redrawRunning)
    return false;
  v.outputOn = 0;
  v.quiet = 1;
  return true;
}

void vidQuietEnd(TESession *s) {
  TEVideo &v = s->vid;
  if (!v.quiet) return;  // the host turned its output off or on meanwhile
  v.quiet = 0;
  v.outputOn = 1;
  // The attribute the drawing would have selected last is not known: the next run selects its own.
  v.lastDrawAttr = ~0ull;
  vidGotoXY(s, s->curRow, s->curCol);
}

void vidSetOutput(TESession *s, bool on) {
  s->vid.quiet = 0;
  s->vid.outputOn = on ? 1 : 0;
  if (on) vidRedrawScreen(s);
}

namespace {
// How many cells to each side of a changed one a glyph of a run may reach into (a slanted or
// emboldened face, the second strike): cells that far out are drawn again, clipped away.
constexpr int kGlyphReachCells = 2;

// Paints the changed columns of one row, and the cell on each side, as a full repaint leaves
// them: the band in the margin colour, then the cells from a little before to a little after,
// clipped to the changed pixels. A run of a full repaint that starts further left draws the
// same cells at the same places, so the pixels inside the clip are the same. Rows whose pixels
// do not follow their cells one by one (double-size lines, double-byte text) are left to the
// whole-row paint: false.
bool paintCellSpan(TESession *s, HDC dc, const RECT &client, int row) {
  TEVideo &v = s->vid;
  if (!s->rowPtr[row] || s->lineAttr[row] || s->overlay || v.bgPicture || (v.MBMode & 0xF0) || s->cols <= 0)
    return false;
  const int cols = std::min(s->cols, TE_MAX_COLS);
  // The cells on both sides are painted too: what a changed glyph drew into them goes.
  const int from = std::clamp(v.dirtyFrom[row] - 1, 0, cols), to = std::min<int>(v.dirtyTo[row] + 1, cols);
  if (from >= to) return true;
  const int top = v.originY + row * v.cellHeight;
  RECT band{from == 0 ? client.left : v.originX + from * v.cellWidth, top,
            to >= cols ? client.right : v.originX + to * v.cellWidth, top + v.cellHeight};
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
  fillPixels(s, dc, band, s->palette[v.marginColor]);
  const int drawFrom = std::max(0, from - kGlyphReachCells), drawTo = std::min(cols, to + kGlyphReachCells);
  vidRedrawRegion(s, row, drawFrom, row + 1, drawTo, 1, 0);
  // Blinking cells in their hidden phase stay hidden.
  if (s->blinkRunning && (s->blinkCounter & 1))
    vidBlinkCells(s, row, drawFrom, row + 1, drawTo, s->blinkCounter);
  RestoreDC(dc, saved);
  return true;
}
}  // namespace

void vidPaintDamage(TESession *s) {
  if (!s) return;
  TEVideo &v = s->vid;
  if (!v.damaged || v.painting || v.paintDC || !v.outputOn || !v.hwnd || s->redrawRunning) return;
  // A window nobody sees keeps its damage: showing it again asks for a paint, which paints it.
  if (!plat::windowOnScreen(v.hwnd)) return;
  v.painting = 1;
  vidHideCaret(s);
  const int shown = gridRows(s);
  moveCountedScroll(s);
  // Rows are painted as a full repaint paints them: the band in the margin colour, then the
  // cells that differ from it. A changed margin colour changes every blank: all is painted.
  TECell lastCell = scrGetCell(s, s->cols - 1, s->rows - 1);
  const uint32_t phys = vidDrawValue(s, TECellAttr(lastCell) ? TECellAttr(lastCell) : emEraseCell(s));
  const int margin = shownBackground(s, phys);
  if (v.dirtyAll || margin != v.paintedMargin) {
    vidRedrawScreen(s);
  } else {
    v.marginColor = margin;
    RECT client{0, 0, 0, 0};
    GetClientRect(v.hwnd, &client);
    HDC dc = vidGetDC(s);
    // Every run of the paint draws into this one context.
    v.paintDC = dc;
    for (int r = 0; r < shown && dc;) {
      if (!v.dirtyRows[r] || (v.dirtyRows[r] == 2 && paintCellSpan(s, dc, client, r))) {
        ++r;
        continue;
      }
      int e = r;
      while (e + 1 < shown && v.dirtyRows[e + 1] == 1) ++e;
      RECT band{client.left, v.originY + r * v.cellHeight, client.right, v.originY + (e + 1) * v.cellHeight};
      fillPixels(s, dc, band, s->palette[margin]);
      vidRedrawRegion(s, r, 0, e + 1, s->cols, 1, 0);
      // Blinking cells in their hidden phase stay hidden.
      if (s->blinkRunning && (s->blinkCounter & 1)) vidBlinkCells(s, r, 0, e + 1, s->cols, s->blinkCounter);
      r = e + 1;
    }
    v.paintDC = nullptr;
    vidReleaseDC(s, dc);
  }
  v.paintedMargin = v.marginColor;
  std::memset(v.dirtyRows, 0, sizeof v.dirtyRows);
  v.dirtyAll = 0;
  v.pendingScroll = 0;
  v.bandDirty = 0;
  v.damaged = 0;
  v.painting = 0;
  v.caretMoved = 1;
  v.lastPaintTick = GetTickCount();
}

void vidDropDamage(TESession *s) {
  TEVideo &v = s->vid;
  if (!v.damaged) return;
  std::memset(v.dirtyRows, 0, sizeof v.dirtyRows);
  v.dirtyAll = 0;
  v.pendingScroll = 0;
  v.bandDirty = 0;
  v.damaged = 0;
}

HDC vidGetDC(TESession *s) {
  if (s->vid.paintDC) return s->vid.paintDC;
  return s->vid.hwnd ? GetDC(s->vid.hwnd) : nullptr;
}

void vidReleaseDC(TESession *s, HDC dc) {
  if (dc && dc != s->vid.paintDC) ReleaseDC(s->vid.hwnd, dc);
}

void vidInit(TESession *s, HWND hwnd) {
  TEVideo &v = s->vid;
  v.hwnd = hwnd;
  v.winCols = 80;
  v.winRows = 25;
  s->statusRows = 0;
  v.cursorShape = 3;
  v.caretVisible = 1;
  v.caretBlinkTime = GetCaretBlinkTime();
  v.lastDrawAttr = ~0ull;
  v.lastPhysValue = 0xFFFFFFFFu;
  v.lastColorByte = -1;
  v.curSlot = -1;
  v.curFont = nullptr;
  v.nominalWidth = 8;
  v.cellWidth = 8;
  v.cellHeight = 13;
  for (int &a : v.advances) a = v.cellWidth;
  s->jumpScroll = 10;
  v.jumpMax = 10;
  v.jumpCount = 0;
  v.jumpControls = 0;
  v.runLen = 0;
  v.runBlind = 0;
  if (!v.keyQueue.buffer) IntRingInit(&v.keyQueue, 4096);
  v.fgRGB = s->palette[0];
  v.bgRGB = s->palette[7];
  if (v.bgBrush) DeleteObject(v.bgBrush);
  if (v.pen) DeleteObject(v.pen);
  v.bgBrush = CreateSolidBrush(v.bgRGB);
  v.bgBrushRGB = CLR_INVALID;  // the window background is set with the first attribute
  v.pen = nullptr;             // made for the foreground colour when something draws with it
  v.bgPicture = nullptr;
  v.WindowsLookandFeel = v.SolidLineDraw = v.ChiseledLineDraw = v.ChiseledSelection = 0;
  vidSelectFont(s, 0);
  v.outputOn = 1;
}

namespace {
inline void queueGlyph(TESession *s, int glyph) {
  TEVideo &v = s->vid;
  if (v.runLen >= TE_RUN_MAX) vidFlush(s);
  if (v.runLen == 0) {
    v.runStartX = v.caretX;
    v.runStartY = v.caretY;
  }
  v.run[v.runLen] = static_cast<WCHAR>(glyph);
  v.runCtl[v.runLen] = 0;
  ++v.runLen;
}
}  // namespace

void vidQueueChar(int glyph, TESession *s) { queueGlyph(s, glyph); }

namespace {
void queueControl(TESession *s, int ctl) {
  TEVideo &v = s->vid;
  if (v.runLen >= TE_RUN_MAX) vidFlush(s);
  if (v.runLen == 0) {
    v.runStartX = v.caretX;
    v.runStartY = v.caretY;
  }
  v.run[v.runLen] = 0;
  v.runCtl[v.runLen] = static_cast<uint8_t>(ctl);
  ++v.runLen;
  v.jumpControls = 1;
}

bool jumpOn(const TESession *s) { return s->vid.jumpMax > 0; }

// The newline a glyph at the last column left pending, taken before the next glyph.
__attribute__((noinline)) void newlineBeforeGlyph(TESession *s) {
  TEVideo &v = s->vid;
  vidFlush(s);
  v.pendingNewline = 0;
  v.col = 0;
  vidNewLine(s);
}
// Before a glyph: the caret follows a moved cursor, and a pending newline is taken.
inline void beforeGlyph(TESession *s) {
  TEVideo &v = s->vid;
  if (v.caretMoved) {
    caretFromCursor(s);
    v.caretMoved = 0;
  }
  if (v.pendingNewline) [[unlikely]]
    newlineBeforeGlyph(s);
}
// After a glyph cellsWide cells wide: the column advances, or a newline is left pending at the
// window's (or the margin's) last column.
inline void afterGlyph(TESession *s, int cellsWide) {
  TEVideo &v = s->vid;
  const int width = vidLineWidth(s);
  if (v.col + cellsWide >= width) {
    v.pendingNewline = 1;
    v.col = std::max(0, width - 1);
  } else {
    v.col += cellsWide;
  }
}
// What putGlyph does for a glyph cellsWide cells wide while recording: the cells are marked
// instead of drawn. Neither the flush nor the new line beforeGlyph may make changes whether
// output is recorded. Host output that the families draw cell by cell (controls shown as cells,
// characters at addressed places) comes here without choosing a glyph, which the paint does.
inline void recordGlyph(TESession *s, int cellsWide) {
  beforeGlyph(s);
  damageCells(s, s->vid.row, s->vid.col, cellsWide);
  afterGlyph(s, cellsWide);
}

// A drawable glyph at the video cursor: advances the column and appends to the run.
void putGlyph(TESession *s, int glyph, int cellsWide, bool unchosen) {
  if (vidRecords(s)) {
    recordGlyph(s, cellsWide);
    return;
  }
  TEVideo &v = s->vid;
  beforeGlyph(s);
  if (v.runLen == 0) caretFromCursor(s);
  queueGlyph(s, glyph);
  if (unchosen) v.runBlind = 1;
  afterGlyph(s, cellsWide);
}

// How many cells the glyph of a cell takes: two for a wide character held by its code point, one
// for anything else (a blank and a space go out as the space glyph).
inline int cellGlyphWidth(uint32_t attr, uint32_t unicode) {
  if (attr & TE_BLANK) return 1;
  const uint32_t u = unicode & TE_UNI_MASK;
  return (attr & TE_CHAR_MASK) == 0 && u && CharCellWidth(static_cast<int32_t>(u)) == 2 ? 2 : 1;
}

// vidOutCell with the output on: a blank or a space goes out as the space glyph, one cell wide.
void outCell(TESession *s, uint32_t attr, uint32_t unicode) {
  if (vidRecords(s)) {
    recordGlyph(s, cellGlyphWidth(attr, unicode));
    return;
  }
  if (attr & TE_BLANK) attr = (attr & ~TE_CHAR_MASK) | 544, unicode = 0;
  if ((attr & TE_CHAR_MASK) == ' ') attr = (attr & ~TE_CHAR_MASK) | 544;
  const bool unchosen = blind(s);
  int glyph = unchosen ? 0 : vidMapGlyph(s, attr, unicode);
  putGlyph(s, glyph, cellGlyphWidth(attr, unicode), unchosen);
}
}  // namespace

void vidOutChar(TESession *s, uint32_t attr, uint32_t unicode) {
  if (!on(s) || (attr == 0 && unicode == 0)) return;
  TEVideo &v = s->vid;
  uint32_t code = attr & TE_CHAR_MASK;
  if (code == 0 && (unicode & TE_UNI_MASK)) {
    const bool unchosen = blind(s);
    int glyph = vidRecords(s) || unchosen ? 0 : vidMapGlyph(s, attr, unicode);
    putGlyph(s, glyph, CharCellWidth(static_cast<int32_t>(unicode & TE_UNI_MASK)) == 2 ? 2 : 1, unchosen);
    return;
  }
  switch (code) {
    case 7:
      vidFlush(s);
      if (!v.SilenceBEL) MessageBeep(MB_OK);
      return;
    case 8:
      v.pendingNewline = 0;
      vidFlush(s);
      if (v.col > 0) --v.col;
      caretFromCursor(s);
      return;
    case 9:
      if (jumpOn(s) && v.row == screenLastRow(s) && v.runLen > 0) {
        queueControl(s, 9);
        v.col = std::min((v.col / 8 + 1) * 8, v.winCols - 1);
      } else {
        vidFlush(s);
        v.col = std::min((v.col / 8 + 1) * 8, v.winCols - 1);
        caretFromCursor(s);
      }
      return;
    case 10:
      v.pendingNewline = 0;
      if (vidRecords(s)) {
        vidNewLine(s);  // counted, painted with the frame
      } else if (jumpOn(s) && v.row == screenLastRow(s)) {
        // A full gathering is drawn first; this line feed starts the next one.
        if (v.jumpCount >= v.jumpMax) vidFlush(s);
        queueControl(s, 10);
        ++v.jumpCount;
      } else {
        vidFlush(s);
        vidNewLine(s);
      }
      return;
    case 13:
      v.pendingNewline = 0;
      if (jumpOn(s) && v.row == screenLastRow(s) && v.runLen > 0) {
        queueControl(s, 13);
        v.col = 0;
      } else {
        vidFlush(s);
        v.col = 0;
        caretFromCursor(s);
      }
      return;
    case 127:
      return;
    default:
      break;
  }
  vidOutCell(s, attr, unicode);
}

void vidOutCell(TESession *s, uint32_t attr, uint32_t unicode) {
  if (on(s)) outCell(s, attr, unicode);
}

void vidDamageStoredCellsOf(TESession *s, int row, int col, int count) {
  if (on(s) && vidRecords(s)) damageCells(s, row, col, count);
}

int vidRecordCell(TESession *s, TECell cell) {
  if (!on(s) || !vidRecords(s)) return 0;
  recordGlyph(s, cellGlyphWidth(TECellAttr(cell), TECellUnicode(cell)));
  return 1;
}

void vidFlush(TESession *s) {
  TEVideo &v = s->vid;
  if (v.runLen == 0) return;
  if (vidRecords(s)) {
    // A run gathered before recording began: the buffer holds it, the paint shows it.
    v.runLen = 0;
    v.runBlind = 0;
    v.jumpCount = 0;
    v.jumpControls = 0;
    damageAll(s);
    return;
  }
  if (v.selShown) TESelectClear(s);
  vidHideCaret(s);
  int n = v.runLen;
  v.runLen = 0;  // drawing below may select fonts; a nested flush finds nothing
  // A run queued with nothing to draw on has no glyphs: a painter's context that came since
  // paints the cells themselves.
  const bool draws = !v.runBlind;
  v.runBlind = 0;
  bool scrolled = false;
  if (v.jumpControls) {
    int count = v.jumpCount;
    if (count > 0) {
      vidInvalidateRows(s, count, 0, screenLastRow(s));
      scrolled = true;
    }
    int x = v.runStartX, y = v.runStartY - count * v.cellHeight;
    int i = 0;
    while (i < n) {
      int j = i;
      while (j < n && v.runCtl[j] == 0) ++j;
      if (j > i && !v.bgPicture && draws) {
        int saveX = v.caretX, saveY = v.caretY;
        v.caretX = x, v.caretY = y;
        vidDrawRun(s, v.run + i, j - i);
        for (int k = i; k < j; ++k) x += v.cellWidth;
        v.caretX = saveX, v.caretY = saveY;
      } else {
        for (int k = i; k < j; ++k) x += v.cellWidth;
      }
      if (j < n) {
        switch (v.runCtl[j]) {
          case 9:
            x = std::min((x / v.cellWidth / 8 + 1) * 8, v.winCols - 1) * v.cellWidth;
            break;
          case 10:
            y += v.cellHeight;
            break;
          case 13:
            x = 0;
            break;
          case 1:
            x = v.run[j] * v.cellWidth;
            break;
          default:
            break;
        }
      }
      i = j + 1;
    }
    v.jumpCount = 0;
    v.jumpControls = 0;
  } else {
    int saveX = v.caretX, saveY = v.caretY;
    v.caretX = v.runStartX, v.caretY = v.runStartY;
    if (draws) vidDrawRun(s, v.run, n);
    v.caretX = saveX, v.caretY = saveY;
  }
  caretFromCursor(s);
  v.caretMoved = 1;
  if (scrolled && s->overlay) vidRefreshOverlay(s);
}

void vidDrawRun(TESession *s, const WCHAR *glyphs, int count) {
  TEVideo &v = s->vid;
  if (count <= 0) return;
  HDC dc = vidGetDC(s);
  if (!dc) return;
  int la = s->lineAttr[std::clamp(v.row, 0, TE_MAX_ROWS)] & 0x0F;
  bool dblHeight = la == 2 || la == 3;
  bool bottomHalf = la == 3;
  INT adv[TE_RUN_MAX];
  int width = 0;
  for (int i = 0; i < count; ++i) {
    int cw = v.curSlot != TE_LINEDRAW_FONT && CharCellWidth(glyphs[i]) == 2 ? 2 : 1;
    adv[i] = cw * v.cellWidth;
    width += adv[i];
  }
  int x = v.caretX + v.originX, y = v.caretY + v.originY;
  RECT rect{x, y, x + width, y + v.cellHeight};
  int ty = bottomHalf ? y - v.cellHeight : y;
  vidTextOut(s, dc, x, ty, &rect, glyphs, count, adv, 2);
  if (v.physBits & PA_DOUBLE_STRIKE) vidTextOut(s, dc, x + 1, ty, &rect, glyphs, count, adv, 1);
  if ((v.physBits & (PA_UNDERLINE | PA_STRIKE_THROUGH)) && !(dblHeight && !bottomHalf)) {
    HPEN pen = CreatePen(PS_SOLID, 1, textColour(s));
    HGDIOBJ old = SelectObject(dc, pen);
    if (v.physBits & PA_UNDERLINE) {
      int uy = y + v.cellHeight - 1;
      MoveToEx(dc, x, uy, nullptr);
      LineTo(dc, x + width, uy);
    }
    if (v.physBits & PA_STRIKE_THROUGH) {
      int sy = y + v.cellHeight / 2;
      MoveToEx(dc, x, sy, nullptr);
      LineTo(dc, x + width, sy);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  vidReleaseDC(s, dc);
}

void vidTextOut(TESession *s, HDC dc, int x, int y, const RECT *rect, const WCHAR *glyphs, int count,
                const INT *widths, int mode) {
  TEVideo &v = s->vid;
  SetTextColor(dc, textColour(s));
  if (v.curSlot == TE_LINEDRAW_FONT) {
    vidDrawGraphicRun(s, dc, x, y, rect, glyphs, count, mode);
    return;
  }
  if (v.curFont) SelectObject(dc, v.curFont);
  UINT opts = 0;
  if (mode == 2 && !v.bgPicture) {
    SetBkColor(dc, backgroundColour(s));
    SetBkMode(dc, OPAQUE);
    opts = ETO_OPAQUE | ETO_CLIPPED;
  } else {
    SetBkMode(dc, TRANSPARENT);
    if (v.bgPicture && v.bgDC && rect)
      BitBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, v.bgDC,
             rect->left, rect->top, SRCCOPY);
  }
  if (v.MBMode & 0xF0) {
    // Double-byte host text: a lead byte pairs with the next byte into one character two cells
    // wide; a pair that converts to nothing is not drawn.
    int kind = v.MBMode & 0xF;
    int lead = kind == 4 ? 129 : 161;
    WCHAR out[TE_RUN_MAX];
    INT adv[TE_RUN_MAX];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      int b = glyphs[i];
      if (b >= lead && b < 256 && i + 1 < count) {
        int pair = (b << 8) | (glyphs[i + 1] & 0xFF);
        WORD *tab = kind == 2   ? GetGB2312ToUnicodeTable()
                    : kind == 3 ? GetSJISToUnicodeTable()
                                : GetBig5ToUnicodeTable();
        int idx = kind == 2 ? (pair & ~0x8080) : pair;
        WCHAR u = tab && idx >= 0 && idx < 65536 ? tab[idx] : 0;
        int w2 = (widths ? widths[i] + widths[i + 1] : 2 * v.cellWidth);
        if (u) {
          out[n] = u;
          adv[n++] = w2;
        } else if (n > 0) {
          adv[n - 1] += w2;
        } else {
          x += w2;
        }
        ++i;
      } else {
        out[n] = static_cast<WCHAR>(b);
        adv[n++] = widths ? widths[i] : v.cellWidth;
      }
    }
    vidUnicodeTextOut(s, dc, x, y, opts, rect, out, n, adv);
    return;
  }
  vidUnicodeTextOut(s, dc, x, y, opts, rect, glyphs, count, widths);
}

BOOL vidUnicodeTextOut(TESession *, HDC dc, int x, int y, UINT options, const RECT *rect, const WCHAR *glyphs,
                       int count, const INT *widths) {
  if (ExtTextOutW(dc, x, y, options, rect, glyphs, static_cast<UINT>(count), widths)) return TRUE;
  TraceLog(0x80, "%s: text draw failed %d\n", "vidUnicodeTextOut", static_cast<int>(plat::lastError()));
  if (ExtTextOutW(dc, x, y, options, rect, glyphs, static_cast<UINT>(count), widths)) return TRUE;
  TraceLog(0xC0, "%s: two text draws failed in succession\n", "vidUnicodeTextOut");
  return FALSE;
}

void vidDrawGraphicRun(TESession *s, HDC dc, int x, int y, const RECT *rect, const WCHAR *glyphs, int count,
                       int mode) {
  TEVideo &v = s->vid;
  if (mode == 2 && rect) fillPixels(s, dc, *rect, backgroundColour(s));
  for (int i = 0; i < count; ++i)
    vidDrawGraphicChar(s, dc, x + i * v.cellWidth, y, v.cellWidth, v.cellHeight, glyphs[i]);
}

void vidGotoXY(TESession *s, int row, int col) {
  if (!on(s)) return;
  TEVideo &v = s->vid;
  if (v.runLen > 0 && v.jumpControls && row == v.row && row == screenLastRow(s) && col >= 0 &&
      col < TE_MAX_COLS) {
    // A move along the bottom row while line feeds are gathered joins the gathering.
    queueControl(s, 1);
    v.run[v.runLen - 1] = static_cast<WCHAR>(col);
    v.col = col;
    v.pendingNewline = 0;
    return;
  }
  if (v.runLen != 0) vidFlush(s);  // most moves follow others, with nothing gathered to flush
  v.row = std::clamp(row, 0, TE_MAX_ROWS);
  v.col = std::clamp(col, 0, TE_MAX_COLS - 1);
  v.pendingNewline = 0;
  if (!vidSingleSizeHolds(s, s->lineAttr[v.row])) vidSelectFont(s, s->lineAttr[v.row]);
  caretFromCursor(s);
  v.caretMoved = 1;
}

void vidNewLine(TESession *s) {
  TEVideo &v = s->vid;
  if (v.row < screenLastRow(s)) {
    ++v.row;
    vidSelectFont(s, s->lineAttr[v.row]);
  } else {
    vidInvalidateRows(s, 1, 0, screenLastRow(s));
    v.row = screenLastRow(s);
  }
  caretFromCursor(s);
}

void vidBell(TESession *s) {
  if (on(s))
    vidOutChar(s, 7, 0);
  else if (s->vid.quiet && !s->vid.SilenceBEL)
    MessageBeep(MB_OK);  // (nothing is gathered to draw before it)
}

void vidFillRect(TESession *s, HDC dc, const RECT *rect) {
  if (!on(s) || !rect) return;
  if (vidRecords(s)) {
    const TEVideo &v = s->vid;
    const int h = std::max(1, v.cellHeight);
    if (rect->top < v.originY) {
      damageAll(s);
    } else {
      damageRows(s, (rect->top - v.originY) / h, (rect->bottom - 1 - v.originY) / h);
    }
    return;
  }
  if (s->vid.bgPicture) {
    InvalidateRect(s->vid.hwnd, rect, FALSE);
    return;
  }
  bool own = dc == nullptr;
  if (own) dc = vidGetDC(s);
  if (!dc) return;
  fillPixels(s, dc, *rect, backgroundColour(s));
  if (own) vidReleaseDC(s, dc);
}

void vidClearWindow(TESession *s) {
  if (!on(s)) return;
  vidFlush(s);
  if (s->vid.selShown) TESelectClear(s);
  if (vidRecords(s)) {
    damageAll(s);
  } else {
    RECT client{0, 0, 0, 0};
    GetClientRect(s->vid.hwnd, &client);
    vidFillRect(s, nullptr, &client);
  }
  s->vid.row = s->vid.col = 0;
  caretFromCursor(s);
}

void vidPaintBlankTail(TESession *s) {
  if (!on(s)) return;
  if (vidRecords(s)) {
    damageAll(s);
    return;
  }
  TECell last = scrGetCell(s, s->cols - 1, s->rows - 1);
  uint32_t phys = vidDrawValue(s, TECellAttr(last) ? TECellAttr(last) : emEraseCell(s));
  s->vid.marginColor = shownBackground(s, phys);
  RECT client{0, 0, 0, 0};
  GetClientRect(s->vid.hwnd, &client);
  HDC dc = vidGetDC(s);
  if (!dc) return;
  if (s->vid.bgPicture && s->vid.bgDC)
    BitBlt(dc, 0, 0, client.right, client.bottom, s->vid.bgDC, 0, 0, SRCCOPY);
  else
    fillPixels(s, dc, client, s->palette[s->vid.marginColor]);
  vidReleaseDC(s, dc);
}

void vidClearToEol(TESession *s, int row, int col) {
  if (!on(s)) return;
  if (s->vid.runLen) vidFlush(s);
  if (vidRecords(s)) {
    damageRows(s, row, row);
    return;
  }
  RECT r = rowBand(s, row, row, col);
  vidFillRect(s, nullptr, &r);
}

void vidClearToEos(TESession *s, int row, int col) {
  if (!on(s)) return;
  // Recorded, the rows from the cursor's on are painted whole, its own row among them.
  if (vidRecords(s)) {
    if (s->vid.runLen) vidFlush(s);
    damageRows(s, row, gridRows(s) - 1);
    return;
  }
  vidClearToEol(s, row, col);
  if (row + 1 <= screenLastRow(s)) {
    RECT r = rowBand(s, row + 1, s->rows + s->statusRows - 1, 0);
    vidFillRect(s, nullptr, &r);
  }
}

void vidScrollRows(TESession *s, int from, int to, int left, int right) {
  if (!on(s)) return;
  vidFlush(s);
  TEVideo &v = s->vid;
  if (from == to) {
    vidClearToEol(s, to, left);
    return;
  }
  if (vidRecords(s)) {
    // The whole screen moving up is counted; a region is painted again from the buffer.
    if (from < to && left == 0 && right >= s->cols - 1)
      damageScroll(s, from, to, 1);
    else
      damageRows(s, std::min(from, to), std::max(from, to));
    return;
  }
  if (v.bgPicture) {
    InvalidateRect(v.hwnd, nullptr, FALSE);
    return;
  }
  int top = std::min(from, to), bottom = std::max(from, to);
  RECT band{left * v.cellWidth, top * v.cellHeight, (right + 1) * v.cellWidth, (bottom + 1) * v.cellHeight};
  OffsetRect(&band, v.originX, v.originY);
  int dy = from < to ? -v.cellHeight : v.cellHeight;
  ScrollWindowEx(v.hwnd, 0, dy, &band, &band, nullptr, nullptr, 0);
  RECT freed = band;
  if (dy < 0)
    freed.top = freed.bottom - v.cellHeight;
  else
    freed.bottom = freed.top + v.cellHeight;
  vidFillRect(s, nullptr, &freed);
}

void vidScrollUp(TESession *s, int row) { vidScrollRows(s, row, screenLastRow(s), 0, s->cols - 1); }
void vidScrollDown(TESession *s, int row) { vidScrollRows(s, screenLastRow(s), row, 0, s->cols - 1); }

void vidInvalidateRows(TESession *s, int count, int from, int to) {
  if (!on(s) || count <= 0) return;
  TEVideo &v = s->vid;
  if (vidRecords(s)) {
    damageScroll(s, from, to, count);
    return;
  }
  if (v.bgPicture) {
    InvalidateRect(v.hwnd, nullptr, FALSE);
    return;
  }
  RECT band{0, from * v.cellHeight, v.winCols * v.cellWidth, (to + 1) * v.cellHeight};
  OffsetRect(&band, v.originX, v.originY);
  int dy = -count * v.cellHeight;
  ScrollWindowEx(v.hwnd, 0, dy, &band, &band, nullptr, nullptr, 0);
  RECT freed = band;
  freed.top = std::max(band.top, band.bottom + dy);
  vidFillRect(s, nullptr, &freed);
}

void vidRedrawRegion(TESession *s, int firstRow, int firstCol, int endRow, int endCol, int skipBlanks,
                     int full) {
  // Refused only while a repaint is already running (re-entry). A painter's hold on the
  // repaint-busy count does not refuse it: painting itself asks for this repaint, into the
  // painter's drawing context (vidGetDC gives it while set).
  if (!on(s) || s->redrawRunning) return;
  if (vidRecords(s)) {
    vidFlush(s);
    if (full)
      damageAll(s);
    else
      damageRows(s, firstRow, endRow - 1);
    // The window's first full paint is done at once: it loads the fonts, and the cell size
    // the window is fitted with follows them.
    if (full && s->vid.paintedMargin < 0) vidPaintDamage(s);
    return;
  }
  s->redrawRunning = 1;
  TEVideo &v = s->vid;
  vidFlush(s);
  uint8_t selWas = v.selShown;
  v.selShown = 0;
  TEAttrSave save;
  emSaveAttrState(s, &save);
  int saveRow = v.row, saveCol = v.col;
  if (full)
    vidPaintBlankTail(s);
  else
    vidGotoXY(s, 0, 0);
  int rowsShown = s->rows + s->statusRows;
  endRow = std::min(endRow, rowsShown);
  endCol = std::min(endCol, s->cols);
  // With neither a window nor a painter's context the cells would be drawn into nothing: a
  // session without a window (a clear asks for this repaint every time) only loads the fonts
  // the drawing would have loaded, and the window it gets later paints from the cells.
  const bool surface = v.hwnd || v.paintDC;
  if (!surface) {
    if (v.nFonts == 0) vidDetermineFont(s, 0);
    endRow = 0;
  }
  for (int r = std::max(0, firstRow); r < endRow; ++r) {
    TECell *cells = s->rowPtr[r];
    if (!cells) continue;
    int stop = (s->lineAttr[r] & TE_LINE_DOUBLE_MASK) ? std::min(endCol, s->cols / 2) : endCol;
    bool moved = true;
    for (int c = r == firstRow ? std::max(0, firstCol) : 0; c < stop; ++c) {
      TECell cell = cells[c];
      if (cell == 0 && !s->overlay) {
        moved = true;
        continue;
      }
      uint32_t a = TECellAttr(cell);
      if (skipBlanks && !s->overlay && !s->selectiveErase && (a & TE_CHAR_MASK) == ' ' &&
          !(a & (TE_REVERSE | TE_UNDERLINE | TE_PROTECTED | TE_ATTRSTART))) {
        uint32_t phys = vidDrawValue(s, a);
        if (shownBackground(s, phys) == v.marginColor && !(phys & 0x00FF0000u & ~PA_BOLD_FONT)) {
          moved = true;
          continue;
        }
      }
      if (moved || v.row != r || v.col != c) vidGotoXY(s, r, c);
      moved = false;
      if ((a & TE_ATTRSTART) && !(s->features & TEF_ATTRSTART_COLORS))
        vidSetDrawAttr(s, emEraseCell(s));
      else
        vidSetDrawAttr(s, cell);
      emPutCellAttr(s, cell);
    }
  }
  vidFlush(s);
  vidGotoXY(s, saveRow, saveCol);
  emRestoreAttrState(s, &save);
  v.selShown = selWas;
  s->redrawRunning = 0;
}

void vidRedrawScreen(TESession *s) { vidRedrawRegion(s, 0, 0, s->rows + s->statusRows, s->cols, 1, 1); }

namespace {
void dropBackground(TEVideo &v) {
  if (v.bgDC) w32EndOffscreenDC(v.bgDC);
  if (v.bgScaled) DeleteObject(v.bgScaled);
  v.bgDC = nullptr;
  v.bgScaled = nullptr;
}
}  // namespace

int vidSetBackgroundImage(TESession *s, const char *file, int mode) {
  TEVideo &v = s->vid;
  vidPaintDamage(s);  // a picture draws at once, over up-to-date pixels
  dropBackground(v);
  if (v.bgPicture) DeleteObject(v.bgPicture);
  v.bgPicture = nullptr;
  if (!file || !*file || mode == 0) return 0;
  v.bgMode = mode - 1;
  v.bgPicture = w32LoadPictureBitmap(file);
  if (!v.bgPicture) return -1;
  vidPrepareBackground(s);
  return 0;
}

void vidPrepareBackground(TESession *s) {
  TEVideo &v = s->vid;
  if (!v.bgPicture || !v.hwnd) return;
  dropBackground(v);
  v.bgScaled = w32FitBitmapToWindow(v.hwnd, v.bgPicture, v.bgMode, v.bgRGB);
  if (v.bgScaled) v.bgDC = w32BeginOffscreenDC(v.hwnd, v.bgScaled);
  InvalidateRect(v.hwnd, nullptr, TRUE);
}

void vidPlaceCaret(TESession *s) {
  if (!on(s) || !s->vid.hwnd) return;
  // Output waiting to be drawn shows in any window; only the caret needs the focus.
  vidFlush(s);
  vidPaintDamage(s);
  if (GetFocus() != s->vid.hwnd) return;
  TEVideo &v = s->vid;
  if (v.caretShown && !v.caretMoved) return;
  app_screen_set_cursor(s, s->curCol, s->curRow);
  RECT r{v.col * v.cellWidth, v.row * v.cellHeight, (v.col + 1) * v.cellWidth, (v.row + 1) * v.cellHeight};
  vidCursorRect(s, &r, 0, 0);
  int top = r.top;
  if (v.cursorShape == 3 || v.cursorShape == 4) top = r.bottom - std::max(1, v.cellHeight / 8);
  SetCaretPos(r.left, top);
  if (!v.caretShown && v.caretVisible && v.cursorShape != 0) {
    ShowCaret(v.hwnd);
    v.caretShown = 1;
  }
  v.caretMoved = 0;
}

void vidHideCaret(TESession *s) {
  if (s->vid.caretShown && s->vid.hwnd) {
    HideCaret(s->vid.hwnd);
    s->vid.caretShown = 0;
  }
}

void vidSetCursorType(TESession *s, int shape) {
  TEVideo &v = s->vid;
  if (shape == -1) {
    shape = s->cursorType;
    v.caretVisible = 1;
  }
  // (Without drawing for a block the caret still takes its shape; it is placed after the block.)
  if (!on(s) && !v.quiet) return;
  vidHideCaret(s);
  int w = v.cellWidth, h = v.cellHeight;
  switch (shape) {
    case 0:
      if (v.caretVisible) v.savedShape = v.cursorShape;
      v.cursorShape = 0;
      v.caretVisible = 0;
      DestroyCaret();
      return;
    case 1:
      v.caretBlinkTime = 530;
      break;
    case 2:
      v.caretBlinkTime = 65535;
      break;
    case 3:
      h = std::max(1, h / 8);
      v.caretBlinkTime = 530;
      break;
    case 4:
      h = std::max(1, h / 8);
      v.caretBlinkTime = 65535;
      break;
    case 5:
      if (!v.caretVisible) {
        v.caretVisible = 1;
        vidSetCursorType(s, v.savedShape ? v.savedShape : s->cursorType);
      }
      v.caretVisible = 1;
      return;
    default:
      return;
  }
  v.cursorShape = static_cast<short>(shape);
  v.caretWidth = w;
  v.caretHeight = h;
  if (v.hwnd && GetFocus() == v.hwnd) {
    // The blink time is the system's, so only the focused session sets it.
    w32SetCaretBlinkTime(v.caretBlinkTime);
    CreateCaret(v.hwnd, nullptr, w, h);
    v.caretMoved = 1;
    vidPlaceCaret(s);
  }
}

// ---- drawing colours ----------------------------------------------------------------------------
void vidSetCurrentColors(TESession *s, uint64_t physical) {
  uint32_t value = static_cast<uint32_t>(physical);
  if (!on(s) || value == s->vid.lastPhysValue || vidRecords(s)) return;
  vidFlush(s);
  int colorByte = static_cast<int>(value >> 24);
  if (colorByte != s->vid.lastColorByte) {
    vidCreateColorPen(s, value & TE_COLOR_MASK);
    s->vid.lastColorByte = colorByte;
  }
  s->vid.physBits = value & 0xFFFFE000u;
  s->vid.lastPhysValue = value;
}

// A host that changes colour with every character would otherwise delete and create a pen for
// each: the pen is dropped when the foreground changes and made again only when asked for.
void vidCreateColorPen(TESession *s, uint32_t colorWord) {
  const COLORREF fg = s->palette[(colorWord >> 24) & 0xF];
  if (s->vid.pen && fg != s->vid.fgRGB) {
    DeleteObject(s->vid.pen);
    s->vid.pen = nullptr;
  }
  s->vid.fgRGB = fg;
  s->vid.bgRGB = s->palette[(colorWord >> 28) & 0xF];
}

HPEN vidColorPen(TESession *s) {
  if (!s->vid.pen) s->vid.pen = CreatePen(PS_SOLID, 1, s->vid.fgRGB);
  return s->vid.pen;
}
