// The FTP transfer engine and the small FTP client under it.
//
// One session per call: connect to the host, log in, then one command at a time, each answered
// by one reply. Transfers go over a data connection that PASV (the client connects) or PORT (the
// server connects to a listener of ours) opens; only STRU F, MODE S and TYPE A N or I move data.
// Every wait is bounded and watches the engine's abort flag, so Abort ends a transfer at once.
#include "ft/ftftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/net/net.h"
#include "util/scramble.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

// Passed as the category to the TraceLog calls for commands, replies and connections; `fail` uses
// TRACE_FAIL instead.
constexpr int kTrace = 0x1000000;  // the engines' trace category
// Both ports can be changed through FtpSetPorts and are read at each connection. An active port of
// 0 lets the system pick a free one for the listener, which is why prepareData reads the real
// number back before sending PORT.
std::atomic<uint16_t> gControlPort{21};
std::atomic<uint16_t> gActivePort{0};

// ---- Command table ----

enum Command {
  // The order is part of the contract: each value is also the row index into kTable, so a new
  // command goes in at the same position in both, before kCommands, which counts the real
  // commands.
  NOOP, USER, PASS, ACCT, REIN, QUIT, SMNT, CWD, CDUP, SITE, PWD, SYST, STAT, HELP, RNFR, RNTO, DELE,
  RMD, MKD, PORT, PASV, ABOR, REST, ALLO, MODE, STRU, TYPE, NLST, LIST, RETR, STOR, APPE, STOU,
  kCommands,
  kGreeting = -1  // the server's first reply, before any command
};

// Picks the branch of processevents that judges the final reply. kRetrieval and kStoring also make
// a 1xx reply mean that data may start to move, while for the other kinds a 1xx is skipped.
enum Handling { kSimple, kLogin, kNotImplemented, kClose, kDataAddress, kParameter, kRetrieval, kStoring };

struct CommandRow {
  int number;
  const char *name;
  Handling how;
};

// PASS and ACCT carry kNotImplemented although the login sends PASS itself: sendcmddata exempts
// both from that refusal, and processevents judges their replies as kLogin instead of by this
// column.
constexpr CommandRow kTable[kCommands] = {
    {NOOP, "NOOP", kSimple},           {USER, "USER", kLogin},          {PASS, "PASS", kNotImplemented},
    {ACCT, "ACCT", kNotImplemented},   {REIN, "REIN", kNotImplemented}, {QUIT, "QUIT", kClose},
    {SMNT, "SMNT", kNotImplemented},   {CWD, "CWD", kSimple},           {CDUP, "CDUP", kSimple},
    {SITE, "SITE", kNotImplemented},   {PWD, "PWD", kSimple},           {SYST, "SYST", kSimple},
    {STAT, "STAT", kSimple},           {HELP, "HELP", kSimple},         {RNFR, "RNFR", kNotImplemented},
    {RNTO, "RNTO", kNotImplemented},   {DELE, "DELE", kNotImplemented}, {RMD, "RMD", kNotImplemented},
    {MKD, "MKD", kNotImplemented},     {PORT, "PORT", kDataAddress},    {PASV, "PASV", kDataAddress},
    {ABOR, "ABOR", kSimple},           {REST, "REST", kNotImplemented}, {ALLO, "ALLO", kNotImplemented},
    {MODE, "MODE", kParameter},        {STRU, "STRU", kParameter},      {TYPE, "TYPE", kParameter},
    {NLST, "NLST", kRetrieval},        {LIST, "LIST", kRetrieval},      {RETR, "RETR", kRetrieval},
    {STOR, "STOR", kStoring},          {APPE, "APPE", kStoring},        {STOU, "STOU", kStoring},
};

// Runs at compile time, so a row that is missing or out of place stops the build instead of
// sending the wrong verb. A missing row is value-initialised to number 0, which matches only index
// 0.
constexpr bool tableInOrder() {
  for (int i = 0; i < kCommands; ++i)
    if (kTable[i].number != i) return false;
  return true;
}
static_assert(tableInOrder(), "the command table is indexed by command number");

// Client states.
enum State { kClosed = 0, kWaiting = 1, kIdle = 2, kAccepting = 3, kConnecting = 4, kMoving = 5 };

// Message numbers.
constexpr int kMsgBusy = 750, kMsgBadNumber = 751, kMsgNotImplemented = 752, kMsgLoggedIn = 753,
              kMsgNoModeB = 754, kMsgNoModeC = 755, kMsgModeArg = 756, kMsgModeRefused = 757,
              kMsgUnexpected = 758, kMsgStruArg = 759, kMsgStruRefused = 760, kMsgTypeArg = 761,
              kMsgTypeRefused = 762, kMsgPortArg = 763, kMsgPortRefused = 764, kMsgCantSend = 765,
              kMsgListNeedsText = 766, kMsgCantRetrieve = 767, kMsgTelnetSend = 769,
              kMsgNoConnection = 770, kMsgSendCommand = 771, kMsgBadReply = 772, kMsgQuit = 773,
              kMsgNoAgreement = 774, kMsgListen = 775, kMsgDenied = 776;
// These numbers, like the group above, are handed to FTstat or FTgetmsg, and they double as the
// non-zero failure results of the functions below.
constexpr int kMsgNetWrite = 374, kMsgRecv = 375, kMsgAccept = 377, kMsgNoBuffers = 380,
              kMsgFileWrite = 1300;

// kDataBuffer is two halves of kHalf: one takes raw input, the other converted output. kFilePiece
// bounds one file read or write, and the flush limit in pumpOut is computed from both, so changing
// one of these sizes means checking that sum again.
constexpr int kDataBuffer = 8192, kHalf = 4096, kFilePiece = 256, kListStep = 512;
// The longest single wait before the abort flag is looked at again, so an abort is noticed within
// about 200 ms even when the time-out is many seconds.
constexpr int kWaitStepMs = 200;

