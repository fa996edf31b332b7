// Raw TCP connections, and the base of the telnet, rlogin and SSH connections: the socket, name
// lookup, privileged local ports, SOCKS 4 and 5 and plain proxies, the read loop (socket to
// pump) and the write loop (pump to socket), and full-length sends under one send lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "zelcom/connection.h"

// A security layer over the socket (TLS). A derived class installs one with SetTransportLayer;
// the loops and SocketWrite then read and write through it.
class CTcpTransportLayer {
 public:
  static constexpr int kWantRead = -2;   // wait until the socket is readable, then call again
  static constexpr int kWantWrite = -3;  // wait until the socket is writable, then call again
  virtual ~CTcpTransportLayer() = default;
  // > 0 bytes, 0 the peer closed, kWantRead / kWantWrite, or -1 failed.
  virtual int Recv(BYTE *buffer, int length) = 0;
  virtual int Send(const BYTE *data, int length) = 0;
  // Bytes already received and decoded, to be read before waiting on the socket.
  virtual bool HasPending() const = 0;
};

// Last-error numbers of the TCP family.
namespace tcperr {
constexpr LONG kVersion = 610;            // sockets library version not supported
constexpr LONG kNotReady = 611;           // network subsystem not ready
constexpr LONG kBadStartup = 612;
constexpr LONG kStartup = 613;
constexpr LONG kHostNotFound = 614;       // the host name could not be resolved
constexpr LONG kServiceNotFound = 615;    // the service name could not be resolved
constexpr LONG kNoSocket = 617;           // the socket could not be created
constexpr LONG kPrivilegedBind = 619;     // a privileged local port could not be bound
constexpr LONG kNoPrivilegedPort = 620;   // no privileged local port left
constexpr LONG kWouldBlock = 1001;
// Proxy handshakes (each is also traced with its text).
constexpr LONG kProxySend = 630;          // a request could not be sent to the proxy
constexpr LONG kProxyNoReply = 631;       // the proxy closed or sent a short reply
constexpr LONG kSocks4Refused = 632;      // SOCKS 4 request not granted
constexpr LONG kSocks5Denied = 633;       // no acceptable SOCKS 5 method
constexpr LONG kSocks5AuthFailed = 634;   // SOCKS 5 user name or password refused
constexpr LONG kSocks5Method = 635;       // unknown SOCKS 5 method chosen
constexpr LONG kSocks5ConnectFailed = 636;  // SOCKS 5 connect request refused
constexpr LONG kProxyBadReply = 637;      // malformed proxy reply
constexpr LONG kStopped = 638;            // the connect was stopped
constexpr LONG kAddressInUse = 10048;
constexpr LONG kConnectionReset = 10054;
}  // namespace tcperr

class CTTcp : public CTConnection, public ITTcp, public ITSendNow, public ITReadNow {
 public:
  explicit CTTcp(int connectionType = OTTCP);
  ~CTTcp() override;
  ZEL_CONNECTION_IUNKNOWN

  // ITConnection
  HRESULT Init() override;
  HRESULT FlushInput() override;
  HRESULT FlushOutput() override;
  HRESULT Break() override;
  HRESULT Exit() override;
  HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
  HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
  HRESULT IsActive() override;
  HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
  int StopReadThread() override;
  int StopWriteThread() override;
  int ReadLoopEntry() override;
  int WriteLoopEntry() override;
  int SignalReadThread() override;
  int SignalWriteThread() override;

  // ITTcp: 0 connected, -5 no host, or a negative failure (the last error says which).
  HRESULT Connect() override;
  // ITSendNow: what waits in the pump's area B, filtered and sent on the caller's thread.
  HRESULT SendNow() override;
  // ITReadNow: host bytes read on the caller's thread while it holds the read lease.
  HRESULT BeginReadNow(DWORD ms, LONG *socket) override;
  HRESULT ReadNow(LONG *taken) override;
  HRESULT EndReadNow() override;

  // Sends all bytes under the send lock (through the transport layer when there is one).
  // Answers the bytes sent, or -1 without a socket. A failed send is a lost connection: the
  // last error, a trace line, the socket shut down and the disconnect notice.
  // Replies SendReply queued go first; with no data, only they.
  int SocketWrite(const BYTE *data, int length);
  // A reply of the connection's own (an answer to the host's option request), sent without
  // waiting for room: what cannot go at once waits, in order, for the next send, which sends it
  // before its own bytes, and the write thread is woken to send it when no send is running.
  // Safe on the read thread, which must never wait for room while the host waits for it.
  void SendReply(const BYTE *data, int length);
  int Socket() const { return m_nSocket.load(); }
  // The local port the socket is bound to (tests), or -1.
  int LocalPort() const;

