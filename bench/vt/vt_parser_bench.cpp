// The recogniser alone: bytes per second through the VT state machine into a sink that only
// counts, so the figure is the cost of recognition.
#include <benchmark/benchmark.h>

#include "te/tecontrol/engine/vtparser.h"
#include "vt_corpus.h"

namespace {

class CountingSink : public VtSink {
 public:
  size_t printed = 0, units = 0;
  void vtPrint(const uint8_t *, size_t n) override { printed += n; }
  void vtExecute(uint8_t) override { ++units; }
  void vtCsi(uint8_t, std::string_view) override { ++units; }
};

void parse(benchmark::State &state, const std::string &corpus) {
  CountingSink sink;
  VtParser parser(sink);
  for (auto _ : state) {
    parser.feed(corpus);
    benchmark::DoNotOptimize(sink.printed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

void BM_ParserPlainAscii(benchmark::State &s) { parse(s, vtbench::plainAscii()); }
void BM_ParserSgrHeavy(benchmark::State &s) { parse(s, vtbench::sgrHeavy()); }
void BM_ParserCursorRedraw(benchmark::State &s) { parse(s, vtbench::cursorRedraw()); }
BENCHMARK(BM_ParserPlainAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserSgrHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserCursorRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
