// Window services of the library: notifications, subclassing with a use count, reflection of
// owner-draw messages, the dialog tooltip engine, geometry and fonts, menus and modal waits, the
// mouse and caption procedures, the popup with a shadow and the dissolve effect.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "winio/winio.h"

namespace {

// Kept as window data under kSubClass: prev is the procedure that was in place before the first
// hook, count the number of hooks not yet undone. HookWindowProc creates the record and the last
// UnhookWindowProc frees it.
struct SubClass {
  WNDPROC prev;
  int count;
};
constexpr const char *kSubClass = "zelSubClass";
// Only the presence of this entry on a control matters; its content is not read here.
constexpr const char *kReflect = "zelReflect";

bool marked(HWND control) { return control && GetWinData(control, kReflect) != nullptr; }

// Above zero while ReflectWndProc is passing on a draw, measure or delete message. A nested one
// that arrives meanwhile goes straight to the hooked procedure, which stops messages from circling
// between parent and control.
int g_drawing = 0;
// Set from CBN_DROPDOWN to CBN_CLOSEUP of a marked combo box; while it is null the mouse hook
// passes every event along.
HWND g_droppedCombo = nullptr;
HHOOK g_reflectHook = nullptr;

// Closes an open drop-down when the user presses a button elsewhere: moving the focus to the
// window under the pointer makes the combo lose it.
LRESULT reflectMouseHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && (wParam == WM_NCLBUTTONDOWN || wParam == WM_LBUTTONDOWN) && g_droppedCombo) {
    auto *mh = reinterpret_cast<MOUSEHOOKSTRUCT *>(lParam);
    HWND under = WindowFromPoint(mh->pt);
    // A press on the combo itself, on its children or on a window it owns belongs to the drop-down
    // and must not take the focus away.
    if (under != g_droppedCombo && !IsChild(g_droppedCombo, under) &&
        GetWindow(under, GW_OWNER) != g_droppedCombo) {
      SetFocus(under);
      return 0;  // the click goes through; the drop-down closes with the focus
    }
  }
  return CallNextHookEx(g_reflectHook, code, wParam, lParam);
}

// ---- tooltips ----

struct TipState {
  HWND tip = nullptr;  // the tip's own window
  RECT rect{};
  // The control the latest tip was requested for. HideToolTip leaves it set, so that ToolTipFilter
  // can still forward a move or a click to it after the tip has gone.
  HWND tracked = nullptr;
  bool shown = false;
  // True while the hover timer, id 1 on the dialog, is running. Each place that kills the timer
  // must clear this too, or no new delay would start.
  bool delaying = false;
  // Taken from the latest ToolTipFilter call; the hook procedures receive no dialog and work on
  // this one.
  HWND dialog = nullptr;
  // The combo box whose list is open; the timer branch shows no tip for it.
  HWND dropped = nullptr;
  HHOOK mouse = nullptr, keyboard = nullptr;
};
TipState g_tip;

// Runs while a tip is up, since ShowToolTip installs the hooks and HideToolTip removes them. It
// feeds mouse moves to ToolTipFilter, so the tip also goes away when the move never reaches the
// dialog's own procedure.
LRESULT tipMouseHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == WM_MOUSEMOVE && g_tip.dialog) {
    auto *mh = reinterpret_cast<MOUSEHOOKSTRUCT *>(lParam);
    HWND under = WindowFromPoint(mh->pt);
    POINT pt = mh->pt;
    if (under) ScreenToClient(under, &pt);
    if (under) ToolTipFilter(g_tip.dialog, WM_MOUSEMOVE, 0, MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    return 0;
  }
  return CallNextHookEx(g_tip.mouse, code, wParam, lParam);
}

// Any key event ends the tip and cancels a pending one. The event itself is passed on, so the key
// still does its normal work.
LRESULT tipKeyHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    ReleaseCapture();
    HideToolTip();
    if (g_tip.delaying && g_tip.dialog) KillTimer(g_tip.dialog, 1);
    g_tip.delaying = false;
  }
  return CallNextHookEx(g_tip.keyboard, code, wParam, lParam);
}

bool isCombo(HWND h) {
  char c[64];
  GetClassName(h, c, sizeof c);
  return strcasecmp(c, "ComboBox") == 0;
}

// Milliseconds the pointer has to rest before a tip, 750 without a setting. ToolTipFilter starts
// no timer for a value below 1, so 0 switches the tips off.
int tipDelay() { return GetConfInt("tooltips", 750); }

// ---- dissolve ----

int g_fx = 0;

// One step of the sequence shared by FxRandom and dissolveOrder. The state lives in g_fx, so the
// two disturb each other's sequence.
int nextFx() {
  // x <- ((x + 1) * 75 mod 65537) - 1 in 32-bit arithmetic; the remainder keeps the dividend's sign.
  int64_t v = (static_cast<int64_t>(g_fx) + 1) * 75;
  // From state 0 the next states are 74, then 75 * 75 - 1 = 5624, then 5625 * 75 mod 65537 - 1 =
  // 28652. A negative state is possible, for example -1 when the product is 0.
  g_fx = static_cast<int>(v % 65537) - 1;
  // The mask clears the sign bit, so callers can use the result with % and get a valid index. The
  // unmasked value stays in g_fx for the next step.
  return g_fx & 0x7FFFFFFF;
}

