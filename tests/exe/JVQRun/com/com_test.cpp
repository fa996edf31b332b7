// The COM bridge under scripts: objects by class name with and without type information, member
// calls with their retry rules, property reads and writes, result objects and their release, and
// the errors a script sees. The test component stands in for any automation class.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/config_home.h"
#include "engine_fixture.h"
#include "exe/JVQRun/com/bridge.h"
#include "exe/JVQRun/com/script.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "platform/folders.h"
#include "testcomponent.h"

using namespace jvqcom;

namespace {

const char *kDeclarations = R"(
extern int _CreateCOMObject(string) = builtin(@_CreateCOMObject);
extern int _DeleteCOMObject(int) = builtin(@_DeleteCOMObject);
extern void _COMSleep(int) = builtin(@_COMSleep);
extern string _str(value) = builtin(@_str);
class Box { n; };
function bind(h) { var o = new Box; _setPropHandler(o, h, 1); return o; }
var log = "";
function note(t) { log = log + t + ";"; }
)";

class ComTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(reg_.ok());
    RegisterCOMScripting();
  }
  void TearDown() override {
    ShutdownCOMScripting();
    EngineTest::TearDown();
  }
  static bool Script(const std::string &text) {
    std::string all = std::string(kDeclarations) + text;
    int r = jvq::CompileString(all.c_str());
    EXPECT_EQ(r, 1) << jvqtest::CapturedErr();
    return r == 1;
  }
  static std::string Global(const char *name) {
    jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, name);
    if (s.tag != jvq::T_SYMBOL) return "<none>";
    return jvq::ValueText(jvq::Rec<jvq::SymbolRec>(s)->value);
  }
  bool Call(const char *name, int arg) {
    const char *argv[] = {name, reinterpret_cast<const char *>(static_cast<intptr_t>(arg))};
    SetLastErrorCode(0);
    return jvq::JVQExecute(2, argv, &result, "si") == 1;
  }
  // A private class registry for the test, set before the component registers.
  ScopedConfigHome home_{"jvqcom-"};
  comtest::Registration reg_;
};

TEST_F(ComTest, TypeInformationIsReadOnceAndUnknownClassesGiveObjectsWhoseCallsFail) {
  COMHandle first = COMObjectCreate(comtest::kProgId);
  ASSERT_TRUE(IsCOMObject(first));
  ASSERT_FALSE(IsCOMDispatchObject(first));
  const COMTypeInfo *info = COMObjectTypeInfo(first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, comtest::kProgId);
  EXPECT_STREQ(COMMemberSignature(first, "make"), "dsi");
  EXPECT_STREQ(COMMemberSignature(first, "Join"), "sis");
  EXPECT_EQ(COMMemberSignature(first, "Title"), nullptr);  // a property is no member to call
  EXPECT_EQ(COMMemberSignature(first, "Sum"), nullptr);
  // The second object of the name has no type information, whatever the first had.
  COMHandle second = COMObjectCreate(comtest::kProgId);
  EXPECT_TRUE(IsCOMDispatchObject(second));
  EXPECT_EQ(COMMemberSignature(second, "Make"), nullptr);
  // Only version-1 information: a dispatch object that works late-bound.
  COMHandle old = COMObjectCreate(comtest::kOldProgId);
  EXPECT_TRUE(IsCOMDispatchObject(old));
  int kind = -1;
  const intptr_t words[] = {reinterpret_cast<intptr_t>("x"), 0};
  intptr_t r = COMInvokeLate(old, "Echo", words, "ss", &kind);
  EXPECT_EQ(kind, kResultText);
  EXPECT_STREQ(reinterpret_cast<const char *>(r), "x");
  // An unknown name still gives an object; it holds nothing and every call fails.
  COMHandle none = COMObjectCreate("Zel.NoSuchClass.1");
  EXPECT_TRUE(IsCOMDispatchObject(none));
  COMInvokeLate(none, "Echo", words, "ss", &kind);
  EXPECT_EQ(kind, kResultFailed);
  COMValue v;
  char letter = 0, buf[16];
  EXPECT_EQ(COMGetProperty(none, "Title", buf, sizeof buf, &v, &letter), 0);
  EXPECT_EQ(COMSetPropertyInt(none, "Count", 1), 0);
  // Deleting twice: the second is refused, never a second release.
  int live = comtest::TestComponent::live;
  EXPECT_EQ(COMObjectDelete(second), 0);
  EXPECT_EQ(comtest::TestComponent::live, live - 1);
  EXPECT_EQ(COMObjectDelete(second), -1);
  EXPECT_FALSE(IsCOMObject(second));
  // The slot is used again under a new generation: the old handle stays dead.
  COMHandle again = COMObjectCreate(comtest::kOldProgId);
  EXPECT_NE(again, second);
  EXPECT_FALSE(IsCOMObject(second));
}

