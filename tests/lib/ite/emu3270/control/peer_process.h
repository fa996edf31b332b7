// A peer program started by a test: its standard output read line by line, stopped by its
// process id whatever happens (SIGTERM, then SIGKILL after 5 s).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace peer3270 {

class PeerProcess {
 public:
  // Runs argv[0] with the arguments in `dir` (empty: the current folder).
  explicit PeerProcess(const std::vector<std::string> &argv, const std::string &dir = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char *> a;
      for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next line of the peer's output within the bound; empty at its end or after the bound.
  std::string ReadLine(int ms = 90000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || fd_ < 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return {};
      char b[512];
      const ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, size_t(n));
    }
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      if (!zeltest::waitUntil([&] { return waitpid(pid_, &st, WNOHANG) != 0; }, 5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      pid_ = -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

inline std::vector<std::string> FileLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline bool Installed(const char *program) {
  const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace peer3270
