// The service program as its users start it: the command line, registration with and without a
// service record, a plain run, and a run as a service that is paused, resumed and stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "exe/lpd/module.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/com/classreg.h"
#include "platform/service/service.h"
#include "service_fixture.h"
#include "support/command_output.h"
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
                 Case{"Service", CServiceModule::Word::None}, Case{"", CServiceModule::Word::None}}) {
    EXPECT_EQ(CServiceModule::parseCommandLine(c.line), c.word) << c.line;
  }
}

class Program : public lpdtest::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    program_ = std::string(ZEL_BIN_DIR) + "/ZelLPD";
  }
  void TearDown() override {
    if (plain_ > 0) {
      ::kill(plain_, SIGKILL);
      ::waitpid(plain_, nullptr, 0);
    }
    ServiceFixture::TearDown();
  }
  int run(const std::string &args) { return std::system((program_ + " " + args + " >/dev/null 2>&1").c_str()); }
  svc::State state() {
    svc::Status st;
    svc::query(lpd::kServiceName, &st);
    return st.state;
  }
  bool answers() { return lpdtest::ask(port_, "\x03lp\n").substr(0, 1) == std::string(1, '\0'); }

  std::string program_;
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
