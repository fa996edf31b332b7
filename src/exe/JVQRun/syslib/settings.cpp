// Settings-file and matrix-file built-ins, over the settings-file service and its file cache.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exe/JVQRun/syslib/slcommon.h"
#include "exe/JVQRun/syslib/sysutil.h"
#include "platform/filereplace.h"
#include "util/inifile.h"
#include "util/ramfile.h"
#include "util/strhelp.h"
#include "util/strings.h"

namespace jvqsys {

namespace {

void flushAll() { WriteIniString(nullptr, nullptr, nullptr, nullptr); }
// The FF built-ins call this before readText, which opens the file directly and would otherwise
// miss changes still held in the cache.
void flushFile(const char *file) { WriteIniString(nullptr, nullptr, nullptr, file); }

// A file's whole text; false when it cannot be read.
bool readText(const char *file, std::string &text) {
  // The bytes come in unchanged, CRs included; the callers leave the cutting into lines to
  // SplitFileLines.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// The section names in the file's own lines (through the cache, so unsaved changes count).
std::vector<std::string> sectionNames(const char *file) {
  std::vector<std::string> names;
  RAMHANDLE *h = RAMfopen(file, "r");
  // A file that cannot be opened gives an empty list, so callers see no sections rather than an
  // error.
  if (!h) return names;
  char buf[256];
  std::string line;
  while (RAMfgets(buf, 255, h)) {
    line += buf;
    // A long line arrives in several pieces. They are joined until a LF or the end of the file, so
    // a piece from the middle of a line that begins with "[" is not taken for a header.
    if (line.empty() || (line.back() != '\n' && !RAMfeof(h))) continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      // "[main]" has its "]" at 5, so four characters are taken: "main". Without a "]" the whole
      // rest of the line is the name, so "[main" also gives "main".
      names.push_back(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    line.clear();
  }
  RAMfclose(h);
  return names;
}

// The caller determines the kind once before its loop, so all lines of one read are stored the
// same way. False means the element could not be stored, and the callers stop there.
bool storeLine(const char *array, ArrayKind kind, uint32_t index, const std::string &line, const char *fn) {
  if (kind == ArrayKind::Numbers) return StoreArrayNumber(array, index, static_cast<int32_t>(_zelatol(line.c_str(), fn, __LINE__)));
  return StoreArrayText(array, index, line);
}

// Carries sl_IniMerge's target through the callback's void pointer, since a lambda passed as a
// plain function cannot capture. It only borrows both texts.
struct PairSink {
  const char *section;
  const char *file;
};

}  // namespace

// The file set here is the one that sl_IniGetStr, sl_IniSetStr and sl_IniDelStr reach through
// GetIniFile.
int sl_IniSetFile(const char *file) { return SetIniFile(file); }

char *sl_IniGetStr(const char *section, const char *key, const char *def) {
  // The buffer bounds the value to 512 bytes with its terminator. It ends with the call, hence the
  // heap copy.
  char buf[512];
  GetIniString(section, key, def, buf, sizeof buf, GetIniFile());
  return HeapText(buf);
}

int sl_IniSetStr(const char *section, const char *key, const char *value) {
  return WriteIniString(section, key, value, GetIniFile());
}

// An empty key is passed on as null, which makes this the same call as in sl_IniDeleteSection: the
// whole section goes, not just one key.
int sl_IniDelStr(const char *section, const char *key) {
  return WriteIniString(section, key && *key ? key : nullptr, nullptr, GetIniFile());
}

int sl_IniSync(const char *file, int flag) { return RAMflush(file && *file ? file : nullptr, flag); }

char *sl_IniEnumSections(const char *file, const char *pattern) {
  std::string pat = pattern && *pattern ? pattern : "*";
  // With a pattern of one leading "*", the fixed rest is cut from each match: "*_x" gives drop 2,
  // so "main_x" is listed as "main". The default "*" gives drop 0 and leaves names whole.
  size_t drop = pat.size() - 1;
  std::string out;
  for (const std::string &n : sectionNames(file)) {
    if (!WildMatch(pat, n)) continue;
    // A name no longer than the cut part still gets an empty entry: "_x" under "*_x" adds just
    // "|". Every entry, the last included, is followed by "|".
    out += n.size() > drop ? n.substr(0, n.size() - drop) : std::string();
    out += '|';
  }
  return HeapText(out);
}

int sl_IniEnumSect(const char *array, const char *file, const char *pattern) {
  // Cleared first, so that a failure return does not leave the count of an earlier call behind.
  SetAltRetval(0);
  ArrayKind kind = GlobalArrayKind(array);
  if (kind == ArrayKind::Missing) return SlFail("sl_IniEnumSect", __LINE__, 1100);
  // Names are texts, so a vector whose first cell holds a number is refused. An empty one passes
  // this test as a vector of texts.
  if (kind != ArrayKind::Texts) return SlFail("sl_IniEnumSect", __LINE__, 1152);
  std::string pat = pattern && *pattern ? pattern : "*";
  int stored = 0;
  for (const std::string &n : sectionNames(file)) {
    if (!WildMatch(pat, n)) continue;
    // A full vector ends the listing without an error; the script learns how many names fitted
    // from the alternate return value.
    if (!StoreArrayText(array, static_cast<uint32_t>(stored), n)) break;
    ++stored;
  }
  SetAltRetval(stored);
  return 0;
}

char *sl_IniListKeys(const char *file, const char *section) {
  std::string listing, out;
  if (GetIniSection(section, file, listing)) {
    ForEachIniEntry(
        listing.c_str(),
        [](const char *k, const char *v, void *data) {
          std::string &o = *static_cast<std::string *>(data);
          o += std::string(k) + "=" + v + "|";
        },
        &out);
  }
  // Each entry added its own "|", so the last one goes: "a=1|b=2|" becomes "a=1|b=2". The test
  // matters because pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return HeapText(out);
}

// Copies the source section's entries one by one into the target section. The target section is
// not cleared first. Here 1 means copied and 0 means that the source section could not be read.
int sl_IniMerge(const char *section, const char *source, const char *targetSection, const char *target) {
  std::string listing;
  if (!GetIniSection(section, source, listing)) return 0;
  flushAll();
  PairSink sink{targetSection, target};
  ForEachIniEntry(
      listing.c_str(),
      [](const char *k, const char *v, void *data) {
        auto *s = static_cast<PairSink *>(data);
        WriteIniString(s->section, k, v, s->file);
      },
      &sink);
  flushAll();
  return 1;
}

// The section is removed first and then filled from "key=value|key=value", so keys absent from
// pairs are gone afterwards. The file also stays the current one for later calls that use
// GetIniFile.
int sl_IniReplaceKeys(const char *file, const char *section, const char *pairs) {
  SetIniFile(file);
  const char *path = GetIniFile();
  flushAll();
  WriteIniString(section, nullptr, nullptr, path);
  flushAll();
  std::string all = pairs ? pairs : "";
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('|', start);
    if (end == std::string::npos) end = all.size();
    std::string pair = all.substr(start, end - start);
    size_t eq = pair.find('=');
    // Only the first "=" separates, so "a=b=c" stores "b=c" under "a". "a=" stores an empty value,
    // which is not the null that deletes. A piece without "=" or with nothing before it is
    // skipped.
    if (eq != std::string::npos && eq > 0) WriteIniString(section, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), path);
    start = end + 1;
  }
  flushAll();
  return 0;
}

// Like sl_IniReplaceKeys, this leaves the given file as the current settings file.
int sl_IniDeleteSection(const char *file, const char *section) {
  SetIniFile(file);
  WriteIniString(section, nullptr, nullptr, GetIniFile());
  return 0;
}

// Rewrites the section as the array's first count elements, one per line. The file is replaced
// as a whole through the atomic helper (a new file beside it, synced, renamed over it), so a
// failure leaves the old file and nothing is written in the current folder. The rewritten section
// moves to the end of the file; every line ends in CR LF afterwards.
int sl_IniSetFF(const char *array, const char *file, const char *section, int count) {
  uint32_t size = 0;
  ArrayKind kind = GlobalArrayKind(array, &size);
  if (kind == ArrayKind::Missing) return SlFail("sl_IniSetFF", __LINE__, 1100);
  flushFile(file);
  std::string text;
  if (!readText(file, text)) return SlFail("sl_IniSetFF", __LINE__, 1386, file);
  std::vector<std::string> elements;
  // A count beyond the vector is cut to its size: 10 asked of 4 elements writes 4. Zero or a
  // negative count writes the header with no lines.
  uint32_t n = count > 0 ? std::min(static_cast<uint32_t>(count), size) : 0;
  for (uint32_t i = 0; i < n; ++i) elements.push_back(ArrayElementText(array, i));
  const std::string out = RewriteFlatSection(text, section, elements);
  if (plat::ReplaceFileAtomic(file, out.data(), out.size()) != 0) return SlFail("sl_IniSetFF", __LINE__, 1386, file);
  return 0;
}

int sl_IniGetFF(const char *array, const char *file, const char *section, int count) {
  SetAltRetval(0);
  ArrayKind kind = GlobalArrayKind(array);
  if (kind == ArrayKind::Missing) return SlFail("sl_IniGetFF", __LINE__, 1100);
  flushFile(file);
  std::string text;
  if (!readText(file, text)) return SlFail("sl_IniGetFF", __LINE__, 156, file);
  std::vector<std::string> lines;
  // A missing section is not an error: the result is 0 and the alternate return value stays 0. A
  // count of zero or less gives the same answer.
  if (!FlatSectionLines(text, section, count > 0 ? static_cast<size_t>(count) : 0, lines)) return 0;
  int stored = 0, result = 0;
  for (const std::string &line : lines) {
    if (!storeLine(array, kind, static_cast<uint32_t>(stored), line, "sl_IniGetFF")) {
      // The section has more lines than the vector has room for. Those already stored stay, and
      // their number is still reported below.
      result = 1;
      break;
    }
    ++stored;
  }
  SetAltRetval(stored);
  return result;
}

int sl_MatWrite(const char *array, int first, int count, const char *file) {
  uint32_t size = 0;
  if (GlobalArrayKind(array, &size) == ArrayKind::Missing) return SlFail("sl_MatWrite", __LINE__, 1100);
  std::string out;
  // A negative first does not move the end of the range: first -2 with count 5 writes elements 0,
  // 1 and 2. The 64-bit sum cannot overflow, even with both values near the int limit.
  for (int64_t i = first < 0 ? 0 : first; i < static_cast<int64_t>(first) + count && i < size; ++i)
    out += ArrayElementText(array, static_cast<uint32_t>(i)) + "\r\n";
  if (plat::ReplaceFileAtomic(file, out.data(), out.size()) != 0) return SlFail("sl_MatWrite", __LINE__, 1386, file);
  return 0;
}

int sl_MatRead(const char *array, int first, int count, const char *file, int skip) {
  SetAltRetval(0);
  ArrayKind kind = GlobalArrayKind(array);
  if (kind == ArrayKind::Missing) return SlFail("sl_MatRead", __LINE__, 1100);
  std::string text;
  if (!readText(file, text)) return SlFail("sl_MatRead", __LINE__, 156, file);
  const std::vector<std::string> lines = SplitFileLines(text);
  int stored = 0, result = 0;
  for (size_t i = skip > 0 ? static_cast<size_t>(skip) : 0; i < lines.size() && stored < count; ++i) {
    // With skip 2 and first 10, the file's third line goes to element 10 and the fourth to 11. A
    // negative first is refused only when there is a line to store, and before it could be cast to
    // a huge index.
    if (first < 0 || !storeLine(array, kind, static_cast<uint32_t>(first + stored), lines[i], "sl_MatRead")) {
      result = 1;
      break;
    }
    ++stored;
  }
  SetAltRetval(stored);
  return result;
}

namespace {
// Each letter text gives the result first and then one letter per argument, so sl_MatRead's
// "iSiiSi" is an integer from text, integer, integer, text, integer. SL_ROW casts the function to
// void*, so the compiler cannot notice a mismatch; change both together.
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_IniDelStr, "iSS"),        SL_ROW(sl_IniEnumSect, "iSSS"),   SL_ROW(sl_IniMerge, "iSSSS"),
    SL_ROW(sl_IniSetFile, "iS"),        SL_ROW(sl_IniSetStr, "iSSS"),     SL_ROW(sl_IniSync, "iSi"),
    SL_ROW(sl_IniGetStr, "SSSS"),       SL_ROW(sl_IniSetFF, "iSSSi"),     SL_ROW(sl_IniGetFF, "iSSSi"),
    SL_ROW(sl_IniEnumSections, "SSS"),  SL_ROW(sl_IniListKeys, "SSS"),    SL_ROW(sl_IniReplaceKeys, "iSSS"),
    SL_ROW(sl_IniDeleteSection, "iSS"), SL_ROW(sl_MatRead, "iSiiSi"),     SL_ROW(sl_MatWrite, "iSiiS"),
};
}

RowTable SettingsRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
