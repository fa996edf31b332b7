// The script engine against Lua 5.4 on the same programs, both compiled from source in this run:
// recursive fib, an integer loop, nested loops over a vector, property lists of 10, 100 and 1000
// keys, method calls, string building, and a string churn over live sets of 1, 10 and 100 MB (with
// the collector's pause times). Then the compiler: lines per second on generated sources of 10k
// and 100k lines (globals, literals, macros and include files) against Lua's load of the same
// program. The table at the end prints every ratio.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/util.h"
#include "util/strings.h"

using namespace jvq;

namespace {

// Runs the same programs on both engines and keeps seconds per iteration here, under the program
// name followed by " jvq" or " lua". Engine and Lua start an interpreter and compile their program
// text when constructed, so the runtime benchmarks time execution alone; the compile benchmarks
// time only the compiling or loading step. After the benchmarks have run, main joins the two sides
// by key and prints the ratios. A key that is spelled differently from the list in main drops out
// of the table without a message.
std::map<std::string, double> g_seconds;  // per program and engine: seconds per iteration

// The library may call a benchmark several times with growing iteration counts. A later call
// overwrites the entry, so the table shows the last run.
void record(benchmark::State &st, const std::string &key, double seconds) {
  g_seconds[key] = seconds / static_cast<double>(st.iterations());
}

// Measures one call on the steady clock, which wall-clock adjustments don't disturb. Callers add
// up the results, which lets them leave setup inside the loop out of the total.
template <typename F>
double timed(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A vector literal of n numbers 0 .. n-1 (the literal form holds at most 255).
std::string vectorLiteral(int n) {
  std::string s = "[";
  // The first number gets no separator, and multiples of 20 start a new line: n = 3 gives [0,1,2],
  // and 20 is preceded by a comma and a newline.
  for (int i = 0; i < n; ++i) s += (i ? (i % 20 ? "," : ",\n") : "") + std::to_string(i);
  return s + "]";
}

// props<N>(): set and read N properties of one object, 1000 / N * 10 rounds (the same number of
// accesses whatever N).
std::string propsJvq(int n) {
  std::string s = "function props" + std::to_string(n) + "() {\n local o = {}, r, t = 0;\n";
  // For 10 keys this gives 1000 rounds of 10 writes and 10 reads; for 1000 keys, 10 rounds of 1000
  // each. Both make 10,000 writes and 10,000 reads.
  s += " for (r = 0; r < " + std::to_string(10000 / n) + "; ++r) {\n";
  for (int k = 0; k < n; ++k) s += "  o.k" + std::to_string(k) + " = r;\n";
  for (int k = 0; k < n; ++k) s += "  t = t + o.k" + std::to_string(k) + ";\n";
  return s + " }\n return t;\n}\n";
}
std::string propsLua(int n) {
  std::string s = "function props" + std::to_string(n) + "()\n local o, t = {}, 0\n";
  // Lua's for includes its upper limit, hence the minus one: 10 keys run r = 0 to 999, which is
  // 1000 rounds.
  s += " for r = 0, " + std::to_string(10000 / n - 1) + " do\n";
  for (int k = 0; k < n; ++k) s += "  o.k" + std::to_string(k) + " = r\n";
  for (int k = 0; k < n; ++k) s += "  t = t + o.k" + std::to_string(k) + "\n";
  return s + " end\n return t\nend\n";
}

constexpr int kBuildPieces = 20000;

// Keep these in step with programsLua, since the ratios assume equal work. In nested the sum
// reaches about 2.67e11, beyond 32 bits, so both versions return only the low 16 bits, which agree
// whether or not an engine wraps. The variables used by churn are only declared here; BM_ChurnJvq
// fills them from C++.
std::string programsJvq() {
  return "function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
         "function fib25() { return fib(25); }\n"
         "function loop() { local i = 0; while (i < 10000000) ++i; return i; }\n"
         // 2000 passes over a vector of 200: every element read and written back.
         "function nested() {\n local v = " + vectorLiteral(200) + ", i, j, t = 0;\n"
         " for (i = 0; i < 2000; ++i)\n  for (j = 0; j < 200; ++j) { v[j] = v[j] + i; t = t + v[j]; }\n"
         " return t & 65535;\n}\n" +
         propsJvq(10) + propsJvq(100) + propsJvq(1000) +
         "class Counter { n; Counter(); bump(); };\n"
         "function Counter::Counter() { n = 0; }\n"
         "function Counter::bump() { n = n + 1; return n; }\n"
         "function methods() { local c = new Counter(), i, r; for (i = 0; i < 1000000; ++i) r = c.bump(); "
         "return r; }\n"
         "function build() { local s = \"\", i; for (i = 0; i < " + std::to_string(kBuildPieces) +
         "; ++i) s = s + \"ab\"; return _sizeof(s); }\n"
         // churn(): for i in 0 .. iters-1: v[i % n] = s1 + s2
         "var v, n, iters, s1, s2;\n"
         "function churn() { local i; for (i = 0; i < iters; ++i) v[i % n] = s1 + s2; }\n";
}

// Vectors start at index 1 here but hold the same values, so nested starts from 0 to 199 on both
// sides. setup and concat have no script twin above: their counterparts are the C++ code in
// BM_ChurnJvq and BM_StdmemJvq.
std::string programsLua() {
  return "function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end\n"
         "function fib25() return fib(25) end\n"
         "function loop() local i = 0 while i < 10000000 do i = i + 1 end return i end\n"
         "function nested()\n local v, t = {}, 0\n for j = 1, 200 do v[j] = j - 1 end\n"
         " for i = 0, 1999 do\n  for j = 1, 200 do v[j] = v[j] + i t = t + v[j] end\n end\n"
         " return t & 65535\nend\n" +
         propsLua(10) + propsLua(100) + propsLua(1000) +
         "local Counter = {} Counter.__index = Counter\n"
         "function Counter.new() return setmetatable({n = 0}, Counter) end\n"
         "function Counter:bump() self.n = self.n + 1 return self.n end\n"
         "function methods() local c, r = Counter.new() for i = 1, 1000000 do r = c:bump() end return r end\n"
         "function build() local s = '' for i = 1, " + std::to_string(kBuildPieces) +
         " do s = s .. 'ab' end return #s end\n"
         "s1 = string.rep('a', 50) s2 = string.rep('b', 50)\n"
         "function setup(n) v = {} for i = 1, n do v[i] = s1 .. i end end\n"
         "function churn(n, iters) local v, a, b = v, s1, s2 for i = 0, iters - 1 do v[i % n + 1] = a .. b end "
         "end\n"
         "function concat(k) local t = {} for i = 1, k do t[i] = 'ab' end return #table.concat(t) end\n";
}

// JVQInit and JVQTerm take no handle, so the engine is process-wide state and only one Engine
// should be alive at a time. A program that fails to compile aborts the run, because the figures
// would then mean nothing.
struct Engine {
  Engine() {
    SetOutErrorMode(OUTERR_STDERR);
    JVQInit();
    std::string src = programsJvq();
    if (CompileString(src.c_str()) != 1) {
      std::fprintf(stderr, "the benchmark programs did not compile\n");
      std::abort();
    }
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
    std::string src = programsLua();
    if (luaL_dostring(L, src.c_str()) != 0) {
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      std::abort();
    }
  }
  ~Lua() { lua_close(L); }
  // The function goes on the stack first, then its arguments in order; lua_call consumes them and
  // leaves exactly one result. Popping that result keeps the stack level over many iterations. A
  // function that returns nothing, such as churn, yields nil, which reads as 0.
  lua_Integer call(const char *fn, std::initializer_list<lua_Integer> args = {}) {
    lua_getglobal(L, fn);
    for (lua_Integer a : args) lua_pushinteger(L, a);
    lua_call(L, static_cast<int>(args.size()), 1);
    lua_Integer r = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return r;
  }
};

// One benchmark pair per program that both sides run with no arguments.
void BM_Jvq(benchmark::State &st, const char *program) {
  Engine e;
  double total = 0;
  int32_t r = 0;
  for (auto _ : st) total += timed([&] { r = e.run(program); });
  // Shown next to the timing, so that differing answers from the two engines can be noticed.
  st.counters["result"] = r;
  record(st, std::string(program) + " jvq", total);
}
void BM_Lua(benchmark::State &st, const char *program) {
  Lua l;
  double total = 0;
  lua_Integer r = 0;
  for (auto _ : st) total += timed([&] { r = l.call(program); });
  st.counters["result"] = static_cast<double>(r);
  record(st, std::string(program) + " lua", total);
}

// The name serves as benchmark label, function to call and key prefix: PROGRAM(fib25) calls fib25
// on both sides and fills "fib25 jvq" and "fib25 lua". It must therefore be a function without
// arguments in both program texts.
#define PROGRAM(name)                                                          \
  BENCHMARK_CAPTURE(BM_Jvq, name, #name)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(BM_Lua, name, #name)->Unit(benchmark::kMillisecond)

PROGRAM(fib25);
PROGRAM(loop);
PROGRAM(nested);
PROGRAM(props10);
PROGRAM(props100);
PROGRAM(props1000);
PROGRAM(methods);
PROGRAM(build);

// Text built piece by piece in a memory stream ("stdmem"), against Lua's table.concat.
constexpr int kConcatPieces = 1000000;
// The pieces are written from C++, so no script code is interpreted here. Opening and deleting the
// stream fall inside the timed part, just as the Lua side builds a new table in each pass.
void BM_StdmemJvq(benchmark::State &st) {
  Engine e;
  double total = 0;
  for (auto _ : st) {
    total += timed([&] {
      Stream *s = OpenMemStream(nullptr, 0, "w");
      for (int i = 0; i < kConcatPieces; ++i) s->puts("ab");
      benchmark::DoNotOptimize(s->buffer());
      delete s;
    });
  }
  record(st, "concat jvq", total);
}
void BM_ConcatLua(benchmark::State &st) {
  Lua l;
  double total = 0;
  for (auto _ : st) total += timed([&] { benchmark::DoNotOptimize(l.call("concat", {kConcatPieces})); });
  record(st, "concat lua", total);
}
BENCHMARK(BM_StdmemJvq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcatLua)->Unit(benchmark::kMillisecond);

// At 1 MB there are 8456 cells, so one pass replaces each about 236 times. At 100 MB there are
// 845,625, each replaced two or three times, and far more data stays live for the collector.
constexpr int32_t kChurnIters = 2000000;
// Cells of about 120 heap bytes each (a 100-byte string record and its vector cell).
int32_t cellsFor(int64_t mb) { return static_cast<int32_t>(mb * 1024 * 1024 / 124); }

// Writes straight into the symbol's record, so the name must already be declared by the compiled
// programs.
void setGlobal(const char *name, JVQValue v) {
  JVQValue s = DictFind(g_roots.sym, name);
  Rec<SymbolRec>(s)->value = v;
}

void BM_ChurnJvq(benchmark::State &st) {
  Engine e;
  int32_t n = cellsFor(st.range(0));
  {
    // The root keeps the vector reachable while the loop allocates strings, since an allocation
    // may start a collection. Once setGlobal has stored it, the global variable does that job and
    // the roots may end with this block.
    GcRoot v(NewVector(static_cast<uint32_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
      // Allocated in a statement of its own, so that no cell address is held across a possible
      // collection.
      JVQValue s = NewString(100);
      *VecCell(v.v, static_cast<uint32_t>(i)) = s;
    }
    setGlobal("v", v.v);
    GcRoot a(NewStringOf(std::string(50, 'a')));
    setGlobal("s1", a.v);
    GcRoot b(NewStringOf(std::string(50, 'b')));
    setGlobal("s2", b.v);
  }
  setGlobal("n", JVQValue::number(n));
  setGlobal("iters", JVQValue::number(kChurnIters));
  std::vector<double> pauses;
  // Switched on only now, so collections caused by filling the vector don't count as pauses of the
  // churn.
  RecordPauses(&pauses);
  double total = 0;
  for (auto _ : st) total += timed([&] { e.run("churn"); });
  // Must come before pauses is sorted and goes out of scope, because the engine holds a pointer to
  // it.
  RecordPauses(nullptr);
  std::sort(pauses.begin(), pauses.end());
  // With up to 100 pauses the index is the last one, so this equals the maximum; 250 pauses give
  // index 247. No pauses at all give 0.
  double p99 = pauses.empty() ? 0 : pauses[std::min(pauses.size() - 1, pauses.size() * 99 / 100)];
  st.counters["p99_pause_ms"] = p99;
  st.counters["max_pause_ms"] = pauses.empty() ? 0 : pauses.back();
  st.counters["collections"] = static_cast<double>(pauses.size());
  record(st, "churn" + std::to_string(st.range(0)) + "MB jvq", total);
}
void BM_ChurnLua(benchmark::State &st) {
  Lua l;
  lua_Integer n = cellsFor(st.range(0));
  // Fills the live set outside the timed part, as the vector loop does on the other side.
  l.call("setup", {n});
  double total = 0;
  for (auto _ : st) total += timed([&] { l.call("churn", {n, kChurnIters}); });
  record(st, "churn" + std::to_string(st.range(0)) + "MB lua", total);
}
// The fixed count gives both engines 6,000,000 stores per size, and the pause figures cover the
// same amount of work in every run.
BENCHMARK(BM_ChurnJvq)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChurnLua)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the compiler -----------------------------------------------------------------------------

// Generated sources: groups of six lines (a macro, a global, a four-line function with literals)
// in include files of 1000 lines, all named by one main file. The Lua program is the same without
// the macros and the includes.
constexpr int kLinesPerGroup = 6, kLinesPerFile = 1002;

// Owns a temporary folder by name only: nothing deletes it on destruction, so the caller must pass
// it to removeGenerated.
struct Generated {
  std::string dir;
  int lines = 0;
  std::string lua;
};

Generated generate(int lines) {
  Generated g;
  char tmpl[] = "/tmp/jvqbenchXXXXXX";
  g.dir = mkdtemp(tmpl);
  std::string main;
  std::string part;
  int partNo = 0, inPart = 0;
  // Writes the collected groups to the next numbered file and adds an include line for it to the
  // main source. That line counts towards the total too.
  auto flush = [&] {
    std::string name = g.dir + "/part" + std::to_string(partNo++) + ".inc";
    FILE *f = std::fopen(name.c_str(), "w");
    std::fwrite(part.data(), 1, part.size(), f);
    std::fclose(f);
    main += "#include \"" + name + "\"\n";
    ++g.lines;
    part.clear();
    inPart = 0;
  };
  for (int i = 0; g.lines < lines; ++i) {
    // The number in the names keeps macros, globals and functions of different groups from
    // colliding.
    std::string n = std::to_string(i);
    part += "#define K" + n + " " + n + "\n";
    part += "var g" + n + ";\n";
    part += "function f" + n + "(a, b) {\n";
    part += "  local t = a + g" + n + " * K" + n + ";\n";
    part += "  return t + \"s" + n + "\" + b + 1.5;\n";
    part += "}\n";
    g.lua += "g" + n + " = nil\n";
    g.lua += "function f" + n + "(a, b)\n";
    g.lua += "  local t = a + g" + n + " * " + n + "\n";
    g.lua += "  return t .. \"s" + n + "\" .. b + 1.5\n";
    // The empty line brings the Lua group to six lines as well, to match the macro line it lacks.
    g.lua += "end\n\n";
    g.lines += kLinesPerGroup;
    inPart += kLinesPerGroup;
    // Reached after 166 groups, or 996 lines, so a full part adds 997 lines with its include. For
    // 10,000 lines that makes ten full parts and 9970 lines, and five more groups reach the
    // target.
    if (inPart >= kLinesPerFile - kLinesPerGroup) flush();
  }
  // Saves the last, partly filled file. In the 10,000-line case its include line brings the total
  // to 10,001.
  if (inPart) flush();
  FILE *f = std::fopen((g.dir + "/main.src").c_str(), "w");
  std::fwrite(main.data(), 1, main.size(), f);
  std::fclose(f);
  return g;
}

void removeGenerated(const Generated &g) {
  std::string cmd = "rm -rf '" + g.dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g.dir.c_str());
}

void BM_CompileJvq(benchmark::State &st) {
  Generated g = generate(static_cast<int>(st.range(0)));
  std::string main = g.dir + "/main.src";
  double total = 0;
  for (auto _ : st) {
    SetOutErrorMode(OUTERR_STDERR);
    // A new engine per pass, started and ended outside the timed part, so definitions from earlier
    // passes don't pile up.
    JVQInit();
    // The time includes opening the main source and reading the include files from disk. The scope
    // and the context end with this lambda, before JVQTerm takes the engine down.
    total += timed([&] {
      OuterScope scope;
      CompileContext cx;
      if (CompileStream(cx, OpenFileByPath(main, "r"), main, 0) != 1) st.SkipWithError("compile failed");
    });
    JVQTerm();
  }
  // Divided by the separately summed time rather than marked as a rate, because the library's own
  // clock also covers JVQInit and JVQTerm.
  st.counters["lines/s"] = benchmark::Counter(static_cast<double>(g.lines) * static_cast<double>(st.iterations()) / total);
  record(st, "compile" + std::to_string(st.range(0) / 1000) + "k jvq", total);
  removeGenerated(g);
}
void BM_CompileLua(benchmark::State &st) {
  Generated g = generate(static_cast<int>(st.range(0)));
  double total = 0;
  for (auto _ : st) {
    Lua l;
    total += timed([&] {
      // Only compiles the chunk and leaves it on the stack; the generated code never runs, and the
      // state is closed at the end of the pass.
      if (luaL_loadstring(l.L, g.lua.c_str()) != 0) st.SkipWithError("load failed");
    });
  }
  st.counters["lines/s"] = benchmark::Counter(static_cast<double>(g.lines) * static_cast<double>(st.iterations()) / total);
  // 10000 becomes "compile10k lua", the spelling main looks up.
  record(st, "compile" + std::to_string(st.range(0) / 1000) + "k lua", total);
  removeGenerated(g);
}
BENCHMARK(BM_CompileJvq)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileLua)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-14s %12s %12s %8s\n", "program", "jvq ms", "lua ms", "jvq/lua");
  for (const char *p : {"fib25", "loop", "nested", "props10", "props100", "props1000", "methods", "build", "concat",
                        "churn1MB", "churn10MB", "churn100MB", "compile10k", "compile100k"}) {
    auto j = g_seconds.find(std::string(p) + " jvq"), l = g_seconds.find(std::string(p) + " lua");
    // A benchmark filtered out on the command line has no entry, so its row is left out.
    if (j == g_seconds.end() || l == g_seconds.end()) continue;
    // Above 1 the script engine is the slower one: 3 ms against 2 ms prints 1.50.
    std::printf("%-14s %12.2f %12.2f %8.2f\n", p, j->second * 1e3, l->second * 1e3, j->second / l->second);
  }
  auto c10 = g_seconds.find("compile10k jvq"), c100 = g_seconds.find("compile100k jvq");
  // About 10 means compile time grows in line with the source; clearly more means it grows faster.
  if (c10 != g_seconds.end() && c100 != g_seconds.end())
    std::printf("compile 100k / 10k lines: %.2fx the time\n", c100->second / c10->second);
  return 0;
}
