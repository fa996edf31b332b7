// jvqscript FILE [ARGS...]: compiles FILE (its top-level statements run), then runs "main" with
// the arguments when the file defines it; the system library's built-ins are bound. Standard
// output and standard error of the engine go to the process's own. Exit status: 0 ran, 1 compile error or missing file, 2 engine start failed.
#include <cstdio>
#include <vector>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "util/strings.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jvqscript FILE [ARGS...]\n");
    return 1;
  }
  LoadStringsDLL();
  if (jvq::JVQInit() != 1) return 2;  // enters the compile built-ins too
  jvqsys::RegisterSystemLibrary();
  int r = jvq::CompileFile(argv[1]);
  int status = r == 1 ? 0 : 1;
  if (r == 1) {
    jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, "main");
    if (s.tag == jvq::T_SYMBOL && jvq::Rec<jvq::SymbolRec>(s)->value.tag == jvq::T_FUNCTION) {
      std::vector<const char *> args{"main"};
      for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
      int32_t result = 0;
      if (!jvq::JVQExecute(static_cast<int>(args.size()), args.data(), &result, nullptr)) status = 1;
    }
  }
  jvqsys::ResetSystemLibrary();
  jvq::JVQTerm();
  FreeStringsDLL();
  return status;
}
