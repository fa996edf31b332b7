// The agent of the print service: control of the service (start, stop, pause, continue and
// their states), the queue definitions in the registry as printer objects, and the monitor
// connection that reports every connection the service takes.
//
// Failures of the service and connection operations are told to the error handler (the status
// program shows them in its error box) and the call returns as if it had worked; callers learn
// the outcome from IsConnected, LPDServiceIsRunning and IsServicePaused.
//
// Notifications arrive on the agent's monitor thread and wait in a queue; the owner's thread
// takes them with dispatchEvents(), so the event handler always runs on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exe/lpd/settings.h"
#include "platform/ipc/ipc.h"

namespace lpd {

inline constexpr size_t kNotificationMax = 500;
inline constexpr size_t kAgentTextMax = 1023;

struct Notification {
  int16_t code = 0;
  std::string printer, remoteMachine;
};

// One monitor line (without or with its LF): the code byte, the printer up to the first white
// space and the remote machine after the white space. false for an incomplete line (no LF),
// which leaves `n` as it was but for empty texts.
bool parseNotification(std::string_view line, Notification &n);

// A queue sub-key seen as an object. Properties read and write the registry at once; a read of
// a missing value writes the object's own value; the Flags bits travel together.
class CLPDPrinter {
 public:
  CLPDPrinter() = default;
  ~CLPDPrinter();
  CLPDPrinter(const CLPDPrinter &) = delete;
  CLPDPrinter &operator=(const CLPDPrinter &) = delete;

  // Opens (or creates) the sub-key. false for a name that cannot be a queue's (empty, longer
  // than a queue name, holding a key separator or a blank or control character).
  bool putName(const std::string &name);
  const std::string &name() const { return name_; }

  std::string getText(const char *value);  // "FontName", "LocalPrinter", "RemoteHost", "RemoteQueue", "SpoolDir"
  void putText(const char *value, const std::string &text);
  int16_t getLoggingLevel();
  void putLoggingLevel(int16_t v);
  uint32_t getMinFree();
  void putMinFree(uint32_t v);
  // The boolean Flags properties by their bit (kBanner, kEnable, ...).
  bool getFlag(uint32_t bit);
  void putFlag(uint32_t bit, bool on);
  int16_t getPagesPerPhysicalPage();  // 1, 2, 4, or 0 when not set
  void putPagesPerPhysicalPage(int16_t pages);
  int32_t getCRLFTranslation();  // -1 or 0
  void putCRLFTranslation(int32_t v);

 private:
  std::string &field(const char *value);
  uint32_t packFlags() const;
  void loadFlags();
  void storeFlags();

  std::string name_;
  std::string fontName_ = "Times New Roman", localPrinter_, remoteHost_, remoteQueue_, spoolDir_;
  int16_t loggingLevel_ = 0;
  uint32_t minFree_ = 0;
  uint32_t flags_ = kUseTempDir;
  int pagesCode_ = 3;
  plat::HKEY read_ = nullptr, write_ = nullptr;
};

class CLPDAgent {
 public:
  CLPDAgent();
  ~CLPDAgent();  // closes the monitor connection and joins its thread
  CLPDAgent(const CLPDAgent &) = delete;
  CLPDAgent &operator=(const CLPDAgent &) = delete;

  std::function<void(const std::string &)> onError;  // default: the standard error stream
  std::function<void(const Notification &)> onDataIsWaiting;

  // Printers.
  std::vector<std::unique_ptr<CLPDPrinter>> printers();  // _NewEnum
  std::unique_ptr<CLPDPrinter> Item(const std::string &printerName);
  std::unique_ptr<CLPDPrinter> AddPrinter(const std::string &printerName);
  void Remove(const std::string &printerName);
  int32_t Count();
  bool HasRegAccess();

  // Monitor connection. The port defaults to the service's configured one.
  void Connect(std::optional<uint16_t> port = std::nullopt);
  void CloseConnection();
  bool IsConnected();
  // Asks the service to read its queue settings again.
  void RefreshSettings();
  // Hands the waiting notifications to onDataIsWaiting; returns how many. The descriptor of
  // notifyEvent() polls readable while some wait.
  int dispatchEvents();
  const plat::ipc::Event &notifyEvent() const { return notify_; }

  // Service.
  void StartLPDService();
  void StopLPDService();
  void PauseLPDService();
  void ContinueLPDService();
  bool LPDServiceIsRunning();
  bool IsServicePaused();

 private:
  void error(const std::string &text);
  void endMonitor();
  void monitorLoop(int fd);

  int monitorFd_ = -1;
  std::thread monitor_;
  plat::ipc::Event stop_, notify_;
  std::mutex lock_;
  std::deque<Notification> pending_;
  std::atomic<bool> closed_{false};
};

}  // namespace lpd
