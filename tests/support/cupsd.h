#pragma once
// A private CUPS scheduler for tests: its own configuration in a temporary folder, reachable only
// through a unix socket there (CUPS_SERVER points at it), with pass-through queues whose file
// devices the tests read back. Needs root and cupsd; otherwise `skip` says why.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>

#include "support/command_output.h"
#include "support/wait.h"

namespace zeltest {

struct PrivateCups {
  std::string dir, skip;
  pid_t pid = -1;

  // Starts the scheduler and adds the queues; the default queue becomes the default printer.
  void start(const char *prefix, std::initializer_list<const char *> queues, const char *defaultQueue) {
    if (geteuid() != 0 || access("/usr/sbin/cupsd", X_OK) != 0) {
      skip = "needs root and cupsd";
      return;
    }
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      skip = "no temporary folder";
      return;
    }
    dir = tmpl;
    std::string script = std::string(ZEL_SOURCE_DIR) + "/tests/peers/cupsd_start.sh";
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", script.c_str(), dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setenv("CUPS_SERVER", (dir + "/run/cups.sock").c_str(), 1);
    if (!waitUntil([] { return commandOutput("timeout 20 lpstat -r 2>/dev/null").find("is running") != std::string::npos; },
                   60000)) {  // a loaded machine starts it slowly
      skip = "scheduler did not start";
      return;
    }
    for (const char *q : queues) {
      std::string cmd = std::string("timeout 20 lpadmin -p ") + q + " -E -v file://" + dir + "/out/" + q +
                        ".prn -P " + dir + "/passthru.ppd 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) skip = "lpadmin failed";
    }
    if (std::system((std::string("timeout 20 lpadmin -d ") + defaultQueue + " 2>/dev/null").c_str()) != 0)
      skip = "lpadmin -d failed";
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
    dir.clear();
  }

  // The queue's output once every job is done (the file device is rewritten for each job).
  std::string output(const char *queue) const {
    waitUntil([] { return commandOutput("timeout 5 lpstat -o 2>/dev/null").empty(); }, 30000);
    std::string path = dir + "/out/" + queue + ".prn";
    waitUntil([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }, 60000);
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

}  // namespace zeltest
