// Module files from anywhere: the loader must fail cleanly, and whatever it loaded must run or
// fail with a runtime error, never crash.
#include <cstdint>
#include <cstdio>
#include <string>

#include "exe/JVQRun/engine/engine.h"
#include "fuzz_support.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/util.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    SetOutErrorMode(OUTERR_SILENT);
    jvq::SetCrashReports(false);  // libFuzzer reports fatal signals itself
    jvq::SetStdSinks([](int) {}, [](int) {});
    return zelfuzz::scratchPath("module.int");
  }();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  jvq::JVQInit();
  int mode = size > 0 ? data[size - 1] % 3 : 0;
  if (jvq::JVQLoadModule(path.c_str(), mode)) {
    const char *argv[] = {"main"};
    int32_t r = 0;
    jvq::JVQExecute(1, argv, &r, nullptr);
  }
  jvq::JVQTerm();
  return 0;
}
