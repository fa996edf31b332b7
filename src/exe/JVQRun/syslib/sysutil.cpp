// The line reader, the Kermit CRC and the system's time values.
#include <strings.h>

#include <algorithm>
#include <ctime>

#include "exe/JVQRun/syslib/sysutil.h"

namespace jvqsys {

uint16_t KermitCrc(const void *data, size_t length, uint16_t start) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  unsigned crc = start;
  for (size_t i = 0; i < length; ++i) {
    unsigned c = p[i];
    // The low half of the byte goes in before the high half, as the reflected form of the CRC
    // requires.
    unsigned q = (crc ^ c) & 0x0F;
    // The product replaces a 16-entry table: it places q at bits 0, 7 and 12, where the copies
    // cannot overlap, so 0xF gives 0xF78F. The value never exceeds 16 bits.
    crc = (crc >> 4) ^ (q * 0x1081u);
    q = (crc ^ (c >> 4)) & 0x0F;
    crc = (crc >> 4) ^ (q * 0x1081u);
  }
  return static_cast<uint16_t>(crc);
}

// The count includes skipped CRs and the LF, so "ab\r\n" without keepCrLf gives 4 and "ab". That
// is how a caller tells a blank line from the end of the file, as both leave out empty.
int ReadLinePiece(FILE *f, bool keepCrLf, std::string &out, size_t limit) {
  out.clear();
  int consumed = 0;
  int c;
  // The limit is tested before reading, so no character is lost and the next call goes on with the
  // rest of the line. When the limit falls right before the LF, that call returns an empty piece.
  while (out.size() < limit && (c = std::fgetc(f)) != EOF) {
    ++consumed;
    if (c == '\r' && !keepCrLf) continue;
    if (c == '\n') {
      if (keepCrLf) out += '\n';
      break;
    }
    out += static_cast<char>(c);
  }
  return consumed;
}

std::vector<std::string> SplitFileLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last LF counts only if there is some: "a\nb" and "a\nb\n" both give two lines,
  // and an empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

namespace {
// Only the part up to the first "]" is compared, so "[Main] x" is a header of "main".
bool isHeaderOf(const std::string &line, const std::string &section) {
  if (line.empty() || line[0] != '[') return false;
  size_t close = line.find(']');
  return close != std::string::npos &&
         strcasecmp(line.substr(1, close - 1).c_str(), section.c_str()) == 0;
}
bool isHeader(const std::string &line) { return !line.empty() && line[0] == '[' && line.find(']') != std::string::npos; }
}  // namespace

std::string RewriteFlatSection(std::string_view text, const std::string &section,
                               const std::vector<std::string> &lines) {
  std::string out;
  bool skipping = false;
  for (const std::string &line : SplitFileLines(text)) {
    // The state changes only at a header, so each section of that name is dropped, not just the
    // first, and lines before the first header are kept.
    if (isHeader(line)) skipping = isHeaderOf(line, section);
    if (!skipping) out += line + "\r\n";
  }
  out += "\r\n[" + section + "]\r\n";
  for (const std::string &l : lines) out += l + "\r\n";
  return out;
}

bool FlatSectionLines(std::string_view text, const std::string &section, size_t limit,
                      std::vector<std::string> &lines) {
  lines.clear();
  std::vector<std::string> all = SplitFileLines(text);
  size_t i = 0;
  while (i < all.size() && !isHeaderOf(all[i], section)) ++i;
  // The return value tells whether the header exists, so a limit of 0 or an empty section still
  // gives true. Only the first section of that name is read.
  if (i == all.size()) return false;
  for (++i; i < all.size() && lines.size() < limit; ++i) {
    if (!all[i].empty() && all[i][0] == '[') break;
    lines.push_back(all[i]);
  }
  return true;
}

// The century rule matters within the range of time values: 2000 is a leap year, 2100 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int mon0) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon0 < 0 || mon0 > 11) return 0;
  return mon0 == 1 && IsLeapYear(year) ? 29 : kDays[mon0];
}

