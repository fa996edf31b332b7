// The tree-view control "SysTreeView32" and the image lists it draws its item pictures from.
//
// Items are kept on the window's thread; HTREEITEM is an opaque number that is never reused, so a
// handle of a deleted item is recognised (every message answers it as unknown) instead of
// reaching freed state. Only the rows in view are painted, and siblings are linked both ways, so
// walking and painting stay linear in a folder of some thousands of entries. The parent hears
// what the user does through WM_NOTIFY (NMTREEVIEW and friends below).
#pragma once

#include "platform/ui/toolkit.h"

constexpr const char *WC_TREEVIEW = "SysTreeView32";

// ---- image lists: pictures of one size, drawn by index ----
struct HIMAGELIST__;
typedef HIMAGELIST__ *HIMAGELIST;
namespace plat {
class ImageList {
 public:
  virtual ~ImageList() = default;
  virtual int count() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Draws picture `index` with its top-left corner at (x, y); nothing for an index out of range.
  virtual void draw(HDC dc, int index, int x, int y) const = 0;
};
inline HIMAGELIST toHandle(const ImageList *list) {
  return reinterpret_cast<HIMAGELIST>(const_cast<ImageList *>(list));
}
inline const ImageList *fromHandle(HIMAGELIST h) { return reinterpret_cast<const ImageList *>(h); }
}  // namespace plat
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
int ImageList_GetImageCount(HIMAGELIST list);

// ---- the tree view ----
struct TREEITEM__;
typedef TREEITEM__ *HTREEITEM;

constexpr DWORD TVS_HASBUTTONS = 0x0001, TVS_HASLINES = 0x0002, TVS_LINESATROOT = 0x0004,
                TVS_SHOWSELALWAYS = 0x0020;

inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD));

constexpr UINT TVIF_TEXT = 0x0001, TVIF_IMAGE = 0x0002, TVIF_PARAM = 0x0004, TVIF_STATE = 0x0008,
               TVIF_HANDLE = 0x0010, TVIF_SELECTEDIMAGE = 0x0020, TVIF_CHILDREN = 0x0040;
constexpr UINT TVIS_SELECTED = 0x0002, TVIS_DROPHILITED = 0x0008, TVIS_BOLD = 0x0010, TVIS_EXPANDED = 0x0020,
               TVIS_EXPANDEDONCE = 0x0040;

struct TVITEM {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  char *pszText;  // UTF-8
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;  // 1: the item shows a button before it has children
  LPARAM lParam;
};
struct TVINSERTSTRUCT {
  HTREEITEM hParent;       // TVI_ROOT or null for the top level
  HTREEITEM hInsertAfter;  // TVI_FIRST, TVI_LAST, TVI_SORT (by text) or a sibling
  TVITEM item;
};

constexpr UINT TVM_FIRST = 0x1100;
constexpr UINT TVM_INSERTITEM = TVM_FIRST + 0, TVM_DELETEITEM = TVM_FIRST + 1, TVM_EXPAND = TVM_FIRST + 2,
               TVM_GETITEMRECT = TVM_FIRST + 4, TVM_GETCOUNT = TVM_FIRST + 5, TVM_GETINDENT = TVM_FIRST + 6,
               TVM_GETIMAGELIST = TVM_FIRST + 8, TVM_SETIMAGELIST = TVM_FIRST + 9,
               TVM_GETNEXTITEM = TVM_FIRST + 10, TVM_SELECTITEM = TVM_FIRST + 11, TVM_GETITEM = TVM_FIRST + 12,
               TVM_SETITEM = TVM_FIRST + 13, TVM_GETVISIBLECOUNT = TVM_FIRST + 16, TVM_HITTEST = TVM_FIRST + 17,
               TVM_ENSUREVISIBLE = TVM_FIRST + 20, TVM_SORTCHILDRENCB = TVM_FIRST + 21;
// TVM_EXPAND actions.
constexpr UINT TVE_COLLAPSE = 0x0001, TVE_EXPAND = 0x0002, TVE_TOGGLE = 0x0003;
// TVM_GETNEXTITEM and TVM_SELECTITEM relations.
constexpr UINT TVGN_ROOT = 0, TVGN_NEXT = 1, TVGN_PREVIOUS = 2, TVGN_PARENT = 3, TVGN_CHILD = 4,
               TVGN_FIRSTVISIBLE = 5, TVGN_NEXTVISIBLE = 6, TVGN_PREVIOUSVISIBLE = 7, TVGN_DROPHILITE = 8,
               TVGN_CARET = 9;
constexpr WPARAM TVSIL_NORMAL = 0;

struct TVHITTESTINFO {
  POINT pt;  // client coordinates
  UINT flags;
  HTREEITEM hItem;
};
constexpr UINT TVHT_NOWHERE = 0x0001, TVHT_ONITEMICON = 0x0002, TVHT_ONITEMLABEL = 0x0004,
               TVHT_ONITEMINDENT = 0x0008, TVHT_ONITEMBUTTON = 0x0010, TVHT_ONITEMRIGHT = 0x0020,
               TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL;

