// Entry points of the 3270 control's server library Emu3270.so: the class object of the control
// and its registration.
#include <dlfcn.h>

#include <string>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/control/registration.h"
#include "platform/com/com.h"

namespace {

class Emu3270Factory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto control = plat::com::ComPtr<emu3270::CEmu3270Ctrl>::adopt(new emu3270::CEmu3270Ctrl);
    return control->QueryInterface(riid, ppv);
  }
};

std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static Emu3270Factory factory;
  if (clsid == CLSID_Emu3270) return factory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Controls may be alive in the host at any time; the library stays loaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return emu3270::Emu3270RegisterServer(modulePath());
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return emu3270::Emu3270UnregisterServer();
}
