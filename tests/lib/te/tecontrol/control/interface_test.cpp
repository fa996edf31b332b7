// The automation contract of the character-terminal control: every member answers by its id
// and by its name with the documented kinds, unimplemented members report themselves and
// answer a neutral value, and events leave with their own ids.
#include <set>

#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"
#include "util/codepage.h"

using plat::com::ComPtr;
using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {

// The caller owns the control's first reference. No window is created, so the tests below run on a
// control that has only been constructed.
ComPtr<CTecontrolCtrl> newControl() { return ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl); }

// Gives the zero, False or empty text that fits a kind, used both as a value to put and as an
// argument. Kinds without a case, VT_EMPTY among them, give an empty Variant.
Variant neutral(VARTYPE t) {
  switch (t) {
    case VT_I2: return Variant::fromShort(0);
    case VT_I4: return Variant::fromLong(0);
    case VT_BOOL: return Variant::fromBool(false);
    case VT_BSTR: return Variant::fromText("");
    default: return Variant();
  }
}

// Calls a member the way an automation client does. The raw VARIANTs are plain copies that share
// their contents with args, and args is held by value so that its texts last until Invoke returns.
// The arguments go out in the order the caller lists them, without being reversed.
HRESULT invoke(IDispatch *d, DISPID id, WORD flags, std::vector<Variant> args, Variant &r) {
  std::vector<VARIANT> raw;
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  return d->Invoke(id, flags, &p, r.get());
}

}  // namespace

TEST(TecontrolInterfaceTest, TableHasTheDocumentedShape) {
  int props = 0, methods = 0;
  std::set<DISPID> ids;
  for (size_t i = 0; i < TEControlMemberCount; ++i) {
    const DispMember &m = TEControlMembers[i];
    // insert reports false in second when the id is already in the set, so a number given to two
    // members shows up here.
    EXPECT_TRUE(ids.insert(m.id).second) << "duplicate id " << m.id;
    (m.kind == MemberKind::Property ? props : methods)++;
    if (m.kind == MemberKind::Property) {
      EXPECT_LE(m.id, 165);
    } else {
      EXPECT_GE(m.id, 166);
    }
  }
  EXPECT_EQ(props, 165);
  // The ids from 166 to 285 are 120 numbers; without the gap at 254 they make 119 methods. A new
  // member changes these counts, and a new property would also need room below the methods.
  EXPECT_EQ(methods, 119);
  EXPECT_EQ(TEControlEventCount, 36u);
  EXPECT_EQ(ids.count(254), 0u);  // the one gap in the method ids

  // Spot checks of kinds, forms and argument lists.
  auto &t = TEControlMemberTable();
  EXPECT_EQ(t.byId(7)->type, VT_BSTR);
  EXPECT_EQ(t.byId(7)->form, plat::ctl::PropForm::Stored);
  EXPECT_EQ(t.byId(16)->form, plat::ctl::PropForm::GetSet);
  // Asked for in lower case on purpose: automation names are matched without regard to case.
  const DispMember *wfa = t.byName("waitforattrib");
  ASSERT_NE(wfa, nullptr);
  EXPECT_EQ(wfa->id, 285);
  // Has to stop the test on failure, because index 6, the last of seven, is read next.
  ASSERT_EQ(wfa->params.size(), 7u);
  EXPECT_EQ(wfa->params[6].type, VT_BOOL);
  EXPECT_EQ(t.byId(177)->type, VT_EMPTY);  // Display returns nothing
  // Stock events such as MouseDown have negative ids, so the event table must be searchable by
  // those as well.
  const DispMember *mouse = TEControlEventTable().byId(-605);
  ASSERT_NE(mouse, nullptr);
  EXPECT_STREQ(mouse->name, "MouseDown");
  EXPECT_EQ(mouse->params[0].type, VT_I2);
}

