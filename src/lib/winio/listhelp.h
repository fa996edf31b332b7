// Pieces shared by the library's owner-drawn lists: item texts, the row height of the default
// font, the in-place editor and the start of a column-split drag.
#pragma once

#include <string>

#include "platform/ui/keys.h"
#include "winio/classprocs.h"

namespace winio {

// The text of item i through the given length and text messages of the system class (empty when
// there is no such item).
std::string listItemText(HWND h, UINT getLen, UINT getText, int i);

// The height of a row in the default font, at least 8.
int defaultFontHeight(HWND h);

// The window procedure hooked onto an in-place edit control: it wants every key and asks its list
// to accept the edit (WM_USER + 3) on losing the focus, on Enter and on the arrow keys; Up, Down and
// Left then go on to the list.
LRESULT cellEditorProc(HWND e, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts dragging a column split: marks it, captures the mouse and keeps the cursor inside the
// window.
void beginSplitDrag(HWND h, int &splitting);

// Ends a column-split drag, if one is under way, releasing the mouse and the cursor; true when one
// was.
bool endSplitDrag(int &splitting);

// Whether the mouse cursor is now on the column split at x = split of the window.
bool cursorOnSplit(HWND h, int split);

// Whether a key message opens the in-place editor: Right as a key or Enter as a character.
inline bool opensCellEditor(UINT msg, WPARAM wParam) {
  return (msg == WM_KEYDOWN && wParam == VK_RIGHT) || (msg == WM_CHAR && wParam == '\r');
}

}  // namespace winio
