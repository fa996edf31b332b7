// Run-engine utilities: the crash report writer, the ELF hash and small character helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jvq {

// The product version in crash report names.
constexpr int kVersionMajor = 5;
constexpr const char *kVersionMinor = "0";
constexpr const char *kVersionBuild = "0";

// "<user folder>/v<major>.<minor>.<build>-YYYYMMDD-HHMMSS-<process>-<thread>.dmp" for now.
std::string CrashReportName();
// Writes the crash report (reason, ids, text backtrace) into the user data folder; returns 1.
int MiniDumpWrite(const char *reason);
// Fatal signals (SEGV, BUS, ILL, FPE, ABRT) write the report and then end the process with the
// signal's default action: nothing resumes after a crash. Installed once per process.
void InstallCrashHandler();
// Whether JVQInit installs the crash handler (on by default). Fuzzing and sanitizer runs turn it
// off before the first JVQInit to keep their own fatal-signal reports.
void SetCrashReports(bool on);
bool CrashReportsEnabled();

uint32_t ElfHash(const char *text);
int IsSpaceChar(int c);
int IsLowerAscii(int c);
int IsUpperAscii(int c);
// First place of text in the first length bytes of buffer (the buffer also ends at a zero).
const char *memstr(const char *buffer, const char *text, size_t length);

}  // namespace jvq
