#pragma once
// A peer program for a test: run under "timeout <seconds>" (so it ends even when the test
// hangs), its output appended to a log, stopped by its own pid; whether it ended by itself, and
// its exit status, can be asked or awaited.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/wait.h"

namespace zeltest {

class TimedChild {
 public:
  TimedChild() = default;
  ~TimedChild() { stop(); }
  TimedChild(const TimedChild &) = delete;
  TimedChild &operator=(const TimedChild &) = delete;

  bool start(const std::vector<std::string> &argv, const std::string &log, int seconds = 120) {
    std::vector<std::string> full = {"timeout", std::to_string(seconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // The peer goes when the test goes, whatever ends it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int nul = ::open("/dev/null", O_RDONLY);
      if (nul >= 0) dup2(nul, 0);
      std::vector<char *> args;
      for (auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pid_ = pid;
    status_ = -1;
    return true;
  }
  // Whether the program has ended (asked without waiting); nothing started counts as ended.
  bool exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
      pid_ = -1;
      return true;
    }
    return false;
  }
  // The exit status (128 when a signal ended it), -1 while it runs.
  int status() const { return status_; }
  // The exit status, or -1 when the program has not ended within ms.
  int wait(int ms) {
    if (!waitUntil([&] { return exited(); }, ms)) return -1;
    return status_;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!waitUntil([&] { return exited(); }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace zeltest
