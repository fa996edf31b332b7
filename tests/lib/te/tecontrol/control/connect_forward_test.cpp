// What Connect gives an SSH connection of the control's forward table, recorded by a stand-in
// server whose connections only note what they are given.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using plat::com::ComPtr;

namespace {

class ForwardRecordingManager : public ITConnectionManager, public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITConnectionManager) {
      *ppv = static_cast<ITConnectionManager *>(this);
    } else if (riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown *, REFIID riid, void **ppv) override { return QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
  HRESULT CreateNewConnection(LONG, IUnknown **out) override {
    last.AddRef();
    *out = &last;
    return S_OK;
  }
  HRESULT ConnectionFromHandle(BSTR, IUnknown **) override { return E_NOTIMPL; }
  HRESULT GetConnectionList(IConnectionList **) override { return E_NOTIMPL; }
  HRESULT ISSSH() override { return S_OK; }
  tetest::BrokenConnection last;
};

}  // namespace

TEST(TecontrolForwardTest, SshConnectClearsThenSendsEachForwardInUse) {
  ForwardRecordingManager mgr;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TConnectionManager, static_cast<IClassFactory *>(&mgr), CLSCTX_INPROC_SERVER, 0,
                                  &cookie),
            S_OK);
  {
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    control->m_props.forwards[0] = {8080, "web.example", 80, 1};
    control->m_props.forwards[2] = {2222, "ssh.example", 22, 2};
    control->m_props.forwards[4] = {0, "half.example", 0, 0};  // not in use: never sent
    control->m_node = "host.example";
    control->m_netPort = 22;
    control->m_userName = "u";
    control->m_password = "p";
    for (int type : {5, 0}) {
      mgr.last.props.clear();
      mgr.last.strings.clear();
      control->m_connectionType = type;
      EXPECT_NE(control->Connect(), 0);  // the stand-in's pump has no shared block
      std::vector<std::pair<LONG, LONG>> fwd;
      for (auto &p : mgr.last.props)
        if (p.first >= PROP_FWD_LOCAL_PORT && p.first <= PROP_FWD_CLEAR) fwd.push_back(p);
      std::vector<std::string> hosts;
      for (auto &p : mgr.last.strings)
        if (p.first == PROP_FWD_HOST) hosts.push_back(p.second);
      if (type == 5) {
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
  tetest::InProcessServer server;
  ASSERT_TRUE(server.ok());
  tetest::EventLog events;
  auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
  DWORD cookie = 0;
  control->Advise(&events, &cookie);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  ASSERT_EQ(listen(listener, 1), 0);
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = ntohs(a.sin_port);
  control->storeValue(52, plat::ctl::Variant::fromBool(true));  // AutoLogin
  control->storeValue(50, plat::ctl::Variant::fromText(""));
  ASSERT_EQ(control->Connect(), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return events.count(1) > 0; }, 10000), plat::LoopEnd::Done);
  struct Case {
    const char *logoff;
    int result;
    bool connected;
  } cases[] = {{"abc", -1, true}, {"", 0, false}};  // no script: nothing can veto
  for (auto &k : cases) {
    events.events.clear();
    control->storeValue(51, plat::ctl::Variant::fromText(k.logoff));
    EXPECT_EQ(control->Disconnect(), k.result) << k.logoff;
    EXPECT_EQ(control->GetIsConnected(), k.connected) << k.logoff;
    EXPECT_EQ(control->ReadThreadRunning(), k.connected) << k.logoff;
    EXPECT_EQ(events.count(19), 1) << k.logoff;
    EXPECT_EQ(events.count(20), 1) << k.logoff;
    EXPECT_EQ(events.count(2), k.connected ? 0 : 1) << k.logoff;
  }
  control->Unadvise(cookie);
  close(listener);
}
