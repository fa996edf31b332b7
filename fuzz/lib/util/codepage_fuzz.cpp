// Code-page files: every table type loaded from a damaged file section, and a terminal session
// built on the same file.
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/engine/engine.h"
#include "util/codepage.h"
#include "util/ramfile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

// The input is an options byte, then a section name, then the file body, so the name asked for
// need not occur in the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  const std::string section = in.take(in.pick(10));
  const std::string body = in.rest();
  static const std::string pathText = zelfuzz::scratchPath("codepage.dat");
  const char *path = pathText.c_str();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << body;
  }
  // The path is the same on every run, so a copy held from the previous input must go before the
  // loaders read the new bytes.
  RAMfdiscard(path);
  for (int type = 0; type <= CP_UNICODE; ++type) {
    CodePageTable *t = LoadCodePage(type, path, section.c_str());
    if (t) FreeCodePage(t);
  }
  if (opts & 1) {
    TESession *s = TECreateSession(nullptr, path, nullptr);
    // opts is odd here, and the sum stays within 1 to 35: opts 37 gives 37 % 35 = 2, so emulation
    // 3.
    s->emulationWanted = 1 + opts % 35;
    if (TEStartEmulation(s) == 1) {
      for (int b = 0; b < 256; ++b) emInput(s, b);
    }
    TEDeleteSession(s);
  }
  RAMfdiscard(path);
  return 0;
}
