// The control library's module object, resources, registration and default printer name.
#include "te/tecontrol/control/temodule.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "platform/draw/print.h"
#include "platform/guid.h"
#include "platform/ui/sysui.h"
#include "platform/utf.h"
#include "te/tecontrol/control/teinterface.h"
#include "util/trace.h"

using plat::com::ClassRegistry;

const GUID CATID_SafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
const GUID CATID_SafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// ---- module object ------------------------------------------------------------------------------

BOOL CTecontrolApp::InitInstance() {
  if (!started_) {
    started_ = true;
    caretBlinkTime_ = GetCaretBlinkTime();
  }
  return TRUE;
}

int CTecontrolApp::ExitInstance() { return 0; }

CTecontrolApp &TecontrolApp() {
  static CTecontrolApp app;
  return app;
}

// ---- resources ----------------------------------------------------------------------------------

std::string TecontrolResourceString(UINT id) {
  switch (id) {
    case IDS_TECONTROL:
      return "Norvane Terminal Emulator";
    case IDS_TECONTROL_PPG:
      return "Norvane Terminal Emulator Property Page";
    case IDS_TECONTROL_PPG_CAPTION:
      return "General";
    default:
      return {};
  }
}

const TecontrolDialogTemplate &TecontrolPropPageDialog() {
  static const TecontrolDialogTemplate page{IDD_PROPPAGE_TECONTROL, 250, 62, "MS Sans Serif", 8, 0};
  return page;
}

const TecontrolMenuItem *TecontrolContextMenu(UINT menuId, int &count) {
  static const TecontrolMenuItem items[] = {{ID_EDIT_COPY_TEXT, "Copy"}, {ID_EDIT_PASTE_TEXT, "Paste"}};
  if (menuId != IDR_TECONTROL_MENU) {
    count = 0;
    return nullptr;
  }
  count = static_cast<int>(std::size(items));
  return items;
}

// ---- component categories -----------------------------------------------------------------------

namespace {
std::string categoryKey(const GUID &catid) { return "Component Categories\\" + plat::formatGuid(catid); }
std::string implementedKey(const GUID &clsid, const GUID &catid) {
  return "CLSID\\" + plat::formatGuid(clsid) + "\\Implemented Categories\\" + plat::formatGuid(catid);
}
// A key that is already gone counts as removed.
bool removeTree(const std::string &key) {
  return !ClassRegistry::keyExists(key) || ClassRegistry::deleteTree(key);
}
}  // namespace

HRESULT CreateComponentCategory(const GUID &catid, const std::string &description) {
  // The description under the locale 0x409, at most 127 characters (UTF-16 units).
  std::u16string d = plat::utf8ToUtf16(description);
  if (d.size() > 127) d.resize(127);
  return ClassRegistry::setValue(categoryKey(catid), "409", plat::utf16ToUtf8(d)) ? S_OK : E_FAIL;
}

HRESULT RegisterCLSIDInCategory(const GUID &clsid, const GUID &catid) {
  return ClassRegistry::createKey(implementedKey(clsid, catid)) ? S_OK : E_FAIL;
}

HRESULT UnRegisterCLSIDInCategory(const GUID &clsid, const GUID &catid) {
  return removeTree(implementedKey(clsid, catid)) ? S_OK : E_FAIL;
}

// ---- registration -------------------------------------------------------------------------------

namespace {

const std::string &libKey() {
  static const std::string k = "TypeLib\\" + plat::formatGuid(LIBID_TECONTROLLib);
  return k;
}
std::string classKey(const GUID &clsid) { return "CLSID\\" + plat::formatGuid(clsid); }

std::string folderOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The type library: its version key with the library file, and the two dispatch interfaces
// it describes.
bool registerTypeLib(const std::string &path) {
  const std::string v = libKey() + "\\1.0";
  const std::string lib = plat::formatGuid(LIBID_TECONTROLLib);
  bool ok = ClassRegistry::setValue(v, "", "TECONTROLLib");
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  ok = ok && ClassRegistry::setValue(v + "\\HELPDIR", "", folderOf(path));
  const std::pair<const IID *, const char *> interfaces[] = {{&DIID__DTecontrol, "_DTecontrol"},
                                                             {&DIID__DTecontrolEvents, "_DTecontrolEvents"}};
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
  // The library's key goes with its last version.
  if (ok && ClassRegistry::subKeys(libKey()).empty()) ok = removeTree(libKey());
  for (const IID *iid : {&DIID__DTecontrol, &DIID__DTecontrolEvents})
    ok = removeTree("Interface\\" + plat::formatGuid(*iid)) && ok;
  return ok;
}

bool registerControlClass(const std::string &path) {
  const std::string key = classKey(CLSID_Tecontrol);
  const std::string name = TecontrolResourceString(IDS_TECONTROL);
  char misc[16];
  std::snprintf(misc, sizeof misc, "%d", 0x20191);
  bool ok = ClassRegistry::setValue(key, "", name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kTecontrolProgId);
  ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", plat::formatGuid(LIBID_TECONTROLLib));
  ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
  ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", misc);
  ok = ok && ClassRegistry::createKey(key + "\\Insertable");
  ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(kTecontrolProgId, "", name);
  ok = ok && plat::ctl::registerProgId(kTecontrolProgId, CLSID_Tecontrol);
  return ok;
}

bool registerPropPageClass(const std::string &path) {
  const std::string key = classKey(CLSID_TecontrolPropPage);
  const std::string name = TecontrolResourceString(IDS_TECONTROL_PPG);
  bool ok = ClassRegistry::setValue(key, "", name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", kTecontrolPropPageProgId);
  ok = ok && ClassRegistry::setValue(kTecontrolPropPageProgId, "", name);
  ok = ok && plat::ctl::registerProgId(kTecontrolPropPageProgId, CLSID_TecontrolPropPage);
  return ok;
}

bool unregisterClasses() {
  bool ok = removeTree(classKey(CLSID_Tecontrol));
  ok = removeTree(kTecontrolProgId) && ok;
  ok = removeTree(classKey(CLSID_TecontrolPropPage)) && ok;
  ok = removeTree(kTecontrolPropPageProgId) && ok;
  return ok;
}

}  // namespace

HRESULT TecontrolRegisterServer(const std::string &modulePath) {
  if (modulePath.empty()) return E_FAIL;
  if (!registerTypeLib(modulePath)) return SELFREG_E_TYPELIB;
  if (!registerControlClass(modulePath) || !registerPropPageClass(modulePath)) return SELFREG_E_CLASS;
  HRESULT hr = CreateComponentCategory(CATID_SafeForInitializing,
                                       "Controls safely initializable from persistent data!");
  if (FAILED(hr)) return hr;
  hr = RegisterCLSIDInCategory(CLSID_Tecontrol, CATID_SafeForInitializing);
  if (FAILED(hr)) return hr;
  hr = CreateComponentCategory(CATID_SafeForScripting, "Controls safely  scriptable!");
  if (FAILED(hr)) return hr;
  hr = RegisterCLSIDInCategory(CLSID_Tecontrol, CATID_SafeForScripting);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT TecontrolUnregisterServer() {
  if (!unregisterTypeLib()) return SELFREG_E_TYPELIB;
  if (!unregisterClasses()) return SELFREG_E_CLASS;
  return S_OK;
}

// ---- default printer ----------------------------------------------------------------------------

std::u16string TecontrolDefaultPrinterName() { return plat::utf8ToUtf16(plat::defaultPrinter()); }
