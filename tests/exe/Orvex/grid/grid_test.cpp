// The grid's rows in a report list view (windows in memory): insert, expand, collapse, delete,
// select and resort keep the rows equal to the walk of the forest; keys, header clicks and the
// label editor act on the selected row.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "grid_fixture.h"
#include "gridtrace.h"
#include "platform/ui/keys.h"

using gridtest::item;
using gridtest::rows;
using Rows = std::vector<std::string>;

namespace {

class GridRows : public ::testing::Test {
 protected:
  void SetUp() override {
    NqListingSort::Reset();
    setGridTraceSink([this](unsigned route, const std::wstring &text) {
      traced.push_back(std::to_string(route) + ":" + narrow(text));
    });
    pane = plat::createWindow(&handler, nullptr, "pane", WS_VISIBLE, 0, 0, 600, 400, nullptr);
    ASSERT_TRUE(pane);
    view = CreateWindow(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 0, 600, 400,
                        pane, nullptr);
    ASSERT_TRUE(view);
    SetWindowLongPtr(view, GWLP_ID, kGridControlId);
    ASSERT_TRUE(grid.Attach(view));
    handler.grids.push_back(&grid);
    grid.InitializeGrid();
  }
  void TearDown() override {
    handler.grids.clear();
    DestroyWindow(pane);
    setGridTraceSink(nullptr);
    NqListingSort::Reset();
  }
  CSuperGridNode *dir(CSuperGridNode *parent, const wchar_t *name, bool show = true) {
    CSuperGridNode *n = parent ? grid.InsertItem(parent, item(name), show) : grid.InsertRootItem(item(name));
    n->file.directory = true;
    return n;
  }
  CSuperGridNode *file(CSuperGridNode *parent, const wchar_t *name, int64_t size, bool show = true) {
    CSuperGridNode *n = grid.InsertItem(parent, item(name, false), show);
    n->file.size = size;
    return n;
  }
  // R0 { A { A1 }, B }, R1, all expanded.
  void forest() {
    r0 = dir(nullptr, L"R0");
    a = dir(r0, L"A");
    a1 = file(a, L"A1", 5);
    b = file(r0, L"B", 7);
    r1 = dir(nullptr, L"R1");
  }
  // Every row's node remembers its row, and the rows are the walk of the forest.
  void expectConsistent() {
    int n = ListView_GetItemCount(view);
    for (int i = 0; i < n; ++i) {
      CSuperGridNode *node = grid.GetNodeAtRow(i);
      ASSERT_NE(node, nullptr) << "row " << i;
      EXPECT_EQ(node->row, i);
      EXPECT_EQ(grid.GetRowOf(node), i) << narrow(node->item.GetText());
    }
  }
  gridtest::Pane handler;
  HWND pane = nullptr, view = nullptr;
  gridtest::RecordingGrid grid;
  std::vector<std::string> traced;
  CSuperGridNode *r0 = nullptr, *a = nullptr, *a1 = nullptr, *b = nullptr, *r1 = nullptr;
};

TEST_F(GridRows, ColumnsAndTheWalkOfTheForest) {
  EXPECT_EQ(ListView_GetColumnWidth(view, 0), 200);
  EXPECT_EQ(ListView_GetColumnWidth(view, 3), 100);
  EXPECT_EQ(SendMessage(view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT | LVS_EX_REGIONAL);
  forest();
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "A1/3", "B/2", "R1/1"}));
  EXPECT_EQ(grid.GetRowOf(r0), 0);
  EXPECT_EQ(grid.GetRowOf(a1), 2);
  EXPECT_EQ(grid.GetRowOf(r1), 4);
  expectConsistent();
  // Sub-items land in the columns after the label.
  char text[32] = "";
  LVITEM it{};
  it.iSubItem = 1;
  it.pszText = text;
  it.cchTextMax = sizeof text;
  SendMessage(view, LVM_GETITEMTEXT, 2, reinterpret_cast<LPARAM>(&it));
  EXPECT_STREQ(text, "1");
  grid.Collapse(r0);
  EXPECT_EQ(grid.GetRowOf(r1), 1);
  EXPECT_EQ(grid.GetRowOf(a1), -1);
  EXPECT_EQ(grid.FindRowById(r1), 1);
  EXPECT_TRUE(grid.IsRoot(r1));
  EXPECT_EQ(grid.GetRootIndex(r1), 1);
  EXPECT_EQ(grid.GetRootIndex(a), -1);
}

