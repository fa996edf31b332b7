/*
 * Gives scripts COM objects as integer handles and turns calls, property reads and property writes
 * on them into IDispatch::Invoke. A handle names a slot of g_slots whose Record holds the object's
 * pointers; the entry points resolve it first, check the member table if the object has type
 * information, and then go through invoke(), dispatchGet() or dispatchPut(). Objects that come
 * back as results get handles of their own, which have to be released too. The slots, the type
 * tables and the last text result are plain globals without a lock, so calls must not overlap
 * between threads.
 */
#include "exe/JVQRun/com/bridge.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <unordered_map>

#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "util/trace.h"

namespace jvqcom {

using plat::com::ComPtr;

namespace {

// A handle holds the slot's generation from bit 20 up and its index plus one below that: slot 0 in
// generation 1 is 0x100001, or 1048577. With 11 bits of generation, bit 31 stays clear.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF;  // handles stay positive script numbers
constexpr DWORD kContext = CLSCTX_INPROC_SERVER;

struct Record {
  // Borrowed from g_types, so the tables must outlive the record. Null sends calls down the
  // untyped path.
  COMTypeInfo *info = nullptr;                // set: made with type information
  std::vector<ComPtr<IUnknown>> ifaces;       // one per interface of info, same order
  ComPtr<IDispatch> dispatch;
  bool result = false;                        // made for a call result or an object property
  std::unordered_map<std::string, DISPID> ids;  // member ids by lower-cased name
};

struct Slot {
  uint32_t generation = 1;
  // Held by pointer, so a Record * in use survives the growth of g_slots when a call's result is
  // wrapped.
  std::unique_ptr<Record> record;
};

std::vector<Slot> g_slots;
std::vector<uint32_t> g_freeSlots;
std::vector<std::unique_ptr<COMTypeInfo>> g_types;  // read once per class name, kept to the end
std::string g_text;
// Tells an empty text result from a missing one, since g_text is empty in both cases.
bool g_haveText = false;

COMHandle handleOf(uint32_t index) { return (g_slots[index].generation << kIndexBits) | (index + 1); }

// Null for 0, for an index beyond the table, for an emptied slot and for a handle whose slot has
// since been given to another object. The pointer is good until the slot is freed.
Record *resolve(COMHandle h) {
  uint32_t index = (h & kIndexMask);
  if (index == 0 || index > g_slots.size()) return nullptr;
  Slot &s = g_slots[index - 1];
  if (!s.record || s.generation != (h >> kIndexBits)) return nullptr;
  return s.record.get();
}

// Takes the record over and returns its handle. With 1048575 slots in use and none free it returns
// 0, and the record is destroyed with the references it holds.
COMHandle addRecord(std::unique_ptr<Record> r) {
  uint32_t index;
  if (!g_freeSlots.empty()) {
    index = g_freeSlots.back();
    g_freeSlots.pop_back();
  } else {
    if (g_slots.size() >= kIndexMask) return 0;
    index = static_cast<uint32_t>(g_slots.size());
    g_slots.emplace_back();
  }
  g_slots[index].record = std::move(r);
  return handleOf(index);
}

// The slot must be occupied: freeing it twice would put its index on the free list twice, and two
// objects would then share it.
void freeSlot(uint32_t index) {
  Slot &s = g_slots[index];
  s.record.reset();
  // Changing the generation is what makes old handles stale. It runs from 1 to 2047 and starts
  // again at 1; skipping 0 keeps a small script number such as 1 from resolving as a handle.
  s.generation = (s.generation + 1) & kGenerationMask;
  if (s.generation == 0) s.generation = 1;
  g_freeSlots.push_back(index);
}

std::string folded(const char *name) {
  std::string r = name ? name : "";
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool isText(VARTYPE vt) { return vt == VT_BSTR || vt == VT_LPSTR || vt == VT_LPWSTR; }

// ---- type information ----

void readInterface(const char *className, COMTypeInfo &rec, const plat::ctl::TypeDesc &t, bool source) {
  if (rec.name.empty()) rec.name = className;
  // iids, kinds and source grow together, so one index serves all three, and Record::ifaces as
  // well.
  rec.iids.push_back(t.guid);
  rec.kinds.push_back(t.kind);
  rec.source.push_back(source);
  for (const plat::ctl::FuncDesc &f : t.funcs) {
    COMMember m;
    m.name = f.name.substr(0, 198);
    m.id = f.id;
    m.role = f.id == t.ctorId ? kRoleConstructor : f.id == t.dtorId ? kRoleDestructor : kRoleMethod;
    m.vtableOffset = f.vtableOffset;
    // The result takes position 0 in both types and signature, so parameter i sits at i + 1. A
    // method without a result that takes a text and a number gets the signature "xsi".
    m.types.push_back(f.result);
    m.signature += SignatureLetterOfVT(f.result);
    for (VARTYPE p : f.params) {
      m.types.push_back(p);
      m.signature += p > 31 ? 'i' : SignatureLetterOfVT(p);
    }
    m.get = f.invokeKind == plat::ctl::INVOKE_PROPERTYGET;
    m.put = f.invokeKind == plat::ctl::INVOKE_PROPERTYPUT;
    m.iid = t.guid;
    rec.members.push_back(std::move(m));
  }
  for (const plat::ctl::VarDesc &v : t.vars) {
    COMMember m;
    m.name = v.name.substr(0, 198);
    m.id = v.id;
    m.role = isText(v.type) ? kRoleTextVariable : kRoleVariable;
    m.types.push_back(v.type);
    m.iid = t.guid;
    m.variable = true;
    rec.members.push_back(std::move(m));
  }
}

// Returns a table just for the first object of a class name; null means the object is handled
// through IDispatch alone. No registered type library, or one without a coclass, gives null as
// well.
COMTypeInfo *loadTypeInfo(const char *className) {
  if (!className || !*className) return nullptr;
  // A class's type information is read once: later objects of the name are made without it.
  for (auto &t : g_types)
    if (!t->name.empty() && t->name == className) return nullptr;
  std::string clsText = className;
  if (auto clsid = plat::ctl::classFromName(className)) clsText = plat::formatGuid(*clsid);
  auto value = plat::com::ClassRegistry::getValue("CLSID\\" + clsText + "\\Typelib");
  if (!value || value->size() > 127) return nullptr;
  auto libid = plat::parseGuid(*value);
  if (!libid) return nullptr;
  std::shared_ptr<const plat::ctl::TypeLib> lib;
  if (FAILED(plat::ctl::LoadRegTypeLib(*libid, 6, 0, 1033, &lib)) || !lib) return nullptr;
  auto rec = std::make_unique<COMTypeInfo>();
  // The interfaces of all coclasses in the library go into the one table; they are not matched
  // against the class asked for.
  for (size_t i = 0; i < lib->count(); ++i) {
    const plat::ctl::TypeDesc &t = lib->type(i);
    if (t.kind != plat::ctl::TKIND_COCLASS) continue;
    for (const plat::ctl::ImplType &impl : t.impl)
      readInterface(className, *rec, *impl.type, (impl.flags & plat::ctl::IMPLTYPEFLAG_FSOURCE) != 0);
    rec->read = true;
  }
  if (!rec->read) return nullptr;
  g_types.push_back(std::move(rec));
  // The table is on the heap, so this pointer stays valid while g_types grows, until
  // COMBridgeShutdown().
  return g_types.back().get();
}

bool isCallable(const COMMember &m) { return !m.variable && !m.get && !m.put; }
bool isReadable(const COMMember &m) { return m.variable || m.get; }
bool isWritable(const COMMember &m) { return m.variable || m.put; }

enum Use { kCall = 0, kRead = 1, kWrite = 2 };

// The first row of a name (without regard to case) for a use, declared by an interface other
// than IDispatch. Lookups are kept per class: the table never changes once read.
const COMMember *findMember(const COMTypeInfo *info, const char *name, Use use) {
  if (!info || !name) return nullptr;
  auto &byName = info->lookups;
  std::string key = folded(name);
  auto it = byName.find(key);
  if (it == byName.end()) {
    // All three uses are worked out at the first lookup of a name, and -1 is stored for a use
    // without a match, so misses are not searched again. Indexes are kept, with the first matching
    // row winning.
    std::array<int, 3> found{-1, -1, -1};
    bool (*const fits[3])(const COMMember &) = {isCallable, isReadable, isWritable};
    for (int u = 0; u < 3; ++u)
      for (size_t i = 0; i < info->members.size() && found[u] < 0; ++i) {
        const COMMember &m = info->members[i];
        if (strcasecmp(m.name.c_str(), name) == 0 && !(m.iid == IID_IDispatch) && fits[u](m))
          found[u] = static_cast<int>(i);
      }
    it = byName.emplace(std::move(key), found).first;
  }
  int i = it->second[use];
  return i < 0 ? nullptr : &info->members[static_cast<size_t>(i)];
}

int interfaceOf(const COMTypeInfo *info, const GUID &iid) {
  for (size_t i = 0; i < info->iids.size(); ++i)
    if (info->iids[i] == iid) return static_cast<int>(i);
  return -1;
}

// ---- argument values ----

// The storage of one call's arguments: by-reference values point into it, and texts made for
// the call are freed with it.
struct CallArgs {
  std::vector<VARIANT> args;
  // A deque, because adding at its end leaves earlier elements where they are, and arguments hold
  // pointers to them. In a vector, a second newInner() could leave the first argument's pvarVal
  // dangling.
  std::deque<VARIANT> inner;
  bool complete = true;  // every copy could be made
  explicit CallArgs(size_t n) : args(n) {
    for (VARIANT &v : args) VariantInit(&v);
  }
  ~CallArgs() {
    // By-reference arguments own nothing; what they point to is cleared once, through inner.
    for (VARIANT &v : args)
      if (!(v.vt & VT_BYREF)) VariantClear(&v);
    for (VARIANT &v : inner) VariantClear(&v);
  }
  VARIANT *newInner() {
    inner.emplace_back();
    VariantInit(&inner.back());
    return &inner.back();
  }
};

IDispatch *dispatchOfWord(intptr_t word) {
  Record *r = resolve(static_cast<COMHandle>(word));
  return r ? r->dispatch.get() : nullptr;
}

// Null text becomes an empty one. A failed allocation is noted in complete, which invoke() checks
// before it calls the object.
BSTR makeText(CallArgs &call, const char *text) {
  BSTR b = plat::com::bstrFromUtf8(text ? text : "");
  if (!b) call.complete = false;
  return b;
}

// An integer word as a value of the declared type. A word is never taken as an address: for an
// interface type it must be a live object's handle (anything else gives a null interface).
bool variantFromInt(CallArgs &call, VARIANT &v, VARTYPE vt, intptr_t word) {
  // Just the low 32 bits count for numbers, and narrower types cut further: 70000 passed as VT_I2
  // arrives as 4464.
  int32_t n = static_cast<int32_t>(word);
  VariantInit(&v);
  v.vt = vt;
  switch (vt) {
    case VT_I2: case VT_UI2: v.iVal = static_cast<SHORT>(n); return true;
    case VT_I4: case VT_INT: case VT_UI4: case VT_UINT: v.lVal = n; return true;
    case VT_R4: v.fltVal = static_cast<float>(n); return true;
    case VT_R8: v.dblVal = n; return true;
    case VT_DISPATCH: case VT_UNKNOWN:
      v.pdispVal = dispatchOfWord(word);
      // The argument needs its own reference, because ~CallArgs() clears it and so releases one.
      if (v.pdispVal) v.pdispVal->AddRef();
      return true;
    case VT_BOOL: v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case VT_VARIANT: {
      // A VARIANT parameter is passed as a reference to an inner value: an object if the word
      // resolves to a handle with a dispatch pointer, otherwise a 32-bit number.
      VARIANT *in = call.newInner();
      if (IDispatch *d = dispatchOfWord(word)) {
        in->vt = VT_DISPATCH;
        in->pdispVal = d;
        d->AddRef();
      } else {
        in->vt = VT_I4;
        in->lVal = n;
      }
      v.vt = VT_VARIANT | VT_BYREF;
      v.pvarVal = in;
      return true;
    }
    case VT_I1: case VT_UI1: v.bVal = static_cast<BYTE>(n); return true;
    default: return false;
  }
}

// False for a declared type that takes no text. The argument then stays VT_EMPTY, and if the
// object refuses it by index, the retry in invoke() offers the text itself.
bool variantFromText(CallArgs &call, VARIANT &v, VARTYPE vt, const char *text) {
  VariantInit(&v);
  switch (vt) {
    case VT_BSTR: case VT_LPWSTR: case VT_LPSTR:
      // The interface carries texts as BSTR values only.
      v.vt = VT_BSTR;
      v.bstrVal = makeText(call, text);
      return true;
    case VT_VARIANT: {
      VARIANT *in = call.newInner();
      in->vt = VT_BSTR;
      in->bstrVal = makeText(call, text);
      v.vt = VT_VARIANT | VT_BYREF;
      v.pvarVal = in;
      return true;
    }
    default: return false;
  }
}

// Successful lookups are remembered per object, failed ones are asked again next time. The caller
// must have checked d for null, and must test *hr before using the id.
DISPID memberId(Record *rec, IDispatch *d, const char *name, HRESULT *hr) {
  std::string key = folded(name);
  if (rec) {
    auto it = rec->ids.find(key);
    if (it != rec->ids.end()) {
      *hr = S_OK;
      return it->second;
    }
  }
  DISPID id = DISPID_UNKNOWN;
  *hr = d->GetIDsOfNames(plat::com::utf8ToUtf16(name ? name : "").c_str(), &id);
  if (SUCCEEDED(*hr) && rec) rec->ids.emplace(std::move(key), id);
  return id;
}

// Keeps a C++ exception thrown by the object from unwinding into the caller; it is reported like
// an exception the object returned itself.
HRESULT guardedInvoke(IDispatch *d, DISPID id, WORD flags, DISPPARAMS *p, VARIANT *result) {
  try {
    return d->Invoke(id, flags, p, result);
  } catch (...) {
    return DISP_E_EXCEPTION;
  }
}

// Makes one call: builds the arguments from words, looks up the id, invokes, and turns the result
// into a word whose meaning is in *kind. The signature's first letter is the result, so "xsi"
// means two words. Given a row, its declared types decide the conversion; otherwise the letters
// do.
intptr_t invoke(Record *rec, IDispatch *d, const char *name, const intptr_t *words, const char *signature,
                const COMMember *row, int *kind) {
  // A text returned by the previous call ends here, so callers must copy it before they call
  // again.
  g_text.clear();
  g_haveText = false;
  *kind = kResultFailed;
  if (!d || !signature || !*signature) {
    TraceLog(TRACE_DRIVER, "hr = %X\n", static_cast<unsigned>(E_POINTER));
    return 0;
  }
  size_t nargs = std::strlen(signature) - 1;
  CallArgs call(nargs);
  for (size_t i = 0; i < nargs; ++i) {
    char letter = signature[i + 1];
    // VT_EMPTY stands for "not declared": there is no row, or the caller's signature is longer
    // than the row's.
    VARTYPE declared = row && i + 1 < row->types.size() ? row->types[i + 1] : VT_EMPTY;
    if (letter == 'i' || letter == 'd') {
      VARTYPE vt = declared != VT_EMPTY ? declared : letter == 'i' ? VT_I4 : VT_DISPATCH;
      if (!variantFromInt(call, call.args[i], vt, words[i])) {
        // The word does not fit the declared type, for example a number for a text parameter. The
        // argument keeps the type but carries no converted value.
        VariantInit(&call.args[i]);
        call.args[i].vt = vt;
      }
    } else if (letter == 's') {
      VARTYPE vt = declared != VT_EMPTY ? declared : VT_BSTR;
      variantFromText(call, call.args[i], vt, reinterpret_cast<const char *>(words[i]));
    }
  }
  if (!call.complete) {
    *kind = kResultNotMade;
    return 0;
  }
  HRESULT hr;
  DISPID id = memberId(rec, d, name, &hr);
  plat::ctl::Variant result;
  WORD flags = DISPATCH_METHOD;
  UINT argErr = UINT32_MAX;
  DISPPARAMS p{nargs ? call.args.data() : nullptr, static_cast<UINT>(nargs)};
  p.argErr = &argErr;
  if (SUCCEEDED(hr)) {
    hr = guardedInvoke(d, id, flags, &p, result.get());
    // The name may be a property rather than a method. The flags stay changed, so the retries
    // below repeat the property read and not the method call.
    if (hr == DISP_E_MEMBERNOTFOUND) {
      flags = DISPATCH_PROPERTYGET;
      hr = guardedInvoke(d, id, flags, &p, result.get());
    }
    // A refused argument is offered once more by reference; the retries end when the object
    // names the same argument again.
    UINT last = UINT32_MAX;
    // With argErr still at UINT32_MAX the object named no argument, and argErr < nargs ends the
    // loop. An object that refuses argument 1, gets it by reference and refuses 1 again is not
    // asked a third time.
    while ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_EXCEPTION) && argErr < nargs && argErr != last) {
      last = argErr;
      char letter = signature[argErr + 1];
      // Object arguments have no by-reference form here, so the failure stands.
      if (letter != 'i' && letter != 's') break;
      VARIANT *in = call.newInner();
      if (letter == 'i') {
        in->vt = VT_I4;
        in->lVal = static_cast<int32_t>(words[argErr]);
      } else {
        in->vt = VT_BSTR;
        in->bstrVal = plat::com::bstrFromUtf8(words[argErr] ? reinterpret_cast<const char *>(words[argErr]) : "");
        if (!in->bstrVal) {
          *kind = kResultNotMade;
          return 0;
        }
      }
      VARIANT &arg = call.args[argErr];
      // The old value must be cleared before it is overwritten, or its text or reference would
      // leak. A by-reference value is left alone, as its target belongs to call.inner.
      if (!(arg.vt & VT_BYREF)) VariantClear(&arg);
      arg.vt = VT_VARIANT | VT_BYREF;
      arg.pvarVal = in;
      // Reset so that a failure which names no argument is not taken for the earlier index.
      argErr = UINT32_MAX;
      hr = guardedInvoke(d, id, flags, &p, result.get());
    }
  }
  if (FAILED(hr)) {
    TraceLog(TRACE_DRIVER, "hr = %X\n", static_cast<unsigned>(hr));
    return 0;
  }
  VARIANT &r = *result.get();
  switch (r.vt) {
    case VT_EMPTY: case VT_NULL: case VT_VOID:
      *kind = kResultNothing;
      return 0;
    case VT_BSTR:
      *kind = kResultText;
      // The kind says text but the word is 0, and COMCurrentText() gives null as well.
      if (!r.bstrVal) return 0;  // a missing text
      g_text = plat::com::bstrToUtf8(r.bstrVal);
      g_haveText = true;
      return reinterpret_cast<intptr_t>(g_text.c_str());
    case VT_DISPATCH: {
      // Marked as a result, so COMReleaseResult() may free it. A null object also gets a nonzero
      // handle; calls on it fail.
      COMHandle h = COMWrapDispatch(r.pdispVal, true);
      *kind = h ? kResultObject : kResultFailed;
      return static_cast<intptr_t>(h);
    }
    default: {
      plat::ctl::Variant n;
      *kind = kResultInteger;
      if (SUCCEEDED(VariantChangeType(n.get(), &r, VT_I4))) return n.get()->lVal;
      // A value that cannot be converted yields the 32 bits of lVal as they are, still reported as
      // an integer.
      return r.lVal;
    }
  }
}

// A property read through the dispatch interface.
int dispatchGet(Record *rec, const char *name, char *buffer, int size, COMValue *value, char *letter) {
  IDispatch *d = rec->dispatch.get();
  if (!d) return 0;
  HRESULT hr;
  DISPID id = memberId(rec, d, name, &hr);
  if (FAILED(hr)) return 0;
  plat::ctl::Variant result;
  DISPPARAMS none{nullptr, 0};
  if (FAILED(guardedInvoke(d, id, DISPATCH_PROPERTYGET, &none, result.get()))) return 0;
  VARIANT &r = *result.get();
  auto copyText = [&](const std::string &t) {
    if (buffer && size > 0) {
      // One byte is kept for the closing zero: with a size of 4, "hello" becomes "hel". The cut
      // counts bytes, so it can fall inside a UTF-8 character.
      size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
      std::memcpy(buffer, t.data(), n);
      buffer[n] = 0;
    }
    *letter = 's';
  };
  switch (r.vt) {
    case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT:
    case VT_UINT: {
      plat::ctl::Variant n;
      VariantChangeType(n.get(), &r, VT_I4);
      value->number = n.get()->lVal;
      *letter = 'i';
      return 1;
    }
    case VT_R4: case VT_R8:
      value->real = r.vt == VT_R4 ? r.fltVal : r.dblVal;
      *letter = 'f';
      return 1;
    case VT_BSTR: copyText(plat::com::bstrToUtf8(r.bstrVal)); return 1;
    case VT_DISPATCH:
      value->object = COMWrapDispatch(r.pdispVal, true);
      *letter = 'd';
      return value->object ? 1 : 0;
    default: return 0;
  }
}

int dispatchPut(Record *rec, const char *name, const VARIANT &v) {
  IDispatch *d = rec->dispatch.get();
  if (!d) return 0;
  HRESULT hr;
  DISPID id = memberId(rec, d, name, &hr);
  if (FAILED(hr)) return 0;
  VARIANT arg = v;  // borrowed: the caller frees it
  // In COM a property put must pass the new value as an argument named DISPID_PROPERTYPUT. An
  // object that answers that it takes no named arguments gets the value again below, as a plain
  // method call.
  static const DISPID kPut = DISPID_PROPERTYPUT;
  DISPPARAMS p{&arg, 1};
  p.rgdispidNamedArgs = &kPut;
  p.cNamedArgs = 1;
  hr = guardedInvoke(d, id, DISPATCH_PROPERTYPUT, &p, nullptr);
  if (hr == DISP_E_NONAMEDARGS) {
    DISPPARAMS plain{&arg, 1};
    hr = guardedInvoke(d, id, DISPATCH_METHOD, &plain, nullptr);
  }
  return SUCCEEDED(hr) ? 1 : 0;
}

// The member row of a typed object for a read or a write: a member of another interface kind
// cannot be reached (there are no calls through interface tables) and fails.
bool typedRowUsable(Record *rec, const COMMember *m) {
  int i = interfaceOf(rec->info, m->iid);
  return i >= 0 && rec->info->kinds[i] == plat::ctl::TKIND_DISPATCH && rec->ifaces[i];
}

}  // namespace

