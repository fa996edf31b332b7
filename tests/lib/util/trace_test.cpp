/*
 * Checks the trace facility: which messages pass, how lines are laid out, where they go and how
 * command line options set it up. A message is written when a route is set and its category
 * matches the mask, and it then goes to the chosen outputs. Route, mask, file name and timestamp
 * settings are process-wide, so the fixture sets them before each test and switches tracing off
 * afterwards. Tests read the log through log(), which closes the file first; a later message opens
 * it again.
 */
#include "support/files.h"
#include "util/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/monitor.h"

namespace {

using zeltest::readFile;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  // A final newline adds no empty entry, so the size of the result is the number of lines.
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Each test gets its own folder and log file, and leaves the facility off.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeltraceXXXXXX";
    dir_ = mkdtemp(tmpl);
    log_ = dir_ + "/trace.log";
    TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetMask(TRACE_ALL);
    TraceSetFile(log_.c_str());
    TraceSetTimestamps(0);
    TraceSetMilliseconds(0);
  }
  void TearDown() override {
    TraceSetRoute(0);
    TraceSetMask(0);
    TraceSetTimestamps(1);
    TraceSetMilliseconds(0);
    TraceCloseFile();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string log() {
    // Closing first makes sure that buffered text is in the file before it is read.
    TraceCloseFile();
    return readFile(log_);
  }
  std::string dir_, log_;
};

TEST_F(TraceTest, NothingIsWrittenWithoutRouteOrMatchingCategoryAndArgumentsAreNotRead) {
  // A pointer that would crash if the format were evaluated.
  const char *poison = reinterpret_cast<const char *>(static_cast<uintptr_t>(1));
  // Three ways to be filtered out follow: a category outside the mask, category 0, and no route.
  // In each case the bad pointer must not be touched.
  TraceSetMask(TRACE_SSH);
  TraceLog(TRACE_COMM, "%s\n", poison);
  TraceLog(0, "%s\n", poison);
  TraceSetMask(TRACE_ALL);
  TraceSetRoute(0);
  TraceLog(TRACE_COMM, "%s\n", poison);
  EXPECT_EQ(log(), "");
}

