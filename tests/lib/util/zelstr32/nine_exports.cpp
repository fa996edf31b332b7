// A strings library that lacks one of the ten exports (OutErrorStrDLL@16): modules must not use it.
#include <cstdarg>

// Plain names in the object; the shared export map gives each its byte count as its version.
#define EXPORT(decorated) __attribute__((visibility("default")))

extern "C" {
int GetStringResourceDLL(int, char *, int) EXPORT("GetStringResourceDLL@12");
int OutErrorDLL(int, int, va_list) EXPORT("OutErrorDLL@12");
int GetLastErrorDLL(char *, int) EXPORT("GetLastErrorDLL@8");
int SetLastErrorDLL(int) EXPORT("SetLastErrorDLL@4");
int GetAltRetvalDLL() EXPORT("GetAltRetvalDLL@0");
int SetAltRetvalDLL(int) EXPORT("SetAltRetvalDLL@4");
int GetDebugModeDLL() EXPORT("GetDebugModeDLL@0");
int SetDebugModeDLL(int) EXPORT("SetDebugModeDLL@4");
int SetTraceRouteDLL(int, int, int, int, const char *) EXPORT("SetTraceRouteDLL@20");

int GetStringResourceDLL(int, char *buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 1;
}
int OutErrorDLL(int, int id, va_list) { return id; }
int GetLastErrorDLL(char *, int) { return 4242; }
int SetLastErrorDLL(int n) { return n; }
int GetAltRetvalDLL() { return 4242; }
int SetAltRetvalDLL(int v) { return v; }
int GetDebugModeDLL() { return 4242; }
int SetDebugModeDLL(int v) { return v; }
int SetTraceRouteDLL(int, int, int, int, const char *) { return 1; }
}
