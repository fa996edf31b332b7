// The client program as its user meets it, on a private Xvfb: the main window appears with its
// menu bar, the menus drop down and their commands act (About box, Exit), and the process ends
// with the exit code of its first thread. Without its language library the program shows no
// main window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_testing.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace {

using orvextest::run;

bool haveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }

using OrvexProgram = orvextest::Program;

// The X window of that name, waiting for it within the bound; empty when none appeared.
std::string waitWindow(const std::string &display, const std::string &name, OrvexProgram &p, int ms = 90000) {
  std::string id;
  zeltest::waitUntil([&] {
    id = run(display, "xdotool search --name '^" + name + "$' | head -1");
    return !id.empty() || !p.running();
  }, ms, 100);
  return id;
}

bool gone(const std::string &display, const std::string &name) {
  return run(display, "xdotool search --name '^" + name + "$' | head -1").empty();
}

// Repeats the action until the window has gone: each try is given a few seconds to take effect.
template <class F>
bool waitGone(const std::string &display, const std::string &name, int ms, F &&action) {
  return zeltest::waitUntil([&] {
    action();
    return zeltest::waitUntil([&] { return gone(display, name); }, 3000, 100);
  }, ms, 100);
}

// Place and size of a window on the screen.
bool geometry(const std::string &display, const std::string &id, int &x, int &y, int &w, int &h) {
  std::string g = run(display, "xdotool getwindowgeometry --shell " + id);
  size_t xa = g.find("X="), ya = g.find("Y="), wa = g.find("WIDTH="), ha = g.find("HEIGHT=");
  if (xa == std::string::npos || ya == std::string::npos || wa == std::string::npos || ha == std::string::npos)
    return false;
  x = std::stoi(g.substr(xa + 2));
  y = std::stoi(g.substr(ya + 2));
  w = std::stoi(g.substr(wa + 6));
  h = std::stoi(g.substr(ha + 7));
  return true;
}
bool origin(const std::string &display, const std::string &id, int &x, int &y) {
  int w = 0, h = 0;
  return geometry(display, id, x, y, w, h);
}
void click(const std::string &display, int x, int y) {
  run(display, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::vector<std::string> visibleWindows(const std::string &display) {
  std::string ids = run(display, "xdotool search --onlyvisible --name '.*'");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < ids.size()) {
    size_t nl = ids.find('\n', at);
    if (nl == std::string::npos) nl = ids.size();
    if (nl > at) out.push_back(ids.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A visible window that was not among `before` and lies under the point, empty when none (a
// window the program shows late for something else is not taken for the menu).
std::string newWindowAt(const std::string &display, const std::vector<std::string> &before, int px, int py) {
  for (const std::string &id : visibleWindows(display)) {
    int x = 0, y = 0, w = 0, h = 0;
    if (std::find(before.begin(), before.end(), id) == before.end() && geometry(display, id, x, y, w, h) &&
        px >= x && px < x + w && py >= y && py < y + h)
      return id;
  }
  return {};
}

bool stillVisible(const std::string &display, const std::string &id) {
  std::vector<std::string> now = visibleWindows(display);
  return std::find(now.begin(), now.end(), id) != now.end();
}

// Opens the menu under the title and clicks the item once the menu's window is up. A click that
// came before the menu took input is given again until that menu window has gone. A second click
// on the title closes a menu that is still on its way, so the title is clicked again only after
// a long wait: under a loaded machine's sanitizer build the menu can take seconds to appear.
void chooseMenu(const std::string &display, int titleX, int titleY, int itemX, int itemY) {
  std::vector<std::string> before = visibleWindows(display);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string popup;
  while (std::chrono::steady_clock::now() < end && popup.empty()) {
    click(display, titleX, titleY);
    zeltest::waitUntil([&] { return !(popup = newWindowAt(display, before, itemX, itemY)).empty(); }, 30000, 50);
  }
  while (!popup.empty() && std::chrono::steady_clock::now() < end && stillVisible(display, popup)) {
    click(display, itemX, itemY);
    zeltest::waitUntil([&] { return !stillVisible(display, popup); }, 10000, 50);
  }
}

class OrvexX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool not available";
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb not available";
    home_ = std::filesystem::temp_directory_path() /
            ("orvex-x11-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "user");
    std::filesystem::create_directories(home_ / "machine");
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  Xvfb x_;
  std::filesystem::path home_;
};

TEST_F(OrvexX11, MainWindowMenusAboutAndExit) {
  const std::string &d = x_.display();
  OrvexProgram p(d, home_, {});
  std::string main = waitWindow(d, "Norvane Software Orvex", p);
  ASSERT_FALSE(main.empty()) << "no main window";
  // Its place is read once it shows: a window is named before it is placed and mapped.
  ASSERT_TRUE(zeltest::waitUntil([&] {
    std::vector<std::string> shown = visibleWindows(d);
    return std::find(shown.begin(), shown.end(), main) != shown.end();
  }, 90000, 100)) << "the main window never showed";
  int x = 0, y = 0;
  ASSERT_TRUE(origin(d, main, x, y));
  // Help is the sixth title of the menu bar; its one item is About.
  chooseMenu(d, x + 338, y + 11, x + 390, y + 34);
  std::string about = waitWindow(d, "About Orvex", p);
  ASSERT_FALSE(about.empty()) << "no About box";
  // The box may be found before it takes keys: a Return that came too early is given again
  // until the box has gone.
  ASSERT_TRUE(waitGone(d, "About Orvex", 90000, [&] { run(d, "xdotool key --window " + about + " Return"); }))
      << "the About box stayed open";
  // File > Exit: the window goes and the first thread reports the one window it started.
  chooseMenu(d, x + 26, y + 11, x + 40, y + 130);
  EXPECT_EQ(p.waitExit(90000), 1);
  EXPECT_TRUE(run(d, "xdotool search --name '^Norvane Software Orvex$'").empty());
  std::string stored;
  for (auto &f : std::filesystem::directory_iterator(home_ / "machine"))
    stored += f.path().filename().string() + " ";
  EXPECT_NE(stored.find("registry"), std::string::npos) << "the language choice was stored";
}

TEST_F(OrvexX11, WithoutLanguageLibraryNoWindowAndExitCodeOne) {
  const std::string &d = x_.display();
  std::filesystem::create_directories(home_ / "empty");
  OrvexProgram::Start start;
  start.installDir = (home_ / "empty").string();
  OrvexProgram p(d, home_, start);
  EXPECT_EQ(p.waitExit(90000), 1);
  EXPECT_TRUE(run(d, "xdotool search --name '^Norvane Software Orvex$'").empty());
}

}  // namespace
