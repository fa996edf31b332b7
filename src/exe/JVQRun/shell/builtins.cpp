// The scripts' frame, menu and window built-ins and the session-list and Basic built-ins: the
// script builds the application's main window out of one frame inside the program's view and
// reports its sessions here.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/forms/stddlg.h"
#include "exe/JVQRun/shell/forms_link.h"
#include "exe/JVQRun/shell/helperurl.h"
#include "exe/JVQRun/shell/shell.h"
#include "platform/draw/surface.h"
#include "platform/ui/menu.h"
#include "platform/ui/sysui.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"

namespace bv {

namespace {

// Scripts hold menus as 32-bit numbers: this base plus an index into g_menuHandles. 0 is left to
// mean no menu.
constexpr int32_t kMenuHandleBase = 0x10000;
// Entries are appended and not removed here, so a number handed to a script keeps its meaning.
std::vector<HMENU> g_menuHandles;

HWND win(int32_t v) { return ScriptToHwnd(v); }
int32_t ret(HWND h) { return HwndToScript(h); }

// The top-level window that holds a window: its frame.
HWND parentFrame(HWND h) {
  if (!h || !IsWindow(h)) return nullptr;
  HWND top = h;
  while (HWND p = GetParent(top)) top = p;
  // A window without a parent is not its own frame, so callers get null and can tell the two cases
  // apart.
  return top == h ? nullptr : top;
}

// Any one of three signs is enough: an embedded document, a document active in place, or an
// in-place frame held by the engine. The built-ins use this to decide whether the outer frame is
// theirs to move and title.
bool embedded() {
  CDoc *doc = GetTheDoc();
  return (doc && (doc->IsEmbedded() || doc->IsInPlaceActive())) || TheApp().engine().inPlaceFrame() != nullptr;
}

CInPlaceFrame *inPlace() { return TheApp().engine().inPlaceFrame(); }

// Needs a shared menu that is not null, so a null menu from an unknown script number does not
// match an in-place frame without one.
bool isSharedMenu(HMENU m) {
  CInPlaceFrame *f = inPlace();
  return f && f->m_hSharedMenu && m == f->m_hSharedMenu;
}

HWND scriptWindow() { return TheApp().engine().scriptWindow(); }

// ---- frames and windows -------------------------------------------------------------------

int32_t sl_CreateFrame(const char *name, int32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                       const char *title) {
  // The frame is looked for in order: the one around the present script window, the active window,
  // the main window, and last the view's parent. Without a frame or a view the call returns 0 and
  // creates nothing.
  HWND frame = parentFrame(scriptWindow());
  if (!frame) frame = GetActiveWindow();
  if (!frame) frame = TheApp().mainWindow();
  CVw *view = GetTheView();
  if (!frame && view) frame = GetParent(view->hwnd());
  if (!frame || !view) return 0;
  // The new window is a plain visible child at the view's origin. The script's position and style
  // go to the outer frame below, not to this window.
  HWND h = Forms().createFrameWindow(name, WS_CHILD | WS_VISIBLE, 0, 0, width, height, title, view->hwnd());
  if (!h) return 0;
  TheApp().engine().setScriptWindow(h);
  if (!embedded()) {
    MoveWindow(frame, x, y, width, height, TRUE);
    // The script's style replaces the whole style word, so the frame's present visible bit is
    // carried over; without it a shown frame would lose that bit.
    DWORD keep = static_cast<DWORD>(GetWindowLongPtr(frame, GWL_STYLE)) & WS_VISIBLE;
    SetWindowLongPtr(frame, GWL_STYLE, static_cast<LONG_PTR>(static_cast<DWORD>(style) | keep));
    SetWindowText(frame, title ? title : "");
  } else if (CDoc *doc = GetTheDoc()) {
    doc->m_strTitle = title ? title : "";  // the container shows the document's title
  }
  // Fits the children to the view once the frame has its new size.
  view->FitChildren(true);
  return Forms().objFindByHWND(h);
}

// Accepts the script window alone. In a normal run the frame around it moves; embedded, the window
// itself does.
int32_t sl_MoveWindow(int32_t w, int32_t x, int32_t y, int32_t width, int32_t height, int32_t repaint) {
  HWND h = win(w);
  if (!h || h != scriptWindow()) return 0;
  HWND target = embedded() ? h : parentFrame(h);
  if (!target) return 0;
  return MoveWindow(target, x, y, width, height, repaint) ? 1 : 0;
}

// The script window stands for its frame. Bit 0x100 is no part of the show command but asks for an
// immediate repaint: 0x105 shows with command 5 and then updates. The result is 0 in every case,
// and nothing happens while the document is active in place.
int32_t sl_ShowWindow(int32_t w, int32_t cmd) {
  CDoc *doc = GetTheDoc();
  if (!doc || doc->IsInPlaceActive()) return 0;
  HWND h = win(w);
  if (!h || !IsWindow(h)) return 0;
  HWND target = h;
  if (h == scriptWindow()) {
    target = parentFrame(h);
    if (!target) return 0;
  }
  ShowWindow(target, cmd & ~0x100);
  if (cmd & 0x100) UpdateWindow(target);
  InvalidateRect(target, nullptr, TRUE);
  return 0;
}

int32_t sl_EnableWindow(int32_t w, int32_t enable) {
  HWND h = win(w);
  if (!h || !IsWindow(h)) return 0;
  // Unlike sl_ShowWindow, this falls back to the window itself when it has no frame.
  if (h == scriptWindow())
    if (HWND f = parentFrame(h)) h = f;
  return EnableWindow(h, enable != 0);
}

// Gives the window the first free title among "base A" to "base Z". With "Main A" and "Main C"
// open, base "Main" gives "Main B". The result is -1 for a bad window or when all 26 letters are
// taken.
int32_t sl_SetAutoWindowTitle(int32_t w, const char *base) {
  HWND h = win(w);
  if (!h || !IsWindow(h)) return -1;
  if (h == scriptWindow())
    if (HWND f = parentFrame(h)) h = f;
  std::string b = base ? base : "";
  struct Walk {
    std::string base;
    bool used[26] = {};
  } walk{b, {}};
  // The callback captures nothing, so its state travels as a pointer in the LPARAM. That works
  // because EnumWindows has finished before walk leaves scope.
  EnumWindows(
      [](HWND top, LPARAM p) -> BOOL {
        auto *wk = reinterpret_cast<Walk *>(p);
        char cls[64] = {0};
        GetClassName(top, cls, sizeof cls);
        if (std::strcmp(cls, "zelMainWindow") != 0) return TRUE;
        char title[300] = {0};
        GetWindowText(top, title, sizeof title);
        std::string t = title;
        // A candidate is exactly two characters longer than the base and starts with it; its last
        // character is then read as the letter, in either case.
        if (t.size() != wk->base.size() + 2 || t.compare(0, wk->base.size(), wk->base) != 0) return TRUE;
        int c = std::toupper(static_cast<unsigned char>(t.back()));
        if (c >= 'A' && c <= 'Z') wk->used[c - 'A'] = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  for (int i = 0; i < 26; ++i) {
    if (walk.used[i]) continue;
    std::string title = b + " " + static_cast<char>('A' + i);
    // Keeps the title within the 300-byte buffer, terminator included, with which the walk reads
    // titles back.
    if (title.size() > 299) title.resize(299);
    SetWindowText(h, title.c_str());
    return 0;
  }
  return -1;
}

int32_t sl_FindWindow(const char *cls, const char *title) {
  // An empty string becomes null, which FindWindow takes as no condition, so a script can search
  // by class or by title alone.
  return ret(FindWindow(cls && *cls ? cls : nullptr, title && *title ? title : nullptr));
}
// 1 says that the window exists; the result of the activation itself is not passed on.
int32_t sl_SetForegroundWindow(int32_t w) { return win(w) && IsWindow(win(w)) ? (SetActiveWindow(win(w)), 1) : 0; }
int32_t sl_SetFocus(int32_t w) { return ret(SetFocus(win(w))); }
int32_t sl_GetDlgItem(int32_t dialog, int32_t id) { return ret(GetDlgItem(win(dialog), id)); }
int32_t sl_GetSystemMetrics(int32_t index) { return GetSystemMetrics(index); }

// The scrolling-text effect of the forms runtime.
int32_t sl_FxScrollWindow(int32_t w, const char *text, int32_t step) { return FxScrollWindow(win(w), text, step); }

// Returns to the script after the windows are destroyed and the quit is posted; the program ends
// when Run takes that message.
void sl_Quit(int32_t code) { TheApp().AppQuit(code); }

// ---- menus --------------------------------------------------------------------------------

// The menu of the id from the resources becomes the frame's menu bar; the engine host's frame
// state keeps it (and the id, which in-place activation builds the shared menu from).
int32_t sl_SetFrameMenu(int32_t w, int32_t id) {
  HWND f = parentFrame(win(w));
  AppFrameState &state = TheApp().engine().frameState();
  // The frame lets go of the menu it shows before the state destroys it for the new one.
  if (f && state.menu && GetMenu(f) == state.menu) SetMenu(f, nullptr);
  // Done even in place, where the call then returns 0 and leaves the frame alone, because the
  // stored id is needed for the shared menu.
  state.SetMenuId(id);
  if (inPlace()) return 0;
  if (f) SetMenu(f, state.menu);
  return MenuToScript(state.menu);
}

// Returns the menu shown until now, so that the script can put it back. An unknown number turns
// into null, which takes the menu bar off.
int32_t sl_SetFrameHMENU(int32_t w, int32_t menu) {
  if (inPlace()) return 0;
  HWND f = parentFrame(win(w));
  if (!f) return 0;
  HMENU prev = GetMenu(f);
  SetMenu(f, ScriptToMenu(menu));
  return MenuToScript(prev);
}

// In place the shared menu is the answer, whatever window was given.
int32_t sl_GetFrameMenu(int32_t w) {
  if (CInPlaceFrame *f = inPlace()) return MenuToScript(f->m_hSharedMenu);
  HWND f = parentFrame(win(w));
  return f ? MenuToScript(GetMenu(f)) : 0;
}

int32_t sl_GetSystemMenu(int32_t w, int32_t revert) {
  HWND f = parentFrame(win(w));
  return f ? MenuToScript(GetSystemMenu(f, revert != 0)) : 0;
}

int32_t sl_DrawMenuBar(int32_t w) {
  HWND f = parentFrame(win(w));
  return f ? DrawMenuBar(f) : 0;
}

int32_t sl_GetSubMenu(int32_t menu, int32_t pos) {
  HMENU m = ScriptToMenu(menu);
  // The position is translated for the shared menu alone; other menus are indexed as the script
  // says.
  if (CInPlaceFrame *f = inPlace(); f && f->m_hSharedMenu && m == f->m_hSharedMenu) pos = MapMenuPos(pos);
  return MenuToScript(GetSubMenu(m, pos));
}

// In place a menu call on the shared menu works on the mapped position; with an in-place frame
// that has no shared menu it does nothing.
bool mapped(HMENU m, int32_t &item, int32_t flags, bool byPositionOnly) {
  // The result says whether the caller should go on, and item may be changed on the way. With
  // byPositionOnly set, an item given by command id stays as it is, since an id does not depend on
  // where the item stands.
  CInPlaceFrame *f = inPlace();
  if (!f) return true;
  if (!f->m_hSharedMenu) return false;
  if (m != f->m_hSharedMenu) return true;
  if (!byPositionOnly || (flags & MF_BYPOSITION)) item = MapMenuPos(item);
  return true;
}

void sl_RemoveMenuItem(int32_t menu, int32_t item, int32_t flags) {
  HMENU m = ScriptToMenu(menu);
  if (mapped(m, item, flags, true)) RemoveMenu(m, static_cast<UINT>(item), static_cast<UINT>(flags));
}
void sl_CheckMenuItem(int32_t menu, int32_t item, int32_t flags) {
  HMENU m = ScriptToMenu(menu);
  if (mapped(m, item, flags, true)) CheckMenuItem(m, static_cast<UINT>(item), static_cast<UINT>(flags));
}
void sl_EnableMenuItem(int32_t menu, int32_t item, int32_t flags) {
  HMENU m = ScriptToMenu(menu);
  if (mapped(m, item, flags, true)) EnableMenuItem(m, static_cast<UINT>(item), static_cast<UINT>(flags));
}

// Position -1 means append; it is tested before the mapping so that the marker is not translated.
// The text "-" makes a separator whatever the flags say.
void sl_InsertMenuItem(int32_t menu, int32_t pos, int32_t flags, int32_t id, const char *text) {
  HMENU m = ScriptToMenu(menu);
  UINT f = static_cast<UINT>(flags);
  if (text && std::strcmp(text, "-") == 0) f |= MF_SEPARATOR;
  if (isSharedMenu(m) && pos != -1) pos = MapMenuPos(pos);
  if (pos == -1)
    AppendMenu(m, f & ~MF_BYPOSITION, static_cast<UINT_PTR>(id), text);
  else
    InsertMenu(m, static_cast<UINT>(pos), f, static_cast<UINT_PTR>(id), text);
}

// The two unnamed parameters are ignored, but they must stay, as the row in kRows passes them. The
// number returned is how the script then fills the new pop-up.
int32_t sl_InsertMenuParent(int32_t menu, int32_t pos, int32_t, int32_t, const char *text) {
  HMENU m = ScriptToMenu(menu);
  HMENU popup = CreatePopupMenu();
  if (isSharedMenu(m) && pos != -1) {
    InsertMenu(m, static_cast<UINT>(MapMenuPos(pos)), MF_POPUP | MF_BYPOSITION, reinterpret_cast<UINT_PTR>(popup),
               text);
  } else {
    // Outside in-place work the new pop-up always goes at the end.
    AppendMenu(m, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
  }
  return MenuToScript(popup);
}

// Uses the item as given, with no mapping for the shared menu. DeleteMenu also destroys a pop-up
// attached to the item, where RemoveMenu in sl_RemoveMenuItem just detaches it.
int32_t sl_DeleteMenuBarItem(int32_t menu, int32_t item, int32_t byPosition) {
  return DeleteMenu(ScriptToMenu(menu), static_cast<UINT>(item), byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
}

// States 0 and 1 uncheck and check, 2 to 4 enable, disable and grey, by position. Another state
// changes nothing and comes back as the result; for the rest it is what the menu call returned.
int32_t sl_MenuStatus(int32_t menu, int32_t pos, int32_t state) {
  HMENU m = ScriptToMenu(menu);
  UINT p = static_cast<UINT>(pos);
  switch (state) {
    case 0:
      return static_cast<int32_t>(CheckMenuItem(m, p, MF_BYPOSITION | MF_UNCHECKED));
    case 1:
      return static_cast<int32_t>(CheckMenuItem(m, p, MF_BYPOSITION | MF_CHECKED));
    case 2:
      return EnableMenuItem(m, p, MF_BYPOSITION | MF_ENABLED);
    case 3:
      return EnableMenuItem(m, p, MF_BYPOSITION | MF_DISABLED);
    case 4:
      return EnableMenuItem(m, p, MF_BYPOSITION | MF_GRAYED);
  }
  return state;
}

int32_t sl_DestroyMenu(int32_t menu) { return DestroyMenu(ScriptToMenu(menu)); }

LRESULT trackOwnerProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(h, msg, w, l); }

// Shows the menu and returns the chosen id, or 0 when nothing was picked. A window made for this
// call owns the menu, so the choice arrives in its queue and not at the script's windows.
int32_t sl_TrackPopupMenu(int32_t menu, int32_t right, int32_t x, int32_t y, int32_t reference) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = trackOwnerProc;
  wc.lpszClassName = "zelTrackPopup";
  // The class exists for the length of one call. A second call from inside the first cannot
  // register it and returns 0.
  if (!RegisterClassEx(&wc)) return 0;
  HWND owner = CreateWindow("zelTrackPopup", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
  POINT pt{x, y};
  // With a valid reference window x and y are relative to its client area, otherwise they are
  // screen positions.
  if (HWND ref = win(reference); ref && IsWindow(ref)) ClientToScreen(ref, &pt);
  TrackPopupMenu(ScriptToMenu(menu), right ? TPM_RIGHTBUTTON : 0, pt.x, pt.y, 0, owner, nullptr);
  int32_t id = 0;
  MSG m;
  while (PeekMessage(&m, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE)) id = LOWORD(m.wParam);
  DestroyWindow(owner);
  UnregisterClass("zelTrackPopup");
  return id;
}

// Lets the user drag a static or picture control. A loop of its own forwards mouse moves to the
// captured window until a button event ends the drag, then tells the window under the pointer of
// the drop. Other window classes are refused with 0.
int32_t sl_SetDragMode(int32_t w) {
  HWND h = win(w);
  char cls[64] = {0};
  GetClassName(h, cls, sizeof cls);
  if (strcasecmp(cls, "Static") != 0 && strcasecmp(cls, "zelStatic") != 0 && strcasecmp(cls, "zelPicture") != 0)
    return 0;
  SetCapture(h);
  MSG m;
  for (;;) {
    // As in other nested loops, the quit is posted again for Run to find.
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.message == WM_MOUSEMOVE) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    } else if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK) {
      DispatchMessage(&m);
      break;
    } else if (m.message == WM_LBUTTONUP) {
      break;
    }
  }
  ReleaseCapture();
  POINT pt{0, 0};
  GetCursorPos(&pt);
  // The capture kept the release from the window underneath, so it is sent there now. The position
  // is packed in screen coordinates, x low and y high: x 300 and y 200 give 0x00C8012C.
  if (HWND under = WindowFromPoint(pt))
    SendMessage(under, WM_LBUTTONUP, 0, static_cast<LPARAM>((pt.x & 0xFFFF) | ((pt.y & 0xFFFF) << 16)));
  return 1;
}

// ---- sessions and Basic -------------------------------------------------------------------

void removeSession(int32_t id) {
  auto &list = TheApp().m_sessions;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->m_nId == id) {
      // erase invalidates the iterator, so the function leaves at once. One match is enough
      // because sl_SessionDidAdd keeps ids unique.
      list.erase(it);
      return;
    }
  }
}