// ---- drag-move ----

struct MoveState {
  bool dragging = false;
  // press is where the button went down, last is where the outline was drawn most recently; both
  // are client coordinates of the dragged window.
  POINT press{}, last{};
  HCURSOR oldCursor = nullptr;
};
MoveState g_move;

// Draws or erases the drag outline: the window's rectangle shifted by the distance from the press
// point to at. It inverts pixels of the parent, so a window without a parent gets no outline. A
// call with the same point and an unmoved window undoes the previous one.
void drawOutline(HWND h, POINT at) {
  HWND parent = GetParent(h);
  HDC dc = parent ? GetDC(parent) : nullptr;
  if (!dc) return;
  RECT r;
  GetWindowRect(h, &r);
  OffsetRect(&r, at.x - g_move.press.x, at.y - g_move.press.y);
  // Inverting the outline twice erases it.
  for (int i = 0; i < 2; ++i) {
    RECT o = r;
    // The second pass is one pixel further in, which gives an outline two pixels thick.
    InflateRect(&o, -i, -i);
    for (int x = o.left; x < o.right; ++x)
      for (int y : {static_cast<int>(o.top), static_cast<int>(o.bottom) - 1}) SetPixel(dc, x, y, GetPixel(dc, x, y) ^ 0xC0C0C0);
    // The columns start one pixel below the top and stop one above the bottom, because the rows
    // have already inverted the corners; a second inversion would leave holes there.
    for (int y = o.top + 1; y < o.bottom - 1; ++y)
      for (int x : {static_cast<int>(o.left), static_cast<int>(o.right) - 1}) SetPixel(dc, x, y, GetPixel(dc, x, y) ^ 0xC0C0C0);
  }
  ReleaseDC(parent, dc);
}

// True from a press on the close box until the button is released; AutoCloseProc ignores releases
// without it.
bool g_closePressed = false;

// One grab area in client coordinates, with the hit-test code that makes the system size the
// window from that side.
struct Handle {
  RECT r;
  LRESULT code;
};

// Computes the eight grab squares, 8 pixels a side, from the current client area, so painting and
// hit testing agree after a resize. For a client area of 100 by 60 the left handle covers x 0 to 7
// and y 27 to 34. The right and bottom ones reach one pixel past the edge.
std::vector<Handle> sizeHandles(HWND h) {
  RECT w;
  GetClientRect(h, &w);
  int L = w.left, T = w.top, R = w.right, B = w.bottom, my = (T + B) / 2, mx = (L + R) / 2;
  return {{{L, my - 3, L + 8, my + 5}, HTLEFT},          {{R - 7, my - 3, R + 1, my + 5}, HTRIGHT},
          {{mx - 3, T, mx + 5, T + 8}, HTTOP},           {{L, T, L + 8, T + 8}, HTTOPLEFT},
          {{R - 7, T, R + 1, T + 8}, HTTOPRIGHT},        {{mx - 3, B - 7, mx + 5, B + 1}, HTBOTTOM},
          {{L, B - 7, L + 8, B + 1}, HTBOTTOMLEFT},      {{R - 7, B - 7, R + 1, B + 1}, HTBOTTOMRIGHT}};
}

// Paints the popup of FxShowPopupShadow: a framed body, the two shadow strips and the window text.
// The text comes from the window title, so nothing has to be stored per window; at most 1023
// characters are drawn.
LRESULT shadowProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    // The shadow: a 16-pixel darkened strip along the right and the bottom.
    RECT body{0, 0, r.right - 16, r.bottom - 16};
    FillRect(dc, &body, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &body, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Both strips start 16 pixels in from the corner, so that the shadow looks offset from the
    // body. They overlap in the bottom right corner, where both paint the same grey.
    RECT right{r.right - 16, 16, r.right, r.bottom}, bottom{16, r.bottom - 16, r.right, r.bottom};
    FillRect(dc, &right, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    FillRect(dc, &bottom, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    char text[1024];
    GetWindowText(h, text, sizeof text);
    RECT tr{16, 16, body.right - 4, body.bottom - 4};
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, text, -1, &tr, DT_WORDBREAK | DT_NOPREFIX);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace

// The handle stays owned by the tooltip engine and becomes invalid with the next HideToolTip; null
// when no tip is up.
HWND winio::toolTipWindow() { return g_tip.shown ? g_tip.tip : nullptr; }

extern "C" {

// Sends the standard control notification: control id in the low word, code in the high word, the
// control's handle in lParam. It is sent, not posted, so the parent has handled it when this
// returns.
void NotifyParent(HWND h, int code) {
  HWND parent = GetParent(h);
  if (!parent) return;
  SendMessage(parent, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(h)), static_cast<WORD>(code)),
              reinterpret_cast<LPARAM>(h));
}

// Installs proc on the first call for a window. Later calls only raise the count and return the
// stored procedure: their proc argument is not installed, so all users of one window have to share
// the same procedure. Null can mean that the record could not be allocated.
WNDPROC HookWindowProc(HWND h, WNDPROC proc) {
  if (auto *s = static_cast<SubClass *>(GetWinData(h, kSubClass))) {
    ++s->count;
    return s->prev;
  }
  auto *s = static_cast<SubClass *>(AllocWinData(h, sizeof(SubClass), kSubClass));
  if (!s) return nullptr;
  s->prev = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
  s->count = 1;
  return s->prev;
}

// Each successful hook needs one call here. With a count of 2 the first call only lowers it to 1;
// the second restores the previous procedure and then frees the record.
void UnhookWindowProc(HWND h) {
  auto *s = static_cast<SubClass *>(GetWinData(h, kSubClass));
  if (!s || --s->count > 0) return;
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->prev));
  FreeWinData(h, kSubClass);
}

