// Plain helpers of the system library that other parts of the suite link on their own (the file
// transfer control and its translator among them): file-name options, wildcard matching, the
// file-list expansion, the line reader, the Kermit CRC and the system's time values. Nothing here
// knows the script engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jvqsys {

// File-name option bits: letters in parentheses after a name, "run.log(O)".
constexpr int FOPT_A = 0x1, FOPT_O = 0x2, FOPT_F = 0x8, FOPT_B = 0x10, FOPT_M = 0x20, FOPT_S = 0x40,
              FOPT_Q = 0x80, FOPT_X = 0x100, FOPT_WILD = 0x200, FOPT_T = 0x400, FOPT_C = 0x800,
              FOPT_U = 0x1000, FOPT_Z = 0x2000, FOPT_I = 0x4000, FOPT_R = 0x8000;

// Cuts the name at its first "(" and returns the bits of the option letters (either case; other
// letters are ignored). FOPT_WILD is set when the name before the options holds "*", "?" or "}".
int TakeFileOptions(std::string &name);
bool HasWildcard(std::string_view name);

// Wildcard match: "*" any run, "?" any one character, "{set}" one character listed or within a
// listed range "a-c" (set characters compare with case); letters elsewhere compare without regard
// to case. A set without its closing brace matches nothing.
bool WildMatch(std::string_view pattern, std::string_view name);

// CRC-16 of the Kermit protocol (reflected CCITT polynomial, four bits at a time), continued from
// `start`. From 0 over "123456789" it gives 0x2189.
uint16_t KermitCrc(const void *data, size_t length, uint16_t start = 0);

// Reads one line piece from f: characters up to end of file, a LF, or `limit` stored characters.
// With keepCrLf the CR and LF are stored; without, every CR is skipped and the LF is not stored.
// Returns the characters consumed (0 at end of file).
int ReadLinePiece(FILE *f, bool keepCrLf, std::string &out, size_t limit = 255);

// Flat sections of settings files: a section whose lines are the elements of a script array.
// Lines of a file's text, split at LF with every CR dropped (a last line without LF counts).
std::vector<std::string> SplitFileLines(std::string_view text);
// The file's text with the section (from its header "[name]", compared without regard to case,
// up to the next header; a "[" without "]" is no header) taken out and written again at the end
// as an empty line, the header and the given lines; every line then ends in CR LF.
std::string RewriteFlatSection(std::string_view text, const std::string &section,
                               const std::vector<std::string> &lines);
// Up to `limit` lines after the section's header, up to a line beginning with "["; false (and no
// lines) when the file has no such section.
bool FlatSectionLines(std::string_view text, const std::string &section, size_t limit,
                      std::vector<std::string> &lines);

// Time values: seconds since 1 January 1970 00:00:00 of the local wall clock, without zone or
// daylight correction, read as unsigned 32 bits, so they cover 1970 to 7 February 2106.
struct TimeParts {
  int sec = 0, min = 0, hour = 0;
  int mday = 1, mon = 0, year = 70;  // month 0-11, year minus 1900
  int wday = 4, yday = 0;            // day of the week, 0 = Sunday
};
bool IsLeapYear(int year);  // full year
int DaysInMonth(int year, int mon0);
// Broken-down form to a time value; false when the result does not fit 32 unsigned bits. A year
// before 1970 counts as 1970.
bool TimeFromParts(const TimeParts &p, uint32_t &value);
TimeParts BreakDownTime(uint32_t value);
// The local wall clock of a system time (seconds since the epoch in UTC), as a time value.
uint32_t WallClockOf(int64_t epochSeconds);
uint32_t WallClockNow();
// A date and time text ("12/25/2024.10:30", "10:30:15", "2/3/24") on top of `now`: the time value,
// or -1 when the text is invalid (a month, day, hour, minute or second out of range, a day past
// the end of its month, a year before 1900 or past the time value's range).
int64_t ParseDateText(const char *text, uint32_t now);
std::string FormatDate(uint32_t value);  // "%02d/%02d/%04d" month, day, year
std::string FormatTime(uint32_t value);  // "%02d:%02d:%02d"

// The file-list expansion: a list text of names, wildcard patterns and list files (option F),
// walked word by word; patterns expand into the sorted names of their folder.
class FileList {
 public:
  // Reports a message by number with its one text argument (151, 152, 154, 155).
  using Reporter = std::function<void(int message, const std::string &argument)>;
  explicit FileList(Reporter report = nullptr, size_t expansionBytes = 3584)
      : report_(std::move(report)), capacity_(expansionBytes) {}
  ~FileList();
  FileList(const FileList &) = delete;
  FileList &operator=(const FileList &) = delete;

  void Start(const std::string &text);
  // The next name with the folder prefix of its expansion ("" for a plain word); false at the end.
  bool Next(std::string &name, std::string &prefix);
  // Expands one pattern (name part matched, folder searched), keeping the sorted bare names;
  // returns their count. `exclude` keeps the names that do not match.
  int Expand(const std::string &pattern, bool exclude);
  const std::vector<std::string> &Names() const { return names_; }
  const std::string &Prefix() const { return prefix_; }

 private:
  bool nextWord(std::string &word, bool &fromListFile);
  bool nextListLine(std::string &line);
  void closeListFile();

  Reporter report_;
  size_t capacity_;
  std::string text_;
  size_t cursor_ = 0;
  FILE *listFile_ = nullptr;
  std::string prefix_;
  std::vector<std::string> names_;
  size_t nextName_ = 0;
};

// Compares two file names for the sorted expansion: without regard to case first, then a lower-case
// letter before its capital, so the order does not depend on the process's locale.
bool FileNameLess(const std::string &a, const std::string &b);

}  // namespace jvqsys
