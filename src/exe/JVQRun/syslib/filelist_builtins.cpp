// sl_forinit and sl_fornext: one walk over a list text's expansion at a time.
#include <memory>
#include <string>
#include <vector>

#include "exe/JVQRun/syslib/slcommon.h"
#include "exe/JVQRun/syslib/sysutil.h"
#include "util/inifile.h"
#include "util/paths.h"
#include "util/strhelp.h"

namespace jvqsys {

namespace {

std::string g_list;  // full names, each followed by a blank
size_t g_cursor = 0;
bool g_haveList = false;
std::string g_next;

// The expansion buffer's size: the setting "wildsize" of the section "settings" of the default
// settings file, 3584 bytes when it is not set.
size_t expansionBytes() {
  char buf[32];
  GetIniString("settings", "wildsize", "3584", buf, sizeof buf, nullptr);
  long v = _zelatol(buf, "sl_forinit", __LINE__);
  return v > 0 ? static_cast<size_t>(v) : 3584;
}

void report(int message, const std::string &arg) { SlFail("sl_forinit", __LINE__, message, arg.c_str()); }

}  // namespace

void ResetFileList() {
  g_list.clear();
  g_cursor = 0;
  g_haveList = false;
}

int sl_forinit(const char *text) {
  ResetFileList();
  std::string t = text ? text : "";
  if (t.empty()) return 0;
  if (t.find_first_not_of(" \t") == std::string::npos) return 1;
  FileList list(report, expansionBytes());
  list.Start(t);
  std::string name, prefix;
  while (list.Next(name, prefix)) {
    std::vector<char> full(prefix.size() + name.size() + 4);
    MakePath(full.data(), prefix.c_str(), name.c_str(), nullptr, full.size());
    g_list += full.data();
    g_list += ' ';
  }
  g_haveList = true;
  return 0;
}

const char *sl_fornext() {
  if (!g_haveList) return Keep(g_next, "");
  while (g_cursor < g_list.size() && g_list[g_cursor] == ' ') ++g_cursor;
  size_t end = g_list.find(' ', g_cursor);
  if (end == std::string::npos) end = g_list.size();
  if (end == g_cursor) {
    ResetFileList();
    return Keep(g_next, "");
  }
  Keep(g_next, g_list.substr(g_cursor, end - g_cursor));
  g_cursor = end;
  return g_next.c_str();
}

namespace {
const jvq::BuiltinRow kRows[] = {SL_ROW(sl_forinit, "iS"), SL_ROW(sl_fornext, "S")};
}

RowTable FileListRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
