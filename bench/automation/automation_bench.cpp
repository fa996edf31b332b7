// Automation speeds: an outside client's property read round trip (median of the iterations),
// Screen.GetString over the 24 rows of an 80-column screen of the terminal control, and a screen
// property read in process beside the direct dispatch call it makes on the control.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "exe/JVQRun/automation/objects.h"
#include "platform/folders.h"
#include "platform/localserver/localserver.h"
#include "te/tecontrol/control/tecontrol.h"

using namespace bv::automation;
using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

// Points XDG_RUNTIME_DIR at a new directory of its own, so it has to be built before the server
// and the client that run under it. Declared first in the benchmark, it is destroyed last, and the
// directory goes only after the server is gone.
struct PrivateFolder {
  PrivateFolder() {
    // mkdtemp writes the final name over the six X in place, so the template has to be a writable
    // array and not a string literal.
    char t[] = "/tmp/autobenchXXXXXX";
    dir = mkdtemp(t);
    plat::setEnv("XDG_RUNTIME_DIR", dir);
  }
  ~PrivateFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

// One session whose window holds the real terminal control.
class BenchHost : public AutomationHost {
 public:
  // One control lives as long as the host, so each lookup through controlOfWindow reaches the same
  // object.
  ComPtr<CTecontrolCtrl> control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  bool hasApplication() override { return true; }
  std::vector<SessionRecord> sessions() override {
    SessionRecord r;
    r.id = 1;
    r.name = "bench";
    // Any non-null value will do in this host: controlOfWindow ignores its argument and the handle
    // never has to name a real window.
    r.window = reinterpret_cast<HWND>(0x10);
    return {r};
  }
  int32_t currentSession() override { return 1; }
  ControlRef controlOfWindow(HWND) override {
    ControlRef r;
    control->QueryInterface(IID_IDispatch, r.dispatch.putVoid());
    return r;
  }
  ControlRef mainWindowControl() override { return {}; }
  void runSnippet(const std::string &) override {}
  void callScript(const std::string &, const std::string &) override {}
  void showMainWindow(bool) override {}
  void closeAllDocuments() override {}
  std::string programPath() override { return {}; }
  std::string chooseConfigFile() override { return {}; }
  void executeScriptFile(const std::string &) override {}
  void lockServer(bool) override {}
  void endProcess() override {}
};

Variant invoke(IDispatch *d, DISPID id, WORD flags, std::vector<Variant> args = {}) {
  std::vector<VARIANT> raw;
  // raw holds plain struct copies of the VARIANTs while args keeps owning their contents, so args
  // has to stay alive until Invoke returns and raw is never cleared.
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  Variant r;
  d->Invoke(id, flags, &p, r.get());
  return r;
}

// Walks from the application to its sessions, to the session at index 0 and on to that session's
// screen. BenchHost lists exactly one session, so index 0 is that one. The returned pointer is
// built before the local Variants are destroyed.
ComPtr<IDispatch> screenOf(IDispatch *app) {
  Variant sessions = invoke(app, 9, DISPATCH_PROPERTYGET);
  Variant session = invoke(sessions.asDispatch(), 4, DISPATCH_METHOD, {Variant::fromLong(0)});
  Variant screen = invoke(session.asDispatch(), 1, DISPATCH_PROPERTYGET);
  return ComPtr<IDispatch>(screen.asDispatch());
}

void BM_OutsideClientPropertyRead(benchmark::State &state) {
  PrivateFolder folder;
  plat::localserver::LocalServer server;
  // Listening comes before the thread starts, so this early return leaves no thread to be joined.
  if (!server.listen(CLSID_Brelvon, BrelvonFactory())) {
    state.SkipWithError("no socket");
    return;
  }
  std::atomic<bool> stop{false};
  // The client's calls block this thread, so the server has to be pumped by another one in the
  // same process.
  std::thread loop([&] {
    while (!stop) server.dispatch(10);
  });
  {
    // The inner scope releases the client's pointer while the server thread is still dispatching.
    ComPtr<IDispatch> app;
    plat::localserver::ConnectLocalObject(CLSID_Brelvon, IID_IDispatch, app.putVoid());
    for (auto _ : state) benchmark::DoNotOptimize(invoke(app.get(), 10, DISPATCH_PROPERTYGET).asLong());
  }
  // The thread uses server and stop by reference, so it must be told to stop and joined before
  // either is destroyed.
  stop = true;
  loop.join();
}
BENCHMARK(BM_OutsideClientPropertyRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScreenGetString80x24(benchmark::State &state) {
  BenchHost host;
  // Set before the application object is made, and cleared only after the inner scope has released
  // app and screen, so the global setting never outlasts the local host.
  SetAutomationHost(&host);
  {
    ComPtr<IDispatch> app = ComPtr<IDispatch>::adopt(NewBrelvon());
    ComPtr<IDispatch> screen = screenOf(app.get());
    // One iteration is 24 calls, so the reported time is for the whole screen; divide it by 24 for
    // one row.
    for (auto _ : state)
      for (int row = 1; row <= 24; ++row)
        benchmark::DoNotOptimize(invoke(screen.get(), 7, DISPATCH_METHOD,
                                        {Variant::fromLong(row), Variant::fromLong(1), Variant::fromLong(80)})
                                     .asText());
  }
  SetAutomationHost(nullptr);
}
BENCHMARK(BM_ScreenGetString80x24);

void BM_InProcessAutomationRowsRead(benchmark::State &state) {
  BenchHost host;
  SetAutomationHost(&host);
  {
    ComPtr<IDispatch> app = ComPtr<IDispatch>::adopt(NewBrelvon());
    ComPtr<IDispatch> screen = screenOf(app.get());
    for (auto _ : state) benchmark::DoNotOptimize(invoke(screen.get(), 4, DISPATCH_PROPERTYGET).asLong());
  }
  SetAutomationHost(nullptr);
}
BENCHMARK(BM_InProcessAutomationRowsRead);

// Goes through the same invoke helper as BM_InProcessAutomationRowsRead, so the cost of the
// argument vector and the Variant is in both figures and their difference is the automation layer.
void BM_DirectDispatchNumLinesRead(benchmark::State &state) {
  ComPtr<CTecontrolCtrl> control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  for (auto _ : state) benchmark::DoNotOptimize(invoke(control.get(), 31, DISPATCH_PROPERTYGET).asLong());
}
BENCHMARK(BM_DirectDispatchNumLinesRead);

}  // namespace

BENCHMARK_MAIN();
