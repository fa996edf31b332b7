// Entry points of the translator control's server library Xlat.so: the class objects of the
// control and its property page, the type library and the registration in the class registry.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "exe/translator/control/xlatctrl.h"
#include "platform/com/classreg.h"
#include "platform/ctl/typeinfo.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {

using plat::com::ClassRegistry;
using namespace xlatctl;

constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

class XlatFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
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

std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string classKey(const GUID &g) { return "CLSID\\" + plat::formatGuid(g); }
std::string libKey() { return "TypeLib\\" + plat::formatGuid(LIBID_XLATLib); }
bool removeTree(const std::string &key) {
  return !ClassRegistry::keyExists(key) || ClassRegistry::deleteTree(key);
}

bool registerTypeLib(const std::string &path) {
  const std::string v = libKey() + "\\1.0";
  bool ok = ClassRegistry::setValue(v, "", "Xlat Control");
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  const std::pair<const IID *, const char *> interfaces[] = {{&DIID__DXlat, "_DXlat"},
                                                             {&DIID__DXlatEvents, "_DXlatEvents"}};
  for (const auto &[iid, name] : interfaces) {
    const std::string k = "Interface\\" + plat::formatGuid(*iid);
    ok = ok && ClassRegistry::setValue(k, "", name);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "", plat::formatGuid(LIBID_XLATLib));
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

bool registerClass(const GUID &clsid, const char *progId, const std::string &name, const std::string &path,
                   bool control) {
  const std::string key = classKey(clsid);
  bool ok = ClassRegistry::setValue(key, "", name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", progId);
  if (control) {
    char misc[16];
    std::snprintf(misc, sizeof misc, "%d", kXlatMiscStatus);
    ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", plat::formatGuid(LIBID_XLATLib));
    ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
    ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
    ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", misc);
    ok = ok && ClassRegistry::createKey(key + "\\Control");
  }
  ok = ok && ClassRegistry::setValue(progId, "", name);
  ok = ok && plat::ctl::registerProgId(progId, clsid);
  return ok;
}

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
  if (libid != LIBID_XLATLib || major != 1) return TYPE_E_LIBNOTREGISTERED;
  static const std::unique_ptr<plat::ctl::TypeLib> lib = plat::ctl::TypeLibFromTables(
      {LIBID_XLATLib, 1, 0, 0, "Xlat", CLSID_Xlat, "_DXlat", DIID__DXlat, &XlatMemberTable(), "_DXlatEvents",
       DIID__DXlatEvents, &XlatEventTable()});
  *out = lib.get();
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = modulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  if (!registerTypeLib(path)) return SELFREG_E_TYPELIB;
  if (!registerClass(CLSID_Xlat, kXlatProgId, XlatResourceString(1), path, true)) return SELFREG_E_CLASS;
  if (!registerClass(CLSID_XlatPropPage, kXlatPropPageProgId, XlatResourceString(2), path, false))
    return SELFREG_E_CLASS;
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  bool ok = removeTree(libKey());
  for (const IID *iid : {&DIID__DXlat, &DIID__DXlatEvents})
    ok = removeTree("Interface\\" + plat::formatGuid(*iid)) && ok;
  if (!ok) return SELFREG_E_TYPELIB;
  ok = removeTree(classKey(CLSID_Xlat));
  ok = removeTree(kXlatProgId) && ok;
  ok = removeTree(classKey(CLSID_XlatPropPage)) && ok;
  ok = removeTree(kXlatPropPageProgId) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}
