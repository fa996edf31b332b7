// Two grids side by side on a private Xvfb, used with xdotool as a person would: the expander
// box and a double click collapse and expand, a header click sorts, the numeric-pad keys act
// on the selected row, and rows dragged from one grid onto a folder of the other are handed to
// the target's transfer. Screenshots are saved beside the test program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "grid_fixture.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

using gridtest::item;

namespace {

// Pictures for the rows: 0 an open folder, 1 a closed one, 2 a file.
class Pictures : public plat::ImageList {
 public:
  int count() const override { return 3; }
  int width() const override { return 16; }
  int height() const override { return 16; }
  void draw(HDC dc, int index, int x, int y) const override {
    static const COLORREF colours[] = {0x40C0F0, 0x2090D0, 0xA06030};
    HBRUSH b = CreateSolidBrush(colours[index % 3]);
    RECT r{x + 2, y + 3, x + 14, y + 13};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
};

class GridX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
    NqListingSort::Reset();
    frame = plat::createWindow(&pane, nullptr, "Grids", WS_VISIBLE, 20, 20, 700, 300, nullptr);
    ASSERT_TRUE(frame);
    make(local, 0);
    make(remote, 360);
    remote.local = false;
    local.SetPartner(&remote);
    remote.SetPartner(&local);
    local.SetConfirmDrop(false);
    remote.SetConfirmDrop(false);

    CSuperGridNode *c = folder(local, nullptr, L"C:");
    docs = folder(local, c, L"docs");
    file(local, docs, L"a.txt", 1500);
    file(local, docs, L"b.txt", 20);
    report = file(local, c, L"report.pdf", 700);
    file(local, c, L"zeta.log", 9);
    CSuperGridNode *home = folder(remote, nullptr, L"/home");
    incoming = folder(remote, home, L"incoming");
    file(remote, home, L"notes", 3);

    ASSERT_EQ(plat::runLoopUntil([&] { return zeltest::isViewable(peer, xw = plat::x11::xWindowOf(frame)); }, 20000),
              plat::LoopEnd::Done);
    plat::pumpPending();
  }
  void TearDown() override {
    if (!peer) return;
    pane.grids.clear();
    if (frame) DestroyWindow(frame);
    plat::x11::disable();
    XCloseDisplay(peer);
    NqListingSort::Reset();
  }
  void make(gridtest::RecordingGrid &grid, int x) {
    HWND view = CreateWindow(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, x, 0, 340,
                             300, frame, nullptr);
    ASSERT_TRUE(view);
    SetWindowLongPtr(view, GWLP_ID, kGridControlId);
    // The pane knows its grid before the grid takes the view, which then measures its rows.
    pane.grids.push_back(&grid);
    ASSERT_TRUE(grid.Attach(view));
    grid.InitializeGrid();
    grid.UseImageList(plat::toHandle(&pictures));
  }
  CSuperGridNode *folder(gridtest::RecordingGrid &grid, CSuperGridNode *parent, const wchar_t *name) {
    CSuperGridNode *n = parent ? grid.InsertItem(parent, item(name), true) : grid.InsertRootItem(item(name));
    n->file.directory = true;
    n->file.name = name;
    return n;
  }
  CSuperGridNode *file(gridtest::RecordingGrid &grid, CSuperGridNode *parent, const wchar_t *name, int64_t size) {
    CSuperGridItemInfo info = item(name, false);
    info.SetSubItemText(0, std::to_wstring(size));
    CSuperGridNode *n = grid.InsertItem(parent, info, true);
    n->file.size = size;
    n->file.name = name;
    return n;
  }
  // A point of a grid in the frame's client area (the frame is the X window).
  POINT inFrame(const CSuperGridCtrl &grid, POINT p) {
    MapWindowPoints(grid.Window(), frame, &p, 1);
    return p;
  }
  RECT rowRect(const CSuperGridCtrl &grid, const CSuperGridNode *n) {
    RECT r{};
    ListView_GetItemRect(grid.Window(), grid.GetRowOf(n), &r, LVIR_BOUNDS);
    return r;
  }
  POINT expander(const CSuperGridCtrl &grid, const CSuperGridNode *n) {
    CSuperGridExpander box(grid.GetIconWidth(), grid.GetIconHeight(), n->indent, rowRect(grid, n));
    return inFrame(grid, POINT{box.cx, box.cy});
  }
  POINT icon(const CSuperGridCtrl &grid, const CSuperGridNode *n) {
    CSuperGridExpander box(grid.GetIconWidth(), grid.GetIconHeight(), n->indent + 1, rowRect(grid, n));
    return inFrame(grid, POINT{box.cx, box.cy});
  }
  POINT label(const CSuperGridCtrl &grid, const CSuperGridNode *n) {
    RECT r = rowRect(grid, n);
    return inFrame(grid, POINT{r.left + (n->indent + 1) * grid.GetIconWidth() + 25, (r.top + r.bottom) / 2});
  }
  std::string at(POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); }
  // Runs xdotool from a thread of its own while this thread's loop answers the server.
  bool act(const std::string &args, const std::function<bool()> &done) {
    std::string display = xvfb.display(), window = std::to_string(xw);
    std::thread person([display, args] { zeltest::xdotool(display, args); });
    plat::runLoopUntil(done, 20000);
    person.join();
    plat::runLoopUntil([] { return false; }, 50);
    return done();
  }
  std::string move(POINT p) { return "mousemove --window " + std::to_string(xw) + " " + at(p); }
  plat::Pixmap shot(const std::string &name) {
    plat::pumpPending();
    return zeltest::screenshot(peer, xw, std::string(ZEL_BIN_DIR) + "/" + name);
  }

  Xvfb xvfb;
  Display *peer = nullptr;
  Window xw = 0;
  Pictures pictures;
  gridtest::Pane pane;
  HWND frame = nullptr;
  gridtest::RecordingGrid local, remote;
  CSuperGridNode *docs = nullptr, *report = nullptr, *incoming = nullptr;
};

