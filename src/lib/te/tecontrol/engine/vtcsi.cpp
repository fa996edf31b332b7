// VT family: control sequences (CSI), DEC private sequences, SGR in both forms, modes, margins,
// rectangular operations, the status line and the SCO ANSI / AT386 private sequences.
#include <algorithm>
#include <string>

#include "te/tecontrol/engine/vtfamily.h"

namespace {

// Intermediate of a sequence: the last character stored before the final byte.
char intermediate(std::string_view text) {
  // Parameter digits lie outside 0x20..0x2F, so "61" gives 0 while a text ending in '$' gives '$'.
  // Callers compare the result to tell apart sequences that share a final byte.
  if (text.empty()) return 0;
  const char c = text.back();
  return (c >= 0x20 && c <= 0x2F) ? c : 0;
}

// ANSI colour numbers 0..7 in PC colour order.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The lower bound is tested first, but a limit of 0 still wins over a count of 1 or more:
// clampCount(5, 0) is 0, so a loop over the result does not run.
int clampCount(int n, int limit) { return n < 1 ? 1 : (n > limit ? limit : n); }

// Erase from the line start through the cursor. The cell under the cursor is included even in
// column 0, where the common operation has nothing to do.
void eraseToCursor(TESession *s, int row, int col, int resetLine) {
  if (col > 0) {
    emEraseToCursor(s, row, col, resetLine);
    return;
  }
  const TECell cell = scrGetCell(s, 0, row);
  const uint32_t a = TECellAttr(cell);
  // A selective erase blanks the character and keeps the cell's own attribute, and it spares cells
  // marked TE_SELERASE. The ordinary erase below writes the current attribute instead and spares
  // protected cells while protectMode is on.
  if (s->selectiveErase) {
    if (a & TE_SELERASE) return;
    scrPutCell(s, 0, row, (a & ~TE_CODE_MASK) | ' ', 0);
  } else if (!(s->protectMode && (a & TE_PROTECTED))) {
    scrPutCell(s, 0, row, (static_cast<uint32_t>(s->curAttr) & ~TE_CODE_MASK) | ' ', 0);
  }
  vidRedrawRegion(s, row, 0, row + 1, 1, 0, 0);
}

}  // namespace

void VtFamily::vtCsi(uint8_t final, std::string_view text) {
  // The first character picks the handler. A leading '=' is private to the SCO models; on other
  // models it stays in the text and reaches csiDispatch, where sgr reads it as a colour prefix.
  if (!text.empty() && text[0] == '?') {
    decPrivate(final, text);
  } else if (!text.empty() && text[0] == '=' && is(kVtScoModels)) {
    scoPrivate(final, text);
  } else {
    csiDispatch(final, text);
  }
}

