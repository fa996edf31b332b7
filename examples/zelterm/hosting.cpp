/*
 * Makes a control's server libraries usable and connects a hosted control to its surroundings.
 * Libraries are registered before the control is created, and pinned once they are loaded. After
 * that, events arrive through EventSink::Invoke, which counts them and runs handlers, while Frame
 * passes size and focus on to the control's window. Closing the frame tears things down in a fixed
 * order and ends the message loop.
 */
#include "hosting.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/com/classreg.h"
#include "platform/dynlib.h"
#include "platform/guid.h"

namespace zelterm {

std::string programFile(const char *file) { return plat::programDir() + "/" + file; }

std::string tlsFailureText(long lastError, const char *option) {
  if (lastError == 980) return "TLS failed: the host's certificate was refused or the handshake failed";
  if (lastError == 981) return std::string("the host did not start TLS, which ") + option + " requires";
  return {};
}

Registration registerLibrary(const char *file, const CLSID &clsid, std::string *why) {
  const std::string lib = programFile(file);
  auto registered =
      plat::com::ClassRegistry::getValue("CLSID\\" + plat::formatGuid(clsid) + "\\InprocServer32");
  // Only the exact same path counts as present, so a copy in another folder is registered anew.
  if (registered && *registered == lib) return Registration::Present;
  // The comma operator stores the reason and then returns the status, so why must not be null.
  if (!std::filesystem::exists(lib)) return *why = lib + " is missing", Registration::Missing;
  void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return *why = lib + " cannot be loaded: " + dlerror(), Registration::Failed;
  using RegisterFn = HRESULT (*)();
  auto reg = reinterpret_cast<RegisterFn>(dlsym(h, "DllRegisterServer"));
  if (!reg || reg() != S_OK) return *why = "cannot register " + lib, Registration::Failed;
  return Registration::Registered;
}

void keepLoaded(std::initializer_list<const char *> files) {
  // RTLD_NOLOAD loads nothing: it only pins a library already in the process, so calling this too
  // early has no effect.
  for (const char *file : files) dlopen(programFile(file).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

HRESULT EventSink::QueryInterface(REFIID riid, void **ppv) {
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = this;
    // No reference is counted; the sink's owner must keep it alive while it is advised.
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventSink::Invoke(DISPID id, WORD, DISPPARAMS *, VARIANT *) {
  // Counted before the handler runs, so a handler that asks count() sees its own event included.
  ++counts_[id];
  auto handler = on.find(id);
  // An entry may hold an empty function, as after assigning nullptr, and calling that would throw.
  if (handler != on.end() && handler->second) handler->second();
  return S_OK;
}

int EventSink::count(DISPID id) const {
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

HWND Frame::create(const std::string &title, int w, int h) {
  hwnd_ = plat::createWindow(this, nullptr, title.c_str(), WS_VISIBLE, 0, 0, w, h, nullptr);
  return hwnd_;
}

LRESULT Frame::windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SIZE:
      // The control is unset until setControl, and sizes can arrive earlier.
      if (control_ && control_->hwnd()) MoveWindow(control_->hwnd(), 0, 0, LOWORD(l), HIWORD(l), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (control_ && control_->hwnd()) SetFocus(control_->hwnd());
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the control covers the whole client area
    case WM_CLOSE:
      // Runs first, while the control's window still exists for reading the screen.
      if (onClose) onClose();
      // The control's window goes first, while the control can still stop its connection.
      if (control_) control_->destroyControlWindow();
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      // Cleared so that hwnd() and containerWindow() stop returning a destroyed window.
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace zelterm