// Adding an id that is already listed replaces its entry and moves it to the end of the list. Null
// texts are stored as empty ones.
void sl_SessionDidAdd(int32_t id, const char *t1, const char *t2, int32_t w, const char *t3) {
  removeSession(id);
  SessionInfo s;
  s.m_strText1 = t1 ? t1 : "";
  s.m_strName = t2 ? t2 : "";
  s.m_nId = id;
  s.m_hWnd = win(w);
  s.m_strAltName = t3 ? t3 : "";
  TheApp().m_sessions.push_back(std::move(s));
}
void sl_SessionDidDelete(int32_t id) { removeSession(id); }
// The id is stored without looking it up in the list, so readers of m_nCurSession must allow for
// one that is not there.
void sl_SessionDidSwitch(int32_t id) { TheApp().m_nCurSession = id; }
void sl_SetSessionInfo(const char *first, const char *second) {
  TheApp().engine().frameState().SetSessionInfo(first ? first : "", second ? second : "");
}

// A part of a host URL as the helper-application check reads it (0 the scheme, 1 the host, 2 the
// port, "" when none was given): the session functions take a session's connection from its
// name. Anything that fails the strict check gives "" for every part.
const char *sl_HostUrlPart(const char *url, int32_t part) {
  // Static, so the returned text stays valid until the next call and each call overwrites the last
  // result. A script that needs two parts has to keep the first before asking for the second.
  static std::string kept;
  HelperUrl u;
  kept.clear();
  if (url && ParseHelperUrl(url, &u)) {
    // A port of 0 counts as not given. Port 23 comes back as the text "23", and a part number
    // outside 0 to 2 gives "".
    if (part == 0) kept = u.scheme;
    else if (part == 1) kept = u.host;
    else if (part == 2 && u.port > 0) kept = std::to_string(u.port);
  }
  return kept.c_str();
}

