#include "util/inifile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/paths.h"
#include "util/ramfile.h"
#include "util/trace.h"

namespace {

// Lines are read in pieces of at most 254 characters; a longer line is several pieces.
constexpr int PIECE = 255;
// The longest value a lookup copies (with its terminating zero).
constexpr int MAX_VALUE = 256;

char g_iniFile[ZEL_MAX_PATH];
bool g_exitHandlerSet = false;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const char *a, size_t alen, const char *b) {
  size_t blen = std::strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A line that holds nothing but blanks (and the carriage return of a file written elsewhere).
bool isEmptyLine(const char *line) {
  for (; *line; ++line)
    if (!isBlank(*line) && *line != '\r' && *line != '\n') return false;
  return true;
}

// The section name of a header line "[name]..." equals `section`.
bool headerMatches(const char *line, const char *section) {
  const char *start = line + 1;
  const char *end = std::strchr(start, ']');
  if (!end) {
    end = start + std::strlen(start);
    while (end > start && (end[-1] == '\n' || end[-1] == '\r')) --end;
  }
  return equalNoCase(start, static_cast<size_t>(end - start), section);
}

// The key of an entry line: leading blanks skipped, up to "=", trailing blanks cut. Null when the
// line has no "=". `valueStart` is set past "=" and the blanks after it.
const char *entryKey(const char *line, size_t *keyLen, const char **valueStart) {
  while (isBlank(*line)) ++line;
  const char *eq = std::strchr(line, '=');
  if (!eq) return nullptr;
  const char *end = eq;
  while (end > line && isBlank(end[-1])) --end;
  *keyLen = static_cast<size_t>(end - line);
  const char *v = eq + 1;
  while (isBlank(*v)) ++v;
  *valueStart = v;
  return line;
}

bool endsWithNewline(const char *piece) {
  size_t n = std::strlen(piece);
  return n > 0 && piece[n - 1] == '\n';
}

// Reads the next piece; `lineEnds` tells whether it ends its line. The test looks at the bytes the
// read consumed, so a zero byte inside a line does not make its end look like a line start.
bool readPiece(RAMHANDLE *h, char *piece, bool *lineEnds) {
  DWORD start = h->position;
  if (!RAMfgets(piece, PIECE, h)) return false;
  DWORD len = h->position - start;
  *lineEnds = len > 0 && piece[len - 1] == '\n';
  return true;
}

// Where a section and an entry lie in a file, in pieces (1-based; 0 = not found).
struct IniLocation {
  int sectionPiece = 0;           // the header's piece
  int sectionEndPiece = 0;        // the last piece of the section (the header when it has no lines)
  bool sectionEndsEmpty = false;  // that last piece is an empty line (and not the header)
  int keyPiece = 0;               // the first piece of the entry
  int entryEndPiece = 0;          // the last piece of the entry (braced and long values span pieces)
  int valueLength = 0;            // characters copied to the caller's buffer
  int totalPieces = 0;
  bool fileEndsEmptyLine = false;  // the last piece read is an empty line
};

// Walks the file from its start. With `key`, copies the key's value into out (at most outSize-1
// characters examined). With `wholeFile` the walk goes on to the end, for the rewrite.
IniLocation locate(RAMHANDLE *h, const char *section, const char *key, char *out, int outSize,
                   bool wholeFile) {
  IniLocation loc;
  char piece[PIECE];
  bool lineStart = true;  // the next piece begins a line
  bool inSection = false;
  bool sectionDone = false;
  int copied = 0;
  if (out && outSize > 0) out[0] = '\0';
  h->position = 0;
  bool lineEnds = false;
  while (readPiece(h, piece, &lineEnds)) {
    int no = ++loc.totalPieces;
    bool startsLine = lineStart;
    lineStart = lineEnds;
    loc.fileEndsEmptyLine = std::strcmp(piece, "\n") == 0 || std::strcmp(piece, "\r\n") == 0;
    if (sectionDone) {
      if (!wholeFile) break;
      continue;
    }
    if (startsLine && piece[0] == '[') {
      if (inSection) {
        inSection = false;
        sectionDone = true;
        if (!wholeFile) break;
        continue;
      }
      if (headerMatches(piece, section)) {
        inSection = true;
        loc.sectionPiece = loc.sectionEndPiece = no;
        loc.sectionEndsEmpty = false;
      }
      continue;
    }
    if (!inSection) continue;
    loc.sectionEndPiece = no;
    loc.sectionEndsEmpty = startsLine && isEmptyLine(piece);
    if (!key || loc.keyPiece || !startsLine) continue;
    size_t keyLen = 0;
    const char *value = nullptr;
    const char *k = entryKey(piece, &keyLen, &value);
    if (!k || !equalNoCase(k, keyLen, key)) continue;
    // The key's value: a newline ends it, unless a "{" switched the terminator to "}"; newlines
    // inside braces are dropped; a piece boundary continues into the next piece.
    loc.keyPiece = no;
    char terminator = '\n';
    int examined = 0;
    const char *p = value;
    bool ended = false;
    while (!ended) {
      if (*p == '\0') {
        bool nextStartsLine = lineStart;
        DWORD before = h->position;
        if (!readPiece(h, piece, &lineEnds)) break;
        if (terminator == '}' && nextStartsLine && piece[0] == '[') {
          // A brace left open ends at the next section: that header is not part of the value.
          h->position = before;
          lineStart = true;
          break;
        }
        no = ++loc.totalPieces;
        lineStart = lineEnds;
        loc.fileEndsEmptyLine = std::strcmp(piece, "\n") == 0;
        loc.sectionEndPiece = no;
        loc.sectionEndsEmpty = false;
        p = piece;
        continue;
      }
      char c = *p++;
      bool room = examined < outSize - 1;
      if (room) ++examined;
      if (c == '{' && terminator == '\n') {
        terminator = '}';
      } else if (c == terminator) {
        ended = true;
      } else if (c == '\n') {
        // inside braces
      } else if (c == '\r' && (*p == '\n' || *p == '\0')) {
        // carriage return of a line end written elsewhere
      } else if (room && out) {
        out[copied++] = c;
      }
    }
    // The entry runs to the end of the line that holds its terminator.
    if (terminator == '}' && ended) {
      while (!lineStart) {
        if (!readPiece(h, piece, &lineEnds)) break;
        no = ++loc.totalPieces;
        lineStart = lineEnds;
        loc.sectionEndPiece = no;
        p = piece;
      }
      lineStart = true;
    }
    loc.entryEndPiece = no;
    loc.valueLength = copied;
    if (out && outSize > 0) out[copied] = '\0';
    if (!wholeFile) break;
  }
  return loc;
}

// Opens a file for a lookup. When the cached copy had to be cut at the cache's capacity, the
// lookup reads the whole file from disk into `whole` instead, so no section is lost to the cut.
// Files beyond kMaxWholeFile are not read at all.
constexpr long long kMaxWholeFile = 256ll * 1024 * 1024;

class LookupHandle {
 public:
  explicit LookupHandle(const char *path) : handle_(RAMfopen(path, "rt")) {
    if (!handle_ || !handle_->file->truncated) return;
    RAMfclose(handle_);
    handle_ = nullptr;
    std::FILE *fp = std::fopen(path, "rb");
    if (!fp) return;
    bool ok = std::fseek(fp, 0, SEEK_END) == 0;
    long long size = ok ? std::ftell(fp) : -1;
    if (size < 0 || size > kMaxWholeFile || std::fseek(fp, 0, SEEK_SET) != 0) {
      TraceLog(TRACE_FAIL, "%s: %s cannot be read whole\n", "GetIniString", path);
      std::fclose(fp);
      return;
    }
    whole_.data.resize(static_cast<size_t>(size));
    whole_.length = static_cast<DWORD>(std::fread(whole_.data.data(), 1, whole_.data.size(), fp));
    whole_.capacity = whole_.length;
    std::fclose(fp);
    own_.file = &whole_;
    handle_ = &own_;
  }
  ~LookupHandle() {
    if (handle_ != &own_) RAMfclose(handle_);
  }
  LookupHandle(const LookupHandle &) = delete;
  LookupHandle &operator=(const LookupHandle &) = delete;
  RAMHANDLE *get() const { return handle_; }

 private:
  RAMHANDLE *handle_;
  RAMFILE whole_;
  RAMHANDLE own_;
};

void copyDefault(const char *defaultValue, char *buffer, int size) {
  if (!buffer || size <= 0) return;
  const char *d = defaultValue ? defaultValue : "";
  size_t n = std::strlen(d);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, d, n);
  buffer[n] = '\0';
}

