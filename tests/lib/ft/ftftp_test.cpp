// The FTP engine: its reply reader and the pieces that take server text, a scripted server for
// what a real one will not send (Telnet negotiation, hostile names, a PASV reply naming another
// host), and a vsftpd on 127.0.0.1 for sending and receiving, passive and active, text and
// binary, and the failures a user meets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ft/ftcontrol.h"
#include "ft/ftftp.h"
#include "ft_control_testing.h"
#include "ft_testing.h"
#include "lib/te/tecontrol/control/testing.h"
#include "platform/ui/toolkit.h"
#include "support/loopback.h"
#include "support/vsftpd.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using fttest::readFile;
using fttest::writeFile;

// ---- Reply reader and server text ----

std::string feedAll(FtpReplyReader &r, const std::string &bytes, std::vector<int> &codes, std::string &answer,
                    int &bad) {
  // Iterating as `unsigned char` keeps Telnet bytes such as 0xFF at 255, where a signed `char`
  // would hand over -1.
  for (unsigned char c : bytes) {
    // `answer` is passed in again for each byte and never cleared here, so Feed has to append. The
    // row with WILL and DO relies on that: it expects both three-byte refusals in one string.
    const auto res = r.Feed(c, answer);
    if (res == FtpReplyReader::kReply) codes.push_back(r.code());
    if (res == FtpReplyReader::kBadLine) ++bad;
  }
  // Read after the whole input, so this is the closing line of the last reply, not the text of an
  // earlier one.
  return r.last();
}

