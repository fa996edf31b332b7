// The FTP protocol client: the control connection, a fresh data connection (passive or active)
// for every listing and transfer, listings turned into file information records, progress
// reports and a readable log of every exchange (the password never appears in it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "listing.h"
#include "nqsocket.h"
#include "nqtypes.h"

// Result codes of the client beside 0, 10 (no reply) and the server's own reply codes.
enum NqFtpResult {
  kFtpOk = 0, kFtpLocalWrite = 4, kFtpNoReply = 10, kFtpLocalWriteFailed = 20, kFtpLocalRead = 23,
  kFtpBadHost = 36, kFtpConnectFailed = 37, kFtpNoFreePort = 39, kFtpPeerClosed = 40, kFtpDataPort = 41,
  kFtpNoDataConnect = 42, kFtpBadPasvAddress = 43, kFtpDataConnectFailed = 44, kFtpDataTimeout = 45,
  kFtpReceiveError = 46, kFtpStoredUnique = 52, kFtpNoBuffer = 53
};

// The address and port of a PASV reply ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"); false
// when the reply holds no valid address or port.
bool parsePasvReply(const std::string &reply, std::string &address, int &port);
// The directory of a PWD reply: the quoted name ("" inside stands for one quote), without the
// quotes and trailing full stop of a single-quoted host data set name. False without one.
bool parsePwdReply(const std::string &reply, std::string &directory);
// The FTP system type that a SYST exchange's text names (the last matching name wins).
int systemTypeOf(const std::string &text);

class NqZelcom;

class NqFTPClient : public NqSocket {
 public:
  explicit NqFTPClient(bool overSsh);
  ~NqFTPClient() override;

  void setCallback(NqFTCallback *cb) { callback_ = cb; }
  NqFTCallback *callback() const { return callback_; }
  void setDirStructure(const std::wstring &text) { dirStructure_ = narrow(text); }
  void setPort(int port) { ftpPort_ = port; }
  void setSshPort(int port) { sshPort_ = port; }
  // Active-mode data ports are taken from this range (both ends included); over SSH the local
  // ends of the tunnels are the first free ports of it.
  void setActivePortRange(int low, int high);
  // Control replies are awaited at most this long (ms); a stop request ends the wait at once.
  void setReplyWait(DWORD ms) { setFirstByteWait(ms); }
  void setStopEvent(const plat::ipc::Event *stop) {
    stop_ = stop;
    setInterrupt(stop);
  }
  int systemType() const { return systemType_; }
  bool isPassive() const { return passive_; }
  void setPassive(bool on) { passive_ = on; }
  bool togglePassive() { return passive_ = !passive_; }
  bool isConnected() const { return IsConnected(); }

  int Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
              const std::wstring &account, std::wstring &log);
  int Close();
  int ascii(std::wstring &log);
  int binary(std::wstring &log);
  int cdup(std::wstring &log, bool x);
  int chdir(const std::wstring &path, std::wstring &log, bool x);
  int pwd(std::wstring &directory, std::wstring &log, bool x);
  int mkdir(const std::wstring &path, std::wstring &log, bool x);
  int rmdir(const std::wstring &path, std::wstring &log, bool x);
  int rm(const std::wstring &path, std::wstring &log);
  int rename(const std::wstring &oldPath, const std::wstring &newPath, std::wstring &log);
  int chmod(const std::wstring &mode, const std::wstring &path, std::wstring &log);
  int keepAlive(std::wstring &log);
  void syst(std::wstring &log);

  // Lists the path (relative to currentDir). With a filter and no list only the entry of that
  // full name is reported (as a directory when expectDirectory, else as a file or link).
  int ls(int id, const std::wstring &path, const std::wstring &currentDir, const plat::ipc::Event *cancel,
         std::wstring &log, const std::wstring &filter = {}, bool expectDirectory = false,
         std::vector<NqFileInfo> *list = nullptr, bool namesOnly = false);
  // One level without "." and ".."; the tree adds every directory's contents right after it.
  int listDirectory(int id, const std::wstring &path, const std::wstring &currentDir, const plat::ipc::Event *cancel,
                    std::wstring &log, std::vector<NqFileInfo> &list);
  int listTree(int id, const std::wstring &path, const std::wstring &currentDir, const plat::ipc::Event *cancel,
               std::wstring &log, std::vector<NqFileInfo> &list);
  // noFollow: the local file is never reached through a link (downloads of listed trees).
  int get(int id, const std::wstring &remotePath, const std::wstring &localPath, const plat::ipc::Event *cancel,
          std::wstring &log, bool noFollow = false);
  int put(int id, const std::wstring &localPath, std::wstring &remotePath, const plat::ipc::Event *cancel,
          std::wstring &log, bool replace, const std::wstring &currentDir);
  // A directory text of a VMS or 4690 server in the slash form the engine keeps.
  std::wstring toUnixPath(const std::wstring &directory) const;

 private:
  // One reply: its code, 0 when none came. The reply's lines are appended to the log.
  int getReply(std::wstring *log, std::string *text = nullptr);
  // Sends the command and reads its reply: 0 for 2xx, 10 for none, else the code.
  int simple(const std::string &wire, std::wstring &log);
  int sendLine(const std::string &wire);
  int openData(NqSocket &data, std::wstring &log);
  int pasv(NqSocket &data, std::wstring &log);
  int port(NqSocket &data, std::wstring &log);
  int awaitServer(NqSocket &data, int seconds, std::wstring &log);
  // After the first reply to a transfer command: a refusal (or no reply) closes the data link and is
  // the answer; otherwise the data connection is awaited, and when it fails the server's reply
  // to the failed transfer is read into the log.
  int beginTransfer(NqSocket &data, int code, std::wstring &log);
  int receiveData(NqSocket &data, const std::string &localPath, int64_t &bytes, int64_t expected, bool noFollow);
  int sendData(NqSocket &data, const std::string &localPath, const std::wstring &remotePath, int64_t &bytes);
  std::string wirePath(const std::wstring &path, bool directory) const;
  int nextActivePort();
  // A forward of the SSH link from the first port of the range that can be had to the port on
  // the SSH server's side; the local port, -1 when none could be had. The link listens on the
  // port itself, so no other program can take it between the choice and the use.
  int forwardFromFreePort(int remotePort);
  // Over SSH: the data connection's forward, removed when the listing or transfer ends.
  void dropDataForward();
  struct DataForwardGuard {
    NqFTPClient &c;
    ~DataForwardGuard() { c.dropDataForward(); }
  };
  bool cancelled() const { return cancel_ && cancel_->wait(0); }

  bool overSsh_;
  std::unique_ptr<NqZelcom> link_;  // over SSH: the tunnel's SSH connection
  int forwardLocal_ = 0, forwardRemote_ = 0;
  const plat::ipc::Event *stop_ = nullptr;
  bool passive_ = false;
  int ftpPort_ = 21, sshPort_ = 22;
  int activeLow_ = 10000, activeHigh_ = 32000, nextActive_ = 10000;
  std::wstring host_, user_, password_, account_;
  std::string dirStructure_;
  NqFTCallback *callback_ = nullptr;
  int id_ = 0;
  const plat::ipc::Event *cancel_ = nullptr;
  int systemType_ = kSysUnknown;
  std::string peerAddress_;
};
