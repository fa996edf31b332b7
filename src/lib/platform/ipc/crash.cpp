/*
 * Writes the report straight to a descriptor; once one text write falls short the later ones are
 * skipped, but the backtrace is still tried.
 */
#include "platform/ipc/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/thread.h"

namespace plat {

bool writeCrashReport(const std::string &path, const std::string &reason) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char head[256];
  int n = std::snprintf(head, sizeof head, "process %lu thread %lu\nreason: ",
                        static_cast<unsigned long>(currentProcessId()),
                        static_cast<unsigned long>(currentThreadId()));
  bool ok = ::write(fd, head, static_cast<size_t>(n)) == n;
  ok = ok && ::write(fd, reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
  ok = ok && ::write(fd, "\nbacktrace:\n", 12) == 12;
  void *frames[128];
  int count = backtrace(frames, 128);
  // Writes the lines directly instead of returning allocated strings, as the heap may be unusable
  // after a crash.
  backtrace_symbols_fd(frames, count, fd);
  // close comes first so that the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace plat
