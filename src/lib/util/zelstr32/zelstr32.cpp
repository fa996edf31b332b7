// The message-strings library: the text of every numbered message and the process-wide error
// state (last error, alternate return value, debug mode) shared by every module that binds it.

#include "util/zelstr32/zelstr32.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/notify.h"
#include "util/trace.h"
#include "util/zelformat.h"

// The exports carry their plain names in the objects; exports.map gives each its byte count as
// its symbol version, which makes the decorated name. A decorated name in the object itself would
// be read as a reference to a version by clang's assembler and fail the link.
#define ZELSTR32_EXPORT(decorated) __attribute__((visibility("default")))

extern "C" {
int GetStringResourceDLL(int id, char *buffer, int size) ZELSTR32_EXPORT("GetStringResourceDLL@12");
int OutErrorDLL(int mode, int id, va_list args) ZELSTR32_EXPORT("OutErrorDLL@12");
int GetLastErrorDLL(char *buffer, int size) ZELSTR32_EXPORT("GetLastErrorDLL@8");
int SetLastErrorDLL(int number) ZELSTR32_EXPORT("SetLastErrorDLL@4");
int GetAltRetvalDLL() ZELSTR32_EXPORT("GetAltRetvalDLL@0");
int SetAltRetvalDLL(int value) ZELSTR32_EXPORT("SetAltRetvalDLL@4");
int GetDebugModeDLL() ZELSTR32_EXPORT("GetDebugModeDLL@0");
int SetDebugModeDLL(int value) ZELSTR32_EXPORT("SetDebugModeDLL@4");
int SetTraceRouteDLL(int route, int mask, int timestamps, int milliseconds, const char *logFile)
    ZELSTR32_EXPORT("SetTraceRouteDLL@20");
int OutErrorStrDLL(int mode, int number, const char *format, va_list args)
    ZELSTR32_EXPORT("OutErrorStrDLL@16");
}

namespace {

struct MessageText {
  int id;
  const char *text;
};

// The string table, sorted by id.
const MessageText kMessages[] = {
#include "messages.inc"
};

constexpr int TEXT_MAX = 512;  // a loaded message or report holds at most 511 characters
constexpr int TEMPLATE_MAX = 128;

struct ErrorState {
  std::mutex lock;  // reports may come from several threads
  int lastError = 0;
  char lastErrorText[TEXT_MAX] = {};
  int altRetval = 0;
  int debugMode = 0;
};

ErrorState g_state;

const char *findText(int id) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                             [](const MessageText &m, int v) { return m.id < v; });
  return (it != std::end(kMessages) && it->id == id) ? it->text : nullptr;
}

// The text of string id cut to size-1 characters, or "Error #%d" with the id when there is none.
bool loadString(int id, char *buffer, int size) {
  const char *text = findText(id);
  if (!text) {
    _zelsprintf(buffer, size, "Error #%d", id);
    return false;
  }
  size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return true;
}

int formatTemplate(char *out, int size, int templateId, ...) {
  char tmpl[TEMPLATE_MAX];
  loadString(templateId, tmpl, sizeof tmpl);
  va_list args;
  va_start(args, templateId);
  int n = _zelvformat(out, size, tmpl, args, nullptr, nullptr);
  va_end(args);
  return n;
}

void writeStderr(const char *text, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

int OutErrorText(int mode, int number, const char *text) {
  char line[TEXT_MAX];
  switch (mode) {
    case zelstr32::MODE_STDERR: {
      int n = formatTemplate(line, sizeof line, zelstr32::MSG_ERROR_LINE, number, text);
      writeStderr(line, static_cast<size_t>(n));
      break;
    }
    case zelstr32::MODE_SILENT:
      break;
    case zelstr32::MODE_FORMAT:
      formatTemplate(line, sizeof line, zelstr32::MSG_ERROR_LINE, number, text);
      break;
    default: {
      // The box is handed to the notification service, so a reporting worker thread never waits
      // for a user to press OK.
      formatTemplate(line, sizeof line, zelstr32::MSG_ERROR_CAPTION, number);
      if (!plat::showNotice(plat::Notice{line, text, plat::NoticeIcon::Warning}))
        TraceLog(TRACE_INFO, "%s: no display for the box \"%s\"\n", "OutErrorText", line);
      break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(g_state.lock);
    g_state.lastError = number;
    std::strncpy(g_state.lastErrorText, text, TEXT_MAX - 1);
    g_state.lastErrorText[TEXT_MAX - 1] = '\0';
  }
  TraceLog(TRACE_INFO | TRACE_FAIL, "%s\n", text);
  return number;
}

}  // namespace

int GetStringResourceDLL(int id, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  return loadString(id, buffer, size) ? 1 : 0;
}

int OutErrorDLL(int mode, int id, va_list args) {
  char format[TEXT_MAX];
  loadString(id, format, sizeof format);
  char text[TEXT_MAX];
  _zelvformat(text, sizeof text, format, args, nullptr, nullptr);
  return OutErrorText(mode, id, text);
}

int OutErrorStrDLL(int mode, int number, const char *format, va_list args) {
  char text[TEXT_MAX];
  _zelvformat(text, sizeof text, format ? format : "", args, nullptr, nullptr);
  return OutErrorText(mode, number, text);
}

int GetLastErrorDLL(char *buffer, int size) {
  std::lock_guard<std::mutex> guard(g_state.lock);
  if (buffer && size > 0) {
    size_t n = std::min(std::strlen(g_state.lastErrorText), static_cast<size_t>(size - 1));
    std::memcpy(buffer, g_state.lastErrorText, n);
    buffer[n] = '\0';
  }
  return g_state.lastError;
}

int SetLastErrorDLL(int number) {
  char text[TEXT_MAX];
  if (number == 0)
    loadString(zelstr32::MSG_NO_ERROR, text, TEMPLATE_MAX);
  else
    formatTemplate(text, sizeof text, zelstr32::MSG_ERROR_CAPTION, number);
  std::lock_guard<std::mutex> guard(g_state.lock);
  g_state.lastError = number;
  std::memcpy(g_state.lastErrorText, text, sizeof text);
  return number;
}

int GetAltRetvalDLL() { return g_state.altRetval; }

int SetAltRetvalDLL(int value) { return g_state.altRetval = value; }

int GetDebugModeDLL() { return g_state.debugMode; }

int SetDebugModeDLL(int value) { return g_state.debugMode = value; }

int SetTraceRouteDLL(int route, int mask, int timestamps, int milliseconds, const char *logFile) {
  TraceSetRoute(route);
  TraceSetMask(mask);
  if (logFile) TraceSetFile(logFile);
  TraceSetTimestamps(timestamps ? 1 : 0);
  TraceSetMilliseconds(milliseconds);
  return 1;
}
