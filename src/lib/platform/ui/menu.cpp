#include "platform/ui/menu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "platform/thread.h"
#include "platform/utf.h"

namespace {

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  HMENU popup = nullptr;
  std::string text;
};

struct Menu {
  uintptr_t handle = 0;
  bool popup = false;
  std::vector<MenuItem> items;
};

std::recursive_mutex g_mu;
// The live menus by handle. A handle is a number never handed out again: the address of a
// destroyed menu comes back for the next one made, and a stale handle would then reach it.
std::unordered_map<uintptr_t, Menu *> g_menus;
uintptr_t g_lastMenuHandle = 0x4D0000;
plat::MenuChooser g_chooser;
HWND g_tracked = nullptr;

Menu *menuOf(HMENU h) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(h));
  return it == g_menus.end() ? nullptr : it->second;
}

HMENU newMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  auto *m = new Menu;
  m->popup = popup;
  m->handle = ++g_lastMenuHandle;
  g_menus.emplace(m->handle, m);
  return reinterpret_cast<HMENU>(m->handle);
}

// Finds an item by position or by command (searching pop-ups depth first). Caller holds g_mu.
MenuItem *findItem(Menu *m, UINT item, UINT flags, Menu **owner = nullptr, size_t *index = nullptr, int depth = 0) {
  if (!m || depth > 16) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = item;
    return &m->items[item];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem &it = m->items[i];
    if (!(it.flags & MF_POPUP) && it.id == item) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
    if (it.flags & MF_POPUP)
      if (MenuItem *sub = findItem(menuOf(it.popup), item, flags, owner, index, depth + 1)) return sub;
  }
  return nullptr;
}

MenuItem makeItem(UINT flags, UINT_PTR idOrPopup, const char *text) {
  MenuItem it;
  it.flags = flags & ~(MF_BYPOSITION | MF_END);
  if (flags & MF_POPUP)
    it.popup = reinterpret_cast<HMENU>(idOrPopup);
  else
    it.id = idOrPopup;
  if (!(flags & (MF_SEPARATOR | MF_OWNERDRAW)) && text) it.text = text;
  return it;
}

void destroyLocked(Menu *m, int depth = 0) {
  if (!m || depth > 16 || !g_menus.erase(m->handle)) return;
  for (auto &it : m->items)
    if (it.flags & MF_POPUP) destroyLocked(menuOf(it.popup), depth + 1);
  delete m;
}

// ---- the pop-up window on a display ----

// One open pop-up of a tracked menu: the menu and its submenus that the user has opened, each in
// a window of its own, the deepest last.
struct Level {
  Menu *menu = nullptr;
  HMENU handle = nullptr;
  HWND hwnd = nullptr;
  int hot = -1;
};

struct Tracking {
  std::vector<Level> levels;
  HWND owner = nullptr;
  bool done = false;
  UINT chosen = 0;
};
Tracking *g_track = nullptr;

constexpr UINT kMenuSelectByMouse = 0x8000;
constexpr int kMaxMenuLevels = 16;

int itemTop(const Menu &m, size_t i) {
  int y = 2;
  for (size_t k = 0; k < i; ++k)
    y += (m.items[k].flags & MF_SEPARATOR) ? plat::kMenuSeparatorHeight : plat::kMenuItemHeight;
  return y;
}

int itemAtY(const Menu &m, int y) {
  for (size_t i = 0; i < m.items.size(); ++i) {
    int top = itemTop(m, i);
    int h = (m.items[i].flags & MF_SEPARATOR) ? plat::kMenuSeparatorHeight : plat::kMenuItemHeight;
    if (y >= top && y < top + h) return static_cast<int>(i);
  }
  return -1;
}

bool selectable(const MenuItem &it) { return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)); }
bool opensSubmenu(const MenuItem &it) {
  return (it.flags & MF_POPUP) && !(it.flags & (MF_GRAYED | MF_DISABLED)) && menuOf(it.popup);
}
// An item the keyboard can move to: a command or a submenu that can be opened.
bool reachable(const MenuItem &it) { return selectable(it) || opensSubmenu(it); }

