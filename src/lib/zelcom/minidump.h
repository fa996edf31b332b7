// Crash reports of the server's threads: the exception guard of every connection thread calls
// MiniDumpWrite, which writes a report (reason, ids, backtrace) into the user folder under the
// name "v<major>.<minor>.<build>-YYYYMMDD-HHMMSS-<process>-<thread>.dmp", replacing a file of
// that name. Always answers 1.
#pragma once

#include <string>

int MiniDumpWrite(const char *reason);

namespace zelcom {
// The file name MiniDumpWrite uses now, in the given folder.
std::string MiniDumpFileName(const std::string &folder);
}  // namespace zelcom
