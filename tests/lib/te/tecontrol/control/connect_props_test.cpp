// What Connect tells the connection it makes: the settings per connection type, recorded by a
// stand-in server whose connections only note what they are given.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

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
