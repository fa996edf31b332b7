// The forms runtime from scripts: an edit control's text read and written by name (Value, the
// Edit class's text row) against the same loop over a property list, and a click reaching its
// script handler (the handler returns at once, so the time is an upper bound of the dispatch).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "platform/ui/toolkit.h"
#include "util/strings.h"

namespace {

// Has to equal the literal 10000 in the script loops; the item counts are computed from it.
constexpr int kRounds = 10000;

// wideList(n) makes n - 1 keys, and the first write of Value adds the last one: wideList(10) holds
// k0 to k8, and Value becomes the tenth key. list10 and list100 are globals, so building them is
// not in the timed loops, while listLoop starts from an empty list at each call.
const char *kProgram = R"(
extern int sl_GetObject(string) = builtin(@sl_GetObject);
var edit1 = 0;
function bind() { edit1 = sl_GetObject("edit1"); }
function formLoop() { local i, t; for (i = 0; i < 10000; i++) { edit1.Value = "abc"; t = edit1.Value; } return i; }
function listLoop() { local o = {}, i, t; for (i = 0; i < 10000; i++) { o.Value = "abc"; t = o.Value; } return i; }
function go_Click(f, c, e) { return 1; }
function wideList(n) { local o = {}, i; for (i = 0; i < n - 1; i++) o[_sprintf("k%d", i)] = i; return o; }
var list10 = wideList(10), list100 = wideList(100);
function listLoop10() { local o = list10, i, t; for (i = 0; i < 10000; i++) { o.Value = "abc"; t = o.Value; } return i; }
function listLoop100() { local o = list100, i, t; for (i = 0; i < 10000; i++) { o.Value = "abc"; t = o.Value; } return i; }
)";

// Sets up the engine and one form with an edit control and a button, each known to the scripts by
// its registered name.
struct Forms {
  HWND form = nullptr, edit = nullptr, button = nullptr;
  Forms() {
    SetOutErrorMode(OUTERR_STDERR);
    jvq::JVQInit();
    jvqsys::RegisterSystemLibrary();
    ObjRuntimeInit();
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "BenchForm"};
    RegisterClass(&wc);
    form = CreateWindow("BenchForm", "form", 0, 0, 0, 300, 200, nullptr, nullptr);
    // The form is registered first because its record is passed on when the two controls are
    // registered.
    ObjRecord *f = ObjRegisterInstance("Form", "Main", form, 0, nullptr);
    edit = CreateWindow("EDIT", "", WS_CHILD, 0, 0, 100, 20, form, nullptr);
    button = CreateWindow("BUTTON", "Go", WS_CHILD, 0, 30, 100, 20, form, nullptr);
    // The same id 7 is given when the button is registered and again by BM_ClickToHandler; keep
    // the three equal.
    SetWindowLongPtr(button, GWLP_ID, 7);
    ObjRegisterInstance("Edit", "edit1", edit, 1, f);
    // The name is what ties the button to the script: go together with Click gives the handler
    // go_Click.
    ObjRegisterInstance("Button", "go", button, 7, f);
    if (jvq::CompileString(kProgram) != 1) {
      std::fprintf(stderr, "the benchmark program did not compile\n");
      std::abort();
    }
    // Looks edit1 up once and keeps it in a global, so formLoop measures the property access and
    // not the search for the object. It needs both the compiled program and the registered
    // control.
    run("bind");
  }
  // The form's objects go before its window, and the engine is ended last.
  ~Forms() {
    ObjDeleteFormObjects(form);
    DestroyWindow(form);
    ObjRuntimeShutdown();
    jvq::JVQTerm();
  }
  int32_t run(const char *name) {
    const char *argv[] = {name};
    int32_t r = 0;
    jvq::JVQExecute(1, argv, &r, nullptr);
    return r;
  }
};

// Built at the first call, outside the timed loops, and then shared by the benchmarks in this
// program.
Forms &forms() {
  static Forms f;
  return f;
}

void BM_EditValueGetSet(benchmark::State &st) {
  Forms &f = forms();
  for (auto _ : st) benchmark::DoNotOptimize(f.run("formLoop"));
  // Each round writes Value and reads it back, so one iteration counts as 20000 items.
  st.SetItemsProcessed(st.iterations() * kRounds * 2);
}
BENCHMARK(BM_EditValueGetSet)->Unit(benchmark::kMillisecond);

// The property list with Value as its only key, and behind 9 and 99 other keys.
void BM_PropertyListGetSet(benchmark::State &st, const char *loop) {
  Forms &f = forms();
  for (auto _ : st) benchmark::DoNotOptimize(f.run(loop));
  st.SetItemsProcessed(st.iterations() * kRounds * 2);
}
// The three captures run the same body with different script functions; the label gives the number
// of keys in the list once Value has been added.
BENCHMARK_CAPTURE(BM_PropertyListGetSet, keys1, "listLoop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PropertyListGetSet, keys10, "listLoop10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PropertyListGetSet, keys100, "listLoop100")->Unit(benchmark::kMillisecond);

void BM_ClickToHandler(benchmark::State &st) {
  Forms &f = forms();
  int r = 0;
  // The callback is called directly, so no mouse input or message delivery is in the time. r keeps
  // the last result for the counter below.
  for (auto _ : st) benchmark::DoNotOptimize(r = ObjHandleControlCallback(f.form, f.button, 7, 0));
  st.counters["handler result"] = r;  // 1: the handler ran
}
BENCHMARK(BM_ClickToHandler)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
