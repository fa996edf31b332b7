// The program bv run as its user runs it: from a temporary installation folder, with and without
// a start module beside it. Test modules raise the trace mask so that their printed lines reach
// standard error, where the test reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/compiler/table_writer.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/shell/shell.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "bv_run.h"

namespace {

using bvtest::Install;
using bvtest::Result;
using bvtest::readText;
using bvtest::writeText;
namespace fs = std::filesystem;

const char *kDecls =
    "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
    "extern int sl_FindWindow(string, string) = builtin(@sl_FindWindow);\n"
    "extern int sl_IsDebugMode(void) = builtin(@sl_IsDebugMode);\n"
    "extern void sl_Quit(int) = builtin(@sl_Quit);\n";

// A start module whose main takes `count` arguments and prints them joined by "|", then what it
// sees of the program: the splash, the debug mode, the main window. It returns 1 (no main loop),
// so the program ends.
std::string argsModule(int count) {
  std::string params, print;
  for (int i = 1; i <= count; ++i) {
    params += (i > 1 ? ", p" : "p") + std::to_string(i);
    print += (i > 1 ? ", \"|\", p" : ", p") + std::to_string(i);
  }
  return std::string(kDecls) + "function main(" + params + ") {\n  _TE_Trace_SetMask(0x20000040);\n" +
         "  _println(\"ARGS:\"" + print + ");\n" +
         "  _println(\"SPLASH:\", sl_FindWindow(\"zelSplash\", \"\") != 0);\n" +
         "  _println(\"DEBUG:\", sl_IsDebugMode());\n" +
         "  _println(\"FRAME:\", sl_FindWindow(\"zelMainWindow\", \"Norvane JVQRun\") != 0);\n" +
         "  return 1;\n}\n";
}

// The rest of the trace line after a mark ("" with found false when absent).
std::string after(const std::string &trace, const std::string &mark, bool *found = nullptr) {
  size_t at = trace.find(mark);
  if (found) *found = at != std::string::npos;
  if (at == std::string::npos) return {};
  at += mark.size();
  return trace.substr(at, trace.find('\n', at) - at);
}

// Compiles a source module and writes it as a compiled module file.
void writeCompiled(const std::string &source, const fs::path &out) {
  fs::path src = out;
  src.replace_extension(".tmpsrc");
  writeText(src, source);
  ASSERT_EQ(jvq::JVQInit(), 1);
  // The declarations bind the program's built-ins by name.
  jvqsys::RegisterSystemLibrary();
  bv::RegisterShellBuiltins();
  int compiled = jvq::CompileFile(src.c_str());
  bool written = compiled == 1 && jvqtest::TableWriter().write(out.string());
  jvq::JVQTerm();
  ASSERT_EQ(compiled, 1);
  ASSERT_TRUE(written);
  fs::remove(src);
}

struct CommandCase {
  const char *name;
  std::vector<std::string> args;
  int argCount;        // parameters of main, -1 when main must not run
  const char *expectArgs;
  int exitCode;
  const char *message;  // a text the trace must hold ("" for none)
};

class BvCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BvCommandLine, StartsWithTheArgumentsAndExitCodeOfItsCommandLine) {
  const CommandCase &c = GetParam();
  Install inst;
  writeText(inst.dir() / "bv.SRC", argsModule(c.argCount < 0 ? 0 : c.argCount));
  Result r = inst.run(c.args);
  EXPECT_EQ(r.status, c.exitCode) << r.err;
  bool ran = false;
  std::string args = after(r.err, "ARGS:", &ran);
  if (c.argCount < 0) {
    EXPECT_FALSE(ran) << r.err;
  } else {
    ASSERT_TRUE(ran) << r.err;
    EXPECT_EQ(args, c.expectArgs);
  }
  if (*c.message) {
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

const CommandCase kCommandCases[] = {
    {"PlainParametersAreScriptArguments", {"one", "two"}, 2, "one|two", 0, ""},
    {"ALeadingSlashIsAPathNotASwitch", {"/REGISTER"}, 1, "/REGISTER", 0, ""},
    {"UnknownSwitchesPassWithADash", {"-x", "--Yz"}, 2, "-x|-Yz", 0, ""},
    {"DefinitionSwitchesPass", {"-MKDEFS"}, 1, "-MKDEFS", 0, ""},
    {"HelperUrlLosesOneTrailingSlash", {"--helperapp", "telnet://host.example:2323/"}, 2,
     "-a1|telnet://host.example:2323", 0, ""},
    {"HelperUrlInColonForm", {"-helperapp:tn5250://[::1]:992"}, 2, "-a1|tn5250://[::1]:992", 0, ""},
    {"NothingAfterTheHelperUrlIsRead", {"--helperapp", "rlogin://h", "-REGISTER", "-DEBUG", "other"}, 2,
     "-a1|rlogin://h", 0, ""},
    {"AnArgumentBeforeTheHelperUrlIsAnError", {"x", "--helperapp", "telnet://h/"}, -1, "", 0,
     "Error in command line passed to bv"},
    {"AUrlWithABlankAndASwitchNeverReachesTheScript", {"--helperapp", "telnet://h -REGISTER"}, -1, "", 0,
     "Error in command line passed to bv"},
    {"AUrlWithAUserPartNeverReachesTheScript", {"--helperapp", "telnet://evil@h"}, -1, "", 0, "error 1815"},
    {"AUrlWithAPathNeverReachesTheScript", {"--helperapp", "telnet://h/x;rm"}, -1, "", 0, "error 1815"},
    {"AnotherSchemeNeverReachesTheScript", {"--helperapp", "http://h"}, -1, "", 0, "error 1815"},
    {"PortZeroIsRefused", {"--helperapp", "tn3270://h:0"}, -1, "", 0, "error 1815"},
    {"PortAboveTheRangeIsRefused", {"--helperapp", "tn3270://h:65536"}, -1, "", 0, "error 1815"},
    {"AHelperSwitchWithoutItsValueIsAnError", {"--helperapp"}, -1, "", 0, "error 1815"},
    {"UrlHelperSwitchesOnlyFillTheirLists", {"-SETURLHELPER:tn5250"}, 0, "", 0, ""},
    {"ADocumentPathBecomesTheSecondForm", {"--document", "/tmp/x y.kvz", "-REGISTER"}, 2, "-a2|/tmp/x y.kvz", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, BvCommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Bv, WithoutAModuleReports1805AndExits1) {
  Install inst;
  Result r = inst.run({});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Could not locate system script language module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CApp::InternalInitInstance:17 error 1805"), std::string::npos) << r.err;
}

TEST(Bv, WithoutAModuleTheEmbeddingSwitchStillStartsAServer) {
  Install inst;
  auto env = inst.env();
  std::filesystem::create_directories(inst.home() / "run");
  std::filesystem::permissions(inst.home() / "run", fs::perms::owner_all);
  bvtest::Process p(inst.program(), {"-embedding"}, inst.dir(), env);
  ASSERT_TRUE(p.waitFor("Could not locate system script language module", 60000)) << p.sofar().err;
  // It does not end: it waits in its message loop for a container.
  EXPECT_TRUE(p.waitIdleInLoop(60000)) << p.sofar().err;
}

TEST(Bv, APlainParameterNamesTheModuleWhenNoneIsBesideTheProgram) {
  Install inst;
  writeCompiled(argsModule(2), inst.dir() / "prog.INT");
  // "nosuch" names no module and is dropped; "prog" finds prog.INT; the rest are arguments.
  Result r = inst.run({"nosuch", "prog", "one", "two"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after(r.err, "ARGS:"), "one|two") << r.err;
}

// The module named with its extension, as a person types it after listing the folder: the file
// itself, by a relative or a full path.
TEST(Bv, APlainParameterWithTheExtensionNamesThatModule) {
  Install inst;
  writeText(inst.dir() / "prog.SRC", argsModule(1));
  writeCompiled(argsModule(2), inst.dir() / "other.INT");
  Result r = inst.run({"prog.SRC", "one"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after(r.err, "ARGS:"), "one") << r.err;
  r = inst.run({(inst.dir() / "other.INT").string(), "one", "two"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after(r.err, "ARGS:"), "one|two") << r.err;
}

TEST(Bv, ACompiledDefaultModuleComesBeforeASourceOne) {
  Install inst;
  writeCompiled(argsModule(1), inst.dir() / "bv.INT");
  writeText(inst.dir() / "bv.SRC", "this is not a script\n");
  Result r = inst.run({"compiled"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after(r.err, "ARGS:"), "compiled") << r.err;
}

TEST(Bv, MainRunsAfterStartUpBuiltTheMainWindow) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", argsModule(0));
  Result r = inst.run({});
  EXPECT_EQ(after(r.err, "FRAME:"), "1") << r.err;
  // With no switch to turn it off, the splash is up while main runs.
  EXPECT_EQ(after(r.err, "SPLASH:"), "1") << r.err;
}

TEST(Bv, SwitchesThatTurnTheSplashOff) {
  for (const char *sw : {"-MKDEFS", "-mk3270defs", "--nosplash", "-dde"}) {
    Install inst;
    writeText(inst.dir() / "bv.SRC", argsModule(std::string(sw) == "-MKDEFS" || std::string(sw) == "-mk3270defs" ? 1 : 0));
    Result r = inst.run({sw});
    EXPECT_EQ(after(r.err, "SPLASH:"), "0") << sw << "\n" << r.err;
  }
}

TEST(Bv, TwoDebugSwitchesGiveDebugModeTwo) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", argsModule(0));
  Result r = inst.run({"-DEBUG", "--debug"});
  EXPECT_EQ(after(r.err, "DEBUG:"), "2") << r.err;
}

TEST(Bv, BuildStringIsWrittenWithoutAModule) {
  Install inst;
  fs::path cwd = inst.home() / "work";
  fs::create_directories(cwd);
  Result r = inst.run({"-BUILDSTRING"}, cwd, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = readText(cwd / "buildstr.out");
  EXPECT_TRUE(std::regex_match(text, std::regex("4\\.12\\.5877 [^\\n ]+"))) << text;
}

TEST(Bv, BuildStringDoesNotFollowAPlantedLink) {
  Install inst;
  fs::path cwd = inst.home() / "work";
  fs::create_directories(cwd);
  writeText(inst.home() / "victim", "keep me");
  fs::create_symlink(inst.home() / "victim", cwd / "buildstr.out");
  Result r = inst.run({"-BUILDSTRING"}, cwd, {});
  EXPECT_EQ(readText(inst.home() / "victim"), "keep me");
  EXPECT_TRUE(fs::is_symlink(cwd / "buildstr.out"));
  EXPECT_NE(r.err.find("CApp::InternalInitInstance:14 error"), std::string::npos) << r.err;
}

TEST(Bv, WithoutTheControlsLibraryTheEngineDoesNotStart) {
  Install inst(false);
  writeText(inst.dir() / "bv.SRC", argsModule(0));
  // A library of the same name in the working folder is never taken.
  fs::path cwd = inst.home() / "work";
  fs::create_directories(cwd);
  fs::copy_file(fs::path(BV_PATH).parent_path() / "wctl32.so", cwd / "wctl32.so");
  Result r = inst.run({}, cwd, {});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("JVQ engine initialization failed"), std::string::npos) << r.err;
}

TEST(Bv, AModuleThatCannotBeLoadedIsReportedOnceAndEndsWith4) {
  Install inst;
  writeText(inst.dir() / "bv.INT", "JV not really a module");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 4) << r.err;
  size_t first = r.err.find("Could not load JVQ module: ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Could not load JVQ module: ", first + 1), std::string::npos) << r.err;
}

// A start module with a syntax error: the person learns the file, the line, the message and where
// in the line, not only that the module could not be loaded; its top level prints nothing there.
TEST(Bv, AStartModulesCompileErrorIsReportedWithItsLine) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", "_println(\"TOP LEVEL\");\nfunction main() {\n  local x;\n  x = 1 +;\n}\n");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("bv.SRC(4) : error C4617: Expecting a primary expression"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  x = 1 +;\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not load JVQ module: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("TOP LEVEL"), std::string::npos) << r.err;
}

TEST(Bv, AMissingMainIsReportedAsNotRunnable) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", "function other() { return 0; }\n");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("Could not run JVQ entry point: main"), std::string::npos) << r.err;
}

// The custom controls in the program carry their pictures: an audio meter, which cannot be made
// without its own, is made in a script's frame.
TEST(Bv, TheCustomControlsCarryTheirPictures) {
  Install inst;
  writeText(inst.dir() / "bv.SRC",
            std::string(kDecls) +
                "extern int sl_CreateObject(string, string, int, int, int, int, int, int, string, int, int) = "
                "builtin(@sl_CreateObject);\n"
                "function main() {\n  _TE_Trace_SetMask(0x20000040);\n"
                "  var f = sl_CreateObject(\"F\", \"[FRAME]\", 0, 0x10CF0000, 0, 0, 300, 200, \"meters\", 0, 0);\n"
                "  var a = sl_CreateObject(\"a\", \"zelAudMeter\", 0, 0x50000000, 0, 0, 150, 100, \"\", 100, f);\n"
                "  _println(\"AUDMETER:\", a != 0);\n  return 1;\n}\n");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after(r.err, "AUDMETER:"), "1") << r.err;
}