void VtFamily::csiDispatch(uint8_t final, std::string_view text) {
  if (final == 'm') {  // the most frequent sequence reads its own parameters
    if (is(kVtScoModels))
      sgrSco(text);
    else
      sgr(text);
    return;
  }
  // The first parameter is read once and serves both as a value and as a count (0 taken as 1).
  const int p1 = vtgetp1(text);
  const int pn = p1 == 0 ? 1 : p1;
  // The second parameter and the line width serve a few sequences only: they are read there.
  const auto p2 = [text] { return vtgetpn(text, 2); };
  const char inter = intermediate(text);
  const auto width = [this] { return emLineWidth(s); };
  switch (final) {
    case '@':
      // Only the cells from the cursor to the line end can move: more inserts leave the same row.
      emInsertBlanks(s, clampCount(pn, width() - s->curCol));
      break;
    case 'A': {
      // The mirror of CUD: a cursor inside the scrolling region stops at its top margin, as
      // the VT100 does (vttest's soft-scroll screens move inside a region with CUU).
      int limit = 0;
      if (s->regionSet && s->curRow >= s->marginTop) limit = s->marginTop;
      // Example: with the top margin at row 5, a cursor on row 8 moving up 10 stops at 5, while
      // one on row 3, already above the region, stops at 0.
      s->curRow = std::min(s->curRow, std::max(limit, s->curRow - pn));
      emUpdateCursor(s);
      break;
    }
    case 'B': {
      // A cursor at or above the bottom margin stops there, and one below it may go on to the last
      // row: with 24 rows and the margin at 19, row 10 plus 20 gives 19, and row 21 plus 20 gives
      // 23. The outer max keeps a cursor already past the limit, as on a status row, from being
      // pulled up.
      int limit = s->rows - 1;
      if (s->regionSet && s->curRow <= s->marginBottom) limit = std::min(limit, s->marginBottom);
      s->curRow = std::max(s->curRow, std::min(limit, s->curRow + pn));
      emUpdateCursor(s);
      break;
    }
    case 'C':
      s->curCol = std::max(s->curCol, std::min(width() - 1, s->curCol + pn));
      emUpdateCursor(s);
      break;
    case 'D':
      s->curCol = std::max(0, s->curCol - pn);
      emUpdateCursor(s);
      break;
    case 'E':
      // emGotoRC counts from the origin, so the origin is subtracted here: the target is a row of
      // the whole screen and its column 0, even in origin mode.
      emGotoRC(s, std::min(s->curRow + pn, s->rows - 1) - s->originRow, -s->originCol);
      break;
    case 'F':
      emGotoRC(s, std::max(s->curRow - pn, 0) - s->originRow, -s->originCol);
      break;
    case 'G':  // CHA: the column counts from the left edge, not from the origin
      s->pendingWrap = 0;
      // The inner max keeps the upper bound at 1 or more, because std::clamp is undefined when its
      // bounds cross.
      s->curCol = std::clamp(pn, 1, std::max(width(), 1)) - 1;
      emUpdateCursor(s);
      break;
    case 'H':
    case 'f':
      // Host coordinates count from 1 and the engine's from 0, with 0 read as 1: parameters 5;10
      // go to row 4, column 9 from the origin.
      emGotoRC(s, std::max(p1 - 1, 0), std::max(p2() - 1, 0));
      break;
    case 'J':
      eraseDisplay(p1);
      break;
    case 'K':
      eraseLine(p1);
      break;
    case 'L':
      insertDeleteLines(pn, true);
      break;
    case 'M':
      insertDeleteLines(pn, false);
      break;
    case 'P':
      emDeleteChars(s, clampCount(pn, width()));
      break;
    case 'S':
      scroll(pn, true);
      break;
    case 'T':
      scroll(pn, false);
      break;
    case 'X':
      emEraseChars(s, s->curRow, s->curCol, clampCount(pn, width()));
      break;
    case 'Z':
      backTab();
      break;
    case '`':
      s->curCol = std::min(pn, width()) - 1;
      emUpdateCursor(s);
      break;
    case 'a':
      s->curCol = std::min(s->curCol + pn, width() - 1);
      emUpdateCursor(s);
      break;
    case 'c':
      if (!is(kVtScoModels)) reportDA(!text.empty() && text[0] == '>');
      break;
    case 'd':
      s->curRow = std::min(pn, s->rows) - 1;
      emUpdateCursor(s);
      break;
    case 'e':
      s->curRow = std::min(s->curRow + pn, s->rows - 1);
      emUpdateCursor(s);
      break;
    case 'g':
      // On SCO ANSI this final prints the character whose code is the parameter, and values above
      // 0xFF are dropped. Elsewhere it clears tab stops: 0 the one at the cursor, 3 the whole
      // table.
      if (is(kVtSCOANSI)) {
        if (p1 <= 0xFF) putChar(static_cast<uint64_t>(p1));
      } else if (p1 == 0) {
        if (s->curCol < TE_MAX_COLS) s->tabStops[s->curCol] = 0;
      } else if (p1 == 3) {
        std::fill(std::begin(s->tabStops), std::end(s->tabStops), 0);
      }
      break;
    case 'h':
      setAnsiModes(text, 1);
      break;
    case 'l':
      setAnsiModes(text, 0);
      break;
    case 'i':
      mediaCopy(p1);
      break;
    case 'n':
      if (p1 == 5 || p1 == 6) reportDSR(p1, false);
      break;
    case 'p':
      // Three unrelated requests share this final, told apart by the intermediate: '!' resets, '$'
      // asks for a mode's state, and '"' selects the conformance level on the multinational
      // models.
      if (inter == '!') {
        fullReset();
      } else if (inter == '$') {
        reportMode(p1, false);
      } else if (inter == '"' && is(kVtMultinational)) {
        // Level 61 means 7-bit replies and no C1 level. Levels 62 and 63 send 8-bit controls
        // unless the second parameter is 1, so 62;1 stays 7-bit while 62;0 and 62;2 do not.
        if (p1 == 61) {
          m.c1Level = 0;
          m.send8bit = 0;
        } else if ((p1 == 62 || p1 == 63) && p2() >= 0 && p2() <= 2) {
          m.send8bit = p2() != 1;
          m.c1Level = is(kVtVT320_7 | kVtVT220_7) ? 1 : 2;
        } else {
          // Leaves the whole switch, so an unknown level changes neither the stored text nor the
          // parser's options.
          break;
        }
        m.decsclText.assign(text);
        m.decsclSet = 1;
        applyParserOptions();
      }
      break;
    case 'q':
      // Parameter 1 marks the characters written from now on with TE_SELERASE, the bit that makes
      // a selective erase pass over them; 0 and 2 take the mark off again.
      if (inter == '"') {
        if (p1 == 1)
          s->curAttr |= TE_SELERASE;
        else if (p1 == 0 || p1 == 2)
          s->curAttr &= ~static_cast<uint64_t>(TE_SELERASE);
      }
      break;
    case 'r':
      if (is(kVtScoModels)) break;
      {
        // Margins come in counted from 1 and are stored from 0: on 24 rows, 5;20 gives marginTop 4
        // and marginBottom 19. A missing bottom means the last row. A pair that covers the whole
        // screen counts as no region and drops to the code below, so regionSet stands for a real
        // restriction.
        int top = p1, bottom = p2();
        if (top <= s->rows - 1) {
          if (bottom == 0 && top > 0) bottom = s->rows;
          if (top <= 0) top = 1;
          if (bottom == 0) bottom = s->rows;
          if (top < bottom && bottom <= s->rows && !(top == 1 && bottom == s->rows)) {
            s->regionSet = 1;
            s->marginTop = top - 1;
            s->marginBottom = bottom - 1;
            // The origin must follow the new top margin before emGotoRC runs, because that call
            // homes the cursor relative to it.
            s->originRow = m.originMode ? s->marginTop : 0;
            emGotoRC(s, 0, 0);
            break;
          }
        }
        s->regionSet = 0;
        s->marginTop = 0;
        s->marginBottom = s->rows - 1;
        s->originRow = 0;
        emGotoRC(s, 0, 0);
      }
      break;
    case 's':
      // The VT420 reads this final as left and right margins, other models as a cursor save. In
      // left/right margin mode, 10;40 stores marginLeft 9 and marginRight 39. The flag regionSet
      // covers both margin pairs, so turning it on here also puts the stored top and bottom
      // margins into force.
      if (is(kVtVT420)) {
        const int cols = s->vid.winCols;
        if (p1 <= cols - 1) {
          if (p2() - p1 > 1 && m.lrMarginMode) {
            s->regionSet = 1;
            s->marginLeft = p1 > 0 ? p1 - 1 : 0;
            s->marginRight = std::min(p2(), s->cols) - 1;
            s->originCol = m.originMode ? s->marginLeft : 0;
          }
        } else {
          s->regionSet = 0;
          s->originCol = 0;
          s->marginLeft = 0;
          s->marginRight = s->cols - 1;
        }
        emGotoRC(s, 0, 0);
      } else {
        saveCursor();
      }
      break;
    case 'u':
      // Models outside this list restore the cursor, the counterpart of the save under 's'. The
      // listed ones use the final for report requests, told apart by the intermediate.
      if (!is(kVtVT320 | kVtVT320_7 | kVtVT420 | kVtLINUX | kVtMAC)) {
        restoreCursor();
      } else if (inter == '$' && !text.empty() && text[0] == '1') {
        reportTerminalState();
      } else if (inter == '&') {
        sendDcs("0!u%5");
      }
      break;
    case 'v':
    case 'x':
    case 'z':
    case '{':
      // These finals are rectangle operations on the VT420. On other models 'z' selects a page,
      // counted from 1 by the host and from 0 by the engine, with larger numbers held at the last
      // page.
      if (is(kVtVT420))
        rectangle(final, text);
      else if (final == 'z' && pn >= 1)
        emSelectPage(s, std::min(pn, TE_MAX_PAGES) - 1, 1);
      break;
    case 'w':
      if (p1 == 1 || p1 == 2) reportPresentation(p1);
      break;
    case '}':
      if (inter == '$') statusLine(final, text);
      break;
    case '~':
      if (inter == '$') {
        statusLine(final, text);
      } else if (inter == '&' && p1 == 0) {
        // A literal character: bytes as PC characters, larger values as WCS codes.
        const int code = p2() <= 255 ? 512 + p2() : std::min(p2(), static_cast<int>(TE_CHAR_MASK));
        putChar(static_cast<uint64_t>(code) | TE_FROM_UNICODE);
      }
      break;
    default:
      break;
  }
}

