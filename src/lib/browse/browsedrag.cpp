// Drag and drop between two shell browser controls: the source's records of the dragged item,
// rendered when the target asks, and the target's insertion of them.
#include <sys/stat.h>

#include <cstring>

#include "browse/browsectrl.h"
#include "platform/utf.h"
#include "util/trace.h"

using browse::ShellBrowseDragRecord;
using browse::ShellItemData;

namespace {

// Copies the label through a fixed buffer, so a text longer than the buffer arrives cut, with its
// terminator inside the 1024 bytes. An item the tree can't read gives an empty string.
std::string itemText(HWND tree, HTREEITEM item) {
  char buf[1024];
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  if (!TreeView_GetItem(tree, &it)) return {};
  return buf;
}

// An item the tree can't read falls back to image 0, which keeps it apart from the -1 that marks
// the end record of a block.
int itemImage(HWND tree, HTREEITEM item) {
  TVITEM it{};
  it.mask = TVIF_IMAGE;
  it.hItem = item;
  return TreeView_GetItem(tree, &it) ? it.iImage : 0;
}

}  // namespace

// ---- the source ---------------------------------------------------------------------------------

void CZelShellBrowseCtrl::BeginDrag(HTREEITEM item) {
  // The item is selected and remembered even when the control is not a drag source. m_draggedItem
  // has to be set before DoDragDrop, because OnRenderGlobalData reads it when the target asks for
  // the data during the drag.
  if (!m_tree || !item) return;
  m_draggedItem = item;
  TreeView_SelectItem(m_tree, item);
  if (!CanDragItem()) return;
  // The drag's loop runs the container's messages: a script may let go of the control meanwhile.
  plat::com::ComPtr<CZelShellBrowseCtrl> self(this);
  m_dropSource = plat::com::ComPtr<CZelDataSource>::adopt(new CZelDataSource(this));
  DWORD effect = DROPEFFECT_NONE;
  DoDragDrop(m_dropSource.get(), nullptr, DROPEFFECT_COPY, &effect);
  // Another holder of a reference can keep the data source alive past the drag. Once detached, it
  // answers DV_E_FORMATETC instead of reaching into this control.
  m_dropSource->Detach();
  m_dropSource.reset();
  if (m_tree) TreeView_SelectDropTarget(m_tree, nullptr);
}

// Appends the item and then its subtree, depth first, so a record always comes before its
// descendants. `groupFirst` is the index of the first record among the item's siblings and goes
// into `up`. For example, a dragged item at 0 with children A and B, where A has one child, gives
// A at 1, A's child at 2 and B at 3; then record 0 has child 1, and A has next 3 and child 2. On
// false, `out` is left partly filled.
bool CZelShellBrowseCtrl::BuildDragRecords(HTREEITEM item, int groupFirst, std::vector<ShellBrowseDragRecord> &out) {
  if (out.size() >= browse::kDragRefuseIndex) return false;
  // Kept as an index, not a reference, since the recursion grows the vector and may move its
  // records.
  const size_t self = out.size();
  ShellBrowseDragRecord rec;
  rec.text = browse::dragRecordText(plat::utf8ToUtf16(itemText(m_tree, item)));
  rec.image = itemImage(m_tree, item);
  rec.up = groupFirst;
  ShellItemData *data = ItemData(item);
  rec.itemRef = data ? data->token : 0;
  out.push_back(std::move(rec));
  // A dragged folder carries its whole subtree: what was never opened is filled now.
  if (!m_expandedOnce.count(item)) PopulateItem(item);
  // The first child, if there is one, lands exactly here, because the recursion appends at the
  // end.
  const int firstChild = static_cast<int>(out.size());
  int previous = -1;
  for (HTREEITEM c = TreeView_GetChild(m_tree, item); c; c = TreeView_GetNextSibling(m_tree, c)) {
    const int index = static_cast<int>(out.size());
    if (!BuildDragRecords(c, firstChild, out)) return false;
    // A sibling's index is known only after the whole subtree before it has been written, so the
    // link is filled in afterwards.
    if (previous >= 0) out[static_cast<size_t>(previous)].next = index;
    previous = index;
  }
  out[self].child = static_cast<int>(out.size()) > firstChild ? firstChild : -1;
  return true;
}

