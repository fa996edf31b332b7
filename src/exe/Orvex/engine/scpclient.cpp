/*
 * Copies files and folders with the scp record protocol and runs pwd and ls, each operation over a
 * fresh NqZelcom link that carries one remote command. A download feeds the bytes it reads to
 * NqScpSinkParser, whose callbacks create folders, write files and send the zero bytes the source
 * waits for. An upload first turns the local tree into a queue of records, then sends them in
 * order and waits for an answer after each line and each file's data. Progress goes to callback_
 * when one is set, and the operations return 0 or an error code.
 */
#include "scpclient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "listing.h"

namespace {

// The transfer engine's codes, as its FTP client gives them.
constexpr int kLocalCreate = 4;     // the local file or folder cannot be created
constexpr int kLocalWrite = 20;     // the local file could not be written in full
constexpr int kLocalOpen = 23;      // a local file to send cannot be opened
constexpr int kConnectFailed = 37;  // the link did not connect and gave no code of its own
constexpr int kPeerClosed = 40;     // the link closed before the transfer was whole
constexpr int kReceiveError = 46;   // the remote program reported an error or broke the protocol
constexpr int kLocalExists = 48;    // the local file exists and overwriting is off

// Polls without waiting; with a null event the operation cannot be stopped.
bool stopped(const plat::ipc::Event *stop) { return stop && stop->wait(0); }

// Turns "/data//" into "/data" but keeps a lone "/".
std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// futimens takes the access time first, then the modification time. The record's whole seconds
// leave the nanoseconds at 0.
void setTimes(int fd, int64_t atime, int64_t mtime) {
  const timespec ts[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ::futimens(fd, ts);
}

// The modification time goes first here, the reverse of setTimes: mtime 1700000000 and atime
// 1700000100 give "T1700000000 0 1700000100 0".
std::string recordTimes(const struct stat &st) {
  return "T" + std::to_string(static_cast<long long>(st.st_mtime)) + " 0 " +
         std::to_string(static_cast<long long>(st.st_atime)) + " 0\n";
}

}  // namespace

// Makes a name from the remote side into a single path component: "a/b" becomes "a_b". An empty
// result, also given for "." and "..", means the entry must be refused; otherwise a record could
// name a place outside the target folder.
std::string scpLocalName(const std::string &name) {
  std::string out = name;
  for (char &c : out)
    if (std::strchr("\"*:<>?\\|/", c) || c == '\0') c = '_';
  if (out.empty() || out == "." || out == "..") return {};
  return out;
}

// Within single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shellQuote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// ---- the record stream of a source ----

bool NqScpSinkParser::feed(const char *bytes, size_t n) {
  // The state, the unfinished line and the remaining data count live in members, so a record or a
  // file may be split over any number of buffers. Once failed_ is set, further calls return false
  // without reading.
  size_t i = 0;
  while (i < n && !failed_) {
    if (state_ == kData) {
      // Takes what is left of the file or of the buffer, whichever is smaller. A 5000-byte file
      // read in buffers of 2048 is taken as 2048, 2048 and 904; what follows in the last buffer
      // goes on to the next states.
      const size_t take = static_cast<size_t>(std::min<int64_t>(pending_, static_cast<int64_t>(n - i)));
      if (take && onData) onData(bytes + i, take);
      pending_ -= static_cast<int64_t>(take);
      i += take;
      if (pending_ == 0) state_ = kEndByte;
      continue;
    }
    if (state_ == kEndByte) {
      ++i;  // the source's end-of-data byte
      state_ = kLine;
      if (onDataEnd) onDataEnd();
      continue;
    }
    const char c = bytes[i++];
    if (c == '\n') {
      if (!parseLine()) failed_ = true;
      line_.clear();
      continue;
    }
    // Keeps a stream without line ends from growing line_ without limit.
    if (line_.size() >= kMaxLine) {
      failed_ = true;
      break;
    }
    line_.push_back(c);
  }
  return !failed_;
}

// Handles one whole line without its line end; false means the line breaks the protocol. Blank
// lines are ignored.
bool NqScpSinkParser::parseLine() {
  std::string line = line_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return true;
  const char type = line[0];
  // These bytes start an error text of the remote program, 2 being the fatal kind. It is handed on
  // and does not count as a protocol break.
  if (type == '\x01' || type == '\x02') {
    if (onMessage) onMessage(type == '\x02', line.substr(1));
    return true;
  }
  Record r;
  r.type = type;
  const char *p = line.c_str() + 1;
  auto number = [&](int64_t &out) {
    if (*p < '0' || *p > '9') return false;
    out = 0;
    while (*p >= '0' && *p <= '9') {
      // Tested before the multiplication, so a number too large for 64 bits is refused rather than
      // overflowing.
      if (out > (INT64_MAX - 9) / 10) return false;
      out = out * 10 + (*p++ - '0');
    }
    return true;
  };
  auto blank = [&] {
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    return true;
  };
  switch (type) {
    case 'C':
    case 'D': {
      // At most five octal digits are read; a sixth makes blank() fail and the line is refused.
      // "C0644 12 a b.txt" gives mode 0644, size 12 and the name "a b.txt", since the name runs to
      // the end of the line. pending_ becomes 12 and the next 12 bytes are data.
      uint32_t mode = 0;
      int digits = 0;
      while (*p >= '0' && *p <= '7' && digits < 5) mode = mode * 8 + static_cast<uint32_t>(*p++ - '0'), ++digits;
      if (digits == 0 || !blank() || !number(r.size) || !blank()) return false;
      r.mode = mode & 07777;
      r.name = p;
      if (r.name.empty()) return false;
      if (onRecord) onRecord(r);
      if (type == 'C') {
        pending_ = r.size;
        // An empty file has no data, but its end byte still follows.
        state_ = r.size > 0 ? kData : kEndByte;
      }
      return true;
    }
    case 'E':
      if (onRecord) onRecord(r);
      return true;
    case 'T': {
      int64_t zero = 0;
      // Reads the modification time, a second number that is dropped, and the access time. What
      // follows the access time is not looked at.
      if (!number(r.mtime) || !blank() || !number(zero) || !blank() || !number(r.atime)) return false;
      if (onRecord) onRecord(r);
      return true;
    }
    default:
      return false;
  }
}

// ---- the client ----

NqSCPClient::NqSCPClient() = default;

NqSCPClient::NqSCPClient(const std::wstring &host, const std::wstring &user, const std::wstring &password)
    : host_(host), user_(user), password_(password) {}

NqSCPClient::~NqSCPClient() {
  guarded(L"NqSCPClient::~NqSCPClient", [&] {
    if (link_) link_->Disconnect();
    link_.reset();
  });
}

// A link carries one command, so each operation replaces the previous link. The reference is good
// until the next call.
NqZelcom &NqSCPClient::freshLink() {
  if (link_) link_->Disconnect();
  link_ = std::make_unique<NqZelcom>(host_, user_, password_);
  return *link_;
}

int NqSCPClient::_remoteCommand(const std::wstring &command, const plat::ipc::Event *stop, std::wstring &output) {
  int error = 0;
  // Execute's return value is only the link state, which is false after a command that ended
  // normally, so the error code alone is the result.
  guarded(L"NqSCPClient::_remoteCommand", [&] { freshLink().Execute(stop, error, command, output, port_); });
  return error;
}

int NqSCPClient::pwd(const plat::ipc::Event *stop, std::wstring &output) {
  const int error = _remoteCommand(L"pwd", stop, output);
  if (error != 0) return error;
  // output stays as received. The copy loses its trailing blanks and line ends and gets a closing
  // slash: "/home/u" and a line end are stored as "/home/u/". Empty output is stored as "/".
  std::wstring dir = output;
  while (!dir.empty() && std::wstring(L" \t\r\n").find(dir.back()) != std::wstring::npos) dir.pop_back();
  if (dir.empty()) dir = L"/";
  if (dir.back() != L'/' && dir.back() != L'\\') dir += L'/';
  currentDir_ = dir;
  return 0;
}

int NqSCPClient::_remoteList(const std::wstring &path, const plat::ipc::Event *stop, std::wstring &output,
                             const std::wstring &match, bool wantDirectory, std::vector<NqFileInfo> *list) {
  // Without match every parsed entry is reported to the callback. With match only the entry whose
  // full path equals it, ignoring case, is reported, and the listing ends there. list receives the
  // entries parsed up to that point in both cases.
  int result = 0;
  guarded(L"NqSCPClient::_remoteList", [&] {
    std::string cmd = "ls -al";
    if (!path.empty()) cmd += " " + shellQuote(narrow(path));
    result = _remoteCommand(widen(cmd), stop, output);
    const std::string text = narrow(output);
    size_t pos = text.find_first_not_of("\r\n");
    bool totalSeen = false;
    while (pos != std::string::npos && pos < text.size()) {
      const size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) break;  // text after the last line end is not a whole line
      const std::string line = text.substr(pos, end - pos);
      pos = text.find_first_not_of("\r\n", end);
      // Only the first "total" line is skipped; a later line that begins with the word is parsed
      // as an entry.
      if (!totalSeen && line.size() >= 5 && strncasecmp(line.c_str(), "total", 5) == 0) {
        totalSeen = true;
        continue;
      }
      // A line that begins with a digit is parsed as a Windows listing, others as UNIX long lines.
      const bool dos = line[0] >= '0' && line[0] <= '9';
      NqFileInfo info = parseListingLine(dos ? kSysWindows : kSysUnix, line, dirStructure_);
      if (callback_) {
        std::wstring full = path;
        if (!full.empty() && full.back() != L'/' && full.back() != L'\\') full += L'/';
        full += info.name;
        if (!match.empty() && strcasecmp(narrow(match).c_str(), narrow(full).c_str()) == 0) {
          if (wantDirectory) {
            if (!info.directory) {
              // An entry of the wrong kind is still reported; the explanation goes in front of the
              // output and the code tells the caller.
              output = L"Remote path is a file. Expected directory.\r\n" + output;
              result = 56;
            }
            callback_->directoryFound(commandId_, full, info, 0);
          } else {
            if (info.directory) {
              output = L"Remote path is a directory. Expected file.\r\n" + output;
              result = 57;
            }
            if (info.kind == NqFileInfo::kUnix && info.link)
              callback_->linkFound(commandId_, full, info, 0);
            else
              callback_->fileFound(commandId_, full, info, 0);
          }
          if (list) list->push_back(info);
          return;
        }
        if (match.empty()) {
          if (info.directory)
            callback_->directoryFound(commandId_, full, info, 0);
          else if (info.kind == NqFileInfo::kUnix && info.link)
            callback_->linkFound(commandId_, full, info, 0);
          else
            callback_->fileFound(commandId_, full, info, 0);
        }
      }
      if (list) list->push_back(std::move(info));
    }
  });
  return result;
}

