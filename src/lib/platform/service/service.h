// Services of one user: programs that run in the background under a name, started, stopped,
// paused and resumed by other programs of the same user.
//
// * A service's record lives in the user's registry under the key Services\<name> of
//   "Software\Norvane Software": "DisplayName", "ImagePath" (the program), "Start" (2 automatic, 3 by demand) and
//   "DependOnService".
// * start() runs the program as a daemon (its own session, standard streams on /dev/null) with
//   ZEL_SERVICE_NAME=<name> in its environment; a program started any other way finds no
//   dispatcher and runs as a plain program.
// * The running service holds a lock on "<user runtime folder>/services/<name>.pid", which holds
//   its process id and state; the lock, not the number, tells whether it runs.
// * Controls are signals to that process: stop SIGTERM, pause SIGUSR1, continue SIGUSR2. The
//   service's dispatcher thread turns them into calls of its handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::service {

enum class State : DWORD {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};
enum class Control { Stop, Pause, Continue };

constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_START_FAILED = 1053;

struct Config {
  std::string displayName;
  std::string program;  // full path
  bool autoStart = false;
  std::vector<std::string> dependencies;
};

DWORD install(const std::string &name, const Config &config);
// Stops a running service first.
DWORD remove(const std::string &name);
bool exists(const std::string &name);
std::optional<Config> config(const std::string &name);

struct Status {
  State state = State::Stopped;
  int pid = -1;
};
// ERROR_SERVICE_DOES_NOT_EXIST when there is no record.
DWORD query(const std::string &name, Status *status);
DWORD start(const std::string &name);
// ERROR_SERVICE_NOT_ACTIVE when it does not run.
DWORD control(const std::string &name, Control c);

// The service side. Call first in the program, before any thread starts: when the program was
// started as the service, takes the service's lock, writes StartPending and starts the
// dispatcher thread, which calls `handler` for every control; false (and nothing done) when
// the program was not started as a service, or another instance runs.
bool connectDispatcher(const std::string &name, std::function<void(Control)> handler);
void setStatus(State s);
// Reports Stopped, ends the dispatcher and lets go of the lock.
void disconnect();
bool runningAsService();

// The file that marks a running service.
std::string pidFilePath(const std::string &name);

}  // namespace plat::service
