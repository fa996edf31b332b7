// Starting a program with an argument vector (posix_spawnp: never through a shell, so no text
// of the arguments is ever interpreted as a command), and watching for its end without
// blocking the caller: the end is posted to a window as a message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace plat {

class ProcessWatch {
 public:
  ~ProcessWatch();  // stops watching (the program itself goes on) and joins the watcher
  ProcessWatch(const ProcessWatch &) = delete;
  ProcessWatch &operator=(const ProcessWatch &) = delete;
  long pid() const;
  bool running() const;

  struct State;

 private:
  friend std::unique_ptr<ProcessWatch> startProcess(const std::vector<std::string> &, HWND, UINT, std::string *);
  ProcessWatch();
  std::unique_ptr<State> s_;
};

// Starts argv[0] (searched on PATH when it has no slash) with the arguments. When the program
// ends, `message` is posted to `window` with wParam = its pid and lParam = its exit status
// (128 + the signal when a signal ended it). Null, with the reason, when it cannot start.
std::unique_ptr<ProcessWatch> startProcess(const std::vector<std::string> &argv, HWND window, UINT message,
                                           std::string *error);

}  // namespace plat
