#include "platform/desktop.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/spawn.h"

namespace plat {

namespace {

std::vector<std::string> splitList(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string envOr(const char *name, const std::string &fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

bool isExecutableFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string alongPath(const std::string &program) {
  if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : std::string();
  for (const std::string &dir : splitList(envOr("PATH", "/usr/bin:/bin"), ':')) {
    std::string full = dir + "/" + program;
    if (isExecutableFile(full)) return full;
  }
  return {};
}

}  // namespace

int OpenWithDesktop(const std::string &target) {
  int h = SpawnProgram("xdg-open", {"xdg-open", target}, SpawnWait::None);
  if (h < 0) return -1;
  // xdg-open ends as soon as it handed the target over on most desktops; in the generic case it
  // runs the handler itself and stays. A few seconds tell the two apart without blocking the
  // caller for the handler's whole life; a child left running is collected later.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    int pid = ChildProcessId(h);
    if (pid < 0) return 0;  // already collected by someone: it ended
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ReapChildren();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

std::string DefaultBrowserDesktopId() {
  std::string out;
  if (RunCapture("xdg-settings", {"xdg-settings", "get", "default-web-browser"}, out, 10000, 4096) != 0)
    return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // One desktop id, nothing else: a reply with a separator is no entry name.
  if (out.empty() || out.find('/') != std::string::npos || out.find('\n') != std::string::npos) return {};
  return out;
}

std::string DesktopEntryProgram(const std::string &desktopId) {
  if (desktopId.empty() || desktopId.find('/') != std::string::npos) return {};
  const char *home = std::getenv("HOME");
  std::vector<std::string> dirs{envOr("XDG_DATA_HOME", std::string(home ? home : "") + "/.local/share")};
  for (const std::string &d : splitList(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    dirs.push_back(d);
  for (const std::string &d : dirs) {
    std::ifstream in(d + "/applications/" + desktopId);
    if (!in) continue;
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        inEntry = line.rfind("[Desktop Entry]", 0) == 0;
        continue;
      }
      if (inEntry && line.rfind("Exec=", 0) == 0) {
        std::vector<std::string> words = SplitCommandLine(line.substr(5));
        return words.empty() ? std::string() : alongPath(words[0]);
      }
    }
    return {};
  }
  return {};
}

}  // namespace plat
