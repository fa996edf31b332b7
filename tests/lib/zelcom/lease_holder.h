// A client thread that holds the connection's read lease now and then (ITReadNow), as the
// window's loop does after a typed key: it watches the socket and takes what came, while the
// connection's read thread takes the rest.
#pragma once

#include <poll.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/com/com.h"
#include "zelcom/connection.h"
#include "zelcom/ids.h"

namespace zeltest {

class LeaseHolder {
 public:
  explicit LeaseHolder(ITConnection *conn, unsigned seed = 31)
      : lease_(plat::com::ComPtr<ITConnection>(conn).as<ITReadNow>(IID_ITReadNow)) {
    if (lease_) thread_ = std::thread([this, seed] { run(seed); });
  }
  ~LeaseHolder() { stop(); }
  LeaseHolder(const LeaseHolder &) = delete;
  LeaseHolder &operator=(const LeaseHolder &) = delete;

  bool offered() const { return static_cast<bool>(lease_); }
  // The bytes the holder has put into the pump so far.
  long taken() const { return taken_; }
  // Ends the thread; answers the bytes the holder put into the pump.
  long stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return taken_;
  }

 private:
  void run(unsigned seed) {
    std::mt19937 g(seed);
    while (!done_) {
      LONG fd = -1;
      if (lease_->BeginReadNow(5 + g() % 40, &fd) != S_OK) {
        std::this_thread::yield();
        continue;
      }
      // Mostly woken by the socket, as the loop is; now and then straight away, so that the
      // lease also begins while the read thread is taking bytes.
      for (int turn = 1 + static_cast<int>(g() % 6); turn > 0 && !done_; --turn) {
        pollfd pf{static_cast<int>(fd), POLLIN, 0};
        if (g() % 4 != 0 && poll(&pf, 1, 20) <= 0) continue;
        LONG taken = 0;
        if (lease_->ReadNow(&taken) != S_OK) break;
        taken_ += taken;
      }
      lease_->EndReadNow();
      for (unsigned spin = g() % 64; spin > 0; --spin) std::this_thread::yield();
    }
  }

  plat::com::ComPtr<ITReadNow> lease_;
  std::atomic<bool> done_{false};
  std::atomic<long> taken_{0};
  std::thread thread_;
};

}  // namespace zeltest
