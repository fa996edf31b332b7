// The grid's message map and its answers to clicks, double clicks, keys, header clicks and the
// in-place editor.
#include <algorithm>
#include <functional>
#include <vector>

#include "gridtrace.h"
#include "listeditctrl.h"
#include "platform/ui/keys.h"
#include "supergrid.h"

namespace {

// Turns window messages into grid actions. ProcessWindowMessage sends each message to a handler or
// to the list view's original procedure, and RouteFromPane brings in those that the list view
// sends to its parent. Mouse presses go through ProcessClick first, which decides between toggling
// a node and selecting a row. Most toggles ask a hook before acting and switch redrawing off while
// rows come and go. In-place editing starts in EditLabel and ends in OnEndLabelEdit, with
// editNode_ carrying the edited node between them.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Shows the wait cursor for the life of the object. The destructor puts the old one back, also
// when the scope is left by break or by an exception.
class WaitCursor {
 public:
  WaitCursor() : old_(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(old_); }

 private:
  HCURSOR old_;
};

// The casts to SHORT keep negative coordinates, which occur while the mouse is captured outside
// the window: 0xFFFB becomes -5, not 65531.
POINT pointOf(LPARAM lParam) {
  return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
}

}  // namespace

// Computes the expander box for a given indent; indent + 1 gives the box over the image instead.
// With 16-pixel icons, indent 1 and a row from 0,40 to y 60, the centre is 8,50 and the box spans
// 3 to 14 by 45 to 56.
CSuperGridExpander::CSuperGridExpander(int w, int h, int indent, const RECT &r) {
  int bw = floorDiv(w, 2) + 3, bh = floorDiv(h, 2) + 3;
  // The first difference is negative when the row is lower than the icon. For a row of 13 and an
  // icon of 16, floorDiv gives -2 where plain division would give -1.
  cy = r.top + floorDiv(r.bottom - r.top - h, 2) + floorDiv(w, 2);
  cx = r.left + indent * w - floorDiv(w, 2);
  box.left = cx - floorDiv(bw, 2);
  box.top = cy - floorDiv(bh, 2);
  box.right = box.left + bw;
  box.bottom = box.top + bh;
}

// Right and bottom are outside the box: a box from 3 to 14 is hit at 13 but not at 14.
bool CSuperGridExpander::HitTest(POINT pt) const {
  return pt.x >= box.left && pt.x < box.right && pt.y >= box.top && pt.y < box.bottom;
}

// Each path returns true. A case that breaks out goes on to the list view's original procedure,
// and result carries that procedure's answer.
bool CSuperGridCtrl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result) {
  result = 0;
  switch (msg) {
    case WM_NOTIFY: {
      auto *hdr = reinterpret_cast<NMHDR *>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case NM_DBLCLK: {
          auto *na = reinterpret_cast<NMITEMACTIVATE *>(lParam);
          OnDoubleClick(na->ptAction);
          return true;
        }
        case LVN_ENDLABELEDIT: OnEndLabelEdit(*reinterpret_cast<NMLVDISPINFO *>(lParam)); return true;
        case LVN_KEYDOWN: OnKeyDown(reinterpret_cast<NMLVKEYDOWN *>(lParam)->wVKey); return true;
        case HDN_ITEMCLICK: OnHeaderClick(reinterpret_cast<NMHEADER *>(lParam)->iItem); return true;
        case LVN_BEGINDRAG: OnBeginDrag(*reinterpret_cast<NMLISTVIEW *>(lParam)); return true;
        default: break;
      }
      break;
    }
    case WM_DRAWITEM:
      if (lParam && OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT *>(lParam))) {
        result = TRUE;
        return true;
      }
      break;
    case WM_MEASUREITEM:
      if (lParam && OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT *>(lParam))) {
        result = TRUE;
        return true;
      }
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Scrolling gives the grid the focus, then the message goes on to the view, which does the
      // scrolling.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      break;
    case WM_LBUTTONDOWN:
      OnLButtonDown(wParam, pointOf(lParam));
      return true;
    case WM_MOUSEMOVE:
      // Outside a drag the view watches the press for the start of one.
      if (!dragging_) break;
      OnMouseMove(wParam, pointOf(lParam));
      return true;
    case WM_LBUTTONUP:
      OnLButtonUp(wParam, pointOf(lParam));
      return true;
    case WM_GRID_BEGINDRAG:
      if (lParam) OnForwardedBeginDrag(*reinterpret_cast<const NMLISTVIEW *>(lParam));
      return true;
    case WM_GRID_TRANSFERNEXT:
      OnTransferNext(reinterpret_cast<CSuperGridNode *>(wParam));
      return true;
    case WM_GRID_SKIPNEXT:
      OnSkipNext();
      return true;
    case WM_GRID_CALL:
      if (lParam) {
        // An exception must not leave through the window procedure, so it is traced here and the
        // thread that sent the call does not learn of it.
        try {
          (*reinterpret_cast<const std::function<void()> *>(lParam))();
        } catch (...) {
          gridTrace(kGridRouteDiagnostic, L"Exception occurred in CSuperGridCtrl::CallOnWindowThread.");
        }
      }
      return true;
    case WM_KEYDOWN: {
      // The view tells its parent of the key; with no pane in between the grid hears it here.
      if (!GetParent(hwnd) && (wParam == VK_DELETE || wParam == VK_MULTIPLY || wParam == VK_ADD ||
                               wParam == VK_SUBTRACT || wParam == VK_SPACE)) {
        OnKeyDown(static_cast<WORD>(wParam));
        return true;
      }
      break;
    }
    default: break;
  }
  result = CallWindowProc(listProc_, hwnd, msg, wParam, lParam);
  return true;
}

