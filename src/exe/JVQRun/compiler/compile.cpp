// The compile entries: a source text or a source file compiled into the outer scope, then "$Outer"
// run once.
#include <cstring>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/natives.h"

namespace jvq {

namespace {

// Every compile starts an empty "$Outer", so top-level statements of an earlier compile never
// run again.
int CompileAndRun(Stream *s, const std::string &name) {
  DictRemove(g_roots.sym, "$Outer");
  CompileContext cx;
  int r = CompileStream(cx, s, name, 0);
  if (r != 1) return r;
  RunOuter();
  return 1;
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
  SetStatementRunner(CompileString);  // the statement runner of the hook table
}

}  // namespace jvq
