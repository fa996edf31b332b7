/*
 * Gives the protocol code blocking-style reads and sends over a socket, waiting for readiness
 * before each receive and after a send that would block. Reads are served from one buffer that is
 * refilled only when empty, and the first failure in either direction is remembered.
 */
#include "exe/lpd/sockstream.h"

#include <algorithm>
#include <cstring>

namespace lpd {

namespace net = plat::net;

bool SocketStream::fill() {
  if (failed_) return false;
  for (;;) {
    int w = net::waitReady(fd_, false, intr_, timeoutMs_);
    if (w <= 0) {
      failed_ = true;
      return false;
    }
    int err = 0;
    long n = net::receiveNow(fd_, buf_, sizeof buf_, false, &err);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && err == net::kWouldBlock) continue;
    // A zero or any other error ends the stream for good, while a would-block result only waits
    // again with the full time-out.
    failed_ = true;
    return false;
  }
}

int SocketStream::readByte() {
  if (pos_ == len_ && !fill()) return -1;
  return buf_[pos_++];
}

long SocketStream::read(void *out, size_t len) {
  if (len == 0) return 0;
  if (pos_ == len_ && !fill()) return -1;
  size_t n = std::min(len, len_ - pos_);
  std::memcpy(out, buf_ + pos_, n);
  pos_ += n;
  // May be less than asked for, since only buffered bytes are handed out; callers loop for more.
  return static_cast<long>(n);
}

void SocketStream::send(const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0 && !failed_) {
    int err = 0;
    long n = net::sendNow(fd_, p, len, &err);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && err == net::kWouldBlock && net::waitReady(fd_, true, intr_, timeoutMs_) > 0) continue;
    failed_ = true;
  }
}

}  // namespace lpd