TEST_F(GridRows, CollapseHidesEveryDescendantAndExpandShowsOnlyTheChildren) {
  forest();
  grid.Collapse(r0);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "R1/1"}));
  EXPECT_TRUE(a->IsCollapsed());
  int last = grid.Expand(r0, 0);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "B/2", "R1/1"}));
  expectConsistent();
  // A folder whose contents were not listed: its flag clears, no row comes, the row is answered.
  CSuperGridNode *c = dir(r1, L"C");
  c->childrenMarker = 0;
  c->collapsed = 1;
  int row = grid.GetRowOf(c);
  EXPECT_EQ(grid.Expand(c, row), row);
  EXPECT_FALSE(c->IsCollapsed());
  expectConsistent();
  // A node inserted without a row marks its parent collapsed; it shows with its siblings later.
  file(b, L"hidden", 1, false);
  EXPECT_TRUE(b->IsCollapsed());
  EXPECT_EQ(rows(view).size(), 5u);
  grid.Expand(b, grid.GetRowOf(b));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "B/2", "hidden/3", "R1/1", "C/2"}));
  expectConsistent();
}

TEST_F(GridRows, AShownInsertUnderACollapsedParentWaitsForItsExpand) {
  forest();
  grid.Collapse(r0);
  // The parent's children have no rows: a row for the new child would land at the top.
  file(a, L"late", 3, true);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "R1/1"}));
  expectConsistent();
  grid.Expand(r0, 0);
  grid.Expand(a, grid.GetRowOf(a));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "A1/3", "late/3", "B/2", "R1/1"}));
  expectConsistent();
}

TEST_F(GridRows, DeletingLeavesNoRowNamingAFreedNode) {
  forest();
  // A node removed through the tree while it is shown: its rows go with it (a row left behind
  // would hand out the freed node to the next drawing or click).
  EXPECT_TRUE(grid.Delete(a, true));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "B/2", "R1/1"}));
  expectConsistent();
  EXPECT_FALSE(grid.Delete(r1, true)) << "a root is never found";
  // DeleteNode selects the row that took the deleted one's place.
  grid.DeleteNode(b, grid.GetRowOf(b));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "R1/1"}));
  EXPECT_EQ(grid.GetSelectedRow(), 1);
  // A root with an expanded subtree, deleted while the grid is hidden.
  CSuperGridNode *x = dir(r1, L"X");
  file(x, L"x1", 1);
  ShowWindow(pane, SW_HIDE);
  grid.DeleteAll();
  EXPECT_EQ(rows(view).size(), 4u) << "DeleteAll waits while the grid is hidden";
  grid.DeleteRoot(r1);
  EXPECT_EQ(rows(view), (Rows{"R0/1"}));
  expectConsistent();
  ShowWindow(pane, SW_SHOW);
  grid.DeleteAll();
  EXPECT_EQ(ListView_GetItemCount(view), 0);
  EXPECT_TRUE(grid.Roots().empty());
}

TEST_F(GridRows, SelectNodeOpensThePathAndResortKeepsTheSelection) {
  forest();
  CSuperGridNode *deep = dir(a, L"deep");
  CSuperGridNode *leaf = file(deep, L"leaf", 1);
  grid.Collapse(r0);
  int selected = grid.SelectNode(leaf);
  EXPECT_EQ(selected, grid.GetRowOf(leaf));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "A1/3", "deep/3", "leaf/4", "B/2", "R1/1"}));
  EXPECT_EQ(grid.GetSelectedRow(), 4);
  EXPECT_EQ(grid.SelectNode(r1), 6);
  EXPECT_EQ(grid.GetSelectedRow(), 6);

  grid.SelectNode(leaf);
  // Descending by name: every level turns round, the selection follows its node.
  NqListingSort::SortAscending = false;
  grid.Resort();
  EXPECT_EQ(rows(view), (Rows{"R1/1", "R0/1", "A/2", "deep/3", "leaf/4", "A1/3", "B/2"}));
  EXPECT_EQ(grid.GetNodeAtRow(grid.GetSelectedRow()), leaf);
  expectConsistent();
}