TEST_F(GridX11, ExpanderDoubleClickHeaderAndKeys) {
  int shown = ListView_GetItemCount(local.Window());
  ASSERT_EQ(shown, 6);
  // The drawing: the expander box of "docs" is white inside its frame, the tree line grey.
  plat::Pixmap before = shot("grid_expanded.png");
  POINT box = expander(local, docs);
  ASSERT_LT(box.x + 2, before.width);
  EXPECT_EQ(before.at(box.x - 3, box.y - 3) & 0xFFFFFF, 0xFFFFFFu) << "see grid_expanded.png";
  EXPECT_EQ(before.at(box.x, box.y) & 0xFFFFFF, 0x000000u) << "the minus sign";

  // A click on the box collapses "docs"; another expands it again.
  ASSERT_TRUE(act(move(box) + " click 1", [&] { return ListView_GetItemCount(local.Window()) == 4; }));
  EXPECT_TRUE(docs->IsCollapsed());
  shot("grid_collapsed.png");
  ASSERT_TRUE(act(move(expander(local, docs)) + " click 1", [&] { return ListView_GetItemCount(local.Window()) == 6; }));

  // A double click on the label toggles too.
  ASSERT_TRUE(act(move(label(local, docs)) + " click --repeat 2 --delay 80 1",
                  [&] { return docs->IsCollapsed() && ListView_GetItemCount(local.Window()) == 4; }));
  ASSERT_TRUE(act(move(label(local, docs)) + " click --repeat 2 --delay 80 1",
                  [&] { return !docs->IsCollapsed() && ListView_GetItemCount(local.Window()) == 6; }));

  // The Size header: files by size under the folder; again: the other way round.
  auto order = [&] { return gridtest::rows(local.Window()); };
  POINT size = inFrame(local, POINT{250, 10});
  ASSERT_TRUE(act(move(size) + " click 1", [&] {
    return order() == std::vector<std::string>{"C:/1", "docs/2", "b.txt/3", "a.txt/3", "zeta.log/2", "report.pdf/2"};
  })) << "sorted by size";
  ASSERT_TRUE(act(move(size) + " click 1", [&] {
    return order() == std::vector<std::string>{"C:/1", "docs/2", "a.txt/3", "b.txt/3", "report.pdf/2", "zeta.log/2"};
  })) << "by size, descending";
  shot("grid_sorted.png");

  // The numeric pad on the selected row: minus collapses it, plus opens it again.
  ASSERT_TRUE(act(move(label(local, docs)) + " click 1", [&] { return local.GetNodeAtRow(local.GetSelectedRow()) == docs; }));
  ASSERT_TRUE(act("key KP_Subtract", [&] { return docs->IsCollapsed(); }));
  ASSERT_TRUE(act("key KP_Add", [&] { return !docs->IsCollapsed() && ListView_GetItemCount(local.Window()) == 6; }));
}