// A window's picture as PNG, painted from its present state (a hidden window is shown for it):
// 0 when saved.
int32_t sl_SaveWindowPng(int32_t w, const char *path) {
  HWND h = win(w);
  if (!h || !IsWindow(h) || !path || !*path) return -1;
  if (!IsWindowVisible(h)) ShowWindow(h, SW_SHOW);
  // The window is invalidated and painted at once, so the surface read below holds its present
  // state and not an earlier picture. A hidden window stays shown afterwards.
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  auto surface = plat::windowSurface(h);
  return surface && plat::writePng(*surface->pixmap(), path) ? 0 : -1;
}

// Basic: the main frame's host. This system has no Basic engine, so both report that Basic
// is not available (the host says so when it finds no engine).
void sl_OpenVBA_IDE() {
  if (CMainFrame *f = TheApp().mainFrame())
    f->OpenBasicHost(true);
  else
    ReportBasicUnavailable("sl_OpenVBA_IDE");
}
void sl_execute_vba(const char *file) {
  const std::string path = file ? file : "";
  // The script gets no result, so a failure can be seen in the trace alone.
  HRESULT hr = ExecuteScriptFile(path);
  if (FAILED(hr)) TraceLog(TRACE_FAIL, "%s: %s not run, 0x%08X\n", "sl_execute_vba", path.c_str(), static_cast<unsigned>(hr));
}

