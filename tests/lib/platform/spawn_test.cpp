// Starting programs by argument vector, command-line words, and the atomic file replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/filereplace.h"
#include "platform/spawn.h"
#include "support/files.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

// A private scratch folder for one test, removed with everything in it when the test's scope ends.
struct Folder {
  Folder() {
    char t[] = "/tmp/platspawn-XXXXXX";
    // mkdtemp rewrites the X's in t itself, so t holds the real name afterwards; if it fails, path
    // is left empty.
    path = ::mkdtemp(t) ? t : "";
  }
  ~Folder() {
    // The error_code overload reports a failure through ec instead of throwing, which matters
    // inside a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

using zeltest::readFile;

TEST(CommandLineWords, SplitTable) {
  struct Row {
    const char *line;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {"   ", {}},
      {"sh -c 'exit 3'", {"sh", "-c", "exit 3"}},
      {"a\tb  c", {"a", "b", "c"}},
      {"\"two words\" x", {"two words", "x"}},
      {"\"say \\\"hi\\\" \\\\ \\n\"", {"say \"hi\" \\ \\n"}},
      {"'no $expansion; here'", {"no $expansion; here"}},
      {"a\\ b c", {"a b", "c"}},
      {"\"a\"'b'c", {"abc"}},
      {"''", {""}},
      {"'unclosed quote", {"unclosed quote"}},
      {"x \"open", {"x", "open"}},
      {"end\\", {"end\\"}},
  };
  // Inside double quotes a backslash is dropped only before a quote or another backslash, so \n
  // keeps its backslash. Adjoining quoted and bare pieces form one word, '' gives one empty word,
  // and an unclosed quote runs to the end of the line.
  for (const Row &r : rows) EXPECT_EQ(plat::SplitCommandLine(r.line), r.words) << r.line;
}

TEST(SpawnProgram, WaitsForTheExitStatusAndFindsProgramsAlongPath) {
  EXPECT_EQ(plat::SpawnProgram("sh", {"sh", "-c", "exit 3"}, plat::SpawnWait::Exit), 3);
  EXPECT_EQ(plat::SpawnProgram("true", {}, plat::SpawnWait::Exit), 0);
  // $$ is the shell's own process id, so the shell dies of signal 9 and the result is 128 + 9 =
  // 137. A program that cannot be started gives -1 instead.
  EXPECT_EQ(plat::SpawnProgram("sh", {"sh", "-c", "kill -9 $$"}, plat::SpawnWait::Exit), 128 + 9);
  EXPECT_EQ(plat::SpawnProgram("no-such-program-anywhere", {}, plat::SpawnWait::Exit), -1);
  EXPECT_EQ(plat::SpawnProgram("", {"x"}, plat::SpawnWait::Exit), -1);
}

TEST(SpawnProgram, ChildrenStartedWithoutWaitingAreCollected) {
  Folder dir;
  const std::string mark = dir.path + "/mark";
  // The child shell expands $PPID, so the file names the process that started it. Comparing it
  // with getpid() below shows that no process stands in between.
  int h = plat::SpawnProgram("sh", {"sh", "-c", "echo $PPID > " + mark}, plat::SpawnWait::None);
  ASSERT_GT(h, 0);
  EXPECT_GT(plat::ChildProcessId(h), 0);
  // Collected once it ends: the table empties, no zombie stays.
  EXPECT_TRUE(zeltest::waitUntil([] { return plat::ReapChildren() == 0; }, 20000));
  // A handle stops naming a process once its child is collected, and the next start gets a higher
  // handle.
  EXPECT_EQ(plat::ChildProcessId(h), -1);
  EXPECT_EQ(std::stoi(readFile(mark)), ::getpid());
  int idle = plat::SpawnProgram("sleep", {"sleep", "0.2"}, plat::SpawnWait::InputIdle);
  EXPECT_GT(idle, h);
  EXPECT_EQ(plat::SpawnProgram("true", {}, plat::SpawnWait::Detached), 0);
}

TEST(SpawnProgram, CaptureReadsOutputAndEndsARunawayChild) {
  std::string out;
  // printf repeats its format for each remaining argument, giving "a b|" and then "$HOME|". The
  // dollar sign survives because no shell reads the arguments.
  EXPECT_EQ(plat::RunCapture("printf", {"printf", "%s|", "a b", "$HOME"}, out, 10000), 0);
  EXPECT_EQ(out, "a b|$HOME|");
  // yes never ends by itself, so the call must return by its limits; out keeps exactly the 100
  // bytes allowed.
  EXPECT_EQ(plat::RunCapture("sh", {"sh", "-c", "yes"}, out, 300, 100), -1);
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(plat::RunCapture("no-such-program-anywhere", {}, out, 1000), -1);
}

TEST(AtomicReplace, ReplacesContentsKeepsModeAndLeavesNoTemporaryFile) {
  Folder dir;
  const std::string p = dir.path + "/settings.ini";
  std::ofstream(p) << "old contents that are longer";
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  // The new text is shorter than the old, so any overwriting in place without truncation would
  // leave a tail behind.
  ASSERT_EQ(plat::ReplaceFileAtomic(p, "new", 3), 0);
  EXPECT_EQ(readFile(p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int entries = 0;
  for (auto &e : fs::directory_iterator(dir.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  // A new file gets the mode an ordinary create gives.
  mode_t old = ::umask(027);
  // With umask 027 an ordinary create gives 0666 & ~027 = 0640. A length of zero still has to
  // produce a file.
  ASSERT_EQ(plat::ReplaceFileAtomic(dir.path + "/fresh", "", 0), 0);
  ::umask(old);
  ASSERT_EQ(::stat((dir.path + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(AtomicReplace, AFailureLeavesTheTargetAlone) {
  Folder dir;
  EXPECT_NE(plat::ReplaceFileAtomic(dir.path + "/missing/folder/file", "x", 1), 0);
  EXPECT_FALSE(fs::exists(dir.path + "/missing"));
  // A target that is a folder cannot be replaced by a file; the folder stays as it was.
  fs::create_directory(dir.path + "/d");
  std::ofstream(dir.path + "/d/inside") << "kept";
  EXPECT_NE(plat::ReplaceFileAtomic(dir.path + "/d", "x", 1), 0);
  EXPECT_EQ(readFile(dir.path + "/d/inside"), "kept");
  int entries = 0;
  for (auto &e : fs::directory_iterator(dir.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
  // The result is an errno value, not -1, so an empty path can be told apart from other failures.
  EXPECT_EQ(plat::ReplaceFileAtomic("", "x", 1), EINVAL);
}

}  // namespace
