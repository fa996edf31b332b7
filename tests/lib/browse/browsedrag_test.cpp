// Drag and drop between two shell browser controls headless: the records of a drag (ancestors,
// subtree, trailer, end), the refusal of a drag too big for a block, the drop as a hierarchy or
// as a list of files, a whole drag by mouse messages, and dropped items that outlive their source.
#include <cstring>

#include "browse/dragrecords.h"
#include "browse_fixture.h"

namespace {

using browse::ShellBrowseDragRecord;
using browsetest::BrowseTest;

using BrowseDrag = BrowseTest;

std::string utf8(const std::u16string &s) { return plat::utf16ToUtf8(s); }

TEST_F(BrowseDrag, AFileThreeLevelsDownCarriesItsAncestorsAndATrailer) {
  auto *c = make();
  c->BecomeDragSource();
  HWND tree = c->TreeWindow();
  ASSERT_TRUE(TreeView_Expand(tree, at(tree, {"Home", "docs"}), TVE_EXPAND));
  ASSERT_TRUE(TreeView_Expand(tree, at(tree, {"Home", "docs", "sub dir"}), TVE_EXPAND));
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(c->BuildDragBlock(at(tree, {"Home", "docs", "sub dir", "x.txt"}), r));
  ASSERT_EQ(r.size(), 9u);
  const char *texts[] = {"Home", "docs", "sub dir", "x.txt", "x.txt", "sub dir", "docs", "Home"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(utf8(r[static_cast<size_t>(i)].text), texts[i]) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[static_cast<size_t>(i)].up, i - 1);
    EXPECT_EQ(r[static_cast<size_t>(i)].next, -1);
    EXPECT_EQ(r[static_cast<size_t>(i)].child, i + 1);
  }
  EXPECT_EQ(r[3].up, 3);
  EXPECT_EQ(r[3].next, -1);
  EXPECT_EQ(r[3].child, -1);
  EXPECT_EQ(r[3].image, plat::shell::kIconFile);
  EXPECT_NE(r[3].itemRef, 0u);
  EXPECT_EQ(r[8].image, -1);
}

TEST_F(BrowseDrag, ATopLevelItemIsRecordZeroAndAFolderCarriesItsWholeSubtree) {
  auto *c = make();
  c->BecomeDragSource();
  HWND tree = c->TreeWindow();
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(c->BuildDragBlock(at(tree, {"note.txt"}), r));
  ASSERT_EQ(r.size(), 3u);  // the item, its trailer record, the end
  EXPECT_EQ(utf8(r[0].text), "note.txt");
  EXPECT_EQ(r[0].up, 0);
  // docs was never opened: the drag fills it, down to the bottom.
  HTREEITEM docs = at(tree, {"Home", "docs"});
  ASSERT_TRUE(c->BuildDragBlock(docs, r));
  std::vector<std::string> sub;
  for (size_t i = 1; i < r.size() && r[i].image != -1; ++i) sub.push_back(utf8(r[i].text));
  // Home, docs, then the subtree in pre-order, then the trailer (docs, Home).
  EXPECT_EQ(sub, (std::vector<std::string>{"docs", "empty", "sub dir", "deep", "y.txt", "x.txt", "a file.txt",
                                           "Ünïcødé 名前.txt", "docs", "Home"}));
  // docs (1): children from 2; empty (2) is followed by its sibling sub dir (3), whose child
  // deep (4) holds y.txt (5), and x.txt (6) follows deep.
  EXPECT_EQ(r[1].child, 2);
  EXPECT_EQ(r[2].next, 3);
  EXPECT_EQ(r[2].child, -1);
  EXPECT_EQ(r[3].child, 4);
  EXPECT_EQ(r[4].next, 6);
  EXPECT_EQ(r[6].up, 4);
  EXPECT_EQ(r[3].next, 7);
  EXPECT_EQ(r[8].next, -1);
  EXPECT_NE(at(tree, {"Home", "docs", "sub dir", "deep", "y.txt"}), nullptr);
}

TEST_F(BrowseDrag, AFolderTooBigForABlockIsRefused) {
  std::filesystem::create_directories(home / "big");
  for (int i = 0; i < 97; ++i) touch(home / "big" / ("f" + std::to_string(i)));
  auto *c = make();
  c->BecomeDragSource();
  std::vector<ShellBrowseDragRecord> r;
  // Home, big and 97 files would reach index 98.
  EXPECT_FALSE(c->BuildDragBlock(at(c->TreeWindow(), {"Home", "big"}), r));
  std::filesystem::remove(home / "big" / "f0");
  std::filesystem::remove(home / "big" / "f1");
  std::filesystem::remove(home / "big" / "f2");
  c->FillTree();
  // 94 files: records 0..95, then big and Home in the trailer reach 97, and the end 98: too big.
  EXPECT_FALSE(c->BuildDragBlock(at(c->TreeWindow(), {"Home", "big"}), r));
  for (int i = 3; i < 6; ++i) std::filesystem::remove(home / "big" / ("f" + std::to_string(i)));
  c->FillTree();
  ASSERT_TRUE(c->BuildDragBlock(at(c->TreeWindow(), {"Home", "big"}), r));
  EXPECT_EQ(r.size(), 96u);
}

