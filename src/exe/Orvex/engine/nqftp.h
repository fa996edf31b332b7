// The FTP transfer object: plain FTP, or FTP through an SSH tunnel (over-SSH flag). Its worker
// connects, then carries out the queued commands with an FTP client and a local client.
#pragma once

#include "ftobject.h"

class NqFTPClient;
class NqLocalClient;

class NqFTP : public NqQueuedObject {
 public:
  explicit NqFTP(bool overSsh);
  ~NqFTP() override;

  void ListIBMFiles(int id) override;
  void SetPropInt(int id, int property, int value) override;

  // Where the server listens (21 unless set) and which local ports active mode may listen on.
  void setServerPort(int port) { serverPort_ = port; }
  // Over SSH: the port of the SSH server (22 unless set); the FTP port is then the one the SSH
  // server's own loopback address serves it on.
  void setSshPort(int port) { sshPort_ = port; }
  void setActivePortRange(int low, int high) { activeLow_ = low, activeHigh_ = high; }
  // The longest wait for a reply of the server (a stop request ends it at once).
  void setReplyWait(DWORD ms) { replyWaitMs_ = ms; }
  bool overSsh() const { return overSsh_; }

 protected:
  void theLoop() override;

 private:
  struct Worker;
  bool overSsh_;
  std::atomic<int> serverPort_{21};
  std::atomic<int> sshPort_{22};
  std::atomic<int> activeLow_{10000}, activeHigh_{32000};
  std::atomic<DWORD> replyWaitMs_{120000};
};
