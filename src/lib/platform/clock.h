// Time sources: a 32-bit millisecond tick count that wraps like the platform's, wall-clock
// local time, and sleeps. Tests can shift the tick count to exercise the wrap, or hold it.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace plat {
// Milliseconds since an arbitrary start, modulo 2^32.
DWORD tickCount();
// Monotonic milliseconds, 64 bits (never wraps).
uint64_t monotonicMs();
// Adds a fixed offset to what tickCount() reports (tests of the wrap-around only).
void setTickOffsetForTest(int64_t offsetMs);
// Holds tickCount() at what it reports now until released (tests of what code does within a
// stretch of milliseconds, which a loaded machine may not keep short). monotonicMs goes on.
void holdTickForTest(bool hold);
void sleepMs(DWORD ms);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
  int dayOfWeek;  // 0 = Sunday
};
LocalTime localTime();

// Elapsed milliseconds between two tick counts, correct across one wrap.
constexpr DWORD ticksBetween(DWORD earlier, DWORD later) { return later - earlier; }
}  // namespace plat

inline DWORD GetTickCount() { return plat::tickCount(); }
inline void Sleep(DWORD ms) { plat::sleepMs(ms); }
