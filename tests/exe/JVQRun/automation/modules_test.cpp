// The application's start module behind the automation objects: sessions opened, switched and
// closed by the module's functions appear in the application's session list that the objects
// read, with the application host between them.
#include <filesystem>

#include "engine_fixture.h"
#include "exe/JVQRun/automation/apphost.h"
#include "exe/JVQRun/automation/objects.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/shell/shell.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "fakes.h"
#include "util/paths.h"

using namespace autotest;
using namespace bv::automation;

namespace {

// Runs the real module file named by BV_MODULE in the script engine, with no fake host between.
// The session list lives in bv::TheApp(), which outlasts a single test, so both SetUp and TearDown
// clear it.
class StartModuleTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    jvqsys::RegisterSystemLibrary();
    bv::RegisterShellBuiltins();
    bv::TheApp().m_sessions.clear();
    bv::TheApp().m_nCurSession = -1;
    // The module's folder has to be on the include path before the compile, or the files it
    // includes would not be found.
    AddIncludeDir(std::filesystem::path(BV_MODULE).parent_path().c_str());
    ASSERT_EQ(jvq::CompileFile(BV_MODULE), 1) << jvqtest::CapturedErr();
    // Automation starts once the module's functions exist and before the root object is made.
    // TearDown goes the other way: the object is released first, then automation stops, then the
    // engine goes.
    StartAutomation();
    app = ComPtr<IDispatch>::adopt(NewBrelvon());
  }
  void TearDown() override {
    app.reset();
    StopAutomation();
    bv::TheApp().m_sessions.clear();
    EngineTest::TearDown();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &s : bv::TheApp().m_sessions) out.push_back(s.m_strName);
    return out;
  }
  ComPtr<IDispatch> app;
};

}  // namespace

TEST_F(StartModuleTest, SessionsOpenSwitchAndCloseThroughTheModule) {
  auto sessions = object(get(app.get(), 9));
  auto a = object(call(sessions.get(), 7, {Variant::fromText("a.kvz")}));
  EXPECT_EQ(get(a.get(), 6).asText(), "a.kvz");
  object(call(sessions.get(), 7, {Variant::fromText("")}));
  // Pasted into script source, this name would end the string literal and close the first session.
  // It has to come back as a plain name, with "a.kvz" still in the list.
  std::string odd = "b\"); CloseSessionID(1,0); //\n.kvz";
  auto b = object(call(sessions.get(), 7, {Variant::fromText(odd)}));
  EXPECT_EQ(get(b.get(), 6).asText(), odd);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.kvz", "default.kvz", odd}));
  EXPECT_EQ(get(sessions.get(), 3).asLong(), 3);
  EXPECT_EQ(get(object(get(app.get(), 8)).get(), 6).asText(), odd);

  call(app.get(), 7, {Variant::fromLong(1)});  // SwitchSession: the first session
  EXPECT_EQ(get(object(get(app.get(), 8)).get(), 6).asText(), "a.kvz");
  call(sessions.get(), 6);  // JumpNext
  EXPECT_EQ(get(object(get(app.get(), 8)).get(), 6).asText(), "default.kvz");
  // -1 stands for the current session, here "default.kvz" after the jump, so the first and third
  // names remain in their old order.
  call(app.get(), 3, {Variant::fromLong(-1)});  // CloseSession of the current one
  EXPECT_EQ(names(), (std::vector<std::string>{"a.kvz", odd}));
  call(sessions.get(), 5);  // CloseAll
  EXPECT_TRUE(names().empty());
  // With no session left the property still answers, with a null object.
  EXPECT_EQ(get(app.get(), 8).asDispatch(), nullptr);
}
