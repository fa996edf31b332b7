#pragma once
// Telling that a thread of this process has gone to sleep in a blocking call: a test that must
// act while another thread waits (a stop for a blocked send, a signal for two waiters) waits
// for that thread's state instead of guessing how long it takes to get there.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/wait.h"

namespace zeltest {

// The thread's scheduler state as the kernel shows it ('R' running, 'S' asleep, ...), or '?'
// once the thread is gone.
inline char threadState(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Waits (generously) until the thread sleeps; false if it never did within the bound.
inline bool waitAsleep(pid_t tid, int ms = 30000) {
  return waitUntil([tid] { return threadState(tid) == 'S'; }, ms);
}

}  // namespace zeltest
