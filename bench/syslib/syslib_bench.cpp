// The system library's string built-ins called from script loops against the same loops in Lua
// 5.4 (string.find and string.sub), and the file-list walk over a folder of 10,000 files against
// glob(3) and a sort, all in the same run; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <glob.h>
#include <lua.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "util/inifile.h"
#include "util/strings.h"

namespace jvqsys {
// Compares string built-ins called from script loops with the same loops in Lua, and a walk over a
// large folder with glob and a sort. Engine and Lua compile their texts once per benchmark,
// outside the timed part, and the folder is likewise made before timing. Results go to g_seconds
// as seconds per iteration, and main pairs them by key into one table. The file walk is called
// straight from C++, without a script in between.
int sl_forinit(const char *text);
// Gives one name per call after sl_forinit; an empty result ends the walk.
const char *sl_fornext();
}  // namespace jvqsys

namespace {

std::map<std::string, double> g_seconds;

template <typename F>
double timed(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
// A repeated run of the same benchmark overwrites its entry, so the last one is printed.
void record(benchmark::State &st, const std::string &key, double seconds) {
  g_seconds[key] = seconds / static_cast<double>(st.iterations());
}

// The separator is passed as a character code, 44 for the comma. Field numbers run from 1 to 8,
// matching the eight words, and the slices start at 1 to 40, so the last one, 40 to 44, still fits
// in the 45-character line.
const char *kScript = R"(
extern string sl_field(string, int, int) = builtin(@sl_field);
extern int sl_pos(string, string, int) = builtin(@sl_pos);
extern string sl_midstr(string, int, int) = builtin(@sl_midstr);
var line = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta";
var N = 200000;
function fields() { local i, s; for (i = 0; i < N; i++) s = sl_field(line, i % 8 + 1, 44); return s; }
function poss() { local i, p = 0; for (i = 0; i < N; i++) p = sl_pos("eta", line, i % 20 + 1); return p; }
function mids() { local i, s; for (i = 0; i < N; i++) s = sl_midstr(line, i % 40 + 1, 5); return s; }
)";

// Lua has no built-in for fields, so field skips n - 1 separators with find and then looks for the
// closing one; the last field has none and runs to the end through -1. The true argument turns off
// pattern matching. In poss, starts 1 to 8 find the "eta" in "beta" at 8, and starts 9 to 20 the
// one in "zeta" at 33.
const char *kLua = R"(
line = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta"
N = 200000
local find, sub = string.find, string.sub
local function field(s, n, d)
  local start = 1
  for k = 2, n do
    local p = find(s, d, start, true)
    if not p then return "" end
    start = p + 1
  end
  local e = find(s, d, start, true)
  return sub(s, start, e and e - 1 or -1)
end
function fields() local s for i = 0, N - 1 do s = field(line, i % 8 + 1, ",") end return s end
function poss() local p for i = 0, N - 1 do p = find(line, "eta", i % 20 + 1, true) or 0 end return p end
function mids() local s for i = 0, N - 1 do s = sub(line, i % 40 + 1, i % 40 + 5) end return s end
)";

// The system library is registered before the script is compiled, because the script's extern
// lines bind to its functions by name.
struct Engine {
  Engine() {
    SetOutErrorMode(OUTERR_STDERR);
    jvq::JVQInit();
    jvq::InstallCompiler();
    jvqsys::RegisterSystemLibrary();
    if (jvq::CompileString(kScript) != 1) std::fprintf(stderr, "script did not compile\n");
  }
  ~Engine() { jvq::JVQTerm(); }
  void run(const char *name) {
    const char *argv[] = {name};
    int32_t r = 0;
    jvq::JVQExecute(1, argv, &r, nullptr);
  }
};

struct Lua {
  lua_State *L = luaL_newstate();
  Lua() {
    luaL_openlibs(L);
    if (luaL_dostring(L, kLua) != 0) std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
  }
  ~Lua() { lua_close(L); }
  // Takes one result and pops it, so the stack stays level however many passes run.
  void run(const char *fn) {
    lua_getglobal(L, fn);
    lua_call(L, 0, 1);
    lua_pop(L, 1);
  }
};

