// Tooltips of forms: a tooltip window per form with every control as a tool, and one message
// hook of the thread that relays the mouse messages over a form's windows with the text the
// mode chooses (the object's Tooltips property, or in debug mode what the window is).
#include <cstdio>
#include <string>
#include <vector>

#include "exe/JVQRun/forms/form.h"
#include "platform/ui/controls.h"

namespace {

struct TooltipRecord {
  HWND form;
  HWND tip;
};
std::vector<TooltipRecord> g_tips;
int g_count = 0;
HHOOK g_hook = nullptr;
int g_mode = 1;
constexpr int kTextMax = 128;

bool isMouse(UINT m) {
  return m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_RBUTTONDOWN || m == WM_RBUTTONUP ||
         m == WM_MOUSELEAVE;  // (the pointer left the form's top window: its tip goes)
}

std::string textFor(HWND window, bool &relay) {
  ObjRecord *o = ObjFindByHWND(nullptr, window);
  char tips[kTextMax] = "";
  if (o) ObjGetPropStr(o, "tooltips", tips, sizeof tips);
  relay = true;
  if (g_mode == 1) {
    relay = o && tips[0];
    return tips;
  }
  char buf[512];
  if (!o) {
    snprintf(buf, sizeof buf, "Unregistered object (windows class %s)", plat::detail::windowClassName(window).c_str());
  } else {
    const ObjClassEntry *cls = ObjClassEntryOf(ObjClassOf(o));
    snprintf(buf, sizeof buf, tips[0] ? "Debug tooltips for class %s ctlname '%s' id %d" : "No tooltips for class %s ctlname '%s' id %d",
             cls && cls->name ? cls->name : "", ObjGetName(o), static_cast<int>(ObjGetID(o)));
  }
  return buf;
}

TOOLINFO toolOf(HWND form, HWND window, char *text) {
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = form;
  ti.uId = reinterpret_cast<UINT_PTR>(window);
  ti.lpszText = text;
  return ti;
}

LRESULT TooltipMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  auto *m = reinterpret_cast<MSG *>(lParam);
  if (code >= 0 && g_mode != 0 && m && isMouse(m->message)) {
    // The record of the nearest window holding the message's: a keyboard or a session bar inside
    // a form has tooltips of its own, which the form's would hide.
    const TooltipRecord *nearest = nullptr;
    for (HWND w = m->hwnd; w && !nearest; w = GetParent(w))
      for (const TooltipRecord &r : g_tips)
        if (r.form == w && IsWindow(r.tip)) {
          nearest = &r;
          break;
        }
    if (nearest) {
      const TooltipRecord &r = *nearest;
      bool relay = false;
      std::string text;
      if (m->message == WM_MOUSELEAVE)
        SendMessage(r.tip, TTM_RELAYEVENT, 0, lParam);  // (whichever window it was over)
      else
        text = textFor(m->hwnd, relay);
      if (relay) {
        char current[kTextMax] = "";
        TOOLINFO ti = toolOf(r.form, m->hwnd, current);
        SendMessage(r.tip, TTM_GETTEXTA, sizeof current, reinterpret_cast<LPARAM>(&ti));
        if (text != current) {
          ti.lpszText = text.data();
          SendMessage(r.tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
        }
        SendMessage(r.tip, TTM_RELAYEVENT, 0, lParam);
      }
    }
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

int ObjRegisterFormTooltips(HWND form) {
  if (g_tips.empty()) {
    g_hook = SetWindowsHookEx(WH_GETMESSAGE, TooltipMessageHook, nullptr, 0);
    if (!g_hook) return 0;
  }
  HWND tip = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, TOOLTIPS_CLASS, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                            nullptr, nullptr);
  if (!tip) {
    if (g_tips.empty()) {
      UnhookWindowsHookEx(g_hook);
      g_hook = nullptr;
    }
    return 0;
  }
  SetWindowOwner(tip, form);
  g_tips.push_back({form, tip});
  ++g_count;
  char empty[1] = "";
  for (HWND c : plat::childWindows(form)) {
    TOOLINFO ti = toolOf(form, c, empty);
    SendMessage(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }
  return 1;
}

LRESULT ObjAddControlTooltip(HWND form, int controlId, const char *text) {
  HWND c = GetDlgItem(form, controlId);
  HWND tip = FormTooltipWindow(form);
  if (!c || !tip) return 0;
  std::string t = text ? text : "";
  TOOLINFO ti = toolOf(form, c, t.data());
  return SendMessage(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

void ObjRemoveFormTooltips(HWND window) {
  bool removed = false;
  for (auto it = g_tips.begin(); it != g_tips.end();) {
    if (it->form == window) {
      if (IsWindow(it->tip)) DestroyWindow(it->tip);
      it = g_tips.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (!removed) return;
  g_count = static_cast<int>(g_tips.size());
  if (g_count == 0 && g_hook) {
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  }
}

int SetTooltipsEnabled(int mode) {
  g_mode = mode;
  return mode;
}

HWND FormTooltipWindow(HWND form) {
  for (const TooltipRecord &r : g_tips)
    if (r.form == form) return r.tip;
  return nullptr;
}
