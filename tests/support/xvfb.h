#pragma once
// A private X server for tests: Xvfb on a display number it picks itself (-displayfd), stopped
// by pid. display() is empty when Xvfb is not installed or did not start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

class Xvfb {
  static long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(p[0]);
      std::string fd = std::to_string(p[1]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      // No key repeats: on a loaded machine xdotool's release can come later than the default
      // 660 ms delay, and the server would repeat the key.
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            "-noreset", "-ardelay", "65000", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(p[1]);
    std::string number;
    long long end = nowMs() + 60000;  // a loaded machine starts it slowly
    char c;
    while (nowMs() < end) {
      pollfd pf{p[0], POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      if (read(p[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(p[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string &display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