// ---- erasing -------------------------------------------------------------------------------------

void VtFamily::eraseDisplay(int p) {
  // The position is taken first and put back at the end, since the engine's erase calls may move
  // the cursor while this sequence should leave it in place. decPrivate reaches the same code with
  // selectiveErase set.
  const int row = s->curRow, col = s->curCol;
  const int resetLine =
      is(kVtVT320 | kVtVT320_7 | kVtVT220 | kVtVT220_7 | kVtVT100 | kVtVT52 | kVtVT420 | kVtMAC) ? 0 : 1;
  switch (p) {
    case 0:
      emEraseBelow(s, row, col);
      break;
    case 1:
      // The rows above go as whole lines; eraseToCursor then handles the cursor's row, including
      // the cell under the cursor.
      for (int r = 0; r < row; ++r) emEraseInLine(s, r, 0, resetLine);
      eraseToCursor(s, row, col, resetLine);
      break;
    case 2:
      // Clearing is confined to the region when one is set, the origin lies below row 0 and the
      // model is not in this list. A VT100 in origin mode with margins 4..9 thus clears those six
      // rows and keeps the rest.
      if (!s->regionSet || s->originRow == 0 || is(kVtVT320_7 | kVtVT220 | kVtVT220_7 | kVtVT420 | kVtMAC)) {
        // Taken before the clear, which may change the current attribute: the SCO models go on
        // writing in the attribute they had.
        const uint64_t keep = s->curAttr;
        emClearScreen(s);
        if (is(kVtScoModels)) setAttr(keep);
      } else {
        for (int r = s->marginTop; r <= s->marginBottom; ++r) emEraseInLine(s, r, 0, resetLine);
      }
      // On these two models the cursor stays where the clear left it, so the restoring below is
      // skipped.
      if (is(kVtANSI | kVtSCOANSI)) return;
      break;
    default:
      return;
  }
  s->curRow = row;
  s->curCol = col;
  emUpdateCursor(s);
}

void VtFamily::eraseLine(int p) {
  // Works like eraseDisplay within one row: the cursor is saved, the part is chosen by the
  // parameter, and the cursor is put back. An unknown parameter returns without touching anything.
  const int row = s->curRow, col = s->curCol;
  const int resetLine =
      is(kVtVT320 | kVtVT320_7 | kVtVT220 | kVtVT220_7 | kVtVT100 | kVtVT52 | kVtVT420 | kVtMAC) ? 0 : 1;
  switch (p) {
    case 0:
      emEraseInLine(s, row, col, resetLine);
      break;
    case 1:
      eraseToCursor(s, row, col, resetLine);
      break;
    case 2:
      emEraseInLine(s, row, 0, resetLine);
      break;
    default:
      return;
  }
  s->curRow = row;
  s->curCol = col;
  emUpdateCursor(s);
}

// ---- lines and scrolling -------------------------------------------------------------------------

// Counts are limited to the lines that can move (from the cursor or the region's top to its
// bottom) before anything loops: a larger count leaves the same cells, and a host's count of
// millions must not cost millions of line moves.
void VtFamily::insertDeleteLines(int n, bool insert) {
  const int row = s->curRow, col = s->curCol;
  // The plain path works on full-width lines down to the end of the screen. An insert may take it
  // even with a region, if that region reaches the window's last row; a delete needs the region to
  // be off.
  const bool plain = insert ? (!s->regionSet || s->marginBottom >= s->vid.winRows - 1) : !s->regionSet;
  if (plain) {
    n = clampCount(n, s->rows - row);
    // On 24 rows with the cursor on row 20, a count of 1000 becomes 4, which is every line left,
    // and one blanking does it. The second test matters on a status row below the screen: there
    // the limit and the count are both 0, and without it a band would be blanked.
    if (n == s->rows - row && row < s->rows) {
      // Every line from the cursor down moves out: the lines are blank, in one step.
      emBlankBand(s, insert ? s->rows - 1 : row, insert ? row : s->rows - 1, 0, s->cols - 1);
      s->curRow = row;
      s->curCol = 0;
      emUpdateCursor(s);
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (insert)
        emInsertLine(s, row);
      else
        emDeleteLine(s, row);
    }
    return;
  }
  if (row < s->marginTop || row > s->marginBottom) return;  // outside the region: nothing to move
  // With the cursor on row 10 and the bottom margin at 15, at most 6 lines can move. A count of 6
  // blanks the band at once; a count of 2 scrolls it twice.
  n = clampCount(n, s->marginBottom - row + 1);
  if (n == s->marginBottom - row + 1)
    emBlankBand(s, insert ? s->marginBottom : row, insert ? row : s->marginBottom, s->marginLeft,
                s->marginRight);
  else
    for (int i = 0; i < n; ++i) {
      // The order of the two row arguments gives the direction: bottom to cursor row moves lines
      // down for an insert, cursor row to bottom moves them up for a delete. The blanking call
      // above follows the same order.
      if (insert)
        emScrollRegion(s, s->marginBottom, row, s->marginLeft, s->marginRight);
      else
        emScrollRegion(s, row, s->marginBottom, s->marginLeft, s->marginRight);
    }
  s->curRow = row;
  s->curCol = col;
  emUpdateCursor(s);
}

