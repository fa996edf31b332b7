// Session files as a user may be handed them: the input is the file. It is read whole and by the
// single-key readers, its stored passwords are unscrambled, the session is written back over it
// and read again; what was written must read back as it was saved.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "nqscramble.h"
#include "nqsession.h"
#include "nqtrace.h"
#include "nqtypes.h"

namespace {
void quiet(const std::wstring &) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setDebuggerSink(&quiet);
  setMessageBoxSink(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = zelfuzz::scratchPath("fuzz.orx");
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::wstring wpath = widen(path);
  NqSessionSettings s = NqSessionSettings::NewSession();
  loadSessionFile(wpath, s);
  std::wstring host, user, pass;
  readSessionHostName(wpath, host);
  readSessionUserName(wpath, user);
  readSessionPassword(wpath, pass);
  FUZZ_CHECK(host.size() <= kStoredValueMax && user.size() <= kStoredValueMax, "value longer than the cap");
  FUZZ_CHECK(pass.size() <= NqPasswordScrambler::kMaxBytes, "password longer than its form holds");

  // The stored form of every password read back is the same password.
  NqPasswordScrambler sc;
  std::wstring stored = sc.Scramble(pass.c_str());
  FUZZ_CHECK(NqPasswordScrambler().Unscramble(stored.c_str()) == pass, "password does not round-trip");

  if (saveSessionFile(wpath, s)) {
    NqSessionSettings again = NqSessionSettings::NewSession();
    loadSessionFile(wpath, again);
    FUZZ_CHECK(again.protocol == (s.protocol == 2 ? 1 : s.protocol), "protocol changed");
    FUZZ_CHECK(again.password == s.password, "password changed");
    FUZZ_CHECK(again.sorting == s.sorting && again.sortingExt == s.sortingExt, "order changed");
  }
  std::remove(path.c_str());
  return 0;
}