// Runs f at once on the window's own thread or when there is no window, and otherwise waits for
// the window thread to run it. The wait keeps the pointer to f valid, which a posted message would
// not. A caller must not hold a lock that the window thread may need, or both would wait forever.
// Exceptions reach the caller on the direct path but not on the sent one.
void CSuperGridCtrl::CallOnWindowThread(const std::function<void()> &f) {
  if (!m_hWnd || !IsWindow(m_hWnd) || plat::isWindowThread(m_hWnd)) {
    f();
    return;
  }
  SendMessage(m_hWnd, WM_GRID_CALL, 0, reinterpret_cast<LPARAM>(&f));
}

// True means the grid has dealt with the message and result holds the answer; false leaves it to
// the pane.
bool CSuperGridCtrl::RouteFromPane(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result) {
  result = 0;
  if (!m_hWnd || !lParam) return false;
  switch (msg) {
    case WM_DRAWITEM:
      if (reinterpret_cast<const DRAWITEMSTRUCT *>(lParam)->hwndItem != m_hWnd) return false;
      result = SendMessage(m_hWnd, WM_DRAWITEM, wParam, lParam);
      return true;
    case WM_MEASUREITEM:
      // This structure carries no window handle, so the control type is the one thing there is to
      // test.
      if (reinterpret_cast<const MEASUREITEMSTRUCT *>(lParam)->CtlType != ODT_LISTVIEW) return false;
      result = SendMessage(m_hWnd, WM_MEASUREITEM, wParam, lParam);
      return true;
    case WM_NOTIFY: {
      auto *hdr = reinterpret_cast<const NMHDR *>(lParam);
      if (hdr->hwndFrom != m_hWnd) return false;
      // A drag start travels as WM_GRID_BEGINDRAG so that OnForwardedBeginDrag can check the press
      // point. Sent on as WM_NOTIFY, it would go straight to OnBeginDrag.
      if (hdr->code == LVN_BEGINDRAG) {
        result = SendMessage(m_hWnd, WM_GRID_BEGINDRAG, 0, lParam);
        return true;
      }
      if (hdr->code != NM_DBLCLK && hdr->code != LVN_KEYDOWN) return false;
      result = SendMessage(m_hWnd, WM_NOTIFY, kGridControlId, lParam);
      return true;
    }
    default: return false;
  }
}

