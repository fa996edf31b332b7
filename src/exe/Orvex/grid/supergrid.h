// The tree-list grid: a report list view whose rows are the shown part of a node forest. The
// grid keeps the forest, inserts and removes rows as nodes are added, expanded, collapsed,
// deleted and resorted, and answers the view's clicks, keys and header clicks. It does no file
// work itself: the local and remote grids implement the pure operations through their callbacks.
//
// The grid subclasses the list view window it is given (Attach): the window's messages pass
// ProcessWindowMessage first and go on to the list view when it leaves them.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/ui/listview.h"
#include "supergridnode.h"

constexpr int kGridControlId = 1002;
constexpr UINT WM_GRID_BEGINDRAG = WM_USER + 5;
constexpr UINT WM_GRID_ENDEDIT = WM_USER + 7;
constexpr UINT WM_GRID_TRANSFERNEXT = WM_USER + 8;
constexpr UINT WM_GRID_SKIPNEXT = WM_USER + 9;
constexpr UINT WM_GRID_CALL = WM_APP + 0x140;  // a call of another thread (CallOnWindowThread)

class CListEditCtrl;

// The expander box of a row at an indent (icon size W x H, row bounds r).
struct CSuperGridExpander {
  CSuperGridExpander(int iconWidth, int iconHeight, int indent, const RECT &r);
  bool HitTest(POINT pt) const;
  RECT box;
  int cx, cy;
};

class CSuperGridCtrl : public NqSearchId {
 public:
  CSuperGridCtrl();
  ~CSuperGridCtrl() override;
  CSuperGridCtrl(const CSuperGridCtrl &) = delete;
  CSuperGridCtrl &operator=(const CSuperGridCtrl &) = delete;

  // Takes over the list view window (subclassing it); false when it is no window or already taken.
  bool Attach(HWND listView);
  HWND Window() const { return m_hWnd; }
  // The grid that took over the window, or null.
  static CSuperGridCtrl *FromWindow(HWND hwnd);

  // Runs f on the grid window's thread (at once when called there), the caller waiting for it.
  // The tree has no lock of its own: the event processor's tree and row changes go through
  // here, so they never overlap the drawing, the clicks and the keys of the window thread.
  void CallOnWindowThread(const std::function<void()> &f);

  // ---- set-up ----
  void InitializeGrid();
  void SetEditor(CListEditCtrl *editor) { editor_ = editor; }
  CListEditCtrl *GetEditor() const { return editor_; }
  void UseImageList(HIMAGELIST list);
  // The system's small icons become the rows' pictures.
  void UseSystemImageList();
  void SetPartner(CSuperGridCtrl *partner) { partner_ = partner; }
  CSuperGridCtrl *GetPartner() const { return partner_; }
  void SetDragWindow(HWND window) { dragWindow_ = window; }
  void SetConfirmDrop(bool confirm) { confirmDrop_ = confirm; }
  int GetIconWidth() const { return iconWidth_; }
  int GetIconHeight() const { return iconHeight_; }
  int GetFocusColumn() const { return focusColumn_; }

  // ---- the forest ----
  const std::list<CSuperGridNode *> &Roots() const { return roots_; }
  int GetRow(const CSuperGridNode *n) const { return n->row; }
  void SetRow(CSuperGridNode *n, int row) { n->row = row; }
  int GetIndent(const CSuperGridNode *n) const { return n->indent; }
  void SetIndent(CSuperGridNode *n, int indent) { n->indent = indent; }
  CSuperGridNode *GetParentNode(const CSuperGridNode *n) const { return n->parent; }
  void SetParentNode(CSuperGridNode *n, CSuperGridNode *parent) { n->parent = parent; }
  void SetCollapsed(CSuperGridNode *n, bool collapsed) { n->collapsed = collapsed ? 1 : 0; }
  bool HasChildren(const CSuperGridNode *n) const { return n->childrenMarker != -1 || !n->children.empty(); }
  int GetChildCount(const CSuperGridNode *n) const { return static_cast<int>(n->children.size()); }
  bool IsRoot(const CSuperGridNode *n) const;
  int GetRootIndex(const CSuperGridNode *n) const;

