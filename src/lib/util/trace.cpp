/*
 * Formats diagnostic lines and delivers them to the routes that are switched on. The logging calls
 * test route and mask, TraceV builds the text, and TraceWrite adds a timestamp at line starts and
 * writes to each route, normally under the cross-process trace lock. Dumps take that lock once and
 * use the NoLock calls inside it, so their lines stay together. The log file is opened on the
 * first write that needs it and closed when route, mask or name changes; its own mutex is taken
 * after the trace lock, never before it. The rest manages settings and reads them from the command
 * line.
 */
#include "util/trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/monitor.h"
#include "platform/tracelock.h"

namespace {
// Guards the log file handle and its name. The writer takes it inside the trace lock; setters
// take only this one, so a setter called while the caller holds TraceLock() cannot deadlock.
std::mutex &fileMutex() {
  // Allocated once and never freed, so a trace written during program exit still finds a usable
  // mutex.
  static std::mutex *m = new std::mutex;
  return *m;
}

// Caller holds fileMutex().
void closeFileLocked(TraceState &st) {
  if (st.logFile) {
    std::fclose(st.logFile);
    st.logFile = nullptr;
  }
}

// Caller holds fileMutex(). The file is created owner-only and never through a symbolic link.
FILE *openFileLocked(TraceState &st) {
  // The handle is kept between writes. After a failed open it stays null, so the next write tries
  // again.
  if (st.logFile) return st.logFile;
  if (!st.hasLogFileName || st.logFileName.empty()) return nullptr;
  int fd = plat::openAppendNoFollow(st.logFileName);
  if (fd < 0) return nullptr;
  st.logFile = fdopen(fd, "a");
  // On success the stream owns the descriptor and closes it; on failure it still belongs to this
  // function and would leak.
  if (!st.logFile) ::close(fd);
  return st.logFile;
}

// One shared bit is enough: TRACE_FAIL | TRACE_INFO is 0x50 and passes with a mask of 0x10.
// Relaxed loads suffice because no other data is published through these two values.
bool enabled(int category) {
  TraceState &st = traceState();
  return st.route.load(std::memory_order_relaxed) != 0 &&
         (category & st.mask.load(std::memory_order_relaxed)) != 0;
}

// The in-process monitor hook: receives the timestamped line and discards it.
void monitorHook(const std::string &line) { (void)line; }
int monitorStartHook() { return 0; }
}  // namespace

TraceState &traceState() {
  // Never destroyed (traces may come from other objects' destructors at exit), and kept in the
  // module's own storage rather than on the heap: a library that is unloaded takes it along
  // instead of leaving an unreachable block behind.
  alignas(TraceState) static unsigned char storage[sizeof(TraceState)];
  // Placement new inside a static initialiser constructs the state once, even when several threads
  // arrive together, and registers no destructor.
  static TraceState *st = new (storage) TraceState;
  return *st;
}

