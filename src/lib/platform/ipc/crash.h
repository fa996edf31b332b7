// Crash reports of worker threads: a text file with the reason, the process and thread ids and
// a backtrace of the calling thread, written in place of a memory dump.
#pragma once

#include <string>

namespace plat {
// Writes (replacing any file of that name) the report; false when the file cannot be written.
bool writeCrashReport(const std::string &path, const std::string &reason);
}  // namespace plat
