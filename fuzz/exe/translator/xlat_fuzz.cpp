// An old script from anywhere: the translator must give a complete translation (the header, the
// main function, whole lines), never crash, and give the same text for the same script again (nothing of
// one translation is carried into the next).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exe/translator/core/xlat.h"
#include "fuzz_support.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetOutErrorMode(OUTERR_SILENT);
  xlat::SetConsoleToTrace(true);  // no route is set: console messages go nowhere
  setenv("TMPDIR", zelfuzz::scratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string script(reinterpret_cast<const char *>(data), size);
  const std::string out = xlat::xlatfile(script, xlat::XLAT_TEXT, "");
  FUZZ_CHECK(out.rfind("// XlatTemp.cmd\n", 0) == 0, "%s", "no header");
  FUZZ_CHECK(out.find("function\nXlatTemp()\n{\n") != std::string::npos, "%s", "no main function");
  // Every piece of output is whole lines (comments may follow the last function).
  FUZZ_CHECK(out.back() == '\n', "%s", "output ends inside a line");
  const std::string again = xlat::xlatfile(script, xlat::XLAT_TEXT, "");
  FUZZ_CHECK(again == out, "%s", "second translation differs");
  return 0;
}
