/*
 * Turns requests into SFTP packets and replies back into values, with numbers in big-endian order.
 * A request starts with resetForWrite(), grows through the append calls and is finished by
 * getPacket(). A reply starts with resetForRead(), is fed through appendServerData() until
 * isComplete(), and is then read front to back. Both uses share the same storage and positions, so
 * a buffer holds one packet at a time, and a failure sticks until the next reset.
 */
#include "sftpwire.h"

#include <algorithm>
#include <cstring>

using Buffer = NqSFTPClient::msgBuffer;

// used_ starts at 4, the state for writing, so a new buffer needs resetForRead() before it
// collects a reply.
Buffer::msgBuffer() : bytes_(1024, 0) {}

void Buffer::resetForWrite() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  used_ = 4;
  packetLength_ = readPos_ = 0;
  ok_ = true;
}

void Buffer::resetForRead() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  used_ = packetLength_ = readPos_ = 0;
  ok_ = true;
}

void Buffer::checkSpace(uint32_t n) {
  // The sum is 64-bit so that it cannot wrap. Growing by n is enough because used_ does not exceed
  // the size: with 1020 of 1024 bytes used and n = 10, the size becomes 1034 where 1030 are
  // needed.
  if (static_cast<uint64_t>(used_) + n > bytes_.size()) bytes_.resize(bytes_.size() + n, 0);
}

void Buffer::appendByte(uint8_t b) {
  checkSpace(1);
  bytes_[used_++] = b;
}

void Buffer::appendUint32(uint32_t v) {
  checkSpace(4);
  for (int shift = 24; shift >= 0; shift -= 8) bytes_[used_++] = static_cast<uint8_t>(v >> shift);
}

void Buffer::appendUint64(uint64_t v) {
  appendUint32(static_cast<uint32_t>(v >> 32));
  appendUint32(static_cast<uint32_t>(v));
}

void Buffer::appendString(const void *bytes, uint32_t length) {
  if (!bytes) length = 0;
  appendUint32(length);
  checkSpace(length);
  if (length) memcpy(bytes_.data() + used_, bytes, length);
  used_ += length;
}

void Buffer::appendString(const char *text) {
  appendString(text, text ? static_cast<uint32_t>(strlen(text)) : 0);
}

const uint8_t *Buffer::getPacket() {
  // The length leaves out its own four bytes: used_ = 9 gives 5, stored as 00 00 00 05. A used_
  // below 4 would wrap, so resetForWrite() has to come first.
  uint32_t len = used_ - 4;
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
  return bytes_.data();
}

uint32_t Buffer::bytesWanted() const {
  if (!ok_) return 0;
  if (packetLength_ == 0) return used_ < 4 ? 4 - used_ : 0;
  return packetLength_ + 4 - used_;
}

long Buffer::appendServerData(const void *bytes, uint32_t n) {
  if (!ok_) return -1;
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  long taken = 0;
  while (n > 0) {
    if (packetLength_ == 0) {
      // The length field first; one of 0 is dropped and the next four bytes start afresh.
      uint32_t want = std::min<uint32_t>(4 - used_, n);
      checkSpace(want);
      memcpy(bytes_.data() + used_, in, want);
      used_ += want;
      in += want, n -= want, taken += want;
      if (used_ < 4) return taken;
      uint32_t len = (uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) | (uint32_t{bytes_[2]} << 8) | bytes_[3];
      if (len == 0) {
        used_ = 0;
        continue;
      }
      if (len > kMaxPacket) {
        ok_ = false;
        return -1;
      }
      packetLength_ = len;
      readPos_ = 4;
      continue;
    }
    uint32_t want = std::min<uint32_t>(packetLength_ + 4 - used_, n);
    if (want == 0) break;
    checkSpace(want);
    memcpy(bytes_.data() + used_, in, want);
    used_ += want;
    taken += want;
    // Bytes after the packet stay with the caller, who learns from the count where they begin: an
    // announced length of 5 and 12 bytes of input give 9.
    break;
  }
  return taken;
}

