// Registration of the 3270 control in the class registry: the type library with its two
// interfaces, the control class with its programmatic identifier, and the two safety
// categories it implements.
#include <cstdio>
#include <string>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/control/registration.h"
#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "te/tecontrol/control/temodule.h"

namespace emu3270 {

namespace {
using plat::com::ClassRegistry;

std::string classKey(const GUID &g) { return "CLSID\\" + plat::formatGuid(g); }
std::string libKey() { return "TypeLib\\" + plat::formatGuid(LIBID_EMU3270Lib); }
bool removeTree(const std::string &key) { return !ClassRegistry::keyExists(key) || ClassRegistry::deleteTree(key); }

bool registerTypeLib(const std::string &path) {
  const std::string v = libKey() + "\\1.0";
  bool ok = ClassRegistry::setValue(v, "", "Emu3270 Control");
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  const std::pair<const IID *, const char *> interfaces[] = {{&DIID__DEmu3270, "_DEmu3270"},
                                                             {&DIID__DEmu3270Events, "_DEmu3270Events"}};
  for (const auto &[iid, name] : interfaces) {
    const std::string k = "Interface\\" + plat::formatGuid(*iid);
    ok = ok && ClassRegistry::setValue(k, "", name);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "", plat::formatGuid(LIBID_EMU3270Lib));
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

bool registerControlClass(const std::string &path) {
  const std::string key = classKey(CLSID_Emu3270);
  char misc[16];
  std::snprintf(misc, sizeof misc, "%d", 0x20191);
  bool ok = ClassRegistry::setValue(key, "", "Emu3270 Control");
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kEmu3270ProgId);
  ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", plat::formatGuid(LIBID_EMU3270Lib));
  ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", misc);
  ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(kEmu3270ProgId, "", "Emu3270 Control");
  ok = ok && plat::ctl::registerProgId(kEmu3270ProgId, CLSID_Emu3270);
  return ok;
}

}  // namespace

HRESULT Emu3270RegisterServer(const std::string &modulePath) {
  if (modulePath.empty()) return E_FAIL;
  if (!registerTypeLib(modulePath)) return SELFREG_E_TYPELIB;
  if (!registerControlClass(modulePath)) return SELFREG_E_CLASS;
  HRESULT hr = CreateComponentCategory(CATID_SafeForInitializing, "Controls safely initializable from persistent data!");
  if (SUCCEEDED(hr)) hr = RegisterCLSIDInCategory(CLSID_Emu3270, CATID_SafeForInitializing);
  if (SUCCEEDED(hr)) hr = CreateComponentCategory(CATID_SafeForScripting, "Controls safely  scriptable!");
  if (SUCCEEDED(hr)) hr = RegisterCLSIDInCategory(CLSID_Emu3270, CATID_SafeForScripting);
  return hr;
}

HRESULT Emu3270UnregisterServer() {
  bool ok = removeTree(libKey());
  for (const IID *iid : {&DIID__DEmu3270, &DIID__DEmu3270Events})
    ok = removeTree("Interface\\" + plat::formatGuid(*iid)) && ok;
  if (!ok) return SELFREG_E_TYPELIB;
  ok = removeTree(classKey(CLSID_Emu3270));
  ok = removeTree(kEmu3270ProgId) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace emu3270
