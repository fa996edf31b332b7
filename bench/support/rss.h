// The process's resident memory as the kernel counts it, for the benchmarks that report how far
// a run makes it rise, and the median the summaries of repeated runs print.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

// A field of /proc/self/status in KB, -1 when the kernel does not give it.
inline long statusKb(const char *field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}
inline long rssKb() { return statusKb("VmRSS"); }
inline long peakRssKb() { return statusKb("VmHWM"); }

// Starts a new peak of the process's resident memory (Linux: 5 to clear_refs); false when the
// kernel does not allow it, and the peak then stays the process's whole-life one.
inline bool resetPeakRss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace benchsupport
