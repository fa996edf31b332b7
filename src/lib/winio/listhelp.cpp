// Pieces shared by the library's owner-drawn lists.

#include "winio/listhelp.h"

#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "platform/ui/keys.h"

namespace winio {

std::string listItemText(HWND h, UINT getLen, UINT getText, int i) {
  LRESULT n = callSystemClass(h, getLen, static_cast<WPARAM>(i), 0);
  if (n < 0) return {};
  std::string t(static_cast<size_t>(n) + 1, '\0');
  callSystemClass(h, getText, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
  // LB_GETTEXTLEN and CB_GETLBTEXTLEN may report more than the text holds, so the string is cut at
  // its first null character.
  t.resize(strlen(t.c_str()));
  return t;
}

int defaultFontHeight(HWND h) {
  HDC dc = GetDC(h);
  HFONT f = CreateDefaultFont(dc);
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The font has to leave the device context before it is deleted.
  if (old) SelectObject(dc, old);
  if (f) DeleteObject(f);
  ReleaseDC(h, dc);
  return std::max<int>(tm.tmHeight, 8);
}

LRESULT cellEditorProc(HWND e, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND list = GetParent(e);
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    // Posted, so the list acts only after the focus change has finished; the key cases below send
    // it and wait for the list's answer before they go on.
    case WM_KILLFOCUS: PostMessage(list, WM_USER + 3, 0, 0); break;
    case WM_CHAR:
      if (wParam == '\r') {
        SendMessage(list, WM_USER + 3, 0, 0);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_LEFT) {
        SendMessage(list, WM_USER + 3, 0, 0);
        SendMessage(list, WM_KEYDOWN, wParam, lParam);
        return 0;
      }
      // Right stops here and does not go on to the list, where opensCellEditor counts it as the
      // key that opens an editor.
      if (wParam == VK_RIGHT) {
        SendMessage(list, WM_USER + 3, 0, 0);
        return 0;
      }
      break;
    default: break;
  }
  return CallHookedProc(e, msg, wParam, lParam);
}

void beginSplitDrag(HWND h, int &splitting) {
  splitting = 1;
  SetCapture(h);
  RECT c = plat::screenRect(h);
  InflateRect(&c, -1, -1);
  ClipCursor(&c);
}

bool endSplitDrag(int &splitting) {
  if (!splitting) return false;
  splitting = 0;
  ReleaseCapture();
  ClipCursor(nullptr);
  return true;
}

bool cursorOnSplit(HWND h, int split) {
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(h, &p);
  // One pixel of tolerance: a split at 100 accepts 99 to 101.
  return std::abs(p.x - split) <= 1;
}

}  // namespace winio
