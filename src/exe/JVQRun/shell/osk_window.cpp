// The on-screen keyboard window.
#include "osk_window.h"

#include <atomic>
#include <memory>
#include <string>

#include "osk_layout.h"
#include "platform/ui/controls.h"
#include "platform/ui/drawhelp.h"
#include "util/inifile.h"
#include "util/trace.h"
#include "winio/winio.h"

namespace {

std::atomic<KeyboardClickHandler> g_handler{nullptr};
KeyboardRuntime g_runtime;

// The platform's notification of a child's creation or end (the window layer sends none of its
// own; the keyboard tells itself about the buttons it makes and ends).
constexpr UINT kParentNotify = 0x0210;

struct KeyboardState {
  std::string keyFile, keyboardName;
  std::unique_ptr<ZelKeyboardFile> file;
  ZelKeyboardModel *current = nullptr;  // owned by the file
};

// The window-data block: the texts every class carries, then the keyboard's state.
struct KeyboardData {
  char callBackProc[32];
  char tooltips[128];
  KeyboardState *state;
};

KeyboardData *dataOf(HWND h) { return static_cast<KeyboardData *>(GetWinData(h, nullptr)); }

TOOLINFO toolOf(HWND h, HWND child, char *text) {
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = h;
  ti.uId = reinterpret_cast<UINT_PTR>(child);
  ti.lpszText = text;
  return ti;
}

// A child is a tool of the keyboard's tooltips, with an empty text (the forms runtime fills in the
// text its mode chooses as the pointer moves). It is added by its window: every key button has
// the control id 0, so an id would find the first key only.
void childCreated(HWND h, HWND child) {
  HWND tip = g_runtime.tooltipWindow ? g_runtime.tooltipWindow(h) : nullptr;
  if (!tip || !child) return;
  char empty[1] = "";
  TOOLINFO ti = toolOf(h, child, empty);
  SendMessage(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

// A child that ends takes its script object and its tool with it.
void childDestroyed(HWND h, HWND child) {
  if (!child) return;
  if (g_runtime.destroyObject) g_runtime.destroyObject(child);
  if (IsWindow(child)) ShowWindow(child, SW_HIDE);
  if (HWND tip = g_runtime.tooltipWindow ? g_runtime.tooltipWindow(h) : nullptr) {
    TOOLINFO ti = toolOf(h, child, nullptr);
    SendMessage(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void destroyButton(HWND h, ZelKeyboardKey &key) {
  auto b = static_cast<HWND>(key.button);
  key.button = nullptr;
  if (!b) return;
  SetWindowLongPtr(b, GWLP_USERDATA, 0);
  childDestroyed(h, b);
  DestroyWindow(b);
}

void destroyButtons(HWND h, KeyboardState &s) {
  if (!s.file || !s.current) return;
  for (auto &row : s.current->rows)
    for (auto &key : row) destroyButton(h, *key);
}

void createButtons(HWND h, KeyboardState &s) {
  if (!s.current) return;
  for (auto &row : s.current->rows)
    for (auto &key : row) {
      destroyButton(h, *key);
      if (key->blank) continue;
      HWND b = CreateWindow("BUTTON", key->shown().label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            static_cast<int>(key->x), static_cast<int>(key->y), static_cast<int>(key->width),
                            static_cast<int>(key->height), h, nullptr);
      if (!b) continue;
      SetWindowLongPtr(b, GWLP_ID, 0);
      SetWindowLongPtr(b, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(key.get()));
      key->button = b;
    }
  // Every child is a tool: the new keys, and what a script put inside the keyboard.
  for (HWND c : plat::childWindows(h)) childCreated(h, c);
}

void keyClick(HWND h, HWND button) {
  auto *key = reinterpret_cast<ZelKeyboardKey *>(GetWindowLongPtr(button, GWLP_USERDATA));
  KeyboardClickHandler handler = g_handler.load();
  if (!key || !handler) return;
  std::string text = KeyboardUnescape(key->shown().keyString);
  int character = key->keyChar ? key->keyChar
                               : key->keyString.size() == 1 ? static_cast<signed char>(key->keyString[0]) : 0;
  // Key presses are not traced: what a user types stays out of the log.
  handler(h, character, text.c_str());
}

void setFile(HWND h, KeyboardData &d, const char *name) {
  if (!name) {
    TraceLog(TRACE_KEYINPUT | TRACE_FAIL, "%s:%d: pText is NULL\n", "KeyboardWndProc", __LINE__);
    return;
  }
  TraceLog(TRACE_KEYINPUT, "%s:%d: KEYB_SETKEYFILE lpData=%p HWND=%p keyfile=%s\n", "KeyboardWndProc", __LINE__,
           static_cast<void *>(&d), static_cast<void *>(h), name);
  KeyboardState &s = *d.state;
  destroyButtons(h, s);
  s.current = nullptr;
  s.file.reset();
  s.keyFile = name;
  char table[1024] = "";
  GetIniString("settings", kUserKeyTableSetting, "", table, sizeof table, nullptr);
  s.file = std::make_unique<ZelKeyboardFile>(s.keyFile, ZelUserKeyTableLoad(table));
}

void setKeyboard(HWND h, KeyboardData &d, const char *name) {
  KeyboardState &s = *d.state;
  if (!s.file) return;
  TraceLog(TRACE_KEYINPUT, "%s:%d: KEYB_SETKEYBOARD lpData=%p HWND=%p keyboard=%s\n", "KeyboardWndProc", __LINE__,
           static_cast<void *>(&d), static_cast<void *>(h), name ? name : "(null)");
  destroyButtons(h, s);
  s.keyboardName = name ? name : "";
  s.current = s.file->find(name);
  if (!s.current) {
    InvalidateRect(h, nullptr, TRUE);
    return;
  }
  RECT c;
  GetClientRect(h, &c);
  MoveWindow(h, 0, 0, c.right, s.current->settings.keyboardHeight, TRUE);
  GetClientRect(h, &c);
  s.current->layout(static_cast<float>(c.right), static_cast<float>(c.bottom));
  createButtons(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

}  // namespace

void KeyboardSetClickHandler(KeyboardClickHandler handler) { g_handler = handler; }

void KeyboardSetRuntime(const KeyboardRuntime *runtime) { g_runtime = runtime ? *runtime : KeyboardRuntime{}; }

LRESULT KeyboardWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  KeyboardData *d = dataOf(h);
  switch (msg) {
    case WM_CREATE: {
      SetWindowLongPtr(h, GWL_STYLE, GetWindowLongPtr(h, GWL_STYLE) | WS_CLIPCHILDREN);
      d = static_cast<KeyboardData *>(AllocWinData(h, sizeof(KeyboardData), nullptr));
      if (!d) return -1;
      d->state = new KeyboardState;
      if (g_runtime.registerTooltips) g_runtime.registerTooltips(h);
      return 0;
    }
    case WM_DESTROY:
      if (d) destroyButtons(h, *d->state);
      // The children end with the keyboard, right after this: what a script made inside it goes
      // now, so that no script object outlives its window.
      for (HWND c : plat::childWindows(h)) childDestroyed(h, c);
      if (g_runtime.removeTooltips) g_runtime.removeTooltips(h);
      if (d) {
        delete d->state;
        d->state = nullptr;
      }
      FreeWinData(h, nullptr);
      return 0;
    case WM_SIZE:
      if (d && d->state->current) {
        RECT c;
        GetClientRect(h, &c);
        d->state->current->layout(static_cast<float>(c.right), static_cast<float>(c.bottom));
        for (auto &row : d->state->current->rows)
          for (auto &key : row)
            if (key->button)
              MoveWindow(static_cast<HWND>(key->button), static_cast<int>(key->x), static_cast<int>(key->y),
                         static_cast<int>(key->width), static_cast<int>(key->height), TRUE);
      }
      return 0;
    case WM_PAINT: {
      // A context in wParam (a picture of the window being made) is painted into as it is.
      PAINTSTRUCT ps;
      HDC target = wParam ? reinterpret_cast<HDC>(wParam) : BeginPaint(h, &ps);
      if (target) {
        RECT r;
        GetClientRect(h, &r);
        HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)),
             light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
        HGDIOBJ old = SelectObject(target, dark);
        MoveToEx(target, r.left, r.bottom - 1, nullptr);
        LineTo(target, r.left, r.top);
        LineTo(target, r.right - 1, r.top);
        SelectObject(target, light);
        LineTo(target, r.right - 1, r.bottom - 1);
        LineTo(target, r.left, r.bottom - 1);
        SelectObject(target, old);
        DeleteObject(dark);
        DeleteObject(light);
        InflateRect(&r, -1, -1);
        FillRect(target, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      }
      if (wParam)
        ValidateRect(h, nullptr);
      else
        EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam) keyClick(h, reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    case WM_LBUTTONDBLCLK: NotifyParent(h, 2); return 0;
    case kParentNotify:
      if (LOWORD(wParam) == WM_CREATE) childCreated(h, reinterpret_cast<HWND>(lParam));
      else if (LOWORD(wParam) == WM_DESTROY) childDestroyed(h, reinterpret_cast<HWND>(lParam));
      return 0;
    case KEYB_SETKEYFILE:
      if (d) setFile(h, *d, reinterpret_cast<const char *>(lParam));
      return 0;
    case KEYB_SETKEYBOARD:
      if (d) setKeyboard(h, *d, reinterpret_cast<const char *>(lParam));
      return 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

ATOM KeyboardRegisterClass(void *instance) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = KeyboardWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  wc.background = 0xC0C0C0;
  wc.lpszClassName = "zelKeyboard";
  return RegisterClassEx(&wc);
}
