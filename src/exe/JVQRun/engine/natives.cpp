/*
 * Registers the internal functions that scripts call, from float math to formatted tracing, and
 * keeps the tables behind them. A native here finds its arguments on the value stack with the last
 * one in cell 0, checks their number and tags, drops argc cells and leaves its result in R.acc.
 * DefineAllInternals gives each function a row in the native table and stores the row's number in
 * its symbol; NativeAt turns that number back into the row. A second table backs _LoadLibrary and
 * _FreeLibrary, which exchange numeric handles with the script instead of module addresses.
 */
#include "exe/JVQRun/engine/natives.h"

#include <cmath>
#include <vector>

#include "exe/JVQRun/engine/stream.h"
#include "util/runtime.h"
#include "util/trace.h"

namespace jvq {

namespace {
std::vector<NativeEntry> g_natives;

struct LibSlot {
  void *module = nullptr;
  // Changes on each free and stays within 1 to 0x7FFF, which keeps handles positive and nonzero.
  uint16_t gen = 1;
};
std::vector<LibSlot> g_libs;

// Accepts either numeric tag and widens to double; expectTag serves only the error report.
double numberArg(int cell, int expectTag = T_NUMBER) {
  JVQValue v = Cell(cell);
  if (v.tag == T_NUMBER) return v.num();
  if (v.tag == T_FLOAT) return FloatOf(v);
  BadArgument(cell, expectTag, "");
}

// The operand is already a plain double here, so the cells can go before NewFloat allocates.
void finishFloat(int argc, double d) {
  Drop(argc);
  R.acc = NewFloat(d);
}

// The parameter type selects the double overload of functions such as std::sin, so one template
// serves every one-argument math native.
template <double (*F)(double)>
void mathNative(int argc) {
  NeedArgs(argc, 1);
  finishFloat(argc, F(numberArg(0)));
}

void nInteger(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  if (v.tag == T_FLOAT) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. NaN becomes 0 below, and 3e9
    // becomes 2147483647.
    double d = std::trunc(FloatOf(v));
    // Out-of-range floats saturate instead of converting with undefined behaviour.
    int32_t n = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    v = JVQValue::number(n);
  } else if (v.tag != T_NUMBER) {
    BadArgument(0, T_FLOAT, "");
  }
  Drop(argc);
  R.acc = v;
}

void nFloat(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  if (v.tag == T_FLOAT) {
    Drop(argc);
    R.acc = v;
    return;
  }
  if (v.tag != T_NUMBER) BadArgument(0, T_NUMBER, "");
  finishFloat(argc, v.num());
}

void nAbs(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  if (v.tag == T_NUMBER) {
    int32_t n = v.num();
    Drop(argc);
    // INT32_MIN has no positive counterpart in 32 bits, so it is returned unchanged; negating it
    // would overflow.
    R.acc = JVQValue::number(n == INT32_MIN ? n : (n < 0 ? -n : n));
    return;
  }
  if (v.tag != T_FLOAT) BadArgument(0, T_NUMBER, "");
  finishFloat(argc, std::fabs(FloatOf(v)));
}

void nPow(int argc) {
  NeedArgs(argc, 2);
  double x = numberArg(1), y = numberArg(0);
  finishFloat(argc, std::pow(x, y));
}

void nLoadLibrary(int argc) {
  NeedArgs(argc, 1);
  if (Cell(0).tag != T_STRING) BadArgument(0, T_STRING, "");
  std::string name(StrView(Cell(0)));
  int32_t h = LibraryHandleOpen(name.c_str());
  Drop(argc);
  R.acc = JVQValue::number(h);
}

void nFreeLibrary(int argc) {
  NeedArgs(argc, 1);
  if (Cell(0).tag != T_NUMBER) BadArgument(0, T_NUMBER, "");
  LibraryHandleFree(Cell(0).num());
  Drop(argc);
  R.acc = JVQValue{};
}

// Strings give their length, vectors their cell count, objects and pairs the length of their list;
// any other tag gives 0 rather than an error.
void nSizeof(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  int32_t n = 0;
  switch (v.tag) {
    case T_STRING: n = static_cast<int32_t>(StrLen(v)); break;
    case T_VECTOR: n = static_cast<int32_t>(VecCount(v)); break;
    case T_OBJECT: n = ListLength(Rec<ObjectRec>(v)->plist); break;
    case T_CONS: n = ListLength(v); break;
    default: break;
  }
  Drop(argc);
  R.acc = JVQValue::number(n);
}

void nPropname(int argc) {
  NeedArgs(argc, 2);
  if (Cell(1).tag != T_NUMBER) BadArgument(1, T_NUMBER, "");
  JVQValue x = Cell(0);
  JVQValue list;
  if (x.tag == T_OBJECT) list = Rec<ObjectRec>(x)->plist;
  else if (x.tag == T_CONS) list = x;
  else BadArgument(0, T_OBJECT, "");
  JVQValue *key = PropListNth(list, Cell(1).num());
  // The key is copied out of the list while the argument still sits on the stack; an index without
  // a key gives undefined.
  JVQValue result = key ? *key : JVQValue{};
  Drop(argc);
  R.acc = result;
}

void nSetPropHandler(int argc) {
  NeedArgs(argc, 3);
  if (Cell(2).tag != T_OBJECT) BadArgument(2, T_OBJECT, "");
  if (Cell(1).tag != T_NUMBER) BadArgument(1, T_NUMBER, "");
  if (Cell(0).tag != T_NUMBER) BadArgument(0, T_NUMBER, "");
  // The root keeps the object alive once Drop has removed its stack cell, since it is still used
  // below.
  GcRoot obj(Cell(2));
  uint32_t instance = Cell(1).datum, row = Cell(0).datum;
  Drop(argc);
  // The row is compared unsigned, so -1 is refused as 4294967295. A refused row leaves the object
  // unchanged and returns undefined.
  if (row >= kPropertyHandlers) {
    R.acc = JVQValue{};
    return;
  }
  Rec<ObjectRec>(obj.v)->instance = instance;
  Rec<ObjectRec>(obj.v)->handler = row;
  // Row 0 stores the fields but registers no handle. For other rows both fields are set before
  // attach runs, so the handler meets a complete object.
  if (row != 0) {
    int32_t h = RegisterHandle(obj.v);
    if (PropertyHandlerRow(static_cast<int>(row)).attach) PropertyHandlerRow(static_cast<int>(row)).attach(instance, h);
  }
  R.acc = obj.v;
}

void nTrace(int argc) {
  // argc counts one cell beyond the arguments, so 3 means a mask and a format. The format's own
  // arguments start at cell argc - 4 and run down to cell 0.
  if (argc < 3) RuntimeError(4500);
  if (Cell(argc - 2).tag != T_NUMBER) BadArgument(argc - 2, T_NUMBER, "");
  if (Cell(argc - 3).tag != T_STRING) BadArgument(argc - 3, T_STRING, "");
  int mask = Cell(argc - 2).num();
  std::string text;
  jvq_format(text, StrText(Cell(argc - 3)), argc - 4);
  // The finished text goes through "%s" so that percent signs in it are not read as another
  // format.
  TraceLog(mask, "%s", text.c_str());
  Drop(argc);
  R.acc = JVQValue{};
}
}  // namespace

