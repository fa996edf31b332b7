// The character-terminal control against inetutils telnetd on loopback: the connect event,
// the login prompt on the session's screen, typed keys through the window to the host, a
// command's output on the screen, and the disconnect.
#include "peer_process.h"
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

TEST(TecontrolTelnetPeerTest, ConnectLogsInThroughTheWindowAndDisconnectFiresOnce) {
  if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
  peer::Telnetd peer;
  ASSERT_TRUE(peer.ready());
  {
    tetest::AdvisedControl control;
    ASSERT_TRUE(control.server.ok());
    ASSERT_TRUE(control.ok);
    tetest::EventLog &events = control.events;
    tetest::aimAtLoopbackTelnet(control.control.get(), peer.port());
    ASSERT_EQ(control->Connect(), 0);

    EXPECT_EQ(
        plat::runLoopUntil(
            [&] { return events.count(1) > 0 && tetest::screenHas(control->Session(), "login:"); }, 20000),
        plat::LoopEnd::Done)
        << tetest::screenText(control->Session());
    EXPECT_EQ(events.count(1), 1);

    EXPECT_EQ(events.count(19), 1);  // the login phase started with the connect

    // The key road: characters typed into the window go out through the key queue, and the
    // password prompt comes back.
    auto type = [&](const std::string &text) {
      for (char ch : text) SendMessage(control->hwnd(), WM_CHAR, static_cast<unsigned char>(ch), 0);
    };
    type("peeruser\r");
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "assword:", 20000))
        << tetest::screenText(control->Session());

    // Log in and run a command: its output reaches the screen through the emulation.
    type("Peer-Pass-123\r");
    // Keys typed before the shell runs are flushed by login: wait for the prompt.
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "$", 30000))
        << tetest::screenText(control->Session());
    type("echo ok-$((6*7))\r");
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "ok-42", 30000))
        << tetest::screenText(control->Session());

    tetest::expectDisconnectsOnce(control);
  }
}
