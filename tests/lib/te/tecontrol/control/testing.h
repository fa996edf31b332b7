// Shared pieces of the control tests: an in-process communications server, a trace capture
// and a sink that records events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ctl/control.h"
#include "te/tecontrol/control/connclient.h"
#include "support/inprocess_server.h"
#include "support/trace_capture.h"
#include "util/trace.h"
#include "zelcom/datapump.h"
#include "zelcom/ids.h"

namespace tetest {

using zeltest::InProcessServer;

// The trace routed to a file for the life of the object.
class TraceCapture : public zeltest::TraceCapture {
 public:
  explicit TraceCapture(int mask) : zeltest::TraceCapture("tecontrol", mask) {}
};

// Records every event it receives, with its arguments as text.
class EventLog : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++ref; }
  ULONG Release() override { return --ref; }
  HRESULT GetIDsOfNames(LPCOLESTR, DISPID *) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, WORD, DISPPARAMS *p, VARIANT *) override {
    std::vector<std::string> a;
    for (UINT i = 0; i < p->cArgs; ++i) {
      plat::ctl::Variant v;
      VariantCopy(v.get(), &p->rgvarg[i]);
      a.push_back(v.asText());
    }
    events.emplace_back(id, a);
    return S_OK;
  }
  int count(DISPID id) const {
    int n = 0;
    for (auto &e : events) n += e.first == id;
    return n;
  }
  ULONG ref = 1;
  std::vector<std::pair<DISPID, std::vector<std::string>>> events;
};

}  // namespace tetest

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/ui/window.h"
#include "support/loopback.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/screen.h"

namespace tetest {

// The screen of a session as text, rows joined by newlines.
inline std::string screenText(TESession *s) {
  std::string out;
  if (!s) return out;
  for (int r = 0; r < s->rows; ++r) {
    for (int c = 0; c < s->cols; ++c) {
      uint32_t code = TECellAttr(TEGetCell(s, c, r)) & TE_CHAR_MASK;
      out += (code >= 32 && code < 127) ? static_cast<char>(code) : ' ';
    }
    out += '\n';
  }
  return out;
}

using loopback::unusedPort;

// The session's screen shows text somewhere.
inline bool screenHas(TESession *s, const char *text) {
  return screenText(s).find(text) != std::string::npos;
}

// A loopback host that accepts connections and then says nothing; closed with the object.
class SilentHost {
 public:
  SilentHost() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listening_ = bound_ && listen(fd_, 1) == 0;
  }
  ~SilentHost() {
    if (fd_ >= 0) close(fd_);
  }
  SilentHost(const SilentHost &) = delete;
  SilentHost &operator=(const SilentHost &) = delete;
  // Bound to a loopback port and listening.
  bool ok() const { return bound_ && listening_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool bound_ = false, listening_ = false;
};

// A server-side pump with its shared block open, and a client on it.
struct PumpPair {
  explicit PumpPair(int size = 64) {
    server = new CDataPump();
    server->SetPumpSize(size);
    server->SetNames("test");
    EXPECT_EQ(server->OpenIPC(), S_OK);
    client = std::make_unique<CDataPumpClient>(server);
    EXPECT_EQ(client->OpenIPC(), 0);
  }
  ~PumpPair() {
    client.reset();
    server->CloseIPC();
    server->Release();
  }
  int hostSends(const char *text) {
    return server->WriteMemory(reinterpret_cast<const BYTE *>(text), static_cast<int>(std::strlen(text)));
  }
  CDataPump *server;
  std::unique_ptr<CDataPumpClient> client;
};

// A connection whose attach hands out a pump whose shared block was never opened.
class BrokenConnection : public ITConnection {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITConnection) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++ref; }
  ULONG Release() override { return --ref; }
  HRESULT GetPortableHandle(BSTR *) override { return E_NOTIMPL; }
  HRESULT Init() override { return S_OK; }
  HRESULT FlushInput() override { return S_OK; }
  HRESULT FlushOutput() override { return S_OK; }
  HRESULT Break() override { return S_OK; }
  HRESULT SendNOP() override {
    ++nops;
    return S_OK;
  }
  HRESULT SendIP() override { return S_OK; }
  HRESULT ChangeWindowSize(LONG, LONG) override { return S_OK; }
  HRESULT Exit() override { return S_OK; }
  HRESULT GetDataPump(IUnknown **) override { return E_NOTIMPL; }
  HRESULT SetPropString(LONG id, BSTR v) override {
    strings.emplace_back(id, plat::com::bstrToUtf8(v));
    return S_OK;
  }
  HRESULT Attach(IUnknown **pump) override {
    auto *p = new CDataPump();  // names set, objects never created
    p->SetNames("broken");
    *pump = p;
    return S_OK;
  }
  HRESULT BeginIOLoop() override { return S_OK; }
  HRESULT SetPropInt(LONG id, LONG v) override {
    props.emplace_back(id, v);
    return S_OK;
  }
  HRESULT StopIOLoop() override { return S_OK; }
  HRESULT IsActive() override { return S_OK; }
  HRESULT GetPropInt(LONG, LONG *v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT GetPropString(LONG, BSTR *) override { return E_NOTIMPL; }
  HRESULT Detach(IUnknown *) override {
    ++detached;
    return S_OK;
  }
  HRESULT GetLastError(LONG *e) override {
    *e = 0;
    return S_OK;
  }
  HRESULT SetBinaryMode(LONG) override { return S_OK; }
  HRESULT GetFirstDevice(BSTR *) override { return E_NOTIMPL; }
  HRESULT GetNextDevice(BSTR *) override { return E_NOTIMPL; }
  HRESULT GetStatus(LONG *) override { return E_NOTIMPL; }
  ULONG ref = 1;
  int detached = 0;
  int nops = 0;
  std::vector<std::pair<LONG, std::string>> strings;
  std::vector<std::pair<LONG, LONG>> props;
};

