// Counts the program's heap allocations, for the benchmarks that report allocations per record
// or per screen. It replaces the global operator new over malloc, so include it in exactly one
// source file of a benchmark program (g++ then wants -Wno-mismatched-new-delete on that target:
// it takes the inlined replacement's free for a mismatched pair).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<long> allocations{0};
}  // namespace benchsupport

void *operator new(size_t n) {
  benchsupport::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
