// The control library's module: its start and end, its resources (strings, the property page's
// dialog, the context menu) as data, its registration in the component model's class registry
// with the two safety categories, and the default printer name for screen printing.
#pragma once

#include <string>

#include "platform/guid.h"
#include "platform/types.h"

// Results of a self-registration that failed at the type library or at the class entries.
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

// The two component categories the control is registered in.
extern const GUID CATID_SafeForInitializing;  // {7DD95802-9882-11CF-9FA9-00AA006C42C4}
extern const GUID CATID_SafeForScripting;     // {7DD95801-9882-11CF-9FA9-00AA006C42C4}

// The module object: one per process.
class CTecontrolApp {
 public:
  // The module start: the first call stores the system's caret blink time for the control's
  // focus handling; later calls keep it. TRUE.
  BOOL InitInstance();
  // The module end. 0.
  int ExitInstance();
  // The caret blink time stored at the first start (0 before it).
  UINT CaretBlinkTime() const { return caretBlinkTime_; }

 private:
  bool started_ = false;
  UINT caretBlinkTime_ = 0;
};
CTecontrolApp &TecontrolApp();

// Resources of the library.
constexpr UINT IDS_TECONTROL = 1;      // the control's type name
constexpr UINT IDS_TECONTROL_PPG = 2;  // the property page's registered name
constexpr UINT IDS_TECONTROL_PPG_CAPTION = 200;
constexpr UINT IDD_PROPPAGE_TECONTROL = 200;  // the property page's dialog
constexpr UINT IDR_TECONTROL_MENU = 10001;    // the control's context menu
constexpr UINT ID_EDIT_COPY_TEXT = 7022;
constexpr UINT ID_EDIT_PASTE_TEXT = 7023;

// The text of a resource string; empty for an unknown id.
std::string TecontrolResourceString(UINT id);

struct TecontrolDialogTemplate {
  UINT id;
  int width, height;  // dialog units
  const char *fontFace;
  int fontPoints;
  int controlCount;
};
// Dialog 200: the empty property page.
const TecontrolDialogTemplate &TecontrolPropPageDialog();

struct TecontrolMenuItem {
  UINT id;
  const char *text;
};
// Menu 10001: the items of the context menu, in order; `count` receives their number.
const TecontrolMenuItem *TecontrolContextMenu(UINT menuId, int &count);

// Registration of the library at `modulePath` (the type library, the control and property
// page classes, then the categories): S_OK, SELFREG_E_TYPELIB, SELFREG_E_CLASS or the failing
// result of a category step.
HRESULT TecontrolRegisterServer(const std::string &modulePath);
// Removes the type library (version 1.0) and the class entries; the categories stay. S_OK,
// SELFREG_E_TYPELIB or SELFREG_E_CLASS when the registry could not be written.
HRESULT TecontrolUnregisterServer();

// Component categories: creates the category with its description (locale 0x409, at most 127
// characters), and adds or removes a class in a category.
HRESULT CreateComponentCategory(const GUID &catid, const std::string &description);
HRESULT RegisterCLSIDInCategory(const GUID &clsid, const GUID &catid);
HRESULT UnRegisterCLSIDInCategory(const GUID &clsid, const GUID &catid);

// The system's default printer; empty when there is none.
std::u16string TecontrolDefaultPrinterName();
