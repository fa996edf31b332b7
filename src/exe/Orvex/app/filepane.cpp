/*
 * Shows a local and a remote file tree as grids and turns what the user does in them into file
 * operations. Each pane owns a window with a list view, a grid attached to it and a label editor;
 * the grid hands deletes, renames, copies and transfers to its callback, which works with the
 * pane's package. Local nodes come from shell folders and follow a change watch, while remote ones
 * come from engine answers the pane waits for. A paste reads paths from a shared clipboard format
 * and looks up their nodes in the partner pane. Create must come first, because it attaches the
 * grid and then calls OnInitPane.
 */
#include "filepane.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include "langdialog.h"
#include "nqcallback.h"
#include "propsdlg.h"
#include "nqpath.h"
#include "nqtrace.h"
#include "platform/desktop.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/sysui.h"

namespace {

// Context-menu commands of the panes.
constexpr UINT kPaneCmdOpen = 1;
constexpr UINT kPaneCmdDelete = 32772;
constexpr UINT kPaneCmdRename = 32774;
constexpr UINT kPaneCmdCopy = 32775;
constexpr UINT kPaneCmdProperties = 32776;
constexpr UINT kPaneCmdNewFolder = 32792;
constexpr UINT kPaneCmdRefresh = 32794;
constexpr UINT kPaneCmdPaste = 32818;
// Each pane offers its own synchronize command, passed in as ContextItems::synchronize. Both
// runCommand methods share one branch for paste and synchronize and tell them apart by comparing
// with kPaneCmdPaste.
constexpr UINT kPaneCmdSynchronizeLocal = 32828;
constexpr UINT kPaneCmdSynchronizeRemote = 32829;

void paneTrace(const wchar_t *text) { traceText(kRouteDiagnostic, text); }

// What a synchronous engine request fills in before it signals.
struct ListingRequest {
  plat::ipc::Event done;
  std::vector<NqFileInfo> entries;
  int count = 0;
  // Starts as a failure, so that an answer which never sets it is not taken for a listing;
  // CreateDirectory puts 0 here before its own request.
  int result = -1;
};

// The length is tested first, so a short text is refused before any character is read. Text after
// the tested span is not looked at: "12a" from 0 with count 2 passes.
bool allDigits(const std::string &s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The label a local item shows: the last part of its path, else the shell's name.
std::wstring localLabel(const std::wstring &path, const std::wstring &displayName) {
  if (path.empty()) return displayName;
  std::wstring tail;
  if (!getLastComponent(path, L"/", tail)) return path;
  // When the last part comes out empty, the root is labelled "/" and any other path falls back to
  // the shell's name.
  return tail.empty() ? (path == L"/" ? path : displayName) : tail;
}

}  // namespace

// ---- nodes and texts ----

NqPaneNode *NqGridNode::GetParent() const { return asGridNode(parent); }

// The cast gives null for a null node as well as for a node of another class, so callers need a
// single test.
NqGridNode *asGridNode(CSuperGridNode *n) { return dynamic_cast<NqGridNode *>(n); }
NqGridNode *asGridNode(NqPaneNode *n) { return dynamic_cast<NqGridNode *>(n); }

std::wstring sizeColumnText(int64_t size) { return std::to_wstring(size); }

// The record's date is month, day and year in digits: "05172024" becomes "05/17/2024". Only the
// first eight characters are tested and used; a shorter or non-digit text gives an empty column.
std::wstring dateColumnText(const std::string &d) {
  if (d.empty() || !allDigits(d, 0, 8)) return {};
  return widen(d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 4));
}

// Turns hours, minutes and seconds in digits into a twelve-hour text: "000530" gives "12:05:30
// am", "090530" gives "09:05:30 am" and "150530" gives "3:05:30 pm". The leading zero is written
// for the hours 1 to 11 of the morning alone.
std::wstring timeColumnText(const std::string &t) {
  if (t.empty() || !allDigits(t, 0, 6)) return {};
  int hours = std::stoi(t.substr(0, 2));
  std::string minutes = t.substr(2, 2), seconds = t.substr(4, 2);
  // Noon and the hours after it take the afternoon mark; midnight is 12 in the morning.
  bool pm = hours >= 12;
  // Hours 0 and 12 both leave the remainder 0 and are shown as 12; 15 is shown as 3.
  int shown = hours % 12 == 0 ? 12 : hours % 12;
  char buf[32];
  snprintf(buf, sizeof buf, hours >= 1 && hours <= 11 ? "%02d:%s:%s %s" : "%d:%s:%s %s", shown, minutes.c_str(),
           seconds.c_str(), pm ? "pm" : "am");
  return widen(buf);
}

// Stricter than the column text: exactly eight digits are needed, and "05172024" becomes "17 May,
// 2024".
std::wstring propertiesDateText(const std::string &d) {
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (d.size() != 8 || !allDigits(d, 0, 8)) return {};
  int month = std::stoi(d.substr(0, 2)), day = std::stoi(d.substr(2, 2)), year = std::stoi(d.substr(4, 4));
  // Guards the index into months; 00 or 13 would read outside the array.
  if (month < 1 || month > 12) return {};
  char buf[32];
  snprintf(buf, sizeof buf, "%d %s, %d", day, months[month - 1], year);
  return widen(buf);
}

// Keeps the 24-hour clock, unlike the column: "150530" becomes "15:05:30". Anything but exactly
// six digits gives an empty text.
std::wstring propertiesTimeText(const std::string &t) {
  if (t.size() != 6 || !allDigits(t, 0, 6)) return {};
  char buf[16];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", std::stoi(t.substr(0, 2)), std::stoi(t.substr(2, 2)),
           std::stoi(t.substr(4, 2)));
  return widen(buf);
}

// The record's kind picks the dialog. A remote record is shown from the values it already holds,
// since asking again would need the engine; a local one is read anew from the disk. Both dialogs
// are modal, so the call returns when the user closes them.
void showFileProperties(const NqFileInfo &record) {
  HWND owner = GetActiveWindow();
  if (record.kind != NqFileInfo::kLocal) {
    NqDlgUnixFileProperties d;
    d.SetName(record.name);
    d.SetSize(sizeColumnText(record.size));
    d.SetDate(propertiesDateText(record.modDate));
    d.SetTime(propertiesTimeText(record.modTime));
    // Owner, group and others: read, write and execute; the set-id bits of the first two and the
    // sticky bit of the others.
    d.SetSetUserId(record.attribute(0, NqFileInfo::kSetId));
    d.SetSetGroupId(record.attribute(1, NqFileInfo::kSetId));
    d.SetStickyBit(record.attribute(2, NqFileInfo::kSticky));
    d.SetOwnerRead(record.attribute(0, NqFileInfo::kRead));
    d.SetOwnerWrite(record.attribute(0, NqFileInfo::kWrite));
    d.SetOwnerExecute(record.attribute(0, NqFileInfo::kExecute));
    d.SetGroupRead(record.attribute(1, NqFileInfo::kRead));
    d.SetGroupWrite(record.attribute(1, NqFileInfo::kWrite));
    d.SetGroupExecute(record.attribute(1, NqFileInfo::kExecute));
    d.SetOtherRead(record.attribute(2, NqFileInfo::kRead));
    d.SetOtherWrite(record.attribute(2, NqFileInfo::kWrite));
    d.SetOtherExecute(record.attribute(2, NqFileInfo::kExecute));
    d.DoModal(getLanguageModule(), owner);
    return;
  }
  // A local item is shown as the file system has it now.
  struct stat st{};
  std::string path = narrow(record.name);
  // lstat describes a symbolic link itself and not its target. An item that has gone meanwhile, or
  // a node without a path, opens no dialog.
  if (path.empty() || lstat(path.c_str(), &st) != 0) return;
  NqFileInfo now(NqFileInfo::kLocal);
  // The name is the part after the last slash. With no slash find_last_of gives npos, npos + 1
  // wraps to 0 and the whole path is taken.
  now.FromFindData(st, path.substr(path.find_last_of('/') + 1));
  NqDlgWindowsFileProperties d;
  d.SetName(record.name);
  d.SetSize(sizeColumnText(S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size)));
  d.SetDate(propertiesDateText(now.modDate));
  d.SetTime(propertiesTimeText(now.modTime));
  d.SetHidden(now.attributes[NqFileInfo::kHidden]);
  d.SetReadOnly(now.attributes[NqFileInfo::kReadOnly]);
  d.SetSystem(now.attributes[NqFileInfo::kSystem]);
  d.SetArchived(now.attributes[NqFileInfo::kArchive]);
  d.DoModal(getLanguageModule(), owner);
}

