// A small synchronous IPv4 socket: one connected and one listening socket, line and chunk
// receiving with bounded waits, single-call sends and name resolution. Every wait also watches
// an interrupt event (the owner's cancel or stop), so no call blocks past a stop request.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ipc/ipc.h"
#include "platform/net/net.h"

class NqSocket {
 public:
  enum Type { kStream = 1 };

  NqSocket() = default;
  virtual ~NqSocket() { Close(); }
  NqSocket(const NqSocket &) = delete;
  NqSocket &operator=(const NqSocket &) = delete;

  // Waits end early when this event is set (or when the wait bound passes).
  void setInterrupt(const plat::ipc::Event *event) { interrupt_ = event; }
  // The longest wait for the first byte of a line while the connection stays up.
  void setFirstByteWait(DWORD ms) { firstByteWaitMs_ = ms; }

  // 1 a connected socket exists; 2 no socket; 3 connect failed (the socket is closed again).
  int Connect(int port, const std::string &dottedAddress, int type = kStream);
  // 1 a listening socket exists; 2 no socket; 3 bind or listen failed.
  int Listen(int port, uint32_t addressNetworkOrder);
  // 0 when a connection waits on the listening socket within the seconds, else 1.
  int WaitAcceptable(int seconds);
  // 0, or 1 on failure (a connected socket exists, or accept failed).
  int Accept();
  // Bits: 1 shutdown of the connected socket failed, 2 its close failed, 4/8 the same for the
  // listening socket. Both are invalid afterwards.
  int Close();

  // One send; a length of 0 or less sends the text up to its end. Bytes sent or -1.
  long Send(const char *data, long length);
  // Bytes received; 0 at end of stream or when nothing came within the seconds (above 0); -1
  // on error. With seconds 0 the wait is bounded by the first-byte wait.
  long Receive(char *buffer, size_t size, int seconds);
  // One text line, line end kept, at most size - 1 bytes: the number of bytes taken after the
  // first (the second byte of a CR LF or LF CR pair not counted); empty line and 0 when nothing
  // came.
  int ReceiveLine(std::string &line, size_t size, int seconds);
  void DiscardPending();
  bool IsConnected() const;
  bool HasPendingData() const;
  int WaitReadable(int seconds, int microseconds) const;
  int WaitWritable(int seconds, int microseconds) const;

  // The part after the last at-sign (one in first position does not count) resolved to a
  // dotted IPv4 address: 0, or 2 when not found.
  static int ResolveHost(const std::string &name, std::string &address);
  // The local address of the connected socket as dotted text: 0, or 1 without a socket.
  int GetLocalAddress(std::string &address) const;
  static bool IsDottedAddress(const std::string &text);
  int GetReceiveBufferSize() const { return fd_ ? plat::net::bufferSize(fd_.get(), false) : -1; }
  int GetSendBufferSize() const { return fd_ ? plat::net::bufferSize(fd_.get(), true) : -1; }
  int GetPort() const { return port_; }
  int GetSocket() const { return fd_.get(); }
  int listeningPort() const { return listen_ ? plat::net::localPort(listen_.get()) : -1; }
  static void TrimLineEnd(std::string &text);

 private:
  // 1 ready, 0 not within ms, -1 interrupted.
  int wait(int fd, bool forWrite, DWORD ms) const;

  plat::net::Socket fd_, listen_;
  int port_ = 0;
  std::string address_;
  const plat::ipc::Event *interrupt_ = nullptr;
  DWORD firstByteWaitMs_ = 120000;
};
