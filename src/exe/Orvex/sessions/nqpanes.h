// What the event processor needs of the two file panes and their tree-list grids. The windows
// implement these; the processor calls them from its own thread.
#pragma once

#include <string>

#include "nqtypes.h"

// A node of a pane's tree-list grid.
class NqPaneNode {
 public:
  virtual ~NqPaneNode() = default;
  virtual NqFileInfo &Entry() = 0;
  virtual std::wstring GetLabel() const = 0;
  virtual void SetLabel(const std::wstring &label) = 0;
  virtual bool IsCollapsed() const = 0;
  virtual void SetCollapsed(bool on) = 0;
  virtual NqPaneNode *GetParent() const = 0;
  // The list-view row that shows the node, -1 when it is not shown.
  virtual int GetRow() const = 0;
};

// A node the processor asks a pane to add.
struct NqNewNode {
  NqFileInfo entry;
  std::wstring label;
  bool collapsed = false;
  int hasChildren = 0;
  int image = 0;
};

class NqPaneGrid {
 public:
  virtual ~NqPaneGrid() = default;
  virtual int GetRowCount() = 0;
  virtual void DeleteNode(NqPaneNode *node, int row) = 0;
  // Inserts the rows of the node's children when it is collapsed.
  virtual void Expand(NqPaneNode *node, int row) = 0;
  virtual void Collapse(NqPaneNode *node) = 0;
  virtual void RefreshNode(NqPaneNode *node) = 0;
  virtual void Resort() = 0;
  virtual void Sort(NqPaneNode *node, bool recursive) = 0;
  // A stable sort of the node's children with the listing order.
  virtual void SortChildren(NqPaneNode *node) = 0;
  virtual void SelectNode(NqPaneNode *node) = 0;
  virtual void RedrawItem(int row) = 0;
  virtual void UpdateChildPaths(NqPaneNode *node) = 0;
  // The whole grid window repainted (background erased).
  virtual void InvalidateAll() = 0;
  virtual void EnsureVisible(int row) = 0;
};

// Either pane, as the frame, the status-bar thread and the event processor reach it.
class NqDlgListViewBase {
 public:
  virtual ~NqDlgListViewBase() = default;
  virtual NqPaneNode *FindItemById(int itemId) = 0;
  // The node whose entry name equals the path.
  virtual NqPaneNode *FindItem(const std::wstring &path) = 0;
  virtual void SetNodeLabel(const std::wstring &label, int itemId) = 0;
  // Re-reads the node's contents from its source (the file system, or the engine).
  virtual void RefreshNodeById(int itemId) = 0;
  virtual void SetSizeText(NqPaneNode *node) = 0;
  virtual void SetDateText(NqPaneNode *node) = 0;
  virtual void SetTimeText(NqPaneNode *node) = 0;
  virtual NqPaneGrid *GetGrid() = 0;
  // The local pane: re-binds a renamed node to its file-system item.
  virtual void UpdateNode(NqPaneNode *) {}
  // The remote pane: removes every node.
  virtual void ClearNodes() {}
  // The remote pane: inserts a node under the parent (null: as a root) and gives it back; null
  // when a child of the parent already shows the same label (nothing is added then).
  virtual NqPaneNode *AddChildNode(NqPaneNode *, const NqNewNode &, int) { return nullptr; }
};
