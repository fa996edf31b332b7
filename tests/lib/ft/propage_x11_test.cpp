// The control's property page on a real X server (a private Xvfb), played with xdotool: a
// protocol typed and values entered go to the control with OK; opened again the page shows
// them, and "Serial" picked from the list with the arrow keys and applied before Cancel leaves
// the control with that name and "Invalid protocol" in Error. The sheet runs on the test's
// thread; a second thread is the person at the keyboard and mouse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ft/ftcontrol.h"
#include "ft/ftpropage.h"
#include "ft_control_testing.h"
#include "platform/ui/controls.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

using plat::ctl::Variant;

constexpr const char *kTitle = "ZelFT Control Properties";
constexpr int kWaitMs = 30000;

class PropPageX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    control = plat::com::ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 20, 20));
  }
  void TearDown() override {
    if (control) {
      control->destroyControlWindow();
      control.reset();
    }
    plat::x11::disable();
  }
  Variant get(const char *name) { return fttest::getProperty(control.get(), name); }

  // Shows the sheet on this thread while `person` plays it from another, with the sheet's page.
  INT_PTR run(const std::function<void(HWND sheet, HWND page)> &person) {
    const std::string display = xvfb.display();
    std::thread user([&, display] {
      Display *dpy = XOpenDisplay(display.c_str());
      if (!dpy) return;
      Window w = zeltest::findShownWindow(dpy, kTitle, kWaitMs);
      HWND sheet = nullptr, page = nullptr;
      if (w && zeltest::waitUntil([&] {
            sheet = FindWindow(nullptr, kTitle);
            page = sheet ? reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
            return page != nullptr;
          }, kWaitMs)) {
        d = dpy;
        x = w;
        top = sheet;
        zeltest::xdotool(display, "windowfocus --sync " + std::to_string(w));
        person(sheet, page);
      }
      // Whatever happened, the sheet must end for the test to go on.
      if (sheet && IsWindow(sheet) && SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
        PostMessage(sheet, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0);
      d = nullptr;
      XCloseDisplay(dpy);
    });
    const INT_PTR result = ZelFTShowProperties(nullptr, control.get());
    user.join();
    return result;
  }

  // Clicks the middle of a window of the sheet.
  void click(HWND ctl) {
    RECT r{};
    GetClientRect(ctl, &r);
    POINT pt{r.right / 2, r.bottom / 2};
    ClientToScreen(ctl, &pt);
    RECT t{};
    GetWindowRect(top, &t);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, x, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    zeltest::xdotool(xvfb.display(), "mousemove --sync " + std::to_string(rx + pt.x - t.left) + " " +
                                         std::to_string(ry + pt.y - t.top) + " click 1");
  }
  void type(const std::string &text) { zeltest::xdotool(xvfb.display(), "type --delay 40 '" + text + "'"); }
  void key(const std::string &keys) { zeltest::xdotool(xvfb.display(), "key --delay 40 " + keys); }
  // Into a field: a click in it, what it holds taken away with the keyboard, the new text.
  void enter(HWND page, int id, const std::string &value) {
    click(GetDlgItem(page, id));
    std::string keys = "End";
    for (size_t i = text(page, id).size(); i > 0; --i) keys += " BackSpace";
    key(keys);
    type(value);
    EXPECT_TRUE(waitFor([&] { return text(page, id) == value; })) << "field " << id << ": " << text(page, id);
  }
  static std::string text(HWND page, int id) {
    char buf[256] = "";
    GetDlgItemText(page, id, buf, sizeof buf);
    return buf;
  }
  bool waitFor(const std::function<bool()> &ready) { return zeltest::waitUntil(ready, kWaitMs, 50); }
  void shot(const std::string &name) { zeltest::screenshot(d, x, std::string(ZEL_BIN_DIR) + "/" + name + ".png"); }

  Xvfb xvfb;
  tetest::InProcessServer server;
  plat::com::ComPtr<CZelFTCtrl> control;
  Display *d = nullptr;
  Window x = 0;
  HWND top = nullptr;
};

TEST_F(PropPageX11, TypedValuesGoToTheControlAndSerialIsAnInvalidProtocol) {
  std::atomic<bool> played{false};
  EXPECT_EQ(run([&](HWND sheet, HWND page) {
              enter(page, IDC_FT_PROTOCOL, "ZModem");
              enter(page, IDC_FT_HOSTNAME, "host.example");
              enter(page, IDC_FT_USERNAME, "anna");
              enter(page, IDC_FT_FLAG, "4");
              shot("ftpropage_typed");
              click(GetDlgItem(sheet, IDOK));
              played = true;
            }),
            1);
  EXPECT_TRUE(played);
  EXPECT_EQ(get("Protocol").asText(), "ZModem");
  EXPECT_EQ(get("HostName").asText(), "host.example");
  EXPECT_EQ(get("UserName").asText(), "anna");
  EXPECT_EQ(get("Flags").asLong(), 4);
  EXPECT_EQ(get("Error").asLong(), 0);

  // Opened again: the page shows what the control now holds; Serial, five up from ZModem in the
  // list, is applied, and the sheet is cancelled afterwards.
  played = false;
  std::string shownProtocol, shownHost, picked;
  EXPECT_EQ(run([&](HWND sheet, HWND page) {
              shownProtocol = text(page, IDC_FT_PROTOCOL);
              shownHost = text(page, IDC_FT_HOSTNAME);
              click(GetDlgItem(page, IDC_FT_PROTOCOL));
              key("Up Up Up Up Up");
              waitFor([&] { return text(page, IDC_FT_PROTOCOL) == "Serial"; });
              picked = text(page, IDC_FT_PROTOCOL);
              HWND apply = GetDlgItem(sheet, IDC_PS_APPLY);
              EXPECT_TRUE(waitFor([&] { return IsWindowEnabled(apply) != FALSE; })) << "the change enables Apply";
              shot("ftpropage_serial");
              click(apply);
              EXPECT_TRUE(waitFor([&] { return IsWindowEnabled(apply) == FALSE; })) << "applied";
              key("Escape");
              played = true;
            }),
            0);
  EXPECT_TRUE(played);
  EXPECT_EQ(shownProtocol, "ZModem");
  EXPECT_EQ(shownHost, "host.example");
  EXPECT_EQ(picked, "Serial");
  EXPECT_EQ(get("Protocol").asText(), "Serial");
  EXPECT_EQ(static_cast<uint32_t>(get("Error").asLong()), 0xf0000101u) << "Invalid protocol";
  EXPECT_EQ(get("HostName").asText(), "host.example");
}

}  // namespace
