// The runtime of the transfer engines: bytes on the session's connection, the file-list
// expansion, message texts and the small helpers. Status output is in ftstat.cpp, file access
// and record compression in ftfile.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "exe/JVQRun/syslib/sysutil.h"
#include "ft/ftctx.h"
#include "platform/desktop.h"
#include "te/tecontrol/control/connclient.h"
#include "util/paths.h"
#include "util/scramble.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {
// Declared ahead because FTfreectx needs it; the definition stands with the file list further
// down.
void dropListState(const FTCTX *ctx);
}  // namespace
// The status output's last values of a context (ftstat.cpp).
void FTdropstatus(const FTCTX *ctx);

// The caller owns the context and hands it back to FTfreectx. showproto starts at 1 so that the
// first ST_CALC shows the protocol's name.
FTCTX *FTnewctx() {
  auto *ctx = new FTCTX;
  ctx->curfile = static_cast<char *>(std::calloc(FT_PATHSIZE, 1));
  ctx->buf = static_cast<unsigned char *>(std::calloc(FT_BUFSIZE, 1));
  ctx->showproto = 1;
  return ctx;
}

// Null is accepted. The list state and the status values are kept in maps keyed by the context's
// address, so both entries must go with it: a later context allocated at the same address would
// otherwise start with this one's values.
void FTfreectx(FTCTX *ctx) {
  if (!ctx) return;
  dropListState(ctx);
  FTdropstatus(ctx);
  if (ctx->fp) std::fclose(ctx->fp);
  FTcfree(ctx);
  // These texts belong to the context; setting each to null through FTsettext frees it and clears
  // the pointer.
  for (char **t : {&ctx->linkname, &ctx->extxfer, &ctx->extget, &ctx->emailaddr, &ctx->emailsubj, &ctx->host,
                   &ctx->user, &ctx->password})
    FTsettext(t, nullptr);
  std::free(ctx->curfile);
  std::free(ctx->buf);
  delete ctx;
}

// Replaces an owned text by a copy of `text`; null just clears the field.
void FTsettext(char **field, const char *text) {
  if (*field == text) return;
  // The copy is made before the old text is freed, because `text` may point into it, as when a
  // field is set to its own tail.
  char *copy = text ? strdup(text) : nullptr;
  std::free(*field);
  *field = copy;
}

// ---- Connection ----

namespace {

// Waits for a byte from the connection client; -1 as time-out waits without limit (the client
// itself takes -1 as "do not wait", so the wait goes on in steps).
int connGetc(CTConnectionClient *conn, int timeout) {
  // The client reads the pump only within a time-out of a second or more: what is waiting
  // there is taken with the shortest one.
  if (timeout == 0) return conn->BytesAvailable() > 0 ? conn->ReadChar(1) : -2;
  if (timeout > 0) return conn->ReadChar(timeout);
  for (;;) {
    // A result of -2 only says that this step ran out, so the wait goes on; a byte or an error
    // ends it.
    const int c = conn->ReadChar(3600);
    if (c != -2) return c;
  }
}

}  // namespace

// Takes one byte without waiting. The result is 0 both for a zero byte and when nothing was there,
// so a caller that must tell them apart asks FTcomstnh first or uses FTcomgetc.
int FTcomin(FTCTX *ctx) {
  unsigned char b = 0;
  int got = 0;
  if (ctx->chan) {
    const int c = ctx->chan->ReadChar(0);
    got = c >= 0;
    b = static_cast<unsigned char>(c >= 0 ? c : 0);
  } else if (ctx->conn) {
    const int c = connGetc(ctx->conn, 0);
    got = c >= 0;
    b = static_cast<unsigned char>(c >= 0 ? c : 0);
  }
  TraceLog(0x800, "%s: read %d chars\n", "FTcomin", got);
  return b;
}

// Counts the bytes that can be read without waiting; a negative count from the client becomes 0,
// as does having no line.
int FTcomstnh(FTCTX *ctx) {
  int n = 0;
  if (ctx->chan)
    n = ctx->chan->Available();
  else if (ctx->conn)
    n = std::max(0, ctx->conn->BytesAvailable());
  TraceLog(0x800, "%s: FTcomstnh:  Returning %d\n", "FTcomstnh", n);
  return n;
}

