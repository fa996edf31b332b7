/*
 * Speaks the client side of FTP on a control socket, either straight to the server or through a
 * local forward of an SSH link. Small commands share one path: the line is sent, one reply is
 * read, and its code becomes kFtpOk, a kFtp error or the server's own code. Listings and transfers
 * set the id and cancel event, open a data connection, send the command, read the first reply,
 * move the data, close the data socket and read the final reply. Replies carry no mark of the
 * command they answer, so one left unread would be taken for the next command's. Connect comes
 * first, then syst, whose system type decides how paths are written and listings parsed.
 */
#include "ftpclient.h"

#include "nqzelcom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <new>

namespace {

// The limit handed to ReceiveLine, for reply lines and directory listing lines alike.
constexpr size_t kLineLimit = 1024;
// A reply of more lines than this is cut off: a server cannot make the log grow without end.
constexpr int kMaxReplyLines = 2000;

bool is2xx(int code) { return code >= 200 && code <= 299; }
// Callers see three kinds of result: kFtpNoReply for code 0, kFtpOk for 200 to 299, and the
// server's code unchanged for the rest, so a 550 comes back as 550.
int result2xx(int code) { return code == 0 ? kFtpNoReply : (is2xx(code) ? kFtpOk : code); }

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The steady clock is used because these values are subtracted to get durations; a change of the
// wall clock must not bend them.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The format has to take a long, a double and a double, in that order. An elapsed time of zero
// counts as 0.001 seconds so that the rate never divides by zero. For example, 2048 bytes in 500
// ms give 0.500 seconds and 4.000 Kbytes/sec.
std::wstring statisticsLine(const wchar_t *format, int64_t bytes, int64_t elapsedMs) {
  double seconds = static_cast<double>(elapsedMs) / 1000.0;
  if (seconds == 0) seconds = 0.001;
  double rate = static_cast<double>(bytes) / seconds / 1024.0;
  wchar_t buf[256];
  swprintf(buf, 256, format, static_cast<long>(bytes), seconds, rate);
  return buf;
}

// Splits on the forward slash alone. A path without one comes back whole, and a path that ends in
// one gives an empty string.
std::string lastComponent(const std::string &p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

bool parsePasvReply(const std::string &reply, std::string &address, int &port) {
  size_t i = 4;
  while (i < reply.size() && !std::isdigit(static_cast<unsigned char>(reply[i]))) ++i;
  if (i >= reply.size()) return false;
  long v[6];
  for (int k = 0; k < 6; ++k) {
    if (i >= reply.size() || !std::isdigit(static_cast<unsigned char>(reply[i]))) return false;
    long n = 0;
    while (i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i]))) {
      n = n * 10 + (reply[i] - '0');
      // Stops a long run of digits before it can overflow n; the proper limit of 255 is applied
      // once all six numbers are read.
      if (n > 100000) return false;
      ++i;
    }
    v[k] = n;
    if (k < 5) {
      if (i >= reply.size() || reply[i] != ',') return false;
      ++i;
    }
  }
  for (int k = 0; k < 6; ++k)
    if (v[k] > 255) return false;
  address = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
  port = static_cast<int>(v[4] * 256 + v[5]);
  return NqSocket::IsDottedAddress(address) && port >= 1 && port <= 65535;
}

// Takes the text between the first pair of double quotes, where a doubled quote stands for one
// quote in the name: 257 "/a""b" gives /a"b. Without a closing quote the result is false and
// directory keeps its value.
bool parsePwdReply(const std::string &reply, std::string &directory) {
  size_t q = reply.find('"');
  if (q == std::string::npos) return false;
  std::string out;
  size_t i = q + 1;
  bool closed = false;
  while (i < reply.size()) {
    if (reply[i] == '"') {
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        out.push_back('"');
        i += 2;
        continue;
      }
      closed = true;
      break;
    }
    out.push_back(reply[i++]);
  }
  if (!closed) return false;
  // A host data set prefix comes single-quoted with a closing full stop: 'USER.'
  if (out.size() >= 2 && out.front() == '\'' && out.back() == '\'') {
    out = out.substr(1, out.size() - 2);
    while (!out.empty() && out.back() == '.') out.pop_back();
  }
  directory = out;
  return true;
}

// Looks for each name anywhere in the upper-cased text. The loop does not stop at a match, so the
// last matching row wins: a text with both WINDOWS and UNIX gives type 2. The order of the rows is
// therefore part of the result.
int systemTypeOf(const std::string &text) {
  static const struct {
    const char *name;
    int type;
  } rows[] = {{"WINDOWS", 1}, {"UNIX", 2}, {"SUNOS", 2}, {"VMS", 3}, {"CHAMELION", 4}, {"MACOS", 5},
              {"NETWARE", 6}, {"VM/CMS", 7}, {"MVS", 8}, {"4690", 9}, {"OS/360", 10}, {"OS/400", 11},
              {"Z/OS", 12}};
  std::string u = upper(text);
  int type = kSysUnknown;
  for (const auto &r : rows)
    if (u.find(r.name) != std::string::npos) type = r.type;
  return type;
}

NqFTPClient::NqFTPClient(bool overSsh) : overSsh_(overSsh) {
  setActivePortRange(10000, 32000);
}

// Closing here also sends QUIT and takes down the SSH link when they are still open.
NqFTPClient::~NqFTPClient() { Close(); }

