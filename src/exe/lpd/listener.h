// The listener of the print service: a listen thread that accepts connections from the hosts
// the service's settings allow, one thread per connection that answers one request, and the
// print queues those requests act on. The service thread owns it and is told (through the
// poster) when a wait on a socket failed and the listener must be made anew.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "exe/lpd/settings.h"
#include "exe/lpd/spool.h"
#include "platform/ipc/ipc.h"
#include "platform/net/net.h"

namespace lpd {

// Messages of the service thread's loop.
enum ServiceMessage : unsigned { kMsgPause = 1125, kMsgResume = 1126, kMsgRestart = 1127 };

inline constexpr size_t kConnectionSlots = 100;
inline constexpr int kBacklog = 100;
inline constexpr DWORD kSocketTimeoutMs = 10000;

class CLPDListener {
 public:
  CLPDListener();
  ~CLPDListener();  // Shutdown
  CLPDListener(const CLPDListener &) = delete;
  CLPDListener &operator=(const CLPDListener &) = delete;

  void Resume() { paused_ = false; }
  void Pause() { paused_ = true; }
  // Loads the queues and listens on the configured port; without a socket nothing listens (the
  // service goes on).
  void StartListening();
  void StopListening();
  // Where restart requests go (the service thread's message queue).
  void ServiceThread(std::function<void(unsigned)> post) { post_ = std::move(post); }

  bool listening() const { return listenFd_ >= 0; }
  int port() const;  // the bound port, or -1
  QueueList &queues() { return *queues_; }

 private:
  struct Slot {
    std::thread thread;
    std::atomic<int> state{0};  // 0 free, 1 running, 2 finished
    int fd = -1;
  };
  void listenLoop();
  void handleConnection(Slot &slot, plat::net::Address peer);
  void reap(Slot &slot);
  void toMonitor(const std::string &line);
  void postRestart();

  plat::ipc::Event stop_;
  std::atomic<bool> paused_{false};
  int listenFd_ = -1;
  std::thread listenThread_;
  PeerPolicy policy_;
  std::mutex lock_;  // the slots' sockets and the monitor socket
  std::array<Slot, kConnectionSlots> slots_;
  int monitorFd_ = -1;
  std::unique_ptr<QueueList> queues_;
  std::function<void(unsigned)> post_;
};

}  // namespace lpd
