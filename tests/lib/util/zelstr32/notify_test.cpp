#include "platform/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

TEST(Notices, HeadlessServiceRefusesAtOnce) {
  plat::setNoticePresenter(nullptr);
  EXPECT_FALSE(plat::hasNoticePresenter());
  EXPECT_FALSE(plat::showNotice({"c", "t", plat::NoticeIcon::Warning}));
  EXPECT_TRUE(plat::waitNoticesShown(0));
}

TEST(Notices, ReporterDoesNotWaitForABlockingPresenter) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> seen;
  plat::setNoticePresenter([&](const plat::Notice &n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });  // a modal box the user has not closed yet
    seen.push_back(n.text);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(plat::showNotice({"c", "one", plat::NoticeIcon::Warning}));
  EXPECT_TRUE(plat::showNotice({"c", "two", plat::NoticeIcon::Error}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(plat::waitNoticesShown(50));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(plat::waitNoticesShown(5000));
  plat::setNoticePresenter(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(Notices, FloodIsBounded) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  plat::setNoticePresenter([&](const plat::Notice &) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  int accepted = 0;
  for (int i = 0; i < 200; ++i) accepted += plat::showNotice({"c", "t", plat::NoticeIcon::Warning});
  EXPECT_LT(accepted, 200);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  plat::setNoticePresenter(nullptr);
}

}  // namespace