// The comparison of TVM_SORTCHILDRENCB: the two items' parameters and the caller's value;
// negative, 0 or positive as for a sort.
typedef int (*PFNTVCOMPARE)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
struct TVSORTCB {
  HTREEITEM hParent;  // TVI_ROOT or null: the top level
  PFNTVCOMPARE lpfnCompare;
  LPARAM lParam;
};

// Notifications (WM_NOTIFY to the parent, the control's id in wParam).
constexpr UINT NM_CLICK = static_cast<UINT>(-2), NM_DBLCLK = static_cast<UINT>(-3),
               NM_RCLICK = static_cast<UINT>(-5);
constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-402), TVN_ITEMEXPANDING = static_cast<UINT>(-405),
               TVN_ITEMEXPANDED = static_cast<UINT>(-406), TVN_BEGINDRAG = static_cast<UINT>(-407),
               TVN_DELETEITEM = static_cast<UINT>(-409), TVN_KEYDOWN = static_cast<UINT>(-412);
// Why a selection changed (NMTREEVIEW::action of TVN_SELCHANGED).
constexpr UINT TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2;

struct NMTREEVIEW {
  NMHDR hdr;
  UINT action;  // TVE_* for the expand notices, TVC_* for TVN_SELCHANGED
  TVITEM itemOld;
  TVITEM itemNew;  // the item concerned (handle, state, parameter)
  POINT ptDrag;    // TVN_BEGINDRAG: where the drag began, client coordinates
};
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};

// Call forms of the messages.
inline HTREEITEM TreeView_InsertItem(HWND h, const TVINSERTSTRUCT *is) {
  return reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(is)));
}
inline BOOL TreeView_DeleteItem(HWND h, HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(h, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_DeleteAllItems(HWND h) { return TreeView_DeleteItem(h, TVI_ROOT); }
inline BOOL TreeView_Expand(HWND h, HTREEITEM item, UINT action) {
  return static_cast<BOOL>(SendMessage(h, TVM_EXPAND, action, reinterpret_cast<LPARAM>(item)));
}
inline HTREEITEM TreeView_GetNextItem(HWND h, HTREEITEM item, UINT relation) {
  return reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}
inline HTREEITEM TreeView_GetRoot(HWND h) { return TreeView_GetNextItem(h, nullptr, TVGN_ROOT); }
inline HTREEITEM TreeView_GetChild(HWND h, HTREEITEM item) { return TreeView_GetNextItem(h, item, TVGN_CHILD); }
inline HTREEITEM TreeView_GetNextSibling(HWND h, HTREEITEM item) { return TreeView_GetNextItem(h, item, TVGN_NEXT); }
inline HTREEITEM TreeView_GetParent(HWND h, HTREEITEM item) { return TreeView_GetNextItem(h, item, TVGN_PARENT); }
inline HTREEITEM TreeView_GetSelection(HWND h) { return TreeView_GetNextItem(h, nullptr, TVGN_CARET); }
inline BOOL TreeView_SelectItem(HWND h, HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(h, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SelectDropTarget(HWND h, HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(h, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_GetItem(HWND h, TVITEM *item) {
  return static_cast<BOOL>(SendMessage(h, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SetItem(HWND h, const TVITEM *item) {
  return static_cast<BOOL>(SendMessage(h, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
}
inline UINT TreeView_GetCount(HWND h) { return static_cast<UINT>(SendMessage(h, TVM_GETCOUNT, 0, 0)); }
inline HTREEITEM TreeView_HitTest(HWND h, TVHITTESTINFO *info) {
  return reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}
inline HIMAGELIST TreeView_SetImageList(HWND h, HIMAGELIST list, WPARAM kind) {
  return reinterpret_cast<HIMAGELIST>(SendMessage(h, TVM_SETIMAGELIST, kind, reinterpret_cast<LPARAM>(list)));
}
inline BOOL TreeView_SortChildrenCB(HWND h, const TVSORTCB *sort) {
  return static_cast<BOOL>(SendMessage(h, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(sort)));
}
// The item's rectangle (text part only when textOnly); FALSE when the item is not shown.
inline BOOL TreeView_GetItemRect(HWND h, HTREEITEM item, RECT *r, BOOL textOnly) {
  if (!r) return FALSE;
  *reinterpret_cast<HTREEITEM *>(r) = item;
  return static_cast<BOOL>(SendMessage(h, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(r)));
}
inline BOOL TreeView_EnsureVisible(HWND h, HTREEITEM item) {
  return static_cast<BOOL>(SendMessage(h, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}

namespace plat {
// Registers "SysTreeView32" (done with the standard controls).
void registerTreeView();
}  // namespace plat
