// The shell browser control's library module: its class, library and interface identities, its
// resources (strings, the property page's and the about box's dialogs) as data, and its
// registration in the component model's class registry.
#pragma once

#include <string>

#include "platform/guid.h"
#include "platform/types.h"

extern const CLSID CLSID_ZelShellBrowse;          // {B1178429-F4B4-11D1-A563-0080C8634064}
extern const CLSID CLSID_ZelShellBrowsePropPage;  // {B117842A-F4B4-11D1-A563-0080C8634064}
extern const GUID LIBID_ZELSHELLBROWSELib;        // {B1178426-F4B4-11D1-A563-0080C8634064}
extern const IID DIID__DZelShellBrowse;           // {B1178427-F4B4-11D1-A563-0080C8634064}
extern const IID DIID__DZelShellBrowseEvents;     // {B1178428-F4B4-11D1-A563-0080C8634064}

constexpr const char *kZelShellBrowseProgId = "Norvane.ShellBrowse.1";
constexpr const char *kZelShellBrowsePropPageProgId = "ZELSHELLBROWSE.ZelShellBrowsePropPage.1";
// The control's status bits: set client site first, activate when visible, inside-out, cannot
// link inside, recompose on resize.
constexpr unsigned kZelShellBrowseMiscStatus = 0x20191;

// Results of a self-registration that failed at the type library or at the class entries.
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

// The module object: one per process, with the framework's defaults.
class CZelShellBrowseApp {
 public:
  BOOL InitInstance();
  int ExitInstance();
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};
CZelShellBrowseApp &ZelShellBrowseApp();

// Resources of the library.
constexpr UINT IDS_ZELSHELLBROWSE = 1;      // the control's type name
constexpr UINT IDS_ZELSHELLBROWSE_PPG = 2;  // the property page's registered name
constexpr UINT IDS_ZELSHELLBROWSE_PPG_CAPTION = 200;
constexpr UINT IDD_ABOUTBOX_ZELSHELLBROWSE = 1;
constexpr UINT IDD_PROPPAGE_ZELSHELLBROWSE = 200;
// The text of a resource string; empty for an unknown id.
std::string ZelShellBrowseResourceString(UINT id);

// Registration of the library at `modulePath`: the type library, then the control and property
// page classes. S_OK, SELFREG_E_TYPELIB or SELFREG_E_CLASS.
HRESULT ZelShellBrowseRegisterServer(const std::string &modulePath);
// Removes the type library and the two classes. S_OK, SELFREG_E_TYPELIB or SELFREG_E_CLASS.
HRESULT ZelShellBrowseUnregisterServer();
