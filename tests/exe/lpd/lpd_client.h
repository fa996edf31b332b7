#pragma once
// A plain client of the print service for tests: connects to 127.0.0.1, sends bytes and reads the
// reply until the service closes the connection (bounded).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace lpdtest {

// The ports these tests take: outside the range the system hands out for outgoing connections
// and listeners of any port, so that no other socket of a parallel test takes a port between its
// choice here and the service's listen, and a client never connects to itself on a port where
// nothing listens yet. Above that range where it leaves a thousand ports, else below it.
inline std::pair<int, int> testPortRange() {
  int low = 32768, high = 60999;
  if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(f);
  }
  if (high + 1000 <= 65535) return {high + 1, 65535};
  return {std::max(1024, low - 4000), std::max(1024, low - 1)};
}

// A port of the range these tests may use that nothing listens on now.
inline int freeTestPort() {
  static const std::pair<int, int> range = testPortRange();
  const int span = range.second - range.first + 1;
  static int next = range.first + static_cast<int>(::getpid() % span);
  for (int tries = 0; tries < span; ++tries) {
    int port = next++;
    if (next > range.second) next = range.first;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return port;
  }
  return -1;
}

inline int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void sendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until the peer closes, `want` bytes arrived, or the bound passes.
inline std::string readReply(int fd, size_t want = std::string::npos, int ms = 30000) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < want) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// One request on its own connection.
inline std::string ask(int port, const std::string &bytes) {
  int fd = connectTo(port);
  if (fd < 0) return "<no connection>";
  sendAll(fd, bytes);
  shutdown(fd, SHUT_WR);  // as clients do once their request is out
  std::string r = readReply(fd);
  close(fd);
  return r;
}

}  // namespace lpdtest
