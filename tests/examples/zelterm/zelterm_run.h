#pragma once
// Runs the installed-layout program zelterm (build folder) as a child process: its arguments,
// extra environment, standard output and error captured in files, its end awaited with a bound.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ZeltermRun {
  int exitCode = -1;  // -1: did not end in time (then killed)
  std::string out, err;
};

class Zelterm {
 public:
  explicit Zelterm(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("zelterm-test-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    // A private class registry: the program registers the control there.
    env.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    std::string exe = std::string(ZEL_BIN_DIR) + "/zelterm";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      // Nobody types: standard input is no terminal, as for a program run from a script.
      if (!freopen("/dev/null", "r", stdin) || !freopen((dir_ / "out").c_str(), "w", stdout) ||
          !freopen((dir_ / "err").c_str(), "w", stderr))
        _exit(126);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<char *> argv{const_cast<char *>(exe.c_str())};
      for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Zelterm() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  // Waits (at most timeoutMs) for the end; the outputs as they are then.
  ZeltermRun wait(int timeoutMs) {
    ZeltermRun r;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (pid_ > 0) {
      pid_t w = waitpid(pid_, &status, WNOHANG);
      if (w == pid_) {
        pid_ = -1;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.out = read("out");
    r.err = read("err");
    return r;
  }
  std::filesystem::path file(const std::string &name) const { return dir_ / name; }

 private:
  static int &counter() {
    static int n = 0;
    return n;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

// Width and height from a PNG file's header; {0, 0} when it is not one.
inline std::pair<int, int> pngSize(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char *>(h), sizeof h)) return {0, 0};
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(sig, sig + 8, h) || std::string(reinterpret_cast<char *>(h + 12), 4) != "IHDR") return {0, 0};
  auto be = [&](int at) { return static_cast<int>((uint32_t(h[at]) << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]); };
  return {be(16), be(20)};
}
