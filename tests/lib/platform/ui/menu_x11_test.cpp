// Pop-up menus with submenus on a real X server (a private Xvfb) driven by xdotool: a submenu
// opens when the pointer rests on its item or the Right key is pressed, Left and Escape close it,
// a command in it is chosen like any other; the owner hears of every item the user moves to
// (WM_MENUSELECT) and of the menu's close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/x11.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace {

using zeltest::haveXdotool;
using zeltest::xdotool;

struct Selected {
  UINT item, flags;
  HMENU menu;
};
std::vector<Selected> g_selected;
std::vector<UINT> g_commands;
std::vector<HMENU> g_initPopups;

LRESULT ownerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MENUSELECT) g_selected.push_back({LOWORD(w), HIWORD(w), reinterpret_cast<HMENU>(l)});
  if (m == WM_COMMAND) g_commands.push_back(LOWORD(w));
  if (m == WM_INITMENUPOPUP) g_initPopups.push_back(reinterpret_cast<HMENU>(w));
  return DefWindowProc(h, m, w, l);
}

bool waitForPopups(Display *d, size_t n) {
  return zeltest::waitUntil([&] { return zeltest::shownPopups(d).size() == n; }, 20000);
}

std::string rowY(int row) { return std::to_string(2 + row * plat::kMenuItemHeight + plat::kMenuItemHeight / 2); }

class MenuX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    WNDCLASS wc{0, ownerProc, GetSysColor(COLOR_BTNFACE), nullptr, "MenuX11Owner"};
    RegisterClass(&wc);
    g_selected.clear();
    g_commands.clear();
    g_initPopups.clear();
    owner = CreateWindow("MenuX11Owner", "menu owner", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
    ASSERT_EQ(plat::runLoopUntil([&] { return GetActiveWindow() == owner || IsWindowVisible(owner); }, 10000),
              plat::LoopEnd::Done);
    // Edit: Setup, Directory > (Create, Change, Refresh), a separator, Greyed.
    menu = CreatePopupMenu();
    dir = CreatePopupMenu();
    AppendMenu(dir, MF_STRING, 31, "&Create");
    AppendMenu(dir, MF_STRING, 32, "C&hange");
    AppendMenu(dir, MF_STRING, 33, "&Refresh");
    AppendMenu(menu, MF_STRING, 20, "&Setup");
    AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(dir), "&Directory");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | MF_GRAYED, 21, "Greyed");
  }
  void TearDown() override {
    if (menu) DestroyMenu(menu);
    if (owner) DestroyWindow(owner);
    plat::x11::disable();
  }
  // Runs a person in a thread of its own against the tracked menu; the menu runs here.
  BOOL track(UINT flags, const std::function<void(Display *)> &person) {
    std::string display = xvfb.display();
    std::thread t([&] {
      Display *d = XOpenDisplay(display.c_str());
      if (!d) return;
      person(d);
      XCloseDisplay(d);
    });
    BOOL r = TrackPopupMenu(menu, flags, 40, 40, 0, owner, nullptr);
    t.join();
    return r;
  }
  static void keys(Display *d, const std::string &display, Window w, const std::string &names) {
    (void)d;
    xdotool(display, "windowfocus --sync " + std::to_string(w));
    xdotool(display, "key --delay 60 " + names);
  }

  Xvfb xvfb;
  HWND owner = nullptr;
  HMENU menu = nullptr, dir = nullptr;
};

