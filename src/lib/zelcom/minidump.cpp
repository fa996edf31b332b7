/*
 * Builds a crash report's path from the folder, the version constants, the local time and the
 * process and thread ids, then passes it to the platform's writer.
 */
#include "zelcom/minidump.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/ipc/crash.h"
#include "platform/thread.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {
// The product version the file names carry: major number, then minor version and build texts.
constexpr int kVersionMajor = 5;
constexpr const char *kVersionMinor = "0";
constexpr const char *kVersionBuild = "0";
}  // namespace

namespace zelcom {
std::string MiniDumpFileName(const std::string &folder) {
  plat::LocalTime t = plat::localTime();
  char buf[512];
  // The thread id keeps reports of two threads failing in the same second apart; text beyond 511
  // characters is cut.
  std::snprintf(buf, sizeof buf, "%s/v%d.%s.%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld.dmp", folder.c_str(), kVersionMajor,
                kVersionMinor, kVersionBuild, t.year, t.month, t.day, t.hour, t.minute, t.second,
                static_cast<long>(plat::currentProcessId()), static_cast<long>(plat::currentThreadId()));
  return buf;
}
}  // namespace zelcom

int MiniDumpWrite(const char *reason) {
  const char *dir = getuserdir();
  // Without a user folder the report goes to the current directory.
  std::string path = zelcom::MiniDumpFileName(dir ? dir : ".");
  if (!plat::writeCrashReport(path, reason ? reason : "unknown"))
    TraceLog(0x40, "%s: cannot write %s\n", "MiniDumpWrite", path.c_str());
  return 1;
}
