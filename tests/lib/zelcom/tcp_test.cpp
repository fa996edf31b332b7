// TCP connections against loopback servers: byte-identical streams both ways, connect
// failures, proxy handshakes with split replies and failure codes, stops and pump take-over.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "lease_holder.h"
#include "platform/ipc/ipc.h"
#include "session.h"
#include "support/wait.h"
#include "test_servers.h"
#include "zelcom/rlogin.h"
#include "zelcom/tcp.h"

using namespace zeltest;

namespace {

// How long a stop may take to end threads that would otherwise wait for ever (or for a peer's
// 60 s): finite, and generous for a loaded machine running the sanitizer build.
constexpr auto kStopBound = std::chrono::seconds(20);

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto &b : v) b = static_cast<uint8_t>(g());
  return v;
}

// Sends `data` through the session and reads the echo back on another thread.
std::vector<uint8_t> roundTrip(Session &s, const std::vector<uint8_t> &data, DWORD ms) {
  std::thread writer([&] {
    const size_t chunk = 100000;
    for (size_t pos = 0; pos < data.size(); pos += chunk)
      ASSERT_GT(s.client->write(data.data() + pos, std::min(chunk, data.size() - pos)), 0);
  });
  std::vector<uint8_t> got = s.client->readData(data.size(), ms);
  writer.join();
  return got;
}

void connectTcp(Session &s, int port, const std::string &host = "127.0.0.1") {
  ASSERT_TRUE(s.conn);
  s.setText(PROP_HOST, host);
  s.setInt(PROP_PORT, port);
}

// Connects and attaches the session, and takes its direct send.
void connectWithSendNow(Session &s, int port, ComPtr<ITSendNow> &now) {
  connectTcp(s, port);
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  now = s.conn.as<ITSendNow>(IID_ITSendNow);
  ASSERT_TRUE(now);
}

TEST(TcpConnection, SixteenMegabytesThroughAnEchoServerComeBackIdentical) {
  EchoServer echo;
  Session s(OTTCP);
  connectTcp(s, echo.port());
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  std::vector<uint8_t> data = randomBytes(16 << 20, 7);
  std::vector<uint8_t> got = roundTrip(s, data, 60000);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(s.conn->Exit(), S_OK);
  EXPECT_EQ(s.conn->IsActive(), E_FAIL);
}

// Short blocks sent at once on the writing thread (SendNow) and long ones left to the write
// thread, interleaved while that thread is busy with the long ones, reach the host in the order
// they were written: the echo is the stream as written, byte for byte.
TEST(TcpConnection, BlocksSentNowAndByTheWriteThreadReachTheHostInTheOrderWritten) {
  EchoServer echo;
  Session s(OTTCP);
  ComPtr<ITSendNow> now;
  ASSERT_NO_FATAL_FAILURE(connectWithSendNow(s, echo.port(), now));
  const std::vector<uint8_t> data = randomBytes(4 << 20, 11);
  std::mt19937 g(5);
  std::vector<size_t> cuts;  // short blocks of 1-300 bytes between long ones of up to 200 kB
  for (size_t pos = 0; pos < data.size();) {
    const size_t n = std::min(data.size() - pos, cuts.size() % 4 == 3 ? 1 + g() % 200000 : 1 + g() % 300);
    cuts.push_back(n);
    pos += n;
  }
  int sentNow = 0, leftToThread = 0;
  std::thread writer([&] {
    size_t pos = 0;
    for (size_t i = 0; i < cuts.size(); pos += cuts[i++]) {
      const bool isShort = cuts[i] <= 300;
      ASSERT_GT(s.client->write(data.data() + pos, cuts[i], !isShort), 0);
      if (!isShort) continue;
      if (now->SendNow() == S_OK) {
        ++sentNow;
      } else {
        ++leftToThread;
        s.client->signalWritten();
      }
    }
  });
  std::vector<uint8_t> got = s.client->readData(data.size(), 60000);
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_GT(sentNow, 0) << "no block went out at once, " << leftToThread << " left to the write thread";
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(s.conn->Exit(), S_OK);
}

