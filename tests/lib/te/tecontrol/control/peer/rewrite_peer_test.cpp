// The character-terminal control against inetutils telnetd with a screens configuration: the
// login prompt is recognised by a match pass after host data and a line of the screen is
// rewritten, and the session goes on to log in.
#include <fstream>

#include "peer_process.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/rewrite/screens.h"
#include "testing.h"

TEST(TecontrolRewritePeerTest, LoginPromptIsRecognisedAndALineRewritten) {
  if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
  std::string path = "/tmp/rewrite-peer-" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << R"({"description": "telnetd login",
    "screenOptions": {"dataThreshold": 0},
    "screens": [
      {"description": "login prompt",
       "matches": [{"regex": "(?<prompt>login):", "location": [1, 1], "keepMatches": true}],
       "destinations": [{"rewrite": [
         {"mainScreen": true, "text": "SCREEN RECOGNISED: $+{prompt}",
          "location": {"x": 1, "y": 20, "w": 40, "h": 1}}]}]}]})";
  peer::Telnetd peer;
  ASSERT_TRUE(peer.ready());
  {
    tetest::AdvisedControl control;
    ASSERT_TRUE(control.ok);
    control->SetMatchingFile(plat::com::utf8ToUtf16(path));
    ASSERT_NE(control->m_rewrite->screens, nullptr);
    tetest::aimAtLoopbackTelnet(control.control.get(), peer.port());
    ASSERT_EQ(control->Connect(), 0);
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "SCREEN RECOGNISED: login", 20000))
        << tetest::screenText(control->Session());
    EXPECT_TRUE(tetest::screenHas(control->Session(), "login:"));
    EXPECT_TRUE(control->m_rewrite->screens->screens[0]->matched);
    // The session is unharmed: typing still reaches the host.
    for (char ch : std::string("peeruser\r")) SendMessage(control->hwnd(), WM_CHAR, static_cast<unsigned char>(ch), 0);
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "assword:", 20000))
        << tetest::screenText(control->Session());
    tetest::expectDisconnectsOnce(control);
  }
  std::remove(path.c_str());
}