void VtFamily::scroll(int n, bool up) {
  const int row = s->curRow, col = s->curCol;
  // The band is what can move: the region's rows, or the whole screen without a region. A count
  // that reaches its height leaves nothing of the old text, so the band is blanked in one call and
  // n is set to 0 to skip the loop.
  const int band = s->regionSet ? s->marginBottom - s->marginTop + 1 : s->rows;
  n = clampCount(n, band);
  if (n == band && s->regionSet) {
    emBlankBand(s, up ? s->marginTop : s->marginBottom, up ? s->marginBottom : s->marginTop, s->marginLeft,
                s->marginRight);
    n = 0;
  } else if (n == band) {
    emBlankBand(s, up ? 0 : s->rows - 1, up ? s->rows - 1 : 0, 0, s->cols - 1);
    n = 0;
  }
  for (int i = 0; i < n; ++i) {
    if (s->regionSet) {
      if (up)
        emScrollRegion(s, s->marginTop, s->marginBottom, s->marginLeft, s->marginRight);
      else
        emScrollRegion(s, s->marginBottom, s->marginTop, s->marginLeft, s->marginRight);
    } else if (up) {
      emDeleteLine(s, 0);
      if (s->vid.winRows > s->rows) emInsertLine(s, s->rows - 1);  // the status row stays put
    } else {
      // The order matters when a status row lies under the screen. Removing the last screen row
      // first pulls the status row up by one, and the insert at the top pushes it back to its
      // place. Scrolling up does the same in reverse: the delete at row 0 moves the status row up
      // and the insert above it returns it.
      if (s->vid.winRows > s->rows) emDeleteLine(s, s->rows - 1);
      emInsertLine(s, 0);
    }
  }
  s->curRow = row;
  s->curCol = col;
  emUpdateCursor(s);
}

// ---- modes ---------------------------------------------------------------------------------------

void VtFamily::setAnsiModes(std::string_view text, int v) {
  // A sequence may carry several modes, applied from left to right. A parameter of 0 ends the
  // list, which covers both the end of the text and an explicit 0: in 4;0;20 just mode 4 is
  // applied.
  for (int n = 1;; ++n) {
    const int mode = vtgetpn(text, n);
    if (mode == 0) break;
    switch (mode) {
      case 2:
        m.keyboardLocked = v;
        TEFireCapture(s, 7, v);
        break;
      case 4:
        m.insertMode = v;
        break;
      case 12:
        // The sense is inverted: setting mode 12 turns DuplexMode off and resetting it turns it
        // on.
        s->DuplexMode = !v;
        break;
      case 20:
        m.newLineMode = v;
        break;
      default:
        break;
    }
  }
}

void VtFamily::setDecModes(std::string_view text, int v) {
  // Same walk as setAnsiModes, over the text with its "?" already removed. Later modes see the
  // effect of earlier ones, so the order the host gives them in counts.
  for (int n = 1;; ++n) {
    const int mode = vtgetpn(text, n);
    if (mode == 0) break;
    switch (mode) {
      case 1:
        m.cursorKeyMode = v;
        break;
      case 2:
        // Acts on reset alone: "l" switches to VT52 operation, while "h" changes nothing here.
        if (!v) enterVt52();
        break;
      case 3:
        // The width changes first, because the margins below are taken from s->cols and must
        // describe the new screen. The region and the origin are dropped with the old layout.
        emSet132Columns(s, v);
        s->regionSet = 0;
        s->originRow = s->originCol = 0;
        if (is(kVtVT320 | kVtVT320_7 | kVtVT220 | kVtVT220_7 | kVtVT420 | kVtMAC)) {
          s->marginTop = 0;
          s->marginBottom = s->rows - 1;
          s->marginLeft = 0;
          s->marginRight = s->cols - 1;
        }
        break;
      case 5:
        s->screenReverse = v;
        vidRedrawScreen(s);
        break;
      case 6:
        m.originMode = v;
        // The origin is the region's corner, or the screen's when there is no region. Setting
        // margins later reads m.originMode again, so mode and margins may come in either order.
        if (v && s->regionSet) {
          s->originRow = s->marginTop;
          s->originCol = s->marginLeft;
        } else {
          s->originRow = s->originCol = 0;
        }
        break;
      case 7:
        s->autoWrap = v;
        break;
      case 18:
        s->printFormFeed = v;
        break;
      case 19:
        s->printExtent = v;
        break;
      case 25:
        m.cursorVisible = v;
        vidSetCursorType(s, v ? -1 : 0);
        break;
      case 42:
        m.nrcMode = v;
        // National mode puts the session's national set into G0; leaving it puts ASCII (0) back.
        m.gSets[0] = v ? charSet : 0;
        break;
      case 47:
      case 1047:
      case 1049:
        // The value v doubles as the page number: 0 is the main page, 1 the alternate. Mode 1047
        // clears before switching back, while the alternate page is still current, and mode 1049
        // clears after switching to it. Swapping either order would wipe the main page.
        if (!v && mode == 1047) emClearScreen(s);
        emSelectPage(s, v, 0);
        if (v) {
          if (mode == 1049) emClearScreenEx(s, 0);
          emGotoRC(s, 0, 0);
        }
        vidRedrawScreen(s);
        break;
      case 66:
        m.keypadMode = v;
        break;
      case 69:
        if (is(kVtVT420)) setLrMarginMode(v);
        break;
      case 1048:
        if (v)
          saveCursor();
        else
          restoreCursor();
        break;
      default:
        break;
    }
  }
}

