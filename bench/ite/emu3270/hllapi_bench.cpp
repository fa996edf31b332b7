// HLLAPI requests between two processes: a session process (a window answering "WM_HLLAPI" on
// a 27x132 screen through the responder's slot operations) and this process as the library's
// client, through hllgate32's shared slot and request socket. Requests per second for copying
// the whole screen (operation 16) and for a search that runs the whole screen (operation 6).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ite/emu3270/datastream.h"
#include "ite/emu3270/hllapi_slot.h"
#include "platform/folders.h"
#include "platform/ipc/shared.h"
#include "platform/ui/window.h"
#include "winhllapi/hllgate.h"

namespace {

// Both processes reach the library through a Gate, which looks up its entry points at run time.
// The first benchmark to call P() forks the session process and waits until its window shows in
// the session table. After that each request takes the same path: the benchmark writes the
// parameters into the slot of session 1 and sends an operation number, the session's windowProc
// works on that same slot, and the answer is read from it.
struct Gate {
  void *lib = nullptr;
  decltype(&WinHLLAPIStartup) startup = nullptr;
  decltype(&HLLAPI_RegisterSession) reg = nullptr;
  decltype(&HLLAPI_MapSlot) map = nullptr;
  decltype(&HLLAPI_UnmapSlot) unmap = nullptr;
  decltype(&HLLAPI_SendOperation) send = nullptr;
  decltype(&HLLAPI_ReadSessionTable) table = nullptr;
  explicit Gate(const std::string &path) {
    lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) return;
    startup = reinterpret_cast<decltype(startup)>(dlsym(lib, "WinHLLAPIStartup"));
    reg = reinterpret_cast<decltype(reg)>(dlsym(lib, "HLLAPI_RegisterSession"));
    map = reinterpret_cast<decltype(map)>(dlsym(lib, "HLLAPI_MapSlot"));
    unmap = reinterpret_cast<decltype(unmap)>(dlsym(lib, "HLLAPI_UnmapSlot"));
    send = reinterpret_cast<decltype(send)>(dlsym(lib, "HLLAPI_SendOperation"));
    table = reinterpret_cast<decltype(table)>(dlsym(lib, "HLLAPI_ReadSessionTable"));
  }
};

std::string GatePath() { return std::string(ZEL_BIN_DIR) + "/hllgate32.so"; }

// The session process: a 27x132 screen of fields and a window answering the slot operations.
struct Session : plat::WindowHandler {
  Gate *gate;
  std::unique_ptr<emu3270::Host3270> h = std::make_unique<emu3270::Host3270>();
  UINT msg = 0;
  uint8_t *slot = nullptr;
  // Until msg holds the registered number, every message goes to the default handler. For a
  // request, op is the operation number; its input is read from the slot and its result goes back
  // there, so the return value is 0 throughout.
  LRESULT windowProc(HWND hwnd, UINT m, WPARAM op, LPARAM lp) override {
    if (m != msg || !msg) return DefWindowProc(hwnd, m, op, lp);
    if (op == 20) return 0;
    // Mapped once and kept, as the 3270 control keeps its session's slot.
    if (!slot) slot = gate->map(1);
    if (!slot) return 0;
    if (op == 16) emu3270::hllapi::CopyOut(*h, 16, slot, emu3270::hllapi::LengthIn(slot), 0x8014);
    if (op == 6) emu3270::hllapi::Search(*h, 6, slot);
    return 0;
  }
};

