// The embedding interface: native code reads and writes the scripts' global variables by name
// and runs statements; the same entry points make up the hook table (jvqhook.h) that a script
// hands to a library it loads.
//
// Only globals of "$sym" are reachable (names compare without regard to case). A vector counts
// as an integer array when its element 0 is a number and as a string array when it is a string.
// Readers never report; writers trace "%s:%d error %d\n" under the failure category and report
// through the error output, then answer the message number (0 for success).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/jvqhook.h"

namespace jvq {

// Type codes of sl_vartype.
constexpr int32_t VT_UNKNOWN = 0, VT_NUMBER = 1, VT_STRING = 2, VT_INT_ARRAY = 17, VT_STRING_ARRAY = 18;

int32_t sl_getvar_int(const char *name);
int32_t sl_getxvar_int(const char *name, int32_t index);
// Copies: nothing the caller keeps points into the script heap.
std::string GetVarStr(const char *name);
std::string GetXVarStr(const char *name, int32_t index);
int32_t sl_setvar_int(const char *name, int32_t value);
int32_t sl_setxvar_int(const char *name, int32_t index, int32_t value);
// length 0: the text up to its terminator; a length beyond the terminator copies the text only.
int32_t sl_setvar_str(const char *name, const char *text, int32_t length);
int32_t sl_setxvar_str(const char *name, int32_t index, const char *text, int32_t length);
int32_t sl_vartype(const char *name);
// 1 when the name is unknown (nothing reported), else sets or clears the advise mark and gives 0.
int32_t sl_setadvise(const char *name, int32_t on);

// The statement runner of the hook table: 1 ran, 0 a run-time error stopped it, -1 a compile
// error or no compiler (the compiler installs it).
using StatementRunner = int (*)(const char *text);
void SetStatementRunner(StatementRunner run);
int32_t RunStatement(const char *text);

// The engine's hook table.
const JVQHookTable *HookTable();

// ---- conventions of the system library (sl_ built-ins) ---------------------------------------

// Reports message id for the built-in `function`: the trace line "%s:%d error %d\n" under the
// failure category, then the message through the error output. Returns id.
int32_t SlError(const char *function, int position, int id, ...);
int32_t SlErrorV(const char *function, int position, int id, va_list args);

// While one lives, reports are traced but never shown in a box (the box mode of the error
// output acts as "formatted only"): used while serving other programs, whose errors must not
// open a message box on this screen.
class TraceOnlyReports {
 public:
  TraceOnlyReports();
  ~TraceOnlyReports();
  TraceOnlyReports(const TraceOnlyReports &) = delete;
  TraceOnlyReports &operator=(const TraceOnlyReports &) = delete;
};
bool ReportsTraceOnly();

// A script function called from native code with integers and texts (the callback convention:
// a script-side function named by the program, run through JVQExecute).
struct ScriptArg {
  ScriptArg(int32_t n) : number(n) {}
  ScriptArg(const char *t) : isText(true), text(t ? t : "") {}
  ScriptArg(std::string t) : isText(true), text(std::move(t)) {}
  bool isText = false;
  int32_t number = 0;
  std::string text;
};
struct ScriptResult {
  bool ran = false;     // the function was found and returned
  int tag = 0;          // the result value's type
  int32_t number = 0;   // its value when a number
  std::string text;     // its text when a string
};
ScriptResult CallScriptFunction(const char *name, const std::vector<ScriptArg> &args);

}  // namespace jvq
