// A bounded little-endian reader over bytes from outside: every read checks what is left, and
// the first short read marks the reader failed (later reads give zeros), so a parser checks
// ok() at its decision points instead of after each field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class LeReader {
 public:
  LeReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? size_ - pos_ : 0; }
  const uint8_t *here() const { return data_ + pos_; }

  uint8_t u8() {
    if (!need(1)) return 0;
    return data_[pos_++];
  }
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t lo = u16();
    uint32_t hi = u16();
    return lo | (hi << 16);
  }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  // A zero-terminated UTF-16 text; fails when the zero is missing.
  std::u16string text16() {
    std::u16string out;
    for (;;) {
      char16_t c = u16();
      if (!ok_ || c == 0) return out;
      out += c;
    }
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  // Moves to the next multiple of `n` from the start (padding the data may end without).
  void align(size_t n) {
    size_t to = (pos_ + n - 1) / n * n;
    pos_ = to <= size_ ? to : size_;
  }
  void fail() { ok_ = false; }

 private:
  bool need(size_t n) {
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace plat
