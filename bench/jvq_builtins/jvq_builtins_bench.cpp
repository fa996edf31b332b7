// Built-in calls against Lua 5.4 on the same loops (_chr / string.char, _strncmp / string.sub
// compares, _sprintf / string.format), and the latency of a native callback into a script
// (JVQExecute) with 100, 1,000 and 10,000 globals defined.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "util/strings.h"

namespace {

// Finds the cost of a single built-in call by running script loops of kLoop calls in both engines,
// and the cost of entering a script from C++. loopCase builds the engine it is given as a type,
// times its run method and stores nanoseconds per call in g_ns, where main pairs the two sides by
// key. BM_Callback stands apart: it has no Lua twin and reports only through the library.
constexpr int kLoop = 200000;
std::map<std::string, double> g_ns;  // per case and engine: nanoseconds per call

// In cmploop, offset 2 and length 5 pick "cdefg" out of both strings, so the comparison covers the
// full length instead of stopping at an early difference.
const char *kJvq =
    "extern string _chr(value) = builtin(@_chr);\n"
    "extern int _strncmp(string, int, string, int, int) = builtin(@_strncmp);\n"
    "function chrloop(n) { local i; local s; for (i = 0; i < n; i++) s = _chr(65); return 0; }\n"
    "function cmploop(n) { local i; local c = 0; for (i = 0; i < n; i++) if (_strncmp(\"abcdefgh\", 2, \"xycdefgz\", 2, 5) == 0) c++; return c; }\n"
    "function fmtloop(n) { local i; local s; for (i = 0; i < n; i++) s = _sprintf(\"%d-%s\", i, \"x\"); return 0; }\n"
    "function cb() { return 1; }\n";

// Positions 3 to 7, counted from 1 and inclusive, are the same five characters that offset 2 and
// length 5 select in the script version.
const char *kLua =
    "function chrloop(n) local s for i = 1, n do s = string.char(65) end return 0 end\n"
    "function cmploop(n) local c = 0 local a, b = 'abcdefgh', 'xycdefgz' for i = 1, n do if string.sub(a, 3, 7) == string.sub(b, 3, 7) then c = c + 1 end end return c end\n"
    "function fmtloop(n) local s for i = 1, n do s = string.format('%d-%s', i, 'x') end return 0 end\n";

struct Jvq {
  Jvq() {
    SetOutErrorMode(OUTERR_STDERR);
    jvq::JVQInit();
    jvq::InstallCompiler();
    jvq::CompileString(kJvq);
  }
  ~Jvq() { jvq::JVQTerm(); }
  void run(const char *fn, int n) {
    std::string arg = std::to_string(n);
    // The second slot carries the number itself, not a pointer to text, and must not be
    // dereferenced as a string. The "-i" passed to JVQExecute goes with this form.
    const char *argv[] = {fn, reinterpret_cast<const char *>(static_cast<intptr_t>(n))};
    int32_t r = 0;
    jvq::JVQExecute(2, argv, &r, "-i");
  }
};

struct Lua {
  lua_State *L = luaL_newstate();
  Lua() {
    luaL_openlibs(L);
    luaL_dostring(L, kLua);
  }
  ~Lua() { lua_close(L); }
  void run(const char *fn, int n) {
    lua_getglobal(L, fn);
    lua_pushinteger(L, n);
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
};

// E needs a default constructor and run(name, count). The engine is built once, before the clock
// starts.
template <typename E>
void loopCase(benchmark::State &st, const char *fn, const std::string &key) {
  E e;
  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    e.run(fn, kLoop);
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  // A pass of 20 ms is 20,000,000 ns, or 100 ns per call. The loop's own overhead is included on
  // both sides.
  g_ns[key] = total / static_cast<double>(st.iterations()) / kLoop;
  st.counters["ns_per_call"] = g_ns[key];
}

void BM_ChrJvq(benchmark::State &st) { loopCase<Jvq>(st, "chrloop", "chr jvq"); }
void BM_ChrLua(benchmark::State &st) { loopCase<Lua>(st, "chrloop", "chr lua"); }
void BM_CmpJvq(benchmark::State &st) { loopCase<Jvq>(st, "cmploop", "strncmp jvq"); }
void BM_CmpLua(benchmark::State &st) { loopCase<Lua>(st, "cmploop", "strncmp lua"); }
void BM_FmtJvq(benchmark::State &st) { loopCase<Jvq>(st, "fmtloop", "sprintf jvq"); }
void BM_FmtLua(benchmark::State &st) { loopCase<Lua>(st, "fmtloop", "sprintf lua"); }

void BM_Callback(benchmark::State &st) {
  Jvq e;
  std::string defs;
  // Two globals would give "var g0 = 0;" and "var g1 = 1;". They join the functions the
  // constructor has already compiled, cb among them.
  for (int64_t i = 0; i < st.range(0); ++i) defs += "var g" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  jvq::CompileString(defs.c_str());
  const char *argv[] = {"cb"};
  int32_t r = 0;
  // cb only returns 1, so the time is nearly all spent getting into the script and back.
  for (auto _ : st) benchmark::DoNotOptimize(jvq::JVQExecute(1, argv, &r, nullptr));
}

BENCHMARK(BM_ChrJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChrLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmpJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmpLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmtJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmtLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callback)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-10s %12s %12s %8s\n", "built-in", "jvq ns", "lua ns", "jvq/lua");
  for (const char *c : {"chr", "strncmp", "sprintf"}) {
    auto j = g_ns.find(std::string(c) + " jvq"), l = g_ns.find(std::string(c) + " lua");
    if (j == g_ns.end() || l == g_ns.end()) continue;
    std::printf("%-10s %12.1f %12.1f %8.2f\n", c, j->second, l->second, j->second / l->second);
  }
  return 0;
}
