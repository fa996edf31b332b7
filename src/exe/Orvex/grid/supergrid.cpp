/*
 * Keeps a forest of nodes and a report list view in step, where each row's item parameter points
 * at the node it shows. Inserting links a node into the forest first and then asks GetRowOf which
 * row it belongs in; collapsing and deleting take the rows away before nodes are freed. A node
 * also remembers its row, which goes stale when rows above it come or go, so changes end in
 * UpdateRowIndexes and rowHolding checks the number before use. Nodes under a collapsed parent
 * stay in the forest without rows.
 */
#include "supergrid.h"

#include <algorithm>
#include <functional>

#include "gridtrace.h"
#include "platform/ui/keys.h"
#include "platform/ui/shellicons.h"

namespace {

// The atom is registered once, at the first call, and the same key then serves SetProp, GetProp
// and RemoveProp, which accept an atom in place of a string.
const char *gridKey() {
  static const char *key = MAKEINTATOM(GlobalAddAtom("OrvexSuperGrid"));
  return key;
}

// Runs f; a failure is traced as the operation's exception line and the neutral value returned.
template <class R, class F>
R guarded(const wchar_t *operation, R neutral, F &&f) {
  // The neutral value also fixes the return type, which is why callers write 0u or a cast null
  // pointer. Changes that f made before it threw are not undone.
  try {
    return f();
  } catch (...) {
    gridTraceException(operation);
    return neutral;
  }
}

// The window is tied to its grid only by the property, so without it the message gets default
// handling. Nothing here calls listProc_: a message that ProcessWindowMessage reports as unhandled
// simply returns 0.
LRESULT gridProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CSuperGridCtrl *grid = CSuperGridCtrl::FromWindow(hwnd);
  if (!grid) return DefWindowProc(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  if (grid->ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return result;
  return 0;
}

// Nodes whose subtree holds the target, from the target's parent up (the target excluded).
bool findPath(CSuperGridNode *from, const CSuperGridNode *target, std::vector<CSuperGridNode *> &path) {
  // The path is filled as the recursion unwinds, so the target's parent comes first and the
  // starting node last. For R > A > B > target, started at R, it holds B, A, R. Nothing is added
  // when the target is not below the start, or is the start itself.
  for (CSuperGridNode *child : from->children) {
    if (child == target || findPath(child, target, path)) {
      path.push_back(from);
      return true;
    }
  }
  return false;
}

// Restores the earlier cursor when the scope ends, whichever way it is left.
class WaitCursor {
 public:
  WaitCursor() : old_(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(old_); }

 private:
  HCURSOR old_;
};

}  // namespace

// A handle that cannot be made stays null and is traced, and construction goes on; the destructor
// skips null handles. The numbers passed to TraceGraphicsObject are indexes into its name table, 1
// for a pen and 2 for a brush.
CSuperGridCtrl::CSuperGridCtrl() {
  try {
    treeLinePen_ = CreatePen(PS_SOLID, 1, 0xC0C0C0);
    if (treeLinePen_)
      TraceGraphicsObject(1);
    else
      gridTrace(kGridRouteDiagnostic, L"Tree line pen handle is NULL.\r\n");
    cellFramePen_ = CreatePen(PS_SOLID, 1, 0xC6C6C6);
    if (cellFramePen_)
      TraceGraphicsObject(1);
    else
      gridTrace(kGridRouteDiagnostic, L"Cell region pen handle is NULL.\r\n");
    plusMinusPen_ = CreatePen(PS_SOLID, 1, 0x000000);
    if (plusMinusPen_)
      TraceGraphicsObject(1);
    else
      gridTrace(kGridRouteDiagnostic, L"Cell plus/minus pen handle is NULL.\r\n");
    cellEraseBrush_ = CreateSolidBrush(0xFFFFFF);
    if (cellEraseBrush_)
      TraceGraphicsObject(2);
    else
      gridTrace(kGridRouteDiagnostic, L"Cell erase brush handle is NULL.\r\n");
    ids_.SetOwner(this);
  } catch (...) {
    gridTrace(kGridRouteDiagnostic, L"Exception occurred in CSuperGridCtrl constructor.");
  }
}

// A type outside 0 to 13 is named "unknown". The error number is added only for type 0: type 0
// with error 5 ends in "with system error 5", while type 2 with the same error just names a brush.
void TraceGraphicsObject(int type, unsigned lastError) {
  static const wchar_t *const names[] = {L"unknown",
                                         L"pen",
                                         L"brush",
                                         L"device context",
                                         L"metafile device context",
                                         L"palette",
                                         L"font",
                                         L"bitmap",
                                         L"region",
                                         L"metafile",
                                         L"memory device context",
                                         L"extended pen",
                                         L"enhanced metafile device context",
                                         L"enhanced metafile"};
  const wchar_t *name = type >= 0 && type <= 13 ? names[type] : L"unknown";
  std::wstring line = std::wstring(L"Graphics object type:\"") + name + L"\"";
  if (type == 0 && lastError != 0) line += L" with system error " + std::to_wstring(lastError);
  gridTrace(kGridRouteDiagnostic, line + L"\r\n");
}

// The derived grid is already gone here, so messages sent to the window reach this class's own
// versions of the virtual methods. The rows go first, then the window hook, then the nodes.
CSuperGridCtrl::~CSuperGridCtrl() {
  try {
    endDragImage();
    if (m_hWnd && IsWindow(m_hWnd)) {
      // Rows must not outlive the nodes they name.
      ListView_DeleteAllItems(m_hWnd);
      if (FromWindow(m_hWnd) == this) {
        // The old procedure goes back before the property is removed; in the other order gridProc
        // could run without finding its grid and hand list view messages to DefWindowProc.
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(listProc_));
        RemoveProp(m_hWnd, gridKey());
      }
    }
    for (CSuperGridNode *root : roots_) delete root;
    roots_.clear();
    ids_.SetOwner(nullptr);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(treeLinePen_), static_cast<HGDIOBJ>(cellFramePen_),
                      static_cast<HGDIOBJ>(plusMinusPen_), static_cast<HGDIOBJ>(cellEraseBrush_)})
      if (o) DeleteObject(o);
  } catch (...) {
    gridTrace(kGridRouteDiagnostic, L"Exception occurred in CSuperGridCtrl destructor.");
  }
}

