// Dragging rows from one grid onto the other with window messages (windows in memory): the
// drop turns into TransferNode calls on the target grid, the dialog's buttons step through
// the rows, and drags that must not start or must not drop do nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid_fixture.h"
#include "gridtrace.h"
#include "platform/ui/keys.h"

using gridtest::item;

namespace {

struct Side {
  gridtest::Pane handler;
  HWND pane = nullptr, view = nullptr;
  gridtest::RecordingGrid grid;
  CSuperGridNode *root = nullptr;
  std::vector<CSuperGridNode *> entries;

  void create(int x, const char *title) {
    pane = plat::createWindow(&handler, nullptr, title, WS_VISIBLE, x, 0, 300, 300, nullptr);
    view = CreateWindow(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 0, 300, 300,
                        pane, nullptr);
    SetWindowLongPtr(view, GWLP_ID, kGridControlId);
    grid.Attach(view);
    handler.grids.push_back(&grid);
    grid.InitializeGrid();
    root = grid.InsertRootItem(item(L"root"));
    root->file.directory = true;
    root->file.name = L"/root";
  }
  CSuperGridNode *add(const wchar_t *name, bool dir, int64_t size) {
    CSuperGridNode *n = grid.InsertItem(root, item(name, !dir), true);
    n->file.directory = dir;
    n->file.size = size;
    n->file.name = std::wstring(L"/root/") + name;
    entries.push_back(n);
    return n;
  }
  // A point on the row's picture (the box centred on its image), and one on its label.
  POINT icon(CSuperGridNode *n) {
    RECT r;
    ListView_GetItemRect(view, grid.GetRowOf(n), &r, LVIR_BOUNDS);
    CSuperGridExpander box(grid.GetIconWidth(), grid.GetIconHeight(), n->indent + 1, r);
    return POINT{box.cx, box.cy};
  }
  POINT label(CSuperGridNode *n) {
    RECT r;
    ListView_GetItemRect(view, grid.GetRowOf(n), &r, LVIR_BOUNDS);
    return POINT{r.left + (n->indent + 1) * grid.GetIconWidth() + 30, (r.top + r.bottom) / 2};
  }
  void select(const std::vector<CSuperGridNode *> &nodes) {
    grid.ClearSelection();
    for (CSuperGridNode *n : nodes) ListView_SetItemState(view, grid.GetRowOf(n), LVIS_SELECTED, LVIS_SELECTED);
  }
};

LPARAM at(POINT p) { return MAKELONG(p.x, p.y); }

class GridDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    NqListingSort::Reset();
    local.create(0, "local");
    remote.create(400, "remote");
    remote.grid.local = false;
    local.grid.SetPartner(&remote.grid);
    remote.grid.SetPartner(&local.grid);
    local.add(L"one", false, 1);
    local.add(L"two", false, 2);
    local.add(L"big", false, int64_t{1} << 32);
    remote.add(L"incoming", true, 0);
    remote.add(L"notes.txt", false, 5);
  }
  void TearDown() override {
    CSuperGridCtrl::SetTransferDialog(nullptr);
    DestroyWindow(local.pane);
    DestroyWindow(remote.pane);
  }
  // Presses at `from` in the local grid, moves past the drag distance, then to `to` (a point in
  // the local grid's client coordinates) and lets go there.
  void drag(POINT from, POINT to) {
    SendMessage(local.view, WM_LBUTTONDOWN, MK_LBUTTON, at(from));
    SendMessage(local.view, WM_MOUSEMOVE, MK_LBUTTON, at(POINT{from.x + 12, from.y + 12}));
    SendMessage(local.view, WM_MOUSEMOVE, MK_LBUTTON, at(to));
    SendMessage(local.view, WM_LBUTTONUP, 0, at(to));
    plat::pumpPending();  // the button-up posted to the partner
  }
  // A point of the remote grid in the local grid's client coordinates.
  POINT overRemote(POINT remotePoint) {
    ClientToScreen(remote.view, &remotePoint);
    ScreenToClient(local.view, &remotePoint);
    return remotePoint;
  }
  Side local, remote;
};

TEST_F(GridDrag, DropOnAFolderTransfersEveryDraggedRowAndReportsTheTotal) {
  local.grid.SetConfirmDrop(false);
  local.select(local.entries);
  remote.grid.SetConfirmDrop(false);
  drag(local.icon(local.entries[0]), overRemote(remote.label(remote.entries[0])));
  EXPECT_EQ(remote.grid.transfers, (std::vector<std::string>{"one>incoming", "two>incoming", "big>incoming"}));
  // 1 + 2 + 2^32 bytes: low word 3, high word 1.
  EXPECT_EQ(remote.grid.progressLow, 3u);
  EXPECT_EQ(remote.grid.progressHigh, 1u);
  EXPECT_EQ(remote.grid.progressFlag, 1);
  EXPECT_EQ(remote.grid.markers, 1);
  EXPECT_EQ(local.grid.GetDragCount(), 0);
  EXPECT_FALSE(local.grid.IsDragging());
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // The target row is selected; the source's selection is gone.
  EXPECT_EQ(remote.grid.GetSelectedRow(), remote.grid.GetRowOf(remote.entries[0]));
  EXPECT_EQ(local.grid.GetSelectedRow(), -1);
}

