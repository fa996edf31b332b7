/*
 * Wraps the system's TCP socket calls, turning errno values into the k... error numbers and
 * repeating calls that a signal cut short. The waiting operations connect(), sendAll() and
 * receiveExact() are loops around waitReady(), which watches the descriptor together with the
 * caller's wake event and runs the stop test on each pass. connect() makes the descriptor
 * non-blocking and sendAll() depends on that: on a blocking one the send itself would wait, where
 * no wake event is seen. Apart from Socket, the code works on bare descriptors that the caller
 * must close.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::net {

// Several errno values share one result, so callers test a single number: EAGAIN and EINPROGRESS
// both mean kWouldBlock, EPIPE counts as a reset. 0 stays 0, which connect() uses to pass on a
// clean SO_ERROR.
int errorFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return kInterrupted;
    case EINVAL: return kInvalidArgument;
    case EACCES: return kAccessDenied;
    case EPERM: return kAccessDenied;
    case EAGAIN: return kWouldBlock;
    case EINPROGRESS: return kWouldBlock;
    case EADDRINUSE: return kAddressInUse;
    case EADDRNOTAVAIL: return kAddressNotAvailable;
    case ENETDOWN: return kNetworkDown;
    case ENETUNREACH: return kNetworkUnreachable;
    case ECONNABORTED: return kConnectionAborted;
    case ECONNRESET: return kConnectionReset;
    case EPIPE: return kConnectionReset;
    case ENOTCONN: return kNotConnected;
    case ESHUTDOWN: return kShutDown;
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return kConnectionRefused;
    case EHOSTUNREACH: return kHostUnreachable;
    // Unlisted values stay distinguishable by offset: EBADF, 9 on Linux, gives 10009.
    default: return 10000 + e;
  }
}

// Reads the port through the structure that the stored family selects; an empty address or another
// family gives 0.
uint16_t Address::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(storage).sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(storage).sin6_port);
  return 0;
}

void Address::setPort(uint16_t port) {
  if (family() == AF_INET) reinterpret_cast<sockaddr_in &>(storage).sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6 &>(storage).sin6_port = htons(port);
}

std::string Address::text() const {
  // Starts empty, so a family other than the two below yields an empty string.
  char buf[INET6_ADDRSTRLEN] = "";
  if (family() == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(storage).sin_addr, buf, sizeof buf);
  else if (family() == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(storage).sin6_addr, buf, sizeof buf);
  return buf;
}

// Reads digit by digit; a value of -1 means the current part has no digit yet, which rejects "",
// "1..2" and a trailing dot. Leading zeros stay decimal: "010" is 10. `out` is written only on
// success.
bool parseIPv4(const std::string &text, uint8_t out[4]) {
  // Only the plain dotted form of four decimal numbers; inet_aton would also take "1" or hex.
  int part = 0, value = -1;
  uint8_t bytes[4];
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Testing after each digit also keeps value from overflowing: "256" stops at 25 * 10 + 6.
      if (value > 255) return false;
    } else if (c == '.') {
      if (value < 0 || part > 3) return false;
      bytes[part++] = static_cast<uint8_t>(value);
      value = -1;
    } else {
      return false;
    }
  }
  if (part != 4) return false;
  std::memcpy(out, bytes, 4);
  return true;
}

bool isNumericIPv6(const std::string &text) {
  in6_addr a;
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// Gives the addresses in the resolver's order, each with the port filled in. *error is written
// only on failure, so a caller should test the vector, not a variable it left unset.
std::vector<Address> resolve(const std::string &host, uint16_t port, int family, int *error) {
  std::vector<Address> out;
  if (host.empty()) {
    if (error) *error = kHostNotFound;
    return out;
  }
  uint8_t v4[4];
  // A dotted address needs no lookup and is answered as AF_INET whatever `family` says.
  if (parseIPv4(host, v4)) {
    Address a;
    auto &sin = reinterpret_cast<sockaddr_in &>(a.storage);
    sin.sin_family = AF_INET;
    std::memcpy(&sin.sin_addr, v4, 4);
    sin.sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    out.push_back(a);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    if (error) *error = kHostNotFound;
    return out;
  }
  for (addrinfo *p = res; p; p = p->ai_next) {
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = static_cast<socklen_t>(p->ai_addrlen);
    // The lookup was given no service name, so its results carry no port until this sets one.
    a.setPort(port);
    out.push_back(a);
  }
  freeaddrinfo(res);
  if (out.empty() && error) *error = kHostNotFound;
  return out;
}

std::optional<uint16_t> servicePort(const std::string &name, const char *protocol) {
  if (name.empty()) return std::nullopt;
  servent se, *r = nullptr;
  char buf[1024];
  if (getservbyname_r(name.c_str(), protocol, &se, buf, sizeof buf, &r) != 0 || !r) return std::nullopt;
  // s_port is an int holding a 16-bit number in network order, so it is narrowed before the bytes
  // are swapped.
  return ntohs(static_cast<uint16_t>(r->s_port));
}

Socket &Socket::operator=(Socket &&o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

// Closes the held descriptor before taking the new one. Don't pass the descriptor already held: it
// would be closed and then kept.
void Socket::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int createStream(int family, int *error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0 && error) *error = errorFromErrno(errno);
  return fd;
}

namespace {
// These options take an int, so the setters' bool arrives here as 0 or 1.
bool setInt(int fd, int level, int opt, int v) { return setsockopt(fd, level, opt, &v, sizeof v) == 0; }
}  // namespace

bool setKeepAlive(int fd, bool on) { return setInt(fd, SOL_SOCKET, SO_KEEPALIVE, on); }
bool setReuseAddress(int fd, bool on) { return setInt(fd, SOL_SOCKET, SO_REUSEADDR, on); }
bool setOobInline(int fd, bool on) { return setInt(fd, SOL_SOCKET, SO_OOBINLINE, on); }
bool setNoDelay(int fd, bool on) { return setInt(fd, IPPROTO_TCP, TCP_NODELAY, on); }

bool setNonBlocking(int fd, bool on) {
  // The current flags are read first so that only O_NONBLOCK changes.
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return false;
  return fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == 0;
}

int bindLocalIPv4(int fd, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0) return 0;
  return errorFromErrno(errno);
}

// Tells which port the system chose after a bind to port 0; -1 on failure.
int localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
  Address a;
  a.storage = ss;
  a.length = len;
  return a.port();
}

std::string localAddressIPv4(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  // A longer IPv6 address is cut to fit sin, but its family field still arrives, so it is
  // recognised and answered as empty.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0 || sin.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) return {};
  return text;
}

long pendingBytes(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

int bufferSize(int fd, bool send) {
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &v, &len) != 0) return -1;
  return v;
}

// The stop test runs before the first wait too, so a stop already requested wins over a ready
// descriptor. Each wake that does not stop starts a new wait of the full ms.
int waitReady(int fd, bool forWrite, const Interrupt &intr, DWORD ms, bool urgent) {
  plat::ipc::Waitable items[2];
  // The descriptor must stay item 0, since kWaitObject0 is taken to mean that it is ready.
  items[0] = forWrite ? plat::ipc::Waitable::writable(fd)
             : urgent ? plat::ipc::Waitable::readableOrUrgent(fd)
                      : plat::ipc::Waitable::readable(fd);
  size_t n = 1;
  if (intr.wake && *intr.wake) items[n++] = plat::ipc::Waitable::of(*intr.wake);
  for (;;) {
    if (intr.stop && intr.stop()) return -1;
    DWORD r = plat::ipc::waitAny(std::span<const plat::ipc::Waitable>(items, n), ms);
    if (r == plat::ipc::kWaitObject0) return 1;
    if (r == plat::ipc::kWaitTimeout) return 0;
    if (r == plat::ipc::kWaitFailed) return 1;  // let the socket call report the error
    // Woken: a stop ends the wait, anything else (a new client, say) does not.
  }
}

int connect(int fd, const Address &to, const Interrupt &intr) {
  if (!setNonBlocking(fd, true)) return errorFromErrno(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&to.storage), to.length) == 0) return 0;
  // After EINTR the connection attempt goes on in the background, so it is waited for like
  // EINPROGRESS instead of being started again.
  if (errno != EINPROGRESS && errno != EINTR) return errorFromErrno(errno);
  for (;;) {
    int w = waitReady(fd, true, intr, plat::ipc::kInfinite);
    if (w < 0) return kInterrupted;
    int err = 0;
    socklen_t len = sizeof err;
    // A failed attempt makes the socket writable as well; only SO_ERROR tells the outcome, 0 for
    // success or, say, ECONNREFUSED, returned as 10061.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errorFromErrno(errno);
    if (err == EINPROGRESS || err == EALREADY) continue;
    return errorFromErrno(err);
  }
}

// On failure or a stop the result counts the bytes already handed to the system, which cannot be
// taken back. A len of 0 returns 0 without a send.
size_t sendAll(int fd, const void *data, size_t len, const Interrupt &intr, int *error) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  if (error) *error = 0;
  while (done < len) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE would by default end the
    // process.
    ssize_t n = ::send(fd, p + done, len - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = waitReady(fd, true, intr, plat::ipc::kInfinite);
      if (w < 0) {
        if (error) *error = kInterrupted;
        return done;
      }
      continue;
    }
    if (error) *error = n < 0 ? errorFromErrno(errno) : kConnectionReset;
    return done;
  }
  return done;
}

long receive(int fd, void *buf, size_t len, int *error) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (error) *error = errorFromErrno(errno);
    return -1;
  }
}

long sendNow(int fd, const void *data, size_t len, int *error) {
  for (;;) {
    ssize_t n = ::send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (error) *error = errorFromErrno(errno);
    return -1;
  }
}

long receiveNow(int fd, void *buf, size_t len, bool peek, int *error) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (error) *error = errorFromErrno(errno);
    return -1;
  }
}

// Collects pieces until len is reached: for 8 bytes, 3 and then 5 may arrive. As ms restarts with
// each piece, the whole call can last longer than ms. On failure the bytes already read are gone
// from the stream.
int receiveExact(int fd, void *buf, size_t len, const Interrupt &intr, DWORD ms) {
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < len) {
    int w = waitReady(fd, false, intr, ms);
    if (w < 0) return kInterrupted;
    if (w == 0) return kTimedOut;
    int err = 0;
    long n = receive(fd, p + got, len - got, &err);
    if (n == 0) return kConnectionReset;
    if (n < 0) {
      // Readiness is only a hint; when nothing is there after all, wait again.
      if (err == kWouldBlock) continue;
      return err;
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}

int receiveUrgent(int fd) {
  unsigned char b = 0;
  for (;;) {
    // recv fails both when no urgent byte waits and when urgent data is kept in line; both end as
    // -1.
    ssize_t n = ::recv(fd, &b, 1, MSG_OOB | MSG_DONTWAIT);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool atUrgentMark(int fd) {
  int at = 0;
  return ::ioctl(fd, SIOCATMARK, &at) == 0 && at != 0;
}

int listenIPv4(uint32_t address, uint16_t port, int backlog, int *error) {
  int fd = createStream(AF_INET, error);
  if (fd < 0) return -1;
  // Must precede bind: it lets a restarted server take its port while old connections linger in
  // TIME_WAIT.
  setReuseAddress(fd, true);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(address);
  sin.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || ::listen(fd, backlog) != 0) {
    // errno is read before close, which may overwrite it.
    if (error) *error = errorFromErrno(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int accept(int fd, Address *peer, int *error) {
  Address a;
  // accept4 takes the room available here and replaces it with the address's real size.
  a.length = sizeof a.storage;
  int c;
  do {
    c = ::accept4(fd, reinterpret_cast<sockaddr *>(&a.storage), &a.length, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    if (error) *error = errorFromErrno(errno);
    return -1;
  }
  if (peer) *peer = a;
  return c;
}

Address peerAddress(int fd) {
  Address a;
  a.length = sizeof a.storage;
  // Resets the length too, which was set to the full storage size above, so callers can test for
  // 0.
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a.storage), &a.length) != 0) a = Address{};
  return a;
}

// 2500 ms becomes 2 s and 500000 us, as tv_usec must stay below a million. 0 means no limit, not
// an immediate time-out.
bool setTimeouts(int fd, DWORD ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// NI_NAMEREQD makes the first lookup fail when there is no name, which leads to the numeric form.
// The lookup may block on the resolver.
std::string nameOf(const Address &a) {
  if (a.length == 0) return {};
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr *>(&a.storage), a.length, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) == 0)
    return host;
  if (getnameinfo(reinterpret_cast<const sockaddr *>(&a.storage), a.length, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) == 0)
    return host;
  return {};
}

std::string hostName(size_t limit) {
  // Zero-filled and one byte kept back, because gethostname need not terminate a name it cuts.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string s(buf);
  if (s.size() > limit) s.resize(limit);
  return s;
}

std::optional<uint32_t> ipv4Of(const Address &a) {
  if (a.family() != AF_INET) return std::nullopt;
  return ntohl(reinterpret_cast<const sockaddr_in *>(&a.storage)->sin_addr.s_addr);
}

void shutdown(int fd, int how) {
  // The leading :: is needed: without it this function would call itself.
  if (fd >= 0) ::shutdown(fd, how);
}

void closeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace plat::net
