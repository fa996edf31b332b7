/*
 * Carries the shared half of every automation object: dispatch by member id, reference counting,
 * the parent link and the calls into the hosted control. Invoke finds the member in the object's
 * table, converts the arguments, hands them to the derived class's member() and converts what
 * comes back. A control call that fails inside member() travels as a thrown ControlFailure and
 * ends in Invoke as DISP_E_EXCEPTION. The host pointer and the time-out are process-wide, so a
 * change reaches all objects at once. Session queries ask the host anew on each call.
 */
#include "exe/JVQRun/automation/combase.h"

#include <atomic>

#include "platform/com/bstr.h"
#include "util/trace.h"

namespace bv::automation {

namespace {
// Not owned: nothing here deletes it. While it is null, the session queries give empty results.
AutomationHost *g_host = nullptr;
int32_t g_lTimeoutValue = 30000;
std::atomic<int> g_live{0};

std::vector<SessionRecord> list() { return g_host && g_host->hasApplication() ? g_host->sessions() : std::vector<SessionRecord>{}; }
}  // namespace

void SetAutomationHost(AutomationHost *host) { g_host = host; }
AutomationHost *Host() { return g_host; }

int32_t TimeoutValue() { return g_lTimeoutValue; }
void SetTimeoutValue(int32_t value) { g_lTimeoutValue = value; }

SessionRecord FindCurrentSession() {
  if (!g_host || !g_host->hasApplication()) return {};
  int32_t cur = g_host->currentSession();
  for (const SessionRecord &r : g_host->sessions())
    if (r.id == cur) return r;
  return {};
}

// The search does not wrap: with ids 4, 7, 9 in the list, 7 gives the record of 9, while 9 and an
// unknown id both give the empty record. Callers that want to go round must do so themselves, as
// Sessions::JumpNext does.
SessionRecord FindNextSession(int32_t id) {
  std::vector<SessionRecord> l = list();
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i].id == id) return i + 1 < l.size() ? l[i + 1] : SessionRecord{};
  return {};
}

// Counts from zero: with three sessions, 0 to 2 are found, while -1 and 3 give the empty record.
SessionRecord SessionAt(int64_t index) {
  std::vector<SessionRecord> l = list();
  if (index < 0 || static_cast<uint64_t>(index) >= l.size()) return {};
  return l[static_cast<size_t>(index)];
}

// The comparison is exact, case included, and the first of several equal names wins. An altName
// can match only in a record whose name is empty.
SessionRecord FindSessionByName(const std::string &name) {
  for (const SessionRecord &r : list())
    if (r.GetDisplayName() == name) return r;
  return {};
}

size_t SessionCount() { return list().size(); }

// ---- the control driver -----------------------------------------------------------------------

