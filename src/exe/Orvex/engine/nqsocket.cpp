/*
 * Carries a connected and a listening IPv4 socket through connect or accept, bounded reads and
 * writes, and close. Blocking steps first wait for readiness with a time limit and the interrupt
 * event, then move only the bytes at hand. Connect and Accept both fill the connected socket, so
 * it must be closed before either can succeed again. Close releases both sockets, and the object
 * can then be reused.
 */
#include "nqsocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

// The event is passed twice: as the handle that wakes the wait and as a check that polls it with a
// zero timeout. Without an event only the time limit ends the wait.
int NqSocket::wait(int fd, bool forWrite, DWORD ms) const {
  plat::net::Interrupt intr;
  if (interrupt_) {
    intr.wake = interrupt_;
    const plat::ipc::Event *e = interrupt_;
    intr.stop = [e] { return e->wait(0); };
  }
  return plat::net::waitReady(fd, forWrite, intr, ms);
}

int NqSocket::Connect(int port, const std::string &dottedAddress, int) {
  if (fd_) return 1;
  port_ = port;
  address_ = dottedAddress.substr(0, 31);
  int err = 0;
  uint8_t a[4];
  // Port and address are checked before a socket is created, so bad input costs no descriptor.
  if (port < 1 || port > 65535 || !plat::net::parseIPv4(dottedAddress, a)) return 3;
  plat::net::Socket s(plat::net::createStream(AF_INET, &err));
  if (!s) return 2;
  plat::net::setReuseAddress(s.get(), true);
  auto to = plat::net::resolve(dottedAddress, static_cast<uint16_t>(port), AF_INET);
  if (to.empty()) return 3;
  plat::net::Interrupt intr;
  if (interrupt_) {
    intr.wake = interrupt_;
    const plat::ipc::Event *e = interrupt_;
    intr.stop = [e] { return e->wait(0); };
  }
  if (plat::net::connect(s.get(), to[0], intr) != 0) return 3;
  // Ownership moves only after success. Until then the local object holds the descriptor and
  // closes it on each early return, so fd_ does not hold a half-open socket.
  fd_ = std::move(s);
  return 0;
}

int NqSocket::Listen(int port, uint32_t addressNetworkOrder) {
  if (listen_) return 1;
  // Port 0 is allowed: the system then picks a free port, which listeningPort can tell.
  if (port < 0 || port > 65535) return 3;
  int err = 0;
  int fd = plat::net::listenIPv4(addressNetworkOrder, static_cast<uint16_t>(port), &err);
  if (fd < 0) return 3;
  listen_.reset(fd);
  return 0;
}

int NqSocket::WaitAcceptable(int seconds) {
  if (!listen_) return 1;
  return wait(listen_.get(), false, static_cast<DWORD>(seconds > 0 ? seconds : 0) * 1000) == 1 ? 0 : 1;
}

// Needs a free connected slot. The listening socket stays open, so another peer can be accepted
// after Close.
int NqSocket::Accept() {
  if (!listen_ || fd_) return 1;
  int err = 0;
  plat::net::Address peer;
  int fd = plat::net::acceptStream(listen_.get(), &peer, &err);
  if (fd < 0) return 1;
  plat::net::setNonBlocking(fd, true);
  fd_.reset(fd);
  return 0;
}

int NqSocket::Close() {
  int bits = 0;
  if (fd_) {
    // Shutting down the sending side tells the peer that the data has ended. ENOTCONN is not
    // counted as a failure, since the connection is already gone.
    if (::shutdown(fd_.get(), SHUT_WR) != 0 && errno != ENOTCONN) bits |= 1;
    // release gives up ownership first, so the wrapper does not close the same descriptor again.
    if (::close(fd_.release()) != 0) bits |= 2;
  }
  if (listen_) {
    if (::close(listen_.release()) != 0) bits |= 8;
  }
  return bits;
}

long NqSocket::Send(const char *data, long length) {
  if (!fd_) return -1;
  // With a length of 0 or less the data must end in a zero byte, since strlen measures it.
  size_t n = length > 0 ? static_cast<size_t>(length) : strlen(data);
  // A peer that stops reading cannot hold the sender past a stop request.
  plat::net::Interrupt intr;
  if (interrupt_) {
    intr.wake = interrupt_;
    const plat::ipc::Event *e = interrupt_;
    intr.stop = [e] { return e->wait(0); };
  }
  int err = 0;
  size_t sent = plat::net::sendAll(fd_.get(), data, n, intr, &err);
  // A partial send counts as failure, so the caller cannot learn how much went out.
  return sent == n ? static_cast<long>(sent) : -1;
}

