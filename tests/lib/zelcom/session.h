// A client of one connection for the tests: manager, connection, attached pump and pump client.
#pragma once

#include <memory>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "pump_client.h"
#include "zelcom/connection.h"
#include "zelcom/connlist.h"

namespace zeltest {

using plat::com::ComPtr;

inline ComPtr<ITConnectionManager> newManager() {
  return ComPtr<ITConnectionManager>::adopt(new CTConnectionManager());
}

class Session {
 public:
  // conn stays null if the manager cannot make the type; the setters and attach need it set.
  explicit Session(int type) : manager(newManager()) {
    ComPtr<IUnknown> unk;
    if (SUCCEEDED(manager->CreateNewConnection(type, unk.put()))) conn = unk.as<ITConnection>(IID_ITConnection);
  }
  ~Session() { detach(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  HRESULT setInt(LONG id, LONG v) { return conn->SetPropInt(id, v); }
  HRESULT setText(LONG id, const std::string &v) {
    plat::com::BStr b(v);
    return conn->SetPropString(id, b.get());
  }
  LONG lastError() {
    // A value no test expects, so a GetLastError that leaves e unwritten cannot pass for 0.
    LONG e = -12345;
    conn->GetLastError(&e);
    return e;
  }
  std::string handle() {
    plat::com::BStr b;
    conn->GetPortableHandle(b.put());
    return b.utf8();
  }
  CTConnection *impl() const { return static_cast<CTConnection *>(conn.get()); }

  // S_OK does not mean connected: a refused connect returns it too, and the outcome arrives
  // through client as a notice, -2 for connected or -1 for disconnected.
  HRESULT attach() {
    HRESULT hr = conn->Attach(pump.put());
    if (pump) client = std::make_unique<PumpClient>(pump.get());
    return hr;
  }
  // Detach needs the pump pointer, so it comes before the resets. They leave pump null, which
  // makes the destructor's call after a test's own detach do nothing.
  void detach() {
    if (pump && conn) conn->Detach(pump.get());
    client.reset();
    pump.reset();
  }

  ComPtr<ITConnectionManager> manager;
  ComPtr<ITConnection> conn;
  ComPtr<IUnknown> pump;
  std::unique_ptr<PumpClient> client;
};

}  // namespace zeltest
