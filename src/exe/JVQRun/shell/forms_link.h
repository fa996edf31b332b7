// What the shell needs of the forms runtime: its start and end, loading the custom-controls
// library with the host table, creating the scripts' frame window ("zelFrame") and finding the
// script object of a window. The forms runtime installs its own entries with SetFormsLink; until
// it does, a small stand-in serves: the controls library is loaded from the installation folder
// and handed an empty host table, and the frame window is a plain child window whose system and
// menu commands go to the script functions "<object>_SysCommand" and "<object>_Command" (a
// missing function leaves the command to the frame). The stand-in's script object of a window is
// its handle.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

namespace bv {

struct FormsLink {
  int (*runtimeInit)();
  void (*runtimeShutdown)();
  // Loads the custom-controls library by name and hands it the host table; false on failure.
  bool (*loadClassLibrary)(const char *name);
  void (*unloadClassLibrary)();
  HWND (*createFrameWindow)(const char *objectName, DWORD style, int x, int y, int width, int height,
                            const char *title, HWND parent);
  int32_t (*objFindByHWND)(HWND hwnd);
};

void SetFormsLink(const FormsLink &link);
const FormsLink &Forms();
// The stand-in's entries (tests reinstall them).
FormsLink StandInFormsLink();

// Window handles as scripts hold them: 32-bit numbers (the window layer's handles are a table
// index and a generation, which fit).
inline int32_t HwndToScript(HWND h) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND ScriptToHwnd(int32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(v))); }

}  // namespace bv
