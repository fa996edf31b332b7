// File and directory built-ins: twenty numbered file handles, the log file, tests and name parts
// of paths, temporary and unique names, and the directory operations.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/syslib/slcommon.h"
#include "exe/JVQRun/syslib/sysutil.h"
#include "platform/folders.h"
#include "util/paths.h"
#include "util/strings.h"

namespace jvqsys {

namespace {

constexpr int kHandles = 20;
FILE *g_slots[kHandles + 1] = {};  // slot 0 is the log file
std::string g_logName = "logfile.txt";
std::string g_result;  // the path-name results

bool validHandle(int h) { return h >= 1 && h <= kHandles; }

bool isDirectory(FILE *f) {
  struct stat st {};
  return ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasMulti(const char *name) { return std::strchr(name, '*') || std::strchr(name, '?'); }

// The read and write built-ins' handle check: 1305 for a number outside 1..20, 1306 for a closed
// slot; 0 when the handle is usable.
int checkHandle(const char *fn, int h) {
  if (!validHandle(h)) return SlFail(fn, __LINE__, 1305, kHandles);
  if (!g_slots[h]) return SlFail(fn, __LINE__, 1306);
  return 0;
}

// A path result of any length, made by a util function that takes a buffer and its size.
template <typename F>
const char *sizedResult(const char *path, size_t extra, F fill) {
  std::vector<char> buf(std::strlen(path) + extra + ZEL_MAX_PATH);
  fill(buf.data(), buf.size());
  return Keep(g_result, buf.data());
}

}  // namespace

void ResetFiles() {
  for (FILE *&f : g_slots) {
    if (f) std::fclose(f);
    f = nullptr;
  }
  g_logName = "logfile.txt";
}

int sl_fopen(int h, const char *path, const char *type) {
  if (!validHandle(h)) return SlFail("sl_fopen", __LINE__, 4100);
  char kind = static_cast<char>(type[0] >= 'a' && type[0] <= 'z' ? type[0] - 32 : type[0]);
  if (kind != 0 && kind != 'R' && kind != 'W' && kind != 'U') return SlFail("sl_fopen", __LINE__, 4134, type[0]);
  if (g_slots[h]) return SlFail("sl_fopen", __LINE__, 1295);
  if (hasMulti(path)) {
    SlFail("sl_fopen", __LINE__, 1144);
    return 1;
  }
  char second = kind ? type[1] : 0;
  if (second >= 'a' && second <= 'z') second = static_cast<char>(second - 32);
  std::string mode = kind == 'W' ? "w+" : kind == 'U' ? "r+" : "r";
  if (second == 'B') mode += 'b';  // text and binary are the same here
  FILE *f = std::fopen(path, mode.c_str());
  if (!f) return SlFail("sl_fopen", __LINE__, kind == 'W' ? 1296 : 1297, path);
  // A directory opens for reading here but gives no bytes and never an end of file, so a
  // script's read loop would never end: it is no file to open.
  if (isDirectory(f)) {
    std::fclose(f);
    return SlFail("sl_fopen", __LINE__, 1297, path);
  }
  g_slots[h] = f;
  return 0;
}

int sl_fcreate(int h, const char *path) {
  if (!validHandle(h)) return SlFail("sl_fcreate", __LINE__, 4101);
  if (g_slots[h]) return SlFail("sl_fcreate", __LINE__, 1295);
  if (hasMulti(path)) {
    SlFail("sl_fcreate", __LINE__, 1144);
    return 1;
  }
  // Probe that the file can be made and written before the handle takes it.
  FILE *probe = std::fopen(path, "w+b");
  bool ok = probe && std::fputc('x', probe) != EOF;
  if (probe) ok = std::fclose(probe) == 0 && ok;
  if (probe) ok = std::remove(path) == 0 && ok;
  if (!ok) return SlFail("sl_fcreate", __LINE__, 1296, path);
  FILE *f = std::fopen(path, "w+b");
  if (!f) return SlFail("sl_fcreate", __LINE__, 1297, path);
  g_slots[h] = f;
  return 0;
}

int sl_fclose(int h) {
  if (!validHandle(h) || !g_slots[h]) return SlFail("sl_fclose", __LINE__, 1304);
  int r = std::fclose(g_slots[h]);
  g_slots[h] = nullptr;  // a failed close empties the slot all the same
  return r == 0 ? 0 : SlFail("sl_fclose", __LINE__, 1304);
}

int sl_fflush(int h) {
  if (!validHandle(h) || !g_slots[h]) return 1;
  return std::fflush(g_slots[h]) == 0 ? 0 : SlFail("sl_fflush", __LINE__, 1303);
}

int sl_feof(int h) {
  if (!validHandle(h) || !g_slots[h]) return 1;
  return std::feof(g_slots[h]) ? 1 : 0;
}

int sl_ftell(int h) {
  if (!validHandle(h) || !g_slots[h]) return -1;
  long p = std::ftell(g_slots[h]);
  return p > INT_MAX ? INT_MAX : static_cast<int>(p);
}

int sl_fseek(int h, int offset, int origin) {
  if (!validHandle(h) || !g_slots[h]) return 1;
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return std::fseek(g_slots[h], offset, whence) == 0 ? 0 : SlFail("sl_fseek", __LINE__, 1302);
}

namespace {

const char *readBlock(const char *fn, int h, int count, bool line) {
  SetAltRetval(0);
  if (checkHandle(fn, h)) return nullptr;
  FILE *f = g_slots[h];
  std::string out;
  int consumed;
  if (count >= 0) {
    // Read as the bytes arrive rather than sizing a buffer by the count the script gave.
    char buf[8192];
    size_t want = static_cast<size_t>(count);
    while (out.size() < want) {
      size_t n = std::fread(buf, 1, std::min(sizeof buf, want - out.size()), f);
      if (n == 0) break;
      out.append(buf, n);
    }
    consumed = static_cast<int>(out.size());
  } else {
    consumed = ReadLinePiece(f, !line, out, 255);
  }
  SetAltRetval(consumed);
  return CountedBlock(out);
}

int writeText(const char *fn, int h, const char *text, int count, bool crlf) {
  SetAltRetval(0);
  if (checkHandle(fn, h)) return 1;
  // A count asks for that many bytes of the script's string, NUL bytes included (a block read
  // from a binary file); without one the text goes up to its first NUL.
  size_t len = count >= 0 ? jvq::CurrentBuiltinTextLength(text) : std::strlen(text);
  if (count >= 0 && static_cast<size_t>(count) < len) len = static_cast<size_t>(count);
  FILE *f = g_slots[h];
  bool ok = std::fwrite(text, 1, len, f) == len;
  if (ok && crlf) ok = std::fwrite("\r\n", 1, 2, f) == 2;
  return ok ? 0 : SlFail(fn, __LINE__, 1300);
}

}  // namespace

const char *sl_fread(int h, int count) { return readBlock("sl_fread", h, count, false); }
const char *sl_freadln(int h, int count) { return readBlock("sl_freadln", h, count, true); }
int sl_fwrite(int h, const char *text, int count) { return writeText("sl_fwrite", h, text, count, false); }
int sl_fwriteln(int h, const char *text, int count) { return writeText("sl_fwriteln", h, text, count, true); }

int sl_writelog(const char *text) {
  if (!g_slots[0]) {
    g_slots[0] = std::fopen(g_logName.c_str(), "a");
    if (!g_slots[0]) {
      SlFail("sl_writelog", __LINE__, 1307, g_logName.c_str());
      return 0;
    }
  }
  std::fputs(text, g_slots[0]);
  std::fputc('\n', g_slots[0]);
  std::fflush(g_slots[0]);
  return 0;
}

int sl_logfile(const char *name) {
  std::string n = name;
  int opts = TakeFileOptions(n);
  if (opts & FOPT_WILD) return 1;
  g_logName = n;
  if (g_slots[0]) {
    int r = std::fclose(g_slots[0]);
    g_slots[0] = nullptr;
    if (r != 0) return 1;
  }
  if (opts & FOPT_O) ::unlink(n.c_str());
  return 0;
}

int sl_logfile_close() {
  if (!g_slots[0]) return 0;
  int r = std::fclose(g_slots[0]);
  g_slots[0] = nullptr;
  return r == 0 ? 0 : SlFail("sl_logfile_close", __LINE__, 1304);
}

int sl_exists(const char *path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return file ? 1 : 0;
}

int sl_isdir(const char *path) {
  std::vector<char> p(path, path + std::strlen(path) + 1);
  return IsDirPath(p.data()) ? 1 : 0;
}

int sl_filemode(const char *path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<int>(st.st_mode) : 0666;
}

int sl_filesize(const char *path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

int sl_filedate(const char *path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  return static_cast<int>(WallClockOf(static_cast<int64_t>(st.st_mtime)));
}

const char *sl_fhead(const char *path) {
  return sizedResult(path, 0, [&](char *b, size_t n) { GetBaseNameBuf(path, b, n); });
}
const char *sl_fext(const char *path) {
  return sizedResult(path, 0, [&](char *b, size_t n) { getextbuf(path, b, n); });
}
const char *sl_fname(const char *path) {
  return sizedResult(path, 0, [&](char *b, size_t n) { GetFileNamePart(path, b, n); });
}
const char *sl_fpath(const char *path) {
  return sizedResult(path, 0, [&](char *b, size_t n) { GetDirPart(path, b, n); });
}
const char *sl_fconcat(const char *dir, const char *name, const char *ext) {
  size_t extra = std::strlen(name) + std::strlen(ext) + 3;
  return sizedResult(dir, extra, [&](char *b, size_t n) { MakePath(b, dir, name, ext, n); });
}

// A temporary name that is also made: mkstemp creates the file (mode 0600) under a name nobody
// can predict, so no other program can take the name between this call and the script's open.
const char *sl_mktempnam(const char *prefix, const char *ext) {
  static std::string result;
  if (!prefix || !*prefix) return Keep(result, "");
  std::string stem(prefix, strnlen(prefix, 5));
  for (char &c : stem)
    if (c == '/' || c == '\\') c = '_';
  std::string suffix;
  if (ext && *ext) suffix = ext[0] == '.' ? ext : std::string(".") + ext;
  std::string dir = getuserdir();
  if (dir.empty()) dir = plat::tempDir();
  std::string pattern = dir + "/" + stem + "XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return Keep(result, "");
  ::close(fd);
  return Keep(result, name.data());
}

const char *sl_uniq(const char *tmpl) {
  static std::string result;
  return Keep(result, MakeUniqueFile(tmpl));
}

int sl_chdir(const char *dir) { return ::chdir(dir) == 0 ? 0 : SlFail("sl_chdir", __LINE__, 1211, dir); }

int sl_mkdir(const char *dir) {
  if (hasMulti(dir)) {
    SlFail("sl_mkdir", __LINE__, 1144);
    return 1;
  }
  return ::mkdir(dir, 0777) == 0 ? 0 : SlFail("sl_mkdir", __LINE__, 1262, dir);
}

int sl_rmdir(const char *dir) {
  if (hasMulti(dir)) {
    SlFail("sl_rmdir", __LINE__, 1144);
    return 1;
  }
  return ::rmdir(dir) == 0 ? 0 : SlFail("sl_rmdir", __LINE__, 1279, dir);
}

int sl_erase(const char *file) {
  if (hasMulti(file)) {
    SlFail("sl_erase", __LINE__, 1144);
    return 1;
  }
  return ::unlink(file) == 0 ? 0 : SlFail("sl_erase", __LINE__, 1214, file);
}

int sl_rename(const char *from, const char *to) {
  if (hasMulti(from)) {
    SlFail("sl_rename", __LINE__, 1144);
    return 1;
  }
  std::string target = to;
  int opts = TakeFileOptions(target);
  // With the option an existing target is replaced. rename(2) replaces it in one step, so a
  // rename that fails (a missing source) no longer costs the target, as deleting it first would.
  // Without the option an existing target is refused.
  int r = (opts & FOPT_O) ? ::rename(from, target.c_str())
                          : ::renameat2(AT_FDCWD, from, AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL && !(opts & FOPT_O)) {
    struct stat st {};
    r = ::lstat(target.c_str(), &st) == 0 ? -1 : ::rename(from, target.c_str());
  }
  return r == 0 ? 0 : SlFail("sl_rename", __LINE__, 1276, from, target.c_str());
}

int sl_copy(const char *from, const char *to) {
  if (hasMulti(from) || hasMulti(to)) {
    SlFail("sl_copy", __LINE__, 1144);
    return 1;
  }
  FILE *in = std::fopen(from, "rb");
  if (!in) return SlFail("sl_copy", __LINE__, 1247, from);
  // A directory opens but cannot be read: refused before the target is touched, which would
  // otherwise be emptied.
  if (isDirectory(in)) {
    std::fclose(in);
    return SlFail("sl_copy", __LINE__, 1247, from);
  }
  // A file copied onto itself is already there: opening the target would empty the source.
  struct stat a {}, b {};
  if (::fstat(fileno(in), &a) == 0 && ::stat(to, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    std::fclose(in);
    return 0;
  }
  FILE *out = std::fopen(to, "wb");
  if (!out) {
    std::fclose(in);
    return SlFail("sl_copy", __LINE__, 1296, to);
  }
  char buf[65536];
  size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  return ok ? 0 : SlFail("sl_copy", __LINE__, 1300);
}

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_exists, "iS"),      SL_ROW(sl_isdir, "iS"),        SL_ROW(sl_filemode, "iS"),
    SL_ROW(sl_filesize, "iS"),    SL_ROW(sl_filedate, "iS"),     SL_ROW(sl_fhead, "SS"),
    SL_ROW(sl_fext, "SS"),        SL_ROW(sl_fconcat, "SSSS"),    SL_ROW(sl_fname, "SS"),
    SL_ROW(sl_fpath, "SS"),       SL_ROW(sl_mktempnam, "SSS"),   SL_ROW(sl_uniq, "SS"),
    SL_ROW(sl_chdir, "iS"),       SL_ROW(sl_erase, "iS"),        SL_ROW(sl_mkdir, "iS"),
    SL_ROW(sl_rename, "iSS"),     SL_ROW(sl_rmdir, "iS"),        SL_ROW(sl_copy, "iSS"),
    SL_ROW(sl_feof, "ii"),        SL_ROW(sl_ftell, "ii"),        SL_ROW(sl_fclose, "ii"),
    SL_ROW(sl_fflush, "ii"),      SL_ROW(sl_fopen, "iiSS"),      SL_ROW(sl_fcreate, "iiS"),
    SL_ROW(sl_fread, "Sii"),      SL_ROW(sl_freadln, "Sii"),     SL_ROW(sl_fwrite, "iiSi"),
    SL_ROW(sl_fwriteln, "iiSi"),  SL_ROW(sl_fseek, "iiii"),      SL_ROW(sl_writelog, "iS"),
    SL_ROW(sl_logfile, "iS"),     SL_ROW(sl_logfile_close, "i"),
};
}  // namespace

RowTable FileRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
