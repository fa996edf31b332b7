/*
 * Implements a tab strip as a window procedure over a heap-allocated state kept in the window's
 * user data. WM_CREATE makes that state and WM_NCDESTROY frees it, so a message outside that span
 * goes to the default procedure. Inserting, deleting, font and padding changes recompute the tab
 * rectangles first and then invalidate. Painting, hit testing and TCM_GETITEMRECT read the stored
 * rectangles without measuring again. Clicks ask the parent for consent before the selection
 * moves.
 */
#include "platform/ui/tabctrl.h"

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/drawhelp.h"

namespace {

struct Tab {
  std::string text;
  LPARAM param = 0;
  RECT rect{};
};

struct TabState {
  std::vector<Tab> tabs;
  // Index of the current tab, or -1 when there are no tabs.
  int cur = -1;
  int padX = 6, padY = 3;
  HFONT font = nullptr;
};

TabState *stateOf(HWND h) { return reinterpret_cast<TabState *>(GetWindowLongPtr(h, GWLP_USERDATA)); }

// Lays the tabs out left to right with the padding around each text.
void layout(HWND h, TabState &s) {
  HDC dc = GetDC(h);
  HGDIOBJ old = dc ? SelectObject(dc, s.font ? static_cast<HGDIOBJ>(s.font) : GetStockObject(DEFAULT_GUI_FONT)) : nullptr;
  int x = 2;
  for (Tab &t : s.tabs) {
    // Rough size of 6 by 13 pixels per character, used as it stands when no device context is
    // available to measure with.
    SIZE sz{static_cast<LONG>(t.text.size() * 6), 13};
    if (dc) GetTextExtentPoint32A(dc, t.text.c_str(), static_cast<int>(t.text.size()), &sz);
    // With the default padding, a first text 30 wide and 13 high gives left 2, right 2 + 30 + 12 =
    // 44, bottom 2 + 13 + 6 = 21. The next tab then starts at 44.
    t.rect = RECT{x, 2, x + sz.cx + 2 * s.padX, 2 + sz.cy + 2 * s.padY};
    x = t.rect.right;
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
}

void paint(HWND h, TabState &s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) {
    HGDIOBJ old = SelectObject(dc, s.font ? static_cast<HGDIOBJ>(s.font) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT client;
    GetClientRect(h, &client);
    // The page frame begins where the first tab ends; with no tabs it takes the same top margin of
    // 2 that layout uses.
    int bottom = s.tabs.empty() ? 2 : s.tabs.front().rect.bottom;
    RECT frame{client.left, bottom, client.right, client.bottom};
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
    for (size_t i = 0; i < s.tabs.size(); ++i) {
      RECT r = s.tabs[i].rect;
      // Tabs other than the current one start 2 pixels lower, so the current one stands out. No
      // bottom edge is drawn on a tab.
      if (static_cast<int>(i) != s.cur) r.top += 2;
      DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
      DrawText(dc, s.tabs[i].text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
  }
  EndPaint(h, &ps);
}

LRESULT notify(HWND h, UINT code) {
  // The notice can live on the stack because SendMessage returns after the parent has handled it.
  // The result is the parent's answer, which the click handler reads as a veto for
  // TCN_SELCHANGING.
  NMHDR n{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), code};
  return SendMessage(GetParent(h), WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
}

LRESULT tabProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  TabState *s = stateOf(h);
  switch (msg) {
    case WM_CREATE:
      SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TabState));
      return 0;
    case WM_NCDESTROY:
      delete s;
      // Clearing the slot makes later messages find a null state and take the default path instead
      // of touching freed memory.
      SetWindowLongPtr(h, GWLP_USERDATA, 0);
      return DefWindowProc(h, msg, wParam, lParam);
  }
  if (!s) return DefWindowProc(h, msg, wParam, lParam);
  switch (msg) {
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      layout(h, *s);
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_PAINT: paint(h, *s); return 0;
    case WM_LBUTTONDOWN: {
      // The SHORT casts keep the sign, so a coordinate left of or above the window stays negative.
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      for (size_t i = 0; i < s->tabs.size(); ++i) {
        if (!PtInRect(&s->tabs[i].rect, pt) || static_cast<int>(i) == s->cur) continue;
        if (notify(h, TCN_SELCHANGING)) return 0;  // the parent keeps the current tab
        // The index changes before TCN_SELCHANGE goes out, so a parent that sends TCM_GETCURSEL
        // from its handler gets the new tab.
        s->cur = static_cast<int>(i);
        InvalidateRect(h, nullptr, TRUE);
        notify(h, TCN_SELCHANGE);
        return 0;
      }
      return 0;
    }
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(s->tabs.size());
    case TCM_INSERTITEM: {
      auto *item = reinterpret_cast<const TCITEM *>(lParam);
      if (!item) return -1;
      // A position past the end appends.
      size_t at = wParam > s->tabs.size() ? s->tabs.size() : static_cast<size_t>(wParam);
      Tab t;
      if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
      if (item->mask & TCIF_PARAM) t.param = item->lParam;
      s->tabs.insert(s->tabs.begin() + static_cast<long>(at), t);
      // The first tab inserted becomes current. Later ones at or before the current index push it
      // up by one so the same tab stays selected: with tab 1 current, an insert at 0 makes it 2.
      if (s->cur < 0) s->cur = 0;
      else if (static_cast<int>(at) <= s->cur) ++s->cur;
      layout(h, *s);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(at);
    }
    case TCM_GETITEM: {
      auto *item = reinterpret_cast<TCITEM *>(lParam);
      if (!item || wParam >= s->tabs.size()) return FALSE;
      const Tab &t = s->tabs[wParam];
      if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // One byte is held back for the terminator: a buffer of 4 receives "Gen" from "General".
        size_t n = std::min(t.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        t.text.copy(item->pszText, n);
        item->pszText[n] = 0;
      }
      if (item->mask & TCIF_PARAM) item->lParam = t.param;
      return TRUE;
    }
    case TCM_DELETEITEM: {
      if (wParam >= s->tabs.size()) return FALSE;
      s->tabs.erase(s->tabs.begin() + static_cast<long>(wParam));
      if (s->cur >= static_cast<int>(s->tabs.size())) s->cur = static_cast<int>(s->tabs.size()) - 1;
      layout(h, *s);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->cur = -1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(lParam);
      if (!r || wParam >= s->tabs.size()) return FALSE;
      *r = s->tabs[wParam].rect;
      return TRUE;
    }
    case TCM_GETCURSEL: return s->cur;
    case TCM_SETCURSEL: {
      int prev = s->cur;
      // WPARAM is unsigned, so -1 also fails this test; the message cannot clear the selection.
      if (wParam >= s->tabs.size()) return -1;
      s->cur = static_cast<int>(wParam);
      InvalidateRect(h, nullptr, TRUE);
      return prev;
    }
    case TCM_SETPADDING:
      s->padX = static_cast<SHORT>(LOWORD(lParam));
      s->padY = static_cast<SHORT>(HIWORD(lParam));
      if (s->padX < 0) s->padX = 0;
      if (s->padY < 0) s->padY = 0;
      layout(h, *s);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace

void plat::registerTabControl() {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = tabProc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_TABCONTROL;
  // The brush field stays null, so RegisterClassEx keeps this colour as the class background.
  wc.background = GetSysColor(COLOR_BTNFACE);
  RegisterClassEx(&wc);
}
