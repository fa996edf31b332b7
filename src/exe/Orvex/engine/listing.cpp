/*
 * Turns one line of an FTP server's directory listing into an NqFileInfo record. parseListingLine
 * picks a reader by the system type. The Windows, VMS and OS/400 readers fill the record directly,
 * while the others rebuild the line as Unix `ls -l` text and hand it to ParseUnixLine, so the
 * column rules live in one place. A reader that does not recognise a line returns early and leaves
 * the record's fields as they were. A listing template, when set, is consumed by the first
 * ParseUnixLine call, so it must be set before each line. Words are views into the line being
 * read, which must outlive them.
 */
#include "listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blank-separated words (runs of blanks count as one).
std::vector<std::string_view> words(std::string_view line, size_t most = SIZE_MAX) {
  // The views point into `line` itself. Callers subtract line.data() from a word's data() to find
  // its offset, so the words must not become copies. Words beyond `most` are dropped without a
  // sign.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && isBlank(line[i])) ++i;
    // Trailing blanks end here without adding an empty word, so callers may read w[0][0] of any
    // returned word without a check.
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Where the word after `at` ends; `at` is moved past the blanks in front of it.
size_t skipBlanks(std::string_view line, size_t at) {
  // Every kind of blank that ends a word is skipped, or a stray CR inside a line would stop
  // the reading in place.
  while (at < line.size() && isBlank(line[at])) ++at;
  return at;
}
// Returns `at` unchanged when it stands on a blank or at the end of the line, which gives the
// caller an empty word.
size_t wordEnd(std::string_view line, size_t at) {
  while (at < line.size() && !isBlank(line[at])) ++at;
  return at;
}

// substr throws when its start lies beyond the end; this gives an empty view instead, so short
// lines need no length checks in the readers.
std::string_view from(std::string_view s, size_t at) { return at < s.size() ? s.substr(at) : std::string_view{}; }

std::string_view trimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

int clampInt(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

// Used for entries that show a time of day, since such a column carries no year. 1980 stands in
// when the local time cannot be had.
int currentYear() {
  time_t now = time(nullptr);
  struct tm tm {};
  if (!localtime_r(&now, &tm)) return 1980;
  return tm.tm_year + 1900;
}

// The defaults are written first, so the three values are set even when localtime_r fails.
void todayDate(int &month, int &day, int &year) {
  time_t now = time(nullptr);
  struct tm tm {};
  month = 1, day = 1, year = 1980;
  if (localtime_r(&now, &tm)) month = tm.tm_mon + 1, day = tm.tm_mday, year = tm.tm_year + 1900;
}

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Builds MMDDYYYY, so 15 March 2004 becomes "03152004". The clamps keep each part within its
// width, so the text is always eight characters.
std::string dateText(int month, int day, int year) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02d%02d%04d", clampInt(month, 0, 99), clampInt(day, 0, 99), clampInt(year, 0, 9999));
  return buf;
}

// "HH:MM" (or "H:MM"): the time text HHMM00.
std::string timeOfWord(std::string_view word) {
  size_t colon = word.find(':');
  // The hour is the number in front of the colon: "9:05" gives 9 and 5, and so "090500".
  int hours = clampInt(decimalValue(word), 0, 99);
  int minutes = colon == std::string_view::npos ? 0 : clampInt(decimalValue(word.substr(colon + 1)), 0, 99);
  char buf[16];
  snprintf(buf, sizeof buf, "%02d%02d00", hours, minutes);
  return buf;
}

// The casts matter: tolower is undefined for a negative char, and names from a server may hold
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Names are at most this long (a bound on what one listing line can make the record hold).
constexpr size_t kMaxName = 1024;

// The line end goes first, so a CR never becomes part of a name. The cut at kMaxName counts bytes,
// before the text is widened.
std::wstring nameOf(std::string_view text) {
  text = trimLineEnd(text);
  if (text.size() > kMaxName) text = text.substr(0, kMaxName);
  return widen(text);
}

// Text longer than the width is kept whole. The rebuilt lines are split at blanks again, so a wide
// number shifts the columns but loses no digits.
std::string rightAligned(std::string_view text, size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out.append(text);
  return out;
}

// The month name of a month number 1-12 (anything else counts as January).
const char *monthName(int month) { return kMonths[(month >= 1 && month <= 12) ? month - 1 : 0]; }

// Year of a two-digit year: 30 and above are 19xx, below are 20xx.
int fullYear(long long y) {
  // 30 gives 1930 and 29 gives 2029. A year that already has more digits passes through, held to
  // 0-9999.
  if (y >= 0 && y < 100) return static_cast<int>(y >= 30 ? y + 1900 : y + 2000);
  return clampInt(y, 0, 9999);
}

// a/b/c as month/day/year, or year/month/day when a is a year.
bool mvsDate(std::string_view word, int &month, int &day, int &year) {
  size_t s1 = word.find('/');
  if (s1 == std::string_view::npos) return false;
  size_t s2 = word.find('/', s1 + 1);
  if (s2 == std::string_view::npos) return false;
  long long a = decimalValue(word.substr(0, s1));
  long long b = decimalValue(word.substr(s1 + 1, s2 - s1 - 1));
  long long c = decimalValue(word.substr(s2 + 1));
  // Month first is tried before year first: "12/31/99" gives 31 December 1999, while "2003/04/15"
  // fails here because 2003 is no month and is taken by the second test.
  if (a >= 1 && a <= 12 && b >= 1 && b <= 31) {
    month = static_cast<int>(a), day = static_cast<int>(b), year = fullYear(c);
    return true;
  }
  if (a >= 1900 && b >= 1 && b <= 12) {
    year = clampInt(a, 0, 9999), month = static_cast<int>(b), day = clampInt(c, 0, 99);
    return true;
  }
  return false;
}


}  // namespace

