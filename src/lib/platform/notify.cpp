/*
 * Queues notices and shows them one at a time, in order, on a worker thread. post() adds to the
 * queue, run() takes the oldest and calls the presenter with the mutex released, and waitShown()
 * sleeps until nothing is queued or being shown. The thread starts with the first presenter and is
 * joined when the presenter is removed, which also drops the waiting notices.
 */
#include "platform/notify.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plat {
namespace {

// Notices beyond this many waiting are refused: a flood of reports must not grow without bound.
constexpr size_t kMaxPending = 64;

class NoticeService {
 public:
  ~NoticeService() { setPresenter(nullptr); }

  // Must not be called with null from inside the presenter, as the worker would then join itself.
  void setPresenter(NoticePresenter presenter) {
    std::thread old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (presenter) {
        presenter_ = std::move(presenter);
        if (!thread_.joinable()) {
          stop_ = false;
          thread_ = std::thread([this] { run(); });
        }
        return;
      }
      presenter_ = nullptr;
      pending_.clear();
      stop_ = true;
      // Moved out so the join happens after unlocking; run() needs the mutex to see stop_ and
      // return.
      old = std::move(thread_);
    }
    wake_.notify_all();
    if (old.joinable()) old.join();
    idle_.notify_all();
  }

  bool hasPresenter() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(presenter_);
  }

  bool post(Notice notice) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The notice being shown has left the queue and does not count towards the limit.
      if (!presenter_ || pending_.size() >= kMaxPending) return false;
      pending_.push_back(std::move(notice));
    }
    wake_.notify_one();
    return true;
  }

  bool waitShown(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [this] { return pending_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      Notice notice = std::move(pending_.front());
      pending_.pop_front();
      // A copy, so setPresenter() can replace the member during the call.
      NoticePresenter presenter = presenter_;
      // Keeps waitShown() waiting for a notice already taken off the queue but still being shown.
      busy_ = true;
      lock.unlock();
      if (presenter) presenter(notice);
      lock.lock();
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Notice> pending_;
  NoticePresenter presenter_;
  std::thread thread_;
  bool stop_ = false;
  bool busy_ = false;
};

NoticeService &service() {
  static NoticeService s;
  return s;
}

}  // namespace

void setNoticePresenter(NoticePresenter presenter) { service().setPresenter(std::move(presenter)); }
bool hasNoticePresenter() { return service().hasPresenter(); }
bool showNotice(Notice notice) { return service().post(std::move(notice)); }
bool waitNoticesShown(int timeoutMs) { return service().waitShown(timeoutMs); }

}  // namespace plat