TEST(TecontrolInterfaceTest, EveryMemberAnswersByIdAndByNameWithItsDocumentedTypes) {
  tetest::TraceCapture quiet(0);
  auto c = newControl();
  for (size_t i = 0; i < TEControlMemberCount; ++i) {
    const DispMember &m = TEControlMembers[i];
    DISPID id = 0;
    ASSERT_EQ(c->GetIDsOfNames(plat::com::utf8ToUtf16(m.name).c_str(), &id), S_OK) << m.name;
    EXPECT_EQ(id, m.id) << m.name;
    Variant r;
    if (m.kind == MemberKind::Property) {
      // The read comes before the put, so the kind checked is that of the value the property
      // already had, not of the neutral value written next.
      ASSERT_EQ(invoke(c.get(), m.id, DISPATCH_PROPERTYGET, {}, r), S_OK) << m.name;
      EXPECT_EQ(r.type(), m.type) << m.name;
      Variant put;
      EXPECT_EQ(invoke(c.get(), m.id, DISPATCH_PROPERTYPUT, {neutral(m.type)}, put), S_OK) << m.name;
    } else {
      std::vector<Variant> args;
      for (auto &p : m.params) args.push_back(neutral(p.type));
      // The methods really run, one after another on the same control. A new method therefore has
      // to return promptly when given zeros, False and empty texts, or this loop hangs.
      ASSERT_EQ(invoke(c.get(), m.id, DISPATCH_METHOD, args, r), S_OK) << m.name;
      // r is new for each member, so a method that returns nothing leaves it empty and matches
      // VT_EMPTY.
      EXPECT_EQ(r.type(), m.type) << m.name;
    }
  }
}

TEST(TecontrolInterfaceTest, UnimplementedMembersTraceTheirOwnMemberNameAndAnswerNeutralValues) {
  auto c = newControl();
  tetest::TraceCapture trace(TRACE_INFO);
  struct Case {
    DISPID id;
    WORD flags;
    std::vector<Variant> args;
    const char *member;
  };
  // The expected name is that of the operation behind the call, not of the property: a read traces
  // a Get name, a write a Set name, and the put to the stored property 140 traces its change
  // notification.
  std::vector<Case> cases;
  cases.push_back({74, DISPATCH_PROPERTYGET, {}, "GetShowAttributes"});
  cases.push_back({75, DISPATCH_PROPERTYPUT, {Variant::fromLong(1)}, "SetExtendedAttributes"});
  cases.push_back({150, DISPATCH_PROPERTYGET, {}, "GetShowCrossHair"});
  cases.push_back({151, DISPATCH_PROPERTYPUT, {Variant::fromLong(2)}, "SetCrossHairLineStyle"});
  cases.push_back({140, DISPATCH_PROPERTYPUT, {Variant::fromBool(true)}, "OnPasteRemoveCRChanged"});
  cases.push_back({207, DISPATCH_METHOD, {}, "DoAuxKeypad"});
  cases.push_back({251, DISPATCH_METHOD, {Variant::fromText("d"), Variant::fromText("n")}, "MacroRecord"});
  for (auto &k : cases) {
    Variant r;
    EXPECT_EQ(invoke(c.get(), k.id, k.flags, k.args, r), S_OK) << k.member;
  }
  std::string log = trace.text();
  for (auto &k : cases)
    EXPECT_NE(log.find(std::string("TeControl method <") + k.member + "> is not implemented\n"), std::string::npos)
        << k.member;
  // The stored value of a stored property is kept even though its notification is a stub.
  Variant r;
  // Reads back the True that the case for id 140 put in the loop above.
  invoke(c.get(), 140, DISPATCH_PROPERTYGET, {}, r);
  EXPECT_TRUE(r.asBool());
  // MacroRecord answers an empty text.
  invoke(c.get(), 251, DISPATCH_METHOD, {Variant::fromText("d"), Variant::fromText("n")}, r);
  EXPECT_EQ(r.type(), VT_BSTR);
  EXPECT_EQ(r.asText(), "");
  // These members answer without a trace.
  tetest::TraceCapture again(TRACE_INFO);
  // The second capture is needed because the first already holds "not implemented" lines from the
  // cases above.
  invoke(c.get(), 268, DISPATCH_METHOD, {Variant::fromLong(1), Variant::fromText(""), Variant::fromText("")}, r);
  EXPECT_EQ(r.asLong(), 0);
  invoke(c.get(), 269, DISPATCH_METHOD, {Variant::fromLong(1)}, r);
  invoke(c.get(), 284, DISPATCH_METHOD, {Variant::fromLong(1)}, r);
  EXPECT_EQ(again.text().find("not implemented"), std::string::npos);
}