// Only the first three letters count, in either case, so "June" and "JUN" both give 6. The result
// 0 means no month, and callers must handle it before using it as one.
int monthNumber(std::string_view word) {
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m)
    if (iequals(word.substr(0, 3), kMonths[m])) return m + 1;
  return 0;
}

void NqFileInfo::SetListingTemplate(std::string_view text) {
  listingTemplate.clear();
  if (text.size() > 1023) text = text.substr(0, 1023);
  // Each template word stands for one column of the listing line, in order. Unknown words are
  // stored as kOther rather than skipped, or all later columns would be read one place off.
  for (std::string_view w : words(text)) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    char c2 = w.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(w[1]))) : '\0';
    int k = kOther;
    switch (c) {
      case 'A': k = kAttributes; break;
      // The second letter is looked at only here: a word starting with "US" marks the owner
      // column, while any other U word is a column to pass over.
      case 'U': k = c2 == 'S' ? kOwner : kOther; break;
      case 'G': k = kGroup; break;
      case 'S': k = kSize; break;
      case 'M': k = kMonth; break;
      case 'D': k = kDay; break;
      case 'T': k = kTimeOrYear; break;
      case 'F': k = kFileName; break;
      default: break;
    }
    listingTemplate.push_back(k);
  }
}

void NqFileInfo::ParseUnixLine(std::string_view line) {
  line = trimLineEnd(line);
  // These values reach modDate when the line or the template lacks the matching column.
  int month = 1, day = 0, year = 1900;
  if (!listingTemplate.empty()) {
    size_t at = 0;
    // Walks the template and the line together, one word per entry. When the line runs out, `at`
    // stays at its end and the remaining words are empty.
    for (int k : listingTemplate) {
      at = skipBlanks(line, at);
      size_t end = wordEnd(line, at);
      std::string_view word = line.substr(std::min(at, line.size()), end - std::min(at, line.size()));
      switch (k) {
        case kAttributes: ParsePermissions(word); break;
        case kSize: size = static_cast<int32_t>(clampInt(decimalValue(word), INT32_MIN, INT32_MAX)); break;
        // monthNumber gives 0 for an unknown word; January replaces it so that the date keeps a
        // valid month.
        case kMonth: month = monthNumber(word) ? monthNumber(word) : 1; break;
        case kDay: day = clampInt(decimalValue(word), 0, 99); break;
        case kTimeOrYear:
          // The word itself tells a time from a year: a colon further on may be in the name.
          if (word.find(':') != std::string_view::npos) {
            year = currentYear();
            modTime = timeOfWord(word);
          } else {
            modTime = "000000";
            year = clampInt(decimalValue(word), 0, 9999);
          }
          break;
        // The name takes the rest of the line rather than one word, so blanks inside it survive.
        case kFileName: name = nameOf(from(line, at)); break;
        default: break;
      }
      at = end;
    }
    modDate = dateText(month, day, year);
    // The template serves one line only. Another call on this record without SetListingTemplate
    // reads the fixed columns below.
    listingTemplate.clear();
    return;
  }

  // Fixed `ls -l` columns: permissions, links, owner, group, size, month, day, then time or year.
  // The name is not among the eight, as it may hold blanks. Each field is set only when its word
  // exists, so a short line fills just the first ones.
  auto w = words(line, 8);
  if (!w.empty()) ParsePermissions(w[0]);
  if (w.size() > 4) size = static_cast<int32_t>(clampInt(decimalValue(w[4]), INT32_MIN, INT32_MAX));
  if (w.size() > 5) month = monthNumber(w[5]) ? monthNumber(w[5]) : 1;
  if (w.size() > 6) day = clampInt(decimalValue(w[6]), 0, 99);
  if (w.size() > 7) {
    if (w[7].find(':') != std::string_view::npos) {
      year = currentYear();
      modTime = timeOfWord(w[7]);
    } else {
      year = clampInt(decimalValue(w[7]), 0, 9999);
      modTime = "000000";
    }
    // The offset of the end of the eighth word, from the view's position in the line. With "Mar 15
    // 14:05 my  file.txt" the name becomes "my  file.txt", inner blanks kept. For a link, the " ->
    // target" part stays in the name too.
    size_t after = static_cast<size_t>(w[7].data() + w[7].size() - line.data());
    name = nameOf(from(line, skipBlanks(line, after)));
  }
  if (w.size() > 6) modDate = dateText(month, day, year);
}

