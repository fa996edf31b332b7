// zelterm: a small container of the character-terminal control "Norvane.TE.1".
//
// It creates the control by its programmatic identifier through the component model, gives it a
// window, sets its properties and calls its methods by name through the dispatch interface, and
// listens to its events. It connects to the host named on the command line (telnet://, ssh://,
// tcp://); without a host it plays the built-in recorded session. Headless (the default) it
// prints the final screen as text and saves it as PNG; with --window it shows the session in a
// window on the X display, where a person works in it with keyboard, mouse and clipboard.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dispatch.h"
#include "hosting.h"
#include "mode5250.h"
#include "platform/clock.h"
#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "platform/dynlib.h"
#include "platform/guid.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "platform/utf.h"
#include "te/tecontrol/control/connclient.h"
#include "te/tecontrol/control/teinterface.h"
#include "te/tecontrol/control/teprops.h"
#include "te/tecontrol/engine/session.h"
#include "tn3270.h"
#include "zelcom/ids.h"

using plat::ctl::Variant;
using zelterm::Dispatch;

namespace {

const char kUsage[] =
    "usage: zelterm [options] [telnet://host[:port] | ssh://user@host[:port] | tcp://host:port]\n"
    "       zelterm [--window] [--png FILE] [--timeout S] [--wide] [--tls] tn5250://host[:port]\n"
    "\n"
    "Without a host, plays the built-in recorded session (session.rec next to the program).\n"
    "To work on a host, use --window: headless (the default) nothing is typed to the host; it\n"
    "reports what happens (connected, closed), prints the final screen as text and saves it as\n"
    "PNG, which suits scripts and checks.\n"
    "\n"
    "  --window          show the session in a window on the X display ($DISPLAY); runs until\n"
    "                    the window is closed\n"
    "  --png FILE        the PNG of the final screen (default: zelterm.png; with --window only\n"
    "                    when given, written when the window closes)\n"
    "  --dump            with --window: print the last screen as text when the window closes\n"
    "  --rows N          screen lines (default 24)\n"
    "  --cols N          screen columns (default 80)\n"
    "  --emulation NAME  terminal emulation (default LINUX, terminal type linux), e.g. VT220,\n"
    "                    VT100, ANSI, SCOANSI, WYSE60\n"
    "  --8bit            the host uses an 8-bit character set, not UTF-8\n"
    "  --timeout SEC     headless: end after SEC seconds (default: when the host closes; 60 for\n"
    "                    the recorded session)\n"
    "  --help            this text\n"
    "\n"
    "ssh:// takes the password from the environment variable ZELTERM_PASSWORD, else asks for it\n"
    "on the terminal without echo; with neither it logs in with the user's keys (~/.ssh), and a\n"
    "password the host still wants is asked in the window (headless the login is refused). A\n"
    "host key found in ~/.ssh/known_hosts is checked; a changed key is refused. For a host not\n"
    "yet known the session asks whether to trust its key, and a yes saves the key there;\n"
    "headless with no terminal to answer on, the key is refused.\n"
    "\n"
    "Exit status: 0 a session that ran and ended, 1 the connection never opened (refused,\n"
    "unknown host, closed at once), 2 a bad command line, 3 the login was refused, 4 the host\n"
    "key was refused.\n"
    "tn3270://host[:port] runs a 3270 session in the 3270 control instead (zelterm --help\n"
    "tn3270://x lists its options).\n"
    "tcp:// goes through the telnet connection (the terminal control has no plain TCP type): the\n"
    "host sees its three option offers at the start, then the bytes as typed.\n";

// Connection types of the control's ConnectionType property.
constexpr int kTelnet = 0, kSsh = 5;
// Events of the control.
constexpr DISPID kEConnect = 1, kEDisconnect = 2;

// Exit statuses.
constexpr int kExitOk = 0, kExitNotOpened = 1, kExitUsage = 2, kExitAuth = 3, kExitHostKey = 4;

// The character cell of the screen in pixels (the control's rule: the height is the width plus
// half of it), and the smallest screen a window can be sized to.
constexpr int kCellWidth = 10, kCellHeight = kCellWidth + kCellWidth / 2;
constexpr int kMinCols = 20, kMinRows = 4;

struct Options {
  std::string url;
  bool window = false;
  bool pngAsked = false;
  std::string png = "zelterm.png";
  int rows = 24, cols = 80;
  std::string emulation = "LINUX";
  bool eightBit = false;
  bool dump = false;
  int timeoutSec = -1;
  bool wide = false, tls = false;  // the 5250 mode's display and START-TLS
};

struct Target {
  std::string scheme, user, host;
  int port = 0;
};

// A write whose failure changes nothing (a wake-up byte, the line end after a hidden input).
void ignoreResult(ssize_t) {}

[[noreturn]] void fail(const std::string &text, int code = 1) {
  std::fprintf(stderr, "zelterm: %s\n", text.c_str());
  std::exit(code);
}

bool parseInt(const std::string &text, int lo, int hi, int &out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int v = std::atoi(text.c_str());
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// scheme://[user@]host[:port]; the host is a name or an IPv4 address, or an IPv6 address in [].
std::optional<Target> parseTarget(const std::string &url, std::string &why) {
  Target t;
  size_t sep = url.find("://");
  if (sep == std::string::npos) {
    why = "not a URL: " + url;
    return std::nullopt;
  }
  t.scheme = url.substr(0, sep);
  for (char &c : t.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = url.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    t.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::string portText;
  bool bracketed = !rest.empty() && rest[0] == '[';
  if (bracketed) {
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      why = "unclosed [ in " + url;
      return std::nullopt;
    }
    t.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        why = "bad host in " + url;
        return std::nullopt;
      }
      portText = rest.substr(close + 2);
    }
  } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    t.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  } else {
    t.host = rest;
  }
  if (t.host.empty() || t.host.size() > 253) {
    why = "no host in " + url;
    return std::nullopt;
  }
  for (char c : t.host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && !(bracketed && c == ':')) {
      why = "bad host name in " + url;
      return std::nullopt;
    }
  for (char c : t.user)
    if (std::iscntrl(static_cast<unsigned char>(c)) || c == ':' || c == '/') {
      why = "bad user name in " + url;
      return std::nullopt;
    }
  if (t.scheme == "telnet") {
    t.port = 23;
  } else if (t.scheme == "ssh") {
    t.port = 22;
    if (t.user.empty()) {
      const char *u = std::getenv("USER");
      t.user = u ? u : "";
    }
    if (t.user.empty()) {
      why = "ssh needs a user name: ssh://user@host";
      return std::nullopt;
    }
  } else if (t.scheme == "tcp") {
    if (portText.empty()) {
      why = "tcp needs a port: tcp://host:port";
      return std::nullopt;
    }
  } else {
    why = "unknown scheme " + t.scheme + " (telnet, ssh or tcp)";
    return std::nullopt;
  }
  if (!portText.empty() && !parseInt(portText, 1, 65535, t.port)) {
    why = "bad port in " + url;
    return std::nullopt;
  }
  return t;
}

