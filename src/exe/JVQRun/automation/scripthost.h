// The part of the automation host that talks to the script engine: snippets compiled and run,
// and script functions called with their text argument as a value.
#pragma once

#include "exe/JVQRun/automation/combase.h"

namespace bv::automation {

class ScriptedHost : public AutomationHost {
 public:
  void runSnippet(const std::string &text) override;
  // A text holding a NUL byte reaches the script only up to it (script texts end there).
  void callScript(const std::string &function, const std::string &text) override;
};

// The hosted control of a window: the window's own handler when it is a control, else the first
// child window that is one. Hosting may put its own resolver in place (it knows the control's
// class, and with it the kind).
using ControlResolver = ControlRef (*)(HWND window);
void SetControlResolver(ControlResolver resolver);
ControlRef ResolveControl(HWND window);

}  // namespace bv::automation
