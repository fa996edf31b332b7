// The operator information line at the bottom of the window: separator, padlock of an
// encrypted connection, status message with the logical-unit name, and the cursor position.
#include <algorithm>
#include <cstdio>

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
}  // namespace

std::string TN3270_StatusPositionText(const HostScreen *s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%03ld/%03d", static_cast<long>(s->screenRows - s->cursorRow), s->cursorCol + 1);
  return std::string(buf).substr(0, 7);
}

std::string TN3270_StatusMessageText(const HostScreen *s) {
  bool noMessage = s->statusMessage[0] == 0;
  bool noLu = !s->luName || !s->luName[0];
  if (noMessage && noLu) return std::string();
  char buf[64];
  // The message field is a fixed buffer: read at most its size even without an ending zero.
  char msg[sizeof s->statusMessage + 1];
  std::snprintf(msg, sizeof msg, "%.*s", static_cast<int>(sizeof s->statusMessage), s->statusMessage);
  std::snprintf(buf, sizeof buf, "%-35.35s %-20.20s", noMessage ? " " : msg, noLu ? " " : s->luName);
  return buf;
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

void TN3270_DrawStatusLine(HostScreen *s, HDC given) {
  if (!s || !s->window || s->frozen || s->cellHeight <= 0) return;
  HDC dc = given ? given : TN3270_GetDC(s);
  if (!dc) return;
  RECT cr = clientRect(s);
  int h = s->cellHeight, w = s->cellWidth;
  RECT area{cr.left, cr.bottom - 2 * h, cr.right, cr.bottom};
  COLORREF back = statusBack(s), text = statusText(s);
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
  std::string pos = TN3270_StatusPositionText(s);
  TextOutA(dc, area.right - 9 * w, y, pos.c_str(), static_cast<int>(pos.size()));
  std::string msg = TN3270_StatusMessageText(s);
  if (!msg.empty()) TextOutA(dc, area.left + 8 * w, y, msg.c_str(), static_cast<int>(msg.size()));
  SetTextCharacterExtra(dc, extra);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  if (oldFont) SelectObject(dc, s->selectedFont ? static_cast<HGDIOBJ>(s->selectedFont) : oldFont);
  DeleteObject(bb);
  if (!given) TN3270_ReleaseDC(s);
}

void TN3270_UpdateStatusLine(HostScreen *s) {
  if (s && !s->frozen) TN3270_DrawStatusLine(s, nullptr);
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