// A host that stops reading fills the socket. A short block's send then takes what fits and
// returns at once (the writing thread is the window's, which must not wait for the host),
// leaving the rest to the write thread; once the host reads again every byte arrives, in the
// order written, none overtaken by the blocks written after the socket filled.
TEST(TcpConnection, SendNowIntoAFullSocketReturnsAtOnceAndLosesNoByte) {
  const std::vector<uint8_t> data = randomBytes(64 << 20, 13);
  const int release = eventfd(0, EFD_CLOEXEC);
  std::atomic<size_t> total{0};
  std::atomic<bool> written{false}, releasedByClient{false};
  std::promise<std::vector<uint8_t>> readDone;
  ScriptServer host([&](int fd, int stopFd) {
    // Nothing is read until the client has written all it will, or a generous bound passed.
    pollfd wait[2] = {{release, POLLIN, 0}, {stopFd, POLLIN, 0}};
    releasedByClient = poll(wait, 2, 30000) > 0 && (wait[0].revents & POLLIN);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(1 << 16);
    while (!written || got.size() < total.load()) {
      pollfd pf[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (poll(pf, 2, 30000) <= 0 || (pf[1].revents & POLLIN)) break;
      const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + r);
    }
    readDone.set_value(std::move(got));
  });
  Session s(OTTCP);
  ComPtr<ITSendNow> now;
  ASSERT_NO_FATAL_FAILURE(connectWithSendNow(s, host.port(), now));
  // Short blocks as typed keys give them, until the socket is full: the write thread then
  // waits in its send for the host, and every block after it is left to that thread (now and
  // then it is busy a moment before that, with a block left to it).
  constexpr size_t kBlock = 200;
  constexpr int kRefusedInARow = 20;
  size_t pos = 0;
  int refused = 0;
  while (pos + kBlock <= data.size() && refused < kRefusedInARow) {
    ASSERT_GT(s.client->write(data.data() + pos, kBlock, false), 0);
    pos += kBlock;
    if (now->SendNow() == S_OK) {
      refused = 0;
    } else {
      ++refused;
      s.client->signalWritten();
    }
  }
  total = pos;
  written = true;
  const uint64_t one = 1;
  ASSERT_EQ(::write(release, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  std::future<std::vector<uint8_t>> got = readDone.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::vector<uint8_t> arrived = got.get();
  EXPECT_TRUE(releasedByClient) << "a send waited for the host to read";
  EXPECT_EQ(refused, kRefusedInARow) << "the socket never filled: " << pos << " bytes went out at once";
  ASSERT_EQ(arrived.size(), pos);
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), data.begin()));
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(s.conn->Exit(), S_OK);
  ::close(release);
}

// The direct send is offered where the TCP family's write loop sends the client's bytes as
// they are (after the protocol's filter); SSH encrypts them in a write loop of its own.
TEST(TcpConnection, SendNowIsOfferedWhereTheTcpWriteLoopSendsExceptOverSsh) {
  struct Case {
    int type;
    bool offered;
  } cases[] = {{OTTCP, true}, {OTTELNET, true}, {OTRLOGIN, true}, {OTSSH, false}, {OTASYNCH, false}};
  for (const Case &c : cases) {
    Session s(c.type);
    ASSERT_TRUE(s.conn) << c.type;
    void *p = nullptr;
    EXPECT_EQ(s.conn->QueryInterface(IID_ITSendNow, &p) == S_OK, c.offered) << c.type;
    if (p) static_cast<IUnknown *>(p)->Release();
  }
}

// A host stream of the connection's type, as the host sends it and as the client must get it.
struct HostStream {
  std::vector<uint8_t> wire, data;
};

