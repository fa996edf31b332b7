#include "platform/thread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace plat {

void blockBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

WakeFd::~WakeFd() { close(fd_); }

namespace {
void writeOne(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
}  // namespace

void signalOnce(int fd, std::atomic<bool> &pending) {
  // Only the signaller that finds nothing pending writes; the others' signals are already in
  // the counter.
  if (!pending.exchange(true, std::memory_order_acq_rel)) writeOne(fd);
}

bool takeSignal(int fd, std::atomic<bool> &pending) {
  // Cleared before the read: a signaller that comes after the clear writes again. Its write may
  // land before the read and be taken with the old one; the flag then stands again and the
  // counter is refilled, so the descriptor stays readable for that signal (at worst one extra
  // wake-up, never a lost one).
  pending.exchange(false, std::memory_order_acq_rel);
  uint64_t v;
  ssize_t r;
  do {
    r = read(fd, &v, sizeof v);
  } while (r < 0 && errno == EINTR);
  if (pending.load(std::memory_order_acquire)) writeOne(fd);
  return r == sizeof v;
}

void WakeFd::signal() { signalOnce(fd_, pending_); }

bool WakeFd::drain() { return takeSignal(fd_, pending_); }

bool WakeFd::drainIfSignalled() { return pending_.load(std::memory_order_acquire) && drain(); }

bool WakeFd::wait(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN);
}

Thread::~Thread() { stopAndJoin(); }

bool Thread::start(Body body, std::string name) {
  if (thread_.joinable()) return false;
  stop_.store(false, std::memory_order_release);
  wake_.drain();
  thread_ = std::thread([this, body = std::move(body), name = std::move(name)]() {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body(*this);
  });
  return true;
}

void Thread::requestStop() {
  stop_.store(true, std::memory_order_release);
  wake_.signal();
}

bool Thread::waitForStop(int ms) {
  if (stopRequested()) return true;
  wake_.wait(ms);
  return stopRequested();
}

void Thread::join() {
  if (thread_.joinable() && !isCurrent()) thread_.join();
}

void Thread::stopAndJoin() {
  requestStop();
  join();
}

DWORD currentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD currentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {
thread_local DWORD t_lastError = 0;
}
DWORD lastError() { return t_lastError; }
void setLastError(DWORD code) { t_lastError = code; }
}  // namespace plat
