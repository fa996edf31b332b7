/*
 * Holds the process-wide table of drop targets by window and runs the modal drag loop that calls
 * them. A registration owns one reference on its target, given back on revoke or when a lookup
 * finds the window gone. DoDragDrop takes the capture, pumps the thread's messages and turns mouse
 * positions into enter, over, leave and drop calls on the target targetAt finds; the X11 layer is
 * asked first about other programs' windows. A mutex guards the table, while the drag depth is
 * kept per thread.
 */
#include "platform/ui/dragdrop.h"

#include <map>
#include <mutex>

#include "platform/ui/keys.h"
#include "platform/ui/x11.h"

const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID plat::IID_IDataFromAnotherProgram = {
    0x6E0A3D51, 0x92C4, 0x4B7E, {0x9A, 0x1F, 0x3C, 0x55, 0x0B, 0x7D, 0x21, 0xE4}};

namespace {

// The map holds raw pointers that each own one reference, so code that erases an entry must also
// release the target.
struct Targets {
  std::mutex mu;
  std::map<HWND, IDropTarget *> byWindow;
};
Targets &targets() {
  static Targets t;
  return t;
}

// The registered target of the window or of its nearest ancestor that has one, with a reference.
plat::com::ComPtr<IDropTarget> targetAt(HWND h, HWND *owner) {
  Targets &t = targets();
  for (; h; h = GetParent(h)) {
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.byWindow.find(h);
    if (it == t.byWindow.end()) continue;
    if (!IsWindow(h)) {
      // A window that ended without revoking: its target goes now.
      it->second->Release();
      t.byWindow.erase(it);
      return {};
    }
    *owner = h;
    // The reference is taken while the lock is still held, so a revoke on another thread cannot
    // release the target first.
    return plat::com::ComPtr<IDropTarget>(it->second);
  }
  *owner = nullptr;
  return {};
}

// A counter and not a flag: if a handler starts a second drag inside the first, dragInProgress
// stays true until the outer one ends.
thread_local int t_dragDepth = 0;

// The range stops before WM_MOUSEWHEEL, whose lParam is already in screen coordinates; wheel
// messages are dispatched normally.
bool isMouse(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK; }

}  // namespace

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *target) {
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  if (!target) return E_INVALIDARG;
  Targets &t = targets();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.byWindow.find(hwnd);
  if (it != t.byWindow.end()) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  t.byWindow[hwnd] = target;
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget *old = nullptr;
  {
    Targets &t = targets();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.byWindow.find(hwnd);
    if (it == t.byWindow.end()) return DRAGDROP_E_NOTREGISTERED;
    old = it->second;
    t.byWindow.erase(it);
  }
  // Released after the lock is gone, because the last release may run target code that comes back
  // to this table, and the mutex is not recursive.
  old->Release();
  return S_OK;
}

bool plat::dragInProgress() { return t_dragDepth > 0; }

plat::com::ComPtr<IDropTarget> plat::dropTargetAt(POINT pt, HWND *owner) { return targetAt(WindowFromPoint(pt), owner); }

bool plat::fromAnotherProgram(IDataObject *data) {
  if (!data) return false;
  IUnknown *marker = nullptr;
  if (FAILED(data->QueryInterface(IID_IDataFromAnotherProgram, reinterpret_cast<void **>(&marker))) || !marker)
    return false;
  marker->Release();
  return true;
}

