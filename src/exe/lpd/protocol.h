// The line printer daemon protocol as this service speaks it: the command line of a connection,
// the commands (print waiting jobs, receive a job, short and long queue state, remove jobs, and
// the local extensions long status, monitor subscription and reload), and the receive-job
// subcommands that spool a job's control and data files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "exe/lpd/spool.h"

namespace lpd {

inline constexpr size_t kQueueNameLimit = 200;
inline constexpr size_t kOperandLimit = 1024;
inline constexpr size_t kStatusLimit = 10240;
inline constexpr size_t kRemoveReplyLimit = 102400;
inline constexpr size_t kPeerTextLimit = 49;

// The connection as the protocol sees it. Reads give up after the connection's time-out.
class PeerStream {
 public:
  virtual ~PeerStream() = default;
  // One byte, or -1 at the end of the stream, on failure or time-out.
  virtual int readByte() = 0;
  // Up to len bytes, waiting for at least one: > 0, 0 at the end, -1 on failure or time-out.
  virtual long read(void *buf, size_t len) = 0;
  // Errors show at the next read.
  virtual void send(const void *data, size_t len) = 0;
  void send(std::string_view s) { send(s.data(), s.size()); }
};

struct CommandLine {
  int command = -1;  // -1: nothing arrived
  std::string queue = "<none>";
  std::string operands;
};

// Reads the command byte, the queue name (cut to 200 characters, the rest dropped) and the
// operands (cut to 1024), up to and including the line end.
CommandLine readCommandLine(PeerStream &in);

// "%c%s %s\n": the monitor line for a connection to the queue from the peer.
std::string monitorLine(int code, const std::string &queue, const std::string &peer);
// "host:port" within 49 characters, the host cut so that the port fits.
std::string peerText(const std::string &host, uint16_t port);

struct RequestContext {
  QueueList &queues;
  // The connection's peer may use the local extensions (monitor subscription and reload).
  bool localPeer = false;
  // Sends a line to the current monitor, if any.
  std::function<void(const std::string &)> toMonitor;
  // Makes this connection the monitor (the previous one is closed).
  std::function<void()> subscribe;
  // The free space of a spool folder (replaceable for tests of the free-space check).
  std::function<long long(const std::string &dir)> freeSpace;
};

enum class RequestEnd { Close, KeepOpen };

// Answers the command on the connection; the command line has been read already.
RequestEnd handleCommand(PeerStream &io, const CommandLine &line, RequestContext &ctx);
// Reads the command line, tells the monitor and answers the command.
// `line` keeps what was read, for the closing monitor line.
RequestEnd handleRequest(PeerStream &io, RequestContext &ctx, const std::string &peer, CommandLine &line);
// The receive-job subcommands for an enabled queue, until the client ends or an error.
void receiveJob(PeerStream &io, PrintQueue &q, RequestContext &ctx);

}  // namespace lpd
