/*
 * Keeps one shared set of character conversion tables read from a file and hands out direct
 * pointers to them. LoadUnicodeWCSTables reads the forward table, derives its reverse, then reads
 * the double-byte tables. It does nothing when path and modification time are unchanged; otherwise
 * it frees the old set, so pointers fetched earlier must be fetched again. The getters return null
 * for a table that is not loaded.
 */
#include "util/unicode.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "util/inifile.h"
#include "util/trace.h"

namespace {

// The six entries from U2GB on must keep the order of kDoubleByteSections, because the loader
// pairs them by index.
enum TableIndex { U2W, W2U, U2GB, GB2U, U2SJIS, SJIS2U, U2BIG5, BIG52U, TABLE_COUNT };

// The double-byte sections, in the order of the record.
const char *const kDoubleByteSections[6] = {"Unicode To GB2312", "GB2312 To Unicode", "Unicode To SJIS",
                                            "SJIS To Unicode",   "Unicode To Big5",   "Big5 To Unicode"};

struct UnicodeWCSTables {
  WORD *table[TABLE_COUNT] = {};
  std::string path;
  bool havePath = false;
  long long mtime = 0;  // of the file at that load
};

UnicodeWCSTables g_set;

void releaseTables() {
  for (auto &t : g_set.table) {
    std::free(t);
    t = nullptr;
  }
}

}  // namespace

bool IsUnicodeWCSTable(const void *table) {
  // Empty slots are null too, so without this test a null pointer would count as one of the
  // tables.
  if (!table) return false;
  for (auto *t : g_set.table)
    if (t == table) return true;
  return false;
}

bool IsUnicodeWCSLoaded() { return g_set.table[U2W] && g_set.table[W2U]; }

void FreeUnicodeWCSTables() {
  // U2W is loaded first, so when it is empty no other slot holds anything to free.
  if (g_set.table[U2W]) releaseTables();
}

int LoadUnicodeWCSTables(const char *path) {
  if (!path) return -1;
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  // Nanoseconds: a file rewritten within the same second still counts as changed.
  long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (g_set.havePath && g_set.path == path && g_set.mtime == mtime && IsUnicodeWCSLoaded()) return 0;
  g_set.path = path;
  g_set.havePath = true;
  g_set.mtime = mtime;
  if (IsUnicodeWCSLoaded()) releaseTables();
  // The settings cache would hand back the copy read before the file changed.
  WriteIniString(nullptr, nullptr, nullptr, path);
  TraceLog(TRACE_INFO, "%s: loading %s\n", "LoadUnicodeWCSTables", path);

  g_set.table[U2W] = static_cast<WORD *>(LoadCodePage(CP_UNICODE, path, "Unicode2WCS"));
  // The path and time are already stored, but the loaded test fails, so the next call tries again.
  if (!g_set.table[U2W]) return -1;
  WORD *reverse = static_cast<WORD *>(std::calloc(WCS_UNICODE_COUNT, sizeof(WORD)));
  if (!reverse) {
    releaseTables();
    return -1;
  }
  const WORD *forward = g_set.table[U2W];
  for (unsigned u = 0; u < 65536; ++u) {
    unsigned w = forward[u];
    // Zero means no mapping, and larger codes would fall outside the reverse table. If 65 and 97
    // both map to 5, reverse[5] stays 65; with 276, 97 replaces it.
    if (w == 0 || w >= WCS_UNICODE_COUNT) continue;
    // The lowest code point wins, except for the four arrow codes, where the highest does.
    if (reverse[w] == 0 || (w >= 276 && w <= 279)) reverse[w] = static_cast<WORD>(u);
  }
  g_set.table[W2U] = reverse;
  // These tables are optional: a section that yields null leaves its slot empty and the load still
  // succeeds.
  for (int i = 0; i < 6; ++i)
    g_set.table[U2GB + i] = static_cast<WORD *>(LoadCodePage(CP_UNICODE, path, kDoubleByteSections[i]));
  return 0;
}

int LoadUnicodeWCSTablesStd(const std::string &path) { return LoadUnicodeWCSTables(path.c_str()); }

WCSCode *GetUnicodeToWCSTable() { return g_set.table[U2W]; }
WCSCode *GetWCSToUnicodeTable() { return g_set.table[W2U]; }
WORD *GetUnicodeToGB2312Table() { return g_set.table[U2GB]; }
WORD *GetGB2312ToUnicodeTable() { return g_set.table[GB2U]; }
WORD *GetUnicodeToSJISTable() { return g_set.table[U2SJIS]; }
WORD *GetSJISToUnicodeTable() { return g_set.table[SJIS2U]; }
WORD *GetUnicodeToBig5Table() { return g_set.table[U2BIG5]; }
WORD *GetBig5ToUnicodeTable() { return g_set.table[BIG52U]; }