// Everything one call needs for its conversation with one server. It owns its sockets and cannot
// be copied, since two copies would close the same descriptors; leaving FtpPut or FtpGet closes
// whatever is still open.
struct Session {
  explicit Session(FTCTX *c) : ctx(c) {}
  ~Session() { closeSockets(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Each descriptor goes back to -1 once closed, so a second call, such as closeconn followed by
  // the destructor, does nothing more.
  void closeSockets() {
    for (int *fd : {&data, &listener, &control})
      if (*fd >= 0) {
        plat::net::closeSocket(*fd);
        *fd = -1;
      }
    state = kClosed;
  }
  // Ends the data side only. The control connection and the state stay as they are, because the
  // final reply of the transfer is still to be read.
  void closeData() {
    for (int *fd : {&data, &listener})
      if (*fd >= 0) {
        plat::net::closeSocket(*fd);
        *fd = -1;
      }
  }

  // Borrowed from the caller, which must keep it alive for the whole session; the abort flag,
  // time-outs and counters are read and written through it.
  FTCTX *ctx;
  // A value of -1 means that no socket is held. In passive mode `data` is filled before the
  // transfer command goes out; in active mode only `listener` is, and acceptData trades it for
  // `data`.
  int control = -1, data = -1, listener = -1;
  plat::net::Address local, remote;
  std::string hostText;

  // sendcmddata accepts a command only in kIdle and moves to kWaiting; processevents returns to
  // kIdle on a final reply, or to kMoving when a 1xx opens a transfer.
  int state = kClosed;
  int command = kGreeting;
  FtpReplyReader reader;
  int code = 0;       // the last final reply's code
  std::string reply;  // and its closing line
  int failure = 0;

  // In force on the server (its defaults until agreed otherwise).
  char stru = 'F', mode = 'S', type = 'A', form = 'N';
  // Set once the server has refused the mode, so later transfers on this session do not ask for it
  // again.
  bool noModeB = false, noModeC = false;
  bool loggedIn = false;

  // Empty until FTP_LDTP_Setup fills it, and emptied again when the connection ends.
  std::vector<unsigned char> buffer;  // the data layer: two halves of kHalf
  std::string listing;

  // Bytes read from the control connection but not yet consumed. They must survive between
  // replies: a 150 and its 226 can arrive in one read, and the 226 then waits here until the data
  // has been moved.
  unsigned char in[512];
  size_t inPos = 0, inLen = 0;
};

bool aborted(const Session &s) { return s.ctx->ftpabort != 0; }

// A zero or negative setting counts as not set and gives the fallback.
int seconds(int value, int fallback) { return value > 0 ? value : fallback; }

// Records and traces the failure and returns the message number, so callers can write `return
// fail(...)`. It leaves sockets and state alone; where the connection cannot go on, abortconn is
// called first.
int fail(Session &s, int message, int line) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", "FtpClient", line, message);
  s.failure = message;
  return message;
}

// Drops the connection without a QUIT, for cases where the command and reply sequence can no
// longer be relied on. The state becomes kClosed, so sendcmddata refuses further commands.
void abortconn(Session &s, int why) {
  TraceLog(kTrace, "%s: FTP aborting connection with %d\n", "abortconn", why);
  s.closeSockets();
  s.buffer.clear();
}

// All bytes out within the send time-out; 0 or 374. A write that moves nothing is tried again.
int writeAll(Session &s, int fd, const void *data, size_t len) {
  const auto *p = static_cast<const unsigned char *>(data);
  // One deadline covers the whole buffer and is not moved forward when part of it goes out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds(s.ctx->sendtimeout, 30));
  int empty = 0;
  while (len) {
    if (aborted(s) || fd < 0) return kMsgNetWrite;
    const int w = plat::net::waitReady(fd, true, {}, kWaitStepMs);
    if (w < 0) return kMsgNetWrite;
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= until) return kMsgNetWrite;
      continue;
    }
    int error = 0;
    const long n = plat::net::sendNow(fd, p, len, &error);
    if (n < 0 && error != plat::net::kWouldBlock) return kMsgNetWrite;
    if (n <= 0) {
      // Five ready-but-empty writes in a row are tolerated and the sixth fails, which keeps a
      // socket that reports ready but takes nothing from spinning here. Progress sets the count
      // back to zero.
      if (++empty > 5) return kMsgNetWrite;
      continue;
    }
    empty = 0;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Connects fd within the time-out, watching the abort flag: 0 or the socket error.
int connectBounded(Session &s, int fd, const plat::net::Address &to, int timeoutSeconds) {
  // The socket stays non-blocking after the connect, which the bounded waits in the read and write
  // loops build on.
  if (!plat::net::setNonBlocking(fd, true)) return plat::net::kInvalidArgument;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&to.storage), to.length) == 0) return 0;
  // An interrupted connect carries on in the background just like one in progress, so both go on
  // to the wait; calling connect again would not restart it.
  if (errno != EINPROGRESS && errno != EINTR) return plat::net::errorFromErrno(errno);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (aborted(s)) return plat::net::kInterrupted;
    const int w = plat::net::waitReady(fd, true, {}, kWaitStepMs);
    if (w > 0) {
      // Writable only means that the attempt has ended, not that it succeeded. SO_ERROR tells the
      // two apart: 0 is connected, and a refused connection shows up here.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return plat::net::errorFromErrno(errno);
      if (err == EINPROGRESS || err == EALREADY) continue;
      return err ? plat::net::errorFromErrno(err) : 0;
    }
    if (w < 0) return plat::net::kInterrupted;
    if (std::chrono::steady_clock::now() >= until) return plat::net::kTimedOut;
  }
}

std::string socketErrorText(int error) {
  switch (error) {
    case plat::net::kConnectionRefused: return "connection refused";
    case plat::net::kTimedOut: return "timed out";
    case plat::net::kHostNotFound: return "host not found";
    case plat::net::kInterrupted: return "aborted";
    case plat::net::kNetworkUnreachable:
    case plat::net::kHostUnreachable: return "unreachable";
    default: return "socket error " + std::to_string(error);
  }
}

// ---- Commands and replies ----

bool validMode(const std::string &a) { return a.size() == 1 && std::strchr("SBC", a[0]); }
bool validStru(const std::string &a) { return a.size() == 1 && std::strchr("FRP", a[0]); }

// "A", "A N|T|C", "E" likewise, "I", "L n" with n 1-255.
bool validType(const std::vector<std::string> &args) {
  // Arguments arrive already split, so "L 8" is {"L", "8"}. The three-digit limit keeps the sum
  // small: "255" passes, "256" and "0" fail the range test, and "1000" fails on length.
  if (args.empty() || args[0].size() != 1) return false;
  const char t = args[0][0];
  if (t == 'A' || t == 'E') return args.size() == 1 || (args.size() == 2 && args[1].size() == 1 && std::strchr("NTC", args[1][0]));
  if (t == 'I') return args.size() == 1;
  if (t == 'L') {
    if (args.size() != 2 || args[1].empty() || args[1].size() > 3) return false;
    int n = 0;
    for (char c : args[1]) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 255;
  }
  return false;
}

