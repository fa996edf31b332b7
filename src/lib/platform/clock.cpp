/*
 * Reads the system's monotonic and real-time clocks and puts threads to sleep. The tick count is
 * the monotonic time plus an offset, cut to 32 bits, unless a held value replaces it; both
 * settings are atomics, so tests may change them while other threads read.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace plat {
namespace {
std::atomic<int64_t> g_tickOffset{0};
std::atomic<int64_t> g_heldTick{-1};  // the tick count while held, else -1
}

uint64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

DWORD tickCount() {
  if (const int64_t held = g_heldTick.load(std::memory_order_relaxed); held >= 0) return static_cast<DWORD>(held);
  return static_cast<DWORD>(monotonicMs() + static_cast<uint64_t>(g_tickOffset.load(std::memory_order_relaxed)));
}

void setTickOffsetForTest(int64_t offsetMs) { g_tickOffset.store(offsetMs); }

void holdTickForTest(bool hold) {
  // The old hold goes first, or tickCount() would return it and a second hold would keep the
  // earlier time.
  g_heldTick.store(-1);
  if (hold) g_heldTick.store(static_cast<int64_t>(tickCount()));
}

void sleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime localTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000), t.tm_wday};
}
}  // namespace plat
