// Capture of the host data stream of an IBM host control into a file, a spool file or a print
// job, as the data arrives: commands of the Capture method, the state changes (stopped, paused,
// running) and the reactions to the capture properties. Both IBM controls own one and feed it
// their host data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace ite {

// Where captured bytes go for the printer type: the owner supplies it (page setup, device).
class CapturePrinter {
 public:
  virtual ~CapturePrinter() = default;
  virtual bool Start() = 0;
  virtual void Char(uint8_t ch) = 0;
  // Ends the job; its last page prints.
  virtual void Close() = 0;
};

class HostCapture {
 public:
  enum Type { kNone = 0, kFile1 = 1, kFile2 = 2, kSpool = 3, kPrinter = 4, kOther = 5 };
  enum State { kStopped = 0, kPaused = 1, kRunning = 2 };
  static constexpr uint32_t kRaw = 0x10;

  HostCapture();
  ~HostCapture();

  // The Capture method: 0, or 2069 for an unknown command (which Capture does not pass on).
  int Command(int type, const std::string &file);
  // 0 done, 1131 a failed close, 1128 no spool file, -1 the start failed.
  int SetState(int state);
  // The capture properties. CaptureMode: raw while the value is not 0.
  void OnCaptureMode(int value);
  void OnCaptureTypeOrDevice(const std::string &device);
  // CaptureOn; answers whether capture runs afterwards.
  bool OnCaptureOn(bool on, const std::string &device, int mode);
  // Host bytes as received; recordEnd adds FF EF after them.
  void HostData(const uint8_t *data, size_t len, bool recordEnd);

  void SetPrinter(std::function<std::unique_ptr<CapturePrinter>()> make) { makePrinter_ = std::move(make); }
  // The folder of spool files (default: the user's data folder, "spool").
  void SetSpoolFolder(std::string dir) { spoolDir_ = std::move(dir); }
  // Kilobytes of the stream buffer; negative: 512 bytes.
  void SetBufferSize(int kb) { bufferKb_ = kb; }

  int GetState() const { return state_; }
  int GetType() const { return type_; }
  uint32_t Options() const { return options_; }
  const std::string &CurrentPath() const { return currentPath_; }
  // The file a spool capture writes.
  const std::string &SpoolFile() const { return spoolFile_; }
  void Flush();

 private:
  bool OpenStream();
  void Byte(uint8_t b);
  int Stop();

  uint32_t options_ = 0;
  int state_ = kStopped;
  int type_ = kNone;
  std::string fileName_, spoolName_, currentPath_, spoolFile_, spoolDir_;
  int bufferKb_ = -1;
  FILE *stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<CapturePrinter> printer_;
  std::function<std::unique_ptr<CapturePrinter>()> makePrinter_;
  // The file that the next start opens and whether it continues it (after switching capture
  // off and on again) or starts it afresh.
  bool appendNext_ = false;
};

}  // namespace ite
