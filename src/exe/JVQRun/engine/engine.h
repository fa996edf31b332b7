// Engine start-up and shutdown.
//
// JVQInit makes the engine ready: the 500-cell value stack, the heap with its first segment,
// "$sym" and "$class", the internal natives, the standard streams "stdin", "stdout", "stderr" and
// "stdmem", the library linkage for externs and the crash handler. JVQTerm releases all of it.
// Unlike the first form of the engine, JVQInit may be called again after JVQTerm: it starts from
// an empty engine (module table included).
#pragma once

namespace jvq {

int JVQInit();
void JVQTerm();
bool JVQReady();
// Ends the running execution with an abort code (the abort built-in): the innermost JVQExecute
// writes "Interpreter execution aborted: code %d" and returns 1.
[[noreturn]] void AbortExecution(int code);

}  // namespace jvq