TEST(Bv, TheScriptsQuitCodeIsTheExitCode) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", std::string(kDecls) + "function main() { sl_Quit(7); return 0; }\n");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 7) << r.err;
}

TEST(Bv, ALongOutputLineBecomesTwoTraceLines) {
  Install inst;
  writeText(inst.dir() / "bv.SRC", std::string(kDecls) +
                                       "function main() {\n  _TE_Trace_SetMask(0x20000040);\n"
                                       "  local s = \"\", i;\n  for (i = 0; i < 600; i++) s = s + \"x\";\n"
                                       "  _println(s);\n  return 1;\n}\n");
  Result r = inst.run({});
  EXPECT_NE(r.err.find(" " + std::string(510, 'x') + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" " + std::string(90, 'x') + "\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// No Basic engine is installed: a script that runs a macro file and opens the Basic editor is
// told so, and goes on to its own end.
TEST(Bv, BasicMacrosAreReportedUnavailable) {
  Install inst;
  writeText(inst.dir() / "login.mac", "[PCOMM SCRIPT SOURCE]\nx = 1\n");
  writeText(inst.dir() / "bv.SRC", std::string(kDecls) +
                                       "extern void sl_execute_vba(string) = builtin(@sl_execute_vba);\n"
                                       "extern void sl_OpenVBA_IDE() = builtin(@sl_OpenVBA_IDE);\n"
                                       "function main() {\n  _TE_Trace_SetMask(0x50);\n"
                                       "  sl_execute_vba(\"login.mac\");\n  sl_OpenVBA_IDE();\n  sl_Quit(3);\n  return 0;\n}\n");
  Result r = inst.run({});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("Attempting to execute script: login.mac"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Brelvon::ExecuteScriptFile: Basic macros are not available: this system has no Basic engine"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("CMainFrame::OpenBasicHost: Basic macros are not available"), std::string::npos) << r.err;
}

}  // namespace