int levelOf(const Tracking *t, HWND h) {
  if (!t) return -1;
  for (size_t i = 0; i < t->levels.size(); ++i)
    if (t->levels[i].hwnd == h) return static_cast<int>(i);
  return -1;
}

// Closes the pop-ups from that level down.
void closeFrom(Tracking &t, size_t level) {
  while (t.levels.size() > level) {
    HWND w = t.levels.back().hwnd;
    t.levels.pop_back();
    if (w && IsWindow(w)) DestroyWindow(w);
  }
}

// Tells the owner which item the user is on: the command id (the position for a submenu) and the
// item's flags, with the menu that holds it.
void announce(const Tracking &t, size_t level, bool byMouse) {
  if (!t.owner || !IsWindow(t.owner) || level >= t.levels.size()) return;
  const Level &lv = t.levels[level];
  UINT id = 0, flags = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    if (!menuOf(lv.handle) || lv.hot < 0 || static_cast<size_t>(lv.hot) >= lv.menu->items.size()) return;
    const MenuItem &it = lv.menu->items[static_cast<size_t>(lv.hot)];
    id = (it.flags & MF_POPUP) ? static_cast<UINT>(lv.hot) : static_cast<UINT>(it.id);
    flags = (it.flags & 0x7FFF) | MF_HILITE | (byMouse ? kMenuSelectByMouse : 0);
  }
  SendMessage(t.owner, WM_MENUSELECT, static_cast<WPARAM>((id & 0xFFFF) | ((flags & 0xFFFF) << 16)),
              reinterpret_cast<LPARAM>(lv.handle));
}

// Moves a level's highlight; the submenus below it close when the highlight leaves their item.
void setHot(Tracking &t, size_t level, int hot, bool byMouse) {
  if (level >= t.levels.size() || t.levels[level].hot == hot) return;
  closeFrom(t, level + 1);
  t.levels[level].hot = hot;
  InvalidateRect(t.levels[level].hwnd, nullptr, FALSE);
  if (hot >= 0) announce(t, level, byMouse);
}

SIZE measure(const Menu &m) {
  SIZE out{120, 4};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (auto &it : m.items) {
    SIZE sz{0, 0};
    GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &sz);
    out.cx = std::max<LONG>(out.cx, sz.cx + 48);
    out.cy += (it.flags & MF_SEPARATOR) ? plat::kMenuSeparatorHeight : plat::kMenuItemHeight;
  }
  SelectObject(dc, of);
  DeleteDC(dc);
  return out;
}

// Shows a menu's pop-up with its top left at (x, y), kept on the screen: a pop-up that would run
// past the right edge goes to the left of leftX instead (a submenu opens on its parent's other
// side), one past the bottom moves up. False when it could not be shown.
bool openLevel(Tracking &t, HMENU handle, int x, int y, int leftX) {
  if (t.levels.size() >= kMaxMenuLevels) return false;
  Level lv;
  SIZE size;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    lv.menu = menuOf(handle);
    if (!lv.menu) return false;
    size = measure(*lv.menu);
  }
  lv.handle = handle;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (x + size.cx > sw) x = std::max<int>(0, std::min<int>(leftX, sw) - size.cx);
  if (y + size.cy > sh) y = std::max<int>(0, sh - size.cy);
  t.levels.push_back(lv);
  HWND w = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "#32768", "", WS_POPUP, x, y, size.cx, size.cy, nullptr,
                          nullptr);
  if (!w) {
    t.levels.pop_back();
    return false;
  }
  t.levels.back().hwnd = w;
  SetWindowOwner(w, t.owner);
  ShowWindow(w, SW_SHOW);
  return true;
}

