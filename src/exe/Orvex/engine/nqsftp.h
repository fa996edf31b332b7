// The SFTP transfer object: its worker connects one SFTP client over the communications
// server's link, then carries out the queued commands with it and a local client.
#pragma once

#include "ftobject.h"

class NqSFTP : public NqQueuedObject {
 public:
  NqSFTP();
  ~NqSFTP() override;

  // The SSH port (22 unless set).
  void setServerPort(int port) { serverPort_ = port; }

 protected:
  void theLoop() override;

 private:
  struct Worker;
  std::atomic<int> serverPort_{22};
};
