// The two file panes of the main window: the local pane (left, the machine's own file system as
// the shell shows it) and the remote pane (right, the host of the current session). Each pane is
// a child window that holds a tree-list grid on its list view (control 1002), the grid's label
// editor and the grid callback that turns the grid's requests into queued engine operations.
//
// The frame, the status-bar thread and the event processor reach a pane through
// NqDlgListViewBase. The tree belongs to the window thread: every call that another thread makes
// (the event processor's) is carried out on the window thread while the caller waits, and a node
// the caller names is used only when it is still in the tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gridcb.h"
#include "listeditctrl.h"
#include "nqpackage.h"
#include "nqpanes.h"
#include "platform/changewatch.h"
#include "platform/shellfolder.h"
#include "platform/ui/window.h"
#include "supergrid.h"

// A node of either pane's grid: the grid's node with the face the event processor sees. Local
// nodes also remember the shell item they stand for.
class NqGridNode : public CSuperGridNode, public NqPaneNode {
 public:
  NqFileInfo &Entry() override { return file; }
  std::wstring GetLabel() const override { return item.GetText(); }
  void SetLabel(const std::wstring &label) override { item.SetText(label); }
  bool IsCollapsed() const override { return collapsed != 0; }
  void SetCollapsed(bool on) override { collapsed = on ? 1 : 0; }
  NqPaneNode *GetParent() const override;
  int GetRow() const override { return row; }

  std::shared_ptr<plat::shell::Folder> folder;  // the folder the item was listed from
  plat::shell::ItemId relative;
  plat::shell::IdList absolute;
};

NqGridNode *asGridNode(CSuperGridNode *n);
NqGridNode *asGridNode(NqPaneNode *n);

// Column texts of a remote entry (also used for properties): the size in decimal, MM/DD/YYYY
// from MMDDYYYY, and the 12-hour time from HHMMSS. Empty when the record's text is malformed.
std::wstring sizeColumnText(int64_t size);
std::wstring dateColumnText(const std::string &mmddyyyy);
std::wstring timeColumnText(const std::string &hhmmss);

// The properties dialogs' texts of a record: "1 Jan, 1980" from MMDDYYYY and "13:05:09" from
// HHMMSS; empty when the text is malformed (or names no month).
std::wstring propertiesDateText(const std::string &mmddyyyy);
std::wstring propertiesTimeText(const std::string &hhmmss);
// Shows the properties of one record: the UNIX dialog for a host's entry, the other one for a
// local item.
void showFileProperties(const NqFileInfo &record);

// The transfer-list block that Copy puts on the clipboard in the "Orvex" format, and its reader
// (false for a block that is not well formed: no mark, or no terminating empty path).
std::vector<uint16_t> clipboardTransferList(bool fromLocal, const std::vector<std::wstring> &paths);
bool readClipboardTransferList(const uint16_t *data, size_t count, bool &fromLocal,
                               std::vector<std::wstring> &paths);
constexpr const char *kClipboardFormatName = "Orvex";

class NqDlgListViewPane;

// What the two grids share: the grid's pure operations handed to the pane's callback, and the
// event processor's face (NqPaneGrid), each call carried out on the window thread.
class NqSuperGridPane : public CSuperGridCtrl, public NqPaneGrid {
 public:
  explicit NqSuperGridPane(NqDlgListViewPane &pane) : pane_(pane) {}
  void SetCallback(NqSG_CallbackBase *callback) { callback_ = callback; }
  NqSG_CallbackBase *GetCallback() const { return callback_; }
  // Whether the node is in this grid's forest now.
  bool Contains(const CSuperGridNode *n) const;

  using CSuperGridCtrl::Collapse;
  using CSuperGridCtrl::DeleteNode;
  using CSuperGridCtrl::Expand;
  using CSuperGridCtrl::SelectNode;
  using CSuperGridCtrl::Sort;

  // CSuperGridCtrl
  void TransferNode(CSuperGridNode *source, CSuperGridNode *target) override;
  void SynchronizeNode(CSuperGridNode *source, CSuperGridNode *target) override;
  void CopyNode(CSuperGridNode *source, CSuperGridNode *target) override;
  void MarkTransaction() override;
  void StartProgress() override;
  void SetProgress(uint32_t low, uint32_t high, int force) override;
  bool IsOperationPending(uint32_t id) override;
  void DeleteSelection() override;
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result) override;

  // NqPaneGrid
  int GetRowCount() override;
  void DeleteNode(NqPaneNode *node, int row) override;
  void Expand(NqPaneNode *node, int row) override;
  void Collapse(NqPaneNode *node) override;
  void RefreshNode(NqPaneNode *node) override;
  void Resort() override;
  void Sort(NqPaneNode *node, bool recursive) override;
  void SortChildren(NqPaneNode *node) override;
  void SelectNode(NqPaneNode *node) override;
  void RedrawItem(int row) override;
  void UpdateChildPaths(NqPaneNode *node) override;
  void InvalidateAll() override;
  void EnsureVisible(int row) override;

 protected:
  // The node when it is still one of this grid's; null otherwise.
  CSuperGridNode *live(NqPaneNode *node) const;
  NqDlgListViewPane &pane_;
  NqSG_CallbackBase *callback_ = nullptr;
};

