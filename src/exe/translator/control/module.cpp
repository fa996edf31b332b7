// Entry points of the translator control's server library Xlat.so: the class objects of the
// control and its property page, the type library and the registration in the class registry.
#include <dlfcn.h>

#include <memory>
#include <string>

#include "exe/translator/control/xlatctrl.h"
#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "platform/ctl/typeinfo.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {

using namespace xlatctl;

// Lets a host load the translator control from a shared library, create its objects and register
// them. Loading the library runs a constructor that gives the core its program name and place on
// disk. After that the exported functions hand out class objects and the type library, and write
// or remove the registry entries. Registration and removal work from the same identifiers and
// program ids, so an entry added to one needs its counterpart in the other.
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

class XlatFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The smart pointer owns the new control during the query, so a refused riid frees it on
    // return, while on success the caller's own reference keeps it alive.
    auto control = plat::com::ComPtr<CXlatCtrl>::adopt(new CXlatCtrl);
    return control->QueryInterface(riid, ppv);
  }
};

class XlatPropPageFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto page = plat::com::ComPtr<CXlatPropPage>::adopt(new CXlatPropPage);
    return page->QueryInterface(riid, ppv);
  }
};

// Asks the dynamic linker which module contains this very function, which gives the library's path
// and not the host program's. The result is empty when the lookup fails, and both callers test for
// that.
std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string classKey(const GUID &g) { return "CLSID\\" + plat::formatGuid(g); }
std::string libKey() { return "TypeLib\\" + plat::formatGuid(LIBID_XLATLib); }
using plat::ctl::removeRegistryTree;

// DllRegisterServer and DllUnregisterServer both use this table, so an interface added here is
// registered and removed without further changes.
constexpr plat::ctl::TypeLibInterface kInterfaces[] = {{&DIID__DXlat, "_DXlat"},
                                                       {&DIID__DXlatEvents, "_DXlatEvents"}};

// The core finds the message-strings library through the program's short name and folder.
__attribute__((constructor)) void moduleStart() {
  setprogname("xlat");
  const std::string path = modulePath();
  if (!path.empty()) setsysdir(path.c_str());
  TraceLog(0x10, "CXlatApp::InitInstance()\n");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static XlatFactory control;
  static XlatPropPageFactory page;
  if (clsid == CLSID_Xlat) return control.QueryInterface(riid, ppv);
  if (clsid == CLSID_XlatPropPage) return page.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Controls may be alive in the host at any time; the library stays loaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetTypeLib(const GUID &libid, WORD major, WORD,
                                                                        const plat::ctl::TypeLib **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The minor version is ignored: a request for 1.5 gets the library, one for 2.0 is refused.
  if (libid != LIBID_XLATLib || major != 1) return TYPE_E_LIBNOTREGISTERED;
  // Built on the first request and kept for later ones. The caller receives a borrowed pointer and
  // must not delete it.
  static const std::unique_ptr<plat::ctl::TypeLib> lib = plat::ctl::TypeLibFromTables(
      {LIBID_XLATLib, 1, 0, 0, "Xlat", CLSID_Xlat, "_DXlat", DIID__DXlat, &XlatMemberTable(), "_DXlatEvents",
       DIID__DXlatEvents, &XlatEventTable()});
  *out = lib.get();
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = modulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  // The type library goes first, then the control, then the page. A failure returns at once and
  // leaves the entries already written in place.
  if (!plat::ctl::registerTypeLib(LIBID_XLATLib, "Xlat Control", path, false, kInterfaces))
    return SELFREG_E_TYPELIB;
  plat::ctl::ClassRegistration control{&CLSID_Xlat, kXlatProgId, XlatResourceString(1), path};
  control.typeLib = &LIBID_XLATLib;
  control.miscStatus = kXlatMiscStatus;
  control.control = true;
  if (!plat::ctl::registerClass(control)) return SELFREG_E_CLASS;
  if (!plat::ctl::registerClass({&CLSID_XlatPropPage, kXlatPropPageProgId, XlatResourceString(2), path}))
    return SELFREG_E_CLASS;
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  bool ok = removeRegistryTree(libKey());
  // The removal stands left of && so that it runs even after an earlier one failed; the other way
  // round, the first failure would skip the remaining interfaces.
  for (const auto &i : kInterfaces) ok = removeRegistryTree("Interface\\" + plat::formatGuid(*i.iid)) && ok;
  // A failure up to here returns before the class keys are touched.
  if (!ok) return SELFREG_E_TYPELIB;
  ok = removeRegistryTree(classKey(CLSID_Xlat));
  ok = removeRegistryTree(kXlatProgId) && ok;
  ok = removeRegistryTree(classKey(CLSID_XlatPropPage)) && ok;
  ok = removeRegistryTree(kXlatPropPageProgId) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}
