// Screen rewriting in the 3270 control, live against the fake host: a match pass after host
// data recognises the host's screen from its text (and an empty input field), the screen's
// procedure hook answers it by typing into the field, and the host receives the record.
#include <fstream>

#include "control_fixture.h"
#include "te/tecontrol/engine/rewrite.h"
#include "te/tecontrol/rewrite/json.h"
#include "te/tecontrol/rewrite/screens.h"

namespace peer3270 {
namespace {

std::vector<std::string> g_hookCalls;

// Records its call, then types "OK" and Enter through the control's key road.
int TypeReply(AppRewriteContext *context, ZelScreen *caller, const json_value *args) {
  g_hookCalls.push_back(std::string(caller ? caller->description : "-") + " " + json_to_text(args));
  for (int key : {int('O'), int('K'), 13}) ite::ctlQueueKey(context, key);
  return 0;
}

using Rewrite3270 = ControlFixture;

TEST_F(Rewrite3270, HostScreenIsRecognisedAndItsHookAnswersTheHost) {
  g_hookCalls.clear();
  app_register_proc("TEST_TYPE_REPLY", TypeReply);
  TempDir dir;
  std::ofstream(dir / "screens.json") << R"json({"screenOptions": {"dataThreshold": 0}, "screens": [
    {"description": "goodbye", "matches": [{"regex": "GOODBYE", "location": [1, 1]}],
     "destinations": [{"proc": "TEST_TYPE_REPLY", "args": "never"}]},
    {"description": "hello", "matchCondition": "all",
     "matches": [{"regex": "(?<greeting>HEL+O)", "location": [1, 1], "keepMatches": true},
                 {"regex": "^ {7}$", "location": {"x": 14, "y": 1, "w": 7, "h": 1}}],
     "destinations": [{"proc": "TEST_TYPE_REPLY", "args": "$+{greeting}"}]}]})json";
  Put("MatchingFile", Variant::fromText(dir / "screens.json"));
  ASSERT_NE(c->m_rewrite->screens, nullptr);
  // A protected "HELLO" at 1, an empty input field at 13 with the cursor in it.
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60"}, {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 1; }))
      << ScreenText() << "hook calls: " << g_hookCalls.size();
  EXPECT_EQ(host.Records()[0], "00 00 00 00 00 7D 40 4F 11 40 4D D6 D2");
  // The host's answer leaves "OK" in the field: the screen is no longer the one to answer.
  ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
  plat::pumpPending();
  EXPECT_EQ(host.Records().size(), 1u);
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].rfind("hello ", 0), 0u) << g_hookCalls[0];
  EXPECT_NE(g_hookCalls[0].find("HELLO"), std::string::npos) << g_hookCalls[0];
  EXPECT_FALSE(c->m_rewrite->screens->screens[0]->matched);
}

}  // namespace
}  // namespace peer3270
