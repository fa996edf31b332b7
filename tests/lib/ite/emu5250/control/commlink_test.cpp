// Taking over a connection with CommLink: another component of the process made the telnet
// connection to the fake TN5250 host and hands the control its portable handle. The first
// handle set is kept, the second set takes the connection over: the control names its device
// type, runs the session in record mode and reads, so the sign-on screen comes and replies reach
// the host.
#include "control_fixture.h"
#include "te/tecontrol/control/connclient.h"
#include "zelcom/interfaces.h"

namespace e5ctl {
namespace {

using CommLink5250 = ControlFixture;

TEST_F(CommLink5250, TakesOverAConnectionByItsHandle) {
  ASSERT_TRUE(StartHost({SignOnRecord()}));
  // The other component's connection: host, port, 5250 mode and the workstation name, not yet
  // attached to any pump.
  CTConnectionManagerClient manager;
  ASSERT_TRUE(manager.HasManager());
  CTTelnetClient other(&manager, OTTELNET);
  ASSERT_TRUE(other.m_pConnection);
  other.SetPropString(PROP_HOST, "127.0.0.1");
  other.SetPropInt(PROP_PORT, port);
  other.SetPropInt(PROP_TELNET_5250, 1);
  other.SetPropString(PROP_TELNET_DEVICE, "WS5250B");
  const std::string handle = other.GetPortableHandle();
  ASSERT_FALSE(handle.empty());

  c->SetEmulation(24);  // the 3179-2
  c->SetCommLink(handle);
  EXPECT_FALSE(c->GetIsConnected());  // the first handle is only kept
  c->SetCommLink("a handle that names nothing");  // the kept one is used
  ASSERT_TRUE(c->GetIsConnected());
  EXPECT_EQ(c->m_lastError, 0);
  EXPECT_TRUE(c->ReaderRunning());
  ASSERT_TRUE(WaitScreen("Sign On")) << HostLog();
  EXPECT_NE(HostLog().find("TTYPE IBM-3179-2"), std::string::npos) << HostLog();
  EXPECT_NE(HostLog().find("DEVNAME WS5250B"), std::string::npos) << HostLog();
  EXPECT_EQ(c->Count("EConnect"), 1);
  ASSERT_TRUE(WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; }));
  Type("QSECOFR");
  c->SendKeyCode(keys::Enter);
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 1C F1 11 06 15 " + Hex(Ebcdic("QSECOFR")))) << HostLog();
  c->Disconnect();
  EXPECT_EQ(c->Count("EDisconnect"), 1);
  EXPECT_FALSE(c->ReaderRunning());
}

TEST_F(CommLink5250, AHandleThatNamesNoConnectionLeavesTheControlUnconnected) {
  c->SetCommLink("no such connection");
  c->SetCommLink("no such connection");
  EXPECT_FALSE(c->GetIsConnected());
  EXPECT_EQ(c->m_lastError, -1);
  EXPECT_FALSE(c->ReaderRunning());
}

}  // namespace
}  // namespace e5ctl
