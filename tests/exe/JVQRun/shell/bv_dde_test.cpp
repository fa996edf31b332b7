// The DDE service of the program bv as another program of its user reaches it: a client of this
// process in the same private runtime folder, against a bv started from a temporary installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "bv_run.h"
#include "platform/dde/dde.h"

namespace {

using bvtest::Install;
using bvtest::Result;
using bvtest::writeText;
namespace fs = std::filesystem;

const char *kDecls =
    "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
    "extern void sl_Quit(int) = builtin(@sl_Quit);\n";

// A running bv and a DDE client of this process in the same private runtime folder.
class BvDde : public ::testing::Test {
 protected:
  void SetUp() override {
    run = inst.home() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    if (const char *old = getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    writeText(inst.dir() / "bv.SRC",
              std::string(kDecls) +
                  "var greeting = \"\", secret = \"kept\";\n"
                  "function Greet(who) { greeting = \"hello \" + who; return 0; }\n"
                  "function Hidden() { secret = \"changed\"; return 0; }\n"
                  "function Bye() { sl_Quit(5); return 0; }\n"
                  "function main() { _TE_Trace_SetMask(0x20000040); _println(\"MAIN\"); return 0; }\n");
  }
  void TearDown() override {
    if (oldRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
  }
  // Starts bv with the arguments and waits until its main ran and it waits in its loop.
  std::unique_ptr<bvtest::Process> start(const std::vector<std::string> &args) {
    auto p = std::make_unique<bvtest::Process>(inst.program(), args, inst.dir(), inst.env());
    EXPECT_TRUE(p->waitFor("MAIN", 60000)) << p->sofar().err;
    EXPECT_TRUE(p->waitIdleInLoop(60000));
    return p;
  }
  static std::string request(plat::dde::Instance &c, plat::dde::Conv conv, const std::string &item) {
    plat::dde::Result r;
    return c.transact(conv, plat::dde::XTYP_REQUEST, item, plat::dde::CF_TEXT, {}, 20000, &r) ? r.data : "<none>";
  }
  static bool execute(plat::dde::Instance &c, plat::dde::Conv conv, const std::string &line) {
    plat::dde::Result r;
    return c.transact(conv, plat::dde::XTYP_EXECUTE, {}, plat::dde::CF_TEXT, line + std::string(1, '\0'), 20000, &r) &&
           r.value == plat::dde::DDE_FACK;
  }
  Install inst;
  fs::path run;
  std::string oldRuntime;
};

TEST_F(BvDde, TheServiceIsOfferedOnlyWhenTheCommandLineOrTheSettingsAskForIt) {
  plat::dde::Instance client([](const plat::dde::Transaction &) { return plat::dde::Result{}; });
  {
    auto p = start({});
    EXPECT_EQ(client.connect("WWEXO", "Script", nullptr), 0u) << "not offered unless asked";
  }
  {
    auto p = start({"-dde"});
    plat::dde::Conv conv = client.connect("WWEXO", "Script", nullptr);
    EXPECT_NE(conv, 0u);
    EXPECT_EQ(client.connect("WWEXO", "Debugger", nullptr), 0u) << "the Debugger topic comes with -debug";
    if (conv) client.disconnect(conv);
  }
  writeText(inst.dir() / "bv.ini", "[dde]\nserve = 1\n");
  auto p = start({"-debug"});
  plat::dde::Conv conv = client.connect("WWEXO", "Debugger", nullptr);
  EXPECT_NE(conv, 0u) << p->sofar().err;
  if (conv) client.disconnect(conv);
}

TEST_F(BvDde, AClientRunsTheExportedFunctionsAndReadsTheExportedVariables) {
  writeText(inst.dir() / "bv.ini", "[dde]\nfunctions = Greet, By*\nvariables = greeting\n");
  auto p = start({"-dde"});
  plat::dde::Instance client([](const plat::dde::Transaction &) { return plat::dde::Result{}; });
  plat::dde::Conv conv = client.connect("WWEXO", "Script", nullptr);
  ASSERT_NE(conv, 0u) << p->sofar().err;
  EXPECT_TRUE(execute(client, conv, "Greet world"));
  EXPECT_EQ(request(client, conv, "greeting"), std::string("hello world") + '\0');
  EXPECT_FALSE(execute(client, conv, "Hidden")) << "not exported";
  EXPECT_EQ(request(client, conv, "secret"), "<none>") << "not exported";
  // An exported function ends the program with its code.
  execute(client, conv, "Bye");
  Result r = p->finish();
  EXPECT_EQ(r.status, 5) << r.err;
}

}  // namespace