// Raising the upper bound to at least the lower one keeps span at 1 or more, so the remainder
// below is defined. The first port is picked from the clock in milliseconds, which spreads the
// starting points of separate clients over the range; 10000 to 32000 has a span of 22001.
void NqFTPClient::setActivePortRange(int low, int high) {
  activeLow_ = std::clamp(low, 1, 65535);
  activeHigh_ = std::clamp(high, activeLow_, 65535);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  int span = activeHigh_ - activeLow_ + 1;
  nextActive_ = activeLow_ + static_cast<int>((tv.tv_usec / 1000 + tv.tv_sec * 1000) % span);
}

// Hands out the ports in turn and wraps from the top of the range to the bottom, so a port comes
// round again only after the others have had their turn.
int NqFTPClient::nextActivePort() {
  int p = nextActive_;
  if (++nextActive_ > activeHigh_) nextActive_ = activeLow_;
  return p;
}

// The caller supplies the closing CR LF. A partly sent line counts as a failure, since the server
// would be left with half a command.
int NqFTPClient::sendLine(const std::string &wire) {
  return Send(wire.data(), static_cast<long>(wire.size())) == static_cast<long>(wire.size()) ? 0 : -1;
}

// Reads one whole reply and returns its three-digit code, or 0 when nothing arrived or the line
// does not begin with three digits. The log receives the lines as they came; text receives them
// without line ends, joined by a newline, so callers can cut out the first line.
int NqFTPClient::getReply(std::wstring *log, std::string *text) {
  std::string line;
  ReceiveLine(line, kLineLimit, 1);
  if (line.empty()) {
    if (log) *log += L"No response from server.\r\n";
    return 0;
  }
  if (log) *log += widen(line);
  NqSocket::TrimLineEnd(line);
  if (text) *text = line;
  int code = 0;
  if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
      std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])))
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // A hyphen after the code opens a reply of several lines, which runs to a line with the same
  // code and a space: "230-Welcome" ends at "230 Logged in". Lines between may start with
  // anything, even other digits. If reading stops early, the code of the first line still stands.
  if (code && line.size() > 3 && line[3] == '-') {
    std::string end = line.substr(0, 3) + " ";
    for (int n = 0; n < kMaxReplyLines; ++n) {
      std::string more;
      ReceiveLine(more, kLineLimit, 1);
      if (more.empty()) break;
      if (log) *log += widen(more);
      NqSocket::TrimLineEnd(more);
      if (text) *text += "\n" + more;
      if (more.compare(0, 4, end) == 0) break;
    }
  }
  return code;
}

// Copies the command into the log word for word, so nothing secret may pass through here; Connect
// sends the password by itself and logs a masked line.
int NqFTPClient::simple(const std::string &wire, std::wstring &log) {
  log += widen(wire);
  if (sendLine(wire) != 0) {
    log += L"No response from server.\r\n";
    return kFtpNoReply;
  }
  return result2xx(getReply(&log));
}

// The order matters: QUIT needs the control socket open, and over SSH that socket runs through the
// link, so the link goes last. The reply to QUIT is not read. The recorded data forward is cleared
// because it belonged to the link.
int NqFTPClient::Close() {
  guarded(L"NqFTPClient::Close", [&] {
    if (GetSocket() >= 0) sendLine("QUIT\r\n");
    NqSocket::Close();
    if (link_) {
      link_->Disconnect();
      link_.reset();
    }
    forwardLocal_ = forwardRemote_ = 0;
  });
  return 0;
}

// Tries the active range from its low end and returns the first port on which the link accepts a
// forward. The result is -1 without a link or when no port in the range can be had.
int NqFTPClient::forwardFromFreePort(int remotePort) {
  if (!link_) return -1;
  for (int p = activeLow_; p <= activeHigh_; ++p)
    if (link_->AddLocalForward(p, remotePort)) return p;
  return -1;
}

// Removes the forward that pasv recorded and leaves the one carrying the control connection, which
// is not kept in these fields. Zeroing them makes a second call do nothing.
void NqFTPClient::dropDataForward() {
  if (!forwardLocal_) return;
  if (link_) link_->RemoveLocalForward(forwardLocal_, forwardRemote_);
  forwardLocal_ = forwardRemote_ = 0;
}