const char *resolvePath(const char *path) { return path ? path : g_iniFile; }

void flushAtExit() { RAMflush(nullptr, 0); }

// Copies the pieces of the rewrite; any write that the capacity cut fails the whole rewrite.
class Rewriter {
 public:
  Rewriter(RAMHANDLE *from, RAMHANDLE *to) : from_(from), to_(to) {}
  void copy(int pieces) {
    char piece[PIECE];
    for (int i = 0; i < pieces && ok_; ++i) {
      DWORD start = from_->position;
      if (!RAMfgets(piece, PIECE, from_)) break;
      // Copied by length, so a stray zero byte in a line survives the rewrite.
      size_t len = from_->position - start;
      if (RAMfwrite(piece, len, to_) < 0) ok_ = false;
      atLineStart_ = len > 0 && piece[len - 1] == '\n';
    }
  }
  void copyRest() { copy(0x7FFFFFFF); }
  void skip(int pieces) {
    char piece[PIECE];
    for (int i = 0; i < pieces && RAMfgets(piece, PIECE, from_); ++i) {
    }
  }
  void put(const char *text) {
    if (!ok_ || !*text) return;
    if (RAMfputs(text, to_) < 0) ok_ = false;
    atLineStart_ = endsWithNewline(text);
  }
  // Ends a last line that had no newline before anything is appended to it.
  void endLine() {
    if (!atLineStart_) put("\n");
  }
  void entry(const char *key, const char *value) {
    endLine();
    put(key);
    put("=");
    put(value);
    put("\n");
  }
  bool ok() const { return ok_; }
  bool wroteAnything() const { return to_->file->length > 0; }