void VtFamily::decPrivate(uint8_t final, std::string_view text) {
  // Parameters after the "?"; dropping it reads the same as a leading 0 and copies nothing.
  const std::string_view params = text.substr(1);
  const int p1 = vtgetp1(params);
  switch (final) {
    case 'J':
    case 'K':
      // The shared erase routines read this flag to spare marked cells, so it must be cleared
      // right after the call; left on, every later ordinary erase would be selective too.
      s->selectiveErase = 1;
      if (final == 'J')
        eraseDisplay(p1);
      else
        eraseLine(p1);
      s->selectiveErase = 0;
      break;
    case 'h':
      setDecModes(params, 1);
      break;
    case 'l':
      setDecModes(params, 0);
      break;
    case 'i':
      // Parameter 1 prints the cursor's line, with printing opened and closed around it.
      // Parameters 4 and 5 switch automatic printing off and on.
      if (p1 == 1) {
        setprint(s, PRINT_START);
        emPrintLine(s, s->curRow);
        setprint(s, PRINT_STOP);
      } else if (p1 == 4) {
        s->autoPrint = 0;
      } else if (p1 == 5) {
        s->autoPrint = 1;
      }
      break;
    case 'n':
      if (p1 == 15 || p1 == 25 || p1 == 26) reportDSR(p1, true);
      break;
    case 'p':
      if (intermediate(text) == '$') reportMode(p1, true);
      break;
    default:
      break;
  }
}

// ---- character rendition -------------------------------------------------------------------------

// Colour by number for every attribute class (30..39 foreground, 40..49 background).
void VtFamily::colour(int n, int save) {
  if (s->IgnoreHostColor) return;
  // 38 and 48 are not colour numbers here; without this test their last digit 8 would be masked to
  // 0 and select black. The digit 9 picks the defaults, 7 for the foreground and 0 for the
  // background.
  if (n < 30 || n > 49 || n == 38 || n == 48) return;
  const bool fg = n < 40;
  const int k = n % 10;
  const int c = k == 9 ? (fg ? 7 : 0) : kAnsiToPc[k & 7];
  const int base = static_cast<int>(emClassColors(s, 0) >> 24) & 0xFF;
  // A pair holds the background in its high four bits and the foreground in its low four, and the
  // half not named comes from class 0. From 0x07, number 31 gives 0x04 and bright 0x0C; number 44
  // gives 0x17 and bright 0x1F. The bright bit is the foreground's in both cases.
  const int normal = fg ? (base & 0xF8) | c : (base & 0x87) | (c << 4);
  const int bright = normal | 0x08;
  // Bold classes take the bright pair (for a background only those without reverse).
  constexpr uint16_t kBrightFg = 0xAAAA, kBrightBg = 0x00AA;
  const uint16_t brightMask = fg ? kBrightFg : kBrightBg;
  if (deferRecolour && !save) {
    // Inside SGR the attribute is re-coloured once at the end: every class only stores its pair.
    const uint32_t normalWord = static_cast<uint32_t>(normal & 0xFF) << 24;
    const uint32_t brightWord = static_cast<uint32_t>(bright & 0xFF) << 24;
    // The odd (bold) classes are the bright ones: all of them for a foreground, the first four
    // for a background (brightMask).
    for (int cl = 0; cl < 16; cl += 2) {
      s->classTable[cl].colors = normalWord;
      s->classTable[cl].colors2 = 0;
      s->classTable[cl + 1].colors = (fg || cl < 8) ? brightWord : normalWord;
      s->classTable[cl + 1].colors2 = 0;
    }
    return;
  }
  // The class of the current attribute goes through the engine, which also re-colours what is
  // being drawn; every other class only stores its pair, as the engine would.
  const int curClass = (save || (s->curAttr & TE_URL)) ? -1 : TEAttrClass(static_cast<uint32_t>(s->curAttr));
  for (int cl = 0; cl < 16; ++cl) {
    const int pair = ((brightMask >> cl) & 1) ? bright : normal;
    // With curClass at -1, for a save or a URL attribute, every class takes the engine's path
    // rather than the direct store.
    if (curClass < 0 || cl == curClass) {
      setClassColour(cl, pair, save);
    } else {
      s->classTable[cl].colors = static_cast<uint32_t>(pair) << 24;
      s->classTable[cl].colors2 = 0;
    }
  }
}

// One class's colour pair. A class that already has it is left alone, so colour changes that
// repeat (every word of a coloured listing) cost a comparison.
void VtFamily::setClassColour(int cl, int pair, int save) {
  const uint32_t colors = static_cast<uint32_t>(pair & 0xFF) << 24;
  auto &entry = s->classTable[cl];
  // A save must reach the engine even when the pair is unchanged, so it bypasses this shortcut.
  if (entry.colors == colors && entry.colors2 == 0 && !save) return;
  if (save || TEAttrClass(static_cast<uint32_t>(s->curAttr)) == cl || (s->curAttr & TE_URL)) {
    // The class of the current attribute: the engine also re-colours what is being drawn.
    TESetHostAttrColor(s, static_cast<uint32_t>(cl) << 20, 0, pair, save);
  } else {
    entry.colors = colors;  // what TESetHostAttrColor stores for any other class
    entry.colors2 = 0;
  }
}