// Reads lines such as "03-15-04  02:30PM  1,024  name". Month, day and year are taken from fixed
// positions 0, 3 and 6, so the date must use two digits for each.
void normaliseWindowsListing(NqFileInfo &info, std::string_view line) {
  line = trimLineEnd(line);
  // Reading past the end gives a zero character, so the tests at p + 5 and at the size column hold
  // for a line cut short.
  auto at = [&](size_t i) { return i < line.size() ? line[i] : '\0'; };
  char buf[32];
  snprintf(buf, sizeof buf, "%02d%02d20%02d", clampInt(decimalValue(line), 0, 99),
           clampInt(decimalValue(from(line, 3)), 0, 99), clampInt(decimalValue(from(line, 6)), 0, 99));
  info.modDate = buf;
  size_t p = skipBlanks(line, wordEnd(line, 0));
  std::string_view timeWord = from(line, p);
  int hours = clampInt(decimalValue(timeWord), 0, 99);
  // The letter right after HH:MM decides: "02:30PM" has a P at p + 5, so 2 becomes 14 and the time
  // text "143000".
  if (at(p + 5) == 'p' || at(p + 5) == 'P') hours = std::min(hours + 12, 99);
  snprintf(buf, sizeof buf, "%02d%02d00", hours, clampInt(decimalValue(from(line, p + 3)), 0, 99));
  info.modTime = buf;
  // Steps over the seven characters of "02:30PM" and one blank, then over the remaining blanks to
  // the size or "<DIR>".
  p = skipBlanks(line, std::min(p + 8, line.size()));
  info.directory = at(p) == '<';
  size_t end = wordEnd(line, p);
  if (info.directory) {
    info.size = 0;
  } else {
    uint32_t v = 0;
    // Only digits are gathered, so thousands separators drop out: "1,024" gives 1024.
    for (size_t i = p; i < end; ++i)
      if (line[i] >= '0' && line[i] <= '9') v = v * 10 + static_cast<uint32_t>(line[i] - '0');
    info.size = v;
  }
  info.name = nameOf(from(line, skipBlanks(line, end)));
}