// Opens the control connection and logs in. The result is kFtpOk, a kFtp error or the server's
// refusal code, and log holds the exchange or the reason of the failure. The earlier session is
// closed first, so the same object can connect again.
int NqFTPClient::Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
                         const std::wstring &account, std::wstring &log) {
  host_ = host, user_ = user, password_ = password, account_ = account;
  Close();
  std::string address = narrow(host);
  // A dotted address is used as it stands; only other names are resolved.
  if (!NqSocket::IsDottedAddress(address) && NqSocket::ResolveHost(narrow(host), address) != 0) {
    log = L"Bad hostname format.\r\n";
    return kFtpBadHost;
  }
  if (overSsh_) {
    // The control connection goes through a local forward of an SSH connection that runs
    // nothing else, to the FTP port of the SSH server's own loopback address.
    // The forward is added once the link is up: a port chosen before the login could be taken
    // by another program meanwhile, and the control connection (with the password) would reach
    // that program's listener.
    link_ = std::make_unique<NqZelcom>();
    link_->SetPropInt(724, 1);
    int error = 0;
    if (!link_->Connect(host, user, password, stop_, error, L"noshell", sshPort_)) {
      link_->Disconnect();
      link_.reset();
      log = L"Connection Failed.\r\n";
      // The link's own error code is passed on when it set one; the general code covers the case
      // where it did not.
      return error != 0 ? error : kFtpConnectFailed;
    }
    const int local = forwardFromFreePort(ftpPort_);
    if (local < 0) {
      link_->Disconnect();
      link_.reset();
      log = L"Couldn't find available port to use for connection.\r\n";
      return kFtpNoFreePort;
    }
    if (NqSocket::Connect(local, "127.0.0.1") != 0) {
      link_->Disconnect();
      link_.reset();
      NqSocket::Close();
      log = L"Connection Failed.\r\n";
      return error != 0 ? error : kFtpConnectFailed;
    }
    // Active mode cannot work here: the control socket's local end is the loopback address, so
    // PORT would name an address that means a different machine to the server. With PASV the port
    // named can be forwarded.
    passive_ = true;
    peerAddress_ = "127.0.0.1";
  } else {
    if (NqSocket::Connect(ftpPort_, address) != 0) {
      log = L"Connection Failed.\r\n";
      return kFtpConnectFailed;
    }
    peerAddress_ = address;
  }
  // The greeting is kept apart from log and handed over only when it ends the attempt; after a
  // good one the log starts with the USER line.
  std::wstring greeting;
  int code = getReply(&greeting);
  if (code == 0) {
    log = greeting;
    return kFtpNoReply;
  }
  if (code < 200 || code > 399) {
    log = greeting;
    return code;
  }
  log = L"USER " + user + L"\r\n";
  if (sendLine("USER " + narrow(user) + "\r\n") != 0) return kFtpNoReply;
  code = getReply(&log);
  if (code == 0) return kFtpNoReply;
  if (code < 200 || code > 399) return code;
  // A 2xx at this point means the server wants no password and the login is complete. A 3xx asks
  // for the next item, first the password and then, below, the account.
  if (is2xx(code)) return kFtpOk;
  log += L"PASS *****\r\n";
  if (sendLine("PASS " + narrow(password) + "\r\n") != 0) return kFtpNoReply;
  code = getReply(&log);
  if (code == 0) return kFtpNoReply;
  if (code < 200 || code > 399) return code;
  if (is2xx(code)) return kFtpOk;
  log += L"ACCT " + account + L"\r\n";
  if (sendLine("ACCT " + narrow(account) + "\r\n") != 0) return kFtpNoReply;
  code = getReply(&log);
  if (code == 0) return kFtpNoReply;
  return (code >= 200 && code <= 399) ? kFtpOk : code;
}

int NqFTPClient::ascii(std::wstring &log) { return simple("TYPE A\r\n", log); }
int NqFTPClient::binary(std::wstring &log) { return simple("TYPE I\r\n", log); }
// In this and the other commands that take it, x chooses the X-prefixed form of the verb.
int NqFTPClient::cdup(std::wstring &log, bool x) { return simple(x ? "XCUP\r\n" : "CDUP\r\n", log); }
// The path is converted as a directory for the server's system, so callers can pass the slash
// form, as ls does.
int NqFTPClient::chdir(const std::wstring &path, std::wstring &log, bool x) {
  return simple((x ? "XCWD " : "CWD ") + wirePath(path, true) + "\r\n", log);
}
int NqFTPClient::rmdir(const std::wstring &path, std::wstring &log, bool x) {
  return simple((x ? "XRMD " : "RMD ") + narrow(path) + "\r\n", log);
}
int NqFTPClient::rm(const std::wstring &path, std::wstring &log) { return simple("DELE " + narrow(path) + "\r\n", log); }
int NqFTPClient::keepAlive(std::wstring &log) { return simple("NOOP\r\n", log); }
int NqFTPClient::chmod(const std::wstring &mode, const std::wstring &path, std::wstring &log) {
  return simple("SITE CHMOD " + narrow(mode) + " " + narrow(path) + "\r\n", log);
}

// RNTO makes sense only after the server has answered RNFR with a 3xx. Any other code ends the
// rename and is returned without the second command being sent.
int NqFTPClient::rename(const std::wstring &oldPath, const std::wstring &newPath, std::wstring &log) {
  std::string wire = "RNFR " + narrow(oldPath) + "\r\n";
  log += widen(wire);
  if (sendLine(wire) != 0) return kFtpNoReply;
  int code = getReply(&log);
  if (code == 0) return kFtpNoReply;
  if (code < 300 || code > 399) return code;
  return simple("RNTO " + narrow(newPath) + "\r\n", log);
}

// The directory is replaced only when the reply is 2xx and holds a quoted path. An accepted reply
// without one still gives kFtpOk and leaves the caller's value in place.
int NqFTPClient::pwd(std::wstring &directory, std::wstring &log, bool x) {
  std::string wire = x ? "XPWD\r\n" : "PWD\r\n";
  log += widen(wire);
  if (sendLine(wire) != 0) return kFtpNoReply;
  std::string text;
  int code = getReply(&log, &text);
  int r = result2xx(code);
  std::string dir;
  if (r == kFtpOk && parsePwdReply(text, dir)) directory = widen(dir);
  return r;
}

