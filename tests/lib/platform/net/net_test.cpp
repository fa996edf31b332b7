// Socket helpers: strict address texts, and waits that a stop request interrupts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/net/net.h"
#include "support/thread_state.h"

namespace net = plat::net;

namespace {

TEST(NetAddress, OnlyPlainDottedQuadsAreNumericIPv4) {
  struct Case {
    const char *text;
    bool ok;
  };
  // inet_aton would take "1", "1.2.3" and "0x7f.0.0.1"; this parser must refuse such short and hex
  // forms, as well as a part above 255, an empty part and a trailing space.
  for (Case c : {Case{"127.0.0.1", true}, Case{"255.255.255.255", true}, Case{"1", false}, Case{"1.2.3", false},
                 Case{"256.1.1.1", false}, Case{"1.2.3.4.5", false}, Case{"1..2.3", false}, Case{"0x7f.0.0.1", false},
                 Case{"", false}, Case{"1.2.3.4 ", false}}) {
    uint8_t b[4];
    EXPECT_EQ(net::parseIPv4(c.text, b), c.ok) << c.text;
  }
  uint8_t b[4];
  ASSERT_TRUE(net::parseIPv4("10.1.2.3", b));
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[3], 3);
  // value_or(0) turns an unknown service into a failed comparison instead of a read of an empty
  // optional.
  EXPECT_EQ(net::servicePort("telnet").value_or(0), 23);
  EXPECT_FALSE(net::servicePort("no-such-service-zz"));
  auto a = net::resolve("127.0.0.1", 513, AF_INET);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].port(), 513);
  EXPECT_EQ(a[0].text(), "127.0.0.1");
}

