/*
 * Routes message lookups, error reports and a few settings to the entries of a loaded library, or
 * to local substitutes while it cannot be bound. Calls that need the library go through bound(),
 * which tries to load it, so a failed load is tried again on the next call. The output mode stays
 * in this module and travels with each report. In box mode the library only formats the message;
 * the text is then read back and shown from here, so formatting has to come before
 * finishBoxReport.
 */
#include "util/strings.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/dynlib.h"
#include "platform/notify.h"
#include "util/trace.h"
#include "util/zelformat.h"
#include "util/zelstr32/zelstr32.h"

namespace {

constexpr const char *kDefaultLibrary = "ZELSTR32";
constexpr const char *kNoStrings = "Error #%d (no strings file)";

// The ten entries are set together after a complete load and cleared together before the unload.
// The library handle, not any entry, tells whether the binding exists.
struct Binding {
  std::mutex lock;  // two threads binding at once would otherwise both load and store
  plat::Library library;
  zelstr32::GetStringResourceFn getString = nullptr;
  zelstr32::OutErrorFn outError = nullptr;
  zelstr32::GetLastErrorFn getLastError = nullptr;
  zelstr32::SetLastErrorFn setLastError = nullptr;
  zelstr32::GetAltRetvalFn getAltRetval = nullptr;
  zelstr32::SetAltRetvalFn setAltRetval = nullptr;
  zelstr32::GetDebugModeFn getDebugMode = nullptr;
  zelstr32::SetDebugModeFn setDebugMode = nullptr;
  zelstr32::SetTraceRouteFn setTraceRoute = nullptr;
  zelstr32::OutErrorStrFn outErrorStr = nullptr;
};

Binding g_bind;
int g_mode = OUTERR_BOX;
// These three values serve only while nothing is bound. LoadStringsDLL does not copy them into the
// library, so a value set before binding stays behind here.
int g_localLastError = 0;
int g_localAltRetval = 0;
int g_localDebugMode = 0;

// The caller holds g_bind.lock. The library handle is left for the caller to reset.
void clearEntries() {
  g_bind.getString = nullptr;
  g_bind.outError = nullptr;
  g_bind.getLastError = nullptr;
  g_bind.setLastError = nullptr;
  g_bind.getAltRetval = nullptr;
  g_bind.setAltRetval = nullptr;
  g_bind.getDebugMode = nullptr;
  g_bind.setDebugMode = nullptr;
  g_bind.setTraceRoute = nullptr;
  g_bind.outErrorStr = nullptr;
}

// A question with a side effect: it loads the default library when nothing is bound yet.
bool bound() { return LoadStringsDLL(nullptr) == 1; }

void showBox(const char *caption, const char *text) {
  if (!plat::showNotice(plat::Notice{caption, text, plat::NoticeIcon::Warning}))
    TraceLog(TRACE_INFO, "%s: no display for the box \"%s\": %s\n", "OutError", caption, text);
}

// The library cannot be bound: the user still learns the message number.
int fallbackReport(int number) {
  char text[128];
  _zelsprintf(text, sizeof text, kNoStrings, number);
  showBox("Error", text);
  g_localLastError = number;
  return number;
}

// Mode 0 boxes are shown through this module's notification service, where the program's user
// interface presents them; the library formats and records the report in mode 3.
int finishBoxReport(int number) {
  char caption[128];
  char text[512];
  char tmpl[128];
  g_bind.getString(zelstr32::MSG_ERROR_CAPTION, tmpl, sizeof tmpl);
  _zelsprintf(caption, sizeof caption, tmpl, number);
  // Reads the text that the preceding report in OUTERR_FORMAT mode left in the library, so no
  // other report may come between the two.
  g_bind.getLastError(text, sizeof text);
  showBox(caption, text);
  return number;
}

}  // namespace