// The name scripts call is the function's own name, so renaming a function renames the built-in.
// The cast drops the signature, so the compiler cannot check kinds: its first letter is the result
// (x for none), then one letter per parameter, i for a number and S for text. "SSi" is a text
// result from a text and a number.
#define SHELL_ROW(fn, kinds) \
  jvq::BuiltinRow { #fn, reinterpret_cast<void *>(fn), kinds }

// sl_CreateFrame must stay the first row, since RegisterShellBuiltins compares its address to see
// whether the table is already in.
const jvq::BuiltinRow kRows[] = {
    SHELL_ROW(sl_CreateFrame, "iSiiiiiS"),
    SHELL_ROW(sl_MoveWindow, "iiiiiii"),
    SHELL_ROW(sl_ShowWindow, "iii"),
    SHELL_ROW(sl_EnableWindow, "iii"),
    SHELL_ROW(sl_SetFrameMenu, "iii"),
    SHELL_ROW(sl_SetFrameHMENU, "iii"),
    SHELL_ROW(sl_GetFrameMenu, "ii"),
    SHELL_ROW(sl_GetSystemMenu, "iii"),
    SHELL_ROW(sl_DrawMenuBar, "ii"),
    SHELL_ROW(sl_GetSubMenu, "iii"),
    SHELL_ROW(sl_RemoveMenuItem, "xiii"),
    SHELL_ROW(sl_CheckMenuItem, "xiii"),
    SHELL_ROW(sl_EnableMenuItem, "xiii"),
    SHELL_ROW(sl_InsertMenuItem, "xiiiiS"),
    SHELL_ROW(sl_InsertMenuParent, "iiiiiS"),
    SHELL_ROW(sl_DeleteMenuBarItem, "iiii"),
    SHELL_ROW(sl_MenuStatus, "iiii"),
    SHELL_ROW(sl_DestroyMenu, "ii"),
    SHELL_ROW(sl_Quit, "xi"),
    SHELL_ROW(sl_SetAutoWindowTitle, "iiS"),
    SHELL_ROW(sl_FindWindow, "iSS"),
    SHELL_ROW(sl_SetForegroundWindow, "ii"),
    SHELL_ROW(sl_SetFocus, "ii"),
    SHELL_ROW(sl_GetDlgItem, "iii"),
    SHELL_ROW(sl_GetSystemMetrics, "ii"),
    SHELL_ROW(sl_FxScrollWindow, "iiSi"),
    SHELL_ROW(sl_TrackPopupMenu, "iiiiii"),
    SHELL_ROW(sl_SetDragMode, "ii"),
    SHELL_ROW(sl_SessionDidAdd, "xiSSiS"),
    SHELL_ROW(sl_SessionDidDelete, "xi"),
    SHELL_ROW(sl_SessionDidSwitch, "xi"),
    SHELL_ROW(sl_HostUrlPart, "SSi"),
    SHELL_ROW(sl_SaveWindowPng, "iiS"),
    SHELL_ROW(sl_SetSessionInfo, "xSS"),
    SHELL_ROW(sl_OpenVBA_IDE, "x"),
    SHELL_ROW(sl_execute_vba, "xS"),
};

}  // namespace

