// The program served to other programs of the user: bv started for automation with the
// application's start module, driven by a client in this process (through the component model's
// local-server creation) and by an independent client in Python that speaks the frames.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "bv_run.h"
#include "exe/JVQRun/automation/objects.h"
#include "fakes.h"
#include "platform/com/classreg.h"
#include "platform/localserver/localserver.h"
#include "peer_process.h"
#include "platform/spawn.h"
#include "support/wait.h"

using namespace autotest;
using namespace bv::automation;
namespace fs = std::filesystem;

namespace {

// An installation with the start module and the files it includes, the terminal control and the
// communications server, and this process pointed at its user folders so that both ends meet in
// the same runtime folder and class registry.
class ServedProgram {
 public:
  ServedProgram() {
    inst.addApplication();
    for (auto &[k, v] : inst.env()) {
      saved.emplace_back(k, std::getenv(k.c_str()) ? std::optional<std::string>(std::getenv(k.c_str())) : std::nullopt);
      setenv(k.c_str(), v.c_str(), 1);
    }
    fs::create_directories(inst.home() / "run");
    fs::permissions(inst.home() / "run", fs::perms::owner_all);
    for (const CLSID &c : {CLSID_Brelvon, CLSID_autECLSession}) {
      std::string key = "CLSID\\" + plat::formatGuid(c) + "\\LocalServer32";
      plat::com::ClassRegistry::createKey(key);
      plat::com::ClassRegistry::setValue(key, "", inst.program().string());
    }
  }
  ~ServedProgram() {
    // Whatever happened, the server started by a test ends with it, by its process id.
    int pid = plat::localserver::ServingProcess(CLSID_Brelvon);
    if (pid > 0 && pid != getpid()) ::kill(pid, SIGKILL);
    for (auto &[k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  bvtest::Install inst;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The detached server is not this process's child: once it ended it is gone or a zombie of init.
bool isZombie(int pid) {
  std::string st = bvtest::readText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = st.rfind(')');
  return close != std::string::npos && close + 2 < st.size() && st[close + 2] == 'Z';
}

}  // namespace

TEST(AutomationServer, AnOutsideClientOpensReadsAndClosesSessionsAndQuitEndsTheProgram) {
  ServedProgram served;
  bvtest::Process bv(served.inst.program(), {"-automation"}, served.inst.dir(), served.inst.env());
  ComPtr<IDispatch> app;
  // The component model's local-server creation finds the running program's socket.
  ASSERT_TRUE(zeltest::waitUntil([&] { return plat::localserver::ServingProcess(CLSID_Brelvon) == bv.pid(); }, 30000));
  ASSERT_EQ(CoCreateInstance(CLSID_Brelvon, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, app.putVoid()), S_OK);
  EXPECT_EQ(get(app.get(), 10).asLong(), 30000);
  put(app.get(), 10, Variant::fromLong(5000));
  EXPECT_EQ(get(app.get(), 10).asLong(), 5000);
  EXPECT_EQ(get(app.get(), 12).asText(), fs::canonical(served.inst.program()).string());
  DISPID id = 0;
  EXPECT_EQ(app->GetIDsOfNames(u"Sessions", &id), S_OK);
  EXPECT_EQ(id, 9);

  auto sessions = object(get(app.get(), 9));
  auto s = object(call(sessions.get(), 7, {Variant::fromText("host\"); File_Close(CSESS); //.kvz")}));
  EXPECT_EQ(get(s.get(), 6).asText(), "host\"); File_Close(CSESS); //.kvz");
  object(call(sessions.get(), 7, {Variant::fromText("")}));
  EXPECT_EQ(get(sessions.get(), 3).asLong(), 2);
  EXPECT_EQ(get(object(call(sessions.get(), 4, {Variant::fromLong(1)})).get(), 6).asText(), "default.kvz");
  // A returned object's parent chain ends at the same remote application.
  EXPECT_EQ(get(object(get(s.get(), 3)).get(), 10).asLong(), 5000);

  ComPtr<IDispatch> ecl;
  ASSERT_EQ(CoCreateInstance(CLSID_autECLSession, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, ecl.putVoid()), S_OK);
  call(ecl.get(), 3);
  // A session named by a connection file holds an unconnected terminal control: its screen has
  // the terminal's size.
  auto screen = object(get(s.get(), 1));
  EXPECT_EQ(get(screen.get(), 4).asLong(), 24);
  EXPECT_EQ(get(screen.get(), 5).asLong(), 80);
  screen.reset();

  // A macro file goes to the Basic host, which says that this system has no Basic engine.
  bvtest::writeText(served.inst.dir() / "hello.mac", "[PCOMM SCRIPT HEADER]\nautECLSession.autECLPS.SendKeys \"x\"\n");
  call(app.get(), 15, {Variant::fromText((served.inst.dir() / "hello.mac").string())});
  EXPECT_TRUE(bv.waitFor("Basic macros are not available", 60000)) << bv.sofar().err;

  call(sessions.get(), 5);
  EXPECT_EQ(get(sessions.get(), 3).asLong(), 0);
  call(app.get(), 5);  // Quit: the end comes with the last release
  s.reset();
  sessions.reset();
  ecl.reset();
  app.reset();
  bvtest::Result r = bv.finish(60000);
  EXPECT_EQ(r.status, 0) << r.err;
}

namespace {

constexpr const char *kPeerUser = "peeruser";
constexpr const char *kPeerPassword = "Peer-Pass-123";

// A file of a name only this run uses in the test login's home folder, for "ls" to list.
class ListedFile {
 public:
  ListedFile() {
    const passwd *pw = getpwnam(kPeerUser);
    if (!pw) return;
    name_ = "automation-listing-" + std::to_string(getpid());
    path_ = fs::path(pw->pw_dir) / name_;
    bvtest::writeText(path_, "listed\n");
  }
  ~ListedFile() {
    if (!path_.empty()) fs::remove(path_);
  }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  fs::path path_;
};

// telnetd on loopback with a file to list in the login's home folder, and bv started for
// automation with the installed application.
class TelnetAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
    ASSERT_TRUE(telnetd.ready());
    ASSERT_FALSE(listed.name().empty());
    served.emplace();
    bv.emplace(served->inst.program(), std::vector<std::string>{"-automation"}, served->inst.dir(), served->inst.env());
    ASSERT_TRUE(
        zeltest::waitUntil([&] { return plat::localserver::ServingProcess(CLSID_Brelvon) == bv->pid(); }, 30000));
  }
  std::string url() const { return "telnet://127.0.0.1:" + std::to_string(telnetd.port()); }
  peer::Telnetd telnetd;
  ListedFile listed;
  std::optional<ServedProgram> served;
  std::optional<bvtest::Process> bv;
};

}  // namespace

TEST_F(TelnetAutomation, AnOutsideClientLogsInListsTheHomeFolderAndQuits) {
  ComPtr<IDispatch> app;
  ASSERT_EQ(CoCreateInstance(CLSID_Brelvon, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, app.putVoid()), S_OK);
  const std::string url = this->url();
  auto sessions = object(get(app.get(), 9));
  auto session = object(call(sessions.get(), 7, {Variant::fromText(url)}));
  ASSERT_TRUE(session);
  EXPECT_EQ(get(session.get(), 6).asText(), url);
  auto screen = object(get(session.get(), 1));
  ASSERT_TRUE(screen);
  std::string text;
  // The screen read row by row through Screen.GetString until it holds the text.
  const LONG rows = get(screen.get(), 4).asLong(), cols = get(screen.get(), 5).asLong();
  auto shows = [&](const std::string &want) {
    return zeltest::waitUntil([&] {
      text.clear();
      for (LONG row = 1; row <= rows; ++row)
        text += call(screen.get(), 7, {Variant::fromLong(row), Variant::fromLong(1), Variant::fromLong(cols)}).asText() + "\n";
      return text.find(want) != std::string::npos;
    }, 60000);
  };
  ASSERT_TRUE(shows("login:")) << text << bv->sofar().err;

  // The presentation space of the active session types for the client.
  ComPtr<IDispatch> ecl;
  ASSERT_EQ(CoCreateInstance(CLSID_autECLSession, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, ecl.putVoid()), S_OK);
  call(ecl.get(), 3);  // SelectActiveSession
  auto ps = object(get(ecl.get(), 1));
  ASSERT_TRUE(ps);
  call(ps.get(), 0, {Variant::fromText(std::string(kPeerUser) + "[enter]")});
  ASSERT_TRUE(shows("assword:")) << text;
  call(ps.get(), 0, {Variant::fromText(std::string(kPeerPassword) + "[enter]")});
  ASSERT_TRUE(shows(std::string(kPeerUser) + "@")) << text;
  call(ps.get(), 0, {Variant::fromText("ls[enter]")});
  EXPECT_TRUE(shows(listed.name())) << text;

  call(sessions.get(), 5);  // CloseAll
  EXPECT_EQ(get(sessions.get(), 3).asLong(), 0);
  call(app.get(), 5);  // Quit
  ps.reset();
  ecl.reset();
  screen.reset();
  session.reset();
  sessions.reset();
  app.reset();
  bvtest::Result r = bv->finish(60000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("connected to " + url), std::string::npos) << r.err;
}

TEST(AutomationServer, CreationStartsTheProgramWhenItDoesNotRunAndADisconnectReleasesItsReferences) {
  ServedProgram served;
  ComPtr<IDispatch> app;
  ASSERT_EQ(plat::localserver::ServingProcess(CLSID_Brelvon), -1);
  ASSERT_EQ(plat::localserver::CreateLocalObject(CLSID_Brelvon, IID_IDispatch, app.putVoid(), 60000), S_OK);
  int pid = plat::localserver::ServingProcess(CLSID_Brelvon);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(get(object(get(app.get(), 9)).get(), 3).asLong(), 0);
  app.reset();
  // A client that quits and goes without releasing anything: its connection's references go
  // with it, and with the last one the program ends.
  std::string out;
  int status = plat::RunCapture(
      "python3", {"python3", PY_CLIENT, plat::localserver::SocketPathFor(CLSID_Brelvon), "disconnect"}, out, 60000);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(zeltest::waitUntil([&] { return ::kill(pid, 0) != 0 || isZombie(pid); }, 30000));
}

TEST(AutomationServer, APythonClientSpeakingTheFramesDrivesTheProgram) {
  ServedProgram served;
  bvtest::Process bv(served.inst.program(), {"-automation"}, served.inst.dir(), served.inst.env());
  ASSERT_TRUE(zeltest::waitUntil([&] { return plat::localserver::ServingProcess(CLSID_Brelvon) == bv.pid(); }, 30000));
  std::string out;
  int status = plat::RunCapture("python3", {"python3", PY_CLIENT, plat::localserver::SocketPathFor(CLSID_Brelvon)},
                                out, 60000);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("timeout 30000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("name py.kvz\n"), std::string::npos) << out;
  EXPECT_NE(out.find("count 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("after close 0\n"), std::string::npos) << out;
  bvtest::Result r = bv.finish(60000);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(TelnetAutomation, APythonClientLogsInAndListsTheHomeFolder) {
  std::string out;
  int status = plat::RunCapture("python3",
                                {"python3", PY_CLIENT, plat::localserver::SocketPathFor(CLSID_Brelvon), "telnet", url(),
                                 kPeerUser, kPeerPassword, listed.name()},
                                out, 240000);
  EXPECT_EQ(status, 0) << out << bv->sofar().err;
  EXPECT_NE(out.find("listed " + listed.name() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("after close 0\n"), std::string::npos) << out;
  bvtest::Result r = bv->finish(60000);
  EXPECT_EQ(r.status, 0) << r.err;
}
