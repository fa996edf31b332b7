// Late-bound calls: members found by id or by name in a member table kept as data, called with
// tagged arguments (in their declared order, not reversed), and event sinks that receive the
// calls of an event interface.
#pragma once

#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ctl/variant.h"

typedef LONG DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;

// Invoke kinds.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

struct DISPPARAMS {
  VARIANT *rgvarg;  // arguments in declared order
  UINT cArgs;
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

namespace plat::ctl {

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
