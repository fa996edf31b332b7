// Entry points of the 5250 control's server library Emu5250.so: module start and end, the class
// object of "Norvane.Emu5250.1" and its registration in the class registry.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "ite/emu5250/control/emu5250ctrl.h"
#include "platform/com/classreg.h"
#include "platform/guid.h"
#include "util/trace.h"

namespace {

// DllRegisterServer registers the class under this name and DllUnregisterServer deletes the tree
// of the same name, so both must keep using the one constant.
constexpr const char *kProgId = "Norvane.Emu5250.1";

class Emu5250Factory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The smart pointer holds the creation reference and drops it on return, so the caller keeps
    // only what QueryInterface added, and a refused riid destroys the new control.
    auto control = plat::com::ComPtr<emu5250::CEmu5250Ctrl>::adopt(new emu5250::CEmu5250Ctrl);
    return control->QueryInterface(riid, ppv);
  }
};

// Looks up the address of this very function, which yields the library holding it rather than the
// host program; an empty result makes DllRegisterServer fail.
std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string classKey() { return "CLSID\\" + plat::formatGuid(emu5250::CLSID_Emu5250); }

__attribute__((constructor)) void moduleStart() { TraceLog(0x10, "CEmu5250App::InitInstance()\n"); }
__attribute__((destructor)) void moduleEnd() { TraceLog(0x10, "CEmu5250App::ExitInstance()\n"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Built on the first call and shared by later ones, so class object requests allocate nothing.
  static Emu5250Factory factory;
  if (clsid == emu5250::CLSID_Emu5250) return factory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE tells COM that the library is still in use, whatever objects exist.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = modulePath();
  if (path.empty()) return E_FAIL;
  plat::ctl::ClassRegistration control{&emu5250::CLSID_Emu5250, kProgId, "Emu5250 Control", path};
  control.control = true;
  return plat::ctl::registerClass(control) ? S_OK : static_cast<HRESULT>(0x80040201);  // SELFREG_E_CLASS
}

// The results of both deletions are ignored, so the caller gets S_OK in every case.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  plat::com::ClassRegistry::deleteTree(classKey());
  plat::com::ClassRegistry::deleteTree(kProgId);
  return S_OK;
}