void CSuperGridCtrl::OnLButtonDown(WPARAM keys, POINT pt) {
  try {
    if (GetFocus() != m_hWnd) SetFocus(m_hWnd);
    if (pt.y < plat::listViewHeaderHeight()) {
      // The column header: its clicks are the header's, not a row's.
      CallWindowProc(listProc_, m_hWnd, WM_LBUTTONDOWN, keys, MAKELONG(pt.x, pt.y));
      return;
    }
    LVHITTESTINFO hit{};
    hit.pt = pt;
    // At this point hit holds no more than the point; ProcessClick fills in the row and column
    // below.
    if (!OnBeforeClick(hit)) return;
    // A press used up by the expander box, or one on empty space, is kept from the list view.
    if (!ProcessClick(pt, hit) || hit.iItem == -1) return;
    focusColumn_ = GetColumnOrderPosition(hit.iSubItem);
    EnsureColumnVisible(hit.iSubItem);
    CallWindowProc(listProc_, m_hWnd, WM_LBUTTONDOWN, keys, MAKELONG(pt.x, pt.y));
  } catch (...) {
    gridTraceException(L"OnLButtonDown");
  }
}

// Returns false when the press fell on an expander box, even if a hook refused the change, and
// true when the caller should go on with it. hit is filled in for the caller.
bool CSuperGridCtrl::ProcessClick(POINT pt, LVHITTESTINFO &hit) {
  hit.pt = pt;
  ListView_SubItemHitTest(m_hWnd, &hit);
  if (hit.iItem < 0) return true;
  int row = hit.iItem;
  CSuperGridNode *n = GetNodeAtRow(row);
  if (!n || IsRowBusy(row, IsLocal()) || !HasChildren(n)) return true;
  RECT r;
  if (!ListView_GetItemRect(m_hWnd, row, &r, LVIR_BOUNDS)) return true;
  // The node's own indent gives the box left of the image; the drag code passes indent + 1 for the
  // image itself.
  CSuperGridExpander box(iconWidth_, iconHeight_, n->indent, r);
  if (!box.HitTest(pt)) return true;
  setRedraw(false);
  int last = row;
  if (n->IsCollapsed()) {
    if (!OnBeforeExpand(n, row)) {
      // Redrawing was switched off above, so this early return has to switch it on again.
      setRedraw(true);
      return false;
    }
    last = Expand(n, row);
    OnAfterExpand(n, row);
  } else {
    if (OnBeforeCollapse(n)) {
      Collapse(n);
      OnAfterCollapse(n);
    }
  }
  setRedraw(true);
  RedrawItem(row);
  // Scrolling to the last new row first shows as many children as possible. The second call then
  // brings the clicked row back if they pushed it out: opening row 5 down to row 45 in a view of
  // 20 rows ends with row 5 visible.
  ListView_EnsureVisible(m_hWnd, last, FALSE);
  if (last != row) ListView_EnsureVisible(m_hWnd, row, FALSE);
  return false;
}

void CSuperGridCtrl::OnDoubleClick(POINT pt) {
  try {
    SetFocus(m_hWnd);
    LVHITTESTINFO hit{};
    hit.pt = pt;
    ListView_SubItemHitTest(m_hWnd, &hit);
    if (hit.iItem < 0 || IsRowBusy(hit.iItem, IsLocal()) || !OnBeforeClick(hit)) return;
    LVHITTESTINFO again{};
    // A double click on the expander box has already been handled by ProcessClick. Going on would
    // toggle the node a second time.
    if (!ProcessClick(pt, again) || again.iItem == -1) return;
    int row = GetSelectedRow();
    CSuperGridNode *n = GetNodeAtRow(row);
    if (!n || !HasChildren(n)) return;
    setRedraw(false);
    bool expanded = false, toggled = false;
    int last = row;
    if (n->IsCollapsed()) {
      if (OnBeforeExpand(n, row)) {
        last = Expand(n, row);
        OnAfterExpand(n, row);
        expanded = toggled = true;
      }
    } else if (OnBeforeCollapse(n)) {
      Collapse(n);
      OnAfterCollapse(n);
      toggled = true;
    }
    setRedraw(true);
    // If a hook refused, nothing has changed and there is nothing to redraw or scroll to.
    if (!toggled) return;
    RedrawItem(row);
    ListView_EnsureVisible(m_hWnd, expanded ? last : 0, FALSE);
  } catch (...) {
    gridTraceException(L"OnDoubleClick");
  }
}

