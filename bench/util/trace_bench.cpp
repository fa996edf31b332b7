// Cost of a trace call whose category is off (it must stay one comparison, without formatting),
// of a line written to a log file, and of the suite's formatter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "util/trace.h"
#include "util/zelformat.h"

static void DisabledCategory(benchmark::State &state) {
  TraceSetRoute(TRACE_ROUTE_FILE);
  TraceSetMask(TRACE_SSH);
  for (auto _ : state) benchmark::DoNotOptimize(TraceLog(TRACE_COMM, "%s %d %x\n", "text", 1, 2));
  TraceSetRoute(0);
  TraceSetMask(0);
}
BENCHMARK(DisabledCategory);

static void LineToLogFile(benchmark::State &state) {
  std::string path = "/tmp/zel_trace_bench.log";
  TraceSetFile(path.c_str());
  TraceSetRoute(TRACE_ROUTE_FILE);
  TraceSetMask(TRACE_ALL);
  for (auto _ : state) TraceLog(TRACE_INFO, "%s: line %d of the benchmark\n", "bench", 42);
  TraceSetRoute(0);
  TraceSetMask(0);
  TraceDeleteFile();
}
BENCHMARK(LineToLogFile);

static void Formatter(benchmark::State &state) {
  char buf[128];
  for (auto _ : state)
    benchmark::DoNotOptimize(_zelsprintf(buf, sizeof buf, "%-10s|%05d|%x|%kn", "name", 42, 255, 276));
}
BENCHMARK(Formatter);

BENCHMARK_MAIN();