// When both MKD and the change of directory are refused, the code returned is that of the latter.
// When the directory was there already, CDUP leaves the session in its parent.
int NqFTPClient::mkdir(const std::wstring &path, std::wstring &log, bool x) {
  int r = simple((x ? "XMKD " : "MKD ") + narrow(path) + "\r\n", log);
  if (r == kFtpOk) return r;
  // Refused: when the directory can be entered it is there already.
  int c = chdir(path, log, x);
  if (c != kFtpOk) return c;
  cdup(log, x);
  return kFtpOk;
}

// The match is made on the whole of log, earlier text included, so whatever the caller leaves in
// it takes part in choosing the type.
void NqFTPClient::syst(std::wstring &log) {
  systemType_ = kSysUnknown;
  simple("SYST\r\n", log);
  systemType_ = systemTypeOf(narrow(log));
}

// Turns a slash path into the form the server's system expects. Types other than 4690 and VMS get
// the path unchanged. On a 4690, /c/adx/file becomes C:\adx\file.
std::string NqFTPClient::wirePath(const std::wstring &path, bool directory) const {
  std::string p = narrow(path);
  if (systemType_ == kSys4690) {
    if (p.size() >= 3 && p[0] == '/' && std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == '/') {
      p = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])))) + ":" + p.substr(2);
    }
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  }
  // The first component is the device and the others go into brackets: /DISK/a/b/ as a directory
  // becomes DISK:[a.b], and /DISK/a/f.txt as a file becomes DISK:[a]f.txt. A path with no
  // separator is left alone, so names already in the native form pass through.
  if (systemType_ == kSysVms && (p.find('/') != std::string::npos || p.find('\\') != std::string::npos)) {
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
      size_t s = p.find('/', 1);
      out = p.substr(1, s == std::string::npos ? std::string::npos : s - 1) + ":[";
      i = s == std::string::npos ? p.size() : s + 1;
    } else {
      // A relative path needs a dot after the bracket, so a/b becomes [.a.b]; a path that starts
      // with a dot brings its own.
      out = p[0] == '.' ? "[" : "[.";
    }
    std::string rest = p.substr(std::min(i, p.size()));
    if (directory) {
      if (!rest.empty() && rest.back() == '/') rest.pop_back();
      std::replace(rest.begin(), rest.end(), '/', '.');
      return out + rest + "]";
    }
    size_t last = rest.find_last_of('/');
    std::string dirPart = last == std::string::npos ? "" : rest.substr(0, last);
    std::replace(dirPart.begin(), dirPart.end(), '/', '.');
    return out + dirPart + "]" + (last == std::string::npos ? rest : rest.substr(last + 1));
  }
  return p;
}

// The way back from wirePath, for directories: DISK:[a.b] becomes /DISK/a/b/ and c:\adx becomes
// /C/adx. Text that does not have the expected shape is returned unchanged.
std::wstring NqFTPClient::toUnixPath(const std::wstring &directory) const {
  std::string d = narrow(directory);
  if (systemType_ == kSysVms) {
    size_t colon = d.find(":[");
    size_t close = d.find(']');
    if (colon != std::string::npos && close != std::string::npos && close > colon) {
      std::string inner = d.substr(colon + 2, close - colon - 2);
      std::replace(inner.begin(), inner.end(), '.', '/');
      return widen("/" + d.substr(0, colon) + "/" + inner + (inner.empty() ? "" : "/"));
    }
  } else if (systemType_ == kSys4690) {
    if (d.size() >= 2 && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':') {
      std::string rest = d.substr(2);
      std::replace(rest.begin(), rest.end(), '\\', '/');
      return widen("/" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])))) + rest);
    }
  }
  return directory;
}

// On success the data socket is already connected before the transfer command goes out. The
// server's refusal code is passed on; failures found on this side replace the log with one line.
int NqFTPClient::pasv(NqSocket &data, std::wstring &log) {
  log += L"PASV\r\n";
  if (sendLine("PASV\r\n") != 0) return kFtpNoReply;
  std::string text;
  int code = getReply(&log, &text);
  if (!is2xx(code)) return code == 0 ? kFtpNoReply : code;
  std::string address;
  int port = 0;
  if (!parsePasvReply(text, address, port)) {
    log = L"Server returned an invalid address.\r\n";
    return kFtpBadPasvAddress;
  }
  if (overSsh_) {
    // A forward of its own from a free local port to the port named, on the SSH server's side.
    const int local = forwardFromFreePort(port);
    if (local < 0) {
      log = L"Data port could not be opened.\r\n";
      return kFtpDataPort;
    }
    // Recorded before the connection is tried, so that dropDataForward can remove the forward even
    // when the connection fails.
    forwardLocal_ = local;
    forwardRemote_ = port;
    if (data.Connect(local, "127.0.0.1") != 0) {
      log = L"Data connection Failed.\r\n";
      return kFtpDataConnectFailed;
    }
    return kFtpOk;
  }
  // The data connection goes to the server the control connection reached, whatever address
  // the reply names: a reply cannot send the client to a third host.
  if (data.Connect(port, peerAddress_.empty() ? address : peerAddress_) != 0) {
    log = L"Data connection Failed.\r\n";
    return kFtpDataConnectFailed;
  }
  return kFtpOk;
}

