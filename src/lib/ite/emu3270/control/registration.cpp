// Registration of the 3270 control in the class registry: the type library with its two
// interfaces, the control class with its programmatic identifier, and the two safety
// categories it implements.
#include <string>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/control/registration.h"
#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "te/tecontrol/control/temodule.h"

namespace emu3270 {

namespace {

// Writes and removes the control's registry entries under keys built from its GUIDs. Registration
// goes from type library to class to the two categories, stopping at the first failure and
// returning a code for that step. Removal takes the type library and interfaces first, then the
// class and its programmatic identifier.
std::string classKey(const GUID &g) { return "CLSID\\" + plat::formatGuid(g); }
std::string libKey() { return "TypeLib\\" + plat::formatGuid(LIBID_EMU3270Lib); }
using plat::ctl::removeRegistryTree;

// Registration and removal both walk this table, so an interface added here is covered by both.
constexpr plat::ctl::TypeLibInterface kInterfaces[] = {{&DIID__DEmu3270, "_DEmu3270"},
                                                       {&DIID__DEmu3270Events, "_DEmu3270Events"}};

}  // namespace

HRESULT Emu3270RegisterServer(const std::string &modulePath) {
  // An empty path means the library could not find its own file; nothing has been written yet.
  if (modulePath.empty()) return E_FAIL;
  if (!plat::ctl::registerTypeLib(LIBID_EMU3270Lib, "Emu3270 Control", modulePath, false, kInterfaces))
    return SELFREG_E_TYPELIB;
  plat::ctl::ClassRegistration control{&CLSID_Emu3270, kEmu3270ProgId, "Emu3270 Control", modulePath};
  control.typeLib = &LIBID_EMU3270Lib;
  control.miscStatus = 0x20191;
  control.control = true;
  if (!plat::ctl::registerClass(control)) return SELFREG_E_CLASS;
  HRESULT hr = CreateComponentCategory(CATID_SafeForInitializing, "Controls safely initializable from persistent data!");
  // Each step runs only if the one before succeeded, so `hr` ends as the first failure.
  if (SUCCEEDED(hr)) hr = RegisterCLSIDInCategory(CLSID_Emu3270, CATID_SafeForInitializing);
  if (SUCCEEDED(hr)) hr = CreateComponentCategory(CATID_SafeForScripting, "Controls safely  scriptable!");
  if (SUCCEEDED(hr)) hr = RegisterCLSIDInCategory(CLSID_Emu3270, CATID_SafeForScripting);
  return hr;
}

HRESULT Emu3270UnregisterServer() {
  bool ok = removeRegistryTree(libKey());
  // The removal stands left of `&& ok` so that it still runs after an earlier one failed.
  for (const auto &i : kInterfaces) ok = removeRegistryTree("Interface\\" + plat::formatGuid(*i.iid)) && ok;
  // A failure up to here returns with the class entries still in place.
  if (!ok) return SELFREG_E_TYPELIB;
  ok = removeRegistryTree(classKey(CLSID_Emu3270));
  ok = removeRegistryTree(kEmu3270ProgId) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace emu3270