WNDPROC GetHookedProc(HWND h) {
  auto *s = static_cast<SubClass *>(GetWinData(h, kSubClass));
  return s ? s->prev : nullptr;
}

// Hands a message to the procedure that was there before the hook. A window without a record gets
// 0, and the message is then handled by nobody.
LRESULT CallHookedProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = static_cast<SubClass *>(GetWinData(h, kSubClass));
  return s ? CallWindowProc(s->prev, h, msg, wParam, lParam) : 0;
}

// Marks the control and hooks its parent. Several controls of one parent each add one to the
// parent's count, so the hook stays until the last of them is disabled. Returns 1 on success, 0
// without a parent or without memory.
int EnableReflect(HWND control) {
  HWND parent = GetParent(control);
  if (!parent || !AllocWinData(control, 4, kReflect)) return 0;
  // A null result alone is no proof of failure, so the parent's record is checked as well. On a
  // real failure the mark is taken back, so a marked control has a hooked parent.
  if (!HookWindowProc(parent, ReflectWndProc) && !GetWinData(parent, kSubClass)) {
    FreeWinData(control, kReflect);
    return 0;
  }
  return 1;
}

void DisableReflect(HWND control) {
  // The mark guards the count: a second call for the same control must not undo a hook that
  // belongs to another control.
  if (!GetWinData(control, kReflect)) return;
  FreeWinData(control, kReflect);
  if (HWND parent = GetParent(control)) UnhookWindowProc(parent);
}

int IsReflectedListOrCombo(const DRAWITEMSTRUCT *item) {
  if (!item || (item->CtlType != ODT_LISTBOX && item->CtlType != ODT_COMBOBOX)) return 0;
  return marked(item->hwndItem) ? 1 : 0;
}

// Takes the place of the parent's procedure. Owner-draw messages of marked list boxes and combo
// boxes go to the control itself, drag-list messages to their list; the rest reaches the parent's
// earlier procedure through CallHookedProc.
LRESULT ReflectWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  static UINT dragMsg = RegisterWindowMessage(DRAGLISTMSGSTRING);
  // The drag-list message has a number registered at run time, so it cannot be a case of the
  // switch below.
  if (msg == dragMsg && lParam) {
    auto *di = reinterpret_cast<DRAGLISTINFO *>(lParam);
    return SendMessage(di->hWnd, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_DRAWITEM: {
      // A reflected message that reaches a control which is itself a parent of reflected
      // controls is the control's own: it is not sent on again.
      if (g_drawing) return CallHookedProc(h, msg, wParam, lParam);
      auto *di = reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
      ++g_drawing;
      // Exactly one side gets the message: the marked control, or the parent's earlier procedure.
      // The raised g_drawing covers the whole call, including messages sent from inside it.
      if (IsReflectedListOrCombo(di))
        SendMessage(di->hwndItem, msg, wParam, lParam);
      else
        CallHookedProc(h, msg, wParam, lParam);
      --g_drawing;
      return 0;
    }
    case WM_MEASUREITEM: {
      auto *mi = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
      if (mi->itemID == static_cast<UINT>(-1)) return 0;
      if (g_drawing) return CallHookedProc(h, msg, wParam, lParam);
      // The measure structure carries only a control id and no window handle, so the control has
      // to be looked up among the children.
      HWND c = GetDlgItem(h, static_cast<int>(mi->CtlID));
      ++g_drawing;
      if ((mi->CtlType == ODT_LISTBOX || mi->CtlType == ODT_COMBOBOX) && marked(c) && c != h)
        SendMessage(c, msg, wParam, lParam);
      else
        CallHookedProc(h, msg, wParam, lParam);
      --g_drawing;
      return 0;
    }
    case WM_DELETEITEM: {
      auto *di = reinterpret_cast<DELETEITEMSTRUCT *>(lParam);
      if (g_drawing) return CallHookedProc(h, msg, wParam, lParam);
      ++g_drawing;
      if ((di->CtlType == ODT_LISTBOX || di->CtlType == ODT_COMBOBOX) && marked(di->hwndItem) && di->hwndItem != h)
        SendMessage(di->hwndItem, msg, wParam, lParam);
      else
        CallHookedProc(h, msg, wParam, lParam);
      --g_drawing;
      return 0;
    }
    case WM_COMMAND: {
      HWND c = reinterpret_cast<HWND>(lParam);
      // For a menu command lParam is null; marked rejects that, so such a command cannot be taken
      // for a drop-down.
      if (HIWORD(wParam) == CBN_DROPDOWN && marked(c)) {
        g_droppedCombo = c;
        // A close-up may not have come for the previous combo, so an old hook is removed before
        // its handle is overwritten.
        if (g_reflectHook) UnhookWindowsHookEx(g_reflectHook);
        // The hook watches this thread only: nothing of other programs' input is seen.
        g_reflectHook = SetWindowsHookEx(WH_MOUSE, reflectMouseHook, GetDllInstance(), 0);
      } else if (HIWORD(wParam) == CBN_CLOSEUP && marked(c)) {
        g_droppedCombo = nullptr;
        if (g_reflectHook) UnhookWindowsHookEx(g_reflectHook);
        g_reflectHook = nullptr;
      }
      // The notification is passed on in every case; the dialog still sees its combo box open and
      // close.
      return CallHookedProc(h, msg, wParam, lParam);
    }
    default: return CallHookedProc(h, msg, wParam, lParam);
  }
}

