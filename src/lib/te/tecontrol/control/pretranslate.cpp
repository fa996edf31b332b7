// Keyboard pre-translation of the control base: in pass-through mode the keys a container's
// message loop would take for itself (Tab navigation, F1 help, the cursor block, Ctrl+letter
// accelerators) are handed straight to the control's window procedure. No keyboard hook.
#include "platform/ui/keys.h"
#include "te/tecontrol/control/tecontrolbase.h"
#include "util/trace.h"

namespace {
// Keys that go to the control in pass-through mode: F1-F12, Tab, the cursor and paging block,
// and letters while Ctrl is down.
bool passedToControl(UINT vk) {
  if (vk >= 0x70 && vk <= 0x7B) return true;
  if (vk == 0x09) return true;
  if (vk >= 0x21 && vk <= 0x28) return true;
  if (vk >= 0x41 && vk <= 0x5A) return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  return false;
}
}  // namespace

bool CTeControlBase::PreTranslateMessage(MSG *msg) {
  // Outside pass-through mode, and for anything but a key-down, the container's own
  // translation applies.
  if (!msg || !m_keyPassThrough || msg->message != WM_KEYDOWN) return false;
  UINT vk = static_cast<UINT>(msg->wParam);
  UINT scan = static_cast<UINT>((static_cast<uint32_t>(msg->lParam) >> 16) & 0xFF);
  BYTE state[256] = {};
  GetKeyboardState(state);
  char16_t buf[10] = {};
  int n = ToUnicode(vk, scan, state, buf, 10, 0);
  if (n == -1) {
    // A dead key: translating it again clears the pending accent.
    char16_t again[10] = {};
    int m = ToUnicode(vk, scan, state, again, 10, 0);
    if (m > 0)
      TraceLog(0x100, "ToUnicode (2) returned %d with buf contents %04x\n", m, static_cast<unsigned>(again[0]));
  } else if (n > 0) {
    TraceLog(0x100, "ToUnicode (1) returned %d with buf contents %04x\n", n, static_cast<unsigned>(buf[0]));
    if (buf[0] > 255) {
      OnUnicodeKey(buf[0], 0, 0);
      return true;
    }
  }
  if (!passedToControl(vk)) return false;
  windowProc(hwnd(), msg->message, msg->wParam, msg->lParam);
  TranslateMessage(msg);
  return true;
}

int CTeControlBase::LoadKeyboard(const std::string &file, const std::string &scheme) {
  TraceLog(0x100, "CTeControlBase::LoadKeyboard <%s> <%s>\n", file.c_str(), scheme.c_str());
  // Pass-through mode starts with the first keyboard load that names no file and stays on.
  if (file.empty()) m_keyPassThrough = 1;
  return 0;
}

void CTeControlBase::OnSetFocus(HWND) { TraceLog(TRACE_MOUSE, "CTeControlBase::OnSetFocus(CWnd* pOldWnd)\n"); }

void CTeControlBase::OnKillFocus(HWND) { TraceLog(TRACE_MOUSE, "CTeControlBase::OnKillFocus(CWnd* pOldWnd)\n"); }