TEST_F(GridRows, HeaderClicksSortBySizeAndTime) {
  CSuperGridNode *root = dir(nullptr, L"root");
  struct F {
    const wchar_t *name;
    int64_t size;
    const char *date, *time;
  };
  for (const F &f : {F{L"big", 300, "01022020", "100000"}, F{L"small", 2, "01022020", "090000"},
                     F{L"mid", 40, "12312019", "230000"}}) {
    CSuperGridNode *n = file(root, f.name, f.size);
    n->file.modDate = f.date;
    n->file.modTime = f.time;
  }
  dir(root, L"sub");
  auto click = [&](int column) {
    NMHEADER nh{};
    nh.hdr.hwndFrom = view;
    nh.hdr.code = HDN_ITEMCLICK;
    nh.iItem = column;
    SendMessage(view, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nh));
  };
  click(1);
  EXPECT_EQ(rows(view), (Rows{"root/1", "sub/2", "small/2", "mid/2", "big/2"}));
  click(1);
  EXPECT_EQ(rows(view), (Rows{"root/1", "sub/2", "big/2", "mid/2", "small/2"}));
  click(3);
  EXPECT_EQ(NqListingSort::SortMode, 3);
  EXPECT_EQ(rows(view), (Rows{"root/1", "sub/2", "mid/2", "small/2", "big/2"}));
  click(3);
  EXPECT_EQ(rows(view), (Rows{"root/1", "sub/2", "big/2", "small/2", "mid/2"}));
  NqListingSort::SortDirectoriesFirst = false;
  click(0);
  EXPECT_EQ(rows(view), (Rows{"root/1", "big/2", "mid/2", "small/2", "sub/2"}));
  expectConsistent();
}

TEST_F(GridRows, NumericPadKeysAndDelete) {
  forest();
  grid.Collapse(r0);
  grid.SelectNode(r0);
  auto key = [&](WORD vk) {
    NMLVKEYDOWN nk{};
    nk.hdr.hwndFrom = view;
    nk.hdr.code = LVN_KEYDOWN;
    nk.wVKey = vk;
    // As the view tells its pane, which passes it on.
    SendMessage(pane, WM_NOTIFY, kGridControlId, reinterpret_cast<LPARAM>(&nk));
  };
  key(VK_ADD);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "B/2", "R1/1"}));
  key(VK_SUBTRACT);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "R1/1"}));
  key(VK_MULTIPLY);
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "A1/3", "B/2", "R1/1"}));
  expectConsistent();
  key(VK_DELETE);
  EXPECT_EQ(grid.deletes, 1);
  // The space key toggles the check only for a grid with the no-parent-notify style.
  key(VK_SPACE);
  EXPECT_FALSE(r0->item.GetCheck());
  SetWindowLongPtr(view, GWL_EXSTYLE, 0x4);
  key(VK_SPACE);
  EXPECT_TRUE(r0->item.GetCheck());
  // Nothing selected: the pad keys do nothing.
  grid.ClearSelection();
  key(VK_SUBTRACT);
  EXPECT_EQ(rows(view).size(), 5u);
}