long NqSocket::Receive(char *buffer, size_t size, int seconds) {
  if (!fd_) return -1;
  DWORD ms = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : firstByteWaitMs_;
  int w = wait(fd_.get(), false, ms);
  // A timeout and an interrupt both return 0, the same value as the end of the stream; IsConnected
  // can tell them apart.
  if (w <= 0) return 0;
  int err = 0;
  long n = plat::net::receiveNow(fd_.get(), buffer, size, false, &err);
  if (n < 0) return err == plat::net::kWouldBlock ? 0 : -1;
  return n;
}

bool NqSocket::HasPendingData() const { return fd_ && plat::net::pendingBytes(fd_.get()) > 0; }

bool NqSocket::IsConnected() const {
  if (!fd_) return false;
  int w = plat::net::waitReady(fd_.get(), false, {}, 0);
  if (w != 1) return true;  // nothing readable: an idle open connection
  // A readable socket has either data or an end of stream. Peeking tells which without taking
  // bytes from the next Receive.
  char peek[10];
  int err = 0;
  long n = plat::net::receiveNow(fd_.get(), peek, sizeof peek, true, &err);
  if (n > 0) return true;
  return n < 0 && err == plat::net::kWouldBlock;
}

// Takes the first byte, then peeks at each next one before taking it, so a byte of the following
// line stays in the socket. "AB" with CR LF gives all four bytes in line and returns 2.
int NqSocket::ReceiveLine(std::string &line, size_t size, int seconds) {
  line.clear();
  if (!fd_ || size < 2) return 0;
  // The first byte: as long as the connection stays up, within the first-byte bound.
  if (wait(fd_.get(), false, firstByteWaitMs_) != 1) return 0;
  int err = 0;
  char c;
  if (plat::net::receiveNow(fd_.get(), &c, 1, false, &err) != 1) return 0;
  line.push_back(c);
  int count = 0;
  DWORD ms = static_cast<DWORD>(seconds > 0 ? seconds : 0) * 1000;
  while (line.size() < size - 1) {
    // After a lone CR or LF this still waits for a possible partner, up to the given seconds.
    if (wait(fd_.get(), false, ms) != 1) break;
    char next;
    if (plat::net::receiveNow(fd_.get(), &next, 1, true, &err) != 1) break;
    char prev = line.back();
    if ((prev == '\r' && next == '\n') || (prev == '\n' && next == '\r')) {
      plat::net::receiveNow(fd_.get(), &next, 1, false, &err);
      line.push_back(next);
      break;
    }
    if (prev == '\r' || prev == '\n') break;
    plat::net::receiveNow(fd_.get(), &next, 1, false, &err);
    line.push_back(next);
    ++count;
  }
  return count;
}

void NqSocket::DiscardPending() {
  if (!fd_) return;
  char buf[256];
  int err = 0;
  while (HasPendingData()) {
    long n = plat::net::receiveNow(fd_.get(), buf, sizeof buf, false, &err);
    if (n != 0) break;
  }
}

int NqSocket::WaitReadable(int seconds, int microseconds) const {
  if (!fd_) return 1;
  // Microseconds are cut to whole milliseconds: 1 second and 500000 microseconds wait 1500 ms, and
  // less than 1000 microseconds adds nothing.
  return wait(fd_.get(), false, static_cast<DWORD>(seconds) * 1000 + static_cast<DWORD>(microseconds) / 1000) == 1 ? 0 : 1;
}

int NqSocket::WaitWritable(int seconds, int microseconds) const {
  if (!fd_) return 1;
  return wait(fd_.get(), true, static_cast<DWORD>(seconds) * 1000 + static_cast<DWORD>(microseconds) / 1000) == 1 ? 0 : 1;
}

int NqSocket::ResolveHost(const std::string &name, std::string &address) {
  size_t at = name.find_last_of('@');
  // "user@host" gives "host"; a name that starts with its only at-sign is looked up whole.
  std::string host = (at == std::string::npos || at == 0) ? name : name.substr(at + 1);
  if (host.empty()) return 2;
  auto found = plat::net::resolve(host, 0, AF_INET);
  if (found.empty()) return 2;
  std::string text = found[0].text();
  size_t colon = text.rfind(':');
  address = colon == std::string::npos ? text : text.substr(0, colon);
  return IsDottedAddress(address) ? 0 : 2;
}

int NqSocket::GetLocalAddress(std::string &address) const {
  if (!fd_) return 1;
  address = plat::net::localAddressIPv4(fd_.get());
  return address.empty() ? 1 : 0;
}

bool NqSocket::IsDottedAddress(const std::string &text) {
  uint8_t a[4];
  return plat::net::parseIPv4(text, a);
}

void NqSocket::TrimLineEnd(std::string &text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}
