// The SCP client: every remote action runs one command on a fresh link ("scp -f" to download,
// "scp -t" to upload, "ls -al" to list, "pwd" for the current folder) and speaks the SCP record
// protocol over it. Remote paths go to the remote shell quoted, so no name can change the
// command; names the remote side sends are single components and never leave the local folder.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nqtypes.h"
#include "nqzelcom.h"

// A text quoted for a POSIX shell: one word whatever it holds.
std::string shellQuote(const std::string &text);

// A name the remote side sent, as one local component: the characters a local name cannot
// hold (and "/") become "_"; an empty name, "." and ".." give an empty result (refused).
std::string scpLocalName(const std::string &name);

// What an SCP source sends, parsed incrementally: record lines and the data of each file.
// Warning and error lines (first byte 1 or 2) are handed over as messages.
class NqScpSinkParser {
 public:
  struct Record {
    char type = 0;     // 'C' file, 'D' folder, 'E' folder end, 'T' times of the next C or D
    uint32_t mode = 0;
    int64_t size = 0;
    std::string name;  // as sent; the caller decides whether it is usable
    int64_t mtime = 0, atime = 0;
  };
  static constexpr size_t kMaxLine = 4096;

  std::function<void(const Record &)> onRecord;
  std::function<void(const char *, size_t)> onData;
  std::function<void()> onDataEnd;                       // after a file's data and its end byte
  std::function<void(bool fatal, const std::string &)> onMessage;

  // False once the stream broke the protocol (a line too long or malformed); nothing after
  // that is delivered.
  bool feed(const char *bytes, size_t n);
  bool failed() const { return failed_; }
  bool inFile() const { return state_ != kLine; }
  // Between two records: no file's data and no part of a line pending (a stream may end here).
  bool betweenRecords() const { return state_ == kLine && line_.empty(); }

 private:
  bool parseLine();
  enum State { kLine, kData, kEndByte };
  State state_ = kLine;
  std::string line_;
  int64_t pending_ = 0;
  bool failed_ = false;
};

class NqSCPClient {
 public:
  NqSCPClient();
  NqSCPClient(const std::wstring &host, const std::wstring &user, const std::wstring &password);
  ~NqSCPClient();
  NqSCPClient(const NqSCPClient &) = delete;
  NqSCPClient &operator=(const NqSCPClient &) = delete;

  void setCallback(NqFTCallback *cb) { callback_ = cb; }
  void setCommandId(int id) { commandId_ = id; }
  void setDirStructure(const std::wstring &text) { dirStructure_ = narrow(text); }
  void setHostName(const std::wstring &s) { host_ = s; }
  void setUserName(const std::wstring &s) { user_ = s; }
  void setPassword(const std::wstring &s) { password_ = s; }
  void setPort(int port) { port_ = port; }
  std::wstring getCurrentDirectory() const { return currentDir_; }

  int pwd(const plat::ipc::Event *stop, std::wstring &output);
  int _remoteCommand(const std::wstring &command, const plat::ipc::Event *stop, std::wstring &output);
  int _remoteList(const std::wstring &path, const plat::ipc::Event *stop, std::wstring &output,
                  const std::wstring &match = {}, bool wantDirectory = false,
                  std::vector<NqFileInfo> *list = nullptr);
  int _scpFromRemote(const std::wstring &remotePath, const std::wstring &localDir, const plat::ipc::Event *stop,
                     bool recursive, bool overwrite, bool newerOnly);
  int _scpToRemote(const std::wstring &localPath, const std::wstring &remoteDir, const plat::ipc::Event *stop);

 private:
  struct UploadRecord {
    std::string text;   // the record lines, each ending in "\n"
    int64_t size = 0;
    std::string path;   // a file's local path (its data follows the lines); empty for none
  };
  int waitAck(NqZelcom &link, const plat::ipc::Event *stop);
  NqZelcom &freshLink();
  void queueLocalTree(const std::string &dir);
  bool queueEntry(const std::string &path, const std::string &name);

  std::wstring currentDir_;
  int commandId_ = 0;
  NqFTCallback *callback_ = nullptr;
  std::unique_ptr<NqZelcom> link_;
  std::wstring host_, user_, password_;
  std::string dirStructure_;
  std::deque<UploadRecord> records_;
  int port_ = 22;
};
