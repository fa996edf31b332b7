// The trace routine the grid reports through: a text and its route bits (1 status bar, 2 output
// window, 8 debug monitor, 16 debugger, 256 message box; 28 the diagnostic route). The program
// installs the sink that routes the lines; without one they are dropped.
#pragma once

#include <functional>
#include <string>

constexpr unsigned kGridRouteDiagnostic = 28;
constexpr unsigned kGridRouteDebugger = 16;

using GridTraceSink = std::function<void(unsigned route, const std::wstring &text)>;
void setGridTraceSink(GridTraceSink sink);
void gridTrace(unsigned route, const std::wstring &text);
// "Exception occurred in CSuperGridCtrl::<operation>." on the diagnostic route.
void gridTraceException(const wchar_t *operation);