bool Buffer::take(uint32_t n) {
  // A failure also moves the position to the end, so later reads keep giving 0 and remaining() is
  // 0.
  if (!ok_ || remaining() < n) {
    ok_ = false;
    readPos_ = end();
    return false;
  }
  return true;
}

uint8_t Buffer::getByte() {
  if (!take(1)) return 0;
  return bytes_[readPos_++];
}

uint32_t Buffer::getUint32() {
  if (!take(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[readPos_++];
  return v;
}

uint64_t Buffer::getUint64() {
  // The high half is read in a statement of its own because the operands of | may be evaluated in
  // either order, which could swap the halves.
  uint64_t high = getUint32();
  return (high << 32) | getUint32();
}

bool Buffer::getString(std::string &out) {
  uint32_t len = getUint32();
  // A failed length read leaves len at 0, yet take(0) still refuses because ok_ is false; out then
  // keeps its old value.
  if (!take(len)) return false;
  out.assign(reinterpret_cast<const char *>(bytes_.data() + readPos_), len);
  readPos_ += len;
  return true;
}

std::optional<std::string> Buffer::getHandle(uint32_t expectedId) {
  uint8_t type = getByte();
  uint32_t id = getUint32();
  if (!ok_ || id != expectedId) return std::nullopt;
  if (type == SSH_FXP_STATUS) {
    getUint32();
    return std::nullopt;
  }
  if (type != SSH_FXP_HANDLE) return std::nullopt;
  std::string handle;
  if (!getString(handle)) return std::nullopt;
  return handle;
}

uint32_t Buffer::getStatus(uint32_t expectedId) {
  uint8_t type = getByte();
  uint32_t id = getUint32();
  if (!ok_ || id != expectedId || type != SSH_FXP_STATUS) return 0;
  return getUint32();
}

void NqSFTPAttributes::encode(NqSFTPClient::msgBuffer &b) const {
  // No extended pairs are written, so their flag is removed too; otherwise the server would expect
  // a count that is not there.
  uint32_t flags = flags_ & ~kExtended;
  b.appendUint32(flags);
  if (flags & kSize) b.appendUint64(static_cast<uint64_t>(size_));
  if (flags & kUidGid) b.appendUint32(uid_), b.appendUint32(gid_);
  if (flags & kPermissions) b.appendUint32(permissions_);
  if (flags & kTimes) b.appendUint32(atime_), b.appendUint32(mtime_);
}

bool NqSFTPAttributes::decode(NqSFTPClient::msgBuffer &b) {
  clear();
  flags_ = b.getUint32();
  // Sizes travel as 64 bits and are kept whole (files beyond 4 GiB keep their size).
  if (flags_ & kSize) size_ = static_cast<int64_t>(b.getUint64());
  if (flags_ & kUidGid) uid_ = b.getUint32(), gid_ = b.getUint32();
  if (flags_ & kPermissions) permissions_ = b.getUint32();
  if (flags_ & kTimes) atime_ = b.getUint32(), mtime_ = b.getUint32();
  if (flags_ & kExtended) {
    uint32_t count = b.getUint32();
    // Each pair takes at least its two length fields: a count the packet cannot hold fails at
    // once instead of looping.
    if (static_cast<uint64_t>(count) * 8 > b.remaining()) {
      b.fail();
      return false;
    }
    std::string type, data;
    // The pairs are dropped but must be read past, so that whatever follows in the packet, such as
    // the next entry of a NAME reply, is read from the right place.
    for (uint32_t i = 0; i < count && b.ok(); ++i) b.getString(type), b.getString(data);
  }
  return b.ok();
}

void NqSFTPAttributes::fromLocalStat(const struct stat &st) {
  clear();
  size_ = static_cast<int64_t>(st.st_size);
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  permissions_ = st.st_mode;
  atime_ = static_cast<uint32_t>(st.st_atime);
  mtime_ = static_cast<uint32_t>(st.st_mtime);
  flags_ = kSize | kUidGid | kPermissions | kTimes;
}
