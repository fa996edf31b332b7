// Hosted controls from scripts. Each script loop makes 10000 accesses; the direct figures are
// the same member calls made from C++ through the control's dispatch interface by member id, the
// cheapest call a host can make. The event figure is a control event fired from C++ until its
// script handler returned (the handler returns at once, so it bounds the time to its first
// instruction).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "exe/JVQRun/com/script.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/forms/axhost.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "platform/ui/toolkit.h"
#include "testcomponent.h"
#include "util/strings.h"

namespace {

// Has to equal the literal 10000 in the script loops below. The item counts are computed from this
// constant, so changing one side alone makes the rates per access wrong.
constexpr int kRounds = 10000;

// make has to run before the loops, because it fills the globals g and c they read. g is a control
// hosted on the form; c is a Box whose property accesses go to a COM object through the handler
// set on it, since Box itself declares only n. Grid1_Ping is tied to the control by its name:
// object, underscore, event.
const char *kProgram = R"(
extern int sl_CreateObject(string, string, int, int, int, int, int, int, string, int, int) = builtin(@sl_CreateObject);
extern int sl_GetObject(string) = builtin(@sl_GetObject);
extern int _CreateCOMObject(string) = builtin(@_CreateCOMObject);
class Box { n; };
var g = 0, c = 0, events = 0;
function make() {
  g = sl_CreateObject("Grid1", "[Zel.TestComponent.1]", 0, 0x50000000, 0, 0, 100, 50, "", 5, sl_GetObject("Main"));
  c = new Box; _setPropHandler(c, _CreateCOMObject("Zel.TestComponent.1"), 1);
  g.Count = 3; c.Count = 3;
  return g;
}
function hostedRead() { local i, t; for (i = 0; i < 10000; i++) t = g.Count; return t; }
function hostedCall() { local i, t; for (i = 0; i < 10000; i++) t = g.Flag(1); return t; }
function comRead() { local i, t; for (i = 0; i < 10000; i++) t = c.Count; return t; }
function comCall() { local i, t; for (i = 0; i < 10000; i++) t = c.Flag(1); return t; }
function emptyLoop() { local i, t; for (i = 0; i < 10000; i++) t = i; return t; }
function Grid1_Ping(host, ctl, id) { return 1; }
)";

// Brings the script engine up with one form and one hosted control, and takes it down again. The
// libraries are registered before the program is compiled, because its extern lines bind to their
// builtins.
struct Host {
  HWND form = nullptr;
  comtest::Registration reg;
  IDispatch *grid = nullptr;
  Host() {
    SetOutErrorMode(OUTERR_STDERR);
    jvq::JVQInit();
    jvqsys::RegisterSystemLibrary();
    jvqcom::RegisterCOMScripting();
    ObjRuntimeInit();
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "BenchForm"};
    RegisterClass(&wc);
    form = CreateWindow("BenchForm", "form", 0, 0, 0, 300, 200, nullptr, nullptr);
    // make looks this form up with sl_GetObject under the name Main, so it has to be registered
    // before make runs.
    ObjRegisterInstance("Form", "Main", form, 0, nullptr);
    // The checks run from left to right and stop at the first failure, so nothing is compiled
    // without the registered component. make returns g, so 0 means that no control was created.
    if (!reg.ok() || jvq::CompileString(kProgram) != 1 || run("make") == 0) {
      std::fprintf(stderr, "the benchmark set-up failed\n");
      std::abort();
    }
    // Kept as a raw pointer that Host does not release; use it only while the Grid1 object exists.
    grid = AxControlDispatch(ObjFindByName(nullptr, "Grid1"));
    if (!grid) std::abort();
  }
  // The form's objects are deleted while its window still exists, and the engine ends last, after
  // everything that was set up on top of it.
  ~Host() {
    jvqcom::ShutdownCOMScripting();
    ObjDeleteFormObjects(form);
    DestroyWindow(form);
    ObjRuntimeShutdown();
    jvq::JVQTerm();
  }
  // argv holds only the function's name, so the script function gets no arguments. r starts at 0,
  // which the constructor relies on to see a make that never returned a value.
  int32_t run(const char *name) {
    const char *argv[] = {name};
    int32_t r = 0;
    jvq::JVQExecute(1, argv, &r, nullptr);
    return r;
  }
};