// Lays the block out as ancestors from the top down, the dragged subtree, the trailer, then the
// end record. A childless item with two ancestors takes 2 + 1 + 3 + 1 = 7 records. The walk in
// InsertDroppedItems starts at 0 and follows the links, and no link set here leads into the
// trailer.
bool CZelShellBrowseCtrl::BuildDragBlock(HTREEITEM dragged, std::vector<ShellBrowseDragRecord> &out) {
  out.clear();
  if (!m_tree || !dragged) return false;
  std::vector<HTREEITEM> ancestors;  // top-level item first
  for (HTREEITEM p = TreeView_GetParent(m_tree, dragged); p; p = TreeView_GetParent(m_tree, p))
    ancestors.insert(ancestors.begin(), p);
  const int d = static_cast<int>(ancestors.size());
  if (static_cast<size_t>(d) >= browse::kDragRefuseIndex) return false;
  for (int i = 0; i < d; ++i) {
    ShellBrowseDragRecord rec;
    rec.text = browse::dragRecordText(plat::utf8ToUtf16(itemText(m_tree, ancestors[static_cast<size_t>(i)])));
    rec.image = itemImage(m_tree, ancestors[static_cast<size_t>(i)]);
    ShellItemData *data = ItemData(ancestors[static_cast<size_t>(i)]);
    rec.itemRef = data ? data->token : 0;
    // Each ancestor links only to the one above and the one below; its siblings are not carried.
    // The last ancestor's child is `d`, the index where BuildDragRecords puts the dragged item.
    rec.up = i - 1;
    rec.next = -1;
    rec.child = i + 1;
    out.push_back(std::move(rec));
  }
  if (!BuildDragRecords(dragged, d, out)) return false;
  // The trailer: the texts and images of the dragged item and its ancestors, upwards.
  std::vector<HTREEITEM> upwards{dragged};
  upwards.insert(upwards.end(), ancestors.rbegin(), ancestors.rend());
  for (HTREEITEM i : upwards) {
    if (out.size() >= browse::kDragRefuseIndex) return false;
    ShellBrowseDragRecord rec;
    rec.text = browse::dragRecordText(plat::utf8ToUtf16(itemText(m_tree, i)));
    rec.image = itemImage(m_tree, i);
    out.push_back(std::move(rec));
  }
  if (out.size() >= browse::kDragRefuseIndex) return false;
  out.push_back(ShellBrowseDragRecord{});  // the end record: image -1
  return out.size() <= browse::kDragMaxRecords;
}

CZelDataSource::CZelDataSource(CZelShellBrowseCtrl *owner) : owner_(owner) {}

