// The compile entries: a source text or a source file compiled into the outer scope, then "$Outer"
// run once.
#include <cstdio>
#include <cstring>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/natives.h"

namespace jvq {

namespace {

int g_outerScope = 0;

// Every compile starts an empty "$Outer", so top-level statements of an earlier compile never
// run again.
// `ran`, when given, tells whether "$Outer" ran to its end (no run-time error stopped it).
int CompileAndRun(Stream *s, const std::string &name, bool *ran = nullptr) {
  OuterScope scope;
  DictRemove(g_roots.sym, "$Outer");
  CompileContext cx;
  int r = CompileStream(cx, s, name, 0);
  if (r != 1) return r;
  int ok = RunOuter();
  if (ran) *ran = ok != 0;
  return 1;
}

// The statement runner of the hook table: a library that runs a statement (a call of a script
// function for an event, say) must know whether it ran, so a run-time error is 0 here.
int RunStatementText(const char *text) {
  Stream *s = OpenMemStream(text, std::strlen(text), "r");
  if (!s) return -1;
  bool ran = false;
  int r = CompileAndRun(s, "<stream>", &ran);
  return r == 1 && !ran ? 0 : r;
}

void nCompileString(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  if (v.tag != T_STRING) BadArgument(0, T_STRING, "_CompileString");
  std::string text(StrView(v));
  Drop(argc);
  R.acc = JVQValue::number(CompileString(text.c_str()));
}

void nCompileFile(int argc) {
  NeedArgs(argc, 1);
  JVQValue v = Cell(0);
  if (v.tag != T_STRING) BadArgument(0, T_STRING, "_CompileFile");
  std::string path(StrView(v));
  Drop(argc);
  R.acc = JVQValue::number(CompileFile(path.c_str()));
}

}  // namespace

OuterScope::OuterScope() { ++g_outerScope; }
OuterScope::~OuterScope() { --g_outerScope; }
int OuterScope::Level() { return g_outerScope; }

int CompileString(const char *text) {
  Stream *s = OpenMemStream(text, std::strlen(text), "r");
  if (!s) return -1;
  return CompileAndRun(s, "<stream>");
}

int CompileFile(const char *path) {
  Stream *s = OpenFileByPath(path, "r");
  if (!s) return 0;
  return CompileAndRun(s, path);
}

void InstallCompiler() {
  DefineInternal("_CompileString", nCompileString);
  DefineInternal("_CompileFile", nCompileFile);
  SetStatementRunner(RunStatementText);
}

void ListArgsAndTemps(const CompileContext &cx, Stream *s) {
  if (cx.buffers.empty() || !s) return;
  const CodeBuffer &b = *cx.buffers.back();
  // Argument n is the n-th name from the newest: the last parameter is 0, "this" the highest.
  auto line = [s](char letter, size_t i, const std::string &name) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c%02d %-12s\r\n", letter, static_cast<int>(i), name.c_str());
    s->puts(buf);
  };
  for (size_t i = 0; i < b.args.size(); ++i) line('A', i, b.args[b.args.size() - 1 - i]);
  for (size_t i = 0; i < b.locals.size(); ++i) line('T', i, b.locals[i]);
}

}  // namespace jvq

extern "C" void jvq_install_compiler() { jvq::InstallCompiler(); }
