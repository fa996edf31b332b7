#pragma once
// Loopback ports for tests that start a real peer on 127.0.0.1: a free port, one held refused,
// and a bounded wait until a peer accepts connections on one.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>

namespace loopback {

// 127.0.0.1 at port (0: any port).
inline sockaddr_in address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A loopback port bound by this process and not listened on while the object lives: a
// connection to it is refused, and no other socket takes it meanwhile. port() is 0 when none
// could be bound.
class HeldPort {
 public:
  HeldPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = address(0);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  HeldPort(const HeldPort &) = delete;
  HeldPort &operator=(const HeldPort &) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The first port of the range the system hands out as the local end of outgoing connections
// (32768 where it cannot be read).
inline int ephemeralFirst() {
  int first = 32768;
  if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int lo = 0, hi = 0;
    if (std::fscanf(f, "%d %d", &lo, &hi) == 2 && lo > 1024 && lo <= 65535) first = lo;
    std::fclose(f);
  }
  return first;
}

// A loopback port that nothing listens on, for a peer the test then starts. It is taken below
// the system's range of outgoing ports: a port from that range, released again, may become the
// local end of any connection on the machine before the peer binds it (and a connection to it
// from a local port of the same number connects to itself). The search starts at a place of
// its own in each process, so that tests run side by side seldom try the same ports; a port
// any socket holds (TIME_WAIT too) is passed over.
inline int unusedPort() {
  const int last = ephemeralFirst() - 1, first = std::max(1025, last - 16383);
  const int span = last - first + 1;
  static std::atomic<unsigned> next{static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid())};
  for (int tries = 0; span > 0 && tries < 256; ++tries) {
    const int port = first + static_cast<int>(next.fetch_add(7919) % static_cast<unsigned>(span));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in a = address(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;
  }
  return HeldPort().port();  // (the system's choice, where no port below its range is free)
}

// Waits until the port accepts connections: a peer takes seconds to start on a loaded machine,
// so the bound is generous (60 s) and the wait ends at the first accepted connection.
inline bool waitAccepting(int port) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = address(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace loopback
