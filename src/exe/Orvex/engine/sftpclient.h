// The SFTP protocol client (version 3) over one link to the communications server: version
// check, directory change, listings, statistics, directory and file operations, permission and
// ownership changes, download and upload. One request is outstanding at a time; every reply is
// awaited until it is complete, the link closes or the stop event is set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nqtypes.h"
#include "nqzelcom.h"
#include "sftpwire.h"

// Result codes beside 0.
enum NqSftpResult {
  // The values leave gaps (1, 5 to 7 and 30 to 48), and an enumerator added without a number takes
  // its neighbour's plus one, so give a new code its own number.
  kSftpOk = 0, kSftpOwnership = 2, kSftpNoOwnership = 3, kSftpLocalCreate = 4, kSftpNotADirectory = 8,
  kSftpNoHandle = 9, kSftpNoReply = 10, kSftpIdMismatch = 11, kSftpReadDir = 12, kSftpMkdir = 13,
  kSftpRename = 14, kSftpRemove = 15, kSftpBadVersion = 16, kSftpNoVersion = 17, kSftpExpectedName = 18,
  kSftpRead = 19, kSftpLocalWrite = 20, kSftpTooMuchData = 21, kSftpExpectedData = 22, kSftpLocalOpen = 23,
  kSftpLocalStat = 24, kSftpLocalRead = 25, kSftpWrite = 26, kSftpLocalClose = 27, kSftpRemoteStat = 28,
  kSftpClose = 29, kSftpRemoteExists = 49
};

// Holds the state of one conversation: the link, the id counter, the remote directory and the stop
// event. It has no lock among its members, so calls from several threads must be ordered outside
// the class.
class NqSFTPClient {
 public:
  using msgBuffer = NqSFTPMsgBuffer;

  NqSFTPClient();
  ~NqSFTPClient();
  NqSFTPClient(const NqSFTPClient &) = delete;
  NqSFTPClient &operator=(const NqSFTPClient &) = delete;

  void setCommandId(int id) { commandId_ = id; }
  void setCallback(NqFTCallback *cb) { callback_ = cb; }
  void setHostName(const std::wstring &s) { host_ = s; }
  void setUserName(const std::wstring &s) { user_ = s; }
  void setPassword(const std::wstring &s) { password_ = s; }
  void setPort(int port) { port_ = port; }

  bool Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
               const plat::ipc::Event *stop, int &error);
  // In the protocol the version exchange comes before the other requests, and its two packets
  // carry no request id.
  bool checkVersion();
  void Disconnect();
  // The null check comes first because link_ starts out empty; without a link the answer is false.
  bool IsConnected() const { return link_ && link_->IsConnected(); }
  std::wstring getCurrentDirectory() const { return widen(currentDir_); }
  bool chdir(const std::wstring &path);
  void makeAbsolute(std::wstring &path) const;

  int ls(const std::wstring &path, const plat::ipc::Event *stop, std::wstring &output,
         std::vector<NqFileInfo> *list = nullptr);
  int GetDirList(std::vector<NqFileInfo> &list, const std::wstring &path, const plat::ipc::Event *stop,
                 std::wstring &output);
  int GetFileList(std::vector<NqFileInfo> &list, const std::wstring &path, const plat::ipc::Event *stop,
                  std::wstring &output);
  void stat(const std::wstring &path, NqFileInfo &record, std::wstring &output, int &error);
  int mkdir(const std::wstring &path, std::wstring &output);
  int rm(const std::wstring &path, std::wstring &output);
  int rmdir(const std::wstring &path, std::wstring &output);
  int rename(const std::wstring &oldPath, const std::wstring &newPath, std::wstring &output, bool &isDirectory);
  bool chmod(const std::wstring &mode, const std::wstring &path, std::wstring &output, int &error);
  bool chown(const std::wstring &uid, const std::wstring &path, std::wstring &output, int &error);
  bool chgrp(const std::wstring &gid, const std::wstring &path, std::wstring &output, int &error);
  int get(const std::wstring &remotePath, const std::wstring &localPath, const plat::ipc::Event *stop,
          std::wstring &output);
  int put(const std::wstring &remotePath, const std::wstring &localPath, const plat::ipc::Event *stop,
          std::wstring &output, bool overwrite);

 private:
  // Takes the buffer as non-const because msgBuffer::getPacket() writes the length into the first
  // four bytes.
  bool send(msgBuffer &b);
  // Several version 3 requests have one string as their body, among them CLOSE, OPENDIR, REMOVE,
  // RMDIR, REALPATH and STAT, so the type byte alone tells them apart.
  bool _sendStringRequest(uint8_t type, uint32_t id, const std::string &s);
  // RENAME takes two strings, the old path before the new one, so the order of the arguments
  // matters.
  bool _sendStringRequest2(uint8_t type, uint32_t id, const std::string &a, const std::string &b);
  // MKDIR and SETSTAT have this form. The flags in attrs decide which fields travel, see
  // NqSFTPAttributes::encode().
  bool _sendStringAttrsRequest(uint8_t type, uint32_t id, const std::string &s, const NqSFTPAttributes &attrs);
  bool _getServerMsg(msgBuffer &b);
  // Opens a remote file with these open flags and attributes into handle; false with the text
  // and code of the failure when the server gives no reply or no handle.
  bool _openFile(msgBuffer &b, const std::string &remote, uint32_t pflags, const NqSFTPAttributes &attrs,
                 std::optional<std::string> &handle, std::wstring &output, int &code);
  int _stat(const std::string &path, NqSFTPAttributes &attrs);
  bool _setStat(const std::string &path, const NqSFTPAttributes &attrs);
  int _getRealPath(std::string &out, const std::string &path);
  int _closeHandle(uint32_t id, const std::string &handle);
  bool _isDir(std::string &path);
  std::string _makeAbsolute(const std::string &path) const;
  // The two ids share one flag on the wire and travel together, so the one that is not being
  // changed must be filled in too: setUid(1000) on a cleared block would send uid 1000 and gid 0.
  bool changeOwner(bool group, const std::wstring &value, const std::wstring &path, std::wstring &output,
                   int &error);
  NqFileInfo entryRecord(const std::string &name, const NqSFTPAttributes &attrs) const;
  // Without a stop event the answer is false; otherwise the event is polled with a wait of 0.
  bool stopped() const { return stop_ && stop_->wait(0); }
  // Each call uses up an id, so keep the value for checking the reply. Ids start at 0 and wrap
  // after 4294967295, which does no harm while only one request is outstanding.
  uint32_t nextId() { return counter_++; }

  // Kept as narrow text; getCurrentDirectory() widens it for callers.
  std::string currentDir_;
  uint32_t counter_ = 0;
  int commandId_ = 0;
  // Raw pointer stored by setCallback() and null until then; the object has to outlive its use
  // here.
  NqFTCallback *callback_ = nullptr;
  std::unique_ptr<NqZelcom> link_;
  std::wstring host_, user_, password_;
  // Points to an event owned elsewhere, which has to stay alive as long as stopped() may be
  // called.
  const plat::ipc::Event *stop_ = nullptr;
  int port_ = 22;
};
