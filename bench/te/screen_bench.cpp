// Host bytes into the in-memory screen (no window): plain text that scrolls on every line, and
// text that changes attributes every few characters.
#include <benchmark/benchmark.h>

#include <string>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/vtops.h"

namespace {

// Each benchmark builds its bytes once, then times feeding them one at a time to a single VT100
// session, whose screen and cursor carry over between iterations.
TESession *vtSession() {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->emulationWanted = 5;  // VT100
  TEStartEmulation(s);
  return s;
}

void feed(TESession *s, const std::string &bytes) {
  for (unsigned char c : bytes) TEDisplayChar(s, c);
}

void BM_ScrollingPlainText(benchmark::State &state) {
  TESession *s = vtSession();
  // One short of 80 columns, so the line feed, not a wrap, moves to the next row.
  std::string line(79, 'x');
  line += "\r\n";
  std::string block;
  for (int i = 0; i < 100; ++i) block += line;
  feed(s, "\x1b[24;1H");
  for (auto _ : state) feed(s, block);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
  TEDeleteSession(s);
}
BENCHMARK(BM_ScrollingPlainText);

void BM_AttributeHeavyText(benchmark::State &state) {
  TESession *s = vtSession();
  std::string block;
  // Entries without a leading 0 add to what is set: the third shows reverse on top of underline.
  const char *sgr[] = {"\x1b[1m", "\x1b[0;4m", "\x1b[7m", "\x1b[0;5m", "\x1b[0m"};
  for (int r = 0; r < 24; ++r) {
    // Rows count from 1; each pass overwrites the same rows, 64 cells wide, without scrolling.
    block += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < 16; ++c) {
      block += sgr[c % 5];
      block += "abcd";
    }
  }
  for (auto _ : state) feed(s, block);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
  TEDeleteSession(s);
}
BENCHMARK(BM_AttributeHeavyText);

}  // namespace

BENCHMARK_MAIN();
