// The operator information line at the bottom of the window: separator, padlock of an
// encrypted connection, status message with the logical-unit name, and the cursor position.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ite/internal.h"

namespace ite {
using namespace detail;

namespace {
COLORREF statusBack(const HostScreen *s) {
  if (s->colourIndexMode) {
    int i = s->hostBack[0];
    return i >= 0 && i < 19 ? s->palette[i] : RGB(0, 0, 0);
  }
  return static_cast<COLORREF>(s->hostBack[4]);
}
COLORREF statusText(const HostScreen *s) {
  if (s->colourIndexMode) {
    int i = s->hostText[0];
    return i >= 0 && i < 19 ? s->palette[i] : RGB(0, 0xFF, 0);
  }
  return static_cast<COLORREF>(s->hostText[2]);
}

// The line's texts stand in cells, one byte each, Latin-1 as the screen's own characters (the
// 8-bit text output would read a UTF-8 sequence in them as one character).
void cellTextOut(HDC dc, int x, int y, const char *text, size_t size) {
  WCHAR wide[64];
  size_t n = 0;
  for (; n < size && n < sizeof wide / sizeof wide[0] && text[n]; ++n) wide[n] = static_cast<unsigned char>(text[n]);
  TextOutW(dc, x, y, wide, static_cast<int>(n));
}
}  // namespace

namespace {
// The two texts of the line into fixed buffers (no allocation: the line is redrawn often).
void formatPosition(const HostScreen *s, char (&out)[8]) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%03ld/%03d", static_cast<long>(s->screenRows - s->cursorRow), s->cursorCol + 1);
  std::snprintf(out, sizeof out, "%.7s", buf);
}
void formatMessage(const HostScreen *s, char (&out)[64]) {
  out[0] = 0;
  bool noMessage = s->statusMessage[0] == 0;
  bool noLu = !s->luName || !s->luName[0];
  if (noMessage && noLu) return;
  // The message field is a fixed buffer: read at most its size even without an ending zero.
  char msg[sizeof s->statusMessage + 1];
  std::snprintf(msg, sizeof msg, "%.*s", static_cast<int>(sizeof s->statusMessage), s->statusMessage);
  std::snprintf(out, sizeof out, "%-35.35s %-20.20s", noMessage ? " " : msg, noLu ? " " : s->luName);
}
}  // namespace

std::string TN3270_StatusPositionText(const HostScreen *s) {
  char out[8];
  formatPosition(s, out);
  return out;
}

std::string TN3270_StatusMessageText(const HostScreen *s) {
  char out[64];
  formatMessage(s, out);
  return out;
}

bool TN3270_PadlockRects(const HostScreen *s, const RECT &area, RECT *body, RECT *shackle) {
  if (s->securityMode != 4 && s->securityMode != 8) return false;
  int h = s->cellHeight, w = s->cellWidth;
  int top = area.top + static_cast<int>(0.75 * h);
  int bottom = top + h;
  int left = std::max(2, static_cast<int>(area.left) + w / 2);
  int right = left + static_cast<int>(0.6 * h);
  *body = RECT{left, top + h / 2, right, bottom};
  *shackle = RECT{left + 2, top, right - 2, bottom};
  return true;
}

namespace {
// The line as it would be drawn now, into `shown`; true when that differs from what is shown.
bool statusChanged(const HostScreen *s, HostScreen::StatusShown &now) {
  const RECT cr = clientRect(const_cast<HostScreen *>(s));
  now.valid = true;
  formatPosition(s, now.position);
  formatMessage(s, now.message);
  now.securityMode = s->securityMode;
  now.back = statusBack(s);
  now.text = statusText(s);
  now.area = RECT{cr.left, cr.bottom - 2 * s->cellHeight, cr.right, cr.bottom};
  now.cellWidth = s->cellWidth;
  now.font = s->mainFont;
  const HostScreen::StatusShown &was = s->statusShown;
  return !was.valid || std::strcmp(was.position, now.position) || std::strcmp(was.message, now.message) ||
         was.securityMode != now.securityMode || was.back != now.back || was.text != now.text ||
         !EqualRect(&was.area, &now.area) || was.cellWidth != now.cellWidth || was.font != now.font;
}
}  // namespace

void TN3270_DrawStatusLine(HostScreen *s, HDC given) {
  if (!s || !s->window || s->frozen || s->cellHeight <= 0) return;
  HDC dc = given ? given : TN3270_GetDC(s);
  if (!dc) return;
  HostScreen::StatusShown now;
  statusChanged(s, now);
  int h = s->cellHeight, w = s->cellWidth;
  RECT area = now.area;
  COLORREF back = now.back, text = now.text;
  HBRUSH bb = CreateSolidBrush(back);
  FillRect(dc, &area, bb);
  RECT body, shackle;
  HGDIOBJ oldPen = nullptr;
  if (TN3270_PadlockRects(s, area, &body, &shackle)) {
    HBRUSH green = CreateSolidBrush(RGB(0, 0xFF, 0));
    FillRect(dc, &body, green);
    DeleteObject(green);
    HPEN ring = CreatePen(PS_SOLID, 2, text);
    oldPen = SelectObject(dc, ring);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, shackle.left, shackle.top, shackle.right, shackle.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(ring);
  }
  HPEN line = CreatePen(PS_SOLID, 1, text);
  oldPen = SelectObject(dc, line);
  MoveToEx(dc, area.left, area.top + h / 2, nullptr);
  LineTo(dc, area.right, area.top + h / 2);
  SelectObject(dc, oldPen);
  DeleteObject(line);
  HGDIOBJ oldFont = nullptr;
  if (s->mainFont) oldFont = SelectObject(dc, s->mainFont);
  COLORREF oldText = SetTextColor(dc, text), oldBack = SetBkColor(dc, back);
  int extra = SetTextCharacterExtra(dc, 0);
  int y = area.bottom - h - 1;
  cellTextOut(dc, area.right - 9 * w, y, now.position, sizeof now.position);
  if (now.message[0]) cellTextOut(dc, area.left + 8 * w, y, now.message, sizeof now.message);
  SetTextCharacterExtra(dc, extra);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  if (oldFont) SelectObject(dc, s->selectedFont ? static_cast<HGDIOBJ>(s->selectedFont) : oldFont);
  DeleteObject(bb);
  if (!given) TN3270_ReleaseDC(s);
  s->statusShown = now;
}

void TN3270_UpdateStatusLine(HostScreen *s) {
  // The engines update the line at every cursor move and keyboard lock (a 5250 record locks
  // for each field it starts): it is drawn only when what it shows changed. A paint of the
  // window draws it whole again (TN3270_PaintRect).
  if (!s || s->frozen || !s->window || s->cellHeight <= 0) return;
  HostScreen::StatusShown now;
  if (statusChanged(s, now)) TN3270_DrawStatusLine(s, nullptr);
}

BOOL TN3270_GetClientRect(HostScreen *s, HWND window, RECT *rect) {
  if (!rect) return FALSE;
  BOOL ok = GetClientRect(window, rect);
  if (ok && s) {
    LONG h = rect->bottom - rect->top;
    rect->bottom -= (h / (s->screenRows + 2)) * 2;
  }
  return ok;
}

BOOL TN3270_GetWindowRect(HostScreen *s, HWND window, RECT *rect) {
  if (!rect) return FALSE;
  BOOL ok = GetWindowRect(window, rect);
  if (ok && s) {
    LONG h = rect->bottom - rect->top;
    rect->bottom -= (h / (s->screenRows + 2)) * 2;
  }
  return ok;
}

}  // namespace ite
