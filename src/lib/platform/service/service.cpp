/*
 * Keeps per-user service records in the registry, starts and signals the processes behind them,
 * and runs the dispatcher inside a service. Both sides meet in the pid file: connectDispatcher()
 * holds an exclusive lock on it and writeState() stores "pid state" there, while readRunning()
 * probes that lock for query(), start() and control(). A control travels as a signal to the
 * recorded pid, is taken by the dispatcher thread through sigwait and ends as a call of the
 * handler. A service calls connectDispatcher(), then setStatus() as its state changes, then
 * disconnect(); g_lock guards what these share.
 */
#include "platform/service/service.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "platform/registry/registry.h"

extern char **environ;

namespace plat::service {

namespace {

constexpr const char *kServicesKey = "Software\\Norvane Software\\Services";

std::string keyOf(const std::string &name) { return std::string(kServicesKey) + "\\" + name; }

// The name becomes both a registry key component and a file name, so separators, "." and ".." are
// refused. The explicit length 3 makes the search include the NUL character, which would otherwise
// end the set.
bool validName(const std::string &name) {
  return !name.empty() && name.size() <= 64 && name.find_first_of("/\\\0", 0, 3) == std::string::npos && name != "." &&
         name != "..";
}

void setText(HKEY k, const char *value, const std::string &text) {
  RegSetValueEx(k, value, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

std::optional<std::string> getText(HKEY k, const char *value) {
  // The first query only asks for the type and size, the second fetches the data. The stored size
  // counts the terminator, so "abc" comes back as 4 bytes and strnlen cuts it to 3.
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(k, value, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::string s(size, '\0');
  if (RegQueryValueEx(k, value, &type, reinterpret_cast<BYTE *>(s.data()), &size) != ERROR_SUCCESS) return std::nullopt;
  s.resize(strnlen(s.data(), size));
  return s;
}

// Reads "pid state" of a service whose lock is held; false when it does not run.
bool readRunning(const std::string &name, Status &st) {
  int fd = ::open(pidFilePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is refused with EWOULDBLOCK while a service holds its exclusive one. A file left
  // behind by a dead process carries no lock, so it counts as not running whatever pid it still
  // names.
  bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (running) {
    char buf[64] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    int pid = -1;
    unsigned state = 0;
    // The record is accepted only with a positive pid and a number within the State enum, since
    // kill() gives 0 and negative pids other meanings.
    if (n > 0 && std::sscanf(buf, "%d %u", &pid, &state) == 2 && pid > 0 && state >= 1 && state <= 7) {
      st.pid = pid;
      st.state = static_cast<State>(state);
    } else {
      st.state = State::StartPending;  // the service is writing its first record
    }
  }
  ::close(fd);
  return running;
}

// Service side.
std::mutex g_lock;
// Descriptor that carries the service's lock for as long as it is open; -1 means this process is
// not connected as a service.
int g_pidFd = -1;
std::string g_name;
std::thread g_dispatcher;
std::function<void(Control)> g_handler;
State g_state = State::Stopped;

// Call with g_lock held. Truncating first keeps digits of a longer old record from surviving; a
// reader that comes between the two steps sees an empty file and reports StartPending with pid -1.
void writeState() {
  if (g_pidFd < 0) return;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%d %u\n", static_cast<int>(::getpid()), static_cast<unsigned>(g_state));
  if (::ftruncate(g_pidFd, 0) == 0) {
    ssize_t w = ::pwrite(g_pidFd, buf, static_cast<size_t>(n), 0);
    (void)w;
  }
}

sigset_t controlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGHUP);  // the dispatcher's own wake-up when it is to end
  return set;
}

}  // namespace

std::string pidFilePath(const std::string &name) { return userRuntimeDir() + "/services/" + name + ".pid"; }

DWORD install(const std::string &name, const Config &c) {
  if (!validName(name)) return ERROR_INVALID_PARAMETER;
  HKEY k = nullptr;
  DWORD disposition = 0;
  LONG r = RegCreateKeyEx(HKEY_CURRENT_USER, keyOf(name), KEY_ALL_ACCESS, &k, &disposition);
  if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(k);
    return ERROR_SERVICE_EXISTS;
  }
  setText(k, "DisplayName", c.displayName);
  setText(k, "ImagePath", c.program);
  DWORD start = c.autoStart ? 2 : 3;
  RegSetValueEx(k, "Start", REG_DWORD, reinterpret_cast<const BYTE *>(&start), sizeof start);
  std::string deps;
  // Joined with single blanks, which config() splits again: {"a", "b"} is stored as "a b".
  for (const std::string &d : c.dependencies) deps += (deps.empty() ? "" : " ") + d;
  setText(k, "DependOnService", deps);
  RegCloseKey(k);
  return ERROR_SUCCESS;
}

bool exists(const std::string &name) {
  if (!validName(name)) return false;
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, keyOf(name), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::optional<Config> config(const std::string &name) {
  if (!validName(name)) return std::nullopt;
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, keyOf(name), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  Config c;
  c.displayName = getText(k, "DisplayName").value_or("");
  c.program = getText(k, "ImagePath").value_or("");
  DWORD start = 0, type = 0, size = sizeof start;
  if (RegQueryValueEx(k, "Start", &type, reinterpret_cast<BYTE *>(&start), &size) == ERROR_SUCCESS)
    c.autoStart = start == 2;
  std::string deps = getText(k, "DependOnService").value_or("");
  // For "a b" the first pass takes [0,1) and moves i to 2, the second takes [2,3) and moves i past
  // the end. Doubled blanks give e == i and add nothing.
  for (size_t i = 0; i < deps.size();) {
    size_t e = deps.find(' ', i);
    if (e == std::string::npos) e = deps.size();
    if (e > i) c.dependencies.push_back(deps.substr(i, e - i));
    i = e + 1;
  }
  RegCloseKey(k);
  return c;
}

DWORD query(const std::string &name, Status *status) {
  if (!exists(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  Status st;
  // When nothing runs, st keeps its defaults, Stopped and pid -1. A null status turns the call
  // into a mere check for the record.
  readRunning(name, st);
  if (status) *status = st;
  return ERROR_SUCCESS;
}

DWORD remove(const std::string &name) {
  if (!exists(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  // Stopping comes before the key is deleted because control() refuses a name without a record.
  // Its result is dropped: a service that is not running is no obstacle to removal.
  control(name, Control::Stop);
  LONG r = RegDeleteKey(HKEY_CURRENT_USER, keyOf(name));
  return r == ERROR_SUCCESS ? ERROR_SUCCESS : static_cast<DWORD>(r);
}

DWORD start(const std::string &name) {
  auto c = config(name);
  if (!c) return ERROR_SERVICE_DOES_NOT_EXIST;
  Status st;
  if (readRunning(name, st)) return ERROR_SERVICE_ALREADY_RUNNING;
  if (c->program.empty() || ::access(c->program.c_str(), X_OK) != 0) return ERROR_SERVICE_START_FAILED;
  makeDirs(userRuntimeDir() + "/services");
  // The environment of the service: ours, with its name added.
  std::vector<std::string> env;
  // Drops an inherited value so that the name appears once. The strings and pointer arrays are
  // built before fork(), because the child of a threaded process may not rely on the heap until it
  // calls execve.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "ZEL_SERVICE_NAME=", 17) != 0) env.emplace_back(*e);
  env.push_back("ZEL_SERVICE_NAME=" + name);
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = c->program;
  char *argv[] = {program.data(), nullptr};
  pid_t child = ::fork();
  if (child < 0) return ERROR_SERVICE_START_FAILED;
  if (child == 0) {
    // A session of its own, then a second fork so that it is nobody's child.
    ::setsid();
    // The middle process exits at once, which leaves the daemon to be adopted and lets the waitpid
    // below return quickly.
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // A signal mask survives execve, so one blocked in the caller would otherwise stay blocked in
    // the service.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  // Collects the middle process so that it does not stay a zombie. Success says nothing about
  // execve, which runs in the second child; query() shows whether the service came up.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ERROR_SUCCESS;
}

DWORD control(const std::string &name, Control c) {
  if (!exists(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  Status st;
  // A locked file without a complete record gives pid -1 and is reported as not active, so no
  // signal goes out before a pid is known.
  if (!readRunning(name, st) || st.pid <= 0) return ERROR_SERVICE_NOT_ACTIVE;
  int sig = c == Control::Stop ? SIGTERM : c == Control::Pause ? SIGUSR1 : SIGUSR2;
  return ::kill(st.pid, sig) == 0 ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

bool runningAsService() {
  std::lock_guard g(g_lock);
  return g_pidFd >= 0;
}

bool connectDispatcher(const std::string &name, std::function<void(Control)> handler) {
  auto env = getEnv("ZEL_SERVICE_NAME");
  if (!env || *env != name || !validName(name)) return false;
  unsetEnv("ZEL_SERVICE_NAME");  // programs it starts are not the service
  makeDirs(userRuntimeDir() + "/services");
  // Opened without O_TRUNC, since a second instance that then fails to get the lock must not wipe
  // the holder's record. O_CLOEXEC keeps programs the service runs from inheriting the descriptor,
  // and the lock with it.
  int fd = ::open(pidFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Blocked before the thread is created, which inherits the mask. sigwait needs the signals
  // blocked, and a thread with them open could take SIGTERM's default action and end the process.
  sigset_t set = controlSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  {
    std::lock_guard g(g_lock);
    g_pidFd = fd;
    g_name = name;
    g_handler = std::move(handler);
    g_state = State::StartPending;
    writeState();
  }
  g_dispatcher = std::thread([set] {
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      // disconnect() sets Stopped before sending this wake-up, so the check tells it from a SIGHUP
      // sent from outside, which is ignored while the service is active.
      if (sig == SIGHUP) {
        std::lock_guard g(g_lock);
        if (g_pidFd < 0 || g_state == State::Stopped) return;
        continue;
      }
      Control c = sig == SIGTERM ? Control::Stop : sig == SIGUSR1 ? Control::Pause : Control::Continue;
      // Copied under the lock but called without it, so the handler can call setStatus(), which
      // takes the same non-recursive mutex.
      std::function<void(Control)> h;
      {
        std::lock_guard g(g_lock);
        h = g_handler;
      }
      if (h) h(c);
    }
  });
  return true;
}

void setStatus(State s) {
  std::lock_guard g(g_lock);
  g_state = s;
  writeState();
}

// Must not be called from the handler: that runs on the dispatcher thread, which cannot join
// itself. A second call after a finished one returns early.
void disconnect() {
  {
    std::lock_guard g(g_lock);
    if (g_pidFd < 0) return;
    g_state = State::Stopped;
    writeState();
  }
  // g_lock is free here on purpose, as the dispatcher takes it on SIGHUP and the join would
  // otherwise wait forever.
  if (g_dispatcher.joinable()) {
    ::pthread_kill(g_dispatcher.native_handle(), SIGHUP);
    g_dispatcher.join();
  }
  std::lock_guard g(g_lock);
  ::unlink(pidFilePath(g_name).c_str());
  ::close(g_pidFd);
  g_pidFd = -1;
}

}  // namespace plat::service
