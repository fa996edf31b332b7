// The natives' table and the internal natives.
//
// An internal value (tag 8) holds an index into this table (plus one; 0 is no entry), never an
// address. Rows are internal natives (a function over the value stack) or resolved built-in
// entries (an address and the description the built-in caller needs). Rows are never removed,
// so an index stays valid for the life of the engine.
#pragma once

#include <cstdint>
#include <string>

#include "exe/JVQRun/engine/interp.h"

namespace jvq {

struct NativeEntry {
  std::string name;
  InternalFn fn = nullptr;      // internal native
  void *address = nullptr;      // resolved built-in entry
  const void *detail = nullptr; // the built-in caller's description of the entry
};

uint32_t AddNative(const NativeEntry &e);
const NativeEntry *NativeAt(uint32_t datum);
void NativesReset();

// Enters name in "$sym" as a static function whose value is an internal of fn.
void DefineInternal(const char *name, InternalFn fn);
void DefineAllInternals();

// Library handles of "_LoadLibrary": slot and generation in one number, so a freed handle finds
// nothing. 0 is no handle.
int32_t LibraryHandleOpen(const char *name);
bool LibraryHandleFree(int32_t handle);
void *LibraryHandleModule(int32_t handle);
void LibraryHandlesReset();

// Argument count check of the natives: exactly n arguments (argc - 1), else 4500 or 4501.
void NeedArgs(int argc, int n);

}  // namespace jvq