// The socket listens before PORT is sent, since the server may connect as soon as it has the
// transfer command. A refusal closes the listener again.
int NqFTPClient::port(NqSocket &data, std::wstring &log) {
  std::string local;
  if (GetLocalAddress(local) != 0) {
    log = L"Data port could not be opened.\r\n";
    return kFtpDataPort;
  }
  in_addr bindTo{};
  inet_pton(AF_INET, local.c_str(), &bindTo);
  int port = -1;
  // A port may be in use by another program, so up to 1000 ports in turn are tried before giving
  // up.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int p = nextActivePort();
    // Only the address the server is reached from listens, not every interface.
    if (data.Listen(p, bindTo.s_addr) == 0) {
      port = p;
      break;
    }
  }
  if (port < 0) {
    log = L"Data port could not be opened.\r\n";
    return kFtpDataPort;
  }
  std::replace(local.begin(), local.end(), '.', ',');
  char wire[96];
  snprintf(wire, sizeof wire, "PORT %s,%d,%d\r\n", local.c_str(), (port >> 8) & 0xFF, port & 0xFF);
  log += widen(wire);
  if (sendLine(wire) != 0) {
    data.Close();
    return kFtpNoReply;
  }
  int code = getReply(&log);
  if (is2xx(code)) return kFtpOk;
  data.Close();
  return code == 0 ? kFtpNoReply : code;
}

// The data socket is given the current cancel event, so cancel_ must be set for this operation
// before the call, as ls, get and put do.
int NqFTPClient::openData(NqSocket &data, std::wstring &log) {
  data.setInterrupt(cancel_);
  return passive_ ? pasv(data, log) : port(data, log);
}

// In passive mode the connection was made in pasv and there is nothing to wait for. In active mode
// this comes after the transfer command, which is what makes the server connect.
int NqFTPClient::awaitServer(NqSocket &data, int seconds, std::wstring &log) {
  if (passive_) return kFtpOk;
  if (data.WaitAcceptable(seconds) != 0 || data.Accept() != 0) {
    data.Close();
    DiscardPending();
    log += L"Server failed to connect on data port.\r\n";
    return kFtpNoDataConnect;
  }
  return kFtpOk;
}

// Lists one directory and returns the outcome of the final reply. Entries go to list, to the
// callback, or to both. With a filter, a callback and no list, it instead looks for one path and
// reports that alone.
int NqFTPClient::ls(int id, const std::wstring &path, const std::wstring &currentDir, const plat::ipc::Event *cancel,
                    std::wstring &log, const std::wstring &filter, bool expectDirectory, std::vector<NqFileInfo> *list,
                    bool namesOnly) {
  log.clear();
  id_ = id;
  cancel_ = cancel;
  const int t = systemType_;
  // For these types the session changes into the directory and sends the verb bare; for the others
  // the path goes with the verb.
  const bool cwdTypes = t == kSysUnknown || t == kSysWindows || t == kSysUnix || t == kSysVmCms || t == kSysMvs ||
                        t == kSys4690;
  const bool ibm = t >= kSysOs360 && t <= kSysZos;
  std::string d;
  // On these hosts the path is used as given, without joining it to currentDir, because data set
  // names do not follow slash rules.
  if (t == kSysMvs || ibm) {
    d = narrow(path);
  } else {
    d = narrow((t == kSysVms || t == kSys4690) ? toUnixPath(currentDir) : currentDir);
    std::string p = narrow(t == kSys4690 ? toUnixPath(path) : path);
    // A path starting with a separator replaces the current directory and any other is joined to
    // it: docs under /home/u becomes /home/u/docs/.
    if (!p.empty()) d = (p[0] == '/' || p[0] == '\\') ? p : (d.empty() || d.back() == '/' ? d : d + "/") + p;
    if (d.empty() || d.back() != '/') d += "/";
  }
  if (d.size() > 4096) d.resize(4096);
  std::wstring dw = widen(d);
  if (!d.empty() && cwdTypes) {
    int r = chdir(dw, log, false);
    if (r != kFtpOk) return r;
  }
  // Returns the session to the caller's directory, or to / when none is given, if a change was
  // made above. Exits that skip it leave the server in the listed directory.
  auto back = [&] {
    if (!d.empty() && cwdTypes) chdir(currentDir.empty() ? L"/" : currentDir, log, false);
  };
  NqSocket data;
  DataForwardGuard forward{*this};
  int r = openData(data, log);
  if (r != kFtpOk) {
    back();
    return r;
  }
  std::string verb = namesOnly ? "NLST" : "LIST";
  std::string wire = (!d.empty() && cwdTypes) ? verb + "\r\n" : verb + " " + wirePath(dw, true) + "\r\n";
  log += widen(verb) + L"\r\n";
  if (sendLine(wire) != 0) return kFtpNoReply;
  int code = getReply(&log);
  // A final reply here means no listing will follow on the data connection, so waiting for one
  // would be pointless.
  if (code >= 200) {
    data.Close();
    back();
    return code;
  }
  r = awaitServer(data, 15, log);
  if (r != kFtpOk) {
    // The server still answers the listing command after the data connection failed; reading that
    // answer keeps replies in step with commands.
    getReply(&log);
    back();
    return r;
  }
  int64_t start = nowMs(), bytes = 0;
  bool totalSkipped = false;
  if (!cancelled()) {
    for (;;) {
      std::string line;
      data.ReceiveLine(line, kLineLimit, 1);
      // An empty result means nothing more was received. A blank line of the listing still has its
      // line end at this point and is skipped further down.
      if (line.empty()) break;
      bytes += static_cast<int64_t>(line.size());
      NqSocket::TrimLineEnd(line);
      if (line.empty()) continue;
      if (t == kSysVms) {
        // Entries on this system carry a version after a semicolon, so lines without one are
        // headings or totals. When fewer than five characters remain from the semicolon on, as in
        // LONGNAME.TXT;1, the details are on the next line and are joined on.
        size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        if (line.size() - semi < 5) {
          std::string more;
          data.ReceiveLine(more, kLineLimit, 1);
          bytes += static_cast<int64_t>(more.size());
          log += widen(more);
          NqSocket::TrimLineEnd(more);
          line += more;
        }
      }
      // Drops the summary line, such as "total 24", once, so that a later entry starting with the
      // same word is still listed.
      if (!totalSkipped && line.size() >= 5 && upper(line.substr(0, 5)) == "TOTAL") {
        totalSkipped = true;
        continue;
      }
      NqFileInfo info = parseListingLine(t, line, dirStructure_);
      if (ibm && !info.directory && info.size == 0 && info.name.empty()) continue;
      std::wstring entryPath = dw;
      if (!entryPath.empty() && entryPath.back() != L'/' && entryPath.back() != L'\\') entryPath += L'/';
      entryPath += info.name;
      // Outside the IBM types the name becomes the full path, which listTree relies on when it
      // descends with it. The IBM types keep the bare name.
      if (!ibm && !info.name.empty()) info.name = entryPath;
      if (list) list->push_back(info);
      if (callback_) {
        // The search for one path compares without regard to case. The match is reported even if
        // it is of the wrong kind, with 56 for a file where a directory was expected or 57 for the
        // reverse, and the reading stops there.
        bool filterMode = !filter.empty() && !list;
        if (filterMode) {
          std::string a = upper(narrow(entryPath)), b = upper(narrow(filter));
          if (a != b) {
            if (cancelled()) break;
            continue;
          }
        }
        log += widen(line) + L"\r\n";
        if (filterMode) {
          if (expectDirectory) {
            int c = 0;
            if (!info.directory) {
              log += L"Remote path is a file. Expected directory.\r\n";
              c = 56;
            }
            callback_->directoryFound(id, entryPath, info, c);
          } else {
            int c = 0;
            if (info.directory) {
              log += L"Remote path is a directory. Expected file.\r\n";
              c = 57;
            }
            if (info.link)
              callback_->linkFound(id, entryPath, info, c);
            else
              callback_->fileFound(id, entryPath, info, c);
          }
          break;
        }
        if (info.directory)
          callback_->directoryFound(id, entryPath, info, 0);
        else if (info.link)
          callback_->linkFound(id, entryPath, info, 0);
        else
          callback_->fileFound(id, entryPath, info, 0);
      }
      if (cancelled()) break;
    }
  }
  std::wstring stats =
      statisticsLine(L"ftp: %ld bytes received in %#.3f Seconds %#.3f Kbytes/sec.\r\n", bytes, nowMs() - start);
  // The loop may have stopped before the end of the listing. Closing the data socket first frees a
  // server that is still sending, so that it can get on to its final reply.
  data.Close();
  code = getReply(&log);
  log += stats;
  back();
  return result2xx(code);
}

