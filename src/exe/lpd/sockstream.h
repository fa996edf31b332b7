// A connected socket as a protocol stream: buffered reads and sends that give up after a
// time-out, or at once when the owner's stop event is set.
#pragma once

#include <cstdint>

#include "exe/lpd/protocol.h"
#include "platform/ipc/ipc.h"
#include "platform/net/net.h"

namespace lpd {

class SocketStream : public PeerStream {
 public:
  SocketStream(int fd, const plat::ipc::Event &stop, DWORD timeoutMs)
      : fd_(fd), timeoutMs_(timeoutMs), intr_{&stop, [&stop] { return stop.wait(0); }} {}
  int readByte() override;
  long read(void *buf, size_t len) override;
  void send(const void *data, size_t len) override;
  using PeerStream::send;
  bool failed() const { return failed_; }

 private:
  bool fill();
  int fd_;
  DWORD timeoutMs_;
  plat::net::Interrupt intr_;
  uint8_t buf_[8192];
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

}  // namespace lpd
