// Runs the program bv as its user would: copied with the libraries it loads by name into a
// temporary installation folder, started there with a private environment, its standard error
// (where the trace goes) collected, and its end awaited within a generous bound.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bvtest {

namespace fs = std::filesystem;

inline long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void writeText(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string readText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Result {
  int status = -1;     // exit status, or -1 when it did not end in time (it was killed)
  std::string err;     // standard error: the trace
  std::string out;
  long long ms = 0;
};

// A started bv that the test talks to while it runs.
class Process {
 public:
  Process(const fs::path &program, const std::vector<std::string> &args, const fs::path &cwd,
          const std::map<std::string, std::string> &env) {
    int errPipe[2], outPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return;
    start_ = nowMs();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(errPipe[1], 2);
      dup2(outPipe[1], 1);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      unsetenv("DISPLAY");
      unsetenv("ZEL_INSTALL_DIR");
      for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char *> argv;
      std::string p = program.string();
      argv.push_back(p.data());
      std::vector<std::string> copy = args;
      for (auto &a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(p.c_str(), argv.data());
      _exit(127);
    }
    close(errPipe[1]);
    close(outPipe[1]);
    errFd_ = errPipe[0];
    outFd_ = outPipe[0];
  }
  ~Process() { kill(); }
  pid_t pid() const { return pid_; }

  // Reads what arrived, waiting up to ms; true when the process has closed its output.
  bool pump(int ms) {
    if (errFd_ < 0 && outFd_ < 0) return true;
    pollfd fds[2] = {{errFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      int &fd = i == 0 ? errFd_ : outFd_;
      if (n <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? r_.err : r_.out).append(buf, static_cast<size_t>(n));
      }
    }
    return errFd_ < 0 && outFd_ < 0;
  }
  // Waits until the trace holds the text.
  bool waitFor(const std::string &text, int ms) {
    long long end = nowMs() + ms;
    while (r_.err.find(text) == std::string::npos) {
      if (nowMs() > end) return false;
      if (pump(100) && r_.err.find(text) == std::string::npos) return false;
    }
    return true;
  }
  // Waits for the end; kills the process when it does not end within ms.
  Result finish(int ms = 60000) {
    long long end = nowMs() + ms;
    while (!pump(200))
      if (nowMs() > end) break;
    if (pid_ > 0) {
      int st = 0;
      while (nowMs() <= end) {
        pid_t w = waitpid(pid_, &st, WNOHANG);
        if (w == pid_) {
          r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          pid_ = -1;
          break;
        }
        poll(nullptr, 0, 20);
      }
      kill();
    }
    r_.ms = nowMs() - start_;
    return r_;
  }
  // Whether the main thread now blocks in the message loop's wait (the program runs, idle).
  bool waitIdleInLoop(int ms) {
    long long end = nowMs() + ms;
    while (nowMs() < end) {
      pump(20);
      std::string sc = readText("/proc/" + std::to_string(pid_) + "/syscall");
      int nr = std::atoi(sc.c_str());
      if (nr == 7 || nr == 271) return true;  // poll, ppoll
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (errFd_ >= 0) close(errFd_);
    if (outFd_ >= 0) close(outFd_);
    errFd_ = outFd_ = -1;
  }
  const Result &sofar() const { return r_; }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1, outFd_ = -1;
  long long start_ = 0;
  Result r_;
};

// An installation folder: bv with the strings library and (unless left out) the custom-controls
// library, in a fresh temporary folder.
class Install {
 public:
  explicit Install(bool withControls = true) {
    dir_ = fs::temp_directory_path() / ("bv-install-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::path bin = fs::path(BV_PATH).parent_path();
    fs::copy_file(BV_PATH, dir_ / "bv");
    fs::copy_file(bin / "ZELSTR32.so", dir_ / "ZELSTR32.so");
    if (withControls) fs::copy_file(bin / "wctl32.so", dir_ / "wctl32.so");
    home_ = dir_ / "home";
    fs::create_directories(home_);
  }
  ~Install() { fs::remove_all(dir_); }
  // Adds what installing the suite puts beside bv for its applications: the start module with
  // the files it includes, the terminal control, the communications server, their data files
  // and the recorded session.
  void addApplication() const {
    fs::path bin = fs::path(BV_PATH).parent_path();
    for (const char *f : {"bv.SRC", "sessions.inc", "helperapp.inc", "demo.inc", "ZelTE.so", "zelcom.so",
                          "codepage.dat", "keyboard.dat", "session.rec"})
      fs::copy_file(bin / f, dir_ / f, fs::copy_options::overwrite_existing);
  }
  const fs::path &dir() const { return dir_; }
  fs::path program() const { return dir_ / "bv"; }
  const fs::path &home() const { return home_; }
  // A private environment: its own home and desktop folders, no display.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", (home_ / ".local/share").string()},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"XDG_CURRENT_DESKTOP", ""}};
  }
  Result run(const std::vector<std::string> &args, int ms = 60000) const { return run(args, dir_, {}, ms); }
  Result run(const std::vector<std::string> &args, const fs::path &cwd, std::map<std::string, std::string> extra,
             int ms = 60000) const {
    auto e = env();
    for (auto &[k, v] : extra) e[k] = v;
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    Process p(program(), args, cwd, e);
    return p.finish(ms);
  }

 private:
  static int &counter() {
    static int n = 0;
    return n;
  }
  fs::path dir_, home_;
};

}  // namespace bvtest
