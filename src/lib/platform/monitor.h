// The debug-monitor route: trace texts sent as datagrams to a per-user local socket in the
// user's private run-time folder. Nothing is started: when no monitor listens, the text is dropped.
#pragma once

#include <string>

namespace plat {

// Path of the monitor socket: <userRuntimeDir>/DBMon.sock.
std::string debugMonitorPath();

// Sends one text; false when no monitor listens (the text is then dropped).
bool sendToDebugMonitor(const char *text, size_t length);

// The receiving end, for a monitor program (and tests): binds the socket (replacing a stale one)
// with owner-only access.
class DebugMonitorListener {
 public:
  DebugMonitorListener();
  ~DebugMonitorListener();
  DebugMonitorListener(const DebugMonitorListener &) = delete;
  DebugMonitorListener &operator=(const DebugMonitorListener &) = delete;
  bool ok() const { return fd_ >= 0; }
  // Waits up to timeoutMs for one message; false on time-out.
  bool receive(std::string &text, int timeoutMs);

 private:
  int fd_ = -1;
  std::string path_;
};
}  // namespace plat