HRESULT DoDragDrop(IDataObject *data, void *, DWORD okEffects, DWORD *effect) {
  if (effect) *effect = DROPEFFECT_NONE;
  if (!data) return E_INVALIDARG;
  HWND grab = plat::captureWindow();
  if (!grab) grab = GetFocus();
  if (!grab) return E_UNEXPECTED;
  SetCapture(grab);
  ++t_dragDepth;
  plat::com::ComPtr<IDataObject> keep(data);

  plat::com::ComPtr<IDropTarget> current;
  // Set only once DragEnter has succeeded. After a refusal it stays null, so the next move over
  // that window offers the data again.
  HWND currentWindow = nullptr;
  DWORD currentEffect = DROPEFFECT_NONE;
  // Over another program's window: the X display speaks with it; its answer is kept here.
  bool foreign = false;
  auto leave = [&] {
    if (current) current->DragLeave();
    current.reset();
    currentWindow = nullptr;
    currentEffect = DROPEFFECT_NONE;
    if (foreign) plat::x11::leaveOtherProgram();
    foreign = false;
  };
  // Tells the target under the point of its drag; the target's answer is kept for the drop.
  auto track = [&](POINT pt, DWORD keys) {
    DWORD e = DROPEFFECT_NONE;
    if (plat::x11::dragOverOtherProgram(data, pt, okEffects, &e)) {
      if (current) current->DragLeave();
      current.reset();
      currentWindow = nullptr;
      foreign = true;  // its answer arrives with the next position's, or before the drop
      return;
    }
    foreign = false;
    HWND owner = nullptr;
    plat::com::ComPtr<IDropTarget> under = targetAt(WindowFromPoint(pt), &owner);
    // Windows are compared, not targets: moving between children of one registered window yields
    // the same owner and so counts as DragOver.
    if (owner != currentWindow) {
      leave();
      if (under) {
        DWORD e = okEffects;
        if (SUCCEEDED(under->DragEnter(data, keys, pt, &e))) {
          current = under;
          currentWindow = owner;
          // Masking keeps the answer within what the source allows: with copy and move allowed
          // (3), an answer of link (4) becomes 0, which the drop treats as a refusal.
          currentEffect = e & okEffects;
        }
      }
      return;
    }
    if (current) {
      DWORD e = okEffects;
      currentEffect = SUCCEEDED(current->DragOver(keys, pt, &e)) ? (e & okEffects) : DROPEFFECT_NONE;
    }
  };

  HRESULT result = DRAGDROP_S_CANCEL;
  bool done = false;
  MSG msg;
  while (!done) {
    if (plat::captureWindow() != grab || !IsWindow(grab)) {
      // Someone else took the mouse: the drag is over.
      leave();
      break;
    }
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      leave();
      break;
    }
    if (isMouse(msg.message)) {
      // Under capture the pointer may be left of or above the window, so the halves are signed:
      // 0xFFFB must read as -5, not 65531.
      POINT pt{static_cast<SHORT>(LOWORD(msg.lParam)), static_cast<SHORT>(HIWORD(msg.lParam))};
      ClientToScreen(msg.hwnd, &pt);
      DWORD keys = static_cast<DWORD>(msg.wParam);
      switch (msg.message) {
        case WM_MOUSEMOVE: track(pt, keys); break;
        case WM_LBUTTONUP:
          track(pt, keys);
          if (foreign) {
            // The other program's answer to the last position decides (it may still be coming).
            DWORD e = plat::x11::dropOnOtherProgram();
            foreign = false;
            if (e & okEffects) {
              if (effect) *effect = e & okEffects;
              result = DRAGDROP_S_DROP;
            }
          } else if (current && currentEffect != DROPEFFECT_NONE) {
            DWORD e = currentEffect;
            plat::com::ComPtr<IDropTarget> target = current;
            // Cleared before Drop, which ends the target's drag itself, so no DragLeave follows.
            current.reset();
            currentWindow = nullptr;
            if (SUCCEEDED(target->Drop(data, keys, pt, &e)) && (e & okEffects)) {
              if (effect) *effect = e & okEffects;
              result = DRAGDROP_S_DROP;
            }
          } else {
            leave();
          }
          done = true;
          break;
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
          leave();
          done = true;
          break;
        default: break;
      }
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      leave();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  --t_dragDepth;
  // Released only while it is still ours; otherwise another window would lose its capture.
  if (plat::captureWindow() == grab) ReleaseCapture();
  return result;
}