// Raw TCP: any bytes. Telnet: text runs (CR LF, CR NUL) with, now and then, an escaped 0xFF, a
// NOP or an option request the connection answers, wherever the pieces of the stream end.
HostStream hostStream(int type, size_t size, unsigned seed) {
  HostStream s;
  if (type != OTTELNET) {
    s.wire = randomBytes(size, seed);
    s.data = s.wire;
    return s;
  }
  constexpr uint8_t IAC = 255, NOP = 241, WILL = 251, DO = 253;
  std::mt19937 g(seed);
  while (s.wire.size() < size) {
    switch (g() % 240) {
      case 0:
        s.wire.insert(s.wire.end(), {IAC, IAC}), s.data.push_back(IAC);
        break;
      case 1:
        s.wire.insert(s.wire.end(), {IAC, NOP});
        break;
      case 2:
        s.wire.insert(s.wire.end(), {IAC, WILL, 99});
        break;
      case 3:
        s.wire.insert(s.wire.end(), {IAC, DO, 99});
        break;
      case 4:
        s.wire.insert(s.wire.end(), {'\r', 0}), s.data.push_back('\r');
        break;
      case 5:
        s.wire.insert(s.wire.end(), {'\r', '\n'}), s.data.insert(s.data.end(), {'\r', '\n'});
        break;
      default:
        for (size_t n = 1 + g() % 60; n > 0; --n) {
          uint8_t b = static_cast<uint8_t>(g() % 255);
          if (b == '\r') b = 'r';
          s.wire.push_back(b);
          s.data.push_back(b);
        }
    }
  }
  return s;
}

// While a client thread holds the read lease now and then (it watches the socket and takes
// what came, as the window's loop does after a typed key) and the read thread takes the rest,
// the host's stream, sent in short and long pieces, reaches the pump byte for byte: neither
// reader takes bytes out of turn, and protocol commands split between their reads are
// answered as one.
TEST(TcpConnection, HostStreamReadByTheLeaseHolderAndTheReadThreadArrivesByteExact) {
  for (const int type : {OTTCP, OTTELNET}) {
    SCOPED_TRACE(type);
    const HostStream stream = hostStream(type, 2 << 20, 23);
    std::mt19937 cutter(9);
    std::vector<size_t> cuts;  // short pieces of 1-300 bytes between long ones of up to 100 kB
    for (size_t pos = 0; pos < stream.wire.size();) {
      const size_t n = std::min(stream.wire.size() - pos,
                                cuts.size() % 8 == 7 ? 1 + cutter() % 100000 : 1 + cutter() % 300);
      cuts.push_back(n);
      pos += n;
    }
    ScriptServer host([&](int fd, int stopFd) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      size_t pos = 0;
      for (const size_t n : cuts) {
        if (!sendAllTo(fd, stream.wire.data() + pos, n)) return;
        pos += n;
        if (n > 300) continue;
        // A short piece arrives on its own: the next one follows once the client has it.
        for (int i = 0; i < 2000; ++i) {
          int queued = 0;
          if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
          pollfd pf{stopFd, POLLIN, 0};
          if (poll(&pf, 1, 1) > 0) return;
        }
      }
      // The connection's answers are read and dropped until the test ends.
      for (;;) {
        pollfd pf[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(pf, 2, 60000) <= 0 || (pf[1].revents & POLLIN)) return;
        uint8_t buf[512];
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
      }
    });
    Session s(type);
    connectTcp(s, host.port());
    ASSERT_EQ(s.attach(), S_OK);
    LeaseHolder holder(s.conn.get());
    ASSERT_TRUE(holder.offered());
    std::vector<uint8_t> got = s.client->readData(stream.data.size(), 60000);
    const long takenByLease = holder.stop();
    ASSERT_EQ(got.size(), stream.data.size());
    EXPECT_TRUE(got == stream.data);
    EXPECT_GT(takenByLease, 0);
    EXPECT_LT(takenByLease, static_cast<long>(stream.data.size())) << "the read thread took nothing";
    EXPECT_EQ(s.lastError(), 0);
    EXPECT_EQ(s.conn->Exit(), S_OK);
  }
}

