/*
 * Holds the engine's shared helpers: tracing, text conversion, time and number parsing, and
 * filling file records from a stat result or a permission text. The trace functions share one sink
 * behind a lock; the others keep no state between calls. Bad input gives a substitute or limit
 * value instead of an error.
 */
#include "nqtypes.h"

#include <climits>
#include <ctime>
#include <mutex>

#include "platform/utf.h"

namespace {

std::mutex g_traceLock;
EngineTraceSink g_traceSink;

}  // namespace

void setEngineTraceSink(EngineTraceSink sink) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  g_traceSink = std::move(sink);
}

// The sink runs with the lock held, so it must not trace or replace the sink itself; the mutex is
// not recursive and the thread would block on itself.
void engineTrace(const std::wstring &text) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  if (g_traceSink) g_traceSink(kEngineTraceRoute, text);
}

void traceException(const wchar_t *where) {
  try {
    engineTrace(std::wstring(L"Exception occurred in ") + where + L".");
  } catch (...) {
    // Tracing must never throw out of a guard.
  }
}

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t cp = 0;
    size_t n = plat::utf8SequenceAt(text, at, &cp);
    if (n == 0) {
      // Only one byte is passed over, so decoding picks up again at the next valid sequence.
      out.push_back(L'\xFFFD');
      ++at;
    } else {
      out.push_back(static_cast<wchar_t>(cp));
      at += n;
    }
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto cp = static_cast<uint32_t>(wc);
    // Surrogates and values above the Unicode range have no valid UTF-8 form and become the
    // replacement character.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    plat::appendUtf8(out, cp);
  }
  return out;
}

void timeTexts(time_t t, std::string &timeText, std::string &dateText) {
  struct tm tm {};
  char tbuf[16], dbuf[16];
  // The length checks reject a date or time that does not fill its fixed width. 14:07:09 gives
  // "140709"; on failure both texts fall back together.
  if (localtime_r(&t, &tm) && tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999 &&
      strftime(tbuf, sizeof tbuf, "%H%M%S", &tm) == 6 && strftime(dbuf, sizeof dbuf, "%m%d%Y", &tm) == 8) {
    timeText = tbuf;
    dateText = dbuf;
  } else {
    timeText = "000000";
    dateText = "01011980";
  }
}

long long decimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. Too large a number stops at
    // the limit for its sign, and "-42x" gives -42.
    if (v > (LLONG_MAX - d) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

NqFileInfo::NqFileInfo(int k) : kind(k) {}

void NqFileInfo::FromFindData(const struct stat &st, std::string_view entryName) {
  name = widen(entryName);
  timeTexts(st.st_atime, accTime, accDate);
  timeTexts(st.st_mtime, modTime, modDate);
  // The status change time is the nearest this file system keeps to a creation time.
  timeTexts(st.st_ctime, creTime, creDate);
  directory = S_ISDIR(st.st_mode);
  // Set only when the caller used lstat, since stat reports the link's target.
  link = S_ISLNK(st.st_mode);
  std::string_view base = entryName.substr(entryName.find_last_of('/') == std::string_view::npos
                                               ? 0
                                               : entryName.find_last_of('/') + 1);
  attributes[kHidden] = !base.empty() && base[0] == '.' && base != "." && base != "..";
  attributes[kSystem] = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
  attributes[kReadOnly] = (st.st_mode & S_IWUSR) == 0;
  attributes[kArchive] = false;
  size = directory ? 0 : static_cast<int64_t>(st.st_size);
}

void NqFileInfo::ParsePermissions(std::string_view mode) {
  // Positions past the end read as a zero character, so a short text leaves the remaining flags
  // false.
  auto at = [&](size_t i) { return i < mode.size() ? mode[i] : '\0'; };
  char c0 = at(0);
  if (c0 == 'd' || c0 == 'D') directory = true;
  if (c0 == 'l' || c0 == 'L') link = true;
  for (int who = 0; who < 3; ++who) {
    char r = at(1 + who * 3), w = at(2 + who * 3), x = at(3 + who * 3);
    // Each class has a block of five flags. In "drwxr-x---" the group is who 1: characters 4 to 6,
    // "r-x", fill the block starting at index 5.
    bool *a = attributes + who * 5;
    a[kRead] = r == 'r';
    a[kWrite] = w == 'w';
    a[kSetId] = x == 's' || x == 'S';
    a[kSticky] = x == 't' || x == 'T';
    a[kExecute] = x == 'x' || x == 'X' || x == 's' || x == 'S' || x == 't' || x == 'T';
  }
}
