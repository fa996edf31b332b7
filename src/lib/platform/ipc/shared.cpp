/*
 * Shares memory between processes of one user through POSIX shared memory, and carries fixed-size
 * requests between them over Unix sockets. A server binds a socket named after its own process id,
 * and a client dials the path for the id it wants. One epoll set holds the listening socket and
 * the accepted peers; either the server's own thread drives it or the owner does by calling
 * serveReady. A frame carries no serial number, so an answer belongs to a request only by its
 * order on the connection, which the client keeps per thread and drops as soon as that order is in
 * doubt.
 */
#include "platform/ipc/shared.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/unixsocket.h"

namespace plat::ipc {
namespace {

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01. The get
// functions read from the top byte down to reverse this.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A block is the user's own when this user owns it and nobody else has any right to it.
bool ownedPrivately(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

using Clock = std::chrono::steady_clock;

// A deadline that has passed gives 0, never a negative number, which poll would take as waiting
// without limit.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---- shared memory ----

SharedMemory::~SharedMemory() { close(); }
SharedMemory::SharedMemory(SharedMemory &&o) noexcept : fd_(o.fd_), size_(o.size_), existed_(o.existed_) {
  // The source must give up the descriptor, or its destructor would close the one now held here.
  o.fd_ = -1;
  o.size_ = 0;
}
SharedMemory &SharedMemory::operator=(SharedMemory &&o) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    size_ = o.size_;
    existed_ = o.existed_;
    o.fd_ = -1;
    o.size_ = 0;
  }
  return *this;
}

void SharedMemory::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

std::string SharedMemory::systemName(std::string_view name) {
  // The run-time folder scopes the name as it scopes the user's sockets; the readable part keeps
  // letters and digits of the given name only.
  char buf[48];
  // The hash covers the whole name, so "a.b" and "ab", which both end in the readable part "ab",
  // still get different names. The longest prefix, with a ten-digit user id, takes 37 characters
  // and fits the buffer.
  std::snprintf(buf, sizeof buf, "/norvane.%u.%016llx.", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(fnv1a(plat::userRuntimeDir()) ^ fnv1a(name)));
  std::string out = buf;
  for (char c : name.substr(0, 64))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

SharedMemory SharedMemory::create(std::string_view name, size_t size) {
  SharedMemory m;
  if (size == 0) return m;
  const std::string sys = systemName(name);
  // O_EXCL makes the kernel decide who creates the block, so when two processes race only one of
  // them sees existed as false.
  int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool existed = false;
  if (fd < 0 && errno == EEXIST) {
    fd = ::shm_open(sys.c_str(), O_RDWR | O_CLOEXEC, 0);
    existed = true;
  }
  if (fd < 0) return m;
  // Checked before the size is touched, so a block that others own or may access is neither
  // resized nor used.
  if (!ownedPrivately(fd)) {
    ::close(fd);
    return m;
  }
  struct stat st{};
  // A block only ever grows here: a new one has length 0 and is extended with zeros, while an
  // existing one of 8192 bytes stays so when 4096 are asked for.
  if (::fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    ::close(fd);
    return m;
  }
  m.fd_ = fd;
  // st was read before any growth, so the larger of the two is the real length.
  m.size_ = std::max(size, static_cast<size_t>(st.st_size));
  m.existed_ = existed;
  return m;
}

SharedMemory SharedMemory::open(std::string_view name) {
  SharedMemory m;
  int fd = ::shm_open(systemName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return m;
  struct stat st{};
  // A length of 0 can mean that the creator has not sized the block yet, so there is nothing to
  // map.
  if (!ownedPrivately(fd) || ::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return m;
  }
  m.fd_ = fd;
  m.size_ = static_cast<size_t>(st.st_size);
  m.existed_ = true;
  return m;
}

// Removes only the name; descriptors and views already open keep the memory alive until they are
// gone.
bool SharedMemory::unlink(std::string_view name) { return ::shm_unlink(systemName(name).c_str()) == 0; }

// The view stays valid after close(), as a mapping does not depend on its descriptor; the caller
// releases it through unmapView with the same length.
uint8_t *SharedMemory::mapView(size_t offset, size_t length) const {
  // offset is compared with size_ before the subtraction, which would otherwise wrap round to a
  // huge number.
  if (fd_ < 0 || length == 0 || offset % kAllocationGranularity != 0 || offset > size_ || length > size_ - offset)
    return nullptr;
  void *p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

void SharedMemory::unmapView(uint8_t *view, size_t length) {
  if (view) ::munmap(view, length);
}

// ---- request frames ----

void encodeRequest(const Request &r, uint8_t out[kRequestFrameSize]) {
  // Unused bytes of the name field go out as zeros instead of whatever the caller's buffer held.
  std::memset(out, 0, kRequestFrameSize);
  put32(out, kRequestMagic);
  const size_t n = std::min(r.message.size(), kMaxRequestName);
  put32(out + 4, static_cast<uint32_t>(n));
  std::memcpy(out + 8, r.message.data(), n);
  // The name field has its full width however short the name is, so the numbers sit at fixed
  // offsets.
  uint8_t *p = out + 8 + kMaxRequestName;
  put64(p, r.window);
  put64(p + 8, r.wParam);
  put64(p + 16, static_cast<uint64_t>(r.lParam));
}

bool decodeRequest(const uint8_t *frame, size_t len, Request *out) {
  if (len != kRequestFrameSize || get32(frame) != kRequestMagic) return false;
  const uint32_t n = get32(frame + 4);
  // The length comes from the peer and is bounded before it limits the loop and the copy below.
  if (n == 0 || n > kMaxRequestName) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (frame[8 + i] < 0x20 || frame[8 + i] > 0x7E) return false;
  out->message.assign(reinterpret_cast<const char *>(frame + 8), n);
  const uint8_t *p = frame + 8 + kMaxRequestName;
  out->window = get64(p);
  out->wParam = get64(p + 8);
  out->lParam = static_cast<int64_t>(get64(p + 16));
  return true;
}

// ---- server ----

struct RequestServer::State {
  Handler handler;
  std::string path;
  int listenFd = -1;
  // Written once to end the thread; stays -1 when the owner serves the requests.
  int stopFd = -1;
  int epollFd = -1;  // the listening socket and every peer
  std::thread thread;

  struct Peer {
    int fd;
    pid_t pid;
    // Bytes of a frame that has not fully arrived, kept until the next read.
    std::vector<uint8_t> buf;
  };
  std::map<int, Peer> peers;

  // Closes the peers and the epoll set only; the listening and stop descriptors are closed by the
  // destructor of RequestServer.
  ~State() {
    for (auto &[fd, p] : peers) ::close(fd);
    if (epollFd >= 0) ::close(epollFd);
  }

  void run() {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {epollFd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Looked at before the requests, so a stop takes effect even while peers keep sending.
      if (fds[0].revents) break;
      serveReady();
    }
  }

  // Accepts and answers what is ready now, without waiting.
  void serveReady() {
    // At most 16 events are taken per call. The set is level-triggered, so what is left over is
    // reported again next time.
    epoll_event ev[16];
    int n;
    do {
      n = ::epoll_wait(epollFd, ev, 16, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      const int fd = ev[i].data.fd;
      if (fd == listenFd) {
        acceptOne();
        continue;
      }
      auto it = peers.find(fd);
      if (it == peers.end()) continue;
      if (!serve(it->second)) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        peers.erase(it);
      }
    }
  }

  void acceptOne() {
    // One connection per event is enough: while others wait, the listening socket stays ready.
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    pid_t pid = 0;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = c;
    // The process id comes from the connection and later becomes the request's sender, so a peer
    // cannot state it in a frame.
    if (!plat::peerIsSameUser(c, &pid) || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, c, &e) != 0) {
      ::close(c);
      return;
    }
    peers[c] = Peer{c, pid, {}};
  }

  // Reads what the peer sent; a complete frame is answered. False closes the connection.
  bool serve(Peer &p) {
    uint8_t tmp[512];
    ssize_t n = ::recv(p.fd, tmp, sizeof tmp, 0);
    if (n == 0) return false;
    // A read that finds nothing yet, or is interrupted, keeps the connection; other errors end it.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    p.buf.insert(p.buf.end(), tmp, tmp + n);
    // A read may end inside a frame or bring several, so full frames are taken in order and the
    // rest waits in buf.
    while (p.buf.size() >= kRequestFrameSize) {
      Request r;
      // Frames have no separator to search for, so after a bad one the connection is given up.
      if (!decodeRequest(p.buf.data(), kRequestFrameSize, &r)) return false;
      p.buf.erase(p.buf.begin(), p.buf.begin() + kRequestFrameSize);
      r.sender = p.pid;
      // Runs on the thread that serves the set, so the other peers wait until the handler returns.
      const int64_t result = handler(r);
      uint8_t ans[kAnswerFrameSize];
      put32(ans, kAnswerMagic);
      put64(ans + 4, static_cast<uint64_t>(result));
      size_t done = 0;
      while (done < sizeof ans) {
        // The socket does not block, so an answer may leave in pieces. A full send buffer is
        // waited on for up to 5 seconds, then the peer is dropped.
        ssize_t w = ::send(p.fd, ans + done, sizeof ans - done, MSG_NOSIGNAL);
        if (w > 0) {
          done += static_cast<size_t>(w);
          continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd pf{p.fd, POLLOUT, 0};
          if (::poll(&pf, 1, 5000) <= 0) return false;
          continue;
        }
        return false;
      }
    }
    return true;
  }
};

// A failure leaves listenFd at -1, which is what ok(), descriptor() and serveReady() test.
RequestServer::RequestServer(Handler handler, Serving serving) : s_(std::make_unique<State>()) {
  s_->handler = std::move(handler);
  s_->path = requestSocketPath(::getpid());
  sockaddr_un a;
  if (!plat::fillUnixAddress(s_->path, &a)) return;
  ::unlink(s_->path.c_str());  // left by an earlier process with this id
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // The socket file takes its mode from the umask: 0777 less 0177 leaves 0600 from the moment it
  // appears.
  mode_t old = ::umask(0177);
  int b = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::umask(old);
  s_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = fd;
  if (b != 0 || ::chmod(s_->path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 || s_->epollFd < 0 ||
      ::epoll_ctl(s_->epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
    ::close(fd);
    return;
  }
  s_->listenFd = fd;
  if (serving == Serving::OwnThread) {
    s_->stopFd = ::eventfd(0, EFD_CLOEXEC);
    // The thread borrows the state by plain pointer, which holds because the destructor joins it
    // before the state is freed.
    s_->thread = std::thread([st = s_.get()] { st->run(); });
  }
}

RequestServer::~RequestServer() {
  // The thread has to end before the descriptors it polls are closed.
  if (s_->thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(s_->stopFd, &one, sizeof one);
    s_->thread.join();
  }
  if (s_->listenFd >= 0) {
    ::close(s_->listenFd);
    ::unlink(s_->path.c_str());
  }
  if (s_->stopFd >= 0) ::close(s_->stopFd);
}

// An epoll descriptor itself polls readable when a member is ready, so an outer loop needs to
// watch just this one.
int RequestServer::descriptor() const { return s_->listenFd >= 0 ? s_->epollFd : -1; }
void RequestServer::serveReady() {
  // Does nothing when the server has its own thread, as peers is not guarded by a lock.
  if (s_->listenFd >= 0 && !s_->thread.joinable()) s_->serveReady();
}

bool RequestServer::ok() const { return s_->listenFd >= 0; }
const std::string &RequestServer::path() const { return s_->path; }

std::string requestSocketPath(pid_t process) { return plat::privateRuntimeFolder("ipc") + "/" + std::to_string(process); }

// ---- client ----

namespace {

// One connection per server process and calling thread, kept between requests.
struct ClientCache {
  std::map<pid_t, int> fds;
  ~ClientCache() {
    for (auto &[pid, fd] : fds) ::close(fd);
  }
  void drop(pid_t pid) {
    auto it = fds.find(pid);
    if (it != fds.end()) {
      ::close(it->second);
      fds.erase(it);
    }
  }
};
// Being per thread, the cache needs no lock, and two threads cannot read each other's answers.
thread_local ClientCache t_cache;

int dial(pid_t process) {
  auto it = t_cache.fds.find(process);
  // May be a connection the server has closed since; sendRequest finds that out when it uses it.
  if (it != t_cache.fds.end()) return it->second;
  sockaddr_un a;
  if (!plat::fillUnixAddress(requestSocketPath(process), &a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || !plat::peerIsSameUser(fd, nullptr)) {
    ::close(fd);
    return -1;
  }
  t_cache.fds[process] = fd;
  return fd;
}

}  // namespace

// TimedOut does not mean the request was not handled, only that no full answer came in time. A
// negative timeout counts as 0.
RequestStatus sendRequest(pid_t process, const Request &request, int timeoutMs, int64_t *result) {
  if (request.message.empty() || request.message.size() > kMaxRequestName) return RequestStatus::Failed;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  uint8_t frame[kRequestFrameSize];
  encodeRequest(request, frame);
  // A kept connection may have been closed by a server that restarted: one fresh try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Must be read before dial, which adds a new connection to the cache.
    const bool cached = t_cache.fds.count(process) != 0;
    int fd = dial(process);
    if (fd < 0) return RequestStatus::NoServer;
    if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) {
      t_cache.drop(process);
      // Only a kept connection earns a second try; when a new one fails, the server is not there.
      if (cached) continue;
      return RequestStatus::NoServer;
    }
    uint8_t ans[kAnswerFrameSize];
    size_t got = 0;
    while (got < sizeof ans) {
      pollfd pf{fd, POLLIN, 0};
      int pr = ::poll(&pf, 1, remainingMs(deadline));
      if (pr < 0 && errno == EINTR) continue;
      if (pr == 0) {
        // A late answer must never be read as the answer to the next request.
        t_cache.drop(process);
        return RequestStatus::TimedOut;
      }
      ssize_t n = ::recv(fd, ans + got, sizeof ans - got, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        t_cache.drop(process);
        // Leaves the read loop with got at 0, so the check after it starts the second attempt on a
        // new connection. Once part of an answer has come, there is no retry.
        if (cached && got == 0 && attempt == 0) break;
        return RequestStatus::Failed;
      }
      got += static_cast<size_t>(n);
    }
    if (got < sizeof ans) continue;
    if (get32(ans) != kAnswerMagic) {
      t_cache.drop(process);
      return RequestStatus::Failed;
    }
    if (result) *result = static_cast<int64_t>(get64(ans + 4));
    return RequestStatus::Answered;
  }
  return RequestStatus::Failed;
}

}  // namespace plat::ipc
