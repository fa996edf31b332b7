// A component for the bridge and hosting tests: members of every value kind, properties kept by
// the automation layer and by the component, members that refuse a plain argument, a named
// property value or a method call, a member that fails, a member that only the dispatch
// interface knows, events, and type information (version 6.0, locale 1033) with an interface of
// another kind beside the dispatch interfaces. A second class has only version-1 information.
#pragma once

#include <string>

#include "platform/ctl/control.h"
#include "platform/ctl/typeinfo.h"

namespace comtest {

constexpr const char *kProgId = "Zel.TestComponent.1";
constexpr const char *kOldProgId = "Zel.TestOld.1";
extern const CLSID kClsid;
extern const CLSID kOldClsid;
extern const GUID kLibId;
extern const GUID kOldLibId;
extern const IID kIid;
extern const IID kEventsIid;
extern const IID kWideIid;

// Member ids.
enum : DISPID {
  kCount = 1, kTitle, kRatio, kSmall, kChild, kMake, kEcho, kJoin, kFlag, kFail, kSize, kByRef, kLegacy,
  kMissing, kSum, kFire, kBoom
};
enum : DISPID { kPing = 1, kSaid = 2, kToggled = 3 };

const plat::ctl::DispatchTable &MemberTable();
const plat::ctl::DispatchTable &EventTable();

class TestComponent : public plat::ctl::Control {
 public:
  TestComponent();
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;

  static int live;       // components alive
  static int byRefCalls;  // calls that reached ByRef, refused or not
  std::string title;
  double ratio = 0;
  float small = 0;
  LONG legacy = 0;

 protected:
  ~TestComponent() override;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// Registers both classes for this process (class objects, programmatic identifiers, the class
// registry's type library entries, the type libraries) and revokes them again.
class Registration {
 public:
  Registration();
  ~Registration();
  bool ok() const { return ok_; }

 private:
  DWORD cookie_ = 0, oldCookie_ = 0;
  bool ok_ = false;
};

}  // namespace comtest
