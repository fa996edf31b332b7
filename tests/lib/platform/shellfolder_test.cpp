// The shell namespace over a private home and desktop folder: what the desktop holds, the
// folders below it with names that have spaces and non-ASCII characters, paths of id lists,
// ids that would lead out of their folder, the order of items, and a folder the user may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform/shellfolder.h"

namespace fs = std::filesystem;
using plat::shell::Folder;
using plat::shell::IdList;

namespace {

// Builds a small home with a desktop folder and a docs folder, and points HOME at it for the
// length of a test. The old values of both variables are kept, since the shell code finds its
// folders through the environment.
class ShellFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("shellns-" + std::to_string(getpid()));
    fs::create_directories(root / "home" / "Desktop");
    fs::create_directories(root / "home" / "docs" / "sub dir");
    std::ofstream(root / "home" / "docs" / "Ünïcødé file.txt") << "x";
    std::ofstream(root / "home" / "docs" / "b.txt") << "x";
    std::ofstream(root / "home" / "docs" / "A.txt") << "x";
    std::ofstream(root / "home" / "Desktop" / "note on desktop.txt") << "x";
    oldHome = plat::getEnv("HOME");
    oldDesktop = plat::getEnv("XDG_DESKTOP_DIR");
    plat::setEnv("HOME", (root / "home").string());
    // With the variable unset, the desktop folder is the one named Desktop under the private home.
    plat::unsetEnv("XDG_DESKTOP_DIR");
  }
  void TearDown() override {
    restore("HOME", oldHome);
    restore("XDG_DESKTOP_DIR", oldDesktop);
    // Removing the tree needs full owner rights on the home folder, so they are put back first.
    fs::permissions(root / "home", fs::perms::owner_all);
    fs::remove_all(root);
  }
  // An empty optional means the variable did not exist before, so it is removed again and not set
  // to an empty text.
  static void restore(const char *name, const std::optional<std::string> &v) {
    if (v)
      plat::setEnv(name, *v);
    else
      plat::unsetEnv(name);
  }
  // Lists a folder as display names, sorted with the folder's own compare, so the expected lists
  // below check that order and not the order of enumeration. EXPECT is used because ASSERT cannot
  // return from a function that has a result.
  static std::vector<std::string> names(const Folder &f) {
    std::vector<plat::shell::ItemId> ids;
    EXPECT_TRUE(f.enumerate(ids));
    std::sort(ids.begin(), ids.end(), [&](auto &a, auto &b) { return f.compare(a, b) < 0; });
    std::vector<std::string> out;
    for (auto &id : ids) out.push_back(f.displayName(id));
    return out;
  }
  fs::path root;
  std::optional<std::string> oldHome, oldDesktop;
};

TEST_F(ShellFolder, TheDesktopHoldsHomeTheComputerAndTheDesktopFolder) {
  auto desk = Folder::desktop();
  EXPECT_EQ(names(*desk), (std::vector<std::string>{"Home", "Computer", "note on desktop.txt"}));
  EXPECT_TRUE(desk->attributes("/home") & plat::shell::kAttrHasSubfolder);
  EXPECT_FALSE(desk->attributes("/computer") & plat::shell::kAttrFileSystem);
  // The ids of the fixed items start with a slash, which no file name can contain, so they cannot
  // clash with a file on the desktop.
  EXPECT_EQ(desk->childPath("/home"), (root / "home").string());
  EXPECT_EQ(desk->childPath("note on desktop.txt"), (root / "home" / "Desktop" / "note on desktop.txt").string());
  // The computer shows the root file system first, as a folder with a path.
  auto computer = desk->bind("/computer");
  ASSERT_TRUE(computer);
  std::vector<plat::shell::ItemId> mounts;
  ASSERT_TRUE(computer->enumerate(mounts));
  ASSERT_FALSE(mounts.empty());
  EXPECT_EQ(mounts[0], "/");
  EXPECT_EQ(computer->displayName("/"), "File System");
  EXPECT_EQ(computer->childPath("/"), "/");
  // Only mounted file systems are its items.
  EXPECT_EQ(computer->childPath("/etc"), std::nullopt);
  EXPECT_EQ(computer->bind("/etc"), nullptr);
  // Without a desktop folder the desktop still shows the two.
  plat::setEnv("XDG_DESKTOP_DIR", (root / "missing").string());
  // A new desktop object is made after the change of the variable; the missing folder adds no
  // items and does not make the enumeration fail.
  EXPECT_EQ(names(*Folder::desktop()), (std::vector<std::string>{"Home", "Computer"}));
}