char SignatureLetterOfVT(VARTYPE vt) {
  // Values above 31 include those with the by-reference or array flag, so a by-reference text is
  // 'i' and not 's'.
  if (vt > 31) return 'i';
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_VOID: return 'x';
    case VT_BSTR: case VT_LPSTR: case VT_LPWSTR: return 's';
    case VT_DISPATCH: return 'd';
    default: return 'i';
  }
}

// The record holds its own reference; the caller keeps and releases the one it came with. A null d
// is accepted and gives a handle without an object behind it.
COMHandle COMWrapDispatch(IDispatch *d, bool result) {
  auto r = std::make_unique<Record>();
  r->dispatch = ComPtr<IDispatch>(d);
  r->result = result;
  return addRecord(std::move(r));
}

// The first object of a class name gets its type table if there is one, later ones are plain
// dispatch objects. A handle is returned even if the instance could not be created, so a nonzero
// handle does not prove that the object exists.
COMHandle COMObjectCreate(const char *className) {
  if (!className || !*className) return 0;
  COMTypeInfo *info = loadTypeInfo(className);
  auto clsid = plat::ctl::classFromName(className);
  CoInitialize(nullptr);
  if (!info) {
    IDispatch *d = nullptr;
    if (clsid) CoCreateInstance(*clsid, nullptr, kContext, IID_IDispatch, reinterpret_cast<void **>(&d));
    COMHandle h = COMWrapDispatch(d, false);
    if (d) d->Release();
    return h;
  }
  auto rec = std::make_unique<Record>();
  rec->info = info;
  rec->ifaces.resize(info->iids.size());
  ComPtr<IUnknown> unknown;
  if (clsid) CoCreateInstance(*clsid, nullptr, kContext, IID_IUnknown, unknown.putVoid());
  if (unknown) {
    for (size_t i = 0; i < info->iids.size(); ++i) {
      bool dispatchKind = info->kinds[i] == plat::ctl::TKIND_DISPATCH;
      // IDispatch is asked for before the interface's own identifier, because the fallback below
      // needs it.
      if (dispatchKind && !rec->dispatch) unknown->QueryInterface(IID_IDispatch, rec->dispatch.putVoid());
      unknown->QueryInterface(info->iids[i], rec->ifaces[i].putVoid());
      // A dispatch interface the object implements is reached through its IDispatch even when
      // the object does not answer the interface's own identifier (event interfaces excepted).
      if (!rec->ifaces[i] && dispatchKind && !info->source[i] && rec->dispatch)
        rec->ifaces[i] = ComPtr<IUnknown>(rec->dispatch.get());
    }
  }
  return addRecord(std::move(rec));
}

