// The tree-view control headless: items inserted, walked, changed, sorted and deleted (with the
// handles of deleted items refused), expansion with its notices and a parent that refuses one,
// the mouse on buttons and labels, a drag begun by the mouse, keys, and the rows painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "painted.h"
#include "platform/ui/keys.h"
#include "platform/ui/treeview.h"

namespace {

// Each test gets a fresh parent window with a tree in it and drives the tree by messages, which
// are handled before the call returns. The tree answers through WM_NOTIFY to parentProc, which
// flattens every notice into one record and appends it to g_notices in order of arrival. Two more
// globals steer the parent's reply to an expansion: refuse it, or insert children during it. SetUp
// resets all three, and a test that judges one step clears g_notices just before it.
struct Notice {
  UINT code;
  HTREEITEM item;
  UINT action;
  POINT at;
};
std::vector<Notice> g_notices;
// When set, parentProc answers TVN_ITEMEXPANDING with TRUE, which forbids the change.
bool g_refuseExpand = false;
// Items the expand notice fills, as a folder browser does.
std::vector<std::string> g_fillOnExpand;

// Every notification structure starts with an NMHDR, so the code is read through that first and
// then decides which larger structure l points to. Fields that a code does not fill stay null or
// zero.
LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_NOTIFY) return DefWindowProc(h, msg, w, l);
  auto *hdr = reinterpret_cast<NMHDR *>(l);
  Notice n{hdr->code, nullptr, 0, {}};
  if (hdr->code == TVN_ITEMEXPANDING || hdr->code == TVN_ITEMEXPANDED || hdr->code == TVN_BEGINDRAG ||
      hdr->code == TVN_SELCHANGED) {
    auto *tv = reinterpret_cast<NMTREEVIEW *>(l);
    n.item = tv->itemNew.hItem;
    n.action = tv->action;
    n.at = tv->ptDrag;
  } else if (hdr->code == TVN_DELETEITEM) {
    // A deletion names its item in itemOld, not itemNew. The handle is kept for comparison, as the
    // item itself is about to go.
    n.item = reinterpret_cast<NMTREEVIEW *>(l)->itemOld.hItem;
  } else if (hdr->code == TVN_KEYDOWN) {
    // action doubles as the key code here, so a test must look at code before it reads action.
    n.action = reinterpret_cast<NMTVKEYDOWN *>(l)->wVKey;
  }
  // Recorded before the reply is decided, so a refused expansion leaves its notice too.
  g_notices.push_back(n);
  if (hdr->code == TVN_ITEMEXPANDING) {
    if (g_refuseExpand) return TRUE;
    // The texts go in at each expanding notice that is not refused, whatever its action. A test in
    // which several arrive must expect the children again or empty the list in between.
    for (const std::string &t : g_fillOnExpand) {
      TVINSERTSTRUCT is{n.item, TVI_LAST, {}};
      is.item.mask = TVIF_TEXT;
      // pszText is not const because the same field is the output buffer when text is read; an
      // insert just reads it.
      is.item.pszText = const_cast<char *>(t.c_str());
      TreeView_InsertItem(hdr->hwndFrom, &is);
    }
  }
  return 0;
}

