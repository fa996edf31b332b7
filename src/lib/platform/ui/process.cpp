/*
 * Starts a child program and returns a watcher whose thread polls for the child's end and posts
 * its pid and exit code to a window. That thread reaches the shared State through a raw pointer,
 * so the destructor signals the stop and joins before State is freed. The running flag is atomic
 * because the thread clears it while the owner may be reading it.
 */
#include "platform/ui/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/thread.h"
#include "platform/ui/window.h"

extern char **environ;

namespace plat {

struct ProcessWatch::State {
  pid_t pid = -1;
  std::atomic<bool> running{true};
  WakeFd stop;
  std::thread watcher;
};

ProcessWatch::ProcessWatch() : s_(std::make_unique<State>()) {}

ProcessWatch::~ProcessWatch() {
  s_->stop.signal();
  if (s_->watcher.joinable()) s_->watcher.join();
}

long ProcessWatch::pid() const { return s_->pid; }
bool ProcessWatch::running() const { return s_->running.load(); }

std::unique_ptr<ProcessWatch> startProcess(const std::vector<std::string> &argv, HWND window, UINT message,
                                           std::string *error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program";
    return nullptr;
  }
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return nullptr;
  }
  std::unique_ptr<ProcessWatch> w(new ProcessWatch);
  w->s_->pid = pid;
  ProcessWatch::State *st = w->s_.get();
  st->watcher = std::thread([st, window, message] {
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(st->pid, &status, WNOHANG);
      // With WNOHANG, waitpid gives 0 while the child runs and the loop goes on. A failure other
      // than EINTR also ends the watch, with code -1. Exit status 3 is posted as 3, an end by
      // signal 9 as 128 + 9 = 137.
      if (r == st->pid || (r < 0 && errno != EINTR)) {
        const int code = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        st->running = false;
        PostMessage(window, message, static_cast<WPARAM>(st->pid), static_cast<LPARAM>(code));
        return;
      }
      // A short poll keeps the end's report prompt; the stop wakes it at once.
      if (st->stop.wait(20)) return;
    }
  });
  return w;
}

}  // namespace plat
