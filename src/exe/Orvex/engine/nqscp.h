// The SCP transfer object: its worker keeps an SCP client, which runs one remote command per
// action, and a local client for the local commands.
#pragma once

#include "ftobject.h"

class NqSCP : public NqQueuedObject {
 public:
  NqSCP();
  ~NqSCP() override;

  // The SSH port (22 unless set).
  void setServerPort(int port) { serverPort_ = port; }

 protected:
  void theLoop() override;

 private:
  struct Worker;
  std::atomic<int> serverPort_{22};
};
