// The print service program: its command line (-Service, -RegServer, -UnregServer, and
// -automation when another program's creation of the listener class started it), its
// registration and service record, and the service thread's loop that owns the listener, pauses
// and resumes it, and makes it anew when one of its socket waits failed. While the loop runs, the
// program serves the listener class to the user's other programs; a plain run ends when the last
// listener they made (and their last lock) goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "exe/lpd/listener.h"

namespace lpd {

inline constexpr const char *kAppId = "{47C5C10F-02EF-4C08-A52E-6B5DF4047504}";
inline constexpr unsigned kMsgQuit = 0x12;  // leaves the loop

class CServiceModule {
 public:
  enum class Word { None, UnregServer, RegServer, Service, Automation };
  // The first "-" or "/" whose whole rest is one of the words (ignoring case).
  static Word parseCommandLine(const std::string &line);
  // What the program answers to a command line it does not know (on the standard error stream).
  static const char *usage();

  // What the program does for its command line; the process's exit code.
  int main(const std::string &commandLine, const std::string &programPath);

  int registerServer(bool asService, const std::string &programPath);
  int unregisterServer();
  // Whether the registration asks for a service ("LocalService" in the AppID key).
  static bool registeredAsService();

  // The loop of the service thread; ends on kMsgQuit.
  void runLoop();
  // Posts a message to the service thread (thread-safe).
  void post(unsigned msg);
  void logEvent(const std::string &text);

  bool serviceMode() const { return service_; }

 private:
  bool install(const std::string &programPath);
  bool uninstall();
  void report(int state);
  unsigned waitMessage();

  bool service_ = false;
  bool forClients_ = false;  // started by another program's creation of the listener class
  bool ran_ = false;         // the loop had a listener
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<unsigned> queue_;
};

}  // namespace lpd
