// Dragging the selected rows of one grid onto a row of its partner: the drop becomes one
// TransferNode call per dragged row, after the transfer selection dialog when the grid asks
// for confirmation.
#include <algorithm>
#include <mutex>

#include "gridtrace.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "supergrid.h"

namespace {

// A drag spans two grids and passes between them by messages. OnForwardedBeginDrag checks where
// the press fell and notifies its own window; OnBeginDrag then gathers the rows, shows the picture
// and takes the mouse capture; OnMouseMove marks the row under the pointer in either grid. On
// release the source posts WM_LBUTTONUP to its partner, whose OnLButtonUp finds the source's
// dragRow_ set and calls DropOnNode. The source's dragRow_ and dragList_ must therefore survive
// its own OnLButtonUp until that posted message is handled. The dialog and its lock are shared by
// the whole process.
std::mutex g_dialogLock;
CSuperGridCtrl::TransferDialog g_dialog;

// The drag picture: the row's label in a small pop-up beside the pointer.
class DragPicture : public plat::WindowHandler {
 public:
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      RECT t{r.left + 4, r.top, r.right, r.bottom};
      DrawText(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    if (msg == WM_NCDESTROY) {
      LRESULT r = DefWindowProc(hwnd, msg, wParam, lParam);
      // The window's last message ends the object too, so nothing but the local r may be touched
      // after this.
      delete this;
      return r;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  std::string text;
};

constexpr int kPictureOffset = 12;  // the picture sits below right of the pointer, never under it

}  // namespace

void CSuperGridCtrl::SetTransferDialog(TransferDialog dialog) {
  std::lock_guard<std::mutex> lock(g_dialogLock);
  g_dialog = std::move(dialog);
}

// Builds the picture hidden at 0,0; moveDragImage places and shows it. The DragPicture belongs to
// this method until its window exists, and from then on deletes itself on WM_NCDESTROY.
bool CSuperGridCtrl::CreateDragImage(int row) {
  CSuperGridNode *n = GetNodeAtRow(row);
  if (!n) return false;
  // A picture left from an earlier drag goes first, or its handle would be overwritten and the
  // window orphaned.
  endDragImage();
  auto *picture = new DragPicture;
  picture->text = narrow(n->item.GetText());
  int width = std::max(40, ListView_GetColumnWidth(m_hWnd, 0));
  RECT r{};
  ListView_GetItemRect(m_hWnd, row, &r, LVIR_BOUNDS);
  // r starts at zero, so a failed rectangle query gives height 0, which is raised to 8 and still
  // makes a usable window.
  int height = std::max(8, static_cast<int>(r.bottom - r.top));
  dragImage_ = plat::createWindow(picture, nullptr, "", WS_POPUP, 0, 0, width, height, nullptr);
  if (!dragImage_) {
    delete picture;
    return false;
  }
  plat::setWindowBackground(dragImage_, GetSysColor(COLOR_WINDOW));
  return true;
}

void CSuperGridCtrl::moveDragImage(POINT screen) {
  if (!dragImage_) return;
  // The size arguments are ignored because of SWP_NOSIZE. The first call also makes the window
  // visible, and SWP_NOACTIVATE keeps the focus where it was. A pointer at 100,200 puts the corner
  // at 112,212.
  SetWindowPos(dragImage_, HWND_TOPMOST, screen.x + kPictureOffset, screen.y + kPictureOffset, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(dragImage_);
}

void CSuperGridCtrl::endDragImage() {
  if (dragImage_ && IsWindow(dragImage_)) DestroyWindow(dragImage_);
  dragImage_ = nullptr;
}

// Screens a drag start before OnBeginDrag sees it. The row is found again from the press point
// rather than taken from the received notification.
void CSuperGridCtrl::OnForwardedBeginDrag(const NMLISTVIEW &received) {
  try {
    if (dragging_) return;
    POINT pt = received.ptAction;
    LVHITTESTINFO hit{};
    hit.pt = pt;
    ListView_SubItemHitTest(m_hWnd, &hit);
    CSuperGridNode *n = GetNodeAtRow(hit.iItem);
    if (!n) return;
    RECT r;
    if (!ListView_GetItemRect(m_hWnd, hit.iItem, &r, LVIR_BOUNDS)) return;
    // Only a press on the row's picture starts a drag (the box centred on the image).
    CSuperGridExpander icon(iconWidth_, iconHeight_, n->indent + 1, r);
    if (!icon.HitTest(pt)) return;
    NMLISTVIEW nl{};
    nl.hdr.hwndFrom = m_hWnd;
    nl.hdr.idFrom = kGridControlId;
    nl.hdr.code = LVN_BEGINDRAG;
    nl.iItem = hit.iItem;
    nl.iSubItem = received.iSubItem;
    nl.uNewState = received.uNewState;
    nl.uOldState = received.uOldState;
    nl.uChanged = received.uChanged;
    nl.lParam = received.lParam;
    nl.ptAction = pt;
    // The send is synchronous, so the local nl stays valid until OnBeginDrag has returned.
    SendMessage(m_hWnd, WM_NOTIFY, kGridControlId, reinterpret_cast<LPARAM>(&nl));
  } catch (...) {
    gridTraceException(L"OnForwardedBeginDrag");
  }
}

void CSuperGridCtrl::OnBeginDrag(const NMLISTVIEW &nl) {
  try {
    if (nl.iItem == -1 || IsRowBusy(nl.iItem, IsLocal())) return;
    CollectDragRows();
    dragRow_ = nl.iItem;
    if (!CreateDragImage(nl.iItem)) return;
    POINT screen = nl.ptAction;
    ClientToScreen(m_hWnd, &screen);
    moveDragImage(screen);
    // With the capture held, moves and the release outside this window still arrive here, which is
    // how OnMouseMove can follow the pointer over the partner. dragging_ is set last, so a failed
    // start leaves the grid out of drag mode.
    SetCapture(m_hWnd);
    dragging_ = 1;
  } catch (...) {
    gridTraceException(L"OnBeginDrag");
  }
}

// Each search starts after row i, so clearing row i does not disturb the walk. Both grids are
// covered because either may hold a mark when the drag ends.
void CSuperGridCtrl::ClearDropHighlights() {
  for (CSuperGridCtrl *g : {this, partner_}) {
    if (!g || !g->m_hWnd) continue;
    for (int i = ListView_GetNextItem(g->m_hWnd, -1, LVNI_DROPHILITED); i >= 0;
         i = ListView_GetNextItem(g->m_hWnd, i, LVNI_DROPHILITED))
      ListView_SetItemState(g->m_hWnd, i, 0, LVIS_DROPHILITED);
  }
}

void CSuperGridCtrl::OnMouseMove(WPARAM keys, POINT pt) {
  try {
    if (!dragging_) return;
    // Escape is polled rather than received as a key message, so it takes effect at the next mouse
    // move. The 0x8000 bit means the key is down.
    bool cancel = keys == MK_RBUTTON || keys == MK_MBUTTON || (GetAsyncKeyState(VK_ESCAPE) & 0x8000) ||
                  (GetKeyState(VK_ESCAPE) & 0x8000);
    if (cancel) {
      if (ownDropRow_ >= 0) ListView_SetItemState(m_hWnd, ownDropRow_, 0, LVIS_DROPHILITED);
      endDragImage();
      dragging_ = 0;
      ReleaseCapture();
      repaintAll();
      return;
    }
    RECT client;
    GetClientRect(m_hWnd, &client);
    POINT screen = pt;
    ClientToScreen(m_hWnd, &screen);
    if (pt.x >= client.left && pt.x < client.right && pt.y >= client.top && pt.y < client.bottom) {
      moveDragImage(screen);
      LVHITTESTINFO hit{};
      hit.pt = pt;
      ListView_SubItemHitTest(m_hWnd, &hit);
      int previous = ListView_GetNextItem(m_hWnd, -1, LVNI_DROPHILITED);
      // Over empty space this becomes -1, the same value that SelectPartnerDropTarget leaves. The
      // old mark is cleared below before a new one is set, and rows that are not directories get
      // no mark.
      ownDropRow_ = hit.iItem;
      if (previous >= 0 && previous != ownDropRow_) ListView_SetItemState(m_hWnd, previous, 0, LVIS_DROPHILITED);
      if (ownDropRow_ != -1 && IsDirectoryRow(ownDropRow_))
        ListView_SetItemState(m_hWnd, ownDropRow_, LVIS_DROPHILITED, LVIS_DROPHILITED);
    } else {
      SelectPartnerDropTarget(screen);
    }
  } catch (...) {
    gridTraceException(L"OnMouseMove");
  }
}

// Called while the pointer is outside the source's client area. It leaves ownDropRow_ at -1 on
// each path, which tells OnLButtonUp not to treat the release as one on the source's own rows.
void CSuperGridCtrl::SelectPartnerDropTarget(POINT screen) {
  moveDragImage(screen);
  if (!partner_ || !partner_->m_hWnd) {
    ownDropRow_ = -1;
    return;
  }
  POINT pt = screen;
  ScreenToClient(partner_->m_hWnd, &pt);
  LVHITTESTINFO hit{};
  hit.pt = pt;
  ListView_SubItemHitTest(partner_->m_hWnd, &hit);
  int row = hit.iItem;
  if (row >= 0 && partner_->IsDirectoryRow(row)) {
    if (partner_->GetNodeAtRow(row)) {
      int previous = ListView_GetNextItem(partner_->m_hWnd, -1, LVNI_DROPHILITED);
      if (previous >= 0 && previous != row) ListView_SetItemState(partner_->m_hWnd, previous, 0, LVIS_DROPHILITED);
      ListView_SetItemState(partner_->m_hWnd, row, LVIS_DROPHILITED, LVIS_DROPHILITED);
    } else {
      gridTrace(kGridRouteDiagnostic, L"Partner drop target not selected via super grid control.");
    }
    partnerDropRow_ = row;
  } else {
    partner_->ClearSelection();
  }
  ownDropRow_ = -1;
}

// Serves three cases: the source ending its drag, the partner receiving the posted release, and a
// plain click. In the first, dragging_ is set; in the second it is zero here but the partner's
// dragRow_ is not -1.
void CSuperGridCtrl::OnLButtonUp(WPARAM keys, POINT pt) {
  try {
    if (dragging_) {
      endDragImage();
      ReleaseCapture();
      dragging_ = 0;
      ClearSelection();
      if (ownDropRow_ == -1 && partner_ && partner_->m_hWnd) {
        // The capture moves to the partner, which releases it once it has handled the posted
        // message. This grid's drag list is left filled on this path because the partner still has
        // to read it.
        SetCapture(partner_->m_hWnd);
        POINT at = pt;
        // The point goes from this grid's client area through screen coordinates into the
        // partner's, since the partner hit-tests it against its own rows.
        if (ClientToScreen(m_hWnd, &at) && ScreenToClient(partner_->m_hWnd, &at))
          PostMessage(partner_->m_hWnd, WM_LBUTTONUP, keys, MAKELONG(at.x, at.y));
        else
          gridTrace(kGridRouteDebugger, L"Screen coordinates did not convert to partner super grid coordinates.");
      } else {
        if (ownDropRow_ >= 0) ListView_SetItemState(m_hWnd, ownDropRow_, 0, LVIS_DROPHILITED);
        ClearDropHighlights();
        dragList_.clear();
        if (partner_) partner_->dragList_.clear();
        ownDropRow_ = -1;
      }
      return;
    }
    bool partnerDrag = partner_ && partner_->dragRow_ != -1;
    if (!partnerDrag && dragRow_ == -1) {
      // A plain click: the view ends its own press.
      CallWindowProc(listProc_, m_hWnd, WM_LBUTTONUP, keys, MAKELONG(pt.x, pt.y));
      return;
    }
    LVHITTESTINFO hit{};
    hit.pt = pt;
    ListView_SubItemHitTest(m_hWnd, &hit);
    if (hit.iItem >= 0) {
      if (partnerDrag && !partner_->dragList_.empty() && !IsRowBusy(hit.iItem, IsLocal())) {
        ClearSelection();
        if (ListView_SetItemState(m_hWnd, hit.iItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED)) {
          if (CSuperGridNode *target = GetNodeAtRow(hit.iItem)) DropOnNode(target);
        } else {
          gridTrace(kGridRouteDiagnostic, L"Drop target not selected for super grid control.");
        }
      }
      if (partner_) partner_->dragRow_ = -1;
    }
    // Reached whether or not a row was hit, so a release over empty space also ends the drag for
    // both grids.
    ClearDropHighlights();
    dragList_.clear();
    if (partner_) {
      partner_->dragList_.clear();
      partner_->dragRow_ = -1;
    }
    dragRow_ = -1;
    if (plat::captureWindow() == m_hWnd) ReleaseCapture();
  } catch (...) {
    gridTraceException(L"OnLButtonUp");
    ClearDropHighlights();
    dragList_.clear();
    if (partner_) partner_->dragList_.clear();
    if (plat::captureWindow() == m_hWnd) ReleaseCapture();
  }
}

// Runs on the receiving grid: target is one of its nodes, while the dragged rows belong to
// partner_. Rows that no longer have a node are skipped both in the total and in the transfer.
void CSuperGridCtrl::DropOnNode(CSuperGridNode *target) {
  if (!target || !partner_) return;
  StartProgress();
  uint64_t total = 0;
  std::vector<std::wstring> names;
  for (int row : partner_->dragList_)
    if (const CSuperGridNode *n = partner_->GetNodeAtRow(row)) {
      total += static_cast<uint64_t>(n->file.size);
      names.push_back(n->file.name);
    }
  // The 64-bit byte total is passed as low and high halves: 5 GiB, 0x140000000, becomes 0x40000000
  // and 1.
  SetProgress(static_cast<uint32_t>(total & 0xFFFFFFFFu), static_cast<uint32_t>(total >> 32), 1);
  bool transferRest = true;
  if (confirmDrop_) {
    TransferDialog dialog;
    {
      std::lock_guard<std::mutex> lock(g_dialogLock);
      // The dialog is copied under the lock and called after it is released. Calling it with the
      // lock held would block SetTransferDialog for as long as the user takes to answer.
      dialog = g_dialog;
    }
    // Without a dialog to ask, nothing is copied: the user asked to confirm every drop.
    transferRest = dialog && dialog(m_hWnd, target, target->file.name, names);
    if (!dialog) gridTrace(kGridRouteDiagnostic, L"Transfer selection dialog not available.");
  }
  if (transferRest) {
    // A copy is walked because OnTransferNext and OnSkipNext erase from the partner's list, which
    // would invalidate a loop over the list itself.
    std::vector<int> rows = partner_->dragList_;
    for (int row : rows)
      if (CSuperGridNode *n = partner_->GetNodeAtRow(row)) TransferNode(n, target);
  }
  MarkTransaction();
  partner_->dragList_.clear();
}

// Takes one row from the front of the partner's list per call. With rows 4, 7, 9 the first call
// transfers 4 and leaves 7, 9. The row is removed before the transfer, so a nested call would take
// the next one, and a null target still uses up a row.
void CSuperGridCtrl::OnTransferNext(CSuperGridNode *target) {
  if (!partner_ || partner_->dragList_.empty()) return;
  int row = partner_->dragList_.front();
  partner_->dragList_.erase(partner_->dragList_.begin());
  if (target)
    if (CSuperGridNode *n = partner_->GetNodeAtRow(row)) TransferNode(n, target);
}

void CSuperGridCtrl::OnSkipNext() {
  if (partner_ && !partner_->dragList_.empty()) partner_->dragList_.erase(partner_->dragList_.begin());
}

// Needs a selected node in both grids. The partner's node is passed first and this grid's
// directory second, the same order as in TransferNode.
void CSuperGridCtrl::SynchronizeSelection() {
  CSuperGridNode *own = GetNodeAtRow(GetSelectedRow());
  CSuperGridNode *other = partner_ ? partner_->GetNodeAtRow(partner_->GetSelectedRow()) : nullptr;
  if (!own || !other) return;
  if (own->file.directory) {
    SetProgress(0, 0, 0);
    StartProgress();
    SynchronizeNode(other, own);
  }
  MarkTransaction();
}