// Lays the list out as 16-bit units: a source flag, each path closed by a zero, then one more zero
// as an empty closing path. "/a" and "/b" from the local pane give 1, '/', 'a', 0, '/', 'b', 0, 0.
// readClipboardTransferList reads this same layout, so the two must change together.
std::vector<uint16_t> clipboardTransferList(bool fromLocal, const std::vector<std::wstring> &paths) {
  std::vector<uint16_t> out;
  out.push_back(fromLocal ? 1 : 0);
  for (const std::wstring &p : paths) {
    for (wchar_t c : p) out.push_back(static_cast<uint16_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Succeeds only when the closing empty path is found; a block that ends earlier gives false and no
// paths, so half a list is never pasted. Units after the closing zero are ignored, which matters
// because a global memory block can be larger than what was asked for. The block 1, 0 is a valid
// empty list.
bool readClipboardTransferList(const uint16_t *data, size_t count, bool &fromLocal,
                               std::vector<std::wstring> &paths) {
  paths.clear();
  if (!data || count < 2) return false;
  // Set before the paths are checked, so its value counts only when the function returns true.
  fromLocal = data[0] != 0;
  std::wstring current;
  for (size_t i = 1; i < count; ++i) {
    if (data[i] != 0) {
      current += static_cast<wchar_t>(data[i]);
      continue;
    }
    if (current.empty()) return true;  // the closing empty path
    paths.push_back(current);
    current.clear();
  }
  paths.clear();
  return false;
}

// ---- the grids ----

bool NqSuperGridPane::Contains(const CSuperGridNode *n) const {
  // Walks every root and its descendants with an explicit stack, so nodes under a closed parent
  // count too. The pointer looked for is compared and never followed.
  if (!n) return false;
  std::vector<const CSuperGridNode *> stack(roots_.begin(), roots_.end());
  while (!stack.empty()) {
    const CSuperGridNode *at = stack.back();
    stack.pop_back();
    if (at == n) return true;
    for (const CSuperGridNode *c : at->children) stack.push_back(c);
  }
  return false;
}

// Null for a node that is not in this grid's forest. The methods below call it inside the work
// they pass to the window thread, so membership is tested when the work runs and not when it was
// asked for.
CSuperGridNode *NqSuperGridPane::live(NqPaneNode *node) const {
  NqGridNode *n = asGridNode(node);
  return n && Contains(n) ? n : nullptr;
}

// The grid does not carry out a transfer itself: this and the next few methods hand the request to
// the callback, and without a callback or with a null node they do nothing.
void NqSuperGridPane::TransferNode(CSuperGridNode *source, CSuperGridNode *target) {
  if (callback_ && source && target) callback_->OnTransfer(source, target);
}
void NqSuperGridPane::SynchronizeNode(CSuperGridNode *source, CSuperGridNode *target) {
  if (callback_ && source && target) callback_->OnSynchronize(source, target);
}
void NqSuperGridPane::CopyNode(CSuperGridNode *source, CSuperGridNode *target) {
  if (callback_ && source && target) callback_->OnCopy(source, target);
}
void NqSuperGridPane::MarkTransaction() {
  if (callback_) callback_->OnTransactionMarker();
}
void NqSuperGridPane::StartProgress() {
  if (callback_) callback_->OnStartProgress();
}
void NqSuperGridPane::SetProgress(uint32_t low, uint32_t high, int force) {
  if (callback_) callback_->OnSetProgress(low, high, force);
}
// Without a callback no operation counts as pending.
bool NqSuperGridPane::IsOperationPending(uint32_t id) { return callback_ && callback_->IsOperationPending(id); }

// Goes through the selected rows one by one: busy rows are passed over, items that must not be
// deleted get a message, and the rest are handed to the callback after a question. One dialog
// object serves the whole run, with the file name set again for each item.
void NqSuperGridPane::DeleteSelection() {
  if (!callback_) return;
  std::vector<int> rows = GetSelectedRows();
  // Reversed so that, with rows listed from the top, the lowest goes first and a removed row does
  // not shift the numbers of those still to come.
  std::reverse(rows.begin(), rows.end());
  bool yesToAll = false;
  NqDlgQueryDelete query;
  // Yes to all makes sense for several rows, so it is left out when exactly one is selected.
  query.SetShowYesToAll(rows.size() != 1);
  for (int row : rows) {
    if (IsRowBusy(row, IsLocal())) continue;
    CSuperGridNode *n = GetNodeAtRow(row);
    if (!n) continue;
    // A node without a path and the root of the remote tree cannot be deleted.
    bool refused = n->file.name.empty() || (!IsLocal() && IsRoot(n));
    if (IsLocal() && !refused) {
      struct stat st{};
      // On the local side a top-level entry is refused too, as is one no longer on the disk. lstat
      // lets a link whose target is missing still be deleted.
      refused = lstat(narrow(n->file.name).c_str(), &st) != 0 || !n->parent;
    }
    if (refused) {
      std::wstring text = L"Invalid selection '" + n->item.GetText() + L"'";
      MessageBoxA(nullptr, narrow(text).c_str(), "Can't delete selection", MB_OK);
      continue;
    }
    if (!yesToAll) {
      query.SetFileName(n->file.name);
      INT_PTR answer = query.DoModal(getLanguageModule(), GetActiveWindow());
      if (answer == NqDlgQueryDelete::kYesToAll) yesToAll = true;
      // Any other answer skips this item alone; the loop goes on with the next row.
      if (answer != NqDlgQueryDelete::kYes && answer != NqDlgQueryDelete::kYesToAll) continue;
    }
    callback_->OnDelete(n);
  }
}

// The count is written through a reference captured by the lambda, so CallOnWindowThread has to
// finish the work before it returns. The other methods that hand back a result from such a lambda
// rely on this too.
int NqSuperGridPane::GetRowCount() {
  int count = 0;
  CallOnWindowThread([&] { count = m_hWnd ? ListView_GetItemCount(m_hWnd) : 0; });
  return count;
}

// The row is looked up when the work runs, and the integer argument is ignored, because a row
// number taken earlier may no longer belong to the node.
void NqSuperGridPane::DeleteNode(NqPaneNode *node, int) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node)) CSuperGridCtrl::DeleteNode(n, rowHolding(n));
  });
}

void NqSuperGridPane::Expand(NqPaneNode *node, int) {
  CallOnWindowThread([&] {
    CSuperGridNode *n = live(node);
    if (!n) return;
    // A node without a row, such as one under a closed parent, is left as it is.
    int row = rowHolding(n);
    if (row >= 0) {
      CSuperGridCtrl::Expand(n, row);
      UpdateRowIndexes();
    }
  });
}

void NqSuperGridPane::Collapse(NqPaneNode *node) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node)) CSuperGridCtrl::Collapse(n);
  });
}

void NqSuperGridPane::RefreshNode(NqPaneNode *node) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node)) pane_.RefreshGridNode(n);
  });
}

void NqSuperGridPane::Resort() {
  CallOnWindowThread([&] { CSuperGridCtrl::Resort(); });
}

void NqSuperGridPane::Sort(NqPaneNode *node, bool recursive) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node)) CSuperGridCtrl::Sort(n, recursive);
  });
}

// Puts a node's children in listing order. The stored list is sorted first; rows are rebuilt only
// if the children are on show.
void NqSuperGridPane::SortChildren(NqPaneNode *node) {
  CallOnWindowThread([&] {
    CSuperGridNode *n = live(node);
    if (!n || n->children.size() < 2) return;
    auto less = [](const CSuperGridNode *a, const CSuperGridNode *b) { return NqListingSort::Less(a, b); };
    // Children already in order are left alone, which spares the collapse and expand below.
    if (std::is_sorted(n->children.begin(), n->children.end(), less)) return;
    NqListingSort::SortList(n->children);
    if (n->IsCollapsed() || rowHolding(n) < 0) return;
    // Shown children take their new places. Their item ids stay: operations under way name
    // their nodes by them.
    std::vector<std::pair<CSuperGridNode *, uint32_t>> ids;
    for (CSuperGridNode *c : n->children) ids.emplace_back(c, c->id);
    // Closing and opening the node takes its children's rows out and puts them back in the sorted
    // order. The row is looked up again for the second call.
    CSuperGridCtrl::Collapse(n);
    CSuperGridCtrl::Expand(n, rowHolding(n));
    // Opening the node may number the children anew, so the ids saved above are put back;
    // FindItemById and SetNodeLabel find nodes by them.
    for (auto &[c, id] : ids) c->id = id;
    UpdateRowIndexes();
  });
}

void NqSuperGridPane::SelectNode(NqPaneNode *node) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node)) CSuperGridCtrl::SelectNode(n);
  });
}

void NqSuperGridPane::RedrawItem(int row) {
  CallOnWindowThread([&] { CSuperGridCtrl::RedrawItem(row); });
}

// Works on the remote grid alone. The local pane needs no rewriting, because its UpdateNode drops
// the children and lets them be listed again under the new path.
void NqSuperGridPane::UpdateChildPaths(NqPaneNode *node) {
  CallOnWindowThread([&] {
    if (CSuperGridNode *n = live(node))
      if (auto *remote = dynamic_cast<NqSuperGridRemote *>(this)) remote->RewriteChildPaths(n);
  });
}

void NqSuperGridPane::InvalidateAll() {
  CallOnWindowThread([&] {
    if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
  });
}

void NqSuperGridPane::EnsureVisible(int row) {
  CallOnWindowThread([&] {
    if (m_hWnd && row >= 0) ListView_EnsureVisible(m_hWnd, row, FALSE);
  });
}

