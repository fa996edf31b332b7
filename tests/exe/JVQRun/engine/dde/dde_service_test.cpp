// The engine's DDE service in a second process (jvqddepeer), reached by this process as a client
// on the platform library, by a Python client written from the frame description, and by the
// sl_dde_* built-ins of a script running here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/dde_builtins.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "lib/platform/runtime_dir_fixture.h"
#include "platform/dde/dde.h"
#include "support/command_output.h"
#include "support/wait.h"
#include "util/strings.h"

using namespace plat::dde;

namespace {

// Both lists go to the peer, which splits them at commas. The tests also use "hidden" and
// "secret", which are missing here on purpose, and "nowhere", which is exported although no
// variable of that name exists.
const char *kFunctions = "Show,f,one,two,many,bump";
const char *kVariables = "counter,text,vec,vec2,nilv,num,str,log,poked,nowhere";

// Holds at most one server process at a time, known by pid_. The request helpers wait up to 20
// seconds per transaction, so a stuck server shows up as a failed expectation instead of a hanging
// test.
class DdeServiceTest : public RuntimeDirTest {
 protected:
  // The peer is stopped before the base fixture takes its environment down, also when an ASSERT
  // has left the test early.
  void TearDown() override {
    StopPeer();
    RuntimeDirTest::TearDown();
  }

