// The report-style list view "SysListView32": rows of a label and further column cells under a
// column header. Rows carry a caller's value, a state (selected, focused, drop highlight, state
// image), an image and an indent. With LVS_OWNERDRAWFIXED the parent draws every row
// (WM_DRAWITEM, control type ODT_LISTVIEW); otherwise the view draws the texts itself. Texts
// are UTF-8. Owner-drawn rows are measured by the parent (WM_MEASUREITEM) when first needed and
// again after WM_SETFONT. The parent hears of clicks, keys, drags and header clicks through WM_NOTIFY.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/treeview.h"

constexpr const char *WC_LISTVIEW = "SysListView32";
constexpr UINT ODT_LISTVIEW = 102;

constexpr DWORD LVS_REPORT = 0x0001, LVS_SHOWSELALWAYS = 0x0008, LVS_OWNERDRAWFIXED = 0x0400,
                LVS_NOSORTHEADER = 0x8000;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020, LVS_EX_REGIONAL = 0x0200;

constexpr UINT LVIF_TEXT = 0x0001, LVIF_IMAGE = 0x0002, LVIF_PARAM = 0x0004, LVIF_STATE = 0x0008,
               LVIF_INDENT = 0x0010;
// Independent bits in one word, with the state image number in bits 12 to 15.
constexpr UINT LVIS_FOCUSED = 0x0001, LVIS_SELECTED = 0x0002, LVIS_DROPHILITED = 0x0008,
               LVIS_STATEIMAGEMASK = 0xF000;
// Moves an image number into the state image bits: 2 becomes 0x2000. Numbers up to 15 fit the
// mask.
inline UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

// Carries a row or cell in both directions. For the insert, get and set item messages, mask names
// the fields that count, and the rest are neither read nor written.
struct LVITEM {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  // Names the bits of state that take part; the others keep their value when setting and come back
  // as 0 from LVM_GETITEM.
  UINT stateMask;
  char *pszText;  // UTF-8
  // The size of the caller's buffer in bytes with the closing zero, used when text is read.
  // Setting text ignores it and takes pszText up to its zero.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};

constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2;
constexpr UINT LVCF_FMT = 1, LVCF_WIDTH = 2, LVCF_TEXT = 4;
// Works like LVITEM for a column: mask holds LVCF_ bits, and cchTextMax matters only when the text
// is read back.
struct LVCOLUMN {
  UINT mask;
  int fmt;
  int cx;
  char *pszText;
  int cchTextMax;
};

constexpr UINT LVNI_ALL = 0, LVNI_FOCUSED = 1, LVNI_SELECTED = 2, LVNI_DROPHILITED = 8;
// Which rectangle of a row is wanted. LVM_GETITEMRECT answers LVIR_LABEL with the cell of column 0
// and other codes with the whole row.
constexpr int LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2;

// The caller sets pt in client coordinates and the hit test fills in the rest. A miss leaves iItem
// at -1, with LVHT_BELOW when the point is under the last row.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};
constexpr UINT LVHT_NOWHERE = 0x0001, LVHT_ONITEMICON = 0x0002, LVHT_ONITEMLABEL = 0x0004,
               LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL, LVHT_BELOW = 0x0010;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2, LVM_SETIMAGELIST = LVM_FIRST + 3,
               LVM_GETITEMCOUNT = LVM_FIRST + 4, LVM_GETITEM = LVM_FIRST + 5, LVM_SETITEM = LVM_FIRST + 6,
               LVM_INSERTITEM = LVM_FIRST + 7, LVM_DELETEITEM = LVM_FIRST + 8, LVM_DELETEALLITEMS = LVM_FIRST + 9,
               LVM_GETNEXTITEM = LVM_FIRST + 12, LVM_GETITEMRECT = LVM_FIRST + 14, LVM_HITTEST = LVM_FIRST + 18,
               LVM_ENSUREVISIBLE = LVM_FIRST + 19, LVM_SCROLL = LVM_FIRST + 20, LVM_GETCOLUMN = LVM_FIRST + 25,
               LVM_INSERTCOLUMN = LVM_FIRST + 27, LVM_GETCOLUMNWIDTH = LVM_FIRST + 29,
               LVM_GETHEADER = LVM_FIRST + 31, LVM_GETTOPINDEX = LVM_FIRST + 39,
               LVM_GETCOUNTPERPAGE = LVM_FIRST + 40, LVM_SETITEMSTATE = LVM_FIRST + 43,
               LVM_GETITEMSTATE = LVM_FIRST + 44, LVM_GETITEMTEXT = LVM_FIRST + 45,
               LVM_SETITEMTEXT = LVM_FIRST + 46, LVM_GETSELECTEDCOUNT = LVM_FIRST + 50,
               LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54, LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55,
               LVM_GETSUBITEMRECT = LVM_FIRST + 56, LVM_SUBITEMHITTEST = LVM_FIRST + 57,
               LVM_GETCOLUMNORDERARRAY = LVM_FIRST + 59;
constexpr UINT WM_SETREDRAW = 0x000B;

// Notifications.
constexpr UINT LVN_BEGINDRAG = static_cast<UINT>(-109), LVN_ENDLABELEDIT = static_cast<UINT>(-176),
               LVN_KEYDOWN = static_cast<UINT>(-155), HDN_ITEMCLICK = static_cast<UINT>(-322);
// As in the other notification structures here, hdr must stay the first member: the view sends its
// address, and the receiver casts that to the full structure. For LVN_BEGINDRAG, lParam holds the
// value of the dragged row.
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
// Sent with NM_DBLCLK; iItem is -1 when the double click hit no row.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  POINT ptAction;
};
// Sent before the view acts on the key itself, so the handler still sees the old focus and
// selection.
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMLVDISPINFO {
  NMHDR hdr;
  LVITEM item;
};
// Sent with HDN_ITEMCLICK to the view's own window; iItem is the column index.
struct NMHEADER {
  NMHDR hdr;
  int iItem;
  int iButton;
};