// Takes the release of the right button away from the list view and posts a menu request to the
// pane. The position sent is 0 because OnContextMenu reads the pointer itself.
bool NqSuperGridPane::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result) {
  if (msg == WM_RBUTTONUP && pane_.GetPaneWindow()) {
    // The pane opens its menu for the row under the pointer.
    PostMessage(pane_.GetPaneWindow(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), 0);
    result = 0;
    return true;
  }
  return CSuperGridCtrl::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

// Lists the folder each time it is about to open, so its content is current. Nothing is shown yet,
// since the expansion that follows inserts the rows.
bool NqSuperGridLocal::OnBeforeExpand(CSuperGridNode *n, int) {
  static_cast<NqDlgListViewLocal &>(pane_).RelistNode(n, false);
  return true;
}

// Called with the text the user typed. The cell takes the text at once, and for the first column
// the rename request then goes to the callback.
void NqSuperGridLocal::OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited) {
  if (!n || !edited.pszText) return;
  ListView_SetItemText(m_hWnd, edited.iItem, edited.iSubItem, edited.pszText);
  if (!callback_ || edited.iSubItem != 0) return;
  std::wstring parent = n->file.name;
  // The new path is the old folder plus the typed name: "/home/u/a.txt" edited to "b.txt" asks for
  // "/home/u/b.txt". For an item directly under the root the folder part is empty, and the added
  // slash gives "/b.txt".
  if (stripLastComponent(parent, L"/")) callback_->OnRename(n, parent + L"/" + widen(edited.pszText));
}

// Moves a point by the width of the local view. Both grids use that same width, the remote one
// reading it from its partner; if it cannot be read, the point stays as it was.
void NqSuperGridLocal::AddLocalWidth(POINT &pt) {
  RECT r{};
  if (GetClientRect(m_hWnd, &r)) pt.x += r.right;
}

void NqSuperGridLocal::SubtractLocalWidth(POINT &pt) {
  RECT r{};
  if (GetClientRect(m_hWnd, &r)) pt.x -= r.right;
}

// Decides whether the node can open now. With children present, or with a marker of 0, it can;
// otherwise the callback is asked to fetch the listing and false holds this expansion back, since
// there is nothing to show yet.
bool NqSuperGridRemote::OnBeforeExpand(CSuperGridNode *n, int) {
  if (!n) return false;
  if (n->childrenMarker == 0 || !n->children.empty()) return true;
  if (callback_) callback_->OnExpand(n);
  return false;
}

void NqSuperGridRemote::OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited) {
  if (!n || !edited.pszText) return;
  std::wstring text = widen(edited.pszText);
  // A label already used in the same folder is refused before the cell changes. The node is among
  // its parent's children, so leaving the label unchanged ends here too and sends no rename. A
  // root has no siblings to compare with.
  if (n->parent)
    for (const CSuperGridNode *sibling : n->parent->children)
      if (sibling->item.GetText() == text) return;
  ListView_SetItemText(m_hWnd, edited.iItem, edited.iSubItem, edited.pszText);
  if (!callback_ || edited.iSubItem != 0) return;
  std::wstring parent = n->file.name;
  if (stripLastComponent(parent, L"/")) callback_->OnRename(n, parent + L"/" + text);
}

void NqSuperGridRemote::AddLocalWidth(POINT &pt) {
  RECT r{};
  if (partner_ && GetClientRect(partner_->Window(), &r)) pt.x += r.right;
}

void NqSuperGridRemote::SubtractLocalWidth(POINT &pt) {
  RECT r{};
  if (partner_ && GetClientRect(partner_->Window(), &r)) pt.x -= r.right;
}

// Brings the stored paths below a renamed node up to date. Each child keeps its last part and
// takes the parent's new path, so with the parent now "/b" the child "/a/x" becomes "/b/x". A
// parent must be rewritten before its children, which build on its path; for the parent "/" no
// second slash is added.
void NqSuperGridRemote::RewriteChildPaths(CSuperGridNode *n) {
  for (CSuperGridNode *child : n->children) {
    std::wstring name;
    if (!getLastComponent(child->file.name, L"/", name) || name.empty()) continue;
    child->file.name = n->file.name + (n->file.name.size() && n->file.name.back() == L'/' ? L"" : L"/") + name;
    if (!child->children.empty()) RewriteChildPaths(child);
  }
  CSuperGridCtrl::RedrawItem(rowHolding(n));
}

// ---- what both panes share ----

NqDlgListViewPane::~NqDlgListViewPane() {
  // The window may already have been destroyed together with its parent, so it is tested first.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

// Builds the pane window, the list view and the grid on top of it. If the list view fails, the
// pane window is still returned and view_ stays null, which is why later code tests view_ before
// counting rows.
HWND NqDlgListViewPane::Create(HWND parent) {
  hwnd_ = plat::createWindow(this, nullptr, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 100, 100, parent);
  if (!hwnd_) return nullptr;
  view_ = CreateWindow(WC_LISTVIEW, "List1", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS,
                       0, 0, 100, 100, hwnd_, nullptr);
  if (!view_) {
    paneTrace(L"List view of the file pane not created.");
    return hwnd_;
  }
  SetWindowLongPtr(view_, GWLP_ID, kGridControlId);
  NqSuperGridPane &grid = Grid();
  // The grid needs its window before it can take the editor, the images and the columns, so
  // attaching comes first.
  grid.Attach(view_);
  if (!editor_.Window()) editor_.Create(view_);
  grid.SetEditor(&editor_);
  grid.UseSystemImageList();
  grid.InitializeGrid();
  // Registering the same name gives the same format id, so each pane can read what the other
  // copied.
  clipboardFormat_ = RegisterClipboardFormat(kClipboardFormatName);
  // Comes last because the local pane fills its grid here and needs everything above in place.
  OnInitPane();
  return hwnd_;
}

// Links this side only, pane and grid together, so the other pane needs its own call. The partner
// is a plain pointer that is not owned.
void NqDlgListViewPane::SetPartner(NqDlgListViewPane *partner) {
  partner_ = partner;
  Grid().SetPartner(partner ? &partner->Grid() : nullptr);
}

void NqDlgListViewPane::SetPackage(const std::shared_ptr<NqFileXferObjPackage> &package) {
  // Stored before ApplyPackage, which reads it back through GetPackage to pass it to the callback.
  package_ = package;
  ApplyPackage();
}

// The pane window and its list view count, but the label editor does not. While a label is being
// edited the pane therefore reports no focus, and menu commands that look for the focused pane
// find none.
bool NqDlgListViewPane::HasFocus() const {
  HWND f = GetFocus();
  return f && (f == hwnd_ || f == view_);
}

void NqDlgListViewPane::OnWindowThread(const std::function<void()> &f) { Grid().CallOnWindowThread(f); }

// Searches the rows of the list view from the top and stops at the first match. Nodes that have no
// row are not found; nodesWithPath is the search that covers the whole local tree.
CSuperGridNode *NqDlgListViewPane::findRow(const std::function<bool(CSuperGridNode *)> &match) {
  CSuperGridNode *found = nullptr;
  OnWindowThread([&] {
    int count = view_ ? ListView_GetItemCount(view_) : 0;
    for (int row = 0; row < count && !found; ++row)
      if (CSuperGridNode *n = Grid().GetNodeAtRow(row); n && match(n)) found = n;
  });
  return found;
}

// Walks the selection over several calls. Mode 0 gives the selected row and sets the cursor there;
// mode 1 gives the next selected row after the cursor; other modes give null. With rows 2 and 5
// selected and the cursor at 2, mode 1 gives row 5, and one more call gives null.
CSuperGridNode *NqDlgListViewPane::GetSelectedNode(int mode) {
  NqSuperGridPane &grid = Grid();
  int row = -1;
  if (mode == 0) {
    row = grid.GetSelectedRow();
    if (row < 0) return nullptr;
  } else if (mode == 1) {
    int count = view_ ? ListView_GetItemCount(view_) : 0;
    for (int r = selectionCursor_ + 1; r < count && row < 0; ++r)
      if (ListView_GetItemState(view_, r, LVIS_SELECTED) & LVIS_SELECTED) row = r;
    if (row < 0) return nullptr;
  } else {
    return nullptr;
  }
  CSuperGridNode *n = grid.GetNodeAtRow(row);
  if (!n) {
    traceMessage1(kRouteDiagnostic, L"List view item %d not retrieved.", newVariantInt(row));
    return nullptr;
  }
  // Moves only when a node is returned, so a failed call leaves the walk where it was.
  selectionCursor_ = row;
  return n;
}

// Looks at the children the tree holds. An entry that exists on the host but is not listed goes
// unnoticed here, and the host's answer then decides.
bool NqDlgListViewPane::ChildLabelExists(CSuperGridNode *parent, const std::wstring &label) {
  if (!parent) return false;
  return std::any_of(parent->children.begin(), parent->children.end(),
                     [&](const CSuperGridNode *c) { return c->item.GetText() == label; });
}

// Acts on a single selected row; with none or several nothing happens.
void NqDlgListViewPane::RefreshSelected() {
  NqSuperGridPane &grid = Grid();
  if (grid.GetSelectedRows().size() != 1) return;
  if (CSuperGridNode *n = grid.GetNodeAtRow(grid.GetSelectedRow())) RefreshGridNode(n);
}

void NqDlgListViewPane::ShowSelectedProperties() {
  NqSuperGridPane &grid = Grid();
  std::vector<int> rows = grid.GetSelectedRows();
  if (rows.size() != 1 || grid.IsRowBusy(rows[0], grid.IsLocal())) return;
  if (CSuperGridNode *n = grid.GetNodeAtRow(rows[0])) showFileProperties(n->file);
}

void NqDlgListViewPane::RenameSelected() {
  int row = Grid().GetSelectedRow();
  if (row < 0 || Grid().IsRowBusy(row, Grid().IsLocal())) return;
  BeginRename(row);
}

// Keeps two positions: the hit test needs coordinates of the list view, while the caller gets
// screen coordinates for its popup menu. Null when the pointer is over no row.
CSuperGridNode *NqDlgListViewPane::NodeUnderCursor(POINT &screen) {
  GetCursorPos(&screen);
  POINT client = screen;
  ScreenToClient(view_, &client);
  LVHITTESTINFO hit{};
  hit.pt = client;
  ListView_SubItemHitTest(view_, &hit);
  return hit.iItem >= 0 ? Grid().GetNodeAtRow(hit.iItem) : nullptr;
}

void NqDlgListViewPane::ShowPropertiesOfSelection() {
  for (int row : SelectedRowsUpwards())
    if (CSuperGridNode *n = Grid().GetNodeAtRow(row); n && !Grid().IsRowBusy(row, Grid().IsLocal()))
      showFileProperties(n->file);
}

// Starts transfers or synchronizations from the partner's tree into the target. All sources are
// collected and their sizes added before the first one starts, so the progress display has its
// full total. A path that no longer has a row in the partner is left out.
void NqDlgListViewPane::TransferFromPartner(const std::vector<std::wstring> &paths, CSuperGridNode *target,
                                            bool synchronize, bool stopWhenBusy) {
  if (!partner_) return;
  NqSuperGridPane &grid = Grid();
  grid.StartProgress();
  uint64_t total = 0;
  std::vector<CSuperGridNode *> sources;
  for (const std::wstring &p : paths)
    if (auto *n = asGridNode(partner_->FindItem(p))) {
      sources.push_back(n);
      total += static_cast<uint64_t>(n->file.size);
    }
  // The 64-bit total travels as two halves: 5,000,000,000 bytes go as low 705,032,704 and high 1.
  grid.SetProgress(static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32), 1);
  for (CSuperGridNode *source : sources) {
    // With stopWhenBusy a target that has become busy ends the run before the next source. The
    // remote pane asks for this and the local one does not.
    if (stopWhenBusy && grid.IsRowBusy(grid.GetRowOf(target), false)) break;
    if (synchronize)
      grid.SynchronizeNode(source, target);
    else
      grid.TransferNode(source, target);
  }
  // Marks the end of the group even when the loop stopped early or found no source.
  grid.MarkTransaction();
}