TEST(NetWaits, ExactReceiveCollectsSegmentsAndAStopEndsIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread sender([&] {
    // One byte per write with a pause between them makes the receive meet partial data, so it has
    // to keep collecting until all 6 bytes are there.
    for (char c : std::string("abcdef")) {
      ASSERT_EQ(::write(sv[1], &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char buf[6];
  EXPECT_EQ(net::receiveExact(sv[0], buf, 6, {}, 30000), 0);
  sender.join();
  EXPECT_EQ(std::string(buf, 6), "abcdef");

  // The stop comes while the receive waits for a byte that never comes.
  auto wake = plat::ipc::Event::create(true, false);
  std::atomic<bool> stop{false};
  net::Interrupt intr{&wake, [&] { return stop.load(); }};
  std::atomic<pid_t> tid{0};
  // 1 stands for "not returned yet"; the wait for the end below looks for any other value.
  std::atomic<int> result{1};
  std::thread receiver([&] {
    tid = gettid();
    result = net::receiveExact(sv[0], buf, 1, intr, plat::ipc::kInfinite);
  });
  // The thread publishes its id first, because waitAsleep needs it. Together the two waits make
  // sure the stop comes while the receive is blocked, not before it starts.
  EXPECT_TRUE(zeltest::waitUntil([&] { return tid != 0; }, 30000));
  EXPECT_TRUE(zeltest::waitAsleep(tid)) << "the receive never waited";
  // The flag is set before the event, so that the predicate is already true when the event wakes
  // the receive.
  stop = true;
  wake.set();
  const bool ended = zeltest::waitUntil([&] { return result != 1; }, 30000);
  if (!ended) {
    EXPECT_EQ(::write(sv[1], "x", 1), 1);  // the stop was missed: the byte ends the wait
  }
  receiver.join();
  EXPECT_TRUE(ended) << "the stop did not end the receive";
  EXPECT_EQ(result.load(), net::kInterrupted);
  ::close(sv[1]);
  // With the far end closed the stream is at its end, and the missing byte is reported as an
  // error, not as a short count.
  EXPECT_EQ(net::receiveExact(sv[0], buf, 1, {}, 30000), net::kConnectionReset);
  ::close(sv[0]);
}

TEST(NetWaits, SendAllDeliversEverythingPastFullBuffersOrStops) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  net::setNonBlocking(sv[0], true);
  std::vector<char> data(4 << 20);
  // The pattern runs through all 256 byte values before it repeats (index 37 gives 259, stored as
  // 3), so a shift by anything but a multiple of 256 shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> got;
  std::thread reader([&] {
    char b[65536];
    while (got.size() < data.size()) {
      ssize_t n = ::read(sv[1], b, sizeof b);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
  });
  // Starting at -1 proves that a successful send stores 0 here itself.
  int err = -1;
  EXPECT_EQ(net::sendAll(sv[0], data.data(), data.size(), {}, &err), data.size());
  EXPECT_EQ(err, 0);
  // The reader fills the vector without a lock, so it may be compared only after the join.
  reader.join();
  EXPECT_TRUE(got == data);

  // Nobody reads now: the send waits for room until the stop.
  auto wake = plat::ipc::Event::create(true, false);
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ended{false};
  // A plain variable is enough: the sender thread writes it, and it is read here only after the
  // join.
  size_t sent = 0;
  std::thread sender([&] {
    tid = gettid();
    sent = net::sendAll(sv[0], data.data(), data.size(), {&wake, [&] { return stop.load(); }}, &err);
    ended = true;
  });
  EXPECT_TRUE(zeltest::waitUntil([&] { return tid != 0; }, 30000));
  EXPECT_TRUE(zeltest::waitAsleep(tid)) << "the send never waited for room";
  stop = true;
  wake.set();
  EXPECT_TRUE(zeltest::waitUntil([&] { return ended.load(); }, 30000)) << "the stop did not end the send";
  // A send that missed the stop ends once its bytes are taken.
  if (!ended) {
    // Without this, a read from the emptied socket would block and the loop could not look at the
    // ended flag again.
    net::setNonBlocking(sv[1], true);
    zeltest::waitUntil([&] {
      char sink[65536];
      while (::read(sv[1], sink, sizeof sink) > 0) {
      }
      return ended.load();
    }, 60000);
  }
  sender.join();
  // Bytes that fitted into the buffers before the stop still count as sent, so the result may be
  // above zero but must stay below the full size.
  EXPECT_LT(sent, data.size());
  EXPECT_EQ(err, net::kInterrupted);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace

namespace {

// A listener on an ephemeral loopback port takes a connection, reports where both ends are
// bound, and counts the bytes that wait unread.
TEST(NetListen, AcceptsAndCountsPendingBytes) {
  int err = 0;
  // Port 0 lets the kernel pick a free port, which localPort then reads back. The address is
  // passed in network order, the port in host order.
  int lfd = net::listenIPv4(htonl(INADDR_LOOPBACK), 0, &err);
  ASSERT_GE(lfd, 0) << err;
  int port = net::localPort(lfd);
  ASSERT_GT(port, 0);
  EXPECT_EQ(net::localAddressIPv4(lfd), "127.0.0.1");

  int cfd = net::createStream(AF_INET, &err);
  ASSERT_GE(cfd, 0);
  auto to = net::resolve("127.0.0.1", static_cast<uint16_t>(port), AF_INET);
  ASSERT_FALSE(to.empty());
  // The kernel completes the connection for a listening socket before accept is called, so one
  // thread can play both ends.
  ASSERT_EQ(net::connect(cfd, to[0], {}), 0);
  net::Address peer;
  int afd = net::acceptStream(lfd, &peer, &err);
  ASSERT_GE(afd, 0) << err;
  EXPECT_EQ(peer.text().rfind("127.0.0.1", 0), 0u);
  EXPECT_EQ(net::pendingBytes(afd), 0);
  ASSERT_EQ(::send(cfd, "hello", 5, 0), 5);
  // Waiting until the socket is readable keeps the count from being taken before the 5 bytes
  // arrive.
  EXPECT_EQ(net::waitReady(afd, false, {}, 10000), 1);
  EXPECT_EQ(net::pendingBytes(afd), 5);
  EXPECT_GT(net::bufferSize(afd, false), 0);
  EXPECT_GT(net::bufferSize(afd, true), 0);

  // A second listener on the same port is refused and leaves nothing open.
  EXPECT_EQ(net::listenIPv4(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(port), &err), -1);
  EXPECT_EQ(err, net::kAddressInUse);
  ::close(afd);
  ::close(cfd);
  ::close(lfd);
  // A closed descriptor gives -1, distinct from the 0 of an open socket with nothing to read. The
  // number must not be reused in between, so nothing may be opened after the close.
  EXPECT_EQ(net::pendingBytes(lfd), -1);
}

}  // namespace