TEST_F(MenuX11, PointerOpensTheSubmenuAndItsCommandIsChosen) {
  std::string display = xvfb.display();
  std::atomic<bool> opened{false};
  BOOL chosen = track(TPM_RETURNCMD, [&](Display *d) {
    if (!waitForPopups(d, 1)) return;
    Window top = zeltest::shownPopups(d)[0];
    xdotool(display, "mousemove --window " + std::to_string(top) + " 30 " + rowY(1));
    if (!waitForPopups(d, 2)) return;
    opened = true;
    std::vector<Window> shown = zeltest::shownPopups(d);
    Window sub = shown[0] == top ? shown[1] : shown[0];
    xdotool(display, "mousemove --window " + std::to_string(sub) + " 30 " + rowY(2) + " click 1");
  });
  EXPECT_TRUE(opened);
  EXPECT_EQ(chosen, 33);
  // The owner prepared the submenu before it showed.
  EXPECT_NE(std::find(g_initPopups.begin(), g_initPopups.end(), dir), g_initPopups.end());
  ASSERT_GE(g_selected.size(), 3u);
  // The submenu's item: its position with MF_POPUP, in the outer menu.
  auto onDirectory = std::find_if(g_selected.begin(), g_selected.end(),
                                  [&](const Selected &s) { return s.menu == menu && (s.flags & MF_POPUP); });
  ASSERT_NE(onDirectory, g_selected.end());
  EXPECT_EQ(onDirectory->item, 1u);
  EXPECT_TRUE(onDirectory->flags & MF_HILITE);
  // The command under the pointer, in the submenu, then the close.
  auto onRefresh = std::find_if(g_selected.begin(), g_selected.end(),
                                [&](const Selected &s) { return s.menu == dir && s.item == 33; });
  ASSERT_NE(onRefresh, g_selected.end());
  EXPECT_TRUE(onRefresh->flags & MF_HILITE);
  EXPECT_FALSE(onRefresh->flags & MF_POPUP);
  EXPECT_EQ(g_selected.back().item, 0u);
  EXPECT_EQ(g_selected.back().flags, 0xFFFFu);
  EXPECT_EQ(g_selected.back().menu, nullptr);
  EXPECT_EQ(std::count_if(g_selected.begin(), g_selected.end(), [](const Selected &s) { return s.flags == 0xFFFF; }),
            1);
}

TEST_F(MenuX11, KeysOpenAndCloseTheSubmenuAndPostItsCommand) {
  std::string display = xvfb.display();
  std::atomic<bool> opened{false}, closedByLeft{false};
  BOOL posted = track(0, [&](Display *d) {
    if (!waitForPopups(d, 1)) return;
    Window top = zeltest::shownPopups(d)[0];
    // Down past Setup to Directory; Right opens it on its first item; Left closes it again.
    keys(d, display, top, "Down Down Right");
    if (!waitForPopups(d, 2)) return;
    opened = true;
    keys(d, display, top, "Left");
    if (!waitForPopups(d, 1)) return;
    closedByLeft = true;
    // Open again and take its third command.
    keys(d, display, top, "Right Down Down Return");
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closedByLeft);
  EXPECT_TRUE(posted);
  plat::runLoopUntil([] { return !g_commands.empty(); }, 10000);
  EXPECT_EQ(g_commands, std::vector<UINT>{33});
  // Right highlighted the submenu's first command without a pointer.
  auto first = std::find_if(g_selected.begin(), g_selected.end(),
                            [&](const Selected &s) { return s.menu == dir && s.item == 31; });
  ASSERT_NE(first, g_selected.end());
  EXPECT_FALSE(first->flags & 0x8000);
}

TEST_F(MenuX11, EscapeClosesTheSubmenuFirstThenTheMenu) {
  std::string display = xvfb.display();
  std::atomic<bool> backToOne{false};
  BOOL chosen = track(TPM_RETURNCMD, [&](Display *d) {
    if (!waitForPopups(d, 1)) return;
    Window top = zeltest::shownPopups(d)[0];
    keys(d, display, top, "Down Down Right");
    if (!waitForPopups(d, 2)) return;
    keys(d, display, top, "Escape");
    if (!waitForPopups(d, 1)) return;
    backToOne = true;
    keys(d, display, top, "Escape");
    waitForPopups(d, 0);
  });
  EXPECT_TRUE(backToOne);
  EXPECT_EQ(chosen, 0);
  ASSERT_FALSE(g_selected.empty());
  EXPECT_EQ(g_selected.back().flags, 0xFFFFu);
}

}  // namespace