void normaliseChamelionListing(NqFileInfo &info, std::string_view line) {
  auto w = words(line, 7);
  // words stops at seven, so this turns away only lines with fewer words; anything after the
  // seventh is ignored.
  if (w.size() != 7) return;
  // The name comes first in these lines and the attributes last, so the order is turned round for
  // ParseUnixLine. A "<DIR>" in the size column is replaced by 512 to keep that column a number.
  std::string unix = std::string(w[6]) + "------   1 owner group " +
                     rightAligned(w[1] == "<DIR>" ? std::string_view("512") : w[1], 11) + " " + std::string(w[2]) +
                     " " + rightAligned(w[3], 2) + " " + std::string(w[5]) + " " + std::string(w[0]) + "\r\n";
  info.ParseUnixLine(unix);
}

void normaliseMacOsListing(NqFileInfo &info, std::string_view line) {
  auto w = words(line, 8);
  // A first word that is too long, or that does not start with a permission letter, is a heading
  // or other text, and the record is left alone.
  if (w.empty() || w[0].size() > 10 || std::string_view("drwx-").find(w[0][0]) == std::string_view::npos) return;
  std::vector<std::string_view> f;
  // Eight words mean two columns between permissions and size, seven mean one. Both are reduced to
  // permissions, size, month, day, time or year, and name.
  if (w.size() == 8)
    f = {w[0], w[3], w[4], w[5], w[6], w[7]};
  else if (w.size() == 7)
    f = {w[0], w[2], w[3], w[4], w[5], w[6]};
  else
    return;
  std::string unix = std::string(f[0]) + "   1 owner  group " + rightAligned(f[1], 11) + " " + std::string(f[2]) +
                     " " + std::string(f[3]) + " " + std::string(f[4]) + " " + std::string(f[5]);
  info.ParseUnixLine(unix);
}

void normaliseNetWareListing(NqFileInfo &info, std::string_view line) {
  auto w = words(line);
  std::string perms;
  size_t i = 0;
  if (w.size() >= 1 && w[0].size() == 1) {
    // The type letter plus nine dashes makes a ten-character permission word. Only the owner's
    // read and write places are filled, from rights such as "[RWCE]", so "d [RWCE]" becomes
    // "drw-------".
    perms = std::string(1, w[0][0]) + "---------";
    if (w.size() < 2) return;
    std::string_view rights = w[1];
    if (rights.size() > 1 && rights[1] == 'R') perms[1] = 'r';
    if (rights.size() > 2 && rights[2] == 'W') perms[2] = 'w';
    i = 3;  // type, rights, owner
  } else if (w.size() >= 1 && w[0].size() == 10) {
    perms = std::string(w[0]);
    i = 4;  // permissions and three skipped words
  } else {
    return;
  }
  // size, month, day, one skipped word, time, am/pm, then the name.
  if (w.size() < i + 7) return;
  std::string_view sizeWord = w[i], monthWord = w[i + 1], dayWord = w[i + 2], timeWord = w[i + 4],
                   ampm = w[i + 5];
  // The name is taken from the line by offset, since joining its words again would lose runs of
  // blanks.
  size_t nameAt = static_cast<size_t>(w[i + 6].data() - line.data());
  std::string_view nameText = line.substr(nameAt);
  size_t cut = nameText.find_first_of("\r\n");
  if (cut != std::string_view::npos) nameText = nameText.substr(0, cut);
  if (nameText.empty()) return;
  std::string timeText;
  if (ampm == "pm") {
    size_t colon = timeWord.find(':');
    int minutes = colon == std::string_view::npos ? 0 : clampInt(decimalValue(timeWord.substr(colon + 1)), 0, 99);
    char buf[32];
    // ParseUnixLine knows no am or pm, so the hour is moved to the 24-hour form first: "2:30" with
    // "pm" becomes "14:30".
    snprintf(buf, sizeof buf, "%2d:%02d", clampInt(decimalValue(timeWord), 0, 99) + 12, minutes);
    timeText = buf;
  } else if (ampm == "am") {
    timeText = std::string(timeWord);
  } else {
    return;
  }
  std::string unix = perms + "   1 owner group " + rightAligned(sizeWord, 11) + " " + std::string(monthWord) + " " +
                     rightAligned(dayWord, 2) + " " + timeText + " " + std::string(nameText) + "\r\n";
  info.ParseUnixLine(unix);
}

