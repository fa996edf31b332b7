// The objects' calls into the application's scripts, run by the real script engine: the
// snippets reach the functions they name, and a session name reaches SessionNew as one value
// whatever it holds, so no text of a client ever runs as code.
#include "engine_fixture.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/embed.h"
#include "fakes.h"

using namespace autotest;
using namespace bv::automation;

namespace {

// Each function appends its name and arguments to calls, which gives one text showing order and
// values. The numbers 40 and 50 to 52 differ so that the trace tells CSESS from an element of
// TESESS. injected stays 0 unless text from a session name runs as code.
const char *const kScripts =
    "var CSESS = 40;\n"
    "var TESESS = [50, 51, 52];\n"
    "var calls = \"\";\n"
    "var injected = 0;\n"
    "function File_Close(s) { calls = calls + _sprintf(\"File_Close %d;\", s); }\n"
    "function SwitchSess(n, f) { calls = calls + _sprintf(\"SwitchSess %d %d;\", n, f); }\n"
    "function SwitchToSessionID(id) { calls = calls + _sprintf(\"SwitchToSessionID %d;\", id); }\n"
    "function CloseSessionID(id, f) { calls = calls + _sprintf(\"CloseSessionID %d %d;\", id, f); }\n"
    "function SessionNew(name) { calls = calls + \"SessionNew[\" + name + \"]\"; }\n";

class ScriptCallsTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The functions must be compiled before the first call, or the snippets would find nothing to
    // run.
    ASSERT_EQ(jvq::CompileString(kScripts), 1) << jvqtest::CapturedErr();
    // Makes the fake host run the calls in the real engine, so that their effect can be read from
    // script variables.
    host.useEngine = true;
    SetAutomationHost(&host);
    app = ComPtr<IDispatch>::adopt(NewBrelvon());
  }
  void TearDown() override {
    // The object goes first, while its host and the engine behind it are still there.
    app.reset();
    SetAutomationHost(nullptr);
    EngineTest::TearDown();
  }
  std::string calls() { return jvq::GetVarStr("calls"); }
  FakeHost host;
  ComPtr<IDispatch> app;
};

}  // namespace

TEST_F(ScriptCallsTest, SnippetsReachTheScriptFunctions) {
  call(app.get(), 3, {Variant::fromLong(-1)});
  call(app.get(), 3, {Variant::fromLong(1)});
  call(app.get(), 7, {Variant::fromLong(3)});
  host.addSession(8, "s");
  auto session = object(call(object(get(app.get(), 9)).get(), 4, {Variant::fromLong(0)}));
  call(session.get(), 5);
  call(session.get(), 8, {Variant::fromLong(1)});
  // Traced through the stubs: -1 closes CSESS, which is 40; 1 closes TESESS[0], which is 50; and 3
  // switches to 2. The last two entries carry the session's id 8.
  EXPECT_EQ(calls(), "File_Close 40;File_Close 50;SwitchSess 2 1;SwitchToSessionID 8;CloseSessionID 8 1;") << jvqtest::CapturedErr() << jvqtest::CapturedOut();
}

TEST_F(ScriptCallsTest, ASessionNameReachesSessionNewUnchangedAndRunsNoCode) {
  // The third and fourth names would end the literal and set injected if they were pasted into
  // source; the fourth even reopens a call so that the remaining text would still compile. The
  // others try an empty name, backslashes, line breaks, control characters and escaped quotes.
  const std::string names[] = {
      "",
      "C:\\a\\b.kvz",
      "x\"); injected = 1; //",
      "y\"); injected = 2; SessionNew(\"z",
      "line one\nline two\r\n\x01\x1b[0m\x7f",
      "\\\"\\\\\")",
  };
  auto sessions = object(get(app.get(), 9));
  for (const std::string &name : names) {
    // Emptied before each of the two ways to open, so the comparison sees one call and a doubled
    // one would fail.
    jvq::sl_setvar_str("calls", "", 0);
    object(call(sessions.get(), 7, {Variant::fromText(name)}));
    EXPECT_EQ(calls(), "SessionNew[" + (name.empty() ? std::string("default.kvz") : name) + "]");
    jvq::sl_setvar_str("calls", "", 0);
    call(app.get(), 6, {Variant::fromText(name)});
    EXPECT_EQ(calls(), "SessionNew[" + (name.empty() ? std::string("default.kvz") : name) + "]");
  }
  // Checked once after the loop, since no stub sets it back to 0.
  EXPECT_EQ(jvq::sl_getvar_int("injected"), 0);
}

TEST_F(ScriptCallsTest, AFailingScriptLeavesTheCallSucceeding) {
  // Replaces the stub with a function that fails when run, by taking a member of a number. It must
  // compile, so that the failure comes during the call.
  ASSERT_EQ(jvq::CompileString("function SwitchSess(n, f) { return n.nosuch.member; }"), 1);
  Variant r;
  // A script error stays with the engine: the client's call still reports success.
  EXPECT_EQ(invoke(app.get(), 7, DISPATCH_METHOD, {Variant::fromLong(1)}, &r), S_OK);
}
