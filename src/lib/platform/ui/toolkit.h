// The toolkit over the window layer: window properties and extra bytes, class information (so a
// class can be superclassed), atoms, the window tree (z-order, walking, finding, hit testing,
// enabling), dialog-item helpers, the cursor clip and message hooks of the calling thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/sysui.h"
#include "platform/ui/window.h"
#include "platform/ui/window_ext.h"

// More message numbers that the toolkit and its controls use.
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_DELETEITEM = 0x002D;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_ENTERIDLE = 0x0121;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

// The head of every WM_NOTIFY notice: the control, its id and the notification code.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// Window styles and extended styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;

// ShowWindow commands that show without activating.
constexpr int SW_SHOWNOACTIVATE = 4, SW_SHOWNA = 8;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_SAVEBITS = 0x0800;
constexpr UINT CS_GLOBALCLASS = 0x4000;

// Hit-test codes.
constexpr LRESULT HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTSYSMENU = 3,
                  HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15,
                  HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17, HTCLOSE = 20;

// GetWindow relations.
constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5;
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// Class-long indexes.
constexpr int GCLP_HCURSOR = -12, GCLP_HBRBACKGROUND = -10, GCLP_WNDPROC = -24, GCL_STYLE = -26,
              GCL_CBWNDEXTRA = -18, GCL_CBCLSEXTRA = -20, GCLP_HMODULE = -16;

typedef void *HINSTANCE;
typedef void *HICON;

struct WNDCLASSEX {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char *lpszMenuName;
  const char *lpszClassName;
  HICON hIconSm;
  COLORREF background;  // the layer's erase colour (used when hbrBackground is null)
};

// Registers a class with every field; the background brush (when given) gives the erase colour.
ATOM RegisterClassEx(const WNDCLASSEX *wc);
// The registration of a class (any instance: classes are process-wide here); false when unknown.
BOOL GetClassInfoEx(HINSTANCE instance, const char *className, WNDCLASSEX *out);
BOOL GetClassInfo(HINSTANCE instance, const char *className, WNDCLASS *out);
int GetClassName(HWND hwnd, char *buffer, int size);
ULONG_PTR GetClassLongPtr(HWND hwnd, int index);
ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value);
// 32-bit reads and writes of the extra window bytes (and the negative indexes as GetWindowLongPtr).
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);
WORD GetWindowWord(HWND hwnd, int index);

// Atoms: a process-wide table of names (without regard to case), values 0xC000 and up, counted.
// A value below 0xC000 given as a name (MAKEINTATOM) is an integer atom.
inline const char *MAKEINTATOM(ATOM a) { return reinterpret_cast<const char *>(static_cast<uintptr_t>(a)); }
inline bool IS_INTRESOURCE(const void *p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }
ATOM GlobalAddAtom(const char *name);
ATOM GlobalFindAtom(const char *name);
ATOM GlobalDeleteAtom(ATOM atom);  // 0 on success
UINT GlobalGetAtomName(ATOM atom, char *buffer, int size);
inline ATOM AddAtom(const char *name) { return GlobalAddAtom(name); }
inline ATOM FindAtom(const char *name) { return GlobalFindAtom(name); }

// Window properties: a name (or an atom through MAKEINTATOM) to a value, per window.
BOOL SetProp(HWND hwnd, const char *name, HANDLE value);
HANDLE GetProp(HWND hwnd, const char *name);
HANDLE RemoveProp(HWND hwnd, const char *name);
// Calls back for each property (the name, or MAKEINTATOM for an atom property) until the callback
// returns FALSE; the result is the last callback's result, -1 when the window has none.
typedef BOOL (*PROPENUMPROC)(HWND, const char *, HANDLE);
int EnumProps(HWND hwnd, PROPENUMPROC proc);

// The window tree.
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND hwnd);
HWND GetDesktopWindow();  // null here: top-level windows have no parent record
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
// Top-level windows from the top of the z-order down; stops when the callback returns FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// Every descendant, each window followed by its own descendants.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
HWND FindWindow(const char *className, const char *title);
HWND FindWindowEx(HWND parent, HWND after, const char *className, const char *title);
// The deepest visible window under a screen point (top-level windows first from the top).
HWND WindowFromPoint(POINT pt);
// The child (one level) under a point of the parent's client area, or the parent itself; null
// when the point is outside it.
HWND ChildWindowFromPoint(HWND parent, POINT pt);
BOOL IsChild(HWND parent, HWND hwnd);
// Sends WM_ENABLE on a change; the result is whether the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL ClientToScreen(HWND hwnd, POINT *pt);
int MapWindowPoints(HWND from, HWND to, POINT *points, UINT count);
BOOL BringWindowToTop(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
// Sets the owner of a top-level (pop-up) window.
BOOL SetWindowOwner(HWND hwnd, HWND owner);
// The pop-up owned by the window that is active now, else the window itself (the activation
// history of pop-ups that are no longer active is not kept). Null for a stale handle.
HWND GetLastActivePopup(HWND hwnd);

// Dialog items.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND dialog, int id, const char *text);
UINT GetDlgItemText(HWND dialog, int id, char *buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL *ok, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// The cursor clip rectangle (null: none). The mouse position that input sources report is kept
// inside it.
BOOL ClipCursor(const RECT *rect);
BOOL GetClipCursor(RECT *rect);
BOOL SetCursorPos(int x, int y);

// Message hooks, always of the calling thread (a thread id of 0 means the calling thread; another
// thread's id is refused). Mouse and keyboard hooks see the input messages that this thread's
// GetMessage/PeekMessage take from the queue; a non-zero result drops the message. Get-message
// hooks see every message taken. Message-filter hooks see what modal loops (menus) pass to
// CallMsgFilter.
constexpr int WH_MSGFILTER = -1, WH_KEYBOARD = 2, WH_GETMESSAGE = 3, WH_MOUSE = 7;
constexpr int HC_ACTION = 0, HC_NOREMOVE = 3;
constexpr int MSGF_MENU = 2;
typedef struct HHOOK__ *HHOOK;
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
struct MOUSEHOOKSTRUCT {
  POINT pt;  // screen coordinates
  HWND hwnd;
  UINT wHitTestCode;
  ULONG_PTR dwExtraInfo;
};
HHOOK SetWindowsHookEx(int kind, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// Runs the message-filter hooks; TRUE when one of them handled the message.
BOOL CallMsgFilter(MSG *msg, int code);

namespace plat {
// The cursor position a source reports, kept inside the clip rectangle.
POINT clipCursorPoint(POINT pt);
// Screen rectangle of a window (its client area: windows have no frame here).
RECT screenRect(HWND hwnd);
}  // namespace plat