class TreeView : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notices.clear();
    g_refuseExpand = false;
    g_fillOnExpand.clear();
    WNDCLASS wc{0, parentProc, 0xC0C0C0, nullptr, "TreeTestParent"};
    RegisterClass(&wc);
    parent = CreateWindow("TreeTestParent", "parent", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
    // Lines at root give top-level items a column for their button, which the mouse test presses.
    tree = CreateWindow(WC_TREEVIEW, "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 0,
                        0, 300, 200, parent, nullptr);
    ASSERT_TRUE(tree);
  }
  // Destroying the parent takes the child tree with it.
  void TearDown() override { DestroyWindow(parent); }

  // TVIF_CHILDREN is in the mask every time, so children = 0 says outright that there are none,
  // while 1 promises some that need not exist yet. Returns null when the insert fails.
  HTREEITEM add(HTREEITEM under, const char *text, LPARAM param = 0, int children = 0,
                HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCT is{under, after, {}};
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    is.item.pszText = const_cast<char *>(text);
    is.item.lParam = param;
    is.item.cChildren = children;
    return TreeView_InsertItem(tree, &is);
  }
  std::string text(HTREEITEM item, int size = 256) {
    std::vector<char> buf(static_cast<size_t>(size), '\x7f');
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buf.data();
    it.cchTextMax = size;
    if (!TreeView_GetItem(tree, &it)) return "<none>";
    return buf.data();
  }
  // Lists the direct children in sibling order; TVI_ROOT gives the top level.
  std::vector<std::string> level(HTREEITEM under) {
    std::vector<std::string> out;
    for (HTREEITEM c = TreeView_GetChild(tree, under); c; c = TreeView_GetNextSibling(tree, c)) out.push_back(text(c));
    return out;
  }
  // Returns 0 for a refused handle as well as for an item with no state bits, so a false bit alone
  // does not prove that the item exists.
  UINT state(HTREEITEM item) {
    TVITEM it{};
    it.mask = TVIF_STATE;
    it.hItem = item;
    it.stateMask = 0xFFFF;
    TreeView_GetItem(tree, &it);
    return it.state;
  }
  int count(UINT code) {
    return static_cast<int>(std::count_if(g_notices.begin(), g_notices.end(), [&](auto &n) { return n.code == code; }));
  }
  // The middle of an item's label, client coordinates.
  LPARAM labelPoint(HTREEITEM item) {
    RECT r{};
    // TRUE asks for the label alone and FALSE for the whole row. The item must be showing: one
    // inside a closed parent has no rectangle.
    EXPECT_TRUE(TreeView_GetItemRect(tree, item, &r, TRUE));
    // Packed as mouse messages carry a point, x in the low word and y in the high.
    return MAKELONG((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  HWND parent = nullptr, tree = nullptr;
};

TEST_F(TreeView, ItemsAreInsertedWalkedAndChangedInPlace) {
  HTREEITEM a = add(TVI_ROOT, "a", 11);
  HTREEITEM c = add(TVI_ROOT, "c", 13);
  // c is already there, so placing b after a has to link it in the middle: a, c becomes a, b, c.
  HTREEITEM b = add(TVI_ROOT, "b", 12, 0, a);
  HTREEITEM first = add(TVI_ROOT, "first", 10, 0, TVI_FIRST);
  EXPECT_EQ(level(TVI_ROOT), (std::vector<std::string>{"first", "a", "b", "c"}));
  HTREEITEM kid = add(b, "kid");
  EXPECT_EQ(TreeView_GetParent(tree, kid), b);
  // A top-level item's parent is reported as null, not as TVI_ROOT.
  EXPECT_EQ(TreeView_GetParent(tree, b), nullptr);
  EXPECT_EQ(TreeView_GetNextItem(tree, c, TVGN_PREVIOUS), b);
  EXPECT_EQ(TreeView_GetRoot(tree), first);
  // The count covers all levels: first, a, b, c and kid.
  EXPECT_EQ(TreeView_GetCount(tree), 5u);
  // A sorted insert finds its place among sorted siblings.
  add(kid, "Beta");
  add(kid, "delta");
  add(kid, "Charlie", 0, 0, TVI_SORT);
  // This one shows that case is ignored: by byte value "alpha" would come after "Charlie", since
  // capitals sort before small letters.
  add(kid, "alpha", 0, 0, TVI_SORT);
  EXPECT_EQ(level(kid), (std::vector<std::string>{"alpha", "Beta", "Charlie", "delta"}));

  TVITEM it{};
  // The mask names the fields to change; the others in the structure are not applied.
  it.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE;
  it.hItem = c;
  it.pszText = const_cast<char *>("see");
  it.lParam = 99;
  it.iImage = 3;
  ASSERT_TRUE(TreeView_SetItem(tree, &it));
  TVITEM got{};
  got.mask = TVIF_PARAM | TVIF_IMAGE;
  got.hItem = c;
  ASSERT_TRUE(TreeView_GetItem(tree, &got));
  EXPECT_EQ(got.lParam, 99);
  EXPECT_EQ(got.iImage, 3);
  EXPECT_EQ(text(c), "see");
  // Inserting under an item that is not there fails.
  EXPECT_EQ(add(reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(12345)), "x"), nullptr);
}

TEST_F(TreeView, TextIsCutAtACharacterBoundary) {
  HTREEITEM i = add(TVI_ROOT, "ab\xc3\xa9");  // "abé": the é takes two bytes
  // The text has four bytes and needs five with its terminator. A size of 4 has room for three,
  // which would split the é, so the whole character is dropped; a size of 1 holds the terminator
  // alone.
  EXPECT_EQ(text(i, 4), "ab");
  EXPECT_EQ(text(i, 5), "ab\xc3\xa9");
  EXPECT_EQ(text(i, 1), "");
}

TEST_F(TreeView, DeletedItemsAreToldAndTheirHandlesRefused) {
  HTREEITEM a = add(TVI_ROOT, "a");
  HTREEITEM a1 = add(a, "a1");
  HTREEITEM a2 = add(a1, "a2");
  HTREEITEM b = add(TVI_ROOT, "b");
  // The deepest item is selected so that deleting its grandparent has to clear the selection as
  // well.
  TreeView_SelectItem(tree, a2);
  g_notices.clear();
  ASSERT_TRUE(TreeView_DeleteItem(tree, a));
  // Children go first, each told once.
  ASSERT_EQ(count(TVN_DELETEITEM), 3);
  // Fixed positions work because g_notices was cleared just before the deletion. They also require
  // that no other notice comes ahead of or between the three: a2, a1, a.
  EXPECT_EQ(g_notices[0].item, a2);
  EXPECT_EQ(g_notices[2].item, a);
  EXPECT_EQ(level(TVI_ROOT), (std::vector<std::string>{"b"}));
  // The selection is dropped, not moved on to b, which is still there.
  EXPECT_EQ(TreeView_GetSelection(tree), nullptr);
  for (HTREEITEM gone : {a, a1, a2}) {
    EXPECT_EQ(text(gone), "<none>");
    EXPECT_EQ(TreeView_GetNextSibling(tree, gone), nullptr);
    EXPECT_FALSE(TreeView_DeleteItem(tree, gone));
  }
  // A new item never takes an old handle.
  HTREEITEM again = add(TVI_ROOT, "again");
  // Were the handle used again, a program still holding the old one would reach the wrong item.
  EXPECT_NE(again, a);
  EXPECT_TRUE(TreeView_DeleteAllItems(tree));
  EXPECT_EQ(TreeView_GetCount(tree), 0u);
  EXPECT_EQ(text(b), "<none>");
}

TEST_F(TreeView, ExpandingTellsTheParentWhichMayFillOrRefuse) {
  HTREEITEM folder = add(TVI_ROOT, "folder", 0, 1);
  HTREEITEM leaf = add(TVI_ROOT, "leaf");
  g_fillOnExpand = {"x", "y"};
  ASSERT_TRUE(TreeView_Expand(tree, folder, TVE_EXPAND));
  // Not exactly two, as filling the folder may bring notices in between; the checks look at the
  // first and the last.
  ASSERT_GE(g_notices.size(), 2u);
  EXPECT_EQ(g_notices.front().code, TVN_ITEMEXPANDING);
  EXPECT_EQ(g_notices.front().action, TVE_EXPAND);
  EXPECT_EQ(g_notices.back().code, TVN_ITEMEXPANDED);
  EXPECT_EQ(level(folder), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(state(folder) & TVIS_EXPANDED);
  EXPECT_TRUE(state(folder) & TVIS_EXPANDEDONCE);
  // Expanding again changes nothing and tells nothing.
  g_notices.clear();
  // The fill list is still set, so a second expanding notice here would also have doubled x and y.
  EXPECT_FALSE(TreeView_Expand(tree, folder, TVE_EXPAND));
  EXPECT_TRUE(g_notices.empty());
  // Collapsing moves a selection inside to the folder.
  TreeView_SelectItem(tree, TreeView_GetChild(tree, folder));
  ASSERT_TRUE(TreeView_Expand(tree, folder, TVE_COLLAPSE));
  // The selected child is out of sight once the folder closes.
  EXPECT_EQ(TreeView_GetSelection(tree), folder);
  EXPECT_FALSE(state(folder) & TVIS_EXPANDED);
  // An item with no children and no promise of them does not expand.
  EXPECT_FALSE(TreeView_Expand(tree, leaf, TVE_EXPAND));
  // A refusal keeps the item closed.
  g_refuseExpand = true;
  // The folder has been open before, yet the parent is asked again, and its TRUE alone prevents
  // the opening.
  EXPECT_FALSE(TreeView_Expand(tree, folder, TVE_EXPAND));
  EXPECT_FALSE(state(folder) & TVIS_EXPANDED);
}

TEST_F(TreeView, APromiseOfChildrenThatComesToNothingLosesItsButton) {
  // SetUp left the fill list empty, so the parent agrees to the expansion but adds nothing. The
  // call still succeeds; what changes is the promise, from 1 to 0.
  HTREEITEM empty = add(TVI_ROOT, "empty", 0, 1);
  ASSERT_TRUE(TreeView_Expand(tree, empty, TVE_EXPAND));
  TVITEM it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = empty;
  TreeView_GetItem(tree, &it);
  EXPECT_EQ(it.cChildren, 0);
}

// A negative result puts a first. With sign 1, comparing 5 to 2 gives 2 - 5 = -3, so 5 leads; sign
// -1 would turn the order round.
int byParamDescending(LPARAM a, LPARAM b, LPARAM sign) { return static_cast<int>((b - a) * sign); }

TEST_F(TreeView, ChildrenAreSortedByTheCallersComparison) {
  HTREEITEM p = add(TVI_ROOT, "p");
  for (int v : {2, 5, 1, 4, 3}) add(p, std::to_string(v).c_str(), v);
  add(TVI_ROOT, "q");
  // Names the parent whose direct children are sorted, the comparison, and the value handed to it
  // as sign.
  TVSORTCB cb{p, byParamDescending, 1};
  ASSERT_TRUE(TreeView_SortChildrenCB(tree, &cb));
  EXPECT_EQ(level(p), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(TreeView_GetChild(tree, p) != nullptr, true);
  // The last child's next link is null after relinking, and the top level is untouched.
  HTREEITEM c = TreeView_GetChild(tree, p);
  int n = 0;
  for (; c; c = TreeView_GetNextSibling(tree, c)) ++n;
  EXPECT_EQ(n, 5);
  EXPECT_EQ(level(TVI_ROOT), (std::vector<std::string>{"p", "q"}));
}

TEST_F(TreeView, TheMouseTogglesButtonsSelectsLabelsAndBeginsDrags) {
  HTREEITEM folder = add(TVI_ROOT, "folder", 0, 1);
  HTREEITEM other = add(TVI_ROOT, "other");
  g_fillOnExpand = {"inside"};
  RECT r{};
  ASSERT_TRUE(TreeView_GetItemRect(tree, folder, &r, TRUE));
  // The button sits in the column before the item (lines at root).
  TVHITTESTINFO hit{};
  // Half an indent is the middle of the first column, and the label's rectangle supplies the
  // height of the row.
  hit.pt = {static_cast<LONG>(SendMessage(tree, TVM_GETINDENT, 0, 0) / 2), (r.top + r.bottom) / 2};
  EXPECT_EQ(TreeView_HitTest(tree, &hit), folder);
  EXPECT_EQ(hit.flags, TVHT_ONITEMBUTTON);
  SendMessage(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(hit.pt.x, hit.pt.y));
  SendMessage(tree, WM_LBUTTONUP, 0, MAKELONG(hit.pt.x, hit.pt.y));
  EXPECT_TRUE(state(folder) & TVIS_EXPANDED);
  // Opening by the mouse asks the parent just as TreeView_Expand does, or the child would not be
  // there.
  EXPECT_EQ(level(folder), (std::vector<std::string>{"inside"}));

  // A press on a label selects; a move beyond the drag distance begins a drag of that item.
  LPARAM at = labelPoint(other);
  // The label's point was taken after the folder opened, because the new child pushed "other" down
  // a row.
  g_notices.clear();
  SendMessage(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
  EXPECT_EQ(TreeView_GetSelection(tree), other);
  // The tree holds the mouse while a press may still become a drag.
  EXPECT_EQ(plat::captureWindow(), tree);
  // Adding 1 to the packed point moves x by one pixel and leaves y alone.
  SendMessage(tree, WM_MOUSEMOVE, MK_LBUTTON, at + 1);  // within the distance: no drag yet
  EXPECT_EQ(count(TVN_BEGINDRAG), 0);
  SendMessage(tree, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(LOWORD(at) + 20, HIWORD(at) + 20));
  ASSERT_EQ(count(TVN_BEGINDRAG), 1);
  auto drag = std::find_if(g_notices.begin(), g_notices.end(), [](auto &n) { return n.code == TVN_BEGINDRAG; });
  EXPECT_EQ(drag->item, other);
  // The notice carries the point of the press, not the point 20 pixels on where the drag was
  // recognised.
  EXPECT_EQ(drag->at.x, LOWORD(at));
  // The capture is given up when the drag begins, which leaves the parent free to take it and
  // follow the mouse.
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // The button is still down and the pointer farther away, but one press begins one drag.
  SendMessage(tree, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(LOWORD(at) + 40, HIWORD(at) + 40));
  EXPECT_EQ(count(TVN_BEGINDRAG), 1);

  // Nothing under the point: no item, no drag.
  TVHITTESTINFO none{{10, 190}, 0, nullptr};
  // Three rows are showing at the top of a tree 200 pixels high, so y = 190 is below the last.
  EXPECT_EQ(TreeView_HitTest(tree, &none), nullptr);
  EXPECT_EQ(none.flags, TVHT_NOWHERE);
}

TEST_F(TreeView, KeysAreToldFirstAndMoveTheSelection) {
  HTREEITEM a = add(TVI_ROOT, "a", 0, 1);
  HTREEITEM b = add(TVI_ROOT, "b");
  g_fillOnExpand = {"a1"};
  TreeView_SelectItem(tree, a);
  g_notices.clear();
  // Right on a closed item opens it and leaves the selection where it is. The key notice comes
  // before the expansion it causes.
  SendMessage(tree, WM_KEYDOWN, VK_RIGHT, 0);
  ASSERT_FALSE(g_notices.empty());
  EXPECT_EQ(g_notices.front().code, TVN_KEYDOWN);
  EXPECT_EQ(g_notices.front().action, static_cast<UINT>(VK_RIGHT));
  EXPECT_TRUE(state(a) & TVIS_EXPANDED);
  // Down follows the rows as shown, not the siblings: from a into its open child a1, then out to
  // b.
  SendMessage(tree, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(text(TreeView_GetSelection(tree)), "a1");
  SendMessage(tree, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(TreeView_GetSelection(tree), b);
  SendMessage(tree, WM_KEYDOWN, VK_DOWN, 0);  // the last row stays
  EXPECT_EQ(TreeView_GetSelection(tree), b);
  SendMessage(tree, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(TreeView_GetSelection(tree), a);
}

TEST_F(TreeView, OnlyTheRowsInViewArePaintedAndScrolled) {
  // Some thousands of rows: the view shows the first ones and the scroll range covers the rest.
  for (int i = 0; i < 3000; ++i) add(TVI_ROOT, ("item " + std::to_string(i)).c_str());
  auto before = paintedPixels(tree);
  int rows = static_cast<int>(SendMessage(tree, TVM_GETVISIBLECOUNT, 0, 0));
  EXPECT_GT(rows, 5);
  EXPECT_TRUE(plat::scrollBarState(tree, SB_VERT).shown);
  // The bar counts rows, and its maximum is the last row that can stand at the top: with 12 rows
  // in view, 3000 - 12 = 2988.
  EXPECT_EQ(plat::scrollBarState(tree, SB_VERT).max, 3000 - rows);
  HTREEITEM last = TreeView_GetNextItem(tree, nullptr, TVGN_ROOT);
  // There is no direct request for the last item here, so the sibling links are followed from the
  // first to the end.
  for (HTREEITEM n; (n = TreeView_GetNextSibling(tree, last));) last = n;
  ASSERT_TRUE(TreeView_EnsureVisible(tree, last));
  RECT r{};
  ASSERT_TRUE(TreeView_GetItemRect(tree, last, &r, FALSE));
  RECT client{};
  GetClientRect(tree, &client);
  // Together with the next check this asks for the whole row inside the view, not a part of it.
  EXPECT_LE(r.bottom, client.bottom);
  EXPECT_GE(r.top, 0);
  auto after = paintedPixels(tree);
  EXPECT_NE(before, after);  // other rows' texts show
  // Text shows: some pixels are dark.
  EXPECT_GT(std::count_if(after.begin(), after.end(), [](COLORREF c) { return (c & 0xFF) < 0x60; }), 50);
}

}  // namespace