// Builds the menu for one node; the caller owns it and must destroy it. What depends on the
// clipboard or on the pane's own rules comes in through items, the rest from the node itself.
HMENU NqDlgListViewPane::ContextMenu(const CSuperGridNode *clicked, const ContextItems &items) {
  HMENU menu = CreatePopupMenu();
  const bool dir = clicked->file.directory;
  // Network drives are not mapped or disconnected here: the machine's file systems are mounted
  // by the system, so those entries are never offered.
  if (!dir) AppendMenu(menu, MF_STRING, kPaneCmdOpen, "Open");
  if (dir) {
    AppendMenu(menu, MF_STRING, kPaneCmdRefresh, "Refresh");
    AppendMenu(menu, MF_STRING, kPaneCmdNewFolder, "New Folder");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  }
  AppendMenu(menu, MF_STRING, kPaneCmdCopy, "Copy");
  if (items.paste) AppendMenu(menu, MF_STRING, kPaneCmdPaste, "Paste");
  if (items.synchronize) AppendMenu(menu, MF_STRING, items.synchronize, "Synchronize");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  // Top-level entries get no Delete, in line with DeleteSelection, which refuses them.
  if (clicked->parent) AppendMenu(menu, MF_STRING, kPaneCmdDelete, "Delete");
  if (items.rename) AppendMenu(menu, MF_STRING, kPaneCmdRename, "Rename");
  // Closes the group above, so it is added only if that group has an entry.
  if (clicked->parent || items.rename) AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING, kPaneCmdProperties, "Properties");
  return menu;
}

UINT NqDlgListViewPane::TrackContextMenu(const CSuperGridNode *clicked, POINT pt, const ContextItems &items) {
  HMENU menu = ContextMenu(clicked, items);
  // TPM_RETURNCMD makes the call return the chosen id instead of sending a command message. It
  // returns 0 when the menu is dismissed, and the callers then do nothing.
  const UINT command = TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  return command;
}

// Rows 2, 5 and 9 come back as 9, 5, 2. Opening or refreshing a node changes the rows beneath it,
// so working upwards keeps the remaining numbers valid.
std::vector<int> NqDlgListViewPane::SelectedRowsUpwards() const {
  std::vector<int> rows = const_cast<NqDlgListViewPane *>(this)->Grid().GetSelectedRows();
  std::sort(rows.rbegin(), rows.rend());
  return rows;
}

// Sees messages before they are dispatched; true means the message is used up. It gives the label
// editor its Enter and Escape keys and closes editors when the user clicks elsewhere.
bool NqDlgListViewPane::PreTranslateMessage(MSG *msg) {
  if (!msg || !hwnd_) return false;
  HWND edit = editor_.Window();
  bool editing = edit && IsWindowVisible(edit) && GetFocus() == edit;
  // The key codes of Escape and Return equal their character codes, 27 and 13, so one test serves
  // both the key messages and WM_CHAR.
  bool endKey = msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN;
  // The press is swallowed so that nothing else acts on it; the release below ends the edit and
  // passes the key along, which lets the editor tell the two keys apart.
  if ((msg->message == WM_KEYDOWN || msg->message == WM_CHAR) && endKey && editing) return true;
  if (msg->message == WM_KEYUP && endKey && editing) {
    SendMessage(edit, WM_GRID_ENDEDIT, msg->wParam, 0);
    return true;
  }
  if (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN) {
    POINT pt{};
    GetCursorPos(&pt);
    // Both panes are checked, since the open editor may belong to the one that was not clicked.
    // The click itself still goes on to its window.
    for (NqDlgListViewPane *p : {this, partner_}) {
      if (!p) continue;
      HWND e = p->editor_.Window();
      if (!e || !IsWindowVisible(e)) continue;
      RECT r{};
      GetWindowRect(e, &r);
      if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) ShowWindow(e, SW_HIDE);
    }
  }
  return false;
}

NqPaneNode *NqDlgListViewPane::FindItemById(int itemId) {
  return asGridNode(findRow([&](CSuperGridNode *n) { return n->id == static_cast<uint32_t>(itemId); }));
}

// Each pane decides through IsNodePath what counts as the same path; the local one also accepts a
// node whose own path ends in a slash.
NqPaneNode *NqDlgListViewPane::FindItem(const std::wstring &path) {
  return asGridNode(findRow([&](CSuperGridNode *n) { return IsNodePath(n, path); }));
}

void NqDlgListViewPane::SetNodeLabel(const std::wstring &label, int itemId) {
  OnWindowThread([&] {
    CSuperGridNode *n = nullptr;
    int count = view_ ? ListView_GetItemCount(view_) : 0;
    int row = -1;
    for (int r = 0; r < count && !n; ++r)
      if (CSuperGridNode *at = Grid().GetNodeAtRow(r); at && at->id == static_cast<uint32_t>(itemId)) {
        n = at;
        row = r;
      }
    // A node whose row went meanwhile has nothing to rename.
    if (!n) return;
    // The list view is changed first. If that fails, the node keeps its old label and path, so the
    // two never disagree.
    if (!ListView_SetItemText(view_, row, 0, narrow(label).c_str())) {
      traceMessage1(kRouteDiagnostic, L"Node label \"%s\" not set.", newVariantString(label));
      return;
    }
    n->item.SetText(label);
    std::wstring &path = n->file.name;
    size_t at = path.find_last_of(L"/");
    // Replaces the last part of the path: "/a/old" with the label "new" becomes "/a/new". Paths of
    // the children are not touched here; UpdateChildPaths does that.
    if (at != std::wstring::npos) path = path.substr(0, at + 1) + label;
    Grid().CSuperGridCtrl::RedrawItem(row);
  });
}

void NqDlgListViewPane::RefreshNodeById(int itemId) {
  OnWindowThread([&] {
    int count = view_ ? ListView_GetItemCount(view_) : 0;
    for (int r = 0; r < count; ++r)
      if (CSuperGridNode *n = Grid().GetNodeAtRow(r); n && n->id == static_cast<uint32_t>(itemId)) {
        // Refreshing adds and removes rows, so the row count read above no longer holds, and the
        // search ends here.
        RefreshGridNode(n);
        return;
      }
  });
}

