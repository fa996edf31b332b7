// Frames of the local service channel. Every frame is a 32-bit little-endian body length and the
// body; a body is at most kMaxBody bytes, so a peer can never make the reader allocate more.
//
//   body     u8 kind, u32 id, then by kind:
//     Connect, WildConnect   str service, str topic, u8 has-context, u32 flags, u32 code page,
//                            u32 security
//     Request, AdviseStart,  str item, u16 format
//     AdviseStop
//     Poke                   str item, u16 format, data
//     Execute                data
//     AdviseData             str item, u16 format, u8 has-data, data
//     Reply                  u32 result, u8 has-data, data
//     Disconnect             -
//   str      u16 length (at most kMaxName), bytes
//   data     u32 length (at most kMaxData), bytes
//
// A reply carries the id of the transaction it answers. Anything else after the fields, a length
// beyond its bound, an unknown kind or a cut field makes the frame malformed: the connection that
// sent it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dde {

constexpr size_t kMaxName = 1024;
constexpr size_t kMaxData = 1u << 20;
constexpr size_t kMaxBody = kMaxData + 2 * kMaxName + 64;

enum class FrameKind : uint8_t {
  Connect = 1,
  WildConnect = 2,
  Request = 3,
  AdviseStart = 4,
  AdviseStop = 5,
  Poke = 6,
  Execute = 7,
  AdviseData = 8,
  Reply = 9,
  Disconnect = 10,
};

struct Frame {
  FrameKind kind = FrameKind::Disconnect;
  uint32_t id = 0;
  std::string service, topic;  // Connect, WildConnect
  bool hasContext = false;
  uint32_t flags = 0, codePage = 0, security = 0;
  std::string item;            // Request, Advise*, Poke, AdviseData
  uint16_t format = 0;
  uint32_t result = 0;         // Reply
  bool hasData = false;        // AdviseData, Reply (Poke and Execute always carry data)
  std::string data;
};

// The whole frame, length prefix included. Fields beyond their bounds are cut to them.
std::string EncodeFrame(const Frame &f);
// One body (without the length prefix); nothing when malformed.
std::optional<Frame> DecodeBody(std::string_view body);

// Collects bytes from a stream and hands out whole frames.
class FrameReader {
 public:
  // Appends bytes; false once the stream is malformed (a length beyond kMaxBody, a bad body).
  bool feed(const void *data, size_t size);
  // The next whole frame, if one has arrived.
  std::optional<Frame> next();
  bool failed() const { return failed_; }
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace plat::dde