// Checks the command, sends it and returns without reading the reply; processevents must follow
// before the next command. The argument checks come before the write, so a bad argument costs no
// round trip and leaves the session in kIdle.
int sendcmddata(Session &s, int number, const std::vector<std::string> &args) {
  if (s.state != kIdle) return fail(s, kMsgBusy, __LINE__);
  if (number < 0 || number >= kCommands) return fail(s, kMsgBadNumber, __LINE__);
  const CommandRow &row = kTable[number];
  // PASS and ACCT are let through because the login sends the password from inside processevents.
  if (row.how == kNotImplemented && number != PASS && number != ACCT) return fail(s, kMsgNotImplemented, __LINE__);
  if (number == MODE && (args.size() != 1 || !validMode(args[0]))) return fail(s, kMsgModeArg, __LINE__);
  if (number == STRU && (args.size() != 1 || !validStru(args[0]))) return fail(s, kMsgStruArg, __LINE__);
  if (number == TYPE && !validType(args)) return fail(s, kMsgTypeArg, __LINE__);
  if (number == PORT && (args.size() != 1 || args[0].empty())) return fail(s, kMsgPortArg, __LINE__);
  const std::string line = FtpCommandLine(row.name, args);
  // FtpCommandLine returns an empty string for a command that is too long; nothing has been sent
  // at this point, so the connection stays usable.
  if (line.empty()) return fail(s, kMsgSendCommand, __LINE__);
  // The password never reaches the trace.
  if (number == PASS || number == ACCT)
    TraceLog(kTrace, "CMD: %s ****\n", row.name);
  else
    TraceLog(kTrace, "CMD: %.*s\n", static_cast<int>(line.size() - 2), line.c_str());
  // After a failed write the server may hold half a command, and the next one would be glued onto
  // it, so the connection is dropped.
  if (writeAll(s, s.control, line.data(), line.size())) {
    abortconn(s, kMsgNetWrite);
    return fail(s, kMsgSendCommand, __LINE__);
  }
  // Recorded only once the whole line is out: processevents uses the number to decide how the
  // reply is judged.
  s.command = number;
  s.state = kWaiting;
  return 0;
}

// The next byte of the control connection within the receive time-out: 0-255, or -1 (375).
int controlByte(Session &s) {
  if (s.inPos < s.inLen) return s.in[s.inPos++];
  // The deadline starts anew for each refill of the buffer, so it limits the silence between reads
  // and not the length of a whole reply.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds(s.ctx->rcvtimeout, 30));
  for (;;) {
    if (aborted(s) || s.control < 0) return -1;
    const int w = plat::net::waitReady(s.control, false, {}, kWaitStepMs);
    if (w < 0) return -1;
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= until) return -1;
      continue;
    }
    int error = 0;
    const long n = plat::net::receiveNow(s.control, s.in, sizeof s.in, false, &error);
    if (n > 0) {
      s.inLen = static_cast<size_t>(n);
      // Byte 0 is returned right away, so the next call starts at index 1.
      s.inPos = 1;
      return s.in[0];
    }
    // Zero bytes means that the server closed the connection. That is a failure here even between
    // replies, since a caller asks for a byte only while it expects a reply.
    if (n == 0 || error != plat::net::kWouldBlock) return -1;
  }
}

// Reads one reply (FTP_Recv over the bytes of the control connection): 0 with s.code and
// s.reply set, or the failure; a failure drops the connection.
int FTP_Recv(Session &s) {
  std::string answer;
  for (;;) {
    const int c = controlByte(s);
    if (c < 0) {
      abortconn(s, kMsgRecv);
      return fail(s, kMsgRecv, __LINE__);
    }
    answer.clear();
    const FtpReplyReader::Result r = s.reader.Feed(static_cast<unsigned char>(c), answer);
    // Telnet option requests mixed into the reply text are answered on the same connection at
    // once, before the next byte is read.
    if (!answer.empty() && writeAll(s, s.control, answer.data(), answer.size())) {
      abortconn(s, kMsgTelnetSend);
      return fail(s, kMsgTelnetSend, __LINE__);
    }
    if (r == FtpReplyReader::kBadLine) {
      abortconn(s, kMsgBadReply);
      return fail(s, kMsgBadReply, __LINE__);
    }
    if (r == FtpReplyReader::kReply) {
      for (const std::string &line : s.reader.lines()) TraceLog(kTrace, "%s: %s\n", "FTP_Recv", line.c_str());
      // Preliminary replies pass through here as well, so during a transfer these two fields hold
      // the 150 until the final reply replaces it. They are copied out before Reset, which clears
      // the reader's lines.
      s.code = s.reader.code();
      s.reply = s.reader.last();
      s.reader.Reset();
      return 0;
    }
  }
}

