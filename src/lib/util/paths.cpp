/*
 * Resolves file names against the user, system, environment and added folders, and splits, joins
 * and numbers path texts. One process-wide state holds the folders, lists and program name; the
 * setters fill it and getpath turns its flag bits into an ordered list of places, trying each
 * until a readable regular file turns up. The program name must be set before the system folder,
 * because it selects the environment variable that can override that folder. Text helpers build
 * their result in a string first and cut it to the caller's buffer only at the end.
 */
#include "util/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/folders.h"
#include "util/strhelp.h"
#include "util/trace.h"

namespace {

// Path state of this module: set at start-up, read afterwards, used from one thread at a time.
struct PathState {
  std::string sysDir = ".";
  // Wins over sysDir while not empty; filled by setsysdir from the environment.
  std::string sysDirOverride;
  std::string userDir;      // set by setuserdir
  std::string userDirAuto;  // the computed documents or current folder
  // Both lists start with ";" once something is added; the empty first entry is skipped when
  // searching.
  std::string includeList;
  std::string libList;
  std::string progName;
};

// Created on first use and never destroyed, so path calls from other static objects work during
// start-up and exit.
PathState &state() {
  static PathState *s = new PathState;
  return *s;
}

bool isSep(char c) { return c == '/' || c == '\\'; }
bool hasDrive(const char *p) {
  return p && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

std::string native(const char *p) {
  std::string s(p ? p : "");
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

// A null result or a size of 0 writes nothing, so callers need no check of their own.
void copyOut(char *result, const std::string &s, size_t size) {
  if (result && size) _zelstrncpy(result, s.c_str(), size);
}

bool isDirectory(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// The file-name part: after the last separator, without a leading drive.
std::string fileNamePart(const std::string &path) {
  size_t sep = path.find_last_of("/\\");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (sep == std::string::npos && hasDrive(name.c_str())) name = name.substr(2);
  return name;
}

// Only the last dot counts, and only in the file-name part: "a.b/c.tar.gz" gives "c.tar", and
// ".profile" gives the empty text.
std::string baseName(const std::string &path) {
  std::string name = fileNamePart(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string extension(const std::string &path) {
  std::string name = fileNamePart(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A search list from the environment: the platform separates folders with ":".
std::string envList(const char *var) {
  auto v = plat::getEnv(var);
  if (!v) return {};
  std::string s = *v;
  for (char &c : s)
    if (c == ':') c = ';';
  return s;
}

std::string upper(const std::string &s) {
  std::string u = s;
  for (char &c : u) c = static_cast<char>(_zeltoupper(static_cast<unsigned char>(c)));
  return u;
}
}  // namespace

// Replaces all strings of the state, so pointers obtained earlier from getsysdir, getuserdir and
// the like must not be used afterwards.
void ResetPathState() { state() = PathState(); }

char *MakePath(char *result, const char *folder, const char *name, const char *ext, size_t size) {
  std::string f = folder ? folder : "";
  std::string out = f;
  // No separator follows a drive colon: "C:" and "a" give "C:a", while "dir" and "a" give "dir/a".
  if (!f.empty() && !isSep(f.back()) && f.back() != ':') out += '/';
  out += name ? name : "";
  for (char &c : out)
    if (c == '\\') c = '/';
  // Added after the separators are converted, so the extension is taken literally; it is passed
  // without its dot.
  if (ext && *ext) {
    out += '.';
    out += ext;
  }
  copyOut(result, out, size);
  return result;
}

// Examples: "a/b/c" gives "a/b", "/a" gives "/", "C:/a" gives "C:/", "C:a" gives "C:" and a plain
// "a" gives the empty text.
char *GetDirPart(const char *path, char *result, size_t size) {
  std::string p = native(path);
  size_t sep = p.find_last_of('/');
  std::string dir;
  if (sep == std::string::npos)
    dir = hasDrive(p.c_str()) ? p.substr(0, 2) : std::string();
  else if (sep == 0 || p[sep - 1] == ':')
    dir = p.substr(0, sep + 1);  // a root keeps its separator
  else
    dir = p.substr(0, sep);
  copyOut(result, dir, size);
  return result;
}

char *GetFileNamePart(const char *path, char *result, size_t size) {
  copyOut(result, fileNamePart(native(path)), size);
  return result;
}

const char *GetFileName(const char *path) {
  thread_local char buf[ZEL_MAX_PATH];
  return GetFileNamePart(path, buf, sizeof buf);
}

std::string GetFileNameStd(const std::string &path) { return fileNamePart(path); }

const char *GetBaseName(const char *path) {
  thread_local char buf[ZEL_MAX_PATH];
  return GetBaseNameBuf(path, buf, sizeof buf);
}

char *GetBaseNameBuf(const char *path, char *result, size_t size) {
  copyOut(result, baseName(path ? path : ""), size);
  return result;
}

std::string GetBaseNameStd(const std::string &path) { return baseName(path); }

const char *getext(const char *name) {
  thread_local char buf[ZEL_MAX_PATH];
  return getextbuf(name, buf, sizeof buf);
}

char *getextbuf(const char *name, char *result, size_t size) {
  copyOut(result, extension(name ? name : ""), size);
  return result;
}

std::string GetExtStd(const std::string &path) { return extension(path); }

char *FixSlashes(char *text) {
  if (!text) return text;
  char *p = text;
  for (; *p; ++p)
    if (*p == '\\') *p = '/';
  return p;
}

char *PathLastChr(const char *text, int ch) { return _zelstrrchr(text, ch); }

// True only for a regular file, reached directly or through a link, that the process may read; a
// folder gives 0.
int FileExists(const char *path) {
  if (!path || !*path) return 0;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

// Needs writable text: the letter of a bare drive is made upper-case in place. Bare drives, a lone
// separator and "." are accepted without asking the file system.
int IsDirPath(char *path) {
  if (!path || !*path) return 0;
  size_t len = std::strlen(path);
  if (hasDrive(path) && (len == 2 || (len == 3 && isSep(path[2])))) {
    path[0] = static_cast<char>(_zeltoupper(static_cast<unsigned char>(path[0])));
    return 1;
  }
  if (len == 1 && (isSep(path[0]) || path[0] == '.')) return 1;
  std::string p = native(path);
  // One trailing separator is dropped before the test, but a lone "/" is kept, as it would
  // otherwise become empty.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return isDirectory(p) ? 1 : 0;
}

// Leaves result untouched when nothing is found. Folders are tried from left to right and the
// first match wins.
int SearchPathList(char *result, const char *list, const char *name, size_t size) {
  if (!list || !name) return 0;
  const char *p = list;
  while (true) {
    const char *semi = std::strchr(p, ';');
    std::string folder = semi ? std::string(p, static_cast<size_t>(semi - p)) : std::string(p);
    // An empty entry is skipped, not read as the current folder; the lists of AddIncludeDir rely
    // on this.
    if (!folder.empty()) {
      char candidate[4096];
      MakePath(candidate, folder.c_str(), name, nullptr, sizeof candidate);
      TraceLog(TRACE_INFO, "try [%s]\n", candidate);
      if (FileExists(candidate)) {
        copyOut(result, candidate, size);
        return 1;
      }
    }
    if (!semi) return 0;
    p = semi + 1;
  }
}

int getpath(char *result, const char *name, int flags, size_t size) {
  if (!name) name = "";
  TraceLog(TRACE_INFO, "getpath '%s', %x\n", name, static_cast<unsigned>(flags));
  bool hasFolder = std::strchr(name, '/') || std::strchr(name, '\\') || hasDrive(name);
  // A name with a folder is first tried as it stands. A relative one such as "sub/x" is then also
  // looked for below each place, while an absolute one ends here with its separators converted.
  if (hasFolder) {
    std::string n = native(name);
    copyOut(result, n, size);
    if (FileExists(n.c_str())) return 1;
    // An absolute name that is not there is not looked for elsewhere.
    if (isSep(name[0]) || hasDrive(name)) return 0;
  }
  PathState &st = state();
  // Each place is a ";"-list, except the user and system folders, which are one folder each.
  struct Place {
    std::string where;
    bool single;
  };
  // Exactly enough for the seven flags plus the program's own path list; a new flag needs a larger
  // array.
  Place places[8];
  int count = 0;
  // The order of these lines is the search order, which differs from the numeric order of the
  // flags.
  if (flags & GETPATH_USER) places[count++] = {getuserdir(), true};
  if (flags & GETPATH_SYSTEM) places[count++] = {getsysdir(), true};
  if (flags & GETPATH_PATH) places[count++] = {envList("PATH"), false};
  if (flags & GETPATH_INCLIST) places[count++] = {st.includeList, false};
  if (flags & GETPATH_INCLUDE) places[count++] = {envList("INCLUDE"), false};
  if (flags & GETPATH_LIBLIST) places[count++] = {st.libList, false};
  if (flags & GETPATH_LIB) places[count++] = {envList("LIB"), false};
  // With the program name "demo" this searches $DEMOPATH, after everything else.
  if ((flags & (GETPATH_SYSTEM | GETPATH_PATH | GETPATH_INCLUDE)) && !st.progName.empty())
    places[count++] = {envList((upper(st.progName) + "PATH").c_str()), false};
  for (int i = 0; i < count; ++i) {
    if (places[i].single) {
      if (places[i].where.empty()) continue;
      char candidate[4096];
      MakePath(candidate, places[i].where.c_str(), name, nullptr, sizeof candidate);
      TraceLog(TRACE_INFO, "try [%s]\n", candidate);
      if (FileExists(candidate)) {
        copyOut(result, candidate, size);
        return 1;
      }
    } else if (SearchPathList(result, places[i].where.c_str(), name, size)) {
      return 1;
    }
  }
  // Overwrites the converted name stored above, so a failed search hands back the caller's own
  // spelling.
  copyOut(result, name, size);
  return 0;
}

std::string getpathStd(const std::string &name, int flags, bool *found) {
  char buf[4096];
  int r = getpath(buf, name.c_str(), flags, sizeof buf);
  if (found) *found = r != 0;
  return buf;
}

const char *getsysdir() {
  PathState &st = state();
  return st.sysDirOverride.empty() ? st.sysDir.c_str() : st.sysDirOverride.c_str();
}

// Takes the folder of the program's path, looking a bare name up on PATH, and falls back to "."
// when that folder can't be confirmed. Call setprogname first, or the override is not considered.
void setsysdir(const char *programPath) {
  PathState &st = state();
  std::string folder = ".";
  if (programPath) {
    TraceLog(TRACE_INFO, "setsysdir start '%s'\n", programPath);
    std::string p = native(programPath);
    size_t sep = p.find_last_of('/');
    if (sep != std::string::npos) {
      folder = sep == 0 ? std::string("/") : p.substr(0, sep);
    } else {
      // A bare program name: its folder on PATH (programs have no extension here).
      char found[4096];
      if (getpath(found, p.c_str(), GETPATH_PATH, sizeof found)) {
        std::string f = found;
        size_t s2 = f.find_last_of('/');
        folder = s2 == std::string::npos ? std::string(".") : (s2 == 0 ? std::string("/") : f.substr(0, s2));
      }
    }
    // A copy, because IsDirPath may change the text it is given.
    std::string check = folder;
    if (!IsDirPath(check.data()))
      folder = ".";
    else
      folder = check;
  }
  st.sysDir = folder;
  // Cleared on each call, so an override from an earlier call doesn't outlive its variable.
  st.sysDirOverride.clear();
  if (!st.progName.empty()) {
    // Kept as given: file names are case-sensitive here, so the folder is not upper-cased.
    if (auto v = plat::getEnv((upper(st.progName) + "DIR").c_str());
        v && !v->empty() && isDirectory(native(v->c_str())))
      st.sysDirOverride = native(v->c_str());
  }
  TraceLog(TRACE_INFO, "setsysdir '%s'\n", getsysdir());
}

// A folder set by setuserdir is returned unchecked. Otherwise the folder is worked out anew on
// each call, so the returned pointer should be used before the next one.
const char *getuserdir() {
  PathState &st = state();
  if (!st.userDir.empty()) return st.userDir.c_str();
  std::string docs = plat::documentsDir();
  std::string dir = docs + "/Brelvon";
  struct stat sb;
  // lstat also sees a link whose target is missing, so nothing is created over it; the test below
  // then falls back to the current folder.
  if (lstat(dir.c_str(), &sb) != 0) plat::makeDirs(dir, 0700);
  if (isDirectory(dir))
    st.userDirAuto = dir;
  else
    st.userDirAuto = currentDir();
  return st.userDirAuto.c_str();
}

// Null or empty text drops the set folder, and getuserdir goes back to the computed one.
const char *setuserdir(const char *folder) {
  PathState &st = state();
  std::string f = native(folder);
  if (f.size() > ZEL_MAX_PATH - 1) f.resize(ZEL_MAX_PATH - 1);
  st.userDir = f;
  return st.userDir.c_str();
}

const char *getprogname() { return state().progName.c_str(); }

const char *setprogname(const char *name) {
  PathState &st = state();
  st.progName = name ? name : "";
  // Cut to 8 characters, which also limits the names of the variables built from it.
  if (st.progName.size() > 8) st.progName.resize(8);
  return st.progName.c_str();
}

// Adding "a" and then "b" gives ";a;b". The returned pointer may become invalid with the next
// addition.
const char *AddIncludeDir(const char *folder) {
  PathState &st = state();
  st.includeList += ";";
  st.includeList += folder ? folder : "";
  return st.includeList.c_str();
}

const char *AddLibDir(const char *folder) {
  PathState &st = state();
  st.libList += ";";
  st.libList += folder ? folder : "";
  return st.libList.c_str();
}

// Example: "a#b##" with defaultWidth 3 and number 7 gives "a007b08" and returns 9. Each run takes
// its own number.
int ExpandFileTemplate(const char *tmpl, char *result, size_t size, int defaultWidth, int number) {
  std::string out;
  if (tmpl) {
    for (const char *p = tmpl; *p;) {
      if (*p != '#') {
        out += *p++;
        continue;
      }
      int run = 0;
      while (*p == '#') ++run, ++p;
      int width = run == 1 ? defaultWidth : run;
      if (width < 0) width = 0;
      // Keeps the digits well within num.
      if (width > 64) width = 64;
      char num[96];
      // The precision gives the zero-padded width ("%0*.*d" with both the same).
      std::snprintf(num, sizeof num, "%.*d", width, number);
      out += num;
      ++number;
    }
  }
  copyOut(result, out, size);
  return number;
}

std::string MakeUniqueFile(const char *tmpl) {
  if (!tmpl || !*tmpl) return std::string();
  int widest = 0;
  for (const char *p = tmpl; *p;) {
    int run = 0;
    while (*p == '#') ++run, ++p;
    widest = std::max(widest, run);
    if (*p) ++p;
  }
  // The widest run sets how many numbers are tried: "##" allows 0 to 99, and six or more stop at
  // 999999. Without "#" the name is tried once, as given.
  long limit = 1;
  for (int i = 0; i < widest && limit < 1000000; ++i) limit *= 10;
  for (long n = 0; n < limit; ++n) {
    std::string name;
    for (const char *p = tmpl; *p;) {
      if (*p != '#') {
        name += *p++;
        continue;
      }
      int run = 0;
      while (*p == '#') ++run, ++p;
      std::string num = std::to_string(n);
      // All runs get the same number here; one that is too long for a shorter run is written in
      // full.
      if (static_cast<int>(num.size()) < run) num.insert(0, static_cast<size_t>(run) - num.size(), '0');
      name += num;
    }
    // O_EXCL makes the existence test and the creation one step, so two processes can't both
    // obtain the same name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name leads on to the next number; another error, such as a missing folder, ends
    // the search.
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}