void normaliseVmCmsListing(NqFileInfo &info, std::string_view line) {
  auto w = words(line, 9);
  if (w.size() != 9) return;
  // Both factors are held to one thousand million, so the product is at most 10^18 and cannot
  // overflow 64 bits. The size is record length times record count: 80 by 100 gives 8000.
  long long lrecl = std::clamp<long long>(decimalValue(w[3]), -1000000000LL, 1000000000LL);
  long long records = std::clamp<long long>(decimalValue(w[4]), -1000000000LL, 1000000000LL);
  long long size = std::clamp<long long>(lrecl * records, INT32_MIN, INT32_MAX);
  int month = 1, day = 1, year = 80;
  std::string_view d = w[6];
  size_t s1 = d.find('/');
  month = clampInt(decimalValue(d.substr(0, s1)), -1, 99);
  if (s1 != std::string_view::npos) {
    size_t s2 = d.find('/', s1 + 1);
    day = clampInt(decimalValue(d.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1)),
                   0, 99);
    if (s2 != std::string_view::npos) year = clampInt(decimalValue(d.substr(s2 + 1)), 0, 9999);
  }
  // A month that is no number from 1 to 12 becomes January. The year goes through fullYear, so the
  // default 80 turns into 1980 when the date has no second slash.
  if (month < 1 || month > 12) month = 1;
  year = fullYear(year);
  char buf[64];
  snprintf(buf, sizeof buf, "%11lld %s %2d %5d ", size, monthName(month), day, year);
  // The first two words are joined by a full stop to make one name, as "PROFILE EXEC" gives
  // "PROFILE.EXEC".
  std::string unix = "-r--r--r--   1 owner group " + std::string(buf) + std::string(w[0]) + "." + std::string(w[1]) + "\r\n";
  info.ParseUnixLine(unix);
}

void normaliseMvsListing(NqFileInfo &info, std::string_view line) {
  auto w = words(line, 10);
  std::string_view name;
  long long size = 0;
  int month = 0, day = 0, year = 0;
  // Layouts that carry no date keep today's, and their size stays 0.
  todayDate(month, day, year);
  // The number of words tells the layouts apart, and a marker word or a valid date in the expected
  // place confirms some of them. A line that fails its check is dropped.
  switch (w.size()) {
    case 1: name = w[0]; break;
    case 2:
      if (!iequals(w[0], "Migrated")) return;
      name = w[1];
      break;
    case 3:
      if (!iequals(w[1], "Tape")) return;
      name = w[2];
      break;
    case 4: name = w[3]; break;
    case 8:
      if (!mvsDate(w[3], month, day, year)) return;
      name = w[0], size = decimalValue(w[4]);
      break;
    case 9:
      // Two layouts have nine words. The place of the date separates them: in the second word the
      // name is last, in the fourth word the name is first.
      if (mvsDate(w[1], month, day, year)) {
        name = w[8], size = decimalValue(w[6]);
      } else if (mvsDate(w[3], month, day, year)) {
        name = w[0], size = decimalValue(w[5]);
      } else {
        return;
      }
      break;
    case 10:
      // A first word "Volume" marks the heading of the ten-word layout, not a data set.
      if (iequals(w[0], "Volume") || !mvsDate(w[2], month, day, year)) return;
      name = w[9], size = decimalValue(w[7]);
      break;
    default: return;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%11d %s %2d %5d ", clampInt(size, INT32_MIN, INT32_MAX), monthName(month),
           clampInt(day, 0, 99), clampInt(year, 0, 9999));
  info.ParseUnixLine("-r--r--r--   1 owner group " + std::string(buf) + std::string(name) + "\r\n");
}