// The result is 0 only for a download that arrived whole, or one the stop event ended: a link
// that does not connect, one that closes before the stream is whole, an error the remote
// program reports and a file or folder that cannot be made here each give their code (the
// files after a refused one still arrive). A file skipped by the overwrite and newer-only
// rules is no failure: its callback says why.
int NqSCPClient::_scpFromRemote(const std::wstring &remotePath, const std::wstring &localDir,
                                const plat::ipc::Event *stop, bool recursive, bool overwrite, bool newerOnly) {
  int result = 0;
  // Keeps the first failure; later ones often only follow from it.
  auto fail = [&](int code) {
    if (result == 0) result = code;
  };
  guarded(L"NqSCPClient::_scpFromRemote", [&] {
    NqZelcom &link = freshLink();
    // -f makes the remote scp the sending side, -p asks it for time records and -r lets it descend
    // into folders.
    const std::string cmd = std::string("scp -fp") + (recursive ? "r" : "") + " " + shellQuote(narrow(remotePath));
    int error = 0;
    if (!link.Connect(host_, user_, password_, stop, error, widen(cmd), port_)) {
      engineTrace(L"scp: the link did not connect (" + std::to_wstring(error) + L")");
      fail(error != 0 ? error : kConnectFailed);
      return;
    }
    const std::string top = withoutTrailingSlash(narrow(localDir));
    std::string current = top;
    int depth = 0, files = 0, dirs = 0;
    int fd = -1;
    bool failed = false;
    NqScpSinkParser::Record times, fileTimes;
    std::string filePath;
    int fileError = 0;
    int64_t fileSize = 0, fileDone = 0;
    // Sends one zero byte, the terminator of the empty literal.
    auto ack = [&] { link.Send("", 1); };
    NqScpSinkParser parser;
    // A non-fatal message lets the transfer go on with the remaining files, but the result still
    // reports an error.
    parser.onMessage = [&](bool fatal, const std::string &text) {
      engineTrace(L"scp: " + widen(text));
      fail(kReceiveError);
      if (fatal) failed = true;
    };
    parser.onRecord = [&](const NqScpSinkParser::Record &r) {
      if (r.type == 'T') {
        times = r;
      } else if (r.type == 'C') {
        ++files;
        const std::string name = scpLocalName(r.name);
        // For a refused name the raw one serves only for the callbacks; no file is opened under
        // it.
        filePath = current + "/" + (name.empty() ? r.name : name);
        fileSize = r.size, fileDone = 0, fileError = 0;
        fileTimes = times;
        struct stat st {};
        const bool exists = !name.empty() && ::lstat(filePath.c_str(), &st) == 0;
        // With newerOnly a file is skipped when the local one is not older and has the same size:
        // local time 1000 against remote 900, both 500 bytes, is skipped, while a remote size of
        // 501 replaces it. A skipped file leaves fd at -1 and fileError at 0, so its data is read
        // and dropped.
        if (name.empty()) {
          fileError = kLocalCreate;
        } else if (exists && !S_ISREG(st.st_mode)) {
          fileError = kLocalCreate;  // never through a link, never onto a folder
        } else if (!overwrite && exists) {
          fileError = kLocalExists;
        } else if (newerOnly && exists && !(st.st_mtime < times.mtime || st.st_size != r.size)) {
          // up to date: skipped
        } else {
          // O_NOFOLLOW makes the open fail if a link took the name after lstat looked.
          fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
          if (fd < 0) {
            // (Its data is read and dropped, so that the records after it still arrive.)
            engineTrace(L"Open failed");
            fileError = kLocalCreate;
          }
        }
        if (fileError == kLocalCreate) fail(kLocalCreate);
        if (callback_) callback_->fileStarted(commandId_, widen(filePath), widen(filePath), r.size, fileError);
      } else if (r.type == 'D') {
        const std::string name = scpLocalName(r.name);
        const std::string dir = current + "/" + name;
        struct stat st {};
        // A folder that already exists is used as it is. A refused one ends the transfer, since
        // its contents would otherwise land in the parent.
        if (name.empty() || (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ||
            (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)) {
          engineTrace(L"scp: refused folder " + widen(r.name));
          fail(kLocalCreate);
          failed = true;
          return;
        }
        current = dir;
        ++depth;
      } else if (r.type == 'E') {
        ++dirs;
        if (callback_) callback_->directoryStatus(commandId_, files, dirs, widen(current), 0);
        // An end record without an open folder changes nothing, so current never climbs above the
        // target. Otherwise the last component goes: "/dl/a/b" becomes "/dl/a".
        if (depth > 0) {
          current.erase(current.rfind('/'));
          --depth;
        }
      }
      // Times belong only to the record right after them. Clearing them here keeps a file without
      // its own time record from taking over those of the file before.
      times = r.type == 'T' ? times : NqScpSinkParser::Record{};
      // The source waits for this answer before it goes on; a refused folder returns earlier and
      // gets none.
      ack();
    };
    parser.onData = [&](const char *p, size_t n) {
      if (fd >= 0) {
        size_t done = 0;
        while (done < n) {
          const ssize_t w = ::write(fd, p + done, n - done);
          if (w <= 0) break;
          done += static_cast<size_t>(w);
        }
        // After a failed write the rest of the file's data is still counted but dropped, which
        // keeps the stream in step with the records.
        if (done != n) {
          ::close(fd);
          fd = -1;
          fileError = kLocalCreate;
          fail(kLocalWrite);
        }
      }
      fileDone += static_cast<int64_t>(n);
      if (callback_) callback_->fileStatus(commandId_, fileSize, fileDone, widen(filePath), fileError);
    };
    parser.onDataEnd = [&] {
      // The second answer for a file: the first accepted its record, this one its data.
      ack();
      if (fd >= 0) {
        // Set after the last write, which would change the modification time again, and before the
        // descriptor is closed. Without a received modification time the file keeps its local
        // times.
        if (fileTimes.mtime) setTimes(fd, fileTimes.atime ? fileTimes.atime : fileTimes.mtime, fileTimes.mtime);
        ::close(fd);
        fd = -1;
      }
      if (callback_) callback_->fileFinished(commandId_, widen(filePath), fileError, static_cast<int>(fileSize));
    };
    // The source sends nothing until it gets this first zero byte.
    ack();
    char buf[2048];
    bool closed = false;
    while (!stopped(stop) && !failed) {
      const int avail = link.WaitForData(1);
      if (avail > 0) {
        int n = 0;
        // Read can return a notice instead of bytes; the loop then simply polls again.
        if (link.Read(buf, sizeof buf, n) > 0 && !parser.feed(buf, static_cast<size_t>(n))) {
          engineTrace(L"scp: the remote side broke the record protocol");
          fail(kReceiveError);
          break;
        }
      } else if (avail < 0 || !link.IsConnected()) {
        // Set only when the link itself ended, so a stop is not reported as a lost peer.
        closed = true;
        break;
      }
    }
    // The source closes the link after its last record: a stream cut inside a record, a
    // file's data or a folder was not whole.
    if (closed && !(parser.betweenRecords() && depth == 0)) {
      engineTrace(L"scp: the link closed before the transfer was whole");
      fail(kPeerClosed);
    }
    // Still open only when the loop ended inside a file. What arrived stays on disk, and the
    // callback gets size 0.
    if (fd >= 0) {
      ::close(fd);
      if (callback_) callback_->fileFinished(commandId_, widen(filePath), fileError, 0);
    }
  });
  return result;
}

// False only when the entry cannot be examined. A folder "a" holding "x" is queued as its time and
// D lines, then the time and C lines of "x", then "E"; only file records carry a path and a size.
bool NqSCPClient::queueEntry(const std::string &path, const std::string &name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    records_.push_back({recordTimes(st) + "D0775 0 " + name + "\n", 0, {}});
    queueLocalTree(path);
    records_.push_back({"E\n", 0, {}});
  } else if (S_ISREG(st.st_mode)) {
    // The mode tells just whether this user may write the file; its other permission bits are not
    // sent.
    const char *mode = ::access(path.c_str(), W_OK) == 0 ? "C0664 " : "C0444 ";
    records_.push_back({recordTimes(st) + mode + std::to_string(static_cast<long long>(st.st_size)) + " " + name + "\n",
                        st.st_size, path});
  }
  // Links and other kinds are not followed.
  return true;
}