 protected:
  void *QueryTypeInterface(REFIID riid) override;
  void setSocket(int fd);
  // Addresses of the host (a dotted IPv4 text directly), or none with last error 614.
  std::vector<plat::net::Address> do_namelookup(const std::string &host, int family = AF_UNSPEC);
  // 0, -1 no address, -2 no service, -3 no socket, -4 the connect failed.
  int do_connect(const std::string &host, int port);
  // A new socket for the family, bound to a privileged local port when flags has 0x2000; -1.
  int GetPort(int family, int flags);
  int Socks4Handshake();
  int Socks5Handshake();
  // What socket waits watch: the stop of the read thread, of the write thread, or of the
  // thread that calls (the write thread's for any other thread).
  plat::net::Interrupt ReadInterrupt();
  plat::net::Interrupt WriteInterrupt();
  plat::net::Interrupt CurrentInterrupt();
  // Receives an exact-length proxy reply; false (last error set) when it does not come.
  bool ReceiveReply(BYTE *buffer, size_t length, const char *what);
  bool SendRequest(const BYTE *data, size_t length, const char *title, const char *failText);
  // Whether the inbound filter passes these bytes as they are, without a reply, a wait or a
  // notice of its own: only such bytes are filtered on a thread other than the read thread.
  // Without a filter of its own every byte is plain.
  virtual bool PlainInbound(const BYTE *data, int length);
  // Called by the read thread before each receive from the socket without TLS: a connection
  // whose host sends control bytes as urgent data takes them out of the stream here.
  virtual void TakeUrgentData(int) {}
  void SetTransportLayer(std::unique_ptr<CTcpTransportLayer> layer);
  CTcpTransportLayer *TransportLayer() const { return m_pTransport.get(); }
  // Closes the socket; only when no thread uses it any more.
  void CloseSocket();

  std::mutex m_csSend;
  // Replies SendReply could not send at once; under m_csReplies (taken after m_csSend).
  std::mutex m_csReplies;
  std::vector<BYTE> m_replies;
  std::atomic<bool> m_bRepliesQueued{false};
  // Held from taking client bytes out of the pump to having sent them, by the write thread and
  // by SendNow: bytes leave in the order the client wrote them, whichever thread sends them.
  std::mutex m_csOutbound;
  // Bytes SendNow took from the pump and found no room for in the socket; the write thread
  // sends them first. Under m_csOutbound.
  std::vector<BYTE> m_unsent;
  // Held by whichever reader takes bytes from the socket, until they are in the pump: the read
  // thread blocks on it, ReadNow only tries it.
  std::mutex m_csInbound;
  std::atomic<int> m_nSocket{-1};
  int m_nAddressFamily = 2;
  int m_nSocketType = 1;
  int m_nProtocol = 0;
  int m_nPort = 23;
  std::string m_strHost;
  BYTE m_byBreak = 0;
  bool m_bSocketsStarted = false;
  signed char m_nProxyType = 0;
  std::string m_strProxyHost;
  int m_nProxyPort = 0;
  std::string m_strProxyUser;      // at most 63 bytes
  std::string m_strProxyPassword;  // at most 63 bytes
  int m_n1705 = 0;
  std::string m_strLookedUpHost;
  std::string m_strService;
  int m_nSocketFlags = 0;

 private:
  int ConnectOnce();
  // Under m_csSend: all bytes, through the transport layer when there is one.
  size_t SendLocked(int fd, const BYTE *data, size_t length, const plat::net::Interrupt &intr, int *err);
  // Under m_csSend: the queued replies first; false when they could not all go (what is left
  // stays queued in front).
  bool SendRepliesLocked(int fd, const plat::net::Interrupt &intr, int *err);
  bool LeaseHeld();
  // The read thread, woken while a lease holds, waits until it ends or runs out.
  void WaitLeaseEnd();
  std::mutex m_csLease;
  std::condition_variable m_leaseEnded;
  bool m_bLeaseHeld = false;                         // under m_csLease
  std::chrono::steady_clock::time_point m_leaseEnd;  // under m_csLease
  std::unique_ptr<CTcpTransportLayer> m_pTransport;
};
