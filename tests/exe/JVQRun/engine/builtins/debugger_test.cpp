// The debugger: golden replies of every command through _JVQDebug, the stack trace of runtime
// errors, and stops that trace and resume without a console or take commands from one.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "exe/JVQRun/engine/debugger.h"
#include "script_fixture.h"
#include "util/trace.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// Sends debugger commands to a started engine and compares the replies with fixed text, then lets
// scripts run into nested calls, errors and breakpoints and reads what was captured. Before a test
// the fixture declares the built-in, two data symbols and one function. Native code sends a
// command through Debug, which bypasses the script layer, while scripts reach the debugger through
// _JVQDebug. Breakpoints, the step count and the console are state that one command leaves behind
// for the next, so the order of commands matters.
class DebuggerTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_EQ(Script("extern string _JVQDebug(string) = builtin(@_JVQDebug);\n"
                     "var counter = 3;\n"
                     "var label = \"x\";\n"
                     "function twice(a) { return a * 2; }\n"),
              1)
        << CapturedErr();
  }
  // The console goes first, so a callback installed by one test cannot answer a stop in the next.
  void TearDown() override {
    SetDebuggerConsole(nullptr);
    ScriptTest::TearDown();
  }
  static std::string Debug(const char *line) {
    std::string out;
    // The check is EXPECT because ASSERT needs a function returning void; a refused line still
    // yields whatever text was gathered.
    EXPECT_TRUE(DebuggerCommandText(line, &out)) << line;
    return out;
  }
};

TEST_F(DebuggerTest, RepliesOfTheCommands) {
  // The rows share one debugger state and must stay in order: counter and label get breakpoints,
  // bD removes counter, and bd * empties the list before the last bp. Mixed case in bP, bD and D
  // COUNT* shows that neither command letters nor symbol patterns depend on case.
  struct Row {
    const char *line;
    std::string reply;
  } rows[] = {
      {"", ""},
      {"x", "Unknown command\r\n"},
      {"bx", "Unknown command\r\n"},
      {"bp", "No breakpoints set\r\n"},
      {"bp nowhere", "Unknown symbol: nowhere\r\n"},
      {"bP counter", ""},
      {"bp label", ""},
      {"bp", "label\r\ncounter\r\n"},
      {"bD counter", ""},
      {"bp", "label\r\n"},
      {"bd", "usage: bd sym or bd *\r\n"},
      {"bd nowhere", "Unknown symbol: nowhere\r\n"},
      {"bd *", ""},
      {"bp", "No breakpoints set\r\n"},
      {"u", "usage: u sym\r\n"},
      {"u counter", "Symbol isn't compiled bytecode\r\n"},
      {"u nowhere", "Unknown symbol: nowhere\r\n"},
      {"u twice",
       "twice        0000 2f 02          ARGCNT 02\r\n"
       "twice        0002 24 00          AREF 00\t; \r\n"
       "twice        0004 05             PUSH\r\n"
       "twice        0005 2c 02          NUM8 2\r\n"
       "twice        0007 0a             MUL\r\n"
       "twice        0008 1c             RETURN\r\n"
       "twice        0009 1c             RETURN\r\n"},
      {"d counter", "counter         Static Data (number)   value: 3\r\n"},
      {"d nowhere", "Unknown symbol: nowhere\r\n"},
      {"d lab*", "label           Static Data (string)   value: \"x\"\r\n"},
      {"D COUNT*", "counter         Static Data (number)   value: 3\r\n"},
      {"d 0 2", "SP[00](00) = [END OF STACK]\r\n"},  // no script runs: cell 1 lies outside
      {"l", "usage: load filename\n"},
      {"l /nonexistent/module.jvq", "ERR\n"},
      {"s", "Stack Trace:\r\n"},
      {"st", "Stack Trace:\r\n"},
      {"g", ""},
      {"t 5", ""},
      {".", ""},
  };
  for (const Row &r : rows) EXPECT_EQ(Debug(r.line), r.reply) << "command [" << r.line << "]";
  // The row after t 5 is the dot command, so a count of 5 here also shows that displaying an
  // instruction leaves the count alone.
  EXPECT_EQ(DebuggerStepCount(), 5) << "t 5 sets the step count";
  std::string help = Debug("?");
  EXPECT_EQ(help.substr(0, 18), "q\t\t- quit and exit");
  EXPECT_NE(help.find("d number cnt\t- dump stack value\r\n"), std::string::npos);
  const std::string last = ".\t\t- display current instruction\r\n";
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  // The help text is pinned by its first line, its last line and its 15 line ends, so adding a
  // command means changing this number.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
  std::string all = Debug("d");
  EXPECT_EQ(all.substr(0, 11), "[Symbols]\r\n");
  // The comparison ends at the dash; what follows it in the listing is left open.
  EXPECT_NE(all.find("twice           Static Func (function) value: #<Bytecode-"), std::string::npos) << all;
  EXPECT_NE(all.find("[Classes]\r\n"), std::string::npos);
}