void NeedArgs(int argc, int n) {
  if (argc - 1 < n) RuntimeError(4500);
  if (argc - 1 > n) RuntimeError(4501);
}

uint32_t AddNative(const NativeEntry &e) {
  g_natives.push_back(e);
  // The size after the push is the new index plus one: the first row returns 1, leaving 0 for no
  // entry.
  return static_cast<uint32_t>(g_natives.size());
}

// The pointer leads into a vector, so a later AddNative may move the row; keep the number, not the
// pointer.
const NativeEntry *NativeAt(uint32_t datum) {
  if (datum == 0 || datum > g_natives.size()) return nullptr;
  return &g_natives[datum - 1];
}

void NativesReset() { g_natives.clear(); }

void DefineInternal(const char *name, InternalFn fn) {
  uint32_t idx = AddNative({name, fn, nullptr, nullptr});
  JVQValue sym = DictIntern(g_roots.sym, name, SYM_STATIC_FUNC);
  SymbolRec *r = Rec<SymbolRec>(sym);
  r->flags = SYM_STATIC_FUNC;
  r->value = JVQValue::make(T_INTERNAL, idx);
}

void DefineAllInternals() {
  DefineInternal("TE_Trace", nTrace);
  DefineInternal("_print", NativePrint);
  DefineInternal("_println", NativePrintln);
  DefineInternal("_printf", NativePrintf);
  DefineInternal("_sprintf", NativeSprintf);
  DefineInternal("_setPropHandler", nSetPropHandler);
  DefineInternal("_LoadLibrary", nLoadLibrary);
  DefineInternal("_FreeLibrary", nFreeLibrary);
  DefineInternal("_sizeof", nSizeof);
  DefineInternal("_propname", nPropname);
  DefineInternal("integer", nInteger);
  DefineInternal("float", nFloat);
  DefineInternal("abs", nAbs);
  DefineInternal("sin", mathNative<std::sin>);
  DefineInternal("cos", mathNative<std::cos>);
  DefineInternal("tan", mathNative<std::tan>);
  DefineInternal("asin", mathNative<std::asin>);
  DefineInternal("acos", mathNative<std::acos>);
  DefineInternal("atan", mathNative<std::atan>);
  DefineInternal("sqrt", mathNative<std::sqrt>);
  DefineInternal("ceil", mathNative<std::ceil>);
  DefineInternal("floor", mathNative<std::floor>);
  DefineInternal("exp", mathNative<std::exp>);
  DefineInternal("log", mathNative<std::log>);
  DefineInternal("log10", mathNative<std::log10>);
  DefineInternal("pow", nPow);
}

