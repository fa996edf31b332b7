/*
 * Passes automation requests on to the script engine and finds the terminal control that belongs
 * to a window. Snippets are compiled as source, while function calls hand over their text as an
 * argument; a failed call is at most traced, not returned.
 */
#include "exe/JVQRun/automation/scripthost.h"

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/embed.h"
#include "platform/ctl/control.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"

namespace bv::automation {

namespace {

ControlRef controlHandlerOf(HWND h) {
  auto *c = dynamic_cast<plat::ctl::Control *>(plat::windowHandler(h));
  if (!c) return {};
  ControlRef r;
  c->QueryInterface(IID_IDispatch, r.dispatch.putVoid());
  return r;
}

ControlRef defaultResolver(HWND window) {
  if (!window || !IsWindow(window)) return {};
  if (ControlRef r = controlHandlerOf(window)) return r;
  // Looks at direct children only, from the top of the Z order down; deeper descendants are not
  // searched.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (ControlRef r = controlHandlerOf(child)) return r;
  return {};
}

ControlResolver g_resolver = defaultResolver;

}  // namespace

// Null brings back the default, so g_resolver is never null and ResolveControl can call it
// unchecked.
void SetControlResolver(ControlResolver resolver) { g_resolver = resolver ? resolver : defaultResolver; }
ControlRef ResolveControl(HWND window) { return g_resolver(window); }

void ScriptedHost::runSnippet(const std::string &text) {
  TraceLog(TRACE_SCRIPT, "%s: %s\n", "automation snippet", text.c_str());
  // Compile errors and script failures stay inside the engine: the call still succeeds.
  jvq::CompileString(text.c_str());
}

void ScriptedHost::callScript(const std::string &function, const std::string &text) {
  jvq::ScriptResult r = jvq::CallScriptFunction(function.c_str(), {jvq::ScriptArg(text.c_str())});
  if (!r.ran) TraceLog(TRACE_FAIL, "%s: %s did not run\n", "automation", function.c_str());
}

}  // namespace bv::automation
