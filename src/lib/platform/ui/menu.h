// Menus: bars, pop-ups and the system menu, held in the toolkit's table behind opaque handles.
// TrackPopupMenu sends WM_INITMENUPOPUP, then lets the user choose: a chooser that a test
// installs answers at once; on a display the pop-up shows as a window of its own (override-
// redirect on X11) and runs a modal loop until a click or a key; headless without a chooser the
// menu is cancelled. On a display a submenu opens beside its item when the pointer rests on it,
// on a click or on the Right key (the owner gets WM_INITMENUPOPUP for it first); Left and Escape
// close the deepest submenu, Escape at the top cancels. While the user moves through the menus
// the owner gets WM_MENUSELECT: the command id (a submenu's position) in the low word, the
// item's flags with MF_HILITE (and 0x8000 when by the pointer) in the high word, the menu that
// holds the item in lParam; when the menu closes, 0xFFFF in the high word and a null menu.
#pragma once

#include <functional>

#include "platform/ui/toolkit.h"

constexpr UINT MF_STRING = 0x0000, MF_BYCOMMAND = 0x0000, MF_ENABLED = 0x0000, MF_UNCHECKED = 0x0000,
               MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
               MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_END = 0x0080, MF_OWNERDRAW = 0x0100,
               MF_BYPOSITION = 0x0400, MF_SEPARATOR = 0x0800, MF_DEFAULT = 0x1000, MF_HILITE = 0x0080;
constexpr UINT TPM_LEFTALIGN = 0x0000, TPM_RIGHTBUTTON = 0x0002, TPM_CENTERALIGN = 0x0004, TPM_RIGHTALIGN = 0x0008,
               TPM_TOPALIGN = 0x0000, TPM_BOTTOMALIGN = 0x0020, TPM_NONOTIFY = 0x0080, TPM_RETURNCMD = 0x0100;
constexpr UINT SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060,
               SC_RESTORE = 0xF120;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);  // with its pop-ups
BOOL IsMenu(HMENU menu);
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char *text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char *text);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char *text);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);  // keeps a removed pop-up
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);  // destroys a removed pop-up
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);  // previous check state, or -1
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);  // previous state, or -1
UINT GetMenuState(HMENU menu, UINT item, UINT flags);    // flags (and the item count of a pop-up in the high byte), -1
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // -1 for a pop-up or a bad position
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuString(HMENU menu, UINT item, char *buffer, int size, UINT flags);
// The window's system menu (made on first use with Restore, Move, Size, Minimize, Maximize and
// Close); with revert the menu is rebuilt.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
BOOL DrawMenuBar(HWND hwnd);
// A menu from a standard menu template: a header of two words (version 0, header size), then
// items of {option word, id word (not for pop-ups), UTF-16 text}; MF_END closes a level. Bounded
// by size; a malformed template gives null.
HMENU LoadMenuIndirect(const void *menuTemplate, size_t size);
// The command chosen (TPM_RETURNCMD), or non-zero when a command was posted to the window; 0
// when cancelled.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT *rect);

namespace plat {
// The user of pop-up menus in tests: called with the menu (after WM_INITMENUPOPUP) and the screen
// point; returns the chosen command id, or 0 for none. An empty function removes it.
using MenuChooser = std::function<UINT(HMENU menu, POINT at)>;
void setMenuChooser(MenuChooser chooser);
// The pop-up window of the menu being tracked on a display (null when none).
HWND trackedMenuWindow();
// Height of a menu item row and of a separator in the pop-up window.
constexpr int kMenuItemHeight = 20, kMenuSeparatorHeight = 8;
}  // namespace plat