// Scans characters rather than parameters: a single digit acts at once, separators fall through,
// and a number above 29 is read whole. In "1;31" the '1' adds bold to pending, then 31 stores
// colours in the class table, and one setAttr at the end applies both. A leading '<', '=' or '>'
// instead sets saved colours and returns early.
void VtFamily::sgr(std::string_view text) {
  if (!text.empty() && (text[0] == '<' || text[0] == '=' || text[0] == '>')) {
    // Both short and full colour numbers are accepted: after '<', 4 and 34 both give foreground
    // 34, and after '=' or '>', 4 and 44 both give background 44. Values that do not reduce to a
    // single digit set no colour.
    int n = vtgetp1(text.substr(1));
    if (n >= 40)
      n -= 40;
    else if (n >= 30 && n <= 39)
      n -= 30;
    if (n < 10) colour((text[0] == '<' ? 30 : 40) + n, 1);
    setAttr((s->curAttr & ~static_cast<uint64_t>(TE_COLOR_MASK)) |
            emAttrColors(s, static_cast<uint32_t>(s->curAttr)));
    return;
  }
  // The attribute is built up and made current once at the end; a reset inside the text
  // ("0", or an empty first parameter) starts it again from the erase cell.
  const uint64_t before = s->curAttr;
  uint64_t pending = s->curAttr;
  bool changed = false;
  auto reset = [&] {
    emRestoreClassTable(s);
    pending = emEraseCell(s);
    // Needed even if pending ends up equal to the old attribute, because the class table under it
    // may have changed.
    changed = true;
  };
  if (text.empty() || text[0] == ';') reset();
  const bool vt100 = is(kVtVT100);
  // While this is on, colour() just fills the class table. It has to be off again before leaving,
  // or later colour changes from other callers would not reach what is being drawn.
  deferRecolour = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : 0;
    switch (ch) {
      case '0':
        reset();
        break;
      case '1':
        pending |= TE_BOLD;
        break;
      case '2':
        if (next == '2')
          pending &= ~static_cast<uint64_t>(TE_BOLD);
        else if (next == '4')
          pending &= ~static_cast<uint64_t>(TE_UNDERLINE);
        else if (next == '5')
          pending &= ~static_cast<uint64_t>(TE_BLINK);
        else if (next == '7')
          pending &= ~static_cast<uint64_t>(TE_REVERSE);
        // Consumes the second digit, so the '4' of 24 is not read again as underline.
        ++i;
        break;
      case '5':
        pending |= TE_BLINK;
        break;
      case '7':
        pending |= TE_REVERSE;
        break;
      case '4':
        // On the VT100 a '4' means underline whatever follows. On other models a following digit
        // makes it a background number, which the default branch reads.
        if (vt100 || next < '0' || next > '9') {
          pending |= TE_UNDERLINE;
          break;
        }
        [[fallthrough]];
      default:
        if (ch >= '0' && ch <= '9') {
          // A number: above 29 it selects a colour and its digits are consumed.
          int n = 0;
          // j runs ahead over the digits and i moves along when the number is a colour. The bound
          // on n keeps it below 10000, so a long run of digits cannot overflow it.
          size_t j = i;
          while (j < text.size() && text[j] >= '0' && text[j] <= '9' && n < 1000)
            n = n * 10 + (text[j++] - '0');
          if (n > 29) {
            colour(n);
            changed = true;
            i = j - 1;
          }
        }
        break;
    }
  }
  deferRecolour = false;
  if (pending != before || changed) {
    s->vid.lastDrawAttr = ~0ull;  // the class colours may have changed under the same attribute
    // With this feature, SGR leaves the selective-erase mark alone: a reset would otherwise drop
    // it, so the bit is taken from the attribute before the sequence.
    if ((s->features & TEF_KEEP_SELERASE) != 0)
      pending = (pending & ~static_cast<uint64_t>(TE_SELERASE)) | (before & TE_SELERASE);
    const uint32_t attr = static_cast<uint32_t>(pending);
    setAttr((pending & ~static_cast<uint64_t>(TE_COLOR_MASK)) | emAttrColors(s, attr));
  }
}

void VtFamily::sgrSco(std::string_view text) {
  // Bold, underline, blink and the like are gathered here and applied together after the loop,
  // while resets and colours take effect at once.
  uint32_t bits = 0;
  // The loop runs by count, because 0 is a meaningful parameter here and cannot mark the end as it
  // does for the mode lists.
  const int count = vtparamcount(text);
  for (int n = 1; n <= count; ++n) {
    const int p = vtgetpn(text, n);
    switch (p) {
      case 0:
        setAttr(emEraseCell(s));
        break;
      case 1:
        bits |= TE_BOLD;
        break;
      case 4:
        bits |= TE_UNDERLINE;
        break;
      case 5:
        bits |= TE_BLINK;
        TESetBlink(s, s);
        break;
      case 8:
        bits |= TE_BLANK;
        break;
      case 2:
        if (is(kVtSCOANSI) && !s->IgnoreHostColor) {
          // The two following parameters are foreground and background, each cut to four bits:
          // 2;7;1 gives every class 0x17, and the bold classes without reverse 0x1F. The sequence
          // ends here, so these parameters are not read again as renditions.
          const int f = vtgetpn(text, n + 1) & 0x0F, b = vtgetpn(text, n + 2) & 0x0F;
          setAttr(emEraseCell(s));
          for (int cl = 0; cl < 16; ++cl) {
            const bool boldNoReverse = (cl & 1) && !(cl & 8);
            const int pair = boldNoReverse ? ((b << 4) | f | 0x08) : ((b << 4) | f);
            TESetHostAttrColor(s, static_cast<uint32_t>(cl) << 20, 0, pair, 0);
          }
          setAttr(emEraseCell(s));
          return;
        }
        break;
      case 3:
        // The next parameter decides: nonzero turns blinking on, while 0 or none turns it off.
        TESetBlink(s, vtgetpn(text, n + 1) ? s : nullptr);
        return;
      case 7:
        if (is(kVtAT386)) {
          bits |= TE_REVERSE;
        } else {
          setAttr(emCurrentAttr(s));
          // The three-parameter form sets the colours of the reverse class alone: 7;0;3 gives it
          // pair 0x30. It then returns, so the colours are not taken as further renditions.
          if (count == 3 && n == 1) {
            const int f = vtgetpn(text, 2) & 0x0F, b = vtgetpn(text, 3) & 0x0F;
            TESetHostAttrColor(s, TE_REVERSE, 0, (b << 4) | f, 0);
            setAttr(emEraseCell(s));
            return;
          }
          if (count == 1 || n > 1) bits |= TE_REVERSE;
          setAttr(emEraseCell(s));
        }
        break;
      case 10:
        m.glShift = 0;
        applyParserOptions();
        break;
      case 11:
        // 4 and 5 are the set numbers kVt7SetScoDisplay1 and kVt7SetScoDisplay2; parameter 10
        // returns to 0. The parser has to be told after each change.
        m.glShift = 4;
        applyParserOptions();
        break;
      case 12:
        m.glShift = 5;
        applyParserOptions();
        break;
      default:
        colour(p);
        break;
    }
  }
  if (bits) {
    const uint32_t attr = static_cast<uint32_t>(s->curAttr) | bits;
    // The upper 32 bits of the attribute pass through unchanged; the colours in the lower half are
    // worked out again because the new bits may select another class.
    setAttr((static_cast<uint64_t>(s->curAttr >> 32) << 32) |
            ((attr & ~TE_COLOR_MASK) | emAttrColors(s, attr)));
  }
}