HRESULT CZelDataSource::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDataObject) {
    *ppv = static_cast<IDataObject *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZelDataSource::Release() {
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

HRESULT CZelDataSource::QueryGetData(UINT format) {
  return owner_ && format == owner_->ClipboardFormat() ? S_OK : DV_E_FORMATETC;
}

// On success the caller owns the block and must free it, as OnDrop does. Each call renders a new
// block from the tree as it stands at that moment.
HRESULT CZelDataSource::GetData(UINT format, HGLOBAL *out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
  return OnRenderGlobalData(out) ? S_OK : DV_E_FORMATETC;
}

bool CZelDataSource::OnRenderGlobalData(HGLOBAL *out) {
  std::vector<ShellBrowseDragRecord> records;
  if (!owner_ || !owner_->BuildDragBlock(owner_->DraggedItem(), records)) {
    TraceLog(TRACE_FAIL, "OnRenderGlobalData: the dragged item does not fit in %u records\n",
             static_cast<unsigned>(browse::kDragMaxRecords));
    return false;
  }
  std::vector<uint8_t> bytes = browse::encodeDragRecords(records);
  // The size matters to the receiver: OnDrop passes GlobalSize of this block to the decoder as the
  // length of the data.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes.size());
  void *p = block ? GlobalLock(block) : nullptr;
  if (!p) {
    if (block) GlobalFree(block);
    return false;
  }
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(block);
  *out = block;
  return true;
}

// ---- the target ---------------------------------------------------------------------------------

HRESULT CZelDropTarget::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDropTarget) {
    *ppv = static_cast<IDropTarget *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZelDropTarget::Release() {
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

HRESULT CZelDropTarget::DragEnter(IDataObject *, DWORD, POINT, DWORD *effect) {
  if (effect) *effect = DROPEFFECT_COPY;
  return S_OK;
}

HRESULT CZelDropTarget::DragOver(DWORD, POINT, DWORD *effect) {
  if (effect) *effect = DROPEFFECT_COPY;
  return S_OK;
}

HRESULT CZelDropTarget::OnDrop(IDataObject *data, DWORD *effect) {
  // Set first so that every early return reports that nothing was taken; the copy effect is set
  // only after the insertion.
  if (effect) *effect = DROPEFFECT_NONE;
  if (!owner_ || !data) return E_FAIL;
  HGLOBAL block = nullptr;
  if (FAILED(data->GetData(owner_->ClipboardFormat(), &block)) || !block) return E_FAIL;
  std::vector<ShellBrowseDragRecord> records;
  std::string why;
  const void *bytes = GlobalLock(block);
  // Decoding fills separate records, so the block can be unlocked and freed before the tree is
  // touched, whether or not decoding succeeded.
  bool ok = bytes && browse::decodeDragRecords(static_cast<const uint8_t *>(bytes), GlobalSize(block), records, &why);
  GlobalUnlock(block);
  GlobalFree(block);
  if (!ok) {
    TraceLog(TRACE_FAIL, "OnDrop: refused: %s\n", why.c_str());
    return E_FAIL;
  }
  // The item data references of another program's control name its memory, not this one's: a
  // token that happens to be live here would be some other item. Its items come as texts only.
  if (plat::fromAnotherProgram(data))
    for (ShellBrowseDragRecord &r : records) r.itemRef = 0;
  owner_->InsertDroppedItems(records, 0, nullptr);
  if (HWND tree = owner_->TreeWindow()) InvalidateRect(tree, nullptr, TRUE);
  if (effect) *effect = DROPEFFECT_COPY;
  return S_OK;
}

// Inserts the record at `index` and its next siblings, recursing into children. Normal mode
// rebuilds the hierarchy under `parent`; list mode ignores `parent` and adds file paths at the
// root.
void CZelShellBrowseCtrl::InsertDroppedItems(const std::vector<ShellBrowseDragRecord> &records, int index,
                                             HTREEITEM parent) {
  // Decoded records link forward only, so this walk ends; the depth is at most the block's size.
  const int end = static_cast<int>(records.size()) - 1;
  // The last record is the end record and is never inserted: with 7 records, `end` is 6 and the
  // walk stops at index 5 at the latest. A link of -1 also ends it.
  for (int i = index; i >= 0 && i < end; i = records[static_cast<size_t>(i)].next) {
    const ShellBrowseDragRecord &rec = records[static_cast<size_t>(i)];
    std::shared_ptr<ShellItemData> data = ShellItemData::fromToken(rec.itemRef);
    if (!m_listMode) {
      HTREEITEM item =
          InsertItem(parent, plat::utf16ToUtf8(rec.text), rec.image, rec.image, rec.child != -1, std::move(data));
      // Without an inserted item the children would have no parent to go under, so the whole
      // branch is skipped.
      if (item && rec.child != -1) InsertDroppedItems(records, rec.child, item);
    } else {
      // A record without item data has no path and adds nothing in list mode. Folders add no line
      // of their own either, but their children are still visited below.
      std::string path = data ? plat::shell::pathFromIdList(data->absolute).value_or(std::string()) : std::string();
      struct stat st{};
      if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        InsertItem(TVI_ROOT, path, rec.image, rec.image, false, std::move(data));
      if (rec.child != -1) InsertDroppedItems(records, rec.child, nullptr);
    }
  }
}