TEST_F(GridDrag, AFileRowIsATargetTooAndTheSourceGridIsNone) {
  remote.grid.SetConfirmDrop(false);
  local.select({local.entries[1]});
  drag(local.icon(local.entries[1]), overRemote(remote.label(remote.entries[1])));
  EXPECT_EQ(remote.grid.transfers, (std::vector<std::string>{"two>notes.txt"}));
  // Let go inside the source grid: nothing moves, both drag lists are empty.
  local.select({local.entries[0]});
  drag(local.icon(local.entries[0]), local.label(local.entries[2]));
  EXPECT_EQ(remote.grid.transfers.size(), 1u);
  EXPECT_EQ(local.grid.transfers.size(), 0u);
  EXPECT_EQ(local.grid.GetDragCount(), 0);
  EXPECT_EQ(ListView_GetNextItem(local.view, -1, LVNI_DROPHILITED), -1);
}

TEST_F(GridDrag, DragsThatDoNotStart) {
  remote.grid.SetConfirmDrop(false);
  // Pressed on the label, not the picture.
  local.select({local.entries[0]});
  drag(local.label(local.entries[0]), overRemote(remote.label(remote.entries[0])));
  EXPECT_TRUE(remote.grid.transfers.empty());
  // An operation pending on the row's parent.
  local.grid.pending.insert(local.root->id);
  local.select({local.entries[0]});
  drag(local.icon(local.entries[0]), overRemote(remote.label(remote.entries[0])));
  EXPECT_TRUE(remote.grid.transfers.empty());
  local.grid.pending.clear();
  // Escape while moving cancels the drag.
  local.select({local.entries[0]});
  POINT from = local.icon(local.entries[0]);
  SendMessage(local.view, WM_LBUTTONDOWN, MK_LBUTTON, at(from));
  SendMessage(local.view, WM_MOUSEMOVE, MK_LBUTTON, at(POINT{from.x + 12, from.y + 12}));
  ASSERT_TRUE(local.grid.IsDragging());
  plat::setKeyDown(VK_ESCAPE, true);
  SendMessage(local.view, WM_MOUSEMOVE, MK_LBUTTON, at(overRemote(remote.label(remote.entries[0]))));
  plat::setKeyDown(VK_ESCAPE, false);
  EXPECT_FALSE(local.grid.IsDragging());
  EXPECT_EQ(plat::captureWindow(), nullptr);
}

TEST_F(GridDrag, TheSelectionDialogStepsThroughTheRows) {
  struct Case {
    std::vector<UINT> buttons;  // WM_GRID_TRANSFERNEXT or WM_GRID_SKIPNEXT, then the end
    bool ok;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Copy next once, then copy all: each row once, in order.
      {{WM_GRID_TRANSFERNEXT}, true, {"one>incoming", "two>incoming", "big>incoming"}},
      // Skip next, then cancel: nothing.
      {{WM_GRID_SKIPNEXT}, false, {}},
      // Skip the first, copy the second, cancel: only the second.
      {{WM_GRID_SKIPNEXT, WM_GRID_TRANSFERNEXT}, false, {"two>incoming"}},
  };
  for (const Case &c : cases) {
    std::vector<std::wstring> shown;
    std::wstring destination;
    CSuperGridCtrl::SetTransferDialog([&](HWND grid, CSuperGridNode *target, const std::wstring &dest,
                                          const std::vector<std::wstring> &files) {
      shown = files;
      destination = dest;
      for (UINT b : c.buttons)
        SendMessage(grid, b, b == WM_GRID_TRANSFERNEXT ? reinterpret_cast<WPARAM>(target) : 0, 0);
      return c.ok;
    });
    remote.grid.transfers.clear();
    local.select(local.entries);
    drag(local.icon(local.entries[0]), overRemote(remote.label(remote.entries[0])));
    EXPECT_EQ(remote.grid.transfers, c.expected) << c.buttons.size() << " " << c.ok;
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"/root/one", L"/root/two", L"/root/big"}));
    EXPECT_EQ(destination, L"/root/incoming");
    EXPECT_EQ(local.grid.GetDragCount(), 0);
  }
  // Without a dialog to ask, a drop that wants confirmation copies nothing.
  CSuperGridCtrl::SetTransferDialog(nullptr);
  remote.grid.transfers.clear();
  local.select(local.entries);
  drag(local.icon(local.entries[0]), overRemote(remote.label(remote.entries[0])));
  EXPECT_TRUE(remote.grid.transfers.empty());
}

}  // namespace