// Frees created objects and results alike; -1 means the handle was not live.
int COMObjectDelete(COMHandle h) {
  if (!resolve(h)) return -1;
  freeSlot((h & kIndexMask) - 1);
  return 0;
}

// Does nothing for objects made by COMObjectCreate() or for stale handles, so callers need not
// know where a handle came from.
void COMReleaseResult(COMHandle h) {
  Record *r = resolve(h);
  if (r && r->result) freeSlot((h & kIndexMask) - 1);
}

void COMBridgeShutdown() {
  // Records go before g_types because their info points into it. The slots stay, with their
  // generations, so handles from before the shutdown remain stale.
  for (size_t i = 0; i < g_slots.size(); ++i)
    if (g_slots[i].record) freeSlot(static_cast<uint32_t>(i));
  g_types.clear();
  g_text.clear();
  g_haveText = false;
}

size_t COMLiveObjects() {
  size_t n = 0;
  for (auto &s : g_slots) n += s.record ? 1 : 0;
  return n;
}

bool IsCOMObject(COMHandle h) { return resolve(h) != nullptr; }

bool IsCOMDispatchObject(COMHandle h) {
  Record *r = resolve(h);
  return r && !r->info;
}

const COMTypeInfo *COMObjectTypeInfo(COMHandle h) {
  Record *r = resolve(h);
  return r ? r->info : nullptr;
}

