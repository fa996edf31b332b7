// A protocol stream over bytes in memory: what a client sent, and what the service answered.
// The fuzz target and the protocol's tests drive the request handling through it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "exe/lpd/protocol.h"

namespace lpd {

class MemoryStream : public PeerStream {
 public:
  explicit MemoryStream(std::string input) : in_(std::move(input)) {}
  int readByte() override { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : -1; }
  long read(void *buf, size_t len) override {
    if (pos_ >= in_.size()) return -1;
    size_t n = std::min(len, in_.size() - pos_);
    std::memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  void send(const void *data, size_t len) override { out_.append(static_cast<const char *>(data), len); }
  using PeerStream::send;
  const std::string &output() const { return out_; }
  size_t consumed() const { return pos_; }

 private:
  std::string in_, out_;
  size_t pos_ = 0;
};

}  // namespace lpd