TEST_F(BrowseDrag, DropsRebuildTheHierarchyOrListTheFiles) {
  auto *src = make(0);
  src->BecomeDragSource();
  auto *tree = make(320);
  tree->BecomeDropTarget();
  auto *list = make(320);
  list->BecomeDropTarget();
  list->SetListMode(TRUE);
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(src->BuildDragBlock(at(src->TreeWindow(), {"Home", "docs"}), r));
  // The block goes through its bytes, as a drop hands it over.
  std::vector<uint8_t> bytes = browse::encodeDragRecords(r);
  std::vector<ShellBrowseDragRecord> decoded;
  ASSERT_TRUE(browse::decodeDragRecords(bytes.data(), bytes.size(), decoded));
  for (int i = 0; i < 2; ++i) tree->InsertDroppedItems(decoded, 0, nullptr);
  list->InsertDroppedItems(decoded, 0, nullptr);
  // The hierarchy comes again with its ancestors, also where they are already.
  HWND t = tree->TreeWindow();
  EXPECT_EQ(level(t, TVI_ROOT), (std::vector<std::string>{"Home", "Home"}));
  EXPECT_EQ(level(t, at(t, {"Home", "docs"})),
            (std::vector<std::string>{"empty", "sub dir", "a file.txt", "Ünïcødé 名前.txt"}));
  // In list mode only the files, as full paths at the top level.
  const std::vector<std::string> docsFiles{path("docs/sub dir/deep/y.txt"), path("docs/sub dir/x.txt"),
                                           path("docs/a file.txt"), path("docs/Ünïcødé 名前.txt")};
  EXPECT_EQ(level(list->TreeWindow(), TVI_ROOT), docsFiles);
  EXPECT_EQ(files(list), docsFiles);
  std::vector<std::string> twice = docsFiles;
  twice.insert(twice.end(), docsFiles.begin(), docsFiles.end());
  EXPECT_EQ(files(tree), twice);
}

TEST_F(BrowseDrag, DroppedItemsKeepTheirDataWhenTheSourceGoes) {
  auto *src = make(0);
  src->BecomeDragSource();
  auto *dst = make(320);
  dst->BecomeDropTarget();
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(src->BuildDragBlock(at(src->TreeWindow(), {"Home", "top.txt"}), r));
  dst->InsertDroppedItems(r, 0, nullptr);
  src->FillTree();  // the source's items (and its hold on their data) are gone
  drop(src);
  EXPECT_EQ(files(dst), (std::vector<std::string>{path("top.txt")}));
  // A record naming no live item data inserts its text without a path.
  r[1].itemRef = 0x7FFFFFF0;
  dst->InsertDroppedItems(r, 0, nullptr);
  EXPECT_EQ(files(dst), (std::vector<std::string>{path("top.txt")}));
}

TEST_F(BrowseDrag, TheMouseDragsAFileFromTheSourceOntoTheTarget) {
  auto *src = make(0, 300);
  src->BecomeDragSource();
  auto *dst = make(320, 300);
  dst->BecomeDropTarget();
  dst->SetListMode(TRUE);
  HWND s = src->TreeWindow();
  RECT r{};
  ASSERT_TRUE(TreeView_GetItemRect(s, at(s, {"Home", "top.txt"}), &r, TRUE));
  LPARAM press = MAKELONG((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // What the display delivers during the drag, to the source tree that holds the mouse: moves
  // into the target and the release there.
  PostMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(400, 100));
  PostMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(420, 120));
  PostMessage(s, WM_LBUTTONUP, 0, MAKELONG(420, 120));
  SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, press);
  SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG((r.left + r.right) / 2 + 30, r.bottom + 30));
  EXPECT_EQ(files(dst), (std::vector<std::string>{path("top.txt")}));
  EXPECT_EQ(level(dst->TreeWindow(), TVI_ROOT), (std::vector<std::string>{path("top.txt")}));
  // The source keeps its items; the mouse is free again.
  EXPECT_NE(at(s, {"Home", "top.txt"}), nullptr);
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // A drop onto the source itself (no drop target) changes nothing.
  PostMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(100, 100));
  PostMessage(s, WM_LBUTTONUP, 0, MAKELONG(100, 100));
  SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, press);
  SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG((r.left + r.right) / 2 + 30, r.bottom + 30));
  EXPECT_EQ(files(dst).size(), 1u);
}

TEST_F(BrowseDrag, AControlThatIsNoSourceDragsNothing) {
  auto *src = make(0, 300);
  src->BecomeDropTarget();
  src->FillTree();
  auto *dst = make(320, 300);
  dst->BecomeDropTarget();
  HWND s = src->TreeWindow();
  RECT r{};
  ASSERT_TRUE(TreeView_GetItemRect(s, at(s, {"note.txt"}), &r, TRUE));
  PostMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(400, 100));
  PostMessage(s, WM_LBUTTONUP, 0, MAKELONG(400, 100));
  SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(r.right + 30, r.bottom + 30));
  plat::pumpPending();
  // The item under the drag is selected, and nothing was dropped.
  EXPECT_EQ(TreeView_GetSelection(s), at(s, {"note.txt"}));
  EXPECT_EQ(src->DraggedItem(), at(s, {"note.txt"}));
  EXPECT_EQ(TreeView_GetCount(dst->TreeWindow()), 0u);
}

}  // namespace

