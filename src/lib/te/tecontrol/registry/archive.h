// The archive form in which the registry wrapper keeps objects, lists and arrays as binary
// values: counts as a 16-bit word (0xFFFF then a 32-bit count when larger), texts as a length
// (a byte; 0xFF then a word; 0xFFFF then a 32-bit length) followed by their bytes, numbers
// little-endian. Loading reads through checked reads: a short or malformed value is an
// ArchiveError at the point of reading, never a read past its end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegArchive {
 public:
  // A storing archive.
  RegArchive() = default;
  // A loading archive over the bytes of a value.
  explicit RegArchive(std::string_view bytes) : loading_(true), data_(bytes) {}

  bool IsLoading() const { return loading_; }
  bool IsStoring() const { return !loading_; }
  const std::string &bytes() const { return out_; }
  // True when a loading archive has read every byte.
  bool atEnd() const { return pos_ == data_.size(); }

  void writeByte(BYTE v);
  void writeWord(WORD v);
  void writeDword(DWORD v);
  void writeInt(int32_t v) { writeDword(static_cast<DWORD>(v)); }
  void writeBytes(const void *p, size_t n);
  void writeCount(size_t n);
  void writeString(std::string_view s);

  BYTE readByte();
  WORD readWord();
  DWORD readDword();
  int32_t readInt() { return static_cast<int32_t>(readDword()); }
  void readBytes(void *p, size_t n);
  // A count, refused when it could not fit in what is left at `minItemSize` bytes an item.
  size_t readCount(size_t minItemSize);
  std::string readString();

 private:
  void need(size_t n) const;

  bool loading_ = false;
  std::string out_;
  std::string_view data_;
  size_t pos_ = 0;
};

// An object that keeps itself in an archive, in both directions.
class RegSerializable {
 public:
  virtual ~RegSerializable() = default;
  virtual void Serialize(RegArchive &ar) = 0;
};
