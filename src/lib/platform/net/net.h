// Stream sockets. Every wait here also watches a wake event: when it fires, the caller's stop
// test decides whether the operation gives up (kInterrupted) or goes on waiting. Sockets are
// non-blocking once connected; sends loop until every byte is out or the connection fails.
//
// Errors are the socket error numbers the system keeps as last errors (10048 address in use,
// 10054 connection reset, ...), translated from the platform's.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/ipc.h"

namespace plat::net {

constexpr int kInterrupted = 10004;
constexpr int kAccessDenied = 10013;
constexpr int kInvalidArgument = 10022;
constexpr int kWouldBlock = 10035;
constexpr int kAddressInUse = 10048;
constexpr int kAddressNotAvailable = 10049;
constexpr int kNetworkDown = 10050;
constexpr int kNetworkUnreachable = 10051;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNotConnected = 10057;
constexpr int kShutDown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostUnreachable = 10065;
constexpr int kHostNotFound = 11001;

int errorFromErrno(int e);

// What to watch while waiting: the wake event and the test run when it fires.
struct Interrupt {
  const plat::ipc::Event *wake = nullptr;
  std::function<bool()> stop;
};

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  uint16_t port() const;
  void setPort(uint16_t port);
  std::string text() const;
};

// Dotted IPv4 text only (a.b.c.d), as 4 bytes in network order.
bool parseIPv4(const std::string &text, uint8_t out[4]);
bool isNumericIPv6(const std::string &text);
// Looks the host up (getaddrinfo) for a stream connection; family AF_UNSPEC or AF_INET. Empty
// on failure, with *error kHostNotFound.
std::vector<Address> resolve(const std::string &host, uint16_t port, int family, int *error = nullptr);
// The port of a service name ("telnet") for the protocol, or nothing.
std::optional<uint16_t> servicePort(const std::string &name, const char *protocol = "tcp");

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket &&o) noexcept : fd_(o.release()) {}
  Socket &operator=(Socket &&o) noexcept;
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A stream socket of the family (close-on-exec); -1 with *error set on failure.
int createStream(int family, int *error);
bool setKeepAlive(int fd, bool on);
bool setReuseAddress(int fd, bool on);
bool setOobInline(int fd, bool on);
bool setNoDelay(int fd, bool on);
bool setNonBlocking(int fd, bool on);
// Binds to a local port on any IPv4 address: 0 or the error.
int bindLocalIPv4(int fd, uint16_t port);
int localPort(int fd);
// The IPv4 address the socket is bound to, as dotted text; empty when it has none.
std::string localAddressIPv4(int fd);
// The bytes waiting to be read without blocking, or -1.
long pendingBytes(int fd);
// The socket's receive or send buffer size in bytes, or -1.
int bufferSize(int fd, bool send);

// Waits until fd is readable (or writable; or, with `urgent`, readable or holding urgent data):
// 1 ready, 0 time-out, -1 stopped.
int waitReady(int fd, bool forWrite, const Interrupt &intr, DWORD ms, bool urgent = false);
// Connects; the socket is non-blocking afterwards. 0, kInterrupted or the connect error.
int connect(int fd, const Address &to, const Interrupt &intr);
// Sends all bytes; answers how many went out. Short of len only on failure, with *error set.
size_t sendAll(int fd, const void *data, size_t len, const Interrupt &intr, int *error);
// One send without waiting, whatever the socket's mode: the bytes that went out (maybe fewer
// than len), or -1 with *error (kWouldBlock when the socket has no room).
long sendNow(int fd, const void *data, size_t len, int *error);
// One receive: > 0 bytes, 0 the peer closed, -1 with *error (kWouldBlock when nothing waits).
long receive(int fd, void *buf, size_t len, int *error);
// The same without waiting, whatever the socket's mode: -1 with kWouldBlock when nothing waits.
// `peek` leaves the bytes in the socket for the next receive.
long receiveNow(int fd, void *buf, size_t len, bool peek, int *error);
// Receives exactly len bytes within ms per wait: 0, kInterrupted, kTimedOut, kConnectionReset
// (the peer closed early) or the receive error.
int receiveExact(int fd, void *buf, size_t len, const Interrupt &intr, DWORD ms);
// The byte the peer sent as urgent (out of band), taken without waiting: 0-255, or -1 when
// none waits (or the socket keeps urgent data in line, setOobInline).
int receiveUrgent(int fd);
// Whether the next byte of the stream is where the peer's latest urgent byte was sent (the
// receives before it stop there).
bool atUrgentMark(int fd);
// A listening IPv4 stream socket (close-on-exec, SO_REUSEADDR) on the address (host byte order;
// INADDR_ANY for every local address) and port: the descriptor, or -1 with *error set.
int listenIPv4(uint32_t address, uint16_t port, int backlog, int *error);
// Takes one waiting connection (close-on-exec, blocking): its descriptor with the peer's address
// in *peer (which may be null), or -1 with *error set (kWouldBlock when none waits on a
// non-blocking listener).
int accept(int fd, Address *peer, int *error);
// The address of the connected peer; empty (length 0) when it cannot be had.
Address peerAddress(int fd);
// Bounds every blocking receive and send of the socket (SO_RCVTIMEO, SO_SNDTIMEO).
bool setTimeouts(int fd, DWORD ms);
// The host name of an address as the resolver gives it, else its numeric text.
std::string nameOf(const Address &a);
// This machine's name (gethostname), at most `limit` characters.
std::string hostName(size_t limit = 255);
// The IPv4 address in host byte order, or nothing for another family.
std::optional<uint32_t> ipv4Of(const Address &a);
// how: SHUT_RD, SHUT_WR or SHUT_RDWR.
void shutdown(int fd, int how);
void closeSocket(int fd);

}  // namespace plat::net
