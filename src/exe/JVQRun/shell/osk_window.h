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

// What the window needs of the forms runtime, which installs it when it starts and removes it at
// its end. Every entry may stay null: the window then has no tooltips, and its children's script
// objects are the runtime's own business.
struct KeyboardRuntime {
  int (*registerTooltips)(HWND window) = nullptr;  // a tooltip window for the keyboard and its children
  void (*removeTooltips)(HWND window) = nullptr;
  HWND (*tooltipWindow)(HWND window) = nullptr;    // that tooltip window, null when there is none
  void (*destroyObject)(HWND child) = nullptr;     // the child's script object, when it has one
};
// Installs the entries (copied); null removes them. The click handler is set on its own.
void KeyboardSetRuntime(const KeyboardRuntime *runtime);
