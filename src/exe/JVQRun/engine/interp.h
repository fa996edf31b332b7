// The byte-code machine: an accumulator machine over the value stack.
//
// Calling convention: a call pushes the callee value, the hidden `this` (an object for a member
// call, undefined otherwise), then the arguments left to right; the last argument is still in the
// accumulator when CALL runs, and CALL pushes it. argc counts `this` and the arguments. Natives and
// built-ins find cell 0 = the last argument, cell argc-1 = `this`, cell argc = the callee; they pop
// argc cells and leave their result in the accumulator; the interpreter pops the callee cell.
//
// Frame of a compiled function, cells from the frame pointer:
//   0            return offset in the caller's code, or -1 when the caller is native code
//   1            the caller's frame, as (stack top - frame pointer) / 8
//   2            argc
//   3 .. argc+1  the arguments, the last one in cell 3 (argument n = cell 3 + n)
//   argc+2       this
//   argc+3       the callee function value
//   -1, -2, ...  locals made by TSPACE; local i is cell -1 - i
// Saved positions are number cells holding offsets, since a collection may move any record,
// code included.
//
// Errors: RuntimeError reports the message and throws ScriptError; it unwinds to the innermost
// native entry (JVQExecute, or the loader and the other outer entries, which catch and fail).
// Each kind of nested entry (JVQExecute called from inside a running script, and the interpreter
// loop entered from inside a running script) goes at most kMaxNestedEntries deep; a deeper entry
// is the runtime error 4515.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "exe/JVQRun/engine/value.h"

namespace jvq {

constexpr int kMaxNestedEntries = 8;

// Thrown by RuntimeError; `id` is the message number (0 for an abort through b_abort).
struct ScriptError {
  int id;
};

using InternalFn = void (*)(int argc);

struct SavedEntry {
  JVQValue func;  // the function that was running (a collector root)
  uint32_t pcOff = 0;
  uint32_t insnOff = 0;
};

struct Registers {
  JVQValue stack[kStackCells];
  JVQValue *sp = nullptr;     // stack top cell (cell 0); the stack grows down
  JVQValue *fp = nullptr;     // frame pointer
  JVQValue *top = nullptr;    // one past the highest cell
  JVQValue acc;
  JVQValue curFunc;           // tag function while one runs, else undefined
  const uint8_t *codeStart = nullptr;
  uint32_t pcOff = 0;         // kept current before anything that may collect or fail
  uint32_t insnOff = 0;       // offset of the instruction being executed
  bool singleStep = false;
  int abortCode = 0;
  int outerAbortCode = 0;     // the code an abort ended the outermost entry with, until taken
  int entryDepth = 0;         // active native entries that catch runtime errors
  int keptCells = 0;          // cells pushed above the pending call's cells while an error is reported
  SavedEntry execNest[kMaxNestedEntries];
  int execDepth = 0;
  SavedEntry interpNest[kMaxNestedEntries];
  int interpDepth = 0;
};
extern Registers R;

inline bool Running() { return R.curFunc.tag == T_FUNCTION; }
// Re-derives the code start from the running function (after a collection moved it).
void ReloadCode();

// Stack primitives. Push checks the low end (4515).
[[noreturn]] void StackOverflow();
inline void Push(JVQValue v) {
  if (R.sp <= R.stack) StackOverflow();
  *--R.sp = v;
}
inline JVQValue Pop() { return *R.sp++; }
inline JVQValue &Cell(int n) { return R.sp[n]; }
inline void Drop(int n) { R.sp += n; }
// Raises 4515 unless n more cells fit.
inline void CheckRoom(int n) {
  if (R.sp - R.stack < n) StackOverflow();
}

[[noreturn]] void RuntimeError(int id, ...);
[[noreturn]] void RuntimeErrorV(int id, va_list args);
// 4514 for stack cell `index` (-1: the accumulator): expected the type of tag `expected`.
[[noreturn]] void BadArgument(int index, int expected, const char *function);

// Entry points.
int JVQExecute(int argc, const char *const *argv, int32_t *result, const char *signature);
int RunOuter();
// The abort code that ended the last outermost JVQExecute (which still returns 1 for it), then
// 0 again: lets a runner tell an aborted script from one that ran through.
int TakeAbortCode();
int CallValue(int argc);
void Interpret(int argc);
// Calls a method: cell n is the receiver, cell n-1 the name; as MCALL after its push.
void CallMethod(int argc);

// Runs fn with a live error anchor: a runtime error inside gives false. Used by the outer entries
// that are not JVQExecute (module loads, embedding reads).
bool WithAnchor(const std::function<void()> &fn);

// Advise hook: called after SET stores into an advised symbol.
using AdviseHookFn = void (*)(const char *name);
void SetAdviseHook(AdviseHookFn fn);

// Debugger hooks (the debugger installs them; empty by default).
struct DebugHooks {
  void (*step)(uint32_t pcOff) = nullptr;
  void (*breakpoint)() = nullptr;
  void (*stackTrace)() = nullptr;  // replaces the built-in stack trace when set
  void (*watch)(JVQValue symbol) = nullptr;  // a watched symbol was reached (else breakpoint)
};
DebugHooks &Debugger();

// Property handlers, selected by an object's handler number (row 0 none, 1 COM, 2 form objects).
struct PropertyHandler {
  JVQValue *(*get)(uint32_t instance, JVQValue key) = nullptr;   // PREF form
  int (*getv)(uint32_t instance, JVQValue *acc) = nullptr;       // VREF form
  int (*set)(uint32_t instance, JVQValue key, JVQValue *acc) = nullptr;
  int (*call)(uint32_t instance, int argc) = nullptr;
  void (*attach)(uint32_t instance, int32_t handle) = nullptr;
};
constexpr int kPropertyHandlers = 3;
PropertyHandler &PropertyHandlerRow(int row);

// Writes the current script call chain to stderr.
void WriteStackTrace();

}  // namespace jvq