// Without a selected row n is null and the keys that act on a node do nothing; Delete leaves that
// decision to DeleteSelection.
void CSuperGridCtrl::OnKeyDown(WORD key) {
  try {
    int row = GetSelectedRow();
    CSuperGridNode *n = GetNodeAtRow(row);
    switch (key) {
      case VK_SPACE:
        if (n && (GetWindowLongPtr(m_hWnd, GWL_EXSTYLE) & 0x00000004L /* no parent notify */)) {
          n->item.SetCheck(!n->item.GetCheck());
          RedrawItem(row);
        }
        break;
      case VK_DELETE: DeleteSelection(); break;
      case VK_MULTIPLY: {
        if (!n) break;
        WaitCursor wait;
        setRedraw(false);
        int last = 0;
        if (OnBeforeExpandAll(n, row)) ExpandAll(n, last);
        setRedraw(true);
        int count = ListView_GetItemCount(m_hWnd);
        // The rows below the node have moved, so everything from it to the end is redrawn.
        for (int i = row; i < count; ++i) RedrawItem(i);
        ListView_EnsureVisible(m_hWnd, last, FALSE);
        break;
      }
      case VK_ADD: {
        if (!n) break;
        WaitCursor wait;
        int visible = 0;
        // The plus and minus keys ask hooks of their own and do not call OnAfterExpand or
        // OnAfterCollapse, unlike the mouse paths. Expand is also called without checking that the
        // node is collapsed.
        if (OnBeforeExpandKey(n, row)) {
          visible = Expand(n, row);
          RedrawItem(row);
        }
        ListView_EnsureVisible(m_hWnd, visible, FALSE);
        break;
      }
      case VK_SUBTRACT: {
        if (!n) break;
        WaitCursor wait;
        if (OnBeforeCollapseKey(n, row)) {
          Collapse(n);
          RedrawItem(row);
        }
        break;
      }
      default: break;
    }
  } catch (...) {
    gridTraceException(L"OnKeyDown");
  }
}

void CSuperGridCtrl::OnHeaderClick(int column) {
  try {
    // The column has to be chosen before Resort, which would otherwise run with the earlier
    // choice.
    NqListingSort::SelectColumn(column);
    Resort();
  } catch (...) {
    gridTraceException(L"OnHeaderClick");
  }
}

// Turns a column index into its place on screen. With the order 2, 0, 1, column 0 is at position
// 1. An index outside the columns, such as the -1 of a missed hit test, gives -1.
int CSuperGridCtrl::GetColumnOrderPosition(int column) const {
  int count = 0;
  // The columns are counted by asking for one after another until a request fails.
  for (LVCOLUMN c{LVCF_WIDTH, 0, 0, nullptr, 0};
       SendMessage(m_hWnd, LVM_GETCOLUMN, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&c));)
    ++count;
  if (column < 0 || column >= count) return -1;
  std::vector<int> order(static_cast<size_t>(count));
  SendMessage(m_hWnd, LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(order.data()));
  for (int i = 0; i < count; ++i)
    if (order[static_cast<size_t>(i)] == column) return i;
  return -1;
}

