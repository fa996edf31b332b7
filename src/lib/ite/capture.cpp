/*
 * Takes host bytes as they arrive and writes them to a file, a spool file or a print job. Command
 * chooses the target and passes state changes to SetState, which opens the target when capture
 * leaves the stopped state and closes it on a stop. HostData hands bytes to Byte only while
 * running, and Byte filters them and sends them to the printer or the stream. The property
 * handlers are built on the same commands and use appendNext_ to decide whether the next file
 * opened is continued or erased.
 */
#include "ite/capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/trace.h"

namespace ite {

HostCapture::HostCapture() = default;
HostCapture::~HostCapture() {
  // This runs before the members are destroyed, so fclose can still flush the buffer_ that the
  // stream was given.
  if (stream_) std::fclose(stream_);
  if (printer_) printer_->Close();
}

// Choosing a target stops the current capture first, so its stream or job is closed under the old
// type. The results of SetState are not passed on, which is why OnCaptureOn looks at state_
// afterwards.
int HostCapture::Command(int type, const std::string &file) {
  switch (type) {
    case 0:
      Stop();
      type_ = kNone;
      return 0;
    case 1:
    case 2:
      Stop();
      // An empty name keeps the file chosen earlier.
      if (!file.empty()) fileName_ = file;
      type_ = type;
      appendNext_ = false;
      return 0;
    case 3:
      Stop();
      spoolName_ = file;
      type_ = kSpool;
      appendNext_ = false;
      return 0;
    case 4:
    case 5:
      Stop();
      type_ = type;
      return 0;
    case 7: SetState(kRunning); return 0;
    case 8: SetState(kPaused); return 0;
    case 9: SetState(kStopped); return 0;
    case 10:
      Command(1, file);
      SetState(kRunning);
      return 0;
    default: return 2069;
  }
}

int HostCapture::Stop() { return SetState(kStopped); }

void HostCapture::Flush() {
  if (stream_) std::fflush(stream_);
}

int HostCapture::SetState(int state) {
  if (state == state_ || type_ == kNone) return 0;
  if (state == kStopped) {
    // Set before the close, so capture counts as stopped even when 1131 is returned.
    state_ = kStopped;
    if (type_ == kPrinter) {
      if (printer_) printer_->Close();
      printer_.reset();
    } else if (stream_) {
      const int r = std::fclose(stream_);
      stream_ = nullptr;
      if (r != 0) return 1131;
    }
    return 0;
  }
  if (state == kPaused) {
    if (state_ == kStopped) return 0;
    if (type_ == kPrinter) {
      // Each pause of printer capture prints what was captured.
      if (printer_) printer_->Close();
      printer_.reset();
      state_ = kStopped;
      return 0;
    }
    Flush();
    // The stream stays open during a pause; running again goes on in it without OpenStream.
    state_ = kPaused;
    return 0;
  }
  // Running.
  if (state_ == kStopped) {
    if (type_ == kPrinter) {
      printer_ = makePrinter_ ? makePrinter_() : nullptr;
      if (!printer_ || !printer_->Start()) {
        printer_.reset();
        return -1;
      }
    } else if (type_ >= kFile1 && type_ <= kSpool) {
      // On failure state_ is still kStopped, so a later start tries again.
      if (!OpenStream()) return type_ == kSpool ? 1128 : -1;
    } else if (type_ != kOther) {
      return -1;
    }
  }
  state_ = kRunning;
  return 0;
}

bool HostCapture::OpenStream() {
  std::string name = type_ == kSpool ? spoolName_ : fileName_;
  if (name.find('#') != std::string::npos) {
    const std::string unique = MakeUniqueFile(name.c_str());
    if (!unique.empty()) name = unique;
  }
  // The name ends before the first parenthesis, and a final colon goes if at least three
  // characters are there: "LPT1:" becomes "LPT1", while "C:" stays.
  if (const size_t p = name.find('('); p != std::string::npos) name.resize(p);
  if (name.size() >= 3 && name.back() == ':') name.pop_back();
  currentPath_ = name;
  if (type_ == kSpool) {
    // Spool files are the user's own: made with mkstemp (mode 0600) in the user's folder, never
    // in whatever the current directory is.
    std::string dir = spoolDir_.empty() ? plat::userDataDir() + "/spool" : spoolDir_;
    plat::makeDirs(dir, 0700);
    std::string tmpl = dir + "/splXXXXXX.spl";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    // mkstemps replaces the X characters in place, so it needs a writable, terminated copy; 4 is
    // the length of ".spl".
    const int fd = ::mkstemps(buf.data(), 4);
    stream_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!stream_) {
      // A failed fdopen leaves the descriptor open, so it is closed here.
      if (fd >= 0) ::close(fd);
      TraceLog(0x40, "%s:%d error %d\n", "CIteControl::cpopen", 291, 1128);
      OutError(1128);
      return false;
    }
    spoolFile_ = buf.data();
  } else {
    if (name.empty()) return false;
    // Switching capture off and on again continues the file instead of erasing it.
    stream_ = std::fopen(name.c_str(), appendNext_ ? "ab" : "wb");
    if (!stream_) return false;
  }
  // -1 gives 512 bytes, 4 gives 4096, and 0 leaves the C library's own buffering.
  const size_t size = bufferKb_ < 0 ? 512 : static_cast<size_t>(bufferKb_) * 1024;
  if (size) {
    buffer_.reset(new char[size]);
    // Must come before the first write to the stream, and buffer_ must outlive it.
    std::setvbuf(stream_, buffer_.get(), _IOFBF, size);
  }
  return true;
}

void HostCapture::OnCaptureMode(int value) {
  if (value)
    options_ |= kRaw;
  else
    options_ &= ~kRaw;
}

void HostCapture::OnCaptureTypeOrDevice(const std::string &device) {
  // Only an actual change of the file starts it afresh; the same file continues.
  const bool same = device == fileName_ && type_ == kFile1;
  if (same && state_ != kStopped) return;
  if (state_ == kRunning) Command(8, {});
  Command(1, device);
  // Set after Command, which clears it.
  appendNext_ = same;
}

// Switching off only pauses, so a file stays open. If "a.txt" is captured, stopped and switched on
// again, it is opened with "ab"; another name is opened with "wb".
bool HostCapture::OnCaptureOn(bool on, const std::string &device, int mode) {
  if (!on) {
    Command(8, {});
    return false;
  }
  OnCaptureTypeOrDevice(device);
  OnCaptureMode(mode);
  Command(7, {});
  appendNext_ = true;
  return state_ == kRunning;
}

void HostCapture::Byte(uint8_t b) {
  // Unless raw is set, NUL, CR, SUB and DEL are dropped.
  if (!(options_ & kRaw) && (b == 0x00 || b == 0x0D || b == 0x1A || b == 0x7F)) return;
  if (type_ == kPrinter) {
    if (!printer_) {
      SetState(kStopped);
      return;
    }
    // The printer gets a carriage return before each line feed, so 0A goes out as 0D 0A.
    if (b == 0x0A) printer_->Char(0x0D);
    printer_->Char(b);
    return;
  }
  if (stream_) std::fputc(b, stream_);
}

void HostCapture::HostData(const uint8_t *data, size_t len, bool recordEnd) {
  // Bytes arriving while paused or stopped are lost, not kept for later.
  if (state_ != kRunning) return;
  for (size_t i = 0; i < len; ++i) Byte(data[i]);
  if (recordEnd) {
    // The record end is written whatever the filter: FF EF are not among the dropped bytes.
    Byte(0xFF);
    Byte(0xEF);
  }
}

}  // namespace ite
