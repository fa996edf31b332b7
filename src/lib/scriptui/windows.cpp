// Script windows: the window records, the window-level exports, the classes GUIWINDOW, FRAME and
// DIALOG, the dialog and window procedures that turn window messages into object messages, and
// the window set-up at load.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/draw/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "scriptui/scriptui.h"
#include "util/runtime.h"
#include "util/scramble.h"

namespace scriptui {

namespace {
// Window property that ties a window to its UIObject. It is set in WM_INITDIALOG or WM_CREATE and
// removed when the window goes; without it both window procedures treat the window as unknown and
// use default handling.
constexpr const char *kObjectProp = "WexoWinPtrPropName1";
constexpr const char *kMainClass = "JV_MAIN_CLASS";
// Window 1 is special: dialogs opened while it exists become children of its dialog, and its
// control 300 gets the focus back when a window closes or selection is dropped.
constexpr int kScriptWindowOne = 1;
constexpr int kReturnControl = 300;

// The open windows, newest last; outlives the static destructors (the unload at exit closes them).
std::vector<std::unique_ptr<WindowRecord>> &openWindows() {
  static auto *w = new std::vector<std::unique_ptr<WindowRecord>>;
  return *w;
}
int g_current = 0;
bool g_settingText = false;

HMODULE g_controls = nullptr;
bool g_mainClass = false;
using ToolTipFilterFn = int (*)(HWND, UINT, WPARAM, LPARAM);
ToolTipFilterFn g_toolTipFilter = nullptr;

// Filled by UIM_CLASSINIT and passed to UICallBaseClass, so that each procedure hands a message to
// the base of its own class.
UIClass *g_guiClass = nullptr, *g_frameClass = nullptr, *g_dialogClass = nullptr;
HBRUSH g_greyBrush = nullptr, g_windowBrush = nullptr;
int g_unitX = 8, g_unitY = 16;

// Second value of the control-colour message: the control window and its kind (0 message box,
// 1 edit, 2 list box, ... in the order of the platform's colour messages).
struct CtlColour {
  HWND control;
  int kind;
};

UIObject *objectOf(HWND hwnd) { return static_cast<UIObject *>(GetProp(hwnd, kObjectProp)); }

// The floor of 1 matters because templateUnits can fall back to these values and dialogTemplate
// divides by them.
void readBaseUnits() {
  LONG units = GetDialogBaseUnits();
  g_unitX = std::max<int>(1, LOWORD(static_cast<DWORD>(units)));
  g_unitY = std::max<int>(1, HIWORD(static_cast<DWORD>(units)));
}

// The two dialog templates the script windows are made from (placeholder caption and style; the
// dialog procedure replaces them when the dialog starts). The rectangle is the window's own, in
// dialog units from the owner's client origin as templates count: a display that places a
// top-level window where it is first made then shows it in its place.
plat::dlg::Template templateHead(bool ribbon) {
  plat::dlg::Template t;
  t.style = ribbon ? 0x40000040 : 0x80C800C0;
  // Ribbon windows are dialogs of the standard dialog class: no other class is registered for them.
  if (!ribbon) t.title = "Test";
  t.pointSize = 8;
  t.face = "Helv";
  return t;
}

// The pixels of a dialog unit in the templates' font (a probe dialog of a known size, measured
// once): what turns a window's pixel rectangle into the template's units.
void templateUnits(int &perFourX, int &perEightY) {
  // The results are at least 1 once measured, so 0 means "not measured yet" and the probe window
  // is made a single time.
  static int ux = 0, uy = 0;
  if (!ux) {
    plat::dlg::Template t = templateHead(false);
    t.cx = 400, t.cy = 400;
    std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
    HWND probe = plat::dlg::createDialog(OwnModule(), bytes.data(), bytes.size(), nullptr, nullptr, 0);
    RECT r{};
    if (probe) {
      GetWindowRect(probe, &r);
      DestroyWindow(probe);
    }
    // The probe is 400 by 400 units, which is 100 groups of four across and 50 groups of eight
    // down. A probe 800 pixels wide gives 8 pixels per four units.
    ux = std::max<int>(1, (r.right - r.left) / 100);
    uy = std::max<int>(1, (r.bottom - r.top) / 50);
    // Without a probe the empty rectangle would have given 1 and 1, so the system's base units are
    // used instead.
    if (!probe) ux = g_unitX, uy = g_unitY;
  }
  perFourX = ux, perEightY = uy;
}

std::vector<uint8_t> dialogTemplate(bool ribbon, const UIObject *o, HWND owner) {
  plat::dlg::Template t = templateHead(ribbon);
  POINT origin{0, 0};
  // A ribbon is a child window whose position already counts from the owner's client area; other
  // dialogs hold screen pixels, so the owner's origin is taken off.
  if (owner && !ribbon) ClientToScreen(owner, &origin);
  auto du = [](int pixels, int unit, int per) {
    // Template fields are 16-bit, hence the clamp. The division drops the remainder: 101 pixels at
    // 8 per four units become 50 units, which is 100 pixels. UIDlgProc restores the exact pixels
    // in WM_INITDIALOG.
    return static_cast<short>(std::clamp(pixels * per / unit, -32768, 32767));
  };
  int ux, uy;
  templateUnits(ux, uy);
  t.x = du(o->w.x - origin.x, ux, 4), t.y = du(o->w.y - origin.y, uy, 8);
  t.cx = du(o->w.width, ux, 4), t.cy = du(o->w.height, uy, 8);
  return plat::dlg::writeTemplate(t);
}

// The object owns its brush; the former one is freed here and the last one in GuiWindowProc's
// UIM_DESTROY.
void setBrush(UIObject *o, COLORREF colour) {
  if (o->w.brush) DeleteObject(o->w.brush);
  o->w.background = colour;
  o->w.brush = CreateSolidBrush(colour);
}

// Callers take the record out of openWindows() first, so lookups made by messages during the
// teardown no longer find it. The dialog pointer is cleared before the object is destroyed for the
// same reason. The record's own memory stays with the caller.
void freeRecord(WindowRecord *r) {
  if (r->dialog) {
    UIObject *d = r->dialog;
    r->dialog = nullptr;
    if (d->w.hwnd) ShowWindow(d->w.hwnd, SW_HIDE);
    UIDestroyObject(d);
  }
  for (ATObject *o : r->objects) FreeATObject(o);
  r->objects.clear();
}

// Does nothing when window 1 is not open or has no control 300.
void focusReturnControl() {
  if (UIObject *c = FindControlObject(kReturnControl, kScriptWindowOne))
    UISendMessage(c, UIM_TAKEFOCUS, 0, 0);
}

// Font of message 1128: point size in the high word, style bits in the low word, face as text.
HFONT fontFor(intptr_t sizeAndStyle, intptr_t face) {
  using MakeFontFn = HFONT (*)(HDC, const char *, int, int);
  // MakeFont is looked up on every call, so no font can be made while the controls library is not
  // loaded or when it lacks that export.
  auto make = g_controls ? reinterpret_cast<MakeFontFn>(DrvGetProcAddress(g_controls, "MakeFont")) : nullptr;
  if (!make) return nullptr;
  // One byte more than is copied, so a face name of 32 characters or longer still ends in a zero.
  char name[33] = {};
  if (face) std::strncpy(name, reinterpret_cast<const char *>(face), 32);
  return make(nullptr, name, HIWORD(static_cast<DWORD>(sizeAndStyle)),
              LOWORD(static_cast<DWORD>(sizeAndStyle)));
}

void applyFont(UIObject *o, intptr_t a, intptr_t b) {
  HFONT f = fontFor(a, b);
  // When no font could be made, the object keeps the one it has.
  if (!f) return;
  if (o->w.font) DeleteObject(o->w.font);
  o->w.font = f;
  if (o->w.hwnd) SendMessage(o->w.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), 1);
}

// Relies on the colour messages being numbered without gaps from the message box to the static.
// The offset from the first is the kind, so the edit message, second in the row, gives 1.
bool isCtlColor(UINT msg) { return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC; }

// Maximized window: children with the child style and ids 100-199 stack from the top, 200-499
// from the bottom (in id order, each keeping its height); the last one with an id in 101-499
// fills what is left.
void layoutChildren(UIObject *o) {
  if (!o->w.hwnd) return;
  RECT rc{};
  GetClientRect(o->w.hwnd, &rc);
  std::vector<UIObject *> kids;
  for (UIObject *k : o->children)
    if (k->w.hwnd && (GetWindowLongPtr(k->w.hwnd, GWL_STYLE) & WS_CHILD) && k->id >= 100 && k->id <= 499)
      kids.push_back(k);
  // The order of children is the order of creation, so sorting is what makes the stacking follow
  // the ids.
  std::sort(kids.begin(), kids.end(), [](UIObject *a, UIObject *b) { return a->id < b->id; });
  int top = rc.top, bottom = rc.bottom;
  UIObject *filler = nullptr;
  // After the sort this leaves the highest id as the filler. An id of 100 never fills, even when
  // it is the only child.
  for (UIObject *k : kids)
    if (k->id >= 101) filler = k;
  // With a client height of 600 and children 100 (30 high), 200 (20 high) and 201, the filler is
  // 201. Child 100 goes to 0, child 200 to 580, and 201 gets the 550 pixels from 30 on.
  for (UIObject *k : kids) {
    if (k == filler) continue;
    RECT kr{};
    GetWindowRect(k->w.hwnd, &kr);
    int h = kr.bottom - kr.top;
    if (k->id < 200) {
      MoveWindow(k->w.hwnd, 0, top, rc.right, h, TRUE);
      top += h;
    } else {
      bottom -= h;
      MoveWindow(k->w.hwnd, 0, bottom, rc.right, h, TRUE);
    }
  }
  // When the stacked children already use up the height, the filler shrinks to 0 rather than
  // getting a negative height.
  if (filler) MoveWindow(filler->w.hwnd, 0, top, rc.right, std::max(0, bottom - top), TRUE);
}

// The default handling of a script dialog: the custom-controls library's tooltip filter.
INT_PTR defaultDialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return g_toolTipFilter ? g_toolTipFilter(hwnd, msg, wParam, lParam) : FALSE;
}