// Gathers the entries through ls and drops . and .., which would lead a recursive walk back to
// where it came from. Entries read before a failure are still added, so the result code has to be
// checked too.
int NqFTPClient::listDirectory(int id, const std::wstring &path, const std::wstring &currentDir,
                               const plat::ipc::Event *cancel, std::wstring &log, std::vector<NqFileInfo> &list) {
  std::vector<NqFileInfo> mine;
  int r = ls(id, path, currentDir, cancel, log, {}, false, &mine);
  for (auto &info : mine) {
    std::string base = lastComponent(narrow(info.name));
    if (base == "." || base == "..") continue;
    list.push_back(std::move(info));
  }
  return r;
}

// Walks depth first, so a directory stands in the list ahead of its contents. Links are listed but
// not entered. The value returned is that of the last listing made.
int NqFTPClient::listTree(int id, const std::wstring &path, const std::wstring &currentDir,
                          const plat::ipc::Event *cancel, std::wstring &log, std::vector<NqFileInfo> &list) {
  std::vector<NqFileInfo> level;
  std::wstring scratch;
  // ls clears the log it is given, so each level writes to its own and adds it to the caller's
  // afterwards.
  int r = listDirectory(id, path, currentDir, cancel, scratch, level);
  log += scratch;
  for (auto &info : level) {
    bool dir = info.directory && !info.link;
    // Copied before info is moved into the list, because the descent below still needs the path.
    std::wstring sub = info.name;
    list.push_back(std::move(info));
    // A bound on the depth: a server whose listing names a directory inside itself for ever
    // (or that answers every path with the same entries) cannot make the walk endless.
    if (dir && std::count(sub.begin(), sub.end(), L'/') < 64 && !cancelled())
      r = listTree(id, sub, currentDir, cancel, log, list);
  }
  return r;
}