// One grid takes one window, once: a second grid on the same window and a second window for the
// same grid are both refused. The property is set before the procedure is swapped because gridProc
// finds the grid through it.
bool CSuperGridCtrl::Attach(HWND listView) {
  if (!IsWindow(listView) || GetProp(listView, gridKey()) || m_hWnd) return false;
  m_hWnd = listView;
  SetProp(listView, gridKey(), this);
  listProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(listView, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gridProc)));
  // The rows are measured again now that the grid answers for them.
  SendMessage(listView, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return true;
}

CSuperGridCtrl *CSuperGridCtrl::FromWindow(HWND hwnd) {
  return static_cast<CSuperGridCtrl *>(GetProp(hwnd, gridKey()));
}

// ---- set-up ----

void CSuperGridCtrl::InitializeGrid() {
  // A mask of 0 makes the message replace the whole extended style, so styles not named here are
  // switched off.
  SendMessage(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_REGIONAL);
  struct {
    const char *text;
    int fmt, width;
    const wchar_t *failure;
  } const columns[] = {
      {"Folders", LVCFMT_LEFT, 200, L"Column header \"folders\" not inserted."},
      {"Size", LVCFMT_RIGHT, 100, L"Column header \"size\" not inserted"},
      {"Date", LVCFMT_RIGHT, 100, L"Column header \"date\" not inserted."},
      {"Time", LVCFMT_RIGHT, 100, L"Column header \"time\" not inserted."},
  };
  int i = 0;
  for (const auto &c : columns) {
    LVCOLUMN col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    col.fmt = c.fmt;
    col.cx = c.width;
    col.pszText = const_cast<char *>(c.text);
    // A column that fails is traced and the loop goes on with the next index. The order matters,
    // as writeSubItems puts subitem 0 into column 1, Size, and so on.
    if (ListView_InsertColumn(m_hWnd, i, &col) < 0) gridTrace(kGridRouteDiagnostic, c.failure);
    ++i;
  }
}