// Adds up whole years, whole months and days: 1 January 1971 is 365 days, or 31536000. The day is
// not checked against its month, so day 31 of a 30-day month runs into the next one; ParseDateText
// checks before calling.
bool TimeFromParts(const TimeParts &p, uint32_t &value) {
  int year = p.year + 1900;
  if (year < 1970) year = 1970;
  int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  for (int m = 0; m < p.mon && m < 12; ++m) days += DaysInMonth(year, m);
  days += p.mday - 1;
  int64_t v = days * 86400 + p.hour * 3600 + p.min * 60 + p.sec;
  // The sum is made in 64 bits so that this test sees the true result. On false, value is left
  // untouched.
  if (v < 0 || v > 0xFFFFFFFFll) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

TimeParts BreakDownTime(uint32_t value) {
  TimeParts t;
  uint32_t days = value / 86400, secs = value % 86400;
  t.hour = static_cast<int>(secs / 3600);
  t.min = static_cast<int>(secs / 60 % 60);
  t.sec = static_cast<int>(secs % 60);
  // Day 0 was a Thursday, which is 4 when Sunday is 0.
  t.wday = static_cast<int>((days + 4) % 7);
  int year = 1970;
  for (;;) {
    uint32_t len = IsLeapYear(year) ? 366 : 365;
    // What remains is the zero-based day in the year: 31536000 is day 365, which 1970 does not
    // have, so it becomes day 0 of 1971.
    if (days < len) break;
    days -= len;
    ++year;
  }
  t.yday = static_cast<int>(days);
  int m = 0;
  while (m < 11 && days >= static_cast<uint32_t>(DaysInMonth(year, m))) days -= static_cast<uint32_t>(DaysInMonth(year, m++));
  t.mon = m;
  t.mday = static_cast<int>(days) + 1;
  t.year = year - 1900;
  return t;
}

uint32_t WallClockOf(int64_t epochSeconds) {
  time_t t = static_cast<time_t>(epochSeconds);
  struct tm lt {};
  if (!localtime_r(&t, &lt)) return 0;
  // The offset is in seconds east of UTC, so at one hour east, time 0 becomes 3600. Results
  // outside the 32-bit range are held at its ends.
  int64_t v = epochSeconds + lt.tm_gmtoff;
  if (v < 0) return 0;
  return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint32_t WallClockNow() { return WallClockOf(static_cast<int64_t>(std::time(nullptr))); }

namespace {

bool readNumber(const char *&p, int &value, int &digits) {
  value = 0;
  digits = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits past this bound are consumed but not added, so the value stays at or below 999999999
    // and cannot overflow.
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

// Starts from the parts of now and replaces what the text names, so "10:30" means today at
// 10:30:00. Reading ends at the first space.
int64_t ParseDateText(const char *text, uint32_t now) {
  TimeParts t = BreakDownTime(now);
  if (!text) text = "";
  const char *p = text;
  bool timeSeen = false;
  while (*p && *p != ' ') {
    int n, digits;
    if (!readNumber(p, n, digits)) return -1;
    if (*p == 0 || *p == ' ') break;  // a number with nothing after it is ignored
    if (*p == '/') {
      ++p;
      int month = n, day, dd, year = t.year + 1900;
      if (!readNumber(p, day, dd)) return -1;
      if (*p == '/') {
        ++p;
        int y, yd;
        readNumber(p, y, yd);  // an empty year counts as 0, that is 2000
        // Two-digit years turn over at 70: 24 is 2024, 69 is 2069, 70 is 1970 and 99 is 1999. From
        // 100 on, the year is taken as written.
        year = y < 70 ? 2000 + y : y < 100 ? 1900 + y : y;
        if (year < 1900) return -1;
      }
      if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
      // The day must exist in its month: 2/30 is no date, rather than a day in March.
      if (day > DaysInMonth(year, month - 1)) return -1;
      // A different day starts at midnight unless the text gave a time before it, so
      // "10:30.12/25/2024" and "12/25/2024.10:30" agree. Naming the current date keeps the time of
      // now.
      if (month - 1 != t.mon || day != t.mday || year - 1900 != t.year) {
        t.mon = month - 1;
        t.mday = day;
        t.year = year - 1900;
        if (!timeSeen) t.hour = t.min = t.sec = 0;
      }
    } else if (*p == ':') {
      ++p;
      int hour = n, min = 0, sec = 0, d;
      // A missing number counts as 0, so "10:" is 10:00:00.
      readNumber(p, min, d);
      if (*p == ':') {
        ++p;
        readNumber(p, sec, d);
      }
      if (hour > 23 || min > 59 || sec > 59) return -1;
      t.hour = hour;
      t.min = min;
      t.sec = sec;
      timeSeen = true;
    } else {
      return -1;  // any other character after a number
    }
    if (*p == '.') ++p;
  }
  uint32_t v;
  if (!TimeFromParts(t, v)) return -1;
  // The wider result keeps -1 apart from the last valid second, 4294967295.
  return v;
}

std::string FormatDate(uint32_t value) {
  TimeParts t = BreakDownTime(value);
  char buf[32];
  // Undoes the zero-based month and the year offset, so value 0 prints as "01/01/1970".
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.mon + 1, t.mday, t.year + 1900);
  return buf;
}

std::string FormatTime(uint32_t value) {
  TimeParts t = BreakDownTime(value);
  char buf[32];
  // The hour runs from 0 to 23; the largest value, 4294967295, prints as "06:28:15".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.min, t.sec);
  return buf;
}

}  // namespace jvqsys