// Call forms.
inline int ListView_GetItemCount(HWND h) { return static_cast<int>(SendMessage(h, LVM_GETITEMCOUNT, 0, 0)); }
// Returns the index the row received, which differs from iItem when that was out of range, or -1
// on failure.
inline int ListView_InsertItem(HWND h, const LVITEM *it) {
  return static_cast<int>(SendMessage(h, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(it)));
}
// The caller sets mask, iItem and iSubItem first, and for text also a buffer with its size.
inline BOOL ListView_GetItem(HWND h, LVITEM *it) {
  return static_cast<BOOL>(SendMessage(h, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(it)));
}
inline BOOL ListView_SetItem(HWND h, const LVITEM *it) {
  return static_cast<BOOL>(SendMessage(h, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(it)));
}
inline BOOL ListView_DeleteItem(HWND h, int i) { return static_cast<BOOL>(SendMessage(h, LVM_DELETEITEM, i, 0)); }
inline BOOL ListView_DeleteAllItems(HWND h) { return static_cast<BOOL>(SendMessage(h, LVM_DELETEALLITEMS, 0, 0)); }
// Starts after the given row, so -1 begins at the top. Several flags together ask for a row that
// has all of them.
inline int ListView_GetNextItem(HWND h, int start, UINT flags) {
  return static_cast<int>(SendMessage(h, LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
}
// An index of -1 changes every row. The mask field can stay 0, because this message reads only
// state and stateMask.
inline BOOL ListView_SetItemState(HWND h, int i, UINT state, UINT mask) {
  LVITEM it{};
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(SendMessage(h, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
}
inline UINT ListView_GetItemState(HWND h, int i, UINT mask) {
  return static_cast<UINT>(SendMessage(h, LVM_GETITEMSTATE, static_cast<WPARAM>(i), mask));
}
// The const_cast is needed because LVITEM also serves for reading; the handler copies the text and
// does not write to it. A null text or an invalid row gives FALSE.
inline BOOL ListView_SetItemText(HWND h, int i, int sub, const char *text) {
  LVITEM it{};
  it.iSubItem = sub;
  it.pszText = const_cast<char *>(text);
  return static_cast<BOOL>(SendMessage(h, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
}
// Returns the position used, with an index past the end appending the column.
inline int ListView_InsertColumn(HWND h, int i, const LVCOLUMN *c) {
  return static_cast<int>(SendMessage(h, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(c)));
}
// Gives 0 for a column that does not exist, including a negative index, which turns into a huge
// unsigned number.
inline int ListView_GetColumnWidth(HWND h, int i) {
  return static_cast<int>(SendMessage(h, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
}
inline BOOL ListView_EnsureVisible(HWND h, int i, BOOL partial) {
  return static_cast<BOOL>(SendMessage(h, LVM_ENSUREVISIBLE, static_cast<WPARAM>(i), partial));
}
// Both distances are in pixels, but dy is rounded up to whole rows, away from zero.
inline BOOL ListView_Scroll(HWND h, int dx, int dy) {
  return static_cast<BOOL>(SendMessage(h, LVM_SCROLL, static_cast<WPARAM>(dx), dy));
}
inline int ListView_GetTopIndex(HWND h) { return static_cast<int>(SendMessage(h, LVM_GETTOPINDEX, 0, 0)); }
// The message has no separate place for the code, so it travels in the left field of the rectangle
// that also receives the result. An invalid row gives FALSE and leaves the code there.
inline BOOL ListView_GetItemRect(HWND h, int i, RECT *r, int code) {
  if (!r) return FALSE;
  r->left = code;
  return static_cast<BOOL>(SendMessage(h, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(r)));
}
// Column and code travel in top and left of the result rectangle. Check the return value before
// using it, since on failure it still holds these inputs.
inline BOOL ListView_GetSubItemRect(HWND h, int i, int sub, int code, RECT *r) {
  if (!r) return FALSE;
  r->top = sub;
  r->left = code;
  return static_cast<BOOL>(SendMessage(h, LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(r)));
}
inline int ListView_SubItemHitTest(HWND h, LVHITTESTINFO *info) {
  return static_cast<int>(SendMessage(h, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
}
// Returns the handle set before, or null for a kind above 2. The view does not destroy either
// list, so that stays with the caller.
inline HIMAGELIST ListView_SetImageList(HWND h, HIMAGELIST list, int kind) {
  return reinterpret_cast<HIMAGELIST>(SendMessage(h, LVM_SETIMAGELIST, static_cast<WPARAM>(kind),
                                                  reinterpret_cast<LPARAM>(list)));
}
inline HIMAGELIST ListView_GetImageList(HWND h, int kind) {
  return reinterpret_cast<HIMAGELIST>(SendMessage(h, LVM_GETIMAGELIST, static_cast<WPARAM>(kind), 0));
}
// The kinds index the view's array of three handles, so a new kind needs a larger array and a new
// limit in both image list messages.
constexpr int LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2;

namespace plat {
// Registers "SysListView32" (done with the standard controls).
void registerListView();
// The height of the column header band at the top of a report view.
int listViewHeaderHeight();
}  // namespace plat
