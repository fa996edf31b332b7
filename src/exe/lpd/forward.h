// Forwarding a spooled job to another line printer daemon: the client side of the receive-job
// command, from a reserved local port, with the job's control file (its queue line blanked) and
// its data file.
#pragma once

#include <string>

#include "exe/lpd/spool.h"
#include "platform/ipc/ipc.h"

namespace lpd {

enum ForwardResult {
  kForwardSent = 0,
  kForwardNoSocket = 2,
  kForwardQueueRefused = 5,
  kForwardNoControlFile = 6,
  kForwardControlRefused = 7,
  kForwardNoDataFile = 8,
  kForwardDataRefused = 9,
  kForwardNoConnection = 10,
};

inline constexpr int kFirstReservedPort = 721;
inline constexpr int kLastReservedPort = 731;

// Sends the job to RemoteHost (a dotted IPv4 address, optionally followed by ":port"; 515
// otherwise) into RemoteQueue. Waits give up when `stop` is set.
int forwardJob(const QueueSettings &s, const SpoolJob &job, const plat::ipc::Event &stop);

// The control file as it is sent: lines that begin with ">" (the service's own queue line)
// become blanks up to their last character, so the size stays what was announced.
std::string blankQueueLines(std::string bytes);

}  // namespace lpd
