// Real peers for the Kermit and ZMODEM engines: a socat pty pair, the engine on one end through
// an FTChannel of the test, the peer program (lrzsz, C-Kermit) on the other, each started in a
// folder of its own, bounded by `timeout` and stopped by its pid.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ft/ftctx.h"
#include "lib/te/tecontrol/control/peer/peer_process.h"
#include "support/files.h"
#include "support/timed_child.h"

namespace ftpeer {

// One pty end as the engine's byte channel.
class PtyChannel : public FTChannel {
 public:
  ~PtyChannel() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // A socket (one end of a socketpair) instead of a pty.
  void adopt(int fd) {
    fd_ = fd;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // What the line does to written bytes: strip bit 7, damage the bytes at these offsets.
  bool sevenBitLine = false;
  std::vector<long> damageAt;
  long written = 0;

  bool open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    return true;
  }
  int ReadChar(int timeoutSeconds) override {
    if (have_ < len_) return buf_[have_++];
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 3600 : timeoutSeconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count();
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (r > 0) {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n > 0) {
          len_ = static_cast<int>(n);
          have_ = 1;
          return buf_[0];
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          // The other end is not open (yet, or any more): wait on as a quiet line does.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (std::chrono::steady_clock::now() >= end) return -2;
    }
  }
  int Available() override {
    if (have_ < len_) return len_ - have_;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
  }
  int Write(const void *data, int length) override {
    std::vector<unsigned char> line(static_cast<const unsigned char *>(data),
                                    static_cast<const unsigned char *>(data) + length);
    for (auto &c : line) {
      if (sevenBitLine) c &= 0x7F;
      for (long at : damageAt)
        if (at == written) c ^= 0x55;
      ++written;
    }
    const unsigned char *b = line.data();
    int at = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (at < length) {
      ssize_t n = ::write(fd_, b + at, static_cast<size_t>(length - at));
      if (n > 0) {
        at += static_cast<int>(n);
        continue;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    return at;
  }
  void Purge() override {
    have_ = len_ = 0;
    if (isatty(fd_)) {
      tcflush(fd_, TCIFLUSH);
    } else {
      unsigned char junk[4096];
      while (::read(fd_, junk, sizeof junk) > 0) {
      }
    }
  }

 private:
  int fd_ = -1;
  unsigned char buf_[4096];
  int have_ = 0, len_ = 0;
};

// A peer program under "timeout", stopped by its pid; its exit can be awaited.
using Child = zeltest::TimedChild;

// A file's content against what it should be, without printing tens of kilobytes on a mismatch.
inline ::testing::AssertionResult sameContent(const std::string &path, const std::string &expected) {
  const std::string got = peer::readFile(path);
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, expected " << expected.size()
                                       << "; first difference at " << at;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

using zeltest::writeFile;

inline bool haveLrzsz() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/socat", X_OK) == 0; }
inline bool haveKermit() {
  return access("/usr/bin/kermit", X_OK) == 0 && access("/usr/bin/socat", X_OK) == 0;
}

// A transfer rig: folders a (ours) and b (the peer's), a pty pair, the engine context on end A.
class Rig {
 public:
  Rig() {
    ours = dir / "a";
    theirs = dir / "b";
    ::mkdir(ours.c_str(), 0755);
    ::mkdir(theirs.c_str(), 0755);
    ready = peer::startPtyPair(pair, dir / "ptyA", dir / "ptyB") && chan.open(dir / "ptyA");
    ctx = FTnewctx();
    ctx->chan = &chan;
    ctx->baud = 115200;
  }
  ~Rig() {
    FTfreectx(ctx);
    peerProc.stop();
    pair.stop();
  }
  // The peer program runs in folder b; lrzsz goes behind socat FILE: so its exit-time flush
  // of the tty cannot eat the last bytes.
  bool startLrzsz(const std::string &command) {
    return peerProc.start(
        {"sh", "-c",
         "cd '" + theirs + "' && exec socat FILE:'" + (dir / "ptyB") + "',raw,echo=0 EXEC:'" + command + "'"},
        dir / "peer.log", 120);
  }
  bool startKermit(const std::string &args) {
    return peerProc.start(
        {"sh", "-c",
         "cd '" + theirs + "' && exec kermit -Y -B -q -H -l '" + (dir / "ptyB") + "' -b 115200 " + args},
        dir / "peer.log", 120);
  }
  void sendList(const std::string &names) { FTinitlist(ctx, names.c_str(), 2); }
  void receiveInto(const std::string &folder) {
    destdir_ = folder;
    ctx->destdir = destdir_.c_str();
  }
  std::string peerLog() { return peer::readFile(dir / "peer.log"); }

  peer::TempDir dir;
  std::string ours, theirs;
  peer::Process pair;
  Child peerProc;
  PtyChannel chan;
  FTCTX *ctx = nullptr;
  bool ready = false;

 private:
  std::string destdir_;
};

}  // namespace ftpeer
