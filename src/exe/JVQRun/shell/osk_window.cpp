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

void destroyButtons(KeyboardState &s) {
  if (!s.file || !s.current) return;
  for (auto &row : s.current->rows)
    for (auto &key : row)
      if (key->button) {
        auto b = static_cast<HWND>(key->button);
        SetWindowLongPtr(b, GWLP_USERDATA, 0);
        DestroyWindow(b);
        key->button = nullptr;
      }
}

void createButtons(HWND h, KeyboardState &s) {
  if (!s.current) return;
  auto instance = reinterpret_cast<void *>(GetWindowLongPtr(h, GWLP_HINSTANCE));
  (void)instance;
  for (auto &row : s.current->rows)
    for (auto &key : row) {
      if (key->button) {
        SetWindowLongPtr(static_cast<HWND>(key->button), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(key->button));
        key->button = nullptr;
      }
      if (key->blank) continue;
      HWND b = CreateWindow("BUTTON", key->shown().label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            static_cast<int>(key->x), static_cast<int>(key->y), static_cast<int>(key->width),
                            static_cast<int>(key->height), h, nullptr);
      if (!b) continue;
      SetWindowLongPtr(b, GWLP_ID, 0);
      SetWindowLongPtr(b, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(key.get()));
      key->button = b;
    }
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
  destroyButtons(s);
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
  destroyButtons(s);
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

LRESULT KeyboardWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  KeyboardData *d = dataOf(h);
  switch (msg) {
    case WM_CREATE: {
      SetWindowLongPtr(h, GWL_STYLE, GetWindowLongPtr(h, GWL_STYLE) | WS_CLIPCHILDREN);
      d = static_cast<KeyboardData *>(AllocWinData(h, sizeof(KeyboardData), nullptr));
      if (!d) return -1;
      d->state = new KeyboardState;
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        destroyButtons(*d->state);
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
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HDC target = wParam ? reinterpret_cast<HDC>(wParam) : dc;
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
