/*
 * Splits command lines into words and starts programs with posix_spawnp, either waiting for them
 * or keeping them in a table under a handle. SpawnProgram() adds children it does not wait out to
 * that table, ChildProcessId() looks them up, and ReapChildren() collects the ended ones; it runs
 * at each SpawnProgram() call, as no signal handler does the work. RunCapture() stays outside the
 * table and collects its own child. g_lock guards the table and the handle counter.
 */
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

extern char **environ;

namespace plat {

namespace {

struct Child {
  int handle;
  pid_t pid;
};

std::mutex g_lock;
std::vector<Child> g_children;
int g_nextHandle = 1;

// Turns a waitpid status into one number: a child killed by SIGKILL (9) gives 137, the same as one
// that exits with 137 itself.
int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int addChild(pid_t pid) {
  std::lock_guard<std::mutex> guard(g_lock);
  int h = g_nextHandle++;
  if (g_nextHandle <= 0) g_nextHandle = 1;
  g_children.push_back({h, pid});
  return h;
}

// The scheduler state of a process from /proc (the letter after the command's closing bracket),
// or 0 when it cannot be read.
char processState(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name may itself contain brackets, so the last ')' is the one that counts: "42 (a)
  // b) S 1" yields 'S'.
  const char *close = std::strrchr(buf, ')');
  return close && close[1] == ' ' ? close[2] : 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string &line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a quoted empty string still counts: a "" b gives
  // three words, the middle one empty.
  bool inWord = false;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      // Treats the end of the text as the closing quote, so the append below takes the rest and i
      // lands on n.
      if (end == std::string::npos) end = n;
      word.append(line, i + 1, end - i - 1);
      i = end < n ? end + 1 : n;
    } else if (c == '"') {
      ++i;
      while (i < n && line[i] != '"') {
        // Inside double quotes a backslash is dropped only before a quote or another backslash; in
        // "\n" both characters stay.
        if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i++];
      }
      if (i < n) ++i;
    } else if (c == '\\' && i + 1 < n) {
      word += line[i + 1];
      i += 2;
    } else {
      // A lone backslash at the very end of the text also comes here and is kept as it is.
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

int SpawnProgram(const std::string &program, const std::vector<std::string> &argv, SpawnWait wait) {
  if (program.empty()) return -1;
  ReapChildren();
  // Owns the writable strings that args points into, so it must stay unchanged until posix_spawnp
  // has returned.
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  if (wait == SpawnWait::Detached) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, program.c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself instead of setting errno, so any value but 0
  // means there is no child to wait for.
  if (r != 0) return -1;

  switch (wait) {
    case SpawnWait::Exit: {
      int status = 0;
      // This child is not entered in the table; a ReapChildren() on another thread could otherwise
      // collect it first and its exit status would be lost.
      while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
      return statusOf(status);
    }
    case SpawnWait::Detached:
      // A new session does not change the parent, so the child still has to be collected. Its
      // handle is dropped and only the table remembers it.
      addChild(pid);
      return 0;
    case SpawnWait::InputIdle: {
      int h = addChild(pid);
      // No time limit: the caller asked to wait until the program is ready for input. A child
      // that ends is collected by the next reap.
      for (;;) {
        char st = processState(pid);
        // 'S' is an interruptible sleep, 'Z' and 'X' mean it has ended, and 0 that its entry is
        // gone, perhaps reaped by another thread. Other states, such as running or disk sleep,
        // keep the loop going.
        if (st == 'S' || st == 'Z' || st == 'X' || st == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return h;
    }
    case SpawnWait::None:
    default:
      return addChild(pid);
  }
}

int RunCapture(const std::string &program, const std::vector<std::string> &argv, std::string &out,
               int timeoutMs, size_t limit) {
  out.clear();
  if (program.empty()) return -1;
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy that dup2
  // makes on descriptor 1 does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, program.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (r != 0) {
    ::close(fds[0]);
    return -1;
  }
  // One fixed deadline for the whole read loop, so a program that keeps printing cannot extend it.
  // A timeout of 0 or less expires on the first pass.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timedOut = n == 0;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading goes on past the limit so that the program does not block on a full pipe. With 65000
    // of 65536 bytes kept, a read of 4096 adds 536 and later ones add nothing.
    if (out.size() < limit) out.append(buf, std::min(static_cast<size_t>(got), limit - out.size()));
  }
  ::close(fds[0]);
  // Comes before the wait, which would otherwise last as long as the program does. Output read so
  // far stays in out.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return timedOut ? -1 : statusOf(status);
}

int ChildProcessId(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  // While an entry is in the table its child has not been collected here, so even an ended one
  // still holds its pid.
  for (const Child &c : g_children)
    if (c.handle == handle) return static_cast<int>(c.pid);
  return -1;
}

int ReapChildren() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (size_t i = 0; i < g_children.size();) {
    int status = 0;
    // Waits for each listed pid instead of any child, so it takes no status from SpawnWait::Exit
    // or RunCapture(). With WNOHANG, 0 means still running; ECHILD means it was collected
    // elsewhere, so the entry goes too.
    pid_t r = ::waitpid(g_children[i].pid, &status, WNOHANG);
    if (r == g_children[i].pid || (r < 0 && errno == ECHILD)) {
      g_children.erase(g_children.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return static_cast<int>(g_children.size());
}

}  // namespace plat
