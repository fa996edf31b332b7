/*
 * Holds the identities and strings of the control library and writes or removes its registry
 * entries. Registering and unregistering both handle the type library first and the classes
 * second, and stop at the first of these stages that fails, with a separate error code for each.
 * The keys are built from the identities below, so both directions reach the same entries. The
 * module object only records whether it has been started.
 */
#include "browse/browsemodule.h"

#include "platform/com/classreg.h"
#include "platform/ctl/control.h"

using plat::com::ClassRegistry;

// The registry keys are derived from these values. Changing one would leave entries registered
// earlier out of reach of the unregistration.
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

// Created at the first call, and the same object is returned from then on.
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

using plat::ctl::removeRegistryTree;

std::string classKey(const GUID &clsid) { return "CLSID\\" + plat::formatGuid(clsid); }
const std::string &libKey() {
  static const std::string k = "TypeLib\\" + plat::formatGuid(LIBID_ZELSHELLBROWSELib);
  return k;
}

constexpr plat::ctl::TypeLibInterface kInterfaces[] = {
    {&DIID__DZelShellBrowse, "_DZelShellBrowse"}, {&DIID__DZelShellBrowseEvents, "_DZelShellBrowseEvents"}};

bool unregisterTypeLib() {
  bool ok = removeRegistryTree(libKey() + "\\1.0");
  // The library's own key goes only when the 1.0 key was removed and no other subkey, such as
  // another version, is left under it.
  if (ok && ClassRegistry::subKeys(libKey()).empty()) ok = removeRegistryTree(libKey());
  // The removal stands before `&& ok` so that it runs even after an earlier failure; the other way
  // round, one failure would skip the remaining interfaces.
  for (const auto &i : kInterfaces) ok = removeRegistryTree("Interface\\" + plat::formatGuid(*i.iid)) && ok;
  return ok;
}

bool unregisterClasses() {
  bool ok = removeRegistryTree(classKey(CLSID_ZelShellBrowse));
  ok = removeRegistryTree(kZelShellBrowseProgId) && ok;
  ok = removeRegistryTree(classKey(CLSID_ZelShellBrowsePropPage)) && ok;
  ok = removeRegistryTree(kZelShellBrowsePropPageProgId) && ok;
  return ok;
}

}  // namespace

// An empty path is refused before anything is written.
HRESULT ZelShellBrowseRegisterServer(const std::string &modulePath) {
  if (modulePath.empty()) return SELFREG_E_TYPELIB;
  if (!plat::ctl::registerTypeLib(LIBID_ZELSHELLBROWSELib, "ZELSHELLBROWSELib", modulePath, true,
                                  kInterfaces))
    return SELFREG_E_TYPELIB;
  plat::ctl::ClassRegistration control{&CLSID_ZelShellBrowse, kZelShellBrowseProgId,
                                       ZelShellBrowseResourceString(IDS_ZELSHELLBROWSE), modulePath};
  control.typeLib = &LIBID_ZELSHELLBROWSELib;
  control.miscStatus = kZelShellBrowseMiscStatus;
  control.control = true;
  const plat::ctl::ClassRegistration page{&CLSID_ZelShellBrowsePropPage, kZelShellBrowsePropPageProgId,
                                          ZelShellBrowseResourceString(IDS_ZELSHELLBROWSE_PPG), modulePath};
  // The page is registered only if the control was, as `||` stops at the first failure.
  if (!plat::ctl::registerClass(control) || !plat::ctl::registerClass(page)) return SELFREG_E_CLASS;
  return S_OK;
}

// The classes stay registered when the type library can't be removed.
HRESULT ZelShellBrowseUnregisterServer() {
  if (!unregisterTypeLib()) return SELFREG_E_TYPELIB;
  if (!unregisterClasses()) return SELFREG_E_CLASS;
  return S_OK;
}
