// The service program as its users start it: the command line, registration with and without a
// service record, a plain run, and a run as a service that is paused, resumed and stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "exe/lpd/listenercom.h"
#include "exe/lpd/module.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/com/classreg.h"
#include "platform/ctl/variant.h"
#include "platform/localserver/localserver.h"
#include "platform/service/service.h"
#include "service_fixture.h"
#include "support/command_output.h"
#include "support/timed_child.h"
#include "support/wait.h"

namespace {

namespace svc = plat::service;
using lpd::CServiceModule;
using plat::com::ClassRegistry;

TEST(ServiceCommandLine, WholeRestMustBeAWordIgnoringCase) {
  struct Case {
    const char *line;
    CServiceModule::Word word;
  };
  for (Case c : {Case{"-Service", CServiceModule::Word::Service}, Case{"/regserver", CServiceModule::Word::RegServer},
                 Case{"-UNREGSERVER", CServiceModule::Word::UnregServer},
                 Case{"x -y /RegServer", CServiceModule::Word::RegServer},
                 Case{"-Service extra", CServiceModule::Word::None}, Case{"-Services", CServiceModule::Word::None},
                 Case{"Service", CServiceModule::Word::None}, Case{"", CServiceModule::Word::None},
                 Case{"-Automation", CServiceModule::Word::Automation}, Case{"--help", CServiceModule::Word::None}}) {
    EXPECT_EQ(CServiceModule::parseCommandLine(c.line), c.word) << c.line;
  }
}

class Program : public lpdtest::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    program_ = std::string(ZEL_BIN_DIR) + "/ZelLPD";
    // The class sockets live in the runtime folder: a short one, so their paths fit an address.
    char run[] = "/tmp/lpdrunXXXXXX";
    ASSERT_NE(::mkdtemp(run), nullptr);
    run_ = run;
    plat::setEnv("XDG_RUNTIME_DIR", run_);
  }
  void TearDown() override {
    if (plain_ > 0) {
      ::kill(plain_, SIGKILL);
      ::waitpid(plain_, nullptr, 0);
    }
    // A server a test started for its objects and did not see end.
    int served = plat::localserver::ServingProcess(lpd::CLSID_LPDListener);
    if (served > 0 && served != ::getpid()) ::kill(served, SIGKILL);
    ServiceFixture::TearDown();
    if (!run_.empty()) lpdtest::fs::remove_all(run_);
  }
  int run(const std::string &args) { return std::system((program_ + " " + args + " >/dev/null 2>&1").c_str()); }
  svc::State state() {
    svc::Status st;
    svc::query(lpd::kServiceName, &st);
    return st.state;
  }
  bool answers() { return lpdtest::ask(port_, "\x03lp\n").substr(0, 1) == std::string(1, '\0'); }

  std::string program_, run_;
  pid_t plain_ = -1;
};

TEST_F(Program, ServiceOptionInstallsAnAutomaticServiceAndAHandStartRunsPlain) {
  ASSERT_EQ(run("-Service"), 0);
  auto c = svc::config(lpd::kServiceName);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->autoStart);
  EXPECT_EQ(c->dependencies, std::vector<std::string>{"RPCSS"});
  EXPECT_EQ(c->program, program_);
  std::string appId = std::string("AppID\\") + lpd::kAppId;
  EXPECT_EQ(ClassRegistry::getValue(appId, "LocalService").value_or(""), "ZelLPD");
  EXPECT_EQ(ClassRegistry::getValue(appId, "ServiceParameters").value_or(""), "-Service");

  // Started by hand, the program finds no dispatcher and runs as a plain program.
  std::string out = (dir_ / "plain.out").string();
  plain_ = fork();
  if (plain_ == 0) {
    FILE *f = freopen(out.c_str(), "w", stdout);
    (void)f;
    execl(program_.c_str(), program_.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(zeltest::waitUntil([&] { return answers(); }, 60000));
  EXPECT_EQ(state(), svc::State::Stopped);
  ::kill(plain_, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(plain_, &status, 0), plain_);
  plain_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lpdtest::readFile(out), "ZelLPD Service started\nStopped ZelLPD Service\n");

  // -RegServer (any case) removes the service and the LocalService value.
  ASSERT_EQ(run("/regserver"), 0);
  EXPECT_FALSE(svc::exists(lpd::kServiceName));
  EXPECT_FALSE(ClassRegistry::getValue(appId, "LocalService"));
  EXPECT_EQ(ClassRegistry::getValue(appId, "").value_or(""), "ZelLPD");
  ASSERT_EQ(run("-UnregServer"), 0);
  EXPECT_FALSE(ClassRegistry::keyExists(appId));
}