namespace {

// Data offered to a drop: one format with the given bytes (or none at all).
class Offer final : public IDataObject {
 public:
  Offer(UINT format, std::vector<uint8_t> bytes, bool foreign = false)
      : format_(format), bytes_(std::move(bytes)), foreign_(foreign) {}
  // Data of another program's drag says so (the display's data object of such a drag does).
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (foreign_ && riid == plat::IID_IDataFromAnotherProgram) {
      *ppv = static_cast<IDataObject *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetData(UINT format, HGLOBAL *out) override {
    if (format != format_) return DV_E_FORMATETC;
    *out = GlobalAlloc(GMEM_FIXED, bytes_.size());
    if (!bytes_.empty()) std::memcpy(GlobalLock(*out), bytes_.data(), bytes_.size());
    GlobalUnlock(*out);
    return S_OK;
  }
  HRESULT QueryGetData(UINT format) override { return format == format_ ? S_OK : DV_E_FORMATETC; }

 private:
  UINT format_;
  std::vector<uint8_t> bytes_;
  bool foreign_;
};

// The drop target as the drag's loop calls it.
HRESULT dropOnto(CZelShellBrowseCtrl *c, IDataObject *data, DWORD *effect) {
  return c->DropTarget()->Drop(data, 0, POINT{0, 0}, effect);
}

TEST_F(BrowseDrag, DropsWithoutTheFormatOrWithABadBlockChangeNothing) {
  auto *src = make(0);
  src->BecomeDragSource();
  auto *dst = make(320);
  dst->BecomeDropTarget();
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(src->BuildDragBlock(at(src->TreeWindow(), {"Home", "top.txt"}), r));
  std::vector<uint8_t> good = browse::encodeDragRecords(r);
  std::vector<uint8_t> cut(good.begin(), good.end() - 10);
  std::vector<uint8_t> looped = good;
  looped[1544] = 0;  // record 0's next sibling: itself
  looped[1545] = looped[1546] = looped[1547] = 0;
  struct Case {
    const char *what;
    UINT format;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"another format", CF_TEXT, good},
      {"a cut block", dst->ClipboardFormat(), cut},
      {"a block that loops", dst->ClipboardFormat(), looped},
      {"an empty block", dst->ClipboardFormat(), {}},
  };
  for (const Case &c : cases) {
    Offer offer(c.format, c.bytes);
    DWORD effect = 99;
    EXPECT_EQ(dropOnto(dst, &offer, &effect), E_FAIL) << c.what;
    EXPECT_EQ(effect, DROPEFFECT_NONE) << c.what;
    EXPECT_EQ(TreeView_GetCount(dst->TreeWindow()), 0u) << c.what;
  }
  Offer offer(dst->ClipboardFormat(), good);
  DWORD effect = 0;
  EXPECT_EQ(dropOnto(dst, &offer, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(files(dst), (std::vector<std::string>{path("top.txt")}));
}

// A block from another program's control carries references that are live tokens here (this
// process made it): they are not taken. The hierarchy comes as texts without item data, and a
// list-mode target, which lists the files of item data only, takes nothing.
TEST_F(BrowseDrag, ADropFromAnotherProgramTakesNoItemDataReferences) {
  auto *src = make(0);
  src->BecomeDragSource();
  auto *tree = make(320);
  tree->BecomeDropTarget();
  auto *list = make(320);
  list->BecomeDropTarget();
  list->SetListMode(TRUE);
  std::vector<ShellBrowseDragRecord> r;
  ASSERT_TRUE(src->BuildDragBlock(at(src->TreeWindow(), {"Home", "top.txt"}), r));
  ASSERT_NE(r[1].itemRef, 0u);
  ASSERT_NE(browse::ShellItemData::fromToken(r[1].itemRef), nullptr);
  Offer foreign(tree->ClipboardFormat(), browse::encodeDragRecords(r), true);
  DWORD effect = 0;
  EXPECT_EQ(dropOnto(tree, &foreign, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  HWND t = tree->TreeWindow();
  ASSERT_NE(at(t, {"Home", "top.txt"}), nullptr);
  EXPECT_TRUE(files(tree).empty());
  EXPECT_EQ(dropOnto(list, &foreign, &effect), S_OK);
  EXPECT_EQ(TreeView_GetCount(list->TreeWindow()), 0u);
  // The same block from this program's own drag keeps them.
  Offer own(tree->ClipboardFormat(), browse::encodeDragRecords(r));
  EXPECT_EQ(dropOnto(list, &own, &effect), S_OK);
  EXPECT_EQ(files(list), (std::vector<std::string>{path("top.txt")}));
}

}  // namespace
