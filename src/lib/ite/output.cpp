// Text output at the cursor: storing characters and attribute bytes, the control characters the
// write path obeys, automatic wrap, the line feed that scrolls the scroll region (with the top
// line going into the scroll-back), and reading text back.
#include <algorithm>
#include <vector>

#include "ite/internal.h"

namespace ite {
using namespace detail;

namespace {

struct Writer {
  HostScreen *s;
  int mode;
  int wraps = 0;
  bool bottomHandled = false;  // a line end was handled on the region's bottom row

  void lineAdvance() {
    if (s->cursorRow == s->scrollRegion.bottom) {
      TN3270_ScrollLines(s);
      TN3270_ScrollWindowLines(s, 1);
      bottomHandled = true;
    } else if (s->cursorRow > 0) {
      --s->cursorRow;
    }
  }

  // Stores n characters at the cursor; draws them unless asked not to.
  void store(const uint16_t *p, int n, bool draw) {
    if (n <= 0) return;
    int row = s->cursorRow, col = std::clamp(s->cursorCol, 0, s->lastCol);
    int room = s->screenCols - col;
    int written = std::min(n, room);
    uint16_t *cp = &s->chars[s->cellIndex(row, col)];
    uint8_t *ap = &s->attrs[s->cellIndex(row, col)];
    for (int i = 0; i < written; ++i) {
      // More characters than cells: the last one goes into the last column.
      cp[i] = (i == written - 1) ? p[n - 1] : p[i];
      ap[i] = static_cast<uint8_t>((s->textAttribute & 0x7F) | (ap[i] & ATTR_RUN_START));
    }
    setFontRange(s, row, col, col + written, s->templateRun.font);
    if (draw && !(mode & WRITE_STORE_ONLY) && mayDraw(s))
      TN3270_DrawRow(s, nullptr, row, col, written, false, true);
    s->cursorCol = std::min(col + written, s->lastCol);
  }
};

}  // namespace

int TN3270_WriteText(HostScreen *s, int byteCount, const uint16_t *text, int mode) {
  if (!s || !text || byteCount < 2 || s->bufferRows <= 0 || s->screenCols <= 0) return 0;
  int n = byteCount / 2;
  if (s->selecting) {
    ReleaseCapture();
    s->selecting = 0;
  }
  TN3270_RemoveRegionSelection(s);
  TN3270_HideCaret(s);
  if (s->cursorMoved) {
    s->cursorMoved = 0;
    s->pendingWrap = 0;
  }
  s->cursorRow = std::clamp(s->cursorRow, 0, s->lastRow);
  s->cursorCol = std::clamp(s->cursorCol, 0, s->lastCol);
  Writer w{s, mode};
  int i = 0;
  for (; i < n && (text[i] == 10 || text[i] == 13); ++i) {
    if (text[i] == 10) {
      s->pendingWrap = 0;
      w.lineAdvance();
    } else {
      s->cursorCol = 0;
    }
  }
  if (i == n) {
    TN3270_SetCursor(s, s->cursorCol, s->cursorRow, mode & WRITE_FOLLOW);
    TN3270_ShowCaret(s);
    return 0;
  }
  static const uint16_t blanks[10] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  int segStart = i, segLen = 0;
  // Control characters are obeyed except inside a shift-out/shift-in pair; a shift-out with no
  // shift-in ends with this text.
  bool interpret = true;
  int pairPos = 0;
  auto flush = [&](bool draw) {
    w.store(text + segStart, segLen, draw);
    segLen = 0;
  };
  for (; i < n; ++i) {
    uint16_t c = text[i];
    if (interpret && (c == 7 || c == 8 || c == 9 || c == 10 || c == 13)) {
      bool draw = !w.bottomHandled;
      if (c == 10) s->pendingWrap = 0;
      flush(draw);
      switch (c) {
        case 7:
          MessageBeep(MB_OK);
          break;
        case 8:
          if (s->cursorCol > 0) --s->cursorCol;
          break;
        case 9:
          w.store(blanks, 8 - (s->cursorCol % 8), !w.bottomHandled);
          break;
        case 10:
          w.lineAdvance();
          break;
        case 13:
          s->cursorCol = 0;
          break;
      }
      segStart = i + 1;
      continue;
    }
    if (!interpret) {
      if (c == 0x0F && pairPos == 0)
        interpret = true;
      else
        pairPos ^= 1;
    } else if (c == 0x0E) {
      interpret = false;
      pairPos = 0;
    }
    if (s->pendingWrap) {
      s->pendingWrap = 0;
      if (s->autoWrap && s->cursorCol + std::max(segLen, 1) >= s->screenCols) {
        flush(!w.bottomHandled);
        s->cursorCol = 0;
        w.lineAdvance();
        ++w.wraps;
        segStart = i;
      }
    }
    if (segLen == 0) segStart = i;
    ++segLen;
    if (s->cursorCol + segLen - 1 >= s->lastCol) s->pendingWrap = 1;
  }
  flush(true);
  TN3270_SetCursor(s, s->cursorCol, s->cursorRow, mode & WRITE_FOLLOW);
  TN3270_ShowCaret(s);
  return w.wraps;
}

int TN3270_PutString(HostScreen *s, const uint8_t *bytes, int length, int mode) {
  if (!bytes || length <= 0) return 1;
  if (!s) return 1;
  // Widened by zero extension: bytes above 0x7F stay the same code unit. The record keeps the
  // widening buffer, so a steady stream of screens allocates nothing.
  if (s->wideBuffer.size() < static_cast<size_t>(length)) s->wideBuffer.resize(static_cast<size_t>(length));
  uint16_t *wide = s->wideBuffer.data();
  for (int i = 0; i < length; ++i) wide[i] = bytes[i];
  TN3270_GetDC(s);
  int r = TN3270_WriteText(s, length * 2, wide, mode);
  TN3270_ReleaseDC(s);
  return r + 1;
}

int TN3270_PutStringW(HostScreen *s, const uint16_t *text, int byteCount, int mode) {
  if (!text || byteCount <= 0 || !s) return 1;
  TN3270_GetDC(s);
  int r = TN3270_WriteText(s, byteCount, text, mode);
  TN3270_ReleaseDC(s);
  return r + 1;
}

void TN3270_ClearScreen(HostScreen *s) {
  if (!s || s->bufferRows <= 0) return;
  TN3270_RemoveRegionSelection(s);
  for (int r = 0; r < s->screenRows; ++r) {
    clearRow(s, r);
    std::fill_n(&s->chars[s->cellIndex(r, 0)], BUFFER_COLUMNS, uint16_t{0x20});
    std::fill_n(&s->attrs[s->cellIndex(r, 0)], BUFFER_COLUMNS, s->defaultAttribute);
  }
  putRunAtColumn0(s, s->screenRows - 1, s->templateRun);
  if (mayDraw(s)) TN3270_Repaint(s);
}

int TN3270_GetScreenText(HostScreen *s, int row, int column, int maximum, char *destination) {
  if (!destination) return 0;
  destination[0] = 0;
  if (!s || row < 0 || maximum <= 0 || s->bufferRows <= 0) return 0;
  if (row >= s->bufferRows) return 0;
  column = std::max(column, 0);
  int n = 0;
  while (n < maximum && row >= 0) {
    for (int c = column; c <= s->lastCol && n < maximum; ++c)
      destination[n++] = static_cast<char>(s->chars[s->cellIndex(row, c)] & 0xFF);
    column = 0;
    --row;
  }
  destination[n] = 0;
  return n;
}

// Moves rows [from, to] (from < to, bottom-up) up by one: row to's content is dropped, row from
// becomes empty (its runs are freed by the caller's clear).
static void shiftRowsUp(HostScreen *s, int from, int to) {
  // Characters and attributes: row r+1 = row r for r = to-1 .. from.
  size_t stride = BUFFER_COLUMNS;
  std::copy_backward(&s->chars[s->cellIndex(from, 0)], &s->chars[s->cellIndex(to, 0)],
                     &s->chars[s->cellIndex(to, 0)] + stride);
  std::copy_backward(&s->attrs[s->cellIndex(from, 0)], &s->attrs[s->cellIndex(to, 0)],
                     &s->attrs[s->cellIndex(to, 0)] + stride);
  // The dropped row's (already emptied) run list lands on row from, keeping its capacity.
  std::rotate(s->runs.begin() + from, s->runs.begin() + to, s->runs.begin() + to + 1);
}

void TN3270_ScrollLines(HostScreen *s) {
  if (!s || s->bufferRows <= 0) return;
  int top = s->scrollRegion.top, bottom = s->scrollRegion.bottom;
  if (top <= bottom || top > s->lastRow || bottom < 0) return;
  DisplayRun aside;
  if (s->scrollbackRows > 0 && top == s->lastRow && bottom == 0) {
    // The screen's top line enters the scroll-back; the oldest scroll-back line is lost.
    int last = s->lastBufferRow;
    const DisplayRun *keep = runInEffect(s, last, s->lastBufferCol, nullptr);
    aside = keep ? *keep : s->templateRun;
    TN3270_AddFontRef(s, aside.font);
    clearRow(s, last);
    shiftRowsUp(s, 0, last);
    putRunAtColumn0(s, last, aside);
    normalizeRow(s, last);
  } else {
    const DisplayRun *keep = runInEffect(s, top, s->lastBufferCol, nullptr);
    aside = keep ? *keep : s->templateRun;
    TN3270_AddFontRef(s, aside.font);
    clearRow(s, top);
    shiftRowsUp(s, bottom, top);
    putRunAtColumn0(s, top, aside);
    normalizeRow(s, top);
  }
  TN3270_ReleaseFont(s, aside.font);
  // The new bottom line: blanks, the default attribute and the current font.
  std::fill_n(&s->chars[s->cellIndex(bottom, 0)], BUFFER_COLUMNS, uint16_t{0x20});
  std::fill_n(&s->attrs[s->cellIndex(bottom, 0)], BUFFER_COLUMNS, s->defaultAttribute);
  clearRow(s, bottom);
  putRunAtColumn0(s, bottom, s->templateRun);
  normalizeRow(s, bottom);
  if (bottom > 0) normalizeRow(s, bottom - 1);
}

void TN3270_ScrollWindowLines(HostScreen *s, int lines) {
  if (!s || lines <= 0 || !mayDraw(s) || !s->paintingEnabled || s->cellHeight <= 0) return;
  const CellRect &g = s->scrollRegion;
  const CellRect &v = s->view;
  if (g.bottom > v.top || g.top < v.bottom) return;
  int topRow = std::min(g.top, v.top), bottomRow = std::max(g.bottom, v.bottom);
  RECT r;
  r.left = 0;
  r.right = (v.right - v.left + 1) * s->cellWidth;
  r.top = std::max(0, TN3270_RowToY(s, topRow));
  r.bottom = TN3270_RowToY(s, bottomRow) + s->cellHeight;
  if (r.bottom <= r.top) return;
  int dy = lines * s->cellHeight;
  ScrollWindowEx(s->window, 0, -dy, &r, &r, nullptr, nullptr, 0);
  RECT strip{r.left, std::max(r.top, static_cast<LONG>(r.bottom - dy)), r.right, r.bottom};
  if (HDC dc = TN3270_GetDC(s)) {
    if (s->backBrush) FillRect(dc, &strip, s->backBrush);
    TN3270_ReleaseDC(s);
  }
  strip.top = std::max(r.top, static_cast<LONG>(strip.top - s->cellHeight));
  InvalidateRect(s->window, &strip, FALSE);
  UpdateWindow(s->window);
}

}  // namespace ite
