// The lock that serialises trace output across threads, modules and processes of one user.
// It is an advisory flock() on a lock file in the user's private run-time folder: every module
// opens the file itself (so two modules in one process exclude each other as two processes do),
// a crashed holder releases it with its descriptor, and a forked child reopens it before use.
#pragma once

#include <mutex>
#include <string>

namespace plat {

class TraceLockFile {
 public:
  // `name` is the lock's name; the file is <userRuntimeDir>/<name>.lock.
  explicit TraceLockFile(std::string name);
  ~TraceLockFile();
  TraceLockFile(const TraceLockFile &) = delete;
  TraceLockFile &operator=(const TraceLockFile &) = delete;

  // Waits without limit. When the lock file cannot be opened only the in-process part is held,
  // since tracing must never stop the caller.
  void lock();
  void unlock();
  // Path of the lock file (empty until first use).
  std::string path() const;

 private:
  void ensureOpenLocked();
  std::string name_;
  std::string path_;
  std::mutex mutex_;  // threads of this module
  int fd_ = -1;
  int fdPid_ = 0;  // process that opened fd_ (a forked child must not share the description)
};

// The lock every trace writer uses: named "Norvane_TE_Trace_Mutex".
TraceLockFile &traceLock();

// Opens (creating with mode 0600) a file for appending without following a symbolic link in its
// last component. Returns the descriptor or -1.
int openAppendNoFollow(const std::string &path);
}  // namespace plat