// A null list changes nothing. If the platform does not know the handle, the view still gets the
// list but the icon size keeps its earlier value, 16 by 16 at the start.
void CSuperGridCtrl::UseImageList(HIMAGELIST list) {
  if (!list) return;
  images_ = list;
  ListView_SetImageList(m_hWnd, list, LVSIL_SMALL);
  if (const plat::ImageList *l = plat::fromHandle(list)) {
    iconWidth_ = l->width();
    iconHeight_ = l->height();
  }
}

void CSuperGridCtrl::UseSystemImageList() { UseImageList(plat::systemSmallIcons()); }

// ---- the forest ----

bool CSuperGridCtrl::IsRoot(const CSuperGridNode *n) const {
  return std::find(roots_.begin(), roots_.end(), n) != roots_.end();
}

int CSuperGridCtrl::GetRootIndex(const CSuperGridNode *n) const {
  int i = 0;
  for (const CSuperGridNode *root : roots_) {
    if (root == n) return i;
    ++i;
  }
  return -1;
}

// Returns null for a negative row, a row past the end and a row whose parameter was cleared, as
// CollapseRows does just before it deletes one. The row does not own the node.
CSuperGridNode *CSuperGridCtrl::GetNodeAtRow(int row) const {
  if (!m_hWnd || row < 0) return nullptr;
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = row;
  if (!ListView_GetItem(m_hWnd, &it)) return nullptr;
  return reinterpret_cast<CSuperGridNode *>(it.lParam);
}

// The row is computed from the forest, not read from the view, so it is also the place where a
// newly linked node belongs. With roots A and D, and A open over B and C, D is row 3; with A
// collapsed D is row 1 and B gives -1.
int CSuperGridCtrl::GetRowOf(const CSuperGridNode *target) const {
  if (!target) return -1;
  int count = 0;
  // Iterative pre-order walk (trees may nest deeply): each visited node before the target
  // takes one row; children are entered only when the node is expanded.
  std::vector<std::pair<std::list<CSuperGridNode *>::const_iterator, std::list<CSuperGridNode *>::const_iterator>>
      stack;
  stack.emplace_back(roots_.begin(), roots_.end());
  while (!stack.empty()) {
    auto &top = stack.back();
    if (top.first == top.second) {
      stack.pop_back();
      continue;
    }
    // The iterator moves on before the children are pushed, because emplace_back may reallocate
    // the stack and leave the reference top dangling.
    const CSuperGridNode *n = *top.first++;
    if (n == target) return count;
    ++count;
    if (!n->IsCollapsed() && !n->children.empty()) stack.emplace_back(n->children.begin(), n->children.end());
  }
  return -1;
}

// Only nodes that have a row are touched; a node without one keeps its old number, which
// rowHolding must therefore verify.
void CSuperGridCtrl::UpdateRowIndexes() {
  int count = ListView_GetItemCount(m_hWnd);
  for (int i = 0; i < count; ++i)
    if (CSuperGridNode *n = GetNodeAtRow(i)) n->row = i;
}

// Matches by id and not by pointer, and the first row with that id wins.
int CSuperGridCtrl::FindRowById(const CSuperGridNode *n) const {
  if (!n) return -1;
  int count = ListView_GetItemCount(m_hWnd);
  for (int i = 0; i < count; ++i) {
    const CSuperGridNode *at = GetNodeAtRow(i);
    if (at && at->id == n->id) return i;
  }
  return -1;
}

// Only nodes with rows contribute their ids. Those under a collapsed parent are left out, and
// Expand gives them new ids when their rows return. A failure yields 0.
uint32_t CSuperGridCtrl::GetAvailableId() {
  return guarded(L"GetAvailableId", 0u, [&] {
    std::vector<uint32_t> ids;
    int count = m_hWnd ? ListView_GetItemCount(m_hWnd) : 0;
    ids.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      if (const CSuperGridNode *n = GetNodeAtRow(i)) ids.push_back(n->id);
    return NqFindAvailableId(std::move(ids));
  });
}