int LoadStringsDLL(const char *name) {
  std::lock_guard<std::mutex> guard(g_bind.lock);
  // An existing binding wins whatever the name; another library can be bound only after
  // FreeStringsDLL.
  if (g_bind.library) return 1;
  const char *lib = name ? name : kDefaultLibrary;
  std::string error;
  plat::Library library = plat::loadLibrary(lib, &error);
  void *entries[10] = {};
  // Starts false when the load itself failed, which skips the symbol loop; the first missing
  // export ends it.
  bool all = static_cast<bool>(library);
  for (int i = 0; all && i < 10; ++i) {
    entries[i] = library.symbol(zelstr32::kExportNames[i]);
    if (!entries[i]) all = false;
  }
  if (!all) {
    TraceLog(TRACE_FAIL | TRACE_INFO, "LoadStringsDLL load failed: %s\n", lib);
    return 0;  // the Library unloads what it loaded
  }
  // The casts are unchecked, so each index must match the position of its name in
  // zelstr32::kExportNames. Change both together.
  g_bind.getString = reinterpret_cast<zelstr32::GetStringResourceFn>(entries[0]);
  g_bind.outError = reinterpret_cast<zelstr32::OutErrorFn>(entries[1]);
  g_bind.getLastError = reinterpret_cast<zelstr32::GetLastErrorFn>(entries[2]);
  g_bind.setLastError = reinterpret_cast<zelstr32::SetLastErrorFn>(entries[3]);
  g_bind.getAltRetval = reinterpret_cast<zelstr32::GetAltRetvalFn>(entries[4]);
  g_bind.setAltRetval = reinterpret_cast<zelstr32::SetAltRetvalFn>(entries[5]);
  g_bind.getDebugMode = reinterpret_cast<zelstr32::GetDebugModeFn>(entries[6]);
  g_bind.setDebugMode = reinterpret_cast<zelstr32::SetDebugModeFn>(entries[7]);
  g_bind.setTraceRoute = reinterpret_cast<zelstr32::SetTraceRouteFn>(entries[8]);
  g_bind.outErrorStr = reinterpret_cast<zelstr32::OutErrorStrFn>(entries[9]);
  // Moving the handle into g_bind keeps the library loaded after the local variable ends, and
  // marks the binding as done.
  g_bind.library = std::move(library);
  TraceLog(TRACE_INFO, "Loading %s\n", lib);
  return 1;
}

int FreeStringsDLL() {
  std::lock_guard<std::mutex> guard(g_bind.lock);
  if (!g_bind.library) return 0;
  // The entries point into the library: they go with it.
  clearEntries();
  g_bind.library.reset();
  return 1;
}

int GetStringRes(int id, char *buffer, int size) {
  if (bound()) return g_bind.getString(id, buffer, size);
  if (buffer && size > 0) _zelsprintf(buffer, size, kNoStrings, id);
  return 0;
}

int OutErrorV(int id, va_list args) {
  if (!bound()) return fallbackReport(id);
  // The other modes are handled entirely by the library. Each path hands args on just once,
  // because a va_list cannot be read again after use.
  if (g_mode != OUTERR_BOX) return g_bind.outError(g_mode, id, args);
  g_bind.outError(OUTERR_FORMAT, id, args);
  return finishBoxReport(id);
}

int OutError(int id, ...) {
  va_list args;
  va_start(args, id);
  int r = OutErrorV(id, args);
  va_end(args);
  return r;
}

int OutErrorStr(const char *format, va_list args) {
  constexpr int number = zelstr32::MSG_CALLER_TEXT;
  // Without the library the caller's format and arguments are not used; the box shows just the
  // number.
  if (!bound()) return fallbackReport(number);
  if (g_mode != OUTERR_BOX) return g_bind.outErrorStr(g_mode, number, format, args);
  g_bind.outErrorStr(OUTERR_FORMAT, number, format, args);
  return finishBoxReport(number);
}

int SetOutErrorMode(int mode) {
  int previous = g_mode;
  // The range test relies on the four modes being consecutive, from OUTERR_BOX up to
  // OUTERR_FORMAT.
  g_mode = (mode >= OUTERR_BOX && mode <= OUTERR_FORMAT) ? mode : OUTERR_BOX;
  return previous;
}

int GetOutErrorMode() { return g_mode; }

void SetLastErrorCode(int number) {
  if (bound())
    g_bind.setLastError(number);
  else
    g_localLastError = number;
}

int GetLastErrorMsg(char *buffer, int size) {
  if (bound()) return g_bind.getLastError(buffer, size);
  if (buffer && size > 0) {
    char text[128];
    _zelsprintf(text, sizeof text, kNoStrings, g_localLastError);
    size_t n = std::strlen(text);
    // Leaves room for the terminator: with size 10 and error 5, the 26 characters are cut to the 9
    // of "Error #5 ".
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return g_localLastError;
}

int GetAltRetval() { return bound() ? g_bind.getAltRetval() : g_localAltRetval; }

void SetAltRetval(int value) {
  if (bound())
    g_bind.setAltRetval(value);
  else
    g_localAltRetval = value;
}

int GetDebugMode() { return bound() ? g_bind.getDebugMode() : g_localDebugMode; }

void SetDebugMode(int value) {
  if (bound())
    g_bind.setDebugMode(value);
  else
    g_localDebugMode = value;
}

void SetTraceRoute(int route, int mask, int timestamps, int milliseconds, const char *logFile) {
  // There is no local copy of these settings: when binding fails they are dropped, and the caller
  // has to pass them again later.
  if (bound()) g_bind.setTraceRoute(route, mask, timestamps, milliseconds, logFile);
}
