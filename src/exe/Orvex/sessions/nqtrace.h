// Trace and log output of the file-transfer client. A report is a message (a wide printf-style
// format and up to three typed arguments) and a route, a bit set of the places that show it;
// every message is also appended as one line to the log file, whatever the route.
//
// The same unit is the bridge through which code without a window reaches the main frame: the
// status bar, the output window, the current language's strings and module, and the toolbar's
// connection display. The frame registers itself with setMainFrame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// Route bits.
constexpr unsigned kRouteStatusBar = 1;
constexpr unsigned kRouteOutputWindow = 2;
constexpr unsigned kRouteLogOnly = 4;
constexpr unsigned kRouteMonitor = 8;
constexpr unsigned kRouteDebugger = 16;
constexpr unsigned kRouteMessageBox = 256;
// The usual diagnostic route: monitor and debugger (and the log).
constexpr unsigned kRouteDiagnostic = 28;

// One message argument: a text, a signed or an unsigned 32-bit number. A text made from a null
// or empty string is a null text.
struct NqVariant {
  enum class Type { Null, Text, Int, UInt };
  Type type = Type::Null;
  std::wstring text;
  int32_t i = 0;
  uint32_t u = 0;
};

NqVariant *newVariantString(const wchar_t *text);
inline NqVariant *newVariantString(const std::wstring &text) { return newVariantString(text.c_str()); }
// Takes a text that loadLanguageString returned: copies it and frees the buffer.
NqVariant *newVariantStringTake(wchar_t *text);
NqVariant *newVariantInt(int value);
NqVariant *newVariantLong(int value);
NqVariant *newVariantUInt(unsigned value);
NqVariant *newVariantULong(unsigned value);
void freeVariant(NqVariant *arg);

// The trace calls take ownership of their arguments and free them after routing.
void traceMessage(unsigned route, NqVariant *message);
void traceMessage1(unsigned route, const wchar_t *format, NqVariant *a1);
void traceMessage2(unsigned route, const wchar_t *format, NqVariant *a1, NqVariant *a2);
void traceMessage3(unsigned route, const wchar_t *format, NqVariant *a1, NqVariant *a2, NqVariant *a3);
// A message without arguments: the text as it is.
inline void traceText(unsigned route, const wchar_t *text) { traceMessage(route, newVariantString(text)); }

// The format applied to the values, each conversion (with its flags, width and precision)
// printing the next value by the value's own type, so that a conversion naming another type never
// reads a value as what it is not. "%%" is a percent sign; a conversion without a value left
// stays as written.
std::wstring nqFormat(const wchar_t *format, const NqVariant *const *values, int count);

// Switches (all on from the start): debug gates the output window, monitor the debug monitor;
// the log-file switch is stored only.
void setDebugEnabled(bool on);
void setMonitorEnabled(bool on);
void setLogFileEnabled(bool on);
bool isLogFileEnabled();
// An empty name keeps the current one.
void setLogFileName(const std::wstring &name);
std::wstring getLogFileName();

// What the trace unit needs of the main frame.
class NqMainFrameBridge {
 public:
  virtual ~NqMainFrameBridge() = default;
  // Status-bar pane 0 and the output window receive the message followed by CR LF.
  virtual void writeStatusBar(const std::wstring &text) = 0;
  virtual void writeOutputWindow(const std::wstring &text) = 0;
  // The current language's string (empty when there is none) and its module.
  virtual std::wstring languageString(int id) = 0;
  virtual HMODULE languageModule() = 0;
  virtual void showConnectionState(int selector, bool connected) = 0;
};
// A null frame keeps the one registered.
void setMainFrame(NqMainFrameBridge *frame);
NqMainFrameBridge *getMainFrame();
// Forgets the registered frame (the frame's destruction, and tests).
void clearMainFrame();

// A copy of string id of the current language, freed by the caller with delete[]; null when the
// frame gives none or an empty one.
wchar_t *loadLanguageString(int id);
HMODULE getLanguageModule();
void showConnectionState(int selector, bool connected);

// Where the debug monitor (route 8), the debugger (16) and message boxes (256) go. By default
// the monitor receives nothing (no monitor program runs here), the debugger output is standard
// error and a message box is written there under the box's caption. The windows install their own.
using NqTraceSink = void (*)(const std::wstring &text);
void setDebugMonitorSink(NqTraceSink sink);
void setDebuggerSink(NqTraceSink sink);
void setMessageBoxSink(NqTraceSink sink);
// Shows a box with the program's caption through the message-box sink (the calling thread waits).
void showMessageBox(const std::wstring &text);

// The locks live for the whole process; these mark the start and end of tracing.
void initTraceLocks();
void deleteTraceLocks();

// The directory of the program file without a trailing separator; empty when not found.
void getApplicationDirectory(std::wstring &out);
// The engine's trace lines go through traceMessage on their route.
void routeEngineTrace();
