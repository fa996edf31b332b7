// The control-hosting layer: tagged values, dispatch by id and by name from a member table,
// stored properties, event sinks and creation by programmatic identifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/com/classreg.h"
#include "platform/ctl/control.h"

using namespace plat::ctl;
using plat::com::ComPtr;

namespace {

constexpr DispParam kAddParams[] = {{"a", VT_I4}, {"b", VT_I4}};
constexpr DispParam kGreetParams[] = {{"who", VT_BSTR}};
// The ids are the case labels in invokeMember. Count is kept by the base class, while Title and
// Flag go through invokeMember for both reading and writing.
constexpr DispMember kMembers[] = {
    {1, "Count", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {2, "Title", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {3, "Add", MemberKind::Method, VT_I4, PropForm::None, kAddParams},
    {4, "Greet", MemberKind::Method, VT_BSTR, PropForm::None, kGreetParams},
    {5, "Flag", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
};
constexpr DispParam kEvParams[] = {{"on", VT_BOOL}, {"text", VT_BSTR}};
constexpr DispMember kEvents[] = {
    {1, "Ping", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {2, "Said", MemberKind::Event, VT_EMPTY, PropForm::None, kEvParams},
};
const DispatchTable kMemberTable(kMembers);
const DispatchTable kEventTable(kEvents);

// A control with one member of each form. The base class looks members up, checks and converts the
// arguments, and then calls invokeMember, so the cases there can read args without checking count
// or type. The destructor is protected because a control ends by its last Release, not by delete.
class TestControl : public Control {
 public:
  TestControl() : Control(kMemberTable, kEventTable) {}
  std::vector<DISPID> notified;
  std::string title;
  static int live;

 protected:
  ~TestControl() override { --live; }
  HRESULT invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    switch (m.id) {
      // The value of a stored property is already in place when this runs; the call is only the
      // notification, and the test reads the list to count them.
      case 1: notified.push_back(1); return S_OK;
      case 2:
        if (flags & DISPATCH_PROPERTYPUT) {
          // The check comes before the assignment, so a refused title leaves the old one standing.
          // "short" with five bytes passes, "far too long" with twelve does not.
          if (args[0].asText().size() > 5) return E_INVALIDARG;
          title = args[0].asText();
        } else {
          result = Variant::fromText(title);
        }
        return S_OK;
      case 3: result = Variant::fromLong(args[0].asLong() + args[1].asLong()); return S_OK;
      case 4: result = Variant::fromText("hello " + args[0].asText()); return S_OK;
      default: return S_OK;  // Flag: nothing put into the result
    }
  }
};
int TestControl::live = 0;

ComPtr<TestControl> makeControl() {
  // Counted here and not in a constructor, while the destructor counts down. Controls must
  // therefore be made through this function for live to return to zero.
  ++TestControl::live;
  // adopt takes over the reference the new control starts with; adding another would keep the
  // control alive for good.
  return ComPtr<TestControl>::adopt(new TestControl);
}

Variant call(IDispatch *d, DISPID id, WORD flags, std::vector<Variant> args, HRESULT *hr = nullptr) {
  std::vector<VARIANT> raw;
  // These are bitwise copies that share any text or interface with args. Nothing clears raw, so
  // args stays the only owner and must live until Invoke has returned.
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  Variant r;
  HRESULT h = d->Invoke(id, flags, &p, r.get());
  if (hr) *hr = h;
  return r;
}

// A sink that records what it receives; it may disconnect itself during an event.
class Sink : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++ref; }
  // Sinks live on the test's stack, so the count only records and reaching zero deletes nothing.
  ULONG Release() override { return --ref; }
  HRESULT GetIDsOfNames(LPCOLESTR, DISPID *) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, WORD, DISPPARAMS *p, VARIANT *) override {
    ids.push_back(id);
    for (UINT i = 0; i < p->cArgs; ++i) {
      Variant v;
      // The parameters belong to the caller, so each is copied into a value of its own before it
      // is turned into text. A true BOOL is recorded as "-1".
      VariantCopy(v.get(), &p->rgvarg[i]);
      args.push_back(v.asText());
    }
    // Takes this sink off the list while the control is still in the middle of firing to it, which
    // the firing loop has to endure.
    if (unadviseFrom) unadviseFrom->Unadvise(cookie);
    return S_OK;
  }
  // The first reference stands for the test itself, so a sink that is fully disconnected reads 1
  // again.
  ULONG ref = 1;
  std::vector<DISPID> ids;
  std::vector<std::string> args;
  IConnectionPoint *unadviseFrom = nullptr;
  DWORD cookie = 0;
};

}  // namespace

