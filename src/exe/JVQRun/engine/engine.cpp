/*
 * Brings the script engine up in a fixed order and takes it down again, with R, g_roots and the
 * heap as the shared state. JVQInit clears the registers and creates the heap and symbol tables
 * before it defines the internals and streams; the linkage, the built-ins and the compiler follow.
 * A failure on the way ends in a teardown and 0, so no half-built engine is left behind.
 * AbortExecution leaves its code in R and unwinds by exception.
 */
#include "exe/JVQRun/engine/engine.h"

#include <cstdio>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/natives.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/util.h"
#include "exe/JVQRun/engine/value.h"

// The compiler library defines this when it is linked (its link options keep it in every host);
// without the compiler the engine only runs compiled modules.
extern "C" void jvq_install_compiler() __attribute__((weak));

namespace jvq {

namespace {
bool g_ready = false;

// The value stack grows down: it is empty when sp equals top, and the collector scans the cells
// from sp up to top.
void resetRegisters() {
  for (JVQValue &c : R.stack) c = JVQValue{};
  R.top = R.stack + kStackCells;
  R.sp = R.top;
  R.fp = R.top;
  R.acc = JVQValue{};
  R.curFunc = JVQValue{};
  R.codeStart = nullptr;
  R.pcOff = R.insnOff = 0;
  R.abortCode = 0;
  R.entryDepth = 0;
  R.execDepth = R.interpDepth = 0;
  for (auto &e : R.execNest) e = SavedEntry{};
  for (auto &e : R.interpNest) e = SavedEntry{};
}

bool initSymbolTables() {
  resetRegisters();
  if (!HeapInit()) return false;
  return WithAnchor([] {
    g_roots.handleList = NewCons(JVQValue{}, JVQValue{});
    g_roots.handleCounter = JVQValue::number(0);
    GcRoot n1(NewCString("$sym"));
    g_roots.sym = NewDictionary(JVQValue{}, n1.v);
    GcRoot n2(NewCString("$class"));
    g_roots.cls = NewDictionary(JVQValue{}, n2.v);
  });
}
}  // namespace

int JVQInit() {
  if (g_ready) JVQTerm();
  if (!initSymbolTables()) {
    HeapTerm();
    return 0;
  }
  // An error raised while these are defined makes the anchor answer false, so it ends in a
  // teardown instead of leaving JVQInit.
  bool ok = WithAnchor([] {
    DefineAllInternals();
    DefineStream("stdin", OpenFileStream(stdin), &g_roots.streams[STD_IN]);
    DefineStream("stdout", OpenFileStream(stdout), &g_roots.streams[STD_OUT]);
    DefineStream("stderr", OpenFileStream(stderr), &g_roots.streams[STD_ERR]);
    DefineStream("stdmem", OpenMemStream(nullptr, 0, "w"), &g_roots.streams[STD_MEM]);
  });
  if (!ok) {
    JVQTerm();
    return 0;
  }
  InstallLibraryLinkage();
  RegisterCoreBuiltins();
  RegisterTraceBuiltins();
  RegisterEmbedBuiltins();
  RegisterDebuggerBuiltins();
  RegisterDdeBuiltins();
  // "_CompileString" and "_CompileFile"
  if (jvq_install_compiler && !WithAnchor([] { jvq_install_compiler(); })) {
    JVQTerm();
    return 0;
  }
  if (CrashReportsEnabled()) InstallCrashHandler();
  g_ready = true;
  return 1;
}

void JVQTerm() {
  ModulesReset();
  ReleaseBuiltinTable();
  StreamTableReset();  // stdin, stdout and stderr are views: their C files stay open
  HeapTerm();
  NativesReset();
  LinkageReset();
  // The registers may still hold offsets into the region HeapTerm has just unmapped, so they are
  // cleared after it.
  resetRegisters();
  g_ready = false;
}

bool JVQReady() { return g_ready; }

void AbortExecution(int code) {
  R.abortCode = code;
  throw ScriptError{0};
}

}  // namespace jvq