  // Starts the server peer with the options and waits for its "ready" line.
  bool StartPeer(std::vector<std::string> options) {
    int out[2];
    if (pipe(out) != 0) return false;
    options.insert(options.begin(), std::string(ZEL_BIN_DIR) + "/jvqddepeer");
    // The script goes last. The peer takes an argument it does not know as an option for the
    // script path, so an option misspelt in a test is overwritten by this one.
    options.push_back(std::string(JVQ_DDE_DIR) + "/server.src");
    pid_ = fork();
    if (pid_ == 0) {
      // The pipe becomes the child's standard output. Both original ends are closed afterwards, so
      // descriptor 1 is the child's one remaining hold on it.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char *> argv;
      // The pointers refer to the characters inside options, which must stay unchanged until execv
      // has copied them.
      for (std::string &o : options) argv.push_back(o.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached when execv fails. _exit skips the exit handlers and buffered output that the child
      // inherited from the test process by fork.
      _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise a peer that dies before printing
    // would not produce end of file, and the loop below would wait out the full poll timeout.
    close(out[1]);
    std::string got;
    pollfd p{out[0], POLLIN, 0};
    // The peer prints "ready" after DdeServerInit has succeeded, so a test may connect as soon as
    // this returns true. The text may arrive in pieces, which is why it is collected and searched.
    // The 60 seconds apply to each poll.
    while (got.find("ready\n") == std::string::npos && poll(&p, 1, 60000) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // Nothing reads the pipe from here on, so the server script should not print once it serves.
    close(out[0]);
    return got.find("ready\n") != std::string::npos;
  }
  // Does nothing without a peer, so a test can stop one server, start another with different
  // options, and leave the last one to TearDown.
  void StopPeer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM sets a flag that the peer checks between pump calls of 100 ms, so it normally ends
    // by itself and is reaped here. After 20 seconds it is killed, and the blocking waitpid then
    // collects it.
    if (!zeltest::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Forgetting the number keeps a second call from signalling a process that has since been
    // given the same id.
    pid_ = -1;
  }
  // With WNOHANG, waitpid returns 0 while the child is still running. For a child that has ended
  // it returns the pid instead, and the comparison fails.
  bool PeerAlive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Returns the reply bytes as they came, including the closing NUL, so expectations wrap their
  // text in Z(). The "<no data>" marker has no NUL and thus cannot be mistaken for a terminated
  // reply.
  std::string Request(Instance &c, Conv conv, const std::string &item, bool *had = nullptr) {
    Result r;
    bool ok = c.transact(conv, XTYP_REQUEST, item, CF_TEXT, {}, 20000, &r);
    if (had) *had = ok;
    return ok ? r.data : std::string("<no data>");
  }
  // The command line travels as the transaction's data, with its NUL, and the item stays empty.
  // True needs both a completed transaction and a positive acknowledgement, since a server may
  // answer and still refuse.
  bool Execute(Instance &c, Conv conv, const std::string &line) {
    Result r;
    std::string data = line;
    data.push_back('\0');
    return c.transact(conv, XTYP_EXECUTE, {}, CF_TEXT, data, 20000, &r) && r.value == DDE_FACK;
  }
  // Here the item names the variable and the data carries the new text with its NUL. Success is
  // judged as in Execute.
  bool Poke(Instance &c, Conv conv, const std::string &item, const std::string &text) {
    Result r;
    std::string data = text;
    data.push_back('\0');
    return c.transact(conv, XTYP_POKE, item, CF_TEXT, data, 20000, &r) && r.value == DDE_FACK;
  }
  // The NUL is added as a one-character string because appending the literal "\0" would add
  // nothing: a C string ends at its first NUL.
  static std::string Z(const std::string &s) { return s + std::string(1, '\0'); }

  pid_t pid_ = -1;
};

// Calls the splitter directly, without a server. The rows fix its less obvious rules: two commas
// enclose an empty word, a "!" starts a note, an open quote runs to the end of the line, and a
// doubled quote is no escape but ends one word and starts the next.
TEST(DdeExecuteLineTest, WordSplitting) {
  using W = std::vector<std::string>;
  struct Row {
    std::string line;
    W words;
  } rows[] = {
      {"Show 1 \"two words\" 'x y'", {"Show", "1", "two words", "x y"}},
      {"f a,,b", {"f", "a", "", "b"}},
      {"f a ,b", {"f", "a", "", "b"}},
      {"f a b ! note", {"f", "a", "b"}},
      {"!", {}},
      {"   \t ", {}},
      {"one \"abc def", {"one", "abc def"}},
      {"q 'it''s'", {"q", "it", "s"}},
      {"a\tb,c", {"a", "b", "c"}},
  };
  for (const Row &r : rows) EXPECT_EQ(jvq::SplitExecuteLine(r.line), r.words) << r.line;
  // The name and 20 arguments make 21 words, of which 16 are kept: the name and the first 15
  // arguments.
  std::string sixteen = "f";
  for (int i = 1; i <= 20; ++i) sixteen += " " + std::to_string(i);
  EXPECT_EQ(jvq::SplitExecuteLine(sixteen).size(), 16u);
}

TEST_F(DdeServiceTest, ServiceIsOffUnlessAsked) {
  // The peer still reports ready without --serve, so the refused connection below comes from the
  // missing option and not from a failed start.
  ASSERT_TRUE(StartPeer({"--functions", kFunctions}));
  Instance c([](const Transaction &) { return Result{}; });
  EXPECT_EQ(c.connect("WWEXO", "Script", nullptr), 0u);
  EXPECT_EQ(c.lastError(), DMLERR_NO_CONV_ESTABLISHED);
}

TEST_F(DdeServiceTest, ExecuteLinesRunOnlyExportedFunctions) {
  ASSERT_TRUE(StartPeer({"--serve", "--functions", kFunctions, "--variables", kVariables}));
  Instance c([](const Transaction &) { return Result{}; });
  Conv conv = c.connect("WWEXO", "script", nullptr);
  ASSERT_NE(conv, 0u) << "topic names compare without case";
  std::string x300(300, 'x');
  // Each called function leaves its arguments in the variable log. The refused rows expect "abc
  // def", the text of the last accepted call, which proves that nothing ran. "f too few" passes
  // two arguments where the accepted calls of f pass three, and "many" shows 1 to 15 run together,
  // with 16 and 17 dropped.
  struct Row {
    std::string line;
    bool acked;
    std::string log;
  } rows[] = {
      {"Show 1 \"two words\" 'x y'", true, "[1][two words][x y]"},
      {"f a,,b", true, "[a][][b]"},
      {"f a ,b", true, "[a][][b]"},
      {"two a b ! note", true, "[a][b]"},
      {"many 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", true, "123456789101112131415"},
      {"one " + x300, true, std::string(251, 'x')},
      {"one \"abc def", true, "abc def"},
      {"!", false, "abc def"},
      {"   ", false, "abc def"},
      {"hidden", false, "abc def"},
      {"nowhere 1", false, "abc def"},
      {"f too few", false, "abc def"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(Execute(c, conv, r.line), r.acked) << r.line;
    // Reading log through the same conversation also shows that it still works after a refused
    // line.
    EXPECT_EQ(Request(c, conv, "log"), Z(r.log)) << r.line;
  }
  EXPECT_EQ(Request(c, conv, "secret"), "<no data>") << "a variable not exported is not readable";
  EXPECT_TRUE(PeerAlive()) << "errors of remote requests never stop the server";
}

TEST_F(DdeServiceTest, PokesStoreTextByTheVariableType) {
  ASSERT_TRUE(StartPeer({"--serve", "--variables", kVariables}));
  Instance c([](const Transaction &) { return Result{}; });
  Conv conv = c.connect("WWEXO", "Script", nullptr);
  ASSERT_NE(conv, 0u);
  // The value a variable holds before the poke decides how the text is stored, so each row uses a
  // variable of its own. An empty text counts as digits only and gives 0, while "12a" turns vec2
  // into a string.
  struct Row {
    const char *item, *text, *after;
  } rows[] = {
      {"vec", "", "0"},         // neither number nor string, digits only: a number
      {"vec2", "12a", "12a"},   // neither, other text: a string
      {"nilv", "abc", "0"},     // nil counts as a number
      {"num", "7x", "7"},       // a number reads the decimal value
      {"str", "42", "42"},      // a string stays a string
      {"text", "", ""},
  };
  for (const Row &r : rows) {
    EXPECT_TRUE(Poke(c, conv, r.item, r.text)) << r.item;
    EXPECT_EQ(Request(c, conv, r.item), Z(r.after)) << r.item;
  }
  EXPECT_TRUE(Poke(c, conv, "str", "99"));
  // This peer got no --functions list, so a function that other tests can run is refused here.
  EXPECT_TRUE(Execute(c, conv, "bump") == false) << "bump is not exported in this run";
  EXPECT_FALSE(Poke(c, conv, "secret", "x")) << "a variable not exported takes no poke";
  EXPECT_TRUE(Poke(c, conv, "nowhere", "1")) << "an unknown variable: acknowledged, reported to the trace";
  EXPECT_TRUE(PeerAlive());
}

TEST_F(DdeServiceTest, TerminalItemsAndTheOptIn) {
  ASSERT_TRUE(StartPeer({"--serve", "--variables", kVariables}));
  {
    Instance c([](const Transaction &) { return Result{}; });
    EXPECT_EQ(c.connect("WWEXO", "Terminal", nullptr), 0u) << "the Terminal topic is opt-in";
  }
  // The block above has already destroyed its client, and the first server must be gone before a
  // second one takes the same service name.
  StopPeer();
  ASSERT_TRUE(StartPeer({"--serve", "--terminal", "--variables", kVariables}));
  Instance c([](const Transaction &) { return Result{}; });
  Conv conv = c.connect("WWEXO", "Terminal", nullptr);
  ASSERT_NE(conv, 0u);
  bool had = false;
  std::string full = Request(c, conv, "X0Y0W80H24", &had);
  ASSERT_TRUE(had);
  // With a height given, a row takes 82 characters for a width of 80, so 24 rows and one NUL make
  // 82 * 24 + 1 = 1969 bytes. Without H the reply is just the 80 characters, and without W a
  // single one.
  EXPECT_EQ(full.size(), 82u * 24u + 1u);
  EXPECT_EQ(full, std::string(82 * 24, 'c') + std::string(1, '\0'));
  EXPECT_EQ(Request(c, conv, "X0Y0W80"), std::string(80, 'c') + std::string(1, '\0'));
  EXPECT_EQ(Request(c, conv, "X0Y0"), Z("c"));
  EXPECT_EQ(Request(c, conv, "X0Y0W3H1"), Z("Err")) << "a number reply gives Error, cut";
  EXPECT_EQ(Request(c, conv, "X-1Y0W5H1"), "<no data>");
  EXPECT_EQ(Request(c, conv, "abc"), "<no data>");
  // The product of the two sizes is far beyond 32 bits, so this also covers a bound check that
  // would multiply first in plain int.
  EXPECT_EQ(Request(c, conv, "X0Y0W2147483647H2147483647"), "<no data>") << "a size beyond the bound";
  Result r;
  ASSERT_TRUE(c.transact(conv, XTYP_POKE, "X1Y1", CF_TEXT, Z("typed"), 20000, &r));
  // What the terminal poke did is read back from a variable over a second conversation, on the
  // Script topic of the same server.
  Conv script = c.connect("WWEXO", "Script", nullptr);
  EXPECT_EQ(Request(c, script, "poked"), Z("3:typed"));
}

TEST_F(DdeServiceTest, SystemTopicAndWildcardConnect) {
  ASSERT_TRUE(StartPeer({"--serve", "--terminal", "--debug"}));
  Instance c([](const Transaction &) { return Result{}; });
  Conv sys = c.connect("WWEXO", "System", nullptr);
  ASSERT_NE(sys, 0u);
  EXPECT_EQ(Request(c, sys, "Topics"), Z("System\tScript\tTerminal\tDebugger"));
  EXPECT_EQ(Request(c, sys, "SysItems"), Z("Topics\tSysItems\tFormats\tHelp"));
  EXPECT_EQ(Request(c, sys, "Formats"), Z("TEXT\tLink"));
  // The item is written in lower case here although SysItems lists it as "Help", so item names of
  // this topic compare without case too.
  EXPECT_EQ(Request(c, sys, "help"),
            Z("Wexo Server Help:\r\nService Name: WWEXO\r\nTopic Name: Script\r\n\tREQUEST Item = expression\r\n"
              "\tADVISE, POKE Item = variable name\r\n\tEXECUTE = [any script command]\r\n"));
  EXPECT_EQ(Request(c, sys, "Other"), "<no data>");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty topic matches every topic the server offers, in the order of the Topics item. A given
  // topic is matched without case but returned in the server's own spelling.
  EXPECT_EQ(c.wildConnect("WWEXO", {}, nullptr),
            (Pairs{{"WWEXO", "System"}, {"WWEXO", "Script"}, {"WWEXO", "Terminal"}, {"WWEXO", "Debugger"}}));
  EXPECT_EQ(c.wildConnect("WWEXO", "terminal", nullptr), (Pairs{{"WWEXO", "Terminal"}}));
  EXPECT_EQ(c.wildConnect("WWEXO", "Nothing", nullptr), Pairs{});
  // The two contexts differ only in the second field. A mismatch there hides the service from
  // wildConnect and refuses connect, while the null context used elsewhere is accepted.
  Context wrong{0, 437, 0}, right{0, 1004, 0};
  EXPECT_EQ(c.wildConnect("WWEXO", "System", &wrong), Pairs{});
  EXPECT_EQ(c.connect("WWEXO", "Script", &wrong), 0u);
  EXPECT_NE(c.connect("WWEXO", "Script", &right), 0u);
}

TEST_F(DdeServiceTest, DebuggerTopicNeedsTheSwitchAndRefusesQuitAndLoad) {
  ASSERT_TRUE(StartPeer({"--serve"}));
  {
    Instance c([](const Transaction &) { return Result{}; });
    EXPECT_EQ(c.connect("WWEXO", "Debugger", nullptr), 0u);
  }
  StopPeer();
  ASSERT_TRUE(StartPeer({"--serve", "--debug", "--variables", kVariables}));
  Instance c([](const Transaction &) { return Result{}; });
  Conv dbg = c.connect("WWEXO", "Debugger", nullptr);
  ASSERT_NE(dbg, 0u);
  // Items starting with "#" are debugger commands whose output comes back as the reply, line ends
  // included.
  EXPECT_EQ(Request(c, dbg, "#bp"), Z("No breakpoints set\r\n"));
  EXPECT_EQ(Request(c, dbg, "#d counter"), Z("counter         Static Data (number)   value: 0\r\n"));
  // All three must give no data and leave the server running, which the next line checks.
  for (const char *refused : {"#q", "#l /tmp/x.jvq", "#L /tmp/x.jvq"}) EXPECT_EQ(Request(c, dbg, refused), "<no data>") << refused;
  EXPECT_TRUE(PeerAlive()) << "#q did not end the server";
  EXPECT_EQ(Request(c, dbg, "counter"), Z("0")) << "other items behave as on the Script topic";
  Result r;
  // This advise loop is accepted although "#DBADVISE" is not in the list of exported variables.
  EXPECT_TRUE(c.transact(dbg, XTYP_ADVSTART, "#DBADVISE", CF_TEXT, {}, 20000, &r));
}

TEST_F(DdeServiceTest, SetOfAnAdvisedVariablePushesData) {
  ASSERT_TRUE(StartPeer({"--serve", "--functions", kFunctions, "--variables", kVariables}));
  // Declared before the client, so it outlives the callback that writes to it.
  std::vector<std::string> got;
  Instance c([&](const Transaction &t) {
    if (t.type == XTYP_ADVDATA) got.push_back(t.item + "=" + t.data);
    // Each push is acknowledged. The item and its data are joined with "=", and since the data
    // keeps its NUL, the expected entries are built with Z().
    return Result{DDE_FACK, false, {}, {}};
  });
  Conv conv = c.connect("WWEXO", "Script", nullptr);
  ASSERT_NE(conv, 0u);
  Result r;
  ASSERT_TRUE(c.transact(conv, XTYP_ADVSTART, "counter", CF_TEXT, {}, 20000, &r));
  EXPECT_FALSE(c.transact(conv, XTYP_ADVSTART, "secret", CF_TEXT, {}, 20000, &r)) << "no loop on a hidden variable";
  ASSERT_TRUE(Execute(c, conv, "bump"));
  ASSERT_TRUE(Execute(c, conv, "bump"));
  // Pushed data reaches the callback only while this client handles its messages, so the wait must
  // call dispatch itself and not merely sleep.
  ASSERT_TRUE(zeltest::waitUntil([&] { c.dispatch(0); return got.size() >= 2; }, 20000));
  EXPECT_EQ(got, (std::vector<std::string>{Z("counter=1"), Z("counter=2")}));
  ASSERT_TRUE(c.transact(conv, XTYP_ADVSTOP, "counter", CF_TEXT, {}, 20000, &r));
  ASSERT_TRUE(Execute(c, conv, "bump"));
  // Gives a push sent by mistake 100 ms to arrive. Without it the count below could hold just
  // because nothing had been read yet.
  c.dispatch(100);
  EXPECT_EQ(got.size(), 2u) << "after the advise stop the variable is no longer advised";
}

TEST_F(DdeServiceTest, PythonClientFromTheFrameDescription) {
  ASSERT_TRUE(StartPeer({"--serve", "--functions", kFunctions, "--variables", kVariables}));
  // The socket carries the service name in lower case.
  std::string sock = Instance::serviceFolder() + "/wwexo";
  std::string py = std::string("python3 ") + JVQ_DDE_DIR + "/ddeclient.py " + sock;
  // The steps run in order in one conversation, each giving one line of output. 32768 is DDE_FACK,
  // so "ack 0" for hidden is a refusal. The advise must come before the bump, or there would be no
  // push for next-advise to print.
  EXPECT_EQ(commandOutput(py + " Script 'execute:Show 1 \"two words\" x' request:log poke:num=12 request:num "
                                 "request:secret execute:hidden advise:counter execute:bump next-advise 2>&1"),
            "ack 32768\ndata '[1][two words][x]\\x00'\nack 32768\ndata '12\\x00'\nnodata\nack 0\nack 1\n"
            "ack 32768\nadvise counter '1\\x00'\n");
  EXPECT_EQ(commandOutput(py + " Nothing request:log 2>&1"), "refused\n");
}

TEST_F(DdeServiceTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  if (commandOutput("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no system python3 for the other user";
  ASSERT_TRUE(StartPeer({"--serve", "--variables", kVariables}));
  std::string sock = Instance::serviceFolder() + "/wwexo";
  // Open the file-system path, so only the credential check is left to refuse the peer.
  for (std::string d = Instance::serviceFolder(); d.size() >= dir_.size(); d = d.substr(0, d.rfind('/')))
    chmod(d.c_str(), 0711);
  // Connecting to a Unix socket needs write permission on it, hence 0666. The 0711 on the
  // directories above lets the other user pass through them without listing them.
  chmod(sock.c_str(), 0666);
  // The system interpreter: a per-user one may be out of the other user's reach.
  std::string py = std::string("/usr/bin/python3 ") + JVQ_DDE_DIR + "/ddeclient.py " + sock + " Script request:counter 2>&1";
  EXPECT_EQ(commandOutput("setpriv --reuid=65534 --regid=65534 --clear-groups " + py), "refused\n");
  // Runs the same command without setpriv. If this failed as well, the refusal above could have
  // come from a wrong path or a broken client.
  EXPECT_EQ(commandOutput(py), "data '0\\x00'\n") << "the same user is served";
}

// ---- a script as the client --------------------------------------------------------------------

std::string &ScriptOut() {
  // A function-local static can be reached from the sinks' lambdas without a capture, and it keeps
  // the output after the engine has been shut down.
  static std::string s;
  return s;
}
std::string &ScriptErr() {
  static std::string s;
  return s;
}

TEST_F(DdeServiceTest, ScriptClientBuiltinsAgainstAServerProcess) {
  ASSERT_TRUE(StartPeer({"--serve", "--functions", kFunctions, "--variables", kVariables}));
  SetOutErrorMode(OUTERR_SILENT);
  ScriptOut().clear();
  jvq::SetStdSinks([](int ch) { ScriptOut() += static_cast<char>(ch); }, [](int ch) { ScriptErr() += static_cast<char>(ch); });
  ASSERT_EQ(jvq::JVQInit(), 1);
  jvq::InstallCompiler();
  // Default options leave the service off, so this process acts purely as a client of the peer.
  ASSERT_EQ(jvq::DdeServerInit({}), 1);
  // The top level runs as part of compiling, so the printed lines are the result. Sent to remote2,
  // a vector, the text "1" becomes a number; remote3 stays a string; undefined remote4 turns "from
  // script" into 0. Conversation 7 was never opened: execute and request give 420, but close gives
  // 0. Of the three sl_interp lines only the first calls here, as got shows.
  int r = jvq::CompileString(
      "extern int sl_dde_init(int, string, string) = builtin(@sl_dde_init);\n"
      "extern int sl_dde_close(int) = builtin(@sl_dde_close);\n"
      "extern int sl_dde_advise(int, string, string) = builtin(@sl_dde_advise);\n"
      "extern int sl_dde_unadvise(int, string) = builtin(@sl_dde_unadvise);\n"
      "extern int sl_dde_execute(int, string) = builtin(@sl_dde_execute);\n"
      "extern int sl_dde_poke(int, string, string) = builtin(@sl_dde_poke);\n"
      "extern int sl_dde_request(int, string, string) = builtin(@sl_dde_request);\n"
      "extern void sl_dde_closeall() = builtin(@sl_dde_closeall);\n"
      "extern int sl_dde_timeout(int) = builtin(@sl_dde_timeout);\n"
      "extern int sl_interp(string) = builtin(@sl_interp);\n"
      "var got = \"\"; var remote = \"\"; var remote2 = [0]; var remote3 = \"old\"; var remote4;\n"
      "function OnData(kind, item, data) { got = got + _sprintf(\"(%d,%s,%s)\", kind, item, data); }\n"
      "function here(a, b) { got = got + \"here \" + a + \"|\" + b + \";\"; }\n"
      "sl_dde_timeout(20000);\n"
      "_println(\"init \", sl_dde_init(1, \"WWEXO\", \"Script\"), \" bad \", sl_dde_init(2, \"WWEXO\", \"Nope\"));\n"
      "_println(\"advise \", sl_dde_advise(1, \"counter\", \"OnData\"));\n"
      "_println(\"execute \", sl_dde_execute(1, \"bump\"), \" \", sl_dde_execute(1, \"hidden\"));\n"
      "_println(\"got \", got);\n"
      "_println(\"poke \", sl_dde_poke(1, \"text\", \"from script\"), \" request \", sl_dde_request(1, \"text\", \"remote\"), \" \", remote);\n"
      "_println(\"request \", sl_dde_request(1, \"counter\", \"remote2\"), \" \", remote2, \" \", typeof(remote2),"
      " \" \", sl_dde_request(1, \"counter\", \"remote3\"), \" \", typeof(remote3),"
      " \" \", sl_dde_request(1, \"text\", \"remote4\"), \" \", remote4);\n"
      "_println(\"unadvise \", sl_dde_unadvise(1, \"counter\"));\n"
      "_println(\"unknown \", sl_dde_execute(7, \"bump\"), \" \", sl_dde_close(7), \" \", sl_dde_request(7, \"x\", \"remote\"));\n"
      "_println(\"interp \", sl_interp(\"here 'a b' c\"), \" \", sl_interp(\"here 'a b', c\"), \" \", sl_interp(\"!\"), \" \", got);\n"
      "_println(\"close \", sl_dde_close(1), \" \", sl_dde_execute(1, \"bump\"));\n"
      "sl_dde_init(3, \"WWEXO\", \"Script\"); sl_dde_closeall();\n"
      "_println(\"closeall \", sl_dde_execute(3, \"bump\"));\n");
  EXPECT_EQ(r, 1) << ScriptErr();
  // Shutdown runs in reverse order of the start: the DDE instance, the engine, and then the sinks
  // the engine writes to.
  jvq::DdeServerTerm();
  jvq::JVQTerm();
  jvq::SetStdSinks(nullptr, nullptr);
  EXPECT_EQ(ScriptOut(),
            "init 0 bad 1\n"
            "advise 0\n"
            "execute 0 1\n"
            "got (1,counter,1)\n"
            "poke 0 request 0 from script\n"
            "request 0 1 number 0 string 0 0\n"
            "unadvise 0\n"
            "unknown 420 0 420\n"
            "interp 0 1 1 (1,counter,1)here a b|c;\n"
            "close 0 420\n"
            "closeall 420\n");
}

}  // namespace

namespace {

// One process is server and client at once here, so no peer is started, and the engine must answer
// its own request while a built-in waits for the reply.
TEST_F(DdeServiceTest, RenamedServiceRebindsAndAnswersItsOwnClient) {
  SetOutErrorMode(OUTERR_SILENT);
  ScriptOut().clear();
  jvq::SetStdSinks([](int ch) { ScriptOut() += static_cast<char>(ch); }, [](int ch) { ScriptErr() += static_cast<char>(ch); });
  ASSERT_EQ(jvq::JVQInit(), 1);
  jvq::InstallCompiler();
  jvq::DdeOptions opt;
  opt.serve = true;
  opt.exportedVariables = {"shared"};
  ASSERT_EQ(jvq::DdeServerInit(opt), 1);
  struct stat st {};
  // Confirms that the service is published under its default name first, so that its absence after
  // the rename means something.
  EXPECT_EQ(stat((Instance::serviceFolder() + "/wwexo").c_str(), &st), 0);
  // The 100 characters are cut to 63. The script therefore connects with the first 63, and the
  // socket checked at the end has 63 lower-case letters.
  std::string longName(100, 'N');
  int r = jvq::CompileString(
      ("extern int sl_dde_name(string) = builtin(@sl_dde_name);\n"
       "extern int sl_dde_init(int, string, string) = builtin(@sl_dde_init);\n"
       "extern int sl_dde_request(int, string, string) = builtin(@sl_dde_request);\n"
       "var shared = \"mine\"; var copy = \"\";\n"
       "_println(sl_dde_name(\"" + longName + "\"));\n"
       // The request waits for the reply while this program's own service answers it.
       "_println(sl_dde_init(1, \"" + longName.substr(0, 63) + "\", \"Script\"), \" \", sl_dde_request(1, \"shared\", \"copy\"), \" \", copy);\n")
          .c_str());
  EXPECT_EQ(r, 1) << ScriptErr();
  EXPECT_EQ(ScriptOut(), "0\n0 0 mine\n");
  EXPECT_NE(stat((Instance::serviceFolder() + "/wwexo").c_str(), &st), 0) << "the old name is withdrawn";
  EXPECT_EQ(stat((Instance::serviceFolder() + "/" + std::string(63, 'n')).c_str(), &st), 0) << "63 characters kept";
  jvq::DdeServerTerm();
  jvq::JVQTerm();
  jvq::SetStdSinks(nullptr, nullptr);
}

}  // namespace