TEST(TecontrolInterfaceTest, FreshControlBaseValues) {
  auto c = newControl();
  struct {
    DISPID id;
    std::string value;
  } cases[] = {{154, "-1"}, {155, "-1"}, {149, "0"}, {156, "0"}, {143, "4.12.5 (5877)"}};
  // Numbers and texts share one table because each value is compared in its text form.
  for (auto &k : cases) {
    Variant r;
    ASSERT_EQ(invoke(c.get(), k.id, DISPATCH_PROPERTYGET, {}, r), S_OK);
    EXPECT_EQ(r.asText(), k.value) << k.id;
  }
}

TEST(TecontrolInterfaceTest, ShowTraceTimeSwitchesOnlyMilliseconds) {
  auto c = newControl();
  // The setter moves a flag in the trace state, not the value the getter answers: 2 turns
  // milliseconds on, 1 turns them off, and the getter still gives what it gave at the start.
  LONG before = c->GetShowTraceTime();
  c->SetShowTraceTime(2);
  EXPECT_TRUE(traceState().milliseconds);
  c->SetShowTraceTime(1);
  EXPECT_FALSE(traceState().milliseconds);
  EXPECT_EQ(c->GetShowTraceTime(), before);
}

TEST(TecontrolInterfaceTest, EventOperationsFireTheirOwnIdsWithTheirArguments) {
  // Declared before the control, so it is destroyed after it. The sink stays valid even if a
  // failed ASSERT leaves the test before Unadvise.
  tetest::EventLog log;
  auto c = newControl();
  DWORD cookie = 0;
  ASSERT_EQ(c->Advise(&log, &cookie), S_OK);
  c->FireECapture(1, 5, "");
  c->FireEInsertOn();
  c->FireEPrintStop();
  c->FireECommand("ab");
  c->FireEKeyMacro(0);
  ASSERT_EQ(log.events.size(), 5u);
  EXPECT_EQ(log.events[0].first, 3);
  // The first argument travels as a VARIANT_BOOL, where true is -1, so the 1 passed in is logged
  // as "-1".
  EXPECT_EQ(log.events[0].second, (std::vector<std::string>{"-1", "5", ""}));
  EXPECT_EQ(log.events[1].first, 11);
  EXPECT_EQ(log.events[2].first, 27);
  EXPECT_EQ(log.events[3].first, 26);
  EXPECT_EQ(log.events[3].second, std::vector<std::string>{"ab"});
  EXPECT_EQ(log.events[4].first, 28);
  c->Unadvise(cookie);
}

TEST(TecontrolInterfaceTest, RefusedPropertyValuesReportTheRefusalAndKeepTheOldValue) {
  auto c = newControl();
  Variant r;
  ASSERT_EQ(invoke(c.get(), 23, DISPATCH_PROPERTYPUT, {Variant::fromText("host.example")}, r), S_OK);
  // A text of 256 characters is refused whole, not cut to fit, so the read below must still find
  // the earlier host.
  EXPECT_EQ(invoke(c.get(), 23, DISPATCH_PROPERTYPUT, {Variant::fromText(std::string(256, 'h'))}, r), E_INVALIDARG);
  invoke(c.get(), 23, DISPATCH_PROPERTYGET, {}, r);
  EXPECT_EQ(r.asText(), "host.example");
  // A text where a number belongs is a type mismatch, not a silent 0.
  EXPECT_EQ(invoke(c.get(), 22, DISPATCH_PROPERTYPUT, {Variant::fromText("telnet")}, r), DISP_E_TYPEMISMATCH);
}