TEST_F(TraceTest, LineFormatWithAndWithoutTimestamps) {
  TraceLog(TRACE_INFO, "%s: plain %d\n", "func", 1);
  TraceSetTimestamps(1);
  TraceLog(TRACE_INFO, "%s: stamped\n", "func");
  // Milliseconds extend the timestamp, which is still switched on from the step before.
  TraceSetMilliseconds(1);
  TraceLog(TRACE_INFO, "%s: with ms\n", "func");
  auto l = lines(log());
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "func: plain 1");
  EXPECT_TRUE(std::regex_match(l[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d func: stamped)"))) << l[1];
  EXPECT_TRUE(std::regex_match(l[2], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} func: with ms)")))
      << l[2];
}

TEST_F(TraceTest, TextWithoutNewlineIsContinuedWithoutTimestamp) {
  TraceSetTimestamps(1);
  // The stamp belongs to the start of a line, so the second call adds its text bare and the third,
  // after the newline, is stamped again.
  TraceLog(TRACE_INFO, "part one, ");
  TraceLog(TRACE_INFO, "part two\n");
  TraceLog(TRACE_INFO, "next\n");
  auto l = lines(log());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(\d{4}-\S+ \S+ part one, part two)"))) << l[0];
  EXPECT_TRUE(std::regex_match(l[1], std::regex(R"(\d{4}-\S+ \S+ next)"))) << l[1];
}

TEST_F(TraceTest, LongLineIsWrittenWhole) {
  std::string big(5000, 'x');
  TraceLog(TRACE_INFO, "%s\n", big.c_str());
  EXPECT_EQ(log(), big + "\n");
}

TEST_F(TraceTest, ChangingTheMaskReopensTheFileForAppending) {
  TraceLog(TRACE_INFO, "before\n");
  TraceSetMask(TRACE_INFO);
  TraceLog(TRACE_INFO, "after\n");
  // Had the file been opened afresh and not for appending, "before" would be gone.
  EXPECT_EQ(log(), "before\nafter\n");
}

TEST_F(TraceTest, MissingFolderSkipsOnlyTheFileSink) {
  std::string missing = dir_ + "/no/such/folder/x.log";
  TraceSetFile(missing.c_str());
  TraceSetRoute(TRACE_ROUTE_FILE | TRACE_ROUTE_STDERR);
  // Capturing has to begin before the message is traced. The line must reach stderr although the
  // file cannot be opened, and the folder is not created for it.
  testing::internal::CaptureStderr();
  TraceLog(TRACE_INFO, "still here\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
  EXPECT_FALSE(plat::fileExists(missing));
}

TEST_F(TraceTest, StderrAndDebuggerRoutesWriteOnce) {
  // With both routes on, the text appears once on stderr, so the debugger route adds no second
  // copy there.
  TraceSetRoute(TRACE_ROUTE_STDERR | TRACE_ROUTE_DEBUGGER);
  testing::internal::CaptureStderr();
  TraceLog(TRACE_INFO, "once\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "once\n");
}

TEST_F(TraceTest, LogFileIsOwnerOnlyAndNeverWrittenThroughASymlink) {
  TraceLog(TRACE_INFO, "x\n");
  TraceCloseFile();
  struct stat st;
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string target = dir_ + "/target";
  std::string link = dir_ + "/link.log";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link points to an existing file in the same folder, so unchanged content shows that the
  // link was not followed, not that the target was missing.
  TraceSetFile(link.c_str());
  TraceLog(TRACE_INFO, "must not land in the target\n");
  TraceCloseFile();
  EXPECT_EQ(readFile(target), "keep");
}

TEST_F(TraceTest, HexDumpLayout) {
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('A' + i);
  // An unprintable byte, shown as a dot in the text column.
  data[1] = 0x01;
  TraceSetTimestamps(1);
  TraceHexDump(TRACE_INFO, "buf", data, 20, false, true);
  TraceHexDump(TRACE_INFO, "empty", data, 0, false, false);
  auto l = lines(log());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(\d{4}-\S+ \S+ buf: 20 Bytes)"))) << l[0];
  EXPECT_EQ(l[1], "0000: 41 01 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A.CDEFGHIJKLMNOP");
  // Twenty bytes make a row of 16 and a row of 4 at offset 0x10. The 12 missing bytes take 3
  // columns each, so 36 blanks keep the text column aligned.
  EXPECT_EQ(l[2], "0010: 51 52 53 54 " + std::string(36, ' ') + " QRST");
  // An empty buffer still gets its heading line.
  EXPECT_TRUE(std::regex_match(l[3], std::regex(R"(\d{4}-\S+ \S+ empty: 0 Bytes)"))) << l[3];
  // The rows carry no timestamp though the headings do, and the setting must be back at 1 after
  // the dump.
  EXPECT_EQ(TraceGetTimestamps(), 1);
}

TEST_F(TraceTest, EbcdicViewShowsCodePage037) {
  const unsigned char data[] = {0xC8, 0x85, 0x93, 0x40, 0xF1, 0x0E, 0x1C, 0x41, 0xCA, 0x05, 0x4A};
  TraceDumpEbcdic(TRACE_INFO, "e", data, sizeof data);
  auto l = lines(log());
  ASSERT_EQ(l.size(), 2u);
  // The text starts at column 49: sixteen bytes at 3 columns each and one blank. In the expected
  // text 0x0E and 0x4A show as dots, 0x1C as an asterisk, 0x41 and 0x05 as blanks and 0xCA as a
  // hyphen.
  EXPECT_EQ(l[1].substr(49), "Hel 1.* - .");
}

TEST_F(TraceTest, StackDumpHonoursFunctionFilter) {
  // With the last argument 1, a filter that matches no function suppresses the dump. With 0 the
  // same filter does not hold it back.
  TraceStackDumpEx(TRACE_INFO, 10, 0, "no_such_function_here", 1);
  EXPECT_EQ(log(), "");
  TraceStackDumpEx(TRACE_INFO, 5, 0, "no_such_function_here", 0);
  auto l = lines(log());
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "Stack Dump:");
  // Frame 0 is on the last line of the dump.
  EXPECT_TRUE(std::regex_match(l.back(), std::regex(R"(  0 .+ 0x[0-9a-f]+)"))) << l.back();
}

TEST_F(TraceTest, DeleteFileRemovesTheLog) {
  TraceLog(TRACE_INFO, "x\n");
  EXPECT_EQ(TraceDeleteFile(), 1);
  EXPECT_FALSE(plat::fileExists(log_));
}

TEST_F(TraceTest, MonitorRouteSendsTimestampAndTextToTheLocalSocket) {
  std::string runtime = dir_ + "/run";
  // The old value is kept for the end of the test. Pointing the variable at a private folder keeps
  // the socket apart from any monitor the user is running.
  auto old = plat::getEnv("XDG_RUNTIME_DIR");
  plat::makeDirs(runtime, 0700);
  plat::setEnv("XDG_RUNTIME_DIR", runtime);
  {
    // The inner block ends the listener's life before the last message, which then has nobody to
    // receive it.
    plat::DebugMonitorListener monitor;
    ASSERT_TRUE(monitor.ok());
    TraceSetRoute(TRACE_ROUTE_MONITOR);
    TraceSetTimestamps(1);
    TraceLog(TRACE_INFO, "to monitor\n");
    std::string a, b;
    // The timestamp and the text arrive as two separate messages, in that order.
    ASSERT_TRUE(monitor.receive(a, 2000));
    ASSERT_TRUE(monitor.receive(b, 2000));
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\d{4}-\S+ \S+ )"))) << a;
    EXPECT_EQ(b, "to monitor\n");
  }
  // Without a monitor the line is dropped and nothing is started.
  TraceLog(TRACE_INFO, "dropped\n");
  // A variable that was not set before is removed again, since setting it to an empty value would
  // not be the same.
  if (old)
    plat::setEnv("XDG_RUNTIME_DIR", *old);
  else
    plat::unsetEnv("XDG_RUNTIME_DIR");
}

TEST_F(TraceTest, TwoProcessesAppendingToOneLogNeverInterleaveLines) {
  // Lines longer than the stream buffer need several writes each, so only the trace lock keeps
  // them whole.
  constexpr int kLines = 150;
  const std::string bodyA(9000, 'a'), bodyB(9000, 'b');
  // Written before the fork, so it is the first line of the log and is there once. The checks
  // below start at index 1 for that reason.
  TraceLog(TRACE_INFO, "start\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes b lines and the parent a lines, so the first letter of a line tells who wrote
  // it.
  const std::string &mine = child == 0 ? bodyB : bodyA;
  for (int i = 0; i < kLines; ++i) TraceLog(TRACE_INFO, "%c%d %s\n", mine[0], i, mine.c_str());
  if (child == 0) {
    // _exit does not flush stream buffers, so the child closes the trace file itself. A normal
    // return would run the fixture's TearDown in the child and delete the folder under the parent.
    TraceCloseFile();
    _exit(0);
  }
  int status = 0;
  // The parent waits for the child before it reads the log, or the count could miss lines still to
  // come.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  auto l = lines(log());
  ASSERT_EQ(l.size(), 1u + 2 * kLines);
  // Separate counters let the two processes take turns in any pattern, such as a0 b0 a1 or a0 a1
  // b0, while the lines of one process must stay whole and in order.
  int a = 0, b = 0;
  for (size_t i = 1; i < l.size(); ++i) {
    const std::string &line = l[i];
    char who = line[0];
    ASSERT_TRUE(who == 'a' || who == 'b') << "line " << i;
    std::string expect =
        std::string(1, who) + std::to_string(who == 'a' ? a++ : b++) + " " + (who == 'a' ? bodyA : bodyB);
    ASSERT_EQ(line, expect) << "line " << i << " is broken";
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
}

struct ArgCase {
  std::vector<std::string> args;
  std::vector<std::string> kept;
  int route, mask;
  const char *log;  // null: unchanged
};

// GoogleTest finds this by argument type and uses it to show the command line of a case, so it
// must stay in the namespace of ArgCase.
void PrintTo(const ArgCase &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

class TraceArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(TraceArgs, OptionsAreTakenOutOfTheCommandLine) {
  const ArgCase &c = GetParam();
  TraceSetRoute(0);
  TraceSetMask(0);
  // A marker name, so that a case that sets no log file can be told from one that does.
  TraceSetFile("unchanged");
  std::vector<std::string> store = c.args;
  std::vector<char *> argv;
  // argv points into the strings of store, so store must not grow or change its strings' size
  // after this loop.
  for (auto &s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(store.size());
  // Options are removed in place: argc is lowered by the call, the kept arguments move up, and the
  // null entry must follow the last one.
  TraceParseArgs(argc, argv.data());
  std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_EQ(TraceGetRoute(), c.route);
  EXPECT_EQ(TraceGetMask(), c.mask);
  EXPECT_STREQ(TraceGetFile(), c.log ? c.log : "unchanged");
  TraceSetRoute(0);
  TraceSetMask(0);
}

// Category words ignore case and are combined, as in comm,ssh = 0x3 | 0x4000 = 0x4003, and an
// unknown word adds nothing. Numbers follow C notation, so 010 is 8. Route 5 contains the file bit
// 4 and so brings in the default log name, while debugger alone, 8, leaves the name as it was. An
// option without its value is still removed, but one in capitals is not recognised and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceArgs,
    ::testing::Values(
        ArgCase{{"prog", "-debugmask", "comm,ssh"}, {"prog"}, 0, 0x4003, nullptr},
        ArgCase{{"prog", "-debugmask", "COMM,Fail,keyboard"}, {"prog"}, 0, 0x343, nullptr},
        ArgCase{{"prog", "-debugmask", "nosuchword"}, {"prog"}, 0, 0, nullptr},
        ArgCase{{"prog", "-debugmask", "0x800"}, {"prog"}, 0, 0x800, nullptr},
        ArgCase{{"prog", "-debugmask", "all"}, {"prog"}, 0, 0x7FFFFFFF, nullptr},
        ArgCase{{"prog", "-debugmask", "010"}, {"prog"}, 0, 8, nullptr},
        ArgCase{{"prog", "a", "-debugroute", "file", "my.log", "b"}, {"prog", "a", "b"}, 4, 0, "my.log"},
        ArgCase{{"prog", "-debugroute", "5"}, {"prog"}, 5, 0, "brelvon.log"},
        ArgCase{{"prog", "-debugroute", "debugger"}, {"prog"}, 8, 0, nullptr},
        ArgCase{{"prog", "-debugroute", "file,debugger", "-debugmask", "ssh"},
                {"prog"},
                0xC,
                0x4000,
                "brelvon.log"},
        ArgCase{{"prog", "-debugmask"}, {"prog"}, 0, 0, nullptr},
        ArgCase{{"prog", "x", "-DEBUGMASK", "all"}, {"prog", "x", "-DEBUGMASK", "all"}, 0, 0, nullptr}));

}  // namespace
