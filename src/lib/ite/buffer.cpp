// The host screen record: window set-up and tear-down, the display buffer's planes and run
// lists, the record's device context and the pixel/cell conversions.
#include <algorithm>
#include <new>

#include "ite/internal.h"
#include "platform/ui/sysui.h"
#include "util/trace.h"

namespace ite {
using namespace detail;

HostScreen::~HostScreen() {
  // A record whose window never came or is gone still owns its runs and fonts.
  freeAllRuns(this);
  freeColourObjects(this);
  // Fonts go last, because freeAllRuns has by then given back the references that the runs and the
  // template held on the entries.
  deleteAllFonts(this);
}

namespace detail {

// Binary search for a run that starts exactly at the column; -1 when the column is merely covered
// by an earlier run. It relies on the row's runs being sorted by column.
int runIndexAt(const HostScreen *s, int row, int column) {
  const RowRuns &rr = s->runs[row];
  auto it = std::lower_bound(rr.begin(), rr.end(), column,
                             [](const DisplayRun &r, int c) { return r.column < c; });
  return it != rr.end() && it->column == column ? static_cast<int>(it - rr.begin()) : -1;
}

// Finds the run that governs a cell. Rows are numbered from the bottom, so earlier text lies at
// higher indexes: if no run starts at or before the column, the last run of the nearest non-empty
// row above is inherited. A font carries on this way until the next run, but a colour holds only
// for its length within its own row, which colourApplies reports. A colour run at column 10 with
// length 5 colours 10 to 14; at column 15 it is still returned, with colourApplies false.
const DisplayRun *runInEffect(const HostScreen *s, int row, int column, bool *colourApplies) {
  if (colourApplies) *colourApplies = false;
  if (!s->validCell(row, column)) return nullptr;
  const RowRuns &rr = s->runs[row];
  if (!rr.empty() && column >= rr.front().column) {
    // upper_bound gives the first run past the column, so the one before it is the answer; the
    // front() test guarantees that there is one.
    auto it = std::upper_bound(rr.begin(), rr.end(), column,
                               [](int c, const DisplayRun &r) { return c < r.column; });
    const DisplayRun *r = &*(it - 1);
    if (colourApplies) *colourApplies = r->isColour() && column < r->column + r->length;
    return r;
  }
  for (int up = row + 1; up < s->bufferRows; ++up)
    if (!s->runs[up].empty()) return &s->runs[up].back();
  return nullptr;
}

// The run before the one at index i of the row, in reading order (rows above for the first).
static const DisplayRun *previousRun(const HostScreen *s, int row, int index) {
  if (index > 0) return &s->runs[row][index - 1];
  for (int up = row + 1; up < s->bufferRows; ++up)
    if (!s->runs[up].empty()) return &s->runs[up].back();
  return nullptr;
}

// The caller must have made sure that no run starts at this column, as splitAt and putRunAtColumn0
// do. List entry, font reference and start bit change together here and are undone together in
// removeRun; TN3270_CheckRuns tests that they agree.
static int insertSorted(HostScreen *s, int row, const DisplayRun &run) {
  RowRuns &rr = s->runs[row];
  auto it = std::lower_bound(rr.begin(), rr.end(), run.column,
                             [](const DisplayRun &r, int c) { return r.column < c; });
  it = rr.insert(it, run);
  TN3270_AddFontRef(s, run.font);
  s->attrs[s->cellIndex(row, run.column)] |= ATTR_RUN_START;
  return static_cast<int>(it - rr.begin());
}

void removeRun(HostScreen *s, int row, int index) {
  RowRuns &rr = s->runs[row];
  // Read before the erase, which moves the following runs down into this slot.
  FontEntry *f = rr[index].font;
  s->attrs[s->cellIndex(row, rr[index].column)] &= static_cast<uint8_t>(~ATTR_RUN_START);
  rr.erase(rr.begin() + index);
  TN3270_ReleaseFont(s, f);
}

// Makes sure that a run starts at the column and returns its index, while the cells keep their
// font and colour: a new run repeats what is in effect, or takes the template's font if nothing
// is. Cutting a colour run at column 10, length 20, at column 15 leaves the old run with length 5
// and gives the new one 10 + 20 - 15 = 15. The insertion shifts later runs, so indexes and
// pointers into the row taken earlier must be fetched again.
int splitAt(HostScreen *s, int row, int column) {
  int at = runIndexAt(s, row, column);
  if (at >= 0) return at;
  bool applies = false;
  const DisplayRun *cur = runInEffect(s, row, column, &applies);
  DisplayRun n;
  n.column = static_cast<int16_t>(column);
  n.flags = RUN_FONT | (cur ? cur->flags & ~RUN_COLOUR : 0);
  n.font = cur ? cur->font : s->templateRun.font;
  if (applies) {
    // The colour run is cut at the column and its remainder goes on in the new run.
    DisplayRun *owner = const_cast<DisplayRun *>(cur);
    n.flags |= RUN_COLOUR;
    n.length = owner->column + owner->length - column;
    n.text = owner->text;
    n.background = owner->background;
    owner->length = column - owner->column;
  }
  return insertSorted(s, row, n);
}

// Drops the runs that change nothing: those without colour whose font equals that of the run
// before them in reading order. With one font at columns 0 and 20 of the last buffer row and
// another at 40, the run at 20 goes.
void normalizeRow(HostScreen *s, int row) {
  RowRuns &rr = s->runs[row];
  for (size_t i = 0; i < rr.size();) {
    DisplayRun &r = rr[i];
    if (r.isColour() && r.length <= 0) {
      r.flags &= ~RUN_COLOUR;
      r.length = 0;
    }
    // The run at column 0 of the last buffer row stays even when plain: there is no row above to
    // inherit from, and the upward searches of lower rows end here.
    bool keep = r.isColour() || (row == s->lastBufferRow && r.column == 0);
    if (!keep) {
      const DisplayRun *p = previousRun(s, row, static_cast<int>(i));
      keep = !p || p->font != r.font;
    }
    // After a removal the next run has moved to index i, so i advances only when the run is kept.
    if (keep)
      ++i;
    else
      removeRun(s, row, static_cast<int>(i));
  }
}

// Sets the font of the cells from "from" up to but not including "to", leaving colours alone. Runs
// are first split off at both borders so that the cells outside hold on to the old font, then the
// runs inside are changed, and normalizeRow finally removes borders that proved needless. For the
// range 10 to 20 in a row with one run at column 0, the splits give runs at 0, 10 and 20, and only
// the one at 10 gets the new font.
void setFontRange(HostScreen *s, int row, int from, int to, FontEntry *font) {
  to = std::min(to, BUFFER_COLUMNS);
  if (!s->validCell(row, from) || from >= to) return;
  // Nothing to do when the whole range already shows the font: the common case of text written
  // again in the current font, kept free of any list change.
  const DisplayRun *cur = runInEffect(s, row, from, nullptr);
  if (cur && cur->font == font) {
    bool startsInside = false;
    const uint8_t *a = &s->attrs[s->cellIndex(row, 0)];
    // A run starting further inside could bring another font, so the shortcut is taken only if
    // there is none. The start bits tell this without searching the list.
    for (int c = from + 1; c < to && !startsInside; ++c) startsInside = (a[c] & ATTR_RUN_START) != 0;
    if (!startsInside) return;
  }
  // Keep the cells after the range (and the rows below that inherit from this row) as they are.
  if (to < BUFFER_COLUMNS)
    splitAt(s, row, to);
  else if (row > 0)
    splitAt(s, row - 1, 0);
  splitAt(s, row, from);
  for (DisplayRun &r : s->runs[row]) {
    if (r.column < from || r.column >= to || r.font == font) continue;
    TN3270_AddFontRef(s, font);
    TN3270_ReleaseFont(s, r.font);
    r.font = font;
  }
  normalizeRow(s, row);
  // The run put at column 0 of the row below is needed only if its font now differs from the end
  // of this row.
  if (to >= BUFFER_COLUMNS && row > 0) normalizeRow(s, row - 1);
}

// Only the font and the flags other than colour are taken over, as a colour belongs to a stretch
// of cells in its own row. A run already at column 0 is left as it is.
void putRunAtColumn0(HostScreen *s, int row, const DisplayRun &run) {
  if (row < 0 || row >= s->bufferRows || runIndexAt(s, row, 0) >= 0) return;
  DisplayRun n;
  n.flags = (run.flags & ~RUN_COLOUR) | RUN_FONT;
  n.font = run.font;
  insertSorted(s, row, n);
}

void clearRow(HostScreen *s, int row) {
  // Emptied from the end, so no erase has to move other runs. removeRun also clears start bits, so
  // attrs must still match the run lists.
  RowRuns &rr = s->runs[row];
  while (!rr.empty()) removeRun(s, row, static_cast<int>(rr.size()) - 1);
}

// The template's reference goes too, so afterwards splitAt has no fallback font until a new
// template font is set.
void freeAllRuns(HostScreen *s) {
  for (int r = 0; r < static_cast<int>(s->runs.size()); ++r) clearRow(s, r);
  TN3270_ReleaseFont(s, s->templateRun.font);
  s->templateRun.font = nullptr;
}

RECT clientRect(HostScreen *s) {
  RECT r{0, 0, 0, 0};
  if (s->window) GetClientRect(s->window, &r);
  return r;
}

}  // namespace detail

// A set start bit leads straight to the run at that cell; other cells get the run in effect. The
// result points into the row's list, so use it before that list changes.
const DisplayRun *TN3270_FindRun(HostScreen *s, int row, int column) {
  if (!s || !s->validCell(row, column)) return nullptr;
  uint8_t &a = s->attrs[s->cellIndex(row, column)];
  if (a & ATTR_RUN_START) {
    int i = runIndexAt(s, row, column);
    if (i >= 0) return &s->runs[row][i];
    a &= static_cast<uint8_t>(~ATTR_RUN_START);  // a stale start bit
  }
  return runInEffect(s, row, column, nullptr);
}

// Places a run and restores the row's order around it. Without a font of its own it takes the one
// in effect. A colour run covers its length, at least one cell, cut at the row end; a plain run
// sets the font from its column to the next run. Because normalizeRow comes last, a plain run that
// changes nothing may leave no entry, and the answer is still true.
bool TN3270_InsertRun(HostScreen *s, int row, const DisplayRun &given) {
  if (!s || !s->validCell(row, given.column)) return false;
  DisplayRun run = given;
  int col = run.column;
  if (!(run.flags & RUN_FONT) || !run.font) {
    const DisplayRun *cur = runInEffect(s, row, col, nullptr);
    run.font = cur ? cur->font : s->templateRun.font;
    run.flags |= RUN_FONT | (cur ? cur->flags & ~(RUN_COLOUR | RUN_FONT) : 0);
  }
  TN3270_AddFontRef(s, run.font);  // held while the list changes around it
  if (run.isColour()) {
    int end = std::min(BUFFER_COLUMNS, col + std::max(1, run.length));
    // Splitting at the end keeps the cells after the range as they were. With colour on 10 to 29
    // and a new run at 15 of length 5, the cuts at 20 and 15 leave lengths 5, 5 and 10 at columns
    // 10, 15 and 20, and the middle one is then overwritten.
    if (end < BUFFER_COLUMNS) splitAt(s, row, end);
    splitAt(s, row, col);
    // Old colours within the range are wiped so that colour runs do not overlap; the fonts of
    // these runs stay.
    for (DisplayRun &r : s->runs[row]) {
      if (r.column >= col && r.column < end) {
        r.flags &= ~RUN_COLOUR;
        r.length = 0;
      }
    }
    DisplayRun &at = s->runs[row][runIndexAt(s, row, col)];
    at.flags = run.flags;
    at.length = end - col;
    at.text = run.text;
    at.background = run.background;
    if (at.font != run.font) {
      TN3270_AddFontRef(s, run.font);
      TN3270_ReleaseFont(s, at.font);
      at.font = run.font;
    }
  } else {
    DisplayRun &at = s->runs[row][splitAt(s, row, col)];
    // A colour already starting here survives: its flag is carried over, and length, text and
    // background are not touched.
    at.flags = (run.flags & ~RUN_COLOUR) | (at.flags & RUN_COLOUR);
    if (at.font != run.font) {
      TN3270_AddFontRef(s, run.font);
      TN3270_ReleaseFont(s, at.font);
      at.font = run.font;
    }
  }
  TN3270_ReleaseFont(s, run.font);
  normalizeRow(s, row);
  return true;
}

void TN3270_FreeRowRuns(HostScreen *s, int row, bool all) {
  if (!s || row < 0 || row >= s->bufferRows) return;
  if (all) {
    clearRow(s, row);
    return;
  }
  RowRuns &rr = s->runs[row];
  // Walks backwards so that a removal does not shift the runs still to be visited.
  for (size_t i = rr.size(); i-- > 0;)
    if (!rr[i].font && !rr[i].isColour()) removeRun(s, row, static_cast<int>(i));
}

// Builds the new planes aside and swaps them in after all allocations have succeeded, so a -1
// leaves the record as it was. Passing 0, 0 and -1 gives 25 rows, 80 columns and 24 scrollback
// rows, hence 49 buffer rows with lastBufferRow 48. Each row stores BUFFER_COLUMNS cells, whatever
// the visible width.
int TN3270_InitScreenBuffers(HostScreen *s, int rows, int columns, int scrollback) {
  if (!s) return -1;
  if (columns <= 0) columns = 80;
  if (rows <= 0) rows = 25;
  if (scrollback == -1) scrollback = 24;
  columns = std::min(columns, BUFFER_COLUMNS);
  if (scrollback < 0 || rows > 10000 || scrollback > 10000) return -1;
  int bufRows = rows + scrollback;
  std::vector<uint16_t> chars;
  std::vector<uint8_t> attrs;
  std::vector<RowRuns> runs;
  try {
    chars.assign(static_cast<size_t>(bufRows) * BUFFER_COLUMNS, 0x20);
    attrs.assign(static_cast<size_t>(bufRows) * BUFFER_COLUMNS, 0);
    runs.resize(static_cast<size_t>(bufRows));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  // The rows' runs go with the old buffers; the template (the current font) stays.
  for (int r = 0; r < static_cast<int>(s->runs.size()); ++r) clearRow(s, r);
  // The swap has to follow clearRow, which still works on the old attrs.
  s->chars.swap(chars);
  s->attrs.swap(attrs);
  s->runs.swap(runs);
  s->screenRows = rows;
  s->screenCols = columns;
  s->lastRow = rows - 1;
  s->lastCol = columns - 1;
  s->bufferCols = BUFFER_COLUMNS;
  s->lastBufferCol = BUFFER_COLUMNS - 1;
  s->bufferRows = bufRows;
  s->lastBufferRow = bufRows - 1;
  s->scrollbackRows = scrollback;
  s->scrollRegion = CellRect{0, rows - 1, columns - 1, 0};
  s->defaultRegion = s->scrollRegion;
  s->autoWrap = 1;
  // Restores the rule that the last buffer row has a run at column 0. TN3270_InitWindow comes here
  // before TN3270_InitFonts, when the template may have no font yet.
  if (s->templateRun.font) putRunAtColumn0(s, s->lastBufferRow, s->templateRun);
  s->cursorCol = std::min(s->cursorCol, s->lastCol);
  s->cursorRow = std::min(s->cursorRow, s->lastRow);
  return 0;
}

void TN3270_InitWindow(HostScreen *s, HWND window) {
  if (!s) return;
  s->window = window;
  s->underscoreOption = 1;
  s->handPointer = LoadCursor(nullptr, IDC_HAND);
  s->arrowPointer = LoadCursor(nullptr, IDC_ARROW);
  TN3270_InitScreenBuffers(s, 24, 80, 0);
  s->fitColumns = 80;
  s->scrollBarMode = 0;
  s->frozen = 0;
  s->freezeWhenMinimised = 1;
  TN3270_InitFonts(s);
  s->scrollBarWidth = GetSystemMetrics(SM_CXVSCROLL);
  s->scrollBarHeight = GetSystemMetrics(SM_CYHSCROLL);
  if (window) {
    ShowScrollBar(window, SB_BOTH, FALSE);
    s->vScrollShown = s->hScrollShown = 0;
  }
  TN3270_UpdateScrollBars(s);
}

void TN3270_DestroyWindow(HostScreen *s) {
  if (!s) return;
  if (s->offscreen) TN3270_EndOffscreenPaint(s);
  if (s->dc) {
    // Stock objects take the place of the record's own, since GDI objects must not be deleted
    // while selected into a device context.
    SelectObject(s->dc, GetStockObject(BLACK_PEN));
    SelectObject(s->dc, GetStockObject(WHITE_BRUSH));
    SelectObject(s->dc, GetStockObject(SYSTEM_FONT));
  }
  freeColourObjects(s);
  freeAllRuns(s);
  if (s->dc) {
    ReleaseDC(s->window, s->dc);
    s->dc = nullptr;
    s->dcNesting = 0;
  }
  deleteAllFonts(s);
  s->selectedFont = nullptr;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint16_t>().swap(s->chars);
  std::vector<uint8_t>().swap(s->attrs);
  std::vector<RowRuns>().swap(s->runs);
  s->bufferRows = 0;
  s->lastBufferRow = -1;
  s->windowState = 0;
  // Reset only now, because ReleaseDC above needs the window. From here on TN3270_GetDC answers
  // null.
  s->window = nullptr;
}

// Nested calls share one context and only count up, so each successful call needs its own
// TN3270_ReleaseDC; the last one gives the context back.
HDC TN3270_GetDC(HostScreen *s) {
  if (!s || !s->window) return nullptr;
  if (s->dcNesting > 0 && s->dc) {
    ++s->dcNesting;
    return s->dc;
  }
  s->dc = GetDC(s->window);
  if (!s->dc) return nullptr;
  s->dcNesting = 1;
  prepareDc(s, s->dc);
  return s->dc;
}

void TN3270_ReleaseDC(HostScreen *s) {
  if (!s || s->dcNesting <= 0) return;
  if (--s->dcNesting == 0 && s->dc) {
    ReleaseDC(s->window, s->dc);
    s->dc = nullptr;
  }
}

int TN3270_PrepareDC(HostScreen *) { return 0; }

namespace detail {
// Applied whenever a context is newly fetched, so that drawing starts from the record's font and
// colours and not from the defaults.
void prepareDc(HostScreen *s, HDC dc) {
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SetMapMode(dc, MM_TEXT);
  SetBkMode(dc, OPAQUE);
  if (s->selectedFont) SelectObject(dc, s->selectedFont);
  SetTextColor(dc, s->dcText);
  SetBkColor(dc, s->dcBack);
}
}  // namespace detail

int TN3270_ColToX(HostScreen *s, int column) {
  if (!s || column < s->view.left || column > s->view.right) return OUTSIDE_VIEW;
  return (column - s->view.left) * s->cellWidth;
}

// Rows count upwards while y counts downwards, hence top minus row. With view.top 23, cellHeight
// 16 and topOverhang 4, row 20 gives 3 * 16 - 4 = 44, and TN3270_YToRow turns 44 back into 23 - 48
// / 16 = 20.
int TN3270_RowToY(HostScreen *s, int row) {
  if (!s || row > s->view.top || row < s->view.bottom) return OUTSIDE_VIEW;
  return (s->view.top - row) * s->cellHeight - s->topOverhang;
}

// The sign tells the side: negative for left of the view, positive for right of it. A negative x
// is caught before the division, which rounds towards zero and would make -3 the first column.
int TN3270_XToCol(HostScreen *s, int x) {
  if (!s || s->cellWidth <= 0) return -OUTSIDE_VIEW;
  if (x < 0) return -OUTSIDE_VIEW;
  int c = x / s->cellWidth + s->view.left;
  if (c > s->view.right) return OUTSIDE_VIEW;
  return c;
}

// As with columns, the sign follows the index: negative below the view, where row numbers are
// lower, and positive above it.
int TN3270_YToRow(HostScreen *s, int y) {
  if (!s || s->cellHeight <= 0) return -OUTSIDE_VIEW;
  int r = s->view.top - (s->topOverhang + y) / s->cellHeight;
  if (r < s->view.bottom) return -OUTSIDE_VIEW;
  if (r > s->view.top) return OUTSIDE_VIEW;
  return r;
}

// Tests the rules that the run functions keep and changes nothing; the first broken one is
// described in why, if given.
bool TN3270_CheckRuns(const HostScreen *s, std::string *why) {
  auto fail = [&](const std::string &m) {
    if (why) *why = m;
    return false;
  };
  if (s->bufferRows <= 0) return true;
  if (s->runs[s->lastBufferRow].empty() || s->runs[s->lastBufferRow].front().column != 0)
    return fail("no run at column 0 of the last buffer row");
  for (int row = 0; row < s->bufferRows; ++row) {
    const RowRuns &rr = s->runs[row];
    for (size_t i = 0; i < rr.size(); ++i) {
      const DisplayRun &r = rr[i];
      std::string at = " at row " + std::to_string(row) + " column " + std::to_string(r.column);
      if (r.column < 0 || r.column >= BUFFER_COLUMNS) return fail("run outside the row" + at);
      if (i > 0 && rr[i - 1].column >= r.column) return fail("runs not sorted" + at);
      if (!(s->attrs[s->cellIndex(row, r.column)] & ATTR_RUN_START)) return fail("start bit missing" + at);
      if (r.isColour() && i + 1 < rr.size() && rr[i + 1].isColour() && r.column + r.length > rr[i + 1].column)
        return fail("colour runs overlap" + at);
      if (r.isColour() && r.column + r.length > BUFFER_COLUMNS) return fail("colour run past the row" + at);
    }
    // The reverse of the start bit test above: each set bit must belong to a run.
    for (int c = 0; c < BUFFER_COLUMNS; ++c)
      if ((s->attrs[s->cellIndex(row, c)] & ATTR_RUN_START) && runIndexAt(s, row, c) < 0)
        return fail("start bit without a run at row " + std::to_string(row) + " column " + std::to_string(c));
  }
  // Every reference is counted: the runs' and the template's uses equal the entries' counts.
  for (const FontEntry &e : s->fonts) {
    int uses = s->templateRun.font == &e ? 1 : 0;
    for (const RowRuns &rr : s->runs)
      for (const DisplayRun &r : rr) uses += r.font == &e ? 1 : 0;
    if (uses != e.refs)
      return fail(std::string("font entry ") + e.face + " counted " + std::to_string(e.refs) + " used " +
                  std::to_string(uses));
  }
  return true;
}

}  // namespace ite