// Copies the data connection into a local file, replacing its contents. With noFollow the open
// fails if the last part of the path is a symbolic link. A cancel ends the copy with kFtpOk and
// leaves what has arrived in the file.
int NqFTPClient::receiveData(NqSocket &data, const std::string &localPath, int64_t &bytes, int64_t expected,
                             bool noFollow) {
  bytes = 0;
  int size = data.GetReceiveBufferSize();
  if (size <= 0) size = 8196;
  // The buffer is obtained before the file is opened, so running out of memory does not truncate
  // an existing file.
  std::vector<char> buf;
  try {
    buf.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    return kFtpNoBuffer;
  }
  int fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0), 0666);
  if (fd < 0) return kFtpLocalWrite;
  int result = kFtpOk;
  std::wstring wlocal = widen(localPath);
  auto status = [&] {
    // When the size is not known, expected is 0 and the bytes received so far are reported as the
    // total.
    if (callback_) callback_->fileStatus(id_, expected ? expected : bytes, bytes, wlocal, 0);
  };
  int chunks = 0;
  if (data.IsConnected()) {
    while (!cancelled()) {
      long n = data.Receive(buf.data(), static_cast<size_t>(size), 0);
      if (n == 0) break;
      if (n < 0) {
        result = kFtpReceiveError;
        break;
      }
      // A short write, as on a full disk, counts as a failure.
      if (::write(fd, buf.data(), static_cast<size_t>(n)) != n) {
        result = kFtpLocalWriteFailed;
        break;
      }
      bytes += n;
      // Progress goes out on every second chunk; the call after the loop reports the final count
      // whatever the number of chunks.
      if (++chunks % 2 == 0) status();
    }
  }
  status();
  ::close(fd);
  return result;
}

// Reports the start only after the file is open and its length read, so a file that cannot be
// opened produces no callback. If the length cannot be read, it is reported as 0.
int NqFTPClient::sendData(NqSocket &data, const std::string &localPath, const std::wstring &remotePath,
                          int64_t &bytes) {
  bytes = 0;
  int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFtpLocalRead;
  struct stat st {};
  int64_t length = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  int size = data.GetSendBufferSize();
  if (size <= 0) size = 8196;
  std::vector<char> buf;
  try {
    buf.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    ::close(fd);
    return kFtpNoBuffer;
  }
  std::wstring wlocal = widen(localPath);
  if (callback_) callback_->fileStarted(id_, wlocal, remotePath, length, 0);
  int result = kFtpOk, chunks = 0;
  while (!cancelled()) {
    ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(size));
    if (n < 0) {
      result = kFtpLocalRead;
      break;
    }
    if (n == 0) break;
    // Anything less than the full block sent is taken as the other side having closed.
    if (data.Send(buf.data(), n) != n) {
      result = kFtpPeerClosed;
      break;
    }
    bytes += n;
    if (++chunks % 2 == 0 && callback_) callback_->fileStatus(id_, length, bytes, wlocal, 0);
  }
  if (callback_) callback_->fileStatus(id_, length, bytes, wlocal, 0);
  ::close(fd);
  return result;
}

// A 1xx announces the transfer and a 2xx says it is already complete; both let it go on, while
// other codes close the data socket and are returned.
int NqFTPClient::beginTransfer(NqSocket &data, int code, std::wstring &log) {
  if (code < 100 || code > 299) {
    data.Close();
    return code == 0 ? kFtpNoReply : code;
  }
  int r = awaitServer(data, 5, log);
  // Takes the server's answer to the transfer that did not happen, so that it is not read as the
  // reply to the next command.
  if (r != kFtpOk) getReply(&log);
  return r;
}

// Opens the data connection first, asks for the size, then sends RETR. The result is the server's
// refusal, the local failure, or kFtpOk when both sides succeeded.
int NqFTPClient::get(int id, const std::wstring &remotePath, const std::wstring &localPath,
                     const plat::ipc::Event *cancel, std::wstring &log, bool noFollow) {
  log.clear();
  id_ = id;
  cancel_ = cancel;
  NqSocket data;
  DataForwardGuard forward{*this};
  int r = openData(data, log);
  if (r != kFtpOk) return r;
  std::string remote = wirePath(remotePath, false);
  // These hosts are sent the last component alone, without the directories before it.
  if (systemType_ >= kSysOs360 && systemType_ <= kSysZos) remote = lastComponent(remote);
  std::string sizeWire = "SIZE " + remote + "\r\n";
  log += widen(sizeWire);
  int64_t expected = 0;
  if (sendLine(sizeWire) == 0) {
    std::string text;
    // A reply such as "213 1048576" gives the expected length for progress reports. Servers
    // without SIZE answer with another code; expected then stays 0 and the transfer goes ahead.
    if (getReply(nullptr, &text) == 213) {
      size_t sp = text.find_first_of(" \t");
      if (sp != std::string::npos) expected = std::max<long long>(0, decimalValue(text.substr(sp + 1)));
    }
  }
  if (callback_) callback_->fileStarted(id, remotePath, localPath, expected, 0);
  std::string wire = "RETR " + remote + "\r\n";
  log += widen(wire);
  if (sendLine(wire) != 0) return kFtpNoReply;
  int code = getReply(&log);
  r = beginTransfer(data, code, log);
  if (r != kFtpOk) return r;
  std::string local = narrow(localPath);
  // The version suffix belongs to the remote name, so a local REPORT.TXT;3 is written as
  // REPORT.TXT. Without a semicolon the name stays whole.
  if (systemType_ == kSysVms) local = local.substr(0, local.find(';'));
  int64_t start = nowMs(), bytes = 0;
  int received = receiveData(data, local, bytes, expected, noFollow);
  std::wstring stats =
      statisticsLine(L"ftp: %ld bytes received in %#.3f  Seconds %#.3f Kbytes/sec.\r\n", bytes, nowMs() - start);
  data.Close();
  // A transfer whose first reply was already final has no second one.
  int final = is2xx(code) ? code : getReply(&log);
  log += stats;
  if (received == kFtpLocalWrite) log += L"Couldn't open local file for writing.\r\n";
  if (received == kFtpLocalWriteFailed) log += L"Couldn't write to local file.\r\n";
  if (received == kFtpReceiveError) log += L"Error receiving data. Cancelling transfer.\r\n";
  int fr = result2xx(final);
  // A local failure is a failure even when the server's side went well.
  return fr == kFtpOk && received != kFtpOk ? received : fr;
}