// ---- SCO private sequences ------------------------------------------------------------------------

void VtFamily::scoPrivate(uint8_t final, std::string_view text) {
  const int p1 = vtgetp1(text.substr(1));
  const int p2 = vtgetpn(text.substr(1), 2);
  // The parameter becomes one four-bit half of a colour pair, so anything above 15 would spill
  // into the other half.
  if (p1 >= 16) return;
  // Both pairs are read before the loops, whose first step already changes class 0. From 0x17,
  // final 'F' with 4 gives 0x14 and 'G' with 4 gives 0x47.
  const int base = static_cast<int>(emClassColors(s, 0) >> 24) & 0xFF;
  const int rev = static_cast<int>(emClassColors(s, TE_REVERSE) >> 24) & 0xFF;
  switch (final) {
    case 'C':
      // The first parameter goes in the high byte: 6 and 7 give 1543. It is stored before the call
      // below, which names no shape itself.
      s->vid.savedShape = static_cast<short>(p1 * 256 + p2);
      vidSetCursorType(s, -1);
      break;
    case 'E':
      TESetBlink(s, p1 ? s : nullptr);
      break;
    case 'F':
      for (int cl = 0; cl < 16; ++cl)
        TESetHostAttrColor(s, static_cast<uint32_t>(cl) << 20, 0, (base & 0xF0) | p1, 1);
      break;
    case 'G':
      for (int cl = 0; cl < 16; ++cl)
        TESetHostAttrColor(s, static_cast<uint32_t>(cl) << 20, 0, (base & 0x0F) | (p1 << 4), 1);
      break;
    case 'H':
      TESetHostAttrColor(s, TE_REVERSE, 0, (rev & 0xF0) | p1, 0);
      break;
    case 'I':
      TESetHostAttrColor(s, TE_REVERSE, 0, (rev & 0x0F) | (p1 << 4), 0);
      break;
    case 's':
      TESetKeyboardMode(s, p1);
      break;
    default:
      return;
  }
  // The class colours may have changed, so the current attribute's colour bits are derived again;
  // otherwise new text would keep the old colours.
  const uint32_t attr = static_cast<uint32_t>(s->curAttr);
  setAttr((s->curAttr & ~static_cast<uint64_t>(TE_COLOR_MASK)) | emAttrColors(s, attr));
}

// ---- printing ------------------------------------------------------------------------------------

void VtFamily::mediaCopy(int p) {
  // A configured auxiliary port takes over parameters 4 to 7. Without one, 5 and 7 start printing
  // on a printer, and 4 and 6 do nothing.
  const bool aux = TEAuxPortConfigured(s);
  switch (p) {
    case 0:
      emPrintScreen(s);
      break;
    case 2:
      if (is(kVtScoModels)) {
        for (int r = 0; r < s->rows; ++r) {
          // Sends the low byte of each cell, row by row with a newline after each, straight from
          // the screen.
          for (int c = 0; c < s->cols; ++c) emXmitChar(s, static_cast<int>(scrGetCell(s, c, r) & 0xFF));
          emXmitChar(s, '\n');
        }
      }
      break;
    case 4:
      if (aux) TESetPrintState(s, 8);
      break;
    case 5:
    case 7:
      if (aux) {
        TESetPrintState(s, p == 5 ? 4 : 1);
      } else {
        TESelectPrinter(s, p == 5 ? 0 : 1);
        printerControllerOn = true;
        parser.pause();  // the bytes after this sequence go to the printer watcher
        setprint(s, PRINT_START);
      }
      break;
    case 6:
      if (aux) TESetPrintState(s, 2);
      break;
    case 8:
    case 10:
    case 12:
    case 14:
      TESelectPrinter(s, 0);
      setprint(s, PRINT_STOP);
      break;
    case 9:
    case 11:
    case 13:
    case 15:
      // The odd parameters 9, 11, 13 and 15 select printers 2, 3, 4 and 5. The even ones above
      // stop printing and select printer 0 again.
      TESelectPrinter(s, (p - 9) / 2 + 2);
      setprint(s, PRINT_START);
      break;
    default:
      break;
  }
}

// ---- rectangles (VT420) ----------------------------------------------------------------------------