// The result points into the shared state and is overwritten by the next call, so use it while
// holding the trace lock.
const char *TraceTimestamp() {
  TraceState &st = traceState();
  plat::LocalTime t = plat::localTime();
  if (st.milliseconds)
    std::snprintf(st.timestampText, sizeof st.timestampText, "%d-%02d-%02d %02d:%02d:%02d.%03d ", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  else
    std::snprintf(st.timestampText, sizeof st.timestampText, "%d-%02d-%02d %02d:%02d:%02d ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
  return st.timestampText;
}

// Pass lock as false only when the caller already holds the trace lock. The mask is not tested
// here; callers have done that or mean to bypass it.
void TraceWrite(const char *text, bool lock) {
  if (!text) return;
  TraceState &st = traceState();
  if (lock) plat::traceLock().lock();
  int route = st.route.load(std::memory_order_relaxed);
  const char *ts = "";
  // A line written in pieces gets one timestamp: "abc" followed by "def\n" is stamped before "abc"
  // only.
  if (st.timestamps && st.atLineStart) ts = TraceTimestamp();
  size_t tsLen = std::strlen(ts), textLen = std::strlen(text);
  if (route & TRACE_ROUTE_MONITOR) {
    if (tsLen) RunDebugMonitor(0, ts, static_cast<int>(tsLen));
    RunDebugMonitor(0, text, static_cast<int>(textLen));
  }
  // Both routes share standard error, so a single test keeps the line from appearing twice when
  // both are set.
  if (route & (TRACE_ROUTE_STDERR | TRACE_ROUTE_DEBUGGER)) {
    std::fwrite(ts, 1, tsLen, stderr);
    std::fwrite(text, 1, textLen, stderr);
  }
  if (route & TRACE_ROUTE_FILE) {
    std::lock_guard<std::mutex> g(fileMutex());
    if (FILE *f = openFileLocked(st)) {
      std::fwrite(ts, 1, tsLen, f);
      std::fwrite(text, 1, textLen, f);
      // Flushing before the trace lock is released puts the bytes in the file while other
      // processes wait. Text left in the buffer could land in the middle of their lines later.
      std::fflush(f);
    }
  }
  if (route & TRACE_ROUTE_SINK) monitorHook(std::string(ts) + text);
  // Empty text leaves the line state as it was, and the test also keeps the index from going below
  // zero.
  if (textLen) st.atLineStart = text[textLen - 1] == '\n';
  if (lock) plat::traceLock().unlock();
}

void TraceV(int category, const char *format, va_list args, bool lock) {
  if (!format || !enabled(category)) return;
  char stackBuf[1024];
  va_list copy;
  // Formatting uses up a va_list, and a long line is formatted twice, so each pass works on its
  // own copy.
  va_copy(copy, args);
  int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, copy);
  va_end(copy);
  if (n < 0) return;
  // The count excludes the terminator: 1023 characters still fit the stack buffer, while 1024 need
  // the heap.
  if (static_cast<size_t>(n) < sizeof stackBuf) {
    TraceWrite(stackBuf, lock);
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  int m = std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  if (m < 0) return;
  TraceWrite(big.data(), lock);
}

void TraceVLocked(int category, const char *format, va_list args) { TraceV(category, format, args, true); }
void TraceVNoLock(int category, const char *format, va_list args) { TraceV(category, format, args, false); }

int TraceLog(int category, const char *format, ...) {
  if (!enabled(category)) return 0;
  va_list ap;
  va_start(ap, format);
  TraceV(category, format, ap, true);
  va_end(ap);
  return 0;
}

int TraceLogNoLock(int category, const char *format, ...) {
  if (!enabled(category)) return 0;
  va_list ap;
  va_start(ap, format);
  TraceV(category, format, ap, false);
  va_end(ap);
  return 0;
}

int TraceLogDriver(const char *format, ...) {
  if (!enabled(TRACE_DRIVER)) return 0;
  va_list ap;
  va_start(ap, format);
  TraceV(TRACE_DRIVER, format, ap, true);
  va_end(ap);
  return 0;
}

void TracePuts(const char *text) {
  if (traceState().route.load(std::memory_order_relaxed) == 0) return;
  TraceWrite(text, true);
}

// The text is passed as an argument and not as the format, so percent signs in it are printed as
// they are. Priority and function name are ignored.
void TraceSshLog(int, const char *, const char *text, void *) {
  TraceLog(TRACE_SSH, "%s\n", text ? text : "");
}

char TraceEbcdicView(unsigned char b) {
  // These codes are tested ahead of the range below 0x40, which would otherwise turn them into
  // blanks.
  if (b == 0x0E || b == 0x0F) return '.';
  if (b == 0x1C) return '*';
  if (b < 0x40 || b == 0x41 || b == 0xFF) return ' ';
  if (b == 0xCA) return '-';
  // Code page 037 positions that hold a printable ASCII character.
  static const struct {
    unsigned char from;
    char to;
  } singles[] = {{0x40, ' '}, {0x4B, '.'}, {0x4C, '<'},  {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'}, {0x50, '&'},
                 {0x5A, '!'}, {0x5B, '$'}, {0x5C, '*'},  {0x5D, ')'}, {0x5E, ';'}, {0x60, '-'}, {0x61, '/'},
                 {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'},  {0x6E, '>'}, {0x6F, '?'}, {0x79, '`'}, {0x7A, ':'},
                 {0x7B, '#'}, {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'}, {0xA1, '~'}, {0xB0, '^'},
                 {0xBA, '['}, {0xBB, ']'}, {0xC0, '{'},  {0xD0, '}'}, {0xE0, '\\'}};
  for (const auto &s : singles)
    if (s.from == b) return s.to;
  // EBCDIC letters are not contiguous, so each unbroken run has its own entry. The distance from
  // the start of the run is added to its first character: 0xD3 is 2 past 0xD1, which gives 'J' + 2
  // = 'L'.
  static const struct {
    unsigned char first, last;
    char to;
  } runs[] = {{0x81, 0x89, 'a'}, {0x91, 0x99, 'j'}, {0xA2, 0xA9, 's'}, {0xC1, 0xC9, 'A'},
              {0xD1, 0xD9, 'J'}, {0xE2, 0xE9, 'S'}, {0xF0, 0xF9, '0'}};
  for (const auto &r : runs)
    if (b >= r.first && b <= r.last) return static_cast<char>(r.to + (b - r.first));
  return '.';
}

void TraceHexDump(int category, const char *title, const void *data, int length, bool ebcdic, bool offsets) {
  if (!enabled(category)) return;
  TraceState &st = traceState();
  const unsigned char *p = static_cast<const unsigned char *>(data);
  // Null data or a negative length still writes the title line, with 0 Bytes and no rows.
  if (!p || length < 0) length = 0;
  plat::traceLock().lock();
  // The title is stamped even when timestamps are off and the rows are not stamped even when they
  // are on. The old setting comes back before the lock is released.
  bool oldTs = st.timestamps;
  st.timestamps = true;
  TraceLogNoLock(category, "%s: %d Bytes\n", title ? title : "", length);
  st.timestamps = false;
  static const char hex[] = "0123456789ABCDEF";
  // Rows hold 16 bytes. A length of 20 gives a full row and one with n = 4, whose other 12 hex
  // cells are filled with blanks to keep the character column aligned.
  for (int off = 0; off < length; off += 16) {
    char hexPart[16 * 3 + 1];
    char chars[17];
    int n = length - off < 16 ? length - off : 16;
    for (int i = 0; i < 16; ++i) {
      if (i < n) {
        unsigned char b = p[off + i];
        hexPart[i * 3] = hex[b >> 4];
        hexPart[i * 3 + 1] = hex[b & 15];
        char c = ebcdic ? TraceEbcdicView(b) : static_cast<char>(b);
        // Only 0x20 to 0x7E are shown. A raw newline byte would split the row.
        chars[i] = (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) ? c : '.';
      } else {
        hexPart[i * 3] = ' ';
        hexPart[i * 3 + 1] = ' ';
      }
      hexPart[i * 3 + 2] = ' ';
    }
    hexPart[48] = 0;
    chars[n] = 0;
    if (offsets)
      TraceLogNoLock(category, "%04X: %s %s\n", off, hexPart, chars);
    else
      TraceLogNoLock(category, "%s %s\n", hexPart, chars);
  }
  st.timestamps = oldTs;
  plat::traceLock().unlock();
}

void TraceDump(int category, const char *title, const void *data, int length) {
  TraceHexDump(category, title, data, length, false, false);
}

void TraceDumpEbcdic(int category, const char *title, const void *data, int length) {
  TraceHexDump(category, title, data, length, true, false);
}

namespace {
std::string frameSymbol(void *address, bool *known) {
  Dl_info info{};
  *known = false;
  if (!dladdr(address, &info) || !info.dli_sname) return "unknown symbol";
  *known = true;
  int status = 0;
  // The demangled name is allocated with malloc and has to be freed here. Names that do not
  // demangle, such as those of plain C functions, are kept as they are.
  char *dem = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = (status == 0 && dem) ? dem : info.dli_sname;
  std::free(dem);
  return name;
}

// Accepts the raw symbol, the full demangled name or the part before its first parenthesis, so
// "ns::f" matches "ns::f(int)" but "f" does not.
bool symbolMatches(void *address, const char *function) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_sname) return false;
  if (std::strcmp(info.dli_sname, function) == 0) return true;
  bool known;
  std::string name = frameSymbol(address, &known);
  if (name == function) return true;
  size_t paren = name.find('(');
  return paren != std::string::npos && name.compare(0, paren, function) == 0;
}

void stackDump(int category, int frames, int skip, const char *function, int mode) {
  if ((category & traceState().mask.load(std::memory_order_relaxed)) == 0) return;
  if (skip < 0) skip = 0;
  if (skip > 61) skip = 61;
  // Keeps the request within stack[64]. With skip 5 and frames 100, frames becomes 56 and
  // backtrace is asked for 62 entries.
  if (frames > 61 - skip) frames = 61 - skip;
  if (frames <= 0) return;
  void *stack[64];
  // One more frame for this routine itself.
  int got = backtrace(stack, frames + skip + 1);
  // Entry 0 is this routine, so the dump starts one past the frames the caller wants skipped.
  int first = skip + 1;
  if (got <= first) return;
  if (function) {
    bool onStack = false;
    // Only the captured frames are searched; a function further out than the requested depth
    // counts as not on the stack.
    for (int i = first; i < got && !onStack; ++i) onStack = symbolMatches(stack[i], function);
    if (mode == 0 ? onStack : !onStack) return;
  }
  plat::traceLock().lock();
  TraceLogNoLock(category, "Stack Dump:\n");
  int count = got - first;
  for (int i = 0; i < count; ++i) {
    bool known;
    std::string name = frameSymbol(stack[first + i], &known);
    // Numbers count down to 0 at the outermost captured frame: three frames are numbered 2, 1, 0.
    TraceLogNoLock(category, "  %d %s 0x%lx\n", count - 1 - i, name.c_str(),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(stack[first + i])));
  }
  plat::traceLock().unlock();
}
}  // namespace

void TraceStackDumpEx(int category, int frames, int skip, const char *function, int mode) {
  stackDump(category, frames, skip + 1, function, mode);
}

// For the same skip value this leaves out one frame more than TraceStackDumpEx does.
void TraceStackDump(int category, int frames, int skip) { stackDump(category, frames, skip + 2, nullptr, 0); }

int TraceSetRoute(int route) {
  TraceState &st = traceState();
  int old = st.route.exchange(route);
  // Closing makes the next write to the file route open the log again by name.
  TraceCloseFile();
  return old;
}
int TraceGetRoute() { return traceState().route.load(); }

int TraceSetMask(int mask) {
  TraceState &st = traceState();
  int old = st.mask.exchange(mask);
  TraceCloseFile();
  return old;
}
int TraceGetMask() { return traceState().mask.load(); }

void TraceSetFile(const char *path) {
  if (!path) return;
  TraceState &st = traceState();
  std::lock_guard<std::mutex> g(fileMutex());
  closeFileLocked(st);
  // The old file is closed first, so no later line goes to it through a kept handle. The new one
  // is not opened until something is written.
  st.logFileName = path;
  st.hasLogFileName = true;
}

const char *TraceGetFile() {
  TraceState &st = traceState();
  // The pointer belongs to the stored name and may become invalid with the next TraceSetFile; copy
  // the text to keep it.
  return st.hasLogFileName ? st.logFileName.c_str() : nullptr;
}

int TraceSetTimestamps(int on) {
  TraceState &st = traceState();
  int old = st.timestamps;
  st.timestamps = on != 0;
  return old;
}
int TraceGetTimestamps() { return traceState().timestamps; }

int TraceSetMilliseconds(int on) {
  TraceState &st = traceState();
  int old = st.milliseconds;
  st.milliseconds = on != 0;
  return old;
}

int TraceMonitorOn(void *, void *, void *, void *) {
  monitorStartHook();
  // Changes one bit atomically and leaves the other routes alone: 0x4 becomes 0x44, and
  // TraceMonitorOff turns it back into 0x4.
  traceState().route.fetch_or(TRACE_ROUTE_SINK);
  return 0;
}

int TraceMonitorOff() {
  traceState().route.fetch_and(~TRACE_ROUTE_SINK);
  return 0;
}

void TraceCloseFile() {
  std::lock_guard<std::mutex> g(fileMutex());
  closeFileLocked(traceState());
}

// Returns 1 only when a file was really removed. The name stays set, so a later write to the file
// route creates the file anew.
int TraceDeleteFile() {
  TraceState &st = traceState();
  std::lock_guard<std::mutex> g(fileMutex());
  closeFileLocked(st);
  if (!st.hasLogFileName) return 0;
  return ::unlink(st.logFileName.c_str()) == 0 ? 1 : 0;
}

// Writes raw bytes whatever the route and mask, without a timestamp and without taking the trace
// lock. Returns the number of bytes accepted, 0 when no file can be opened.
int TraceFileWrite(const void *data, int length, bool flush) {
  if (!data || length <= 0) return 0;
  TraceState &st = traceState();
  std::lock_guard<std::mutex> g(fileMutex());
  FILE *f = openFileLocked(st);
  if (!f) return 0;
  size_t n = std::fwrite(data, 1, static_cast<size_t>(length), f);
  if (flush) std::fflush(f);
  return static_cast<int>(n);
}

void TraceLock() { plat::traceLock().lock(); }
void TraceUnlock() { plat::traceLock().unlock(); }

int TraceGetTime(struct timeval *out) {
  if (!out) return 0;
  struct timeval now;
  gettimeofday(&now, nullptr);
  out->tv_sec = now.tv_sec;
  // Integer division drops the part below a millisecond: 123456 becomes 123000.
  out->tv_usec = (now.tv_usec / 1000) * 1000;
  return 0;
}

void RunDebugMonitor(int, const char *text, int length) {
  if (!text || length < 0) return;
  plat::sendToDebugMonitor(text, static_cast<size_t>(length));
}

namespace {
// The first text is a slice of n characters without a terminator. Only that side is folded to
// lower case, so keywords in the tables must be written in lower case.
bool equalsNoCase(const char *a, size_t n, const char *b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Keyword {
  const char *word;
  int bits;
};
const Keyword kMaskWords[] = {
    {"comm", TRACE_COMM},       {"dialog", TRACE_DIALOG}, {"fail", TRACE_FAIL},
    {"error", TRACE_FAIL},      {"failure", TRACE_FAIL},  {"keyboard", TRACE_KEYBOARD},
    {"capture", TRACE_CAPTURE}, {"print", TRACE_PRINT},   {"ssh", TRACE_SSH},
    {"3270", TRACE_3270},       {"macro", TRACE_MACRO},   {"script", TRACE_SCRIPT},
    {"temp", TRACE_TEMP}};
const Keyword kRouteWords[] = {{"debugger", TRACE_ROUTE_DEBUGGER}, {"file", TRACE_ROUTE_FILE}};

template <size_t N>
int parseValue(const char *value, const Keyword (&words)[N], bool allowAll) {
  if (!value) return 0;
  // Base 0 accepts C notation, so "0x50" gives 80. A result of 0 goes on to the keywords; "0"
  // matches none of them and still returns 0.
  int n = static_cast<int>(std::strtoul(value, nullptr, 0));
  if (n != 0) return n;
  int bits = 0;
  const char *p = value;
  while (true) {
    const char *comma = std::strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (allowAll && equalsNoCase(p, len, "all")) {
      bits = TRACE_ALL;
    } else {
      // Words combine, so "comm,fail" gives 0x3 | 0x40 = 0x43. Unknown words add nothing, and
      // blanks around a word are not trimmed.
      for (const Keyword &k : words)
        if (equalsNoCase(p, len, k.word)) bits |= k.bits;
    }
    if (!comma) break;
    p = comma + 1;
  }
  return bits;
}
}  // namespace

int TraceParseMaskValue(const char *value) { return parseValue(value, kMaskWords, true); }
int TraceParseRouteValue(const char *value) { return parseValue(value, kRouteWords, false); }

// Applies the options while it scans and closes the gaps in argv in place. The write position
// never passes the read position, so no unread argument is overwritten.
void TraceParseArgs(int &argc, char **argv) {
  if (argc < 2 || !argv) {
    argc = 1;
    return;
  }
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    bool isMask = arg && std::strcmp(arg, "-debugmask") == 0;
    bool isRoute = arg && std::strcmp(arg, "-debugroute") == 0;
    if (!isMask && !isRoute) {
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) break;  // an option without its value is dropped
    const char *value = argv[++i];
    if (isMask) {
      TraceSetMask(TraceParseMaskValue(value));
      continue;
    }
    int route = TraceParseRouteValue(value);
    TraceSetRoute(route);
    if (route & TRACE_ROUTE_FILE) {
      // The default name goes in first and is replaced when a name follows: "prog -debugroute file
      // my.log x" logs to my.log and leaves "prog x" with argc 2.
      TraceSetFile(TRACE_DEFAULT_LOG);
      // The argument after the value names the log file, unless it is the other trace option.
      if (i + 1 < argc && argv[i + 1] && std::strcmp(argv[i + 1], "-debugmask") != 0 &&
          std::strcmp(argv[i + 1], "-debugroute") != 0)
        TraceSetFile(argv[++i]);
    }
  }
  argc = kept;
  // Keeps argv ending in null, as C programs expect. The array needs a slot at index argc for the
  // case where nothing was removed.
  argv[kept] = nullptr;
}
