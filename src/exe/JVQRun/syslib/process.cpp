// Process, environment and path built-ins.
#include <time.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "exe/JVQRun/syslib/slcommon.h"
#include "platform/folders.h"
#include "platform/spawn.h"
#include "util/paths.h"

namespace jvqsys {

namespace {
std::string g_text;
std::string g_path;
std::string g_cmdline;

// A word quoted so that SplitCommandLine reads it back unchanged.
std::string quoteWord(const std::string &w) {
  if (!w.empty() && w.find_first_of(" \t'\"\\") == std::string::npos) return w;
  std::string q = "'";
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

void sl_sleep(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Mode 1 returns at once with the child's handle, 2 starts it detached, 3 waits until it first
// waits for input; any other mode waits for its end and gives its exit status. The command line
// is split into the program's words (program name first) by the quoting rule of
// plat::SplitCommandLine; no shell reads it.
int sl_spawn(int mode, const char *program, const char *cmdline) {
  if (!program || !*program) return -1;
  std::vector<std::string> argv = plat::SplitCommandLine(cmdline ? cmdline : "");
  plat::SpawnWait wait = mode == 1 ? plat::SpawnWait::None
                         : mode == 2 ? plat::SpawnWait::Detached
                         : mode == 3 ? plat::SpawnWait::InputIdle
                                     : plat::SpawnWait::Exit;
  return plat::SpawnProgram(program, argv, wait);
}

const char *sl_GetCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!out.empty()) out += ' ';
    out += quoteWord(all.substr(start, end - start));
    start = end + 1;
  }
  return Keep(g_cmdline, out);
}

int sl_opsys2() { return 7; }

const char *sl_GetEnv(const char *name) {
  auto v = plat::getEnv(name);
  return Keep(g_text, v ? *v : std::string());
}

const char *sl_GetSysDir() { return Keep(g_text, getsysdir()); }

const char *sl_GetUserDir() {
  std::string dir = getuserdir();
  if (!dir.empty()) plat::makeDirs(dir);
  return Keep(g_text, dir);
}

const char *sl_SetUserDir(const char *dir) { return Keep(g_text, setuserdir(dir)); }

const char *sl_GetPath(const char *name, const char *places) {
  int flags = 0;
  for (const char *p = places; p && *p; ++p) {
    switch (*p | 0x20) {
      case 'u': flags |= GETPATH_USER; break;
      case 's': flags |= GETPATH_SYSTEM; break;
      case 'p': flags |= GETPATH_PATH; break;
      case 'i': flags |= GETPATH_INCLUDE; break;
      case 'l': flags |= GETPATH_LIB; break;
      default: break;
    }
  }
  bool found = false;
  std::string r = getpathStd(name, flags, &found);
  return Keep(g_path, found ? r : std::string(name));
}

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_sleep, "xi"),      SL_ROW(sl_spawn, "iiSS"),    SL_ROW(sl_GetCommandLine, "S"),
    SL_ROW(sl_opsys2, "i"),      SL_ROW(sl_GetEnv, "SS"),     SL_ROW(sl_GetSysDir, "S"),
    SL_ROW(sl_GetUserDir, "S"),  SL_ROW(sl_SetUserDir, "SS"), SL_ROW(sl_GetPath, "SSS"),
};
}

RowTable ProcessRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
