// Controls hosted in a form by class text: the class that the control's type information gives,
// property reads and writes, method calls with their argument words converted by the declared
// types, and events that reach "<object>_<event>" or the function bound to them.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/config_home.h"
#include "exe/JVQRun/forms/axhost.h"
#include "forms_fixture.h"
#include "platform/folders.h"
#include "testcomponent.h"

namespace {

const char *kHostScript = R"(
extern void sl_AxRegisterEvent(int, string, string) = builtin(@sl_AxRegisterEvent);
extern string _str(value) = builtin(@_str);
var g = 0;
function make(cls) { g = sl_CreateObject("Grid1", cls, 0, 0x50000000, 5, 5, 200, 100, "", 101, sl_GetObject("Main")); return g; }
function props() { g.Title = "abc"; g.Count = 12; return g.Title + "/" + _str(g.Count); }
function join() { return g.Join(7, "text"); }
function flags() { return _str(g.Flag(5)) + "," + _str(g.Flag(0)); }
function fire(n) { return g.Fire(n); }
function failing() { return g.Fail(); }
function afterFail() { return g.Echo("on"); }
function bind(ev, fn) { sl_AxRegisterEvent(g, ev, fn); }
function Grid1_Said(host, ctl, id, what, level) {
  note("Said " + _str(host == sl_GetObject("Main")) + " " + _str(ctl == g) + " " + _str(id) + " " + what + " " + _str(level));
}
function Grid1_Toggled(host, ctl, id, on) { note("Toggled " + _str(on)); }
function Grid1_Ping(host, ctl, id) { note("Ping default"); }
function OtherPing(host, ctl, id) { note("Ping bound"); }
)";

class AxHostTest : public formstest::FormsTest {
 protected:
  // A private class registry for the test, set before the component registers.
  ScopedConfigHome home_{"jvqaxhost-"};
  comtest::Registration reg_;
};

TEST_F(AxHostTest, ABracketedProgIdGivesTheControlAndAClassOfItsMembers) {
  ASSERT_TRUE(reg_.ok());
  ASSERT_TRUE(Script(kHostScript));
  std::string tooLong = "[" + std::string(63, 'x') + "]";  // 65 characters
  const char *argv[] = {"make", tooLong.c_str()};
  ASSERT_EQ(jvq::JVQExecute(2, argv, &result, "ss"), 1);
  EXPECT_EQ(result, 0);
  const char *good[] = {"make", "[Zel.TestComponent.1]"};
  ASSERT_EQ(jvq::JVQExecute(2, good, &result, "ss"), 1) << jvqtest::CapturedErr();
  ASSERT_NE(result, 0);
  ObjRecord *grid = ObjFromHandle(static_cast<ObjHandle>(result));
  ASSERT_TRUE(grid);
  EXPECT_STREQ(ObjGetName(grid), "Grid1");
  EXPECT_TRUE(AxControlDispatch(grid));
  EXPECT_TRUE(GetProp(formWindow, "ZelManaged"));
  // The class is named by the identifier without its brackets: methods, dispatch properties
  // (number and text) and the event interface's functions.
  const ObjPropEntry *rows = ObjClassPropList("Zel.TestComponent.1");
  ASSERT_TRUE(rows);
  auto find = [&](const char *name) -> const ObjPropEntry * {
    for (const ObjPropEntry *r = rows; r->name; ++r)
      if (strcmp(r->name, name) == 0) return r;
    return nullptr;
  };
  struct Row {
    const char *name;
    DWORD type;
    const char *signature;
  } expected[] = {{"Join", 0x1000000, "sis"}, {"Flag", 0x1000000, "ii"},     {"Make", 0x1000000, "isi"},
                  {"Said", 0x1000000, "xsi"}, {"Toggled", 0x1000000, "xi"}, {"Title", 0x1B0000, nullptr},
                  {"Count", 0x170000, nullptr}};
  for (const Row &e : expected) {
    const ObjPropEntry *r = find(e.name);
    ASSERT_TRUE(r) << e.name;
    EXPECT_EQ(r->type, e.type) << e.name;
    if (e.signature) {
      EXPECT_STREQ(reinterpret_cast<const char *>(r->def), e.signature) << e.name;
    }
  }
  EXPECT_EQ(ObjGetPropType(grid, "Join"), 'm');
  EXPECT_EQ(ObjGetPropType(grid, "Title"), 's');
  EXPECT_EQ(ObjGetPropType(grid, "Count"), 'i');
}

TEST_F(AxHostTest, PropertiesMethodsAndEventsReachTheScript) {
  ASSERT_TRUE(Script(kHostScript));
  const char *good[] = {"make", "[Zel.TestComponent.1]"};
  ASSERT_EQ(jvq::JVQExecute(2, good, &result, "ss"), 1);
  ASSERT_NE(result, 0);
  ASSERT_EQ(Exec("props"), 1) << jvqtest::CapturedErr();
  EXPECT_EQ(AccText(), "abc/12");
  // s, i, s: the number as the first parameter and the text converted, the text result copied.
  ASSERT_EQ(Exec("join"), 1);
  EXPECT_EQ(AccText(), "7:text");
  // A truth-value parameter receives -1 for any non-zero word and 0 for 0.
  ASSERT_EQ(Exec("flags"), 1);
  EXPECT_EQ(AccText(), "-1,0");
  // Unbound events go to Grid1_<event> with (host, control, member id, arguments...).
  ASSERT_TRUE(Call("fire", {comtest::kSaid}));
  ASSERT_TRUE(Call("fire", {comtest::kToggled}));
  ASSERT_TRUE(Call("fire", {comtest::kPing}));
  EXPECT_EQ(Global("log"), "Said 1 1 2 hello 5;Toggled -1;Ping default;");
  // A bound function takes the event; an empty name gives the default back.
  const char *bind[] = {"bind", "Ping", "OtherPing"};
  ASSERT_EQ(jvq::JVQExecute(3, bind, &result, "sss"), 1);
  ASSERT_TRUE(Call("fire", {comtest::kPing}));
  const char *unbind[] = {"bind", "Ping", ""};
  ASSERT_EQ(jvq::JVQExecute(3, unbind, &result, "sss"), 1);
  ASSERT_TRUE(Call("fire", {comtest::kPing}));
  EXPECT_EQ(Global("log"), "Said 1 1 2 hello 5;Toggled -1;Ping default;Ping bound;Ping default;");
  // An error raised inside the control's member is the script's runtime error naming it; the
  // engine goes on.
  EXPECT_EQ(Exec("failing"), 0);
  EXPECT_EQ(LastError(), 4553);
  ASSERT_EQ(Exec("afterFail"), 1);
  EXPECT_EQ(AccText(), "on");
  // Destroying the object takes the control with it.
  int live = comtest::TestComponent::live;
  ObjDeleteFormObjects(formWindow);
  EXPECT_EQ(comtest::TestComponent::live, live - 1);
}

}  // namespace