// Tries the remembered row first and scans the view only when that row now shows something else.
// Unlike GetRowOf it reports what the view really holds, so it also works for a node not yet
// linked into the forest.
int CSuperGridCtrl::rowHolding(const CSuperGridNode *n) const {
  if (!n) return -1;
  if (n->row >= 0 && GetNodeAtRow(n->row) == n) return n->row;
  int count = ListView_GetItemCount(m_hWnd);
  for (int i = 0; i < count; ++i)
    if (GetNodeAtRow(i) == n) return i;
  return -1;
}

// Fills the label column only; the other columns come from writeSubItems. Callers keep the
// returned index rather than the one they asked for, since the view appends when the requested
// index lies past its end.
int CSuperGridCtrl::insertRow(int at, CSuperGridNode *n) {
  std::string text = narrow(n->item.GetText());
  LVITEM it{};
  it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_INDENT;
  it.iItem = at;
  it.pszText = text.data();
  it.lParam = reinterpret_cast<LPARAM>(n);
  it.iIndent = n->indent;
  return ListView_InsertItem(m_hWnd, &it);
}

// Column 0 is the label, so subitem i belongs in column i + 1. The row must already exist.
void CSuperGridCtrl::writeSubItems(CSuperGridNode *n, int row) {
  for (const auto &[i, sub] : n->item.SubItems()) {
    std::string text = narrow(sub.text);
    if (!ListView_SetItemText(m_hWnd, row, i + 1, text.c_str()))
      gridTrace(kGridRouteDiagnostic, L"Subitem text \"" + sub.text + L"\" could not be set.");
  }
}

// The new node belongs to its parent's child list even when no row could be made for it. With show
// false the parent is marked collapsed, so that a later Expand makes the missing rows.
CSuperGridNode *CSuperGridCtrl::InsertItem(CSuperGridNode *parent, const CSuperGridItemInfo &info, bool show) {
  if (!parent) return InsertRootItem(info);
  return guarded(L"InsertItem", static_cast<CSuperGridNode *>(nullptr), [&] {
    auto *n = new CSuperGridNode;
    n->id = ids_.GetNextId();
    n->item = info;
    n->indent = parent->indent + 1;
    n->parent = parent;
    parent->children.push_back(n);
    // The node has to be linked by now, since GetRowOf finds only nodes in the forest. It returns
    // -1 when an ancestor is collapsed.
    int at = show ? GetRowOf(n) : -1;
    if (show && at < 0) {
      // Under a parent whose children have no rows the node waits for the parent's expand.
      parent->collapsed = 1;
    } else if (show) {
      int row = insertRow(at, n);
      if (row >= 0) {
        n->row = row;
        writeSubItems(n, row);
        UpdateRowIndexes();
      } else {
        gridTrace(kGridRouteDiagnostic, L"List view item not inserted.");
      }
    } else {
      parent->collapsed = 1;
    }
    return n;
  });
}

// Takes a node that is in no child list, as it is appended without a check for an older link. The
// node gets a new id but keeps its own collapsed flag and children. Unlike InsertItem, show false
// leaves the parent's flag alone; for a root, show is ignored.
CSuperGridNode *CSuperGridCtrl::InsertNode(CSuperGridNode *parent, CSuperGridNode *n, bool show) {
  if (!n) return nullptr;
  if (!parent) return InsertRootNode(n);
  return guarded(L"InsertNode", static_cast<CSuperGridNode *>(nullptr), [&] {
    n->id = ids_.GetNextId();
    n->indent = parent->indent + 1;
    n->parent = parent;
    parent->children.push_back(n);
    int at = show ? GetRowOf(n) : -1;
    if (show && at < 0) {
      // Under a parent whose children have no rows the node waits for the parent's expand.
      parent->collapsed = 1;
    } else if (show) {
      int row = insertRow(at, n);
      if (row >= 0) {
        n->row = row;
        SetSubItemTexts(n);
        UpdateRowIndexes();
      } else {
        gridTrace(kGridRouteDiagnostic, L"List view item not inserted.");
      }
    }
    return n;
  });
}

CSuperGridNode *CSuperGridCtrl::InsertRootItem(const CSuperGridItemInfo &info) {
  auto *n = new CSuperGridNode;
  n->item = info;
  return InsertRootNode(n);
}

