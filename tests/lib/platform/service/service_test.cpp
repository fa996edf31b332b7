// Service records and the running-service marker: the record round trip, and a pid file that no
// live service holds never counts as a running service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/folders.h"
#include "platform/service/service.h"

namespace svc = plat::service;
namespace fs = std::filesystem;

namespace {

class ServiceRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("svctest_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    plat::setEnv("XDG_CONFIG_HOME", (dir_ / "user").string());
    plat::setEnv("XDG_RUNTIME_DIR", (dir_ / "run").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ServiceRecords, InstallReadBackAndRemove) {
  svc::Config c{"Shown Name", "/bin/true", true, {"RPCSS", "Other"}};
  ASSERT_EQ(svc::install("demo", c), ERROR_SUCCESS);
  EXPECT_EQ(svc::install("demo", c), svc::ERROR_SERVICE_EXISTS);
  auto back = svc::config("demo");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->displayName, "Shown Name");
  EXPECT_EQ(back->program, "/bin/true");
  EXPECT_TRUE(back->autoStart);
  EXPECT_EQ(back->dependencies, (std::vector<std::string>{"RPCSS", "Other"}));
  svc::Status st;
  ASSERT_EQ(svc::query("demo", &st), ERROR_SUCCESS);
  EXPECT_EQ(st.state, svc::State::Stopped);
  EXPECT_EQ(svc::control("demo", svc::Control::Pause), svc::ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(svc::remove("demo"), ERROR_SUCCESS);
  EXPECT_EQ(svc::query("demo", &st), svc::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(svc::start("demo"), svc::ERROR_SERVICE_DOES_NOT_EXIST);
  for (const char *bad : {"", "a/b", "..", "a\\b"}) EXPECT_EQ(svc::install(bad, c), ERROR_INVALID_PARAMETER) << bad;
}

TEST_F(ServiceRecords, StalePidFileIsNotARunningService) {
  ASSERT_EQ(svc::install("demo", svc::Config{"d", "/bin/true", false, {}}), ERROR_SUCCESS);
  fs::create_directories(dir_ / "run" / "services");
  // The number of a live process (ours), left behind without the lock.
  std::ofstream(svc::pidFilePath("demo")) << ::getpid() << " 4\n";
  svc::Status st;
  ASSERT_EQ(svc::query("demo", &st), ERROR_SUCCESS);
  EXPECT_EQ(st.state, svc::State::Stopped);
  EXPECT_EQ(svc::control("demo", svc::Control::Stop), svc::ERROR_SERVICE_NOT_ACTIVE);
  // Without the service's environment a program is not the service.
  EXPECT_FALSE(svc::connectDispatcher("demo", [](svc::Control) {}));
  EXPECT_FALSE(svc::runningAsService());
}

}  // namespace
