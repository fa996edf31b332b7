/*
 * Implements a COM control for tests, with its members and events laid out in constant tables. The
 * same tables feed the dispatch tables handed to the Control base and the type libraries, so ids,
 * names and types are stated once. A call by name goes through GetIDsOfNames to Invoke, which
 * answers the ids that need the raw arguments or result and passes the rest to the base;
 * invokeMember supplies the bodies of the ordinary members. A Registration object publishes the
 * class factories, identifiers and libraries when built and revokes the class objects and
 * libraries when destroyed.
 */
#include "testcomponent.h"

#include "platform/com/classreg.h"

using namespace plat::ctl;

namespace comtest {

const CLSID kClsid = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A11}");
const CLSID kOldClsid = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A12}");
const GUID kLibId = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A13}");
const GUID kOldLibId = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A14}");
const IID kIid = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A15}");
const IID kEventsIid = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A16}");
const IID kWideIid = *plat::parseGuid("{7C3A5E10-2B4D-4E6F-8A1B-3C5D7E9F0A17}");

namespace {

constexpr DispParam kMakeParams[] = {{"name", VT_BSTR}, {"n", VT_I4}};
constexpr DispParam kText[] = {{"text", VT_BSTR}};
constexpr DispParam kJoinParams[] = {{"n", VT_I4}, {"text", VT_BSTR}};
constexpr DispParam kFlagParams[] = {{"on", VT_BOOL}};
constexpr DispParam kNumber[] = {{"n", VT_I4}};
// Sum has no row here, so it is absent from the type information too; GetIDsOfNames and Invoke
// deal with its id by hand.
constexpr DispMember kMembers[] = {
    {kCount, "Count", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {kTitle, "Title", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {kRatio, "Ratio", MemberKind::Property, VT_R8, PropForm::GetSet, {}},
    {kSmall, "Small", MemberKind::Property, VT_R4, PropForm::GetSet, {}},
    {kChild, "Child", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {kMake, "Make", MemberKind::Method, VT_DISPATCH, PropForm::None, kMakeParams},
    {kEcho, "Echo", MemberKind::Method, VT_BSTR, PropForm::None, kText},
    {kJoin, "Join", MemberKind::Method, VT_BSTR, PropForm::None, kJoinParams},
    {kFlag, "Flag", MemberKind::Method, VT_I4, PropForm::None, kFlagParams},
    {kFail, "Fail", MemberKind::Method, VT_I4, PropForm::None, {}},
    {kSize, "Size", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {kByRef, "ByRef", MemberKind::Method, VT_I4, PropForm::None, kNumber},
    {kLegacy, "Legacy", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {kMissing, "Missing", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {kFire, "Fire", MemberKind::Method, VT_I4, PropForm::None, kNumber},
    {kBoom, "Boom", MemberKind::Method, VT_I4, PropForm::None, {}},
};
constexpr DispParam kSaidParams[] = {{"what", VT_BSTR}, {"level", VT_I4}};
constexpr DispParam kToggledParams[] = {{"on", VT_BOOL}};
constexpr DispMember kEvents[] = {
    {kPing, "Ping", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {kSaid, "Said", MemberKind::Event, VT_EMPTY, PropForm::None, kSaidParams},
    {kToggled, "Toggled", MemberKind::Event, VT_EMPTY, PropForm::None, kToggledParams},
};

// Makes a new T per call. Aggregation is refused, and *ppv is cleared before the first failure
// that can follow, so the caller never sees a stale pointer.
template <typename T>
class Factory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The local pointer holds the object only for this call; the reference the caller keeps is the
    // one QueryInterface gives out.
    auto c = plat::com::ComPtr<T>::adopt(new T);
    return c->QueryInterface(riid, ppv);
  }
};

// Builds the library under a chosen major version, so one library id can be registered in several
// versions that differ in nothing but version and locale.
std::shared_ptr<const TypeLib> library(WORD major, LCID lcid) {
  auto lib = TypeLibFromTables({kLibId, major, 0, lcid, "TestComponent", kClsid, "_DTestComponent", kIid, &MemberTable(),
                                "_DTestComponentEvents", kEventsIid, &EventTable()});
  // An interface of another kind: reached only through its table, which is not offered.
  TypeDesc wide;
  wide.name = "IWide";
  wide.guid = kWideIid;
  wide.kind = TKIND_INTERFACE;
  FuncDesc many{"Wide", 100, INVOKE_FUNC, VT_I4, std::vector<VARTYPE>(16, VT_I4), 24};
  FuncDesc few{"Narrow", 101, INVOKE_FUNC, VT_I4, {VT_I4, VT_I4}, 32};
  wide.funcs = {many, few};
  // ImplType below keeps this address, so it must come from the description that add returns and
  // not from the local, which has been moved from.
  const TypeDesc &w = lib->add(std::move(wide));
  // The class entry was already made from the tables; the extra interface is appended to it here,
  // before the library is handed out as const.
  for (size_t i = 0; i < lib->count(); ++i)
    if (lib->type(i).kind == TKIND_COCLASS) const_cast<TypeDesc &>(lib->type(i)).impl.push_back(ImplType{&w, 0});
  return std::shared_ptr<const TypeLib>(std::move(lib));
}

// Describes the same members and interface id as library(), but passes a null event table.
std::shared_ptr<const TypeLib> oldLibrary() {
  return std::shared_ptr<const TypeLib>(TypeLibFromTables({kOldLibId, 1, 0, 1033, "TestOld", kOldClsid, "_DTestOld",
                                                           kIid, &MemberTable(), "", kEventsIid, nullptr}));
}

}  // namespace

// The table is built on the first call, so it is ready even for a caller that runs during the
// initialisation of other static objects.
const DispatchTable &MemberTable() {
  static const DispatchTable t(kMembers);
  return t;
}
const DispatchTable &EventTable() {
  static const DispatchTable t(kEvents);
  return t;
}

int TestComponent::live = 0;
int TestComponent::byRefCalls = 0;

// Objects made by Child and Make pass through here as well, so live falls back only when those are
// released too.
TestComponent::TestComponent() : Control(MemberTable(), EventTable()) { ++live; }
TestComponent::~TestComponent() { --live; }

HRESULT TestComponent::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  // The comparison is exact: "sum" goes to the base, as does a call with a null name or id.
  if (name && id && plat::com::utf16ToUtf8(name) == "Sum") {
    *id = kSum;
    return S_OK;
  }
  return Control::GetIDsOfNames(name, id);
}

HRESULT TestComponent::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) {
  UINT argc = params ? params->cArgs : 0;
  // These ids are caught ahead of the base because they look at the raw DISPPARAMS or shape the
  // result themselves.
  if (id == kSum) {
    // Known only to the dispatch interface: adds any number of arguments, texts by their value.
    LONG sum = 0;
    for (UINT i = 0; i < argc; ++i) {
      Variant v;
      // Works on a copy, so the conversion leaves the caller's argument as it was.
      VariantCopy(v.get(), &params->rgvarg[i]);
      sum += v.asLong();
    }
    // Arguments 3 and 4 give 7 * 10 + 2 = 72, so the last digit tells how many arguments arrived.
    // The plain struct copy is sound because a number owns no memory; a text copied this way would
    // dangle once the temporary is gone.
    if (result) *result = *Variant::fromLong(sum * 10 + static_cast<LONG>(argc)).get();
    return S_OK;
  }
  if (id == kByRef && (flags & DISPATCH_METHOD)) {
    // Takes its argument only by reference, as a procedure that writes back into it would.
    ++byRefCalls;
    if (argc != 1) return DISP_E_BADPARAMCOUNT;
    if (!(params->rgvarg[0].vt & VT_BYREF)) {
      // The index is 0 because exactly one argument is present at this point.
      if (params->argErr) *params->argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    Variant v;
    // The conversion follows the reference and yields a plain number: a reference to 21 returns
    // 42. The variable referred to is only read.
    VariantChangeType(v.get(), &params->rgvarg[0], VT_I4);
    if (result) *result = *Variant::fromLong(v.asLong() * 2).get();
    return S_OK;
  }
  // A conventional property put names its value with DISPID_PROPERTYPUT, so it ends here. A put
  // without named arguments goes on to the base, and a method call with one argument stores the
  // value below.
  if (id == kLegacy && (flags & DISPATCH_PROPERTYPUT) && params && params->cNamedArgs) return DISP_E_NONAMEDARGS;
  if (id == kLegacy && (flags & DISPATCH_METHOD) && argc == 1) {
    Variant v;
    VariantCopy(v.get(), &params->rgvarg[0]);
    legacy = v.asLong();
    return S_OK;
  }
  if (id == kMissing && (flags & DISPATCH_METHOD)) {
    if (result) {
      VariantClear(result);
      result->vt = VT_BSTR;
      // A null BSTR counts as an empty string in COM, so callers must take it as such. The result
      // is cleared first to release whatever it held.
      result->bstrVal = nullptr;
    }
    return S_OK;
  }
  return Control::Invoke(id, flags, params, result);
}

// Here args follows the declared order, so Make finds its name in args[0] and its number in
// args[1], whereas DISPPARAMS::rgvarg runs backwards.
HRESULT TestComponent::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  bool put = flags & DISPATCH_PROPERTYPUT;
  switch (m.id) {
    // Count is declared as Stored, so there is no field for it here; Make sets it through
    // storeValue.
    case kCount: return S_OK;
    case kTitle:
      if (put) title = args[0].asText();
      else result = Variant::fromText(title);
      return S_OK;
    case kRatio:
      if (put) ratio = args[0].asDouble();
      else result = Variant::fromDouble(ratio);
      return S_OK;
    case kSmall:
      if (put) small = static_cast<float>(args[0].asDouble());
      else result = Variant::fromFloat(small);
      return S_OK;
    // Each read creates another component, so two reads give different objects. The table form
    // covers both directions, so the put has to be refused here.
    case kChild: {
      if (put) return DISP_E_MEMBERNOTFOUND;
      auto c = plat::com::ComPtr<TestComponent>::adopt(new TestComponent);
      c->title = "child of " + title;
      result = Variant::fromDispatch(c.get());
      return S_OK;
    }
    case kMake: {
      auto c = plat::com::ComPtr<TestComponent>::adopt(new TestComponent);
      c->title = args[0].asText();
      c->storeValue(kCount, Variant::fromLong(args[1].asLong()));
      result = Variant::fromDispatch(c.get());
      return S_OK;
    }
    case kEcho: result = Variant::fromText(args[0].asText()); return S_OK;
    case kJoin: result = Variant::fromText(std::to_string(args[0].asLong()) + ":" + args[1].asText()); return S_OK;
    // Hands back the raw VARIANT_BOOL, so true comes out as -1 and not 1.
    case kFlag: result = Variant::fromLong(args[0].get()->boolVal); return S_OK;
    case kFail: return DISP_E_EXCEPTION;
    // Leaves by a C++ exception where Fail returns a code, so the two members take different
    // failure paths through the caller.
    case kBoom: throw std::runtime_error("boom");
    case kSize:
      if (put) return DISP_E_MEMBERNOTFOUND;
      // Counts the bytes of the std::string, not its characters.
      result = Variant::fromLong(static_cast<LONG>(title.size()));
      return S_OK;
    case kLegacy:
      if (put) legacy = args[0].asLong();
      else result = Variant::fromLong(legacy);
      return S_OK;
    case kFire: {
      // A number that matches none of the three events fires nothing and returns 0.
      LONG which = args[0].asLong();
      int reached = 0;
      if (which == kPing) reached = fireEvent(kPing);
      if (which == kSaid) {
        Variant a[] = {Variant::fromText("hello"), Variant::fromLong(5)};
        reached = fireEvent(kSaid, a);
      }
      if (which == kToggled) {
        Variant a[] = {Variant::fromBool(true)};
        reached = fireEvent(kToggled, a);
      }
      result = Variant::fromLong(reached);
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

LRESULT TestComponent::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return Control::onMessage(msg, wParam, lParam);
}

Registration::Registration() {
  // COM keeps the factory pointers after this constructor returns, so the factories are static.
  // Both make the same component; only the class id differs.
  static Factory<TestComponent> factory;
  static Factory<TestComponent> oldFactory;
  // The steps are chained, so the first failure skips the later identifiers and registry values.
  // The type libraries are registered in either case and do not count towards ok_.
  bool ok = SUCCEEDED(CoRegisterClassObject(kClsid, &factory, CLSCTX_INPROC_SERVER, 0, &cookie_)) &&
            SUCCEEDED(CoRegisterClassObject(kOldClsid, &oldFactory, CLSCTX_INPROC_SERVER, 0, &oldCookie_));
  ok = ok && registerProgId(kProgId, kClsid) && registerProgId(kOldProgId, kOldClsid);
  ok = ok && plat::com::ClassRegistry::setValue("CLSID\\" + plat::formatGuid(kClsid) + "\\Typelib", "",
                                                plat::formatGuid(kLibId));
  ok = ok && plat::com::ClassRegistry::setValue("CLSID\\" + plat::formatGuid(kOldClsid) + "\\Typelib", "",
                                                plat::formatGuid(kOldLibId));
  // Version 6 for the bridge's lookup, version 1 for the hosting's.
  RegisterTypeLibObject(library(6, 1033));
  // 0x409 is 1033, so this differs from the library above in its major version alone.
  RegisterTypeLibObject(library(1, 0x409));
  RegisterTypeLibObject(oldLibrary());
  ok_ = ok;
}

Registration::~Registration() {
  // Id and version must match those registered, hence one call for each of the three libraries.
  RevokeTypeLibObject(kLibId, 6, 0);
  RevokeTypeLibObject(kLibId, 1, 0);
  RevokeTypeLibObject(kOldLibId, 1, 0);
  // A cookie still at 0 means the class object was never registered, as when the first
  // registration failed and the second was not tried.
  if (cookie_) CoRevokeClassObject(cookie_);
  if (oldCookie_) CoRevokeClassObject(oldCookie_);
}

}  // namespace comtest