TEST_F(DebuggerTest, RunningScriptSeesStackRegistersAndTrace) {
  // inner stores at indexes 0 to 2, so reply gets three elements before outer runs. The replies
  // are printed only after the calls have returned, but they describe the stack as it was inside
  // inner.
  ASSERT_EQ(Script("var reply = [];\n"
                   "function inner(p, q) { reply[0] = _JVQDebug(\"s\"); reply[1] = _JVQDebug(\"r\"); reply[2] = _JVQDebug(\"d 0 3\"); return 1; }\n"
                   "function outer(z) { return inner(z, \"two\"); }\n"
                   "reply = [0, 0, 0];\n"
                   "outer(7);\n"
                   "_println(reply[0]); _println(reply[1]); _println(reply[2]);\n"),
            1)
      << CapturedErr();
  std::string out = CapturedOut();
  // The left column is the caller with its code offset, the right one the call it made. outer(7)
  // passes z on, which gives inner(nil, 7, "two"); a nil stands before the script's own arguments
  // in each frame.
  EXPECT_NE(out.find("Stack Trace:\r\n"
                     "    outer+000c      inner(nil, 7, \"two\")\r\n"
                     "    $Outer+0018     outer(nil, 7)\r\n"
                     "    $Outer(nil)\r\n"),
            std::string::npos)
      << out;
  // These registers belong to the second _JVQDebug call, whose argument "r" is the current value.
  // The numbers depend on the exact code of inner, so editing its text can move them.
  EXPECT_NE(out.find("pc 0021   sp (23)   fp (18)   val \"r\" (string)\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SP[02]("), std::string::npos) << "d 0 3 lists cells 2, 1 and 0";
  EXPECT_LT(out.find("SP[02]("), out.find("SP[00]("));
}

TEST_F(DebuggerTest, RuntimeErrorWritesTheFramesInnermostFirst) {
  CapturedErr().clear();
  // The result is 1 although the run stops at v.missing: it tells that the text compiled, and the
  // error shows only in the captured output.
  ASSERT_EQ(Script("function fail(v) { return v.missing; }\n"
                   "function middle(a, b) { return fail(a); }\n"
                   "middle(\"s\", 2);\n"),
            1);
  std::string err = CapturedErr();
  size_t at = err.find("Stack Trace:\r\n");
  ASSERT_NE(at, std::string::npos) << err;
  // Only the text between the two markers is compared. Without the second marker the count becomes
  // very large and the cut runs to the end of the output.
  EXPECT_EQ(err.substr(at, err.find("Error: executing") - at),
            "Stack Trace:\r\n"
            "    middle+0009     fail(nil, \"s\")\r\n"
            "    $Outer+000a     middle(nil, \"s\", 2)\r\n"
            "    $Outer(nil)\r\n");
}

// A wrong argument found inside a call keeps the running function on the stack for the trace; the
// call being made must still be shown with its own callee and arguments, not shifted by that cell.
TEST_F(DebuggerTest, ErrorInsideACallShowsThatCallInTheTrace) {
  struct Row {
    const char *script;
    // Compared as a prefix, so a row can end where the output stops being predictable, as the
    // first one does after "#<Vector-".
    const char *trace;
  };
  const Row rows[] = {
      {"function walk(v) { var k; for (k in v) _println(k); }\n"
       "walk([10, 20]);\n",
       "Stack Trace:\r\n"
       "    walk+0011       <Internal-a>(nil, 0, #<Vector-"},
      {"function root(x) { return sqrt(x); }\n"
       "root(\"nine\");\n",
       "Stack Trace:\r\n"
       "    root+0009       <Internal-14>(nil, \"nine\")\r\n"
       "    $Outer+0007     root(nil, \"nine\")\r\n"
       "    $Outer(nil)\r\n"},
      {"function two() { return pow(2); }\n"
       "two();\n",
       "Stack Trace:\r\n"
       "    two+0007        <Internal-1a>(nil, 2)\r\n"
       "    $Outer+0004     two(nil)\r\n"
       "    $Outer(nil)\r\n"},
  };
  for (const Row &r : rows) {
    // Cleared for each row because the search below takes the first trace it finds, which would
    // otherwise be that of the row before.
    CapturedErr().clear();
    EXPECT_EQ(Script(r.script), 1) << r.script;
    std::string err = CapturedErr();
    size_t at = err.find("Stack Trace:\r\n");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.substr(at, std::strlen(r.trace)), r.trace) << r.script << err;
  }
}

