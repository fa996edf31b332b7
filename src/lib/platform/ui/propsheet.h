// Property sheets and wizards: a sheet is a dialog that holds pages (child dialogs made from
// templates when first shown) under a row of tabs, with OK, Cancel and Apply, or in wizard mode
// Back, Next, Finish and Cancel. The pages hear what happens through WM_NOTIFY (PSN_*) and
// steer the sheet with the PSM_* messages.
#pragma once

#include "platform/ui/dialog.h"

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;  // PSN_APPLY: 1 when the sheet closes after it (OK), 0 for Apply
};

struct PROPSHEETPAGE;
typedef UINT (*LPFNPSPCALLBACK)(HWND, UINT, PROPSHEETPAGE *);
// PSP_DLGINDIRECT takes the template from pResource, else pszTemplate names a RT_DIALOG of
// hInstance's bundle.
struct PROPSHEETPAGE {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  const char *pszTemplate;
  const DLGTEMPLATE *pResource;
  const char *pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACK pfnCallback;
};
constexpr DWORD PSP_DEFAULT = 0x0, PSP_DLGINDIRECT = 0x1, PSP_USETITLE = 0x8, PSP_USECALLBACK = 0x80;
constexpr UINT PSPCB_ADDREF = 0, PSPCB_RELEASE = 1, PSPCB_CREATE = 2;

typedef struct PropSheetPage__ *HPROPSHEETPAGE;

struct PROPSHEETHEADER {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  const char *pszCaption;
  UINT nPages;
  UINT nStartPage;
  HPROPSHEETPAGE *phpage;      // without PSH_PROPSHEETPAGE
  const PROPSHEETPAGE *ppsp;   // with PSH_PROPSHEETPAGE
};
constexpr DWORD PSH_DEFAULT = 0x0, PSH_PROPSHEETPAGE = 0x8, PSH_WIZARD = 0x20, PSH_NOAPPLYNOW = 0x80,
                PSH_MODELESS = 0x400;

// Messages to the sheet.
constexpr UINT PSM_SETCURSEL = WM_USER + 101, PSM_REMOVEPAGE = WM_USER + 102, PSM_ADDPAGE = WM_USER + 103,
               PSM_CHANGED = WM_USER + 104, PSM_CANCELTOCLOSE = WM_USER + 107, PSM_UNCHANGED = WM_USER + 109,
               PSM_APPLY = WM_USER + 110, PSM_SETTITLE = WM_USER + 111, PSM_SETWIZBUTTONS = WM_USER + 112,
               PSM_PRESSBUTTON = WM_USER + 113, PSM_SETCURSELID = WM_USER + 114, PSM_SETFINISHTEXT = WM_USER + 115,
               PSM_ISDIALOGMESSAGE = WM_USER + 117, PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr LPARAM PSWIZB_BACK = 0x1, PSWIZB_NEXT = 0x2, PSWIZB_FINISH = 0x4, PSWIZB_DISABLEDFINISH = 0x8;
constexpr WPARAM PSBTN_BACK = 0, PSBTN_NEXT = 1, PSBTN_FINISH = 2, PSBTN_OK = 3, PSBTN_APPLYNOW = 4,
                 PSBTN_CANCEL = 5;
// The sheet's own buttons.
constexpr int IDC_PS_APPLY = 0x3021, IDC_PS_BACK = 0x3023, IDC_PS_NEXT = 0x3024, IDC_PS_FINISH = 0x3025;

// Notifications to the pages (the page's DWLP_MSGRESULT answers).
constexpr UINT PSN_FIRST = 0u - 200u;
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0, PSN_KILLACTIVE = PSN_FIRST - 1, PSN_APPLY = PSN_FIRST - 2,
               PSN_RESET = PSN_FIRST - 3, PSN_HELP = PSN_FIRST - 5, PSN_WIZBACK = PSN_FIRST - 6,
               PSN_WIZNEXT = PSN_FIRST - 7, PSN_WIZFINISH = PSN_FIRST - 8, PSN_QUERYCANCEL = PSN_FIRST - 9;
constexpr LONG_PTR PSNRET_NOERROR = 0, PSNRET_INVALID = 1, PSNRET_INVALID_NOCHANGEPAGE = 2;

// A page: the record is copied; the sheet it is given to owns it from then on.
HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE *page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modeless (PSH_MODELESS): the sheet's window. Modal: runs until the sheet closes, with the
// owner disabled and left as it was; 1 after OK or Finish, 0 after Cancel, -1 on failure.
// A modeless sheet hides when it closes; PSM_GETCURRENTPAGEHWND then answers null and the
// owner destroys it.
INT_PTR PropertySheet(const PROPSHEETHEADER *header);
