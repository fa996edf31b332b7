#include "platform/monitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace plat {

std::string debugMonitorPath() { return userRuntimeDir() + "/DBMon.sock"; }

static bool fillAddress(sockaddr_un &addr, const std::string &path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool sendToDebugMonitor(const char *text, size_t length) {
  sockaddr_un addr;
  if (!text || !fillAddress(addr, debugMonitorPath())) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Non-blocking: a monitor that does not read must never stall a tracing thread.
  ssize_t n = ::sendto(fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
                       sizeof addr);
  ::close(fd);
  return n == static_cast<ssize_t>(length);
}

DebugMonitorListener::DebugMonitorListener() : path_(debugMonitorPath()) {
  sockaddr_un addr;
  if (!fillAddress(addr, path_)) return;
  struct stat st;
  // Replace a stale socket left by a monitor that ended; never remove anything else.
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return;
    ::unlink(path_.c_str());
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The folder is private (0700) already; the socket is made owner-only as well.
  int rc = ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  if (rc == 0) ::chmod(path_.c_str(), 0600);
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DebugMonitorListener::~DebugMonitorListener() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

bool DebugMonitorListener::receive(std::string &text, int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return false;
  text.assign(buf, static_cast<size_t>(n));
  return true;
}
}  // namespace plat