void NqSCPClient::queueLocalTree(const std::string &dir) {
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  // The names are collected and the folder closed before descending, so a deep tree does not hold
  // one open folder per level.
  std::vector<std::string> names;
  while (dirent *e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto &n : names) queueEntry(dir + "/" + n, n);
}

// Returns 0 for an acceptance, -1 when the link is lost or the stop event is set, and otherwise
// the byte the remote side sent.
int NqSCPClient::waitAck(NqZelcom &link, const plat::ipc::Event *stop) {
  char c = 0;
  while (!stopped(stop)) {
    const int avail = link.WaitForData(1);
    if (avail > 0) {
      int n = 0;
      if (link.Read(&c, 1, n) > 0) break;
    } else if (avail < 0 || !link.IsConnected()) {
      return -1;
    }
  }
  // c is still 0 when the stop event ended the loop, so without this test a stop would pass for an
  // acceptance.
  if (stopped(stop)) return -1;
  if (c == 0) return 0;
  // A refusal carries its reason on the rest of the line.
  std::string why;
  // Waits up to five seconds for each character and keeps at most 1024; the text goes only to the
  // trace.
  while (why.size() < 1024 && link.WaitForData(5) > 0) {
    char x = 0;
    int n = 0;
    if (link.Read(&x, 1, n) <= 0 || x == '\n') break;
    why.push_back(x);
  }
  engineTrace(L"scp: " + widen(why));
  // The cast keeps a byte of 0x80 or more positive, so it cannot be taken for the -1 of a lost
  // link.
  return static_cast<unsigned char>(c);
}

