// jvqscript FILE [ARGS...]: compiles FILE (its top-level statements run), then runs "main" with
// the arguments when the file defines it; the system library's built-ins are bound. Standard
// output and standard error of the engine go to the process's own. Exit status: 0 ran, 1 compile
// error or missing file, 2 engine start failed, 3 the top-level statements or "main" stopped with a
// runtime error or by _abort (the error text is on standard error; a script that stops is not a
// success, though the engine's entry returns 1 after an abort).
#include <cstdio>
#include <vector>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "util/strings.h"

namespace {

constexpr int kRan = 0, kCompileError = 1, kEngineStartFailed = 2, kRuntimeError = 3;

// As _CompileFile, but the outcome of the top-level statements is kept: compiled into a fresh
// "$Outer", which then runs once.
int CompileAndRunFile(const char *path) {
  jvq::Stream *s = jvq::OpenFileByPath(path, "r");
  if (!s) return kCompileError;
  jvq::OuterScope scope;  // top-level statements are allowed, as in _CompileFile
  jvq::DictRemove(jvq::g_roots.sym, "$Outer");
  jvq::CompileContext cx;
  if (jvq::CompileStream(cx, s, path, 0) != 1) return kCompileError;
  const bool ran = jvq::RunOuter() && !jvq::TakeAbortCode();
  return ran ? kRan : kRuntimeError;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jvqscript FILE [ARGS...]\n");
    return kCompileError;
  }
  LoadStringsDLL();
  // The runner has no desktop to show a warning box on: messages (a runtime error's reason among
  // them) are lines on standard error, until the script chooses another error method.
  SetOutErrorMode(OUTERR_STDERR);
  if (jvq::JVQInit() != 1) return kEngineStartFailed;  // enters the compile built-ins too
  jvqsys::RegisterSystemLibrary();
  int status = CompileAndRunFile(argv[1]);
  if (status == kRan) {
    jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, "main");
    if (s.tag == jvq::T_SYMBOL && jvq::Rec<jvq::SymbolRec>(s)->value.tag == jvq::T_FUNCTION) {
      std::vector<const char *> args{"main"};
      for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
      int32_t result = 0;
      if (!jvq::JVQExecute(static_cast<int>(args.size()), args.data(), &result, nullptr) || jvq::TakeAbortCode())
        status = kRuntimeError;
    }
  }
  jvqsys::ResetSystemLibrary();
  ObjRuntimeShutdown();  // the form built-ins start the forms runtime on first use
  jvq::JVQTerm();
  FreeStringsDLL();
  return status;
}
