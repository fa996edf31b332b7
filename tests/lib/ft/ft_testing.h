// Shared pieces of the file-transfer tests: a byte channel over a file descriptor (a pty end or
// one side of a socket pair), a context made as the protocol objects make it, file helpers and
// the lrzsz peers behind socat.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ft/ftctx.h"
#include "lib/te/tecontrol/control/peer/peer_process.h"
#include "support/files.h"
#include "support/timed_child.h"

namespace fttest {

// A channel over a descriptor the test owns. A read waits in short steps so that stop() ends it.
// A test may read on one thread while another asks what is waiting (or writes): the bytes taken
// from the descriptor and not handed out yet, and the record of what was written, are kept under
// a lock; the wait itself holds none.
class FdChannel : public FTChannel {
 public:
  explicit FdChannel(int fd) : fd_(fd) {}
  int ReadChar(int timeoutSeconds) override {
    if (const int c = takeHeld(); c >= 0) return c;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 1 << 20 : timeoutSeconds);
    for (;;) {
      if (stop_.exchange(false)) return -1;
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, timeoutSeconds == 0 ? 0 : 50);
      if (r > 0 && (p.revents & POLLIN)) {
        std::lock_guard g(lock_);
        // Another reader may have taken bytes meanwhile: they come first.
        if (pos_ < got_.size()) return got_[pos_++];
        unsigned char b[4096];
        const ssize_t n = ::read(fd_, b, sizeof b);
        if (n > 0) {
          got_.assign(b, b + n);
          pos_ = 1;
          return got_[0];
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
      } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
        return -1;
      }
      if (timeoutSeconds == 0 || std::chrono::steady_clock::now() >= end) return -2;
    }
  }
  int Available() override {
    int n = 0;
    std::lock_guard g(lock_);
    ioctl(fd_, FIONREAD, &n);
    return static_cast<int>(got_.size() - pos_) + n;
  }
  int Write(const void *data, int length) override {
    const auto *p = static_cast<const unsigned char *>(data);
    int done = 0;
    while (done < length) {
      const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(length - done));
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
      pollfd q{fd_, POLLOUT, 0};
      poll(&q, 1, 100);
    }
    std::lock_guard g(lock_);
    written_.append(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    return length;
  }
  void Purge() override {
    std::lock_guard g(lock_);
    pos_ = got_.size();
    unsigned char b[4096];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      if (::read(fd_, b, sizeof b) <= 0) break;
    }
  }
  void stop() { stop_ = true; }
  std::string written() const {
    std::lock_guard g(lock_);
    return written_;
  }

 private:
  // The next byte already taken from the descriptor, or -1.
  int takeHeld() {
    std::lock_guard g(lock_);
    return pos_ < got_.size() ? got_[pos_++] : -1;
  }

  int fd_;
  mutable std::mutex lock_;
  std::vector<unsigned char> got_;
  size_t pos_ = 0;
  std::atomic<bool> stop_{false};
  std::string written_;
};

// A pty end opened raw and non-blocking.
inline int openRaw(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// A context as a protocol object makes it, freed at the end of the scope.
struct Ctx {
  explicit Ctx(int protocol) : c(FTnewctx()) { c->protocol = protocol; }
  ~Ctx() { FTfreectx(c); }
  FTCTX *operator->() { return c; }
  operator FTCTX *() { return c; }
  FTCTX *c;
};

using zeltest::readFile;

using zeltest::writeFile;

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Text with repeats, so that the coder's table fills and its codes grow.
inline std::string textBytes(size_t n, unsigned seed) {
  static const char *const words[] = {"transfer ", "block ", "record ", "file ", "line\r\n", "host ", "peer "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return s;
}

// A child process under "timeout", stopped by its pid; whether it ended by itself and how.
using Proc = zeltest::TimedChild;

inline bool haveLrzsz() { return access("/usr/bin/sx", X_OK) == 0 && access("/usr/bin/socat", X_OK) == 0; }

// A socat pty pair: the engine's end (opened raw here) and the peer's end, where an lrzsz
// program runs behind "socat FILE:<pty> EXEC:" (lrzsz flushes its tty when it exits, which on
// a pty end of its own can throw away the last bytes).
class PtyPeer {
 public:
  explicit PtyPeer(const std::string &dir) : dir_(dir) {}
  ~PtyPeer() {
    peer_.stop();
    if (fd_ >= 0) ::close(fd_);
    pair_.stop();
  }
  bool open() {
    if (!peer::startPtyPair(pair_, dir_ + "/engine.pty", dir_ + "/peer.pty")) return false;
    fd_ = openRaw(dir_ + "/engine.pty");
    return fd_ >= 0;
  }
  // Runs the command in folder `cwd` on the peer's end; its output goes to peer.log.
  bool run(const std::string &cwd, const std::string &command) {
    return peer_.start({"sh", "-c",
                        "cd '" + cwd + "' && exec socat FILE:'" + dir_ + "/peer.pty',raw,echo=0 EXEC:'" + command + "'"},
                       dir_ + "/peer.log", 120);
  }
  // Waits for the peer to end by itself (it is bounded by timeout either way); its exit status.
  int finish(int ms = 60000) {
    if (!peer::waitFor([&] { return peer_.exited(); }, ms)) return -1;
    return peer_.status();
  }
  std::string log() const { return readFile(dir_ + "/peer.log"); }
  int fd() const { return fd_; }

 private:
  std::string dir_;
  peer::Process pair_;
  Proc peer_;
  int fd_ = -1;
};

}  // namespace fttest

namespace fttest {
// The texts of the message boxes and error notices shown since the last call.
std::vector<std::string> takeBoxes();
}  // namespace fttest
