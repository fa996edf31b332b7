// The line-command debugger. Commands arrive one line at a time through _JVQDebug and the DDE
// service's Debugger topic (their output collected in "stdmem"), or at a stop (a breakpoint or
// a single step) from the debugger console, when the program has one.
//
// A program without a console never waits at a stop: the stop writes one trace line and the
// script runs on with the step count -1 (the first engines prompted on standard error and read a
// console that always answered an empty line, so a stop hung the program).
#pragma once

#include <cstdint>
#include <string>

#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/value.h"

namespace jvq {

// Runs one command, writing its output to the stream: 1 to read further commands, 0 to resume.
int DebuggerCommand(Stream *s, const char *line);
// The text a command writes, as _JVQDebug returns it (reset "stdmem", run, read it back).
// Empty when "stdmem" overflowed. Commands never nest: a command asked for while one runs
// (a DDE request arriving during a stop) gives false.
bool DebuggerCommandText(const char *line, std::string *out);

void StepHook(uint32_t pc);
// Called for a watched symbol (with it), for BPT and for an error unwinding while stepping
// (with an undefined value).
void BreakpointStop(JVQValue symbol);
// "Stack Trace:" and one line per frame up to the native entry; with-pending-call also shows a
// CALL being made as if its frame existed.
void DebuggerStackTrace(Stream *s, bool withPendingCall);

// A console for stops: reads one command line, false at its end. None by default.
using DebuggerConsole = bool (*)(std::string *line);
void SetDebuggerConsole(DebuggerConsole console);

// State, for tests.
int DebuggerStepCount();
void DebuggerReset();

}  // namespace jvq
