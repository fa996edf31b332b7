// Small loopback servers for the tests: an echo server, and a server that runs a script on
// each accepted connection (proxy fixtures that split replies or answer with failures).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// Blocking helpers on a connected socket, each bounded by a time-out.
inline bool recvExact(int fd, void *buf, size_t n, int timeoutMs = 30000) {
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < n) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, timeoutMs) <= 0) return false;
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

inline bool sendAllTo(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Sends the bytes one at a time with a pause, so that the peer sees many segments.
inline bool sendSplit(int fd, const std::vector<uint8_t> &bytes) {
  for (uint8_t b : bytes) {
    if (!sendAllTo(fd, &b, 1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

// Echoes every byte back until the peer closes.
inline void echoLoop(int fd, int stopFd) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd pf[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(pf, 2, -1) <= 0 || (pf[1].revents & POLLIN)) return;
    ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) return;
    if (!sendAllTo(fd, buf.data(), static_cast<size_t>(r))) return;
  }
}

// Listens on 127.0.0.1 (a free port) and runs `session` for each accepted connection on its
// own thread. The destructor stops accepting, wakes the sessions and joins every thread.
class ScriptServer {
 public:
  using Session = std::function<void(int fd, int stopFd)>;
  explicit ScriptServer(Session session) : session_(std::move(session)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    stop_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ScriptServer() {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    acceptor_.join();
    for (auto &t : sessions_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
    ::close(stop_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void acceptLoop() {
    for (;;) {
      pollfd pf[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(pf, 2, -1) <= 0 || (pf[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      fds_.push_back(fd);
      sessions_.emplace_back([this, fd] { session_(fd, stop_); ::shutdown(fd, SHUT_RDWR); });
    }
  }
  Session session_;
  int listen_ = -1, stop_ = -1, port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::vector<int> fds_;
};

class EchoServer : public ScriptServer {
 public:
  EchoServer() : ScriptServer([](int fd, int stopFd) { echoLoop(fd, stopFd); }) {}
};

}  // namespace zeltest