void CSuperGridCtrl::EnsureColumnVisible(int column) {
  if (column < 0) return;
  int position = GetColumnOrderPosition(column);
  if (position < 0) return;
  std::vector<int> order(static_cast<size_t>(position + 1));
  SendMessage(m_hWnd, LVM_GETCOLUMNORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
  RECT row0{};
  // Row 0 supplies the horizontal scroll position, as its left edge is negative once the view is
  // scrolled; an empty grid has no such row and is left alone. With left at -30 and a first column
  // of 100, the second column starts at 70. If it is 80 wide in a client area of 120, the view
  // scrolls by 70 and the column starts at 0.
  if (!ListView_GetItemRect(m_hWnd, 0, &row0, LVIR_BOUNDS)) return;
  int left = row0.left;
  for (int i = 0; i < position; ++i) left += ListView_GetColumnWidth(m_hWnd, order[static_cast<size_t>(i)]);
  int right = left + ListView_GetColumnWidth(m_hWnd, column);
  RECT client;
  GetClientRect(m_hWnd, &client);
  if (left < 0 || right > client.right) {
    ListView_Scroll(m_hWnd, left, 0);
    repaintAll();
  }
}

// Places the shared editor window over a cell and returns it, or null if there is no editor or the
// cell cannot be found.
HWND CSuperGridCtrl::EditLabel(int row, int column) {
  if (!editor_ || !editor_->Window()) return nullptr;
  if (!ListView_EnsureVisible(m_hWnd, row, TRUE)) return nullptr;
  RECT cell;
  if (!ListView_GetSubItemRect(m_hWnd, row, column, LVIR_BOUNDS, &cell)) return nullptr;
  RECT client;
  GetClientRect(m_hWnd, &client);
  if (cell.left < 0 || cell.left > client.right) {
    ListView_Scroll(m_hWnd, cell.left, 0);
    // Scrolling has moved the cell, so its rectangle is read again before the editor is placed.
    ListView_GetSubItemRect(m_hWnd, row, column, LVIR_BOUNDS, &cell);
  }
  int width = ListView_GetColumnWidth(m_hWnd, column);
  int right = std::min(static_cast<int>(cell.left) + width, static_cast<int>(client.right));
  int left = cell.left;
  CSuperGridNode *n = GetNodeAtRow(row);
  // The editor starts after the tree and the image, at the label: with indent 1 and 16-pixel icons
  // that is 34 pixels in.
  if (column == 0 && n) left += (n->indent + 1) * iconWidth_ + 2;
  if (column > 0 && n && n->item.GetSubItemImage(column - 1) != -1) left += iconWidth_;
  // UTF-8 needs up to four bytes per character, plus one for the terminator.
  char buffer[CListEditCtrl::kMaxText * 4 + 1] = {};
  LVITEM it{};
  it.iSubItem = column;
  it.pszText = buffer;
  it.cchTextMax = static_cast<int>(sizeof buffer);
  std::wstring text;
  if (SendMessage(m_hWnd, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it)) < 0)
    gridTrace(kGridRouteDiagnostic, L"Item text not obtained.");
  else
    text = widen(buffer);
  if (text.size() > static_cast<size_t>(CListEditCtrl::kMaxText)) text.resize(CListEditCtrl::kMaxText);
  editNode_ = n;
  editor_->SetItem(row);
  editor_->SetSubItem(column);
  editor_->SetInitialText(text);
  HWND edit = editor_->Window();
  SetWindowText(edit, narrow(text).c_str());
  ShowWindow(edit, SW_SHOWNORMAL);
  // The width is held at 0 or more, because a narrow column can end to the left of where the label
  // begins.
  MoveWindow(edit, left, cell.top, std::max(0, right - left), cell.bottom - cell.top, TRUE);
  return edit;
}

void CSuperGridCtrl::OnEndLabelEdit(const NMLVDISPINFO &info) {
  try {
    const CSuperGridNode *edited = editNode_;
    // Cleared before the checks below, so that a cancelled edit, which brings no text, leaves no
    // old node for the next one.
    editNode_ = nullptr;
    if (!info.item.pszText || info.item.iItem == -1) return;
    LVITEM item = info.item;
    CSuperGridNode *n = GetNodeAtRow(item.iItem);
    // edited is compared but not dereferenced, as the node may have been deleted while the editor
    // was open.
    if (edited && n != edited) {
      // Rows came or went while the user typed: the text belongs to the node that was edited,
      // wherever its row is now, and to no other; a node gone meanwhile takes nothing.
      item.iItem = -1;
      int count = ListView_GetItemCount(m_hWnd);
      for (int i = 0; i < count && item.iItem < 0; ++i)
        if (GetNodeAtRow(i) == edited) item.iItem = i;
      if (item.iItem < 0) {
        gridTrace(kGridRouteDiagnostic, L"Edited item no longer shown; label not changed.");
        return;
      }
      n = GetNodeAtRow(item.iItem);
    }
    if (!n) return;
    OnUpdateListViewItem(n, item);
    RedrawItem(item.iItem);
  } catch (...) {
    gridTraceException(L"OnEndLabelEdit");
  }
}

// Stores the new text in both the node and the list view's item. Rows are drawn from the node
// while EditLabel reads the item, so updating just one would make the editor open with a text
// other than the one shown.
void CSuperGridCtrl::OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited) {
  try {
    if (!n || !edited.pszText) return;
    std::wstring text = widen(edited.pszText);
    if (edited.iSubItem == 0)
      n->item.SetText(text);
    else
      n->item.SetSubItemText(edited.iSubItem - 1, text);
    ListView_SetItemText(m_hWnd, edited.iItem, edited.iSubItem, edited.pszText);
  } catch (...) {
    gridTraceException(L"OnUpdateListViewItem");
  }
}
