// Objects that programs of one user share across processes: a named shared-memory block and
// a synchronous request to another process (the cross-process form of sending a window message).
//
// * A shared block is POSIX shared memory named after the user and the user's run-time folder,
//   created with mode 0600. Opening one that another user made, or that anyone but its owner can
//   read or write, is refused: the block's contents are the user's own.
// * A request server listens on a Unix socket "<run-time folder>/ipc/<process id>" (folder
//   0700, socket 0600) and answers same-user peers only (SO_PEERCRED). Each request is one
//   bounded frame {message name, window, wParam, lParam} answered by one 64-bit result; the
//   handler runs on the server's own thread or the thread that serves it, one request at a time.
// * A caller of sendRequest() is blocked until the answer or its time-out; a process that is gone
//   (no socket, or the connection drops) answers at once with a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace plat::ipc {

// The block size unit of shared views: offsets of views are multiples of it.
constexpr size_t kAllocationGranularity = 65536;

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory &&o) noexcept;
  SharedMemory &operator=(SharedMemory &&o) noexcept;
  SharedMemory(const SharedMemory &) = delete;
  SharedMemory &operator=(const SharedMemory &) = delete;

  // Creates the block (zero-filled) or opens the existing one; an existing block smaller than
  // `size` is grown. Empty on failure.
  static SharedMemory create(std::string_view name, size_t size);
  // Opens an existing block; empty when there is none or it is not the user's own.
  static SharedMemory open(std::string_view name);
  // Removes the name (blocks already open stay usable). For tests and tidy shut-downs.
  static bool unlink(std::string_view name);
  // The system name that `name` maps to for this user and run-time folder.
  static std::string systemName(std::string_view name);

  explicit operator bool() const { return fd_ >= 0; }
  bool alreadyExisted() const { return existed_; }
  size_t size() const { return size_; }
  int fd() const { return fd_; }
  // Maps `length` bytes at `offset` (a multiple of kAllocationGranularity) read-write; null when
  // the range lies outside the block. Release with unmapView().
  uint8_t *mapView(size_t offset, size_t length) const;
  static void unmapView(uint8_t *view, size_t length);
  void close();

 private:
  int fd_ = -1;
  size_t size_ = 0;
  bool existed_ = false;
};

struct Request {
  std::string message;  // a registered message's name
  uint64_t window = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  pid_t sender = 0;     // the peer's process id (filled by the server)
};

enum class RequestStatus { Answered, NoServer, TimedOut, Failed };

// Serves requests to this process until destroyed: on a thread of its own, or by the caller,
// who watches descriptor() (readable when something waits) and calls serveReady() on the thread
// that should run the handler (a window thread's message loop, so a request costs no hand-off).
class RequestServer {
 public:
  using Handler = std::function<int64_t(const Request &)>;
  enum class Serving { OwnThread, ByCaller };
  explicit RequestServer(Handler handler, Serving serving = Serving::OwnThread);
  ~RequestServer();
  RequestServer(const RequestServer &) = delete;
  RequestServer &operator=(const RequestServer &) = delete;
  // False when the socket could not be set up.
  bool ok() const;
  const std::string &path() const;
  // Serving::ByCaller: the descriptor to watch (-1 when not ok) and one round of serving what
  // is ready, never blocking.
  int descriptor() const;
  void serveReady();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The socket path of a process's request server.
std::string requestSocketPath(pid_t process);

// Sends one request to the server of `process` and waits for its result at most timeoutMs.
RequestStatus sendRequest(pid_t process, const Request &request, int timeoutMs, int64_t *result);

// The longest message name a request carries.
constexpr size_t kMaxRequestName = 64;
// Frames of the request socket (exposed for the frame reader's tests and fuzz target).
constexpr uint32_t kRequestMagic = 0x3151525A;  // "ZRQ1"
constexpr uint32_t kAnswerMagic = 0x3141525A;   // "ZRA1"
constexpr size_t kRequestFrameSize = 4 + 4 + kMaxRequestName + 8 + 8 + 8;
constexpr size_t kAnswerFrameSize = 4 + 8;
void encodeRequest(const Request &r, uint8_t out[kRequestFrameSize]);
// False for a frame that is not a well-formed request.
bool decodeRequest(const uint8_t *frame, size_t len, Request *out);

}  // namespace plat::ipc