// Sends one file. With replace the server overwrites; without it, the server is usually asked to
// choose an unused name. When the file ends up under another name, remotePath is changed to it and
// kFtpStoredUnique is returned, so callers must read remotePath back.
int NqFTPClient::put(int id, const std::wstring &localPath, std::wstring &remotePath, const plat::ipc::Event *cancel,
                     std::wstring &log, bool replace, const std::wstring &currentDir) {
  log.clear();
  id_ = id;
  cancel_ = cancel;
  NqSocket data;
  DataForwardGuard forward{*this};
  int r = openData(data, log);
  if (r != kFtpOk) return r;
  std::string remote = wirePath(remotePath, false);
  std::string serverName;
  bool uniqueActiveWindows = false;
  int code;
  std::string text;
  if (replace || (systemType_ == kSysWindows && passive_)) {
    std::string wire = "STOR " + remote + "\r\n";
    log += widen(wire);
    if (sendLine(wire) != 0) return kFtpNoReply;
    code = getReply(&log, &text);
  } else if (systemType_ == kSysWindows) {
    // Here STOU is sent without a name, so the session first enters the target directory. The name
    // the server chose is read from the reply, and the file is renamed to the wanted one after the
    // transfer.
    uniqueActiveWindows = true;
    size_t sep = remote.find_last_of("/\\");
    if (sep != std::string::npos) chdir(widen(remote.substr(0, sep + 1)), log, false);
    log += L"STOU\r\n";
    if (sendLine("STOU\r\n") != 0) return kFtpNoReply;
    code = getReply(&log, &text);
    if (code == 125 || code == 150) {
      // The name is the last word of the first line, less a closing full stop: "150 Opening data
      // connection for T1.TMP." gives T1.TMP.
      std::string first = text.substr(0, text.find('\n'));
      size_t sp = first.find_last_of(" \t");
      serverName = sp == std::string::npos ? first : first.substr(sp + 1);
      if (!serverName.empty() && serverName.back() == '.') serverName.pop_back();
    } else {
      data.Close();
      return code == 0 ? kFtpNoReply : code;
    }
  } else {
    log += L"STOU\r\n";
    if (sendLine("STOU " + remote + "\r\n") != 0) return kFtpNoReply;
    code = getReply(&log, &text);
    std::string first = text.substr(0, text.find('\n'));
    // The stored path is taken from the first separator on: "150 FILE: /in/a.txt.1" gives
    // /in/a.txt.1. A reply without a separator leaves serverName empty, and the requested name is
    // kept.
    size_t sep = first.find_first_of("/\\");
    if (sep != std::string::npos) {
      serverName = first.substr(sep);
      if (!serverName.empty() && serverName.back() == '.') serverName.pop_back();
    }
  }
  r = beginTransfer(data, code, log);
  if (r != kFtpOk) return r;
  int64_t start = nowMs(), bytes = 0;
  int sent = sendData(data, narrow(localPath), remotePath, bytes);
  if (sent != kFtpOk) log += L"Error transferring file.  Cancelling transfer.\r\n";
  std::wstring stats = statisticsLine(L"ftp: %ld bytes sent in %#.3f Seconds %#.3f Kbytes/sec.\r\n", bytes, nowMs() - start);
  data.Close();
  // As in get, a first reply that was already 2xx is the final one; waiting for another would
  // stall.
  int final = is2xx(code) ? code : getReply(&log);
  log += stats;
  if (sent == kFtpLocalRead) log += L"Unable to open local file for reading.\r\n";
  if (sent == kFtpPeerClosed) log += L"Remote side terminated connection.\r\n";
  if (uniqueActiveWindows && !serverName.empty()) {
    // The rename comes before the return to currentDir, because the server's name may be relative
    // to the directory entered for the upload.
    int rn = rename(widen(serverName), remotePath, log);
    chdir(currentDir.empty() ? L"/" : currentDir, log, false);
    if (rn != kFtpOk) {
      size_t sep = remote.find_last_of("/\\");
      std::wstring name = widen(serverName);
      // A bare name gets the directory of the requested path, so that the caller can find the
      // file: T1.TMP for /in/a.txt becomes /in/T1.TMP.
      if (serverName[0] != '/' && serverName[0] != '\\' && sep != std::string::npos)
        name = widen(remote.substr(0, sep + 1)) + name;
      remotePath = name;
      return kFtpStoredUnique;
    }
  } else if (!replace && !serverName.empty() && widen(serverName) != remotePath) {
    remotePath = widen(serverName);
    if (is2xx(final)) return kFtpStoredUnique;
  }
  int fr = result2xx(final);
  // A failure on the sending side outweighs a good final reply, since the server may take a
  // shortened upload for a complete one.
  return fr == kFtpOk && sent != kFtpOk ? sent : fr;
}
