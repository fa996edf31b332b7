// The condition waits of the character-terminal control against a loopback host: each wait ends
// as soon as the road that makes its condition true has run (host data, a typed key, the
// connection's start or end), and runs to its time-out with a 0 result when nothing does.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "dialog_testing.h"

namespace {

// A host on a loopback port that accepts one connection, throws away what the client sends
// (telnet negotiation, typed keys) and sends or hangs up when the test says so.
class ScriptedHost {
 public:
  ScriptedHost() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    hangUp();
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  bool accepted() const { return conn_ >= 0; }
  void send(const std::string &text) {
    std::lock_guard<std::mutex> g(lock_);
    ASSERT_GE(conn_, 0);
    ASSERT_EQ(::send(conn_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  void hangUp() {
    std::lock_guard<std::mutex> g(lock_);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
  }

 private:
  void run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && conn_ < 0) {
      if (poll(&p, 1, 50) > 0) conn_ = accept(listen_, nullptr, nullptr);
    }
    pollfd q{conn_, POLLIN, 0};
    char buf[512];
    while (!stop_ && conn_ >= 0) {
      if (poll(&q, 1, 50) > 0 && read(conn_, buf, sizeof buf) <= 0) break;
    }
  }
  int listen_ = -1;
  std::atomic<int> conn_{-1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::thread thread_;
};

template <typename F>
long long elapsedMs(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Condition waits end within this bound when their condition comes (the time-out is far longer).
constexpr long long kPromptly = 5000;
constexpr LONG kLong = 20000, kShort = 400;

class ConditionWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.server.ok());
    ASSERT_TRUE(c.ok);
    tetest::aimAtLoopbackTelnet(c.control.get(), host.port());
    ASSERT_EQ(c->Connect(), 0);
    ASSERT_TRUE(tetest::waitForConnectEvent(c.events, 10000));
    ASSERT_EQ(plat::runLoopUntil([&] { return host.accepted(); }, 10000), plat::LoopEnd::Done);
  }
  // The host's text reaches the screen (the data road has run for it).
  void hostShows(const std::string &bytes, const char *marker) {
    host.send(bytes);
    ASSERT_TRUE(tetest::waitForScreen(c->Session(), marker, 10000)) << tetest::screenText(c->Session());
  }
  ScriptedHost host;
  tetest::AdvisedControl c;
  tetest::Steps steps;
};

}  // namespace

TEST_F(ConditionWaits, DisconnectEndsAWaitForDisconnect) {
  int r = -1;
  EXPECT_GE(elapsedMs([&] { r = c->WaitForDisconnect(kShort); }), kShort - 10);
  EXPECT_EQ(r, 0);  // the host stays
  steps.then([&] { host.hangUp(); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForDisconnect(kLong); }), kPromptly);
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(c->GetIsConnected());
  EXPECT_EQ(c->m_waitFor, 0);
}

TEST_F(ConditionWaits, HostOutputEndsAWaitForScreen) {
  int r = -1;
  EXPECT_GE(elapsedMs([&] { r = c->WaitForScreen(kShort); }), kShort - 10);
  EXPECT_EQ(r, 0);
  steps.then([&] { host.send("new text"); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForScreen(kLong); }), kPromptly);
  EXPECT_EQ(r, 1);
}

TEST_F(ConditionWaits, CursorWaitEndsWhenTheHostPutsTheCursorInItsRectangle) {
  hostShows("\x1b[2;2Hstart", "start");
  int r = -1;
  // Elsewhere: the wait runs out.
  EXPECT_GE(elapsedMs([&] { r = c->WaitForCursor(kShort, 5, 10, -1, -1, false); }), kShort - 10);
  EXPECT_EQ(r, 0);
  // The host moves the cursor there while the wait runs.
  steps.then([&] { host.send("\x1b[5;10H"); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForCursor(kLong, 5, 10, -1, -1, false); }), kPromptly);
  EXPECT_EQ(r, 1);
  // Already inside a larger rectangle: no wait at all.
  EXPECT_LT(elapsedMs([&] { r = c->WaitForCursor(kLong, 4, 1, 6, 80, false); }), kPromptly);
  EXPECT_EQ(r, 1);
}

TEST_F(ConditionWaits, TypedKeyEndsAWaitForThatKey) {
  auto type = [&](int ch) { c->QueueCharacter(static_cast<int>(static_cast<uint32_t>(ch) | 0x80000000u)); };
  // Another key does not end it.
  steps.then([&] { type('a'); });
  EXPECT_GE(elapsedMs([&] { c->WaitForKeys(kShort, "<ESC>", false); }), kShort - 10);
  steps.then([&] { type(27); });
  EXPECT_LT(elapsedMs([&] { c->WaitForKeys(kLong, "<ESC>", false); }), kPromptly);
  steps.then([&] { type('q'); });
  EXPECT_LT(elapsedMs([&] { c->WaitForKeys(kLong, "q", false); }), kPromptly);
  EXPECT_EQ(c->m_waitFor, 0);
}

TEST_F(ConditionWaits, AttributeWaitComparesTheMaskedPlaneByte) {
  hostShows("\x1b[1;1Hplain", "plain");
  int r = -1;
  // Bold (0x01 of the rendition plane) is not there yet.
  EXPECT_GE(elapsedMs([&] { r = c->WaitForAttrib(1, 1, 0x01, 0x01, 3, kShort, false); }), kShort - 10);
  EXPECT_EQ(r, 0);
  steps.then([&] { host.send("\x1b[1;1H\x1b[1mB\x1b[0m"); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForAttrib(1, 1, 0x01, 0x01, 3, kLong, false); }), kPromptly);
  EXPECT_EQ(r, 1);
  // The character plane holds the letter; a place off the screen never matches.
  EXPECT_EQ(c->WaitForAttrib(1, 1, 'B', 0xFF, 1, 0, false), 1);
  EXPECT_EQ(c->WaitAttribByte(1, 1, 3) & 0x01, 0x01);
  EXPECT_EQ(c->WaitAttribByte(0, 1, 3), -1);
  EXPECT_EQ(c->WaitAttribByte(1, 1, 9), -1);
}

TEST_F(ConditionWaits, TextWaitEndsWhenTheTextArrives) {
  int r = -1;
  EXPECT_GE(elapsedMs([&] { r = c->WaitForString(kShort, 3, 1, "ready", 3, 80); }), kShort - 10);
  EXPECT_EQ(r, 0);
  steps.then([&] { host.send("\x1b[3;5Hready"); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForString(kLong, 3, 1, "ready", 3, 80); }), kPromptly);
  EXPECT_EQ(r, 1);
}

TEST(ConditionWaitsUnconnected, ConnectDuringTheWaitEndsAWaitForConnect) {
  ScriptedHost host;
  tetest::AdvisedControl c;
  ASSERT_TRUE(c.server.ok());
  ASSERT_TRUE(c.ok);
  tetest::aimAtLoopbackTelnet(c.control.get(), host.port());
  tetest::Steps steps;
  int r = -1;
  EXPECT_GE(elapsedMs([&] { r = c->WaitForConnect(kShort); }), kShort - 10);
  EXPECT_EQ(r, 0);
  steps.then([&] { EXPECT_EQ(c->Connect(), 0); });
  EXPECT_LT(elapsedMs([&] { r = c->WaitForConnect(kLong); }), kPromptly);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(c->GetIsConnected());
}
