// The login-dialog interpreter: a short script of literal text and one-byte control codes run
// against a host. It sends text, waits for one of several expected host texts, goes on at the
// place that belongs to the text that came, sends the user name or password and ends with a
// small result. The object is driven by Run with every received byte and a one-second tick; what
// it needs of its owner (sending, ticks, timers, the session's parity and capture settings) goes
// through a DialogPort.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/types.h"

// What the interpreter needs of the control that runs it.
class DialogPort {
 public:
  virtual ~DialogPort() = default;
  // False when there is no terminal session: the run ends at once with status 2.
  virtual bool hasSession() const { return true; }
  virtual void transmit(const char *bytes, int length) = 0;
  virtual void sendBreak() {}
  virtual std::string nodeText() { return {}; }
  virtual int portNumber() { return 0; }
  virtual DWORD ticks() = 0;  // milliseconds
  virtual void startTimer(int ms) = 0;
  virtual void stopTimer() = 0;
  // The session's settings the interpreter reads and changes.
  virtual bool stripParity() const { return false; }
  virtual int captureState() const { return 0; }
  virtual void setCaptureState(int) {}
};

class ZelDialog {
 public:
  // Statuses of Run.
  static constexpr int kEnded = 0;
  static constexpr int kWaiting = 1;
  static constexpr int kTimedOut = 2;
  static constexpr int kScriptError = -1;
  static constexpr int kNeedUserName = 1000;
  static constexpr int kNeedPassword = 1001;

  // Fixed capacities; passing one is a script error, never an overrun.
  static constexpr int kMaxCases = 10;
  static constexpr size_t kCaseTextSize = 1024;  // all case texts of one wait, each with its NUL
  static constexpr size_t kOutputSize = 1024;    // pending output between two flushes
  static constexpr size_t kRecvSize = 132;       // receive window, with its NUL
  static constexpr size_t kFieldSize = 259;      // one unscrambled field
  static constexpr size_t kQueueLimit = 65536;   // received bytes held back while the script is busy
  static constexpr int kDecryptError = 816;

  ZelDialog(DialogPort *port, std::string script);
  virtual ~ZelDialog();
  ZelDialog(const ZelDialog &) = delete;
  ZelDialog &operator=(const ZelDialog &) = delete;

  virtual void Reset();
  // Input: a received byte (1 to 255), or -1 for a timer tick or for going on.
  int Run(int input);
  virtual int ReceiveUserName(const std::string &text);
  virtual int ReceivePassword(const std::string &text);
  // A text starting with ^E is a scrambled field and comes back in clear; any other unchanged.
  // Empty when unscrambling fails (the failure is traced and reported).
  virtual std::optional<std::string> decrypt(const std::string &text);

  int matchedCase() const { return m_matchedCase; }
  int resultValue() const { return m_resultValue; }
  bool timedOut() const { return m_timedOut != 0; }
  int state() const { return m_state; }
  int loopCount() const { return m_loopCount; }
  size_t queuedInput() const { return m_queue.size(); }

 protected:
  virtual int NextInput(int byte);
  virtual void QueueInput(int byte);
  virtual void TraceText(const std::string &text);
  virtual std::string GetNodeText() { return port_ ? port_->nodeText() : std::string(); }
  virtual void Transmit(const char *bytes, int length) {
    if (port_) port_->transmit(bytes, length);
  }
  virtual void SendText(const std::string &text) { Transmit(text.data(), static_cast<int>(text.size())); }
  virtual void DiscardInput() { m_queue.clear(); }
  virtual void SendBreak() {
    if (port_) port_->sendBreak();
  }
  virtual std::string GetUserNameText() { return m_userName; }
  virtual std::string GetPasswordText() { return m_password; }
  virtual DWORD GetTicks() { return port_ ? port_->ticks() : 0; }
  virtual void StartTimer(int ms) {
    if (port_) port_->startTimer(ms);
  }
  virtual void StopTimer() {
    if (port_) port_->stopTimer();
  }
  virtual int GetPortNumber() { return port_ ? port_->portNumber() : 0; }

 private:
  static constexpr int kContinue = INT32_MIN;  // a step handed control back to the script

  int execute();
  int caseStep(int input);
  int startCaseWait();
  int parseCase(size_t at, size_t *end);
  bool matchInput(int byte);
  // Sends the pending output; false when it could not be decoded.
  void flush();
  bool appendOutput(const char *bytes, size_t n);
  int fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
  int scriptByte(size_t at) const {
    return at < m_script.size() ? static_cast<unsigned char>(m_script[at]) : 0;
  }
  bool twoDigits(size_t at, int *value) const;
  void traceCode(int code);
  void sendSecret(const std::string &text);

  DialogPort *port_;
  int m_loopCount = 0;
  BYTE m_trace = 0;
  std::string m_cases[kMaxCases];
  size_t m_caseResume[kMaxCases] = {};
  DWORD m_caseDeadline = 0;
  int m_echo = 0;
  int m_matchedCase = 0;
  std::string m_script;
  size_t m_pc = 0;
  BYTE m_timedOut = 0;
  int m_caseTimeout = 30;
  int m_resultValue = 1;
  DWORD m_deadline = 0;
  std::optional<size_t> m_loopPc;
  std::string m_recv;
  size_t m_caseTextUsed = 0;
  std::string m_out;
  int m_caseCount = 0;
  std::string m_userName, m_password;
  std::deque<int> m_queue;
  int m_state = 0;
  int m_multiCase = 1;
  int m_savedCapture = 0;
  bool m_captureSaved = false;
};
