// The tab control headless: tabs inserted at positions with the current tab following its tab,
// a click selecting another tab with its two notices (and a parent that refuses the change),
// selection by message without notices, and requests out of range refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/tabctrl.h"

namespace {

// Drives a tab control inside a parent window by messages alone and checks the current tab, the
// layout and the notices the parent receives. The parent's procedure writes each notice code into
// a shared list and, when the refusal flag is set, vetoes the coming change. Both are globals that
// outlast a test, so the fixture resets them before it makes the windows. A test clears the list
// again between steps to see just the notices of the next one.
std::vector<UINT> g_codes;
bool g_refuse = false;

// TRUE in answer to TCN_SELCHANGING forbids the change; the flag does not affect the answer to the
// other codes. Messages that are no notices go to the default procedure.
LRESULT tabParentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_NOTIFY) return DefWindowProc(h, msg, w, l);
  auto *hdr = reinterpret_cast<NMHDR *>(l);
  g_codes.push_back(hdr->code);
  return hdr->code == TCN_SELCHANGING && g_refuse ? TRUE : FALSE;
}

class TabCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    g_codes.clear();
    g_refuse = false;
    WNDCLASS wc{};
    wc.lpfnWndProc = tabParentProc;
    wc.lpszClassName = "TabTestParent";
    RegisterClass(&wc);
    parent = CreateWindow("TabTestParent", "parent", WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr);
    tabs = CreateWindow(WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 200, parent, nullptr);
    ASSERT_NE(tabs, nullptr);
  }
  // The tab control is a child, so destroying the parent takes it along.
  void TearDown() override { DestroyWindow(parent); }

  // Answers the new tab's index, or -1 when refused. The local copy gives the item a writable
  // buffer and lives long enough because SendMessage returns only once the message is handled.
  LRESULT insert(int at, const char *text) {
    std::string t = text;
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = t.data();
    return SendMessage(tabs, TCM_INSERTITEM, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
  }
  // A refused request reads as "?", which none of the tabs in these tests is called.
  std::string textOf(int index) {
    char buf[50] = {};
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    return SendMessage(tabs, TCM_GETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) ? buf : "?";
  }
  // Presses the button in the middle of the tab's own rectangle, so the test needs no fixed tab
  // widths. The point is packed with x in the low word and y in the high word; no release is sent,
  // since the press alone selects.
  void clickTab(int index) {
    RECT r{};
    ASSERT_TRUE(SendMessage(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)));
    LPARAM at = static_cast<LPARAM>(((r.left + r.right) / 2) | (((r.top + r.bottom) / 2) << 16));
    SendMessage(tabs, WM_LBUTTONDOWN, 0, at);
  }

  HWND parent = nullptr, tabs = nullptr;
};

TEST_F(TabCtrl, InsertsAtPositionsAndTheCurrentTabFollowsItsTab) {
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(insert(0, "Transfer"), 0);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 0) << "the first tab becomes the current one";
  // Inserting in front of the current tab moves it from index 0 to 1; the current index has to
  // move with it, as checked below.
  EXPECT_EQ(insert(0, "Server"), 0);
  EXPECT_EQ(insert(99, "View/Sort"), 2) << "a position past the end appends";
  EXPECT_EQ(SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(textOf(0), "Server");
  EXPECT_EQ(textOf(1), "Transfer");
  EXPECT_EQ(textOf(2), "View/Sort");
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 1) << "still the Transfer tab";
  // Wider padding makes wider tabs, laid side by side.
  RECT before{}, after{};
  SendMessage(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&before));
  SendMessage(tabs, TCM_SETPADDING, 0, static_cast<LPARAM>(48 | (3 << 16)));
  SendMessage(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&after));
  // Padding counts on both sides of the text, so going from the default 6 to 48 widens a tab by 2
  // * 42 = 84.
  EXPECT_EQ((after.right - after.left) - (before.right - before.left), 2 * (48 - 6));
  RECT second{};
  SendMessage(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  EXPECT_EQ(second.left, after.right);
  // Out of range: refused, nothing changes.
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 7, 0), -1);
  EXPECT_EQ(SendMessage(tabs, TCM_GETITEM, 7, 0), FALSE);
  // The position is fine here; it is the null item that gets refused.
  EXPECT_EQ(SendMessage(tabs, TCM_INSERTITEM, 0, 0), -1);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 1);
}

TEST_F(TabCtrl, AClickSelectsWithNoticesUnlessTheParentRefuses) {
  insert(0, "Server");
  insert(1, "Transfer");
  insert(2, "View/Sort");
  clickTab(2);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(g_codes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  g_codes.clear();
  clickTab(2);
  EXPECT_TRUE(g_codes.empty()) << "the current tab clicked again tells nothing";
  g_refuse = true;
  clickTab(0);
  // The parent was asked and said no: the selection stays at 2 and the second notice is never
  // sent.
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(g_codes, (std::vector<UINT>{TCN_SELCHANGING}));
  g_codes.clear();
  // The refusal flag is still set, yet this selection goes through, because selecting by message
  // does not ask the parent.
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 0, 0), 2) << "answers the previous tab";
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(g_codes.empty()) << "selection by message sends no notices";
}

}  // namespace
