// Connections against real peers on 127.0.0.1: SOCKS 4 and 5 proxies (danted) and an rlogin
// host (in.rlogind). The peers are started by scripts under tests/peers with a time bound and
// stopped by their pids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "session.h"
#include "test_servers.h"
#include "zelcom/tcp.h"

using namespace zeltest;

namespace {

// A port free on 127.0.0.1 now: test programs run in parallel, each with its own peers.
int freePort() {
  ScriptServer probe([](int, int) {});
  return probe.port();
}

// Runs a peer script's start with a time bound; its stop runs in the destructor.
class Peer {
 public:
  Peer(const std::string &script, const std::string &args) : script_(std::string(ZEL_SOURCE_DIR) + "/tests/peers/" + script) {
    char tmpl[] = "/tmp/zelcom-peer-XXXXXX";
    dir_ = mkdtemp(tmpl);
    int rc = std::system(("timeout 30 bash " + script_ + " start " + dir_ + " " + args).c_str());
    status_ = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
  }
  ~Peer() {
    std::system(("timeout 20 bash " + script_ + " stop " + dir_).c_str());
    std::filesystem::remove_all(dir_);
  }
  bool missing() const { return status_ == 77; }
  bool ok() const { return status_ == 0; }
  const std::string &dir() const { return dir_; }

 private:
  std::string script_, dir_;
  int status_ = 1;
};

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto &b : v) b = static_cast<uint8_t>(g());
  return v;
}

class Socks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    openPort_ = freePort();
    do authPort_ = freePort();
    while (authPort_ == openPort_);
    peer_ = new Peer("dante.sh", std::to_string(openPort_) + " " + std::to_string(authPort_));
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (peer_->missing()) GTEST_SKIP() << "danted is not installed";
    ASSERT_TRUE(peer_->ok()) << "danted did not start";
  }
  static inline Peer *peer_ = nullptr;
  static inline int openPort_ = 0, authPort_ = 0;
};

struct SocksCase {
  const char *name;
  int proxyType;
  int port;
  const char *user, *password;
};

TEST_F(Socks, SixteenMegabytesThroughEachProxyKindComeBackIdentical) {
  EchoServer echo;
  std::vector<uint8_t> data = randomBytes(16 << 20, 11);
  const SocksCase cases[] = {{"SOCKS 4", 2, openPort_, "", ""},
                             {"SOCKS 5", 3, openPort_, "", ""},
                             {"SOCKS 5 with user and password", 4, authPort_, "peeruser", "Peer-Pass-123"}};
  for (const SocksCase &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(OTTCP);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, echo.port());
    s.setInt(PROP_PROXY_TYPE, c.proxyType);
    s.setText(PROP_PROXY_HOST, "127.0.0.1");
    s.setInt(PROP_PROXY_PORT, c.port);
    s.setText(PROP_PROXY_USER, c.user);
    s.setText(PROP_PROXY_PASSWORD, c.password);
    ASSERT_EQ(s.attach(), S_OK);
    ASSERT_EQ(s.client->waitNotice(10000), -2) << "last error " << s.lastError();
    std::thread writer([&] {
      for (size_t pos = 0; pos < data.size(); pos += 65536)
        s.client->write(data.data() + pos, std::min<size_t>(65536, data.size() - pos));
    });
    std::vector<uint8_t> got = s.client->readData(data.size(), 120000);
    writer.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    s.conn->Exit();
  }
}

TEST_F(Socks, WrongPasswordIsRefusedWithTheDisconnectNotice) {
  EchoServer echo;
  Session s(OTTCP);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, echo.port());
  s.setInt(PROP_PROXY_TYPE, 4);
  s.setText(PROP_PROXY_HOST, "127.0.0.1");
  s.setInt(PROP_PROXY_PORT, authPort_);
  s.setText(PROP_PROXY_USER, "peeruser");
  s.setText(PROP_PROXY_PASSWORD, "wrong-password");
  ASSERT_EQ(s.attach(), S_OK);
  EXPECT_EQ(s.client->waitNotice(15000), -1);
  EXPECT_EQ(s.lastError(), tcperr::kSocks5AuthFailed);
}

