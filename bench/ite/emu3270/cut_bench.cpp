// IND$FILE CUT coding: encoding a file into upload frames and decoding download data, in MB/s
// of file bytes and frames/s. A transfer should be limited by the host's frames, not by coding.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ite/emu3270/indfile/cutcode.h"

namespace {

using namespace emu3270::indfile;

std::vector<uint8_t> Sample(size_t n, bool text) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  const char *words = "The quick brown fox jumps over the lazy dog 0123456789.\r\n";
  for (size_t i = 0; i < n; ++i) v[i] = text ? static_cast<uint8_t>(words[i % 57]) : static_cast<uint8_t>(rng());
  return v;
}

void BM_CutEncodeFrames(benchmark::State &state) {
  const auto file = Sample(1 << 20, state.range(0) != 0);
  size_t frames = 0;
  for (auto _ : state) {
    CutEncoder enc;
    size_t pos = 0;
    for (;;) {
      UploadFrame f = BuildDataFrame(static_cast<int>(frames & 63), 5, enc, [&](uint8_t *b) {
        if (pos == file.size()) return false;
        *b = file[pos++];
        return true;
      });
      ++frames;
      benchmark::DoNotOptimize(f.bytes.data());
      if (f.endOfFile) break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutEncodeFrames)->Arg(0)->Arg(1)->ArgNames({"text"});

void BM_CutDecode(benchmark::State &state) {
  const auto file = Sample(1 << 20, state.range(0) != 0);
  CutEncoder enc;
  std::vector<uint8_t> coded;
  for (uint8_t b : file) enc.Byte(b, coded);
  size_t sink = 0, frames = 0;
  for (auto _ : state) {
    CutDecoder dec([&](const uint8_t *, size_t n) {
      sink += n;
      return true;
    });
    // Frames of 1,280 coded bytes, as a host sends them.
    for (size_t at = 0; at < coded.size(); at += kFrameDataMax, ++frames)
      dec.Data(coded.data() + at, std::min(kFrameDataMax, coded.size() - at));
    dec.Flush();
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutDecode)->Arg(0)->Arg(1)->ArgNames({"text"});

}  // namespace

BENCHMARK_MAIN();