// Null for an object without type information and for a name that is just a property. The text
// belongs to the type table and lasts until the shutdown.
const char *COMMemberSignature(COMHandle h, const char *name) {
  Record *r = resolve(h);
  if (!r || !r->info) return nullptr;
  const COMMember *m = findMember(r->info, name, kCall);
  return m ? m->signature.c_str() : nullptr;
}

// A typed object accepts just the methods in its table, and the row found supplies the declared
// argument types. An untyped one goes by the signature letters.
intptr_t COMCallMember(COMHandle h, const char *name, const intptr_t *words, const char *signature, int *kind) {
  Record *r = resolve(h);
  *kind = kResultFailed;
  if (!r) return 0;
  if (!r->info) return invoke(r, r->dispatch.get(), name, words, signature, nullptr, kind);
  const COMMember *m = findMember(r->info, name, kCall);
  if (!m) return 0;
  int i = interfaceOf(r->info, m->iid);
  if (i < 0) return 0;
  if (r->info->kinds[i] != plat::ctl::TKIND_DISPATCH) {
    // Members of other interfaces would be called through the interface's table, which this
    // suite's objects do not offer; the rule that more than 15 words make no call stays.
    size_t n = signature ? std::strlen(signature) : 0;
    // The length includes the result letter: 16 words make 17 letters and return 16 as a raw
    // result, while 15 words go on to the E_NOTIMPL failure.
    if (n > 16) {
      *kind = kResultRaw;
      return static_cast<intptr_t>(n - 1);
    }
    TraceLog(TRACE_DRIVER, "hr = %X\n", static_cast<unsigned>(E_NOTIMPL));
    return 0;
  }
  if (!r->ifaces[i]) return 0;
  return invoke(r, r->dispatch.get(), name, words, signature, m, kind);
}

