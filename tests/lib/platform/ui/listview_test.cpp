// The report list view headless: rows with their cells, states and values; bad rows and
// missing buffers refused; hit tests; owner drawing hands every shown row to the parent; the
// mouse selects, begins a drag past the drag distance and clicks the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/keys.h"
#include "platform/ui/listview.h"

namespace {

// Drives the list view with messages and checks its answers, its notifications and its drawing.
// The view reports to its parent, where parentProc records notification codes and drawn rows;
// header clicks go to the view's own window, where subclassProc records them and passes them on.
// These records are globals that outlive a test, so SetUp clears them. Most checks use the
// fixture's three-column view, while the owner-drawn test replaces it with one of its own and
// subclasses that.
std::vector<UINT> g_codes;
std::vector<UINT> g_drawn;  // rows drawn by the parent
std::vector<int> g_headerClicks;

LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY) {
    g_codes.push_back(reinterpret_cast<NMHDR *>(l)->code);
    return 0;
  }
  if (msg == WM_DRAWITEM) {
    auto *di = reinterpret_cast<DRAWITEMSTRUCT *>(l);
    // The control type is checked so that only list view rows enter the record.
    if (di->CtlType == ODT_LISTVIEW) g_drawn.push_back(di->itemID);
    return TRUE;
  }
  if (msg == WM_MEASUREITEM) {
    // The owner-drawn test expects this height back from the row's rectangle.
    reinterpret_cast<MEASUREITEMSTRUCT *>(l)->itemHeight = 25;
    return TRUE;
  }
  return DefWindowProc(h, msg, w, l);
}

// The view's procedure from before the subclassing. It must be set before subclassProc gets a
// message, since every message is passed on through it.
WNDPROC g_viewProc = nullptr;
LRESULT subclassProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR *>(l)->code == HDN_ITEMCLICK)
    g_headerClicks.push_back(reinterpret_cast<NMHEADER *>(l)->iItem);
  return CallWindowProc(g_viewProc, h, msg, w, l);
}

class ListView : public ::testing::Test {
 protected:
  void SetUp() override {
    g_codes.clear();
    g_drawn.clear();
    g_headerClicks.clear();
    WNDCLASS wc{0, parentProc, 0xC0C0C0, nullptr, "ListTestParent"};
    RegisterClass(&wc);
    parent = CreateWindow("ListTestParent", "parent", WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr);
    view = CreateWindow(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 200, parent, nullptr);
    ASSERT_TRUE(view);
    // Three columns of 100 pixels cover x 0 to 299 of the 400-pixel view, leaving a strip on the
    // right that belongs to no column.
    for (int i = 0; i < 3; ++i) {
      LVCOLUMN c{LVCF_WIDTH | LVCF_TEXT | LVCF_FMT, i ? LVCFMT_RIGHT : LVCFMT_LEFT, 100,
                 const_cast<char *>(i ? "Size" : "Name"), 0};
      ASSERT_EQ(ListView_InsertColumn(view, i, &c), i);
    }
  }
  void TearDown() override { DestroyWindow(parent); }
  // Returns the index the row really got, which can differ from the one asked for, or -1 when the
  // insert is refused.
  int add(int at, const char *text, LPARAM param) {
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_INDENT;
    it.iItem = at;
    it.pszText = const_cast<char *>(text);
    it.lParam = param;
    it.iIndent = 2;
    return ListView_InsertItem(view, &it);
  }
  std::string text(int row, int sub, int size = 64) {
    // Filled with a byte other than zero, so an empty result shows that the control wrote the end
    // itself. With size 1 there is room for nothing else.
    std::vector<char> buf(static_cast<size_t>(size), '\x7f');
    LVITEM it{};
    it.iSubItem = sub;
    it.pszText = buf.data();
    it.cchTextMax = size;
    SendMessage(view, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return buf.data();
  }
  LPARAM rowPoint(int row, int x = 50) {
    RECT r{};
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ListView_GetItemRect(view, row, &r, LVIR_BOUNDS));
    // The middle of the row's height, taken from its present rectangle, so the point stays right
    // after scrolling.
    return MAKELONG(x, (r.top + r.bottom) / 2);
  }
  HWND parent = nullptr, view = nullptr;
};