TEST_F(ShellFolder, FoldersOpenDownToFilesWithTheirNamesAsTheyAre) {
  auto home = Folder::desktop()->bind("/home");
  ASSERT_TRUE(home);
  auto docs = home->bind("docs");
  ASSERT_TRUE(docs);
  // The id list runs from the desktop down, so it starts with the fixed home id and not with a
  // file system path.
  EXPECT_EQ(docs->idList(), (IdList{"/home", "docs"}));
  // Folders first, then files without regard to case; names kept byte for byte.
  EXPECT_EQ(names(*docs), (std::vector<std::string>{"sub dir", "A.txt", "b.txt", "Ünïcødé file.txt"}));
  // The comparison is exact: an empty folder must not carry the has-subfolder flag.
  EXPECT_EQ(docs->attributes("sub dir"), plat::shell::kAttrFolder | plat::shell::kAttrFileSystem);
  EXPECT_EQ(docs->attributes("b.txt"), plat::shell::kAttrFileSystem);
  EXPECT_EQ(docs->attributes("gone.txt"), 0u);
  EXPECT_EQ(docs->bind("b.txt"), nullptr);
  EXPECT_EQ(plat::shell::pathFromIdList({"/home", "docs", "Ünïcødé file.txt"}),
            (root / "home" / "docs" / "Ünïcødé file.txt").string());
  // The flag selects the open variant of the folder icon. An item below the computer gets the
  // drive icon, and the empty list stands for the desktop itself.
  EXPECT_EQ(plat::shell::iconIndex({"/home", "docs"}, false), plat::shell::kIconFolder);
  EXPECT_EQ(plat::shell::iconIndex({"/home", "docs"}, true), plat::shell::kIconFolderOpen);
  EXPECT_EQ(plat::shell::iconIndex({"/home", "docs", "b.txt"}, false), plat::shell::kIconFile);
  EXPECT_EQ(plat::shell::iconIndex({"/computer", "/"}, false), plat::shell::kIconDrive);
  EXPECT_EQ(plat::shell::iconIndex({}, false), plat::shell::kIconDesktop);
}

TEST_F(ShellFolder, IdsThatWouldLeaveTheirFolderNameNothing) {
  auto docs = Folder::desktop()->bind("/home")->bind("docs");
  ASSERT_TRUE(docs);
  // An id has to be a single plain name. "sub dir/.." would lead back to docs, and joining an
  // absolute path such as "/etc" with std::filesystem would throw the base folder away. Path, bind
  // and attributes must each refuse them, as each can be called without the others.
  for (const char *bad : {"..", ".", "", "sub dir/..", "/etc", "a/b"}) {
    EXPECT_EQ(docs->childPath(bad), std::nullopt) << bad;
    EXPECT_EQ(docs->bind(bad), nullptr) << bad;
    EXPECT_EQ(docs->attributes(bad), 0u) << bad;
  }
  EXPECT_EQ(plat::shell::pathFromIdList({"/home", "..", "x"}), std::nullopt);
  // The computer is a valid item but has no path of its own, and neither has the empty list. The
  // other lists fail on a step that leads upwards or on an unknown first id.
  EXPECT_EQ(plat::shell::pathFromIdList({"/computer"}), std::nullopt);
  EXPECT_EQ(plat::shell::pathFromIdList({}), std::nullopt);
  EXPECT_EQ(plat::shell::pathFromIdList({"/nowhere", "x"}), std::nullopt);
  EXPECT_EQ(plat::shell::pathFromIdList({"../etc"}), std::nullopt);
}

TEST_F(ShellFolder, AFolderTheUserMayNotReadEnumeratesAsAFailure) {
  fs::create_directories(root / "home" / "closed" / "inside");
  // Root reads every folder: the check runs as an ordinary user in a child process.
  fs::permissions(root / "home" / "closed", fs::perms::owner_all);
  // The child gives up root, so it needs the execute bit on the two parent folders to pass through
  // them; the closed folder itself stays with its owner only.
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(root / "home", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only root may switch to another user, hence the check before setuid. A failed gtest check in
    // the child would not reach the parent's result, so the child reports through exit codes, 10
    // to 14 naming the step that failed.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    auto home = Folder::desktop()->bind("/home");
    if (!home) _exit(11);
    // Recognising a folder needs only passage through its parents, not the right to read it, so
    // bind succeeds and the failure comes at enumerate.
    auto closed = home->bind("closed");
    if (!closed) _exit(12);  // it is a folder ...
    std::vector<plat::shell::ItemId> ids;
    if (closed->enumerate(ids)) _exit(13);  // ... that cannot be read
    // A failed enumeration must also leave no partial items behind.
    _exit(ids.empty() ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ShellFolder, EnumerationStopsAtTheLimit) {
  auto docs = Folder::desktop()->bind("/home")->bind("docs");
  std::vector<plat::shell::ItemId> ids;
  // docs holds four items. Cutting the list at the limit still counts as success.
  ASSERT_TRUE(docs->enumerate(ids, 1));
  EXPECT_EQ(ids.size(), 1u);
  // The list still holds one item from docs. Finding only the home id afterwards shows that
  // enumerate replaces old content, and that the limit also counts the fixed items.
  ASSERT_TRUE(Folder::desktop()->enumerate(ids, 1));
  EXPECT_EQ(ids, (std::vector<plat::shell::ItemId>{"/home"}));
}

}  // namespace
