// The in-place logic of the frames: the shared menu built from the script's menu, the map from
// positions of the script's own menu to the shared menu, the keyboard rule of the in-place frame
// and the command status that a container asks for.
#include "exe/JVQRun/shell/inplace.h"

#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/shell/shell.h"
#include "platform/ui/keys.h"
#include "platform/ui/toolkit.h"

namespace bv {

namespace {
int g_cachedAppPos = -1;
int g_cachedSharedPos = -1;
}  // namespace

void ResetMenuPosMap() { MapMenuPos(-1); }

// The shared menu mixes the container's menus with the program's; an item of the script's menu is
// found there by its text.
int MapMenuPos(int appPos) {
  if (appPos < 0) {
    g_cachedAppPos = g_cachedSharedPos = -1;
    return -1;
  }
  if (appPos == g_cachedAppPos) return g_cachedSharedPos;
  CEngine &e = TheApp().engine();
  CInPlaceFrame *f = e.inPlaceFrame();
  HMENU appMenu = e.frameState().menu;
  if (!f || !f->m_hSharedMenu || !appMenu) return -1;
  char text[1025] = {0};
  if (GetMenuString(appMenu, static_cast<UINT>(appPos), text, sizeof text, MF_BYPOSITION) <= 0) return -1;
  int found = -1;
  int n = GetMenuItemCount(f->m_hSharedMenu);
  for (int i = 0; i < n; ++i) {
    char other[1025] = {0};
    GetMenuString(f->m_hSharedMenu, static_cast<UINT>(i), other, sizeof other, MF_BYPOSITION);
    if (std::strcmp(text, other) == 0) {
      found = i;
      break;
    }
  }
  g_cachedAppPos = appPos;
  g_cachedSharedPos = found;
  return found;
}

HMENU BuildInPlaceMenu(CInPlaceFrame &frame, HMENU source) {
  if (frame.m_hSharedMenu && IsMenu(frame.m_hSharedMenu) && frame.m_hSharedMenu != source)
    DestroyMenu(frame.m_hSharedMenu);
  HMENU menu = CreateMenu();
  int n = GetMenuItemCount(source);
  if (n >= 2) {
    struct Piece {
      int pos;
      HMENU sub;
      std::string text;
      UINT state;
    };
    std::vector<Piece> pieces;
    for (int pos = 1; pos < n; ++pos) {
      if (pos == 2) continue;
      HMENU sub = GetSubMenu(source, pos);
      if (sub && GetMenuItemCount(sub) > 0) {
        char text[513] = {0};
        GetMenuString(source, static_cast<UINT>(pos), text, sizeof text, MF_BYPOSITION);
        pieces.push_back({pos, sub, text, GetMenuState(source, static_cast<UINT>(pos), MF_BYPOSITION) & 0xFF});
      } else {
        pieces.push_back({pos, nullptr, {}, 0});
      }
    }
    // A pop-up has one owner: it moves from the script's menu to the shared one (from the end, so
    // that positions still to be taken stay where they are).
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
      if (it->sub) RemoveMenu(source, static_cast<UINT>(it->pos), MF_BYPOSITION);
    for (const Piece &p : pieces) {
      if (p.sub)
        AppendMenu(menu, (p.state & ~(MF_POPUP | MF_BYPOSITION)) | MF_POPUP, reinterpret_cast<UINT_PTR>(p.sub),
                   p.text.c_str());
      if (p.pos == 3 || p.pos == 4) AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    }
  }
  frame.m_hSharedMenu = menu;
  return menu;
}

bool InPlaceKeyWithheld(bool mainWindowIsInPlaceFrame, WPARAM vk, LPARAM flags) {
  if (!mainWindowIsInPlaceFrame) return true;
  switch (vk) {
    case VK_ESCAPE: case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP:
    case VK_RIGHT: case VK_DOWN: case VK_INSERT: case VK_DELETE: case VK_NUMLOCK: case VK_SCROLL:
      return true;
  }
  if (vk >= VK_F1 && vk <= VK_F12) return true;
  bool alt = (static_cast<uint64_t>(flags) >> 29) & 1;
  if (alt && ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || vk == 0x2D || vk == 0x3D)) return true;
  return false;
}

const std::vector<CommandRow> &CommandTable() {
  static const std::vector<CommandRow> rows = {
      {OLECMDID_REFRESH, OLECMDID_REFRESH, false, false, true, nullptr},
      {OLECMDID_STOP, OLECMDID_STOP, false, false, true, nullptr},
      {OLECMDID_PRINT, 0xE107, false, false, true, nullptr},
      {OLECMDID_PAGESETUP, 0xE105, false, false, true, nullptr},
      {OLECMDID_SAVE, 0xE103, true, false, false, nullptr},
      {OLECMDID_SAVEAS, 0xE104, true, false, false, nullptr},
  };
  return rows;
}

int32_t QueryStatus(bool hasFrame, OleCmd *cmds, int count, std::string *text) {
  if (!cmds) return kE_POINTER;
  for (int i = 0; i < count; ++i) {
    cmds[i].cmdf = 0;
    if (!hasFrame) continue;
    for (const CommandRow &r : CommandTable()) {
      if (r.oleId != cmds[i].cmdID) continue;
      if (r.hasUpdateHandler) {
        cmds[i].cmdf = OLECMDF_SUPPORTED | (r.updateEnables ? OLECMDF_ENABLED : 0);
      } else if (r.hasHandler) {
        cmds[i].cmdf = OLECMDF_SUPPORTED | OLECMDF_ENABLED;
      }
      if (text && r.statusText) *text = r.statusText;
      break;
    }
  }
  return kS_OK;
}

}  // namespace bv