// Opens the submenu of a level's highlighted item beside it (the owner first gets
// WM_INITMENUPOPUP with the submenu and the item's position); with selectFirst its first item
// that can be reached is highlighted, as when the keyboard opens it.
void openSubmenu(Tracking &t, size_t level, bool selectFirst) {
  if (level >= t.levels.size()) return;
  Level &lv = t.levels[level];
  HMENU sub = nullptr;
  int hot = lv.hot;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    if (hot < 0 || static_cast<size_t>(hot) >= lv.menu->items.size()) return;
    const MenuItem &it = lv.menu->items[static_cast<size_t>(hot)];
    if (!opensSubmenu(it)) return;
    sub = it.popup;
  }
  if (t.levels.size() > level + 1 && t.levels[level + 1].handle == sub) {
    if (!selectFirst) return;
  } else {
    closeFrom(t, level + 1);
    RECT r{};
    GetWindowRect(t.levels[level].hwnd, &r);
    if (t.owner && IsWindow(t.owner)) SendMessage(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), hot);
    // The owner may have changed the menus; the level is looked at again.
    if (level >= t.levels.size() || !IsMenu(sub)) return;
    int top;
    {
      std::lock_guard<std::recursive_mutex> lock(g_mu);
      top = itemTop(*t.levels[level].menu, static_cast<size_t>(hot));
    }
    if (!openLevel(t, sub, r.right - 2, r.top + top - 2, r.left + 2)) return;
  }
  if (selectFirst) {
    Level &child = t.levels[level + 1];
    int first = -1;
    {
      std::lock_guard<std::recursive_mutex> lock(g_mu);
      for (size_t i = 0; i < child.menu->items.size() && first < 0; ++i)
        if (reachable(child.menu->items[i])) first = static_cast<int>(i);
    }
    if (first >= 0) setHot(t, level + 1, first, false);
  }
}

// A click or Return on a level's highlighted item: a command ends the tracking with it, a
// submenu opens.
void activate(Tracking &t, size_t level, bool byKey) {
  if (level >= t.levels.size()) return;
  const Level &lv = t.levels[level];
  bool sub = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    if (lv.hot < 0 || static_cast<size_t>(lv.hot) >= lv.menu->items.size()) return;
    const MenuItem &it = lv.menu->items[static_cast<size_t>(lv.hot)];
    if (selectable(it)) {
      t.chosen = static_cast<UINT>(it.id);
      t.done = true;
      return;
    }
    sub = opensSubmenu(it);
  }
  if (sub) openSubmenu(t, level, byKey);
}