class NqSuperGridLocal : public NqSuperGridPane {
 public:
  using NqSuperGridPane::NqSuperGridPane;
  bool OnBeforeExpand(CSuperGridNode *n, int row) override;
  void OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited) override;
  void AddLocalWidth(POINT &pt) override;
  void SubtractLocalWidth(POINT &pt) override;
  bool IsLocal() override { return true; }
};

class NqSuperGridRemote : public NqSuperGridPane {
 public:
  using NqSuperGridPane::NqSuperGridPane;
  bool OnBeforeExpand(CSuperGridNode *n, int row) override;
  void OnUpdateListViewItem(CSuperGridNode *n, const LVITEM &edited) override;
  void AddLocalWidth(POINT &pt) override;
  void SubtractLocalWidth(POINT &pt) override;
  bool IsLocal() override { return false; }
  // After a directory rename: the descendants' paths follow the directory's new path.
  void RewriteChildPaths(CSuperGridNode *n);
};

// What both panes have in common: the window with its list view and editor, the package, the
// partner pane, the node walks and the column texts.
class NqDlgListViewPane : public NqDlgListViewBase, public plat::WindowHandler {
 public:
  ~NqDlgListViewPane() override;
  // The pane window as a child of the parent (hidden until the splitter shows it); null on failure.
  HWND Create(HWND parent);
  HWND GetPaneWindow() const { return hwnd_; }
  virtual NqSuperGridPane &Grid() = 0;
  NqPaneGrid *GetGrid() override { return &Grid(); }

  void SetPartner(NqDlgListViewPane *partner);
  NqDlgListViewPane *GetPartner() const { return partner_; }
  // The package that serves the pane: kept by a weak reference, so a package the event
  // processor has removed is never reached through the pane.
  void SetPackage(const std::shared_ptr<NqFileXferObjPackage> &package);
  std::shared_ptr<NqFileXferObjPackage> GetPackage() const { return package_.lock(); }
  virtual void ApplyPackage() = 0;

  bool HasFocus() const;
  CSuperGridNode *GetNodeAt(int row) const { return const_cast<NqDlgListViewPane *>(this)->Grid().GetNodeAtRow(row); }
  // Mode 0: the node of the selection mark; mode 1: the next selected row after the cursor.
  CSuperGridNode *GetSelectedNode(int mode);
  // The path a node stands for (empty for none).
  virtual std::wstring GetNodePath(CSuperGridNode *n) = 0;
  virtual bool IsNodePath(CSuperGridNode *n, const std::wstring &path) = 0;
  // Relists the node's folder from its source (window thread).
  virtual void RefreshGridNode(CSuperGridNode *n) = 0;
  bool ChildLabelExists(CSuperGridNode *parent, const std::wstring &label);
  void RefreshSelected();
  // The properties of the one selected row; nothing unless exactly one row is selected.
  void ShowSelectedProperties();
  // Renaming the selected row in place, unless a transfer holds it.
  void RenameSelected();
  // What a pane's context menu over a row offers besides what every row gets.
  struct ContextItems {
    bool paste = false;  // Paste (a folder, the clipboard holding the partner's or our own list)
    UINT synchronize = 0;  // the Synchronize command offered with it; 0 for none
    bool rename = false;
  };
  // The context menu over `clicked`: Open for a file, Refresh and New Folder for a folder, Copy,
  // the items asked for, Delete below the top row, Properties.
  static HMENU ContextMenu(const CSuperGridNode *clicked, const ContextItems &items);
  // The partner's entries of the clipboard list transferred (or synchronised) into the folder
  // target, with the progress over their whole size; stopWhenBusy: no more once a transfer holds
  // the target's row.
  void TransferFromPartner(const std::vector<std::wstring> &paths, CSuperGridNode *target, bool synchronize,
                           bool stopWhenBusy);
  bool PreTranslateMessage(MSG *msg);

  // NqDlgListViewBase
  NqPaneNode *FindItemById(int itemId) override;
  NqPaneNode *FindItem(const std::wstring &path) override;
  void SetNodeLabel(const std::wstring &label, int itemId) override;
  void RefreshNodeById(int itemId) override;
  void SetSizeText(NqPaneNode *node) override;
  void SetDateText(NqPaneNode *node) override;
  void SetTimeText(NqPaneNode *node) override;

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual void OnInitPane() = 0;
  virtual void OnContextMenu() = 0;
  // A message of the pane's own; true when handled.
  virtual bool OnPaneMessage(UINT, WPARAM, LPARAM) { return false; }
  virtual int RightMargin() const { return 0; }
  // Opens the label editor on a row that may be renamed.
  virtual void BeginRename(int row) = 0;
  // The node under the mouse cursor, whose screen place is left in `screen`; null for none.
  CSuperGridNode *NodeUnderCursor(POINT &screen);
  // The properties of every selected row that no transfer holds.
  void ShowPropertiesOfSelection();
  // ContextMenu shown at the screen place pt: the command chosen, 0 for none.
  UINT TrackContextMenu(const CSuperGridNode *clicked, POINT pt, const ContextItems &items);
  // The rows of the selection from the lowest upwards.
  std::vector<int> SelectedRowsUpwards() const;
  void CopySelection(bool fromLocal);
  bool ReadClipboard(bool &fromLocal, std::vector<std::wstring> &paths);
  // Runs f on the window thread (at once there), the caller waiting.
  void OnWindowThread(const std::function<void()> &f);
  CSuperGridNode *findRow(const std::function<bool(CSuperGridNode *)> &match);

