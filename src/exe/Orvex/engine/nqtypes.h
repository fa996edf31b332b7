// Shared types of the transfer engine: the listed-entry record, the event interface every
// worker and protocol client reports through, the engine trace and the text conversions.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One listed entry.
class NqFileInfo {
 public:
  enum Kind { kLocal = 0, kUnix = 1, kIbm = 2 };
  // Field kinds of a listing template.
  enum Field { kAttributes = 0, kOther = 1, kOwner = 2, kGroup = 3, kSize = 4, kMonth = 5, kDay = 6,
               kTimeOrYear = 7, kFileName = 8 };
  // Attribute bytes: for kinds 1 and 2 owner, group and others each read, write, set-id,
  // sticky, execute; for kind 0 the first four are hidden, system, read-only, archive.
  enum { kRead = 0, kWrite = 1, kSetId = 2, kSticky = 3, kExecute = 4 };
  enum { kHidden = 0, kSystem = 1, kReadOnly = 2, kArchive = 3 };

  explicit NqFileInfo(int kind = kUnix);

  // Fills a kind-0 record from the status of a local entry (lstat) and its name.
  void FromFindData(const struct stat &st, std::string_view name);
  // A ten-character mode text of a UNIX long listing; shorter texts set what they hold.
  void ParsePermissions(std::string_view mode);
  // One field kind for every blank-separated word of the text (directory-structure setting).
  void SetListingTemplate(std::string_view text);
  // A UNIX long-listing line, steered by the template when one is set; the template is emptied.
  void ParseUnixLine(std::string_view line);

  bool attribute(int who, int bit) const { return attributes[who * 5 + bit]; }

  int kind = kUnix;
  bool attributes[15] = {};
  bool link = false;
  std::string modTime, modDate;  // HHMMSS, MMDDYYYY
  std::string accTime, accDate;
  std::string creTime, creDate;
  bool directory = false;
  int64_t size = 0;
  std::wstring name;
  std::wstring owner;
  std::vector<int> listingTemplate;
};

// The engine's event interface; the defaults do nothing.
class NqFTCallback {
 public:
  virtual ~NqFTCallback() = default;
  virtual int fileStarted(int, const std::wstring &, const std::wstring &, int64_t, int) { return 0; }
  virtual int directoryFinished(int, const std::wstring &, int) { return 0; }
  virtual int ibmListFilesFinished(int, const std::vector<NqFileInfo> &, int) { return 0; }
  virtual int fileFinished(int, const std::wstring &, int, int) { return 0; }
  virtual int directoryStatus(int, int, int, const std::wstring &, int) { return 0; }
  virtual int fileStatus(int, int64_t, int64_t, const std::wstring &, int) { return 0; }
  virtual int directoryFound(int, const std::wstring &, const NqFileInfo &, int) { return 0; }
  virtual int fileFound(int, const std::wstring &, const NqFileInfo &, int) { return 0; }
  virtual int linkFound(int, const std::wstring &, const NqFileInfo &, int) { return 0; }
  virtual int commandOutput(const std::wstring &, int) { return 0; }
  virtual int commandFinished(int, int) { return 0; }
  virtual int disconnected(int, int) { return 0; }
  virtual int connected(int, int, int) { return 0; }
  virtual int currentDirectoryFound(int, const std::wstring &, int) { return 0; }
  virtual int transactionMarker(int) { return 0; }
};

// The route every engine trace line takes.
constexpr unsigned kEngineTraceRoute = 28;
// Where trace lines go: the program installs its trace routine; without one they are dropped.
using EngineTraceSink = std::function<void(unsigned route, const std::wstring &text)>;
void setEngineTraceSink(EngineTraceSink sink);
void engineTrace(const std::wstring &text);
// "Exception occurred in <where>." for an exception caught at `where` (Class::operation).
void traceException(const wchar_t *where);

// Runs f; an exception is traced for `where` and swallowed. True when f ran to its end.
template <class F>
bool guarded(const wchar_t *where, F &&f) {
  try {
    f();
    return true;
  } catch (...) {
    traceException(where);
    return false;
  }
}

// Engine texts are wide; the file system and the wire speak UTF-8 (malformed bytes widen to
// U+FFFD, so no input is lost silently or misread).
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// Local time texts of a time value: "HHMMSS" and "MMDDYYYY", or "000000" and "01011980"
// when the value has no local time.
void timeTexts(time_t t, std::string &timeText, std::string &dateText);

// The C rules for decimal text: leading blanks, a sign, digits; 0 without digits. Saturates.
long long decimalValue(std::string_view text);
