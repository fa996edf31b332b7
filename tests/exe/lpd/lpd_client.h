#pragma once
// A plain client of the print service for tests: connects to 127.0.0.1, sends bytes and reads the
// reply until the service closes the connection (bounded).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace lpdtest {

// A port of the range these tests may use that nothing listens on now.
inline int freeTestPort() {
  static int next = 41000 + static_cast<int>(::getpid() % 700);
  for (int tries = 0; tries < 1000; ++tries) {
    int port = next++;
    if (next > 41999) next = 41000;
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