// The password of an SSH login: ZELTERM_PASSWORD, else asked on the terminal without echo.
// Without a terminal none: the connection logs in with the user's keys and asks in the session
// for a password the host still wants (in the window the person answers it there).
std::string sshPassword(const Target &t) {
  if (const char *env = std::getenv("ZELTERM_PASSWORD")) return env;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return {};
  std::string prompt = t.user + "@" + t.host + "'s password: ";
  if (write(fd, prompt.data(), prompt.size()) < 0) fail("ssh: cannot ask for the password");
  termios old{}, quiet{};
  bool restore = tcgetattr(fd, &old) == 0;
  quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (restore) tcsetattr(fd, TCSAFLUSH, &quiet);
  std::string pw;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r' && pw.size() < 4096) pw += c;
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  ignoreResult(write(fd, "\n", 1));
  close(fd);
  return pw;
}

// ---- the control through its dispatch interface -------------------------------------------------

// Registers a server library of the program's folder where the registry does not name it.
void registerLocalServer(const char *file, const CLSID &clsid) {
  std::string why;
  switch (zelterm::registerLibrary(file, clsid, &why)) {
    case zelterm::Registration::Failed:
      fail(why);
    case zelterm::Registration::Registered:
      std::fprintf(stderr, "zelterm: registered %s\n", zelterm::programFile(file).c_str());
      break;
    default:
      break;
  }
}