// Waits for the reply that ends the current command (preliminary replies of commands that move
// no data are passed over) and applies its handling: 0 or the failure.
int processevents(Session &s) {
  for (;;) {
    // The loop takes more than one reply in two cases: a 1xx that carries no data, such as a 120
    // greeting before the 220, and the 331 that leads to PASS.
    if (int r = FTP_Recv(s)) return r;
    const int cls = s.code / 100;
    const int cmd = s.command;
    // The password and account go out from the login's replies and are judged as the login.
    const Handling how = cmd == kGreeting ? kSimple : (cmd == PASS || cmd == ACCT) ? kLogin : kTable[cmd].how;
    if (cls == 1) {
      // Returns with the command still open. The caller moves the data and then calls this
      // function again for the final reply, as transfer does.
      if (how == kRetrieval || how == kStoring) {
        s.state = kMoving;
        return 0;
      }
      continue;
    }
    // Set before the reply is judged: the PASS below needs kIdle to be sent, and a refused command
    // must leave the session able to take the next one or a QUIT.
    s.state = kIdle;
    // Codes such as 000 or 600 have three digits, so the reader accepts them, but they belong to
    // no reply class. The session cannot tell what the server meant and drops the connection.
    if (cls < 2 || cls > 5) {
      abortconn(s, kMsgBadReply);
      return fail(s, kMsgBadReply, __LINE__);
    }
    if (cmd == kGreeting) return cls == 2 ? 0 : fail(s, kMsgNoConnection, __LINE__);
    switch (how) {
      case kLogin:
        // Only the reply to USER may ask for the password. After PASS has gone out, `command` is
        // PASS, so a second 331 falls through to the failure below instead of sending it again.
        if (cmd == USER && s.code == 331) {
          const char *pw = s.ctx->password ? s.ctx->password : "";
          std::string plain = pw;
          if (static_cast<unsigned char>(pw[0]) == 0x05) {
            // A stored scrambled text; when it does not read back it is used as it stands.
            char text[SCRAMBLE_MAX_FORM + 1] = {};
            const size_t form = std::strlen(pw + 1);
            if (form <= SCRAMBLE_MAX_FORM && FTunscramble(s.ctx, pw, text, static_cast<int>(form)) >= 0) plain = text;
            std::memset(text, 0, sizeof text);
          }
          const int r = sendcmddata(s, PASS, {plain});
          // Overwrites this local copy of the password before its memory is given back.
          std::fill(plain.begin(), plain.end(), '\0');
          if (r) return r;
          continue;
        }
        if (s.code == 332) return fail(s, kMsgUnexpected, __LINE__);  // no account is given
        if (cls == 2) {
          s.loggedIn = true;
          return 0;
        }
        return fail(s, kMsgUnexpected, __LINE__);
      case kParameter:
        if (cls == 2) return 0;
        if (cls == 4) return fail(s, kMsgUnexpected, __LINE__);
        // A 504 says that the server knows the command but not this value and gets its own
        // message; other refusals are reported as unexpected.
        if (cmd == STRU) return fail(s, s.code == 504 ? kMsgStruRefused : kMsgUnexpected, __LINE__);
        if (cmd == TYPE) return fail(s, s.code == 504 ? kMsgTypeRefused : kMsgUnexpected, __LINE__);
        // A 5xx to MODE comes back as kMsgModeRefused, which setParameter remembers. A 4xx was
        // already returned above as unexpected and is not remembered, so the mode may be asked for
        // again.
        return fail(s, kMsgModeRefused, __LINE__);
      case kDataAddress:
        if (cls == 2) return 0;
        return fail(s, s.code == 502 ? kMsgPortRefused : kMsgUnexpected, __LINE__);
      case kClose:
        if (cls == 2) {
          TraceLog(kTrace, "%s: FTP closing connection\n", "FTP_Recv");
          return 0;
        }
        return fail(s, kMsgQuit, __LINE__);
      case kRetrieval:
        return cls == 2 ? 0 : fail(s, kMsgCantRetrieve, __LINE__);
      case kStoring:
        if (cls == 2) return 0;
        return fail(s, s.code == 553 ? kMsgDenied : kMsgCantSend, __LINE__);
      default:
        // A 550 to CWD therefore returns 0 here, and a caller that cares must look at s.code, as
        // FtpPut does.
        return 0;  // simple commands: the caller judges the code
    }
  }
}

// One full exchange: send, then wait for the reply. For a transfer command it would return at the
// 1xx with the data still to move, so transfer makes the two calls itself.
int command(Session &s, int number, const std::vector<std::string> &args) {
  if (number == USER && s.loggedIn) return fail(s, kMsgLoggedIn, __LINE__);
  if (int r = sendcmddata(s, number, args)) return r;
  return processevents(s);
}

// ---- Connection ----

void FTP_Init(Session &s) {
  // The server speaks first, so the session starts out waiting for a reply with no command sent.
  // The values below are the protocol's defaults, which lets setParameter skip commands that would
  // change nothing.
  s.state = kWaiting;
  s.command = kGreeting;
  s.reader.Reset();
  s.stru = 'F';
  s.mode = 'S';
  s.type = 'A';
  s.form = 'N';
  s.noModeB = s.noModeC = false;
  s.loggedIn = false;
}

// The control connection and the greeting: 0, or the message to report (with s.reply).
int FtpCon(Session &s) {
  FTCTX *ctx = s.ctx;
  if (!ctx->linkname || !*ctx->linkname) return 502;
  // The link is checked before any socket is made, so a wrong one gives 373 rather than a network
  // error.
  if (FTlinkkind(ctx, ctx->linkname) != 'N' || !ctx->link || !(ctx->link->bufsize & 0x1000)) return 373;
  const std::string host = ctx->host;
  int error = 0;
  std::vector<plat::net::Address> to;
  uint8_t dotted[4];
  // A dotted address is used directly and needs no name lookup; other hosts go through resolve,
  // which may give several addresses.
  if (plat::net::parseIPv4(host, dotted)) {
    plat::net::Address a;
    auto *in = reinterpret_cast<sockaddr_in *>(&a.storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, dotted, 4);
    a.length = sizeof(sockaddr_in);
    a.setPort(gControlPort);
    to.push_back(a);
  } else {
    to = plat::net::resolve(host, gControlPort, AF_INET, &error);
  }
  if (to.empty()) {
    s.reply = socketErrorText(error ? error : plat::net::kHostNotFound);
    return 370;
  }
  // Addresses are tried in order and the first that connects wins. `error` keeps the result of the
  // last attempt, and that is the one reported when none works.
  for (const plat::net::Address &a : to) {
    const int fd = plat::net::createStream(AF_INET, &error);
    if (fd < 0) continue;
    error = connectBounded(s, fd, a, seconds(ctx->hstimeout, 30));
    if (!error) {
      s.control = fd;
      s.remote = a;
      break;
    }
    plat::net::closeSocket(fd);
  }
  if (s.control < 0) {
    s.reply = socketErrorText(error);
    return 370;
  }
  s.local.length = sizeof s.local.storage;
  // The local end of the control connection is the address that the server can reach, which PORT
  // later announces.
  getsockname(s.control, reinterpret_cast<sockaddr *>(&s.local.storage), &s.local.length);
  FTP_Init(s);
  if (int r = processevents(s)) {
    // When the server refused with a greeting of its own, that line is already in s.reply and is
    // shown. It is empty when the connection broke before any reply, and our message text stands
    // in.
    if (s.reply.empty()) {
      char text[FT_MSGSIZE];
      s.reply = FTgetmsg(ctx, r, text);
    }
    s.closeSockets();
    return 370;
  }
  return 0;
}

void closeconn(Session &s) {
  // QUIT is sent only from kIdle, as sendcmddata would refuse it in another state. Its result is
  // ignored, because the sockets are closed either way.
  if (s.control >= 0 && s.state == kIdle) command(s, QUIT, {});
  s.closeSockets();
  s.buffer.clear();
}

// The message shown for a failure: the server's closing line when it answered, else our text.
std::string reasonText(Session &s, int message) {
  char text[FT_MSGSIZE];
  FTgetmsg(s.ctx, message, text);
  if (s.code >= 400 && !s.reply.empty()) return s.reply;
  return text;
}