TEST(TecontrolInterfaceTest, CommandKeyFiresECommandWithTheRestOfTheString) {
  tetest::EventLog log;
  auto c = newControl();
  DWORD cookie = 0;
  c->Advise(&log, &cookie);
  // Code 483 in front marks a command and the text after it is the event's argument. Without text
  // after it, or without the code, the call answers false.
  const char16_t withText[] = {483, u'a', u'b', 0};
  const char16_t alone[] = {483, 0};
  const char16_t other[] = {u'a', 0};
  EXPECT_TRUE(c->HandleCommandKey(withText));
  EXPECT_FALSE(c->HandleCommandKey(alone));
  EXPECT_FALSE(c->HandleCommandKey(other));
  // One event after three calls also shows that the two refused strings fired nothing.
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].first, 26);
  EXPECT_EQ(log.events[0].second, std::vector<std::string>{"ab"});
  c->Unadvise(cookie);
}

TEST(TecontrolInterfaceTest, MergeCodepageFromStringMergesValidLinesAndReportsTheOthers) {
  auto c = newControl();
  tetest::TraceCapture trace(TRACE_FAIL);
  void *table = nullptr;
  // Starts from a null table, which the call creates and the caller must free. The line for entry
  // 300 is refused, but the lines on both sides of it are still merged.
  EXPECT_EQ(c->MergeCodepageFromString("65=600\r\n300=1\r\n066=601", 0, table), -1);
  ASSERT_NE(table, nullptr);
  auto *in = static_cast<uint16_t *>(table);
  EXPECT_EQ(in[65], 600);
  EXPECT_EQ(in[66], 601);  // a leading 0 is read like any other digit
  std::string log = trace.text();
  EXPECT_NE(log.find("WCS_IN Value out of range, entry = 300, value = 1"), std::string::npos);
  // The accepted line for entry 65 must leave no report.
  EXPECT_EQ(log.find("entry = 65,"), std::string::npos);

  void *out = nullptr;
  // One line is refused here as in the first text, yet the answer is -2 and not -1, so the result
  // is no count of bad lines. Lines may also end in a bare \n.
  EXPECT_EQ(c->MergeCodepageFromString("600=65\n10=1", 1, out), -2);
  // This table holds one byte per entry and starts at code 512, so 600 is found at index 88. Code
  // 10 lies below that start.
  EXPECT_EQ(static_cast<uint8_t *>(out)[600 - 512], 65);
  void *uni = nullptr;
  EXPECT_EQ(c->MergeCodepageFromString("9=700", 8, uni), 0);
  EXPECT_EQ(static_cast<uint16_t *>(uni)[9], 700);
  FreeCodePage(table);
  FreeCodePage(out);
  FreeCodePage(uni);
}

TEST(TecontrolInterfaceTest, SpeechSettingsReadBackWhatWasPut) {
  auto c = newControl();
  tetest::TraceCapture trace(TRACE_INFO);
  Variant r;
  struct {
    DISPID id;
    Variant put;
    std::string back;
  } cases[] = {{158, Variant::fromText("/opt/speech/screens.xml"), "/opt/speech/screens.xml"},
               {159, Variant::fromText("/opt/speech/runtime.so"), "/opt/speech/runtime.so"},
               {160, Variant::fromLong(25), "25"},
               {160, Variant::fromLong(0), "25"},  // 0 leaves the threshold alone
               {160, Variant::fromLong(-1), std::to_string(1 << 30)}};
  // The order of the cases matters, since they share one control: the put of 0 reads back the 25
  // of the case before it, and -1 then reads back as 1073741824.
  for (auto &k : cases) {
    Variant put;
    ASSERT_EQ(invoke(c.get(), k.id, DISPATCH_PROPERTYPUT, {k.put}, put), S_OK) << k.id;
    ASSERT_EQ(invoke(c.get(), k.id, DISPATCH_PROPERTYGET, {}, r), S_OK) << k.id;
    EXPECT_EQ(r.asText(), k.back) << k.id;
  }
  // The description the reload after a connect loads is the one put.
  EXPECT_EQ(c->GetVVXML(), "/opt/speech/screens.xml");
  // The capture has been open since before the first put, so this covers every get and put above.
  EXPECT_EQ(trace.text().find("not implemented"), std::string::npos) << trace.text();
}
