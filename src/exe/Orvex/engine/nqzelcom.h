// The link to the communications server: one SSH connection object of the server, one data
// pump attached to it, and the bytes of the remote program moved through the pump's shared
// block. The link runs on its caller's thread and polls the block; it never answers a question
// the server writes into the stream (an unknown or changed host key stays refused).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"
#include "platform/ipc/ipc.h"
#include "zelcom/interfaces.h"

class NqZelcom {
 public:
  NqZelcom();
  NqZelcom(const std::wstring &host, const std::wstring &user, const std::wstring &password);
  ~NqZelcom();
  NqZelcom(const NqZelcom &) = delete;
  NqZelcom &operator=(const NqZelcom &) = delete;

  void SetHostName(const std::wstring &s) { host_ = s; }
  void SetUserName(const std::wstring &s) { user_ = s; }
  void setPassword(const std::wstring &s);
  void SetSSHVersion(int v) { sshVersion_ = v; }
  // The longest wait for the session to come up or fail (ms); the stop event ends it earlier.
  void setConnectLimit(DWORD ms) { connectLimit_ = ms; }

  // True once the session is up. `error` gets the connection's last error (971 failed connect,
  // 1 fatal session error) when the server was reached.
  bool Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
               const plat::ipc::Event *stop, int &error, const std::wstring &command, int port);
  bool Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
               const plat::ipc::Event *stop, int &error, int port) {
    return Connect(host, user, password, stop, error, std::wstring(), port);
  }
  void Disconnect();
  bool IsConnected() const { return connected_; }

  // The length sent once the server took it all; -1 when the link is closed, -3 for nothing
  // to send or more than the outbound area holds.
  int Send(const void *bytes, int length);
  // Bytes taken, 0 for none, -1 closed, -2 established notice, -3 binary-mode notice.
  int Read(void *buffer, int capacity, int &count);
  // Bytes waiting from the server, or -1 when the link is closed (or was never opened).
  int BytesAvailable();
  int WaitForData(int seconds);
  void WaitForSend();
  // Runs a remote command and collects everything it writes until it ends.
  bool Execute(const plat::ipc::Event *stop, int &error, const std::wstring &command, std::wstring &output,
               int port);

  void SetPropInt(LONG property, LONG value);
  void SetPropString(LONG property, const std::wstring &value);
  bool AddLocalForward(int localPort, int remotePort);
  bool RemoveLocalForward(int localPort, int remotePort);

  uint32_t outboundSize() const { return outSize_; }

 private:
  void createConnection();
  bool _connect(const plat::ipc::Event *stop, int &error, const std::wstring &command, int port);
  int openSharedMemory();
  void closeSharedMemory();
  void releaseConnection();
  bool closedFlagSet();
  static bool stopped(const plat::ipc::Event *stop) { return stop && stop->wait(0); }

  plat::com::ComPtr<ITConnectionManager> manager_;
  plat::com::ComPtr<ITConnection> connection_;
  plat::com::ComPtr<ITSSH> ssh_;
  plat::com::ComPtr<IDataPump> pump_;
  plat::ipc::Mutex mutex_;
  plat::ipc::FileMapping mapping_;
  uint8_t *view_ = nullptr;
  uint8_t *inArea_ = nullptr, *outArea_ = nullptr;
  uint32_t *inCount_ = nullptr, *outCount_ = nullptr, *flags_ = nullptr;
  plat::ipc::Event inEvent_, outEvent_, serverRead_, serverWrite_;
  uint32_t sharedSize_ = 0, inSize_ = 0, outSize_ = 0;
  std::wstring user_, password_, host_;
  bool connected_ = false, disconnected_ = false;
  int cipher_ = 3;
  int proxyType_ = 0;
  int sshVersion_ = 0;
  DWORD connectLimit_ = 120000;
  bool comInit_ = false;
};
