// The hostile host streams (tests/support/hostile_payloads.h, 1 MB each) through the engine's
// receive path, in blocks as the control's data road hands them over (TEDisplayBlock), in one
// emulation of every family group; plain text of the same size gives the reference rate. The summary prints
// MiB/s per payload, its share of the plain-text rate of the same emulation, and for each run on
// its own the peak resident memory and how far it rose over the memory the run started with
// (the kernel's peak is reset before every run), next to the memory of an idle session. With
// repetitions the summary gives the median rate and the largest rise. --paired=N adds each payload's
// share from N pairs of passes taken in turn, plain then payload (see pairedShare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostile_payloads.h"
#include "support/bare_session.h"
#include "support/rss.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/hostio.h"

namespace {

using benchsupport::median;
using benchsupport::peakRssKb;
using benchsupport::resetPeakRss;
using benchsupport::rssKb;

constexpr size_t kPayloadSize = 1 << 20;

struct Emulation {
  int number;
  const char *name;
};
// One model per family group and the VT models whose recognisers differ.
const Emulation kEmulations[] = {{1, "VT320"},    {3, "VT220"},  {5, "VT100"},   {6, "VT52"},    {7, "ANSI"},
                                 {9, "SCOANSI"},  {31, "VT420"}, {32, "LINUX"},  {10, "WYSE60"}, {33, "WYCOL"},
                                 {12, "PCTERM"},  {13, "TVI950"}, {17, "ADM1"},  {19, "IBM3151"}, {21, "TTY"}};

// --no_paint: the session draws nothing (its output is off), which measures the engine alone,
// as a headless session that paints only at its end would run. A host's "output on" (ESC n of
// TVI950 and WYCOL) turns it on again for the rest of that run.
bool g_noPaint = false;

TESession *session(int emulation) {
  TESession *s = benchsupport::bareSession(emulation);
  if (g_noPaint) s->vid.outputOn = 0;
  return s;
}

// The rates of every repetition of a benchmark; the summary takes their median, so that with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true the plain rate and the
// payload rates come from runs spread over the same stretch of time.
std::map<std::string, std::vector<double>> g_mibs;
std::map<std::string, long> g_peakKb, g_riseKb;

void run(benchmark::State &state, int emulation, const std::string *bytes, std::string key) {
  resetPeakRss();
  const long startKb = rssKb();
  TESession *s = session(emulation);
  for (auto _ : state) {
    benchsupport::displayAll(s, *bytes);
    // Every iteration starts from the same state: a stream left inside a string would make
    // the next one cheaper.
    state.PauseTiming();
    TEReinit(s, s->emulation);
    if (g_noPaint) s->vid.outputOn = 0;  // a reset turns the output on
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
  const long peakKb = peakRssKb();
  g_peakKb[key] = std::max(g_peakKb[key], peakKb);
  g_riseKb[key] = std::max(g_riseKb[key], peakKb - startKb);
  TEDeleteSession(s);
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) g_mibs[r.benchmark_name()].push_back(it->second.value / (1024.0 * 1024.0));
    }
  }
};

// One pass of bytes through a fresh session of the emulation: its time in seconds.
double passSeconds(TESession *s, const std::string &bytes) {
  TEReinit(s, s->emulation);
  if (g_noPaint) s->vid.outputOn = 0;
  const auto start = std::chrono::steady_clock::now();
  benchsupport::displayAll(s, bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The payload's share of the plain rate from passes taken in turn, plain then payload, `rounds`
// times: the median of each pair's ratio. Both passes of a pair meet the machine at the same
// speed, which a rate taken over a stretch of a second or more does not on a machine whose
// speed moves.
double pairedShare(int emulation, const std::string &plain, const std::string &bytes, int rounds) {
  TESession *s = session(emulation);
  std::vector<double> ratios;
  passSeconds(s, plain);  // warm
  passSeconds(s, bytes);
  for (int r = 0; r < rounds; ++r) {
    const double plainSeconds = passSeconds(s, plain);
    const double payloadSeconds = passSeconds(s, bytes);
    ratios.push_back(plainSeconds / payloadSeconds);
  }
  TEDeleteSession(s);
  return median(ratios);
}

}  // namespace

int main(int argc, char **argv) {
  int pairedRounds = 0;
  for (int i = 1; i < argc;) {
    if (std::strcmp(argv[i], "--no_paint") == 0) {
      g_noPaint = true;
    } else if (std::strncmp(argv[i], "--paired=", 9) == 0) {
      pairedRounds = std::max(0, std::atoi(argv[i] + 9));
    } else {
      ++i;
      continue;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  TESession *idle = session(31);
  const long idleKb = rssKb();
  TEDeleteSession(idle);
  static const std::string plain = hostile::plainAscii(kPayloadSize);
  static const std::vector<hostile::Payload> payloads = hostile::all(kPayloadSize);
  for (const Emulation &e : kEmulations) {
    std::string key = std::string(e.name) + "/plain_ascii";
    benchmark::RegisterBenchmark(("Engine/" + key).c_str(), run, e.number, &plain, key)->Unit(benchmark::kMillisecond);
    for (const hostile::Payload &p : payloads) {
      key = std::string(e.name) + "/" + p.name;
      benchmark::RegisterBenchmark(("Engine/" + key).c_str(), run, e.number, &p.bytes, key)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nidle session RSS %ld KB%s\n", idleKb, g_noPaint ? "; painting off" : "");
  std::printf("%-10s %-20s %10s %8s %12s %12s%s\n", "emulation", "payload", "MiB/s", "of plain", "peak RSS KB",
              "rise KB", pairedRounds ? "   paired" : "");
  double worstShare = 1e9, worstRate = 1e9, worstPaired = 1e9;
  long worstRise = 0;
  for (const Emulation &e : kEmulations) {
    auto plainIt = g_mibs.find(std::string("Engine/") + e.name + "/plain_ascii");
    if (plainIt == g_mibs.end()) continue;
    const double plainRate = median(plainIt->second);
    for (const hostile::Payload &p : payloads) {
      std::string key = std::string(e.name) + "/" + p.name;
      auto it = g_mibs.find("Engine/" + key);
      if (it == g_mibs.end()) continue;
      const double rate = median(it->second);
      const double share = rate / plainRate;
      worstShare = std::min(worstShare, share);
      worstRate = std::min(worstRate, rate);
      worstRise = std::max(worstRise, g_riseKb[key]);
      std::printf("%-10s %-20s %10.1f %7.0f%% %12ld %12ld", e.name, p.name, rate, share * 100, g_peakKb[key],
                  g_riseKb[key]);
      if (pairedRounds) {
        const double paired = pairedShare(e.number, plain, p.bytes, pairedRounds);
        worstPaired = std::min(worstPaired, paired);
        std::printf(" %7.0f%%", paired * 100);
      }
      std::printf("\n");
    }
  }
  if (worstRate < 1e9)
    std::printf("slowest payload %.1f MiB/s; lowest share of the plain rate %.0f%%; largest rise in one run %ld KB\n",
                worstRate, worstShare * 100, worstRise);
  if (worstPaired < 1e9)
    std::printf("lowest share of the plain rate in passes taken in turn (%d pairs each): %.0f%%\n", pairedRounds,
                worstPaired * 100);
  benchmark::Shutdown();
  return 0;
}
