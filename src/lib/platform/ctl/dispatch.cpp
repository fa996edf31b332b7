/*
 * Looks up members in dispatch tables, delivers events to connected sinks and enumerates lists of
 * values. EventSinks::fire calls each connected sink; an EventSink checks the id against its own
 * event table and passes the arguments to its handler function. EventSinks holds one reference per
 * connection from advise until unadvise or destruction. Its lock guards the list but is not held
 * while a sink's Invoke runs.
 */
#include "platform/ctl/dispatch.h"

#include <algorithm>
#include <cctype>

// The standard identity of the late-binding interface.
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace plat::ctl {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower needs a value in the unsigned char range; other negative values than EOF
           // are undefined behaviour.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const DispMember *DispatchTable::byId(DISPID id) const {
  for (const DispMember &m : members_)
    if (m.id == id) return &m;
  return nullptr;
}

const DispMember *DispatchTable::byName(std::string_view name) const {
  for (const DispMember &m : members_)
    if (sameName(m.name, name)) return &m;
  return nullptr;
}

HRESULT EventSink::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = static_cast<IDispatch *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSink::AddRef() { return ref_.fetch_add(1) + 1; }

ULONG EventSink::Release() {
  ULONG n = ref_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

HRESULT EventSink::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  const DispMember *m = events_.byName(com::utf16ToUtf8(name));
  *id = m ? m->id : DISPID_UNKNOWN;
  return m ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT EventSink::Invoke(DISPID id, WORD, DISPPARAMS *params, VARIANT *result) {
  const DispMember *e = events_.byId(id);
  if (!e) return DISP_E_MEMBERNOTFOUND;
  UINT argc = params ? params->cArgs : 0;
  if (argc && !params->rgvarg) return E_POINTER;
  if (result) VariantClear(result);
  // The handler gets a view of the caller's arguments, not copies, so it must copy what it keeps.
  // An event without a handler still answers S_OK.
  if (handler_) handler_(context_, *e, std::span<const VARIANT>(argc ? params->rgvarg : nullptr, argc));
  return S_OK;
}

EventSinks::~EventSinks() {
  for (auto &s : sinks_) s.second->Release();
}

HRESULT EventSinks::advise(IDispatch *sink, DWORD *cookie) {
  if (!sink || !cookie) return E_POINTER;
  std::lock_guard g(lock_);
  sink->AddRef();
  *cookie = next_++;
  sinks_.emplace_back(*cookie, sink);
  return S_OK;
}

HRESULT EventSinks::unadvise(DWORD cookie) {
  IDispatch *gone = nullptr;
  {
    std::lock_guard g(lock_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](auto &s) { return s.first == cookie; });
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    gone = it->second;
    sinks_.erase(it);
  }
  // Released after the lock is given up, because a last Release can run the sink's destructor,
  // which may call back into this list.
  gone->Release();
  return S_OK;
}

int EventSinks::fire(DISPID id, std::span<Variant> args) {
  // The sinks are called from a snapshot with its own references, so a sink may unadvise itself or
  // others during the event. One removed meanwhile still gets this event; one added meanwhile does
  // not.
  std::vector<IDispatch *> now;
  {
    std::lock_guard g(lock_);
    for (auto &s : sinks_) {
      s.second->AddRef();
      now.push_back(s.second);
    }
  }
  std::vector<VARIANT> raw(args.size());
  for (size_t i = 0; i < args.size(); ++i) raw[i] = *args[i].get();  // borrowed, not owned
  for (IDispatch *s : now) {
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    s->Invoke(id, DISPATCH_METHOD, &p, nullptr);
    s->Release();
  }
  return static_cast<int>(now.size());
}

size_t EventSinks::count() const {
  std::lock_guard g(lock_);
  return sinks_.size();
}

}  // namespace plat::ctl

namespace plat::ctl {

namespace {
class ValueEnumerator final : public plat::com::UnknownOf<IEnumVARIANT, IID_IEnumVARIANT> {
 public:
  explicit ValueEnumerator(std::vector<Variant> values, size_t pos = 0) : values_(std::move(values)), pos_(pos) {}
  HRESULT Next(ULONG count, VARIANT *out, ULONG *fetched) override {
    if (!out && count) return E_POINTER;
    // With three values, Next(2) copies two and returns S_OK; a second Next(2) copies one, sets
    // fetched to 1 and returns S_FALSE.
    ULONG n = 0;
    while (n < count && pos_ < values_.size()) {
      VariantInit(&out[n]);
      VariantCopy(&out[n], values_[pos_].get());
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = values_.size() - pos_;
    // The step is clamped to what is left, so pos_ never passes the end and the subtraction above
    // cannot wrap.
    pos_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT **out) override {
    if (!out) return E_POINTER;
    *out = new ValueEnumerator(values_, pos_);
    return S_OK;
  }

 private:
  ~ValueEnumerator() = default;
  std::vector<Variant> values_;
  size_t pos_;
};
}  // namespace

// The new object starts with a count of 1, which belongs to the caller.
IEnumVARIANT *newValueEnumerator(std::vector<Variant> values) { return new ValueEnumerator(std::move(values)); }

// Writes a property when a value is given, otherwise calls a method without arguments. The
// member's result is discarded. arg only borrows the value, which must stay alive during the call.
HRESULT invokeMember(IDispatch *d, DISPID member, const Variant *value) {
  DISPPARAMS p{};
  VARIANT arg;
  if (value) {
    arg = *value->get();
    p.rgvarg = &arg;
    p.cArgs = 1;
  }
  Variant result;
  return d->Invoke(member, value ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD, &p, result.get());
}

}  // namespace plat::ctl
