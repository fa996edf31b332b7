/*
 * Turns listed and local time stamps into numbers that compare in date order, looks up listed
 * names and cuts remote paths down to relative ones.
 */
#include "transfercheck.h"

#include <string_view>

namespace nqxfer {

void remoteStamp(const NqFileInfo &info, long long &date, long long &time) {
  const std::string &d = info.modDate;
  // The text is laid out as MMDDYYYY: 03152024 gives 20240000 + 300 + 15 = 20240315. Any other
  // length gives 0, which sorts before real dates.
  date = d.size() == 8 ? decimalValue(d.substr(4, 4)) * 10000 + decimalValue(d.substr(0, 2)) * 100 +
                             decimalValue(d.substr(2, 2))
                       : 0;
  time = decimalValue(info.modTime);
}

void localStamp(time_t t, long long &date, long long &time) {
  struct tm tm {};
  date = time = 0;
  if (!localtime_r(&t, &tm)) return;
  date = (tm.tm_year + 1900) * 10000LL + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  time = tm.tm_hour * 10000LL + tm.tm_min * 100 + tm.tm_sec;
}

const NqFileInfo *findEntry(const std::vector<NqFileInfo> &list, const std::wstring &name) {
  for (const auto &e : list)
    if (e.name == name) return &e;
  return nullptr;
}

std::string safeRelative(const std::wstring &entry, const std::wstring &listed, bool replaceChars) {
  std::wstring prefix = listed;
  // The closing separator keeps a listing of /a/b from matching /a/bc/x.
  if (prefix.empty() || (prefix.back() != L'/' && prefix.back() != L'\\')) prefix += L'/';
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return {};
  const std::wstring rel = entry.substr(prefix.size());
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t next = rel.find(L'/', at);
    std::wstring part = rel.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    if (replaceChars)
      for (wchar_t &c : part)
        if (std::wstring_view(L"\"*:<>?\\|").find(c) != std::wstring_view::npos) c = L'_';
    // One bad part rejects the whole path: with /a listed, /a/b/../c and /a/b//c both give an
    // empty string.
    if (part.empty() || part == L"." || part == L"..") return {};
    if (!out.empty()) out += '/';
    out += narrow(part);
    if (next == std::wstring::npos) break;
    at = next + 1;
  }
  return out;
}

}  // namespace nqxfer
