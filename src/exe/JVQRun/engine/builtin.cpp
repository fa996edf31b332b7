#include "exe/JVQRun/engine/builtin.h"

#include <ffi.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/natives.h"
#include "util/runtime.h"

namespace jvq {

namespace {
std::vector<const BuiltinRow *> g_rows;
LinkageHandler g_linkage[3];
std::map<std::string, void *> g_libraries;  // libraries loaded for externs, by name

// One prepared call interface per shape (result kind and argument kinds).
struct Cif {
  ffi_cif cif;
  std::vector<ffi_type *> types;
};
std::map<std::string, std::unique_ptr<Cif>> g_cifs;

ffi_type *ffiType(char k) {
  switch (k) {
    case 'i': return &ffi_type_sint32;
    case 'd': return &ffi_type_double;
    case 'f': return &ffi_type_float;
    case 'x': return &ffi_type_void;
    default: return &ffi_type_pointer;
  }
}

// The interface of the latest call: a loop calls one built-in over and over.
std::string g_lastShape;
Cif *g_lastCif = nullptr;

Cif *cifFor(const std::string &shape, int fixedArgs) {
  if (g_lastCif && shape == g_lastShape) return g_lastCif;
  auto it = g_cifs.find(shape);
  if (it != g_cifs.end()) {
    g_lastShape = shape;
    return g_lastCif = it->second.get();
  }
  auto c = std::make_unique<Cif>();
  // The key of a varargs shape ends in "/<fixed count>", which names no argument.
  for (size_t i = 1; i < shape.size() && shape[i] != '/'; ++i) c->types.push_back(ffiType(shape[i]));
  unsigned n = static_cast<unsigned>(c->types.size());
  ffi_status st = fixedArgs >= 0 ? ffi_prep_cif_var(&c->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(fixedArgs), n,
                                                    ffiType(shape[0]), c->types.data())
                                 : ffi_prep_cif(&c->cif, FFI_DEFAULT_ABI, n, ffiType(shape[0]), c->types.data());
  if (st != FFI_OK) return nullptr;
  Cif *p = c.get();
  g_cifs.emplace(shape, std::move(c));
  return p;
}

// The C kind of a signature letter as an argument ('-' for none) and as a result.
char argKind(char c) {
  switch (c) {
    case 'i': case 'l': case 'y': return 'i';
    case 'S': case 's': return 'S';
    case 'd': return 'd';
    case 'f': return 'f';
    case 'V': return 'V';
    default: return '-';
  }
}
char resultKind(char c) {
  switch (c) {
    case 'i': case 'l': return 'i';
    case 'S': case 's': case 'm': case 'b': return 'S';
    case 'd': return 'd';
    case 'f': return 'f';
    case 'V': return 'V';
    case 'x': return 'x';
    default: return 0;
  }
}

std::string builtinName(JVQValue b) {
  JVQValue n = *VecCell(b, 2);
  return n.tag == T_STRING ? std::string(StrView(n)) : std::string();
}

void *loadLibraryOnce(const std::string &module) {
  auto it = g_libraries.find(module);
  if (it != g_libraries.end()) return it->second;
  void *h = g_linkage[1].load ? g_linkage[1].load(module.c_str()) : nullptr;
  if (h) g_libraries[module] = h;
  return h;
}

// Resolves cell 1 of the built-in in cell `argc`; returns the natives' table row.
const NativeEntry *resolve(int argc, const std::string &name) {
  JVQValue b = Cell(argc);
  JVQValue entry = *VecCell(b, 1);
  if (entry.tag == T_INTERNAL && entry.datum != 0) {
    const NativeEntry *e = NativeAt(entry.datum);
    if (!e || !e->address) RuntimeError(4544, name.c_str());
    return e;
  }
  if (entry.tag == T_INTERNAL || entry.tag == T_STRING) {
    std::string key = entry.tag == T_STRING ? std::string(StrView(entry)) : name;
    const BuiltinRow *row = BuiltinLookupRow(key.c_str());
    uint32_t idx = row ? AddNative({key, nullptr, row->entry, row}) : 0;
    *VecCell(Cell(argc), 1) = JVQValue::make(T_INTERNAL, idx);
    if (!row) RuntimeError(4544, name.c_str());
    return NativeAt(idx);
  }
  if (entry.tag == T_VECTOR) {
    if (VecCount(entry) < 4) RuntimeError(4526, name.c_str());
    JVQValue kind = *VecCell(entry, 2);
    int k = kind.tag == T_NUMBER ? kind.num() : -1;
    if (k < 0 || k > 2 || !g_linkage[k].load || !g_linkage[k].resolve) RuntimeError(4526, name.c_str());
    JVQValue resolved = *VecCell(entry, 3);
    uint32_t idx = 0;
    if (resolved.tag == T_INTERNAL && resolved.datum && NativeAt(resolved.datum)) {
      idx = resolved.datum;
    } else {
      JVQValue mod = *VecCell(entry, 0), ent = *VecCell(entry, 1);
      std::string module = mod.tag == T_STRING ? std::string(StrView(mod)) : std::string();
      void *h = k == 1 ? loadLibraryOnce(module) : g_linkage[k].load(module.c_str());
      if (!h) RuntimeError(4540, module.c_str());
      void *fn = nullptr;
      if (ent.tag == T_STRING) {
        std::string en(StrView(ent));
        fn = g_linkage[k].resolve(h, en.c_str(), -1);
        if (!fn) RuntimeError(4562, en.c_str(), module.c_str());
      } else {
        int ord = ent.tag == T_NUMBER ? ent.num() : 0;
        fn = g_linkage[k].resolve(h, nullptr, ord);
        if (!fn) RuntimeError(4541, ord, module.c_str());
      }
      idx = AddNative({name, nullptr, fn, nullptr});
    }
    b = Cell(argc);
    *VecCell(b, 1) = JVQValue::make(T_INTERNAL, idx);
    JVQValue sig = *VecCell(b, 0);
    if (StrLen(sig) > 0) Rec<StringRec>(sig)->text[0] = 'p';
    return NativeAt(idx);
  }
  RuntimeError(4509, TypeName(entry.tag).c_str());
}

// The registry row's kinds admit the script's shape: same result kind, same argument kinds; a
// row ending in 'y' takes any further integers.
bool fits(const char *kinds, const std::string &shape) {
  if (!kinds || !*kinds || kinds[0] != shape[0]) return false;
  size_t i = 1, k = 1;
  for (; i < shape.size(); ++i) {
    if (kinds[k] == 'y') {
      if (shape[i] != 'i') return false;
      continue;
    }
    if (kinds[k] != shape[i]) return false;
    ++k;
  }
  return kinds[k] == 0 || (kinds[k] == 'y' && kinds[k + 1] == 0);
}

int g_callWords = 0;  // argument count of the call being entered (CurrentBuiltinArgCount)

// The text arguments of the call being made now: where each copy starts in the call's string
// area and how long the script's string was. A built-in that writes bytes reads the length here,
// since a string may hold NUL bytes that its copy's address alone cannot tell past.
struct CallTexts {
  const char *text[kMaxFilledWords];
  uint32_t length[kMaxFilledWords];
  int count = 0;
};
const CallTexts *g_callTexts = nullptr;

// Sets the call's texts for the time of the call; the outer call's come back when it returns,
// also when the built-in leaves by a script error.
class CallTextsScope {
 public:
  explicit CallTextsScope(const CallTexts *texts) : m_outer(g_callTexts) { g_callTexts = texts; }
  ~CallTextsScope() { g_callTexts = m_outer; }
  CallTextsScope(const CallTextsScope &) = delete;
  CallTextsScope &operator=(const CallTextsScope &) = delete;

