// The run engine's own built-in tables, entered into the built-in registry by JVQInit. Each
// family keeps its rows in its own file; registering a family that is already present does
// nothing, so a second JVQInit (or a test that registers its own rows first) is harmless.
#pragma once

#include <cstddef>

namespace jvq {

// Characters, strings, numbers as text, globals, arguments, heap blocks, loading, aborting and
// collecting (core_builtins.cpp).
void RegisterCoreBuiltins();
// The trace built-ins (trace_builtins.cpp).
void RegisterTraceBuiltins();
// The variable accessors of the embedding interface and the hook library binding (embed.cpp).
void RegisterEmbedBuiltins();
// _JVQDebug (debugger.cpp); also installs the debugger's hooks into the interpreter.
void RegisterDebuggerBuiltins();
// The DDE client and service built-ins (dde_builtins.cpp).
void RegisterDdeBuiltins();

// The number of argument words of the built-in call being made now (the caller sets it just
// before it enters the function): what a varargs built-in was actually given.
int CurrentBuiltinArgCount();

// The length of a text argument of the built-in call being made now, given the address the
// built-in received: the script string's own length, NUL bytes included. Any other address
// gives its strlen.
size_t CurrentBuiltinTextLength(const char *text);

}  // namespace jvq