Variant ControlDriver::call(DISPID id, std::vector<Variant> args) {
  // These are bitwise copies that own nothing; args keeps the strings and references alive until
  // the call is over. The arguments go out first to last, the same order in which Invoke below
  // reads them.
  std::vector<VARIANT> raw;
  raw.reserve(args.size());
  for (Variant &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  Variant r;
  HRESULT hr = ref_.dispatch->Invoke(id, DISPATCH_METHOD, &p, r.get());
  // The id travels as decimal text, so a failed SetCursorPos shows up in the trace as member 262.
  if (FAILED(hr)) throw ControlFailure{hr, std::to_string(id)};
  return r;
}

Variant ControlDriver::get(DISPID id) {
  DISPPARAMS p{nullptr, 0};
  Variant r;
  HRESULT hr = ref_.dispatch->Invoke(id, DISPATCH_PROPERTYGET, &p, r.get());
  if (FAILED(hr)) throw ControlFailure{hr, std::to_string(id)};
  return r;
}

bool IsOmitted(const Variant &v) { return v.type() == VT_ERROR; }

LONG OptLong(const Variant &v, LONG dflt) {
  if (IsOmitted(v)) return dflt;
  // VARIANT_TRUE is -1 in its 16 bits, so a true value reads as -1 here, not as 1.
  if (v.type() == VT_BOOL) return v.get()->boolVal;
  if (v.type() == VT_I8) return static_cast<LONG>(v.get()->llVal);
  return v.asLong();
}

bool OptTruth(const Variant &v) { return !IsOmitted(v) && OptLong(v, 0) != 0; }

// ---- ComBase ------------------------------------------------------------------------------------

ComBase::ComBase(const DispatchTable &table, const IID &iid) : table_(table), iid_(iid) { ++g_live; }

ComBase::~ComBase() {
  // Dropping a held parent may destroy it. This object's driver has its own reference on the
  // control, so the control does not depend on the parent's.
  if (m_bHoldsParent && m_pParentDispatch) m_pParentDispatch->Release();
  m_pControl.reset();
  --g_live;
}

int ComBase::liveObjects() { return g_live.load(); }

ULONG ComBase::Release() {
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

// An extra interface shares this object's count, so the one AddRef below serves whichever pointer
// was handed out.
HRESULT ComBase::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
    *ppv = static_cast<IDispatch *>(this);
  } else if (void *extra = extraInterface(riid)) {
    *ppv = extra;
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT ComBase::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  const DispMember *m = table_.byName(plat::com::utf16ToUtf8(reinterpret_cast<const char16_t *>(name)));
  if (!m) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  *id = m->id;
  return S_OK;
}

// Here rgvarg[i] belongs to the i-th declared parameter, counted from the first. Whatever the
// caller's flags were, member() receives exactly one kind: put, get or method.
HRESULT ComBase::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) {
  const DispMember *m = table_.byId(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  UINT argc = params ? params->cArgs : 0;
  if (argc && !params->rgvarg) return E_POINTER;
  std::vector<Variant> args;
  WORD kind = 0;
  if (m->kind == plat::ctl::MemberKind::Property) {
    // Put is tested first, so flags that combine put and get count as a put.
    if (flags & DISPATCH_PROPERTYPUT) {
      if (argc != 1) return DISP_E_BADPARAMCOUNT;
      kind = DISPATCH_PROPERTYPUT;
      // A value that does not convert arrives as given: read-only properties accept any put and
      // ignore it; the writable ones read it as their kind.
      Variant v;
      if (m->type == VT_VARIANT || FAILED(VariantChangeType(v.get(), &params->rgvarg[0], m->type)))
        VariantCopy(v.get(), &params->rgvarg[0]);
      args.push_back(std::move(v));
    } else if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
      if (argc != 0) return DISP_E_BADPARAMCOUNT;
      kind = DISPATCH_PROPERTYGET;
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
  } else {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    kind = DISPATCH_METHOD;
    if (argc > m->params.size()) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < m->params.size(); ++i) {
      VARTYPE t = m->params[i].type;
      bool present = i < argc && params->rgvarg[i].vt != VT_ERROR;
      if (t == VT_VARIANT) {
        // An omitted variant argument is still passed on, as VT_ERROR. member() therefore gets as
        // many arguments as the table declares and may index them without checking the count.
        Variant v = Variant::missing();
        if (i < argc) VariantCopy(v.get(), &params->rgvarg[i]);
        args.push_back(std::move(v));
        continue;
      }
      // A parameter with a fixed type is required; only those declared VT_VARIANT can be left out.
      if (!present) return DISP_E_PARAMNOTFOUND;
      Variant v;
      if (FAILED(VariantChangeType(v.get(), &params->rgvarg[i], t))) return DISP_E_TYPEMISMATCH;
      args.push_back(std::move(v));
    }
  }
  Variant r;
  HRESULT hr;
  try {
    hr = member(*m, kind, args, r);
  } catch (const ControlFailure &f) {
    TraceLog(TRACE_FAIL, "%s: control member %s failed with %08X\n", m->name, f.member.c_str(),
             static_cast<unsigned>(f.code));
    return DISP_E_EXCEPTION;
  }
  if (FAILED(hr)) return hr;
  if (result && m->type != VT_EMPTY && kind != DISPATCH_PROPERTYPUT) {
    Variant out;
    if (m->type == VT_VARIANT || m->type == VT_DISPATCH || r.type() == m->type)
      out = std::move(r);
    else if (FAILED(VariantChangeType(out.get(), r.get(), m->type)))
      return DISP_E_TYPEMISMATCH;
    VariantClear(result);
    *result = *out.get();
    // The caller's variant has taken over the value bit by bit. Without this reset, the destructor
    // of out would free a string or release an object that the caller now owns.
    VariantInit(out.get());
  } else if (result) {
    VariantClear(result);
  }
  return hr;
}

// Without hold, both parent pointers are bare and become invalid when the parent goes. Such an
// object must not use GetParent or GetApplication after that.
void ComBase::initializeParent(ComBase *parent, bool hold) {
  TraceLog(kTraceObjects, "%s: %p with parent %p\n", "ComBase::initializeParent", static_cast<void *>(this),
           static_cast<void *>(parent));
  m_pParent = parent;
  m_pParentDispatch = parent ? static_cast<IDispatch *>(parent) : nullptr;
  m_bHoldsParent = 0;
  if (hold && m_pParentDispatch) {
    m_pParentDispatch->AddRef();
    m_bHoldsParent = 1;
  }
  m_pControl.reset();
  m_pControlDispatch = nullptr;
  if (parent && parent->m_pControl && parent->m_pControl->dispatch()) attachControl(parent->m_pControl->ref());
}

// An empty reference changes nothing: the driver in place stays.
void ComBase::attachControl(ControlRef ref) {
  if (!ref) return;
  m_pControl = std::make_unique<ControlDriver>(std::move(ref));
  m_pControlDispatch = m_pControl->dispatch();
}

ComPtr<IDispatch> ComBase::GetApplication() {
  ComBase *o = this;
  while (o->m_pParent) o = o->m_pParent;
  return ComPtr<IDispatch>(static_cast<IDispatch *>(o));
}

ComPtr<IDispatch> ComBase::GetParent() { return ComPtr<IDispatch>(m_pParentDispatch); }

Variant ObjectResult(ComBase *fresh) {
  Variant v = Variant::fromDispatch(fresh);
  if (fresh) fresh->Release();  // the variant holds the one reference now
  return v;
}

Variant EmptyObject() { return Variant::fromDispatch(nullptr); }

}  // namespace bv::automation
