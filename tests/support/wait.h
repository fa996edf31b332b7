#pragma once
// Waiting in tests for what a peer makes: a line in a log, a selection, a window hint. The bound
// is generous (a loaded 2-core machine running sanitizer builds); the condition is asked again
// every few tens of milliseconds, so a quick peer costs no more than it takes.

#include <chrono>
#include <thread>

namespace zeltest {

// stepMs: how often to ask; a condition that costs a process (an X query by a tool) asks less often.
template <class F>
bool waitUntil(F ready, int ms, int stepMs = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return ready();
}

}  // namespace zeltest