TEST(FtpReplyReader, RepliesLinesAndTelnet) {
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<int> codes;
    std::string last;
    std::string answer;
    int bad;
  };
  // Several literals are cut in two because a hex escape takes every hex digit that follows:
  // "\x012" would be one escape, while "\x01" "2" is the byte 1 and then the digit 2. In the
  // WILL/DO row the negotiation sits inside the code itself (2, DO, 20), so the reader must lift
  // it out in mid-line. The NUL row passes its length, 10, as the string would otherwise end at
  // the NUL.
  const Case cases[] = {
      {"single line", "220 ready\r\n", {220}, "220 ready", "", 0},
      {"two replies", "331 pw\r\n230 ok\r\n", {331, 230}, "230 ok", "", 0},
      {"multi-line with inner coded lines", "230-hello\r\n230-more\r\n 230 not yet\r\n200 other\r\n230 done\r\n",
       {230}, "230 done", "", 0},
      {"multi-line closed by the bare code", "211-a\r\n211\r\n", {211}, "211", "", 0},
      {"LF alone ends a line", "150 go\n", {150}, "150 go", "", 0},
      {"line without a code", "hello\r\n", {}, "", "", 1},
      {"short line", "22\r\n", {}, "", "", 1},
      {"WILL refused with DONT, DO with WONT",
       std::string("\xFF\xFB\x01" "2\xFF\xFD\x03" "20 x\r\n"), {220}, "220 x",
       std::string("\xFF\xFE\x01\xFF\xFC\x03"), 0},
      {"WONT and DONT need no answer", std::string("\xFF\xFC\x01\xFF\xFE\x01" "220 x\r\n"), {220}, "220 x", "", 0},
      {"doubled 0xFF is the byte", std::string("220 a\xFF\xFF" "b\r\n"), {220}, std::string("220 a\xFF" "b"), "", 0},
      {"NUL after CR dropped", std::string("220 a\r\0b\r\n", 10), {220}, "220 ab", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FtpReplyReader r;
    std::vector<int> codes;
    std::string answer;
    int bad = 0;
    const std::string last = feedAll(r, c.bytes, codes, answer, bad);
    EXPECT_EQ(codes, c.codes);
    // Without a complete reply there is no last line to expect, so the empty `last` in those rows
    // is a filler and not a claim.
    if (!c.codes.empty()) {
      EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(bad, c.bad);
  }
}

TEST(FtpReplyReader, LongRepliesStayBounded) {
  FtpReplyReader r;
  std::string answer;
  // One line of 100004 characters and a thousand short ones stay inside a single open "220-"
  // reply, which puts pressure on both the line length and the line count.
  std::string bytes = "220-" + std::string(100000, 'x') + "\r\n";
  for (int i = 0; i < 1000; ++i) bytes += "line\r\n";
  bytes += "220 end\r\n";
  std::vector<int> codes;
  int bad = 0;
  // Only the closing "220 end" may complete a reply. Had a cut or dropped line ended it early,
  // `codes` would hold something other than one 220.
  feedAll(r, bytes, codes, answer, bad);
  ASSERT_EQ(codes, std::vector<int>{220});
  EXPECT_LE(r.lines().size(), FtpReplyReader::kMaxLines);
  for (const std::string &l : r.lines()) EXPECT_LE(l.size(), FtpReplyReader::kMaxLine);
  // Whatever the limits drop, the closing line must survive, because last() is what the callers
  // read.
  EXPECT_EQ(r.last(), "220 end");
}

TEST(FtpServerText, PasvReplies) {
  struct Case {
    const char *text;
    bool ok;
    uint8_t host[4];
    uint16_t port;
  };
  // The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025 and
  // 117,50 gives 117 * 256 + 50 = 30002. The rejected rows lack the parenthesis or a number, leave
  // a number empty, or go past 255, once with a value too big for a 32-bit integer.
  const Case cases[] = {
      {"227 Entering Passive Mode (10,0,0,1,4,1)", true, {10, 0, 0, 1}, 1025},
      {"227 Entering Passive Mode (127,0,0,1,117,50).", true, {127, 0, 0, 1}, 30002},
      {"227 (255,255,255,255,255,255)", true, {255, 255, 255, 255}, 65535},
      {"227 Entering Passive Mode 127,0,0,1,4,1", false, {}, 0},
      {"227 (127,0,0,1,4)", false, {}, 0},
      {"227 (127,0,0,1,4,)", false, {}, 0},
      {"227 (127,0,0,256,4,1)", false, {}, 0},
      {"227 (127,0,0,1,4,99999999999)", false, {}, 0},
      {"227 (", false, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The starting values match no row, so a parser that returned true without filling in host or
    // port would fail the comparison.
    uint8_t host[4] = {9, 9, 9, 9};
    uint16_t port = 7;
    ASSERT_EQ(FtpParsePasv(c.text, host, &port), c.ok);
    // After a refusal the outputs are not examined; a caller has only the return value to go by.
    if (!c.ok) continue;
    EXPECT_EQ(std::vector<uint8_t>(host, host + 4), std::vector<uint8_t>(c.host, c.host + 4));
    EXPECT_EQ(port, c.port);
  }
}

TEST(FtpServerText, CommandLines) {
  EXPECT_EQ(FtpCommandLine("NOOP", {}), "NOOP\r\n");
  EXPECT_EQ(FtpCommandLine("TYPE", {"A", "N"}), "TYPE A N\r\n");
  // Two escapes are at work: 0xFF is doubled so that Telnet does not read it as a command, and a
  // CR inside the name gets a NUL. The length 14 is 5 for "STOR ", 7 for the escaped name and 2
  // for CR LF, and it has to be given because of the NUL.
  EXPECT_EQ(FtpCommandLine("STOR", {std::string("a\xFF" "b\rc")}), std::string("STOR a\xFF\xFF" "b\r\0c\r\n", 14));
  // A name too long for a command is refused rather than cut into another name.
  EXPECT_EQ(FtpCommandLine("STOR", {std::string(139, 'n')}), "STOR " + std::string(139, 'n') + "\r\n");
  // One character decides: with 139 the whole line is 146 bytes and is built, with 140 it would be
  // 147 and the result is empty. Callers must therefore treat an empty line as a refusal.
  EXPECT_EQ(FtpCommandLine("STOR", {std::string(140, 'n')}), "");
}

TEST(FtpServerText, TextConversionAcrossPieces) {
  // Sending: a lone CR gets a NUL, CR LF stays, also when the CR ends one piece.
  const std::string in = "a\r\nb\rc\r";
  // Every cut is tried, including an empty first or second piece. With split 2 the first piece
  // ends in the CR of a CR LF pair, and only `held` lets the second call know that its leading LF
  // belongs to it.
  for (size_t split = 0; split <= in.size(); ++split) {
    SCOPED_TRACE(split);
    unsigned char out[64];
    bool held = false;
    size_t n = FtpTextToNet(reinterpret_cast<const unsigned char *>(in.data()), split, out, held);
    n += FtpTextToNet(reinterpret_cast<const unsigned char *>(in.data()) + split, in.size() - split, out + n, held);
    // The input ends in a CR, and no later byte will show whether it stands alone. The end call
    // settles that and supplies the final NUL; without it the output would fall short of the nine
    // expected bytes.
    n += FtpTextToNetEnd(out + n, held);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), std::string("a\r\nb\r\0c\r\0", 9));
  }
  // Receiving: the NUL after CR goes, also across pieces; other NULs stay.
  const std::string net("x\r\0y\0\r\n", 7);
  // With split 2 the second piece starts with the NUL that has to go. Nothing in that piece says
  // so except `cr`, carried over from the first call. The NUL after "y" follows no CR and must
  // come through.
  for (size_t split = 0; split <= net.size(); ++split) {
    SCOPED_TRACE(split);
    unsigned char out[64];
    bool cr = false;
    size_t n = FtpTextFromNet(reinterpret_cast<const unsigned char *>(net.data()), split, out, cr);
    n += FtpTextFromNet(reinterpret_cast<const unsigned char *>(net.data()) + split, net.size() - split, out + n, cr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), std::string("x\ry\0\r\n", 6));
  }
}

