// A modal dialog of the program on a private Xvfb, played with xdotool: the dialog runs on the
// test's thread, a second thread is the person at the keyboard and mouse. The registry lives in
// a folder of each test's own.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "capture.h"
#include "nqlanguage.h"
#include "nqtrace.h"
#include "nqtypes.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/config_home.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

class DialogX11 : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 30000;

  // One X server and one connection of the window layer for the whole test program: the
  // window layer does not take a second display after the first in one process.
  static Xvfb &server() {
    static Xvfb x;
    return x;
  }

  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    home.emplace("orvexdlg-home-");
    static std::string error;
    static bool connected = plat::x11::enable(xvfb.display().c_str(), &error);
    ASSERT_TRUE(connected) << error;
    dir = home->dir() / "work";
    std::filesystem::create_directories(dir);
    setLogFileName(widen(dir.string() + "/Orvex.log"));
    TraceCapture::get().install();
    TraceCapture::get().clear();
    setMainFrame(&frame);
    ASSERT_TRUE(english.Load());
    module = english.GetModule();
    ASSERT_NE(module, nullptr);
    enabled = true;
  }
  void TearDown() override {
    if (!enabled) return;
    clearMainFrame();
    home.reset();
  }

  // Runs `modal` on this thread while `person` plays the dialog titled `title` (whose window
  // `window` gives) from another. Whatever the person did, the dialog is closed afterwards.
  // False when the person never saw the dialog.
  bool play(const std::string &title, const std::function<HWND()> &window, const std::function<void()> &modal,
            const std::function<void()> &person) {
    std::atomic<bool> played{false};
    std::string display = xvfb.display();
    std::thread user([&, display] {
      Display *xd = XOpenDisplay(display.c_str());
      if (!xd) return;
      Window w = zeltest::findShownWindow(xd, title, kWaitMs);
      if (w && zeltest::waitUntil([&] { return window() != nullptr; }, kWaitMs, 50)) {
        top = window();
        x = w;
        d = xd;
        person();
        played = true;
      }
      for (int i = 0; i < 3 && window(); ++i) {
        if (HWND h = window()) PostMessage(h, WM_CLOSE, 0, 0);
        zeltest::waitUntil([&] { return window() == nullptr; }, kWaitMs, 50);
      }
      d = nullptr;
      XCloseDisplay(xd);
    });
    modal();
    user.join();
    return played;
  }

  // Clicks at a point of a window of the dialog (in that window's client coordinates).
  void clickAt(HWND ctl, POINT pt) {
    ClientToScreen(ctl, &pt);
    RECT r{};
    GetWindowRect(top, &r);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, x, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    int px = rx + pt.x - r.left, py = ry + pt.y - r.top;
    // A move with --sync to where the pointer already is waits for a motion that never comes.
    if (px == lastX && py == lastY) ++px;
    lastX = px, lastY = py;
    zeltest::xdotool(xvfb.display(), "mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " click 1");
  }
  void click(HWND ctl) {
    RECT r{};
    GetClientRect(ctl, &r);
    clickAt(ctl, POINT{r.right / 2, r.bottom / 2});
  }
  void clickItem(HWND parent, int id) { click(GetDlgItem(parent, id)); }
  void type(const std::string &text) { zeltest::xdotool(xvfb.display(), "type --delay 40 '" + text + "'"); }
  void key(const std::string &keys) { zeltest::xdotool(xvfb.display(), "key --delay 40 " + keys); }
  bool waitFor(const std::function<bool()> &ready) { return zeltest::waitUntil(ready, kWaitMs, 50); }
  void shot(const std::string &name) { zeltest::screenshot(d, x, std::string(ZEL_BIN_DIR) + "/" + name + ".png"); }

  static std::string text(HWND h) {
    char buf[400] = {};
    GetWindowText(h, buf, sizeof buf);
    return buf;
  }
  static bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
  static bool visible(HWND page, int id) { return IsWindowVisible(GetDlgItem(page, id)) != FALSE; }
  static bool isEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

  Xvfb &xvfb = server();
  std::optional<ScopedConfigHome> home;
  std::filesystem::path dir;
  FakeFrame frame;
  NqLanguageResource english{L"English"};
  HMODULE module = nullptr;
  bool enabled = false;
  HWND top = nullptr;
  Display *d = nullptr;
  Window x = 0;
  int lastX = -1, lastY = -1;
};
