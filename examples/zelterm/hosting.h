// What every mode of the program needs to host a control: its server libraries registered from
// the program's folder and kept loaded, a sink for its events, and the window (or none) that
// contains it.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/ctl/control.h"
#include "platform/ui/window.h"

namespace zelterm {

enum class Registration { Present, Registered, Missing, Failed };

// Registers the server library `file` of the program's folder for clsid (as installing the
// program would) when the class registry does not name it for the class: unknown, or another
// installation or build. Missing and Failed come with the reason in *why.
Registration registerLibrary(const char *file, const CLSID &clsid, std::string *why);

// The path of a file in the program's folder.
std::string programFile(const char *file);

// Why a session that asked for TLS did not get it, from the telnet connection's LastError (980
// the handshake failed, 981 the host never started TLS; `option` names the switch that asked);
// empty for any other error.
std::string tlsFailureText(long lastError, const char *option);

// Keeps the named libraries of the program's folder loaded to the end of the process (a control
// never answers that it can go; its long-lived state goes with the process, not with an unload
// before the leak checker looks).
void keepLoaded(std::initializer_list<const char *> files);

// The control's events: how often each came, and a handler for those that want one.
class EventSink : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetIDsOfNames(LPCOLESTR, DISPID *) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, WORD, DISPPARAMS *, VARIANT *) override;
  int count(DISPID id) const;
  std::map<DISPID, std::function<void()>> on;

 private:
  std::map<DISPID, int> counts_;
};

// The top-level window of window mode: the control fills its client area.
class Frame : public plat::WindowHandler, public plat::ctl::IControlContainer {
 public:
  HWND create(const std::string &title, int w, int h);
  void setControl(plat::ctl::Control *c) { control_ = c; }
  // Runs when the window is about to close, while the control still shows the session.
  std::function<void()> onClose;
  HWND containerWindow() override { return hwnd_; }
  HWND hwnd() const { return hwnd_; }
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override;

 private:
  HWND hwnd_ = nullptr;
  plat::ctl::Control *control_ = nullptr;
};

// Headless, the control's window has no container window: it is a top-level window in memory.
class NoContainer : public plat::ctl::IControlContainer {
 public:
  HWND containerWindow() override { return nullptr; }
};

}  // namespace zelterm
