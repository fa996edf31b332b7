// IND$FILE file transfer in CUT mode over an open 3270 session: the settings, the host command
// texts for CMS (also CICS) and TSO, and the transfer's state machine over the host's status,
// data-request and data frames, with progress, time-out and abort. Dialogs and timers belong to
// the owner, reached through TransferUi.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ite/emu3270/datastream.h"
#include "ite/emu3270/indfile/cutcode.h"

namespace emu3270::indfile {

// Setting flags.
constexpr uint16_t kFlagAscii = 0x0001, kFlagCrlf = 0x0002, kFlagAppend = 0x0004, kFlagVerify = 0x0008,
                   kFlagFixed = 0x0100, kFlagVariable = 0x0200, kFlagTracks = 0x1000, kFlagCylinders = 0x2000,
                   kFlagBlocks = 0x4000;
constexpr uint16_t kCommandFlags = 0x000F | 0x0300 | 0x7000;
constexpr int kHostCms = 0, kHostTso = 1, kHostCics = 2;

// States of a transfer.
enum State {
  kIdle = 0,
  kSendRequested = 1,
  kReceiveRequested = 2,
  kSending = 3,
  kReceiving = 4,
  kEndOfFile = 5,
  kAbortSent = 6,
  kEnded = 9
};

struct TransferSettings {
  int direction = 0;  // 1 send, 2 receive
  std::string localFile;
  std::string remoteFile;
  std::string options;
  std::string command = "IND$FILE";
  uint16_t flags = 0;
  int recordLength = 80;
  int timeout = 30;  // seconds, 0 none
  int hostSystem = kHostCms;
  int blockSize = 0, primarySpace = 0, secondarySpace = 0;
  std::string lastMessage;
};

// The command texts (at most 255 characters).
std::string BuildTransferCommand(const TransferSettings &s, const std::string &verb, const std::vector<std::string> &words);
std::string BuildTsoTransferCommand(const TransferSettings &s, const std::string &verb, const std::string &dataSet);
// The blank-separated words of a remote name, at most `max`.
std::vector<std::string> SplitWords(const std::string &text, size_t max);

// Message-box kinds and answers.
constexpr int kBoxWarning = 0x30, kBoxError = 0x10, kBoxQuestion = 0x20, kBoxYesNo = 0x04;
constexpr int kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7, kNoBox = 0;

class TransferUi {
 public:
  virtual ~TransferUi() = default;
  // A message box of the string table's text (with %s filled from arg) and caption; kNoBox when
  // either string cannot be had.
  virtual int Message(int textId, int captionId, const std::string &arg, int kind) = 0;
  virtual std::string Text(int id) = 0;
  // The progress dialog: false when it cannot be created.
  virtual bool CreateProgress(const std::string &title, const std::string &local, const std::string &remote) = 0;
  // code 1: percentage; any other: byte count.
  virtual void Progress(int code, unsigned long value) = 0;
  virtual void ProgressStatus(const std::string &text) = 0;
  virtual void DestroyProgress() = 0;
  // Starts (or restarts) the time-out timer; 0 kills it.
  virtual void SetTimeoutTimer(int seconds) = 0;
  virtual void ShowControl(bool shown) = 0;
  virtual void LastMessage(const std::string &text) = 0;
};

class IndFileTransfer {
 public:
  IndFileTransfer(Host3270 &h, TransferUi &ui);
  ~IndFileTransfer();
  TransferSettings settings;

  // Starts a send (1) or receive (2) with the current settings: checks, opens the local file,
  // creates the progress dialog, types the host command. False when nothing started.
  bool Start(int direction);
  // The screen handler: called after every host record while the transfer runs.
  void OnHostRecord();
  // The progress dialog's Abort (once per transfer).
  void Abort();
  // The time-out timer fired without a host screen.
  void OnTimeout();

  int GetState() const { return state_; }
  bool Running() const { return h_.transferActive; }
  uint64_t FileBytes() const { return fileBytes_; }
  // The text of the last command typed (for traces and tests).
  const std::string &LastCommand() const { return lastCommand_; }

 private:
  void SendCommand(uint8_t aid, const std::string &text);
  void SendFrame(const std::vector<uint8_t> &bytes);
  bool Transchar(uint8_t b);
  void FlushOutput();
  void End(bool discard);
  void NextFrame(int frameNumber);
  bool WriteFile(const uint8_t *p, size_t n);

  Host3270 &h_;
  TransferUi &ui_;
  int state_ = kIdle;
  bool abort_ = false;
  int fd_ = -1;
  uint64_t fileSize_ = 0, fileBytes_ = 0;
  // A receive into an existing file opened for appending keeps what it held before a failure.
  bool created_ = false;
  int64_t formerLength_ = -1;
  std::string path_;
  int lastFrame_ = -1;
  int seed_ = 0;
  std::vector<uint8_t> lastUpload_;
  CutEncoder encoder_;
  std::unique_ptr<CutDecoder> decoder_;
  uint8_t readBuf_[512] = {};
  size_t readPos_ = 0, readLen_ = 0;
  bool readEnd_ = false;
  // The transfer output buffer.
  uint8_t out_[10560] = {};
  size_t outWrite_ = 0;
  bool outFailed_ = false;
  std::string lastCommand_;
};

}  // namespace emu3270::indfile
