// Entry points of the control's server library ZelTE.so: the class object of the control and
// its registration in the class registry.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/com/classreg.h"
#include "te/tecontrol/control/tecontrol.h"

namespace {

// Result of a registration whose class entries could not be written.
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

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

using plat::com::ClassRegistry;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static TecontrolFactory factory;
  if (!(clsid == CLSID_Tecontrol)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, ppv);
}

// Controls may be alive in the host at any time; the library stays loaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  std::string path = modulePath();
  if (path.empty()) return E_FAIL;
  const std::string clsid = plat::formatGuid(CLSID_Tecontrol);
  const std::string lib = plat::formatGuid(LIBID_TECONTROLLib);
  const std::string key = "CLSID\\" + clsid;
  char misc[16];
  std::snprintf(misc, sizeof misc, "%d", 0x20191);
  bool ok = ClassRegistry::setValue("TypeLib\\" + lib + "\\1.0", "", "TECONTROLLib");
  ok = ok && ClassRegistry::setValue("TypeLib\\" + lib + "\\1.0\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(key, "", "Norvane Terminal Emulator");
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kTecontrolProgId);
  ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", lib);
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", misc);
  ok = ok && ClassRegistry::createKey(key + "\\Insertable");
  ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(kTecontrolProgId, "", "Norvane Terminal Emulator");
  ok = ok && plat::ctl::registerProgId(kTecontrolProgId, CLSID_Tecontrol);
  return ok ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  ClassRegistry::deleteTree("TypeLib\\" + plat::formatGuid(LIBID_TECONTROLLib));
  ClassRegistry::deleteTree("CLSID\\" + plat::formatGuid(CLSID_Tecontrol));
  ClassRegistry::deleteTree(kTecontrolProgId);
  return S_OK;
}