// The engines rely on three kinds of result: a byte from 0 up, -2 for a time-out, and -1 when the
// line has ended or there is none.
int FTcomgetc(FTCTX *ctx, int timeout) {
  if (ctx->chan) return ctx->chan->ReadChar(timeout);
  if (!ctx->conn) return -1;
  return connGetc(ctx->conn, timeout);
}

int FTcomputc(FTCTX *ctx, int c) {
  if (ctx->chan) {
    const unsigned char b = static_cast<unsigned char>(c);
    return ctx->chan->Write(&b, 1) == 1 ? 0 : -1;
  }
  if (!ctx->conn) return -1;
  return ctx->conn->WriteChar(c & 0xff) < 0 ? -1 : 0;
}

// Only the connection client has a delayed write; with a channel the byte takes the plain path of
// FTcomputc.
int FTcomputd(FTCTX *ctx, int c) {
  if (ctx->chan) return FTcomputc(ctx, c);
  if (!ctx->conn) return -1;
  return ctx->conn->WriteCharDelayed(c & 0xff) < 0 ? -1 : 0;
}

int FTcomout(FTCTX *ctx, int c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return FTcomwrite(ctx, &b, 1);
}

// An empty write succeeds even without a line. A channel has to take the whole block in one call,
// since a shorter count is treated as a failure and not continued.
int FTcomwrite(FTCTX *ctx, const void *data, int length) {
  if (length <= 0) return 0;
  if (ctx->chan) return ctx->chan->Write(data, length) == length ? 0 : -1;
  if (!ctx->conn) return -1;
  int written = 0;
  const int r = ctx->conn->Write(static_cast<const BYTE *>(data), length, &written);
  return r < 0 ? -1 : 0;
}

// Sends in pieces of at most 1026 bytes: 3000 bytes go as 1026, 1026 and 948. `mode` matters to
// the connection client alone; a channel gets the bytes without it.
int FTcomputs(FTCTX *ctx, const void *data, int length, int mode) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (length > 0) {
    const int n = std::min(length, 1026);
    if (ctx->chan) {
      if (ctx->chan->Write(p, n) != n) return -1;
    } else if (ctx->conn) {
      ctx->conn->WriteBuffer(p, n, mode);
    } else {
      return -1;
    }
    p += n;
    length -= n;
  }
  return 0;
}

int FTcombreak(FTCTX *ctx) {
  if (ctx->chan)
    ctx->chan->Break();
  else if (ctx->conn)
    ctx->conn->Break();
  return 0;
}

// Throws away received bytes that were not read yet, so that old input is not taken for the answer
// to what is sent next.
int FTcompurge(FTCTX *ctx) {
  if (ctx->chan)
    ctx->chan->Purge();
  else if (ctx->conn)
    ctx->conn->FlushInput();
  return 0;
}

int FTcomflush(FTCTX *ctx) {
  if (ctx->chan)
    ctx->chan->Flush();
  else if (ctx->conn)
    ctx->conn->Flush();
  return 0;
}

int FTwchkstop(FTCTX *) {
  TraceLog(0x1000000, "%s\n", "FTwchkstop");
  return 0;
}

// ---- Messages ----

char *FTgetmsg(FTCTX *, int message, char *buf) {
  // FT_MSGSIZE is the limit whatever array the caller passes, so `buf` must have that much room.
  GetStringRes(message, buf, FT_MSGSIZE);
  return buf;
}

// 65 seconds give 01:05 and 3725 give 01:02:05; the hours appear only when there are some, and a
// negative time counts as 0. The buffer is one per thread, so the next call on the same thread
// overwrites the result.
const char *FTtimestr(FTCTX *, long seconds) {
  thread_local char text[32];
  if (seconds < 0) seconds = 0;
  const long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h)
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", h, m, s);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", m, s);
  return text;
}

