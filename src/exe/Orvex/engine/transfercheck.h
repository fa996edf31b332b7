// What the FTP and SFTP workers share when they walk and compare trees: the modification stamps
// of a listed record and of a local file as numbers, the entry of a listing by name, and the
// part of a listed entry's path below the listed directory as a safe local relative path.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "nqtypes.h"

namespace nqxfer {

// Numbers YYYYMMDD and HHMMSS of a record's modification texts.
void remoteStamp(const NqFileInfo &info, long long &date, long long &time);
// The same numbers of a local time; both 0 when it cannot be broken down.
void localStamp(time_t t, long long &date, long long &time);
// True when stamp 1 is the same as or later than stamp 2.
inline bool notEarlier(long long d1, long long t1, long long d2, long long t2) {
  return d1 > d2 || (d1 == d2 && t1 >= t2);
}
// The listed record of that exact name; null when there is none.
const NqFileInfo *findEntry(const std::vector<NqFileInfo> &list, const std::wstring &name);
// The part of a listed entry's path below the listed directory, made safe as a local relative
// path: every component is kept below the target (no ".", "..", empty or absolute parts), and
// with replaceChars the characters some file systems refuse become underscores. Empty when it
// cannot be made safe.
std::string safeRelative(const std::wstring &entry, const std::wstring &listed, bool replaceChars);

}  // namespace nqxfer
