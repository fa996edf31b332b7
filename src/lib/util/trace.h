// The trace facility: printf-style diagnostic lines, written only when a route is set and the
// line's category has a bit in the mask. Lines go to the debug monitor, to standard error and to
// a log file, optionally after a local timestamp. Every module and process serialises its lines
// through one cross-process lock, so lines appended to one log never interleave.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/types.h"

// Categories (the mask). A line is written when its category shares a bit with the mask.
constexpr int TRACE_COMM = 0x3;  // 0x1 received data, 0x2 sent data
constexpr int TRACE_RECV = 0x1;
constexpr int TRACE_SEND = 0x2;
constexpr int TRACE_DIALOG = 0x4;
constexpr int TRACE_LOGIN = 0x8;
constexpr int TRACE_INFO = 0x10;
constexpr int TRACE_FAIL = 0x40;
constexpr int TRACE_VIDEO = 0x80;
constexpr int TRACE_KEYBOARD = 0x300;  // 0x100 key maps, 0x200 key input
constexpr int TRACE_KEYMAP = 0x100;
constexpr int TRACE_KEYINPUT = 0x200;
constexpr int TRACE_MOUSE = 0x400;
constexpr int TRACE_CONN = 0x800;
constexpr int TRACE_CAPTURE = 0x1000;
constexpr int TRACE_PRINT = 0x2000;
constexpr int TRACE_SSH = 0x4000;
constexpr int TRACE_3270 = 0x188000;
constexpr int TRACE_WINDOW = 0x40000;
constexpr int TRACE_MACRO = 0x200000;
constexpr int TRACE_SCRIPT = 0x10000000;
constexpr int TRACE_DRIVER = 0x20000000;
constexpr int TRACE_TEMP = 0x40000000;
constexpr int TRACE_ALL = 0x7FFFFFFF;

// Routes.
constexpr int TRACE_ROUTE_MONITOR = 0x1;   // the debug monitor (a private local socket)
constexpr int TRACE_ROUTE_STDERR = 0x2;    // standard error
constexpr int TRACE_ROUTE_FILE = 0x4;      // the log file
constexpr int TRACE_ROUTE_DEBUGGER = 0x8;  // the same sink as TRACE_ROUTE_STDERR
constexpr int TRACE_ROUTE_SINK = 0x40;     // the in-process monitor hook

// Log file name that "-debugroute" with the file route chooses when none follows.
constexpr const char *TRACE_DEFAULT_LOG = "brelvon.log";

// The settings of this module's trace facility. Route and mask are atomics because any thread
// tests them before it formats; the rest is changed rarely, by the owner of the setting, and the
// line state is touched only under the trace lock.
struct TraceState {
  std::atomic<int> route{0};
  std::atomic<int> mask{0};
  std::string logFileName;  // empty: no log file
  bool hasLogFileName = false;
  FILE *logFile = nullptr;
  bool timestamps = true;
  bool milliseconds = false;
  bool atLineStart = true;
  char timestampText[100] = {};
};

// This module's trace settings.
TraceState &traceState();

// The main call: formats with the C library's printf rules and writes the line when the route is
// set and the category is enabled. Arguments are not evaluated otherwise. Always returns 0.
int TraceLog(int category, const char *format, ...) __attribute__((format(printf, 2, 3)));
int TraceLogNoLock(int category, const char *format, ...) __attribute__((format(printf, 2, 3)));
int TraceLogDriver(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TraceV(int category, const char *format, va_list args, bool lock);
void TraceVLocked(int category, const char *format, va_list args);
void TraceVNoLock(int category, const char *format, va_list args);
// Writes a ready text to every route that is set, whatever the mask.
void TracePuts(const char *text);
// The line writer behind all of the above.
void TraceWrite(const char *text, bool lock);

// Logging callback for the SSH library (its callback shape); writes the text under TRACE_SSH.
void TraceSshLog(int priority, const char *function, const char *text, void *userdata);

// Hex dumps: 16 bytes a line, upper-case hex and a character column (optionally the EBCDIC view).
void TraceDump(int category, const char *title, const void *data, int length);
void TraceDumpEbcdic(int category, const char *title, const void *data, int length);
void TraceHexDump(int category, const char *title, const void *data, int length, bool ebcdic, bool offsets);
// The character the EBCDIC view shows for a byte (code page 037, printable ASCII only).
char TraceEbcdicView(unsigned char byte);

// Stack dumps ("Stack Dump:" then "  %d %s 0x%x" per frame). With a function name, mode 0 writes
// the dump only when that function is not on the stack, any other mode only when it is.
void TraceStackDump(int category, int frames, int skip);
void TraceStackDumpEx(int category, int frames, int skip, const char *function, int mode);

int TraceSetRoute(int route);
int TraceGetRoute();
int TraceSetMask(int mask);
int TraceGetMask();
void TraceSetFile(const char *path);
// The log file name, or null when none is set.
const char *TraceGetFile();
int TraceSetTimestamps(int on);
int TraceGetTimestamps();
int TraceSetMilliseconds(int on);
int TraceMonitorOn(void *, void *, void *, void *);
int TraceMonitorOff();
void TraceCloseFile();
int TraceDeleteFile();
int TraceFileWrite(const void *data, int length, bool flush);
// Takes and releases the cross-process trace lock, for a caller that writes several pieces as one.
void TraceLock();
void TraceUnlock();
// The current time (seconds since 1970 UTC, microseconds at millisecond resolution). Returns 0.
int TraceGetTime(struct timeval *out);
// Formats the timestamp of now into the state's timestamp text and returns it.
const char *TraceTimestamp();
// Takes "-debugmask" and "-debugroute" (with their values and a log file name) out of argv.
void TraceParseArgs(int &argc, char **argv);
// Parses one option value: a C integer, else a comma list of keywords (mask or route words).
int TraceParseMaskValue(const char *value);
int TraceParseRouteValue(const char *value);
// Sends one text to the debug monitor; the kind is not used.
void RunDebugMonitor(int kind, const char *text, int length);
