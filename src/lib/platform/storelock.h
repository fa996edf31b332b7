// The lock that serialises a file store's read-modify-write between processes: an advisory
// flock() on the file beside it (its name and ".lock"), shared for readers and exclusive for a
// change, held while the object lives. A holder that dies releases it with its descriptor.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

class StoreLock {
 public:
  StoreLock(const std::string &file, bool exclusive) {
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && !exclusive) fd_ = ::open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace plat
