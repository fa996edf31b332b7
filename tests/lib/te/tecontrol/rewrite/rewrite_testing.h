/*
 * ClockHand points the engine's clock at testClock, which reads the shared g_now, so time stands
 * still until a test calls advance. writeFile stores text under a tempPath name and leaves
 * deleting the file to the caller.
 */
#pragma once
// Helpers of the rewrite engine's tests: trace capture, a settable engine clock and temporary
// files.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "te/tecontrol/engine/rewrite.h"
#include "support/trace_capture.h"
#include "util/trace.h"

namespace rwtest {
class TraceCapture : public zeltest::TraceCapture {
 public:
  explicit TraceCapture(int mask = TRACE_MACRO | TRACE_FAIL) : zeltest::TraceCapture("rewrite", mask) {}
};

inline uint64_t g_now = 1000;
inline uint64_t testClock() { return g_now; }
struct ClockHand {
  // Back to 1000 for each new hand, so a test does not inherit time an earlier one advanced.
  ClockHand() { app_set_clock_for_test(testClock); g_now = 1000; }
  ~ClockHand() { app_set_clock_for_test(nullptr); }
  void advance(uint64_t ms) { g_now += ms; }
};

// The process id keeps test processes that run side by side from overwriting each other's files.
inline std::string tempPath(const std::string &name) {
  return "/tmp/rewrite-test-" + std::to_string(getpid()) + "-" + name;
}

inline std::string writeFile(const std::string &name, const std::string &text) {
  std::string p = tempPath(name);
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}
}  // namespace rwtest
