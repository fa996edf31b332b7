// Entry points of the control's server library ZelTE.so: the module's start and end, the class
// objects of the control and its property page, and the registration in the class registry.
#include <dlfcn.h>

#include <string>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/temodule.h"
#include "te/tecontrol/control/tepropage.h"

namespace {

class TecontrolFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    return control->QueryInterface(riid, ppv);
  }
};

std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

// The module starts when the library is loaded and ends when it is unloaded.
__attribute__((constructor)) void moduleStart() { TecontrolApp().InitInstance(); }
__attribute__((destructor)) void moduleEnd() { TecontrolApp().ExitInstance(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static TecontrolFactory factory;
  if (clsid == CLSID_Tecontrol) return factory.QueryInterface(riid, ppv);
  if (clsid == CLSID_TecontrolPropPage)
    return CTecontrolPropPageFactory::instance().QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Controls may be alive in the host at any time; the library stays loaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return TecontrolRegisterServer(modulePath());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return TecontrolUnregisterServer();
}