INT_PTR UIDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // lParam is the object that DialogProc gave to CreateDialogIndirectParam. Messages that arrive
  // before this one find no property and go to defaultDialog.
  if (msg == WM_INITDIALOG) {
    auto *o = reinterpret_cast<UIObject *>(lParam);
    if (!o) return 0;
    SetProp(hwnd, kObjectProp, o);
    // Stored here because handlers may need the handle before the create call has returned to
    // DialogProc.
    o->w.hwnd = hwnd;
    SetWindowText(hwnd, o->name.c_str());
    SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(o->w.style));
    // Sets the exact pixel rectangle; the template could only carry it rounded to dialog units.
    SetWindowPos(hwnd, nullptr, o->w.x, o->w.y, o->w.width, o->w.height, SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  UIObject *o = objectOf(hwnd);
  if (!o) return defaultDialog(hwnd, msg, wParam, lParam);
  intptr_t r = -1;
  switch (msg) {
    case WM_DESTROY:
      // The object hears of it while the property and the handle are still there. When the object
      // itself starts the destruction, GuiWindowProc has already removed the property and this
      // case is not reached.
      UISendMessage(o, UIM_DESTROYED, 0, 0);
      RemoveProp(hwnd, kObjectProp);
      return 0;
    case WM_MOVE:
      r = UISendMessage(o, UIM_MOVED, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_SIZE:
      r = UISendMessage(o, UIM_SIZED, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_DRAWITEM:
      r = UIBroadcast(o, UIM_DRAWITEM, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_MEASUREITEM:
      r = UIBroadcast(o, UIM_MEASUREITEM, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_COMMAND:
      r = UISendMessage(o, UIM_COMMAND, static_cast<intptr_t>(wParam), lParam);
      if (HIWORD(static_cast<DWORD>(wParam)) == 999) {
        // The tooltip filter asks for a hint text: the answer is the dialog's message result.
        SetWindowLongPtr(hwnd, DWLP_MSGRESULT, r == -1 ? 0 : r);
        return 1;
      }
      break;
    case WM_LBUTTONDBLCLK:
      r = UISendMessage(o, UIM_DBLCLK, static_cast<intptr_t>(wParam), lParam);
      break;
    case 4032:
      r = UISendMessage(o, UIM_MSG4032, static_cast<intptr_t>(wParam), lParam);
      break;
    default:
      if (isCtlColor(msg)) {
        // Second value: the control window and its kind (the message's offset from the first).
        CtlColour info{reinterpret_cast<HWND>(lParam), static_cast<int>(msg - WM_CTLCOLORMSGBOX)};
        r = UISendMessage(o, UIM_CTLCOLOR, static_cast<intptr_t>(wParam), reinterpret_cast<intptr_t>(&info));
      }
      break;
  }
  // Any answer other than -1 ends the handling, 0 included: a handler that returns 0 keeps the
  // message from the tooltip filter.
  if (r != -1) return static_cast<INT_PTR>(r);
  return defaultDialog(hwnd, msg, wParam, lParam);
}

// Window procedure of JV_MAIN_CLASS, used by GUIWINDOW and FRAME objects. It turns window messages
// into object messages, and whatever the object answers with -1 goes on to DefWindowProc.
LRESULT UIWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  UIObject *o = objectOf(hwnd);
  if (msg == WM_CREATE) {
    auto *cs = reinterpret_cast<CREATESTRUCT *>(lParam);
    // The object is the last argument of CreateWindowEx in GuiWindowProc. Messages sent before
    // WM_CREATE find no property and get default handling.
    o = cs ? static_cast<UIObject *>(cs->lpCreateParams) : nullptr;
    if (o) {
      SetProp(hwnd, kObjectProp, o);
      o->w.hwnd = hwnd;
      // A handled UIM_CREATED always returns 0 to the system, whatever the handler's value,
      // because -1 from WM_CREATE would cancel the window.
      if (UISendMessage(o, UIM_CREATED, 0, 0) != -1) return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  if (!o) return DefWindowProc(hwnd, msg, wParam, lParam);
  intptr_t r = -1;
  switch (msg) {
    case WM_DESTROY:
      UISendMessage(o, UIM_DESTROYED, 0, 0);
      RemoveProp(hwnd, kObjectProp);
      return 0;
    case WM_MOVE:
      r = UISendMessage(o, UIM_MOVED, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_SIZE:
      r = UISendMessage(o, UIM_SIZED, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_ACTIVATE:
      // Activation goes to the children and not to the object itself, unlike the other cases here.
      r = UIBroadcast(o, UIM_ACTIVATE, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_SETFOCUS:
      r = UISendMessage(o, UIM_FOCUS, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_PAINT:
      r = UISendMessage(o, UIM_PAINT, static_cast<intptr_t>(wParam), lParam);
      break;
    case WM_ERASEBKGND:
      // The device context is good only during this message, so the field is cleared as soon as
      // the handler returns.
      o->w.eraseDc = reinterpret_cast<HDC>(wParam);
      r = UISendMessage(o, UIM_ERASE, static_cast<intptr_t>(wParam), lParam);
      o->w.eraseDc = nullptr;
      break;
    case WM_QUERYDRAGICON:
      r = UISendMessage(o, UIM_DRAGICON, 0, 0);
      break;
    case WM_NCLBUTTONDOWN:
      r = UISendMessage(o, UIM_NCCLICK, static_cast<intptr_t>(wParam), lParam);
      break;
    // Both arrive as UIM_COMMAND, so a handler can tell a system command from an ordinary one only
    // by its value.
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      r = UISendMessage(o, UIM_COMMAND, static_cast<intptr_t>(wParam), lParam);
      break;
    case 4032:
      r = UISendMessage(o, UIM_MSG4032, static_cast<intptr_t>(wParam), lParam);
      break;
    default:
      if (isCtlColor(msg)) {
        CtlColour info{reinterpret_cast<HWND>(lParam), static_cast<int>(msg - WM_CTLCOLORMSGBOX)};
        r = UISendMessage(o, UIM_CTLCOLOR, static_cast<intptr_t>(wParam), reinterpret_cast<intptr_t>(&info));
      }
      break;
  }
  if (r != -1) return r;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

// Found from the address of a function in this code, so it gives the right module both in the
// shared library and when the code is linked into a test program.
HMODULE OwnModule() { return plat::res::moduleOf(reinterpret_cast<const void *>(&UIWndProc)); }
HMODULE ControlsLibrary() { return g_controls; }
int BaseUnitX() { return g_unitX; }
int BaseUnitY() { return g_unitY; }
bool &SettingText() { return g_settingText; }

// Can be called again: each half is skipped once done. If the controls library fails to load, the
// window class stays registered and a later call tries only the library.
bool winUIinit() {
  if (!g_mainClass) {
    WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = UIWndProc;
    wc.cbWndExtra = sizeof(void *);
    wc.hInstance = OwnModule();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.background = GetSysColor(COLOR_WINDOW);
    wc.lpszClassName = kMainClass;
    g_mainClass = RegisterClassEx(&wc) != 0;
    if (!g_mainClass) return false;
  }
  if (!g_controls) {
    g_controls = LoadDriver("wctl32");
    if (!g_controls) {
      Fail("winUIinit", 2, 114, "wctl32.dll");
      return false;
    }
    // The library's classes (the buttons, statics, meters, icon lists, pictures, font lists)
    // and its edit box; the check box of its own class is the standard check box superclassed.
    if (auto reg = reinterpret_cast<int (*)()>(DrvGetProcAddress(g_controls, "RegisterControlClasses")))
      reg();
    if (auto reg = reinterpret_cast<int (*)(void *)>(DrvGetProcAddress(g_controls, "RegisterEditBoxClass")))
      reg(g_controls);
    g_toolTipFilter = reinterpret_cast<ToolTipFilterFn>(DrvGetProcAddress(g_controls, "ToolTipFilter"));
    WNDCLASSEX check{};
    // The class is not unregistered in winUIfree, so after a second set-up it may already exist
    // and is left alone. Otherwise the second call fills the structure with the standard button's
    // data, and only name, size and module are changed before registering.
    if (!GetClassInfoEx(nullptr, "zelCheckCPCheckBox", &check) && GetClassInfoEx(nullptr, "BUTTON", &check)) {
      check.cbSize = sizeof check;
      check.lpszClassName = "zelCheckCPCheckBox";
      check.hInstance = OwnModule();
      RegisterClassEx(&check);
    }
  }
  return true;
}

void winUIfree() {
  g_toolTipFilter = nullptr;
  // The custom-controls library stays loaded: the window classes it registered are the
  // process's and outlive this library, so their procedures must stay mapped.
  g_controls = nullptr;
  // The windows of this class must be gone by now, which is why FreeUIClasses calls this after
  // removing the classes.
  if (g_mainClass) UnregisterClass(kMainClass);
  g_mainClass = false;
}

// The list holds pointers to records, so a returned record stays where it is when other windows
// open; it is valid until its window closes.
WindowRecord *winfind(int number) {
  for (auto &r : openWindows())
    if (r->number == number) return r.get();
  return nullptr;
}

int CurrentWindow() { return g_current; }
void SetCurrentWindow(int number) { g_current = number; }

// Looks at the dialog's direct children only. Null covers a window that is not open, a record
// without a dialog and an unknown id alike.
UIObject *FindControlObject(int id, int window) {
  WindowRecord *r = winfind(window);
  return r && r->dialog ? UIFindChildById(r->dialog, id) : nullptr;
}

// -1 can mean that the window or control does not exist as well as that the control did not handle
// the message.
intptr_t SendControlMsg(int id, int window, int msg, intptr_t a, intptr_t b) {
  UIObject *c = FindControlObject(id, window);
  return c ? UISendMessage(c, msg, a, b) : -1;
}

intptr_t SendDialogMsg(int window, int msg, intptr_t a, intptr_t b) {
  WindowRecord *r = winfind(window);
  return r && r->dialog ? UISendMessage(r->dialog, msg, a, b) : -1;
}

void CloseAllWindows() {
  // Runs from the newest window back, because a dialog opened while window 1 exists is a child
  // object of window 1's dialog and would be freed with it if window 1 went first. Each record
  // leaves the list before its windows are destroyed.
  while (!openWindows().empty()) {
    std::unique_ptr<WindowRecord> r = std::move(openWindows().back());
    openWindows().pop_back();
    freeRecord(r.get());
  }
  g_current = 0;
}

// ---- class procedures ----

intptr_t GuiWindowProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  switch (msg) {
    case UIM_CLASSINIT:
      g_guiClass = reinterpret_cast<UIClass *>(b);
      return 0;
    case UIM_CLASSEND:
      g_guiClass = nullptr;
      return 0;
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      // A nonzero a comes from a derived procedure, such as FrameProc, that has already set the
      // parent handle and the style, so those are left alone.
      if (!a) {
        o->w.parentHwnd = o->parent ? o->parent->w.hwnd : nullptr;
        o->w.style = o->w.parentHwnd ? WS_CHILD : 0;
      }
      UIParams none;
      const UIParams &q = p ? *p : none;
      if (q.flags & 0x20) o->w.style |= 0x01000000;  // maximized
      if (q.flags & 0x40) o->w.style |= WS_MINIMIZE;
      // A brush set by the derived class is kept. A plain GUIWINDOW gets the colour from its
      // parameters or, without one, the system's window colour.
      if (!a || !o->w.brush) setBrush(o, p && p->hasColour ? p->colour : GetSysColor(COLOR_WINDOW));
      // -1 stands for "not given": position 0, 0 and a size of 400 by 300.
      int x = q.x == -1 ? 0 : q.x, y = q.y == -1 ? 0 : q.y;
      int cx = q.width == -1 ? 400 : q.width, cy = q.height == -1 ? 300 : q.height;
      o->w.x = x, o->w.y = y, o->w.width = cx, o->w.height = cy;
      HWND h = CreateWindowEx(0, kMainClass, o->name.c_str(), o->w.style, x, y, cx, cy, o->w.parentHwnd, o);
      // The -1 makes UICreateObject destroy the object and return null.
      if (!h) return -1;
      o->w.hwnd = h;
      if (UIObject *menu = UIFindChildByName(o, "MENU"))
        if (menu->w.hwnd) SetMenu(h, reinterpret_cast<HMENU>(menu->w.hwnd));
      return 0;
    }
    case UIM_DESTROY:
      if (o->w.brush) DeleteObject(o->w.brush);
      if (o->w.font) DeleteObject(o->w.font);
      o->w.brush = nullptr;
      o->w.font = nullptr;
      if (o->w.hwnd) {
        HWND h = o->w.hwnd;
        // Property and handle go before DestroyWindow, so the WM_DESTROY it causes finds no object
        // and cannot send UIM_DESTROYED into an object that is being torn down.
        RemoveProp(h, kObjectProp);
        o->w.hwnd = nullptr;
        DestroyWindow(h);
      }
      return 0;
    case UIM_DESTROYED:
      o->w.hwnd = nullptr;
      return 0;
    case UIM_CTLCOLOR:
      return reinterpret_cast<intptr_t>(o->w.brush);
    case UIM_ENABLE:
      if (o->w.hwnd) EnableWindow(o->w.hwnd, a != 0);
      return 0;
    case UIM_BACKCOLOUR:
      // The new colour comes in b. The window is invalidated so that it is painted again with the
      // new brush.
      setBrush(o, static_cast<COLORREF>(b));
      if (o->w.hwnd) InvalidateRect(o->w.hwnd, nullptr, TRUE);
      return 0;
    case UIM_SHOW:
      if (!o->w.hwnd) return 0;
      if (a) {
        // Read from the window rather than from o->w.style, since the state may have changed since
        // creation.
        DWORD style = static_cast<DWORD>(GetWindowLongPtr(o->w.hwnd, GWL_STYLE));
        if (style & 0x01000000) {
          ShowWindow(o->w.hwnd, SW_SHOWMAXIMIZED);
          // Done after showing, when the client area has its maximized size; layoutChildren
          // divides up exactly that area.
          layoutChildren(o);
        } else if (style & WS_MINIMIZE) {
          ShowWindow(o->w.hwnd, SW_SHOWMINIMIZED);
        } else {
          ShowWindow(o->w.hwnd, SW_SHOW);
        }
        if (style & WS_BORDER) UpdateWindow(o->w.hwnd);
        SetFocus(o->w.hwnd);
      } else {
        ShowWindow(o->w.hwnd, SW_HIDE);
      }
      return 0;
    default:
      // End of the chain: GUIWINDOW has no base, so -1 travels back to the window procedure, which
      // then applies the default handling.
      return -1;
  }
}

intptr_t FrameProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  switch (msg) {
    case UIM_CLASSINIT:
      g_frameClass = reinterpret_cast<UIClass *>(b);
      return 0;
    case UIM_CLASSEND:
      g_frameClass = nullptr;
      return 0;
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      UIParams q = p ? *p : UIParams{};
      o->w.parentHwnd = o->parent ? o->parent->w.hwnd : nullptr;
      // Flag 0x10 asks for a bordered popup, centred on each axis whose position is -1 and whose
      // size is given. A width of 400 on a 1024 pixel screen gives x = 312. Without a size the -1
      // stays, and GuiWindowProc turns it into 0.
      if (q.flags & 0x10) {
        if (q.x == -1 && q.width > 0) q.x = (GetSystemMetrics(SM_CXSCREEN) - q.width) / 2;
        if (q.y == -1 && q.height > 0) q.y = (GetSystemMetrics(SM_CYSCREEN) - q.height) / 2;
        o->w.style = 0x80800000;
      } else {
        o->w.style = o->w.parentHwnd ? 0x80CF0000 : 0x00CF0000;
      }
      o->w.style |= WS_CLIPCHILDREN;
      q.hasColour = true;
      q.colour = GetSysColor(12);  // the application workspace
      setBrush(o, q.colour);
      // The 1 tells GuiWindowProc to keep the parent, style and brush set above. g_frameClass
      // leads to GUIWINDOW even when the object belongs to a class derived from FRAME.
      if (UICallBaseClass(g_frameClass, o, msg, 1, reinterpret_cast<intptr_t>(&q)) == -1) return -1;
      o->w.icon = reinterpret_cast<HICON>(GetClassLongPtr(o->w.hwnd, GCLP_HCURSOR));
      return 0;
    }
    case UIM_ERASE:
      // A minimized frame reports the background as erased, so nothing is painted under the icon
      // drawn in UIM_PAINT. Otherwise -1 leaves the erasing to the default handling.
      return o->w.hwnd && IsIconic(o->w.hwnd) ? 1 : -1;
    case UIM_PAINT:
      if (o->w.hwnd && IsIconic(o->w.hwnd) && o->w.icon) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(o->w.hwnd, &ps);
        DrawIcon(dc, 0, 0, o->w.icon);
        EndPaint(o->w.hwnd, &ps);
        return 0;
      }
      return -1;
    case UIM_LOADICON: {
      const char *name = reinterpret_cast<const char *>(a);
      const char *lib = reinterpret_cast<const char *>(b);
      HMODULE m = lib && *lib ? LoadDriver(lib) : OwnModule();
      // When the library or the icon cannot be loaded, the frame keeps its present icon.
      if (HICON icon = m ? LoadIcon(m, name) : nullptr) o->w.icon = icon;
      if (lib && *lib && m) DrvFreeLibrary(m);
      return 0;
    }
    case UIM_DRAGICON:
      return reinterpret_cast<intptr_t>(o->w.icon);
    case UIM_MINIMIZE:
      if (o->w.hwnd) ShowWindow(o->w.hwnd, SW_MINIMIZE);
      return 0;
    case UIM_MAXIMIZE:
      if (o->w.hwnd) ShowWindow(o->w.hwnd, SW_MAXIMIZE);
      return 0;
    case UIM_RESTORE:
      if (o->w.hwnd) ShowWindow(o->w.hwnd, SW_RESTORE);
      return 0;
    case UIM_SETTEXT:
      if (o->w.hwnd) SetWindowText(o->w.hwnd, reinterpret_cast<const char *>(b));
      return 0;
    case UIM_MENUBAR:
      if (o->w.hwnd) DrawMenuBar(o->w.hwnd);
      return 0;
    default:
      return UICallBaseClass(g_frameClass, o, msg, a, b);
  }
}

intptr_t DialogProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  switch (msg) {
    case UIM_CLASSINIT:
      g_dialogClass = reinterpret_cast<UIClass *>(b);
      readBaseUnits();
      // These two brushes are shared by all dialogs for their control colours. They are freed in
      // UIM_CLASSEND, which comes after removeClass has destroyed every dialog.
      g_greyBrush = CreateSolidBrush(0xC0C0C0);
      g_windowBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
      return 0;
    case UIM_CLASSEND:
      if (g_greyBrush) DeleteObject(g_greyBrush);
      if (g_windowBrush) DeleteObject(g_windowBrush);
      g_greyBrush = g_windowBrush = nullptr;
      g_dialogClass = nullptr;
      return 0;
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      UIParams q = p ? *p : UIParams{};
      HWND parent = o->parent ? o->parent->w.hwnd : nullptr;
      o->w.parentHwnd = parent;
      o->w.style = parent ? 0x80C80000 : 0x00C80000;
      // A ribbon needs a window to sit in; without a parent the flag is ignored and an ordinary
      // dialog is made.
      bool ribbon = (q.flags & 0x8) && parent;
      if (ribbon) {
        RECT rc{};
        GetClientRect(parent, &rc);
        o->w.x = rc.left, o->w.y = rc.top;
        o->w.width = 1024;
        // The requested x, y and width are not used for a ribbon, only the height: 20 units at a
        // base unit of 16 make 40 pixels.
        o->w.height = q.height * g_unitY / 8;
        o->w.style = WS_CHILD;
        UISendMessage(o->parent, UIM_RIBBON, 0, 0);
      } else {
        int left = 0, top = 0;
        if (parent) {
          RECT pr{};
          GetWindowRect(parent, &pr);
          left = pr.left, top = pr.top;
        }
        // Sizes come in dialog units, four to the base width and eight to the base height. With
        // base units of 8 and 16, 200 by 100 units become 400 by 200 pixels.
        int width = q.width * g_unitX / 4, height = q.height * g_unitY / 8;
        // Windows here carry no frame of their own (the display draws it outside the client
        // area), so the size is the client size the script asked for; only the style changes.
        o->w.style |= (q.flags & 0x1) ? WS_DLGFRAME : DS_MODALFRAME;
        // -1 centres on the screen and ignores the parent. Any other value counts from the left
        // edge of the parent's window: with that edge at 100 and a base unit of 8, x = 10 gives
        // 120. The vertical axis works the same way.
        if (q.x == -1)
          left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        else
          left += q.x * g_unitX / 4;
        if (q.y == -1)
          top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        else
          top += q.y * g_unitY / 8;
        o->w.x = left, o->w.y = top, o->w.width = width, o->w.height = height;
      }
      o->w.style |= 0x20;
      setBrush(o, GetSysColor(COLOR_SCROLLBAR));
      o->valueWord = 0x8000;
      // The rectangle in o->w must be final here, since the template is computed from it. The
      // bytes are kept in a local so that they last through the create call.
      const std::vector<uint8_t> t = dialogTemplate(ribbon, o, parent);
      HWND h = CreateDialogIndirectParam(OwnModule(), reinterpret_cast<const DLGTEMPLATE *>(t.data()), parent,
                                         UIDlgProc, reinterpret_cast<LPARAM>(o));
      if (!h) return -1;
      o->w.hwnd = h;
      SetWindowLongPtr(h, GWLP_ID, o->id);
      o->shownOnce = false;
      return 0;
    }
    case UIM_DESTROYED:
      if (o->parent) UISendMessage(o->parent, UIM_RIBBON, 0, 0);
      return UICallBaseClass(g_dialogClass, o, msg, a, b);
    case UIM_COMMAND: {
      intptr_t cmd = a;
      auto id = static_cast<int16_t>(LOWORD(static_cast<DWORD>(a)));
      // The id is read as a signed 16-bit number, so this catches 0x8000 to 0xEFFF, the range that
      // starts at the value word's first setting. A low word of 0x8001 reads as -32767 and is
      // looked up as 32769.
      if (id <= -4097) {
        // A radio button: the command names its group instead.
        if (UIObject *button = UIFindDescendantById(o, static_cast<uint16_t>(id))) {
          // Only the low word is exchanged for the group's id; the notification code in the high
          // word is kept. If the button is not found or names no group, the command goes on
          // unchanged.
          intptr_t group = UISendMessage(button, UIM_GROUPOF, static_cast<uint16_t>(id), 0);
          if (group != -1)
            cmd = static_cast<intptr_t>(MAKELONG(static_cast<WORD>(group), HIWORD(static_cast<DWORD>(a))));
        }
      }
      // Events leave the dialog through a child object of this name. Without one the command
      // counts as not handled.
      UIObject *relay = UIFindChildByName(o, "DIALOG_CALLBACK");
      return relay ? UISendMessage(relay, UIM_COMMAND, cmd, b) : -1;
    }
    case UIM_DBLCLK:
      return o->id == 680 ? 1 : -1;
    case UIM_CTLCOLOR: {
      const auto *info = reinterpret_cast<const CtlColour *>(b);
      HDC dc = reinterpret_cast<HDC>(a);
      int kind = info ? info->kind : 0;
      constexpr int kMsgBox = 0, kEdit = 1, kList = 2;
      // Edit fields and message boxes get the window colour and leave before the text background
      // is set to grey.
      if (kind == kEdit || kind == kMsgBox) return reinterpret_cast<intptr_t>(g_windowBrush);
      if (kind == kList) {
        // The drop-down list of one of this library's combo boxes gets the grey brush.
        HWND owner = info ? GetParent(info->control) : nullptr;
        bool comboList = false;
        for (UIObject *k : o->children)
          if (k->comboProc && owner == k->w.hwnd) comboList = true;
        if (!comboList) return reinterpret_cast<intptr_t>(g_windowBrush);
      }
      // The text background must match the grey brush, or text would stand on patches of another
      // colour. Statics, buttons and the lists of combo boxes arrive here.
      SetBkColor(dc, 0xC0C0C0);
      return reinterpret_cast<intptr_t>(g_greyBrush);
    }
    case UIM_SETINT:
      o->valueWord = a;
      return 0;
    case UIM_GETINT:
      return o->valueWord;
    case UIM_SETTEXT:
      // The title also replaces the object's name, which UIFindChildByName searches by. Null gives
      // an empty title.
      o->name = b ? reinterpret_cast<const char *>(b) : "";
      if (o->w.hwnd) SetWindowText(o->w.hwnd, o->name.c_str());
      return 0;
    case UIM_SETFONT:
      applyFont(o, a, b);
      return 0;
    case UIM_REPAINT:
      if (o->w.hwnd) {
        InvalidateRect(o->w.hwnd, nullptr, TRUE);
        UpdateWindow(o->w.hwnd);
      }
      return 0;
    case UIM_SHOW:
      if (!o->shownOnce) {
        // Set before the messages go out, so a handler that shows the dialog again does not start
        // a second round. The first UIM_SHOW triggers this even when it hides the dialog.
        o->shownOnce = true;
        UISendMessage(o, UIM_FIRSTSHOW, 0, 0);
        UIBroadcast(o, UIM_FIRSTSHOW, 0, 0);
      }
      if (!o->w.hwnd) return 0;
      ShowWindow(o->w.hwnd, a ? SW_SHOW : SW_HIDE);
      if (a) SetFocus(o->w.hwnd);
      return 0;
    case UIM_FIRSTSHOW:
      return 0;
    default:
      return UICallBaseClass(g_dialogClass, o, msg, a, b);
  }
}

}  // namespace scriptui

using namespace scriptui;

extern "C" {

// The vertical value comes before the horizontal one in both pairs: y, x, height, width. All four
// are in dialog units, and -1 for x or y centres the dialog.
int32_t sl_dlgopen(int32_t window, int32_t y, int32_t x, int32_t height, int32_t width, int32_t, int32_t,
                   int32_t style, const char *title, const char *) {
  return Guarded("sl_dlgopen", 101, 0, [&]() -> int32_t {
    // The sum is what is tested and stored below. A style of 128 becomes 256 and so sets the 0x100
    // bit that asks for a ribbon.
    style += 128;
    if (window <= 0) {
      Fail("sl_dlgopen", 1, 1322);
      return 1;
    }
    // A number already open returns the message id 1319, while the other refusals return 1.
    if (winfind(window)) return Fail("sl_dlgopen", 2, 1319);
    auto r = std::make_unique<WindowRecord>();
    r->number = window;
    r->kind = 0x40;
    // If window 1 is open, its dialog becomes the parent, and the new dialog joins its children
    // with the window number as id.
    WindowRecord *one = window != kScriptWindowOne ? winfind(kScriptWindowOne) : nullptr;
    UIParams p;
    p.x = x, p.y = y, p.width = width, p.height = height;
    p.flags = (style & 0x100) ? 0x8 : 0;
    r->dialog = UICreateObject("DIALOG", one ? one->dialog : nullptr, nullptr, window, &p);
    // The record is not yet in the list, so leaving here frees it and no trace of the window
    // remains.
    if (!r->dialog) return 1;
    r->style = style;
    // The object was created without a name, so the title has to be set afterwards; without one
    // the caption stays empty.
    if (title && *title) UISendMessage(r->dialog, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(title));
    r->nextId = window + 1024;
    // Must come before sl_wselect, which accepts only numbers that winfind knows.
    openWindows().push_back(std::move(r));
    sl_wselect(window);
    return 0;
  });
}

int32_t sl_wclose(int32_t window) {
  return Guarded("sl_wclose", 101, 0, [&]() -> int32_t {
    if (window <= 0) {
      Fail("sl_wclose", 1, 1322);
      return 1;
    }
    auto it = std::find_if(openWindows().begin(), openWindows().end(),
                           [&](auto &r) { return r->number == window; });
    // Closing a window that is not open counts as success and leaves the current window as it is.
    if (it == openWindows().end()) return 0;
    // The selection is dropped whichever window was current, so a script has to select again after
    // closing one.
    g_current = 0;
    std::unique_ptr<WindowRecord> r = std::move(*it);
    openWindows().erase(it);
    freeRecord(r.get());
    focusReturnControl();
    return 0;
  });
}

int32_t sl_wselect(int32_t window) {
  return Guarded("sl_wselect", 101, 0, [&]() -> int32_t {
    // Number 0 selects no window and hands the focus back to window 1's return control.
    if (window == 0) {
      g_current = 0;
      focusReturnControl();
      return 0;
    }
    if (window < 0) {
      Fail("sl_wselect", 1, 1322);
      return 1;
    }
    if (!winfind(window)) {
      Fail("sl_wselect", 2, 1323);
      return 1;
    }
    g_current = window;
    return 0;
  });
}

int32_t sl_setfocus(int32_t window, int32_t id) {
  return Guarded("sl_setfocus", 101, 0, [&]() -> int32_t {
    WindowRecord *r = winfind(window);
    if (!r || !r->dialog) return 0;
    // An id of 0 means the dialog itself. An unknown window or control is passed over and still
    // returns 0.
    UIObject *target = id ? UIFindChildById(r->dialog, id) : r->dialog;
    if (target && target->w.hwnd) SetFocus(target->w.hwnd);
    return 0;
  });
}

int32_t sl_objpaint(int32_t window) {
  return Guarded("sl_objpaint", 101, 0, [&]() -> int32_t {
    SendDialogMsg(window, UIM_REPAINT, 0, 0);
    return 0;
  });
}

int32_t sl_objsetflags(int32_t window, int32_t id, int32_t flags) {
  return Guarded("sl_objsetflags", 101, 0, [&]() -> int32_t {
    // Bit 0x2 shows and bit 0x1 enables, and a missing bit does the opposite. Flags 3 give a
    // visible, usable control, 2 a visible but disabled one, and 0 a hidden and disabled one.
    SendControlMsg(id, window, UIM_SHOW, (flags & 0x2) ? 1 : 0, 0);
    SendControlMsg(id, window, UIM_ENABLE, (flags & 0x1) ? 1 : 0, 0);
    return 0;
  });
}

int32_t sl_objsetint(int32_t window, int32_t id, int32_t value) {
  return Guarded("sl_objsetint", 101, 0, [&]() -> int32_t {
    SendControlMsg(id, window, UIM_SETINT, value, 0);
    return 0;
  });
}

int32_t sl_objsetstr(int32_t window, int32_t id, const char *text) {
  return Guarded("sl_objsetstr", 100, 0, [&]() -> int32_t {
    std::string shown = text ? text : "";
    // A leading byte of 5 marks the scrambled form. It is not part of the form and is skipped
    // before unscrambling.
    if (!shown.empty() && shown[0] == 5) {
      // A stored scrambled text: the control shows it in the clear.
      char plain[SCRAMBLE_MAX_FORM + 1] = {};
      // The cut keeps the form within the size that the plain buffer was made for.
      std::string form = shown.substr(1, SCRAMBLE_MAX_FORM);
      int n = UnscrambleText(form.c_str(), plain, static_cast<int>(form.size()));
      // A negative result leaves the text as it came, marker included.
      if (n >= 0) shown.assign(plain, static_cast<size_t>(std::min(n, SCRAMBLE_MAX_FORM)));
    }
    // Raised only around the message: UISendMessage calls the procedure directly, so notifications
    // sent while the text is being set arrive before the flag is cleared.
    g_settingText = true;
    SendControlMsg(id, window, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(shown.c_str()));
    g_settingText = false;
    return 0;
  });
}

}  // extern "C"