// fn is both the script function to call and the start of the key, so it must match a row in main.
void BM_StringsJvq(benchmark::State &st, const char *fn) {
  Engine e;
  double total = 0;
  for (auto _ : st) total += timed([&] { e.run(fn); });
  record(st, std::string(fn) + " jvq", total);
}
void BM_StringsLua(benchmark::State &st, const char *fn) {
  Lua l;
  double total = 0;
  for (auto _ : st) total += timed([&] { l.run(fn); });
  record(st, std::string(fn) + " lua", total);
}

// A folder of 10,000 files, made once for the run.
const std::string &bigFolder() {
  static std::string folder;
  // Later calls return the folder already made, so both file benchmarks walk the same files.
  if (!folder.empty()) return folder;
  char t[] = "/tmp/syslibbench-XXXXXX";
  folder = ::mkdtemp(t);
  // 10007 is prime and larger than the file count, so the 10,000 numbers are all different, and
  // they come out of order: 0, 7919, 5831. The names are therefore not created in sorted order.
  for (int i = 0; i < 10000; ++i) std::ofstream(folder + "/file" + std::to_string(i * 7919 % 10007) + ".dat");
  // Room for every name in the expansion buffer.
  std::ofstream(folder + "/bench.ini") << "[settings]\nwildsize=1000000\n";
  // Has to happen before the first walk. The settings file lies in the same folder but doesn't
  // match *.dat, so it isn't counted.
  SetIniFile((folder + "/bench.ini").c_str());
  // Registered after the static string was constructed, so it runs before that string is destroyed
  // and can still read the path.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return folder;
}

void BM_FileListSyslib(benchmark::State &st) {
  const std::string pattern = bigFolder() + "/*.dat";
  double total = 0;
  size_t n = 0;
  for (auto _ : st) total += timed([&] {
      // Reset in each pass, so the counter shows the names of one walk and not a running total.
      n = 0;
      jvqsys::sl_forinit(pattern.c_str());
      while (*jvqsys::sl_fornext()) ++n;
    });
  st.counters["names"] = static_cast<double>(n);
  record(st, "filelist syslib", total);
}
void BM_FileListGlob(benchmark::State &st) {
  const std::string pattern = bigFolder() + "/*.dat";
  double total = 0;
  size_t n = 0;
  for (auto _ : st) total += timed([&] {
      glob_t g{};
      ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
      // Copied into strings and sorted here because GLOB_NOSORT leaves the order open. The copying
      // and the release of the list are part of the time.
      std::vector<std::string> names(g.gl_pathv, g.gl_pathv + g.gl_pathc);
      std::sort(names.begin(), names.end());
      n = names.size();
      globfree(&g);
    });
  st.counters["names"] = static_cast<double>(n);
  record(st, "filelist glob", total);
}

// The second argument is only the label in the report; the third names the script function.
BENCHMARK_CAPTURE(BM_StringsJvq, field, "fields")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringsLua, field, "fields")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringsJvq, pos, "poss")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringsLua, pos, "poss")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringsJvq, midstr, "mids")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringsLua, midstr, "mids")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListSyslib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListGlob)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Done once, before any benchmark starts an engine.
  LoadStringsDLL();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-10s %12s %12s %8s\n", "loop", "ours ms", "theirs ms", "ratio");
  // Each row holds the printed name, the key of our side and the key of the other side.
  const char *rows[][3] = {{"fields", "fields jvq", "fields lua"},
                           {"poss", "poss jvq", "poss lua"},
                           {"mids", "mids jvq", "mids lua"},
                           {"filelist", "filelist syslib", "filelist glob"}};
  for (auto &r : rows) {
    auto a = g_seconds.find(r[1]), b = g_seconds.find(r[2]);
    if (a == g_seconds.end() || b == g_seconds.end()) continue;
    // A ratio below 1 means our side was faster: 2 ms against 4 ms prints 0.50.
    std::printf("%-10s %12.2f %12.2f %8.2f\n", r[0], a->second * 1e3, b->second * 1e3, a->second / b->second);
  }
  return 0;
}