TEST(VariantTest, ConvertsBetweenNumbersTruthValuesAndText) {
  // The text is compared only where the conversion succeeds. Blanks around a number are accepted,
  // but a trailing letter or empty text is a mismatch. 70000 does not fit a SHORT, whose largest
  // value is 32767, and is refused rather than cut. Truth is -1 as a number, so 3 turned into a
  // BOOL reads "-1".
  struct Case {
    Variant in;
    VARTYPE to;
    HRESULT hr;
    std::string text;
  } cases[] = {
      {Variant::fromText(" 42 "), VT_I4, S_OK, "42"},
      {Variant::fromText("-7"), VT_I2, S_OK, "-7"},
      {Variant::fromText("4x"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::fromText(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::fromLong(70000), VT_I2, DISP_E_TYPEMISMATCH, ""},
      {Variant::fromLong(3), VT_BOOL, S_OK, "-1"},
      {Variant::fromBool(true), VT_I4, S_OK, "-1"},
      {Variant::fromShort(-5), VT_BSTR, S_OK, "-5"},
  };
  for (auto &c : cases) {
    Variant out;
    EXPECT_EQ(VariantChangeType(out.get(), c.in.get(), c.to), c.hr) << c.in.asText();
    if (c.hr == S_OK) {
      EXPECT_EQ(out.type(), c.to);
      EXPECT_EQ(out.asText(), c.text);
    }
  }
  Variant a = Variant::fromText("copy me");
  Variant b = a;  // deep copy: both own their text
  // Giving a new value to a drops its old text; if b shared that text, the next check would read
  // freed memory.
  a = Variant::fromLong(1);
  EXPECT_EQ(b.asText(), "copy me");
}

// An interface value holds one reference of its own; a reference value reads through to the
// caller's storage and owns nothing.
TEST(VariantTest, InterfacesAreCountedAndReferencesReadThrough) {
  auto c = makeControl();
  IDispatch *d = c.get();
  // Release returns the count that is left, so the pair reads the current count without changing
  // it.
  auto count = [&] {
    d->AddRef();
    return d->Release();
  };
  const ULONG base = count();
  {
    Variant v = Variant::fromDispatch(d);
    EXPECT_EQ(count(), base + 1);
    Variant w = v;
    EXPECT_EQ(count(), base + 2);
    EXPECT_EQ(w.asDispatch(), d);
    Variant n;
    // Interfaces and numbers do not convert into each other in either direction, and a failed
    // attempt must not leave an extra reference behind, which the count after the block would
    // show.
    EXPECT_EQ(VariantChangeType(n.get(), v.get(), VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(n.get(), Variant::fromLong(1).get(), VT_DISPATCH), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(count(), base);

  SHORT i2 = 12;
  BSTR text = SysAllocString(u"ref");
  IDispatch *slot = d;
  {
    Variant r;
    r.get()->vt = VT_I2 | VT_BYREF;
    r.get()->piVal = &i2;
    EXPECT_EQ(r.asLong(), 12);
    // Changing the variable after the value was set up proves that each read follows the pointer:
    // 12 before, 13 now.
    i2 = 13;
    EXPECT_EQ(r.asText(), "13");
    Variant s;
    s.get()->vt = VT_BSTR | VT_BYREF;
    s.get()->pbstrVal = &text;
    EXPECT_EQ(s.asText(), "ref");
    Variant o;
    o.get()->vt = VT_DISPATCH | VT_BYREF;
    o.get()->ppdispVal = &slot;
    EXPECT_EQ(o.asDispatch(), d);
    Variant null;
    null.get()->vt = VT_I4 | VT_BYREF;
    null.get()->plVal = nullptr;
    Variant out;
    // A reference to nothing is refused, never read through.
    EXPECT_EQ(VariantChangeType(out.get(), null.get(), VT_I4), DISP_E_TYPEMISMATCH);
    // The failed conversion left the target empty, and an empty value reads as 0.
    EXPECT_EQ(out.asLong(), 0);
  }
  // Clearing the references freed nothing of the caller's.
  EXPECT_EQ(plat::com::bstrToUtf8(text), "ref");
  EXPECT_EQ(count(), base);
  // The string is still the test's own to free; had clearing the reference freed it, this would
  // free it twice.
  SysFreeString(text);
}

TEST(DispatchTest, MembersAnswerByIdAndByNameWithTheirDeclaredTypes) {
  auto c = makeControl();
  DISPID id = 0;
  // Names are matched without regard to case, so "greet" finds Greet.
  EXPECT_EQ(c->GetIDsOfNames(u"greet", &id), S_OK);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(c->GetIDsOfNames(u"NoSuch", &id), DISP_E_UNKNOWNNAME);
  // A failed lookup overwrites the id found before, so a caller that ignores the result cannot go
  // on to call member 4.
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // Arguments are converted to the declared kinds; results to the declared result kind.
  Variant r = call(c.get(), 3, DISPATCH_METHOD, {Variant::fromText("40"), Variant::fromShort(2)});
  // The text "40" and the SHORT 2 both arrive in invokeMember as VT_I4, giving 42.
  EXPECT_EQ(r.type(), VT_I4);
  EXPECT_EQ(r.asLong(), 42);
  r = call(c.get(), 4, DISPATCH_METHOD, {Variant::fromLong(7)});
  EXPECT_EQ(r.type(), VT_BSTR);
  EXPECT_EQ(r.asText(), "hello 7");
  // A member that puts nothing into its result still answers its kind's neutral value.
  r = call(c.get(), 5, DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(r.type(), VT_BOOL);
  EXPECT_FALSE(r.asBool());

  HRESULT hr;
  // Four refusals follow: one argument where Add takes two, text that is no number, an id not in
  // the table, and a property read of an id that names a method. The last gives the same error as
  // an unknown id.
  call(c.get(), 3, DISPATCH_METHOD, {Variant::fromLong(1)}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  call(c.get(), 3, DISPATCH_METHOD, {Variant::fromText("x"), Variant::fromLong(1)}, &hr);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  call(c.get(), 99, DISPATCH_METHOD, {}, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  call(c.get(), 3, DISPATCH_PROPERTYGET, {}, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchTest, StoredPropertyIsStoredBeforeItsNotificationAndSettersReportTheirResult) {
  auto c = makeControl();
  HRESULT hr;
  // Count is declared VT_I4, so the text "12" is converted before it is stored and reads back as a
  // number.
  call(c.get(), 1, DISPATCH_PROPERTYPUT, {Variant::fromText("12")}, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(c->notified, std::vector<DISPID>{1});
  EXPECT_EQ(c->storedValue(1).type(), VT_I4);
  EXPECT_EQ(call(c.get(), 1, DISPATCH_PROPERTYGET, {}).asLong(), 12);
  EXPECT_TRUE(c->isModified());

  call(c.get(), 2, DISPATCH_PROPERTYPUT, {Variant::fromText("short")}, &hr);
  EXPECT_EQ(hr, S_OK);
  call(c.get(), 2, DISPATCH_PROPERTYPUT, {Variant::fromText("far too long")}, &hr);
  // The error comes from invokeMember and passes through Invoke unchanged.
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(call(c.get(), 2, DISPATCH_PROPERTYGET, {}).asText(), "short");
  // A property put needs its one value, so an empty argument list is refused.
  call(c.get(), 1, DISPATCH_PROPERTYPUT, {}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
}

TEST(EventSinksTest, FiresToEverySinkWithCheckedArgumentsAndSurvivesUnadviseDuringAnEvent) {
  Sink a, b;  // outlive the control, which releases what is still connected
  auto c = makeControl();
  ComPtr<IConnectionPoint> cp = c.as<IConnectionPoint>(IID_IConnectionPoint);
  ASSERT_TRUE(cp);
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(&a, &ca), S_OK);
  ASSERT_EQ(cp->Advise(&b, &cb), S_OK);
  EXPECT_NE(ca, cb);
  // b disconnects itself as soon as it receives its first event, using the cookie Advise gave it.
  b.unadviseFrom = c.get();
  b.cookie = cb;

  Variant args[] = {Variant::fromLong(1), Variant::fromText("hi")};
  // The result is the number of sinks reached. b counts here because it was still connected when
  // the event was handed to it.
  EXPECT_EQ(c->fireEvent(2, args), 2);
  EXPECT_EQ(a.args, (std::vector<std::string>{"-1", "hi"}));  // converted to the declared BOOL
  EXPECT_EQ(c->fireEvent(1), 1);  // b left during the first event
  EXPECT_EQ(a.ids, (std::vector<DISPID>{2, 1}));
  EXPECT_EQ(b.ids, std::vector<DISPID>{2});
  EXPECT_EQ(c->fireEvent(1, args), -1);  // wrong argument count
  EXPECT_EQ(c->fireEvent(9), -1);         // unknown event
  // The cookie was used up when b left during the event, so a second disconnect finds nothing.
  EXPECT_EQ(c->Unadvise(cb), CONNECT_E_NOCONNECTION);
  // Advise had raised the count to 2, and leaving brought it back to 1.
  EXPECT_EQ(b.ref, 1u);  // the sink's reference went back
}

namespace {
const CLSID kTestClass = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// A class factory that lives on the test's stack. Its reference counts are fixed numbers because
// no Release may ever delete it, and QueryInterface can therefore hand it out without counting.
class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown *, REFIID riid, void **ppv) override {
    auto c = makeControl();
    // QueryInterface adds the caller's reference before c gives up its own on return, so the
    // control survives with exactly one. For an interface it does not have, the control ends here.
    return c->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

TEST(CreateControlTest, ByProgIdAndByClassTextThroughTheComponentModel) {
  auto dir = std::filesystem::temp_directory_path() / ("ctl-reg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Points the settings folder at the test's own directory before anything is registered, so the
  // user's registrations stay untouched.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  Factory f;
  DWORD cookie = 0;
  // Two links are needed to create by name: registerProgId leads from the name to the class, and
  // this leads from the class to the factory.
  ASSERT_EQ(CoRegisterClassObject(kTestClass, &f, CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);
  ASSERT_TRUE(registerProgId("Test.Control.1", kTestClass));

  for (std::string name : {std::string("Test.Control.1"), plat::formatGuid(kTestClass)}) {
    IDispatch *d = nullptr;
    ASSERT_EQ(createControl(name, IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK) << name;
    EXPECT_EQ(call(d, 4, DISPATCH_METHOD, {Variant::fromText("x")}).asText(), "hello x");
    // This is the only reference to the control, so each pass must end its control for live to be
    // 0 below.
    d->Release();
  }
  EXPECT_EQ(TestControl::live, 0);
  // Starts as a non-null pointer so that the check below can tell whether a failed creation clears
  // it.
  void *p = &f;
  EXPECT_EQ(createControl("No.Such.1", IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // Revoked while f still exists, since the registration refers to that stack object.
  CoRevokeClassObject(cookie);
  std::filesystem::remove_all(dir);
}

namespace {

TEST(ValueEnumerator, HandsOutCopiesInOrderAndSkipsResetsAndClones) {
  std::vector<plat::ctl::Variant> values;
  for (int i = 1; i <= 3; ++i) values.push_back(plat::ctl::Variant::fromLong(i));
  values.push_back(plat::ctl::Variant::fromText("four"));
  IEnumVARIANT *e = plat::ctl::newValueEnumerator(std::move(values));
  VARIANT got[3];
  ULONG n = 0;
  ASSERT_EQ(e->Next(2, got, &n), S_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(got[0].lVal, 1);
  EXPECT_EQ(got[1].lVal, 2);
  IEnumVARIANT *copy = nullptr;
  // Two values have been taken at this point, so the clone starts at the third whatever happens to
  // e afterwards.
  ASSERT_EQ(e->Clone(&copy), S_OK);
  // Past the end: what is left, and S_FALSE.
  ASSERT_EQ(e->Next(3, got + 0, &n), S_FALSE);
  // Three were asked for but only 3 and "four" were left, so the count, not the size asked for,
  // says which slots were filled.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(got[0].lVal, 3);
  EXPECT_EQ(got[1].vt, VT_BSTR);
  // The text handed out is a copy that the caller owns and must clear. The numbers own nothing, so
  // their slots may simply be overwritten.
  VariantClear(&got[1]);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  e->Reset();
  // Back at the start, skipping three of the four values stays within the list; the skip before
  // the reset had nothing left to pass over.
  EXPECT_EQ(e->Skip(3), S_OK);
  // The clone goes on from where it was made.
  ASSERT_EQ(copy->Next(1, got, &n), S_OK);
  EXPECT_EQ(got[0].lVal, 3);
  copy->Release();
  e->Release();
}

}  // namespace
