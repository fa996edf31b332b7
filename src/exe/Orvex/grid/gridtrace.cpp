/*
 * Passes trace lines to one installed sink, with a mutex guarding both its replacement and its
 * calls.
 */
#include "gridtrace.h"

#include <mutex>

namespace {
std::mutex g_lock;
GridTraceSink g_sink;
}  // namespace

void setGridTraceSink(GridTraceSink sink) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_sink = std::move(sink);
}

void gridTrace(unsigned route, const std::wstring &text) {
  std::lock_guard<std::mutex> lock(g_lock);
  // The sink runs under the lock, so it must not call gridTrace() or setGridTraceSink() itself.
  if (g_sink) g_sink(route, text);
}

void gridTraceException(const wchar_t *operation) {
  try {
    gridTrace(kGridRouteDiagnostic, std::wstring(L"Exception occurred in CSuperGridCtrl::") + operation + L".");
  } catch (...) {
    // A trace must never throw out of a handler's guard.
  }
}