void FTdebug(FTCTX *, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

int FTprintf(FTCTX *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  return n;
}

void FTbell(FTCTX *) { std::putchar(7); }
void FTecho(FTCTX *, int) {}
int FTgetkey(FTCTX *) { return 0; }

// ---- File list ----

namespace {

// One expansion per context: two controls of a process (two sessions) transfer at the same time
// without taking each other's names. A context's list is used by one thread at a time (the
// control's, then its worker's); the table itself is shared.
struct ListState {
  // Null until FTinitlist has run; FTnxtlist then reports an empty list.
  std::unique_ptr<jvqsys::FileList> list;
  std::string text;
  // Read position in `text`, used in mode 0 only.
  size_t cursor = 0;
  // 0 hands out the words of `text` as they stand; another value takes the names from `list`.
  int mode = 0;
  // Folder of the name handed out last. FTlistdir returns a pointer into this string, so the next
  // FTnxtlist or FTinitlist can make that pointer stale.
  std::string dir;
};

// Guards the table only; the states in it are used without the lock.
std::mutex g_listLock;
std::map<const FTCTX *, std::unique_ptr<ListState>> g_lists;

// Creates the state on first use. The reference outlives the lock because the map holds a pointer:
// adding other contexts does not move the state, and only dropListState ends it.
ListState &listState(const FTCTX *ctx) {
  std::lock_guard g(g_listLock);
  auto &s = g_lists[ctx];
  if (!s) s = std::make_unique<ListState>();
  return *s;
}

void dropListState(const FTCTX *ctx) {
  std::lock_guard g(g_listLock);
  g_lists.erase(ctx);
}

}  // namespace

// Starts the list over for this context. `list` is created in mode 0 as well, since FTnxtlist
// takes a missing one as a list that was never started.
int FTinitlist(FTCTX *ctx, const char *text, int mode) {
  ListState &s = listState(ctx);
  s.text = text ? text : "";
  s.cursor = 0;
  s.mode = mode;
  s.dir.clear();
  // Errors of the expansion are reported through this callback and do not change the result of
  // FTinitlist.
  s.list = std::make_unique<jvqsys::FileList>([](int message, const std::string &arg) {
    TraceLog(0x40, "%s:%d error %d\n", "nxtlist", __LINE__, message);
    OutError(message, arg.c_str());
  });
  s.list->Start(s.text);
  return 0;
}

// Returns 1 with the next name in `buf`, or 0 with `buf` empty at the end. `buf` must hold
// FT_PATHSIZE bytes; a longer name is cut to fit.
int FTnxtlist(FTCTX *ctx, char *buf) {
  ListState &s = listState(ctx);
  buf[0] = 0;
  if (!s.list) return 0;
  if (s.mode == 0) {
    // Names as given: quoted names and words, the option letters left on for the caller.
    const std::string &t = s.text;
    while (s.cursor < t.size() && (t[s.cursor] == ' ' || t[s.cursor] == '\t')) ++s.cursor;
    if (s.cursor >= t.size()) return 0;
    std::string word;
    // The quotes are removed and whatever follows the closing one without a space is joined on:
    // "my file"(B) gives my file(B), options included. A quote that is never closed takes the rest
    // of the text.
    if (t[s.cursor] == '"') {
      size_t close = t.find('"', s.cursor + 1);
      if (close == std::string::npos) close = t.size();
      word = t.substr(s.cursor + 1, close - s.cursor - 1);
      s.cursor = close < t.size() ? close + 1 : close;
    }
    while (s.cursor < t.size() && t[s.cursor] != ' ' && t[s.cursor] != '\t') word += t[s.cursor++];
    s.dir.clear();
    std::snprintf(buf, FT_PATHSIZE, "%s", word.c_str());
    return 1;
  }
  std::string name, prefix;
  if (!s.list->Next(name, prefix)) return 0;
  if (prefix.empty()) {
    // A plain name with a folder: the folder goes to FTlistdir, the name is its last part.
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) {
      // a/b/c.txt is split into folder a/b and name c.txt. For /c.txt the cut is at 0, and the
      // folder must be / because an empty one would lose the root.
      prefix = cut == 0 ? std::string("/") : name.substr(0, cut);
      name.erase(0, cut + 1);
    }
  }
  s.dir = prefix;
  std::snprintf(buf, FT_PATHSIZE, "%s", name.c_str());
  return 1;
}

const char *FTlistdir(FTCTX *ctx) { return listState(ctx).dir.c_str(); }

// Joins `name` to the folder of the last FTnxtlist, so it has to be called before the next name is
// fetched.
char *FTlistpath(FTCTX *ctx, const char *name, char *buf) {
  char path[ZEL_MAX_PATH];
  MakePath(path, FTlistdir(ctx), name, nullptr, sizeof path);
  std::snprintf(buf, FT_PATHSIZE, "%s", path);
  return buf;
}