  HWND hwnd_ = nullptr;
  HWND view_ = nullptr;
  CListEditCtrl editor_;
  NqDlgListViewPane *partner_ = nullptr;
  std::weak_ptr<NqFileXferObjPackage> package_;
  int selectionCursor_ = 0;
  UINT clipboardFormat_ = 0;
};

// The local pane's change notices: posted to the pane window, wParam the serial the pane's change
// watch takes the change by, lParam the event.
constexpr UINT WM_PANE_SHELL_NOTIFY = WM_USER + 2;
// Renamed, created, deleted items and folders, media and drives, updated folders and items and
// images, and changed associations.
constexpr long kPaneShellEvents = 0x0802B1FF;

class NqDlgListViewLocal : public NqDlgListViewPane {
 public:
  NqDlgListViewLocal();
  ~NqDlgListViewLocal() override;
  NqSuperGridPane &Grid() override { return grid_; }
  NqSG_CallbackLocal &Callback() { return callback_; }
  void ApplyPackage() override;
  void SetPartnerPackage(const std::shared_ptr<NqFileXferObjPackage> &package);

  // The tree from the shell: the desktop's items with the computer's file systems beneath it.
  void Populate();
  // Lists the node's folder into it (new rows shown or hidden); children kept when still there.
  void RelistNode(CSuperGridNode *n, bool show);
  void RefreshGridNode(CSuperGridNode *n) override;
  std::wstring GetNodePath(CSuperGridNode *n) override;
  bool IsNodePath(CSuperGridNode *n, const std::wstring &path) override;
  void UpdateNode(NqPaneNode *node) override;
  // Creates "New Folder" (or "New Folder N") in the node's folder and starts renaming it.
  void NewFolder(CSuperGridNode *n);
  void BeginRename(int row) override;
  // A change another program made in a folder the pane has listed (window thread).
  void OnShellChange(const plat::shell::Change &change);
  // The folders the pane follows; null before the pane is created or without change notices.
  plat::shell::ChangeWatch *GetChangeWatch() const { return watch_.get(); }

 protected:
  void OnInitPane() override;
  void OnContextMenu() override;
  bool OnPaneMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Every node of the tree, shown or not, whose item has the path.
  std::vector<NqGridNode *> nodesWithPath(const std::wstring &path);
  void removeNode(NqGridNode *n);
  void listFolder(const std::shared_ptr<plat::shell::Folder> &folder, CSuperGridNode *parent, bool show);
  NqGridNode *makeNode(const std::shared_ptr<plat::shell::Folder> &folder, const plat::shell::ItemId &id);
  void runCommand(UINT command, CSuperGridNode *clicked);

  NqSuperGridLocal grid_{*this};
  NqSG_CallbackLocal callback_;
  std::unique_ptr<plat::shell::ChangeWatch> watch_;
};

class NqDlgListViewRemote : public NqDlgListViewPane {
 public:
  NqDlgListViewRemote();
  NqSuperGridPane &Grid() override { return grid_; }
  NqSG_CallbackRemote &Callback() { return callback_; }
  void ApplyPackage() override;

  // One root for the path, listed at once.
  void SetRootDirectory(const std::wstring &path);
  // Lists the node's directory through the engine and waits for it.
  void RefreshGridNode(CSuperGridNode *n) override;
  std::wstring GetNodePath(CSuperGridNode *n) override;
  bool IsNodePath(CSuperGridNode *n, const std::wstring &path) override;
  void ClearNodes() override;
  NqPaneNode *AddChildNode(NqPaneNode *parent, const NqNewNode &node, int show) override;
  // Makes "New Folder" (or "New Folder N") under the node and starts renaming it. The engine is
  // waited for on the window thread, which goes on serving its messages meanwhile.
  void CreateDirectory(CSuperGridNode *n);
  void BeginRename(int row) override;
  // Waits for the engine's answer to a synchronous request, serving the window's messages
  // meanwhile; false when the package went or the bound passed first.
  bool WaitForEngine(const plat::ipc::Event &event, const std::shared_ptr<NqFileXferObjPackage> &package);
  static constexpr int kEngineWaitMs = 120000;

 protected:
  void OnInitPane() override;
  void OnContextMenu() override;
  int RightMargin() const override { return 4; }

 private:
  void runCommand(UINT command, CSuperGridNode *clicked);
  NqGridNode *insertEntry(CSuperGridNode *parent, const NqFileInfo &entry, const std::wstring &name, bool show);

  NqSuperGridRemote grid_{*this};
  NqSG_CallbackRemote callback_;
};

// The pane's window class ids.
constexpr int kPaneEditId = 2820;
