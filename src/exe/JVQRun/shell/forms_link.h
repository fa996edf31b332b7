// What the shell needs of the forms runtime: its start and end, loading the custom-controls
// library with the host table, creating the scripts' frame window ("zelFrame") and finding the
// script object of a window. The entries are the forms runtime's own; tests install others with
// SetFormsLink. A script object is the runtime's object handle, not the window's handle: scripts
// read the window through the object's hWnd property.
#pragma once

#include <cstdint>

#include "platform/ui/menu.h"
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
  // The menu of an identifier from the resource sources (the program's and the scripts' resource
  // files); null when none has it.
  HMENU (*loadMenu)(int32_t id);
};

void SetFormsLink(const FormsLink &link);
const FormsLink &Forms();
// The forms runtime's entries (tests reinstall them).
FormsLink RuntimeFormsLink();

// Window handles as scripts hold them: 32-bit numbers (the window layer's handles are a table
// index and a generation, which fit).
inline int32_t HwndToScript(HWND h) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND ScriptToHwnd(int32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(v))); }

}  // namespace bv