TEST_F(ListView, RowsCellsStatesAndBadInput) {
  EXPECT_EQ(add(0, "b", 2), 0);
  // Inserting at 0 again pushes "b" down to row 1, where the checks below look for it.
  EXPECT_EQ(add(0, "a", 1), 0);
  EXPECT_EQ(add(99, "c", 3), 2) << "past the end appends";
  ASSERT_EQ(ListView_GetItemCount(view), 3);
  EXPECT_TRUE(ListView_SetItemText(view, 1, 2, "20"));
  EXPECT_EQ(text(1, 0), "b");
  EXPECT_EQ(text(1, 2), "20");
  EXPECT_EQ(text(1, 1), "") << "a cell never written is empty";
  EXPECT_EQ(text(1, 0, 1), "") << "a one-byte buffer holds the end only";
  LVITEM it{};
  // Only the parameter and the indent are asked for, so the record needs no text buffer.
  it.mask = LVIF_PARAM | LVIF_INDENT;
  it.iItem = 2;
  ASSERT_TRUE(ListView_GetItem(view, &it));
  EXPECT_EQ(it.lParam, 3);
  EXPECT_EQ(it.iIndent, 2);

  // Selection and focus: one focused row at a time, the selected ones walked in order.
  ListView_SetItemState(view, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Focus moves from row 0 to row 2, but row 0 stays selected, hence a count of two selected rows
  // and one focused row.
  ListView_SetItemState(view, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // The search begins after the given row, so -1 includes row 0 and passing 0 goes on to row 2.
  EXPECT_EQ(ListView_GetNextItem(view, -1, LVNI_SELECTED), 0);
  EXPECT_EQ(ListView_GetNextItem(view, 0, LVNI_SELECTED), 2);
  EXPECT_EQ(ListView_GetNextItem(view, -1, LVNI_FOCUSED), 2);
  EXPECT_EQ(ListView_GetItemState(view, 0, LVIS_FOCUSED), 0u);
  EXPECT_EQ(SendMessage(view, LVM_GETSELECTEDCOUNT, 0, 0), 2);

  // Rows that do not exist and missing records are refused, never followed.
  EXPECT_FALSE(ListView_DeleteItem(view, 3));
  EXPECT_FALSE(ListView_DeleteItem(view, -1));
  EXPECT_FALSE(ListView_SetItemText(view, 7, 0, "x"));
  EXPECT_FALSE(ListView_SetItemText(view, 0, 0, nullptr));
  EXPECT_FALSE(ListView_GetItem(view, nullptr));
  EXPECT_EQ(ListView_InsertItem(view, nullptr), -1);
  EXPECT_EQ(SendMessage(view, LVM_GETITEMTEXT, 0, 0), 0);
  it.iItem = -5;
  EXPECT_FALSE(ListView_GetItem(view, &it));
  EXPECT_EQ(ListView_GetColumnWidth(view, 9), 0);
  EXPECT_FALSE(ListView_EnsureVisible(view, 40, FALSE));

  EXPECT_TRUE(ListView_DeleteItem(view, 0));
  // "b" was row 1 and moves up when row 0 is deleted.
  EXPECT_EQ(text(0, 0), "b");
  EXPECT_TRUE(ListView_DeleteAllItems(view));
  EXPECT_EQ(ListView_GetItemCount(view), 0);
}

TEST_F(ListView, HitTestsAndScrolling) {
  // Thirty rows are more than the 200-pixel view can show, which the scrolling part needs.
  for (int i = 0; i < 30; ++i) add(i, ("row" + std::to_string(i)).c_str(), i);
  LVHITTESTINFO hit{};
  // x 150 lies in the second column, 100 to 199. HIWORD gives an unsigned value, and the cast to
  // SHORT restores the sign of a coordinate above the window.
  hit.pt = POINT{150, static_cast<SHORT>(HIWORD(rowPoint(1)))};
  EXPECT_EQ(ListView_SubItemHitTest(view, &hit), 1);
  EXPECT_EQ(hit.iSubItem, 1);
  EXPECT_EQ(SendMessage(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1)
      << "outside the label without full-row select";
  SendMessage(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  EXPECT_EQ(SendMessage(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  hit.pt = POINT{350, static_cast<SHORT>(HIWORD(rowPoint(1)))};
  EXPECT_EQ(ListView_SubItemHitTest(view, &hit), -1) << "right of the last column";
  hit.pt = POINT{10, 5};
  EXPECT_EQ(ListView_SubItemHitTest(view, &hit), -1) << "the header band";

  // Making the last row visible scrolls it into the page; the rows keep their hit tests.
  EXPECT_TRUE(ListView_EnsureVisible(view, 29, FALSE));
  int top = ListView_GetTopIndex(view);
  EXPECT_GT(top, 0);
  // The last row must lie within a page of the top one: if a page held 7 rows, the top index would
  // have to be at least 22.
  EXPECT_LE(29, top + SendMessage(view, LVM_GETCOUNTPERPAGE, 0, 0));
  hit.pt = POINT{10, static_cast<SHORT>(HIWORD(rowPoint(29)))};
  EXPECT_EQ(ListView_SubItemHitTest(view, &hit), 29);
  // A distance far beyond the content stops at the first row instead of giving a negative top
  // index.
  ListView_Scroll(view, 0, -100000);
  EXPECT_EQ(ListView_GetTopIndex(view), 0);
}

TEST_F(ListView, OwnerDrawnRowsAndTheMouse) {
  // The fixture's view was made without owner drawing, so a new one is created with that style;
  // TearDown still removes it along with the parent.
  DestroyWindow(view);
  view = CreateWindow(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 0, 400, 200,
                      parent, nullptr);
  LVCOLUMN c{LVCF_WIDTH, 0, 120, nullptr, 0};
  ListView_InsertColumn(view, 0, &c);
  // Installed before any click is sent; the call returns the old procedure, which subclassProc
  // needs.
  g_viewProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc)));
  for (int i = 0; i < 3; ++i) add(i, "x", i);
  // The parent measured the rows (25 pixels) and draws each shown row.
  RECT r{};
  ListView_GetItemRect(view, 0, &r, LVIR_BOUNDS);
  EXPECT_EQ(r.bottom - r.top, 25);
  InvalidateRect(view, nullptr, TRUE);
  // Paints at once instead of waiting for a message loop, so the record is complete for the next
  // line. Each row must appear exactly once and in order.
  UpdateWindow(view);
  EXPECT_EQ(g_drawn, (std::vector<UINT>{0, 1, 2}));

  // A click selects the row alone; control adds one; a move past the drag distance begins a drag.
  SendMessage(view, WM_LBUTTONDOWN, MK_LBUTTON, rowPoint(1));
  SendMessage(view, WM_LBUTTONUP, 0, rowPoint(1));
  SendMessage(view, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, rowPoint(2));
  SendMessage(view, WM_LBUTTONUP, MK_CONTROL, rowPoint(2));
  EXPECT_EQ(ListView_GetNextItem(view, -1, LVNI_SELECTED), 1);
  EXPECT_EQ(ListView_GetNextItem(view, 1, LVNI_SELECTED), 2);
  SendMessage(view, WM_LBUTTONDOWN, MK_LBUTTON, rowPoint(1));
  // Two pixels to the right of the press at x 50, on the same row.
  SendMessage(view, WM_MOUSEMOVE, MK_LBUTTON, rowPoint(1, 52));
  EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LVN_BEGINDRAG), 0) << "within the drag distance";
  SendMessage(view, WM_MOUSEMOVE, MK_LBUTTON, rowPoint(2, 80));
  // The pointer is now 30 pixels across and one row down from the press, and the drag is announced
  // once.
  EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LVN_BEGINDRAG), 1);
  SendMessage(view, WM_LBUTTONUP, 0, rowPoint(2, 80));
  // The header's click reaches the view's own window; keys and double clicks reach the parent.
  SendMessage(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(10, 5));
  // x 10 lies in the only column, 0 to 119, and y 5 in the header band. The click is already
  // reported at the press, as no release has been sent.
  EXPECT_EQ(g_headerClicks, (std::vector<int>{0}));
  SendMessage(view, WM_KEYDOWN, VK_DELETE, 0);
  SendMessage(view, WM_LBUTTONDBLCLK, MK_LBUTTON, rowPoint(0));
  // Codes are counted one kind at a time because g_codes holds the notifications of the whole
  // test, the drag's included.
  EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LVN_KEYDOWN), 1);
  EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), NM_DBLCLK), 1);
}

}  // namespace
