// A private home with a desktop folder and a small tree of folders and files (names with spaces
// and non-ASCII characters), and shell browser controls hosted in a top-level window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "browse/browsectrl.h"
#include "platform/folders.h"

namespace browsetest {

namespace fs = std::filesystem;

// The container every control from make() gets. It only borrows the window handle, which the
// fixture creates and destroys, and counts the controls' change notices.
class Host final : public plat::ctl::IControlContainer {
 public:
  explicit Host(HWND w) : window(w) {}
  HWND containerWindow() override { return window; }
  void controlModified() override { ++modified; }
  HWND window;
  int modified = 0;
};

// One host window and one container serve all controls of a test. HOME is redirected before any
// control exists, because the controls read the tree they show from there; the test's files must
// therefore be in place before a fill.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    root = fs::temp_directory_path() / ("browse-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    home = root / "home";
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "docs" / "sub dir" / "deep");
    fs::create_directories(home / "docs" / "empty");
    touch(home / "Desktop" / "note.txt");
    touch(home / "docs" / "a file.txt");
    touch(home / "docs" / "Ünïcødé 名前.txt");
    touch(home / "docs" / "sub dir" / "x.txt");
    touch(home / "docs" / "sub dir" / "deep" / "y.txt");
    touch(home / "top.txt");
    // An empty optional records that the variable was unset, so TearDown can unset it again
    // instead of leaving it as an empty string.
    oldHome = plat::getEnv("HOME");
    oldDesktop = plat::getEnv("XDG_DESKTOP_DIR");
    plat::setEnv("HOME", home.string());
    // An inherited desktop setting would lead away from home/Desktop, whose note.txt the tests
    // expect at the top level.
    plat::unsetEnv("XDG_DESKTOP_DIR");
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "BrowseTestHost"};
    RegisterClass(&wc);
    window = CreateWindow("BrowseTestHost", "browse", WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr);
    host = std::make_unique<Host>(window);
  }
  void TearDown() override {
    // The controls go first, while their host window and container still exist.
    for (auto *c : controls) c->Release();
    controls.clear();
    DestroyWindow(window);
    plat::pumpPending();
    if (oldHome)
      plat::setEnv("HOME", *oldHome);
    else
      plat::unsetEnv("HOME");
    // No else is needed: SetUp has already unset the variable.
    if (oldDesktop) plat::setEnv("XDG_DESKTOP_DIR", *oldDesktop);
    std::error_code ec;
    // With the error code a folder that cannot be removed does not throw out of TearDown.
    fs::remove_all(root, ec);
  }
  static void touch(const fs::path &p) { std::ofstream(p) << "x\n"; }

  // A control at x in the host window.
  CZelShellBrowseCtrl *make(int x = 0, int width = 300) {
    auto *c = new CZelShellBrowseCtrl;
    c->setContainer(host.get());
    EXPECT_TRUE(c->createControlWindow(x, 0, width, 400));
    controls.push_back(c);
    return c;
  }
  // Lets a control go before the test ends (the host window stays).
  void drop(CZelShellBrowseCtrl *c) {
    // Taken off the list first, so that TearDown does not release it a second time. The control
    // must come from make() and still be on the list.
    controls.erase(std::find(controls.begin(), controls.end(), c));
    c->destroyControlWindow();
    c->Release();
  }

  static std::string text(HWND tree, HTREEITEM item) {
    char buf[1024];
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    return TreeView_GetItem(tree, &it) ? std::string(buf) : "<none>";
  }
  // Reads only the direct children already in the tree, in sibling order; it expands nothing.
  static std::vector<std::string> level(HWND tree, HTREEITEM under) {
    std::vector<std::string> out;
    for (HTREEITEM c = TreeView_GetChild(tree, under); c; c = TreeView_GetNextSibling(tree, c))
      out.push_back(text(tree, c));
    return out;
  }
  // The first match wins where siblings share a text.
  static HTREEITEM child(HWND tree, HTREEITEM under, const std::string &name) {
    for (HTREEITEM c = TreeView_GetChild(tree, under); c; c = TreeView_GetNextSibling(tree, c))
      if (text(tree, c) == name) return c;
    return nullptr;
  }
  // The item at a path of texts from the top level.
  static HTREEITEM at(HWND tree, std::initializer_list<const char *> path) {
    // Each step searches only the children present, so nullptr can also mean a folder that was
    // never filled. An empty path gives TVI_ROOT.
    HTREEITEM item = TVI_ROOT;
    for (const char *p : path)
      if (!(item = child(tree, item, p))) return nullptr;
    return item;
  }
  // Moves the control's own cursor: the walk ends on the empty string, and a later GetNextFile
  // starts over.
  static std::vector<std::string> files(CZelShellBrowseCtrl *c) {
    std::vector<std::string> out;
    for (std::string f = c->GetFirstFile(); !f.empty(); f = c->GetNextFile()) out.push_back(f);
    return out;
  }
  std::string path(const char *rel) const { return (home / rel).string(); }

  fs::path root, home;
  std::optional<std::string> oldHome, oldDesktop;
  HWND window = nullptr;
  std::unique_ptr<Host> host;
  std::vector<CZelShellBrowseCtrl *> controls;
};

}  // namespace browsetest
