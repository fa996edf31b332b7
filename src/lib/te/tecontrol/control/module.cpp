// Entry points of the control's server library ZelTE.so: the module's start and end, the class
// objects of the control and its property page, and the registration in the class registry.
#include <dlfcn.h>

#include <string>

#include "platform/ctl/typeinfo.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/teinterface.h"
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

// The type library: built once from the control's member and event tables.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetTypeLib(const GUID &libid, WORD major, WORD,
                                                                        const plat::ctl::TypeLib **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (libid != LIBID_TECONTROLLib || major != 1) return TYPE_E_LIBNOTREGISTERED;
  static const std::unique_ptr<plat::ctl::TypeLib> lib = plat::ctl::TypeLibFromTables(
      {LIBID_TECONTROLLib, 1, 0, 0, "Tecontrol", CLSID_Tecontrol, "_DTecontrol", DIID__DTecontrol,
       &TEControlMemberTable(), "_DTecontrolEvents", DIID__DTecontrolEvents, &TEControlEventTable()});
  *out = lib.get();
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return TecontrolRegisterServer(modulePath());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return TecontrolUnregisterServer();
}
