// What Connect tells the connection it makes: the settings per connection type, recorded by a
// stand-in server whose connections only note what they are given.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

#include <chrono>

using plat::com::ComPtr;

namespace {

std::string stringProp(const tetest::BrokenConnection &c, LONG id, int nth = 0) {
  for (auto &p : c.strings)
    if (p.first == id && nth-- == 0) return p.second;
  return "<unset>";
}

}  // namespace

TEST(TecontrolConnectTest, SettingsReachTheConnectionAsItsTypeAsks) {
  tetest::RecordingManager mgr;
  DWORD cookie = 0;
  ASSERT_EQ(mgr.registerAsServer(&cookie), S_OK);
  {
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    EXPECT_EQ(mgr.types, (std::vector<LONG>{OTASYNCH, OTASYNCH}));  // the two probes at creation
    struct Case {
      int type, emulation;
      std::string terminalType;
      LONG serverType;
      LONG tls;
      LONG terminalProp;
      std::string sent;
    } cases[] = {
        {0, 9, "", OTTELNET, 0, PROP_TELNET_TERMINAL, "ansi"},  // SCOANSI goes out as ansi
        {4, 3, "", OTTELNET, 1, PROP_TELNET_TERMINAL, "vt220"},
        {0, 9, "vt100", OTTELNET, 0, PROP_TELNET_TERMINAL, "vt100"},
        {5, 3, "", OTSSH, -999, PROP_SSH_TERMINAL, "vt220"},
        {1, 3, "xterm", OTRLOGIN, -999, PROP_RLOGIN_TERMINAL, "vt220"},  // first the emulation's name
    };
    for (auto &k : cases) {
      mgr.last.props.clear();
      mgr.last.strings.clear();
      control->m_connectionType = k.type;
      control->m_node = "host.example";
      control->m_netPort = 2323;
      control->m_userName = "u";
      control->m_password = "p";
      control->Session()->emulationWanted = k.emulation;
      control->storeValue(61, plat::ctl::Variant::fromText(k.terminalType));
      EXPECT_EQ(control->Connect(), -4);  // the stand-in's pump has no shared block
      EXPECT_EQ(control->LastError(), -1);
      EXPECT_FALSE(control->GetIsConnected());
      EXPECT_EQ(mgr.types.back(), k.serverType);
      EXPECT_EQ(tetest::intProp(mgr.last, PROP_PORT), 2323);
      EXPECT_EQ(stringProp(mgr.last, PROP_HOST), "host.example");
      EXPECT_EQ(tetest::intProp(mgr.last, PROP_TELNET_TLS), k.tls) << k.type;
      EXPECT_EQ(stringProp(mgr.last, k.terminalProp), k.sent) << k.type;
    }
    // rlogin names the terminal twice: the emulation's name, then the chosen type.
    EXPECT_EQ(stringProp(mgr.last, PROP_RLOGIN_TERMINAL, 1), "xterm");
    EXPECT_EQ(stringProp(mgr.last, PROP_RLOGIN_USER), "u");
  }
  CoRevokeClassObject(cookie);
}

// The SSH connection's time-out for one blocking step of the connect and login: 30 s until the
// control's SetPropInt(112) names another; a time-out of 0 or less is refused, as it would let the
// SSH library wait without end. Other connection types are not given it.
TEST(TecontrolConnectTest, SshConnectTimeoutReachesTheConnection) {
  tetest::RecordingManager mgr;
  DWORD cookie = 0;
  ASSERT_EQ(mgr.registerAsServer(&cookie), S_OK);
  {
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    control->m_node = "host.example";
    control->m_netPort = 22;
    control->m_userName = "u";
    control->m_password = "p";
    struct Case {
      int type;
      int set;  // SetPropInt(112, set) before the connect; 0: not called
      LONG sent;
    } cases[] = {{5, 0, 30}, {5, 7, 7}, {5, -3, 7}, {5, 1, 1}, {0, 9, -999}};
    for (const Case &k : cases) {
      mgr.last.props.clear();
      control->m_connectionType = k.type;
      if (k.set) control->m_props.SetPropInt(112, k.set);
      EXPECT_NE(control->Connect(), 0);  // the stand-in's pump has no shared block
      EXPECT_EQ(tetest::intProp(mgr.last, PROP_CONNECT_TIMEOUT), k.sent) << k.type << " " << k.set;
    }
  }
  CoRevokeClassObject(cookie);
}

// Against a host that accepts and then says nothing, the SSH connection gives up after the
// control's time-out, not after the library's default half-minute.
TEST(TecontrolConnectTest, SshConnectToASilentHostEndsAtTheControlsTimeout) {
  tetest::AdvisedControl control;
  ASSERT_TRUE(control.server.ok());
  ASSERT_TRUE(control.ok);
  tetest::SilentHost host;
  ASSERT_TRUE(host.ok());
  control->m_connectionType = 5;
  control->m_node = "127.0.0.1";
  control->m_netPort = host.port();
  control->m_userName = "u";
  control->m_password = "p";
  control->m_props.SetPropInt(112, 2);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(control->Connect(), 0);
  // Generous for a loaded machine, and still well short of the 30 s default.
  EXPECT_EQ(plat::runLoopUntil([&] { return control.events.count(2) > 0; }, 20000), plat::LoopEnd::Done)
      << tetest::screenText(control->Session());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  control->Disconnect();
}