// Connects and logs in; reports its own failures. 0 or 1.
int doftpconnect(Session &s) {
  FTCTX *ctx = s.ctx;
  if (!ctx->host || !*ctx->host || !ctx->user || !*ctx->user) {
    FTstat(ctx, ST_ERR, 368);
    return 1;
  }
  s.hostText = ctx->host;
  FTstat(ctx, ST_MSG, 369, ctx->host);
  // Only 370 comes with a reason in s.reply, put together here as "host (reason)"; the other
  // numbers are reported without one.
  if (const int r = FtpCon(s)) {
    if (r == 370) {
      const std::string why = s.hostText + " (" + s.reply + ")";
      FTstat(ctx, ST_ERR, 370, why.c_str());
    } else {
      FTstat(ctx, ST_ERR, r);
    }
    return 1;
  }
  const int r = command(s, USER, {ctx->user});
  if (r) {
    FTstat(ctx, ST_ERR, 371, reasonText(s, r).c_str());
    closeconn(s);
    return 1;
  }
  return 0;
}

// ---- Transfers ----

int setParameter(Session &s, int number, char value, char form = 0) {
  // A reference to the session's own field, so the assignment after a successful command updates
  // what is in force.
  char &inForce = number == STRU ? s.stru : number == MODE ? s.mode : s.type;
  // Nothing is sent when the value already holds. On a new session TYPE A N is the default, so the
  // listing in FtpGet needs no TYPE command; the form counts for TYPE only.
  if (value == inForce && (number != TYPE || form == s.form)) return 0;
  if (number == MODE && value == 'B' && s.noModeB) return fail(s, kMsgNoModeB, __LINE__);
  if (number == MODE && value == 'C' && s.noModeC) return fail(s, kMsgNoModeC, __LINE__);
  std::vector<std::string> args{std::string(1, value)};
  if (number == TYPE && form && value == 'A') args.emplace_back(1, form);
  const int r = command(s, number, args);
  if (r) {
    // A refusal of B or C is kept for the session, and the checks above then fail the next request
    // without a round trip.
    if (number == MODE && r == kMsgModeRefused) (value == 'B' ? s.noModeB : s.noModeC) = value != 'S';
    return r;
  }
  inForce = value;
  if (number == TYPE) s.form = form;
  return 0;
}

// The data layer takes STRU F, MODE S and TYPE A N or I.
int FTP_LDTP_Setup(Session &s) {
  // Checked again here although setupTransfer has just asked for these values, because the pumps
  // know only plain bytes and the A N text conversion; another setting would garble the data.
  if (s.stru != 'F' || s.mode != 'S' || !((s.type == 'A' && s.form == 'N') || s.type == 'I'))
    return fail(s, kMsgNoAgreement, __LINE__);
  if (s.buffer.empty()) {
    try {
      s.buffer.assign(kDataBuffer, 0);
    } catch (const std::bad_alloc &) {
      return fail(s, kMsgNoBuffers, __LINE__);
    }
  }
  std::memset(s.buffer.data(), 0, s.buffer.size());
  return 0;
}

// The data address: PASV and a connection to the server's port, or PORT with a listener.
int prepareData(Session &s) {
  // A data connection or listener that is already set up is used as it is. transfer closes both at
  // its end, so each file normally gets new ones.
  if (s.data >= 0 || s.listener >= 0) return 0;
  const auto ctrlIp = plat::net::ipv4Of(s.local);
  if (s.ctx->passive) {
    if (int r = command(s, PASV, {})) return r;
    uint8_t host[4];
    uint16_t port = 0;
    // The closing line of a 2xx reply is parsed; one without six readable numbers fails here,
    // before a socket is made.
    if (!FtpParsePasv(s.reply, host, &port)) return fail(s, kMsgUnexpected, __LINE__);
    // The server's address stands for the data connection, whatever host the reply names: a
    // reply cannot send our connection to a third machine.
    plat::net::Address to = s.remote;
    to.setPort(port);
    int error = 0;
    const int fd = plat::net::createStream(AF_INET, &error);
    if (fd < 0) return fail(s, kMsgNoConnection, __LINE__);
    s.state = kConnecting;
    error = connectBounded(s, fd, to, seconds(s.ctx->hstimeout, 30));
    // Back to kIdle before the error test, so that a failed data connection still lets closeconn
    // send QUIT.
    s.state = kIdle;
    if (error) {
      plat::net::closeSocket(fd);
      return fail(s, kMsgNoConnection, __LINE__);
    }
    s.data = fd;
    TraceLog(kTrace, "%s: made connection to %s, port %d, socket = %d\n", "processevents", to.text().c_str(), port, fd);
    return 0;
  }
  if (!ctrlIp) return fail(s, kMsgPortArg, __LINE__);
  // The listener takes connections on the address the server reaches us at, not on every one.
  int error = 0;
  const int fd = plat::net::listenIPv4(*ctrlIp, gActivePort, 1, &error);
  if (fd < 0) return fail(s, kMsgListen, __LINE__);
  s.listener = fd;
  const int port = plat::net::localPort(fd);
  const uint32_t ip = *ctrlIp;
  char arg[64];
  std::snprintf(arg, sizeof arg, "%d,%d,%d,%d,%d,%d", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255,
                (port >> 8) & 255, port & 255);
  return command(s, PORT, {arg});
}

// Brings the session to the settings of one transfer and opens the data side. It must succeed
// before transfer is called, and it is repeated for each file, because the type may differ and the
// data connection lasts for one transfer.
int setupTransfer(Session &s, char type, char form) {
  if (int r = setParameter(s, STRU, 'F')) return r;
  if (int r = setParameter(s, TYPE, type, type == 'A' ? form : 0)) return r;
  bool agreed = false;
  // A refusal of C or B is tolerated, but S comes last and must hold, since it is the only mode
  // the data layer moves. With a server that refuses both, the first transfer sends MODE C and
  // MODE B, S needs no command as it never changed, and later transfers send no MODE at all.
  for (char m : {'C', 'B', 'S'}) {
    const int r = setParameter(s, MODE, m);
    // A refusal leaves the control connection open; a lost connection does not, and then no
    // further mode is tried.
    if (s.control < 0) return r ? r : fail(s, kMsgNoAgreement, __LINE__);
    if (!r && m == 'S') agreed = true;
  }
  if (!agreed) return fail(s, kMsgNoAgreement, __LINE__);
  if (int r = FTP_LDTP_Setup(s)) return r;
  return prepareData(s);
}

