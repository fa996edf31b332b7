// Helpers shared by the engine's source files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ite/emu3270/datastream.h"

namespace emu3270 {

// Checked reads over one record: a read past the end fails, it never indexes past the data.
class Reader {
 public:
  Reader(const uint8_t *data, size_t len) : p_(data), len_(len) {}
  bool Get(uint8_t &b) {
    if (pos_ >= len_) return false;
    b = p_[pos_++];
    return true;
  }
  bool Peek(uint8_t &b) const {
    if (pos_ >= len_) return false;
    b = p_[pos_];
    return true;
  }
  bool Take(size_t n, const uint8_t *&out) {
    if (n > len_ - pos_) return false;
    out = p_ + pos_;
    pos_ += n;
    return true;
  }
  size_t Consumed() const { return pos_; }
  size_t Left() const { return len_ - pos_; }

 private:
  const uint8_t *p_;
  size_t len_;
  size_t pos_ = 0;
};

bool TraceOn(const Host3270 &h, int category);
void TraceF(Host3270 &h, int category, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool IsOrder(uint8_t b);
inline void Touch(Host3270 &h, int a) {
  if (a < h.changedLow) h.changedLow = a;
  if (a > h.changedHigh) h.changedHigh = a;
  h.dirtyRows[a / h.cols] = true;
}
void TouchAll(Host3270 &h);
void SetStatus(Host3270 &h, int byte, uint8_t bit, bool on);
void SetSize(Host3270 &h, int rows, int cols);
void EraseUnprotected(Host3270 &h);
// End-of-record work: presentation-space dumps when their trace is on.
void FinishRecord(Host3270 &h);

}  // namespace emu3270