// Built at the first call and then shared by the benchmarks. Callers fetch it before their timed
// loop, so the set-up is in no measurement.
Host &host() {
  static Host h;
  return h;
}

// One iteration is one script call with 10000 accesses inside, so 50 iterations count as 500000
// items. The cost of entering the engine is spread over the 10000.
void scriptLoop(benchmark::State &st, const char *fn) {
  Host &h = host();
  for (auto _ : st) benchmark::DoNotOptimize(h.run(fn));
  st.SetItemsProcessed(st.iterations() * kRounds);
}

// The baseline for the other script loops: the counter, the comparison and an assignment to t with
// no access. Subtract it to get the cost of the access alone.
void BM_EmptyScriptLoop(benchmark::State &st) { scriptLoop(st, "emptyLoop"); }
void BM_HostedPropertyRead(benchmark::State &st) { scriptLoop(st, "hostedRead"); }
void BM_HostedMethodCall(benchmark::State &st) { scriptLoop(st, "hostedCall"); }
void BM_ComObjectPropertyRead(benchmark::State &st) { scriptLoop(st, "comRead"); }
void BM_ComObjectMethodCall(benchmark::State &st) { scriptLoop(st, "comCall"); }

void BM_DirectPropertyRead(benchmark::State &st) {
  IDispatch *d = host().grid;
  for (auto _ : st) {
    for (int i = 0; i < kRounds; ++i) {
      // A new Variant for each call, so creating and destroying the result is part of the measured
      // cost.
      plat::ctl::Variant r;
      DISPPARAMS none{nullptr, 0};
      d->Invoke(comtest::kCount, DISPATCH_PROPERTYGET, &none, r.get());
      benchmark::DoNotOptimize(r.get()->lVal);
    }
  }
  st.SetItemsProcessed(st.iterations() * kRounds);
}

void BM_DirectMethodCall(benchmark::State &st) {
  IDispatch *d = host().grid;
  for (auto _ : st) {
    for (int i = 0; i < kRounds; ++i) {
      plat::ctl::Variant arg = plat::ctl::Variant::fromLong(1), r;
      // p points straight at the VARIANT inside arg, so arg has to live until Invoke returns.
      DISPPARAMS p{arg.get(), 1};
      d->Invoke(comtest::kFlag, DISPATCH_METHOD, &p, r.get());
      benchmark::DoNotOptimize(r.get()->lVal);
    }
  }
  st.SetItemsProcessed(st.iterations() * kRounds);
}

// Fire(1) raises Ping from inside the control; the direct call of Fire is measured alone too.
void BM_EventToScriptHandler(benchmark::State &st) {
  IDispatch *d = host().grid;
  // One iteration is one event, not 10000 as in the loops above, so the time reads directly as the
  // time per event.
  for (auto _ : st) {
    plat::ctl::Variant arg = plat::ctl::Variant::fromLong(comtest::kPing), r;
    DISPPARAMS p{arg.get(), 1};
    d->Invoke(comtest::kFire, DISPATCH_METHOD, &p, r.get());
    benchmark::DoNotOptimize(r.get()->lVal);
  }
}

// The counterpart of BM_EventToScriptHandler: the same call of Fire with another event id. The
// difference between the two is roughly the cost of running the script handler.
void BM_FireWithoutHandler(benchmark::State &st) {
  IDispatch *d = host().grid;
  for (auto _ : st) {
    // Said has no handler in the script: the sink runs, no script is called.
    plat::ctl::Variant arg = plat::ctl::Variant::fromLong(comtest::kSaid), r;
    DISPPARAMS p{arg.get(), 1};
    d->Invoke(comtest::kFire, DISPATCH_METHOD, &p, r.get());
    benchmark::DoNotOptimize(r.get()->lVal);
  }
}

// Benchmarks run in the order of registration, which puts the direct, hosted and COM object
// figures next to each other. Times are for 10000 accesses: 1000 microseconds mean 100 nanoseconds
// each.
BENCHMARK(BM_EmptyScriptLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectPropertyRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostedPropertyRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComObjectPropertyRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectMethodCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostedMethodCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComObjectMethodCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventToScriptHandler);
BENCHMARK(BM_FireWithoutHandler);

}  // namespace

BENCHMARK_MAIN();
