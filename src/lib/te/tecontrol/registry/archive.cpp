/*
 * Turns values into archive bytes and back through one object that is either storing or loading.
 * Writes append to out_; reads take from data_ at pos_ after need has refused a storing archive or
 * a value that ends early. Wider numbers are built from the byte calls, low part first, so a
 * reader must call in the order and widths the writer used.
 */
#include "te/tecontrol/registry/archive.h"

#include <cstring>

void RegArchive::writeByte(BYTE v) { out_.push_back(static_cast<char>(v)); }
void RegArchive::writeWord(WORD v) {
  writeByte(static_cast<BYTE>(v & 0xFF));
  writeByte(static_cast<BYTE>(v >> 8));
}
void RegArchive::writeDword(DWORD v) {
  writeWord(static_cast<WORD>(v & 0xFFFF));
  writeWord(static_cast<WORD>(v >> 16));
}
void RegArchive::writeBytes(const void *p, size_t n) { out_.append(static_cast<const char *>(p), n); }

void RegArchive::writeCount(size_t n) {
  // A count of exactly 0xFFFF takes the long form, because as a plain word it would be read as the
  // marker.
  if (n < 0xFFFF) {
    writeWord(static_cast<WORD>(n));
  } else {
    writeWord(0xFFFF);
    writeDword(static_cast<DWORD>(n));
  }
}

void RegArchive::writeString(std::string_view s) {
  // A text of 300 bytes, for example, is stored as FF 2C 01 and then its bytes.
  if (s.size() < 0xFF) {
    writeByte(static_cast<BYTE>(s.size()));
  } else if (s.size() < 0xFFFF) {
    writeByte(0xFF);
    writeWord(static_cast<WORD>(s.size()));
  } else {
    writeByte(0xFF);
    writeWord(0xFFFF);
    writeDword(static_cast<DWORD>(s.size()));
  }
  writeBytes(s.data(), s.size());
}

void RegArchive::need(size_t n) const {
  if (!loading_) throw ArchiveError("archive is storing");
  // pos_ never passes the size, so the subtraction cannot wrap, while pos_ + n could.
  if (n > data_.size() - pos_) throw ArchiveError("archive value ends early");
}

BYTE RegArchive::readByte() {
  need(1);
  return static_cast<BYTE>(data_[pos_++]);
}
WORD RegArchive::readWord() {
  WORD lo = readByte();
  return static_cast<WORD>(lo | (readByte() << 8));
}
DWORD RegArchive::readDword() {
  DWORD lo = readWord();
  return lo | (static_cast<DWORD>(readWord()) << 16);
}
void RegArchive::readBytes(void *p, size_t n) {
  need(n);
  std::memcpy(p, data_.data() + pos_, n);
  pos_ += n;
}

size_t RegArchive::readCount(size_t minItemSize) {
  size_t n = readWord();
  if (n == 0xFFFF) n = readDword();
  // Dividing what is left avoids the overflow that n * minItemSize could give.
  if (minItemSize && n > (data_.size() - pos_) / minItemSize)
    throw ArchiveError("archive count exceeds the value");
  return n;
}

std::string RegArchive::readString() {
  size_t n = readByte();
  if (n == 0xFF) {
    n = readWord();
    if (n == 0xFFFF) n = readDword();
  }
  need(n);
  std::string s(data_.substr(pos_, n));
  pos_ += n;
  return s;
}