void VtFamily::rectangle(uint8_t final, std::string_view text) {
  if (final == '{') return;                // DECSERA: nothing
  const int first = final == 'x' ? 2 : 1;  // DECFRA has the character first
  int top = vtgetpn(text, first), left = vtgetpn(text, first + 1);
  int bottom = vtgetpn(text, first + 2), right = vtgetpn(text, first + 3);
  // A missing bottom or right means the screen's edge. The origin is added before clipping: with
  // originRow 4, rows 2..5 become 6..9, and a bottom of 24 becomes 28 and is cut back to 24 rows.
  if (bottom == 0) bottom = s->rows;
  if (right == 0) right = s->cols;
  top += s->originRow;
  bottom += s->originRow;
  bottom = std::min(bottom, s->rows);
  right = std::min(right, s->cols);
  top = std::max(top, 1);
  left = std::max(left, 1);
  if (top > bottom || left > right) return;
  if (final == 'x' || final == 'z') {
    int ch = ' ';
    if (final == 'x') {
      ch = vtgetp1(text);
      // Refuses control codes and 127..159, so a fill cannot store a nonprinting character in the
      // cells.
      if (!((ch >= 32 && ch <= 126) || (ch >= 160 && ch <= 255))) return;
    }
    const uint32_t blank = (emEraseCell(s) & ~TE_CODE_MASK) | static_cast<uint32_t>(ch);
    for (int r = top - 1; r < bottom; ++r)
      for (int c = left - 1; c < right; ++c) scrPutCell(s, c, r, blank, 0);
    // The edges count from 1 and are inclusive, so bottom and right serve unchanged as the
    // exclusive ends of a range counted from 0.
    vidRedrawRegion(s, top - 1, left - 1, bottom, right, 0, 1);
    emUpdateCursor(s);
    return;
  }
  // DECCRA: copy from the source page to the destination page.
  int srcPage = std::clamp(vtgetpn(text, 5), 1, 6) - 1;
  int dstTop = vtgetpn(text, 6), dstLeft = vtgetpn(text, 7);
  int dstPage = std::clamp(vtgetpn(text, 8), 1, 6) - 1;
  dstTop = std::max(dstTop, 1) + s->originRow;
  dstLeft = std::max(dstLeft, 1);
  // Gives a row of any page, or null for a row off the screen or a page that does not exist; both
  // loops below skip null rows. The current page is read through scrGetRow, the others from their
  // own row pointers.
  auto rowOf = [this](int page, int r) -> TECell * {
    if (r < 0 || r >= s->rows) return nullptr;
    if (page == s->curPage) return scrGetRow(s, r);
    const TEPage *p = s->pages[page].get();
    return p ? p->rowPtr[r] : nullptr;
  };
  const int h = bottom - top + 1, w = right - left + 1;
  // Copy through a buffer so overlapping source and destination stay correct.
  std::vector<TECell> buf(static_cast<size_t>(h) * w, 0);
  for (int r = 0; r < h; ++r) {
    TECell *src = rowOf(srcPage, top - 1 + r);
    // Rows that cannot be read stay at the buffer's initial 0 and are still written to the
    // destination.
    if (!src) continue;
    for (int c = 0; c < w; ++c) buf[static_cast<size_t>(r) * w + c] = src[left - 1 + c];
  }
  for (int r = 0; r < h; ++r) {
    const int dr = dstTop - 1 + r;
    TECell *dst = rowOf(dstPage, dr);
    if (!dst) continue;
    for (int c = 0; c < w; ++c) {
      const int dc = dstLeft - 1 + c;
      // Cuts the copy at the right edge; rows beyond the bottom are dropped by rowOf. Without this
      // test, a destination near the edge would write past the end of the row.
      if (dc >= s->cols) break;
      const TECell cell = buf[static_cast<size_t>(r) * w + c];
      if (dstPage == s->curPage)
        scrPutCell(s, dc, dr, TECellAttr(cell), TECellUnicode(cell));
      else
        dst[dc] = cell;
    }
  }
  // A copy to a page that is not shown changes no pixel, so nothing is redrawn and the cursor is
  // left alone.
  if (dstPage == s->curPage) {
    vidRedrawRegion(s, dstTop - 1, dstLeft - 1, std::min(dstTop - 1 + h, s->rows),
                    std::min(dstLeft - 1 + w, s->cols), 0, 1);
    emUpdateCursor(s);
  }
}

// ---- status line -------------------------------------------------------------------------------

void VtFamily::statusLine(uint8_t final, std::string_view text) {
  const int p1 = vtgetp1(text);
  if (final == '}') {  // DECSASD
    // In StatusMode 1 the host writes on a real status row, and selecting it swaps the class table
    // and the attribute. In the other modes its text is captured instead and the cursor is merely
    // remembered.
    if (s->StatusMode == 1) {
      // The status line and the main screen each keep their own colours and attribute.
      if (p1 && !m.statusActive) {
        const bool fresh = s->statusRows == 0;
        if (fresh) TEDefaultClassTable(m.statusClasses);
        // The main screen's state is set aside before the status line's is copied over it. The
        // statusActive test makes a repeated select do nothing; otherwise it would save the status
        // colours as the main screen's.
        m.asideAttr = s->curAttr;
        std::copy(std::begin(s->classTable), std::end(s->classTable), std::begin(m.asideClasses));
        std::copy(std::begin(m.statusClasses), std::end(m.statusClasses), std::begin(s->classTable));
        setAttr(fresh ? emAttrColors(s, 0) : m.statusAttr);
        m.statusActive = 1;
        TEStatusLine(s, 1, 0);
      } else if (!p1 && m.statusActive) {
        // The mirror of the branch above: the status line's state is kept for its next use before
        // the main screen's returns. The class table goes back ahead of setAttr, so the attribute
        // meets the colours it belongs to.
        m.statusAttr = s->curAttr;
        std::copy(std::begin(s->classTable), std::end(s->classTable), std::begin(m.statusClasses));
        std::copy(std::begin(m.asideClasses), std::end(m.asideClasses), std::begin(s->classTable));
        setAttr(m.asideAttr);
        m.statusActive = 0;
        TEStatusLine(s, 2, 0);
      }
    } else if (p1) {
      // The position is taken on entry alone, so a repeated select empties the captured text but
      // still returns to the place where the main text stopped.
      if (!m.statusCapture) {
        m.captureRow = s->curRow;
        m.captureCol = s->curCol;
      }
      stringBuf.clear();
      m.statusCapture = 1;
    } else if (m.statusCapture) {
      m.statusCapture = 0;
      stringBuf.clear();
      stringBuf.shrink_to_fit();
      s->curRow = m.captureRow;
      s->curCol = m.captureCol;
      emUpdateCursor(s);
    }
    return;
  }
  // DECSSDT
  if (s->StatusMode == 1) {
    // Mode 1 acts on 0 and 1 and ignores other values. Mode 2 touches no row and merely remembers
    // whether the parameter was nonzero.
    if (p1 == 0) {
      m.statusDisplay = '0';
      TEStatusLine(s, 3, 0);
    } else if (p1 == 1) {
      m.statusDisplay = '1';
      TEStatusLine(s, 0, 0);
    }
  } else if (s->StatusMode == 2) {
    m.statusDisplay = p1 ? '1' : '0';
  }
}