// Reuses the number of a menu it has met before, so scripts can compare menus by number. The first
// menu becomes 0x10000 and the third 0x10002; null becomes 0.
int32_t MenuToScript(HMENU menu) {
  if (!menu) return 0;
  for (size_t i = 0; i < g_menuHandles.size(); ++i)
    if (g_menuHandles[i] == menu) return kMenuHandleBase + static_cast<int32_t>(i);
  g_menuHandles.push_back(menu);
  return kMenuHandleBase + static_cast<int32_t>(g_menuHandles.size() - 1);
}

HMENU ScriptToMenu(int32_t value) {
  // Computed in 64 bits so that a very negative script value cannot overflow. 0 gives -65536 and
  // so null, as does a number past the end of the table.
  int64_t i = static_cast<int64_t>(value) - kMenuHandleBase;
  if (i < 0 || i >= static_cast<int64_t>(g_menuHandles.size())) return nullptr;
  return g_menuHandles[static_cast<size_t>(i)];
}

void RegisterShellBuiltins() {
  // Makes a second call do nothing. The lookup returns the address of a row in kRows itself, so
  // the table has to live as long as the registry.
  if (jvq::BuiltinLookupRow("sl_CreateFrame") == &kRows[0]) return;
  jvq::RegisterBuiltins(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}

}  // namespace bv
