// The exports of the message-strings library ZELSTR32, as the modules that bind it by name call
// them. Each export carries its decorated name "<entry>@<bytes of arguments>"; in the library file
// that is the entry's name with the byte count as its symbol version, which the platform loader
// resolves from the decorated name. Argument lists are the caller's va_list.
#pragma once

#include <cstdarg>

namespace zelstr32 {

typedef int (*GetStringResourceFn)(int id, char *buffer, int size);
typedef int (*OutErrorFn)(int mode, int id, va_list args);
typedef int (*GetLastErrorFn)(char *buffer, int size);
typedef int (*SetLastErrorFn)(int number);
typedef int (*GetAltRetvalFn)();
typedef int (*SetAltRetvalFn)(int value);
typedef int (*GetDebugModeFn)();
typedef int (*SetDebugModeFn)(int value);
typedef int (*SetTraceRouteFn)(int route, int mask, int timestamps, int milliseconds, const char *logFile);
typedef int (*OutErrorStrFn)(int mode, int number, const char *format, va_list args);

// The decorated names, in the order the binding resolves them.
constexpr const char *kExportNames[10] = {
    "GetStringResourceDLL@12", "OutErrorDLL@12",    "GetLastErrorDLL@8", "SetLastErrorDLL@4",
    "GetAltRetvalDLL@0",       "SetAltRetvalDLL@4", "GetDebugModeDLL@0", "SetDebugModeDLL@4",
    "SetTraceRouteDLL@20",     "OutErrorStrDLL@16",
};

// Output modes of an error report.
constexpr int MODE_BOX = 0;     // a warning box (also any unknown mode)
constexpr int MODE_STDERR = 1;  // a line "Error #%d: %s\r\n" on standard error
constexpr int MODE_SILENT = 2;
constexpr int MODE_FORMAT = 3;  // formatted only

// Message ids the library itself uses.
constexpr int MSG_ERROR_CAPTION = 110;  // "Error (%d)"
constexpr int MSG_ERROR_LINE = 111;     // "Error #%d: %s\r\n"
constexpr int MSG_NO_ERROR = 116;       // "No error NEW"
// The number that caller-formatted reports carry.
constexpr int MSG_CALLER_TEXT = 8000;

}  // namespace zelstr32