// The dialog passes its messages through here. WM_SETCURSOR over a control starts the delay,
// WM_TIMER asks for the text and shows the tip, and moves, clicks, commands or WM_USER take it
// down. The result is always 0, so the caller goes on with its own handling.
int ToolTipFilter(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_tip.dialog = dialog;
  switch (msg) {
    case WM_SETCURSOR: {
      HWND under = reinterpret_cast<HWND>(wParam);
      if (g_tip.shown) {
        // While a tip is up the dialog captures the mouse to notice the pointer leaving. A combo
        // box is excepted, so its mouse input keeps going to it directly.
        if (!isCombo(under)) SetCapture(dialog);
        break;
      }
      if (under == dialog) {
        g_tip.tracked = nullptr;
        if (g_tip.delaying) KillTimer(dialog, 1), g_tip.delaying = false;
        HideToolTip();
        break;
      }
      // A control that was already asked is not asked again while the pointer stays on it, and a
      // running delay is not restarted by further cursor messages.
      if (under == g_tip.tracked || g_tip.delaying) break;
      int delay = tipDelay();
      if (delay >= 1) {
        SetTimer(dialog, 1, static_cast<UINT>(delay), nullptr);
        g_tip.delaying = true;
      }
      break;
    }
    case WM_TIMER: {
      if (!g_tip.delaying || wParam != 1) break;
      // System timers repeat, so this one is stopped at once to act as a single delay.
      KillTimer(dialog, 1);
      g_tip.delaying = false;
      if (GetKeyState(0x01) & 0x8000) break;  // the left button is down
      POINT pt;
      GetCursorPos(&pt);
      HWND under = WindowFromPoint(pt);
      // The pointer may have moved during the delay. A tip is wanted only for a descendant of the
      // dialog, and not for a combo box with an open list.
      if (!under || under == dialog || !IsChild(dialog, under) || under == g_tip.dropped) break;
      HideToolTip();
      // Window long 0 is the answer slot. It is cleared first, so a dialog that ignores the
      // request yields null and no tip, instead of the text of an earlier control.
      SetWindowLongPtr(dialog, 0, 0);
      // Asks the dialog for the text with notification code 999. Its handler has to leave a
      // pointer to the text in window long 0, and the text must still be valid after the handler
      // has returned.
      SendMessage(dialog, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(under)), 999),
                  reinterpret_cast<LPARAM>(under));
      const char *text = reinterpret_cast<const char *>(GetWindowLongPtr(dialog, 0));
      if (text) ShowToolTip(text);
      if (!isCombo(under)) SetCapture(dialog);
      // Recorded even when there was no text, so that the same control is not queried over and
      // over.
      g_tip.tracked = under;
      break;
    }
    case WM_MOUSEMOVE: {
      // The casts to SHORT keep the sign: with the mouse captured, a point left of the dialog
      // arrives as 0xFFFB, for example, and must become -5, not 65531.
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      if (g_tip.shown) {
        POINT scr = pt;
        ClientToScreen(dialog, &scr);
        HWND under = WindowFromPoint(scr);
        if (under != g_tip.tracked) {
          ReleaseCapture();
          if (g_tip.delaying) KillTimer(dialog, 1), g_tip.delaying = false;
          HideToolTip();
          // The capture gave this move to the dialog, so it is sent on to the control in the
          // control's own coordinates. The control may have been destroyed meanwhile, hence
          // IsWindow.
          if (g_tip.tracked && IsWindow(g_tip.tracked)) {
            POINT c = scr;
            ScreenToClient(g_tip.tracked, &c);
            SendMessage(g_tip.tracked, WM_MOUSEMOVE, wParam, MAKELONG(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
          }
          g_tip.tracked = nullptr;
        }
      } else if (g_tip.delaying) {
        POINT scr = pt;
        ClientToScreen(dialog, &scr);
        // The pointer is back on the dialog's bare background before the delay ended, so the tip
        // is called off.
        if (WindowFromPoint(scr) == dialog) KillTimer(dialog, 1), g_tip.delaying = false;
      }
      break;
    }
    case WM_LBUTTONDOWN:
      // The click that removes the tip must not be lost: it is converted and sent to the control
      // the tip belonged to.
      if (g_tip.shown) {
        ReleaseCapture();
        if (g_tip.delaying) KillTimer(dialog, 1), g_tip.delaying = false;
        HideToolTip();
        if (g_tip.tracked && IsWindow(g_tip.tracked)) {
          POINT c{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
          ClientToScreen(dialog, &c);
          ScreenToClient(g_tip.tracked, &c);
          SendMessage(g_tip.tracked, WM_LBUTTONDOWN, wParam, MAKELONG(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
        }
      } else if (g_tip.delaying) {
        KillTimer(dialog, 1);
        g_tip.delaying = false;
      }
      break;
    case WM_COMMAND:
      // Any command removes the tip, including the request with code 999 if the dialog routes it
      // through here; at that moment none is shown yet.
      HideToolTip();
      if (HIWORD(wParam) == CBN_DROPDOWN) g_tip.dropped = reinterpret_cast<HWND>(lParam);
      if (HIWORD(wParam) == CBN_CLOSEUP) g_tip.dropped = nullptr;
      break;
    case WM_USER:
      ReleaseCapture();
      HideToolTip();
      if (g_tip.delaying) KillTimer(dialog, 1), g_tip.delaying = false;
      break;
    default: break;
  }
  return 0;
}

// Shows one tip at a time: a call while one is up does nothing. The hooks go in last, after the
// window exists and shown is set; if the window cannot be created, the state stays as it was.
void ShowToolTip(const char *text) {
  if (g_tip.shown || !text) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
  RECT calc{0, 0, 0, 0};
  // Measured in a memory context, so no window is needed yet; DT_CALCRECT only fills the rectangle
  // and draws nothing.
  DrawText(dc, text, -1, &calc, DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteDC(dc);
  POINT pt;
  GetCursorPos(&pt);
  RECT r{pt.x + 10, pt.y + 10, pt.x + 10 + calc.right + 8, pt.y + 10 + calc.bottom + 8};
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // A tip that would leave the screen is pushed back. With the pointer at x 1000, a text 120 wide
  // and a screen of 1024, the tip spans 1010 to 1138 and moves left by 114, to 896.
  if (r.right > sw) OffsetRect(&r, sw - r.right, 0);
  if (r.bottom > sh) OffsetRect(&r, 0, sh - r.bottom);
  // The tip is a window of its own: nothing of the screen is read or written back.
  g_tip.tip = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, TOOLTIPS_CLASS, text, WS_POPUP, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, nullptr, nullptr);
  if (!g_tip.tip) return;
  // SW_SHOWNA shows the tip without activating it, so the focus stays in the dialog.
  ShowWindow(g_tip.tip, SW_SHOWNA);
  g_tip.rect = r;
  g_tip.shown = true;
  InstallToolTipHooks();
}

void HideToolTip() {
  if (!g_tip.shown) return;
  // Cleared before the window is destroyed, so a call that comes back in during the destruction
  // returns at once.
  g_tip.shown = false;
  if (g_tip.tip) DestroyWindow(g_tip.tip);
  g_tip.tip = nullptr;
  RemoveToolTipHooks();
}

void InstallToolTipHooks() {
  // Old hooks are removed first, otherwise their handles would be overwritten and could no longer
  // be released.
  RemoveToolTipHooks();
  g_tip.mouse = SetWindowsHookEx(WH_MOUSE, tipMouseHook, GetDllInstance(), 0);
  g_tip.keyboard = SetWindowsHookEx(WH_KEYBOARD, tipKeyHook, GetDllInstance(), 0);
}

void RemoveToolTipHooks() {
  if (g_tip.mouse) UnhookWindowsHookEx(g_tip.mouse);
  if (g_tip.keyboard) UnhookWindowsHookEx(g_tip.keyboard);
  g_tip.mouse = g_tip.keyboard = nullptr;
}

// Centres h over another window, or on the screen when over is null, and keeps it on the screen. A
// window of 400 by 300 on a screen of 1024 by 768 goes to (312, 234).
void MoveToMiddle(HWND h, HWND over) {
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  int w = r.right - r.left, ht = r.bottom - r.top;
  RECT o = over ? plat::screenRect(over) : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int x = o.left + (o.right - o.left - w) / 2, y = o.top + (o.bottom - o.top - ht) / 2;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (x + w > sw) x = sw - w;
  if (y + ht > sh) y = sh - ht;
  // This comes after the right and bottom limits on purpose: a window larger than the screen gets
  // a negative position there and must start at 0, with its top left corner visible.
  x = std::max(0, x);
  y = std::max(0, y);
  if (HWND parent = GetParent(h)) {
    POINT p{x, y};
    // MoveWindow expects a child's position relative to its parent, while the calculation above
    // was made in screen coordinates.
    ScreenToClient(parent, &p);
    x = p.x, y = p.y;
  }
  MoveWindow(h, x, y, w, ht, TRUE);
}

void SetClientSize(HWND h, int cx, int cy) {
  // Windows have no frame here: the client area is the window.
  SetWindowPos(h, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A null bitmap, or a handle that GetObjectA cannot read, leaves the window's size unchanged.
void SizeToBitmap(HWND h, HBITMAP bitmap) {
  BITMAP bm{};
  if (bitmap && GetObjectA(bitmap, sizeof bm, &bm)) SetClientSize(h, bm.bmWidth, bm.bmHeight);
}

void InsetRect1(RECT *r) {
  if (r) InflateRect(r, -1, -1);
}

// A size of 0 or more is in points and is converted with the context's resolution, or 96 without a
// context. A negative size is passed on as the character height itself. Bit 1 of flags means bold,
// bit 2 italic. The caller has to delete the font.
HFONT MakeFontCharset(HDC dc, const char *face, int size, int flags, int charset) {
  LOGFONTA lf{};
  int ppi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (ppi <= 0) ppi = 96;
  // Eight points at 96 pixels per inch give 768 / 72 = 10 after truncation, so lfHeight is -10;
  // the minus sign selects character height instead of cell height.
  lf.lfHeight = size >= 0 ? -(size * ppi / 72) : size;
  lf.lfWeight = (flags & 1) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (flags & 2) ? 1 : 0;
  lf.lfCharSet = static_cast<BYTE>(charset);
  // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name is
  // always terminated.
  if (face) strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

HFONT MakeFont(HDC dc, const char *face, int size, int flags) { return MakeFontCharset(dc, face, size, flags, ANSI_CHARSET); }

HFONT CreateDefaultFont(HDC dc) { return MakeFont(dc, "MS Sans Serif", 8, 0); }

int ScreenBitsPerPixel() {
  HDC dc = CreateCompatibleDC(nullptr);
  int bits = GetDeviceCaps(dc, BITSPIXEL);
  DeleteDC(dc);
  return bits > 0 ? bits : 32;
}

// Copies the whole bitmap unscaled. The bitmap stays the caller's and must not be selected into
// another context during the call.
void DrawBitmapAt(HDC dc, HBITMAP bitmap, int x, int y) {
  BITMAP bm{};
  if (!dc || !bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  // The bitmap has to leave the memory context before that is deleted, so that its owner can
  // delete or select it again.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Writes text to out, shortened with dots if it is wider than width. Null counts as empty and only
// the first 511 characters are used. The longest result is 510 characters, three dots and the
// terminator, so out needs up to 514 bytes.
void FitTextEllipsis(HDC dc, int width, const char *text, char *out) {
  if (!out) return;
  std::string t = text ? std::string(text, strnlen(text, 511)) : std::string();
  auto wide = [&](const std::string &s) {
    RECT r{0, 0, 0, 0};
    DrawText(dc, s.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return r.right - r.left > width;
  };
  std::string cur = t;
  // The plain text is tried first, so a text that fits gets no dots. Then one character goes per
  // round: "abc" becomes "ab...", "a...", "...". When nothing is left to remove, the dots are
  // written even if they are too wide.
  while (wide(cur)) {
    if (t.empty()) {
      cur = "...";
      break;
    }
    t.pop_back();
    cur = t + "...";
  }
  memcpy(out, cur.c_str(), cur.size() + 1);
}

// Estimates the menu's height, which TrackMenuAt needs before the menu is on the screen. With a
// row of 18, three items and one separator give 6 + 54 + 10 = 70 pixels.
int MenuHeight(HMENU menu) {
  int n = GetMenuItemCount(menu), row = GetSystemMetrics(SM_CYMENU) - 2, h = 6;
  for (int i = 0; i < n; ++i) h += (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) ? row / 2 + 1 : row;
  return h;
}

// With TPM_RIGHTBUTTON the menu opens at the point (x, y) of the window; otherwise x and y are
// ignored and it opens under the window, as for a button. If there is no room below, it opens
// upwards.
void TrackMenuAt(HWND h, HMENU menu, UINT flags, int x, int y) {
  POINT pt;
  int sh = GetSystemMetrics(SM_CYSCREEN), mh = MenuHeight(menu);
  if (flags & TPM_RIGHTBUTTON) {
    pt = POINT{x, y};
    ClientToScreen(h, &pt);
    if (pt.y + mh > sh) pt.y -= mh;
  } else {
    RECT r = plat::screenRect(h);
    pt = POINT{r.left - 1, r.bottom};
    if (pt.y + mh > sh) pt.y = r.top - mh;
  }
  TrackPopupMenu(menu, flags, pt.x, pt.y, 0, h, nullptr);
  MSG m;
  // Drops button messages still queued for the window, so the click that closed the menu does not
  // open it again at once.
  while (PeekMessage(&m, h, WM_LBUTTONDOWN, WM_MBUTTONDBLCLK, PM_REMOVE)) {
  }
}

// Runs a message loop of its own until a key or mouse button goes down. That message is taken from
// the queue and not dispatched, so no window reacts to it.
void WaitForPress(HWND h) {
  SetCapture(h);
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0)) {
    UINT k = m.message;
    if (k == WM_KEYDOWN || k == WM_SYSKEYDOWN || k == WM_LBUTTONDOWN || k == WM_RBUTTONDOWN || k == WM_MBUTTONDOWN) break;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // WM_QUIT ends this inner loop too; it is posted again so that the outer message loop also ends.
  if (m.message == WM_QUIT) PostQuitMessage(static_cast<int>(m.wParam));
  ReleaseCapture();
}

// Moves a window with the right button: the press draws the outline, each move shifts it and the
// release moves the window. Returns 1 when the message was used up.
int AutoMoveProc(HWND h, UINT msg, WPARAM, LPARAM lParam) {
  POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  switch (msg) {
    case WM_RBUTTONDOWN:
      g_move.dragging = true;
      g_move.press = g_move.last = pt;
      SetCapture(h);
      g_move.oldCursor = SetCursor(LoadCursor(GetDllInstance(), "automove"));
      drawOutline(h, pt);
      return 1;
    case WM_MOUSEMOVE:
      if (!g_move.dragging || plat::captureWindow() != h) return 1;
      // First the old outline is inverted away, then the new one is drawn; last has to be updated
      // afterwards, since it says what to erase next time.
      drawOutline(h, g_move.last);
      drawOutline(h, pt);
      g_move.last = pt;
      return 1;
    case WM_RBUTTONUP: {
      if (!g_move.dragging) return 0;
      g_move.dragging = false;
      ReleaseCapture();
      if (HCURSOR drag = SetCursor(LoadCursor(nullptr, IDC_ARROW)); drag && drag != LoadCursor(nullptr, IDC_ARROW))
        DestroyCursor(drag);
      // The outline is computed from the window's current rectangle, so it must be erased before
      // SetWindowPos changes that.
      drawOutline(h, g_move.last);
      RECT r;
      GetWindowRect(h, &r);
      SetWindowPos(h, nullptr, r.left + pt.x - g_move.press.x, r.top + pt.y - g_move.press.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
      InvalidateRect(h, nullptr, TRUE);
      return 1;
    }
    default: return 0;
  }
}

namespace {
// Draws the library's close-box picture at (x, y) of the window.
void drawCloseBox(HWND h, const char *picture, int x, int y) {
  HDC dc = GetDC(h);
  if (!dc) return;
  if (HBITMAP b = LoadBitmap(static_cast<HMODULE>(GetDllInstance()), picture)) {
    DrawBitmapAt(dc, b, x, y);
    DeleteObject(b);
  }
  ReleaseDC(h, dc);
}
}  // namespace

// Gives a window a close box that works like a button: it is drawn pressed on the way down and
// closes the window only if the release is on it too.
int AutoCloseProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      if (!IsIconic(h)) drawCloseBox(h, "autoclose1", GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME));
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wParam != static_cast<WPARAM>(HTSYSMENU)) return 0;
      drawCloseBox(h, "autoclose2", 4, 4);
      g_closePressed = true;
      // With the capture the release arrives here even when the pointer has left the box or the
      // window.
      SetCapture(h);
      return 1;
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP: {
      if (!g_closePressed) return 0;
      LRESULT hit = static_cast<LRESULT>(wParam);
      // Under capture the release comes as a client message without a hit code, so the window is
      // asked what lies at that screen position.
      if (msg == WM_LBUTTONUP) {
        POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        ClientToScreen(h, &pt);
        hit = SendMessage(h, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
      }
      ReleaseCapture();
      if (hit == HTSYSMENU) {
        g_closePressed = false;
        // Posted rather than sent, so the window is not destroyed while this call is still running
        // on it.
        PostMessage(h, WM_CLOSE, 0, 0);
        return 1;
      }
      drawCloseBox(h, "autoclose1", 4, 4);
      g_closePressed = false;
      return 0;
    }
    default: return 0;
  }
}

// Lets a control be sized and moved like a framed window: painting draws the handles, and the hit
// test reports a border code on a handle and the caption elsewhere. 0 means not handled.
int SizeHandlesProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    // A caller may supply a context in wParam; only one obtained here is released.
    HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : GetDC(h);
    if (!dc) return 0;
    for (auto &hd : sizeHandles(h)) FillRect(dc, &hd.r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (!wParam) ReleaseDC(h, dc);
    return 1;
  }
  if (msg == WM_NCHITTEST) {
    POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    ScreenToClient(h, &pt);
    // The first match wins. In a very small window, where handles overlap, the side handles
    // therefore come before most of the corners.
    for (auto &hd : sizeHandles(h))
      if (PtInRect(&hd.r, pt)) return static_cast<int>(hd.code);
    RECT c;
    GetClientRect(h, &c);
    return PtInRect(&c, pt) ? static_cast<int>(HTCAPTION) : 0;
  }
  return 0;
}

// Shows text in a popup at a client position of owner and returns only after a key or button
// press. 1 means it was shown, 0 that the class or the window could not be created.
int FxShowPopupShadow(HWND owner, int x, int y, const char *text) {
  // The class is registered on the first call only; if that fails, later calls fail as well
  // without trying again.
  static bool registered = [] {
    WNDCLASS wc{CS_HREDRAW | CS_VREDRAW, shadowProc, GetSysColor(COLOR_WINDOW), LoadCursor(nullptr, IDC_ARROW),
                "FxPopupShadow"};
    return RegisterClass(&wc) != 0;
  }();
  if (!registered) return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  // Text wraps at 500 pixels; DT_CALCRECT then returns the size really used.
  RECT calc{0, 0, 500, 0};
  DrawText(dc, text ? text : "", -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteDC(dc);
  POINT pt{x, y};
  if (owner) ClientToScreen(owner, &pt);
  // The extra space covers shadow and margins. A text 200 wide gives a window of 260 and a body of
  // 244, in which the text area from 16 to 240 leaves 224 pixels.
  HWND pop = CreateWindowEx(0, "FxPopupShadow", text ? text : "", WS_POPUP, pt.x, pt.y, calc.right + 12 + 48,
                            calc.bottom + 48, nullptr, nullptr);
  if (!pop) return 0;
  SetWindowOwner(pop, owner);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(pop, SW_SHOW);
  UpdateWindow(pop);
  WaitForPress(pop);
  // The owner is enabled before the popup is destroyed, so that it can take the activation back.
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(pop);
  return 1;
}

int FxRandom() { return nextFx(); }
void FxSeed(int value) { g_fx = value; }

// Paints one cell of 2 by 2 pixels, either copied from the same place in source or filled with
// brush. With 50 columns, index 53 is column 3 of row 1, so the cell starts at (6, 2).
void FxDissolveCell(HDC dc, int columns, int index, HDC source, HBRUSH brush) {
  if (!dc || columns <= 0) return;
  int x = (index % columns) * 2, y = (index / columns) * 2;
  if (source)
    BitBlt(dc, x, y, 2, 2, source, x, y, SRCCOPY);
  else {
    RECT r{x, y, x + 2, y + 2};
    FillRect(dc, &r, brush);
  }
}

// Covers the client area cell by cell in pseudo-random order, with the bitmap stretched to fit or,
// without one, with colour. It returns after the last cell; 0 means a bad window or context.
int FxDissolve(HWND h, HDC dc, COLORREF colour, HBITMAP bitmap) {
  RECT r;
  if (!IsWindow(h) || !dc || !GetClientRect(h, &r)) return 0;
  // The added pixel rounds odd sizes up: a width of 101 gives 51 columns, while a width of 100
  // still gives 50.
  int w = r.right - r.left + 1, ht = r.bottom - r.top + 1;
  int columns = w / 2, rows = ht / 2, n = columns * rows;
  if (n <= 0) return 1;
  HDC src = nullptr;
  HBITMAP stretched = nullptr;
  HGDIOBJ oldSrc = nullptr;
  HBRUSH brush = nullptr;
  if (bitmap) {
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    src = CreateCompatibleDC(dc);
    stretched = CreateBitmap(w, ht, 1, 32, nullptr);
    oldSrc = SelectObject(src, stretched);
    HDC from = CreateCompatibleDC(dc);
    HGDIOBJ o = SelectObject(from, bitmap);
    // The picture is stretched once into a copy of the area's size, so each cell can be taken from
    // the same coordinates it is drawn to.
    StretchBlt(src, 0, 0, w, ht, from, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    SelectObject(from, o);
    DeleteDC(from);
  } else {
    brush = CreateSolidBrush(colour);
  }
  std::vector<int> order(static_cast<size_t>(n));
  int randomCount = 0;
  winio::dissolveOrder(n, static_cast<int>(time(nullptr)), order.data(), &randomCount);
  for (int i : order) FxDissolveCell(dc, columns, i, src, brush);
  if (src) {
    SelectObject(src, oldSrc);
    DeleteDC(src);
    DeleteObject(stretched);
  }
  if (brush) DeleteObject(brush);
  return 1;
}

}  // extern "C"

// Writes each index from 0 to n - 1 once to out, which needs room for n entries. randomCount, if
// given, receives how many came from the random phase. With 10 cells or fewer there is no such
// phase. The state of FxRandom is overwritten with seed.
void winio::dissolveOrder(int n, int seed, int *out, int *randomCount) {
  std::vector<bool> drawn(static_cast<size_t>(std::max(0, n)), false);
  int done = 0;
  g_fx = seed;
  if (n > 10) {
    // The generator takes at most 65,538 values: when it comes back to one it has given, the
    // random phase ends and the rest is drawn in index order.
    std::vector<bool> seen(65538, false);
    // A seed from -1 to 65536 is a state the generator can return to, so it counts as given. Any
    // other seed, such as a clock time, stores false at index 0 and marks nothing.
    seen[static_cast<size_t>(seed + 1) < seen.size() ? static_cast<size_t>(seed + 1) : 0] = seed >= -1 && seed <= 65536;
    // The last ten cells are left to the ordered pass, as random hits on the few remaining cells
    // become rare.
    while (done < n - 10) {
      int v = nextFx();
      size_t key = static_cast<size_t>(g_fx + 1);
      // A negative g_fx + 1 turns into a huge key, which ends the phase through the first test.
      if (key >= seen.size() || seen[key]) break;
      seen[key] = true;
      // With seed 0 and n = 100 the values 74, 5624 and 28652 give the cells 74, 24 and 52.
      // Different values can fall on the same cell; such a repeat is skipped.
      int cell = v % n;
      if (drawn[static_cast<size_t>(cell)]) continue;
      drawn[static_cast<size_t>(cell)] = true;
      out[done++] = cell;
    }
  }
  if (randomCount) *randomCount = done;
  // Fills in whatever the random phase left out, so the result is complete however early that
  // phase ended.
  for (int i = 0; i < n; ++i)
    if (!drawn[static_cast<size_t>(i)]) out[done++] = i;
}
