// Error-mode, debug and scrambler built-ins.
#include <cstring>
#include <string>

#include "exe/JVQRun/syslib/slcommon.h"
#include "util/scramble.h"
#include "util/strings.h"

namespace jvqsys {

namespace {
std::string g_result;
constexpr int kScrambleInput = 128;
}  // namespace

int sl_get_altretval() { return GetAltRetval(); }
int sl_set_altretval(int v) {
  SetAltRetval(v);
  return v;
}
int sl_IsDebugMode() { return GetDebugMode(); }
int sl_SetErrorMethod(int mode) { return SetOutErrorMode(mode); }

// The scrambled form keeps stored texts from casual reading only (obfuscation with the shared
// key of the stored-text scrambler, so every component reads the same values); it is no cipher.
// Neither direction is traced.
const char *sl_encrypt(const char *text) {
  int len = static_cast<int>(strnlen(text, kScrambleInput));
  char out[SCRAMBLE_MAX_FORM + 8];
  ScrambleText(text, out, len);
  return Keep(g_result, out);
}

const char *sl_decrypt(const char *form) {
  int len = static_cast<int>(strnlen(form, kScrambleInput));
  char out[SCRAMBLE_MAX_TEXT + 8];
  if (len % 4 != 0 || UnscrambleText(form, out, len) < 0) return Keep(g_result, "");
  return Keep(g_result, out);
}

void sl_DebugEntry0() {}
void sl_DebugEntry1() {}
void sl_DebugEntry2() {}
void sl_DebugEntry3() {}

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_get_altretval, "i"), SL_ROW(sl_set_altretval, "ii"), SL_ROW(sl_IsDebugMode, "i"),
    SL_ROW(sl_SetErrorMethod, "ii"), SL_ROW(sl_encrypt, "SS"),     SL_ROW(sl_decrypt, "SS"),
    SL_ROW(sl_DebugEntry0, "x"),   SL_ROW(sl_DebugEntry1, "x"),    SL_ROW(sl_DebugEntry2, "x"),
    SL_ROW(sl_DebugEntry3, "x"),
};
}

RowTable ErrorModeRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