TEST_F(GridX11, DraggingRowsOntoAFolderOfThePartner) {
  // Select two files, then drag by the picture of one onto the remote "incoming" folder.
  ASSERT_TRUE(act(move(label(local, report)) + " click 1", [&] { return local.GetSelectedRow() >= 0; }));
  CSuperGridNode *zeta = local.GetNodeAtRow(local.GetRowOf(report) + 1);
  ASSERT_TRUE(act(move(label(local, zeta)) + " keydown ctrl click 1 keyup ctrl",
                  [&] { return local.GetSelectedRows().size() == 2; }));
  POINT from = icon(local, report), to = label(remote, incoming);
  auto along = [&](int step) { return POINT{from.x + (to.x - from.x) * step / 8, from.y + (to.y - from.y) * step / 8}; };
  // The press (the grid takes the mouse), a move past the drag distance (the drag starts), then
  // the way onto the folder.
  ASSERT_TRUE(act(move(from) + " mousedown 1", [&] { return plat::captureWindow() == local.Window(); }));
  ASSERT_TRUE(act(move(along(1)), [&] { return local.IsDragging(); }));
  std::string path = move(along(2));
  for (int step = 3; step <= 8; ++step) path += " " + move(along(step));
  // Over the folder the target row is highlighted before the button goes up.
  std::thread person([&, path] { zeltest::xdotool(xvfb.display(), path); });
  bool highlighted = plat::runLoopUntil([&] {
    return ListView_GetItemState(remote.Window(), remote.GetRowOf(incoming), LVIS_DROPHILITED) != 0;
  }, 20000) == plat::LoopEnd::Done;
  person.join();
  EXPECT_TRUE(highlighted);
  // The whole screen: the drag's picture is a window of its own over the frame.
  // The target folder's picture is blended with the highlight colour.
  RECT target = rowRect(remote, incoming);
  int H = remote.GetIconHeight();
  POINT image = inFrame(remote, POINT{target.left + incoming->indent * remote.GetIconWidth(),
                                      target.bottom - H - (target.bottom - H - target.top) / 2});
  ClientToScreen(frame, &image);
  COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
  uint32_t rgb = ((h & 0xFF) << 16) | (h & 0xFF00) | ((h >> 16) & 0xFF);
  bool blended = zeltest::waitUntil([&] {
    plat::runLoopUntil([] { return false; }, 50);
    plat::Pixmap screen =
        zeltest::grab(peer, DefaultRootWindow(peer), 760, 340, std::string(ZEL_BIN_DIR) + "/grid_dragging.png");
    return (screen.at(image.x + 4, image.y + 4) & 0xFFFFFF) == rgb;
  }, 10000);
  EXPECT_TRUE(blended) << "see grid_dragging.png";
  // Both grids measured their rows alike.
  EXPECT_EQ(rowRect(local, report).bottom - rowRect(local, report).top,
            rowRect(remote, incoming).bottom - rowRect(remote, incoming).top);
  ASSERT_TRUE(act("mouseup 1", [&] { return remote.transfers.size() == 2; }));
  EXPECT_EQ(remote.transfers, (std::vector<std::string>{"report.pdf>incoming", "zeta.log>incoming"}));
  EXPECT_EQ(remote.progressLow, 709u);
  EXPECT_EQ(remote.markers, 1);
  EXPECT_EQ(ListView_GetNextItem(remote.Window(), -1, LVNI_DROPHILITED), -1);
  shot("grid_dropped.png");
}

}  // namespace