 private:
  const CallTexts *m_outer;
};

union Word {
  int32_t i;
  double d;
  float f;
  void *p;
};
}  // namespace

int CurrentBuiltinArgCount() { return g_callWords; }

size_t CurrentBuiltinTextLength(const char *text) {
  if (g_callTexts)
    for (int i = 0; i < g_callTexts->count; ++i)
      if (g_callTexts->text[i] == text) return g_callTexts->length[i];
  return text ? std::strlen(text) : 0;
}

void RegisterBuiltins(const BuiltinRow *rows, int count) {
  for (int i = 0; i < count; ++i) g_rows.push_back(&rows[i]);
}
void ClearBuiltinRegistry() { g_rows.clear(); }

const BuiltinRow *BuiltinLookupRow(const char *name) {
  if (!name) return nullptr;
  std::string key = name[0] == '_' ? std::string("b") + name : std::string(name);
  for (const BuiltinRow *r : g_rows)
    if (std::strncmp(r->name, key.c_str(), 32) == 0) return r;
  return nullptr;
}

void *BuiltinLookup(const char *name) {
  const BuiltinRow *r = BuiltinLookupRow(name);
  return r ? r->entry : nullptr;
}

void ReleaseBuiltinTable() {
  g_lastCif = nullptr;
  g_cifs.clear();
}

int SetLinkageHandler(int kind, const LinkageHandler &h) {
  if (kind != 1 && kind != 2) return 1;
  g_linkage[kind] = h;
  return 0;
}

void InstallLibraryLinkage() {
  LinkageHandler h;
  h.load = [](const char *m) -> void * { return LoadDriverNoPath(m); };
  h.resolve = [](void *handle, const char *entry, int) -> void * {
    // The platform has no ordinal entries: only names resolve.
    return entry ? DrvGetProcAddress(handle, entry) : nullptr;
  };
  h.release = [](void *handle) { DrvFreeLibrary(handle); };
  SetLinkageHandler(1, h);
}

void LinkageReset() {
  for (auto &l : g_linkage) l = LinkageHandler{};
  // Libraries loaded for externs stay loaded for the life of the process.
  g_libraries.clear();
}

JVQValue NewBuiltin(const char *signature, JVQValue entry, const char *name) {
  GcRoot e(entry);
  GcRoot v(NewVector(3));
  JVQValue s = NewCString(signature);
  *VecCell(v.v, 0) = s;
  *VecCell(v.v, 1) = e.v;
  JVQValue n = NewCString(name);
  *VecCell(v.v, 2) = n;
  v.v.tag = T_BUILTIN;
  return v.v;
}

void CallBuiltin(int argc) {
  JVQValue b = Cell(argc);
  if (VecCount(b) < 3 || VecCell(b, 0)->tag != T_STRING) RuntimeError(4509, TypeName(T_UNDEF).c_str());
  // The name serves the messages only: it is made when one is reported.
  auto nameOf = [argc] { return builtinName(Cell(argc)); };
  const NativeEntry *e = nullptr;
  JVQValue entry = *VecCell(b, 1);
  if (entry.tag == T_INTERNAL && entry.datum != 0) e = NativeAt(entry.datum);
  if (!e || !e->address) e = resolve(argc, nameOf());
  std::string sig(StrView(*VecCell(Cell(argc), 0)));
  if (sig.size() < 2) RuntimeError(4524, nameOf().c_str());
  char rk = resultKind(sig[1]);
  if (!rk) RuntimeError(4524, nameOf().c_str());

  Word words[kMaxFilledWords];
  void *argp[kMaxFilledWords];
  std::string shape(1, rk);
  char area[kStringArea];
  size_t used = 0;
  CallTexts texts;
  int w = 0, nargs = 0, fixed = -1;
  int i = argc - 2;
  size_t k = 2;
  while (k < sig.size()) {
    char c = sig[k];
    if (i < 0) break;
    if (w >= kMaxFilledWords) RuntimeError(4518, nameOf().c_str());
    switch (c) {
      case 'i': case 'l': case 'y':
        if (c == 'y' && fixed < 0) fixed = nargs;
        if (Cell(i).tag != T_NUMBER) BadArgument(i, T_NUMBER, nameOf().c_str());
        words[nargs].i = Cell(i).num();
        w += 1;
        break;
      case 'S': case 's': {
        if (Cell(i).tag != T_STRING) BadArgument(i, T_STRING, nameOf().c_str());
        uint32_t len = StrLen(Cell(i));
        if (used + len + 1 >= static_cast<size_t>(kStringArea)) RuntimeError(4525, nameOf().c_str());
        std::memcpy(area + used, Rec<StringRec>(Cell(i))->text, len);
        area[used + len] = 0;
        words[nargs].p = area + used;
        texts.text[texts.count] = area + used;
        texts.length[texts.count++] = len;
        used += len + 1;
        w += 1;
        break;
      }
      case 'd':
        if (Cell(i).tag != T_FLOAT) BadArgument(i, T_FLOAT, nameOf().c_str());
        words[nargs].d = FloatOf(Cell(i));
        w += 2;
        break;
      case 'f':
        if (Cell(i).tag != T_FLOAT) BadArgument(i, T_FLOAT, nameOf().c_str());
        words[nargs].f = static_cast<float>(FloatOf(Cell(i)));
        w += 1;
        break;
      case 'V': words[nargs].p = &Cell(i); w += 1; break;
      case 'o': RuntimeError(4543, nameOf().c_str());
      case 'x': ++k; continue;
      default: RuntimeError(4520, nameOf().c_str());
    }
    shape += argKind(c);
    argp[nargs] = &words[nargs];
    ++nargs;
    --i;
    if (c != 'y') ++k;
  }
  // Letters left over when the arguments ran out: 'y' takes none, and 'x' never takes one.
  for (size_t r = k; r < sig.size(); ++r)
    if (sig[r] != 'y' && sig[r] != 'x') RuntimeError(4522, nameOf().c_str());
  if (i >= 0) RuntimeError(4521, nameOf().c_str());
  if (w > kMaxPassedWords) RuntimeError(4523, nameOf().c_str());
  const BuiltinRow *row = static_cast<const BuiltinRow *>(e->detail);
  // A declared result that is not the entry's own is named as such (a function declared int
  // that returns nothing), not as a wrong argument.
  if (row && !fits(row->kinds, shape))
    RuntimeError(row->kinds && row->kinds[0] != shape[0] ? 4524 : 4520, nameOf().c_str());
  Cif *cif = fixed >= 0 ? cifFor(shape + "/" + std::to_string(fixed), fixed) : cifFor(shape, fixed);
  if (!cif) RuntimeError(4520, nameOf().c_str());

  union {
    ffi_arg word;
    double d;
    float f;
    void *p;
  } ret;
  std::memset(&ret, 0, sizeof ret);
  g_callWords = nargs;
  {
    CallTextsScope scope(&texts);
    ffi_call(&cif->cif, FFI_FN(e->address), &ret, argp);
  }

  Drop(argc);
  switch (sig[1]) {
    case 'i': case 'l': R.acc = JVQValue::number(static_cast<int32_t>(ret.word)); break;
    case 'S': case 's': case 'm': {
      char *p = static_cast<char *>(ret.p);
      if (!p) {
        R.acc = JVQValue{};
        break;
      }
      std::string copy = p;
      if (sig[1] == 'm') std::free(p);
      R.acc = NewStringOf(copy);
      break;
    }
    case 'b': {
      unsigned char *p = static_cast<unsigned char *>(ret.p);
      if (!p) {
        R.acc = JVQValue{};
        break;
      }
      uint32_t len;
      std::memcpy(&len, p, 4);
      std::string copy(reinterpret_cast<char *>(p) + 4, len & 0x7FFFFFFF);
      if (len & 0x80000000u) std::free(p);
      R.acc = NewStringOf(copy);
      break;
    }
    case 'd': R.acc = NewFloat(ret.d); break;
    case 'f': R.acc = NewFloat(static_cast<double>(ret.f)); break;
    case 'V': {
      JVQValue v{};
      if (ret.p) std::memcpy(static_cast<void *>(&v), ret.p, sizeof v);
      // A value handed back by native code must name a real record of the right type (or be a
      // scalar); anything else would mislead the collector, so it becomes nil.
      if (v.tag > T_NULL || (IsReference(v.tag) && (!HeapHoldsRecord(v.datum) ||
                                                   Rec<RecHeader>(v.datum)->type != RecordTypeOf(v.tag))))
        v = JVQValue{};
      R.acc = v;
      break;
    }
    default: R.acc = JVQValue{}; break;
  }
}

}  // namespace jvq