// Takes the server's data connection on the listener; only the server's own address is let in.
int acceptData(Session &s) {
  s.state = kAccepting;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds(s.ctx->hstimeout, 30));
  const auto serverIp = plat::net::ipv4Of(s.remote);
  while (s.data < 0) {
    if (aborted(s)) return fail(s, kMsgAccept, __LINE__);
    const int w = plat::net::waitReady(s.listener, false, {}, kWaitStepMs);
    if (w < 0) return fail(s, kMsgAccept, __LINE__);
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= until) return fail(s, kMsgAccept, __LINE__);
      continue;
    }
    plat::net::Address peer;
    int error = 0;
    const int fd = plat::net::accept(s.listener, &peer, &error);
    if (fd < 0) return fail(s, kMsgAccept, __LINE__);
    if (plat::net::ipv4Of(peer) != serverIp) {
      TraceLog(kTrace, "%s: data connection from %s refused\n", "processevents", peer.text().c_str());
      plat::net::closeSocket(fd);
      // A stranger is closed and the wait goes on, so it cannot take the place of the server's own
      // connection.
      continue;
    }
    plat::net::setNonBlocking(fd, true);
    s.data = fd;
    TraceLog(kTrace, "%s: made connection to %s, port %d, socket = %d\n", "processevents", peer.text().c_str(),
             peer.port(), fd);
  }
  // One connection is all a transfer needs. On the failure paths the listener is left open here
  // and transfer closes it through closeData.
  plat::net::closeSocket(s.listener);
  s.listener = -1;
  return 0;
}

// Data from the net into the file (or the listing). 0 or the failure.
int pumpIn(Session &s, FILE *fp, bool text) {
  // Text is converted from the first half into the second. Conversion only drops bytes, so kHalf
  // received bytes always fit the other half.
  unsigned char *net = s.buffer.data(), *out = s.buffer.data() + kHalf;
  // Lives across reads: a CR at the end of one block and its NUL at the start of the next are
  // still recognised as a pair.
  bool cr = false;
  int writeError = 0;
  const auto idle = std::chrono::seconds(seconds(s.ctx->rcvtimeout, 30));
  auto until = std::chrono::steady_clock::now() + idle;
  for (;;) {
    if (aborted(s)) return fail(s, kMsgRecv, __LINE__);
    const int w = plat::net::waitReady(s.data, false, {}, kWaitStepMs);
    if (w < 0) return fail(s, kMsgRecv, __LINE__);
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= until) return fail(s, kMsgRecv, __LINE__);
      continue;
    }
    int error = 0;
    const long n = plat::net::receiveNow(s.data, net, kHalf, false, &error);
    // In stream mode the server marks the end of the data by closing the connection, so this is
    // the normal way out.
    if (n == 0) break;
    if (n < 0) {
      if (error == plat::net::kWouldBlock) continue;
      return fail(s, kMsgRecv, __LINE__);
    }
    // Each block restarts the time-out, so a long transfer is fine as long as it does not stall.
    until = std::chrono::steady_clock::now() + idle;
    const size_t len = text ? FtpTextFromNet(net, static_cast<size_t>(n), out, cr) : static_cast<size_t>(n);
    const unsigned char *from = text ? out : net;
    ++s.ctx->npaks;
    s.ctx->bytes += static_cast<uint32_t>(len);
    if (!fp) {
      // The listing grows in steps.
      if (s.listing.size() + len > s.listing.capacity())
        s.listing.reserve((s.listing.size() + len + kListStep) / kListStep * kListStep);
      s.listing.append(reinterpret_cast<const char *>(from), len);
      // Caps the listing at 16 MiB, so a server that never stops sending cannot fill the memory.
      if (s.listing.size() > (16u << 20)) return fail(s, kMsgCantRetrieve, __LINE__);
    } else if (!writeError) {
      for (size_t at = 0; at < len; at += kFilePiece) {
        const size_t piece = std::min<size_t>(kFilePiece, len - at);
        if (std::fwrite(from + at, 1, piece, fp) != piece) {
          writeError = kMsgFileWrite;
          break;
        }
      }
      // The rest of the data is not wanted: end the connection, the final reply still comes.
      if (writeError) break;
    }
    FTstat(s.ctx, ST_CALC);
  }
  // Buffered bytes may fail only when they reach the disk, so the flush is part of the result. It
  // is skipped after an earlier write error, which is reported instead.
  if (!writeError && fp && std::fflush(fp) != 0) writeError = kMsgFileWrite;
  return writeError ? fail(s, writeError, __LINE__) : 0;
}

// The file onto the net. 0 or the failure.
int pumpOut(Session &s, FILE *fp, bool text) {
  unsigned char *file = s.buffer.data(), *out = s.buffer.data() + kHalf;
  // True while a CR at the end of one piece waits for the next byte to decide how it is sent.
  bool held = false;
  size_t pending = 0;
  for (;;) {
    const size_t got = std::fread(file, 1, kFilePiece, fp);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart, and
    // without it a read error would pass as a complete file.
    if (got == 0 && std::ferror(fp)) return fail(s, kMsgCantSend, __LINE__);
    if (got) {
      pending += text ? FtpTextToNet(file, got, out + pending, held) : (std::memcpy(out + pending, file, got), got);
      s.ctx->bytes += static_cast<uint32_t>(got);
    } else if (text) {
      // At the end of the file a CR that is still held has no next byte, so it goes out as CR NUL.
      pending += FtpTextToNetEnd(out + pending, held);
    }
    // The limit is 4096 - 512 - 1 = 3583 bytes. At most that much stays pending, and the next
    // 256-byte piece can grow to 513 bytes: two for each byte, plus one when a held CR comes in
    // and the piece ends in another character. 3583 + 513 = 4096 just fills the half.
    if (pending && (got == 0 || pending > kHalf - 2 * kFilePiece - 1)) {
      if (writeAll(s, s.data, out, pending)) return fail(s, kMsgNetWrite, __LINE__);
      pending = 0;
      ++s.ctx->npaks;
      FTstat(s.ctx, ST_CALC);
    }
    // Reached after the last flush. An empty file sends nothing, and closing the connection is
    // what tells the server that it is complete.
    if (got == 0) return 0;
  }
}

