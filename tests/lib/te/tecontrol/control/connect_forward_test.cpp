// What Connect gives an SSH connection of the control's forward table, recorded by a stand-in
// server whose connections only note what they are given.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

using plat::com::ComPtr;

TEST(TecontrolForwardTest, SshConnectClearsThenSendsEachForwardInUse) {
  tetest::RecordingManager mgr;
  DWORD cookie = 0;
  // From here until the revoke at the end, Connect gets its connections from this recording
  // manager, so everything it sets can be read back from mgr.last.
  ASSERT_EQ(mgr.registerAsServer(&cookie), S_OK);
  {
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    // Slots 1 and 3 stay untouched, so the expected list also shows that gaps in the table are
    // passed over and the order of the slots is kept.
    control->m_props.forwards[0] = {8080, "web.example", 80, 1};
    control->m_props.forwards[2] = {2222, "ssh.example", 22, 2};
    control->m_props.forwards[4] = {0, "half.example", 0, 0};  // not in use: never sent
    control->m_node = "host.example";
    control->m_netPort = 22;
    control->m_userName = "u";
    control->m_password = "p";
    // Both passes use the same control and the same table, so only the connection type can account
    // for the telnet pass sending no forwards.
    for (int type : {5, 0}) {
      mgr.last.props.clear();
      mgr.last.strings.clear();
      control->m_connectionType = type;
      // Connect fails here, yet the properties are still checked below: they must have reached the
      // connection before the failure.
      EXPECT_NE(control->Connect(), 0);  // the stand-in's pump has no shared block
      std::vector<std::pair<LONG, LONG>> fwd;
      // Keeps only the numeric forward properties, in the order they were set; host names are
      // recorded as strings and gathered separately, so their order relative to the ports is not
      // checked.
      for (auto &p : mgr.last.props)
        if (p.first >= PROP_FWD_LOCAL_PORT && p.first <= PROP_FWD_CLEAR) fwd.push_back(p);
      std::vector<std::string> hosts;
      for (auto &p : mgr.last.strings)
        if (p.first == PROP_FWD_HOST) hosts.push_back(p.second);
      if (type == 5) {
        // The clear must come first: sent later, it would follow forwards already given. Slots 0
        // and 2 then yield three numbers each, seven entries in all.
        EXPECT_EQ(fwd, (std::vector<std::pair<LONG, LONG>>{{PROP_FWD_CLEAR, 0},
                                                           {PROP_FWD_LOCAL_PORT, 8080},
                                                           {PROP_FWD_REMOTE_PORT, 80},
                                                           {PROP_FWD_TYPE, 1},
                                                           {PROP_FWD_LOCAL_PORT, 2222},
                                                           {PROP_FWD_REMOTE_PORT, 22},
                                                           {PROP_FWD_TYPE, 2}}));
        EXPECT_EQ(hosts, (std::vector<std::string>{"web.example", "ssh.example"}));
      } else {
        EXPECT_TRUE(fwd.empty());  // telnet has no forwards
        EXPECT_TRUE(hosts.empty());
      }
    }
  }
  CoRevokeClassObject(cookie);
}

TEST(TecontrolLogoffTest, ALogoffScriptThatEndsAsAUserExitKeepsTheSession) {
  tetest::AdvisedControl control;
  ASSERT_TRUE(control.server.ok());
  ASSERT_TRUE(control.ok);
  tetest::EventLog &events = control.events;
  tetest::SilentHost host;
  ASSERT_TRUE(host.ok());
  tetest::aimAtLoopbackTelnet(control.control.get(), host.port());
  control->storeValue(52, plat::ctl::Variant::fromBool(true));  // AutoLogin
  control->storeValue(50, plat::ctl::Variant::fromText(""));
  ASSERT_EQ(control->Connect(), 0);
  ASSERT_TRUE(tetest::waitForConnectEvent(events, 10000));
  struct Case {
    const char *logoff;
    int result;
    bool connected;
  } cases[] = {{"abc", -1, true}, {"", 0, false}};  // no script: nothing can veto
  // The order matters: "abc" leaves the session up, which the second case needs in order to end
  // it.
  for (auto &k : cases) {
    // Drops the connect events and those of the previous case, so the counts below belong to one
    // Disconnect.
    events.events.clear();
    control->storeValue(51, plat::ctl::Variant::fromText(k.logoff));
    EXPECT_EQ(control->Disconnect(), k.result) << k.logoff;
    EXPECT_EQ(control->GetIsConnected(), k.connected) << k.logoff;
    EXPECT_EQ(control->ReadThreadRunning(), k.connected) << k.logoff;
    // Events 19 and 20 come once whether or not the session ends; event 2 comes only when it does.
    EXPECT_EQ(events.count(19), 1) << k.logoff;
    EXPECT_EQ(events.count(20), 1) << k.logoff;
    EXPECT_EQ(events.count(2), k.connected ? 0 : 1) << k.logoff;
  }
}
