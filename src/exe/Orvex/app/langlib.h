// Texts between the program's wide strings and the window layer's UTF-8, and the menu bar built
// from a language library's menu tree.
#pragma once

#include <string>

#include "platform/ui/menu.h"

struct OrvexMenu;

std::string orvexNarrow(const std::wstring &text);
std::wstring orvexWiden(const std::string &text);
// A new menu bar (owned by the caller) with the entries of the tree; null when there is none.
HMENU buildMenuBar(const OrvexMenu *menu);