TEST(FtpServerText, LocalNamesStayInTheFolder) {
  const std::pair<const char *, const char *> cases[] = {
      {"a.bin", "a.bin"},        {"sub/dir/a.bin", "a.bin"}, {"../../etc/passwd", "passwd"},
      {"..\\..\\x.txt", "x.txt"}, {"..", ""},                 {"sub/..", ""},
      {".", ""},                 {"dir/", ""},               {"a\tb", ""},
      {"c:evil", ""},            {"/abs/name", "name"},
  };
  // Both slash and backslash separate folders, and only the last part is kept. An empty result
  // means that no usable local name is left, as for "..", a trailing slash, a control character or
  // a drive prefix; the caller must then not create a file.
  for (const auto &[remote, local] : cases) {
    SCOPED_TRACE(remote);
    EXPECT_EQ(FtpLocalName(remote, false), local);
  }
  // The flag raises the case of the extension too, and the folder part is still dropped.
  EXPECT_EQ(FtpLocalName("sub/mixed.Txt", true), "MIXED.TXT");
}

// ---- Engine set-up shared by the server tests ----

struct Engine {
  Engine() : ctx(FT_FTP) {
    // The link name decides whether FTP is tried at all: the failure test below swaps it for
    // "com1" and gets refused before any transfer.
    FTsettext(&ctx->linkname, "winsock");
    link.bufsize = 4096;
    // The context points at the member beside it, so an Engine must stay where it was built; a
    // copy would still refer to the link of the first one.
    ctx->link = &link;
    // Long enough that a time-out never explains a quick failure. The abort test depends on this
    // value: it demands an end within 30 seconds, half of the receive time-out.
    ctx->rcvtimeout = 60;
    ctx->sendtimeout = 60;
    ctx->hstimeout = 60;
  }
  // Only stores the values. The connection and the login happen inside put() or get(), so a test
  // can still change the context after this call.
  void login(const char *user, const char *password) {
    FTsettext(&ctx->host, "127.0.0.1");
    FTsettext(&ctx->user, user);
    FTsettext(&ctx->password, password);
  }
  // Hands the list to the context first and then runs the transfer. `files` may name several files
  // separated by blanks. The vectors are writable, NUL-terminated copies that live until FtpPut
  // returns.
  int put(const std::string &files, const char *remoteDir) {
    FTinitlist(ctx, files.c_str(), 2);
    std::vector<char> first(files.begin(), files.end());
    first.push_back(0);
    std::string dir = remoteDir;
    std::vector<char> second(dir.begin(), dir.end());
    second.push_back(0);
    return FtpPut(ctx, first.data(), second.data(), 0);
  }
  int get(const std::string &pattern, const std::string &localDir) {
    std::vector<char> first(pattern.begin(), pattern.end()), second(localDir.begin(), localDir.end());
    first.push_back(0);
    second.push_back(0);
    return FtpGet(ctx, first.data(), second.data());
  }
  // Lets a test write `e->passive` for a field of the context, while `e.put()` stays a call on
  // this wrapper.
  FTCTX *operator->() { return ctx.c; }
  fttest::Ctx ctx;
  FTLINK link;
};

// mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own NUL. The
// result is empty if no folder could be made.
std::string tempDir(const char *tag) {
  std::string t = std::string("/tmp/ftftp-") + tag + "-XXXXXX";
  std::vector<char> v(t.begin(), t.end());
  v.push_back(0);
  return mkdtemp(v.data()) ? std::string(v.data()) : std::string();
}

// ---- A scripted server ----