TEST_F(DebuggerTest, BreakpointStopWithoutConsoleTracesAndResumes) {
  TraceState &st = traceState();
  int route = TraceGetRoute(), mask = TraceGetMask();
  // mkstemp writes the final name into this array, so it has to be writable and end in six X
  // characters.
  char path[] = "/tmp/jvqdbgXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Read before TraceSetFile changes the name, since the old one is needed again at the end.
  std::string oldFile = st.logFileName;
  TraceSetFile(path);
  bool stamps = TraceGetTimestamps();
  TraceSetTimestamps(0);
  TraceSetMask(TRACE_SCRIPT);
  TraceSetRoute(TRACE_ROUTE_FILE);
  CapturedErr().clear();
  // The breakpoint is on a data symbol, so bump triggers it by using counter. Starting from 3, two
  // calls give 4 and 5 if each stop resumes the script without losing a step.
  ASSERT_EQ(Script("_JVQDebug(\"bp counter\");\n"
                   "function bump() { counter = counter + 1; return counter; }\n"
                   "_println(bump(), \" \", bump());\n"),
            1)
      << CapturedErr();
  // Closing the file makes its lines complete on disk before they are read back below.
  TraceCloseFile();
  EXPECT_EQ(CapturedOut(), "4 5\n") << "the script ran on";
  EXPECT_NE(CapturedErr().find("Breakpoint at counter\r\n"), std::string::npos) << CapturedErr();
  EXPECT_EQ(DebuggerStepCount(), -1);
  FILE *f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char buf[4096] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string log(buf, n);
  EXPECT_NE(log.find("Debugger stop at bump+"), std::string::npos) << log;
  EXPECT_NE(log.find("no console, script resumed"), std::string::npos);
  TraceSetRoute(route);
  TraceSetMask(mask);
  TraceSetFile(oldFile.c_str());
  TraceSetTimestamps(stamps);
  std::remove(path);
}

// The console callback captures nothing, so its lines live in a static queue that it can reach by
// calling this function.
std::deque<std::string> &ConsoleLines() {
  static std::deque<std::string> q;
  return q;
}

TEST_F(DebuggerTest, StopTakesCommandsFromAConsole) {
  // The empty line only brings another prompt, r answers and keeps the stop, t 2 runs on and stops
  // again, and g lets the script finish.
  ConsoleLines() = {"", "r", "t 2", "g"};
  SetDebuggerConsole([](std::string *line) {
    // Answering false when the lines run out also keeps front() from being called on an empty
    // queue, which is undefined.
    if (ConsoleLines().empty()) return false;
    *line = ConsoleLines().front();
    ConsoleLines().pop_front();
    return true;
  });
  CapturedErr().clear();
  ASSERT_EQ(Script("_JVQDebug(\"bp twice\");\n"
                   "_println(twice(21));\n"),
            1)
      << CapturedErr();
  EXPECT_EQ(CapturedOut(), "42\n");
  std::string err = CapturedErr();
  EXPECT_NE(err.find("Breakpoint at twice\r\n"), std::string::npos) << err;
  // The first prompt has to follow directly after the line for the FREF instruction: the position
  // of "FREF" plus the length of that line is where ">" is expected.
  EXPECT_EQ(err.find(">"), err.find("FREF") + std::string("FREF 05\t; _println\r\n").size())
      << "single stepping stops before the next instruction: " << err;
  EXPECT_NE(err.find(">pc "), std::string::npos) << "r answered at the stop";
  EXPECT_TRUE(ConsoleLines().empty()) << "the empty line neither resumes nor stops the loop";
  // After g no steps are pending, which reads as -1, although t 2 had set a count before.
  EXPECT_EQ(DebuggerStepCount(), -1);
}

}  // namespace