TEST_F(GridRows, BusyRowsAndIds) {
  forest();
  // A pending operation on an ancestor makes the row busy; the partner is asked when told to.
  grid.pending.insert(r0->id);
  EXPECT_TRUE(grid.IsRowBusy(grid.GetRowOf(a1), false));
  EXPECT_FALSE(grid.IsRowBusy(grid.GetRowOf(r1), false));
  grid.pending.clear();
  gridtest::RecordingGrid partner;
  partner.pending.insert(a->id);
  grid.SetPartner(&partner);
  EXPECT_FALSE(grid.IsRowBusy(grid.GetRowOf(a1), false));
  EXPECT_TRUE(grid.IsRowBusy(grid.GetRowOf(a1), true));
  grid.SetPartner(nullptr);
  EXPECT_TRUE(grid.IsDirectoryRow(grid.GetRowOf(a)));
  EXPECT_FALSE(grid.IsDirectoryRow(grid.GetRowOf(b)));
  // The id search reads the rows' ids.
  r0->id = 3;
  a->id = 4;
  a1->id = 6;
  b->id = 7;
  r1->id = 8;
  EXPECT_EQ(grid.GetAvailableId(), 5u);
}

TEST_F(GridRows, LabelEditStoresTheTextOrNothing) {
  forest();
  CListEditCtrl editor;
  ASSERT_TRUE(editor.Create(view));
  grid.SetEditor(&editor);
  HWND other = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, pane, nullptr);
  struct Case {
    int column;
    const char *typed;
    WPARAM endKey;  // 0: the focus moves away
    const wchar_t *label, *size;
  };
  const Case cases[] = {
      {0, "renamed", VK_RETURN, L"renamed", L"1"},
      {0, "", VK_RETURN, L"renamed", L"1"},          // an empty box sends nothing
      {0, "typed", VK_ESCAPE, L"renamed", L"1"},     // Escape: no text, no change
      {1, "99", 0, L"renamed", L"99"},                // a cell after the label, ended by the focus
  };
  for (const Case &c : cases) {
    HWND edit = grid.EditLabel(grid.GetRowOf(a1), c.column);
    ASSERT_EQ(edit, editor.Window());
    EXPECT_TRUE(IsWindowVisible(edit));
    SetFocus(edit);
    SetWindowText(edit, c.typed);
    if (c.endKey)
      SendMessage(edit, WM_KEYUP, c.endKey, 0);
    else
      SetFocus(other);
    EXPECT_FALSE(IsWindowVisible(edit));
    EXPECT_EQ(a1->item.GetText(), c.label) << c.typed;
    EXPECT_EQ(a1->item.GetSubItemText(0), c.size) << c.typed;
  }
  // The row's own cell follows the record.
  char text[32] = "";
  LVITEM it{};
  it.pszText = text;
  it.cchTextMax = sizeof text;
  SendMessage(view, LVM_GETITEMTEXT, static_cast<WPARAM>(grid.GetRowOf(a1)), reinterpret_cast<LPARAM>(&it));
  EXPECT_STREQ(text, "renamed");
  // A text longer than the editor keeps is cut to 259 characters.
  grid.EditLabel(grid.GetRowOf(b), 0);
  SetFocus(editor.Window());
  SetWindowText(editor.Window(), std::string(400, 'n').c_str());
  SetFocus(other);
  EXPECT_EQ(b->item.GetText().size(), 259u);
  grid.SetEditor(nullptr);
}

TEST_F(GridRows, ConstructionTracesItsDrawingObjects) {
  traced.clear();
  { gridtest::RecordingGrid another; }
  ASSERT_EQ(traced.size(), 4u);
  EXPECT_EQ(traced[0], "28:Graphics object type:\"pen\"\r\n");
  EXPECT_EQ(traced[3], "28:Graphics object type:\"brush\"\r\n");
}

}  // namespace

