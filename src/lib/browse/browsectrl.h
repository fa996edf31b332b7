// The shell browser control: a tree view of the shell namespace from the desktop down, that a
// script fills, lets the user expand, and walks for the paths of the files in it. Two controls
// work as a pair: a drag source whose folders and files the user drags out, and a drop target
// that collects them (as the same hierarchy, or in list mode as a flat list of file paths).
// Everything runs on the container's thread; the control fires no events.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browse/dragrecords.h"
#include "browse/itemdata.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/treeview.h"

// The member and event tables of _DZelShellBrowse and _DZelShellBrowseEvents.
const plat::ctl::DispatchTable &ZelShellBrowseMemberTable();
const plat::ctl::DispatchTable &ZelShellBrowseEventTable();

class CZelShellBrowseCtrl;

// Offers the dragged item under "ZelBrowseControl" and renders it when the target asks.
class CZelDataSource final : public IDataObject {
 public:
  explicit CZelDataSource(CZelShellBrowseCtrl *owner);
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;
  HRESULT GetData(UINT format, HGLOBAL *out) override;
  HRESULT QueryGetData(UINT format) override;
  // Renders the records into a fixed block of exactly their size; false when the drag is too big.
  bool OnRenderGlobalData(HGLOBAL *out);
  // The owner is going: nothing more is rendered.
  void Detach() { owner_ = nullptr; }

 private:
  ~CZelDataSource() = default;
  plat::com::RefCount ref_;
  CZelShellBrowseCtrl *owner_;
};

// Takes drops of "ZelBrowseControl" into the owning control.
class CZelDropTarget final : public IDropTarget {
 public:
  explicit CZelDropTarget(CZelShellBrowseCtrl *owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;
  HRESULT DragEnter(IDataObject *data, DWORD keys, POINT pt, DWORD *effect) override;
  HRESULT DragOver(DWORD keys, POINT pt, DWORD *effect) override;
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject *data, DWORD, POINT, DWORD *effect) override { return OnDrop(data, effect); }
  HRESULT OnDrop(IDataObject *data, DWORD *effect);
  void Detach() { owner_ = nullptr; }

 private:
  ~CZelDropTarget() = default;
  plat::com::RefCount ref_;
  CZelShellBrowseCtrl *owner_;
};

class CZelShellBrowseCtrl final : public plat::ctl::Control {
 public:
  enum DragMode { kDragNone = 0, kDropTarget = 1, kDragSource = 2 };

  CZelShellBrowseCtrl();

  // The automation members.
  BOOL GetListMode() const { return m_listMode; }
  void SetListMode(BOOL on);
  void BecomeDropTarget();
  void BecomeDragSource();
  void FillTree() { RefillTree(); }
  std::string GetFirstFile();
  std::string GetNextFile();
  void SetTraceRoute(LONG route);
  void SetTraceMask(LONG mask);
  void SetTraceFilename(const std::string &name);
  void AboutBox();

  // Reflected notifications of the tree; the result goes back to the tree.
  virtual LRESULT OnChildNotify(NMHDR *hdr);
  virtual bool CanDragItem() const { return (m_dragMode & kDragSource) != 0; }
  virtual void SetDragMode(int mode) { m_dragMode = mode; }

  int DragMode() const { return m_dragMode; }
  HTREEITEM DraggedItem() const { return m_draggedItem; }
  IDropTarget *DropTarget() const { return m_dropTarget.get(); }
  HWND TreeWindow() const { return m_tree; }
  UINT ClipboardFormat() const { return m_format; }

  // The walk of GetFirstFile and GetNextFile: the file-system path of an item's id list, and
  // whether the item is a file (its path exists and is not a directory).
  std::string GetItemPath(HTREEITEM item) const;
  bool IsFileItem(HTREEITEM item) const;

  // Drag and drop: the records of the dragged item (false when they would not fit in a block),
  // and the insertion of decoded records at `index` and its next siblings under `parent`.
  bool BuildDragBlock(HTREEITEM dragged, std::vector<browse::ShellBrowseDragRecord> &out);
  void InsertDroppedItems(const std::vector<browse::ShellBrowseDragRecord> &records, int index, HTREEITEM parent);
  // Starts the drag of an item (what the begin-drag notification does).
  void BeginDrag(HTREEITEM item);
  // Fills a never-expanded folder item (once).
  void PopulateItem(HTREEITEM item);
  // The data of a tree item, null for none.
  browse::ShellItemData *ItemData(HTREEITEM item) const;

 protected:
  ~CZelShellBrowseCtrl() override;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void EnsureTree();
  void RefillTree();
  void FillFolder(const std::shared_ptr<plat::shell::Folder> &folder, const plat::shell::IdList &parentIds,
                  HTREEITEM parent);
  void SortChildren(HTREEITEM parent);
  HTREEITEM FindNextFileItem(HTREEITEM after);
  HTREEITEM InsertItem(HTREEITEM parent, const std::string &text, int image, int selImage, bool button,
                       std::shared_ptr<browse::ShellItemData> data);
  bool BuildDragRecords(HTREEITEM item, int groupFirst, std::vector<browse::ShellBrowseDragRecord> &out);
  void ShowContextMenu(HTREEITEM item);
  void ReleaseItem(HTREEITEM item, LPARAM param);
  void RegisterAsDropTarget();

  BOOL m_listMode = FALSE;
  int m_dragMode = kDragNone;
  HTREEITEM m_draggedItem = nullptr;
  HTREEITEM m_cursor = nullptr;
  HWND m_tree = nullptr;
  UINT m_format = 0;
  bool m_registered = false;
  plat::com::ComPtr<CZelDropTarget> m_dropTarget;
  plat::com::ComPtr<CZelDataSource> m_dropSource;
  // The item data the tree items hold, by the address each item carries as its parameter.
  struct Held {
    std::shared_ptr<browse::ShellItemData> data;
    int items = 0;
  };
  std::unordered_map<const browse::ShellItemData *, Held> m_held;
  std::unordered_set<HTREEITEM> m_expandedOnce;
};

// The control's property page: dialog 200 with the caption "General" and no fields.
class CZelShellBrowsePropPage final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;
  UINT DialogId() const;
  std::string Caption() const;

 private:
  ~CZelShellBrowsePropPage() = default;
  plat::com::RefCount ref_;
};
