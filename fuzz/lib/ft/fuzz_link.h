// The byte link of the engine fuzz targets: the peer's bytes, then silence (time-outs come at
// once; a peer silent for good is gone); what the engine writes is counted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ft/zmodem_link.h"

namespace ftfuzz {

class FuzzLink : public FtByteLink {
 public:
  FuzzLink(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  int getByte(int) override {
    if (at_ >= size_) return ++silence_ > 2000 ? -1 : -2;
    return data_[at_++];
  }
  int waiting() override { return at_ < size_ ? static_cast<int>(size_ - at_) : 0; }
  void write(const unsigned char *, size_t length) override { written_ += length; }
  void putPaced(unsigned char) override { ++written_; }
  void purgeInput() override {}
  void flushOutput() override {}
  void sendBreak() override {}
  void pause(int) override {}

 private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
  size_t written_ = 0;
  int silence_ = 0;
};

}  // namespace ftfuzz
