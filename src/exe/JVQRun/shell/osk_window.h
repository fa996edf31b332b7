// The on-screen keyboard window (class "zelKeyboard"): one push button for each key of a keyboard
// chosen from a keyboard file, laid out over the window's width. A key press goes to the click
// handler that the forms runtime installs (it calls the script's "%s_KeyClick"); the window never
// sends keystrokes anywhere itself.
#pragma once

#include "platform/ui/toolkit.h"

constexpr UINT KEYB_SETKEYFILE = WM_USER + 1;   // lParam: the keyboard file name
constexpr UINT KEYB_SETKEYBOARD = WM_USER + 3;  // lParam: the name of a keyboard of the file

// The setting (in the "settings" section) that names the user key table file; empty: no table.
constexpr const char *kUserKeyTableSetting = "UserKeyTable";

ATOM KeyboardRegisterClass(void *instance);
LRESULT KeyboardWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Receives every key press: the keyboard window, the key's character and the text it sends.
using KeyboardClickHandler = void (*)(HWND keyboard, int character, const char *text);
void KeyboardSetClickHandler(KeyboardClickHandler handler);
