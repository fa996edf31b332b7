// The VT engine (parser, dispatch and screen store, no window) next to libvterm with its screen
// layer, fed the same corpora. The summary after the run gives MiB/s of both and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <vterm.h>
}

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/vtops.h"
#include "vt_corpus.h"

namespace {

constexpr int kEmulationVT420 = 31;
// Both terminals get the bytes in reads of this size, as a pseudo-terminal or socket delivers
// them (libvterm also fails on single writes of some megabytes).
constexpr size_t kChunk = 4096;

struct Corpus {
  const char *name;
  std::string (*make)();
};
const Corpus kCorpora[] = {{"plain_ascii", vtbench::plainAscii},
                           {"sgr_heavy", vtbench::sgrHeavy},
                           {"cursor_redraw", vtbench::cursorRedraw},
                           {"utf8_cjk", vtbench::utf8Cjk},
                           {"real_programs", vtbench::realPrograms}};

void engine(benchmark::State &state, const Corpus &c) {
  const std::string bytes = c.make();
  if (bytes.empty()) {
    state.SkipWithError("the corpus cannot be read");
    return;
  }
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->vid.MBMode = 1;  // UTF-8
  s->emulationWanted = kEmulationVT420;
  TEStartEmulation(s);
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  for (auto _ : state)
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      vtinputblock(s, b + at, std::min(kChunk, bytes.size() - at));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  TEDeleteSession(s);
}

// The path the control's data road takes: every read handed over whole (TEDisplayBlock), or, as
// the road did before, one call per byte (TEDisplayChar).
void road(benchmark::State &state, const Corpus &c, bool perByte) {
  const std::string bytes = c.make();
  if (bytes.empty()) {
    state.SkipWithError("the corpus cannot be read");
    return;
  }
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->vid.MBMode = 1;  // UTF-8
  s->emulationWanted = kEmulationVT420;
  TEStartEmulation(s);
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  for (auto _ : state)
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, bytes.size() - at);
      if (perByte)
        for (size_t i = 0; i < n; ++i) TEDisplayChar(s, b[at + i]);
      else
        for (size_t i = 0; i < n;) i += TEDisplayBlock(s, b + at + i, n - i);
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  TEDeleteSession(s);
}

void libvterm(benchmark::State &state, const Corpus &c) {
  const std::string bytes = c.make();
  if (bytes.empty()) {
    state.SkipWithError("the corpus cannot be read");
    return;
  }
  VTerm *vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state)
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      vterm_input_write(vt, bytes.data() + at, std::min(kChunk, bytes.size() - at));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  vterm_free(vt);
}

// Console output as usual, and the throughput of every run kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> mibs;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) mibs[r.benchmark_name()] = it->second.value / (1024.0 * 1024.0);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  for (const Corpus &c : kCorpora) {
    benchmark::RegisterBenchmark((std::string("Engine/") + c.name).c_str(), engine, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Road/") + c.name).c_str(), road, c, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("PerByte/") + c.name).c_str(), road, c, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Libvterm/") + c.name).c_str(), libvterm, c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-16s %13s %13s %13s %14s %7s %7s %7s\n", "corpus", "engine MiB/s", "road MiB/s", "byte MiB/s",
              "libvterm MiB/s", "engine", "road", "byte");
  // With --benchmark_repetitions the medians are compared.
  auto mibs = [&reporter](const std::string &name) {
    auto it = reporter.mibs.find(name + "_median");
    return it != reporter.mibs.end() ? it->second : reporter.mibs[name];
  };
  for (const Corpus &c : kCorpora) {
    const double e = mibs(std::string("Engine/") + c.name);
    const double r = mibs(std::string("Road/") + c.name);
    const double b = mibs(std::string("PerByte/") + c.name);
    const double v = mibs(std::string("Libvterm/") + c.name);
    // The last three columns: each path against libvterm.
    if (e > 0 && v > 0)
      std::printf("%-16s %13.1f %13.1f %13.1f %14.1f %6.2fx %6.2fx %6.2fx\n", c.name, e, r, b, v, e / v, r / v, b / v);
  }
  const double p = mibs("BM_ParserPlainAscii");
  if (p > 0) std::printf("parser alone, plain ASCII: %.1f MiB/s\n", p);
  benchmark::Shutdown();
  return 0;
}