// One transfer command with its data: NLST/RETR into fp (null: into the listing), STOR from fp.
int transfer(Session &s, int number, const std::string &arg, FILE *fp) {
  // Lists are text, so they need TYPE A N. The data side that setupTransfer opened is closed on
  // this path too, or the next prepareData would take it for its own.
  if ((number == NLST || number == LIST) && !(s.stru == 'F' && s.type == 'A' && s.form == 'N')) {
    s.closeData();
    return fail(s, kMsgListNeedsText, __LINE__);
  }
  const bool text = s.type == 'A';
  int r = sendcmddata(s, number, {arg});
  if (!r) r = processevents(s);
  // Data moves only after a 1xx reply has put the state at kMoving; on the other outcomes the
  // unused data connection is given up.
  if (r || s.state != kMoving) {
    s.closeData();
    return r;
  }
  // In active mode the server connects only after it has the command, so the accept comes after
  // the 1xx. In passive mode `data` is already open.
  if (s.data < 0 && s.listener >= 0) r = acceptData(s);
  if (!r && s.data < 0) r = fail(s, kMsgNoConnection, __LINE__);
  if (!r) r = kTable[number].how == kStoring ? pumpOut(s, fp, text) : pumpIn(s, fp, text);
  // Must come before the final reply is awaited: for an upload the close is the end-of-file mark,
  // and the server would otherwise keep waiting for data while we wait for its reply.
  s.closeData();
  if (s.control < 0) return r;
  // The final reply comes whether the data moved or not.
  s.state = kWaiting;
  const int final = processevents(s);
  // A data error takes precedence over the final reply, but the reply is read in either case, or
  // the next command would be answered with this one's leftover.
  return r ? (s.failure = r) : final;
}

bool upper(const FTCTX *ctx) { return ctx->toupper != 0; }

}  // namespace

// ---- Public pieces ----

void FtpSetPorts(uint16_t control, uint16_t activeData) {
  gControlPort = control;
  gActivePort = activeData;
}

// The Telnet state is left alone, because an option sequence may straddle the end of a reply.
void FtpReplyReader::Reset() {
  line_.clear();
  cut_ = false;
  lines_.clear();
  multi_ = false;
  done_ = false;
  code_ = 0;
}

// Takes one byte at a time, removes Telnet sequences and collects lines. `answer` gets the bytes
// to send back, if any; kReply or kBadLine can come only with a line feed.
FtpReplyReader::Result FtpReplyReader::Feed(unsigned char byte, std::string &answer) {
  // The finished reply stays readable until the next byte arrives, and is cleared then if the
  // caller has not done so.
  if (done_) Reset();
  switch (telnet_) {
    case kIac:
      if (byte == 0xFF) {
        telnet_ = kData;
        break;  // a doubled 0xFF is the byte itself
      }
      // 251 to 254 are WILL, WONT, DO and DONT, each followed by an option byte; other command
      // bytes stand alone and are dropped.
      if (byte >= 251 && byte <= 254) {
        verb_ = byte;
        telnet_ = kOption;
      } else {
        telnet_ = kData;
      }
      return kMore;
    case kOption:
      telnet_ = kData;
      // Every offer and request is declined, which leaves the connection a plain byte stream. WONT
      // and DONT get no answer, since replying to them could start an endless exchange.
      if (verb_ == 251 || verb_ == 253) {  // WILL -> DONT, DO -> WONT
        answer.push_back(static_cast<char>(0xFF));
        answer.push_back(static_cast<char>(verb_ == 251 ? 254 : 252));
        answer.push_back(static_cast<char>(byte));
      }
      return kMore;
    case kData:
      if (byte == 0xFF) {
        telnet_ = kIac;
        return kMore;
      }
      break;
  }
  if (byte == '\n') return EndLine();
  if (byte == '\r' || byte == 0) return kMore;
  // Bytes past kMaxLine are dropped rather than stored. The code at the front is kept, so an
  // overlong line can still be judged.
  if (line_.size() < kMaxLine)
    line_.push_back(static_cast<char>(byte));
  else
    cut_ = true;
  return kMore;
}

FtpReplyReader::Result FtpReplyReader::EndLine() {
  std::string line;
  line.swap(line_);
  cut_ = false;
  const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                     std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
  const int lineCode = coded ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
  if (lines_.size() < kMaxLines)
    lines_.push_back(line);
  else
    lines_.back() = line;
  if (!multi_) {
    // A first line without three leading digits cannot start a reply. Inside a multi-line reply
    // such lines are plain text and are accepted.
    if (!coded) {
      Reset();
      return kBadLine;
    }
    code_ = lineCode;
    if (line.size() > 3 && line[3] == '-') {
      multi_ = true;
      return kMore;
    }
    done_ = true;
    return kReply;
  }
  // Inside a multi-line reply, only the code followed by a blank (or the line end) closes it.
  if (coded && lineCode == code_ && (line.size() == 3 || line[3] == ' ')) {
    multi_ = false;
    done_ = true;
    return kReply;
  }
  return kMore;
}

// Reads the six numbers after the first "(". In "227 Entering Passive Mode (10,0,0,5,19,137)" the
// port is 19 * 256 + 137 = 5001. `host` and `port` are written only on success.
bool FtpParsePasv(const std::string &text, uint8_t host[4], uint16_t *port) {
  const size_t open = text.find('(');
  if (open == std::string::npos) return false;
  int v[6];
  size_t at = open + 1;
  for (int i = 0; i < 6; ++i) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t digits = 0;
    int n = 0;
    // Stopping at four digits keeps the sum within 9999, so it cannot overflow, and the range test
    // then rejects whatever is above 255.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 4) {
      n = n * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (!digits || n > 255) return false;
    v[i] = n;
    if (i < 5) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
  }
  for (int i = 0; i < 4; ++i) host[i] = static_cast<uint8_t>(v[i]);
  *port = static_cast<uint16_t>(v[4] * 256 + v[5]);
  return true;
}

// Builds "NAME arg arg" with a CR LF at the end, or returns an empty string when the text before
// the CR LF is longer than 144 bytes, escapes included.
std::string FtpCommandLine(const char *name, const std::vector<std::string> &args) {
  constexpr size_t kMaxCommand = 144;
  std::string line = name ? name : "";
  for (const std::string &a : args) {
    line.push_back(' ');
    for (char c : a) {
      line.push_back(c);
      // Telnet escapes: 0xFF is doubled so that it is not taken for a command, and a CR is
      // followed by NUL so that it does not read as part of a line end.
      if (c == '\xFF') line.push_back(c);
      if (c == '\r') line.push_back('\0');
    }
  }
  if (line.size() > kMaxCommand) return {};
  line += "\r\n";
  return line;
}

// Turns CR NUL back into CR and keeps everything else, CR LF included. `cr` carries the last
// byte's state to the next call, so the caller starts it at false for each transfer.
size_t FtpTextFromNet(const unsigned char *in, size_t n, unsigned char *out, bool &cr) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    if (!(c == 0 && cr)) out[o++] = c;
    cr = c == '\r';
  }
  return o;
}

