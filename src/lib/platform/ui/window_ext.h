// What the window table keeps for the toolkit beside the core window record: window
// properties, extra window bytes, the extended style, the enabled state, the z-order rank, the
// menu and the class's extra registration fields. Only the toolkit's own files include this;
// callers use toolkit.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

struct HMENU__;
typedef HMENU__ *HMENU;

namespace plat::detail {

struct WindowProp {
  std::string name;  // empty for an atom-named property
  ATOM atom = 0;
  void *value = nullptr;
};

struct WindowExt {
  std::vector<WindowProp> props;
  std::vector<uint8_t> extra;  // the class's window bytes
  DWORD exStyle = 0;
  bool disabled = false;
  int64_t z = 0;  // rank among siblings: lower is nearer the top
  HMENU menu = nullptr;
  HWND owner = nullptr;  // a pop-up's owner (pop-ups are top-level windows)
  void *instance = nullptr;
};

struct ClassExt {
  UINT style = 0;
  int clsExtra = 0;
  int wndExtra = 0;
  void *instance = nullptr;
  const char *menuName = nullptr;
  void *icon = nullptr;
  void *iconSmall = nullptr;
  HBRUSH brush = nullptr;
  std::vector<uint8_t> classBytes;
};

// Runs fn on the window's toolkit record under the table lock; false for a stale handle. fn must
// not call back into the window layer.
bool withExt(HWND hwnd, const std::function<void(WindowExt &)> &fn);
// The same for a registered class (by name, without regard to case) with its core fields.
struct ClassCore {
  WNDPROC proc;
  COLORREF background;
  HCURSOR cursor;
  std::string name;
  ATOM atom;
};
bool withClass(const char *className, const std::function<void(ClassCore &, ClassExt &)> &fn);
// The name of the registered class with that atom ("" when none has it).
std::string classNameOfAtom(ATOM atom);
// The class name of a window ("" for a stale handle).
std::string windowClassName(HWND hwnd);

// A control's notification: WM_COMMAND (the control's id, code; the control) sent to its parent,
// else its owner. One look at the window table finds both; a parent of another thread gets it
// through SendMessage. The parent's answer, 0 when there is none.
LRESULT notifyParent(HWND control, UINT code);

// The children of a window (null: the top-level windows), from the top of the z-order down.
std::vector<HWND> childrenInZOrder(HWND parent);
// The children of a window as the display lays them, the lowest first (what is drawn first and
// hit last): the order they were made, changed by each placeInZOrder.
std::vector<HWND> childrenAsStacked(HWND parent);
// Places a window just under `after` among its siblings, or at the top / bottom.
enum class ZPlace { Top, Bottom, After };
bool placeInZOrder(HWND hwnd, ZPlace where, HWND after);

// Called for each message that GetMessage or PeekMessage(PM_REMOVE) takes from the queue before
// it is handed out; false drops it (a hook ate it). remove is false for a PM_NOREMOVE look.
using MessageFilter = bool (*)(MSG &msg, bool remove);
void setMessageFilter(MessageFilter filter);

// Called for each window that is destroyed, after WM_NCDESTROY, while its record still exists
// (the toolkit frees what it attached: menus). One hook; setting it again replaces it.
using DestroyHook = void (*)(HWND hwnd);
void setDestroyHook(DestroyHook hook);

// Loads a cursor of a module's resources for LoadCursor with a module (the resource reader).
using CursorLoader = HCURSOR (*)(void *instance, const char *name);
void setCursorLoader(CursorLoader loader);

}  // namespace plat::detail
