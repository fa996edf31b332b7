// Built-ins: plain native functions called with machine words converted from script values by
// the letters of a signature string.
//
// A built-in value (tag 7) is a vector of three cells: 0 the signature, 1 the entry (an internal
// of the natives' table once resolved; before that a string naming the registry entry, an
// internal 0, or an ExternDescriptor vector), 2 the script name used in every message.
//
// Signature: character 0 the convention ('p' callee pops, otherwise caller pops; both are the
// same call here), character 1 the result letter, then one letter per parameter:
//   i, l  integer                 y  zero or more integers (the letter repeats)
//   S, s  text (copied into the call's 16 KB string area)
//   m     result: text released with free after the copy
//   b     result: counted buffer {u32 length, bytes}; bit 31 of the length: free it after
//   d     double (two words)      f  float (one word)
//   V     argument: the address of the argument's cell; result: a value copied in
//   o     the instance word of the `this` object (always refused here: 4543)
//   x     void
//
// The registry of run-engine built-ins replaces the program resource of the original table:
// rows {name, entry, kinds}. Kinds is the entry's own C type in letters, result first, from the
// set i (int32), S (const char *, also for m and b results), d (double), f (float), V (JVQValue *)
// and x (void). A script signature whose letters do not fit the row is refused at binding (4520).
// Lookup: a name beginning with "_" is searched as "b" + name ("_chr" finds b_chr); names compare
// on at most 32 characters; the first matching row wins.
//
// Extern descriptors (vector of 4): 0 library name, 1 entry name (string) or ordinal (number),
// 2 linkage kind (1 library, 2 class method), 3 resolved entry (internal, 0 until resolved).
// Libraries load through the platform loader only (installation folder or an absolute path) and
// stay loaded for the life of the process; calls go through libffi with one prepared interface
// per signature.
#pragma once

#include <cstdint>

#include "exe/JVQRun/engine/value.h"

namespace jvq {

constexpr int kMaxFilledWords = 30;
constexpr int kMaxPassedWords = 15;
constexpr int kStringArea = 16384;

struct BuiltinRow {
  const char *name;
  void *entry;
  const char *kinds;
};

// Adds rows to the registry (each library of built-ins adds its table once at start-up). The
// rows must outlive the engine.
void RegisterBuiltins(const BuiltinRow *rows, int count);
void ClearBuiltinRegistry();
const BuiltinRow *BuiltinLookupRow(const char *name);
void *BuiltinLookup(const char *name);
void ReleaseBuiltinTable();

void CallBuiltin(int argc);

struct LinkageHandler {
  void *(*load)(const char *module) = nullptr;
  void *(*resolve)(void *handle, const char *entry, int ordinal) = nullptr;
  void (*release)(void *handle) = nullptr;
  int acceptsObjects = 0;
};
int SetLinkageHandler(int kind, const LinkageHandler &h);
void InstallLibraryLinkage();
void LinkageReset();

// Builds a built-in value (for the compiler and tests): signature, entry cell, name.
JVQValue NewBuiltin(const char *signature, JVQValue entry, const char *name);

}  // namespace jvq
