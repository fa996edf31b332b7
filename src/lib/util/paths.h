// Finding data files and small path and file-name helpers. `getpath` looks a name up in a fixed
// order of folders chosen by flag bits. Paths use "/" here; a backslash in a name (as in settings
// written elsewhere) is read as a separator, and a leading drive letter and colon is recognised.
#pragma once

#include <cstddef>
#include <string>

// Size of the path buffers of this interface (results are cut to size-1 characters).
constexpr int ZEL_MAX_PATH = 260;

// Flags of getpath, searched in this order.
constexpr int GETPATH_USER = 0x1;      // the user folder
constexpr int GETPATH_SYSTEM = 0x2;    // the system folder (or its override)
constexpr int GETPATH_PATH = 0x4;      // $PATH
constexpr int GETPATH_INCLIST = 0x10;  // the include list
constexpr int GETPATH_INCLUDE = 0x8;   // $INCLUDE
constexpr int GETPATH_LIBLIST = 0x40;  // the library list
constexpr int GETPATH_LIB = 0x20;      // $LIB
// Any of 0x2, 0x4, 0x8 also searches $<PROG>PATH last, when a program short name is set.

// 1 found (result holds the full path), 0 not found (result holds the name as given).
int getpath(char *result, const char *name, int flags, size_t size = ZEL_MAX_PATH);
std::string getpathStd(const std::string &name, int flags, bool *found = nullptr);

const char *getsysdir();
void setsysdir(const char *programPath);
const char *getuserdir();
const char *setuserdir(const char *folder);
const char *getprogname();
const char *setprogname(const char *name);
const char *AddIncludeDir(const char *folder);
const char *AddLibDir(const char *folder);
// Forgets every folder, list and name set above (tests, and a module that starts over).
void ResetPathState();

// Tries the name in each non-empty folder of the ";"-separated list; 1 when found.
int SearchPathList(char *result, const char *list, const char *name, size_t size = ZEL_MAX_PATH);
// folder + "/" (unless empty or ending in "/", "\" or ":") + name, separators made "/", then
// "." + extension when given and not empty. result must hold ZEL_MAX_PATH (or size) bytes.
char *MakePath(char *result, const char *folder, const char *name, const char *extension,
               size_t size = ZEL_MAX_PATH);
// The folder part (before the last separator; a root keeps its separator; "C:" of a bare drive).
char *GetDirPart(const char *path, char *result, size_t size = ZEL_MAX_PATH);
char *GetFileNamePart(const char *path, char *result, size_t size);
// Per-thread result buffers, overwritten by the thread's next call of the same function.
const char *GetFileName(const char *path);
std::string GetFileNameStd(const std::string &path);
const char *GetBaseName(const char *path);
char *GetBaseNameBuf(const char *path, char *result, size_t size);
std::string GetBaseNameStd(const std::string &path);
const char *getext(const char *name);
char *getextbuf(const char *name, char *result, size_t size);
std::string GetExtStd(const std::string &path);
// Turns every backslash into "/" in place; returns the end of the text.
char *FixSlashes(char *text);
char *PathLastChr(const char *text, int ch);
int FileExists(const char *path);
int IsDirPath(char *path);
// Replaces each run of "#" by the next number, zero-padded to the run's length (a single "#" to
// defaultWidth); returns the number after the last one used.
int ExpandFileTemplate(const char *tmpl, char *result, size_t size, int defaultWidth, int number);
// The template with every run of "#" replaced by the first zero-filled number (as wide as the run)
// that names no existing file; that file is created empty (exclusively, never through a link).
// The empty text when no name is free or the file cannot be created.
std::string MakeUniqueFile(const char *tmpl);
