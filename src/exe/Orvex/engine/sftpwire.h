// The wire layer of the SFTP client (protocol version 3): the byte buffer one request is built
// in or one reply is collected and read from, and the attribute block of requests and replies.
// Every read is checked against what the packet holds: reading past its end gives 0 and marks
// the buffer failed, so a short or malformed reply is an error at the point of reading.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum NqSftpType : uint8_t {
  SSH_FXP_INIT = 1, SSH_FXP_VERSION = 2, SSH_FXP_OPEN = 3, SSH_FXP_CLOSE = 4, SSH_FXP_READ = 5,
  SSH_FXP_WRITE = 6, SSH_FXP_FSTAT = 8, SSH_FXP_SETSTAT = 9, SSH_FXP_OPENDIR = 11, SSH_FXP_READDIR = 12,
  SSH_FXP_REMOVE = 13, SSH_FXP_MKDIR = 14, SSH_FXP_RMDIR = 15, SSH_FXP_REALPATH = 16, SSH_FXP_STAT = 17,
  SSH_FXP_RENAME = 18, SSH_FXP_STATUS = 101, SSH_FXP_HANDLE = 102, SSH_FXP_DATA = 103, SSH_FXP_NAME = 104,
  SSH_FXP_ATTRS = 105
};

class NqSFTPClient {
 public:
  class msgBuffer {
   public:
    // The largest packet a server may announce (its length field); a longer one is refused
    // before anything is allocated for it.
    static constexpr uint32_t kMaxPacket = 256 * 1024 + 64;

    msgBuffer();

    // Building a request: the first four bytes wait for the length.
    void resetForWrite();
    void appendByte(uint8_t b);
    void appendUint32(uint32_t v);
    void appendUint64(uint64_t v);
    void appendString(const void *bytes, uint32_t length);
    void appendString(const char *text);
    // The length written into bytes 0-3; the packet is the first getLength() bytes.
    const uint8_t *getPacket();
    uint32_t getLength() const { return used_; }
    uint32_t capacity() const { return static_cast<uint32_t>(bytes_.size()); }

    // Collecting a reply.
    void resetForRead();
    uint32_t bytesWanted() const;
    // Takes at most what the packet still needs: the number taken, or -1 when the announced
    // length is beyond kMaxPacket (the buffer is failed).
    long appendServerData(const void *bytes, uint32_t n);
    bool isComplete() const { return packetLength_ != 0 && used_ == packetLength_ + 4; }

    // Reading the collected packet.
    uint8_t getByte();
    uint32_t getUint32();
    uint64_t getUint64();
    bool getString(std::string &out);
    // The handle of a HANDLE reply to the request id; nothing for a STATUS reply (its code is
    // read) or any other reply.
    std::optional<std::string> getHandle(uint32_t expectedId);
    // The status code of a STATUS reply to the request id; 0 in every other case.
    uint32_t getStatus(uint32_t expectedId);
    // False once a read ran past the end of the packet or the packet was refused.
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    uint32_t remaining() const { return readPos_ <= end() ? end() - readPos_ : 0; }

   private:
    void checkSpace(uint32_t n);
    uint32_t end() const { return packetLength_ ? std::min(used_, packetLength_ + 4) : used_; }
    bool take(uint32_t n);

    std::vector<uint8_t> bytes_;
    uint32_t used_ = 4;
    uint32_t packetLength_ = 0;
    uint32_t readPos_ = 0;
    bool ok_ = true;
  };
};

class NqSFTPAttributes {
 public:
  enum : uint32_t { kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kTimes = 0x8, kExtended = 0x80000000u };

  void clear() { *this = NqSFTPAttributes(); }
  void encode(NqSFTPClient::msgBuffer &buffer) const;
  // False when the block runs past the end of the packet.
  bool decode(NqSFTPClient::msgBuffer &buffer);
  void setPermissions(uint32_t p) { permissions_ = p, flags_ |= kPermissions; }
  void setUid(uint32_t u) { uid_ = u, flags_ |= kUidGid; }
  void setGid(uint32_t g) { gid_ = g, flags_ |= kUidGid; }
  void keepPermissionsOnly() { permissions_ &= 0777, flags_ &= ~(kSize | kUidGid | kTimes); }
  void fromLocalStat(const struct stat &st);

  uint32_t flags() const { return flags_; }
  int64_t getSize() const { return size_; }
  uint32_t getPermissions() const { return permissions_; }
  uint32_t getUid() const { return uid_; }
  uint32_t getGid() const { return gid_; }
  uint32_t getAtime() const { return atime_; }
  uint32_t getMtime() const { return mtime_; }
  bool hasTimes() const { return flags_ & kTimes; }
  bool hasPermissions() const { return flags_ & kPermissions; }
  bool hasUidGid() const { return flags_ & kUidGid; }

 private:
  uint32_t flags_ = 0;
  int64_t size_ = 0;
  uint32_t uid_ = 0, gid_ = 0, permissions_ = 0, atime_ = 0, mtime_ = 0;
};