// A lease holder keeps the socket for an echo's few bytes (the read thread takes none of them
// and the lease still holds after them, for the next key's echo), and a whole block read by
// the holder is more than an echo: it ends the lease there, and the read thread hands on the
// rest at once rather than when a long lease runs out.
TEST(TcpConnection, LeaseHolderKeepsTheSocketForAnEchoAndEndsTheLeaseAfterAWholeBlock) {
  constexpr size_t kEcho = 3, kOutput = 10000;
  const std::vector<uint8_t> output = randomBytes(kOutput, 17);
  // The host sends the echo once the lease holds, and the output when the test asks for it.
  plat::ipc::Event echo = plat::ipc::Event::create(true, false), more = plat::ipc::Event::create(true, false);
  ScriptServer host([&](int fd, int stopFd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto await = [stopFd](const plat::ipc::Event &e) {
      for (int i = 0; i < 600; ++i) {
        if (e.wait(100)) return true;
        pollfd pf{stopFd, POLLIN, 0};
        if (poll(&pf, 1, 0) > 0) return false;
      }
      return false;
    };
    if (!await(echo) || !sendAllTo(fd, "abc", kEcho)) return;
    if (!await(more) || !sendAllTo(fd, output.data(), output.size())) return;
    pollfd pf{stopFd, POLLIN, 0};
    poll(&pf, 1, 60000);
  });
  Session s(OTTCP);
  connectTcp(s, host.port());
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  ComPtr<ITReadNow> lease = ComPtr<ITConnection>(s.conn.get()).as<ITReadNow>(IID_ITReadNow);
  ASSERT_TRUE(lease);
  LONG fd = -1;
  // Far longer than the test: only the holder's reads can end it.
  ASSERT_EQ(lease->BeginReadNow(600000, &fd), S_OK);
  ASSERT_GE(fd, 0);
  echo.set();
  // Waits (within a generous bound) until `n` bytes wait in the socket.
  auto waitQueued = [&](size_t n) {
    for (int i = 0; i < 2000; ++i) {
      int queued = 0;
      if (ioctl(static_cast<int>(fd), FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= n) return true;
      pollfd pf{static_cast<int>(fd), POLLIN, 0};
      poll(&pf, 1, 10);
    }
    return false;
  };
  ASSERT_TRUE(waitQueued(kEcho));
  LONG taken = -1;
  ASSERT_EQ(lease->ReadNow(&taken), S_OK);
  EXPECT_EQ(taken, static_cast<LONG>(kEcho));
  EXPECT_EQ(s.client->readData(kEcho, 10000), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // Nothing more came: the lease holds and the next look finds nothing yet.
  taken = -1;
  EXPECT_EQ(lease->ReadNow(&taken), S_OK);
  EXPECT_EQ(taken, 0);
  more.set();
  ASSERT_TRUE(waitQueued(kOutput));
  taken = -1;
  ASSERT_EQ(lease->ReadNow(&taken), S_OK);
  EXPECT_EQ(taken, 4096);
  // The block ended the lease: the holder takes no more, and the read thread brings the rest.
  taken = -1;
  EXPECT_EQ(lease->ReadNow(&taken), S_FALSE);
  EXPECT_EQ(s.client->readData(kOutput, 20000), output);
  lease->EndReadNow();
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(s.conn->Exit(), S_OK);
}

struct FailCase {
  const char *name;
  std::string host;
  int port;  // 0: a port nobody listens on
  const char *service;
  LONG lastError;
};

TEST(TcpConnection, FailedConnectsGiveTheDisconnectNoticeAndTheirLastError) {
  int freePort;
  {
    ScriptServer probe([](int, int) {});
    freePort = probe.port();
  }
  const FailCase cases[] = {
      {"refused", "127.0.0.1", freePort, "", 10061},
      {"unresolvable host", "no-such-host.invalid", 23, "", tcperr::kHostNotFound},
      {"no host", "", 23, "", tcperr::kHostNotFound},
      {"unknown service", "127.0.0.1", -1, "no-such-service-zz", tcperr::kServiceNotFound},
  };
  for (const FailCase &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(OTTCP);
    connectTcp(s, c.port, c.host);
    s.setText(PROP_SERVICE, c.service);
    ASSERT_EQ(s.attach(), S_OK);
    EXPECT_EQ(s.client->waitNotice(30000), -1);
    EXPECT_EQ(s.lastError(), c.lastError);
    EXPECT_EQ(s.conn->IsActive(), E_FAIL);
  }
}

TEST(TcpConnection, HostThatClosesAtOnceEndsOnTheDisconnectNotice) {
  ScriptServer closer([](int, int) {});
  Session s(OTTCP);
  connectTcp(s, closer.port());
  ASSERT_EQ(s.attach(), S_OK);
  // "connected" comes first, unless the close came before the client looked.
  int first = s.client->waitNotice(30000);
  if (first == -2) first = s.client->waitNotice(30000);
  EXPECT_EQ(first, -1);
  // Nothing can be made to follow a disconnect notice, so only a short look for a second one.
  EXPECT_EQ(s.client->waitNotice(300), 0);
  // The read thread waits until it is stopped; a stop ends it (without one it would wait for
  // ever: the bound only has to be finite, and is generous for a loaded machine).
  auto t0 = std::chrono::steady_clock::now();
  s.conn->Exit();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
}

TEST(TcpConnection, BreakSendsTheConfiguredByte) {
  std::atomic<int> got{-1};
  ScriptServer server([&](int fd, int) {
    uint8_t b;
    if (recvExact(fd, &b, 1, 30000)) got = b;
  });
  Session s(OTTCP);
  connectTcp(s, server.port());
  s.setInt(PROP_BREAK_BYTE, 0x103);
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  EXPECT_EQ(s.conn->Break(), S_OK);
  EXPECT_TRUE(waitUntil([&] { return got >= 0; }, 30000)) << "the host got no byte";
  EXPECT_EQ(got.load(), 3);
}

TEST(TcpConnection, SecondClientTakesTheStreamUntilItDetaches) {
  EchoServer echo;
  Session s(OTTCP);
  connectTcp(s, echo.port());
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);

  ComPtr<IUnknown> pump2;
  ASSERT_EQ(s.conn->Attach(pump2.put()), S_OK);
  PumpClient second(pump2.get());
  ASSERT_TRUE(second.ok());
  const uint8_t b[] = {'B'};
  second.write(b, 1);
  EXPECT_EQ(second.readData(1, 30000), std::vector<uint8_t>{'B'});

  ASSERT_EQ(s.conn->Detach(pump2.get()), S_OK);
  const uint8_t a[] = {'A'};
  s.client->write(a, 1);
  // A 'B' that had reached the first client as well would come ahead of this echo.
  EXPECT_EQ(s.client->readData(1, 30000), std::vector<uint8_t>{'A'});
}

TEST(TcpConnection, DetachingTheLastClientEndsTheSessionAndLeavesTheList) {
  std::atomic<bool> sawEnd{false};
  ScriptServer server([&](int fd, int) {
    uint8_t b;
    sawEnd = !recvExact(fd, &b, 1, 60000);
  });
  Session s(OTTCP);
  connectTcp(s, server.port());
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  ComPtr<IConnectionList> list;
  ASSERT_EQ(s.manager->GetConnectionList(list.put()), S_OK);
  LONG before = 0, after = 0;
  list->GetConnectionCount(&before);
  s.detach();
  waitUntil([&] {
    list->GetConnectionCount(&after);
    return sawEnd && after == before - 1;
  }, 30000);
  EXPECT_TRUE(sawEnd.load());
  EXPECT_EQ(after, before - 1);
}

TEST(TcpConnection, PrivilegedLocalPortsAreTakenDownwardsFromBelow1023) {
  EchoServer echo;
  int ports[2];
  for (int &p : ports) {
    Session s(OTTCP);
    connectTcp(s, echo.port());
    s.setInt(PROP_SOCKET_FLAGS, 0x2000);
    ASSERT_EQ(s.attach(), S_OK);
    ASSERT_EQ(s.client->waitNotice(30000), -2);
    p = static_cast<CTTcp *>(s.impl())->LocalPort();
    s.conn->Exit();
  }
  EXPECT_GE(ports[0], 513);
  EXPECT_LE(ports[0], 1022);
  EXPECT_LT(ports[1], ports[0]);
}

TEST(TcpConnection, ReleasingTheLastReferenceWhileConnectedStopsTheThreads) {
  EchoServer echo;
  auto t0 = std::chrono::steady_clock::now();
  {
    Session s(OTTCP);
    connectTcp(s, echo.port());
    ASSERT_EQ(s.attach(), S_OK);
    ASSERT_EQ(s.client->waitNotice(30000), -2);
    // The client keeps its pump; the connection object goes with the session.
    s.pump->AddRef();
    IUnknown *kept = s.pump.get();
    s.client.reset();
    s.pump.reset();
    s.conn.reset();
    kept->Release();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
}

TEST(RloginConnection, SendsTheStartupStringFromAPrivilegedPort) {
  struct Case {
    const char *terminal;
    std::string expected;
  };
  const Case cases[] = {{"vt100", std::string("\0guest\0guest\0vt100/9600\0", 24)},
                        {"SCOANSI", std::string("\0guest\0guest\0ansi/9600\0", 23)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.terminal);
    std::string got;
    int peerPort = 0;
    ScriptServer host([&](int fd, int stopFd) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len);
      peerPort = ntohs(a.sin_port);
      std::vector<char> buf(c.expected.size());
      if (recvExact(fd, buf.data(), buf.size())) got.assign(buf.begin(), buf.end());
      sendAllTo(fd, "\0", 1);
      pollfd pf{stopFd, POLLIN, 0};
      poll(&pf, 1, 10000);
    });
    Session s(OTRLOGIN);
    LONG v = 0;
    s.conn->GetPropInt(PROP_PORT, &v);
    EXPECT_EQ(v, 513);
    s.conn->GetPropInt(PROP_SOCKET_FLAGS, &v);
    EXPECT_EQ(v, 0x2000);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, host.port());
    s.setText(PROP_RLOGIN_USER, "guest");
    s.setText(PROP_RLOGIN_TERMINAL, c.terminal);
    ASSERT_EQ(s.attach(), S_OK);
    ASSERT_EQ(s.client->waitNotice(30000), -2) << "last error " << s.lastError();
    EXPECT_EQ(s.client->readData(1, 30000), std::vector<uint8_t>{0});
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(peerPort, 513);
    EXPECT_LE(peerPort, 1022);
    s.conn->Exit();
  }
}