 private:
  RAMHANDLE *from_;
  RAMHANDLE *to_;
  bool ok_ = true;
  bool atLineStart_ = true;
};

bool hasLineBreak(const char *text) { return text && (std::strchr(text, '\n') || std::strchr(text, '\r')); }

}  // namespace

int GetIniString(const char *section, const char *key, const char *defaultValue, char *buffer, int size,
                 const char *path) {
  path = resolvePath(path);
  if (!key) {
    std::string listing;
    if (!section || !buffer || size <= 0 || !GetIniSection(section, path, listing) || listing.size() <= 1) {
      copyDefault(defaultValue, buffer, size > 1 ? size - 1 : size);
      if (buffer && size > 1) buffer[std::strlen(buffer) + 1] = '\0';
      return 1;
    }
    // Whole entries only, and room for the final zero.
    size_t used = 0;
    size_t pos = 0;
    while (pos < listing.size() && listing[pos]) {
      size_t len = std::strlen(listing.c_str() + pos) + 1;
      if (used + len + 1 > static_cast<size_t>(size)) break;
      std::memcpy(buffer + used, listing.c_str() + pos, len);
      used += len;
      pos += len;
    }
    buffer[used] = '\0';
    if (used == 0 && size > 1) buffer[1] = '\0';
    return used ? static_cast<int>(used) : 1;
  }
  if (!section || !buffer || size <= 0) {
    copyDefault(defaultValue, buffer, size);
    return 0;
  }
  LookupHandle lookup(path);
  RAMHANDLE *h = lookup.get();
  if (!h) {
    copyDefault(defaultValue, buffer, size);
    return 0;
  }
  if (size > MAX_VALUE) size = MAX_VALUE;
  IniLocation loc = locate(h, section, key, buffer, size, false);
  if (!loc.keyPiece) {
    copyDefault(defaultValue, buffer, size);
    return 0;
  }
  return loc.valueLength ? loc.valueLength : 1;
}

bool GetIniSection(const char *section, const char *path, std::string &listing) {
  listing.assign(1, '\0');
  path = resolvePath(path);
  if (!section) return false;
  LookupHandle lookup(path);
  RAMHANDLE *h = lookup.get();
  if (!h) return false;
  listing.clear();
  char piece[PIECE];
  std::string line;
  bool inSection = false;
  bool found = false;
  bool lineStart = true;
  auto addLine = [&]() {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!isEmptyLine(line.c_str()) && line[0] != ';') {
      listing += line;
      listing += '\0';
    }
    line.clear();
  };
  bool lineEnds = false;
  while (readPiece(h, piece, &lineEnds)) {
    bool startsLine = lineStart;
    lineStart = lineEnds;
    if (startsLine && piece[0] == '[') {
      if (inSection) {
        line.clear();
        break;
      }
      if (headerMatches(piece, section)) inSection = found = true;
      continue;
    }
    if (!inSection) continue;
    // A line longer than one piece is listed whole.
    line += piece;
    if (lineStart) addLine();
  }
  if (inSection && !line.empty()) addLine();
  listing += '\0';
  return found;
}