// Answers each command line with the reply its handler gives; a handler may also open the data
// connection. Runs on a thread of its own on 127.0.0.1.
class ScriptServer {
 public:
  using Handler = std::function<std::string(const std::string &line, ScriptServer &)>;
  // Both listeners exist before the thread starts and before the constructor returns. A test can
  // thus read port() at once, and a client that connects early waits in the listen queue until
  // run() accepts it.
  explicit ScriptServer(Handler h) : handler_(std::move(h)) {
    listen_ = makeListener(&port_);
    dataListen_ = makeListener(&dataPort_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptServer() {
    // The join comes first because run() and the handlers still use both listeners. It returns
    // once the client has sent QUIT or closed the connection, or when nobody connected within a
    // minute.
    thread_.join();
    ::close(listen_);
    ::close(dataListen_);
  }
  uint16_t port() const { return port_; }
  // Handlers put this port into their 227 reply, split into two bytes.
  uint16_t dataPort() const { return dataPort_; }
  // Sends bytes on a data connection the client opened to dataPort(), then closes it.
  void sendData(const std::string &bytes) {
    // Called from a handler, this holds up run(): the handler's reply goes out on the control
    // connection only after the data has been written and the data connection closed. A client
    // that connected earlier is already waiting in the queue.
    const int fd = acceptWithin(dataListen_);
    if (fd < 0) return;
    // Empty `bytes` still accept and close the connection, which the client sees as an empty
    // listing. The `!` before the void cast is there because GCC warns about an ignored write()
    // result even with a plain cast.
    if (!bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
  // Sends bytes on a data connection and keeps it open until `release` is set (or a minute).
  void holdData(const std::string &bytes, const std::atomic<bool> &release) {
    // Has to run on a thread of its own. Inside the handler it would keep run() from sending the
    // 150 reply and from reading further commands.
    const int fd = acceptWithin(dataListen_);
    if (fd < 0) return;
    (void)!::write(fd, bytes.data(), bytes.size());
    zeltest::waitUntil([&] { return release.load(); }, 60000);
    ::close(fd);
  }
  std::vector<std::string> lines;  // the commands received, in order
  std::string telnet;               // the Telnet answers received
  // run() reads this only after it has accepted a client, so a test may replace it between
  // building the server and starting the transfer.
  std::string greeting = "220 ready\r\n";

 private:
  static int makeListener(uint16_t *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Takes the first free port of the range and writes `*port` only when the bind succeeded. The
    // second listener made by the constructor finds the first one's port in use and moves on, for
    // example to 40801 after 40800.
    for (int p = 40800; p < 40900; ++p) {
      a.sin_port = htons(static_cast<uint16_t>(p));
      if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        ::listen(fd, 4);
        *port = static_cast<uint16_t>(p);
        return fd;
      }
    }
    return fd;
  }
  // A client that never comes must not hold the test: the wait is long but bounded.
  static int acceptWithin(int listener) {
    // poll() gives 0 on a time-out and -1 on an error; both become -1, which callers take as "no
    // client".
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return -1;
    return ::accept(listener, nullptr, nullptr);
  }
  // Serves exactly one control connection: greeting, then one command at a time until QUIT or
  // until the client closes. The handler runs on this thread, so commands are never handled in
  // parallel.
  void run() {
    const int fd = acceptWithin(listen_);
    if (fd < 0) return;
    (void)!::write(fd, greeting.data(), greeting.size());
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
      // An answer is three bytes: 0xFF, the verb and the option. Taking them out here keeps them
      // from ending up at the front of the next command, where the handlers look for the verb.
      if (c == '\xFF') {  // the client's Telnet answers, kept apart
        char option[2];
        if (::read(fd, option, 2) != 2) break;
        telnet += c;
        telnet.append(option, 2);
        continue;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Recorded before the handler runs, so the list also holds commands that get no reply, and
      // the QUIT test below can look at the last entry.
      lines.push_back(line);
      const std::string reply = handler_(line, *this);
      line.clear();
      // An empty string from the handler means that the command stays unanswered.
      if (!reply.empty()) (void)!::write(fd, reply.data(), reply.size());
      // Checked after the write, so the client still gets its 221 before the connection closes.
      if (lines.back() == "QUIT") break;
    }
    ::close(fd);
  }

  Handler handler_;
  int listen_ = -1, dataListen_ = -1;
  uint16_t port_ = 0, dataPort_ = 0;
  std::thread thread_;
};

TEST(FtpScriptedServer, HostileNamesAndAPassiveReplyNamingAnotherHost) {
  const std::string dir = tempDir("script");
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir + "/in");
  ScriptServer server([](const std::string &line, ScriptServer &s) -> std::string {
    const std::string verb = line.substr(0, 4);
    const int p = s.dataPort();
    const std::string pasv = "227 Entering Passive Mode (10,0,0,1," + std::to_string(p / 256) + "," +
                             std::to_string(p % 256) + ")\r\n";
    if (verb == "USER") return "331 pw\r\n";
    if (verb == "PASS") return "230-welcome\r\n230 in\r\n";
    // Every mode except S is refused, so the client has to fall back to it.
    if (verb == "MODE") return line == "MODE S" ? "200 ok\r\n" : "504 no\r\n";
    if (verb == "STRU" || verb == "TYPE") return "200 ok\r\n";
    if (verb == "PASV") return pasv;
    if (verb == "NLST") {
      // Three names leave something usable after the folder is cut off. The blank line is no name,
      // and "sub/.." reduces to nothing, which is why three RETR commands are expected further
      // down.
      s.sendData("good.txt\r\n../../escape.txt\r\n\r\nsub/..\r\nsub/inner.txt\r\n");
      // Both replies go out in one write, so the client must find the 226 behind the 150 in bytes
      // it may already have read.
      return "150 here\r\n226 done\r\n";
    }
    if (verb == "RETR") {
      const std::string name = line.substr(5);
      // The body repeats the name that was asked for. The checks below can thus tell that the
      // remote name was sent unchanged, although the local name lost its folders.
      s.sendData("body of " + name);
      return "150 here\r\n226 done\r\n";
    }
    if (verb == "QUIT") return "221 bye\r\n";
    return "500 what\r\n";
  });
  // A greeting with Telnet negotiation in front, which the client must refuse.
  server.greeting = std::string("\xFF\xFD\x18\xFF\xFB\x01") + "220-hello\r\n220 ready\r\n";
  // The port setting lives outside the Engine and outlasts it. It is put back to 21 right after
  // the transfer, ahead of the checks, so that later tests do not inherit it.
  FtpSetPorts(server.port(), 0);
  Engine e;
  e.login("me", "pw");
  e->passive = 1;
  const int r = e.get("*", dir + "/in");
  FtpSetPorts(21, 0);
  // The unusable name is a file that could not be created: the call reports it.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(readFile(dir + "/in/good.txt"), "body of good.txt");
  EXPECT_EQ(readFile(dir + "/in/escape.txt"), "body of ../../escape.txt");
  EXPECT_EQ(readFile(dir + "/in/inner.txt"), "body of sub/inner.txt");
  EXPECT_FALSE(fs::exists(dir + "/escape.txt"));
  EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
  // Counted through the whole tree, so a file under an unexpected name or in a folder the client
  // made would show up too.
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u);
  // MODE C and B are tried once (refused), then never again in this session.
  int modeC = 0, retr = 0;
  for (const std::string &l : server.lines) {
    modeC += l == "MODE C";
    retr += l.rfind("RETR", 0) == 0;
  }
  EXPECT_EQ(modeC, 1);
  EXPECT_EQ(retr, 3);
  EXPECT_EQ(server.lines.back(), "QUIT");
  // DO 24 was refused with WONT 24, WILL 1 with DONT 1.
  EXPECT_EQ(server.telnet, "\xFF\xFC\x18\xFF\xFE\x01");
  fs::remove_all(dir);
}

TEST(FtpScriptedServer, ModeAgreedByTheServerIsAskedAgainUntilS) {
  ScriptServer server([](const std::string &line, ScriptServer &s) -> std::string {
    const std::string verb = line.substr(0, 4);
    // A 230 straight after USER means that no password is wanted. This script has no answer for
    // PASS except 500.
    if (verb == "USER") return "230 in\r\n";
    // Here each mode is accepted, the opposite of the script above, which refuses everything but
    // S.
    if (verb == "MODE" || verb == "STRU" || verb == "TYPE") return "200 ok\r\n";
    if (verb == "PASV") {
      const int p = s.dataPort();
      return "227 (127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256) + ")\r\n";
    }
    if (verb == "NLST") {
      // An empty listing names nothing to fetch, and get() with "*" is expected to return 0 for
      // it.
      s.sendData("");
      return "150 here\r\n226 done\r\n";
    }
    if (verb == "QUIT") return "221 bye\r\n";
    return "500 what\r\n";
  });
  FtpSetPorts(server.port(), 0);
  Engine e;
  e.login("me", "");
  e->passive = 1;
  const std::string dir = tempDir("mode");
  EXPECT_EQ(e.get("*", dir), 0);
  FtpSetPorts(21, 0);
  std::vector<std::string> modes;
  for (const std::string &l : server.lines)
    if (l.rfind("MODE", 0) == 0) modes.push_back(l);
  // The exact list fixes both the order and the count: an accepted C must not stop the client from
  // going on, and S is asked for last and once.
  EXPECT_EQ(modes, (std::vector<std::string>{"MODE C", "MODE B", "MODE S"}));
  fs::remove_all(dir);
}