// The host asks for the window size with an urgent 0x80 and, as in.rlogind does, asks twice at
// once, while the client is not reading (a lease holds the socket): TCP then leaves the first
// request in the stream after the host's NUL. The session sees the NUL and the host's output
// without a stray 0x80, and the host gets the size.
TEST(RloginConnection, AWindowSizeRequestSentTwiceAtOnceLeavesNoByteInTheStream) {
  plat::ipc::Event go = plat::ipc::Event::create(true, false), sent = plat::ipc::Event::create(true, false);
  std::vector<uint8_t> sizeMessage;
  ScriptServer host([&](int fd, int stopFd) {
    char startup[64];
    if (!recvExact(fd, startup, 24) || !go.wait(30000)) return;
    const char request = static_cast<char>(0x80);
    if (!sendAllTo(fd, "\0", 1) || ::send(fd, &request, 1, MSG_OOB) != 1 || ::send(fd, &request, 1, MSG_OOB) != 1)
      return;
    sent.set();
    uint8_t size[12];
    if (!recvExact(fd, size, sizeof size)) return;
    sizeMessage.assign(size, size + sizeof size);
    sendAllTo(fd, "login: ", 7);
    pollfd pf{stopFd, POLLIN, 0};
    poll(&pf, 1, 30000);
  });
  Session s(OTRLOGIN);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, host.port());
  s.setText(PROP_RLOGIN_USER, "guest");
  s.setText(PROP_RLOGIN_TERMINAL, "vt100");
  s.conn->ChangeWindowSize(90, 30);
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2) << "last error " << s.lastError();
  ComPtr<ITReadNow> lease = ComPtr<ITConnection>(s.conn.get()).as<ITReadNow>(IID_ITReadNow);
  ASSERT_TRUE(lease);
  LONG fd = -1;
  ASSERT_EQ(lease->BeginReadNow(60000, &fd), S_OK);
  go.set();
  EXPECT_TRUE(sent.wait(30000));
  lease->EndReadNow();
  const std::string expected("\0login: ", 8);
  std::vector<uint8_t> got = s.client->readData(expected.size(), 30000);
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  const std::vector<uint8_t> size = {0xFF, 0xFF, 's', 's', 0, 30, 0, 90, 0, 0, 0, 0};
  EXPECT_EQ(sizeMessage, size);
  s.conn->Exit();
}