// Creates the control by its programmatic identifier, with this program's own control library
// and communications server registered.
IDispatch *createTerminalControl() {
  registerLocalServer("zelcom.so", CLSID_TConnectionManager);
  registerLocalServer("ZelTE.so", CLSID_Tecontrol);
  IDispatch *d = nullptr;
  HRESULT hr = plat::ctl::createControl(kTecontrolProgId, IID_IDispatch, reinterpret_cast<void **>(&d));
  if (hr != S_OK) fail("cannot create the terminal control \"" + std::string(kTecontrolProgId) + "\"");
  return d;
}

// The platform's component model unloads the libraries it loaded when the program ends, which
// takes the libraries' long-lived state with them before the leak checker looks; the control
// asks to stay loaded (it never answers that it can be unloaded), so the libraries it runs on
// are kept to the end.
void keepLoaded(const void *code) {
  Dl_info info{};
  if (dladdr(code, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// ---- the recorded session ------------------------------------------------------------------------

// Reads a recording through the communications server's file connection: the server plays the
// file into a data pump once, as if a host had sent it, and this client reads the pump until the
// file's end shows as silence.
std::string readRecording(const std::string &path) {
  CTConnectionManagerClient manager;
  if (!manager.HasManager()) fail("the communications server cannot be loaded");
  CTConnectionClient file(&manager, OTFILE);
  file.SetPropString(PROP_FILE_NAME, path);
  if (file.Attach() != 0) fail("the file connection cannot play " + path);
  std::string data;
  std::vector<BYTE> buf(65536);
  const plat::ipc::Event *ev = file.GetReadEvent();
  uint64_t quietSince = plat::monotonicMs();
  while (plat::monotonicMs() - quietSince < 400) {
    int got = 0;
    int r = file.Read(buf.data(), static_cast<int>(buf.size()), &got);
    if (r == PUMP_DISCONNECTED) break;
    if (got > 0) {
      data.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(got));
      quietSince = plat::monotonicMs();
      continue;
    }
    if (r == PUMP_CONNECTED || r == PUMP_BINARY) continue;
    if (ev) ev->wait(100);
  }
  if (data.empty()) fail("the recorded session " + path + " is empty or cannot be read");
  return data;
}

// The control's host road reaches hosts over the network only, so the recording gets to it
// through a one-connection host on 127.0.0.1 that this program serves: the control connects to
// it as to any telnet host, and the recorded bytes travel the control's real road (connection,
// pump, read thread, emulation). At the end the host asks for the cursor position (DSR); the
// answer shows that the control has taken in everything before it, and the host then closes,
// which ends the session.
class RecordingHost {
 public:
  explicit RecordingHost(std::string data) : data_(std::move(data)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      fail("cannot serve the recorded session on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) fail("cannot make a pipe");
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingHost() {
    ignoreResult(write(stop_[1], "x", 1));
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  bool waitReadable(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    int r = poll(p, 2, ms);
    return r > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
  void run() {
    if (!waitReadable(listener_, 30000)) return;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A telnet stream doubles the byte 255 (IAC).
    std::string out;
    for (char c : data_) {
      out += c;
      if (static_cast<unsigned char>(c) == 255) out += c;
    }
    int wanted = 1;
    for (size_t at = data_.find("\x1b[6n"); at != std::string::npos; at = data_.find("\x1b[6n", at + 1)) ++wanted;
    out += "\x1b[6n";
    size_t sent = 0;
    int answers = 0;
    std::string in;
    uint64_t deadline = plat::monotonicMs() + 20000;
    while (plat::monotonicMs() < deadline && answers < wanted) {
      pollfd p[2] = {{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, 200) < 0 && errno != EINTR) break;
      if (p[1].revents & POLLIN) break;
      if ((p[0].revents & POLLOUT) && sent < out.size()) {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        // Cursor position reports: ESC [ row ; col R (the telnet offers in between are ignored).
        for (size_t at = in.find("\x1b["); at != std::string::npos; at = in.find("\x1b[")) {
          size_t end = in.find('R', at);
          if (end == std::string::npos) break;
          ++answers;
          in.erase(0, end + 1);
        }
        if (in.size() > 4096) in.erase(0, in.size() - 16);
      }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }

  std::string data_;
  int listener_ = -1, port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// ---- the final screen ------------------------------------------------------------------------------

// The screen as text through the control's own interface: the whole screen (-1 x -1) copied
// as Unicode text (GetSelection gives only the cells' 8-bit bytes, nothing of UTF-8 text), rows
// joined by the control's copy line ending; trailing blanks are dropped.
std::vector<std::string> screenText(Dispatch &d, HWND owner, int rows) {
  Variant args[] = {Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromLong(-1),
                    Variant::fromLong(1)};
  d.call("CopySelectionWithOptions", args);
  std::u16string units;
  if (OpenClipboard(owner)) {
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      SIZE_T size = GlobalSize(h);
      if (const auto *p = static_cast<const unsigned char *>(GlobalLock(h))) {
        for (SIZE_T i = 0; i + 1 < size; i += 2) {
          char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
          if (!u) break;
          units += u;
        }
        GlobalUnlock(h);
      }
    }
    CloseClipboard();
  }
  std::string text = plat::utf16ToUtf8(units);
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : '\n';
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    line.erase(line.find_last_not_of(" \t") + 1);
    lines.push_back(line);
    line.clear();
  }
  // The text ends with a line ending: no row follows the last one.
  if (!text.empty() && lines.size() > static_cast<size_t>(rows)) lines.pop_back();
  while (lines.size() < static_cast<size_t>(rows)) lines.emplace_back();
  return lines;
}

// Headless with no terminal on standard input nobody can answer what an SSH connection asks in
// the session: an unknown host key is refused (its fingerprint goes to standard error, nothing
// is saved), and a password asked for (again after the host refused the given one, or when none
// was given) ends the session. Looked at while the session runs, at most every 100 ms.
class UnansweredQuestions {
 public:
  UnansweredQuestions(Dispatch &d, HWND owner, int rows, std::string host, bool passwordGiven)
      : d_(d), owner_(owner), rows_(rows), host_(std::move(host)), passwordGiven_(passwordGiven) {}
  // Whether the session ended at a password question.
  bool passwordAsked() const { return passwordAsked_; }
  // True once the session must end here.
  bool check() {
    uint64_t now = plat::monotonicMs();
    if (now < next_) return false;
    next_ = now + 100;
    std::vector<std::string> lines = screenText(d_, owner_, rows_);
    if (!keyRefused_) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Do you trust the host key:") == std::string::npos) continue;
        std::string fp = i + 1 < lines.size() ? lines[i + 1] : std::string();
        fp.erase(0, fp.find_first_not_of(" \t"));
        std::fprintf(stderr,
                     "zelterm: the host key of %s is not known (%s); refused, nothing saved. Add the key to "
                     "~/.ssh/known_hosts to connect.\n",
                     host_.c_str(), fp.c_str());
        Variant no[] = {Variant::fromText("no\r")};
        d_.call("Xmit", no);
        keyRefused_ = true;
        return false;
      }
    }
    // The last line with text is where the connection asks.
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string &l) { return !l.empty(); });
    if (last == lines.rend()) return false;
    std::string tail = *last;
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail.size() >= 9 && tail.compare(tail.size() - 9, 9, "password:") == 0) {
      std::fprintf(stderr, "zelterm: ssh: the host asks for a password %s; nobody can answer here\n",
                   passwordGiven_ ? "again (the given one was refused)" : "(none was given: set ZELTERM_PASSWORD)");
      passwordAsked_ = true;
      return true;
    }
    return false;
  }

 private:
  Dispatch &d_;
  HWND owner_;
  int rows_;
  std::string host_;
  bool passwordGiven_;
  uint64_t next_ = 0;
  bool keyRefused_ = false, passwordAsked_ = false;
};

// The control's Emulation property takes an index into its own list of emulations, not the
// engine's emulation number: the name is looked up in that list.
int emulationIndex(const std::string &name) {
  std::string known;
  for (int i = 0; i < 31; ++i) {
    int number = TeProperties::EmulationForIndex(i);
    if (number <= 0 || number >= 36 || !TEEmulationNames[number] || !*TEEmulationNames[number]) continue;
    if (strcasecmp(TEEmulationNames[number], name.c_str()) == 0) return i;
    if (known.find(std::string(" ") + TEEmulationNames[number] + " ") == std::string::npos)
      known += std::string(" ") + TEEmulationNames[number] + " ";
  }
  std::string list;
  for (char c : known)
    if (c != ' ' || (list.size() && list.back() != ' ')) list += c;
  fail("unknown emulation " + name + "; known: " + list, kExitUsage);
}

// The keyboard scheme of keyboard.dat (next to the control) for an emulation: the DEC VT families
// and LINUX get the keys their terminfo entries name; every family gets Alt as ESC.
const char *keyboardScheme(const std::string &emulation) {
  std::string e;
  for (char c : emulation) e += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (e == "LINUX" || e.rfind("VT", 0) == 0) return "zelterm-linux";
  return "zelterm";
}

// Why a session that never opened ended, from what the connection wrote on the screen (the SSH
// connection reports its refusals there): the exit status and a line for the user.
int failureKind(const std::vector<std::string> &screen, std::string &report) {
  int kind = kExitNotOpened;
  for (const std::string &line : screen) {
    if (line.empty()) continue;
    bool auth = line.find("authentication methods rejected") != std::string::npos ||
                line.find("Unable to authenticate") != std::string::npos;
    bool key = line.find("host key of") != std::string::npos || line.find("key of another type") != std::string::npos ||
               line.find("host key could not be checked") != std::string::npos;
    if (auth) kind = kExitAuth;
    if (key && kind != kExitAuth) kind = kExitHostKey;
    if (auth || key || report.empty()) report = line;
  }
  // The question about an unknown host's key, left unanswered or answered no, ends the screen:
  // its last line with text (the report is the first one, the question's opening).
  auto last = std::find_if(screen.rbegin(), screen.rend(), [](const std::string &l) { return !l.empty(); });
  if (kind == kExitNotOpened && last != screen.rend() && last->find("(Yes/No)") != std::string::npos)
    kind = kExitHostKey;
  size_t start = report.find_first_not_of(" \t");
  report = start == std::string::npos ? std::string() : report.substr(start);
  return kind;
}

// Why a TCP-family connect failed, from the connection's last error (the socket error numbers
// and the TCP connection's own), for the line that reports it; empty when there is none to give.
std::string connectFailureText(long lastError) {
  switch (lastError) {
    case 614:
    case 11001: return "host not found";
    case 615: return "unknown service";
    case 10061: return "connection refused";
    case 10060: return "connection timed out";
    case 10065: return "no route to host";
    case 10051: return "network is unreachable";
    case 10050: return "network is down";
    case 630:
    case 631:
    case 637: return "the proxy did not answer as a SOCKS proxy";
    case 632:
    case 636: return "the proxy refused the connection";
    case 633:
    case 635: return "the proxy refused the authentication method";
    case 634: return "the proxy refused the user name or password";
    default: return {};
  }
}

Options parseOptions(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value", kExitUsage);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--png") {
      o.png = value();
      o.pngAsked = true;
    } else if (a == "--rows") {
      if (!parseInt(value(), 2, TE_MAX_ROWS, o.rows)) fail("--rows takes 2 to " + std::to_string(TE_MAX_ROWS), 2);
    } else if (a == "--cols") {
      if (!parseInt(value(), 10, TE_MAX_COLS, o.cols)) fail("--cols takes 10 to " + std::to_string(TE_MAX_COLS), 2);
    } else if (a == "--emulation") {
      o.emulation = value();
    } else if (a == "--8bit") {
      o.eightBit = true;
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a == "--wide") {
      o.wide = true;
    } else if (a == "--tls") {
      o.tls = true;
    } else if (a == "--timeout") {
      if (!parseInt(value(), 0, 86400, o.timeoutSec)) fail("--timeout takes seconds", 2);
    } else if (!a.empty() && a[0] == '-') {
      fail("unknown option " + a + " (see --help)", 2);
    } else if (o.url.empty()) {
      o.url = a;
    } else {
      fail("one host only (see --help)", 2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  if (zelterm3270::Wanted(argc, argv)) return zelterm3270::Run(argc, argv);
  Options opt = parseOptions(argc, argv);
  if (opt.url.rfind("tn5250://", 0) == 0)
    return runTn5250({opt.url, opt.window, opt.png, opt.timeoutSec, opt.wide, opt.tls});
  std::optional<Target> target;
  if (!opt.url.empty()) {
    std::string why;
    target = parseTarget(opt.url, why);
    if (!target) fail(why, kExitUsage);
  }
  const int emulation = emulationIndex(opt.emulation);
  // Asked before any window opens; the program's own copy is wiped once the control has it.
  std::string password = target && target->scheme == "ssh" ? sshPassword(*target) : std::string();
  const bool passwordGiven = !password.empty();
  if (opt.window) {
    std::string error;
    if (!plat::x11::enable(nullptr, &error)) fail("--window: " + error, kExitNotOpened);
  }
  CoInitialize(nullptr);

  registerLocalServer("zelcom.so", CLSID_TConnectionManager);
  std::unique_ptr<RecordingHost> recording;
  if (!target) {
    std::string path = plat::programDir() + "/session.rec";
    recording = std::make_unique<RecordingHost>(readRecording(path));
  }

  IDispatch *disp = createTerminalControl();
  keepLoaded(*reinterpret_cast<void **>(disp));
  auto *control = dynamic_cast<plat::ctl::Control *>(disp);
  if (!control) fail("the created object is not a hosted control");
  Dispatch d(disp, [](const std::string &name) { fail("the control has no member " + name); });
  zelterm::EventSink events;
  DWORD cookie = 0;
  control->Advise(&events, &cookie);

  // The screen follows the window (VextendSize): a fixed cell of kCellWidth pixels and one and a
  // half times that in height, and as many rows and columns as the window holds. The first
  // window is exactly the asked rows and columns of cells.
  const int width = opt.cols * kCellWidth, height = opt.rows * kCellHeight;
  zelterm::Frame frame;
  zelterm::NoContainer none;
  std::string title = "zelterm - " + (target ? target->host : std::string("recorded session"));
  if (opt.window) {
    if (!frame.create(title, width, height)) fail("cannot make the window");
    control->setContainer(&frame);
    frame.setControl(control);
  } else {
    control->setContainer(&none);
  }
  if (!control->createControlWindow(0, 0, width, height)) fail("the control cannot make its window");
  if (opt.window) SetFocus(control->hwnd());
  // Headless nobody looks at the pixels until the picture is made: the hidden control keeps
  // its screen's cells up to date and draws nothing until then.
  if (!opt.window) ShowWindow(control->hwnd(), SW_HIDE);

  d.put("Emulation", Variant::fromLong(emulation));
  d.put("VextendSize", Variant::fromLong(kCellWidth));
  // The control takes the fixed cell at its next size; its window already has the final size.
  SendMessage(control->hwnd(), WM_SIZE, SIZE_RESTORED,
              static_cast<LPARAM>(MAKELONG(static_cast<WORD>(width), static_cast<WORD>(height))));
  d.put("NumLines", Variant::fromLong(opt.rows));
  d.put("NumColumns", Variant::fromLong(opt.cols));
  if (opt.window) {
    // The window manager sizes the window in whole cells, never below a small screen; a size
    // change re-fits the rows and columns and the connection tells the host (NAWS, SSH window
    // change).
    plat::x11::SizeHints hints;
    hints.stepWidth = kCellWidth;
    hints.stepHeight = kCellHeight;
    hints.minWidth = kMinCols * kCellWidth;
    hints.minHeight = kMinRows * kCellHeight;
    plat::x11::setSizeHints(frame.hwnd(), hints);
  }
  // UTF-8, as current hosts send and expect it; an 8-bit host gets the emulation's own sets.
  d.put("MBMode", Variant::fromLong(opt.eightBit ? 0 : 1));
  // Light grey on black (palette entries 7 and 0, given 1-based): the colours that SGR 39 and
  // 49 bring back, so programs that reset them leave no patches of another colour.
  {
    Variant fg[] = {Variant::fromLong(0), Variant::fromLong(8)};
    d.call("SetFGColor", fg);
    Variant bg[] = {Variant::fromLong(0), Variant::fromLong(1)};
    d.call("SetBGColor", bg);
    d.call("Cls");  // the blank screen in those colours, the cursor at home
  }
  // Alt sends ESC and the key; the keyboard scheme binds it and the keys the host's terminfo
  // entry names beyond the emulation's built-in table.
  d.put("UseAlt", Variant::fromBool(true));
  {
    Variant args[] = {Variant::fromText(""), Variant::fromText(keyboardScheme(opt.emulation))};
    if (d.call("LoadKeyboard", args).asLong() != 0)
      std::fprintf(stderr, "zelterm: keyboard.dat is missing next to the control; Alt and some keys send nothing\n");
  }
  if (!target) {
    d.put("ConnectionType", Variant::fromLong(kTelnet));
    d.put("Node", Variant::fromText("127.0.0.1"));
    d.put("NetPort", Variant::fromLong(recording->port()));
  } else if (target->scheme == "ssh") {
    d.put("ConnectionType", Variant::fromLong(kSsh));
    d.put("Node", Variant::fromText(target->host));
    d.put("NetPort", Variant::fromLong(target->port));
    d.put("UserName", Variant::fromText(target->user));
    d.put("Password", Variant::fromText(password));
    std::fill(password.begin(), password.end(), '\0');
    if (!opt.window && opt.timeoutSec > 0) {
      // No single step of the key exchange or the login may outlast the session itself.
      Variant args[] = {Variant::fromLong(112), Variant::fromLong(opt.timeoutSec)};
      d.call("SetPropInt", args);
    }
  } else {
    // tcp:// goes through the telnet connection too (the control has no plain TCP connection
    // type): the host gets the connection's option offers at the start, then the bytes as they
    // are (the byte 255 doubled); whatever it sends reaches the screen unchanged.
    d.put("ConnectionType", Variant::fromLong(kTelnet));
    d.put("Node", Variant::fromText(target->host));
    d.put("NetPort", Variant::fromLong(target->port));
  }
  const std::string where = target ? opt.url : std::string("the recording");
  if (d.call("Connect").asLong() != 0) fail("cannot connect to " + where, kExitNotOpened);

  zelterm::keepLoaded({"ZelTE.so", "zelcom.so"});
  int rc = 0;
  // What happens to the connection, as it happens: standard error, and in a window its title.
  auto setTitle = [&](const std::string &text) {
    if (opt.window && frame.hwnd()) SetWindowText(frame.hwnd(), text.c_str());
  };
  int outcome = -1;  // the exit status once the session has ended
  bool passwordUnanswered = false;  // headless, the session ended at a password question
  // hostEnded: the connection ended; else the session is ended here (--timeout, window closed).
  auto sessionEnded = [&](bool hostEnded) {
    if (outcome >= 0) return;
    int rows = d.get("NumLines").asLong();
    const std::vector<std::string> screen = screenText(d, control->hwnd(), rows > 0 ? rows : opt.rows);
    // The connected notice of a host that closes at once can go with the disconnect: a telnet
    // or TCP session whose connection reports no error, or whose host sent something, was
    // opened and then closed by the host (SSH writes its own refusals on the screen).
    bool sentSomething = std::any_of(screen.begin(), screen.end(), [](const std::string &l) { return !l.empty(); });
    const long lastError = d.get("LastError").asLong();
    const bool ssh = target && target->scheme == "ssh";
    const bool opened = events.count(kEConnect) > 0 || (target && !ssh && (lastError == 0 || sentSomething));
    // The SSH connection reports itself connected before its connect, the host key and the
    // login are checked: a refusal it wrote on the screen decides, and so does its last error
    // when the host ended the session (971 the connect failed, 1 after a fatal message such as
    // a connection lost during the login); a session that ran ends with 0.
    std::string report;
    int kind = failureKind(screen, report);
    if (passwordUnanswered && kind == kExitNotOpened) kind = kExitAuth;
    const bool sshFailed = ssh && (kind != kExitNotOpened || (hostEnded && lastError != 0));
    if (opened && !sshFailed) {
      outcome = kExitOk;
      if (!hostEnded) return;
      if (events.count(kEConnect) == 0) std::fprintf(stderr, "zelterm: connected to %s\n", where.c_str());
      if (target) std::fprintf(stderr, "zelterm: %s closed the connection\n", target->host.c_str());
      setTitle(title + " (closed)");
      return;
    }
    if (!hostEnded && kind == kExitNotOpened) return;  // still waiting: nothing went wrong yet
    outcome = kind;
    std::string line = outcome == kExitAuth      ? "login refused by " + where
                       : outcome == kExitHostKey ? "host key of " + where + " refused"
                                                 : "cannot connect to " + where;
    if (report.empty() && !ssh) report = connectFailureText(lastError);
    if (!report.empty()) line += ": " + report;
    std::fprintf(stderr, "zelterm: %s\n", line.c_str());
    setTitle(title + " - " + line);
    if (opt.window) {
      // Shown on the screen too, where the person who opened the window looks.
      Variant args[] = {Variant::fromText("\r\nzelterm: " + line + "\r\n")};
      d.call("Display", args);
    }
  };
  events.on[kEConnect] = [&] {
    if (target) std::fprintf(stderr, "zelterm: connected to %s\n", where.c_str());
  };
  events.on[kEDisconnect] = [&] { sessionEnded(true); };
  // The session's screen: as text on standard output, as a picture in the PNG file.
  auto showPicture = [&] {
    // The picture is painted from the screen's cells, not left as the incremental drawing made
    // it (which can leave a stray glyph right after a screen clear).
    if (!opt.window) ShowWindow(control->hwnd(), SW_SHOW);
    InvalidateRect(control->hwnd(), nullptr, FALSE);
    UpdateWindow(control->hwnd());
    auto surface = plat::windowSurface(control->hwnd());
    if (!surface || !plat::writePng(*surface->pixmap(), opt.png)) {
      std::fprintf(stderr, "zelterm: cannot write %s\n", opt.png.c_str());
      rc = 1;
    } else {
      std::fprintf(stderr, "zelterm: screen saved as %s\n", opt.png.c_str());
    }
  };
  auto showResult = [&](bool png) {
    int rows = d.get("NumLines").asLong();
    if (rows <= 0) rows = opt.rows;
    for (const std::string &line : screenText(d, control->hwnd(), rows)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (png) showPicture();
  };
  if (opt.window) {
    // In a window the screen is printed and the picture saved only when asked for.
    frame.onClose = [&] {
      events.on[kEDisconnect] = nullptr;  // closing the window ends the session: not the host's doing
      if (opt.dump)
        showResult(opt.pngAsked);
      else if (opt.pngAsked)
        showPicture();
    };
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  } else {
    int timeoutSec = opt.timeoutSec >= 0 ? opt.timeoutSec : (target ? -1 : 60);
    std::optional<UnansweredQuestions> questions;
    if (target && target->scheme == "ssh" && !isatty(STDIN_FILENO))
      questions.emplace(d, control->hwnd(), opt.rows, target->host, passwordGiven);
    auto end = plat::runLoopUntil(
        [&] { return events.count(kEDisconnect) > 0 || (questions && questions->check()); },
        timeoutSec < 0 ? -1 : timeoutSec * 1000);
    if (end == plat::LoopEnd::Deadline && !target) {
      std::fprintf(stderr, "zelterm: the recorded session did not end in time\n");
      rc = 1;
    }
    passwordUnanswered = questions && questions->passwordAsked();
    sessionEnded(end != plat::LoopEnd::Deadline);
    showResult(true);
    events.on[kEDisconnect] = nullptr;
    if (d.get("IsConnected").asBool()) d.call("Disconnect");
  }
  // A session that never opened is a failure whatever else went right; a picture that could not
  // be written is one too.
  if (outcome > 0) rc = outcome;
  else if (outcome < 0 && events.count(kEConnect) == 0 && target)
    rc = kExitNotOpened;
  control->Unadvise(cookie);
  disp->Release();
  recording.reset();
  if (opt.window) plat::x11::disable();
  return rc;
}
