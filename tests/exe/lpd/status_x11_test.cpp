// The status program as a person meets it: started against the running service on a display
// whose notification area is the test's own X client. Its icon asks to be docked and carries
// the tip; once docked the window hides; a left click on the icon shows and hides the window;
// a right click opens the icon's menu, whose last item ends the program and takes the icon away.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "lpd_client.h"
#include "platform/localserver/localserver.h"
#include "platform/service/service.h"
#include "service_fixture.h"
#include "support/timed_child.h"
#include "support/wait.h"
#include "support/xtray.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace svc = plat::service;

// Bound of the waits for the programs and the X server (a loaded 2-core machine, sanitizers).
constexpr int kPeerMs = 60000;

class StatusOnX : public lpdtest::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (xvfb_.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    char run[] = "/tmp/lpdrunXXXXXX";  // short: the class sockets' paths must fit an address
    ASSERT_NE(::mkdtemp(run), nullptr);
    run_ = run;
    plat::setEnv("XDG_RUNTIME_DIR", run_);
    savedDisplay_ = plat::getEnv("DISPLAY").value_or("");
    plat::setEnv("DISPLAY", xvfb_.display());
    peer_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(peer_, nullptr);
    // Windows of the programs come and go between a query and the next: no reason to end.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    std::string program = std::string(ZEL_BIN_DIR) + "/ZelLPD";
    ASSERT_EQ(std::system((program + " -Service >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(svc::start(lpd::kServiceName), ERROR_SUCCESS);
    ASSERT_TRUE(zeltest::waitUntil([&] { return lpdtest::ask(port_, "\x03lp\n").substr(0, 1) == std::string(1, '\0'); },
                                   kPeerMs));
  }
  void TearDown() override {
    status_.stop();
    if (peer_) XCloseDisplay(peer_);
    plat::setEnv("DISPLAY", savedDisplay_);
    ServiceFixture::TearDown();
    if (!run_.empty()) lpdtest::fs::remove_all(run_);
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(peer_, w, &a) && a.map_state == IsViewable;
  }
  // The top-level window with the title (shown or not), 0 when there is none.
  Window topNamed(const std::string &title) {
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(peer_, kids[i], &name) && name) {
          if (title == name) found = kids[i];
          XFree(name);
        }
      }
      if (kids) XFree(kids);
    }
    return found;
  }
  // A shown pop-up of the program (placed by itself: a menu), 0 when there is none.
  Window shownPopup() {
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(peer_, kids[i], &a) && a.override_redirect && a.map_state == IsViewable) found = kids[i];
      }
      if (kids) XFree(kids);
    }
    return found;
  }
  // The X server's time now (of a property change on a window of the test's own).
  Time serverTime() {
    if (!stamp_) {
      stamp_ = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(peer_, stamp_, PropertyChangeMask);
    }
    XChangeProperty(peer_, stamp_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("t"), 1);
    XEvent ev;
    XWindowEvent(peer_, stamp_, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }
  int xdotool(const std::string &args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
  }

  Xvfb xvfb_;
  Display *peer_ = nullptr;
  Window stamp_ = 0;
  std::string run_, savedDisplay_;
  zeltest::TimedChild status_;
};

TEST_F(StatusOnX, IconDocksShowsAndHidesTheWindowAndItsMenuEndsTheProgram) {
  zeltest::FakeTray tray(xvfb_.display());
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(status_.start({std::string(ZEL_BIN_DIR) + "/ZelLPDStatus"}, (dir_ / "status.log").string(), 200));

  ASSERT_TRUE(zeltest::waitUntil([&] { return !tray.requests().empty() || status_.exited(); }, kPeerMs))
      << lpdtest::readFile((dir_ / "status.log").string());
  ASSERT_FALSE(status_.exited()) << lpdtest::readFile((dir_ / "status.log").string());
  Window icon = tray.requests().front();
  EXPECT_EQ(tray.name(icon), "Norvane LPD");
  EXPECT_EQ(tray.xembedInfo(icon), (std::pair<long, long>{0, 1}));

  // Docked, the program lives in the notification area: its window is hidden.
  Window main = 0;
  ASSERT_TRUE(zeltest::waitUntil([&] { return (main = topNamed("Norvane LPD Server")) != 0 && !viewable(main); },
                                 kPeerMs, 100));
  tray.embed(icon);
  ASSERT_TRUE(zeltest::waitUntil([&] { return viewable(icon); }, kPeerMs));

  // A left click shows the window, the next hides it again.
  std::string at = "mousemove --window " + std::to_string(icon) + " 8 8 ";
  ASSERT_EQ(xdotool(at + "click 1"), 0);
  ASSERT_TRUE(zeltest::waitUntil([&] { return viewable(main); }, kPeerMs, 100));
  // The next press is a click of its own once a double click's time has passed on the server.
  Time shown = serverTime();
  ASSERT_TRUE(zeltest::waitUntil([&] { return serverTime() - shown > 600; }, kPeerMs, 100));
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(zeltest::waitUntil([&] { return !viewable(main); }, kPeerMs, 100));

  // A right click opens the menu at the icon; Escape closes it, the program goes on.
  ASSERT_EQ(xdotool(at + "click 3"), 0);
  Window menu = 0;
  ASSERT_TRUE(zeltest::waitUntil([&] { return (menu = shownPopup()) != 0; }, kPeerMs, 100));
  XWindowAttributes m{};
  ASSERT_TRUE(XGetWindowAttributes(peer_, menu, &m));
  int ix = 0, iy = 0;
  Window child;
  XTranslateCoordinates(peer_, icon, DefaultRootWindow(peer_), 8, 8, &ix, &iy, &child);
  EXPECT_LE(std::abs(m.x - ix), m.width + 24);  // near the click, kept on the screen
  EXPECT_LE(std::abs(m.y - iy), m.height + 24);
  EXPECT_GE(m.height, 9 * 12);                  // nine rows: seven items, two separators
  ASSERT_EQ(xdotool("key Escape"), 0);
  ASSERT_TRUE(zeltest::waitUntil([&] { return shownPopup() == 0; }, kPeerMs, 100));
  EXPECT_FALSE(status_.exited());

  // Its last item, "E&xit", ends the program, and the icon goes with it.
  ASSERT_EQ(xdotool(at + "click 3"), 0);
  ASSERT_TRUE(zeltest::waitUntil([&] { return (menu = shownPopup()) != 0; }, kPeerMs, 100));
  ASSERT_TRUE(XGetWindowAttributes(peer_, menu, &m));
  ASSERT_EQ(xdotool("mousemove " + std::to_string(m.x + m.width / 2) + " " + std::to_string(m.y + m.height - 8) +
                    " click 1"),
            0);
  EXPECT_EQ(status_.wait(kPeerMs), 0) << lpdtest::readFile((dir_ / "status.log").string());
  XWindowAttributes gone{};
  XSync(peer_, False);
  EXPECT_FALSE(XGetWindowAttributes(peer_, icon, &gone) && gone.map_state == IsViewable);
}

}  // namespace