namespace {

// Clicks and double clicks sent to the view as the mouse would.
class GridClicks : public GridRows {
 protected:
  LPARAM point(CSuperGridNode *n, int x) {
    RECT r{};
    ListView_GetItemRect(view, grid.GetRowOf(n), &r, LVIR_BOUNDS);
    return MAKELONG(x, (r.top + r.bottom) / 2);
  }
  LPARAM box(CSuperGridNode *n) {
    RECT r{};
    ListView_GetItemRect(view, grid.GetRowOf(n), &r, LVIR_BOUNDS);
    CSuperGridExpander e(grid.GetIconWidth(), grid.GetIconHeight(), n->indent, r);
    return MAKELONG(e.cx, e.cy);
  }
  void click(LPARAM at) {
    SendMessage(view, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(view, WM_LBUTTONUP, 0, at);
  }
  void doubleClick(LPARAM at) {
    click(at);
    NMITEMACTIVATE na{};
    na.hdr.hwndFrom = view;
    na.hdr.code = NM_DBLCLK;
    na.ptAction = POINT{static_cast<SHORT>(LOWORD(at)), static_cast<SHORT>(HIWORD(at))};
    SendMessage(pane, WM_NOTIFY, kGridControlId, reinterpret_cast<LPARAM>(&na));
  }
};

TEST_F(GridClicks, ExpanderBoxesBusyRowsAndClicksBelowTheRows) {
  forest();
  click(box(a));
  EXPECT_TRUE(a->IsCollapsed());
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "B/2", "R1/1"}));
  EXPECT_EQ(grid.GetSelectedRow(), -1) << "a click on the box does not select";
  click(box(a));
  EXPECT_EQ(rows(view).size(), 5u);
  // Busy: the box does nothing and the click selects the row like any other.
  grid.pending.insert(r0->id);
  click(box(a));
  EXPECT_FALSE(a->IsCollapsed());
  EXPECT_EQ(grid.GetSelectedRow(), grid.GetRowOf(a));
  grid.pending.clear();
  // Below the last row: consumed, the selection stays.
  click(MAKELONG(20, 380));
  EXPECT_EQ(grid.GetSelectedRow(), grid.GetRowOf(a));
  // A click on the Date cell makes the Date column the focus column.
  click(point(b, 350));
  EXPECT_EQ(grid.GetFocusColumn(), 2);
  EXPECT_EQ(grid.GetSelectedRow(), grid.GetRowOf(b));
}

TEST_F(GridClicks, DoubleClicksToggleAndTheFocusColumnScrollsIntoView) {
  forest();
  doubleClick(point(r0, 100));
  EXPECT_TRUE(r0->IsCollapsed());
  EXPECT_EQ(rows(view), (Rows{"R0/1", "R1/1"}));
  doubleClick(point(r0, 100));
  EXPECT_EQ(rows(view), (Rows{"R0/1", "A/2", "B/2", "R1/1"}));
  // A file row has nothing to toggle.
  doubleClick(point(b, 100));
  EXPECT_EQ(rows(view).size(), 4u);

  // A narrow view: the Date column lies partly beyond the client area and is scrolled into view.
  MoveWindow(view, 0, 0, 320, 300, TRUE);
  click(point(b, 310));  // the Date column, its first 20 pixels shown
  EXPECT_EQ(grid.GetFocusColumn(), 2);
  RECT r{};
  ListView_GetItemRect(view, 0, &r, LVIR_BOUNDS);
  EXPECT_LT(r.left, 0);
  EXPECT_GE(r.left + 300, 0) << "the Date column starts inside the view";
  EXPECT_LE(r.left + 400, 320) << "and ends inside it";
}

TEST(FitText, ShortensCharacterByCharacterToTheWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(dc);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  auto width = [&](const std::wstring &t) {
    std::string u = narrow(t);
    SIZE s{};
    GetTextExtentPoint32A(dc, u.c_str(), static_cast<int>(u.size()), &s);
    return static_cast<int>(s.cx);
  };
  const std::wstring label = L"quarterly-report.pdf";
  int w = width(label);
  EXPECT_EQ(CSuperGridCtrl::FitText(dc, label, w + 2, 2), label) << "fits with two pixels to spare";
  std::wstring cut = CSuperGridCtrl::FitText(dc, label, w + 1, 2);
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), L"...");
  EXPECT_EQ(label.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0) << "a prefix of the label";
  EXPECT_LT(width(cut) + 2, w + 1);
  EXPECT_EQ(CSuperGridCtrl::FitText(dc, label, 1, 2), L"q...") << "never shorter than one character";
  EXPECT_EQ(CSuperGridCtrl::FitText(dc, L"", 0, 2), L"");
  DeleteDC(dc);
}

}  // namespace