// The column texts are appended one after another, so size, date and time have to be set in this
// order for a node, as insertEntry does.
void NqDlgListViewPane::SetSizeText(NqPaneNode *node) {
  OnWindowThread([&] {
    NqGridNode *n = asGridNode(node);
    if (!n || !Grid().Contains(n)) return;
    n->item.AddSubItemText(sizeColumnText(n->file.size));
    Grid().UpdateItem(n);
  });
}

void NqDlgListViewPane::SetDateText(NqPaneNode *node) {
  OnWindowThread([&] {
    NqGridNode *n = asGridNode(node);
    if (!n || !Grid().Contains(n)) return;
    std::wstring text = dateColumnText(n->file.modDate);
    // A record without a date keeps the Time text in its own column.
    n->item.AddSubItemText(text);
    Grid().UpdateItem(n);
  });
}

void NqDlgListViewPane::SetTimeText(NqPaneNode *node) {
  OnWindowThread([&] {
    NqGridNode *n = asGridNode(node);
    if (!n || !Grid().Contains(n)) return;
    std::wstring text = timeColumnText(n->file.modTime);
    // The time is the last of the three texts, so leaving it out moves nothing else.
    if (text.empty()) return;
    n->item.AddSubItemText(text);
    Grid().UpdateItem(n);
  });
}