// Sends CR LF as it stands and a lone CR as CR NUL: "a\rb" becomes a, CR, NUL, b. A CR in the last
// position is not written but noted in `held`, for the next call or FtpTextToNetEnd to settle.
// `out` needs room for 2 * n + 1 bytes.
size_t FtpTextToNet(const unsigned char *in, size_t n, unsigned char *out, bool &held) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    if (held) {
      out[o++] = '\r';
      if (c != '\n') out[o++] = 0;
      held = false;
    }
    if (c == '\r')
      held = true;
    else
      out[o++] = c;
  }
  return o;
}

size_t FtpTextToNetEnd(unsigned char *out, bool &held) {
  if (!held) return 0;
  held = false;
  out[0] = '\r';
  out[1] = 0;
  return 2;
}

// Keeps only the part after the last slash or backslash: "pub/docs/readme.txt" gives "readme.txt".
// An empty result means refused, as for "pub/", "..", or a name with a control character or a
// colon.
std::string FtpLocalName(const std::string &remote, bool upperCase) {
  const size_t slash = remote.find_last_of("/\\");
  std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (char &c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') return {};
    if (upperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

// ---- Entries ----

int FtpPut(FTCTX *ctx, char *, char *second, int) {
  ctx->active = 1;
  ctx->nfiles = 0;
  FTstat(ctx, ST_START);
  Session s(ctx);
  int result = doftpconnect(s);
  if (!result && second && *second && std::strcmp(second, ".") != 0) {
    const int r = command(s, CWD, {second});
    // A refused CWD still returns 0 from command, hence the look at the code. Going on would store
    // the files in the wrong folder.
    if (r || s.code >= 400) {
      FTstat(ctx, ST_ERR, 372);
      result = 1;
    }
  }
  char name[FT_PATHSIZE], path[FT_PATHSIZE];
  while (!result && FTnxtlist(ctx, name)) {
    FTlistpath(ctx, name, path);
    FILE *fp = FileOpenRead(ctx, path);  // reports a file it cannot open
    if (!fp) continue;
    ctx->fsize = static_cast<uint32_t>(FTfilesize(ctx, path));
    ctx->bytes = 0;
    FTstat(ctx, ST_MSG, 277, name);
    std::string remote = name;
    if (upper(ctx))
      for (char &c : remote) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    const bool text = (ctx->flags & (FTF_C | FTF_M)) != 0;
    s.failure = 0;
    // The type is agreed for each file again; after the first one this usually costs no TYPE
    // command, as the value is already in force.
    int r = setupTransfer(s, text ? 'A' : 'I', 'N');
    if (!r) r = transfer(s, STOR, remote, fp);
    FileClose(ctx, fp, 0);
    if (r) {
      FTstat(ctx, ST_ERR, r);
      FTstat(ctx, ST_END, 279);
      result = 1;
      // One failed file ends the whole run; the files still on the list are not tried.
      break;
    }
    FTstat(ctx, ST_MSG, 365, name);
    FTstat(ctx, ST_END, 278);
    ++ctx->nfiles;
  }
  closeconn(s);
  FTstat(ctx, ST_OFF);
  ctx->active = 0;
  return result;
}

int FtpGet(FTCTX *ctx, char *first, char *second) {
  ctx->active = 1;
  ctx->nfiles = 0;
  FTstat(ctx, ST_START);
  Session s(ctx);
  int result = doftpconnect(s);
  if (!result) {
    // The first transfer fetches the names that match the request, as text into s.listing, and
    // each name then gets a RETR of its own on the same session.
    s.listing.clear();
    int r = setupTransfer(s, 'A', 'N');
    if (!r) r = transfer(s, NLST, first ? first : "", nullptr);
    if (r) {
      FTstat(ctx, ST_ERR, 366, reasonText(s, r).c_str());
      FTstat(ctx, ST_END, 279);
      result = 1;
    }
  }
  const std::string listing = std::move(s.listing);
  const std::string folder = second && *second ? second : ".";
  size_t at = 0;
  bool createFailed = false;
  while (!result && at < listing.size()) {
    // Splits at either CR or LF, so "a.txt\r\nb.txt" gives "a.txt", an empty entry and "b.txt";
    // the empty ones are skipped below. A last name without a line end counts too.
    size_t end = listing.find_first_of("\r\n", at);
    if (end == std::string::npos) end = listing.size();
    const std::string remote = listing.substr(at, end - at);
    at = end + 1;
    if (remote.empty()) continue;
    // A name from the server only ever names a file inside the local folder.
    const std::string local = FtpLocalName(remote, upper(ctx));
    if (local.empty()) {
      FTstat(ctx, ST_ERR, 1117, remote.c_str());
      // A name that is refused, or a file that cannot be created, skips only that file. The run
      // goes on and still returns 1 at the end.
      createFailed = true;
      continue;
    }
    // `folder` is never empty, because a missing one became "." above, so back() is valid. The
    // slash is added only when it is not already there.
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + local;
    std::snprintf(ctx->curfile, FT_PATHSIZE, "%s", path.c_str());
    ctx->fsize = 0;
    ctx->bytes = 0;
    FTstat(ctx, ST_SENDNS);
    FTstat(ctx, ST_MSG, 276, local.c_str());
    FILE *fp = FTfopen(path.c_str(), "w+b");
    if (!fp) {
      FTstat(ctx, ST_ERR, 1117, path.c_str());
      createFailed = true;
      continue;
    }
    s.failure = 0;
    int r = setupTransfer(s, (ctx->flags & FTF_C) ? 'A' : 'I', 'N');
    if (!r) r = transfer(s, RETR, remote, fp);
    // Closing writes out what is still buffered and can fail on a full disk; that counts as a
    // failed transfer unless an earlier error is already being reported.
    if (std::fclose(fp) != 0 && !r) r = kMsgFileWrite;
    if (r) {
      // A file that did not arrive whole is not left behind under its name.
      std::remove(path.c_str());
      FTstat(ctx, ST_ERR, r);
      FTstat(ctx, ST_END, 279);
      result = 1;
      break;
    }
    FTstat(ctx, ST_MSG, 367, local.c_str());
    FTstat(ctx, ST_END, 278);
    ++ctx->nfiles;
    // Called after the file has been closed and counted, so it is complete on disk by then.
    FTlaunch(ctx, path.c_str());
  }
  closeconn(s);
  FTstat(ctx, ST_OFF);
  ctx->active = 0;
  return result || createFailed ? 1 : 0;
}

// Takes the longer parameter list but uses only the context and the two names; the rest has no
// effect here.
int FtpRecv(FTCTX *ctx, char *first, char *second, int, int16_t *, int, int) { return FtpGet(ctx, first, second); }
