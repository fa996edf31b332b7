// Match passes on a 27x132 host screen with 1, 10 and 50 screens of five expressions each (none
// matching, so every screen is evaluated), with and without keepMatches; the yardstick is the same
// expressions searched directly over the same UTF-16 text. Also: parsing a 1 MB configuration and
// expanding a hook's arguments.
#include <benchmark/benchmark.h>
#include <oniguruma.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "te/tecontrol/rewrite/screens.h"

// Every allocation of the process is counted (glibc lets the program interpose malloc; operator
// new and the regular-expression library come through it too).
extern "C" {
// Replaces the process's malloc, calloc and realloc with counting wrappers, then times the
// matching of generated configurations against a generated screen. The match benchmarks read the
// shared counter before and after their timing loop and divide the difference by the iterations. A
// fixture supplies the same screen text to the engine and to the direct searches, and one pattern
// table feeds both, so their times can be set side by side. Parsing and argument expansion are
// timed on their own inputs.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}
namespace {
// Constant-initialized, so it is ready for allocations made before main by other static
// initializers. It counts calls and never goes down, as free is not wrapped.
std::atomic<long> g_allocations{0};
}
extern "C" void *malloc(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // Forwards to glibc's own entry point; calling malloc here would recurse without end.
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {
const char *const kPatterns[5] = {"ERROR\\d+", "^Menu\\s+\\w+$", "[A-Z]{5}-\\d{3}", "(?i)logout", "Z{3,}"};

// The context points at the host member of the same object, so a copied Screen would still refer
// to the original's text.
struct Screen {
  Screen() {
    host.cols = 132, host.rows = 27;
    std::mt19937 rng(3);
    host.chars.resize(132 * 27);
    // About one cell in five is a space, the others lowercase letters. The fixed seed gives every
    // benchmark the same text.
    for (auto &c : host.chars) c = static_cast<uint16_t>((rng() % 5) ? 'a' + rng() % 26 : ' ');
    ctx.kind = 1;
    ctx.hostScreen = &host;
  }
  AppHostScreen host;
  AppRewriteContext ctx;
};

std::string document(int screens, bool keep) {
  std::string d = "{\"screens\": [";
  for (int s = 0; s < screens; ++s) {
    if (s) d += ",";
    d += "{\"description\": \"s" + std::to_string(s) + "\", \"matches\": [";
    for (int m = 0; m < 5; ++m) {
      if (m) d += ",";
      std::string p = kPatterns[m];
      std::string esc;
      // A backslash must be doubled to survive JSON parsing: \d+ is written as \\d+. Quotes are
      // not escaped, so a pattern in the table must not contain one.
      for (char c : p) esc += c == '\\' ? "\\\\" : std::string(1, c);
      d += "{\"regex\": \"" + esc + "\", \"location\": [1, 1]" + (keep ? ", \"keepMatches\": true" : "") + "}";
    }
    d += "]}";
  }
  return d + "]}";
}

void BM_MatchPass(benchmark::State &state) {
  Screen scr;
  ZelJSValue doc;
  doc.parseText(document(static_cast<int>(state.range(0)), state.range(1) != 0).c_str());
  scr.ctx.screens = new ZelScreens(doc);
  // Read after the configuration is parsed and built, so that setup stays out of the allocations
  // per pass.
  long before = g_allocations.load();
  for (auto _ : state) app_screen_process(&scr.ctx, 1, 1);
  state.counters["passes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/pass"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  app_screen_free_config(&scr.ctx);
}
BENCHMARK(BM_MatchPass)->ArgsProduct({{1, 10, 50}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Without a configuration a host batch costs nothing.
void BM_NoConfiguration(benchmark::State &state) {
  Screen scr;
  long before = g_allocations.load();
  for (auto _ : state) app_screen_process(&scr.ctx, 1, 1);
  state.counters["allocs/pass"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NoConfiguration)->Unit(benchmark::kNanosecond);

void BM_DirectSearches(benchmark::State &state) {
  Screen scr;
  std::vector<uint16_t> text;
  for (int r = 0; r < 27; ++r) {
    // Rows are copied from last to first: r = 0 starts at cell 26 * 132 = 3432, r = 26 at cell 0.
    for (int c = 0; c < 132; ++c) text.push_back(scr.host.chars[static_cast<size_t>((26 - r) * 132 + c)]);
    // The newline lets ^ and $ match at row borders; the text becomes 27 * 133 = 3591 units.
    text.push_back('\n');
  }
  std::vector<OnigRegex> res;
  int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n * 5; ++i) {
    std::u16string p = zelUtf16(kPatterns[i % 5]);
    OnigRegex re;
    OnigErrorInfo info;
    // The leading 5 is the number of fields that follow it.
    OnigCompileInfo ci{5, ONIG_ENCODING_UTF16_LE, ONIG_ENCODING_UTF16_LE, ONIG_SYNTAX_DEFAULT, ONIG_OPTION_NONE,
                       ONIGENC_CASE_FOLD_DEFAULT};
    const auto *b = reinterpret_cast<const OnigUChar *>(p.data());
    // Oniguruma takes byte pointers, so the end is two bytes per UTF-16 unit past the start.
    onig_new_deluxe(&re, b, b + p.size() * 2, &ci, &info);
    res.push_back(re);
  }
  const auto *s = reinterpret_cast<const OnigUChar *>(text.data());
  const auto *e = s + text.size() * 2;
  OnigRegion *region = onig_region_new();
  for (auto _ : state)
    for (OnigRegex re : res) benchmark::DoNotOptimize(onig_search(re, s, e, s, e, region, ONIG_OPTION_NONE));
  // The 1 frees the region structure itself along with its arrays.
  onig_region_free(region, 1);
  for (OnigRegex re : res) onig_free(re);
}
BENCHMARK(BM_DirectSearches)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ParseConfiguration1MB(benchmark::State &state) {
  std::string doc = document(1, true);
  std::string big = "{\"screens\": [";
  // Cuts out the bare screen object: 13 characters of {"screens": [ in front and 2 of ]} behind,
  // 15 in all. Copies are joined by commas until the text reaches 1048576 bytes.
  for (int i = 0; big.size() < (1u << 20); ++i) big += (i ? "," : "") + doc.substr(13, doc.size() - 15);
  big += "]}";
  for (auto _ : state) {
    json_value *v = json_parse_bytes(big.data(), big.size());
    benchmark::DoNotOptimize(v);
    state.PauseTiming();  // freeing the tree is not parsing
    json_release(v);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big.size()));
}
BENCHMARK(BM_ParseConfiguration1MB)->Unit(benchmark::kMillisecond);

void BM_ExpandArgument(benchmark::State &state) {
  ZelJSValue hook;
  // In this raw string \\n reaches the JSON parser as an escaped backslash and an n, so the value
  // holds those two characters, not a line break.
  hook.parseText(R"({"proc": "P", "args": {"user": "$+{user}", "list": ["a", "b <x> c", {"regex": "^x"}],
                     "nested": {"text": "line\\n$&", "n": 5}}})");
  ZelHook h(hook, ZelJSValue());
  ZelJSValue vars;
  vars.parseText(R"({"": {"matchedString": "all"}, "user": {"matchedString": "ann"}})");
  AppRewriteContext ctx;
  for (auto _ : state) benchmark::DoNotOptimize(h.expandArgument(&ctx, vars));
}
BENCHMARK(BM_ExpandArgument)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