// ---- vsftpd ----

// The test login's server: peeruser shut into a root of its own, which holds a folder the user may
// not write and a file the user may not read.
struct Vsftpd : VsftpdPeer {
  static constexpr const char *kUser = "peeruser";
  static constexpr const char *kPassword = "Peer-Pass-123";
  Vsftpd() : VsftpdPeer({40000, 400, 40500, 40599}) {}
  // False means that this machine cannot offer the peer, and the suite is then skipped, not
  // failed. Root is needed to set up the login and to create files that the login does not own.
  bool start() {
    if (geteuid() != 0) return false;
    if (std::system(ZEL_SOURCE_DIR "/tests/peers/peeruser.sh >/dev/null 2>&1") != 0) return false;
    const passwd *pw = getpwnam(kUser);
    if (!pw || !startLocalUser(pw->pw_uid, pw->pw_gid)) return false;
    // Made by root, so the folder belongs to root and peeruser may enter it but not create files
    // there. The 0600 below does the same for reading secret.bin.
    fs::create_directories(root + "/ro");
    writeFile(root + "/secret.bin", "not yours");
    chmod((root + "/secret.bin").c_str(), 0600);
    return true;
  }
};

class FtpVsftpd : public ::testing::Test {
 protected:
  // One server process serves all tests of the suite, so files left in its root by one test are
  // still there for the next. A null `server` stands for "not available", and SetUp turns it into
  // a skip.
  static void SetUpTestSuite() {
    server = new Vsftpd;
    if (!server->start()) {
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (server) server->stop();
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "vsftpd with the test login is not available";
    // The listener of an active transfer takes a port the system picks, as it does unless told
    // otherwise: no other process can hold that one, where a port of a fixed range chosen here
    // could be taken by a test process beside this one before the transfer listens on it.
    FtpSetPorts(static_cast<uint16_t>(server->port), 0);
    local = tempDir("local");
    ASSERT_FALSE(local.empty());
    fs::create_directories(local + "/out");
    fs::create_directories(local + "/in");
  }
  // Also runs after a skip or a failed assertion in SetUp, when `local` may still be empty. The
  // error_code form keeps a failed clean-up from throwing.
  void TearDown() override {
    FtpSetPorts(21, 0);
    std::error_code ec;
    if (!local.empty()) fs::remove_all(local, ec);
  }
  static Vsftpd *server;
  std::string local;
};
Vsftpd *FtpVsftpd::server = nullptr;

TEST_F(FtpVsftpd, SendAndReceiveArriveWhole) {
  struct Case {
    const char *name;
    bool passive;
    bool text;
  };
  const Case cases[] = {
      {"passive binary", true, false},
      {"active binary", false, false},
      {"passive text", true, true},
      {"active text", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The server root is shared by all four cases. The tag ("pb", "ab", "pt", "at") keeps their
    // files apart and lets the pattern of the receive match exactly the two files of its own case.
    const std::string tag = std::string(c.passive ? "p" : "a") + (c.text ? "t" : "b");
    // Binary: every byte value, CR and NUL in odd places; text: lines with CR LF.
    std::string one = c.text ? fttest::textBytes(70000, 3) : fttest::randomBytes(300000, 1);
    // The generated text may be cut off between CR and LF; the missing LF is added so that the
    // text does not end in a lone CR.
    if (c.text && one.back() == '\r') one += '\n';
    const std::string two = c.text ? std::string("line one\r\nline two\r\n") : fttest::randomBytes(5000, 2);
    writeFile(local + "/out/" + tag + "1.dat", one);
    writeFile(local + "/out/" + tag + "2.dat", two);
    Engine e;
    e.login(Vsftpd::kUser, Vsftpd::kPassword);
    e->passive = c.passive;
    // Sending text sets both flags, receiving it below sets FTF_C alone.
    if (c.text) e->flags |= FTF_M | FTF_C;
    ASSERT_EQ(e.put(local + "/out/" + tag + "1.dat " + local + "/out/" + tag + "2.dat", "."), 0);
    EXPECT_EQ(e->nfiles, 2);
    // Compared byte for byte on the server's side in text mode as well. An error made in sending
    // and undone in receiving would otherwise go unseen.
    EXPECT_EQ(readFile(server->root + "/" + tag + "1.dat"), one);
    EXPECT_EQ(readFile(server->root + "/" + tag + "2.dat"), two);

    Engine g;
    g.login(Vsftpd::kUser, Vsftpd::kPassword);
    g->passive = c.passive;
    if (c.text) g->flags |= FTF_C;
    const std::string into = local + "/in/" + tag;
    fs::create_directories(into);
    ASSERT_EQ(g.get(tag + "*.dat", into), 0);
    EXPECT_EQ(g->nfiles, 2);
    EXPECT_EQ(readFile(into + "/" + tag + "1.dat"), one);
    EXPECT_EQ(readFile(into + "/" + tag + "2.dat"), two);
  }
  // Both ways of opening the data connection were used.
  const std::string log = server->log();
  // The log covers the whole suite, but among these tests only the active cases here clear
  // `passive`, so the PORT line must come from them.
  EXPECT_NE(log.find("\"PASV\""), std::string::npos);
  EXPECT_NE(log.find("\"PORT 127,0,0,1,"), std::string::npos);
}

TEST_F(FtpVsftpd, RemoteFolderAndUpperCaseNames) {
  fs::create_directories(server->root + "/sub");
  // The test runs as root, so the new folder would belong to root and the upload would be refused.
  // A group of -1 tells chown to leave the group alone.
  chown((server->root + "/sub").c_str(), getpwnam(Vsftpd::kUser)->pw_uid, static_cast<gid_t>(-1));
  writeFile(local + "/out/mixed.Dat", "m");
  Engine e;
  e.login(Vsftpd::kUser, Vsftpd::kPassword);
  e->passive = 1;
  e->toupper = 1;
  // Only the file name is raised to upper case; the folder "sub" is found under the name it was
  // given.
  ASSERT_EQ(e.put(local + "/out/mixed.Dat", "sub"), 0);
  EXPECT_EQ(readFile(server->root + "/sub/MIXED.DAT"), "m");

  Engine g;
  g.login(Vsftpd::kUser, Vsftpd::kPassword);
  g->passive = 1;
  g->toupper = 1;
  writeFile(server->root + "/sub/lower.dat", "l");
  ASSERT_EQ(g.get("sub/lower.dat", local + "/in"), 0);
  EXPECT_EQ(readFile(local + "/in/LOWER.DAT"), "l");
}

TEST_F(FtpVsftpd, FailuresAreReportedAndLeaveNoFile) {
  writeFile(local + "/out/f.dat", "data");
  struct Case {
    const char *name;
    std::function<int(Engine &)> run;
    const char *expect;  // in the status lines
  };
  const std::string in = local + "/in";
  // Each entry gets a fresh Engine with `passive` already set and returns the result of its
  // transfer. The lambdas capture by reference and are run while `local` and `in` still exist.
  const Case cases[] = {
      {"wrong password",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, "Wrong-Secret-987");
         return e.put(local + "/out/f.dat", ".");
       },
       "FTP login error: 530"},
      {"no user name",
       [&](Engine &e) {
         e.login("", Vsftpd::kPassword);
         return e.put(local + "/out/f.dat", ".");
       },
       "No FTP host or username specified"},
      {"missing remote folder",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, Vsftpd::kPassword);
         return e.put(local + "/out/f.dat", "no-such-folder");
       },
       "Can't change to destination directory"},
      {"folder the user may not write",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, Vsftpd::kPassword);
         return e.put(local + "/out/f.dat", "ro");
       },
       "Can't send file: permission denied"},
      {"remote file the user may not read",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, Vsftpd::kPassword);
         return e.get("secret.bin", in);
       },
       "Can't retrieve file"},
      {"no network link",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, Vsftpd::kPassword);
         FTsettext(&e->linkname, "com1");
         return e.put(local + "/out/f.dat", ".");
       },
       "Network does not support FTP file transfers"},
      {"nobody listening",
       [&](Engine &e) {
         e.login(Vsftpd::kUser, Vsftpd::kPassword);
         // A port this process holds without listening on it: refused, and no other socket can
         // take it (nor a client connect to itself on it) while the transfer tries.
         const loopback::HeldPort held;
         // -1 differs from the expected 1, so the case fails visibly when no port could be held,
         // instead of testing something else.
         if (held.port() == 0) return -1;
         FtpSetPorts(static_cast<uint16_t>(held.port()), 0);
         const int r = e.put(local + "/out/f.dat", ".");
         // Back to the real server before returning, as the setting would otherwise carry over to
         // whatever runs next.
         FtpSetPorts(static_cast<uint16_t>(server->port), 0);
         return r;
       },
       "Can't connect to host 127.0.0.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Built per case and ahead of the Engine, so the text holds the lines of this transfer and a
    // match cannot come from an earlier case.
    zeltest::TraceCapture trace("ftftp", TRACE_ALL);
    Engine e;
    e->passive = 1;
    EXPECT_EQ(c.run(e), 1);
    const std::string lines = trace.text();
    EXPECT_NE(lines.find(c.expect), std::string::npos) << lines;
    // The trace is captured at its fullest setting, and neither the right nor the wrong password
    // may appear in it.
    EXPECT_EQ(lines.find(Vsftpd::kPassword), std::string::npos);
    EXPECT_EQ(lines.find("Wrong-Secret-987"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(in + "/secret.bin"));
  EXPECT_FALSE(fs::exists(server->root + "/ro/f.dat"));
}

TEST_F(FtpVsftpd, FullLocalDiskFailsTheFile) {
  const std::string big = fttest::randomBytes(256 * 1024, 9);
  // Must come before the limit is lowered: the limit holds for the whole process, and this 256 KiB
  // write would run into it as well.
  writeFile(server->root + "/big.bin", big);
  struct sigaction ignore {}, old{};
  // Going past the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // leaves write() to fail with EFBIG, which stands in for a full disk here.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // The file is four times this size, so the transfer starts normally and fails part of the way
  // through. Only the soft limit is lowered, since a process may raise that again by itself.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  Engine g;
  g.login(Vsftpd::kUser, Vsftpd::kPassword);
  g->passive = 1;
  const int r = g.get("big.bin", local + "/in");
  // The limit and the signal are restored before the first check, because the limit would also
  // apply to any file the test program itself writes.
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g->nfiles, 0);
  EXPECT_FALSE(fs::exists(local + "/in/big.bin"));
  // The session stays usable: the next call gets the file whole.
  Engine again;
  again.login(Vsftpd::kUser, Vsftpd::kPassword);
  again->passive = 1;
  ASSERT_EQ(again.get("big.bin", local + "/in"), 0);
  EXPECT_EQ(readFile(local + "/in/big.bin"), big);
}