  // ---- rows and nodes ----
  CSuperGridNode *GetNodeAtRow(int row) const;
  // The row the node takes in the pre-order walk of the roots that enters only expanded nodes;
  // -1 when it is not in the forest.
  int GetRowOf(const CSuperGridNode *n) const;
  void UpdateRowIndexes();
  int FindRowById(const CSuperGridNode *n) const;
  uint32_t GetAvailableId() override;
  uint32_t NextId() { return ids_.GetNextId(); }

  CSuperGridNode *InsertItem(CSuperGridNode *parent, const CSuperGridItemInfo &info, bool show);
  CSuperGridNode *InsertNode(CSuperGridNode *parent, CSuperGridNode *node, bool show);
  CSuperGridNode *InsertRootItem(const CSuperGridItemInfo &info);
  CSuperGridNode *InsertRootNode(CSuperGridNode *node);
  void SetItemInfo(CSuperGridNode *n, const CSuperGridItemInfo &info, bool refresh);
  void UpdateItem(CSuperGridNode *n);
  void SetSubItemTexts(CSuperGridNode *n);
  void RedrawItem(int row);

  int Expand(CSuperGridNode *n, int row);
  void Collapse(CSuperGridNode *n);
  void CollapseRows(CSuperGridNode *n);
  void ExpandAll(CSuperGridNode *n, int &last);
  void ExpandPathTo(CSuperGridNode *top, CSuperGridNode *n);
  int SelectNode(CSuperGridNode *n);

  void DeleteNode(CSuperGridNode *n, int row);
  void DeleteChildren(CSuperGridNode *n);
  void DeleteRoot(CSuperGridNode *n);
  void DeleteAll();
  // Unlinks a node that is not a root from its parent (destroying it when asked); false when not found.
  bool Delete(CSuperGridNode *n, bool destroy);
  void Sort(CSuperGridNode *n, bool recursive);
  void Resort();
  void ReinsertChildren(CSuperGridNode *n);

  int GetSelectedRow() const;
  int GetLastSelectedRow() const;
  std::vector<int> GetSelectedRows() const;
  bool IsRowBusy(int row, bool askPartner);
  bool IsDirectoryRow(int row) const;
  void ClearSelection();

