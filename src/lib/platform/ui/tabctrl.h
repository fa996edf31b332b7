// The tab control (class "SysTabControl32"): a row of text tabs along the top of its window.
// A click on a tab other than the current one selects it and tells the parent with WM_NOTIFY,
// first TCN_SELCHANGING, then TCN_SELCHANGE; TCM_SETCURSEL selects without notices.
#pragma once

#include "platform/ui/toolkit.h"

inline const char *const WC_TABCONTROL = "SysTabControl32";

constexpr UINT TCM_FIRST = 0x1300;
constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4, TCM_GETITEM = TCM_FIRST + 5, TCM_INSERTITEM = TCM_FIRST + 7,
               TCM_DELETEITEM = TCM_FIRST + 8, TCM_DELETEALLITEMS = TCM_FIRST + 9, TCM_GETITEMRECT = TCM_FIRST + 10,
               TCM_GETCURSEL = TCM_FIRST + 11, TCM_SETCURSEL = TCM_FIRST + 12, TCM_SETPADDING = TCM_FIRST + 43;
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551), TCN_SELCHANGING = static_cast<UINT>(-552);
constexpr UINT TCIF_TEXT = 0x0001, TCIF_PARAM = 0x0008;

struct TCITEM {
  UINT mask = 0;
  DWORD dwState = 0, dwStateMask = 0;
  char *pszText = nullptr;  // UTF-8
  int cchTextMax = 0;
  int iImage = -1;
  LPARAM lParam = 0;
};

namespace plat {
// Registers the class; the standard controls register it with theirs.
void registerTabControl();
}  // namespace plat
