// Start of the run engine to the first instruction of main, headless: bv is started from a
// temporary installation folder whose start module prints a mark as its first statement; the
// time runs from fork to the mark arriving on the program's standard error. Goal: under 150 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct InstallDir {
  InstallDir(const char *moduleName, const std::string &source) {
    dir = fs::temp_directory_path() / ("bv-bench-" + std::to_string(getpid()) + "-" + moduleName);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path bin = fs::path(BV_PATH).parent_path();
    for (const char *f : {"bv", "ZELSTR32.so", "wctl32.so"}) fs::copy_file(bin / f, dir / f);
    std::ofstream(dir / moduleName) << source;
  }
  ~InstallDir() { fs::remove_all(dir); }
  fs::path dir;
};

const char *kModule =
    "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
    "function main() { _TE_Trace_SetMask(0x20000040); _println(\"MAIN\"); return 1; }\n";

// One start: fork, exec, wait for the mark; then the program ends by itself (main returned 1).
double startToMain(const fs::path &dir) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 2);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    std::string prog = (dir / "bv").string();
    execl(prog.c_str(), "bv", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string seen;
  double ms = -1;
  char buf[4096];
  while (ms < 0) {
    pollfd pf{p[0], POLLIN, 0};
    if (poll(&pf, 1, 30000) <= 0) break;
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find("MAIN") != std::string::npos)
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return ms;
}

void run(benchmark::State &state, const char *moduleName) {
  InstallDir inst(moduleName, kModule);
  for (auto _ : state) {
    double ms = startToMain(inst.dir);
    if (ms < 0) {
      state.SkipWithError("main never ran");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_StartToMainSource(benchmark::State &state) { run(state, "bv.SRC"); }
BENCHMARK(BM_StartToMainSource)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