// Roots are appended after the last row. A node whose row cannot be made is still returned but
// does not enter roots_, so a caller tells the two cases apart with IsRoot, as Resort does.
CSuperGridNode *CSuperGridCtrl::InsertRootNode(CSuperGridNode *n) {
  if (!n) return nullptr;
  n->indent = 1;
  n->parent = nullptr;
  n->row = ListView_GetItemCount(m_hWnd);
  n->id = ids_.GetNextId();
  int row = insertRow(n->row, n);
  if (row < 0) {
    gridTrace(kGridRouteDiagnostic, L"List view item not inserted.");
    return n;
  }
  n->row = row;
  SetSubItemTexts(n);
  roots_.push_back(n);
  return n;
}

void CSuperGridCtrl::SetItemInfo(CSuperGridNode *n, const CSuperGridItemInfo &info, bool refresh) {
  if (!n) return;
  n->item = info;
  if (refresh) UpdateItem(n);
}

// Does nothing for a node without a row; its changed record is written out when Expand makes the
// row. Painting is off meanwhile so the cells change in one go.
void CSuperGridCtrl::UpdateItem(CSuperGridNode *n) {
  int row = rowHolding(n);
  if (row < 0) return;
  setRedraw(false);
  std::string text = narrow(n->item.GetText());
  ListView_SetItemText(m_hWnd, row, 0, text.c_str());
  writeSubItems(n, row);
  setRedraw(true);
}

void CSuperGridCtrl::SetSubItemTexts(CSuperGridNode *n) {
  int row = rowHolding(n);
  if (row >= 0) writeSubItems(n, row);
}

void CSuperGridCtrl::RedrawItem(int row) {
  if (row == -1) return;
  RECT r;
  if (ListView_GetItemRect(m_hWnd, row, &r, LVIR_BOUNDS)) {
    InvalidateRect(m_hWnd, &r, TRUE);
    UpdateWindow(m_hWnd);
  }
}

// ---- expand and collapse ----

int CSuperGridCtrl::Expand(CSuperGridNode *n, int row) {
  // The row passed must be the node's own, since the children go straight below it. With the node
  // at row 4 and three children, they take rows 5, 6 and 7 and 7 is returned. A node that is
  // already open or has no children returns its own row unchanged.
  return guarded(L"Expand", row, [&] {
    if (!n || !HasChildren(n) || !n->IsCollapsed()) return row;
    LVITEM it{};
    it.mask = LVIF_INDENT;
    it.iItem = row;
    it.iIndent = n->indent;
    ListView_SetItem(m_hWnd, &it);
    n->collapsed = 0;
    int last = row;
    int at = row + 1;
    for (CSuperGridNode *child : n->children) {
      child->indent = n->indent + 1;
      // Ids are not stable: a child gets a new one each time its parent is expanded.
      child->id = ids_.GetNextId();
      int r = insertRow(at, child);
      // The insert position stays where it was, so the next child takes the place of the failed
      // one and no gap appears.
      if (r < 0) {
        gridTrace(kGridRouteDiagnostic, L"List view item not inserted.");
        continue;
      }
      child->row = r;
      // Children were collapsed when their parent went; their own children have no rows.
      if (HasChildren(child)) child->collapsed = 1;
      // A new row starts without a state image, so the check kept in the record is put back; state
      // image 2 is the ticked box.
      if (child->item.GetCheck())
        ListView_SetItemState(m_hWnd, r, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
      writeSubItems(child, r);
      last = r;
      ++at;
    }
    UpdateRowIndexes();
    return last;
  });
}

// Wraps CollapseRows with the index update and the repaint. WM_SETREDRAW is a switch and not a
// counter, so when such methods nest, the inner setRedraw(true) turns painting on for the outer
// one too.
void CSuperGridCtrl::Collapse(CSuperGridNode *n) {
  if (!n || !HasChildren(n)) return;
  setRedraw(false);
  CollapseRows(n);
  UpdateRowIndexes();
  setRedraw(true);
}

// Open descendants are marked collapsed as well, so expanding the node again shows one level only.
// Row indexes are left stale; the caller must run UpdateRowIndexes.
void CSuperGridCtrl::CollapseRows(CSuperGridNode *n) {
  if (!n || n->IsCollapsed() || !HasChildren(n)) return;
  n->collapsed = 1;
  // Going from the last child up, each deletion shifts only rows below those still to be removed,
  // so their remembered rows stay right and rowHolding need not scan.
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
    CSuperGridNode *child = *it;
    CollapseRows(child);
    // Only a row that really shows the child goes: a child whose insert failed has none.
    int row = rowHolding(child);
    if (row < 0) continue;
    // The parameter is cleared first so that a lookup of this row while it is being deleted yields
    // null and not the node.
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = 0;
    ListView_SetItem(m_hWnd, &item);
    ListView_DeleteItem(m_hWnd, row);
  }
}

