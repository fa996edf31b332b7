// Script values and the script heap.
//
// A value is an 8-byte cell: a 32-bit datum and an 8-bit tag. Scalars (numbers, the undefined and
// null values) live in the datum. Every other value names a record of the script heap by its
// 32-bit offset from the start of one reserved heap region, so a datum never holds a native
// address: internal natives and resolved built-in entries are indexes into the natives' table
// (natives.h), and stream and library handles are table slots with generations.
//
// Heap records start with an 8-byte header {collector word, record type, flags}; every record
// size is a multiple of 8, so the value cells inside records stay aligned. The layouts:
//
//   string   +8 u32 length, +12 bytes, then room for a terminating zero
//   vector   +8 u32 count, +16 count cells
//   stream   +8 u32 stream-table handle
//   symbol   +8 owner, +16 name, +24 value, +32 next, +40 u8 flags, +41 u8 module number
//   dict     +8 name, +16 owner, +24 first symbol
//   class    +8 name, +16 base, +24 member dict, +32 function dict, +40 u32 member count
//   object   +8 u32 instance word, +12 u32 property-handler number, +16 class, +24 property
//            list, +32 u32 member-cell count (kept in the object so its size never depends on a
//            class record), +40 member cells
//   pair     +8 first, +16 rest
//   float    +8 double
//
// Any allocation may collect; the collector compacts each segment and rewrites every reference it
// reaches (the roots listed in heap.cpp, every cell of the value stack, GcRoot cells). Native code
// must therefore hold heap values in rooted cells, never raw record pointers, across an
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace jvq {

enum Tag : uint8_t {
  T_UNDEF = 0,
  T_NUMBER = 1,
  T_STRING = 2,
  T_VECTOR = 3,
  T_STREAM = 4,
  T_SYMBOL = 5,
  T_FUNCTION = 6,
  T_BUILTIN = 7,
  T_INTERNAL = 8,
  T_DICT = 9,
  T_CLASS = 10,
  T_OBJECT = 11,
  T_CONS = 12,
  T_FLOAT = 13,
  T_NULL = 14,
};

struct JVQValue {
  uint32_t datum = 0;
  uint8_t tag = T_UNDEF;
  uint8_t pad[3] = {0, 0, 0};

  static JVQValue make(uint8_t t, uint32_t d) {
    JVQValue v;
    v.tag = t;
    v.datum = d;
    return v;
  }
  static JVQValue number(int32_t n) { return make(T_NUMBER, static_cast<uint32_t>(n)); }
  static JVQValue undef() { return JVQValue{}; }
  static JVQValue null() { return make(T_NULL, 0); }
  int32_t num() const { return static_cast<int32_t>(datum); }
  bool isNum() const { return tag == T_NUMBER; }
};
static_assert(sizeof(JVQValue) == 8);

// Values that point into the heap (function and built-in values point at vector records).
inline bool IsReference(uint8_t tag) {
  switch (tag) {
    case T_STRING: case T_VECTOR: case T_STREAM: case T_SYMBOL: case T_FUNCTION: case T_BUILTIN:
    case T_DICT: case T_CLASS: case T_OBJECT: case T_CONS: case T_FLOAT:
      return true;
    default:
      return false;
  }
}
// The record type a reference tag points at.
inline uint8_t RecordTypeOf(uint8_t tag) {
  return (tag == T_FUNCTION || tag == T_BUILTIN) ? static_cast<uint8_t>(T_VECTOR) : tag;
}
// False for undefined and the number 0; every other value is true.
inline bool IsTrue(JVQValue v) { return !(v.tag == T_UNDEF || (v.tag == T_NUMBER && v.datum == 0)); }

// Symbol flags.
constexpr uint8_t SYM_KIND_MASK = 0x07;
constexpr uint8_t SYM_INCOMPLETE = 0, SYM_CLASS = 1, SYM_DATA = 2, SYM_STATIC_DATA = 3, SYM_FUNC = 4,
                  SYM_STATIC_FUNC = 5, SYM_METHOD = 6, SYM_EXTERN = 7;
constexpr uint8_t SYM_ADVISED = 0x08;
constexpr uint8_t SYM_ONDISK = 0x20;
constexpr uint8_t SYM_WATCHED = 0x40;

// Record header and layouts (offsets above).
struct RecHeader {
  uint32_t gc;
  uint8_t type;
  uint8_t flags;
  uint16_t pad;
};
struct StringRec {
  RecHeader h;
  uint32_t length;
  char text[4];
  // The characters run past the declared four (the record is sized for its length): index them
  // through a pointer from the record's start, not through the array, so bounds checks hold.
  char *chars() { return reinterpret_cast<char *>(this) + offsetof(StringRec, text); }
};
struct VectorRec {
  RecHeader h;
  uint32_t count;
  uint32_t pad;
  JVQValue cell[1];
};
struct StreamRec {
  RecHeader h;
  uint32_t handle;
  uint32_t pad;
};
struct SymbolRec {
  RecHeader h;
  JVQValue owner, name, value, next;
  uint8_t flags, module;
  uint8_t pad[6];
};
struct DictRec {
  RecHeader h;
  JVQValue name, owner, first;
};
struct ClassRec {
  RecHeader h;
  JVQValue name, base, mdict, fdict;
  uint32_t count;
  uint32_t pad;
};
struct ObjectRec {
  RecHeader h;
  uint32_t instance;
  uint32_t handler;
  JVQValue cls, plist;
  uint32_t ncells;
  uint32_t pad;
  JVQValue member[1];
};
struct ConsRec {
  RecHeader h;
  JVQValue first, rest;
};
struct FloatRec {
  RecHeader h;
  double value;
};
static_assert(offsetof(StringRec, text) == 12 && offsetof(VectorRec, cell) == 16);
static_assert(sizeof(SymbolRec) == 48 && sizeof(DictRec) == 32 && sizeof(ClassRec) == 48);
static_assert(offsetof(ObjectRec, member) == 40 && sizeof(ConsRec) == 24 && sizeof(FloatRec) == 16);

// ---- the heap -------------------------------------------------------------------------------

// Base address of the heap region; record offsets are relative to it (offset 0 is no record).
extern char *g_heapBase;
template <typename R>
inline R *Rec(uint32_t off) {
  return reinterpret_cast<R *>(g_heapBase + off);
}
template <typename R>
inline R *Rec(JVQValue v) {
  return Rec<R>(v.datum);
}

// Heap statistics for tests and benchmarks.
struct HeapStats {
  size_t segments = 0;
  size_t reserved = 0;   // bytes of all segments
  size_t used = 0;       // bytes in records
  size_t collections = 0;
  size_t lastLive = 0;   // bytes live after the last collection
};
HeapStats GetHeapStats();
// When set, the duration of every collection in milliseconds is appended (benchmarks).
void RecordPauses(std::vector<double> *log);

// A rooted cell for native code: registered with the collector for its lifetime, so the value it
// holds stays alive and its datum follows a moving record. Scopes nest in LIFO order.
class GcRoot {
 public:
  explicit GcRoot(JVQValue v = JVQValue{});
  ~GcRoot();
  GcRoot(const GcRoot &) = delete;
  GcRoot &operator=(const GcRoot &) = delete;
  JVQValue v;
};

// Called after a collection for every freed object that had a property handler, with its
// handler number and instance word (the outside thing may release what only that object held).
// The hook must not allocate on the script heap.
using ObjectReleaseHook = void (*)(uint32_t handler, uint32_t instance);
void SetObjectReleaseHook(ObjectReleaseHook hook);

uint32_t AllocBlock(uint8_t type, uint32_t size);
// True when off is the start of a record in use (a slow walk; for checking values from natives).
bool HeapHoldsRecord(uint32_t off);
void GarbageCollect();
uint32_t BlockSize(uint32_t off);

JVQValue NewString(uint32_t length);
JVQValue NewCString(const char *text);
JVQValue NewStringOf(std::string_view text);
// A counted text whose 32-bit length word may carry a flag in its top bit (ignored).
JVQValue NewCountedString(const void *counted);
JVQValue NewVector(uint32_t count);
JVQValue NewCons(JVQValue first, JVQValue rest);
JVQValue NewFloat(double d);
JVQValue NewStream(uint32_t streamHandle);
JVQValue NewDictionary(JVQValue owner, JVQValue name);
JVQValue NewClass(JVQValue name, JVQValue base);
JVQValue NewObject(JVQValue cls);

// Terminated text of a string value (the zero is written at the end of the record).
const char *StrText(JVQValue s);
inline uint32_t StrLen(JVQValue s) { return Rec<StringRec>(s)->length; }
inline std::string_view StrView(JVQValue s) { return {Rec<StringRec>(s)->text, Rec<StringRec>(s)->length}; }
inline JVQValue *VecCell(JVQValue v, uint32_t i) { return &Rec<VectorRec>(v)->cell[i]; }
inline uint32_t VecCount(JVQValue v) { return Rec<VectorRec>(v)->count; }
inline double FloatOf(JVQValue v) { return Rec<FloatRec>(v)->value; }

// ---- dictionaries and lists ------------------------------------------------------------------

// First symbol of the chain whose name equals `name` without regard to letter case.
JVQValue DictFind(JVQValue dict, std::string_view name);
JVQValue DictIntern(JVQValue dict, std::string_view name, uint8_t flags);
// A new symbol at the head of the chain, without looking for an older one (for callers that keep
// an index of the dictionary).
JVQValue DictAdd(JVQValue dict, std::string_view name, uint8_t flags);
void DictRemove(JVQValue dict, std::string_view name);

// Value cell of the pair whose key equals `key`, or null. The pointer is valid until the next
// allocation.
JVQValue *PropListGet(JVQValue list, JVQValue key);
void PropListSet(JVQValue list, JVQValue key, JVQValue value);
JVQValue *PropListNth(JVQValue list, int32_t n);
int32_t ListLength(JVQValue list);

// Handle list: number → value. A registered value stays alive until its owner releases it.
int32_t RegisterHandle(JVQValue v);
bool ReleaseHandle(int32_t handle);
JVQValue *HandleValue(int32_t handle);

// ---- comparison ------------------------------------------------------------------------------

int ValuesEqual(JVQValue a, JVQValue b);
// Sign orders a against b: numbers and floats by their true order (no wrapping, no truncation),
// strings by CompareStrings. Other pairs raise 4514 for the stack top.
int CompareValues(JVQValue a, JVQValue b);
int CompareStrings(JVQValue a, JVQValue b);
// "undefined", "number", ... for tags 0 to 14, "(%d)" otherwise.
std::string TypeName(int tag);
const char *TypeNameStatic(int tag);

// ---- memory for the engine's own tables (outside the heap) ------------------------------------

// Zeroed blocks; a failed request writes its message to "stderr" and gives null.
void *InterpAlloc(size_t size);
void *CompilerAlloc(size_t size);
// Keeps the contents, zeroes the grown part (the old size is the caller's).
void *CompilerRealloc(void *block, size_t oldSize, size_t size);
void CompilerFree(void *block);

// ---- value stack and roots -------------------------------------------------------------------

constexpr int kStackCells = 500;

// The engine's root values outside the heap.
struct Roots {
  JVQValue sym;            // "$sym"
  JVQValue cls;            // "$class"
  JVQValue streams[4];     // stdin, stdout, stderr, stdmem
  JVQValue handleList;     // property list handle number -> value
  JVQValue handleCounter;  // number
  JVQValue builtinHeld;    // the value the built-in caller holds
};
extern Roots g_roots;

// Heap lifetime (called by JVQInit and JVQTerm). False when the region cannot be reserved.
bool HeapInit();
void HeapTerm();
bool HeapReady();
// Marks the current position; collections always see every root. Used by the compiler to add
// the cells of its compile contexts.
using RootVisitor = void (*)(void (*visit)(JVQValue *cell));
void AddRootProvider(RootVisitor provider);
void RemoveRootProvider(RootVisitor provider);

}  // namespace jvq
