/*
 * Accepts clients on the configured port and answers one request per connection, on a thread of
 * its own. StartListening loads the queues and the peer policy, opens the socket and starts
 * listenLoop, which gives allowed connections to free slots and reaps the slots that
 * handleConnection has marked finished. StopListening sets stop_, joins the listen thread and only
 * then closes the socket. lock_ guards the slots' sockets and the monitor socket, and must not be
 * held while a connection thread is joined, because those threads take it too.
 */
#include "exe/lpd/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "exe/lpd/protocol.h"
#include "exe/lpd/sockstream.h"
#include "platform/folders.h"
#include "platform/net/net.h"
#include "platform/thread.h"

namespace lpd {

namespace net = plat::net;

CLPDListener::CLPDListener()
    : stop_(plat::ipc::Event::create(true, false)), queues_(std::make_unique<QueueList>()) {}

CLPDListener::~CLPDListener() {
  {
    // The lock ends with this block: StopListening waits for connection threads that may need it
    // themselves.
    std::lock_guard g(lock_);
    if (monitorFd_ >= 0) {
      net::shutdown(monitorFd_, SHUT_RDWR);
      net::closeSocket(monitorFd_);
      monitorFd_ = -1;
    }
  }
  StopListening();
  if (listenFd_ >= 0) net::closeSocket(listenFd_);
  listenFd_ = -1;
  queues_.reset();
}

int CLPDListener::port() const { return listenFd_ >= 0 ? net::localPort(listenFd_) : -1; }

void CLPDListener::StartListening() {
  // After listenLoop ends on an accept error listenFd_ is still set, so this returns at once until
  // StopListening has cleared it.
  if (listenFd_ >= 0) return;
  queues_->loadPrintQueues();
  policy_ = readPeerPolicy();
  int err = 0;
  int fd = net::listenIPv4(policy_.listenAddress, policy_.port, kBacklog, &err);
  if (fd < 0) return;
  // A client can vanish between the readiness wait and accept, which must then return instead of
  // blocking the loop.
  net::setNonBlocking(fd, true);
  listenFd_ = fd;
  stop_.reset();
  listenThread_ = std::thread([this] { listenLoop(); });
}

void CLPDListener::StopListening() {
  if (!listenThread_.joinable()) return;
  stop_.set();
  net::shutdown(listenFd_, SHUT_RDWR);
  // The socket is closed after the join, so the loop cannot use a descriptor number that was
  // already given to something else.
  listenThread_.join();
  net::closeSocket(listenFd_);
  listenFd_ = -1;
  stop_.reset();
}

void CLPDListener::postRestart() {
  if (post_) post_(kMsgRestart);
}

// Runs on the listen thread, which also hands out the slots. It joins before taking lock_, as
// handleConnection locks it on its way out.
void CLPDListener::reap(Slot &slot) {
  if (slot.thread.joinable()) slot.thread.join();
  std::lock_guard g(lock_);
  if (slot.fd >= 0) {
    net::shutdown(slot.fd, SHUT_RDWR);
    net::closeSocket(slot.fd);
    slot.fd = -1;
  }
  slot.state = 0;
}

void CLPDListener::listenLoop() {
  plat::blockBrokenPipeSignal();
  net::Interrupt intr{&stop_, [this] { return stop_.wait(0); }};
  while (!stop_.wait(10)) {
    if (paused_) {
      stop_.wait(100);
    } else {
      int w = net::waitReady(listenFd_, false, intr, 1000);
      if (w < 0) break;
      if (w > 0) {
        Slot *free = nullptr;
        for (Slot &s : slots_)
          if (s.state == 0) {
            free = &s;
            break;
          }
        // With every slot busy the connection waits in the backlog for a later round.
        if (free) {
          net::Address peer;
          int err = 0;
          int fd = net::accept(listenFd_, &peer, &err);
          if (fd < 0) {
            if (err != net::kWouldBlock && err != net::kConnectionAborted && !stop_.wait(0)) {
              postRestart();
              break;
            }
          } else {
            auto v4 = net::ipv4Of(peer);
            if (!v4 || !policy_.allows(*v4, peer.port())) {
              // Hosts the settings do not name get no answer at all.
              net::closeSocket(fd);
            } else {
              net::setReuseAddress(fd, true);
              net::setTimeouts(fd, kSocketTimeoutMs);
              std::lock_guard g(lock_);
              free->fd = fd;
              // Set before the thread starts: a quick handler could otherwise store 2 first and
              // have it overwritten by 1, and the slot would not be reaped during the loop.
              free->state = 1;
              free->thread = std::thread([this, free, peer] { handleConnection(*free, peer); });
            }
          }
        }
      }
    }
    for (Slot &s : slots_)
      if (s.state == 2) reap(s);
  }
  for (Slot &s : slots_)
    if (s.state != 0) reap(s);
}

void CLPDListener::toMonitor(const std::string &line) {
  std::lock_guard g(lock_);
  if (monitorFd_ < 0) return;
  int err = 0;
  net::sendNow(monitorFd_, line.data(), line.size(), &err);  // a broken monitor is ignored
}

void CLPDListener::handleConnection(Slot &slot, net::Address peerAddr) {
  plat::blockBrokenPipeSignal();
  int fd;
  {
    std::lock_guard g(lock_);
    fd = slot.fd;
  }
  std::string peer = peerText(net::nameOf(peerAddr), peerAddr.port());
  auto v4 = net::ipv4Of(peerAddr);
  bool local = v4 && (*v4 >> 24) == 127;
  net::Interrupt intr{&stop_, [this] { return stop_.wait(0); }};
  bool ready = false;
  while (!stop_.wait(0)) {
    int w = net::waitReady(fd, false, intr, 5000);
    if (w < 0) break;
    if (w == 0) continue;
    uint8_t b;
    int err = 0;
    long n = net::receiveNow(fd, &b, 1, true, &err);
    if (n < 0 && err == net::kWouldBlock) continue;
    ready = n > 0;
    break;
  }
  CommandLine line;
  bool keepOpen = false;
  if (ready) {
    SocketStream io(fd, stop_, kSocketTimeoutMs);
    RequestContext ctx{*queues_, local, [this](const std::string &l) { toMonitor(l); },
                       [this, &slot, &keepOpen] {
                         std::lock_guard g(lock_);
                         if (monitorFd_ >= 0) {
                           net::shutdown(monitorFd_, SHUT_RDWR);
                           net::closeSocket(monitorFd_);
                         }
                         // The socket passes from the slot to the monitor, replacing the previous
                         // one. With slot.fd at -1 neither the cleanup below nor reap closes it.
                         monitorFd_ = slot.fd;
                         slot.fd = -1;
                         keepOpen = true;
                       },
                       [](const std::string &dir) -> long long {
                         auto f = plat::freeSpace(dir);
                         // Capped at 2^62 so that the cast to a signed number cannot turn
                         // negative; an unknown size counts as 0.
                         return f ? static_cast<long long>(std::min<unsigned long long>(*f, 1ull << 62)) : 0;
                       }};
    handleRequest(io, ctx, peer, line);
  }
  {
    std::lock_guard g(lock_);
    if (slot.fd >= 0) {
      net::shutdown(slot.fd, SHUT_RDWR);
      net::closeSocket(slot.fd);
      slot.fd = -1;
    }
  }
  // Outside the block above because toMonitor takes lock_ itself.
  if (line.command >= 0) toMonitor(monitorLine(2, line.queue, peer));
  (void)keepOpen;
  slot.state = 2;
}

}  // namespace lpd