// Parents open before their children, and each row is computed afresh because earlier expansions
// moved it. The last argument ends as the result of the latest Expand and is left alone when the
// node has no children.
void CSuperGridCtrl::ExpandAll(CSuperGridNode *n, int &last) {
  if (!n || n->children.empty()) return;
  last = Expand(n, GetRowOf(n));
  for (CSuperGridNode *child : n->children) ExpandAll(child, last);
}

void CSuperGridCtrl::ExpandPathTo(CSuperGridNode *top, CSuperGridNode *n) {
  if (!top || !n) return;
  std::vector<CSuperGridNode *> path;  // the node's parent first
  if (!findPath(top, n, path)) return;
  // Walked from the top down, because a deeper node has no row until everything above it is open.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (IsRoot(*it)) continue;
    Expand(*it, GetRowOf(*it));
  }
}

// Opens whatever hides the node, makes it the only selected row and returns that row. For R > A >
// B > n, top stops at A: R is expanded first, then ExpandPathTo opens A and B.
int CSuperGridCtrl::SelectNode(CSuperGridNode *n) {
  if (!n) return -1;
  if (IsRoot(n)) {
    int row = GetRowOf(n);
    ClearSelection();
    ListView_SetItemState(m_hWnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return row;
  }
  CSuperGridNode *top = n;
  while (top->parent && top->parent->parent) top = top->parent;
  if (!top->parent) return -1;  // not in the forest
  CSuperGridNode *root = top->parent;
  WaitCursor wait;
  setRedraw(false);
  if (root->IsCollapsed()) Expand(root, GetRowOf(root));
  ExpandPathTo(top, n);
  int row = GetRowOf(n);
  ClearSelection();
  ListView_SetItemState(m_hWnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  setRedraw(true);
  // Comes after painting is back on and the expansions are done, so the view scrolls to the final
  // row.
  ListView_EnsureVisible(m_hWnd, row, FALSE);
  return row;
}

// ---- deleting ----

void CSuperGridCtrl::dropRows(CSuperGridNode *n) {
  // A collapsed node with no remembered row is taken to have none. A remembered row may be out of
  // date, so rowHolding decides which row is deleted.
  if (n->row >= 0 || !n->IsCollapsed()) {
    CollapseRows(n);
    int row = rowHolding(n);
    if (row >= 0) ListView_DeleteItem(m_hWnd, row);
  }
}

// Without destroy the node is only taken out of its parent's list: its rows and parent pointer
// stay as they are, and the caller then owns it. Roots are refused, since they have no parent.
bool CSuperGridCtrl::Delete(CSuperGridNode *n, bool destroy) {
  return guarded(L"Delete", false, [&] {
    if (!n || !n->parent) return false;
    std::vector<CSuperGridNode *> path;
    bool found = false;
    // The parent must be reachable from a root; the path itself is not used, only whether one was
    // found.
    for (CSuperGridNode *root : roots_)
      if (root == n->parent || findPath(root, n->parent, path)) {
        found = true;
        break;
      }
    if (!found) return false;
    auto &siblings = n->parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), n);
    if (it == siblings.end()) return false;
    if (destroy) {
      // A destroyed node must leave no row that still names it.
      dropRows(n);
      UpdateRowIndexes();
    }
    siblings.erase(it);
    if (destroy) delete n;
    return true;
  });
}

