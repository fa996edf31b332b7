// Trace built-ins: settings read and changed from scripts, lines into a log file, the literal
// text of the native, and the bounded formatter of the varargs built-in.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "script_fixture.h"
#include "util/trace.h"

namespace jvq {
// Runs the trace built-ins from script text and compares the log files they leave behind, then
// calls the formatter directly with lists of words. Trace settings belong to the process and not
// to one engine, so the fixture saves them, gives each test its own directory and puts them back
// afterwards. A log is read through Log, which closes the trace file first. The formatter is
// declared here by hand, so a change to its parameters shows up when the program is linked.
std::string FormatTraceWords(const char *format, const int32_t *words, int count);
}

using namespace jvqtest;

namespace {

// Placed before a script that uses the built-ins. TE_Trace without the underscore is missing here
// because scripts can call it undeclared.
const char *kDecls =
    "extern void _TE_Trace(int, string, varargs) = builtin(@_TE_Trace);\n"
    "extern int _TE_Trace_Mask() = builtin(@_TE_Trace_Mask);\n"
    "extern int _TE_Trace_Route() = builtin(@_TE_Trace_Route);\n"
    "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
    "extern int _TE_Trace_SetRoute(int) = builtin(@_TE_Trace_SetRoute);\n"
    "extern void _TE_Trace_SetOutputFile(string) = builtin(@_TE_Trace_SetOutputFile);\n"
    "extern int _TE_Trace_SetShowTraceTime(int) = builtin(@_TE_Trace_SetShowTraceTime);\n";

class TraceBuiltinsTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    TraceState &st = traceState();
    savedRoute_ = TraceGetRoute();
    savedMask_ = TraceGetMask();
    savedTime_ = st.timestamps;
    savedFile_ = st.logFileName;
    char dir[] = "/tmp/jvqtraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Copied only after mkdtemp has replaced the X characters with the real name.
    dir_ = dir;
  }
  void TearDown() override {
    TraceSetRoute(savedRoute_);
    TraceSetMask(savedMask_);
    TraceSetTimestamps(savedTime_);
    // The old file name is restored before the logs are deleted, and both logs must go before
    // rmdir, which fails on a directory that is not empty.
    TraceSetFile(savedFile_.c_str());
    std::remove((dir_ + "/a.log").c_str());
    std::remove((dir_ + "/b.log").c_str());
    rmdir(dir_.c_str());
    ScriptTest::TearDown();
  }
  // A file that was never written gives an empty string, so a missing log shows up as a failed
  // comparison.
  std::string Log(const char *name) {
    TraceCloseFile();
    std::ifstream f(dir_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_, savedFile_;
  int savedRoute_ = 0, savedMask_ = 0;
  bool savedTime_ = true;
};

TEST_F(TraceBuiltinsTest, SettingsChangeAndLinesReachTheNewFile) {
  // Each setter answers the old value: 0x11 prints as 17 and the new 0x50 as 80. With that mask,
  // lines of 0x40 and 0x10 pass and the one of 0x01 is dropped. The time setting keeps only the
  // low byte, so 0x1FF comes back as 255.
  TraceSetMask(0x11);
  TraceSetRoute(0);
  TraceSetTimestamps(1);
  std::string text = std::string(kDecls) +
                     "_println(\"old mask \", _TE_Trace_SetMask(0x50), \" now \", _TE_Trace_Mask());\n"
                     "_println(\"old route \", _TE_Trace_SetRoute(4), \" now \", _TE_Trace_Route());\n"
                     "_println(\"old time \", _TE_Trace_SetShowTraceTime(0x1FF) != 0, \" again \", "
                     "_TE_Trace_SetShowTraceTime(0));\n"
                     "_TE_Trace_SetOutputFile(\"" + dir_ + "/a.log\");\n"
                     "_TE_Trace(0x40, \"first %d of %s %x\\n\", 7, 8, 255);\n"
                     "_TE_Trace(0x01, \"masked out %d\\n\", 1);\n"
                     "TE_Trace(0x10, \"%d%s\\n\", 100, \"% done\");\n"
                     "_TE_Trace_SetOutputFile(\"" + dir_ + "/b.log\");\n"
                     "_TE_Trace(0x10, \"second\\n\");\n";
  ASSERT_EQ(Script(text), 1) << CapturedErr();
  EXPECT_EQ(CapturedOut(), "old mask 17 now 80\nold route 0 now 4\nold time 1 again 255\n");
  EXPECT_EQ(Log("a.log"), "first 7 of  ff\n100% done\n") << "%s of an integer prints nothing; the native's text is taken literally";
  EXPECT_EQ(Log("b.log"), "second\n");
}

TEST_F(TraceBuiltinsTest, MaskedOutNativeStillPopsItsArguments) {
  TraceSetMask(0x40);
  TraceSetRoute(4);
  TraceSetTimestamps(0);
  TraceSetFile((dir_ + "/a.log").c_str());
  // The mask 0x40 drops lines of 0x100, but their arguments must still leave the stack, or
  // after[2] and the local k would be read from the wrong cells. The loop builds 300 times 10
  // characters, a line of 3000.
  ASSERT_EQ(Script("var r = TE_Trace(0x100, \"%s %d\", \"x\", 5); var after = [1, 2, 3];\n"
                   "_println(r, \" \", after[2]);\n"
                   "function f() { var k = 9; TE_Trace(0x100, \"%d\", k); TE_Trace(0x40, \"%s\\n\", \"kept\"); return k; }\n"
                   "_println(f());\n"
                   "var w = \"wwwwwwwwww\"; var big = \"\"; var i;\n"
                   "for (i = 0; i < 300; i++) big = big + w;\n"
                   "TE_Trace(0x40, \"%s\\n\", big);\n"),
            1)
      << CapturedErr();
  EXPECT_EQ(CapturedOut(), "nil 3\n9\n");
  EXPECT_EQ(Log("a.log"), "kept\n" + std::string(3000, 'w') + "\n") << "a line over 2048 bytes is written whole";
}

TEST(TraceFormatTest, TakesOnlyTheGivenValues) {
  // A placeholder without a word left prints nothing, while the literal text around it stays. %s,
  // %f and %p use up a word silently, so the %d after them gets the right one. A star takes its
  // width from the words: {3, 9} gives "  9", but {3} leaves no value to print. Size prefixes do
  // not narrow, so 300 stays 300 under %hhd, and a huge width ends at 4096 characters.
  struct Row {
    const char *format;
    std::vector<int32_t> words;
    std::string expect;
  } rows[] = {
      {"%d-%d-%d", {1, 2}, "1-2-"},
      {"%s|%d", {5, 6}, "|6"},
      {"%5d|%-4x|%05u", {42, 255, 7}, "   42|ff  |00007"},
      {"%*d", {3, 9}, "  9"},
      {"%*d", {3}, ""},
      {"%ld %hhd %c", {-1, 300, 65}, "-1 300 A"},
      {"%f %p %d", {1, 2, 3}, "  3"},
      {"100%% %", {}, "100% %"},
      {"%99999999d", {1}, std::string(4095, ' ') + "1"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(jvq::FormatTraceWords(r.format, r.words.data(), static_cast<int>(r.words.size())), r.expect) << r.format;
}

}  // namespace
