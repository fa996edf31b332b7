// The communications server linked into a test, registered as the process's class object for
// the connection manager, so that the component model creates it without loading a library.
#pragma once

#include "platform/com/com.h"
#include "zelcom/ids.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv);

namespace zeltest {

// Registered for as long as it lives; ok() tells whether the registration was made.
class InProcessServer {
 public:
  InProcessServer() {
    IUnknown *f = nullptr;
    if (SUCCEEDED(DllGetClassObject(CLSID_TConnectionManager, IID_IClassFactory, reinterpret_cast<void **>(&f)))) {
      CoRegisterClassObject(CLSID_TConnectionManager, f, CLSCTX_INPROC_SERVER, 0, &cookie_);
      f->Release();
    }
  }
  ~InProcessServer() {
    if (cookie_) CoRevokeClassObject(cookie_);
  }
  InProcessServer(const InProcessServer &) = delete;
  InProcessServer &operator=(const InProcessServer &) = delete;
  bool ok() const { return cookie_ != 0; }

 private:
  DWORD cookie_ = 0;
};

}  // namespace zeltest