LRESULT popupProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  Tracking *t = g_track;
  int li = levelOf(t, h);
  if (li < 0) return msg == WM_ERASEBKGND ? 1 : DefWindowProc(h, msg, wParam, lParam);
  size_t level = static_cast<size_t>(li);
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) {
        const Level &lv = t->levels[level];
        RECT r;
        GetClientRect(h, &r);
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        FillRect(dc, &r, face);
        DeleteObject(face);
        RECT e = r;
        DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
        HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        std::lock_guard<std::recursive_mutex> lock(g_mu);
        for (size_t i = 0; menuOf(lv.handle) && i < lv.menu->items.size(); ++i) {
          const MenuItem &it = lv.menu->items[i];
          int top = itemTop(*lv.menu, i);
          if (it.flags & MF_SEPARATOR) {
            RECT sep{4, top + plat::kMenuSeparatorHeight / 2 - 1, r.right - 4, top + plat::kMenuSeparatorHeight / 2 + 1};
            DrawEdge(dc, &sep, EDGE_ETCHED, BF_TOP);
            continue;
          }
          RECT ir{2, top, r.right - 2, top + plat::kMenuItemHeight};
          bool hot = static_cast<int>(i) == lv.hot;
          if (hot) {
            HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
            FillRect(dc, &ir, b);
            DeleteObject(b);
          }
          bool gray = it.flags & (MF_GRAYED | MF_DISABLED);
          SetTextColor(dc, gray ? GetSysColor(COLOR_GRAYTEXT)
                                : hot ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_BTNTEXT));
          if (it.flags & MF_CHECKED) {
            RECT cr{ir.left + 3, ir.top + 4, ir.left + 15, ir.bottom - 4};
            DrawFrameControl(dc, &cr, DFC_MENU, DFCS_MENUCHECK);
          }
          RECT tr = ir;
          tr.left += 20;
          std::string text = it.text, accel;
          if (size_t tab = text.find('\t'); tab != std::string::npos) accel = text.substr(tab + 1), text.resize(tab);
          DrawText(dc, text.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
          tr.right -= 8;
          if (!accel.empty()) DrawText(dc, accel.c_str(), -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
          if (it.flags & MF_POPUP) DrawText(dc, ">", -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
        SelectObject(dc, of);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      RECT r;
      GetClientRect(h, &r);
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      int i = -1;
      {
        std::lock_guard<std::recursive_mutex> lock(g_mu);
        if (PtInRect(&r, pt) && menuOf(t->levels[level].handle)) i = itemAtY(*t->levels[level].menu, pt.y);
      }
      // Off the items, a highlight stays on an item whose submenu is open.
      if (i < 0 && t->levels.size() > level + 1) return 0;
      setHot(*t, level, i, true);
      // Resting on a submenu's item opens it.
      if (i >= 0) openSubmenu(*t, level, false);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      RECT r;
      GetClientRect(h, &r);
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      if (!PtInRect(&r, pt)) {
        if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) t->done = true;  // a click elsewhere cancels
        return 0;
      }
      int i;
      {
        std::lock_guard<std::recursive_mutex> lock(g_mu);
        if (!menuOf(t->levels[level].handle)) return 0;
        i = itemAtY(*t->levels[level].menu, pt.y);
      }
      if (i < 0) return 0;
      setHot(*t, level, i, true);
      // A submenu opens on the press; a command is taken on the release.
      if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN)
        openSubmenu(*t, level, false);
      else
        activate(*t, level, false);
      return 0;
    }
    case WM_KEYDOWN: {
      Level &lv = t->levels[level];
      if (wParam == VK_ESCAPE || (wParam == VK_LEFT && level > 0)) {
        // Closes this pop-up; the top one's close ends the tracking.
        if (level == 0) t->done = true;
        else closeFrom(*t, level);
        return 0;
      }
      if (wParam == VK_DOWN || wParam == VK_UP) {
        int next = lv.hot;
        {
          std::lock_guard<std::recursive_mutex> lock(g_mu);
          if (!menuOf(lv.handle)) return 0;
          int n = static_cast<int>(lv.menu->items.size());
          for (int k = 0; k < n; ++k) {
            next = next < 0 ? (wParam == VK_DOWN ? 0 : n - 1) : (next + (wParam == VK_DOWN ? 1 : n - 1)) % n;
            if (reachable(lv.menu->items[static_cast<size_t>(next)])) break;
          }
          if (n == 0 || !reachable(lv.menu->items[static_cast<size_t>(next)])) next = -1;
        }
        setHot(*t, level, next, false);
        return 0;
      }
      if (wParam == VK_RIGHT) {
        openSubmenu(*t, level, true);
        return 0;
      }
      if (wParam == VK_RETURN) activate(*t, level, true);
      return 0;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

UINT trackOnDisplay(HMENU menu, int x, int y, HWND owner) {
  static bool registered = [] {
    WNDCLASS wc{CS_SAVEBITS, popupProc, GetSysColor(COLOR_BTNFACE), LoadCursor(nullptr, IDC_ARROW), "#32768"};
    RegisterClass(&wc);
    return true;
  }();
  (void)registered;
  Tracking t;
  t.owner = owner;
  t.levels.reserve(kMaxMenuLevels);
  Tracking *outer = g_track;
  g_track = &t;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    if (Menu *m = menuOf(menu)) {
      SIZE size = measure(*m);
      if (x + size.cx > sw) x = std::max<int>(0, sw - size.cx);
      if (y + size.cy > sh) y = std::max<int>(0, y - size.cy);
    }
  }
  if (!openLevel(t, menu, x, y, x)) {
    g_track = outer;
    return 0;
  }
  HWND w = t.levels[0].hwnd;
  g_tracked = w;
  HWND oldCapture = SetCapture(w);
  HWND oldFocus = GetFocus();
  SetFocus(w);
  MSG m;
  while (!t.done && IsWindow(w)) {
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (CallMsgFilter(&m, MSGF_MENU)) continue;
    // Keys go to the deepest open pop-up; mouse input for windows other than the pop-ups closes
    // the menu on a press as on the platform and is dropped otherwise; the rest is dispatched.
    bool mouse = m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONDBLCLK;
    if (m.message == WM_KEYDOWN && !t.levels.empty()) {
      m.hwnd = t.levels.back().hwnd;
    } else if (mouse && levelOf(&t, m.hwnd) < 0) {
      if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) t.done = true;
      continue;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  closeFrom(t, 1);
  g_tracked = nullptr;
  ReleaseCapture();
  if (oldCapture) SetCapture(oldCapture);
  if (IsWindow(w)) DestroyWindow(w);
  t.levels.clear();
  g_track = outer;
  if (oldFocus && IsWindow(oldFocus)) SetFocus(oldFocus);
  // The menu has closed: the owner hears it once, after the last item it was told of.
  if (owner && IsWindow(owner)) SendMessage(owner, WM_MENUSELECT, static_cast<WPARAM>(0xFFFFu << 16), 0);
  return t.chosen;
}

// UTF-16 text of a template to the layer's UTF-8; false when it runs past the end.
bool readText(const uint8_t *p, size_t size, size_t &at, std::string &out) {
  std::u16string w;
  for (;;) {
    if (at + 2 > size) return false;
    char16_t c = static_cast<char16_t>(p[at] | (p[at + 1] << 8));
    at += 2;
    if (!c) break;
    w += c;
  }
  out = plat::utf16ToUtf8(w);
  return true;
}

HMENU loadLevel(const uint8_t *p, size_t size, size_t &at, bool popup, int depth) {
  if (depth > 16) return nullptr;
  HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
  for (;;) {
    if (at + 2 > size) {
      DestroyMenu(menu);
      return nullptr;
    }
    UINT option = p[at] | (p[at + 1] << 8);
    at += 2;
    UINT id = 0;
    if (!(option & MF_POPUP)) {
      if (at + 2 > size) {
        DestroyMenu(menu);
        return nullptr;
      }
      id = p[at] | (p[at + 1] << 8);
      at += 2;
    }
    std::string text;
    if (!readText(p, size, at, text)) {
      DestroyMenu(menu);
      return nullptr;
    }
    UINT flags = option & ~(MF_END | MF_POPUP);
    if (option & MF_POPUP) {
      HMENU sub = loadLevel(p, size, at, true, depth + 1);
      if (!sub) {
        DestroyMenu(menu);
        return nullptr;
      }
      AppendMenu(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    } else if (id == 0 && text.empty() && !(option & ~MF_END)) {
      AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenu(menu, flags, id, text.c_str());
    }
    if (option & MF_END) return menu;
  }
}

}  // namespace

namespace {
void destroyWindowMenus(HWND hwnd);
}  // namespace

HMENU CreateMenu() { return newMenu(false); }
HMENU CreatePopupMenu() { return newMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *m = menuOf(menu);
  if (!m) return FALSE;
  destroyLocked(m);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  return menuOf(menu) ? TRUE : FALSE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char *text) {
  return InsertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char *text) {
  plat::detail::setDestroyHook(destroyWindowMenus);
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *m = menuOf(menu);
  if (!m) return FALSE;
  if ((flags & MF_POPUP) && !menuOf(reinterpret_cast<HMENU>(idOrPopup))) return FALSE;
  MenuItem it = makeItem(flags, idOrPopup, text);
  if (flags & MF_BYPOSITION) {
    size_t at = position >= m->items.size() ? m->items.size() : position;
    m->items.insert(m->items.begin() + static_cast<long>(at), it);
    return TRUE;
  }
  Menu *owner = nullptr;
  size_t index = 0;
  if (!findItem(m, position, flags, &owner, &index)) {
    m->items.push_back(it);  // an unknown command appends, as the platform does
    return TRUE;
  }
  owner->items.insert(owner->items.begin() + static_cast<long>(index), it);
  return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char *text) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  MenuItem *it = findItem(menuOf(menu), position, flags);
  if (!it) return FALSE;
  *it = makeItem(flags, idOrPopup, text);
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *owner = nullptr;
  size_t index = 0;
  if (!findItem(menuOf(menu), position, flags, &owner, &index)) return FALSE;
  owner->items.erase(owner->items.begin() + static_cast<long>(index));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *owner = nullptr;
  size_t index = 0;
  MenuItem *it = findItem(menuOf(menu), position, flags, &owner, &index);
  if (!it) return FALSE;
  if (it->flags & MF_POPUP) destroyLocked(menuOf(it->popup));
  owner->items.erase(owner->items.begin() + static_cast<long>(index));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  MenuItem *it = findItem(menuOf(menu), item, flags);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  MenuItem *it = findItem(menuOf(menu), item, flags);
  if (!it) return -1;
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  MenuItem *it = findItem(menuOf(menu), item, flags);
  if (!it) return static_cast<UINT>(-1);
  UINT state = it->flags & ~MF_POPUP;
  if (it->flags & MF_POPUP) {
    Menu *sub = menuOf(it->popup);
    state = (it->flags & 0xFF) | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8) | MF_POPUP;
  }
  return state;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *m = menuOf(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *m = menuOf(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem &it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  Menu *m = menuOf(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  const MenuItem &it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

int GetMenuString(HMENU menu, UINT item, char *buffer, int size, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  MenuItem *it = findItem(menuOf(menu), item, flags);
  if (!it) return 0;
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min(it->text.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, it->text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

namespace {
constexpr const char *kSystemMenuProp = "PlatSystemMenu";
// A window's system menu and menu bar go with the window.
void destroyWindowMenus(HWND hwnd) {
  if (HMENU m = static_cast<HMENU>(RemoveProp(hwnd, kSystemMenuProp))) DestroyMenu(m);
  if (HMENU bar = GetMenu(hwnd)) {
    SetMenu(hwnd, nullptr);
    DestroyMenu(bar);
  }
}
}  // namespace

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) return nullptr;
  plat::detail::setDestroyHook(destroyWindowMenus);
  std::string prop = kSystemMenuProp;
  HMENU m = static_cast<HMENU>(GetProp(hwnd, prop.c_str()));
  if (m && revert) {
    DestroyMenu(m);
    RemoveProp(hwnd, prop.c_str());
    m = nullptr;
  }
  if (!m) {
    m = CreatePopupMenu();
    AppendMenu(m, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(m, MF_STRING, SC_MOVE, "&Move");
    AppendMenu(m, MF_STRING, SC_SIZE, "&Size");
    AppendMenu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    SetProp(hwnd, prop.c_str(), m);
  }
  return revert ? nullptr : m;
}

BOOL DrawMenuBar(HWND hwnd) { return IsWindow(hwnd); }

HMENU LoadMenuIndirect(const void *menuTemplate, size_t size) {
  auto *p = static_cast<const uint8_t *>(menuTemplate);
  if (!p || size < 4) return nullptr;
  UINT version = p[0] | (p[1] << 8), offset = p[2] | (p[3] << 8);
  if (version != 0 || 4 + static_cast<size_t>(offset) > size) return nullptr;
  size_t at = 4 + offset;
  return loadLevel(p, size, at, false, 0);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT *) {
  if (!IsMenu(menu) || !IsWindow(hwnd)) return FALSE;
  if (!(flags & TPM_NONOTIFY)) {
    SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  plat::MenuChooser chooser;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mu);
    chooser = g_chooser;
  }
  UINT chosen = 0;
  if (chooser)
    chosen = chooser(menu, POINT{x, y});
  else if (plat::displayBackend() && plat::displayThread() == plat::currentThreadId())
    chosen = trackOnDisplay(menu, x, y, hwnd);
  if (chosen) {
    // Only a command of the menu counts, and only when it can be chosen.
    UINT state = GetMenuState(menu, chosen, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) chosen = 0;
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen) PostMessage(hwnd, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}

void plat::setMenuChooser(MenuChooser chooser) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  g_chooser = std::move(chooser);
}

HWND plat::trackedMenuWindow() { return g_tracked; }
