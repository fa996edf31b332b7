#include "browse/browsemodule.h"

#include <cstdio>

#include "platform/com/classreg.h"
#include "platform/ctl/control.h"

using plat::com::ClassRegistry;

const CLSID CLSID_ZelShellBrowse = {0xB1178429, 0xF4B4, 0x11D1, {0xA5, 0x63, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const CLSID CLSID_ZelShellBrowsePropPage = {
    0xB117842A, 0xF4B4, 0x11D1, {0xA5, 0x63, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const GUID LIBID_ZELSHELLBROWSELib = {0xB1178426, 0xF4B4, 0x11D1, {0xA5, 0x63, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const IID DIID__DZelShellBrowse = {0xB1178427, 0xF4B4, 0x11D1, {0xA5, 0x63, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const IID DIID__DZelShellBrowseEvents = {
    0xB1178428, 0xF4B4, 0x11D1, {0xA5, 0x63, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};

BOOL CZelShellBrowseApp::InitInstance() {
  started_ = true;
  return TRUE;
}

int CZelShellBrowseApp::ExitInstance() {
  started_ = false;
  return 0;
}

CZelShellBrowseApp &ZelShellBrowseApp() {
  static CZelShellBrowseApp app;
  return app;
}

std::string ZelShellBrowseResourceString(UINT id) {
  switch (id) {
    case IDS_ZELSHELLBROWSE: return "Norvane Shell Browser Control";
    case IDS_ZELSHELLBROWSE_PPG: return "ZelShellBrowse Property Page";
    case IDS_ZELSHELLBROWSE_PPG_CAPTION: return "General";
    default: return {};
  }
}

namespace {

std::string classKey(const GUID &clsid) { return "CLSID\\" + plat::formatGuid(clsid); }
const std::string &libKey() {
  static const std::string k = "TypeLib\\" + plat::formatGuid(LIBID_ZELSHELLBROWSELib);
  return k;
}
bool removeTree(const std::string &key) { return !ClassRegistry::keyExists(key) || ClassRegistry::deleteTree(key); }

std::string folderOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool registerTypeLib(const std::string &path) {
  const std::string v = libKey() + "\\1.0";
  const std::string lib = plat::formatGuid(LIBID_ZELSHELLBROWSELib);
  bool ok = ClassRegistry::setValue(v, "", "ZELSHELLBROWSELib");
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  ok = ok && ClassRegistry::setValue(v + "\\HELPDIR", "", folderOf(path));
  const std::pair<const IID *, const char *> interfaces[] = {{&DIID__DZelShellBrowse, "_DZelShellBrowse"},
                                                             {&DIID__DZelShellBrowseEvents, "_DZelShellBrowseEvents"}};
  for (const auto &[iid, name] : interfaces) {
    const std::string k = "Interface\\" + plat::formatGuid(*iid);
    ok = ok && ClassRegistry::setValue(k, "", name);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "", lib);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

bool unregisterTypeLib() {
  bool ok = removeTree(libKey() + "\\1.0");
  if (ok && ClassRegistry::subKeys(libKey()).empty()) ok = removeTree(libKey());
  for (const IID *iid : {&DIID__DZelShellBrowse, &DIID__DZelShellBrowseEvents})
    ok = removeTree("Interface\\" + plat::formatGuid(*iid)) && ok;
  return ok;
}

bool registerControlClass(const std::string &path) {
  const std::string key = classKey(CLSID_ZelShellBrowse);
  const std::string name = ZelShellBrowseResourceString(IDS_ZELSHELLBROWSE);
  char misc[16];
  std::snprintf(misc, sizeof misc, "%u", kZelShellBrowseMiscStatus);
  bool ok = ClassRegistry::setValue(key, "", name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kZelShellBrowseProgId);
  ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", plat::formatGuid(LIBID_ZELSHELLBROWSELib));
  ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", misc);
  ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(kZelShellBrowseProgId, "", name);
  ok = ok && plat::ctl::registerProgId(kZelShellBrowseProgId, CLSID_ZelShellBrowse);
  return ok;
}

bool registerPropPageClass(const std::string &path) {
  const std::string key = classKey(CLSID_ZelShellBrowsePropPage);
  const std::string name = ZelShellBrowseResourceString(IDS_ZELSHELLBROWSE_PPG);
  bool ok = ClassRegistry::setValue(key, "", name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kZelShellBrowsePropPageProgId);
  ok = ok && ClassRegistry::setValue(kZelShellBrowsePropPageProgId, "", name);
  ok = ok && plat::ctl::registerProgId(kZelShellBrowsePropPageProgId, CLSID_ZelShellBrowsePropPage);
  return ok;
}

bool unregisterClasses() {
  bool ok = removeTree(classKey(CLSID_ZelShellBrowse));
  ok = removeTree(kZelShellBrowseProgId) && ok;
  ok = removeTree(classKey(CLSID_ZelShellBrowsePropPage)) && ok;
  ok = removeTree(kZelShellBrowsePropPageProgId) && ok;
  return ok;
}

}  // namespace

HRESULT ZelShellBrowseRegisterServer(const std::string &modulePath) {
  if (modulePath.empty()) return SELFREG_E_TYPELIB;
  if (!registerTypeLib(modulePath)) return SELFREG_E_TYPELIB;
  if (!registerControlClass(modulePath) || !registerPropPageClass(modulePath)) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT ZelShellBrowseUnregisterServer() {
  if (!unregisterTypeLib()) return SELFREG_E_TYPELIB;
  if (!unregisterClasses()) return SELFREG_E_CLASS;
  return S_OK;
}
