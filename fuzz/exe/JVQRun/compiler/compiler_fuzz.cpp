// Script source from anywhere: the compiler must compile it or report one error, never crash,
// and leave the engine stack where it was. The compiled code is not run (it may loop forever).
#include <cstdint>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "fuzz_support.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    SetOutErrorMode(OUTERR_SILENT);
    jvq::SetStdSinks([](int) {}, [](int) {});
    return true;
  }();
  (void)once;
  jvq::JVQInit();
  std::string text(reinterpret_cast<const char *>(data), size);
  jvq::JVQValue *sp = jvq::R.sp;
  {
    jvq::OuterScope scope;  // as the compile entries do: statements go into "$Outer"
    jvq::CompileContext cx;
    int r = jvq::CompileStream(cx, jvq::OpenMemStream(text.data(), text.size(), "r"), "<stream>", 0);
    FUZZ_CHECK(r == 1 || r == -1, "result %d", r);
    FUZZ_CHECK(cx.sources.empty() && cx.buffers.empty(), "%s", "sources or buffers left open");
  }
  FUZZ_CHECK(jvq::R.sp == sp, "%s", "engine stack moved");
  jvq::JVQTerm();
  return 0;
}