void normaliseOs400Listing(NqFileInfo &info, std::string_view line) {
  if (line.find("*MEM") != std::string_view::npos) return;
  auto w = words(line);
  if (w.size() != 6) return;
  info.owner = widen(w[0]);
  // The first word serves both as the owner and as the front part of the name, joined to the last
  // word with a slash.
  info.name = widen(w[0]) + L"/" + nameOf(w[5]);
  info.size = static_cast<int32_t>(clampInt(decimalValue(w[1]), INT32_MIN, INT32_MAX));
  info.modDate = std::string(w[2].substr(0, 8));
  std::vector<std::string_view> parts;
  std::string_view t = w[3];
  for (size_t start = 0;;) {
    size_t c = t.find(':', start);
    parts.push_back(t.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  // Only a time word of exactly three parts is used: "14:05:09" gives "140509". The directory flag
  // is set in the same step, from the type word.
  if (parts.size() == 3) {
    info.modTime = (std::string(parts[0]) + std::string(parts[1]) + std::string(parts[2])).substr(0, 6);
    info.directory = w[4] != "*FILE";
  }
}

void normaliseVmsListing(NqFileInfo &info, std::string_view line) {
  line = trimLineEnd(line);
  size_t at = 0;
  // The next word, or false when the words run out (a quoted word ends the reading).
  auto next = [&](std::string_view &word) {
    at = skipBlanks(line, at);
    if (at >= line.size()) return false;
    if (line[at] == '\'' || line[at] == '"') return false;
    size_t start = at;
    // A parenthesised group is one word even with blanks inside. The word keeps its opening
    // parenthesis, which the protection test looks for, but not the closing one.
    if (line[at] == '(') {
      size_t close = line.find(')', at);
      at = close == std::string_view::npos ? line.size() : close;
      word = line.substr(start, at - start);
      if (at < line.size()) ++at;  // past the closing parenthesis
      return true;
    }
    at = wordEnd(line, at);
    word = line.substr(start, at - start);
    return true;
  };
  std::string_view word;
  if (!next(word)) return;
  // The name is what stands between the directory part and the version: "[A.B]NOTES.TXT;3" gives
  // "NOTES.TXT", and "SUB.DIR;1" gives a directory called "SUB".
  size_t bracket = word.find(']');
  if (bracket != std::string_view::npos) word = word.substr(bracket + 1);
  size_t semi = word.find(';');
  std::string_view base = semi == std::string_view::npos ? word : word.substr(0, semi);
  // Written as i + 4 <= size because size() - 4 would wrap round to a huge number for names under
  // four characters.
  for (size_t i = 0; i + 4 <= base.size(); ++i) {
    if (iequals(base.substr(i, 4), ".DIR")) {
      info.directory = true;
      base = base.substr(0, i);
      break;
    }
  }
  info.name = nameOf(base);
  // The remaining columns are recognised by their shape, not their place. Each word goes through
  // all the tests below, and a later match replaces an earlier one.
  while (next(word)) {
    // Size: blocks used, optionally a slash and blocks allocated.
    if (!word.empty() && std::count(word.begin(), word.end(), '/') <= 1 &&
        std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || c == '/'; }) &&
        word[0] != '/') {
      // A block is 512 bytes, so "12/15" gives 12 * 512 = 6144. The limit before the
      // multiplication keeps the product within 64 bits.
      info.size = std::clamp<long long>(decimalValue(word), 0, INT64_MAX / 512) * 512;
    }
    // Date: day-MON-year.
    size_t d1 = word.find('-');
    // The length test must come before word[d1 + 4] and the iterators, which it keeps inside the
    // word. "15-MAR-2004" has its dashes at 2 and 6 and gives "03152004".
    if (d1 != std::string_view::npos && d1 > 0 && d1 + 5 < word.size() && word[d1 + 4] == '-' &&
        std::all_of(word.begin(), word.begin() + static_cast<long>(d1), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::all_of(word.begin() + static_cast<long>(d1) + 5, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      int m = monthNumber(word.substr(d1 + 1, 3));
      if (m)
        info.modDate = dateText(m, clampInt(decimalValue(word), 0, 99), clampInt(decimalValue(word.substr(d1 + 5)), 0, 9999));
    }
    // Time: HH:MM, optionally :SS.
    if (word.size() >= 5 && std::isdigit(static_cast<unsigned char>(word[0])) &&
        std::isdigit(static_cast<unsigned char>(word[1])) && word[2] == ':' &&
        std::isdigit(static_cast<unsigned char>(word[3])) && std::isdigit(static_cast<unsigned char>(word[4]))) {
      // The digits are picked by position, so "14:05:09.12" gives "140509" and the hundredths are
      // dropped.
      info.modTime = std::string(word.substr(0, 2)) + std::string(word.substr(3, 2));
      if (word.size() >= 8) info.modTime += std::string(word.substr(6, 2));
    }
    // Protection: (system,owner,group,world).
    size_t comma = word.find(',');
    if (!word.empty() && word[0] == '(' && comma != std::string_view::npos && comma + 1 < word.size()) {
      std::string_view rest = word.substr(1);
      std::vector<std::string_view> parts;
      for (size_t start = 0;;) {
        size_t c = rest.find(',', start);
        parts.push_back(rest.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
        if (c == std::string_view::npos) break;
        start = c + 1;
      }
      // The first part, system, is skipped: parts 1 to 3 fill the owner, group and world blocks,
      // five flags each. An empty part leaves its flags untouched.
      for (int who = 0; who < 3; ++who) {
        if (static_cast<size_t>(who + 1) >= parts.size() || parts[who + 1].empty()) continue;
        std::string_view p = parts[who + 1];
        bool *a = info.attributes + who * 5;
        bool r = !p.empty() && (p[0] == 'R' || p[0] == 'r');
        // Write is looked for right after a read letter, or in first place when there is none, so
        // "RWED" and "W" both give write access and "RE" does not.
        size_t wAt = r ? 1 : 0;
        a[NqFileInfo::kRead] = r;
        a[NqFileInfo::kWrite] = wAt < p.size() && (p[wAt] == 'W' || p[wAt] == 'w');
        a[NqFileInfo::kExecute] = true;
        a[NqFileInfo::kSetId] = false;
        a[NqFileInfo::kSticky] = false;
      }
    }
  }
}

NqFileInfo parseListingLine(int systemType, std::string_view line, std::string_view templateText) {
  bool digit = !line.empty() && line[0] >= '0' && line[0] <= '9';
  NqFileInfo info(digit ? NqFileInfo::kLocal : NqFileInfo::kUnix);
  // This range test relies on the order of the system type values; a new type placed between these
  // two would become kIbm as well.
  if (systemType >= kSysOs360 && systemType <= kSysZos) info.kind = NqFileInfo::kIbm;
  // Set before a reader is chosen, so for the readers that rebuild the line the template is
  // applied to the rebuilt text, not to the server's own.
  info.SetListingTemplate(templateText);
  switch (systemType) {
    case kSysUnknown:
    case kSysWindows:
      // Windows servers can also send Unix-style listings. A line that starts with a digit is read
      // as a date-first Windows line, any other as Unix.
      if (digit)
        normaliseWindowsListing(info, line);
      else
        info.ParseUnixLine(line);
      break;
    case kSysVms: normaliseVmsListing(info, line); break;
    case kSysChamelion: normaliseChamelionListing(info, line); break;
    case kSysMacOs: normaliseMacOsListing(info, line); break;
    case kSysNetWare: normaliseNetWareListing(info, line); break;
    case kSysVmCms: normaliseVmCmsListing(info, line); break;
    case kSysMvs: normaliseMvsListing(info, line); break;
    case kSysOs360:
    case kSysOs400:
    case kSysZos: normaliseOs400Listing(info, line); break;
    default: info.ParseUnixLine(line); break;
  }
  // Readers that never reach ParseUnixLine, or that return early, leave the template in place; it
  // must not travel on in the returned record.
  info.listingTemplate.clear();
  return info;
}
