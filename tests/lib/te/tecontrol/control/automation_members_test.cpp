// The members that the run engine's automation objects call on a hosted terminal control by id:
// each id names the member, kind, argument kinds and result the callers are written against,
// and the members the character-terminal control does not support say so and answer neutrally.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

using plat::com::ComPtr;
using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {

// One expected member. The parameter types stand in call order, and a result of VT_EMPTY marks a
// method that returns no value, as SetCursorPos does.
struct Row {
  DISPID id;
  const char *name;
  MemberKind kind;
  VARTYPE result;
  std::vector<VARTYPE> params;
};

// The test walks these rows and looks each one up in the control's table, so a member the control
// has beyond them goes unnoticed, while a changed id, name or type fails.
const Row kAutomationMembers[] = {
    {30, "NumColumns", MemberKind::Property, VT_I4, {}},
    {31, "NumLines", MemberKind::Property, VT_I4, {}},
    {189, "GetSelection", MemberKind::Method, VT_BSTR, {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4}},
    {217, "GetCaretRow", MemberKind::Method, VT_I4, {}},
    {218, "GetCaretCol", MemberKind::Method, VT_I4, {}},
    {249, "SendKey", MemberKind::Method, VT_I4, {VT_BSTR}},
    {260, "WaitForString", MemberKind::Method, VT_I4, {VT_I4, VT_I4, VT_I4, VT_BSTR, VT_I4, VT_I4}},
    {262, "SetCursorPos", MemberKind::Method, VT_EMPTY, {VT_I4, VT_I4}},
    {274, "WaitForCursor", MemberKind::Method, VT_I4, {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_BOOL}},
    {275, "WaitHostQuiet", MemberKind::Method, VT_EMPTY, {VT_I4, VT_I4}},
    {276, "WaitForKeys", MemberKind::Method, VT_EMPTY, {VT_I4, VT_BSTR, VT_BOOL}},
    {277, "SendString", MemberKind::Method, VT_I4, {VT_I4, VT_I4, VT_BSTR}},
    {282, "Sleep", MemberKind::Method, VT_I4, {VT_I4}},
    {283, "WaitForInputReady", MemberKind::Method, VT_I4, {VT_I4}},
    {284, "WaitForAppAvailable", MemberKind::Method, VT_I4, {VT_I4}},
    {285, "WaitForAttrib", MemberKind::Method, VT_I4, {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_BOOL}},
};

// Invokes a method by id with the arguments in the order given, first one first, not reversed as
// Windows callers fill DISPPARAMS: SendString gets 1, 1, "x", matching its VT_I4, VT_I4, VT_BSTR
// row.
HRESULT call(IDispatch *d, DISPID id, std::vector<Variant> args, Variant &r) {
  std::vector<VARIANT> raw;
  // These are plain copies of the VARIANT structures, so a string argument still belongs to args,
  // which must outlive the Invoke call.
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  return d->Invoke(id, DISPATCH_METHOD, &p, r.get());
}

}  // namespace

TEST(TecontrolAutomationMembersTest, EveryCalledMemberHasItsIdKindAndArgumentTypes) {
  const auto &table = TEControlMemberTable();
  for (const Row &row : kAutomationMembers) {
    SCOPED_TRACE(row.name);
    const DispMember *m = table.byId(row.id);
    // A fatal check, because m is dereferenced next; it ends the whole test, so the rows after a
    // missing id are not examined.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, row.name);
    EXPECT_EQ(m->kind, row.kind);
    EXPECT_EQ(m->type, row.result);
    // Equal counts are required before the loop below indexes both lists by the same i.
    ASSERT_EQ(m->params.size(), row.params.size());
    for (size_t i = 0; i < row.params.size(); ++i) EXPECT_EQ(m->params[i].type, row.params[i]) << "argument " << i;
    // Callers bind by id; a name lookup must land on the same member.
    EXPECT_EQ(table.byName(row.name), m);
  }
}

TEST(TecontrolAutomationMembersTest, SetCursorPosIsReportedUnsupportedAndSendStringAndAppAvailableAnswerZero) {
  auto ctl = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  // The capture has to exist before the first call, since the log read at the end must hold the
  // messages of both unsupported methods.
  tetest::TraceCapture trace(TRACE_INFO);
  Variant r;
  // An unsupported method still returns S_OK, so the caller sees no error and only the trace
  // tells.
  EXPECT_EQ(call(ctl.get(), 262, {Variant::fromLong(3), Variant::fromLong(7)}, r), S_OK);
  EXPECT_EQ(r.type(), VT_EMPTY);
  EXPECT_EQ(call(ctl.get(), 277, {Variant::fromLong(1), Variant::fromLong(1), Variant::fromText("x")}, r), S_OK);
  EXPECT_EQ(r.type(), VT_I4);
  EXPECT_EQ(r.asLong(), 0);
  // No host is connected: the answer comes at once, not after the time-out.
  EXPECT_EQ(call(ctl.get(), 284, {Variant::fromLong(600000)}, r), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  std::string log = trace.text();
  EXPECT_NE(log.find("TeControl method <SetCursorPos> is not implemented\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TeControl method <SendString> is not implemented\n"), std::string::npos) << log;
}

TEST(TecontrolAutomationMembersTest, CaretAndScreenSizeReadsAnswerWithoutAConnection) {
  auto ctl = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  Variant r;
  // Property reads carry no arguments and need DISPATCH_PROPERTYGET, so they bypass call(), which
  // passes DISPATCH_METHOD.
  DISPPARAMS none{nullptr, 0};
  ASSERT_EQ(ctl->Invoke(31, DISPATCH_PROPERTYGET, &none, r.get()), S_OK);
  EXPECT_EQ(r.type(), VT_I4);
  ASSERT_EQ(ctl->Invoke(30, DISPATCH_PROPERTYGET, &none, r.get()), S_OK);
  EXPECT_EQ(r.type(), VT_I4);
  ASSERT_EQ(call(ctl.get(), 217, {}, r), S_OK);
  EXPECT_EQ(r.type(), VT_I4);
  // With no connection the five-argument selection read must still succeed and yield a string; its
  // content is not checked.
  ASSERT_EQ(call(ctl.get(), 189, {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(5),
                                  Variant::fromLong(1), Variant::fromLong(0)},
                 r),
            S_OK);
  EXPECT_EQ(r.type(), VT_BSTR);
}