TEST_F(Socks, Socks5ConnectsToANameTheProxyResolves) {
  EchoServer echo;
  Session s(OTTCP);
  s.setText(PROP_HOST, "localhost");
  s.setInt(PROP_PORT, echo.port());
  s.setInt(PROP_PROXY_TYPE, 3);
  s.setText(PROP_PROXY_HOST, "127.0.0.1");
  s.setInt(PROP_PROXY_PORT, openPort_);
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(10000), -2) << "last error " << s.lastError();
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  s.client->write(ping.data(), ping.size());
  EXPECT_EQ(s.client->readData(4, 5000), ping);
}

std::string readUntil(Session &s, const std::string &needle, DWORD ms) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::vector<uint8_t> got = s.client->readData(1, 200);
    text.append(got.begin(), got.end());
    uint8_t buf[4096];
    int r;
    while ((r = s.client->read(buf, sizeof buf)) > 0) text.append(reinterpret_cast<char *>(buf), static_cast<size_t>(r));
  }
  return text;
}

// The start-up string from a privileged port; then the terminal type, and the window size the
// host asks for (with an urgent control byte) and each change of it, reach the login shell.
TEST(Rlogin, StartupStringTerminalTypeAndWindowSizeReachTheHost) {
  const int rloginPort = freePort();
  Peer peer("rlogind.sh", std::to_string(rloginPort));
  if (peer.missing()) GTEST_SKIP() << "in.rlogind or socat is not installed";
  ASSERT_TRUE(peer.ok());
  if (geteuid() != 0) GTEST_SKIP() << "a privileged local port needs root";
  struct Case {
    const char *terminal, *expected;
    int cols, rows;
  };
  for (Case c : {Case{"vt100", "TERM=vt100", 90, 30}, Case{"SCOANSI", "TERM=ansi", 132, 43}}) {
    SCOPED_TRACE(c.terminal);
    Session s(OTRLOGIN);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, rloginPort);
    s.setText(PROP_RLOGIN_USER, "peeruser");
    s.setText(PROP_RLOGIN_TERMINAL, c.terminal);
    s.conn->ChangeWindowSize(c.cols, c.rows);  // as the control does before it attaches
    ASSERT_EQ(s.attach(), S_OK);
    ASSERT_EQ(s.client->waitNotice(10000), -2) << "last error " << s.lastError();
    // The host's first byte is the NUL that accepts the start-up string (the host's first output
    // may come in the same read).
    std::vector<uint8_t> first = s.client->readData(1, 10000);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 0);
    std::string text = readUntil(s, "$ ", 15000);
    const std::string cmd = "echo TERM=$TERM; stty size; id -un\r";
    s.client->write(reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size());
    const std::string size = std::to_string(c.rows) + " " + std::to_string(c.cols);
    text += readUntil(s, std::string(c.expected) + "\r\n" + size + "\r\npeeruser", 15000);
    EXPECT_NE(text.find(std::string(c.expected) + "\r\n" + size + "\r\npeeruser"), std::string::npos) << text;
    // The host asks for the size twice at once; neither request shows in the session's text.
    EXPECT_EQ(text.find('\x80'), std::string::npos) << text;
    s.conn->ChangeWindowSize(c.cols - 10, c.rows - 5);
    const std::string again = "stty size; echo AG''AIN\r";
    s.client->write(reinterpret_cast<const uint8_t *>(again.data()), again.size());
    const std::string resized = std::to_string(c.rows - 5) + " " + std::to_string(c.cols - 10) + "\r\nAGAIN";
    text += readUntil(s, resized, 15000);
    EXPECT_NE(text.find(resized), std::string::npos) << text;
    int port = static_cast<CTTcp *>(s.impl())->LocalPort();
    EXPECT_GE(port, 513);
    EXPECT_LE(port, 1022);
    s.conn->Exit();
  }
}

}  // namespace
