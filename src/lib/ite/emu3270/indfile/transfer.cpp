/*
 * Runs a file transfer by typing a command to the host and then answering the screens it sends
 * back. Start opens the local file and sends the command; OnHostRecord takes a screen's first byte
 * as the frame type and, by state_, sends an upload frame, decodes a download frame or ends.
 * Output gathers in out_ through Transchar and leaves with FlushOutput. End closes the file and
 * clears transferActive, without which the event handlers do nothing.
 */
#include "ite/emu3270/indfile/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ite/emu3270/bufcodes.h"

namespace emu3270::indfile {
namespace {

constexpr uint8_t kAddressCodes[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

constexpr uint8_t kAidEnterCut = 0x7D, kAidPf2 = 0xF2;

std::string FileNamePart(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> SplitWords(const std::string &text, size_t max) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size() && out.size() < max) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Only trailing blanks were left; going on would add an empty word.
    if (i >= text.size()) break;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {
// The additional command options as typed on the Host Options page, without outer blanks.
std::string AdditionalOptions(const TransferSettings &s) {
  const size_t a = s.options.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.options.substr(a, s.options.find_last_not_of(' ') - a + 1);
}
}  // namespace

// A PUT of the words PROFILE, EXEC and A with the ASCII and CRLF flags gives "IND$FILE PUT PROFILE
// EXEC A (ASCII CRLF", the parenthesis staying open.
std::string BuildTransferCommand(const TransferSettings &s, const std::string &verb, const std::vector<std::string> &words) {
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  std::string c = s.command + " " + verb + " " + word(0) + " " + word(1) + " " + word(2);
  const bool send = verb == "PUT";
  const std::string extra = AdditionalOptions(s);
  // The additional options close the parenthesised option list that CMS reads.
  if ((s.flags & kCommandFlags) || !extra.empty()) {
    c += " (";
    if (s.flags & kFlagAscii) c += "ASCII ";
    if (s.flags & kFlagCrlf) c += "CRLF ";
    if (send) {
      if (s.flags & kFlagAppend) c += "APPEND ";
      if (s.flags & kFlagFixed) c += "RECFM F ";
      if (s.flags & kFlagVariable) c += "RECFM V ";
      if ((s.flags & (kFlagFixed | kFlagVariable)) && s.recordLength != 80)
        c += "LRECL " + std::to_string(s.recordLength) + " ";
    }
    if (!extra.empty()) c += extra + " ";
    // Removes the blank after the last option. If no option was written, as with the verify flag
    // alone, it removes the parenthesis instead.
    c.pop_back();
  }
  return c.substr(0, 255);
}

std::string BuildTsoTransferCommand(const TransferSettings &s, const std::string &verb, const std::string &dataSet) {
  std::string c = s.command + " " + verb + " " + dataSet + " ";
  const bool send = verb == "PUT";
  const std::string extra = AdditionalOptions(s);
  if (s.flags & kCommandFlags) {
    if (s.flags & kFlagAscii) c += "ASCII ";
    if (s.flags & kFlagCrlf) c += "CRLF ";
    if (s.flags & kFlagAppend) {
      // A receive that appends adds only the additional options from here on; the appending is
      // done by Start's O_APPEND on the local file.
      if (!send) return (extra.empty() ? c : c + extra).substr(0, 255);
      c += "APPEND ";
    }
    if (s.flags & kFlagFixed) c += "RECFM(F) ";
    else if (s.flags & kFlagVariable) c += "RECFM(V) ";
    if (s.recordLength != 80) c += "LRECL(" + std::to_string(s.recordLength) + ") ";
    if (s.blockSize != 0) c += "BLKSIZE(" + std::to_string(s.blockSize) + ") ";
    if (s.primarySpace || s.secondarySpace)
      c += "SPACE(" + std::to_string(s.primarySpace) + "," + std::to_string(s.secondarySpace) + ") ";
    if (s.flags & kFlagBlocks) c += "AVBLOCKS ";
    else if (s.flags & kFlagCylinders) c += "CYLINDERS ";
    else if (s.flags & kFlagTracks) c += "TRACKS ";
  }
  // TSO takes further keywords after the others.
  if (!extra.empty()) c += extra + " ";
  c.pop_back();
  return c.substr(0, 255);
}

IndFileTransfer::IndFileTransfer(Host3270 &h, TransferUi &ui) : h_(h), ui_(ui) {}

// End must not be called from here: it writes to the screen buffer behind h_, which may no longer
// exist.
IndFileTransfer::~IndFileTransfer() {
  // The engine may be gone already: only the local file is settled, as an aborted receive.
  if (fd_ >= 0) {
    if (settings.direction == 2 && formerLength_ >= 0 && ::ftruncate(fd_, formerLength_) != 0) {
    }
    ::close(fd_);
    if (settings.direction == 2 && formerLength_ < 0) ::unlink(path_.c_str());
  }
}

bool IndFileTransfer::Start(int direction) {
  if (h_.transferActive || (direction != 1 && direction != 2)) return false;
  TransferSettings &s = settings;
  // Verify wants the cursor in the first column: with 80 columns, address 1840 (23 * 80) passes
  // and 1845 does not. The test of cols also prevents a division by zero.
  if ((s.flags & kFlagVerify) && h_.cols > 0 && h_.cursorAddress % h_.cols != 0) {
    ui_.Message(2350, 2348, "", kBoxError);
    return false;
  }
  // Local paths keep their case and their "/" separators: this file system tells case apart.
  const bool send = direction == 1;
  const bool append = !send && (s.flags & kFlagAppend);
  struct stat st{};
  const bool existed = ::stat(s.localFile.c_str(), &st) == 0;
  // The question has to come before the open, because O_TRUNC empties the file at once and a No
  // would be too late.
  if (!send && !append && existed &&
      ui_.Message(2352, 2351, FileNamePart(s.localFile), kBoxQuestion | kBoxYesNo) != kAnswerYes)
    return false;
  int fd;
  if (send)
    fd = ::open(s.localFile.c_str(), O_RDONLY | O_CLOEXEC);
  else if (append)
    fd = ::open(s.localFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  else
    fd = ::open(s.localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ui_.Message(2344, 2348, s.localFile, kBoxWarning);
    return false;
  }
  created_ = !existed;
  // With -1 a failed receive removes the file; 0 or more is the length to which End and the
  // destructor cut an appended file back.
  formerLength_ = -1;
  if (send) {
    struct stat fs{};
    fileSize_ = ::fstat(fd, &fs) == 0 ? static_cast<uint64_t>(fs.st_size) : 0;
  } else if (append && existed) {
    formerLength_ = ::lseek(fd, 0, SEEK_END);
  }
  const std::string title = send ? "File Transfer - Send" : "File Transfer - Receive";
  if (!ui_.CreateProgress(title, s.localFile, s.remoteFile)) {
    ::close(fd);
    if (created_) ::unlink(s.localFile.c_str());
    ui_.Message(2355, 2357, "", kBoxError);
    return false;
  }
  fd_ = fd;
  path_ = s.localFile;
  if (s.timeout) ui_.SetTimeoutTimer(s.timeout);
  ui_.ShowControl(false);
  const std::string verb = send ? "PUT" : "GET";
  s.direction = direction;
  h_.transferActive = true;
  state_ = send ? kSendRequested : kReceiveRequested;
  s.lastMessage.clear();
  abort_ = false;
  fileBytes_ = 0;
  lastFrame_ = -1;
  encoder_.Reset();
  readPos_ = readLen_ = 0;
  readEnd_ = false;
  outWrite_ = 0;
  outFailed_ = false;
  decoder_ = std::make_unique<CutDecoder>([this](const uint8_t *p, size_t n) { return WriteFile(p, n); });
  if (s.hostSystem == kHostTso) {
    const auto w = SplitWords(s.remoteFile, 1);
    lastCommand_ = BuildTsoTransferCommand(s, verb, w.empty() ? std::string() : w[0]);
  } else {
    auto w = SplitWords(s.remoteFile, 3);
    // A name without a third word gets A in its place: "REPORT DATA" becomes REPORT, DATA and A.
    if (w.size() < 3) w.resize(3), w[2] = "A";
    lastCommand_ = BuildTransferCommand(s, verb, w);
  }
  SendCommand(kAidEnterCut, lastCommand_);
  return true;
}

bool IndFileTransfer::WriteFile(const uint8_t *p, size_t n) {
  while (n) {
    const ssize_t w = ::write(fd_, p, n);
    // A write may take only part of the bytes, hence the loop; no progress counts as failure.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool IndFileTransfer::Transchar(uint8_t b) {
  if (outFailed_) return false;
  // A full buffer is sent before the new byte is stored, so no index passes the end of out_. After
  // a short send, outFailed_ suppresses all output until the next Start.
  if (outWrite_ == sizeof out_) {
    const size_t taken = DataToNetwork(h_, out_, outWrite_, false);
    if (taken < outWrite_) {
      // What the connection did not take stays unsent; nothing is stored past the buffer.
      ExitString(h_, "transchar error", 1);
      outFailed_ = true;
      return false;
    }
    outWrite_ = 0;
  }
  out_[outWrite_++] = b;
  return true;
}

void IndFileTransfer::FlushOutput() {
  if (!outFailed_) DataToNetwork(h_, out_, outWrite_, true);
  outWrite_ = 0;
}

// Imitates typing at the cursor: the key code, the cursor address, then a set-buffer-address order
// (0x11) to the same place and the text in EBCDIC. Addresses go out as two 6-bit halves, so 1845
// becomes 28 and 53 (28 * 64 + 53). An empty text serves as a bare acknowledgement.
void IndFileTransfer::SendCommand(uint8_t aid, const std::string &text) {
  const int a = h_.cursorAddress;
  Transchar(aid);
  Transchar(kAddressCodes[(a >> 6) & 63]);
  Transchar(kAddressCodes[a & 63]);
  Transchar(0x11);
  Transchar(kAddressCodes[(a >> 6) & 63]);
  Transchar(kAddressCodes[a & 63]);
  for (unsigned char c : text) Transchar(AnsiToEbcdic(c));
  FlushOutput();
}

void IndFileTransfer::SendFrame(const std::vector<uint8_t> &bytes) {
  const int a = h_.cursorAddress;
  Transchar(kAidEnterCut);
  Transchar(kAddressCodes[(a >> 6) & 63]);
  Transchar(kAddressCodes[a & 63]);
  Transchar(0x11);
  // These two codes stand for 0 and 2, so the frame is placed at buffer position 2 wherever the
  // cursor is.
  Transchar(0x40);
  Transchar(0xC2);
  for (uint8_t b : bytes) Transchar(b);
  FlushOutput();
}

void IndFileTransfer::NextFrame(int frameNumber) {
  UploadFrame f = BuildDataFrame(frameNumber, seed_, encoder_, [this](uint8_t *b) {
    if (readPos_ == readLen_) {
      // A file's last bytes go out in an ordinary frame. The next request then finds nothing to
      // read, and BuildDataFrame answers it with the end mark.
      if (readEnd_) return false;
      const ssize_t n = ::read(fd_, readBuf_, sizeof readBuf_);
      if (n <= 0) {
        readEnd_ = true;
        return false;
      }
      readPos_ = 0;
      readLen_ = static_cast<size_t>(n);
    }
    *b = readBuf_[readPos_++];
    ++fileBytes_;
    return true;
  });
  // The whole frame is kept because a repeated request must get the same bytes, while the file
  // position has already moved on.
  lastUpload_ = f.bytes;
  if (f.endOfFile) state_ = kEndOfFile;
  SendFrame(f.bytes);
  // An empty file is all sent at once: no division by its size.
  ui_.Progress(1, fileSize_ ? static_cast<unsigned long>(fileBytes_ * 100 / fileSize_) : 100UL);
}

void IndFileTransfer::OnHostRecord() {
  if (!h_.transferActive) return;
  // Abort only sets a flag; the host hears of it here, when PF2 replaces the answer to its next
  // screen. An abort during the request states waits until data flows. In kAbortSent, a status
  // frame then ends the transfer with discard.
  if (abort_ && (state_ == kSending || state_ == kReceiving)) {
    SendCommand(kAidPf2, "");
    state_ = kAbortSent;
    return;
  }
  if (settings.timeout) ui_.SetTimeoutTimer(settings.timeout);
  const uint8_t *ps = h_.ps;
  const int size = h_.size;
  if (size < 8) return;
  switch (ps[0]) {
    case 0xC3: {
      lastFrame_ = FrameValue(ps[1]);
      const uint8_t status = ps[3];
      std::string message;
      bool ended = false;
      for (int i = 4; i < size && message.size() < 255; ++i) {
        if (ps[i] == 0x5B) {  // "$" ends the message
          ended = true;
          break;
        }
        message += static_cast<char>(CodeToDisplay(EbcdicToCode(ps[i])));
      }
      // Without a closing "$" the collected text is dropped and the earlier message stays.
      if (ended) settings.lastMessage = message;
      SendCommand(kAidEnterCut, "");
      const bool ok = status == 0x81 || status == 0x89;
      // A good status has three meanings: it confirms a requested send or receive, or completes a
      // transfer whose end mark has passed. Any other pairing of state and status ends with
      // discard.
      if (state_ == kSendRequested && ok)
        state_ = kSending;
      else if (state_ == kReceiveRequested && ok)
        state_ = kReceiving;
      else if (state_ == kEndOfFile && ok)
        End(false);
      else
        End(true);
      return;
    }
    case 0xC2: {
      const int number = FrameValue(ps[3]);
      const int seed = FrameValue(ps[4]);
      // A new number asks for new data, and the same number asks for a repeat. After frame 4, a
      // request for 5 builds a frame; a second request for 5 resends it.
      if (state_ == kSending && number != lastFrame_) {
        seed_ = seed;
        lastFrame_ = number;
        NextFrame(number);
      } else if ((state_ == kSending || state_ == kEndOfFile) && number == lastFrame_) {
        SendFrame(lastUpload_);
      } else {
        End(false);
      }
      return;
    }
    case 0xC1: {
      const int number = FrameValue(ps[1]);
      // A host may send the frame with the end mark again: it is acknowledged like any repeat.
      if (state_ != kReceiving && !(state_ == kEndOfFile && number == lastFrame_)) {
        End(false);
        return;
      }
      // The length comes from the host: never past the screen.
      size_t length = static_cast<size_t>(FrameValue(ps[3]) * 64 + FrameValue(ps[4]));
      // Two frame characters can express up to 63 * 64 + 63 = 4095, but a screen of 1920 positions
      // holds only 1915 bytes after the five of the header.
      length = std::min(length, static_cast<size_t>(size - 5));
      // A repeated frame is not decoded again, since its bytes would be stored twice; it is only
      // acknowledged.
      if (number != lastFrame_ && state_ == kReceiving) {
        if (decoder_->Data(ps + 5, length)) state_ = kEndOfFile;
        fileBytes_ = decoder_->Stored();
        ui_.Progress(2, static_cast<unsigned long>(fileBytes_));
        lastFrame_ = number;
      }
      SendCommand(kAidEnterCut, "");
      if (decoder_->Failed()) End(true);
      return;
    }
    default: return;
  }
}

void IndFileTransfer::Abort() {
  if (!h_.transferActive || abort_) return;
  ui_.ProgressStatus("Aborting transfer...");
  abort_ = true;
  settings.lastMessage = ui_.Text(2356);
}

void IndFileTransfer::OnTimeout() {
  if (!h_.transferActive) return;
  // Only Yes waits for another interval. Any other answer, including kNoBox, ends with discard,
  // and after an abort the question is not asked at all.
  if (!abort_ && ui_.Message(2353, 2354, "", kBoxQuestion | kBoxYesNo) == kAnswerYes) {
    ui_.SetTimeoutTimer(settings.timeout);
    return;
  }
  End(true);
}

void IndFileTransfer::End(bool discard) {
  ui_.SetTimeoutTimer(0);
  ui_.DestroyProgress();
  ui_.ShowControl(true);
  ui_.LastMessage(settings.lastMessage);
  std::memset(h_.ps, 0, sizeof h_.ps);
  state_ = kEnded;
  const bool receive = settings.direction == 2;
  if (fd_ >= 0) {
    // The flush writes through fd_, so it comes before the close, and before the truncation so
    // that its bytes are cut off too.
    if (receive && decoder_) decoder_->Flush();
    if (receive && discard && formerLength_ >= 0) {
      // Appending to a file that held data before: it goes back to what it held.
      if (::ftruncate(fd_, formerLength_) != 0) {
      }
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (receive && discard && formerLength_ < 0) ::unlink(path_.c_str());
  h_.transferActive = false;
}

}  // namespace emu3270::indfile