TEST(FtpScriptedServer, AbortEndsATransferThatWaitsForData) {
  const std::string dir = tempDir("abort");
  // `release`, `holder` and `e` are declared before the server, so the server is destroyed first
  // and joins its thread while everything its handler captured by reference still exists.
  std::atomic<bool> release{false};
  std::thread holder;
  Engine e;
  ScriptServer server([&](const std::string &line, ScriptServer &s) -> std::string {
    const std::string verb = line.substr(0, 4);
    if (verb == "USER") return "230 in\r\n";
    if (verb == "MODE") return line == "MODE S" ? "200 ok\r\n" : "504 no\r\n";
    if (verb == "STRU" || verb == "TYPE") return "200 ok\r\n";
    if (verb == "PASV") {
      const int p = s.dataPort();
      return "227 (127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256) + ")\r\n";
    }
    if (verb == "NLST") {
      s.sendData("slow.bin\r\n");
      return "150 here\r\n226 done\r\n";
    }
    if (verb == "RETR") {
      // Part of the file, then nothing until the test lets go (after the client gave up).
      const std::string partial(1000, 'p');
      // holdData() blocks, so it gets a thread and the handler can return its 150. `partial` is
      // copied into the thread because the handler's own variable is gone by then.
      holder = std::thread([&s, &release, partial] { s.holdData(partial, release); });
      return "150 here\r\n";
    }
    return "221 bye\r\n";
  });
  FtpSetPorts(server.port(), 0);
  e.login("me", "");
  e->passive = 1;
  std::thread stopper([&] {
    // Waits until data has been counted, so the abort meets a transfer that is under way and not
    // one that has yet to begin.
    zeltest::waitUntil([&] { return e->bytes > 0; }, 60000);
    e->ftpabort = 1;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.get("*", dir), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  // Set only after get() has returned. Until then the server keeps the data connection open, so
  // the closing of that connection cannot be what ended the transfer.
  release = true;
  // If RETR never came, `holder` was not started and join() would throw. A started one must be
  // joined, as destroying a joinable thread terminates the program.
  if (holder.joinable()) holder.join();
  FtpSetPorts(21, 0);
  // Well before the receive time-out (60 s) would have ended it.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(e->nfiles, 0);
  // A thousand bytes had been sent, yet no partial file may remain.
  EXPECT_FALSE(fs::exists(dir + "/slow.bin"));
  fs::remove_all(dir);
}

// The control as a container drives it: properties, Send and Receive, the end events and Error.
TEST_F(FtpVsftpd, TheControlSendsAndReceivesByFtp) {
  using plat::ctl::Variant;
  auto ft = plat::com::ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
  ASSERT_TRUE(ft->createControlWindow(0, 0, 20, 20));
  tetest::EventLog events;
  DWORD cookie = 0;
  ft->Advise(&events, &cookie);
  auto put = [&](const char *name, Variant v) { return fttest::putProperty(ft.get(), name, std::move(v)); };
  ASSERT_EQ(put("Protocol", Variant::fromText("FTP")), S_OK);
  ASSERT_EQ(put("HostName", Variant::fromText("127.0.0.1")), S_OK);
  ASSERT_EQ(put("UserName", Variant::fromText(Vsftpd::kUser)), S_OK);
  ASSERT_EQ(put("Password", Variant::fromText(Vsftpd::kPassword)), S_OK);
  ASSERT_EQ(put("Passive", Variant::fromBool(true)), S_OK);
  const std::string body = fttest::randomBytes(40000, 11);
  writeFile(local + "/out/ctl.bin", body);
  // Runs the platform's event loop while waiting, for at most a minute. The outcome is then read
  // from Error(), since S_OK from Send or Receive does not tell whether the file arrived.
  auto ended = [&](DISPID event) { return plat::runLoopUntil([&] { return events.count(event) > 0; }, 60000) == plat::LoopEnd::Done; };

  ASSERT_EQ(ft->Send(local + "/out/ctl.bin", "."), S_OK);
  ASSERT_TRUE(ended(EV_EndBatchSend));
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_EQ(readFile(server->root + "/ctl.bin"), body);

  ASSERT_EQ(ft->Receive("ctl.bin", local + "/in"), S_OK);
  ASSERT_TRUE(ended(EV_EndBatchReceive));
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_EQ(readFile(local + "/in/ctl.bin"), body);

  // A name the server does not have: the listing is empty, nothing arrives, Error says so.
  ASSERT_EQ(ft->Receive("none-such.bin", local + "/in"), S_OK);
  // The first Receive already left this count at 1, so `ended` would return at once here. Only a
  // second event shows that this transfer is over.
  ASSERT_TRUE(plat::runLoopUntil([&] { return events.count(EV_EndBatchReceive) > 1; }, 60000) == plat::LoopEnd::Done);
  EXPECT_NE(ft->Error(), 0);
  EXPECT_FALSE(fs::exists(local + "/in/none-such.bin"));

  ft->Close();
  // `events` lives on the stack and is destroyed before `ft`, so the control must let go of it
  // here.
  ft->Unadvise(cookie);
  ft->destroyControlWindow();
}

}  // namespace
