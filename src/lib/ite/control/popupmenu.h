// The right-button pop-up menu of the host controls (menu 10001: "Copy" and "Paste"). On the X
// display it is a plain list window at the pointer; without a display a chooser installed by
// the embedding program (or a test) picks the item.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ite {

struct PopupMenuItem {
  std::string text;
  int command = 0;
};

constexpr int IDR_EDIT_POPUP = 10001;
constexpr int ID_EDIT_COPY_CMD = 7022;
constexpr int ID_EDIT_PASTE_CMD = 7023;

// The items of menu 10001.
const std::vector<PopupMenuItem> &EditPopupMenu();

// Picks an item's command (0: nothing) for a menu shown at a screen point.
using PopupMenuChooser = std::function<int(const std::vector<PopupMenuItem> &items, int screenX, int screenY)>;
// Installs the chooser used instead of a window (null: the X11 list window when the display is
// on, else nothing is chosen).
void SetPopupMenuChooser(PopupMenuChooser chooser);

// Shows the menu and answers the chosen command, 0 when the menu was dismissed. Modal: it
// returns once an item is chosen, a press lands outside the list or Escape is typed.
int ShowPopupMenu(const std::vector<PopupMenuItem> &items, int screenX, int screenY);

// The title of the X11 list window (so that tests and window tools can find it).
constexpr const char *POPUP_WINDOW_NAME = "itecontrol popup menu";

}  // namespace ite