// A control with its window, made on the server linked into the test, its events recorded.
struct AdvisedControl {
  AdvisedControl() : control(plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl)) {
    ok = control->createControlWindow(0, 0, 640, 400);
    if (ok) control->Advise(&events, &cookie);
  }
  ~AdvisedControl() {
    if (cookie) control->Unadvise(cookie);
  }
  AdvisedControl(const AdvisedControl &) = delete;
  AdvisedControl &operator=(const AdvisedControl &) = delete;
  CTecontrolCtrl *operator->() const { return control.get(); }
  InProcessServer server;
  EventLog events;
  plat::com::ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
  bool ok = false;  // the window was made
};

// Calls a method of the control through its dispatch interface, expecting it to be accepted.
inline plat::ctl::Variant invokeMethod(CTecontrolCtrl *control, DISPID id,
                                       std::vector<plat::ctl::Variant> &args) {
  std::vector<VARIANT> raw;
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  plat::ctl::Variant r;
  EXPECT_EQ(control->Invoke(id, DISPATCH_METHOD, &p, r.get()), S_OK) << id;
  return r;
}

// Points the control at a telnet host on the loopback port.
inline void aimAtLoopbackTelnet(CTecontrolCtrl *control, int port) {
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = port;
}

// Runs the window's messages until the connect event came (at most ms milliseconds).
inline bool waitForConnectEvent(const EventLog &events, int ms) {
  return plat::runLoopUntil([&] { return events.count(1) > 0; }, ms) == plat::LoopEnd::Done;
}

// Runs the window's messages until the session's screen shows text (at most ms milliseconds).
inline bool waitForScreen(TESession *s, const char *text, int ms) {
  return plat::runLoopUntil([&] { return screenHas(s, text); }, ms) == plat::LoopEnd::Done;
}

// Disconnect ends the connection once: one disconnect event, no connection, no read thread.
inline void expectDisconnectsOnce(AdvisedControl &c) {
  EXPECT_EQ(c->Disconnect(), 0);
  EXPECT_EQ(c.events.count(2), 1);
  EXPECT_FALSE(c->GetIsConnected());
  EXPECT_FALSE(c->ReadThreadRunning());
}

// A manager whose connections are all one recording stand-in; it notes each type asked for.
class RecordingManager : public ITConnectionManager, public IClassFactory {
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
  HRESULT CreateNewConnection(LONG type, IUnknown **out) override {
    types.push_back(type);
    last.AddRef();
    *out = &last;
    return S_OK;
  }
  HRESULT ConnectionFromHandle(BSTR, IUnknown **) override { return E_NOTIMPL; }
  HRESULT GetConnectionList(IConnectionList **) override { return E_NOTIMPL; }
  HRESULT ISSSH() override { return S_OK; }
  // Makes this the process's class object for the manager; CoRevokeClassObject(*cookie) undoes it.
  HRESULT registerAsServer(DWORD *cookie) {
    return CoRegisterClassObject(CLSID_TConnectionManager, static_cast<IClassFactory *>(this),
                                 CLSCTX_INPROC_SERVER, 0, cookie);
  }
  BrokenConnection last;
  std::vector<LONG> types;
};

// The first value the connection was given for an integer setting, -999 when none.
inline LONG intProp(const BrokenConnection &c, LONG id) {
  for (auto &p : c.props)
    if (p.first == id) return p.second;
  return -999;
}

}  // namespace tetest