  // ---- mouse, keys, header (the view's notices and input) ----
  // What the pane that holds the view passes on: the view's drawing and measuring requests and
  // its double-click, key and begin-drag notices. False when the message is not the grid's.
  bool RouteFromPane(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result);
  virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result);
  bool ProcessClick(POINT pt, LVHITTESTINFO &hit);
  void OnHeaderClick(int column);
  void OnKeyDown(WORD key);
  void OnDoubleClick(POINT pt);
  void OnLButtonDown(WPARAM keys, POINT pt);
  void EnsureColumnVisible(int column);
  int GetColumnOrderPosition(int column) const;
  // Lays the editor over the cell with the cell's text; its window, or null.
  HWND EditLabel(int row, int column);
  void OnEndLabelEdit(const NMLVDISPINFO &info);
  // The edited text goes into the node's record and the row's cell.
  virtual void OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited);

  // ---- drawing ----
  bool OnDrawItem(const DRAWITEMSTRUCT &di);
  bool OnMeasureItem(MEASUREITEMSTRUCT &mi);
  void DrawTreeLines(HDC dc, const CSuperGridNode *n, int row, const RECT &r);
  void DrawFocusCell(HDC dc, int row, int column, int offset);
  void DrawDropDownButton(HDC dc, const CSuperGridNode *n, int row, int column);
  // The text as it fits the width less the margin: cut character by character and ended in "...".
  static std::wstring FitText(HDC dc, const std::wstring &text, int width, int margin);
  virtual COLORREF GetFocusCellColor() const;

  // ---- drag and drop between the two grids ----
  // The transfer selection dialog of a drop with confirmation: shown modally over the grid with
  // the target's name and the dragged names; its copy-next and skip-next buttons send
  // WM_GRID_TRANSFERNEXT (target node in wParam) and WM_GRID_SKIPNEXT to the grid. True: copy
  // the rest (OK); false: cancel.
  using TransferDialog = std::function<bool(HWND grid, CSuperGridNode *target, const std::wstring &destination,
                                            const std::vector<std::wstring> &files)>;
  static void SetTransferDialog(TransferDialog dialog);
  void OnForwardedBeginDrag(const NMLISTVIEW &received);
  void OnBeginDrag(const NMLISTVIEW &nl);
  void OnMouseMove(WPARAM keys, POINT pt);
  void OnLButtonUp(WPARAM keys, POINT pt);
  void SelectPartnerDropTarget(POINT screen);
  void DropOnNode(CSuperGridNode *target);
  void OnTransferNext(CSuperGridNode *target);
  void OnSkipNext();
  void SynchronizeSelection();
  void CollectDragRows() { dragList_ = GetSelectedRows(); }
  int GetDragRow() const { return dragRow_; }
  void SetDragRow(int row) { dragRow_ = row; }
  int GetDragCount() const { return static_cast<int>(dragList_.size()); }
  bool IsDragging() const { return dragging_ != 0; }
  void ClearDropHighlights();
  // The row's picture and label for the drag: a small window that follows the pointer.
  virtual bool CreateDragImage(int row);

  // ---- overridable behaviour ----
  virtual int GetNodeImage(const CSuperGridNode *n) const;
  virtual bool OnBeforeExpand(CSuperGridNode *, int) { return true; }
  virtual bool OnAfterExpand(CSuperGridNode *, int) { return true; }
  virtual bool OnBeforeCollapse(CSuperGridNode *) { return true; }
  virtual bool OnAfterCollapse(CSuperGridNode *) { return true; }
  virtual bool OnBeforeExpandAll(CSuperGridNode *, int) { return true; }
  virtual bool OnBeforeCollapseKey(CSuperGridNode *, int) { return true; }
  virtual bool OnBeforeExpandKey(CSuperGridNode *, int) { return true; }
  virtual bool OnBeforeClick(const LVHITTESTINFO &) { return true; }

  virtual void DeleteSelection() = 0;
  virtual void TransferNode(CSuperGridNode *partnerNode, CSuperGridNode *target) = 0;
  virtual void SynchronizeNode(CSuperGridNode *partnerNode, CSuperGridNode *targetDirectory) = 0;
  virtual void CopyNode(CSuperGridNode *from, CSuperGridNode *to) = 0;
  virtual void MarkTransaction() = 0;
  virtual void StartProgress() = 0;
  virtual void SetProgress(uint32_t low, uint32_t high, int flag) = 0;
  virtual void AddLocalWidth(POINT &pt) = 0;
  virtual void SubtractLocalWidth(POINT &pt) = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsOperationPending(uint32_t id) = 0;

 protected:
  // Writes the label (and the indent) of a new row at `at`; the row index or -1.
  int insertRow(int at, CSuperGridNode *n);
  void writeSubItems(CSuperGridNode *n, int row);
  // The row that holds the node now (its remembered row when that still holds it); -1.
  int rowHolding(const CSuperGridNode *n) const;
  // Removes the rows of the node and of its shown descendants.
  void dropRows(CSuperGridNode *n);
  void setRedraw(bool on);
  void repaintAll();
  bool isShownWindow() const;

  HWND m_hWnd = nullptr;
  WNDPROC listProc_ = nullptr;
  std::list<CSuperGridNode *> roots_;
  int focusColumn_ = 0;
  int dragRow_ = -1;
  int ownDropRow_ = -1;
  uint32_t dragging_ = 0;
  CListEditCtrl *editor_ = nullptr;
  HIMAGELIST images_ = nullptr;
  NqSearchIdCounter ids_;
  CSuperGridCtrl *partner_ = nullptr;
  std::vector<int> dragList_;
  HWND dragWindow_ = nullptr;
  int partnerDropRow_ = -1;
  bool confirmDrop_ = true;
  int iconWidth_ = 16;
  int iconHeight_ = 16;
  HPEN treeLinePen_ = nullptr;
  HPEN cellFramePen_ = nullptr;
  HPEN plusMinusPen_ = nullptr;
  HBRUSH cellEraseBrush_ = nullptr;
  HIMAGELIST smallImages_ = nullptr;  // the view's, fetched at the first drawing
  HIMAGELIST subItemImages_ = nullptr;
  HWND dragImage_ = nullptr;  // the drag's picture window while a drag runs
  const CSuperGridNode *editNode_ = nullptr;  // the node whose cell the editor shows (compared, never read)
  std::wstring dragText_;
  void moveDragImage(POINT screen);
  void endDragImage();
};

// "Graphics object type:" and the object's type name, for the construction trace.
void TraceGraphicsObject(int type, unsigned lastError = 0);