// Bypasses the type table even for a typed object, so names missing from it, and properties
// through the fallback in invoke(), can be reached.
intptr_t COMInvokeLate(COMHandle h, const char *name, const intptr_t *words, const char *signature, int *kind) {
  Record *r = resolve(h);
  *kind = kResultFailed;
  if (!r) return 0;
  return invoke(r, r->dispatch.get(), name, words, signature, nullptr, kind);
}

const char *COMCurrentText() { return g_haveText ? g_text.c_str() : nullptr; }

int COMGetProperty(COMHandle h, const char *name, char *buffer, int size, COMValue *value, char *letter) {
  Record *r = resolve(h);
  if (!r || !value || !letter) return 0;
  *letter = 0;
  if (r->info) {
    const COMMember *m = findMember(r->info, name, kRead);
    if (!m || !typedRowUsable(r, m)) return 0;
  }
  return dispatchGet(r, name, buffer, size, value, letter);
}

int COMSetPropertyInt(COMHandle h, const char *name, int32_t value) {
  Record *r = resolve(h);
  if (!r) return 0;
  if (r->info) {
    const COMMember *m = findMember(r->info, name, kWrite);
    if (!m || !typedRowUsable(r, m)) return 0;
  }
  VARIANT v;
  VariantInit(&v);
  // Passed as VT_I4 whatever type the property declares; any conversion is left to the object.
  v.vt = VT_I4;
  v.lVal = value;
  return dispatchPut(r, name, v);
}

int COMSetPropertyText(COMHandle h, const char *name, const char *text) {
  Record *r = resolve(h);
  if (!r) return 0;
  if (r->info) {
    const COMMember *m = findMember(r->info, name, kWrite);
    if (!m || !typedRowUsable(r, m)) return 0;
  }
  // v owns the text and must live past the call, since dispatchPut() works on a shallow copy that
  // it does not free.
  plat::ctl::Variant v = plat::ctl::Variant::fromText(text ? text : "");
  return dispatchPut(r, name, *v.get());
}

}  // namespace jvqcom
