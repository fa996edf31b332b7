// The script engine against Lua 5.4 on the same programs: recursive fib, an integer loop, and a
// string churn over live sets of 1, 10 and 100 MB (with the collector's pause times).
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "exe/JVQRun/engine/engine.h"
#include "jvq_asm.h"
#include "util/strings.h"

using namespace jvq;
using namespace jvqtest;

namespace {

std::map<std::string, double> g_seconds;  // per program and engine: seconds per iteration

void record(benchmark::State &st, const std::string &key, double seconds) {
  g_seconds[key] = seconds / static_cast<double>(st.iterations());
}

struct Engine {
  Engine() {
    SetOutErrorMode(OUTERR_STDERR);
    JVQInit();
    DefineFunction("fib",
                   "AREF 0; PUSH; NUM8 2; LT; BRF rec; AREF 0; RETURN; "
                   "rec: REF 3; PUSH; PUSHNIL; AREF 0; PUSH; NUM8 1; SUB; CALL 2; PUSH; "
                   "REF 3; PUSH; PUSHNIL; AREF 0; PUSH; NUM8 2; SUB; CALL 2; ADD; RETURN",
                   {GlobalSym("fib")});
    DefineFunction("fib25", "REF 3; PUSH; PUSHNIL; NUM8 25; CALL 2; RETURN", {GlobalSym("fib")});
    DefineFunction("loop",
                   "TSPACE 1; NUM8 0; TSET 0; top: TREF 0; PUSH; NUM32 10000000; LT; BRF out; "
                   "TREF 0; INC; TSET 0; BR top; out: TREF 0; RETURN");
    // churn(): for i in 0 .. iters-1: v[i % n] = s1 + s2
    DefineFunction("churn",
                   "TSPACE 1; NUM8 0; TSET 0; top: TREF 0; PUSH; REF 5; LT; BRF out; "
                   "REF 3; PUSH; TREF 0; PUSH; REF 4; REM; PUSH; LIT 6; PUSH; LIT 7; ADD; VSET; "
                   "TREF 0; INC; TSET 0; BR top; out: NIL; RETURN",
                   {GlobalSym("v"), GlobalSym("n"), GlobalSym("iters"), Str(std::string(50, 'a')),
                    Str(std::string(50, 'b'))});
  }
  ~Engine() { JVQTerm(); }
  int32_t run(const char *name) {
    const char *argv[] = {name};
    int32_t r = 0;
    JVQExecute(1, argv, &r, nullptr);
    return r;
  }
};

struct Lua {
  lua_State *L = luaL_newstate();
  Lua() {
    luaL_openlibs(L);
    luaL_dostring(L,
                  "function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end\n"
                  "function loop() local i = 0 while i < 10000000 do i = i + 1 end return i end\n"
                  "s1 = string.rep('a', 50) s2 = string.rep('b', 50)\n"
                  "function setup(n) v = {} for i = 1, n do v[i] = s1 .. i end end\n"
                  "function churn(n, iters) local v, a, b = v, s1, s2 for i = 0, iters - 1 do v[i % n + 1] = a .. b end end\n");
  }
  ~Lua() { lua_close(L); }
  lua_Integer call(const char *fn, std::initializer_list<lua_Integer> args) {
    lua_getglobal(L, fn);
    for (lua_Integer a : args) lua_pushinteger(L, a);
    lua_call(L, static_cast<int>(args.size()), 1);
    lua_Integer r = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return r;
  }
};

template <typename F>
double timed(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FibJvq(benchmark::State &st) {
  Engine e;
  double total = 0;
  for (auto _ : st) total += timed([&] { benchmark::DoNotOptimize(e.run("fib25")); });
  record(st, "fib25 jvq", total);
}
void BM_FibLua(benchmark::State &st) {
  Lua l;
  double total = 0;
  for (auto _ : st) total += timed([&] { benchmark::DoNotOptimize(l.call("fib", {25})); });
  record(st, "fib25 lua", total);
}
void BM_LoopJvq(benchmark::State &st) {
  Engine e;
  double total = 0;
  for (auto _ : st) total += timed([&] { benchmark::DoNotOptimize(e.run("loop")); });
  record(st, "loop1e7 jvq", total);
}
void BM_LoopLua(benchmark::State &st) {
  Lua l;
  double total = 0;
  for (auto _ : st) total += timed([&] { benchmark::DoNotOptimize(l.call("loop", {})); });
  record(st, "loop1e7 lua", total);
}

constexpr int32_t kChurnIters = 2000000;
// Cells of about 120 heap bytes each (a 100-byte string record and its vector cell).
int32_t cellsFor(int64_t mb) { return static_cast<int32_t>(mb * 1024 * 1024 / 124); }

void BM_ChurnJvq(benchmark::State &st) {
  Engine e;
  int32_t n = cellsFor(st.range(0));
  {
    GcRoot v(NewVector(static_cast<uint32_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
      JVQValue s = NewString(100);
      *VecCell(v.v, static_cast<uint32_t>(i)) = s;
    }
    DefineGlobal("v", v.v, SYM_DATA);
  }
  DefineGlobal("n", JVQValue::number(n), SYM_DATA);
  DefineGlobal("iters", JVQValue::number(kChurnIters), SYM_DATA);
  std::vector<double> pauses;
  RecordPauses(&pauses);
  double total = 0;
  for (auto _ : st) total += timed([&] { e.run("churn"); });
  RecordPauses(nullptr);
  std::sort(pauses.begin(), pauses.end());
  double p99 = pauses.empty() ? 0 : pauses[std::min(pauses.size() - 1, pauses.size() * 99 / 100)];
  st.counters["p99_pause_ms"] = p99;
  st.counters["max_pause_ms"] = pauses.empty() ? 0 : pauses.back();
  st.counters["collections"] = static_cast<double>(pauses.size());
  record(st, "churn" + std::to_string(st.range(0)) + "MB jvq", total);
}
void BM_ChurnLua(benchmark::State &st) {
  Lua l;
  lua_Integer n = cellsFor(st.range(0));
  l.call("setup", {n});
  double total = 0;
  for (auto _ : st) total += timed([&] { l.call("churn", {n, kChurnIters}); });
  record(st, "churn" + std::to_string(st.range(0)) + "MB lua", total);
}

BENCHMARK(BM_FibJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FibLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChurnJvq)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChurnLua)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-14s %12s %12s %8s\n", "program", "jvq ms", "lua ms", "jvq/lua");
  for (const char *p : {"fib25", "loop1e7", "churn1MB", "churn10MB", "churn100MB"}) {
    auto j = g_seconds.find(std::string(p) + " jvq"), l = g_seconds.find(std::string(p) + " lua");
    if (j == g_seconds.end() || l == g_seconds.end()) continue;
    std::printf("%-14s %12.2f %12.2f %8.2f\n", p, j->second * 1e3, l->second * 1e3, j->second / l->second);
  }
  return 0;
}
