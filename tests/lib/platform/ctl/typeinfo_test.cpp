// The added value kinds (floats, interfaces, by-reference forms, the missing argument), type
// information built from member tables and found by version, and the table-driven event sink.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/classreg.h"
#include "platform/ctl/typeinfo.h"
#include "support/config_home.h"

using namespace plat::ctl;

namespace {

constexpr DispParam kTwo[] = {{"text", VT_BSTR}, {"n", VT_I4}};
constexpr DispMember kMembers[] = {
    {1, "Count", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {2, "Name", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {3, "Join", MemberKind::Method, VT_BSTR, PropForm::None, kTwo},
    {4, "Reset", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
};
constexpr DispParam kSaid[] = {{"what", VT_BSTR}, {"level", VT_I4}};
// Said has id 7 but index 1, so a mix-up between id and position shows in the tests below.
constexpr DispMember kEvents[] = {
    {1, "Ping", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {7, "Said", MemberKind::Event, VT_EMPTY, PropForm::None, kSaid},
};
const DispatchTable kMemberTable(kMembers);
const DispatchTable kEventTable(kEvents);
const GUID kLib = *plat::parseGuid("{5A0C1E21-7B8D-4C11-9E61-0D2E3F405161}");
const GUID kIid = *plat::parseGuid("{5A0C1E22-7B8D-4C11-9E61-0D2E3F405161}");
const GUID kEvIid = *plat::parseGuid("{5A0C1E23-7B8D-4C11-9E61-0D2E3F405161}");
const GUID kClsid = *plat::parseGuid("{5A0C1E24-7B8D-4C11-9E61-0D2E3F405161}");

// Describes one control class with its member and event interfaces under a chosen version. The
// tables are passed by address, which is fine because they exist for the whole program.
ControlTypes types(WORD major, WORD minor) {
  return {kLib, major, minor, 1033, "Thing", kClsid, "_DThing", kIid, &kMemberTable, "_DThingEvents", kEvIid, &kEventTable};
}

TEST(VariantKinds, FloatsConvertAsNumbersAndTextByReferenceIsReadThroughItsPointer) {
  struct Case {
    Variant in;
    VARTYPE to;
    double expect;
  };
  std::vector<Case> cases;
  cases.push_back({Variant::fromDouble(2.5), VT_I4, 2});  // nearest even, as automation rounds
  // Rounding gives -4 where cutting off the fraction would give -3.
  cases.push_back({Variant::fromDouble(-3.7), VT_I4, -4});
  cases.push_back({Variant::fromLong(7), VT_R8, 7});
  cases.push_back({Variant::fromFloat(1.5f), VT_R8, 1.5});
  cases.push_back({Variant::fromText("0.25"), VT_R4, 0.25});
  for (auto &c : cases) {
    Variant out;
    ASSERT_EQ(VariantChangeType(out.get(), c.in.get(), c.to), S_OK);
    // Reading the result as a double lets one check serve integer and float targets; the fractions
    // used are exact in binary, so 0.25 survives the trip through VT_R4.
    EXPECT_DOUBLE_EQ(out.asDouble(), c.expect);
  }
  LONG n = 41;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &n;
  Variant text;
  ASSERT_EQ(VariantChangeType(text.get(), &byRef, VT_BSTR), S_OK);
  EXPECT_EQ(text.asText(), "41");
  // Here the reference leads to a whole value with a type of its own. The conversion follows the
  // pointer first and then converts the text "12" it finds.
  Variant inner = Variant::fromText("12");
  VARIANT wrapped;
  VariantInit(&wrapped);
  wrapped.vt = VT_VARIANT | VT_BYREF;
  wrapped.pvarVal = inner.get();
  Variant num;
  ASSERT_EQ(VariantChangeType(num.get(), &wrapped, VT_I4), S_OK);
  EXPECT_EQ(num.asLong(), 12);
  VariantClear(&wrapped);  // owns nothing: inner stays intact
  EXPECT_EQ(inner.asText(), "12");
  Variant missing = Variant::missing();
  Variant none;
  // A missing argument is an error to convert and not quietly taken as 0.
  EXPECT_EQ(VariantChangeType(none.get(), missing.get(), VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Variant::fromDouble(1e300).asLong(), 0);  // out of range: no conversion
}

TEST(TypeInfo, ControlTablesGiveACoClassWithDispatchAndSourceInterfaces) {
  auto lib = TypeLibFromTables(types(6, 0));
  // The three descriptions are the class, its member interface and its event interface.
  ASSERT_EQ(lib->count(), 3u);
  const TypeDesc *cls = lib->find(kClsid);
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->kind, TKIND_COCLASS);
  ASSERT_EQ(cls->impl.size(), 2u);
  const TypeDesc &in = *cls->impl[0].type;
  EXPECT_EQ(in.kind, TKIND_DISPATCH);
  EXPECT_FALSE(cls->impl[0].flags & IMPLTYPEFLAG_FSOURCE);
  // The source flag marks the interface the control calls out on; it is what tells the events from
  // the members.
  EXPECT_TRUE(cls->impl[1].flags & IMPLTYPEFLAG_FSOURCE);
  // Properties become vars and methods become funcs, each in table order, so Name is the second
  // var and Join the first func.
  ASSERT_EQ(in.vars.size(), 2u);
  EXPECT_EQ(in.vars[1].name, "Name");
  EXPECT_EQ(in.vars[1].type, VT_BSTR);
  ASSERT_EQ(in.funcs.size(), 2u);
  EXPECT_EQ(in.funcs[0].name, "Join");
  EXPECT_EQ(in.funcs[0].result, VT_BSTR);
  EXPECT_EQ(in.funcs[0].params, (std::vector<VARTYPE>{VT_BSTR, VT_I4}));
  // Reset has no result: VT_EMPTY in the table turns into VT_VOID in the type information.
  EXPECT_EQ(in.funcs[1].result, VT_VOID);
  const TypeDesc &ev = *cls->impl[1].type;
  ASSERT_EQ(ev.funcs.size(), 2u);
  EXPECT_EQ(ev.funcs[1].id, 7);
  EXPECT_EQ(ev.funcs[1].params.size(), 2u);
}

class TypeInfoRegistry : public TempConfigHome {};

TEST_F(TypeInfoRegistry, LookupMatchesTheMajorVersionAndAtLeastTheMinorOne) {
  // With 6.2 registered, requests for 6.0 and 6.2 are met. 6.3 asks for a newer minor version, 1.0
  // for another major one, and 1031 for another locale, so all three fail.
  RegisterTypeLibObject(std::shared_ptr<const TypeLib>(TypeLibFromTables(types(6, 2))));
  std::shared_ptr<const TypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 0, 1033, &lib), S_OK);
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 2, 1033, &lib), S_OK);
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 3, 1033, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLib, 1, 0, 1033, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 0, 1031, &lib), TYPE_E_LIBNOTREGISTERED);
  // lib was filled by the first two lookups, so being empty here shows that a failed lookup clears
  // it.
  EXPECT_FALSE(lib);
  RevokeTypeLibObject(kLib, 6, 2);
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 0, 1033, &lib), TYPE_E_LIBNOTREGISTERED);
  // A registered server that is not an absolute path is never loaded.
  ASSERT_TRUE(RegisterTypeLibPath(kLib, 6, 0, 1033, "libthing.so"));
  // The entry is found this time but its server is refused, hence a different error from the one
  // for an unregistered library.
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 0, 1033, &lib), TYPE_E_CANTLOADLIBRARY);
  ASSERT_TRUE(RegisterTypeLibPath(kLib, 6, 0, 1033, "/nonexistent/libthing.so"));
  EXPECT_EQ(LoadRegTypeLib(kLib, 6, 0, 1033, &lib), TYPE_E_CANTLOADLIBRARY);
}

