// Real peers for the control's peer tests: child processes bounded by `timeout`, on 127.0.0.1
// only, each stopped by its own pid; a fresh folder per test; raw pty ends held by the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "support/files.h"
#include "support/loopback.h"

namespace peer {

class Process {
 public:
  Process() = default;
  ~Process() { stop(); }
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  // argv runs under "timeout <seconds>", its output appended to log (or dropped).
  bool start(const std::vector<std::string> &argv, const std::string &log = "", int seconds = 120) {
    stop();
    std::vector<std::string> full = {"timeout", std::to_string(seconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // The peer goes when this process goes, whatever ends it (a crash skips every destructor):
      // timeout passes the signal on to its command's whole process group.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int fd = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int nul = open("/dev/null", O_RDONLY);
      if (nul >= 0) dup2(nul, 0);
      std::vector<char *> args;
      for (auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pid_ = pid;
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // timeout passes it on to its child
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tecontrol-peer-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string script(const std::string &name) {
  return std::string(ZEL_SOURCE_DIR) + "/tests/peers/" + name;
}

using zeltest::readFile;

inline bool waitFor(const std::function<bool()> &done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline bool waitFileContains(const std::string &path, const std::string &text, int ms) {
  return waitFor([&] { return readFile(path).find(text) != std::string::npos; }, ms);
}

// The port of a line "<key> <n>" a peer prints into its output file once it listens, 0 when no
// whole line came within `ms`. The line may follow other output, and is taken only with its end.
inline int waitPortLine(const std::string &path, const std::string &key, int ms) {
  int port = 0;
  waitFor([&] {
    const std::string text = readFile(path);
    size_t at = text.find(key + " ");
    if (at == std::string::npos) return false;
    at += key.size() + 1;
    size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at || end - at > 5) return false;
    int n = 0;
    for (size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      n = n * 10 + (text[i] - '0');
    }
    port = n > 0 && n < 65536 ? n : 0;
    return port != 0;
  }, ms);
  return port;
}

// One end of a socat pty pair, opened raw by the test.
class PtyEnd {
 public:
  PtyEnd() = default;
  ~PtyEnd() {
    if (fd_ >= 0) close(fd_);
  }
  bool open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    return true;
  }
  // Writes all bytes, waiting (generously) for room while the other end is slow to read.
  void write(const std::string &bytes) {
    size_t at = 0;
    waitFor([&] {
      while (at < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
      }
      return true;
    }, 30000);
  }
  // Reads into the collected text for up to ms milliseconds, or until the text holds `until`.
  const std::string &collect(int ms, const std::string &until = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!until.empty() && got_.find(until) != std::string::npos) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  std::string take() {
    std::string t;
    t.swap(got_);
    return t;
  }

 private:
  int fd_ = -1;
  std::string got_;
};

// Types text into a control's window as a keyboard does: characters as WM_CHAR, and Enter
// ('\r') as the Return key's code through the key queue.
template <typename ControlPtr>
void typeInto(const ControlPtr &control, const std::string &text) {
  for (char ch : text) {
    if (ch == '\r')
      control->QueueCharacter(13);
    else
      SendMessage(control->hwnd(), WM_CHAR, static_cast<unsigned char>(ch), 0);
  }
}

// A socat pty pair with its ends linked at a and b; ready when both links exist.
inline bool startPtyPair(Process &p, const std::string &a, const std::string &b) {
  if (!p.start({"sh", script("socat_pty_pair.sh"), a, b})) return false;
  return waitFor([&] { return access(a.c_str(), F_OK) == 0 && access(b.c_str(), F_OK) == 0; }, 60000);  // socat starts slowly on a loaded machine
}

// inetutils telnetd can serve the tests here (it runs as root only).
inline bool haveTelnetd() { return access("/usr/sbin/telnetd", X_OK) == 0 && geteuid() == 0; }

// socat + telnetd on a free loopback port, bounded in time and stopped by its pid.
class Telnetd {
 public:
  Telnetd() : port_(loopback::unusedPort()) {
    proc_.start({"sh", script("telnetd_start.sh"), std::to_string(port_)}, "", 120);
  }
  // Waits (at most 5 s) until the port accepts connections.
  bool ready() const { return loopback::waitAccepting(port_); }
  int port() const { return port_; }

 private:
  int port_;
  Process proc_;
};

}  // namespace peer
