// What the client program's tests share: a command run against a display with its output, files
// read and written whole, test payloads, and a network of the test process's own.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/wait.h"

namespace orvextest {

// The output of a command run with DISPLAY set, trailing blanks and line ends taken off.
inline std::string run(const std::string &display, const std::string &command) {
  std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE *p = popen(full.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

using zeltest::readFile;
using zeltest::writeFile;

// n bytes of every value, different for each seed.
inline std::string payload(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

// A namespace of the process's own network with its loopback up; false when not allowed.
inline bool privateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// The program started on a display with its settings under `folder` (user/ and machine/), run
// from there; stopped by pid when it goes unless it ended.
class Program {
 public:
  struct Start {
    std::string installDir = ZEL_BIN_DIR;  // where it finds its language libraries
    std::string argument;    // its one command-line argument, none when empty
    bool ownHome = false;    // HOME at folder/home rather than the test's
  };
  Program(const std::string &display, const std::filesystem::path &folder, const Start &start) {
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      dup2(devnull, 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      setenv("DISPLAY", display.c_str(), 1);
      if (start.ownHome) setenv("HOME", (folder / "home").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (folder / "user").c_str(), 1);
      setenv("ZEL_MACHINE_REGISTRY_DIR", (folder / "machine").c_str(), 1);
      setenv("ZEL_INSTALL_DIR", start.installDir.c_str(), 1);
      const char *program = ZEL_BIN_DIR "/Orvex";
      if (start.argument.empty())
        execl(program, "Orvex", static_cast<char *>(nullptr));
      else
        execl(program, "Orvex", start.argument.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;
  // The exit code once the process has ended within the bound, -1 otherwise.
  int waitExit(int ms) {
    int status = 0;
    if (!zeltest::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms, 50)) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() {
    int status = 0;
    return pid_ > 0 && !ended_ && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace orvextest
