// Entry points of the control's server library ZelFT.so: the class object of the control, its
// type library and its registration in the class registry.
#include <dlfcn.h>

#include <string>
#include <string_view>
#include <vector>

#include "ft/ftcontrol.h"
#include "ft/ftpropage.h"
#include "platform/com/classreg.h"
#include "platform/ctl/typeinfo.h"
#include "platform/guid.h"

namespace {

using plat::com::ClassRegistry;

constexpr HRESULT SELFREG_E_TYPELIB_FT = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS_FT = static_cast<HRESULT>(0x80040201);

// Makes a new control for each call. Aggregation is refused, so the control never has to delegate
// to an outer object.
class ZelFTFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The local pointer holds the object only across the query. On success the caller has a
    // reference of its own from QueryInterface; on failure the object goes away with the local
    // pointer.
    auto control = plat::com::ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    return control->QueryInterface(riid, ppv);
  }
};

// Asks the loader which shared object holds this function's address, so the answer is the path of
// this library and not of the program that loaded it. An empty string means the lookup failed, and
// DllRegisterServer then registers nothing.
std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void *>(&modulePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string classKey() { return "CLSID\\" + plat::formatGuid(CLSID_ZelFT); }
std::string pageKey() { return "CLSID\\" + plat::formatGuid(CLSID_ZelFTPropPage); }
std::string libKey() { return "TypeLib\\" + plat::formatGuid(LIBID_ZELFTLib); }

// Each step runs only if the ones before it succeeded. Values written before a failure stay in the
// registry until DllUnregisterServer deletes the key.
bool registerTypeLib(const std::string &path) {
  const std::string v = libKey() + "\\1.0";
  bool ok = ClassRegistry::setValue(v, "", "ZelFT ActiveX Control module");
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  return ok;
}

bool registerControlClass(const std::string &path) {
  const std::string key = classKey();
  bool ok = ClassRegistry::setValue(key, "", "ZelFT Control");
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kZelFTProgId);
  ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", plat::formatGuid(LIBID_ZELFTLib));
  ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
  // The flags are stored as decimal text, here "131473".
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", std::to_string(0x20191));
  ok = ok && ClassRegistry::createKey(key + "\\Insertable");
  ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(kZelFTProgId, "", "ZelFT Control");
  ok = ok && plat::ctl::registerProgId(kZelFTProgId, CLSID_ZelFT);
  return ok;
}

// The property page, named with string 2.
bool registerPageClass(const std::string &path) {
  const std::string key = pageKey();
  bool ok = ClassRegistry::setValue(key, "", "ZelFT Property Page");
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  return ok;
}

}  // namespace

// Both factories are long-lived objects of the library, not made per call. The output pointer is
// cleared first, so it is null on the unknown-class path too.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static ZelFTFactory factory;
  if (clsid == CLSID_ZelFT) return factory.QueryInterface(riid, ppv);
  if (clsid == CLSID_ZelFTPropPage) return CZelFTPropPageFactory::instance().QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The library always asks to stay loaded. The static factory and the type library returned by
// DllGetTypeLib live inside it, and callers may still hold pointers to them.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

// Only major version 1 is answered and the minor version is ignored. The library keeps ownership
// of the returned object; the caller must not delete it.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetTypeLib(const GUID &libid, WORD major, WORD,
                                                                        const plat::ctl::TypeLib **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (libid != LIBID_ZELFTLib || major != 1) return TYPE_E_LIBNOTREGISTERED;
  // The type information names member 6 Flag; the control's own table also answers Flags.
  static const std::vector<plat::ctl::DispMember> rows = [] {
    std::vector<plat::ctl::DispMember> v;
    for (const auto &m : ZelFTMemberTable().members())
      if (std::string_view(m.name) != "Flags") v.push_back(m);
    return v;
  }();
  // The statics are built once and in this order: the table is made from rows, and the type
  // library receives a pointer to the table. Making either of them local would leave that pointer
  // dangling after the first call.
  static const plat::ctl::DispatchTable typeMembers{rows};
  static const std::unique_ptr<plat::ctl::TypeLib> lib = plat::ctl::TypeLibFromTables(
      {LIBID_ZELFTLib, 1, 0, 0, "ZELFTLib", CLSID_ZelFT, "_DZelFT", DIID__DZelFT, &typeMembers,
       "_DZelFTEvents", DIID__DZelFTEvents, &ZelFTEventTable()});
  *out = lib.get();
  return S_OK;
}

// The result tells which half failed: the type library, which is also blamed when the module path
// is unknown, or the control and page classes.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = modulePath();
  if (path.empty() || !registerTypeLib(path)) return SELFREG_E_TYPELIB_FT;
  if (!registerControlClass(path) || !registerPageClass(path)) return SELFREG_E_CLASS_FT;
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  if (!ClassRegistry::deleteTree(libKey())) return SELFREG_E_TYPELIB_FT;
  bool ok = ClassRegistry::deleteTree(classKey());
  // The delete call stands before "&& ok" so that it runs even after an earlier failure. Swapping
  // the operands would leave the remaining keys behind once one deletion failed.
  ok = ClassRegistry::deleteTree(kZelFTProgId) && ok;
  ok = ClassRegistry::deleteTree(pageKey()) && ok;
  return ok ? S_OK : SELFREG_E_CLASS_FT;
}