int NqSCPClient::_scpToRemote(const std::wstring &localPath, const std::wstring &remoteDir,
                              const plat::ipc::Event *stop) {
  int result = 0;
  guarded(L"NqSCPClient::_scpToRemote", [&] {
    NqZelcom &link = freshLink();
    records_.clear();
    const std::string local = withoutTrailingSlash(narrow(localPath));
    const size_t cut = local.rfind('/');
    const std::string name = cut == std::string::npos ? local : local.substr(cut + 1);
    // The whole tree is queued before connecting, so sizes and times are those of this moment.
    if (local.empty() || !queueEntry(local, name)) return;
    // The target folder is named on the command line: no folder records on the way down, so
    // nothing above it is touched.
    std::string target = narrow(remoteDir);
    // "." is the folder the remote shell starts in.
    if (target.empty()) target = ".";
    int error = 0;
    if (!link.Connect(host_, user_, password_, stop, error, widen("scp -tpr " + shellQuote(target)), port_)) {
      engineTrace(L"scp: the link did not connect (" + std::to_wstring(error) + L")");
      result = error != 0 ? error : kConnectFailed;
      return;
    }
    // A lost link ends the upload with its code; the stop event ends it with 0.
    auto lost = [&] {
      if (!stopped(stop)) result = kPeerClosed;
    };
    // The receiving scp announces itself with one answer before it accepts a record.
    if (const int a = waitAck(link, stop); a != 0) {
      if (a > 0)
        result = 31;
      else
        lost();
      return;
    }
    while (!records_.empty() && !stopped(stop)) {
      UploadRecord r = std::move(records_.front());
      records_.pop_front();
      int fd = -1;
      if (!r.path.empty()) {
        // Opened before its record is sent, so a file that cannot be read is never announced. A
        // path that has become a link since it was queued is refused, and either case ends the
        // upload.
        fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
          engineTrace(L"Open failed");
          result = kLocalOpen;
          return;
        }
      }
      // Closes the file however this pass ends, by continue, return or exception.
      struct Closer {
        int &fd;
        ~Closer() {
          if (fd >= 0) ::close(fd);
        }
      } closer{fd};
      // A record may hold a time line and a C or D line, and the remote side answers each
      // separately. Every queued text ends in a line end, so the search finds one.
      for (size_t pos = 0; pos < r.text.size();) {
        const size_t end = r.text.find('\n', pos) + 1;
        if (link.Send(r.text.data() + pos, static_cast<int>(end - pos)) < 0) return lost();
        const int a = waitAck(link, stop);
        if (a < 0) return lost();
        if (a > 0) {
          result = 31;
          return;
        }
        pos = end;
      }
      if (fd < 0) continue;
      if (callback_) {
        callback_->fileStarted(commandId_, widen(r.path), widen(r.path), r.size, 0);
        callback_->fileStatus(commandId_, r.size, 0, widen(r.path), 0);
      }
      // Exactly the announced size goes out: a file that shrank meanwhile is padded with
      // zero bytes, one that grew is cut, so the record stays whole.
      char buf[4096];
      int64_t sent = 0;
      while (sent < r.size) {
        if (stopped(stop)) return;
        // A file of 10000 bytes goes out as 4096, 4096 and 1808.
        const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, r.size - sent));
        ssize_t n = ::read(fd, buf, want);
        if (n <= 0) {
          std::memset(buf, 0, want);
          n = static_cast<ssize_t>(want);
        }
        if (link.Send(buf, static_cast<int>(n)) < 0) return lost();
        sent += n;
        if (callback_) callback_->fileStatus(commandId_, r.size, sent, widen(r.path), 0);
      }
      // The zero byte marks the end of the data; the answer that follows tells whether the remote
      // side could store the file.
      if (link.Send("", 1) < 0) return lost();
      engineTrace(L"File Finished");
      const int a = waitAck(link, stop);
      if (a != 0) {
        if (a > 0)
          result = 31;
        else
          lost();
        return;
      }
    }
  });
  return result;
}