TEST_F(ComTest, CallsAreRetriedByReferenceAsPropertyGetAndAsMethodAndTheWideRuleHolds) {
  COMHandle typed = COMObjectCreate(comtest::kProgId);
  COMHandle late = COMObjectCreate(comtest::kProgId);
  int kind = -1;
  // A type mismatch: once more with the argument by reference, then no further.
  for (COMHandle h : {typed, late}) {
    comtest::TestComponent::byRefCalls = 0;
    const intptr_t w[] = {21, 0};
    intptr_t r = h == typed ? COMCallMember(h, "ByRef", w, "ii", &kind) : COMInvokeLate(h, "ByRef", w, "ii", &kind);
    EXPECT_EQ(kind, kResultInteger);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(comtest::TestComponent::byRefCalls, 2);
  }
  // A property called as a method is read.
  ASSERT_EQ(COMSetPropertyText(late, "Title", "four"), 1);
  intptr_t size = COMInvokeLate(late, "Size", nullptr, "i", &kind);
  EXPECT_EQ(kind, kResultInteger);
  EXPECT_EQ(size, 4);
  // A write refused for its named argument is made as a method call with the value.
  EXPECT_EQ(COMSetPropertyInt(late, "Legacy", 17), 1);
  COMValue v;
  char letter = 0;
  ASSERT_EQ(COMGetProperty(late, "Legacy", nullptr, 0, &v, &letter), 1);
  EXPECT_EQ(letter, 'i');
  EXPECT_EQ(v.number, 17);
  // A text result lives until the next call.
  const intptr_t hello[] = {reinterpret_cast<intptr_t>("hello"), 0};
  const char *t = reinterpret_cast<const char *>(COMInvokeLate(late, "Echo", hello, "ss", &kind));
  EXPECT_STREQ(t, "hello");
  EXPECT_STREQ(COMCurrentText(), "hello");
  COMInvokeLate(late, "Size", nullptr, "i", &kind);
  EXPECT_EQ(COMCurrentText(), nullptr);
  // Another interface kind: more than 15 words make no call and answer their count; fewer fail.
  intptr_t sixteen[17] = {};
  std::string sig(17, 'i');
  EXPECT_EQ(COMCallMember(typed, "Wide", sixteen, sig.c_str(), &kind), 16);
  EXPECT_EQ(kind, kResultRaw);
  EXPECT_EQ(COMCallMember(typed, "Narrow", sixteen, "iii", &kind), 0);
  EXPECT_EQ(kind, kResultFailed);
  // A member that fails, or throws, is a failed call.
  COMCallMember(typed, "Fail", nullptr, "i", &kind);
  EXPECT_EQ(kind, kResultFailed);
  COMCallMember(typed, "Boom", nullptr, "i", &kind);
  EXPECT_EQ(kind, kResultFailed);
}

TEST_F(ComTest, ScriptsCallMembersReadAndWritePropertiesAndSeeTheErrorsTheyMake) {
  ASSERT_TRUE(Script(R"(
var c = bind(_CreateCOMObject("Zel.TestComponent.1"));
function made() { var m = c.Make("a", 5); return m.Title + "/" + _str(m.Count) + "/" + m.Echo("again"); }
function sum() { return c.Sum(1, "2", 3, 4); }
function props() {
  c.Title = "abc"; c.Count = 9; c.Ratio = 7;
  var k = c.Child;
  return c.Title + "|" + _str(c.Count) + "|" + k.Title + "|" + _str(c.Size) + "|" + _str(c.Missing());
}
function floats() { c.Ratio = 3; return c.Ratio; }
function oneArg() { return c.Make("a"); }
function twoTexts() { return c.Make("a", "b"); }
function writeFloat() { c.Title = 2.5; }
function unknownProp() { return c.Nothing; }
function unknownWrite() { c.Nothing = 1; }
function failing() { return c.Fail(); }
function throwing() { return c.Boom(); }
function indexKey() { return c[3]; }
function deleteTwice() { var h = _CreateCOMObject("Zel.TestOld.1"); _DeleteCOMObject(h); _DeleteCOMObject(h); }
function afterError() { return c.Echo("still here"); }
)"));
  ASSERT_EQ(Exec("made"), 1) << jvqtest::CapturedErr();
  EXPECT_EQ(AccText(), "a/5/again");
  // A member the type information lacks goes late-bound with any arguments, each by its type.
  ASSERT_EQ(Exec("sum"), 1);
  EXPECT_EQ(AccText(), "104");
  ASSERT_EQ(Exec("props"), 1) << jvqtest::CapturedErr();
  EXPECT_EQ(AccText(), "abc|9|child of abc|3|0");  // a missing text result reads as the number 0
  ASSERT_EQ(Exec("floats"), 1);
  EXPECT_EQ(jvq::R.acc.tag, jvq::T_FLOAT);  // a floating property arrives as its number
  EXPECT_DOUBLE_EQ(jvq::Rec<jvq::FloatRec>(jvq::R.acc)->value, 3.0);
  struct Case {
    const char *fn;
    int error;
  } cases[] = {{"oneArg", 4552},    {"twoTexts", 4514},    {"writeFloat", 4560}, {"unknownProp", 4556},
               {"unknownWrite", 4559}, {"failing", 4553}, {"throwing", 4553},   {"indexKey", 4556},
               {"deleteTwice", 4547}};
  for (const Case &c : cases) {
    EXPECT_EQ(Exec(c.fn), 0) << c.fn;
    EXPECT_EQ(LastError(), c.error) << c.fn;
  }
  // The engine goes on after every one of them.
  ASSERT_EQ(Exec("afterError"), 1);
  EXPECT_EQ(AccText(), "still here");
}

TEST_F(ComTest, ResultObjectsAreReleasedWhenTheirScriptValuesAreCollected) {
  ASSERT_TRUE(Script(R"(
var c = bind(_CreateCOMObject("Zel.TestComponent.1"));
var kept;
function churn(n) { var i, m; for (i = 0; i < n; i++) { m = c.Make("t", i); m.Count; } m = 0; kept = c.Make("k", 1); }
function keptTitle() { return kept.Title; }
)"));
  size_t before = COMLiveObjects();
  int components = comtest::TestComponent::live;
  ASSERT_TRUE(Call("churn", 50));
  jvq::GarbageCollect();
  // Only the kept result survives; the object of _CreateCOMObject is never the collector's.
  EXPECT_EQ(COMLiveObjects(), before + 1);
  EXPECT_EQ(comtest::TestComponent::live, components + 1);
  ASSERT_EQ(Exec("keptTitle"), 1);
  EXPECT_EQ(AccText(), "k");
}

}  // namespace
