/*
 * Writes a crash report when the process dies of a fatal signal, and holds a few small text
 * helpers. InstallCrashHandler sets onFatal for the listed signals, and onFatal has MiniDumpWrite
 * store a report under the name CrashReportName builds. The helpers share no state with the crash
 * code.
 */
#include "exe/JVQRun/engine/util.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/ipc/crash.h"
#include "platform/thread.h"
#include "util/paths.h"

namespace jvq {

std::string CrashReportName() {
  plat::LocalTime t = plat::localTime();
  const char *dir = getuserdir();
  char buf[600];
  std::snprintf(buf, sizeof buf, "%s/v%d.%s.%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld.dmp", dir ? dir : ".",
                kVersionMajor, kVersionMinor, kVersionBuild, t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<long>(plat::currentProcessId()), static_cast<long>(plat::currentThreadId()));
  return buf;
}

int MiniDumpWrite(const char *reason) {
  plat::writeCrashReport(CrashReportName(), reason ? reason : "unknown");
  return 1;
}

namespace {
const int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
bool g_installed = false;
bool g_enabled = true;
volatile sig_atomic_t g_inCrash = 0;

// The flag lets just the first fatal signal write a report; another one raised during the writing
// goes straight to the default action. Raising the signal again makes the process end with its
// real cause.
void onFatal(int sig) {
  if (!g_inCrash) {
    g_inCrash = 1;
    char reason[64];
    std::snprintf(reason, sizeof reason, "signal %d (%s)", sig, strsignal(sig));
    MiniDumpWrite(reason);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void SetCrashReports(bool on) { g_enabled = on; }
bool CrashReportsEnabled() { return g_enabled; }

void InstallCrashHandler() {
  if (g_installed) return;
  g_installed = true;
  // The first backtrace loads the unwinder; do it now, not inside a signal handler.
  void *frames[4];
  backtrace(frames, 4);
  getuserdir();
  for (int sig : kFatal) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onFatal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER leaves the signal unblocked in the handler, so raise acts at once and not after
    // the return.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

// Folds the top four bits back into bits 4 to 7 and clears them, so results stay below 0x10000000.
// "ab" gives 0x672; a null text gives 0.
uint32_t ElfHash(const char *text) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

int IsSpaceChar(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
int IsLowerAscii(int c) { return c >= 'a' && c <= 'z'; }
int IsUpperAscii(int c) { return c >= 'A' && c <= 'Z'; }

const char *memstr(const char *buffer, const char *text, size_t length) {
  if (!buffer || !text) return nullptr;
  size_t n = std::strlen(text);
  if (n == 0) return buffer;
  // The search ends at length or at the first zero byte, whichever comes first: "def" is not found
  // in "abc", zero, "def".
  size_t end = 0;
  while (end < length && buffer[end]) ++end;
  for (size_t i = 0; i + n <= end; ++i)
    if (std::memcmp(buffer + i, text, n) == 0) return buffer + i;
  return nullptr;
}

}  // namespace jvq