// The engine is filled and the message number known before the window exists, and registering
// comes last because that is what ends the parent's wait.
[[noreturn]] void RunSession() {
  Gate gate(GatePath());
  Session s;
  s.gate = &gate;
  emu3270::Host3270 &h = *s.h;
  h.model = 4;
  emu3270::InitDataStream(h);
  // Erase/Write Alternate: a field every 66 positions, text in between.
  std::vector<uint8_t> rec = {0x7E, 0xC3};
  // Each field is one attribute position and 65 characters, so 54 fields of 66 fill the 27 x 132 =
  // 3,564 positions exactly.
  for (int f = 0; f < 54; ++f) {
    rec.push_back(0x1D);
    rec.push_back(f % 2 ? 0x60 : 0x40);
    for (int i = 0; i < 65; ++i) rec.push_back(static_cast<uint8_t>(0xC1 + i % 9));
  }
  emu3270::AssembleHostRecord(h, rec.data(), rec.size(), true);
  WHLLAPIDATA d{};
  gate.startup(1, &d);
  s.msg = RegisterWindowMessage(HLLAPI_MESSAGE_NAME);
  HWND w = plat::createWindow(&s, nullptr, "session", 0, 0, 0, 10, 10, nullptr);
  gate.reg(w, 'B', "BENCH");
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0)) DispatchMessage(&m);
  // Leaves without running the exit handlers and static destructors this process inherited from
  // the benchmark program through fork.
  _exit(0);
}

struct Pair {
  pid_t child = -1;
  std::unique_ptr<Gate> gate;
  std::string dir;
  // The runtime directory is set before the fork so that both processes use the same scratch one.
  // The parent loads its Gate after the fork, so the two don't share library state made while
  // loading.
  Pair() {
    char tmpl[] = "/tmp/hllbenchXXXXXX";
    dir = mkdtemp(tmpl);
    plat::setEnv("XDG_RUNTIME_DIR", dir);
    child = fork();
    if (child == 0) RunSession();
    gate = std::make_unique<Gate>(GatePath());
    WHLLAPIDATA d{};
    gate->startup(1, &d);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint8_t t[HLLAPI_TABLE_SIZE];
    while (std::chrono::steady_clock::now() < end) {
      // Entry B's window field (32 bits at 28) is set once the session registered.
      if (gate->table(t) && (t[28] | t[29] | t[30] | t[31])) break;
      std::this_thread::yield();
    }
  }
  ~Pair() {
    if (child > 0) {
      // The child is killed and reaped before the names are unlinked, since shared memory names
      // outlast the processes that used them.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    plat::ipc::SharedMemory::unlink(HLLAPI_MAPPING_NAME);
    plat::ipc::SharedMemory::unlink("Norvane HLLAPI Sessions");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The pair is made on the first call and lives until the program exits, so both benchmarks share
// one session process, and its start falls outside their timed loops.
Pair &P() {
  static Pair p;
  return p;
}

void BM_HllapiCopyScreen(benchmark::State &state) {
  Pair &p = P();
  uint8_t *slot = p.gate->map(1);
  if (!slot) {
    state.SkipWithError("no slot");
    return;
  }
  for (auto _ : state) {
    emu3270::hllapi::Write32(slot + emu3270::hllapi::kOffPosition, 1);
    // 27 x 132 asks for all 3,564 positions, starting at position 1. The slot carries requests and
    // answers alike, so both values are written anew for each request.
    emu3270::hllapi::Write32(slot + emu3270::hllapi::kOffLength, 27 * 132);
    int64_t r = 0;
    if (p.gate->send(1, 16, 0, 10000, &r) != 0) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(slot[100]);
  }
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  p.gate->unmap(slot);
}
// Much of a request is spent in the other process, which this process's CPU time would miss, so
// the rate is based on elapsed time.
BENCHMARK(BM_HllapiCopyScreen)->UseRealTime();

void BM_HllapiSearchScreen(benchmark::State &state) {
  Pair &p = P();
  uint8_t *slot = p.gate->map(1);
  if (!slot) {
    state.SkipWithError("no slot");
    return;
  }
  for (auto _ : state) {
    // Copies nine characters and the ending zero. The session's text holds only the letters A to
    // I, so this string is not on the screen and the search can't stop early at a match.
    std::memcpy(slot, "NOT THERE", 10);
    emu3270::hllapi::Write32(slot + emu3270::hllapi::kOffPosition, 0);
    int64_t r = 0;
    if (p.gate->send(1, 6, 0, 10000, &r) != 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  p.gate->unmap(slot);
}
BENCHMARK(BM_HllapiSearchScreen)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
