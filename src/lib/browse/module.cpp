// Entry points of the control's server library ZelBrows.so: the module's start and end, the class
// objects of the control and its property page, the type library and the registration.
#include <dlfcn.h>

#include <string>

#include "browse/browsectrl.h"
#include "browse/browsemodule.h"
#include "platform/ctl/typeinfo.h"

namespace {

class ControlFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The smart pointer holds the new control while QueryInterface runs, so a riid the control
    // does not support leaves no object behind.
    auto control = plat::com::ComPtr<CZelShellBrowseCtrl>::adopt(new CZelShellBrowseCtrl);
    return control->QueryInterface(riid, ppv);
  }
};

class PropPageFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto page = plat::com::ComPtr<CZelShellBrowsePropPage>::adopt(new CZelShellBrowsePropPage);
    return page->QueryInterface(riid, ppv);
  }
};

// dladdr is asked about a function of this library, so it names the file this library was loaded
// from and not the host program. The result is empty when the lookup fails.
std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

// Run by the dynamic loader when the library is loaded, before a host can call an entry point;
// moduleEnd is the counterpart at unload or process exit.
__attribute__((constructor)) void moduleStart() { ZelShellBrowseApp().InitInstance(); }
__attribute__((destructor)) void moduleEnd() { ZelShellBrowseApp().ExitInstance(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One factory per class, built on the first request and shared by all later ones.
  static ControlFactory control;
  static PropPageFactory page;
  if (clsid == CLSID_ZelShellBrowse) return control.QueryInterface(riid, ppv);
  if (clsid == CLSID_ZelShellBrowsePropPage) return page.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Controls may be alive in the host at any time, and dropped items share their data: the library
// stays loaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetTypeLib(const GUID &libid, WORD major, WORD,
                                                                        const plat::ctl::TypeLib **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the major version is compared: a request for 1.7 gets the 1.0 library, a request for 2.0
  // is refused.
  if (libid != LIBID_ZELSHELLBROWSELib || major != 1) return TYPE_E_LIBNOTREGISTERED;
  // Built on the first successful request and owned by this static; callers get a borrowed pointer
  // that they must not delete.
  static const std::unique_ptr<plat::ctl::TypeLib> lib = plat::ctl::TypeLibFromTables(
      {LIBID_ZELSHELLBROWSELib, 1, 0, 0, "ZelShellBrowse", CLSID_ZelShellBrowse, "_DZelShellBrowse",
       DIID__DZelShellBrowse, &ZelShellBrowseMemberTable(), "_DZelShellBrowseEvents", DIID__DZelShellBrowseEvents,
       &ZelShellBrowseEventTable()});
  *out = lib.get();
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return ZelShellBrowseRegisterServer(modulePath());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return ZelShellBrowseUnregisterServer();
}
