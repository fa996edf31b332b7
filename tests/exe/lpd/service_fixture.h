#pragma once
// The print service installed into the test's private folders: a user configuration and runtime
// folder, a free loopback port and the queue "lp". Whatever service was started is stopped again.

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/service/service.h"
#include "support/wait.h"

namespace lpdtest {

class ServiceFixture : public LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    fs::create_directories(dir_ / "user");
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    savedConfig_ = plat::getEnv("XDG_CONFIG_HOME").value_or("");
    plat::setEnv("XDG_CONFIG_HOME", (dir_ / "user").string());
    plat::setEnv("XDG_RUNTIME_DIR", (dir_ / "run").string());
    port_ = freeTestPort();
    setServiceValue("Port", static_cast<DWORD>(port_));
    setServiceText("ListenAddress", "127.0.0.1");
    addQueue("lp", lpd::kEnable);
  }
  void TearDown() override {
    plat::service::Status st;
    if (plat::service::query(lpd::kServiceName, &st) == ERROR_SUCCESS && st.pid > 0) {
      plat::service::control(lpd::kServiceName, plat::service::Control::Stop);
      zeltest::waitUntil([&] { return ::kill(st.pid, 0) != 0; }, 30000);
    }
    plat::setEnv("XDG_CONFIG_HOME", savedConfig_);
    plat::unsetEnv("XDG_RUNTIME_DIR");
    LpdFixture::TearDown();
  }

  std::string savedConfig_;
  int port_ = -1;
};

}  // namespace lpdtest
