// Sessions that end badly, run headless as a script would run zelterm: the host closes (FIN),
// resets (RST), is killed in the middle of its output, half-closes after a backlog full of
// queries, stays silent, sends one byte a second, or the port is refused; over the TCP scheme,
// telnet (a misbehaving raw host and inetutils telnetd) and SSH (openssh-server, and hosts that
// never finish the SSH handshake). Each run must end within its time-out plus a second (plus
// what starting and ending the program costs here, measured by a refused connect) and show on
// its final screen what the host sent up to the cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/command_output.h"
#include "support/hostile_payloads.h"
#include "support/loopback.h"
#include "support/sshd_peer.h"
#include "support/wait.h"
#include "zelterm_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch(const std::string &what) {
  static int n = 0;
  fs::path p = fs::temp_directory_path() / ("zelterm-fault-" + std::to_string(getpid()) + "-" + what + "-" +
                                            std::to_string(n++));
  fs::create_directories(p);
  return p;
}

std::string fileText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fault host (tests/peers/fault_host.py) as a child process, stopped by its pid.
class FaultHost {
 public:
  FaultHost(const std::string &mode, int port, std::vector<std::string> extra = {}) : dir_(scratch("host")) {
    std::string script = std::string(ZEL_SOURCE_DIR) + "/tests/peers/fault_host.py";
    std::string portText = std::to_string(port);
    std::string out = (dir_ / "out").string();
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      std::vector<char *> argv{const_cast<char *>("python3"), script.data(), const_cast<char *>(mode.c_str()),
                               portText.data()};
      for (auto &e : extra) argv.push_back(e.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
  }
  ~FaultHost() {
    kill9();
    fs::remove_all(dir_);
  }
  // Waits (at most a minute: a sanitizer build of zelterm starts slowly on a loaded machine)
  // for a line the host prints.
  bool said(const std::string &word) const {
    return pid_ > 0 &&
           zeltest::waitUntil([&] { return fileText(dir_ / "out").find(word) != std::string::npos; }, 60000);
  }
  void kill9() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const fs::path &dir() const { return dir_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// The loopback sshd whose sessions all run one command: cat of the file stream(), written by the
// test before it connects.
// The host's command prints the stream with the echo of its terminal off: the answers that
// zelterm sends to the stream's queries would otherwise come back as text whenever they reach the
// host before the command has ended (on a loaded machine they do), and the screen would not be
// the stream's.
class SshHost : public SshdPeer {
 public:
  SshHost()
      : SshdPeer("fault-sshd", [](const fs::path &dir) {
          std::ofstream(dir / "sshd_config", std::ios::app)
              << "ForceCommand stty -echo 2>/dev/null; exec /bin/cat " << (dir / "stream").string() << "\n";
          std::ofstream(dir / "stream") << "";
          fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }) {}
  fs::path stream() const { return dir() / "stream"; }
  void setStream(const std::string &bytes) const {
    std::ofstream(stream(), std::ios::binary) << bytes;
    fs::permissions(stream(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  }
};

bool isRoot() { return geteuid() == 0; }
bool haveSshd() { return access("/usr/sbin/sshd", X_OK) == 0 && isRoot(); }
bool haveTelnetd() { return access("/usr/sbin/telnetd", X_OK) == 0 && access("/usr/bin/socat", X_OK) == 0 && isRoot(); }

// Numbered lines ending in a line without a line end; the host's whole stream is on the screen
// when its last 24 lines are.
std::string numberedLines(int n, const std::string &tag) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    out += "line " + std::to_string(i) + " of " + tag;
    if (i < n) out += "\r\n";
  }
  return out;
}
std::vector<std::string> lastRows(const std::string &stream, size_t rows) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = stream.find("\r\n", at);
    lines.push_back(stream.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  if (lines.size() > rows) lines.erase(lines.begin(), lines.end() - static_cast<long>(rows));
  return lines;
}
// A backlog that keeps the engine busy (huge counts and the queries DSR, DA, DA2 and DECID
// among them) and then draws a known screen: when the session ends before the backlog is
// worked through, the last lines are missing.
std::string backlog(const std::string &tag) {
  // Any backlog still being worked through when the host goes shows the fault; a small one keeps
  // the sanitizer builds quick.
  return hostile::largeArguments(32 * 1024) + "\x1b[r\x1b[H\x1b[2J" + numberedLines(24, tag);
}

// The screen rows in zelterm's output: contains `rows` in this order.
bool showsRows(const std::string &out, const std::vector<std::string> &rows) {
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  for (size_t i = 0; i + rows.size() <= lines.size(); ++i)
    if (std::equal(rows.begin(), rows.end(), lines.begin() + static_cast<long>(i))) return true;
  return false;
}
bool blankScreen(const std::string &out) { return out.find_first_not_of(" \n") == std::string::npos; }

struct Timed {
  ZeltermRun run;
  double seconds = 0;
};
Timed runZelterm(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                 const std::function<void()> &whileRunning = {}) {
  auto start = Clock::now();
  Zelterm z(std::move(args), std::move(env));
  if (whileRunning) whileRunning();
  Timed t;
  t.run = z.wait(400000);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return t;
}

// What starting and ending zelterm costs on this machine (a connect that is refused at once),
// doubled: a sanitizer build on a loaded machine ends a session that has begun (libssh, the
// pumps, the threads) more slowly than one that never connected.
double measuredOverhead(const std::string &scheme) {
  std::string url = scheme + "://" + (scheme == "ssh" ? "peeruser@" : "") + "127.0.0.1:" +
                    std::to_string(loopback::unusedPort());
  Timed t = runZelterm({url, "--timeout", "30"}, {{"ZELTERM_PASSWORD", "x"}});
  return 2 * t.seconds;
}
// The same, measured once per scheme.
double overheadSeconds(const std::string &scheme) {
  static std::map<std::string, double> cache;
  auto it = cache.find(scheme);
  if (it != cache.end()) return it->second;
  return cache[scheme] = measuredOverhead(scheme);
}

// A run allowed `allowed` seconds (its time-out and a second) took `took`, and may take what
// starting and ending the program costs besides. A run past that bound is held against the cost
// measured again at once, under the load the machine has now (the first sample may have been
// taken in a quiet moment): only a time-out not kept fails, as the SSH connect's fixed 30 s did.
void expectTimeOutKept(const std::string &scheme, double took, double allowed) {
  const double first = overheadSeconds(scheme);
  if (took <= allowed + first) return;
  const double now = measuredOverhead(scheme);
  EXPECT_LE(took, allowed + std::max(first, now))
      << "the time-out was not kept (start and end cost " << first << " s at first, " << now << " s now)";
}

class RawHostFaults : public ::testing::TestWithParam<std::string> {};

TEST_P(RawHostFaults, EndInTimeAndShowWhatTheHostSentUpToTheCut) {
  const std::string scheme = GetParam();
  overheadSeconds(scheme);  // measured before the hosts start
  auto url = [&](int port) { return scheme + "://127.0.0.1:" + std::to_string(port); };
  fs::path dir = scratch("data");
  auto dataFile = [&](const std::string &name, const std::string &bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };

  {
    SCOPED_TRACE("refused");
    loopback::HeldPort held;  // (bound and not listening: a connection to it is refused)
    Timed t = runZelterm({url(held.port()), "--timeout", "30"});
    EXPECT_NE(t.run.exitCode, -1);
    EXPECT_TRUE(blankScreen(t.run.out)) << t.run.out;
  }
  for (const char *mode : {"fin", "rst", "kill"}) {
    SCOPED_TRACE(mode);
    // The reset comes once the host has its answer to the query at the end of the stream.
    const std::string stream = numberedLines(40, mode);
    int port = loopback::unusedPort();
    FaultHost host(mode, port, {dataFile(mode, stream + (std::string(mode) == "rst" ? "\x1b[6n" : ""))});
    ASSERT_TRUE(host.said("READY"));
    Timed t = runZelterm({url(port), "--timeout", "300"}, {}, [&] {
      if (std::string(mode) != "kill") return;
      if (host.said("SENT"))
        host.kill9();
      else
        ADD_FAILURE() << "the host never finished sending";
    });
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    EXPECT_LT(t.seconds, 300) << "the session did not end with the connection";
    EXPECT_TRUE(showsRows(t.run.out, lastRows(stream, 24))) << t.run.out << t.run.err;
  }
  {
    SCOPED_TRACE("half-close after a backlog with queries");
    int port = loopback::unusedPort();
    FaultHost host("backlog", port, {dataFile("backlog", backlog("the backlog"))});
    ASSERT_TRUE(host.said("READY"));
    Timed t = runZelterm({url(port), "--timeout", "300"});
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    EXPECT_TRUE(showsRows(t.run.out, lastRows(numberedLines(24, "the backlog"), 24))) << t.run.out << t.run.err;
  }
  for (const char *mode : {"silent", "slow"}) {
    SCOPED_TRACE(mode);
    const std::string stream = "one byte a second";
    int port = loopback::unusedPort();
    FaultHost host(mode, port, {dataFile(mode, stream)});
    ASSERT_TRUE(host.said("READY"));
    Timed t = runZelterm({url(port), "--timeout", "3"});
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    expectTimeOutKept(scheme, t.seconds, 3 + 1);
    if (std::string(mode) == "silent") {
      EXPECT_TRUE(blankScreen(t.run.out)) << t.run.out;
    } else {
      // What came in the seconds before the time-out, on the row where the cursor stood.
      std::stringstream ss(t.run.out);
      std::string shown;
      for (std::string l; std::getline(ss, l) && shown.empty();)
        if (!l.empty() && l.rfind("zelterm:", 0) != 0) shown = l;
      EXPECT_TRUE(!shown.empty() && stream.rfind(shown, 0) == 0) << t.run.out;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RawHostFaults, ::testing::Values("tcp", "telnet"));

// The host program under telnetd: it prints the stream, then asks for the cursor position
// (ESC [ 6 n) and ends once the client's answers to that and to every position query of the
// stream have come back (at most 60 s). inetutils telnetd drops pty output still unread when its
// program exits; the last answer shows that the client has read everything the program wrote.
constexpr const char *kTelnetdHost = R"(import os, select, sys, time, tty
tty.setraw(0)
data = open(sys.argv[1], 'rb').read() + b'\x1b[6n'
while data:
    data = data[os.write(1, data):]
wanted = open(sys.argv[1], 'rb').read().count(b'\x1b[6n') + 1
end = time.monotonic() + 60
while wanted > 0 and time.monotonic() < end:
    if not select.select([0], [], [], max(0.0, end - time.monotonic()))[0]:
        break
    got = os.read(0, 4096)
    if not got:
        break
    wanted -= got.count(b'R')  # only position reports end in R
)";

// inetutils telnetd running a host program that ends after its output.
TEST(TelnetdFaults, TheHostProgramsLastOutputIsOnTheScreenAfterItEnds) {
  if (!haveTelnetd()) GTEST_SKIP() << "needs root, inetutils-telnetd and socat";
  fs::path dir = scratch("telnetd");
  std::ofstream(dir / "host.py") << kTelnetdHost;
  for (const auto &[name, stream, screen] :
       {std::tuple<std::string, std::string, std::string>{"fin", numberedLines(40, "telnetd"), numberedLines(40, "telnetd")},
        {"backlog", backlog("telnetd backlog"), numberedLines(24, "telnetd backlog")}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir / "stream", std::ios::binary) << stream;
    std::ofstream(dir / "host.sh") << "#!/bin/sh\nexec python3 " << (dir / "host.py").string() << " "
                                   << (dir / "stream").string() << "\n";
    fs::permissions(dir / "host.sh", fs::perms::owner_all);
    int port = loopback::unusedPort();
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    std::string exec = "EXEC:/usr/sbin/telnetd -h -E " + (dir / "host.sh").string() + ",nofork";
    pid_t socat = fork();
    if (socat == 0) {
      setpgid(0, 0);
      execl("/usr/bin/socat", "socat", listen.c_str(), exec.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(loopback::waitAccepting(port));
    Timed t = runZelterm({"telnet://127.0.0.1:" + std::to_string(port), "--timeout", "300"});
    kill(-socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    EXPECT_LT(t.seconds, 300) << "the session did not end with the host program";
    EXPECT_TRUE(showsRows(t.run.out, lastRows(screen, 24))) << t.run.out << t.run.err;
  }
  fs::remove_all(dir);
}

class SshFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveSshd()) GTEST_SKIP() << "needs root and openssh-server";
    home_ = scratch("home");
    fs::create_directories(home_ / ".ssh");
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }
  std::map<std::string, std::string> env(const std::string &password = "Peer-Pass-123") const {
    return {{"HOME", home_.string()}, {"ZELTERM_PASSWORD", password}};
  }
  static std::string url(int port) { return "ssh://peeruser@127.0.0.1:" + std::to_string(port); }
  fs::path home_;
};

TEST_F(SshFaults, TheHostsLastOutputIsOnTheScreenWhenItsCommandEnds) {
  SshHost host;
  ASSERT_TRUE(host.ready());
  std::ofstream(home_ / ".ssh" / "known_hosts") << host.knownHost();
  for (const auto &[name, stream, screen] :
       {std::tuple<std::string, std::string, std::string>{"fin", numberedLines(40, "ssh"), numberedLines(40, "ssh")},
        {"backlog", backlog("ssh backlog"), numberedLines(24, "ssh backlog")}}) {
    SCOPED_TRACE(name);
    host.setStream(stream);
    Timed t = runZelterm({url(host.port()), "--timeout", "300"}, env());
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    EXPECT_LT(t.seconds, 300) << "the session did not end with the host's command";
    EXPECT_TRUE(showsRows(t.run.out, lastRows(screen, 24))) << t.run.out << t.run.err;
  }
}

TEST_F(SshFaults, EveryPhaseEndsAtTheTimeOut) {
  overheadSeconds("ssh");  // measured before the hosts start
  fs::path dir = scratch("ssh-data");
  std::ofstream(dir / "banner") << "SSH-2.0-OpenSSH_9.2\r\n";
  for (const char *mode : {"silent", "slow"}) {
    SCOPED_TRACE(mode);
    int port = loopback::unusedPort();
    FaultHost host(mode, port, {(dir / "banner").string()});
    ASSERT_TRUE(host.said("READY"));
    Timed t = runZelterm({url(port), "--timeout", "3"}, env());
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    expectTimeOutKept("ssh", t.seconds, 3 + 1);
  }
  fs::remove_all(dir);
}

TEST_F(SshFaults, AConnectionCutAfterTheKeyExchangeIsReportedAsLost) {
  SshHost host;
  ASSERT_TRUE(host.ready());
  // The server's banner, key exchange and new keys fit in the first 1,500 bytes; the answer to
  // the login never arrives.
  int port = loopback::unusedPort();
  std::ofstream(home_ / ".ssh" / "known_hosts") << host.knownHost(port);
  FaultHost cut("cut", port, {std::to_string(host.port()), "1500"});
  ASSERT_TRUE(cut.said("READY"));
  Timed t = runZelterm({url(port), "--timeout", "30"}, env());
  EXPECT_NE(t.run.exitCode, -1) << t.run.err;
  EXPECT_LT(t.seconds, 30);
  EXPECT_EQ(t.run.out.find("All authentication methods rejected."), std::string::npos) << t.run.out;
  EXPECT_NE(t.run.out.find("was lost"), std::string::npos) << t.run.out;
}

TEST_F(SshFaults, HeadlessWithoutATerminalAnUnknownHostKeyIsRefusedAndNothingSaved) {
  SshHost host;
  ASSERT_TRUE(host.ready());
  Timed t = runZelterm({url(host.port()), "--timeout", "60"}, env());
  EXPECT_NE(t.run.exitCode, -1) << t.run.err;
  EXPECT_LT(t.seconds, 30) << "the question waited for an answer nobody can give";
  EXPECT_NE(t.run.err.find("SHA256:"), std::string::npos) << t.run.err;
  // A refused key is the host key's failure (status 4), not a session the host closed.
  EXPECT_EQ(t.run.exitCode, 4) << t.run.err;
  EXPECT_NE(t.run.err.find("zelterm: host key of " + url(host.port()) + " refused"), std::string::npos) << t.run.err;
  EXPECT_EQ(t.run.err.find("closed the connection"), std::string::npos) << t.run.err;
  EXPECT_FALSE(fs::exists(home_ / ".ssh" / "known_hosts")) << fileText(home_ / ".ssh" / "known_hosts");
}

TEST_F(SshFaults, HeadlessWithoutATerminalARefusedPasswordEndsTheSession) {
  SshHost host;
  ASSERT_TRUE(host.ready());
  std::ofstream(home_ / ".ssh" / "known_hosts") << host.knownHost();
  Timed t = runZelterm({url(host.port()), "--timeout", "90"}, env("not-the-password"));
  EXPECT_NE(t.run.exitCode, -1) << t.run.err;
  EXPECT_LT(t.seconds, 60) << "the password was asked again and waited for an answer";
  EXPECT_NE(t.run.err.find("password"), std::string::npos) << t.run.err;
}

// The screen rows of the numbered lines of `tag` (numberedLines): at least `least` of them, and
// each the line after the one above it; a line cut short may follow the last.
testing::AssertionResult showsConsecutiveLines(const std::string &out, const std::string &tag, int least) {
  std::stringstream ss(out);
  const std::string suffix = " of " + tag;
  int count = 0, last = 0;
  for (std::string l; std::getline(ss, l);) {
    if (l.rfind("line ", 0) != 0 || l.size() <= suffix.size() || l.compare(l.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const int n = std::atoi(l.c_str() + 5);
    if (count > 0 && n != last + 1) return testing::AssertionFailure() << "line " << n << " after line " << last;
    last = n;
    ++count;
  }
  if (count < least) return testing::AssertionFailure() << count << " numbered lines on the screen";
  return testing::AssertionSuccess();
}

// A connection that resets, or stalls with both ends still open, in the middle of the host's
// output: the session ends with the reset, or at its time-out for the stall, and the screen
// keeps what came before the cut.
TEST_F(SshFaults, APeerThatResetsOrStallsMidOutputEndsInTime) {
  overheadSeconds("ssh");  // measured before the hosts start
  SshHost host;
  ASSERT_TRUE(host.ready());
  // About 70 KB of output; the cut comes after 30,000 bytes, well past the login.
  host.setStream(numberedLines(4000, "cut"));
  struct Case {
    const char *mode;
    int timeout;
    double bound;  // seconds the run may take
    bool keptTimeOut;  // the bound is the time-out kept, starting and ending besides
  } cases[] = {{"cutrst", 120, 60, false},
               // Long enough for a login on a loaded machine to reach the cut before it.
               {"cutstall", 20, 20 + 1, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mode);
    int port = loopback::unusedPort();
    std::ofstream(home_ / ".ssh" / "known_hosts") << host.knownHost(port);
    FaultHost cut(k.mode, port, {std::to_string(host.port()), "30000"});
    ASSERT_TRUE(cut.said("READY"));
    Timed t = runZelterm({url(port), "--timeout", std::to_string(k.timeout)}, env());
    EXPECT_NE(t.run.exitCode, -1) << t.run.err;
    if (k.keptTimeOut)
      expectTimeOutKept("ssh", t.seconds, k.bound);
    else
      EXPECT_LE(t.seconds, k.bound) << t.run.err;
    EXPECT_TRUE(showsConsecutiveLines(t.run.out, "cut", 20)) << t.run.out << t.run.err;
  }
}

// sshd killed (SIGKILL, every process of it) while the session is open: the session ends with
// the connection, and what the host printed before is on the screen.
TEST_F(SshFaults, SshdKilledMidSessionEndsTheSession) {
  SshdPeer host("fault-killed", [](const fs::path &dir) {
    fs::create_directories(dir / "marks");
    fs::permissions(dir / "marks", fs::perms::all);
    std::ofstream(dir / "stream") << numberedLines(40, "killed");
    std::ofstream(dir / "host.sh") << "#!/bin/sh\ncat " << (dir / "stream").string() << "\ntouch "
                                   << (dir / "marks" / "printed").string() << "\nexec sleep 600\n";
    fs::permissions(dir / "host.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "stream", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(dir / "sshd_config", std::ios::app) << "ForceCommand " << (dir / "host.sh").string() << "\n";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  });
  ASSERT_TRUE(host.ready());
  std::ofstream(home_ / ".ssh" / "known_hosts") << host.knownHost();
  bool printed = false;
  Timed t = runZelterm({url(host.port()), "--timeout", "120"}, env(), [&] {
    printed = zeltest::waitUntil([&] { return fs::exists(host.dir() / "marks" / "printed"); }, 60000);
    host.killAll();
  });
  ASSERT_TRUE(printed) << t.run.out << t.run.err;
  EXPECT_NE(t.run.exitCode, -1) << t.run.err;
  EXPECT_LT(t.seconds, 100) << "the session did not end with the connection";
  EXPECT_TRUE(showsConsecutiveLines(t.run.out, "killed", 1)) << t.run.out << t.run.err;
}

}  // namespace
