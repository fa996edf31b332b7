// Ini-style settings files: "[section]" header lines and "key = value" entry lines, read and
// rewritten over the in-memory file cache (util/ramfile.h). A value holding "{" runs to the
// matching "}" across lines, the line ends inside the braces dropped. Section names and keys are
// compared without regard to ASCII case. Rewrites change the cached copy only; the file on disk
// changes when the copy is flushed (WriteIniString with section, key and value all null) or when
// the process ends.
#pragma once

#include <string>

// With a key: copies the value (at most size-1 and at most 255 characters) and returns its length,
// 1 for an empty value; copies the default and returns 0 when the file, section or key is missing.
// Without a key: lists the section's lines (neither empty nor beginning with ";") as
// zero-terminated entries followed by one more zero, as far as whole entries fit; returns the
// bytes used without the final zero, or 1 when there is no such line. A null path reads the
// default settings file.
int GetIniString(const char *section, const char *key, const char *defaultValue, char *buffer, int size,
                 const char *path);

// The whole listing of a section, however long: entries each followed by a zero, then one more
// zero. False (and an empty listing) when the file or the section is missing.
bool GetIniSection(const char *section, const char *path, std::string &listing);

// section, key and value null: writes back the cached copy of the path (every cached file when
// the path is null too) and drops it; 0, or -1 when a write-back failed.
// key and value: sets the entry (adding the section when needed); key alone: removes the entry;
// section alone: removes the section. 1 on success, 0 on failure (nothing changed then).
int WriteIniString(const char *section, const char *key, const char *value, const char *path);

// Calls back for each entry of a listing made by GetIniString/GetIniSection: the key runs to the
// first blank or "=", the value is the rest after "=" and the blanks around it. Keys beginning
// with "#" are comments and skipped.
typedef void (*IniEntryCallback)(const char *key, const char *value, void *data);
void ForEachIniEntry(const char *listing, IniEntryCallback callback, void *data);

// Sets the default settings file: ".ini" is added when the name has no extension and the file is
// looked for in the user and the system folder. 1 when found (the found path is stored), 0 when
// not (the name with its extension is stored).
int SetIniFile(const char *name);
const char *GetIniFile();