// Takes the first free slot, and returns 0 when the load fails or the table is full. Slot 0 in
// generation 1 gives 0x10001; after a free, the same slot gives 0x20001.
int32_t LibraryHandleOpen(const char *name) {
  void *m = LoadDriverNoPath(name);
  if (!m) return 0;
  size_t slot = 0;
  while (slot < g_libs.size() && g_libs[slot].module) ++slot;
  if (slot == g_libs.size()) {
    if (slot >= 0x7FFF) {
      // No handle will refer to this module, so the load is undone here.
      DrvFreeLibrary(m);
      return 0;
    }
    g_libs.push_back({});
  }
  g_libs[slot].module = m;
  return (static_cast<int32_t>(g_libs[slot].gen) << 16) | static_cast<int32_t>(slot + 1);
}

void *LibraryHandleModule(int32_t handle) {
  size_t slot = static_cast<size_t>(handle & 0xFFFF);
  if (slot == 0 || slot > g_libs.size()) return nullptr;
  LibSlot &s = g_libs[slot - 1];
  // The generation must match as well as the slot, so handle 0x10001 finds nothing once slot 0 has
  // moved on to generation 2.
  if (!s.module || s.gen != static_cast<uint16_t>((handle >> 16) & 0x7FFF)) return nullptr;
  return s.module;
}

bool LibraryHandleFree(int32_t handle) {
  void *m = LibraryHandleModule(handle);
  if (!m) return false;
  LibSlot &s = g_libs[static_cast<size_t>(handle & 0xFFFF) - 1];
  DrvFreeLibrary(m);
  s.module = nullptr;
  s.gen = static_cast<uint16_t>((s.gen + 1) & 0x7FFF);
  // After 0x7FFF the mask yields 0, which is skipped.
  if (!s.gen) s.gen = 1;
  return true;
}

void LibraryHandlesReset() {
  for (LibSlot &s : g_libs)
    if (s.module) DrvFreeLibrary(s.module);
  g_libs.clear();
}

}  // namespace jvq
