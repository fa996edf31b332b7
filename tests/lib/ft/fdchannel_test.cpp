// The tests' channel over a descriptor, read on one thread while another asks what is waiting
// (as the ASCII host does when it waits for the socket to drain): every byte arrives once and in
// order, and the count of waiting bytes is never out of range while reads refill the channel.
#include <gtest/gtest.h>

#include <thread>

#include "ft_testing.h"

TEST(FdChannel, ReadOnOneThreadWhileAnotherAsksWhatIsWaiting) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string data = fttest::randomBytes(200000, 31);
  fttest::FdChannel in(fds[1]);
  std::atomic<bool> done{false};
  std::string got;
  std::thread writer([&] {
    // Pieces of changing sizes, so that a refill is sometimes shorter than what was held.
    std::mt19937 rng(5);
    size_t at = 0;
    while (at < data.size()) {
      const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 6000);
      for (size_t off = 0; off < n;) {
        const ssize_t w = ::write(fds[0], data.data() + at + off, n - off);
        if (w > 0) {
          off += static_cast<size_t>(w);
        } else {
          pollfd p{fds[0], POLLOUT, 0};
          poll(&p, 1, 100);
        }
      }
      at += n;
    }
  });
  std::thread reader([&] {
    while (got.size() < data.size()) {
      const int c = in.ReadChar(30);
      if (c < 0) break;
      got += static_cast<char>(c);
    }
    done = true;
  });
  long outOfRange = 0;
  while (!done) {
    const int waiting = in.Available();
    if (waiting < 0 || waiting > static_cast<int>(data.size())) ++outOfRange;
  }
  writer.join();
  reader.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(outOfRange, 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, doubled or out of order";
}
