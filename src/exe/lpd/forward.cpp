#include "exe/lpd/forward.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "exe/lpd/sockstream.h"
#include "exe/lpd/spoolfile.h"
#include "platform/net/net.h"

namespace lpd {

namespace net = plat::net;

namespace {

constexpr DWORD kAckTimeoutMs = 60000;
constexpr int kBindSeconds = 120;

bool destination(const std::string &remote, net::Address &to) {
  std::string host = remote;
  uint16_t port = kDefaultPort;
  if (size_t colon = remote.find(':'); colon != std::string::npos) {
    std::string p = remote.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long v = std::stoul(p);
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    host.resize(colon);
  }
  uint8_t a[4];
  if (!net::parseIPv4(host, a)) return false;  // names are not looked up
  auto *sin = reinterpret_cast<sockaddr_in *>(&to.storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  std::memcpy(&sin->sin_addr, a, 4);
  to.length = sizeof(sockaddr_in);
  return true;
}

// A connected socket from a reserved port, or -1 with the result code.
int connectReserved(const net::Address &to, const plat::ipc::Event &stop, int &result) {
  net::Interrupt intr{&stop, [&stop] { return stop.wait(0); }};
  int port = kFirstReservedPort;
  for (;;) {
    int err = 0;
    int fd = net::createStream(AF_INET, &err);
    if (fd < 0) {
      result = kForwardNoSocket;
      return -1;
    }
    net::setReuseAddress(fd, true);
    const auto start = std::chrono::steady_clock::now();
    bool bound = false;
    while (!bound && std::chrono::steady_clock::now() - start < std::chrono::seconds(kBindSeconds)) {
      int e = net::bindLocalIPv4(fd, static_cast<uint16_t>(port));
      if (e == 0) {
        bound = true;
      } else if (e == net::kAccessDenied) {
        // Not allowed to take a reserved port (not privileged): any port, as unprivileged
        // clients do; the remote daemon decides whether it serves such peers.
        bound = true;
      }
      port = port == kLastReservedPort ? kFirstReservedPort : port + 1;
      if (!bound && stop.wait(1)) break;
    }
    if (!bound) {
      net::closeSocket(fd);
      result = kForwardNoConnection;
      return -1;
    }
    int c = net::connect(fd, to, intr);
    if (c == 0) return fd;
    net::closeSocket(fd);
    // On this system a port whose last connection to the same peer still waits out its close
    // answers "address not available" rather than "in use": both move on to the next port.
    if ((c != net::kAddressInUse && c != net::kAddressNotAvailable) || stop.wait(1)) {
      result = kForwardNoConnection;
      return -1;
    }
  }
}

}  // namespace

std::string blankQueueLines(std::string bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\n', i);
    size_t last = end == std::string::npos ? bytes.size() - 1 : end;
    if (bytes[i] == '>')
      for (size_t k = i; k < last; ++k) bytes[k] = ' ';
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return bytes;
}

int forwardJob(const QueueSettings &s, const SpoolJob &job, const plat::ipc::Event &stop) {
  net::Address to;
  if (!destination(s.remoteHost, to)) return kForwardNoConnection;
  int result = 0;
  int fd = connectReserved(to, stop, result);
  if (fd < 0) return result;
  net::Socket owner(fd);
  struct Closer {
    int fd;
    ~Closer() { net::shutdown(fd, SHUT_RDWR); }
  } closer{fd};
  SocketStream io(fd, stop, kAckTimeoutMs);
  const std::string host = net::hostName(199);

  io.send("\x02" + s.remoteQueue + "\n");
  if (io.readByte() != 0) return kForwardQueueRefused;

  std::string control;
  if (!readSpoolFile(controlPath(s.spoolDirectory, job.number), control, 16u << 20)) return kForwardNoControlFile;
  char head[64];
  std::snprintf(head, sizeof head, "\x02%zu cfA%03u", control.size(), static_cast<unsigned>(job.number));
  io.send(std::string(head) + host + "\n");
  if (io.readByte() != 0) return kForwardControlRefused;
  io.send(blankQueueLines(std::move(control)));
  io.send(std::string(1, '\0'));
  if (io.readByte() != 0) return kForwardDataRefused;

  SpoolReader data;
  if (!data.open(dataPath(s.spoolDirectory, job.number))) return kForwardNoDataFile;
  std::snprintf(head, sizeof head, "\x03%lld dfA%03u", data.size(), static_cast<unsigned>(job.number));
  io.send(std::string(head) + host + "\n");
  if (io.readByte() != 0) return kForwardDataRefused;
  char buf[8192];
  long long left = data.size();
  while (left > 0) {
    long n = data.read(buf, static_cast<size_t>(std::min<long long>(left, sizeof buf)));
    if (n <= 0) break;
    io.send(buf, static_cast<size_t>(n));
    left -= n;
  }
  // A file that shrank while it was sent: the announced size is kept with zero bytes.
  static const char zeros[512] = {};
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<long long>(left, sizeof zeros));
    io.send(zeros, n);
    left -= static_cast<long long>(n);
  }
  io.send(std::string(1, '\0'));
  return kForwardSent;
}

}  // namespace lpd