TEST_F(Program, ServiceRunsPausesResumesAndStops) {
  ASSERT_EQ(run("-Service"), 0);
  ASSERT_EQ(svc::start(lpd::kServiceName), ERROR_SUCCESS);
  ASSERT_TRUE(zeltest::waitUntil([&] { return state() == svc::State::Running; }, 60000));
  ASSERT_TRUE(zeltest::waitUntil([&] { return answers(); }, 60000));
  EXPECT_EQ(svc::start(lpd::kServiceName), svc::ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_EQ(svc::control(lpd::kServiceName, svc::Control::Pause), ERROR_SUCCESS);
  ASSERT_TRUE(zeltest::waitUntil([&] { return state() == svc::State::Paused; }, 30000));
  int fd = lpdtest::connectTo(port_);  // accepted by the system, answered only after resuming
  lpdtest::sendAll(fd, "\x03lp\n");
  ASSERT_EQ(svc::control(lpd::kServiceName, svc::Control::Continue), ERROR_SUCCESS);
  ASSERT_TRUE(zeltest::waitUntil([&] { return state() == svc::State::Running; }, 30000));
  EXPECT_EQ(lpdtest::readReply(fd).substr(0, 1), std::string(1, '\0'));
  close(fd);

  svc::Status st;
  svc::query(lpd::kServiceName, &st);
  ASSERT_GT(st.pid, 0);
  ASSERT_EQ(svc::control(lpd::kServiceName, svc::Control::Stop), ERROR_SUCCESS);
  ASSERT_TRUE(zeltest::waitUntil([&] { return ::kill(st.pid, 0) != 0; }, 30000));
  EXPECT_EQ(state(), svc::State::Stopped);
  EXPECT_EQ(svc::control(lpd::kServiceName, svc::Control::Stop), svc::ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace

namespace {

TEST_F(Program, ServiceLoopPausesAndMakesTheListenerAnew) {
  lpd::CServiceModule module;
  std::thread loop([&] { module.runLoop(); });
  // A failed assertion leaves the test here: the loop is ended and waited for, whatever came last.
  struct Ended {
    lpd::CServiceModule &module;
    std::thread &loop;
    ~Ended() {
      if (!loop.joinable()) return;
      module.post(lpd::kMsgQuit);
      loop.join();
    }
  } ended{module, loop};
  ASSERT_TRUE(zeltest::waitUntil([&] { return answers(); }, 60000));
  module.post(lpd::kMsgPause);
  int fd = -1;
  // Paused: a connection waits unanswered until the loop resumes the listener.
  ASSERT_TRUE(zeltest::waitUntil([&] {
    if (fd >= 0) close(fd);
    fd = lpdtest::connectTo(port_);
    lpdtest::sendAll(fd, "\x03lp\n");
    return lpdtest::readReply(fd, 1, 200).empty();
  }, 30000));
  module.post(lpd::kMsgResume);
  EXPECT_EQ(lpdtest::readReply(fd, 1), std::string(1, '\0'));
  close(fd);
  // A restart request (a failed socket wait) makes a new listener that reads the settings again.
  addQueue("later", lpd::kEnable);
  module.post(lpd::kMsgRestart);
  ASSERT_TRUE(zeltest::waitUntil([&] { return lpdtest::ask(port_, "\x03later\n").find("'later'") != std::string::npos; },
                                 60000));
  module.post(lpd::kMsgQuit);
  loop.join();
  EXPECT_NE(lpdtest::ask(port_, "\x03lp\n").substr(0, 1), std::string(1, '\0'));
}

}  // namespace

namespace {

// A process that has ended (also one that nobody has reaped yet).
bool gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = lpdtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A command line the program does not know is answered with its usage and a failure, and the
// service is not started.
TEST_F(Program, UnknownCommandLineShowsUsageAndFails) {
  for (const char *args : {"--help", "-h", "start", "-Service now", "/automationx"}) {
    std::string log = (dir_ / "usage.log").string();
    std::remove(log.c_str());
    std::vector<std::string> argv{program_};
    std::string a = args;
    for (size_t i = 0; i < a.size();) {
      size_t j = a.find(' ', i);
      if (j == std::string::npos) j = a.size();
      argv.push_back(a.substr(i, j - i));
      i = j + 1;
    }
    zeltest::TimedChild child;
    ASSERT_TRUE(child.start(argv, log));
    EXPECT_EQ(child.wait(60000), 2) << args;
    EXPECT_NE(lpdtest::readFile(log).find("usage: ZelLPD"), std::string::npos) << args;
    EXPECT_FALSE(answers()) << args;
  }
}

// Registered as a plain server, the program is started by another program's creation of the
// listener class, serves the listener it made, and ends when that program lets it go.
TEST_F(Program, PlainServerStartsForAClientAndEndsWithItsLastListener) {
  ASSERT_EQ(run("-RegServer"), 0);
  std::string classKey = "CLSID\\" + plat::formatGuid(lpd::CLSID_LPDListener);
  EXPECT_EQ(ClassRegistry::getValue(classKey + "\\LocalServer32").value_or(""), program_);
  EXPECT_EQ(ClassRegistry::getValue("ZelLPD.LPD\\CLSID").value_or(""), plat::formatGuid(lpd::CLSID_LPDListener));
  EXPECT_EQ(ClassRegistry::getValue("ZelLPD.LPD.1").value_or(""), "LPD Class");

  plat::com::ComPtr<IDispatch> first, second;
  ASSERT_EQ(plat::localserver::CreateLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, first.putVoid(), 60000), S_OK);
  int pid = plat::localserver::ServingProcess(lpd::CLSID_LPDListener);
  ASSERT_GT(pid, 0);
  // The program's own listener serves print requests; the client's object answers its members.
  ASSERT_TRUE(zeltest::waitUntil([&] { return answers(); }, 60000));
  DISPID id = 0;
  std::u16string name = u"StartListening";
  ASSERT_EQ(first->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(name.c_str()), &id), S_OK);
  EXPECT_EQ(id, lpd::kListenerStartListening);
  EXPECT_EQ(plat::ctl::invokeMember(first.get(), lpd::kListenerPause), S_OK);
  EXPECT_EQ(plat::ctl::invokeMember(first.get(), lpd::kListenerResume), S_OK);
  plat::ctl::Variant thread = plat::ctl::Variant::fromLong(12345);
  EXPECT_EQ(plat::ctl::invokeMember(first.get(), lpd::kListenerServiceThreadID, &thread), S_OK);

  // A second client's object keeps it running when the first goes.
  ASSERT_EQ(plat::localserver::ConnectLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, second.putVoid()), S_OK);
  first.reset();
  EXPECT_TRUE(answers());
  EXPECT_FALSE(gone(pid));
  second.reset();
  ASSERT_TRUE(zeltest::waitUntil([&] { return gone(pid); }, 60000));
  EXPECT_FALSE(answers());
}

// A service does not end when its clients let go; it ends on the stop control.
TEST_F(Program, ServiceOutlivesItsClients) {
  ASSERT_EQ(run("-Service"), 0);
  ASSERT_EQ(svc::start(lpd::kServiceName), ERROR_SUCCESS);
  ASSERT_TRUE(zeltest::waitUntil([&] { return state() == svc::State::Running; }, 60000));
  {
    plat::com::ComPtr<IDispatch> l;
    ASSERT_TRUE(zeltest::waitUntil(
        [&] { return plat::localserver::ConnectLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, l.putVoid()) == S_OK; },
        60000));
    EXPECT_EQ(plat::ctl::invokeMember(l.get(), lpd::kListenerStopListening), S_OK);
  }
  svc::Status st;
  svc::query(lpd::kServiceName, &st);
  ASSERT_GT(st.pid, 0);
  // The end of the client's object reached the program (its connection is gone) ...
  ASSERT_TRUE(zeltest::waitUntil([&] { return answers(); }, 60000));
  plat::com::ComPtr<IDispatch> probe;
  ASSERT_EQ(plat::localserver::ConnectLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, probe.putVoid()), S_OK);
  probe.reset();
  // ... and so did the end of the probe's (a round trip behind it on a new connection).
  ASSERT_EQ(plat::localserver::ConnectLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, probe.putVoid()), S_OK);
  EXPECT_EQ(plat::ctl::invokeMember(probe.get(), lpd::kListenerResume), S_OK);
  probe.reset();
  ASSERT_EQ(plat::localserver::ConnectLocalObject(lpd::CLSID_LPDListener, IID_IDispatch, probe.putVoid()), S_OK);
  probe.reset();
  // The service still runs and serves.
  EXPECT_FALSE(gone(st.pid));
  EXPECT_EQ(state(), svc::State::Running);
  EXPECT_TRUE(answers());
}

}  // namespace
