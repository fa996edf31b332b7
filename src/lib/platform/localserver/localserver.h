// Out-of-process automation for programs of one user: a program serves class objects on Unix
// sockets, and other programs create objects of those classes and call them late-bound.
//
// * Each class is served on "<user runtime folder>/automation/{class id}" (folder 0700, socket
//   0600). Both ends check the other's credentials (SO_PEERCRED): only the same user's programs
//   talk to each other; any other peer is closed unanswered.
// * A server listens only when it was started to serve (its owner calls listen()); its
//   descriptors join the owner's message loop, so every call runs on the owner's thread.
// * Calls cross as frames (below). An object handed out by reference becomes a remote reference
//   of its connection: the server holds it until the client releases it or disconnects.
// * createLocalObject() connects to the class's socket, or starts the class's program
//   (CLSID\{...}\LocalServer32 in the class registry) with "-automation" and waits for it.
//
// Frames: u32 little-endian body length (at most kMaxBody), then the body:
//   u8 kind, u32 sequence, then by kind:
//     Create  (1)  16 bytes class id                      Reply: u32 result, u32 object
//     Names   (2)  u32 object, text name                  Reply: u32 result, i32 member id
//     Invoke  (3)  u32 object, i32 member id, u16 flags,  Reply: u32 result, value
//                  u8 count, count values
//     Release (4)  u32 object                              (no reply)
//     Reply   (5)  as above, by the kind it answers
//   text     u32 length (at most kMaxText), UTF-8 bytes
//   value    u16 type, then: I1/UI1 u8; I2/BOOL i16; I4/ERROR i32; I8 i64; BSTR text;
//            DISPATCH u32 object (0: none); EMPTY nothing
// Anything cut, too long, of an unknown kind or type, or followed by extra bytes is malformed:
// the connection that sent it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ctl/dispatch.h"

namespace plat::localserver {

constexpr size_t kMaxText = 1u << 20;
constexpr size_t kMaxBody = kMaxText * 2 + 1024;
constexpr size_t kMaxArgs = 32;

enum class Kind : uint8_t { Create = 1, Names = 2, Invoke = 3, Release = 4, Reply = 5 };

// A decoded frame. Values own their texts; object references are carried as numbers.
struct WireValue {
  VARTYPE type = VT_EMPTY;
  int64_t number = 0;
  std::string text;
};

struct Frame {
  Kind kind = Kind::Reply;
  uint32_t seq = 0;
  CLSID clsid{};
  uint32_t object = 0;
  int32_t member = 0;
  uint16_t flags = 0;
  std::string name;
  std::vector<WireValue> args;
  // Reply
  uint32_t result = 0;
  uint32_t number = 0;  // object of a Create reply, member id of a Names reply
  WireValue value;      // Invoke reply
  Kind answers = Kind::Invoke;
};

std::string EncodeFrame(const Frame &f);
// One body without its length prefix; `answers` says how to read a reply's payload.
std::optional<Frame> DecodeBody(std::string_view body, Kind answers = Kind::Invoke);

// The socket path of a class.
std::string SocketPathFor(REFCLSID clsid);

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();  // closes every connection (their references are released) and socket
  LocalServer(const LocalServer &) = delete;
  LocalServer &operator=(const LocalServer &) = delete;
  // Serves the class object on its socket; false when the socket could not be made or a live
  // program serves the class already.
  bool listen(REFCLSID clsid, IClassFactory *factory);
  std::vector<int> descriptors() const;
  // Accepts connections and answers whole frames that arrived; waits at most timeoutMs.
  int dispatch(int timeoutMs);
  size_t connectionCount() const;
  size_t referenceCount() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Creates an object of the class in the program that serves it (started when it does not run
// yet, and waited for at most timeoutMs). The result is a proxy whose calls cross the socket.
HRESULT CreateLocalObject(REFCLSID clsid, REFIID riid, void **ppv, int timeoutMs = 20000);
// Connects only (no program is started).
HRESULT ConnectLocalObject(REFCLSID clsid, REFIID riid, void **ppv);
// The process id of the program that serves the class now, or -1 when none does.
int ServingProcess(REFCLSID clsid);

}  // namespace plat::localserver
