// The binding to the message-strings library ZELSTR32 and the error output of the system. The
// library is loaded by name on first use and its ten exports are resolved all or none; while it
// cannot be bound every call falls back to a small local behaviour, and messages read
// "Error #%d (no strings file)" with their number.
#pragma once

#include <cstdarg>

// Error output modes.
constexpr int OUTERR_BOX = 0;     // a warning box (also what any unknown mode becomes)
constexpr int OUTERR_STDERR = 1;  // a line "Error #%d: %s\r\n" on standard error
constexpr int OUTERR_SILENT = 2;
constexpr int OUTERR_FORMAT = 3;  // formatted only

// 1 bound (or already bound), 0 not. A null name binds "ZELSTR32". The library is loaded from the
// installation folder only.
int LoadStringsDLL(const char *name = nullptr);
// 1 when a bound library was unloaded, 0 when nothing was bound.
int FreeStringsDLL();

// 1 and the text of message id (cut to size-1), else 0 and the fallback text.
int GetStringRes(int id, char *buffer, int size);
// Reports message id, its text a format for the arguments; returns the id.
int OutError(int id, ...);
int OutErrorV(int id, va_list args);
// Reports a caller-formatted message under the number 8000; returns the number.
int OutErrorStr(const char *format, va_list args);
// Stores mode 0-3 (anything else stores 0); returns the previous mode.
int SetOutErrorMode(int mode);
int GetOutErrorMode();
void SetLastErrorCode(int number);
// The last error number; the text goes to buffer (cut to size-1) when one is given.
int GetLastErrorMsg(char *buffer, int size);
int GetAltRetval();
void SetAltRetval(int value);
int GetDebugMode();
void SetDebugMode(int value);
// Hands this module's trace settings to the library for its own traces of error reports.
void SetTraceRoute(int route, int mask, int timestamps, int milliseconds, const char *logFile);