namespace {

TEST_F(GridRows, ResortKeepsTheSelectedRowAtItsPlaceOnTheScreen) {
  CSuperGridNode *root = dir(nullptr, L"root");
  CSuperGridNode *sub = dir(root, L"sub");
  std::vector<CSuperGridNode *> files;
  for (int i = 0; i < 80; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"f%02d", i);
    files.push_back(file(i < 40 ? root : sub, name, i));
  }
  CSuperGridNode *chosen = files[50];  // in the expanded folder, row 12
  grid.SelectNode(chosen);
  RECT r{};
  ListView_GetItemRect(view, 0, &r, LVIR_BOUNDS);
  ListView_Scroll(view, 0, 5 * (r.bottom - r.top));
  ASSERT_EQ(ListView_GetTopIndex(view), 5);
  int before = grid.GetRowOf(chosen) - ListView_GetTopIndex(view);
  ASSERT_EQ(before, 7);
  NqListingSort::SortAscending = false;
  grid.Resort();
  EXPECT_EQ(grid.GetNodeAtRow(grid.GetSelectedRow()), chosen);
  EXPECT_EQ(grid.GetRowOf(chosen), 31) << "the folder's files turned round";
  EXPECT_EQ(grid.GetRowOf(chosen) - ListView_GetTopIndex(view), before);
  expectConsistent();
}

}  // namespace

namespace {

TEST_F(GridRows, AnotherThreadsChangesRunOnTheWindowThread) {
  CSuperGridNode *root = dir(nullptr, L"root");
  std::atomic<int> done{0};
  std::atomic<bool> offThread{false};
  // As the event processor fills a folder from a listing while the window thread draws.
  std::thread processor([&] {
    for (int i = 0; i < 50; ++i)
      grid.CallOnWindowThread([&, i] {
        if (!plat::isWindowThread(view)) offThread = true;
        file(root, (L"f" + std::to_wstring(i)).c_str(), i);
      });
    grid.CallOnWindowThread([&] { grid.Collapse(root); });
    done = 1;
  });
  plat::runLoopUntil([&] { return done.load() == 1; }, 60000);
  processor.join();
  EXPECT_FALSE(offThread.load());
  EXPECT_EQ(root->children.size(), 50u);
  EXPECT_EQ(ListView_GetItemCount(view), 1);
  expectConsistent();
}

}  // namespace

namespace {

TEST_F(GridRows, AnEditEndsOnTheNodeItBeganOnWhenRowsMoveMeanwhile) {
  forest();
  CListEditCtrl editor;
  ASSERT_TRUE(editor.Create(view));
  grid.SetEditor(&editor);
  HWND other = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, pane, nullptr);
  // B is edited in row 3; a listing puts a new file into A above it before the user is done.
  HWND edit = grid.EditLabel(grid.GetRowOf(b), 0);
  SetFocus(edit);
  SetWindowText(edit, "B renamed");
  CSuperGridNode *late = file(a, L"late", 1);
  ASSERT_EQ(grid.GetRowOf(late), 3);
  SetFocus(other);
  EXPECT_EQ(b->item.GetText(), L"B renamed");
  EXPECT_EQ(late->item.GetText(), L"late");
  // The edited node deleted meanwhile: nothing is renamed.
  edit = grid.EditLabel(grid.GetRowOf(late), 0);
  SetFocus(edit);
  SetWindowText(edit, "gone");
  grid.DeleteNode(late, grid.GetRowOf(late));
  SetFocus(other);
  for (int i = 0; i < ListView_GetItemCount(view); ++i) EXPECT_NE(grid.GetNodeAtRow(i)->item.GetText(), L"gone");
  grid.SetEditor(nullptr);
}

}  // namespace