// The row argument counts only when the node has no row of its own. Afterwards the selection moves
// to the row that took its place: of six rows, deleting row 3 selects the new row 3, and deleting
// row 5 selects row 4. Deleting row 0 selects nothing.
void CSuperGridCtrl::DeleteNode(CSuperGridNode *n, int row) {
  if (!n) return;
  setRedraw(false);
  CollapseRows(n);
  int own = rowHolding(n);
  if (own >= 0) {
    ListView_DeleteItem(m_hWnd, own);
    row = own;
  }
  if (n->parent)
    Delete(n, true);
  else
    DeleteRoot(n);
  UpdateRowIndexes();
  if (row >= 1) {
    int target = row < ListView_GetItemCount(m_hWnd) ? row : row - 1;
    ListView_SetItemState(m_hWnd, target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  setRedraw(true);
  repaintAll();
}

// Does nothing unless the window and its parents are visible. The rows go before FreeChildren
// because they point at the nodes being freed. The node itself stays, collapsed, and is selected
// if it is at row 1 or below.
void CSuperGridCtrl::DeleteChildren(CSuperGridNode *n) {
  guarded(L"DeleteChildren", 0, [&] {
    if (!n || !isShownWindow()) return 0;
    setRedraw(false);
    CollapseRows(n);
    n->FreeChildren();
    UpdateRowIndexes();
    int row = rowHolding(n);
    if (row >= 1) {
      int target = row < ListView_GetItemCount(m_hWnd) ? row : row - 1;
      ListView_SetItemState(m_hWnd, target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    setRedraw(true);
    repaintAll();
    return 0;
  });
}

// A node that is not a root is ignored. DeleteChildren may have done nothing for a hidden window,
// so dropRows follows in any case.
void CSuperGridCtrl::DeleteRoot(CSuperGridNode *n) {
  auto it = std::find(roots_.begin(), roots_.end(), n);
  if (it == roots_.end()) return;
  DeleteChildren(n);
  // Hidden or not, no row may go on naming the root or its subtree once they are destroyed.
  dropRows(n);
  roots_.erase(it);
  UpdateRowIndexes();
  delete n;
}

void CSuperGridCtrl::DeleteAll() {
  guarded(L"DeleteAll", 0, [&] {
    if (!isShownWindow()) return 0;
    setRedraw(false);
    // Clearing the view in one call leaves DeleteRoot no rows to remove one by one. Should it
    // fail, DeleteRoot still removes the rows of each root.
    if (!ListView_DeleteAllItems(m_hWnd)) gridTrace(kGridRouteDiagnostic, L"Not all items could be deleted.");
    while (!roots_.empty()) DeleteRoot(roots_.front());
    setRedraw(true);
    repaintAll();
    return 0;
  });
}

// ---- sorting ----

void CSuperGridCtrl::Sort(CSuperGridNode *n, bool recursive) {
  // Reorders the child lists only; the rows keep their old order until Resort rebuilds them.
  guarded(L"Sort", 0, [&] {
    if (!n) return 0;
    if (n->children.size() > 1) NqListingSort::SortList(n->children);
    if (recursive)
      for (CSuperGridNode *child : n->children) Sort(child, true);
    return 0;
  });
}

// The list is emptied first because InsertNode appends each child to it again. An open child's
// subtree goes in before the next sibling, so GetRowOf counts those rows when it places that
// sibling.
void CSuperGridCtrl::ReinsertChildren(CSuperGridNode *n) {
  std::list<CSuperGridNode *> children;
  children.swap(n->children);
  for (CSuperGridNode *child : children) {
    InsertNode(n, child, true);
    if (!child->IsCollapsed() && HasChildren(child)) ReinsertChildren(child);
  }
}

// Clears the rows, sorts the forest and inserts everything again, keeping the collapsed flags so
// open branches stay open. The selected node is fetched before the rows go, since only its row
// leads to it. Reinserted nodes get new ids.
void CSuperGridCtrl::Resort() {
  setRedraw(false);
  int selected = GetSelectedRow();
  CSuperGridNode *keep = GetNodeAtRow(selected);
  int oldPosition = selected - ListView_GetTopIndex(m_hWnd);
  ListView_DeleteAllItems(m_hWnd);
  if (roots_.size() > 1) NqListingSort::SortList(roots_);
  for (CSuperGridNode *root : roots_) Sort(root, true);
  std::list<CSuperGridNode *> roots;
  // InsertRootNode appends to roots_, so the sorted roots are moved aside; otherwise each would be
  // listed twice.
  roots.swap(roots_);
  for (CSuperGridNode *root : roots) {
    InsertNode(nullptr, root, true);
    if (!IsRoot(root)) {
      // Its row could not be made: it would be lost from the forest, so it is freed here.
      delete root;
      continue;
    }
    if (!root->IsCollapsed() && HasChildren(root)) ReinsertChildren(root);
  }
  int row = keep ? SelectNode(keep) : -1;
  setRedraw(true);
  repaintAll();
  if (row >= 0) {
    // Scrolls so the selected row sits as far from the top as before, within the view's range. If
    // it was 7 rows down and is now 10, with rows 18 pixels high, the view scrolls (10 - 7) * 18 =
    // 54 pixels.
    int newPosition = row - ListView_GetTopIndex(m_hWnd);
    RECT r{};
    int height = ListView_GetItemRect(m_hWnd, row, &r, LVIR_BOUNDS) ? static_cast<int>(r.bottom - r.top) : 0;
    ListView_Scroll(m_hWnd, 0, (newPosition - oldPosition) * height);
  }
}

// ---- selection ----

int CSuperGridCtrl::GetSelectedRow() const { return ListView_GetNextItem(m_hWnd, -1, LVNI_SELECTED); }

// Each search starts after the row it is given, so -1 begins at the top and the last hit is the
// lowest selected row on screen; -1 means no selection.
int CSuperGridCtrl::GetLastSelectedRow() const {
  int last = -1;
  for (int i = ListView_GetNextItem(m_hWnd, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(m_hWnd, i, LVNI_SELECTED))
    last = i;
  return last;
}

std::vector<int> CSuperGridCtrl::GetSelectedRows() const {
  std::vector<int> rows;
  for (int i = ListView_GetNextItem(m_hWnd, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(m_hWnd, i, LVNI_SELECTED))
    rows.push_back(i);
  return rows;
}

// A row counts as busy when its node or any ancestor has a pending operation, so everything inside
// a busy directory is busy too. The partner is asked about the same ids. A row without a node is
// not busy.
bool CSuperGridCtrl::IsRowBusy(int row, bool askPartner) {
  for (const CSuperGridNode *n = GetNodeAtRow(row); n; n = n->parent) {
    if (IsOperationPending(n->id)) return true;
    if (askPartner && partner_ && partner_->IsOperationPending(n->id)) return true;
  }
  return false;
}

bool CSuperGridCtrl::IsDirectoryRow(int row) const {
  const CSuperGridNode *n = GetNodeAtRow(row);
  return n && n->file.directory;
}

// Works from a list taken beforehand, so changing states does not disturb the search. The focus
// mark stays where it was.
void CSuperGridCtrl::ClearSelection() {
  for (int i : GetSelectedRows())
    if (!ListView_SetItemState(m_hWnd, i, 0, LVIS_SELECTED))
      gridTrace(kGridRouteDiagnostic, L"Item " + std::to_wstring(i) + L" selection state not removed.");
}

// An image set in the record wins, and -1 there means none. Otherwise 0 is an open parent, 1 a
// collapsed one and 2 a node without children.
int CSuperGridCtrl::GetNodeImage(const CSuperGridNode *n) const {
  if (!n) return -1;
  if (n->item.GetImage() != -1) return n->item.GetImage();
  if (HasChildren(n)) return n->IsCollapsed() ? 1 : 0;
  return 2;
}

// ---- helpers ----

void CSuperGridCtrl::setRedraw(bool on) { SendMessage(m_hWnd, WM_SETREDRAW, on ? TRUE : FALSE, 0); }

// UpdateWindow paints at once instead of waiting for the next paint message.
void CSuperGridCtrl::repaintAll() {
  InvalidateRect(m_hWnd, nullptr, TRUE);
  UpdateWindow(m_hWnd);
}

// Visible here means the style flag along the whole parent chain, so a covered or minimised window
// still counts. DeleteChildren and DeleteAll do nothing when this is false.
bool CSuperGridCtrl::isShownWindow() const {
  if (!m_hWnd || !IsWindow(m_hWnd)) return false;
  for (HWND w = m_hWnd; w; w = GetParent(w))
    if (!IsWindowVisible(w)) return false;
  return true;
}
