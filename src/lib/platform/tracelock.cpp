#include "platform/tracelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"

namespace plat {

int openAppendNoFollow(const std::string &path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

TraceLockFile::TraceLockFile(std::string name) : name_(std::move(name)) {}

TraceLockFile::~TraceLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceLockFile::ensureOpenLocked() {
  int pid = static_cast<int>(::getpid());
  if (fd_ >= 0 && fdPid_ == pid) return;
  // After fork() the child shares the parent's open file description, and flock() does not
  // exclude holders of one description: the child needs a description of its own.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path_.empty()) path_ = userRuntimeDir() + "/" + name_ + ".lock";
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  fdPid_ = pid;
}

void TraceLockFile::lock() {
  mutex_.lock();
  ensureOpenLocked();
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void TraceLockFile::unlock() {
  if (fd_ >= 0 && fdPid_ == static_cast<int>(::getpid())) ::flock(fd_, LOCK_UN);
  mutex_.unlock();
}

std::string TraceLockFile::path() const { return path_; }

TraceLockFile &traceLock() {
  // Never destroyed: other static objects may still trace while the process ends.
  static TraceLockFile *lock = new TraceLockFile("Norvane_TE_Trace_Mutex");
  return *lock;
}
}  // namespace plat