TEST(TcpConnection, StopEndsAWriterStuckOnAHostThatNeverReads) {
  ScriptServer deaf([](int, int stopFd) {
    pollfd pf{stopFd, POLLIN, 0};
    poll(&pf, 1, 30000);
  });
  Session s(OTTCP);
  connectTcp(s, deaf.port());
  ASSERT_EQ(s.attach(), S_OK);
  ASSERT_EQ(s.client->waitNotice(30000), -2);
  std::vector<uint8_t> data = randomBytes(1 << 20, 5);
  // Far more than the socket buffers hold: the write thread ends up waiting to send.
  for (int i = 0; i < 16; ++i) s.client->write(data.data(), data.size() / 4);
  // Nothing outside shows the write thread's wait for room apart from its wait for data; a stop
  // that comes before it waits must end it all the same, so this pause never makes the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.conn->Exit(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
}

// ---- proxies ----

struct ProxyCase {
  const char *name;
  int proxyType;
  std::string host;
  std::function<void(int fd)> script;  // the proxy's side; echoes afterwards when it returns
  bool connects;
  LONG lastError;
};

std::vector<uint8_t> take(int fd, size_t n) {
  std::vector<uint8_t> v(n);
  if (!recvExact(fd, v.data(), n)) v.clear();
  return v;
}

