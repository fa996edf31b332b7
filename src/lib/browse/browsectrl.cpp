/*
 * Runs a control that shows the desktop's folders in a tree view and takes part in drag and drop
 * as source, target or both. Calls by member id arrive in invokeMember, window messages in
 * onMessage, and the tree's notices go on to OnChildNotify. Folders are read level by level:
 * RefillTree loads the top, and PopulateItem adds children when an item is first expanded. The
 * data behind the items is owned by m_held, which InsertItem fills and ReleaseItem empties.
 * GetFirstFile and GetNextFile walk the items loaded so far, with m_cursor as their shared
 * position.
 */
#include "browse/browsectrl.h"

#include <sys/stat.h>

#include <cstdio>

#include "browse/browsemodule.h"
#include "platform/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/shellicons.h"
#include "platform/utf.h"
#include "util/trace.h"

using browse::ShellBrowseDragRecord;
using browse::ShellItemData;
using plat::ctl::DispMember;
using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;
using plat::shell::Folder;

namespace {

constexpr const char *kClipboardFormatName = "ZelBrowseControl";
// These bits draw the lines and expand buttons. List mode is the same tree without them.
constexpr DWORD kTreeButtons = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
constexpr int kTreeId = 100;
// A display name longer than this is cut (as the tree item texts of the shell are).
constexpr size_t kDisplayNameMax = 255;

// Each of these lists declares one argument, the args[0] that invokeMember reads for the member.
constexpr DispParam kRouteParams[] = {{"iRoute", VT_I4}};
constexpr DispParam kMaskParams[] = {{"iMask", VT_I4}};
constexpr DispParam kFileParams[] = {{"lpszNewValue", VT_BSTR}};

// The first column is the number invokeMember switches on, so a new member needs a row here and a
// case there. -552 is the standard dispatch id of an about box.
constexpr DispMember kMembers[] = {
    {1, "ListMode", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {2, "BecomeDropTarget", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {3, "BecomeDragSource", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {4, "FillTree", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {5, "GetFirstFile", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {6, "GetNextFile", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {7, "SetTraceRoute", MemberKind::Method, VT_EMPTY, PropForm::None, kRouteParams},
    {8, "SetTraceMask", MemberKind::Method, VT_EMPTY, PropForm::None, kMaskParams},
    {9, "SetTraceFilename", MemberKind::Method, VT_EMPTY, PropForm::None, kFileParams},
    {-552, "AboutBox", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
};

// Cuts a UTF-8 text to at most `max` characters.
std::string cutCharacters(const std::string &text, size_t max) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on a
  // character boundary. With "añb" and a limit of 2, the counter reaches 2 at the "b", byte 3, and
  // the first three bytes are returned.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return text.substr(0, i);
  }
  return text;
}

// Sort callback for siblings. They come from the same folder, so the first item's parent folder
// can compare both relative ids.
int compareItems(LPARAM a, LPARAM b, LPARAM) {
  auto *da = reinterpret_cast<const ShellItemData *>(a);
  auto *db = reinterpret_cast<const ShellItemData *>(b);
  // Items without data (none come from a fill) count as equal.
  if (!da || !db || !da->parentFolder) return 0;
  // The order is in the low 16 bits, read as a signed number: 0xFFFF becomes -1, so the first item
  // sorts before the second.
  return static_cast<SHORT>(da->parentFolder->compare(da->relative, db->relative) & 0xFFFF);
}

// TRUE on WM_INITDIALOG leaves the initial focus to the dialog manager. The id of the button
// becomes the dialog's result.
INT_PTR aboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// Dialog 1, the about box.
std::vector<uint8_t> aboutTemplate() {
  plat::dlg::Template t;
  // DS_SETFONT announces that the template carries a font, so pointSize and face below have to be
  // set along with it.
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | 0x80 /* DS_MODALFRAME */ | 0x40 /* DS_SETFONT */;
  t.cx = 217;
  t.cy = 55;
  t.title = "About ZelShellBrowse Control";
  t.pointSize = 8;
  t.face = "MS Sans Serif";
  auto item = [](DWORD style, short x, short y, short cx, short cy, DWORD id, WORD cls, const char *text) {
    plat::dlg::Item i;
    i.style = WS_CHILD | WS_VISIBLE | style;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.id = id;
    // The window class is given by number instead of name: in dialog templates 0x0080 is a button
    // and 0x0082 a static control.
    i.cls.present = i.cls.ordinal = true;
    i.cls.ord = cls;
    i.text.present = true;
    i.text.text = text;
    return i;
  };
  t.items.push_back(item(SS_ICON, 10, 10, 20, 20, 0xFFFF, 0x0082, ""));
  t.items.push_back(item(SS_LEFT | SS_NOPREFIX, 40, 10, 119, 8, 0xFFFF, 0x0082, "ZelShellBrowse Control, Version 1.0"));
  t.items.push_back(item(BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 176, 7, 32, 14, IDOK, 0x0080, "OK"));
  return plat::dlg::writeTemplate(t);
}

// Links are followed, and whatever exists without being a directory counts as a file. An empty
// path or a failed stat gives false.
bool fileAt(const std::string &path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

const plat::ctl::DispatchTable &ZelShellBrowseMemberTable() {
  static const plat::ctl::DispatchTable t{kMembers};
  return t;
}

// The table is empty: the control declares no events.
const plat::ctl::DispatchTable &ZelShellBrowseEventTable() {
  static const plat::ctl::DispatchTable t{std::span<const DispMember>{}};
  return t;
}

// The drop target exists from the start but is registered with the system only once there is a
// window, in RegisterAsDropTarget.
CZelShellBrowseCtrl::CZelShellBrowseCtrl() : Control(ZelShellBrowseMemberTable(), ZelShellBrowseEventTable()) {
  m_format = RegisterClipboardFormat(kClipboardFormatName);
  m_dropTarget = plat::com::ComPtr<CZelDropTarget>::adopt(new CZelDropTarget(this));
}

// Both drag objects were tied to this control and are detached first, as a reference held
// elsewhere could keep them alive longer. The window is destroyed here because its closing
// messages still need this class's onMessage and members.
CZelShellBrowseCtrl::~CZelShellBrowseCtrl() {
  if (m_dropTarget) m_dropTarget->Detach();
  if (m_dropSource) m_dropSource->Detach();
  destroyControlWindow();
}

HRESULT CZelShellBrowseCtrl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  switch (m.id) {
    case 1:
      // ListMode is the one property: a put stores the argument and leaves the result untouched,
      // and other access reads the value.
      if (flags & DISPATCH_PROPERTYPUT)
        SetListMode(args[0].asBool());
      else
        result = Variant::fromBool(m_listMode);
      return S_OK;
    case 2: BecomeDropTarget(); return S_OK;
    case 3: BecomeDragSource(); return S_OK;
    case 4: FillTree(); return S_OK;
    case 5: result = Variant::fromText(GetFirstFile()); return S_OK;
    case 6: result = Variant::fromText(GetNextFile()); return S_OK;
    case 7: SetTraceRoute(args[0].asLong()); return S_OK;
    case 8: SetTraceMask(args[0].asLong()); return S_OK;
    case 9: SetTraceFilename(args[0].asText()); return S_OK;
    case -552: AboutBox(); return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- the window ---------------------------------------------------------------------------------

void CZelShellBrowseCtrl::EnsureTree() {
  // Does nothing when the tree exists or the window does not, so it can be called at any time. A
  // drag mode chosen before the window was created takes effect below, with the icons and the
  // registration.
  if (m_tree || !hwnd()) return;
  RECT r{};
  GetClientRect(hwnd(), &r);
  DWORD style = WS_CHILD | WS_VISIBLE | TVS_SHOWSELALWAYS | (m_listMode ? 0 : kTreeButtons);
  m_tree = CreateWindowEx(WS_EX_CLIENTEDGE, WC_TREEVIEW, "", style, 0, 0, r.right, r.bottom, hwnd(), nullptr);
  if (m_tree) SetWindowLongPtr(m_tree, GWLP_ID, kTreeId);
  if (m_dragMode != kDragNone) TreeView_SetImageList(m_tree, plat::systemSmallIcons(), TVSIL_NORMAL);
  if (m_dragMode & kDropTarget) RegisterAsDropTarget();
}

void CZelShellBrowseCtrl::RegisterAsDropTarget() {
  // A second call keeps the one registration.
  if (m_registered || !hwnd()) return;
  // The flag is set only on success, so a failed attempt can be repeated and WM_DESTROY revokes
  // only what was registered.
  m_registered = RegisterDragDrop(hwnd(), m_dropTarget.get()) == S_OK;
}

LRESULT CZelShellBrowseCtrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: EnsureTree(); return 0;
    case WM_SIZE:
      if (m_tree) MoveWindow(m_tree, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    // Focus is handed to the tree, so that keys such as Delete reach it.
    case WM_SETFOCUS:
      if (m_tree) SetFocus(m_tree);
      return 0;
    case WM_NOTIFY: {
      auto *hdr = reinterpret_cast<NMHDR *>(lParam);
      if (hdr && hdr->hwndFrom == m_tree) return OnChildNotify(hdr);
      return 0;
    }
    case WM_DESTROY:
      if (m_registered) RevokeDragDrop(hwnd());
      m_registered = false;
      if (m_tree) {
        // The items' data goes with the tree (the notices come here while the window lives).
        TreeView_DeleteAllItems(m_tree);
        // Must follow the deletion: WM_NOTIFY accepts notices only from m_tree, so clearing it
        // earlier would drop the delete notices and leave the item data in m_held.
        m_tree = nullptr;
      }
      return 0;
    default: return DefWindowProc(hwnd(), msg, wParam, lParam);
  }
}

void CZelShellBrowseCtrl::SetListMode(BOOL on) {
  // The value is kept even without a tree; EnsureTree reads it when it chooses the style.
  m_listMode = on ? TRUE : FALSE;
  if (!m_tree) return;
  LONG_PTR style = GetWindowLongPtr(m_tree, GWL_STYLE);
  style = m_listMode ? (style & ~static_cast<LONG_PTR>(kTreeButtons)) : (style | kTreeButtons);
  SetWindowLongPtr(m_tree, GWL_STYLE, style);
  InvalidateRect(m_tree, nullptr, TRUE);
}

// Registration and icons are repeated after EnsureTree because that returns early when the tree
// already exists. RegisterAsDropTarget guards itself against a second registration.
void CZelShellBrowseCtrl::BecomeDropTarget() {
  SetDragMode(kDropTarget);
  EnsureTree();
  RegisterAsDropTarget();
  if (m_tree) TreeView_SetImageList(m_tree, plat::systemSmallIcons(), TVSIL_NORMAL);
}

void CZelShellBrowseCtrl::BecomeDragSource() {
  SetDragMode(kDragSource);
  EnsureTree();
  if (m_tree) TreeView_SetImageList(m_tree, plat::systemSmallIcons(), TVSIL_NORMAL);
  // Reloads from the desktop, so items that were in the tree before are discarded.
  RefillTree();
}

void CZelShellBrowseCtrl::SetTraceRoute(LONG route) { TraceSetRoute(route); }
void CZelShellBrowseCtrl::SetTraceMask(LONG mask) { TraceSetMask(mask); }
// The name is kept as given (UTF-8): a code-page round trip would lose what it cannot hold.
void CZelShellBrowseCtrl::SetTraceFilename(const std::string &name) { TraceSetFile(name.c_str()); }

void CZelShellBrowseCtrl::AboutBox() {
  // The dialog is modal, so this local template stays alive for as long as it is in use.
  std::vector<uint8_t> t = aboutTemplate();
  plat::dlg::dialogBox(nullptr, t.data(), t.size(), hwnd(), aboutProc, 0);
}

// ---- items --------------------------------------------------------------------------------------

ShellItemData *CZelShellBrowseCtrl::ItemData(HTREEITEM item) const {
  // The pointer returned belongs to m_held and is valid only until the last item that uses it is
  // deleted. An item with other data, or none, gives null.
  if (!m_tree || !item) return nullptr;
  TVITEM it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  if (!TreeView_GetItem(m_tree, &it)) return nullptr;
  auto *data = reinterpret_cast<ShellItemData *>(it.lParam);
  // Only data this control holds is trusted as such.
  return m_held.count(data) ? data : nullptr;
}

HTREEITEM CZelShellBrowseCtrl::InsertItem(HTREEITEM parent, const std::string &text, int image, int selImage,
                                          bool button, std::shared_ptr<ShellItemData> data) {
  if (!m_tree) return nullptr;
  TVINSERTSTRUCT is{parent ? parent : TVI_ROOT, TVI_LAST, {}};
  is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
  is.item.pszText = const_cast<char *>(text.c_str());
  is.item.iImage = image;
  is.item.iSelectedImage = selImage;
  // Shows an expand button before any child has been inserted; the children come later from
  // PopulateItem.
  is.item.cChildren = button ? 1 : 0;
  is.item.lParam = reinterpret_cast<LPARAM>(data.get());
  HTREEITEM item = TreeView_InsertItem(m_tree, &is);
  // Data is counted only after a successful insertion, since only then will a delete notice
  // release it. The count allows several items to share one data object.
  if (item && data) {
    Held &h = m_held[data.get()];
    h.data = std::move(data);
    ++h.items;
  }
  return item;
}

void CZelShellBrowseCtrl::ReleaseItem(HTREEITEM item, LPARAM param) {
  // The tree may reuse a freed handle. If the old one stayed in the set, PopulateItem would take a
  // new item for one already filled.
  m_expandedOnce.erase(item);
  if (item == m_draggedItem) m_draggedItem = nullptr;
  auto it = m_held.find(reinterpret_cast<const ShellItemData *>(param));
  if (it == m_held.end()) return;
  // With two items on the same data, the first deletion leaves a count of 1 and keeps it; the
  // second frees it.
  if (--it->second.items <= 0) m_held.erase(it);
}

void CZelShellBrowseCtrl::FillFolder(const std::shared_ptr<Folder> &folder, const plat::shell::IdList &parentIds,
                                     HTREEITEM parent) {
  std::vector<plat::shell::ItemId> ids;
  // A folder that cannot be read gets no children.
  if (!folder || !folder->enumerate(ids)) return;
  for (const plat::shell::ItemId &id : ids) {
    unsigned attrs = folder->attributes(id);
    // Entries that are neither in the file system nor folders are left out.
    if (!(attrs & (plat::shell::kAttrFileSystem | plat::shell::kAttrFolder))) continue;
    plat::shell::IdList abs = parentIds;
    abs.push_back(id);
    bool button = attrs & plat::shell::kAttrHasSubfolder;
    // A folder without subfolders may still hold files. It is opened and asked for at most one
    // entry, which is enough to decide on the button without reading everything.
    if (!button && (attrs & plat::shell::kAttrFolder)) {
      std::vector<plat::shell::ItemId> one;
      std::shared_ptr<Folder> sub = folder->bind(id);
      button = sub && sub->enumerate(one, 1) && !one.empty();
    }
    int image = plat::shell::iconIndex(abs, false);
    int open = plat::shell::iconIndex(abs, true);
    std::string text = cutCharacters(folder->displayName(id), kDisplayNameMax);
    // The id list is moved away here, so the icon lookups that need it have to come before.
    InsertItem(parent, text, image, open, button, ShellItemData::make(folder, id, std::move(abs)));
  }
}

// Sorts a single level; deeper levels are sorted when they are filled.
void CZelShellBrowseCtrl::SortChildren(HTREEITEM parent) {
  if (!m_tree) return;
  TVSORTCB cb{parent ? parent : TVI_ROOT, compareItems, 0};
  TreeView_SortChildrenCB(m_tree, &cb);
}

void CZelShellBrowseCtrl::RefillTree() {
  EnsureTree();
  if (!m_tree) return;
  std::shared_ptr<Folder> desktop = Folder::desktop();
  // Each deleted item comes back as a delete notice, which releases its data and clears its mark
  // in m_expandedOnce. The cursor is reset next because its item is gone.
  TreeView_DeleteAllItems(m_tree);
  m_cursor = nullptr;
  FillFolder(desktop, {}, TVI_ROOT);
  SortChildren(TVI_ROOT);
  // In drag source mode this first expansion raises TVN_ITEMEXPANDING, and PopulateItem then loads
  // the children.
  if (HTREEITEM first = TreeView_GetRoot(m_tree)) TreeView_Expand(m_tree, first, TVE_EXPAND);
}

void CZelShellBrowseCtrl::PopulateItem(HTREEITEM item) {
  if (!item || m_expandedOnce.count(item)) return;
  ShellItemData *data = ItemData(item);
  if (!data) return;
  // Marked before the folder is opened, so one that cannot be read is not tried again on each
  // expansion. Only a deletion of the item, as in a refill, clears the mark.
  m_expandedOnce.insert(item);
  std::shared_ptr<Folder> folder = data->parentFolder ? data->parentFolder->bind(data->relative) : nullptr;
  if (!folder) return;
  FillFolder(folder, data->absolute, item);
  SortChildren(item);
}

// ---- notifications ------------------------------------------------------------------------------

LRESULT CZelShellBrowseCtrl::OnChildNotify(NMHDR *hdr) {
  switch (hdr->code) {
    case TVN_ITEMEXPANDING: {
      auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
      // Tests the source bit, so it also applies when the control is both source and target.
      // Delete and the context menu below compare the whole mode and need exactly one role.
      if (nm->action == TVE_EXPAND && (m_dragMode & kDragSource)) PopulateItem(nm->itemNew.hItem);
      return FALSE;  // the expansion is always allowed
    }
    case TVN_DELETEITEM: {
      auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
      ReleaseItem(nm->itemOld.hItem, nm->itemOld.lParam);
      return 0;
    }
    case TVN_BEGINDRAG: {
      auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
      BeginDrag(nm->itemNew.hItem);
      return 0;
    }
    case TVN_KEYDOWN: {
      auto *kd = reinterpret_cast<NMTVKEYDOWN *>(hdr);
      if (kd->wVKey == VK_DELETE && m_dragMode == kDropTarget) {
        // Only the item in the tree is removed, not the file. Its data is released through the
        // delete notice this causes.
        if (HTREEITEM sel = TreeView_GetSelection(m_tree)) TreeView_DeleteItem(m_tree, sel);
      }
      return 0;
    }
    case NM_RCLICK: {
      if (m_dragMode != kDragSource) return 0;
      // The notice carries no position, so the cursor is read and converted to the tree's
      // coordinates for the hit test.
      POINT pt{};
      GetCursorPos(&pt);
      ScreenToClient(m_tree, &pt);
      TVHITTESTINFO hit{pt, 0, nullptr};
      HTREEITEM item = TreeView_HitTest(m_tree, &hit);
      if (item) TreeView_SelectItem(m_tree, item);
      // A click beside the label can still find the item: it is then selected, but the menu opens
      // only for a hit on the icon or label.
      if (item && (hit.flags & TVHT_ONITEM)) ShowContextMenu(item);
      return TRUE;
    }
    default: return 0;
  }
}

void CZelShellBrowseCtrl::ShowContextMenu(HTREEITEM item) {
  ShellItemData *data = ItemData(item);
  std::string path = data ? GetItemPath(item) : std::string();
  char text[64];
  if (path.empty()) {
    // Only items of the file systems have the desktop's menu.
    std::snprintf(text, sizeof text, "GetUIObjectOf failed! hr=%lx", static_cast<unsigned long>(0x80004005UL));
    MessageBoxW(hwnd(), plat::utf8ToUtf16(text).c_str(), u"", MB_OK);
    return;
  }
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 1, "Open");
  POINT at{};
  GetCursorPos(&at);
  // TPM_RETURNCMD makes the call return the chosen command directly: 1 for "Open", 0 when the menu
  // is dismissed.
  UINT cmd = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr));
  if (cmd == 1 && plat::OpenWithDesktop(path) != 0) {
    std::snprintf(text, sizeof text, "InvokeCommand failed. hr=%lx", static_cast<unsigned long>(0x80004005UL));
    MessageBoxW(hwnd(), plat::utf8ToUtf16(text).c_str(), u"", MB_OK);
  }
  DestroyMenu(menu);
}

// ---- the walk over the files --------------------------------------------------------------------

std::string CZelShellBrowseCtrl::GetItemPath(HTREEITEM item) const {
  // An item without data and one without a file system path both give an empty string.
  ShellItemData *data = ItemData(item);
  if (!data) return {};
  return plat::shell::pathFromIdList(data->absolute).value_or(std::string());
}

bool CZelShellBrowseCtrl::IsFileItem(HTREEITEM item) const { return fileAt(GetItemPath(item)); }

// The next file item after `after` (null: from the start), depth first in pre-order over the
// items present in the tree.
HTREEITEM CZelShellBrowseCtrl::FindNextFileItem(HTREEITEM after) {
  // Goes to the first child, else climbs until a level has a next sibling. With A holding B and D,
  // and B holding C, the step from C finds no sibling, climbs to B and gives D. Folders never
  // expanded have no children here, so their files are not visited.
  auto successor = [&](HTREEITEM i) -> HTREEITEM {
    if (HTREEITEM c = TreeView_GetChild(m_tree, i)) return c;
    for (; i; i = TreeView_GetParent(m_tree, i))
      if (HTREEITEM n = TreeView_GetNextSibling(m_tree, i)) return n;
    return nullptr;
  };
  for (HTREEITEM i = after ? successor(after) : TreeView_GetRoot(m_tree); i; i = successor(i))
    if (IsFileItem(i)) return i;
  return nullptr;
}

// Restarts the walk. An empty string means that no loaded item is a file.
std::string CZelShellBrowseCtrl::GetFirstFile() {
  m_cursor = m_tree ? FindNextFileItem(nullptr) : nullptr;
  return m_cursor ? GetItemPath(m_cursor) : std::string();
}

std::string CZelShellBrowseCtrl::GetNextFile() {
  if (!m_tree) return {};
  // The handle may have been deleted since the last call, so it is checked with a harmless read
  // before the walk steps on from it.
  if (m_cursor) {
    TVITEM it{};
    it.mask = TVIF_PARAM;
    it.hItem = m_cursor;
    if (!TreeView_GetItem(m_tree, &it)) {
      // The cursor item was deleted: the walk ends here and starts again next time.
      m_cursor = nullptr;
      return {};
    }
  }
  // After the last file the cursor becomes null and the result is empty; the next call then begins
  // again at the first file.
  m_cursor = FindNextFileItem(m_cursor);
  return m_cursor ? GetItemPath(m_cursor) : std::string();
}

// ---- property page ------------------------------------------------------------------------------

HRESULT CZelShellBrowsePropPage::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown is the only interface offered. The caller receives a counted reference, and for other
  // ids the pointer is set to null.
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZelShellBrowsePropPage::Release() {
  // The count is kept in a local because the object, with its counter, is gone after the delete.
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

UINT CZelShellBrowsePropPage::DialogId() const { return IDD_PROPPAGE_ZELSHELLBROWSE; }
std::string CZelShellBrowsePropPage::Caption() const {
  return ZelShellBrowseResourceString(IDS_ZELSHELLBROWSE_PPG_CAPTION);
}
