// Compiled module files ("JV", version 4) and the loader.
//
// All integers little-endian; strings counted (u16 length, then bytes), never terminated.
//
//   header   u16 signature 0x564A ("JV"), u16 version 4, u32 count; then count values
//   value    u8 tag, then by tag:
//     0  undefined     -
//     1  number        i32
//     2  string        u16 length (read signed: 0 or less is empty), bytes
//     3  vector        u16 count, then count values
//     4  stream        -                          (reads as undefined)
//     5  symbol ref    name                       (see below)
//     6  function      as a vector, tagged function
//     7  built-in      as a vector, tagged built-in (cell 0 signature, 1 entry, 2 name)
//     8  internal      u32                        (reads as an unresolved internal: 0)
//     9  dictionary    name, u32 entry count, u32 end offset (absolute), then entries
//                      {name, u32 absolute body offset}; reads as undefined
//    10  class         name value, base name value (string or undefined), i16 member count,
//                      function dictionary record, member dictionary record
//    11  object        -                          (reads as undefined)
//    12  pair          two values
//    13  float         8-byte IEEE 754 double
//    74  class ref     name: the current value of that class's symbol in "$class"
//   symbol body (at a body offset): u8 flags (low 7 bits kept), then one value
//
// A dictionary record outside a class names its target: "$c" the class dictionary, "$s" the
// global one, "$f<class>" and "$m<class>" a class's function and member dictionaries. A symbol
// reference "name" is a global; "name$c", "name$s", "name$f<class>", "name$m<class>" select the
// dictionary after the first "$".
//
// Load modes: 0 lazy (the file stays open, bodies are read on first use); any other value reads
// every body during the load and closes the file; 2 also runs "$Outer" afterwards and lets the
// module replace static functions (the internal natives among them).
//
// Every read is checked: a short read, a count or depth beyond what the file can hold, or an
// offset outside the file makes the load fail cleanly with "Could not read from '%s'"; a lazy body
// that cannot be read is a runtime error (4516 is not used for it: the message names the symbol).
#pragma once

#include <cstdint>
#include <string>

#include "exe/JVQRun/engine/value.h"

namespace jvq {

constexpr uint16_t kModuleSignature = 0x564A;
constexpr uint16_t kModuleVersion = 4;
constexpr int kMaxModules = 9;
// Nesting of vectors, pairs and classes inside one value.
constexpr int kMaxValueDepth = 200;

enum ModuleTag : uint8_t { MT_CLASSREF = 74 };

int JVQLoadModule(const char *path, int mode);
int ReadModuleFile(const char *path, int mode);
// Loads the body of a symbol that is on disk; returns the symbol.
JVQValue readSymbol(JVQValue sym);
JVQValue *DictByTocName(std::string_view name);
JVQValue SymbolByTocName(std::string_view name);
// Closes the module files and resets the module table (engine shutdown and tests).
void ModulesReset();
int ModuleCount();

}  // namespace jvq