// Puts the paths of the selected rows on the clipboard together with the pane they came from. The
// block is built before the clipboard is opened, which keeps the clipboard locked for as short a
// time as possible.
void NqDlgListViewPane::CopySelection(bool fromLocal) {
  std::vector<std::wstring> paths;
  for (int row : SelectedRowsUpwards())
    if (CSuperGridNode *n = Grid().GetNodeAtRow(row)) paths.push_back(n->file.name);
  std::vector<uint16_t> block = clipboardTransferList(fromLocal, paths);
  if (!OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GHND, block.size() * sizeof(uint16_t))) {
    if (void *p = GlobalLock(mem)) {
      std::copy(block.begin(), block.end(), static_cast<uint16_t *>(p));
      GlobalUnlock(mem);
      // Once SetClipboardData succeeds the system owns the memory, and it must not be freed here.
      // Only a failed call leaves it with the pane.
      if (!SetClipboardData(clipboardFormat_, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

// Returns false when the pane has not registered its format, when the clipboard cannot be opened
// or when its content does not parse. The clipboard is closed again on each path that opened it.
bool NqDlgListViewPane::ReadClipboard(bool &fromLocal, std::vector<std::wstring> &paths) {
  if (!clipboardFormat_ || !OpenClipboard(hwnd_)) return false;
  bool ok = false;
  if (HANDLE mem = GetClipboardData(clipboardFormat_)) {
    size_t bytes = GlobalSize(mem);
    if (const void *p = GlobalLock(mem)) {
      ok = readClipboardTransferList(static_cast<const uint16_t *>(p), bytes / sizeof(uint16_t), fromLocal, paths);
      // The memory belongs to the clipboard, so it is unlocked but not freed.
      GlobalUnlock(mem);
    }
  }
  CloseClipboard();
  return ok;
}

LRESULT NqDlgListViewPane::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages from WM_USER up are offered to the pane first; those it does not take go on to the
  // normal handling.
  if (msg >= WM_USER && OnPaneMessage(msg, wParam, lParam)) return 0;
  switch (msg) {
    case WM_SIZE: {
      RECT r{};
      if (!GetClientRect(hwnd, &r)) {
        paneTrace(Grid().IsLocal() ? L"Local super grid control dialogue dimensions not obtained."
                                 : L"Remote super grid control dialogue dimensions not obtained.");
        return 0;
      }
      // The margin is taken off the width, and a pane narrower than its margin gives the view a
      // width of 0 instead of a negative one.
      if (view_ && !MoveWindow(view_, 0, 0, std::max<int>(0, r.right - RightMargin()), r.bottom, TRUE))
        paneTrace(Grid().IsLocal() ? L"Local super grid control not resized." : L"Remote super grid control not resized.");
      return 0;
    }
    case WM_CONTEXTMENU:
      OnContextMenu();
      return 0;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_NOTIFY: {
      LRESULT result = 0;
      // Drawing, measuring and notification messages of the list view arrive at its parent and are
      // passed to the grid. Some arrive while the list view is still being created, before Attach,
      // hence the test for the grid's window.
      if (Grid().Window() && Grid().RouteFromPane(msg, wParam, lParam, result)) return result;
      break;
    }
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- the local pane ----

NqDlgListViewLocal::NqDlgListViewLocal() { grid_.SetCallback(&callback_); }

void NqDlgListViewLocal::ApplyPackage() { callback_.SetPackage(GetPackage()); }

void NqDlgListViewLocal::SetPartnerPackage(const std::shared_ptr<NqFileXferObjPackage> &package) {
  callback_.SetPartnerPackage(package);
}

NqDlgListViewLocal::~NqDlgListViewLocal() {
  // No change is posted any more once the pane starts going.
  watch_.reset();
}

void NqDlgListViewLocal::OnInitPane() {
  // The watch first, so that the folders the tree lists are followed from the start.
  HWND target = hwnd_;
  // The watch's callback captures only the window handle and posts the change's serial number. The
  // tree is thus changed from the window procedure and not inside the callback.
  watch_ = std::make_unique<plat::shell::ChangeWatch>(
      kPaneShellEvents,
      [target](uint64_t serial, long event) {
        PostMessage(target, WM_PANE_SHELL_NOTIFY, static_cast<WPARAM>(serial), static_cast<LPARAM>(event));
      },
      [](const std::string &line) { paneTrace(widen(line).c_str()); });
  // Without a working watch the pane still lists folders but does not follow changes, which is why
  // watch_ is tested before each use.
  if (!watch_->ok()) watch_.reset();
  Populate();
}

// The message carries only a serial number, and the change itself is fetched from the watch. The
// message counts as handled even if the watch has nothing for that number.
bool NqDlgListViewLocal::OnPaneMessage(UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_PANE_SHELL_NOTIFY) return false;
  if (watch_)
    if (std::optional<plat::shell::Change> change = watch_->take(static_cast<uint64_t>(wParam)))
      OnShellChange(*change);
  return true;
}

// Searches the whole forest, closed folders included, and returns every match, because one path
// can be shown in more than one place. An empty path matches nothing; otherwise all nodes without
// a path would be returned.
std::vector<NqGridNode *> NqDlgListViewLocal::nodesWithPath(const std::wstring &path) {
  std::vector<NqGridNode *> out;
  if (path.empty()) return out;
  std::function<void(const std::list<CSuperGridNode *> &)> walk = [&](const std::list<CSuperGridNode *> &nodes) {
    for (CSuperGridNode *c : nodes) {
      if (auto *g = asGridNode(c); g && g->file.name == path) out.push_back(g);
      walk(c->children);
    }
  };
  walk(grid_.Roots());
  return out;
}

void NqDlgListViewLocal::removeNode(NqGridNode *n) {
  // The path is needed to end the watch and goes away with the node, so this comes before the
  // deletion.
  if (watch_ && n->file.directory && !n->file.name.empty()) watch_->unwatch(narrow(n->file.name));
  grid_.DeleteNode(static_cast<NqPaneNode *>(n), 0);
}

// Brings the tree in line with one change reported by the shell. Nodes are found by path; renames
// within a folder keep their node, moves become a removal and a creation, and new items appear by
// listing their parent again.
void NqDlgListViewLocal::OnShellChange(const plat::shell::Change &change) {
  namespace sh = plat::shell;
  const std::wstring path = widen(change.path), newPath = widen(change.newPath);
  auto created = [&](const std::wstring &item) {
    // An item already in the tree, for instance because a refresh was quicker than the message, is
    // not added twice.
    if (item.empty() || !nodesWithPath(item).empty()) return;
    std::wstring parent = item;
    if (!stripLastComponent(parent, L"/")) return;
    // Stripping "/x" leaves an empty text, which stands for the root.
    if (parent.empty()) parent = L"/";
    bool relisted = false;
    for (NqGridNode *n : nodesWithPath(parent)) {
      // A folder never listed is listed when it is first expanded.
      if (n->children.empty() && n->IsCollapsed()) continue;
      RelistNode(n, true);
      relisted = true;
    }
    if (relisted) grid_.Resort();
  };
  switch (change.event) {
    case sh::kChangeRenameItem:
    case sh::kChangeRenameFolder:
    case sh::kChangeUpdateDir:
    case sh::kChangeUpdateItem: {
      std::wstring oldParent = path, newParent = newPath, name;
      // Both paths are cut to their folder and compared: "/a/x" to "/a/y" stays in "/a" and is a
      // rename, while "/a/x" to "/b/x" is a move. An update without a new path is neither and
      // leads to reading the columns again.
      bool sameFolder = !newPath.empty() && stripLastComponent(oldParent, L"/") &&
                        stripLastComponent(newParent, L"/") && oldParent == newParent;
      if (!newPath.empty() && !sameFolder) {
        // Moved to another folder: it goes from here and appears there.
        for (NqGridNode *n : nodesWithPath(path)) removeNode(n);
        created(newPath);
        break;
      }
      bool renamed = sameFolder && getLastComponent(newPath, L"/", name) && !name.empty();
      for (NqGridNode *n : nodesWithPath(path)) {
        if (renamed) {
          // The old path is no longer followed. Listing the folder again under its new name, when
          // it is next opened, starts a new watch.
          if (watch_ && n->file.directory) watch_->unwatch(change.path);
          n->item.SetText(name);
          // Must be set before UpdateNode, which takes the node's new id from this path.
          n->file.name = newPath;
          UpdateNode(n);
        } else if (n->folder) {
          // What the shell shows for it now: its columns are read again.
          if (NqGridNode *fresh = makeNode(n->folder, n->relative)) {
            // The fresh node serves only to read current values. Image, columns and size are
            // copied over and it is deleted, so the shown node keeps its children and its open
            // state.
            n->item.SetImage(fresh->item.GetImage());
            for (const auto &[i, sub] : fresh->item.SubItems()) n->item.SetSubItemText(i, sub.text);
            n->file.size = fresh->file.size;
            delete fresh;
          }
          grid_.UpdateItem(n);
        }
      }
      if (renamed) grid_.Resort();
      break;
    }
    case sh::kChangeCreate:
    case sh::kChangeMkDir:
      created(path);
      break;
    case sh::kChangeDelete:
    case sh::kChangeRmDir:
    case sh::kChangeDriveRemoved:
      for (NqGridNode *n : nodesWithPath(path)) removeNode(n);
      break;
    case sh::kChangeMediaInserted:
    case sh::kChangeMediaRemoved:
    case sh::kChangeDriveAdd:
      // Mounts come and go with the computer's list: it is read again.
      for (CSuperGridNode *root : grid_.Roots())
        if (auto *g = asGridNode(root); g && g->folder) {
          std::shared_ptr<sh::Folder> sub = g->folder->bind(g->relative);
          if (sub && sub->kind() == sh::Folder::Kind::Computer) {
            RelistNode(root, true);
            grid_.Resort();
          }
        }
      break;
    case sh::kChangeAssocChanged:
      break;
    default: {
      std::wstring line = L"ShellNotify(" + std::to_wstring(change.event) + L") ";
      if (!path.empty()) line += path + L" - ";
      line += newPath + L"\r\n";
      traceText(kRouteDebugger, line.c_str());
      break;
    }
  }
}

// Builds a node for one folder entry without putting it into the tree; the caller owns it until
// InsertNode accepts it. Null for an entry that has neither a path nor the folder attribute.
NqGridNode *NqDlgListViewLocal::makeNode(const std::shared_ptr<plat::shell::Folder> &folder,
                                         const plat::shell::ItemId &id) {
  unsigned attributes = folder->attributes(id);
  std::optional<std::string> path = folder->childPath(id);
  if (!path && !(attributes & plat::shell::kAttrFolder)) return nullptr;
  auto *n = new NqGridNode;
  n->folder = folder;
  n->relative = id;
  n->absolute = folder->idList();
  n->absolute.push_back(id);
  n->file = NqFileInfo(NqFileInfo::kLocal);
  std::wstring wpath = path ? widen(*path) : std::wstring();
  n->file.name = wpath;
  bool directory = (attributes & plat::shell::kAttrFolder) != 0;
  if (path) {
    struct stat st{};
    // stat follows links, so a link to a directory becomes a node that can be opened. If it fails,
    // as for a link without a target, the shell's attribute decides and the columns stay empty.
    if (stat(path->c_str(), &st) == 0) {
      directory = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        std::string name = path->substr(path->find_last_of('/') + 1);
        n->file.FromFindData(st, name);
        // FromFindData gets the bare name, so the full path is put back here; the rest of the pane
        // uses this field as the path.
        n->file.name = wpath;
        // Folders count as 0 bytes, so they add nothing to the total in TransferFromPartner.
        n->file.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        char date[32] = "", time[32] = "";
        struct tm local{};
        time_t mtime = st.st_mtime;
        if (localtime_r(&mtime, &local)) {
          strftime(date, sizeof date, "%d/%m/%Y", &local);
          strftime(time, sizeof time, "%H:%M:%S", &local);
        }
        n->item.AddSubItemText(std::to_wstring(n->file.size));
        n->item.AddSubItemText(widen(date));
        n->item.AddSubItemText(widen(time));
      }
    }
  }
  n->file.directory = directory;
  n->item.SetText(localLabel(wpath, widen(folder->displayName(id))));
  n->item.SetImage(plat::shell::iconIndex(n->absolute, false));
  // A directory starts closed with no children; OnBeforeExpand lists it when it is opened.
  n->collapsed = directory ? 1 : 0;
  n->childrenMarker = directory ? 0 : -1;
  return n;
}

// Merges the folder's present content into the tree instead of rebuilding it: vanished entries go,
// known ones stay with their subtrees and state, new ones are added. Without a parent nothing is
// compared, so Populate empties the grid beforehand.
void NqDlgListViewLocal::listFolder(const std::shared_ptr<plat::shell::Folder> &folder, CSuperGridNode *parent,
                                    bool show) {
  std::vector<plat::shell::ItemId> items;
  // Followed before it is read, so that nothing made meanwhile is missed.
  if (folder && watch_ && !folder->path().empty()) watch_->watch(folder->path());
  // A folder that cannot be read leaves the children as they were, because nothing has been
  // removed yet.
  if (!folder || !folder->enumerate(items)) return;
  // Collected first and deleted afterwards, since deleting changes the list of children being
  // walked. It stays empty without a parent, so the loop below may use parent freely.
  std::vector<CSuperGridNode *> stale;
  if (parent)
    for (CSuperGridNode *c : parent->children)
      if (auto *g = asGridNode(c);
          !g || std::find(items.begin(), items.end(), g->relative) == items.end())
        stale.push_back(c);
  // Entries gone from the folder go from the tree.
  for (CSuperGridNode *c : stale) {
    int row = grid_.GetRowOf(c);
    // A child on show has to go together with its row; a hidden one is only taken out of the tree.
    if (row >= 0 && !parent->IsCollapsed())
      grid_.CSuperGridCtrl::DeleteNode(c, row);
    else
      grid_.Delete(c, true);
  }
  for (const plat::shell::ItemId &id : items) {
    if (parent) {
      auto it = std::find_if(parent->children.begin(), parent->children.end(), [&](CSuperGridNode *c) {
        auto *g = asGridNode(c);
        return g && g->relative == id;
      });
      if (it != parent->children.end()) continue;
    }
    NqGridNode *n = makeNode(folder, id);
    if (!n) continue;
    // A node the grid did not accept is still owned here.
    if (!grid_.InsertNode(parent, n, show && (!parent || !parent->IsCollapsed()))) delete n;
  }
  if (parent && parent->children.size() > 1) NqListingSort::SortList(parent->children);
}

void NqDlgListViewLocal::Populate() {
  std::shared_ptr<plat::shell::Folder> desktop = plat::shell::Folder::desktop();
  if (!desktop) return;
  grid_.DeleteAll();
  listFolder(desktop, nullptr, true);
  // The computer's file systems are shown at once beneath it.
  for (CSuperGridNode *root : grid_.Roots()) {
    auto *g = asGridNode(root);
    if (!g || !g->folder) continue;
    std::shared_ptr<plat::shell::Folder> sub = g->folder->bind(g->relative);
    if (sub && sub->kind() == plat::shell::Folder::Kind::Computer) {
      // Listed without rows, which the expansion on the next line then inserts.
      listFolder(sub, root, false);
      grid_.CSuperGridCtrl::Expand(root, grid_.GetRowOf(root));
      grid_.UpdateRowIndexes();
      break;
    }
  }
}

void NqDlgListViewLocal::RelistNode(CSuperGridNode *n, bool show) {
  auto *g = asGridNode(n);
  if (!g || !g->folder) return;
  std::shared_ptr<plat::shell::Folder> sub = g->folder->bind(g->relative);
  if (!sub) return;
  // show says whether new children get their rows at once. Callers that expand the node afterwards
  // pass false.
  listFolder(sub, n, show);
  grid_.UpdateRowIndexes();
}

// Discards the children and reads the folder again, leaving the node open. Pointers to its former
// descendants are invalid afterwards, but the node itself survives, which NewFolder relies on.
void NqDlgListViewLocal::RefreshGridNode(CSuperGridNode *n) {
  if (!n) return;
  bool wasOpen = !n->IsCollapsed();
  // The rows go before the nodes do; otherwise the list view would still refer to children that
  // have been freed.
  grid_.CSuperGridCtrl::Collapse(n);
  n->FreeChildren();
  grid_.UpdateRowIndexes();
  RelistNode(n, false);
  // Marks the node as closed, so that the expansion below inserts the rows of the new children.
  n->collapsed = 1;
  int row = grid_.GetRowOf(n);
  if (row >= 0 && (wasOpen || true)) grid_.CSuperGridCtrl::Expand(n, row);
  grid_.UpdateRowIndexes();
  if (HWND w = grid_.Window()) InvalidateRect(w, nullptr, TRUE);
}

std::wstring NqDlgListViewLocal::GetNodePath(CSuperGridNode *n) {
  auto *g = asGridNode(n);
  if (!g) return {};
  std::optional<std::string> p = plat::shell::pathFromIdList(g->absolute);
  return p ? widen(*p) : std::wstring();
}

bool NqDlgListViewLocal::IsNodePath(CSuperGridNode *n, const std::wstring &path) {
  if (!n) return false;
  std::wstring mine = n->file.name;
  if (mine.empty()) return false;
  if (mine == path) return true;
  // One slash at the end of the node's own path is ignored, so "/mnt/" matches "/mnt". The root
  // keeps its slash because of the length test.
  if (mine.size() > 1 && mine.back() == L'/') mine.pop_back();
  return mine == path;
}

// Follows a rename that has already been written to the node's path. The node keeps its place in
// the tree while its shell ids are built anew.
void NqDlgListViewLocal::UpdateNode(NqPaneNode *node) {
  OnWindowThread([&] {
    auto *g = asGridNode(node);
    if (!g || !grid_.Contains(g)) return;
    // The node now stands for the renamed item: its id in its folder is the new name.
    std::wstring name;
    if (getLastComponent(g->file.name, L"/", name) && !name.empty()) {
      g->relative = narrow(name);
      g->absolute = g->folder ? g->folder->idList() : plat::shell::IdList();
      g->absolute.push_back(g->relative);
    }
    if (!g->children.empty()) {
      // The children are listed again under the new path when the node is next expanded.
      grid_.CSuperGridCtrl::Collapse(g);
      g->FreeChildren();
      g->childrenMarker = 0;
    }
    grid_.UpdateItem(g);
  });
}

// Without a node the single selected row is used. The folder is made on the disk, the tree is
// refreshed to show it, and its label is opened for editing.
void NqDlgListViewLocal::NewFolder(CSuperGridNode *n) {
  if (!n) {
    if (grid_.GetSelectedRows().size() != 1) return;
    n = grid_.GetNodeAtRow(grid_.GetSelectedRow());
  }
  if (!n || !n->file.directory || n->file.name.empty()) return;
  std::wstring base = n->file.name;
  if (base.back() != L'/') base += L'/';
  base += L"New Folder";
  std::wstring made;
  for (int i = 0; i < 1000 && made.empty(); ++i) {
    std::wstring candidate = i == 0 ? base : base + L" " + std::to_wstring(i);
    // mkdir itself tests whether a name is free, so nothing can take the name between a check and
    // the creation. The names tried are "New Folder", then "New Folder 1" up to "New Folder 999";
    // if none succeeds, nothing changes.
    if (mkdir(narrow(candidate).c_str(), 0777) == 0) made = candidate;
  }
  if (made.empty()) return;
  RefreshGridNode(n);
  for (CSuperGridNode *c : n->children)
    if (c->file.name == made) {
      BeginRename(grid_.GetRowOf(c));
      break;
    }
}

// The first row and entries without a parent or a path cannot be renamed.
void NqDlgListViewLocal::BeginRename(int row) {
  CSuperGridNode *n = row > 0 ? grid_.GetNodeAtRow(row) : nullptr;
  if (!n || n->file.name.empty() || !n->parent) return;
  ListView_EnsureVisible(view_, row, FALSE);
  grid_.EditLabel(row, 0);
}

void NqDlgListViewLocal::OnContextMenu() {
  POINT pt{};
  CSuperGridNode *clicked = NodeUnderCursor(pt);
  if (!clicked || clicked->file.name.empty()) return;
  bool fromLocal = false;
  std::vector<std::wstring> paths;
  // The clipboard is read only when a folder was clicked, to decide which entries to offer. Paste
  // appears for a list from either pane, Synchronize only for one from the remote pane.
  const bool listed = clicked->file.directory && ReadClipboard(fromLocal, paths);
  const UINT command = TrackContextMenu(
      clicked, pt, {listed, listed && !fromLocal ? kPaneCmdSynchronizeLocal : 0u, clicked->parent != nullptr});
  if (command) runCommand(command, clicked);
}

// Open, Delete, Rename, Copy, Properties and Refresh work on the selection; New Folder, Paste and
// Synchronize work on the clicked node.
void NqDlgListViewLocal::runCommand(UINT command, CSuperGridNode *clicked) {
  switch (command) {
    case kPaneCmdOpen:
      // Each selected file goes to the desktop's opener as one argument.
      for (int row : SelectedRowsUpwards())
        if (CSuperGridNode *n = grid_.GetNodeAtRow(row); n && !n->file.directory && !n->file.name.empty())
          plat::OpenWithDesktop(narrow(n->file.name));
      return;
    case kPaneCmdDelete: grid_.DeleteSelection(); return;
    case kPaneCmdRename: RenameSelected(); return;
    case kPaneCmdCopy: CopySelection(true); return;
    case kPaneCmdProperties: ShowPropertiesOfSelection(); return;
    case kPaneCmdNewFolder:
      if (!grid_.IsRowBusy(grid_.GetRowOf(clicked), true)) NewFolder(clicked);
      return;
    case kPaneCmdRefresh:
      for (int row : SelectedRowsUpwards())
        if (CSuperGridNode *n = grid_.GetNodeAtRow(row); n && n->file.directory) RefreshGridNode(n);
      return;
    case kPaneCmdPaste:
    case kPaneCmdSynchronizeLocal: {
      bool fromLocal = false;
      std::vector<std::wstring> paths;
      // Read again because the clipboard may have changed while the menu was open.
      if (!ReadClipboard(fromLocal, paths)) return;
      // Paths copied in this pane are found in its own rows and copied within the local tree;
      // anything else comes from the partner.
      if (fromLocal) {
        for (const std::wstring &p : paths)
          if (CSuperGridNode *source = static_cast<CSuperGridNode *>(asGridNode(FindItem(p))))
            grid_.CopyNode(source, clicked);
        return;
      }
      TransferFromPartner(paths, clicked, command != kPaneCmdPaste, false);
      return;
    }
  }
}

// ---- the remote pane ----

NqDlgListViewRemote::NqDlgListViewRemote() { grid_.SetCallback(&callback_); }

void NqDlgListViewRemote::ApplyPackage() { callback_.SetPackage(GetPackage()); }

// The remote tree starts empty and is filled later by SetRootDirectory or AddChildNode.
void NqDlgListViewRemote::OnInitPane() {}

void NqDlgListViewRemote::ClearNodes() {
  OnWindowThread([&] {
    try {
      if (grid_.Window()) ListView_DeleteAllItems(grid_.Window());
      // The forest goes with its rows, shown or not.
      while (!grid_.Roots().empty()) {
        CSuperGridNode *root = grid_.Roots().front();
        grid_.DeleteRoot(root);
        // Ends the loop if a root could not be deleted; it would otherwise run forever on the same
        // node.
        if (!grid_.Roots().empty() && grid_.Roots().front() == root) break;
      }
    } catch (...) {
      paneTrace(L"Exception occurred clearing nodes from the remote super grid control.");
    }
  });
}

// Returns the new node, or null when nothing was added: the parent is no longer in the tree, a
// child with this label exists already, or the grid refused the node. An existing child is opened
// instead if show is set, so null does not have to mean a failure.
NqPaneNode *NqDlgListViewRemote::AddChildNode(NqPaneNode *parentNode, const NqNewNode &made, int show) {
  NqGridNode *added = nullptr;
  OnWindowThread([&] {
    CSuperGridNode *parent = nullptr;
    if (parentNode) {
      parent = asGridNode(parentNode);
      if (!parent || !grid_.Contains(parent)) return;
      for (CSuperGridNode *c : parent->children)
        if (c->item.GetText() == made.label) {
          if (show) grid_.CSuperGridCtrl::Expand(c, grid_.GetRowOf(c));
          return;
        }
    }
    auto *n = new NqGridNode;
    n->file = made.entry;
    n->item.SetText(made.label);
    n->item.SetImage(made.image);
    bool dir = made.entry.directory;
    n->collapsed = dir && made.collapsed ? 1 : 0;
    // A directory with no value given gets 1 and not 0, because OnBeforeExpand takes 0 to mean
    // that no listing need be requested.
    n->childrenMarker = dir ? (made.hasChildren ? made.hasChildren : 1) : -1;
    // A child of a parent that shows its children is shown at once.
    bool visible = show || (parent && !parent->IsCollapsed() && grid_.GetRowOf(parent) >= 0);
    if (!grid_.InsertNode(parent, n, visible)) {
      delete n;
      return;
    }
    added = n;
  });
  return added;
}

std::wstring NqDlgListViewRemote::GetNodePath(CSuperGridNode *n) { return n ? n->file.name : std::wstring(); }

bool NqDlgListViewRemote::IsNodePath(CSuperGridNode *n, const std::wstring &path) {
  return n && n->file.name == path;
}

// Waits for the engine in steps of 10 ms without blocking the thread's sent messages. False means
// that the time ran out or the connection object went; the engine may still answer, so the caller
// must then keep the request alive.
bool NqDlgListViewRemote::WaitForEngine(const plat::ipc::Event &event,
                                        const std::shared_ptr<NqFileXferObjPackage> &package) {
  int fd = event.fd();
  for (int waited = 0; waited < kEngineWaitMs; waited += 10) {
    if (event.wait(0)) return true;
    // Messages sent to this thread (the event processor's pane calls) are served meanwhile.
    plat::waitForWork(10, &fd, 1);
    MSG m;
    // Peeking without removing lets sent messages through while posted ones, such as keys and
    // clicks, stay queued until the wait is over.
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    if (!package || !package->GetFTObject()) return false;
  }
  paneTrace(L"The host did not answer in time.");
  return false;
}

// Adds one listed entry and its column texts. Directories start closed with the marker 1, which
// makes the first expansion ask for their listing. Null if the grid refused the node, which is
// then freed.
NqGridNode *NqDlgListViewRemote::insertEntry(CSuperGridNode *parent, const NqFileInfo &entry,
                                             const std::wstring &name, bool show) {
  auto *n = new NqGridNode;
  n->file = entry;
  n->item.SetText(name);
  if (entry.directory) {
    n->item.SetImage(plat::shell::kIconFolder);
    n->collapsed = 1;
    n->childrenMarker = 1;
  } else {
    n->item.SetImage(plat::shell::kIconFile);
  }
  if (!grid_.InsertNode(parent, n, show)) {
    delete n;
    return nullptr;
  }
  n->item.AddSubItemText(sizeColumnText(n->file.size));
  n->item.AddSubItemText(dateColumnText(n->file.modDate));
  if (std::wstring t = timeColumnText(n->file.modTime); !t.empty()) n->item.AddSubItemText(t);
  grid_.UpdateItem(n);
  return n;
}

// Empties the node, asks the engine for its listing and waits. The old children are gone before
// the request is sent, so without a connection or an answer the node stays closed and empty.
void NqDlgListViewRemote::RefreshGridNode(CSuperGridNode *n) {
  if (!n) return;
  grid_.CSuperGridCtrl::Collapse(n);
  n->FreeChildren();
  grid_.UpdateRowIndexes();
  std::shared_ptr<NqFileXferObjPackage> package = GetPackage();
  if (!package || !package->GetFTObject()) return;
  // The outputs the engine writes live on the heap: when the wait gives up they are left to the
  // engine's late answer instead of being freed under it.
  auto *request = new ListingRequest;
  request->done = plat::ipc::Event::create(false, false);
  package->GetFTObject()->DirExpandAlternate(&request->done, n->file.name, &request->entries, &request->count,
                                             &request->result);
  if (!WaitForEngine(request->done, package)) {
    paneTrace(L"Directory listing not received.");
    return;
  }
  // The answer has arrived, so the engine is done with the request and it can be freed on leaving.
  std::unique_ptr<ListingRequest> owned(request);
  std::vector<NqFileInfo> &entries = request->entries;
  int count = request->count, result = request->result;
  // The node may have gone while the pane waited.
  if (!grid_.Contains(n)) return;
  if (result == 0 && count > 0) {
    for (const NqFileInfo &e : entries) {
      std::wstring name;
      if (!getLastComponent(e.name, L"/", name) || name.empty()) continue;
      // These two name the folder itself and its parent, and would let the tree be opened
      // endlessly.
      if (e.directory && (name == L"." || name == L"..")) continue;
      // Added without rows; the expansion below shows them all at once, already sorted.
      insertEntry(n, e, name, false);
    }
    if (n->children.size() > 1) NqListingSort::SortList(n->children);
  }
  n->collapsed = 1;
  int row = grid_.GetRowOf(n);
  if (row >= 0) grid_.CSuperGridCtrl::Expand(n, row);
  grid_.UpdateRowIndexes();
}

// Replaces the whole remote tree with one root and lists it.
void NqDlgListViewRemote::SetRootDirectory(const std::wstring &path) {
  ClearNodes();
  NqFileInfo entry(NqFileInfo::kUnix);
  entry.directory = true;
  entry.name = path;
  auto *n = new NqGridNode;
  n->file = entry;
  // The root shows its full path and not just the last part; OnEditDirChange reads this label as
  // the current directory.
  n->item.SetText(path);
  n->item.SetImage(plat::shell::kIconFolder);
  n->collapsed = 1;
  n->childrenMarker = 1;
  if (!grid_.InsertNode(nullptr, n, true)) {
    delete n;
    return;
  }
  RefreshGridNode(n);
}

// Picks a free name, has the engine create the directory and adds a node only after a good answer.
// The new label is then opened for editing, so the user can rename it at once.
void NqDlgListViewRemote::CreateDirectory(CSuperGridNode *n) {
  if (!n) {
    if (grid_.GetSelectedRows().size() != 1) return;
    n = grid_.GetNodeAtRow(grid_.GetSelectedRow());
  }
  if (!n || !n->file.directory) return;
  std::wstring name = L"New Folder";
  // Goes on until a name is not among the children: with "New Folder" and "New Folder 1" present
  // it stops at "New Folder 2". After "New Folder 999" the name becomes empty and the method gives
  // up.
  for (int i = 1; i <= 1000 && ChildLabelExists(n, name); ++i)
    name = i == 1000 ? L"" : L"New Folder " + std::to_wstring(i);
  if (name.empty()) return;
  std::wstring path = n->file.name;
  if (path.empty() || path.back() != L'/') path += L'/';
  path += name;
  std::shared_ptr<NqFileXferObjPackage> package = GetPackage();
  if (!package || !package->GetFTObject()) return;
  auto *request = new ListingRequest;
  request->done = plat::ipc::Event::create(true, false);
  // Starts as success here, so an answer that writes no result counts as created.
  request->result = 0;
  package->GetFTObject()->DirCreateAlternate(&request->done, path, &request->result);
  // The request is not freed when the wait fails, for the same reason as in RefreshGridNode: the
  // engine may still write to it.
  if (!WaitForEngine(request->done, package)) return;
  std::unique_ptr<ListingRequest> owned(request);
  if (request->result != 0 || !grid_.Contains(n)) return;
  NqFileInfo entry(NqFileInfo::kUnix);
  entry.directory = true;
  entry.name = path;
  // Taken before the insertion. In an open folder the new node gets its row directly; in a closed
  // one the row comes with the expansion below.
  bool shown = !n->IsCollapsed() && grid_.GetRowOf(n) >= 0;
  NqGridNode *made = insertEntry(n, entry, name, shown);
  if (!shown) {
    int row = grid_.GetRowOf(n);
    if (row >= 0) grid_.CSuperGridCtrl::Expand(n, row);
  }
  if (made) {
    int row = grid_.GetRowOf(made);
    if (row >= 0) grid_.EditLabel(row, 0);
  }
}

void NqDlgListViewRemote::BeginRename(int row) {
  // Row 0 holds the root, whose label is a whole path and is not renamed here.
  if (row <= 0 || !grid_.GetNodeAtRow(row)) return;
  ListView_EnsureVisible(view_, row, FALSE);
  grid_.EditLabel(row, 0);
}

void NqDlgListViewRemote::OnContextMenu() {
  POINT pt{};
  CSuperGridNode *clicked = NodeUnderCursor(pt);
  if (!clicked) return;
  bool fromLocal = false;
  std::vector<std::wstring> paths;
  // Only a list from the local pane can be pasted here, so Paste and Synchronize appear together
  // or not at all.
  const bool listed = clicked->file.directory && ReadClipboard(fromLocal, paths) && fromLocal;
  // A symbolic link on a Unix host gets no Rename entry.
  const bool rename = !(clicked->file.kind == NqFileInfo::kUnix && clicked->file.link);
  const UINT command = TrackContextMenu(clicked, pt, {listed, listed ? kPaneCmdSynchronizeRemote : 0u, rename});
  if (command) runCommand(command, clicked);
}

void NqDlgListViewRemote::runCommand(UINT command, CSuperGridNode *clicked) {
  switch (command) {
    case kPaneCmdDelete: grid_.DeleteSelection(); return;
    case kPaneCmdRename:
      // Edits the row that was clicked, whereas the local pane renames the selected one.
      if (!grid_.IsRowBusy(grid_.GetRowOf(clicked), false)) grid_.EditLabel(grid_.GetRowOf(clicked), 0);
      return;
    case kPaneCmdCopy: CopySelection(false); return;
    case kPaneCmdProperties: ShowPropertiesOfSelection(); return;
    case kPaneCmdNewFolder:
      if (!grid_.IsRowBusy(grid_.GetRowOf(clicked), false)) CreateDirectory(clicked);
      return;
    case kPaneCmdRefresh: {
      // Nodes are collected before the first refresh, because each refresh changes rows and waits
      // for the engine. Each node is then tested again, since refreshing a folder frees selected
      // folders inside it.
      std::vector<CSuperGridNode *> dirs;
      for (int row : SelectedRowsUpwards())
        if (CSuperGridNode *n = grid_.GetNodeAtRow(row); n && n->file.directory) dirs.push_back(n);
      for (CSuperGridNode *n : dirs)
        if (grid_.Contains(n)) RefreshGridNode(n);
      return;
    }
    case kPaneCmdPaste:
    case kPaneCmdSynchronizeRemote: {
      bool fromLocal = false;
      std::vector<std::wstring> paths;
      if (!ReadClipboard(fromLocal, paths) || !fromLocal) return;
      // Synchronizes for any command but Paste, and stops as soon as the target row is busy.
      TransferFromPartner(paths, clicked, command != kPaneCmdPaste, true);
      return;
    }
  }
}
