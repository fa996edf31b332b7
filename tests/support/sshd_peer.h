// openssh-server on a free loopback port with its own configuration (tests/peers/sshd_setup.sh),
// stopped by its process group whatever the test does.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/loopback.h"
#include "support/wait.h"

class SshdPeer {
 public:
  // `configure` runs after the set-up script wrote the configuration into the folder, before
  // sshd starts, so a test can add its own lines. `port` 0: a free loopback port (a test in a
  // network of its own may take a fixed one).
  explicit SshdPeer(const std::string &name, const std::function<void(const std::filesystem::path &)> &configure = {},
                    int port = 0)
      : port_(port ? port : loopback::unusedPort()),
        dir_(std::filesystem::temp_directory_path() / ("sshd-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    std::string setup = "timeout 60 " + std::string(ZEL_SOURCE_DIR) + "/tests/peers/sshd_setup.sh " + dir_.string() +
                        " " + std::to_string(port_) + " >" + (dir_ / "setup.log").string() + " 2>&1";
    if (std::system(setup.c_str()) != 0) return;
    if (configure) configure(dir_);
    std::string config = (dir_ / "sshd_config").string(), log = (dir_ / "sshd.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (!freopen(log.c_str(), "w", stderr)) _exit(126);
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~SshdPeer() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  SshdPeer(const SshdPeer &) = delete;
  SshdPeer &operator=(const SshdPeer &) = delete;

  bool ready() const {
    return pid_ > 0 && zeltest::waitUntil(
                           [&] {
                             return commandOutput("cat " + (dir_ / "sshd.log").string()).find("Server listening") !=
                                    std::string::npos;
                           },
                           30000);
  }
  // The host key line of known_hosts for this host, or for a proxy port in front of it.
  std::string knownHost(int port = 0) const {
    return "[127.0.0.1]:" + std::to_string(port ? port : port_) + " " +
           commandOutput("cat " + (dir_ / "hostkey.pub").string());
  }
  std::string url() const { return "ssh://peeruser@127.0.0.1:" + std::to_string(port_); }
  // Kills sshd at once (SIGKILL): the listener and every process under it, the per-connection
  // servers (which run in sessions of their own) and the commands they started among them, each
  // by its process id.
  void killAll() {
    if (pid_ <= 0) return;
    std::vector<pid_t> tree{pid_};
    for (size_t i = 0; i < tree.size(); ++i)
      for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command name may hold spaces, so read after its ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (ppid == tree[i] && std::find(tree.begin(), tree.end(), pid) == tree.end()) tree.push_back(pid);
      }
    for (pid_t p : tree) kill(p, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  const std::filesystem::path &dir() const { return dir_; }

 private:
  int port_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};
