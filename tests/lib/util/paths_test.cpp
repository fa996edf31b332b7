/*
 * Checks the file search and the path helpers against real files. The PathsTest fixture builds a
 * scratch folder tree, points the user and system folders into it and clears several environment
 * variables; its tests then create files with touch and look them up through find, which wraps
 * getpath. The path state and the environment belong to the whole process, so SetUp resets and
 * saves them and TearDown puts them back, which keeps one test from affecting the next. The
 * PathHelpers tests need no fixture and mostly compare string results with tables of cases.
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace {

// A scratch tree with a user, a system and two list folders, and a clean path state.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelpathsXXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char *d : {"/user", "/sys", "/inc", "/lib", "/env1", "/env2", "/prog"})
      mkdir((root_ + d).c_str(), 0700);
    // The reset must come before the two folder setters, because it drops a user folder that was
    // set earlier.
    ResetPathState();
    setuserdir((root_ + "/user").c_str());
    // setsysdir takes the path of a program and keeps its folder part, so /sys/prog gives /sys
    // although no such program exists.
    std::string sysProgram = root_ + "/sys/prog";
    setsysdir(sysProgram.c_str());
    // The values are saved before the variables are cleared; an empty optional records that a
    // variable was not set, which differs from an empty value.
    for (const char *v : {"PATH", "INCLUDE", "LIB", "BVPATH", "BVDIR"})
      saved_.push_back({v, plat::getEnv(v)});
    plat::unsetEnv("INCLUDE");
    plat::unsetEnv("LIB");
    plat::unsetEnv("BVPATH");
    plat::unsetEnv("BVDIR");
  }
  void TearDown() override {
    for (auto &[name, value] : saved_) {
      if (value)
        plat::setEnv(name.c_str(), *value);
      else
        plat::unsetEnv(name.c_str());
    }
    ResetPathState();
    // This runs after the variables are restored, because the shell needs the real PATH to find
    // rm.
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  // The stream is a temporary, so the file is written and closed before the path is returned.
  std::string touch(const std::string &rel) {
    std::string p = root_ + rel;
    std::ofstream(p) << "x";
    return p;
  }
  // Returns what getpath left in the buffer, which on a miss is the name itself with its slashes
  // converted; found receives the result code, 1 or 0.
  std::string find(const char *name, int flags, int *found = nullptr) {
    char buf[ZEL_MAX_PATH];
    int r = getpath(buf, name, flags);
    if (found) *found = r;
    return buf;
  }
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, SearchOrderFollowsTheFlags) {
  // The same name in every place: each flag alone finds its own copy, and combined flags take
  // the earliest place in the fixed order.
  for (const char *d : {"/user", "/sys", "/env1", "/inc", "/env2", "/lib", "/prog"})
    touch(std::string(d) + "/k.dat");
  plat::setEnv("PATH", root_ + "/env1");
  // INCLUDE and LIB name the same folder, so flags 0x8 and 0x20 both expect /env2 below.
  plat::setEnv("INCLUDE", root_ + "/env2");
  plat::setEnv("LIB", root_ + "/env2");
  AddIncludeDir((root_ + "/inc").c_str());
  AddLibDir((root_ + "/lib").c_str());
  struct Case {
    int flags;
    const char *dir;
  } cases[] = {
      {0x1, "/user"}, {0x2, "/sys"},   {0x4, "/env1"}, {0x10, "/inc"}, {0x8, "/env2"},
      {0x40, "/lib"}, {0x20, "/env2"}, {0x3, "/user"}, {0x6, "/sys"},  {0x50, "/inc"},
  };
  // Combined flags show the order: 0x6 is 0x2 with 0x4 and gives /sys, not /env1; 0x50 is 0x10
  // with 0x40 and gives /inc, not /lib.
  for (const Case &c : cases) {
    int found = 0;
    EXPECT_EQ(find("k.dat", c.flags, &found), root_ + c.dir + "/k.dat") << std::hex << c.flags;
    EXPECT_EQ(found, 1);
  }
}

TEST_F(PathsTest, SystemFolderIsUsedWhenTheUserFolderLacksTheFile) {
  touch("/sys/keyboard.dat");
  int found = 0;
  EXPECT_EQ(find("keyboard.dat", 0x3, &found), root_ + "/sys/keyboard.dat");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(find("keyboard.dat", 0x1, &found), "keyboard.dat");
  EXPECT_EQ(found, 0);
}

TEST_F(PathsTest, ProgramPathVariableIsSearchedLast) {
  touch("/prog/x.dat");
  // The first of the two colon-separated folders does not exist, so the search has to go on to the
  // second.
  plat::setEnv("BVPATH", root_ + "/nothing:" + root_ + "/prog");
  int found = 0;
  EXPECT_EQ(find("x.dat", 0x2, &found), "x.dat");  // no program short name yet
  // The short name "bv" is what leads to the variable BVPATH; until it is set the same search
  // misses.
  setprogname("bv");
  EXPECT_EQ(find("x.dat", 0x2, &found), root_ + "/prog/x.dat");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(find("x.dat", 0x1, &found), "x.dat");  // only 0x2, 0x4 and 0x8 reach it
}

TEST_F(PathsTest, AbsoluteAndRelativeNamesWithFolders) {
  touch("/user/sub.dat");
  mkdir((root_ + "/sys/d").c_str(), 0700);
  touch("/sys/d/rel.dat");
  int found = 1;
  // A name with a drive or a leading slash is not looked up in the search folders, even with seven
  // flags set, and comes back with forward slashes.
  EXPECT_EQ(find("C:\\missing\\x.dat", 0x7F, &found), "C:/missing/x.dat");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(find("/no/such/file.dat", 0x7F, &found), "/no/such/file.dat");
  EXPECT_EQ(found, 0);
  std::string abs = root_ + "/user/sub.dat";
  // An absolute name is tested directly, so it is found with no flags at all.
  EXPECT_EQ(find(abs.c_str(), 0, &found), abs);
  EXPECT_EQ(found, 1);
  // A relative name may carry its own folder, which is joined to the search folder after its
  // backslash is converted.
  EXPECT_EQ(find("d\\rel.dat", 0x2, &found), root_ + "/sys/d/rel.dat");
  EXPECT_EQ(found, 1);
}

TEST_F(PathsTest, SystemFolderComesFromTheProgramPathOrItsOverride) {
  EXPECT_EQ(std::string(getsysdir()), root_ + "/sys");
  setsysdir(nullptr);
  EXPECT_STREQ(getsysdir(), ".");
  // The folder part does not exist here, so the result falls back to the current folder, as it
  // does for null.
  setsysdir((root_ + "/nowhere/prog").c_str());
  EXPECT_STREQ(getsysdir(), ".");
  setprogname("bv");
  std::string over = root_ + "/Prog";  // case kept: file names are case-sensitive
  mkdir(over.c_str(), 0700);
  plat::setEnv("BVDIR", over);
  // The path alone would give /sys, which exists, so this shows that BVDIR wins. The program name
  // has to be set first, since the variable's name depends on it.
  setsysdir((root_ + "/sys/prog").c_str());
  EXPECT_EQ(std::string(getsysdir()), over);
}

TEST_F(PathsTest, UserFolderDefaultsToDocumentsBrelvon) {
  auto oldHome = plat::getEnv("HOME");
  auto oldDocs = plat::getEnv("XDG_DOCUMENTS_DIR");
  plat::unsetEnv("XDG_DOCUMENTS_DIR");
  // With the scratch tree as home, the folder that getuserdir creates is removed by TearDown.
  plat::setEnv("HOME", root_);
  ResetPathState();
  EXPECT_EQ(std::string(getuserdir()), root_ + "/Documents/Brelvon");
  EXPECT_TRUE(plat::dirExists(root_ + "/Documents/Brelvon"));
  // A file in the folder's place: the current folder is used instead.
  ASSERT_EQ(std::system(("rm -rf '" + root_ + "/Documents'; mkdir '" + root_ + "/Documents'; touch '" +
                         root_ + "/Documents/Brelvon'")
                            .c_str()),
            0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // There was no reset since the last call, so getuserdir has to check the folder again instead of
  // repeating its earlier answer.
  EXPECT_EQ(std::string(getuserdir()), cwd);
  if (oldHome)
    plat::setEnv("HOME", *oldHome);
  else
    plat::unsetEnv("HOME");
  if (oldDocs) plat::setEnv("XDG_DOCUMENTS_DIR", *oldDocs);
}

TEST(PathHelpers, MakePathAndParts) {
  char buf[ZEL_MAX_PATH];
  // A bare drive gets no slash after it, a folder gets exactly one, and a null or empty extension
  // adds no dot.
  EXPECT_STREQ(MakePath(buf, "C:", "x", "dat"), "C:x.dat");
  EXPECT_STREQ(MakePath(buf, "C:\\a/b", "c", nullptr), "C:/a/b/c");
  EXPECT_STREQ(MakePath(buf, "", "n", ""), "n");
  EXPECT_STREQ(MakePath(buf, "/d/", "n", "e"), "/d/n.e");

  // The extension starts at the last dot of the file name, so the dot in the folder a.b does not
  // count and c.tar.gz splits into c.tar and gz. A root folder keeps its slash.
  struct Case {
    const char *path, *dir, *file, *base, *ext;
  } cases[] = {
      {"C:\\x.dat", "C:/", "x.dat", "x", "dat"},
      {"C:x.dat", "C:", "x.dat", "x", "dat"},
      {"a/b/c", "a/b", "c", "c", ""},
      {"/top", "/", "top", "top", ""},
      {"a.b\\c", "a.b", "c", "c", ""},
      {"dir/c.tar.gz", "dir", "c.tar.gz", "c.tar", "gz"},
      {"plain", "", "plain", "plain", ""},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(GetDirPart(c.path, buf), c.dir) << c.path;
    EXPECT_STREQ(GetFileNamePart(c.path, buf, sizeof buf), c.file) << c.path;
    EXPECT_STREQ(GetFileName(c.path), c.file) << c.path;
    EXPECT_STREQ(GetBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(GetBaseNameStd(c.path), c.base) << c.path;
    EXPECT_STREQ(getext(c.path), c.ext) << c.path;
    EXPECT_EQ(GetExtStd(c.path), c.ext) << c.path;
  }
  // Four bytes hold three characters and the terminator, so longext is cut to lon.
  char small[4];
  EXPECT_STREQ(getextbuf("a.longext", small, sizeof small), "lon");
}

TEST(PathHelpers, DirectoryTests) {
  // IsDirPath writes the drive letter back in upper case, so it is given writable arrays, not
  // literals.
  char drive[] = "c:";
  EXPECT_EQ(IsDirPath(drive), 1);
  EXPECT_STREQ(drive, "C:");
  char dot[] = ".", slash[] = "/", tmp[] = "/tmp/", missing[] = "/no/such/dir", file[] = "/etc/hostname";
  EXPECT_EQ(IsDirPath(dot), 1);
  EXPECT_EQ(IsDirPath(slash), 1);
  EXPECT_EQ(IsDirPath(tmp), 1);
  EXPECT_EQ(IsDirPath(missing), 0);
  EXPECT_EQ(IsDirPath(file), 0);
  EXPECT_EQ(FileExists("/tmp"), 0);
  char fix[] = "a\\b\\c";
  // The result points at the terminator, five characters in, not at the start.
  EXPECT_EQ(FixSlashes(fix), fix + 5);
  EXPECT_STREQ(fix, "a/b/c");
  const char *s = "a.b.c";
  EXPECT_EQ(PathLastChr(s, '.'), s + 3);
  EXPECT_EQ(PathLastChr(s, 'x'), nullptr);
}

TEST(PathHelpers, FileTemplates) {
  // A single # is padded to the width argument, while a longer run uses its own length. Each run
  // takes the next number: a#b###c with width 2 and number 5 gives 05 and 006 and returns 7.
  // Padding is a minimum, so 123 in ## stays whole.
  struct Case {
    const char *tmpl;
    int width, number;
    const char *result;
    int next;
  } cases[] = {
      {"capt#.fil", 3, 7, "capt007.fil", 8}, {"capt##.fil", 3, 7, "capt07.fil", 8},
      {"a#b###c", 2, 5, "a05b006c", 7},      {"none.txt", 3, 1, "none.txt", 1},
      {"x##", 1, 123, "x123", 124},
  };
  for (const Case &c : cases) {
    char buf[ZEL_MAX_PATH];
    EXPECT_EQ(ExpandFileTemplate(c.tmpl, buf, sizeof buf, c.width, c.number), c.next) << c.tmpl;
    EXPECT_STREQ(buf, c.result) << c.tmpl;
  }
  char small[5];
  ExpandFileTemplate("capt#.fil", small, sizeof small, 3, 7);
  EXPECT_STREQ(small, "capt");
}

TEST(PathHelpers, MakeUniqueFileTakesTheFirstFreeNumber) {
  char tmpl[] = "/tmp/uniq.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string pattern = dir + "/log##.txt";
  // The call also creates the file, which is why the same pattern gives 01 next.
  EXPECT_EQ(MakeUniqueFile(pattern.c_str()), dir + "/log00.txt");
  EXPECT_EQ(MakeUniqueFile(pattern.c_str()), dir + "/log01.txt");
  // A planted link is a taken name, never followed.
  ASSERT_EQ(symlink("/nonexistent-target", (dir + "/log02.txt").c_str()), 0);
  // The link's target does not exist, so a test that followed links would take 02 for free.
  EXPECT_EQ(MakeUniqueFile(pattern.c_str()), dir + "/log03.txt");
  std::string fixed = dir + "/plain.txt";
  EXPECT_EQ(MakeUniqueFile(fixed.c_str()), fixed);
  EXPECT_EQ(MakeUniqueFile(fixed.c_str()), "") << "no number left for a template without #";
  EXPECT_EQ(MakeUniqueFile((dir + "/missing/x#").c_str()), "");
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
