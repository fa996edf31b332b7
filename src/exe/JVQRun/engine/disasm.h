// Text views of compiled code: one line per instruction, driven by the opcode table.
#pragma once

#include <string>
#include <vector>

#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/value.h"

namespace jvq {

// Names of the function being compiled, for the comments of AREF/ASET and TREF/TSET lines:
// argument n and local n (empty when unknown).
struct DisasmNames {
  std::vector<std::string> args;
  std::vector<std::string> temps;
};

// Writes the instruction at `offset` of function `fn`; returns its length (1 for an unknown code
// or an instruction cut short by the end of the code).
int Disassemble(const DisasmNames *names, Stream *s, JVQValue fn, uint32_t offset);
void DisassembleFunction(const DisasmNames *names, Stream *s, JVQValue fn);

}  // namespace jvq

namespace jvq {

// Symbol lines: "%-15s " name, "%-11s " kind label, "%-10s value: " of "(type)", the value in
// full form, then the list of a pair value and the signature of a method or extern.
// read-bodies loads a body that is still on disk first. Returns the symbol (it may have moved).
JVQValue DumpSymbol(Stream *s, JVQValue symbol, bool readBodies);
// A symbol line for each symbol of the dictionary in chain order; after a class its base and the
// dumps of its member and function dictionaries.
void DumpSymbols(Stream *s, JVQValue dict, bool readBodies);

}  // namespace jvq
