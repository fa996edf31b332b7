// The environment of the file-transfer tests: message texts come from the strings library of
// the build, and message boxes and error notices are answered at once and recorded.
#include <gtest/gtest.h>

#include <mutex>

#include "ft_testing.h"
#include "platform/notify.h"
#include "platform/ui/commdlg.h"
#include "util/paths.h"

namespace fttest {

std::mutex g_boxLock;
std::vector<std::string> g_boxes;

std::vector<std::string> takeBoxes() {
  plat::waitNoticesShown(30000);
  std::lock_guard g(g_boxLock);
  std::vector<std::string> out;
  out.swap(g_boxes);
  return out;
}

namespace {

class FtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setsysdir((std::string(ZEL_BIN_DIR) + "/ft_tests").c_str());
    plat::setMessageBoxAnswerer([](const plat::MessageBoxRequest &r) {
      std::lock_guard g(g_boxLock);
      g_boxes.push_back(r.text);
      return r.defaultButton;
    });
    // Error reports come as notices, shown on the notice service's thread.
    plat::setNoticePresenter([](const plat::Notice &n) {
      std::lock_guard g(g_boxLock);
      g_boxes.push_back(n.text);
    });
  }
};

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new FtEnvironment);

}  // namespace
}  // namespace fttest
