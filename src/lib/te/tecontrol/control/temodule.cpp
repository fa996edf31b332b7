// The control library's module object, resources, registration and default printer name.
#include "te/tecontrol/control/temodule.h"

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

// These identifiers are published values that hosts look up under a class, so they must not be
// changed.
const GUID CATID_SafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
const GUID CATID_SafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// ---- module object ------------------------------------------------------------------------------

BOOL CTecontrolApp::InitInstance() {
  // A separate flag marks the first call, so a stored blink time of 0 still counts as stored.
  if (!started_) {
    started_ = true;
    caretBlinkTime_ = GetCaretBlinkTime();
  }
  return TRUE;
}

int CTecontrolApp::ExitInstance() { return 0; }

CTecontrolApp &TecontrolApp() {
  // Built on the first call and kept until the process ends, so callers may hold the reference.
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

// The array is static: the caller must not free it. An unknown menu id gives null with a count of
// 0, so a loop over the count needs no separate null test.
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
// Membership is a key beneath the class's own key, so removing the class's tree takes its
// memberships along.
std::string implementedKey(const GUID &clsid, const GUID &catid) {
  return "CLSID\\" + plat::formatGuid(clsid) + "\\Implemented Categories\\" + plat::formatGuid(catid);
}
using plat::ctl::removeRegistryTree;
}  // namespace

HRESULT CreateComponentCategory(const GUID &catid, const std::string &description) {
  // The description under the locale 0x409, at most 127 characters (UTF-16 units).
  std::u16string d = plat::utf8ToUtf16(description);
  // The cut is made on the UTF-16 form because the limit counts its units; a limit on the UTF-8
  // bytes would shorten non-ASCII text too early.
  if (d.size() > 127) d.resize(127);
  return ClassRegistry::setValue(categoryKey(catid), "409", plat::utf16ToUtf8(d)) ? S_OK : E_FAIL;
}

HRESULT RegisterCLSIDInCategory(const GUID &clsid, const GUID &catid) {
  // The presence of the key is the whole membership; no value is stored in it.
  return ClassRegistry::createKey(implementedKey(clsid, catid)) ? S_OK : E_FAIL;
}

HRESULT UnRegisterCLSIDInCategory(const GUID &clsid, const GUID &catid) {
  return removeRegistryTree(implementedKey(clsid, catid)) ? S_OK : E_FAIL;
}

// ---- registration -------------------------------------------------------------------------------

namespace {

// Formed at first use rather than at program start, because the library id is defined in another
// source file whose initialization order is not fixed relative to this one.
const std::string &libKey() {
  static const std::string k = "TypeLib\\" + plat::formatGuid(LIBID_TECONTROLLib);
  return k;
}
std::string classKey(const GUID &clsid) { return "CLSID\\" + plat::formatGuid(clsid); }

// Registration and removal both use this table, so an interface added here is covered by both. It
// holds addresses of the ids, which are constant expressions even though the values are defined
// elsewhere.
constexpr plat::ctl::TypeLibInterface kInterfaces[] = {{&DIID__DTecontrol, "_DTecontrol"},
                                                        {&DIID__DTecontrolEvents, "_DTecontrolEvents"}};

bool unregisterTypeLib() {
  // Only version 1.0 is removed first. The key above it goes only if that worked and no other
  // version is left beneath it, so another installed version keeps its registration.
  bool ok = removeRegistryTree(libKey() + "\\1.0");
  // The library's key goes with its last version.
  if (ok && ClassRegistry::subKeys(libKey()).empty()) ok = removeRegistryTree(libKey());
  // The removal stands left of && so that it runs for every interface even after an earlier
  // failure; with the operands swapped, the first failure would skip the rest.
  for (const auto &i : kInterfaces) ok = removeRegistryTree("Interface\\" + plat::formatGuid(*i.iid)) && ok;
  return ok;
}

// Attempts all four removals whatever the earlier results, and reports success only if each
// succeeded. Each class has two entries, one under its id and one under its program name.
bool unregisterClasses() {
  bool ok = removeRegistryTree(classKey(CLSID_Tecontrol));
  ok = removeRegistryTree(kTecontrolProgId) && ok;
  ok = removeRegistryTree(classKey(CLSID_TecontrolPropPage)) && ok;
  ok = removeRegistryTree(kTecontrolPropPageProgId) && ok;
  return ok;
}

}  // namespace

// The steps run in order and stop at the first failure, with nothing already written being taken
// back here. The result tells how far it came: a type library code, a class code, or the category
// step's own result. An empty path is refused before anything is written.
HRESULT TecontrolRegisterServer(const std::string &modulePath) {
  if (modulePath.empty()) return E_FAIL;
  // The type library: its version key with the library file, and the two dispatch interfaces
  // it describes.
  if (!plat::ctl::registerTypeLib(LIBID_TECONTROLLib, "TECONTROLLib", modulePath, true, kInterfaces))
    return SELFREG_E_TYPELIB;
  plat::ctl::ClassRegistration control{&CLSID_Tecontrol, kTecontrolProgId,
                                       TecontrolResourceString(IDS_TECONTROL), modulePath};
  control.typeLib = &LIBID_TECONTROLLib;
  control.miscStatus = 0x20191;
  control.insertable = true;
  control.control = true;
  const plat::ctl::ClassRegistration page{&CLSID_TecontrolPropPage, kTecontrolPropPageProgId,
                                          TecontrolResourceString(IDS_TECONTROL_PPG), modulePath};
  // The control is registered first; if that fails, the property page is not attempted.
  if (!plat::ctl::registerClass(control) || !plat::ctl::registerClass(page)) return SELFREG_E_CLASS;
  HRESULT hr = CreateComponentCategory(CATID_SafeForInitializing,
                                       "Controls safely initializable from persistent data!");
  if (FAILED(hr)) return hr;
  // Membership goes under the control's class key, so this follows the class registration. Only
  // the control joins the categories, not the property page.
  hr = RegisterCLSIDInCategory(CLSID_Tecontrol, CATID_SafeForInitializing);
  if (FAILED(hr)) return hr;
  hr = CreateComponentCategory(CATID_SafeForScripting, "Controls safely  scriptable!");
  if (FAILED(hr)) return hr;
  hr = RegisterCLSIDInCategory(CLSID_Tecontrol, CATID_SafeForScripting);
  if (FAILED(hr)) return hr;
  return S_OK;
}

// The class entries are left untouched when the type library cannot be removed. No category call
// is needed, as the control's memberships lie inside its class tree; the category descriptions
// stay because other controls can share them.
HRESULT TecontrolUnregisterServer() {
  if (!unregisterTypeLib()) return SELFREG_E_TYPELIB;
  if (!unregisterClasses()) return SELFREG_E_CLASS;
  return S_OK;
}

// ---- default printer ----------------------------------------------------------------------------

std::u16string TecontrolDefaultPrinterName() { return plat::utf8ToUtf16(plat::defaultPrinter()); }
