// Threads that stop cooperatively. A thread is never killed: its owner asks it to stop, which sets
// a flag and signals a wake descriptor that the thread can poll together with its sockets, and then
// joins it. A Thread object joins in its destructor.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/types.h"

namespace plat {

// Blocks SIGPIPE for the calling thread: a write to a socket or pipe whose reader went away then
// fails with EPIPE, for the caller to handle, instead of ending the process. Writes made inside
// libraries (TLS, SSH) on such a thread are covered too.
void blockBrokenPipeSignal();

// A signal on an eventfd that costs a system call only when it changes the descriptor's state:
// `pending` says whether a signal is (or is about to be) in the counter, so signalling an already
// signalled descriptor writes nothing. Every signal and every take of the descriptor must go
// through these two functions for `pending` to stay true to it.
// Signals the descriptor; writes only when no signal was pending.
void signalOnce(int fd, std::atomic<bool> &pending);
// Takes the pending signal; true when the counter held one. A signal that came while taking is
// kept (the descriptor stays readable), so no signal is ever lost.
bool takeSignal(int fd, std::atomic<bool> &pending);

// An eventfd-backed flag that can be waited on with poll() alongside other descriptors.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd &) = delete;
  WakeFd &operator=(const WakeFd &) = delete;
  void signal();
  // Clears the signalled state; returns whether it was signalled.
  bool drain();
  // As drain, without a system call when no signal is pending. A signal whose flag a drain
  // cleared before its write landed can leave the descriptor readable with nothing pending:
  // a waiter that polls the descriptor drains it when poll says so.
  bool drainIfSignalled();
  // Waits for the signal up to timeoutMs (-1: without limit); true when signalled.
  bool wait(int timeoutMs);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> pending_{false};
};

class Thread {
 public:
  using Body = std::function<void(Thread &)>;
  Thread() = default;
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts the body on a new thread; false when a thread is already running.
  bool start(Body body, std::string name = {});
  void requestStop();
  bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
  // Sleeps up to ms, returning early (true) when a stop was requested.
  bool waitForStop(int ms);
  // Descriptor that becomes readable when a stop is requested.
  int wakeFd() const { return wake_.fd(); }
  // Requests a stop and joins. Safe to call more than once and on a thread never started.
  void stopAndJoin();
  void join();
  bool running() const { return thread_.joinable(); }
  bool isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  WakeFd wake_;
};

// Numeric id of the calling thread, as the system's trace and dump names print it.
DWORD currentThreadId();
DWORD currentProcessId();
}  // namespace plat
