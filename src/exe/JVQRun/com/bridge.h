// The COM bridge for scripts: objects created by class name, their classes' type information
// read into member tables, members called by name with signature-lettered argument words, and
// property reads and writes.
//
// Scripts never hold a record's address: an object is a handle made of its slot in the bridge's
// table and the slot's generation (bits 20 to 30). A handle of a deleted object names a slot
// whose generation moved on, so it resolves to nothing and every use of it fails; deleting it
// again is refused, never a second release.
//
// Signature letters: i a 32-bit integer, s a text (the word points to it), d an object (the word
// is a handle), x nothing. A member signature is the result letter and one letter per parameter.
//
// Everything runs on the user-interface thread and takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ctl/typeinfo.h"

namespace jvqcom {

using COMHandle = uint32_t;

// Result kinds of calls.
enum : int {
  kResultRaw = 0,      // what a direct call returned (its count of arguments when none was made)
  kResultNothing = 1,
  kResultInteger = 2,
  kResultText = 3,
  kResultFailed = 4,
  kResultObject = 5,   // a new dispatch object (the bridge's handle)
  kResultNotMade = 6,  // the call's temporary copies could not be made: no call
};

// Member rows of a class read from its type information.
constexpr DWORD kRoleMethod = 0x1000000, kRoleConstructor = 0x2000000, kRoleDestructor = 0x4000000;
constexpr DWORD kRoleTextVariable = 0x1B0000, kRoleVariable = 0x170000;
struct COMMember {
  std::string name;
  DWORD role = 0;
  std::string signature;  // functions only
  DISPID id = DISPID_UNKNOWN;
  std::vector<VARTYPE> types;  // functions: result, then one per parameter; variables: the type
  bool get = false, put = false;
  int vtableOffset = 0;
  GUID iid{};
  bool variable = false;
};

// The type information read once for a class name.
struct COMTypeInfo {
  std::string name;
  std::vector<COMMember> members;
  bool read = false;
  std::vector<GUID> iids;
  std::vector<int> kinds;    // type kind of each interface (TKIND_DISPATCH: a dispatch interface)
  std::vector<bool> source;  // the interface is an event interface
  // Rows found by lower-cased name: to call, to read, to write (-1: none).
  mutable std::unordered_map<std::string, std::array<int, 3>> lookups;
};

// The letter of a member type: x for empty, null and void; s for the text types; d for an
// interface; i for every other type (also every type above 31).
char SignatureLetterOfVT(VARTYPE vt);

// Creates an object: with type information when the class's library is registered at version 6
// and this class name was not read before, else a dispatch object. A class that cannot be
// created still gives an object, one that holds no pointer (every call on it fails). 0 only for
// an empty name.
COMHandle COMObjectCreate(const char *className);
// Releases the object's interfaces and frees its record: 0, or -1 for a handle that is no live
// object.
int COMObjectDelete(COMHandle h);
bool IsCOMObject(COMHandle h);
// True for an object made without type information.
bool IsCOMDispatchObject(COMHandle h);
// The type information an object was made with (null for a dispatch object).
const COMTypeInfo *COMObjectTypeInfo(COMHandle h);
// The member's signature: none (null) for a dispatch object or a name its table lacks.
const char *COMMemberSignature(COMHandle h, const char *name);
// A new dispatch object around the pointer (a new reference is taken). A result object is
// released by COMReleaseResult when the script value holding it goes.
COMHandle COMWrapDispatch(IDispatch *d, bool result);
// Releases a result object (an object made by _CreateCOMObject is left alone).
void COMReleaseResult(COMHandle h);
// Releases every object and forgets the type information read (engine shutdown).
void COMBridgeShutdown();
size_t COMLiveObjects();

// Calls a member through the type information (a dispatch object is called late-bound).
intptr_t COMCallMember(COMHandle h, const char *name, const intptr_t *words, const char *signature, int *kind);
// Calls a member by name through the dispatch interface, without member information.
intptr_t COMInvokeLate(COMHandle h, const char *name, const intptr_t *words, const char *signature, int *kind);
// The text of the last text result; valid until the next call.
const char *COMCurrentText();

// A property value: letter i (number), f (float), s (text in the caller's buffer) or d (a new
// result object).
struct COMValue {
  int32_t number = 0;
  double real = 0;
  COMHandle object = 0;
};
int COMGetProperty(COMHandle h, const char *name, char *buffer, int size, COMValue *value, char *letter);
int COMSetPropertyInt(COMHandle h, const char *name, int32_t value);
int COMSetPropertyText(COMHandle h, const char *name, const char *text);

}  // namespace jvqcom
