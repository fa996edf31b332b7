// Screen rewriting in the 5250 control, live against the fake TN5250 host: a match pass after
// the sign-on screen recognises it from its title and an empty user field, the screen's
// procedure hook types the user and presses Enter, and the host decodes the reply.
#include "control_fixture.h"
#include "te/tecontrol/engine/rewrite.h"
#include "te/tecontrol/rewrite/json.h"
#include "te/tecontrol/rewrite/screens.h"

namespace e5ctl {
namespace {

std::vector<std::string> g_hookCalls;

int TypeUser(AppRewriteContext *context, ZelScreen *caller, const json_value *args) {
  g_hookCalls.push_back(std::string(caller ? caller->description : "-") + " " + json_to_text(args));
  for (char ch : std::string("QSECOFR")) ite::ctlQueueKey(context, ch);
  ite::ctlQueueKey(context, keys::Enter);
  return 0;
}

using Rewrite5250 = ControlFixture;

TEST_F(Rewrite5250, SignOnIsRecognisedAndItsHookSignsOn) {
  g_hookCalls.clear();
  app_register_proc("TEST_TYPE_USER", TypeUser);
  std::ofstream(dir / "screens.json") << R"json({"screenOptions": {"dataThreshold": 0}, "screens": [
    {"description": "sign on", "matchCondition": "all",
     "matches": [{"regex": "(?<title>Sign On)", "location": [1, 1], "keepMatches": true},
                 {"regex": "^ {10}$", "location": {"x": 22, "y": 6, "w": 10, "h": 1}}],
     "destinations": [{"proc": "TEST_TYPE_USER", "args": "$+{title}"}]}]})json";
  c->SetMatchingFile(plat::com::utf8ToUtf16(dir / "screens.json"));
  ASSERT_NE(c->m_rewrite->screens, nullptr);
  ASSERT_TRUE(StartHost({SignOnRecord()}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  // The reply: cursor after the user name, AID Enter, the user field after its address.
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 1C F1 11 06 15 " + Hex(Ebcdic("QSECOFR")))) << HostLog();
  // With the field filled the screen is not answered again.
  ASSERT_TRUE(WaitScreen("QSECOFR"));
  plat::pumpPending();
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].rfind("sign on ", 0), 0u) << g_hookCalls[0];
  EXPECT_NE(g_hookCalls[0].find("Sign On"), std::string::npos) << g_hookCalls[0];
}

}  // namespace
}  // namespace e5ctl
