// The host-access objects: key text conversion, the optional-argument defaults of the waits,
// the attribute byte forms and binding to sessions.
#include <gtest/gtest.h>

#include "fakes.h"

using namespace autotest;
using namespace bv::automation;

namespace {

// Gives each test a fresh FakeHost, installed as the automation host, and a new session object
// that isn't bound to a session yet.
class HostAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAutomationHost(&host);
    ecl = ComPtr<IDispatch>::adopt(NewAutECLSession());
  }
  // The order matters: the session object goes first, while the host is still installed. The test
  // body's local pointers are gone by now, so a live object counted here is a leaked reference.
  void TearDown() override {
    ecl.reset();
    SetAutomationHost(nullptr);
    EXPECT_EQ(ComBase::liveObjects(), 0);
  }
  FakeHost host;
  ComPtr<IDispatch> ecl;
};

}  // namespace

// A bracket changes only as part of a closed group: "x[enter" stays as it is, and in "[a[b]c]" the
// inner pair survives. A backslash keeps the bracket after it literal, so "[\\]]" closes at its
// last character.
TEST(HostAccessKeysTest, OnlyTheOuterPairOfEachUnescapedGroupBecomesAngleBrackets) {
  struct Case {
    const char16_t *in, *out;
  } cases[] = {
      {u"abc[enter]", u"abc<enter>"},
      {u"[a[b]c]", u"<a[b]c>"},
      {u"\\[enter]", u"\\[enter]"},
      {u"x[enter", u"x[enter"},
      {u"abc\\", u"abc\\"},
      {u"[pf1][pf2]", u"<pf1><pf2>"},
      {u"a]b[c]", u"a]b<c>"},
      {u"[\\]]", u"<\\]>"},
      {u"", u""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ConvertHostAccessKeys(c.in), std::u16string(c.out)) << plat::utf16ToUtf8(c.in);
}

// Numbers give their low byte, 0x1C0 becoming 0xC0. Text counts as hex when it has two characters;
// "C" and "0F0" fall back to dflt, as do "zz", a boolean and a missing argument. One leading digit
// is enough, so "7z" gives 7.
TEST(HostAccessAttribTest, DataAndMaskBytesFromEachArgumentForm) {
  struct Case {
    Variant v;
    int dflt, expected;
  } cases[] = {
      {Variant::fromText("C0"), 0, 0xC0}, {Variant::fromLong(0x1C0), 0, 0xC0}, {Variant::fromText("C"), 0, 0},
      {Variant::fromText("zz"), 0xFF, 0xFF}, {Variant::fromText("0F0"), 0xFF, 0xFF}, {Variant::missing(), 0xFF, 0xFF},
      {Variant::fromShort(0x1234), 0, 0x34}, {Variant::fromBool(true), 7, 7}, {Variant::fromText("f"), 9, 9},
      {Variant::fromText("7z"), 0, 7},
  };
  for (const Case &c : cases) EXPECT_EQ(AttributeByte(c.v, c.dflt), c.expected) << c.v.asText();
}

TEST_F(HostAccessTest, UnboundObjectsAnswerMinusOneAndStayUnboundAfterTheSessionBinds) {
  auto ctl = host.addSession(2, "A");
  host.current = 2;
  auto ps = object(get(ecl.get(), 1));
  auto oia = object(get(ecl.get(), 0));
  EXPECT_EQ(call(ps.get(), 0, {Variant::fromText("x")}).asLong(), -1);
  // Binds the session object to the host's current session, 2; ps and oia were fetched earlier and
  // don't follow.
  call(ecl.get(), 3);
  EXPECT_EQ(call(ps.get(), 0, {Variant::fromText("x")}).asLong(), -1);
  EXPECT_EQ(call(ps.get(), 1, {Variant::fromLong(5)}).asLong(), -1);
  call(oia.get(), 0);
  EXPECT_TRUE(ctl->calls.empty());
  // Made after the binding: the control is captured, and the objects outlive the session object.
  auto bound = object(get(ecl.get(), 1));
  ecl.reset();
  // A value unlike both -1 and the fake's default of 1, so the result below must come from this
  // control.
  ctl->answer = 42;
  EXPECT_EQ(call(bound.get(), 0, {Variant::fromText("ls[enter]")}).asLong(), 42);
  EXPECT_EQ(ctl->lastCall(), "249(S:ls<enter>)");
}

TEST_F(HostAccessTest, SetConnectionByNameIsCaseExact) {
  auto ctl = host.addSession(2, "Host A");
  call(ecl.get(), 2, {Variant::fromText("host a")});
  // The name differs in case, so nothing was bound and the call answers -1.
  EXPECT_EQ(call(object(get(ecl.get(), 1)).get(), 1, {Variant::fromLong(9)}).asLong(), -1);
  call(ecl.get(), 2, {Variant::fromText("Host A")});
  call(object(get(ecl.get(), 1)).get(), 1, {Variant::fromLong(9)});
  EXPECT_EQ(ctl->lastCall(), "282(I:9)");
  // A name that matches nothing keeps the binding.
  call(ecl.get(), 2, {Variant::fromText("other")});
  // Fetched anew, because an object takes its binding when it is made; the argument 3 tells this
  // call from the earlier 9.
  call(object(get(ecl.get(), 1)).get(), 1, {Variant::fromLong(3)});
  EXPECT_EQ(ctl->lastCall(), "282(I:3)");
}

TEST_F(HostAccessTest, WaitsPassTheirDefaults) {
  auto ctl = host.addSession(2, "A");
  host.current = 2;
  // Must come before ps and oia are fetched, or they would stay unbound and no wait would reach
  // the control.
  call(ecl.get(), 3);
  auto ps = object(get(ecl.get(), 1));
  auto oia = object(get(ecl.get(), 0));
  struct Case {
    IDispatch *target;
    DISPID id;
    std::vector<Variant> args;
    std::string expected;
  };
  // Member 2 moves its third argument, the timeout, to the front and repeats the position: 3, 4,
  // 90, true arrives as 90, 3, 4, 3, 4, 1. In member 3 "C0" becomes 192 and "0F" 15, while an
  // omitted mask becomes 255 and the two numbers after it 3 and -1.
  Case cases[] = {
      {oia.get(), 0, {}, "283(I:-1)"},
      {oia.get(), 1, {}, "284(I:-1)"},
      {oia.get(), 0, {Variant::fromLong(700)}, "283(I:700)"},
      {ps.get(), 2, {Variant::fromLong(3), Variant::fromLong(4)}, "274(I:0,I:3,I:4,I:3,I:4,B:0)"},
      {ps.get(), 2, {Variant::fromLong(3), Variant::fromLong(4), Variant::fromLong(90), Variant::fromBool(true)},
       "274(I:90,I:3,I:4,I:3,I:4,B:1)"},
      {ps.get(), 3, {Variant::fromLong(1), Variant::fromLong(2), Variant::fromText("C0")},
       "285(I:1,I:2,I:192,I:255,I:3,I:-1,B:0)"},
      {ps.get(), 3, {Variant::fromLong(1), Variant::fromLong(2), Variant::fromLong(0x1C0), Variant::fromText("0F")},
       "285(I:1,I:2,I:192,I:15,I:3,I:-1,B:0)"},
      {ps.get(), 3, {Variant::fromLong(1), Variant::fromLong(2), Variant::fromText("C")},
       "285(I:1,I:2,I:0,I:255,I:3,I:-1,B:0)"},
      {ps.get(), 3,
       {Variant::missing(), Variant::missing(), Variant::missing(), Variant::missing(), Variant::fromLong(1),
        Variant::fromLong(50), Variant::fromBool(true)},
       "285(I:0,I:0,I:0,I:255,I:1,I:50,B:1)"},
  };
  // Both objects drive the one control, so lastCall is the call this row has just made.
  for (Case &c : cases) {
    call(c.target, c.id, c.args);
    EXPECT_EQ(ctl->lastCall(), c.expected) << "member " << c.id;
  }
}
