// Late-bound calls: members found by id or by name in a member table kept as data, called with
// tagged arguments (in their declared order, not reversed), and event sinks that receive the
// calls of an event interface.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ctl/variant.h"

typedef LONG DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;
// The named argument that marks the new value of a property write.
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);

// Invoke kinds.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

struct DISPPARAMS {
  VARIANT *rgvarg;  // arguments in declared order
  UINT cArgs;
  // Named arguments (only DISPID_PROPERTYPUT is known: the value of a property write). An object
  // that takes no named arguments answers DISP_E_NONAMEDARGS when it is given one.
  const DISPID *rgdispidNamedArgs = nullptr;
  UINT cNamedArgs = 0;
  // When not null: on DISP_E_TYPEMISMATCH (and DISP_E_EXCEPTION for one argument) the index
  // in rgvarg of the argument that was refused.
  UINT *argErr = nullptr;
};

extern const IID IID_IDispatch;

struct IDispatch : IUnknown {
  // The member id of a name (case-insensitive); DISP_E_UNKNOWNNAME when there is none.
  virtual HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) = 0;
  // Calls a member: a method, a property read or a property write (the new value is the one
  // argument). result may be null; when given it must hold a valid value (an empty one at
  // least), which is cleared before the result goes in.
  virtual HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) = 0;

 protected:
  ~IDispatch() = default;
};

// The member id of a collection's enumerator, and the enumerator of values it gives.
constexpr DISPID DISPID_NEWENUM = -4;
extern const IID IID_IEnumVARIANT;

struct IEnumVARIANT : IUnknown {
  // Copies up to `count` values into `out` (each a fresh copy the caller clears); *fetched (when
  // given) says how many. S_OK when all `count` were given, S_FALSE at the end.
  virtual HRESULT Next(ULONG count, VARIANT *out, ULONG *fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT **out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

namespace plat::ctl {

class Variant;
// An enumerator over a fixed list of values (copied).
IEnumVARIANT *newValueEnumerator(std::vector<Variant> values);

enum class MemberKind { Property, Method, Event };
// How a property is kept: stored by the automation layer and then announced to the control,
// or read and written by the control's own pair of members.
enum class PropForm { None, Stored, GetSet };

struct DispParam {
  const char *name;
  VARTYPE type;
};

struct DispMember {
  DISPID id;
  const char *name;
  MemberKind kind;
  VARTYPE type;  // property type or method result (VT_EMPTY: none)
  PropForm form;
  std::span<const DispParam> params;
};

// A member table: lookups by id and by name (ASCII case-insensitive).
class DispatchTable {
 public:
  explicit DispatchTable(std::span<const DispMember> members) : members_(members) {}
  const DispMember *byId(DISPID id) const;
  const DispMember *byName(std::string_view name) const;
  std::span<const DispMember> members() const { return members_; }

 private:
  std::span<const DispMember> members_;
};

// A sink for one event interface built from its table: every event it receives goes to the
// handler with the event's table row and its arguments (declared order). Events the table does
// not list are refused with DISP_E_MEMBERNOTFOUND and never reach the handler.
class EventSink final : public IDispatch {
 public:
  using Handler = void (*)(void *context, const DispMember &event, std::span<const VARIANT> args);
  EventSink(const DispatchTable &events, Handler handler, void *context)
      : events_(events), handler_(handler), context_(context) {}
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;
  // Stops handing events on (the owner goes while the source may still hold the sink).
  void detach() { handler_ = nullptr; }

 private:
  ~EventSink() = default;
  std::atomic<ULONG> ref_{1};
  const DispatchTable &events_;
  Handler handler_;
  void *context_;
};

// A member of d called without arguments, or its property put with *value; the result is
// dropped.
HRESULT invokeMember(IDispatch *d, DISPID member, const Variant *value = nullptr);

// The sinks connected to one event interface. Firing calls every sink with the event's id; the
// list is copied first, so a handler may connect or disconnect sinks while an event runs.
class EventSinks {
 public:
  EventSinks() = default;
  ~EventSinks();
  EventSinks(const EventSinks &) = delete;
  EventSinks &operator=(const EventSinks &) = delete;
  // Connects a sink and hands out its cookie (never 0).
  HRESULT advise(IDispatch *sink, DWORD *cookie);
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  HRESULT unadvise(DWORD cookie);
  // Calls every sink; the number of sinks called.
  int fire(DISPID id, std::span<Variant> args);
  size_t count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<DWORD, IDispatch *>> sinks_;
  DWORD next_ = 1;
};

}  // namespace plat::ctl
