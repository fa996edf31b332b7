// The main window's menu bar on a private Xvfb, played with xdotool: Edit > Directory opens its
// submenu under the pointer, the status bar shows the prompt of the item the pointer is on while
// the menu is open, and Refresh reaches the frame's refresh command; the status bar shows its
// panes again once the menu has closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mainframe.h"
#include "orvexids.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000;

using zeltest::shownPopups;

// The y of the middle of an item's row in a pop-up.
int rowMiddle(HMENU menu, int position) {
  int y = 2;
  for (int i = 0; i < position; ++i)
    y += (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) ? plat::kMenuSeparatorHeight
                                                                                  : plat::kMenuItemHeight;
  return y + plat::kMenuItemHeight / 2;
}

std::string statusText(HWND bar, WPARAM pane) {
  char buf[512] = {};
  if (SendMessage(bar, SB_GETTEXTLENGTHA, pane, 0) >= static_cast<LRESULT>(sizeof buf)) return "";
  SendMessage(bar, SB_GETTEXTA, pane, reinterpret_cast<LPARAM>(buf));
  return buf;
}

// What the status bar showed while the menu was open, sampled on the window thread.
HWND g_statusBar = nullptr;
std::atomic<bool> g_sawRefreshHelp{false};
void sampleStatus(HWND, UINT, UINT_PTR, DWORD) {
  if (g_statusBar && SendMessage(g_statusBar, SB_ISSIMPLE, 0, 0) &&
      statusText(g_statusBar, SB_SIMPLEID) == "Refresh the currently selected directory")
    g_sawRefreshHelp = true;
}

class OrvexMenusX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server().display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    static std::string error;
    static bool connected = plat::x11::enable(server().display().c_str(), &error);
    ASSERT_TRUE(connected) << error;
    dir_ = fs::temp_directory_path() / ("orvex-menus-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    for (const char *d : {"machine", "user", "home"}) fs::create_directories(dir_ / d);
    setenv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static Xvfb &server() {
    static Xvfb x;
    return x;
  }
  fs::path dir_;
};

TEST_F(OrvexMenusX11, EditDirectoryRefreshShowsItsHelpAndReachesTheFrame) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  HWND status = frame.GetStatusBar();
  ASSERT_NE(status, nullptr);
  HWND barWindow = frame.GetCommandBar().GetHwnd();
  HMENU bar = frame.GetCommandBar().GetMenu();
  ASSERT_NE(bar, nullptr);

  // Edit is the bar's item whose pop-up holds the Directory submenu with Refresh in it.
  int edit = -1, directory = -1, refresh = -1;
  HMENU editMenu = nullptr, dirMenu = nullptr;
  for (int i = 0; i < GetMenuItemCount(bar) && edit < 0; ++i) {
    HMENU m = GetSubMenu(bar, i);
    for (int k = 0; m && k < GetMenuItemCount(m) && edit < 0; ++k) {
      HMENU sub = GetSubMenu(m, k);
      for (int j = 0; sub && j < GetMenuItemCount(sub); ++j)
        if (GetMenuItemID(sub, j) == orvex::ID_DIR_REFRESH) edit = i, directory = k, refresh = j, editMenu = m, dirMenu = sub;
    }
  }
  ASSERT_GE(edit, 0) << "no Directory > Refresh in the menu bar";
  int editX = -1;
  for (int x = 0; x < 800 && editX < 0; ++x)
    if (frame.GetCommandBar().ItemAt(x) == edit) editX = x + 4;
  ASSERT_GE(editX, 0);

  Window top = plat::x11::xWindowOf(frame.GetHwnd());
  Display *peer = XOpenDisplay(server().display().c_str());
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(plat::runLoopUntil([&] { return zeltest::isViewable(peer, top); }, kWaitMs), plat::LoopEnd::Done);
  // The bar's Edit item in root coordinates: the X window's origin is the frame's window rectangle.
  POINT at{editX, orvex::OrvexCommandBar::kHeight / 2};
  ClientToScreen(barWindow, &at);
  RECT r{};
  GetWindowRect(frame.GetHwnd(), &r);
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(peer, top, DefaultRootWindow(peer), 0, 0, &rx, &ry, &child);
  int px = rx + at.x - r.left, py = ry + at.y - r.top;

  SendMessage(status, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("before the menu"));
  g_statusBar = status;
  g_sawRefreshHelp = false;
  SetTimer(frame.GetHwnd(), 9, 20, sampleStatus);

  std::string display = server().display();
  std::atomic<bool> dropped{false}, submenu{false}, done{false};
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (d) {
      zeltest::xdotool(display, "mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " click 1");
      if (zeltest::waitUntil([&] { return shownPopups(d).size() == 1; }, kWaitMs)) {
        dropped = true;
        Window editPopup = shownPopups(d)[0];
        zeltest::xdotool(display, "mousemove --window " + std::to_string(editPopup) + " 30 " +
                                      std::to_string(rowMiddle(editMenu, directory)));
        if (zeltest::waitUntil([&] { return shownPopups(d).size() == 2; }, kWaitMs)) {
          submenu = true;
          std::vector<Window> shown = shownPopups(d);
          Window dirPopup = shown[0] == editPopup ? shown[1] : shown[0];
          zeltest::xdotool(display, "mousemove --window " + std::to_string(dirPopup) + " 30 " +
                                        std::to_string(rowMiddle(dirMenu, refresh)));
          zeltest::waitUntil([&] { return g_sawRefreshHelp.load(); }, kWaitMs);
          zeltest::xdotool(display, "click 1");
        }
      }
      // Whatever happened, no menu stays open.
      for (int i = 0; i < 3 && !shownPopups(d).empty(); ++i) {
        zeltest::xdotool(display, "key Escape");
        zeltest::waitUntil([&] { return shownPopups(d).empty(); }, kWaitMs);
      }
      XCloseDisplay(d);
    }
    done = true;
  });
  // The refresh command writes the ready text to the status bar's first pane.
  plat::runLoopUntil([&] { return done && statusText(status, 0) == "Ready"; }, 3 * kWaitMs);
  person.join();
  KillTimer(frame.GetHwnd(), 9);
  g_statusBar = nullptr;
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(submenu);
  EXPECT_TRUE(g_sawRefreshHelp);
  EXPECT_EQ(statusText(status, 0), "Ready");
  // The menu has closed: the panes show again.
  EXPECT_FALSE(SendMessage(status, SB_ISSIMPLE, 0, 0));
  XCloseDisplay(peer);
  DestroyWindow(frame.GetHwnd());
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
}

}  // namespace