int WriteIniString(const char *section, const char *key, const char *value, const char *path) {
  if (!section && !key && !value) {
    if (path && path[0]) {
      if (!RAMffind(path)) return 0;
      return RAMflushone(path) == 0 ? 0 : -1;
    }
    return RAMflush(nullptr, 0);
  }
  path = resolvePath(path);
  // A line break in a name or value would end the line and start another entry or section.
  if (!section || !path || !path[0] || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
    return 0;
  if (key && (!key[0] || std::strchr(key, '='))) return 0;
  if (!g_exitHandlerSet) {
    g_exitHandlerSet = true;
    std::atexit(flushAtExit);
  }
  RAMHANDLE *src = RAMfopen(path, "rt");
  if (!src) {
    RAMHANDLE *created = RAMfopen(path, "wt");
    if (!created) return 0;
    RAMfclose(created);
    src = RAMfopen(path, "rt");
    if (!src) return 0;
  }
  // A copy that was cut when read must not replace the whole file.
  if (src->file->truncated) {
    RAMfclose(src);
    return 0;
  }
  char dir[ZEL_MAX_PATH], base[ZEL_MAX_PATH], temp[ZEL_MAX_PATH];
  GetDirPart(path, dir, sizeof dir);
  GetBaseNameBuf(path, base, sizeof base);
  MakePath(temp, dir, base, "$$$", sizeof temp);
  RAMfdiscard(temp);  // a stale copy would be overwritten only in part
  RAMHANDLE *dst = RAMfopen(temp, "wt");
  if (!dst) {
    RAMfclose(src);
    return 0;
  }
  IniLocation loc = locate(src, section, key, nullptr, 0, true);
  src->position = 0;
  Rewriter w(src, dst);
  bool removeSectionMissing = false;
  if (key && loc.keyPiece) {
    w.copy(loc.keyPiece - 1);
    w.skip(loc.entryEndPiece - loc.keyPiece + 1);
    if (value) w.entry(key, value);
    w.copyRest();
  } else if (key) {
    if (loc.sectionPiece) {
      int upTo = loc.sectionEndPiece;
      if (loc.sectionEndsEmpty && upTo > loc.sectionPiece) --upTo;
      w.copy(upTo);
      if (value) w.entry(key, value);
      w.copyRest();
    } else {
      w.copyRest();
      if (w.wroteAnything()) {
        w.endLine();
        if (!loc.fileEndsEmptyLine) w.put("\n");
      }
      w.put("[");
      w.put(section);
      w.put("]\n");
      if (value) w.entry(key, value);
    }
  } else if (!loc.sectionPiece) {
    removeSectionMissing = true;
  } else {
    w.copy(loc.sectionPiece - 1);
    w.skip(loc.sectionEndPiece - loc.sectionPiece + 1);
    w.copyRest();
  }
  RAMfclose(src);
  RAMfclose(dst);
  if (removeSectionMissing || !w.ok()) {
    RAMfdiscard(temp);
    return removeSectionMissing ? 1 : 0;
  }
  RAMfdiscard(path);
  return RAMfrename(temp, path) == 0 ? 1 : 0;
}

void ForEachIniEntry(const char *listing, IniEntryCallback callback, void *data) {
  if (!listing || !callback) return;
  std::string key;
  for (const char *e = listing; *e; e += std::strlen(e) + 1) {
    const char *p = e;
    while (isBlank(*p)) ++p;
    const char *k = p;
    while (*p && !isBlank(*p) && *p != '=') ++p;
    key.assign(k, static_cast<size_t>(p - k));
    while (isBlank(*p)) ++p;
    if (*p == '=') ++p;
    while (isBlank(*p)) ++p;
    if (!key.empty() && key[0] == '#') continue;
    callback(key.c_str(), p, data);
  }
}

int SetIniFile(const char *name) {
  if (!name) return 0;
  std::string file = name;
  if (getext(name)[0] == '\0') file += ".ini";
  char found[ZEL_MAX_PATH];
  int ok = getpath(found, file.c_str(), GETPATH_USER | GETPATH_SYSTEM, sizeof found);
  const char *stored = ok ? found : file.c_str();
  std::strncpy(g_iniFile, stored, sizeof g_iniFile - 1);
  g_iniFile[sizeof g_iniFile - 1] = '\0';
  return ok ? 1 : 0;
}

const char *GetIniFile() { return g_iniFile; }
