/*
 * Formats reports and hands them to the places their route bits name. The trace calls take their
 * arguments, build one text and pass it to route, which appends it to the log file first and then
 * serves the status bar, output window, monitor, debugger and message box in turn. The frame
 * pointer, switches and sinks are atomics that can be swapped while other threads trace; the log
 * name is guarded by the log lock. A log name must be set before lines reach a file, and a frame
 * registered before the window routes and language strings work.
 */
#include "nqtrace.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nqtraceformat.h"
#include "nqtypes.h"
#include "platform/dynlib.h"

namespace {

// The five route locks. They are never destroyed, so a report from a thread that outlives the
// frame cannot meet a deleted lock; each is recursive because a failing log write reports
// through a nested trace on the same thread.
std::recursive_mutex &logLock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex &statusLock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex &outputLock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex &monitorLock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex &stringsLock() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<bool> gDebug{true}, gMonitor{true}, gLogFile{true};
std::wstring gLogName;  // under logLock
std::atomic<NqMainFrameBridge *> gFrame{nullptr};
// Set while a log failure is being reported, so that a sink which traces again meets a second
// failure without starting a second report.
std::atomic<bool> gInLogReport{false};

void stderrSink(const std::wstring &text) {
  std::string bytes = narrow(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}
void boxToStderr(const std::wstring &text) { stderrSink(L"Norvane Software Orvex: " + text); }

std::atomic<NqTraceSink> gMonitorSink{nullptr};
std::atomic<NqTraceSink> gDebuggerSink{&stderrSink};
std::atomic<NqTraceSink> gBoxSink{&boxToStderr};

void route(unsigned bits, const std::wstring &message);

void writeLog(const std::wstring &message) {
  std::lock_guard<std::recursive_mutex> g(logLock());
  // Until setLogFileName has supplied a name, messages skip the log and go on to their other
  // routes.
  if (gLogName.empty()) return;
  std::string name = narrow(gLogName);
  // Binary append mode, so the CR LF added below reaches the file as written. The file is opened
  // and closed for each message, with the log lock held throughout.
  FILE *f = std::fopen(name.c_str(), "a+b");
  if (!f) return;  // nothing is reported: the report would try the log again
  std::string line = narrow(message) + "\r\n";
  bool wrote = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  bool closed = std::fclose(f) == 0;
  // A failed write or close is reported once, on the debugger route, and never logged again
  // from inside its own report.
  if ((!wrote || !closed) && !gInLogReport.exchange(true)) {
    if (!wrote) {
      // The message goes through nqFormat as a value, so percent signs inside it are not taken for
      // conversions.
      NqVariant *arg = newVariantString(message);
      std::wstring text = nqFormat(L"Exception occurred attempting to write \"%s\" to the log file.",
                                   &arg, 1);
      freeVariant(arg);
      NqTraceSink sink = gDebuggerSink.load();
      if (sink) sink(text + L"\r\n");
    } else {
      NqTraceSink sink = gDebuggerSink.load();
      if (sink) sink(L"Exception occurred attempting to close the log file.\r\n");
    }
    gInLogReport = false;
  }
}

void route(unsigned bits, const std::wstring &message) {
  writeLog(message);
  NqMainFrameBridge *frame = gFrame.load();
  if ((bits & kRouteStatusBar) && frame) {
    // Held only for this one write. Since the lock is recursive, a frame that traces from inside
    // the call does not block itself.
    std::lock_guard<std::recursive_mutex> g(statusLock());
    frame->writeStatusBar(message + L"\r\n");
  }
  if ((bits & kRouteOutputWindow) && gDebug && frame) {
    std::lock_guard<std::recursive_mutex> g(outputLock());
    frame->writeOutputWindow(message + L"\r\n");
  }
  if ((bits & kRouteMonitor) && gMonitor) {
    std::lock_guard<std::recursive_mutex> g(monitorLock());
    NqTraceSink sink = gMonitorSink.load();
    if (sink) sink(message + L"\r\n");
  }
  // No switch gates this route and no lock is held during the call, so an installed sink can be
  // entered by several threads at once.
  if (bits & kRouteDebugger) {
    NqTraceSink sink = gDebuggerSink.load();
    if (sink) sink(message + L"\r\n");
  }
  // The box comes last because its sink may hold up the calling thread; by then the other routes
  // have the message, and no route lock is held here.
  if (bits & kRouteMessageBox) showMessageBox(message + L"\r\n");
}

// A value of one of several arguments: a non-empty text, a signed number other than -1 or an
// unsigned number other than all bits set.
bool givesValue(const NqVariant *v) {
  if (!v) return false;
  switch (v->type) {
    case NqVariant::Type::Text:
      return !v->text.empty();
    case NqVariant::Type::Int:
      return v->i != -1;
    case NqVariant::Type::UInt:
      return v->u != UINT32_MAX;
    case NqVariant::Type::Null:
      break;
  }
  return false;
}

// Prints one value, letting its type outrank the letter in the format: a text uses %ls whatever
// the letter says, and a number under a letter such as s falls back to d or u.
std::wstring printOne(const std::wstring &spec, const NqVariant &v, wchar_t letter) {
  // spec holds "%", the flags, width and precision; the conversion is chosen by the value.
  std::wstring fmt = spec;
  std::vector<wchar_t> buf(256);
  for (;;) {
    int n = -1;
    if (v.type == NqVariant::Type::Text) {
      fmt = spec + L"ls";
      n = std::swprintf(buf.data(), buf.size(), fmt.c_str(), v.text.c_str());
    } else {
      // These letters are kept for both number types. A signed -1 under x is therefore converted
      // to unsigned first and prints ffffffff.
      bool unsignedLetter = letter == L'u' || letter == L'x' || letter == L'X' || letter == L'o';
      wchar_t conv = unsignedLetter ? letter : L'd';
      fmt = spec + conv;
      if (v.type == NqVariant::Type::Int) {
        n = unsignedLetter ? std::swprintf(buf.data(), buf.size(), fmt.c_str(), static_cast<unsigned>(v.i))
                           : std::swprintf(buf.data(), buf.size(), fmt.c_str(), v.i);
      } else {
        fmt = spec + (unsignedLetter ? letter : L'u');
        n = std::swprintf(buf.data(), buf.size(), fmt.c_str(), v.u);
      }
    }
    if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
    // swprintf answers a negative number when the text does not fit, without telling the size
    // needed. The buffer grows from 256 characters by a factor of four up to 16777216; if that
    // fails too, the value prints as nothing.
    if (buf.size() >= (size_t{1} << 24)) return {};
    buf.resize(buf.size() * 4);
  }
}

}  // namespace

std::wstring nqFormat(const wchar_t *format, const NqVariant *const *values, int count) {
  int next = 0;
  return walkTraceFormat(format, [&](const std::wstring &spec, wchar_t letter, std::wstring &out) {
    // Returning false leaves the conversion as written. A null entry is not stepped over, so the
    // conversions after it stay as written too.
    if (next >= count || !values[next]) return false;
    out += printOne(spec, *values[next], letter);
    ++next;
    return true;
  });
}

// Null and empty input both give a Text variant with an empty string, which the trace calls that
// take a format treat as having no value.
NqVariant *newVariantString(const wchar_t *text) {
  auto v = std::make_unique<NqVariant>();
  if (text && *text) {
    v->type = NqVariant::Type::Text;
    v->text = text;
  } else {
    v->type = NqVariant::Type::Text;  // a text whose string is null
  }
  return v.release();
}

NqVariant *newVariantStringTake(wchar_t *text) {
  NqVariant *v = newVariantString(text);
  // Matches the new[] in loadLanguageString; a null from there is harmless, since delete[] accepts
  // it.
  delete[] text;
  return v;
}

NqVariant *newVariantInt(int value) {
  auto *v = new NqVariant;
  v->type = NqVariant::Type::Int;
  v->i = value;
  return v;
}
NqVariant *newVariantLong(int value) { return newVariantInt(value); }
NqVariant *newVariantUInt(unsigned value) {
  auto *v = new NqVariant;
  v->type = NqVariant::Type::UInt;
  v->u = value;
  return v;
}
NqVariant *newVariantULong(unsigned value) { return newVariantUInt(value); }
void freeVariant(NqVariant *arg) { delete arg; }

// A null argument or a Null variant still routes an empty message, which adds an empty line to a
// named log.
void traceMessage(unsigned bits, NqVariant *message) {
  std::unique_ptr<NqVariant> a(message);
  std::wstring text;
  if (a) {
    switch (a->type) {
      case NqVariant::Type::Text:
        text = a->text;
        break;
      case NqVariant::Type::Int:
        text = std::to_wstring(a->i);
        break;
      case NqVariant::Type::UInt:
        text = std::to_wstring(a->u);
        break;
      case NqVariant::Type::Null:
        break;
    }
  }
  route(bits, text);
}

void traceMessage1(unsigned bits, const wchar_t *format, NqVariant *a1) {
  std::unique_ptr<NqVariant> a(a1);
  std::wstring text;
  // With a single argument every number counts as usable, -1 included: "%d" with -1 prints "-1".
  // The calls with two or three arguments apply givesValue instead, where -1 means no value.
  bool usable = a && ((a->type == NqVariant::Type::Text && !a->text.empty()) || a->type == NqVariant::Type::Int ||
                      a->type == NqVariant::Type::UInt);
  if (usable) {
    const NqVariant *values[] = {a.get()};
    text = nqFormat(format, values, 1);
  }
  route(bits, text);
}

void traceMessage2(unsigned bits, const wchar_t *format, NqVariant *a1, NqVariant *a2) {
  std::unique_ptr<NqVariant> x(a1), y(a2);
  std::wstring text;
  // One argument without a value empties the whole text, not just its own conversion; the empty
  // message is routed all the same.
  if (givesValue(x.get()) && givesValue(y.get())) {
    const NqVariant *values[] = {x.get(), y.get()};
    text = nqFormat(format, values, 2);
  }
  route(bits, text);
}

void traceMessage3(unsigned bits, const wchar_t *format, NqVariant *a1, NqVariant *a2, NqVariant *a3) {
  std::unique_ptr<NqVariant> x(a1), y(a2), z(a3);
  std::wstring text;
  // As with two arguments, all three must give a value or the text stays empty.
  if (givesValue(x.get()) && givesValue(y.get()) && givesValue(z.get())) {
    const NqVariant *values[] = {x.get(), y.get(), z.get()};
    text = nqFormat(format, values, 3);
  }
  route(bits, text);
}

void setDebugEnabled(bool on) { gDebug = on; }
void setMonitorEnabled(bool on) { gMonitor = on; }
void setLogFileEnabled(bool on) { gLogFile = on; }
bool isLogFileEnabled() { return gLogFile; }

void setLogFileName(const std::wstring &name) {
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> g(logLock());
  gLogName = name;
}

std::wstring getLogFileName() {
  std::lock_guard<std::recursive_mutex> g(logLock());
  return gLogName;
}

void setMainFrame(NqMainFrameBridge *frame) {
  if (frame) gFrame = frame;
}
NqMainFrameBridge *getMainFrame() { return gFrame.load(); }
void clearMainFrame() { gFrame = nullptr; }

// The frame's string is copied with its terminator into a new[] buffer that the caller owns. Null
// stands for no frame as well as for an empty string, so callers need one check only.
wchar_t *loadLanguageString(int id) {
  std::lock_guard<std::recursive_mutex> g(stringsLock());
  NqMainFrameBridge *frame = gFrame.load();
  if (!frame) return nullptr;
  std::wstring text = frame->languageString(id);
  if (text.empty()) return nullptr;
  auto *copy = new wchar_t[text.size() + 1];
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

HMODULE getLanguageModule() {
  NqMainFrameBridge *frame = gFrame.load();
  return frame ? frame->languageModule() : nullptr;
}

void showConnectionState(int selector, bool connected) {
  NqMainFrameBridge *frame = gFrame.load();
  if (frame) frame->showConnectionState(selector, connected);
}

void setDebugMonitorSink(NqTraceSink sink) { gMonitorSink = sink; }
void setDebuggerSink(NqTraceSink sink) { gDebuggerSink = sink; }
void setMessageBoxSink(NqTraceSink sink) { gBoxSink = sink; }
void showMessageBox(const std::wstring &text) {
  NqTraceSink sink = gBoxSink.load();
  if (sink) sink(text);
}

void initTraceLocks() {
  // Constructing the locks here makes them exist before the first thread that traces.
  logLock();
  statusLock();
  outputLock();
  monitorLock();
  stringsLock();
}
void deleteTraceLocks() {}

void getApplicationDirectory(std::wstring &out) {
  out.clear();
  std::string path = plat::programPath();
  if (path.empty()) {
    // The number is an unsigned variant, so printOne prints it with u although the format says d.
    traceMessage1(kRouteDebugger, L"Application path for Orvex.exe not found with system error %d.\n",
                  newVariantUInt(static_cast<unsigned>(errno)));
    return;
  }
  out = widen(path);
  // Cuts at the last slash: "/opt/orvex/bin/Orvex" leaves "/opt/orvex/bin".
  size_t cut = out.find_last_of(L'/');
  if (cut != std::wstring::npos) out.erase(cut);
}

void routeEngineTrace() {
  // Passing through traceMessage gives engine lines the same log entry and switches as the
  // client's own reports.
  setEngineTraceSink([](unsigned bits, const std::wstring &text) { traceMessage(bits, newVariantString(text)); });
}