// Reads a SOCKS 5 connect request and answers it (split) with the reply code and a bound
// address of the given type.
void socks5Connect(int fd, uint8_t code, uint8_t atyp, std::string *target) {
  auto head = take(fd, 4);
  if (head.size() != 4) return;
  if (head[3] == 1) {
    auto a = take(fd, 6);
    if (target) *target = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
  } else if (head[3] == 3) {
    auto n = take(fd, 1);
    auto name = take(fd, n[0] + 2u);
    if (target) *target = std::string(name.begin(), name.end() - 2);
  }
  std::vector<uint8_t> rep = {5, code, 0, atyp};
  if (atyp == 1) rep.insert(rep.end(), {127, 0, 0, 1, 0x1F, 0x90});
  if (atyp == 3) {
    std::string bound = "bound.example";
    rep.push_back(static_cast<uint8_t>(bound.size()));
    rep.insert(rep.end(), bound.begin(), bound.end());
    rep.insert(rep.end(), {0x1F, 0x90});
  }
  if (atyp == 4) rep.insert(rep.end(), 18, 0);
  sendSplit(fd, rep);
}

TEST(TcpProxy, HandshakesReadSplitRepliesWholeAndReportFailureCodes) {
  std::string target, user, pass;
  const ProxyCase cases[] = {
      {"socks4 granted", 2, "127.0.0.1",
       [](int fd) {
         auto req = take(fd, 9);
         sendSplit(fd, {0, 0x5A, 0, 0, 0, 0, 0, 0});
       },
       true, 0},
      {"socks4 rejected 91", 2, "127.0.0.1",
       [](int fd) {
         take(fd, 9);
         sendSplit(fd, {0, 0x5B, 0, 0, 0, 0, 0, 0});
       },
       false, tcperr::kSocks4Refused},
      {"socks5 to a name, bound name in the reply", 3, "host.invalid",
       [&](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 0});
         socks5Connect(fd, 0, 3, &target);
       },
       true, 0},
      {"socks5 IPv6 bound address", 3, "127.0.0.1",
       [&](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 0});
         socks5Connect(fd, 0, 4, &target);
       },
       true, 0},
      {"socks5 no acceptable method", 3, "127.0.0.1",
       [](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 0xFF});
       },
       false, tcperr::kSocks5Denied},
      {"socks5 password refused", 4, "127.0.0.1",
       [&](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 2});
         auto v = take(fd, 2);
         user.assign(reinterpret_cast<char *>(take(fd, v[1]).data()), v[1]);
         auto pl = take(fd, 1);
         auto p = take(fd, pl[0]);
         pass.assign(p.begin(), p.end());
         sendSplit(fd, {1, 1});
       },
       false, tcperr::kSocks5AuthFailed},
      {"socks5 connect refused 5", 3, "127.0.0.1",
       [](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 0});
         socks5Connect(fd, 5, 1, nullptr);
       },
       false, tcperr::kSocks5ConnectFailed},
      {"socks5 unknown method", 3, "127.0.0.1",
       [](int fd) {
         take(fd, 3);
         sendSplit(fd, {5, 0x7E});
       },
       false, tcperr::kSocks5Method},
      {"proxy closes during the greeting", 3, "127.0.0.1",
       [](int fd) {
         take(fd, 3);
         sendSplit(fd, {5});
         ::shutdown(fd, SHUT_RDWR);
       },
       false, tcperr::kProxyNoReply},
  };
  for (const ProxyCase &c : cases) {
    SCOPED_TRACE(c.name);
    target.clear();
    ScriptServer proxy([&](int fd, int stopFd) {
      c.script(fd);
      if (c.connects) echoLoop(fd, stopFd);
    });
    Session s(OTTCP);
    s.setText(PROP_HOST, c.host);
    s.setInt(PROP_PORT, 8080);
    s.setInt(PROP_PROXY_TYPE, c.proxyType);
    s.setText(PROP_PROXY_HOST, "127.0.0.1");
    s.setInt(PROP_PROXY_PORT, proxy.port());
    s.setText(PROP_PROXY_USER, "peeruser");
    s.setText(PROP_PROXY_PASSWORD, "Peer-Pass-123");
    ASSERT_EQ(s.attach(), S_OK);
    int notice = s.client->waitNotice(30000);
    EXPECT_EQ(s.lastError(), c.lastError);
    if (c.connects) {
      ASSERT_EQ(notice, -2);
      // Nothing of the proxy's reply is left in the stream: the echo is exactly what was sent.
      const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
      s.client->write(hello.data(), hello.size());
      EXPECT_EQ(s.client->readData(5, 30000), hello);
      // Any byte of the handshake that leaked into the data would come ahead of this echo.
      const std::vector<uint8_t> mark = {'!'};
      s.client->write(mark.data(), mark.size());
      EXPECT_EQ(s.client->readData(1, 30000), mark);
    } else {
      EXPECT_EQ(notice, -1);
      EXPECT_EQ(s.conn->IsActive(), E_FAIL);
    }
    s.conn->Exit();
    if (std::string(c.name).find("to a name") != std::string::npos) {
      EXPECT_EQ(target, "host.invalid");
    }
  }
  EXPECT_EQ(user, "peeruser");
  EXPECT_EQ(pass, "Peer-Pass-123");
}

TEST(TcpProxy, StopDuringAHandshakeThatNeverAnswersEndsPromptly) {
  std::atomic<bool> greeted{false};
  ScriptServer silent([&](int fd, int stopFd) {
    greeted = take(fd, 3).size() == 3;
    pollfd pf{stopFd, POLLIN, 0};
    poll(&pf, 1, 60000);
  });
  Session s(OTTCP);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, 8080);
  s.setInt(PROP_PROXY_TYPE, 3);
  s.setText(PROP_PROXY_HOST, "127.0.0.1");
  s.setInt(PROP_PROXY_PORT, silent.port());
  ASSERT_EQ(s.attach(), S_OK);
  // The proxy took the greeting: the handshake now waits for an answer that never comes.
  EXPECT_TRUE(waitUntil([&] { return greeted.load(); }, 30000));
  // (The proxy would answer never and close after 60 s: a stop that waited for it fails here.)
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.conn->Exit(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
  EXPECT_EQ(s.client->waitNotice(2000), -1);
}

}  // namespace