struct Seen {
  std::vector<std::string> log;
};
// Writes each event as its name followed by its arguments as text, such as "Said hi 3". The
// context must be the Seen that was given to the sink, as the cast is unchecked.
void onEvent(void *context, const DispMember &e, std::span<const VARIANT> args) {
  auto *seen = static_cast<Seen *>(context);
  std::string line = e.name;
  for (const VARIANT &a : args) {
    Variant copy;
    VariantCopy(copy.get(), &a);
    line += " " + copy.asText();
  }
  seen->log.push_back(line);
}

TEST(EventSinkTest, HandsTableEventsOnAndRefusesOthers) {
  Seen seen;
  // Created on the heap with one reference, which the Release at the end gives back.
  auto *sink = new EventSink(kEventTable, onEvent, &seen);
  Variant args[] = {Variant::fromText("hi"), Variant::fromLong(3)};
  // Bitwise copies for the call only; the values in args keep ownership of the text.
  VARIANT raw[] = {*args[0].get(), *args[1].get()};
  DISPPARAMS p{raw, 2};
  EXPECT_EQ(sink->Invoke(7, DISPATCH_METHOD, &p, nullptr), S_OK);
  EXPECT_EQ(sink->Invoke(99, DISPATCH_METHOD, &p, nullptr), DISP_E_MEMBERNOTFOUND);
  DISPID id = 0;
  EXPECT_EQ(sink->GetIDsOfNames(u"said", &id), S_OK);
  EXPECT_EQ(id, 7);
  // After detach, events are still answered with S_OK but no longer reach the callback, so the
  // context may go away before the last reference to the sink does. The log below therefore holds
  // one line and no Ping.
  sink->detach();
  EXPECT_EQ(sink->Invoke(1, DISPATCH_METHOD, nullptr, nullptr), S_OK);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"Said hi 3"}));
  sink->Release();
}

}  // namespace
