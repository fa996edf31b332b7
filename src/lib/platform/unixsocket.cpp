/*
 * Helpers for AF_UNIX sockets between processes of one user: the folder a socket lives in, its
 * address, the peer's identity and a send with a deadline. They share no state.
 */
#include "platform/unixsocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"

namespace plat {

std::string privateRuntimeFolder(std::string_view name) {
  std::string dir = userRuntimeDir() + "/" + std::string(name);
  makeDirs(dir, 0700);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

bool fillUnixAddress(const std::string &path, sockaddr_un *a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The terminating zero needs a byte too: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peerIsSameUser(int fd, pid_t *pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

bool sendAllWithin(int fd, std::string_view bytes, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error, hence false, instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Computed afresh on each wait, so interrupted polls and partial sends do not push the
      // deadline back.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace plat