// 0 stands for an empty file as well as for one that cannot be examined.
long FTfilesize(FTCTX *, const char *path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

// The low 16 bits of st_mode, file type included; 0666 when the file cannot be examined.
int FTfilemode(FTCTX *, const char *path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return 0666;
  return static_cast<int>(st.st_mode & 0xffff);
}

// Modification time shifted to local time: one hour east of UTC adds 3600 to the usual count. -1
// when there is no such file.
long FTfiledate(FTCTX *, const char *path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return -1;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  return static_cast<long>(st.st_mtime + local.tm_gmtoff);
}

// The current folder and the root, in either slash style, are accepted without asking the file
// system.
int FTisdir(FTCTX *, const char *path) {
  if (!path) return 0;
  if (!std::strcmp(path, ".") || !std::strcmp(path, "/") || !std::strcmp(path, "\\")) return 1;
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Refuses with -1 unless the context's launch option is set. In folder /home/u both ./a.txt and
// a.txt become /home/u/a.txt; names starting with / or with a drive letter and colon keep their
// own root. Backslashes are turned last, over the whole path.
int FTlaunch(FTCTX *ctx, const char *name) {
  if (!ctx->launch || !name || !*name) return -1;
  char cwd[ZEL_MAX_PATH] = ".";
  if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
  std::string path;
  if ((name[0] == '.' && (name[1] == '\\' || name[1] == '/')))
    path = std::string(cwd) + (name + 1);
  else if (name[0] == '/' || (name[0] && name[1] == ':'))
    path = name;
  else
    path = std::string(cwd) + "/" + name;
  for (char &c : path)
    if (c == '\\') c = '/';
  return plat::OpenWithDesktop(path);
}

int FTsyscmd(FTCTX *, const char *) { return 0; }

// Changes `text`: it is cut at the first parenthesis, and the letters after that, in either case,
// become option bits. *.txt(bz) leaves *.txt and gives FTF_B, FTF_Z and FTF_WILD. Unknown
// characters, the closing parenthesis among them, are passed over.
uint32_t FTparseopts(char *text) {
  if (!text) return 0;
  uint32_t bits = 0;
  if (char *open = std::strchr(text, '(')) {
    *open = 0;
    for (const char *p = open + 1; *p; ++p) {
      switch (*p >= 'a' && *p <= 'z' ? *p - 32 : *p) {
        case 'A': bits |= FTF_A; break;
        case 'B': bits |= FTF_B; break;
        case 'C': bits |= FTF_C; break;
        case 'F': bits |= FTF_F; break;
        case 'I': bits |= FTF_I; break;
        case 'M': bits |= FTF_M; break;
        case 'O': bits |= FTF_O; break;
        case 'Q': bits |= FTF_Q; break;
        case 'R': bits |= FTF_R; break;
        case 'S': bits |= FTF_S; break;
        case 'T': bits |= FTF_T; break;
        case 'U': bits |= FTF_U; break;
        case 'X': bits |= FTF_X; break;
        case 'Z': bits |= FTF_Z; break;
        default: break;
      }
    }
  }
  // Runs after the cut, so only the name part is searched for wildcards, not the options.
  if (std::strpbrk(text, "*?}")) bits |= FTF_WILD;
  return bits;
}

// ---- Helpers ----

unsigned FTcrc16(FTCTX *, unsigned crc, const void *data, int length) {
  if (length <= 0) return crc & 0xffff;
  return jvqsys::KermitCrc(data, static_cast<size_t>(length), static_cast<uint16_t>(crc));
}

int FTsixenc(FTCTX *, const unsigned char *in, char *out, int length) { return EncodeSixBit(in, out, length); }
int FTsixdec(FTCTX *, const char *in, unsigned char *out, int length) { return DecodeSixBit(in, out, length); }

int FTunscramble(FTCTX *, const char *in, char *out, int length) {
  // A leading 0x05 byte is not part of the text handed to UnscrambleText.
  if (in && static_cast<unsigned char>(in[0]) == 0x05) ++in;
  return UnscrambleText(in, out, length);
}

namespace {

struct LinkRow {
  const char *name;
  char kind;
  int port;
  const char *driver;
};

constexpr LinkRow kLinks[] = {
    {"nul", 'D', 0, "comnul"},     {"none", 'D', 0, "comnul"},   {"com1", 'D', 0, "comasy"},
    {"com2", 'D', 1, "comasy"},    {"com3", 'D', 2, "comasy"},   {"com4", 'D', 3, "comasy"},
    {"com5", 'D', 4, "comasy"},    {"com6", 'D', 5, "comasy"},   {"winsock", 'N', 0, "comwso"},
    {"pctcp", 'N', 0, "comftp"},   {"tapi", 'N', 0, "comtpi"},   {"pty", 'D', 0, "compty"},
    {"telnet", 'N', 0, "combsd"},  {"rlogin", 'N', 0, "combsd"}, {"", 'D', 0, "comasy"},
};

}  // namespace

// Compares by prefix, ignoring case, and takes the first row that fits: Telnet:host is found by
// the telnet row and gives 'N'. Only the first 63 characters of the name are looked at.
int FTlinkkind(FTCTX *ctx, const char *name) {
  char lower[64];
  FTlower(ctx, lower, name ? name : "", sizeof lower);
  for (const LinkRow &row : kLinks)
    if (FTprefix(ctx, row.name, lower)) return row.kind;
  return 'D';
}

// Changes A to Z only. The output is cut to size - 1 characters and terminated; a size of 0 writes
// nothing.
char *FTlower(FTCTX *, char *out, const char *in, size_t size) {
  if (!size) return out;
  size_t i = 0;
  for (; in && in[i] && i + 1 < size; ++i) out[i] = static_cast<char>(in[i] >= 'A' && in[i] <= 'Z' ? in[i] + 32 : in[i]);
  out[i] = 0;
  return out;
}

int FTprefix(FTCTX *, const char *prefix, const char *text) {
  return std::strncmp(prefix, text, std::strlen(prefix)) == 0;
}

void *FTcalloc(FTCTX *, size_t count, size_t size) { return std::calloc(count, size); }
void *FTrealloc(FTCTX *, void *block, size_t size) { return std::realloc(block, size); }

void FTChannel::Sleep(int seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// After the stored data, `timeouts_` waiting reads end in -2 and later ones in -1, which the
// engines take as the end of the line. A read with time-out 0 does not use up one of them.
int FTMemoryChannel::ReadChar(int timeoutSeconds) {
  if (pos_ < size_) return data_[pos_++];
  if (timeoutSeconds == 0) return -2;
  if (timeouts_ > 0) {
    --timeouts_;
    return -2;
  }
  return -1;
}

// The bytes are only counted and dropped; returning the full length lets the engine go on as after
// a successful write.
int FTMemoryChannel::Write(const void *, int length) {
  written_ += static_cast<size_t>(length > 0 ? length : 0);
  return length;
}

// A channel does its own waiting, so its Sleep decides how long this really takes.
void FTsleep(FTCTX *ctx, int seconds) {
  if (ctx && ctx->chan)
    ctx->chan->Sleep(seconds);
  else if (seconds > 0)
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

int FTready(FTCTX *) { return 1; }
int FTnoinput(FTCTX *) { return 0; }

// The command is the byte 0x06, the letter, the text and a carriage return: letter R with text
// a.txt goes out as 0x06, Ra.txt, 0x0D.
int FThostcmd(FTCTX *ctx, int letter, const char *text) {
  std::string cmd;
  cmd += '\x06';
  cmd += static_cast<char>(letter);
  cmd += text ? text : "";
  cmd += '\r';
  return FTcomwrite(ctx, cmd.data(), static_cast<int>(cmd.size()));
}

// The protocol number is the index, so the names must stay in the order of the FT_ protocol
// constants.
const char *FTprotoname(int protocol) {
  static const char *const kNames[FT_NPROTOCOLS] = {"WEXOCRC", "WWEXOCRC", "XMODEM-CRC", "XMODEM", "YMODEM",
                                                    "ZMODEM",  "KERMIT",   "FTP",        "EXTERNAL", "COMPSRVB",
                                                    "ASCII",   "HTTP",     "EMAIL",      "LINE",   "MODEM7"};
  return protocol >= 0 && protocol < FT_NPROTOCOLS ? kNames[protocol] : "";
}
