// Module files from anywhere: the loader must fail cleanly, and whatever it loaded must run or
// fail with a runtime error, never crash. A module may loop for ever (that is a script's right):
// a run still going after two seconds is switched to single steps, and the debugger's step hook
// aborts it (the fast path is fuzzed as it runs until then).
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <string>

#include "exe/JVQRun/engine/engine.h"
#include "fuzz_support.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/util.h"
#include "util/strings.h"

namespace {
void abortRun(uint32_t) { jvq::AbortExecution(99); }
void timeUp(int) { jvq::R.singleStep = true; }

// A timer of the run's own (libFuzzer's time-out takes SIGALRM): it fires once, two seconds on.
struct RunTimer {
  timer_t id{};
  bool made = false;
  RunTimer() {
    struct sigaction sa {};
    sa.sa_handler = timeUp;
    sigaction(SIGRTMIN + 3, &sa, nullptr);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN + 3;
    made = timer_create(CLOCK_MONOTONIC, &ev, &id) == 0;
  }
  void arm(int seconds) {
    if (!made) return;
    itimerspec t{};
    t.it_value.tv_sec = seconds;
    timer_settime(id, 0, &t, nullptr);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    SetOutErrorMode(OUTERR_SILENT);
    jvq::SetCrashReports(false);  // libFuzzer reports fatal signals itself
    jvq::SetStdSinks([](int) {}, [](int) {});
    return zelfuzz::scratchPath("module.int");
  }();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static RunTimer timer;
  jvq::JVQInit();
  jvq::Debugger().step = abortRun;
  timer.arm(2);
  int mode = size > 0 ? data[size - 1] % 3 : 0;
  if (jvq::JVQLoadModule(path.c_str(), mode)) {
    const char *argv[] = {"main"};
    int32_t r = 0;
    jvq::JVQExecute(1, argv, &r, nullptr);
  }
  timer.arm(0);
  jvq::R.singleStep = false;
  jvq::Debugger().step = nullptr;
  jvq::JVQTerm();
  return 0;
}
