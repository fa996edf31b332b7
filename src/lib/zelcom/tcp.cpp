#include "zelcom/tcp.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "util/trace.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTTCP, CTTcp, CLSID_TTcp);

using plat::ipc::kInfinite;
namespace net = plat::net;

namespace {
// Process-wide state of the TCP family, under one lock: the next privileged local port (the
// first one tried is 1,022; no port below 513 is used) and the count of address-in-use retries.
std::mutex g_csPorts;
int g_nPrivilegedPort = 1023;
int g_nAddrInUseRetries = 0;
constexpr int kLowestPrivilegedPort = 512;
constexpr int kMaxAddrInUseRetries = 30;

void traceStep(int category, const char *where, const char *step) {
  // The ids are asked of the system: only for a line that is written (a typed key's send
  // passes here twice).
  if (TraceGetRoute() == 0 || (TraceGetMask() & category) == 0) return;
  TraceLog(category, "%s - %s. ProcessID: %d, ThreadID: %d\n", where, step, static_cast<int>(plat::currentProcessId()),
           static_cast<int>(plat::currentThreadId()));
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}
}  // namespace

CTTcp::CTTcp(int connectionType) : CTConnection(connectionType) {}

CTTcp::~CTTcp() {
  traceStep(3, "CTTcp::~CTTcp", "start");
  Exit();
}

void *CTTcp::QueryTypeInterface(REFIID riid) {
  if (riid == IID_ITTcp) return static_cast<ITTcp *>(this);
  if (riid == IID_ITSendNow) return static_cast<ITSendNow *>(this);
  if (riid == IID_ITReadNow) return static_cast<ITReadNow *>(this);
  return nullptr;
}

// ---- properties ----

HRESULT CTTcp::SetPropString(LONG nProperty, BSTR strValue) {
  std::string v = plat::com::bstrToUtf8(strValue);
  switch (nProperty) {
    case PROP_HOST: m_strHost = v; return S_OK;
    case PROP_SERVICE: m_strService = v; return S_OK;
    case PROP_PROXY_HOST: m_strProxyHost = v; return S_OK;
    case PROP_PROXY_USER: m_strProxyUser = cutUtf8(v, 63); return S_OK;
    case PROP_PROXY_PASSWORD: m_strProxyPassword = cutUtf8(v, 63); return S_OK;
    default: return CTConnection::SetPropString(nProperty, strValue);
  }
}

HRESULT CTTcp::SetPropInt(LONG nProperty, LONG nValue) {
  switch (nProperty) {
    case PROP_ADDRESS_FAMILY: m_nAddressFamily = nValue; return S_OK;
    case PROP_SOCKET_TYPE: m_nSocketType = nValue; return S_OK;
    case PROP_PROTOCOL: m_nProtocol = nValue; return S_OK;
    case PROP_PORT: m_nPort = nValue; return S_OK;
    case PROP_SOCKET_FLAGS: m_nSocketFlags = nValue; return S_OK;
    case PROP_BREAK_BYTE: m_byBreak = static_cast<BYTE>(nValue & 0xFF); return S_OK;
    case PROP_PROXY_TYPE: m_nProxyType = static_cast<signed char>(nValue); return S_OK;
    case PROP_PROXY_PORT: m_nProxyPort = nValue; return S_OK;
    case PROP_PROXY_1705: m_n1705 = nValue; return S_OK;
    default: return CTConnection::SetPropInt(nProperty, nValue);
  }
}

HRESULT CTTcp::GetPropInt(LONG nProperty, LONG *nValue) {
  if (!nValue) return E_POINTER;
  switch (nProperty) {
    case PROP_CONN_TYPE: *nValue = m_nConnectionType; return S_OK;
    case PROP_ADDRESS_FAMILY: *nValue = m_nAddressFamily; return S_OK;
    case PROP_SOCKET_TYPE: *nValue = m_nSocketType; return S_OK;
    case PROP_PROTOCOL: *nValue = m_nProtocol; return S_OK;
    case PROP_PORT: *nValue = m_nPort; return S_OK;
    case PROP_SOCKET_FLAGS: *nValue = m_nSocketFlags; return S_OK;
    default: return CTConnection::GetPropInt(nProperty, nValue);
  }
}

// ---- connecting ----

HRESULT CTTcp::Init() {
  m_bSocketsStarted = true;
  SetLastErrorCode(0);
  return Connect() != 0 ? E_FAIL : S_OK;
}

plat::net::Interrupt CTTcp::ReadInterrupt() { return {&ReadStopEvent(), [this] { return ReadStopFlag(); }}; }
plat::net::Interrupt CTTcp::WriteInterrupt() { return {&WriteStopEvent(), [this] { return WriteStopFlag(); }}; }
plat::net::Interrupt CTTcp::CurrentInterrupt() { return OnReadThread() ? ReadInterrupt() : WriteInterrupt(); }

void CTTcp::setSocket(int fd) {
  TraceLog(0x803, "%s: Setting socket to %d\n", "CTTcp::setSocket", fd);
  m_nSocket = fd;
}

void CTTcp::CloseSocket() {
  int fd = m_nSocket.exchange(-1);
  if (fd >= 0) {
    net::shutdown(fd, SHUT_WR);
    net::closeSocket(fd);
  }
}

int CTTcp::LocalPort() const {
  int fd = m_nSocket.load();
  return fd >= 0 ? net::localPort(fd) : -1;
}

HRESULT CTTcp::Connect() {
  if (m_nProxyType > 0) {
    int r = do_connect(m_strProxyHost, m_nProxyPort);
    if (r != 0) return r;
    switch (m_nProxyType) {
      case 2: r = Socks4Handshake(); break;
      case 3:
      case 4: r = Socks5Handshake(); break;
      default:
        // A plain proxy: the session's bytes go to it as they are.
        SetLastErrorCode(0);
        return 0;
    }
    // A failed handshake leaves no half-open socket behind: the connection is not active.
    if (r != 0) CloseSocket();
    return r;
  }
  if (m_strHost.empty()) {
    ReportFailure(tcperr::kHostNotFound, 2, "CTTcp::Connect", "no host name", false);
    return -5;
  }
  int r = do_connect(m_strHost, m_nPort);
  if (r == 0) SetLastErrorCode(0);
  return r;
}

std::vector<net::Address> CTTcp::do_namelookup(const std::string &host, int family) {
  traceStep(2, "CTTcp::do_namelookup", "start");
  std::vector<net::Address> out;
  if (!host.empty()) {
    m_strLookedUpHost = host;
    out = net::resolve(host, 0, family);
  }
  if (out.empty()) {
    SetLastErrorCode(tcperr::kHostNotFound);
    TraceLog(0x42, "%s: the host \"%s\" could not be resolved\n", "CTTcp::do_namelookup", host.c_str());
    return out;
  }
  traceStep(2, "CTTcp::do_namelookup", "end");
  return out;
}

int CTTcp::GetPort(int family, int flags) {
  int err = 0;
  if (flags & 0x2000) {
    // rlogin-style hosts accept only clients on a privileged local port (512 to 1023).
    int fd = net::createStream(AF_INET, &err);
    if (fd < 0) {
      SetLastErrorCode(tcperr::kNoPrivilegedPort);
      return -1;
    }
    LONG failure = tcperr::kNoPrivilegedPort;
    {
      std::lock_guard g(g_csPorts);
      while (g_nPrivilegedPort > kLowestPrivilegedPort) {
        int port = --g_nPrivilegedPort;
        int e = net::bindLocalIPv4(fd, static_cast<uint16_t>(port));
        if (e == 0) return fd;
        if (e != net::kAddressInUse) {
          failure = tcperr::kPrivilegedBind;
          break;
        }
      }
    }
    net::closeSocket(fd);
    SetLastErrorCode(failure);
    TraceLog(0x843, "%s: no privileged local port (error %d)\n", "CTTcp::GetPort", static_cast<int>(failure));
    return -1;
  }
  int fd = net::createStream(family, &err);
  if (fd < 0) {
    TraceLog(0x843, "%s: socket() failed, nAddrType = %d, error code %d\n", "CTTcp::GetPort", family, err);
    SetLastErrorCode(tcperr::kNoSocket);
    return -1;
  }
  net::setReuseAddress(fd, true);
  net::setOobInline(fd, true);
  return fd;
}

int CTTcp::do_connect(const std::string &host, int port) {
  traceStep(2, "CTTcp::do_connect", "start");
  bool privileged = (m_nSocketFlags & 0x2000) != 0;
  std::vector<net::Address> addrs = do_namelookup(host, privileged ? AF_INET : AF_UNSPEC);
  if (addrs.empty()) return -1;
  if (port == -1) {
    auto svc = net::servicePort(m_strService, "tcp");
    if (!svc) {
      SetLastErrorCode(tcperr::kServiceNotFound);
      traceStep(2, "CTTcp::do_connect", "end -2");
      return -2;
    }
    port = *svc;
  }
  if (port < 0 || port > 65535) {
    SetLastErrorCode(net::kInvalidArgument);
    return -4;
  }
  int lastErr = 0;
  for (net::Address &a : addrs) {
    a.setPort(static_cast<uint16_t>(port));
    int fd = GetPort(a.family(), m_nSocketFlags);
    if (fd < 0) return -3;
    net::setKeepAlive(fd, true);
    net::setReuseAddress(fd, true);
    int e = net::connect(fd, a, CurrentInterrupt());
    if (e == 0) {
      // The retries count per connect, not per process life.
      {
        std::lock_guard g(g_csPorts);
        g_nAddrInUseRetries = 0;
      }
      // Interactive traffic: small writes go out at once.
      net::setNoDelay(fd, true);
      setSocket(fd);
      traceStep(2, "CTTcp::do_connect", "end 00");
      return 0;
    }
    net::closeSocket(fd);
    TraceLog(0x842, "%s: connect to %s port %d failed, error %d\n", "CTTcp::do_connect", a.text().c_str(), port, e);
    if (e == net::kInterrupted) {
      SetLastErrorCode(tcperr::kStopped);
      traceStep(2, "CTTcp::do_connect", "end -4");
      return -4;
    }
    // A privileged local port still bound to this host and port from an earlier session
    // is refused as unavailable: the retry takes the next port.
    if (e == net::kAddressInUse || (privileged && e == net::kAddressNotAvailable)) {
      bool retry;
      {
        std::lock_guard g(g_csPorts);
        retry = g_nAddrInUseRetries < kMaxAddrInUseRetries;
        if (retry) ++g_nAddrInUseRetries;
      }
      if (retry) {
        int r = Connect();
        traceStep(2, "CTTcp::do_connect", "end 0");
        return r;
      }
    }
    lastErr = e;
  }
  {
    std::lock_guard g(g_csPorts);
    g_nAddrInUseRetries = 0;
  }
  SetLastErrorCode(lastErr == net::kWouldBlock ? tcperr::kWouldBlock : lastErr);
  traceStep(2, "CTTcp::do_connect", "end -4");
  return -4;
}

// ---- proxy handshakes ----

bool CTTcp::SendRequest(const BYTE *data, size_t length, const char *title, const char *failText) {
  TraceDump(2, title, data, static_cast<int>(length));
  int err = 0;
  size_t sent = net::sendAll(Socket(), data, length, CurrentInterrupt(), &err);
  if (sent == length) return true;
  ReportFailure(err == net::kInterrupted ? tcperr::kStopped : tcperr::kProxySend, 2, "CTTcp::Connect", failText, false);
  return false;
}

bool CTTcp::ReceiveReply(BYTE *buffer, size_t length, const char *what) {
  // A reply may arrive in any number of segments: read exactly its length, so that nothing
  // of it is left to be taken for session data.
  int e = net::receiveExact(Socket(), buffer, length, CurrentInterrupt(), kInfinite);
  if (e == 0) return true;
  ReportFailure(e == net::kInterrupted ? tcperr::kStopped : tcperr::kProxyNoReply, 2, "CTTcp::Connect", what, false);
  return false;
}

int CTTcp::Socks4Handshake() {
  std::vector<net::Address> addrs = do_namelookup(m_strHost, AF_INET);
  if (addrs.empty()) return -1;
  int port = m_nPort;
  if (port == -1) {
    auto svc = net::servicePort(m_strService, "tcp");
    if (!svc) {
      SetLastErrorCode(tcperr::kServiceNotFound);
      return -2;
    }
    port = *svc;
  }
  const auto &sin = reinterpret_cast<const sockaddr_in &>(addrs.front().storage);
  BYTE req[9] = {4, 1, static_cast<BYTE>(port >> 8), static_cast<BYTE>(port), 0, 0, 0, 0, 0};
  std::memcpy(req + 4, &sin.sin_addr, 4);
  if (!SendRequest(req, sizeof req, "TCP_SOCK4 SEND", "Socks4 send failed")) return -1;
  BYTE rep[8];
  if (!ReceiveReply(rep, sizeof rep, "SOCKS4 server reply missing")) return -1;
  if (rep[0] == 0 && rep[1] == 0x5A) {
    SetLastErrorCode(0);
    return 0;
  }
  char text[64];
  std::snprintf(text, sizeof text, "SOCKS error %d", rep[1]);
  ReportFailure(tcperr::kSocks4Refused, 2, "CTTcp::Connect", text, false);
  return -1;
}

int CTTcp::Socks5Handshake() {
  const bool withPassword = m_nProxyType == 4;
  BYTE greet[3] = {5, 1, static_cast<BYTE>(withPassword ? 0x02 : 0x00)};
  if (!SendRequest(greet, sizeof greet, "TCP_SOCK5 SEND", "Socks5 send failed")) return -1;
  BYTE rep[2];
  if (!ReceiveReply(rep, sizeof rep, "SOCKS5 server method error")) return -1;
  if (rep[0] != 5) {
    ReportFailure(tcperr::kProxyBadReply, 2, "CTTcp::Connect", "SOCKS5 server method error", false);
    return -1;
  }
  if (rep[1] == 0xFF) {
    ReportFailure(tcperr::kSocks5Denied, 2, "CTTcp::Connect", "SOCKS5 permission denied", false);
    return -1;
  }
  if (rep[1] == 0x02) {
    // User name and password (RFC 1929).
    std::vector<BYTE> req;
    req.push_back(1);
    req.push_back(static_cast<BYTE>(m_strProxyUser.size()));
    req.insert(req.end(), m_strProxyUser.begin(), m_strProxyUser.end());
    req.push_back(static_cast<BYTE>(m_strProxyPassword.size()));
    size_t passAt = req.size();
    req.insert(req.end(), m_strProxyPassword.begin(), m_strProxyPassword.end());
    // The trace shows the request with the password masked.
    std::vector<BYTE> shown = req;
    std::fill(shown.begin() + static_cast<long>(passAt), shown.end(), '*');
    TraceDump(2, "TCP_SOCK5_PW SEND", shown.data(), static_cast<int>(shown.size()));
    int err = 0;
    if (net::sendAll(Socket(), req.data(), req.size(), CurrentInterrupt(), &err) != req.size()) {
      ReportFailure(tcperr::kProxySend, 2, "CTTcp::Connect", "Socks5 passwd send failed", false);
      return -1;
    }
    BYTE status[2];
    if (!ReceiveReply(status, sizeof status, "SOCKS5 server password error")) return -1;
    if (status[1] != 0) {
      ReportFailure(tcperr::kSocks5AuthFailed, 2, "CTTcp::Connect", "Socks5 server: invalid username/password", false);
      return -1;
    }
  } else if (rep[1] != 0x00) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown SOCKS5 method: %d", rep[1]);
    ReportFailure(tcperr::kSocks5Method, 2, "CTTcp::Connect", text, false);
    return -1;
  }
  int port = m_nPort;
  if (port == -1) {
    auto svc = net::servicePort(m_strService, "tcp");
    if (!svc) {
      SetLastErrorCode(tcperr::kServiceNotFound);
      return -2;
    }
    port = *svc;
  }
  // The target: an IPv4 address when the name resolves to one here, else the name itself
  // for the proxy to resolve (or a numeric IPv6 address).
  // Largest request: 4 header bytes, a name of up to 255 bytes with its length, the port.
  BYTE req[4 + 1 + 255 + 2] = {5, 1, 0};
  size_t n = 3;
  uint8_t v4[4];
  std::vector<net::Address> addrs;
  if (!net::parseIPv4(m_strHost, v4) && !net::isNumericIPv6(m_strHost) && !m_strHost.empty())
    addrs = net::resolve(m_strHost, 0, AF_INET);
  if (net::parseIPv4(m_strHost, v4) || !addrs.empty()) {
    if (!addrs.empty()) std::memcpy(v4, &reinterpret_cast<const sockaddr_in &>(addrs.front().storage).sin_addr, 4);
    req[n++] = 1;
    std::memcpy(req + n, v4, 4);
    n += 4;
  } else if (net::isNumericIPv6(m_strHost)) {
    std::vector<net::Address> a6 = net::resolve(m_strHost, 0, AF_INET6);
    if (a6.empty()) {
      SetLastErrorCode(tcperr::kHostNotFound);
      return -1;
    }
    const auto &sin6 = reinterpret_cast<const sockaddr_in6 &>(a6.front().storage);
    req[n++] = 4;
    std::memcpy(req + n, &sin6.sin6_addr, 16);
    n += 16;
  } else if (!m_strHost.empty() && m_strHost.size() <= 255) {
    req[n++] = 3;
    req[n++] = static_cast<BYTE>(m_strHost.size());
    std::memcpy(req + n, m_strHost.data(), m_strHost.size());
    n += m_strHost.size();
  } else {
    SetLastErrorCode(tcperr::kHostNotFound);
    return -1;
  }
  req[n++] = static_cast<BYTE>(port >> 8);
  req[n++] = static_cast<BYTE>(port);
  if (!SendRequest(req, n, "TCP_SOCK5_2 SEND", "Socks5 connect send failed")) return -1;
  BYTE head[4];
  if (!ReceiveReply(head, sizeof head, "SOCKS5 server connect error")) return -1;
  if (head[1] != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Socks5 connect error %d", head[1]);
    ReportFailure(tcperr::kSocks5ConnectFailed, 2, "CTTcp::Connect", text, false);
    return -1;
  }
  // The bound address and port that close the reply are read and not used.
  size_t rest;
  if (head[3] == 1) {
    rest = 4 + 2;
  } else if (head[3] == 4) {
    rest = 16 + 2;
  } else if (head[3] == 3) {
    BYTE n;
    if (!ReceiveReply(&n, 1, "SOCKS5 server connect error")) return -1;
    rest = n + 2u;
  } else {
    ReportFailure(tcperr::kProxyBadReply, 2, "CTTcp::Connect", "SOCKS5 server connect error", false);
    return -1;
  }
  BYTE bound[257];
  if (!ReceiveReply(bound, rest, "SOCKS5 server connect error")) return -1;
  SetLastErrorCode(0);
  return 0;
}

// ---- moving bytes ----

void CTTcp::SetTransportLayer(std::unique_ptr<CTcpTransportLayer> layer) {
  std::lock_guard g(m_csSend);
  m_pTransport = std::move(layer);
}

size_t CTTcp::SendLocked(int fd, const BYTE *data, size_t length, const net::Interrupt &intr, int *err) {
  size_t sent = 0;
  if (m_pTransport) {
    while (sent < length) {
      int n = m_pTransport->Send(data + sent, static_cast<int>(length - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n == CTcpTransportLayer::kWantWrite || n == CTcpTransportLayer::kWantRead) {
        if (net::waitReady(fd, n == CTcpTransportLayer::kWantWrite, intr, kInfinite) < 0) {
          *err = net::kInterrupted;
          break;
        }
      } else {
        *err = net::kConnectionReset;
        break;
      }
    }
  } else {
    sent = net::sendAll(fd, data, length, intr, err);
  }
  TraceDump(2, "TCP_SEND", data, static_cast<int>(sent));
  return sent;
}

bool CTTcp::SendRepliesLocked(int fd, const net::Interrupt &intr, int *err) {
  if (!m_bRepliesQueued.load()) return true;
  std::vector<BYTE> replies;
  {
    std::lock_guard r(m_csReplies);
    replies.swap(m_replies);
    m_bRepliesQueued = false;
  }
  if (replies.empty()) return true;
  const size_t sent = SendLocked(fd, replies.data(), replies.size(), intr, err);
  if (sent == replies.size()) return true;
  // Replies queued meanwhile come after what is left of these.
  std::lock_guard r(m_csReplies);
  m_replies.insert(m_replies.begin(), replies.begin() + static_cast<long>(sent), replies.end());
  m_bRepliesQueued = true;
  return false;
}

void CTTcp::SendReply(const BYTE *data, int length) {
  const int fd = Socket();
  if (fd < 0 || !data || length <= 0) return;
  {
    std::lock_guard r(m_csReplies);
    m_replies.insert(m_replies.end(), data, data + length);
    m_bRepliesQueued = true;
  }
  {
    // A send that is running (it may be waiting for room) sends them before its next bytes.
    std::unique_lock g(m_csSend, std::try_to_lock);
    // A TLS send may have to wait for the host's records: that waiting stays on the write thread.
    if (g.owns_lock() && !m_pTransport) {
      std::lock_guard r(m_csReplies);
      int err = 0;
      const long sent = net::sendNow(fd, m_replies.data(), m_replies.size(), &err);
      if (sent > 0) {
        TraceDump(2, "TCP_SEND", m_replies.data(), static_cast<int>(sent));
        m_replies.erase(m_replies.begin(), m_replies.begin() + sent);
      }
      m_bRepliesQueued = !m_replies.empty();
      if (m_replies.empty()) return;
    }
  }
  // The write thread sends what is left (a failed connection reports there, as any send).
  SignalWriteThread();
}

int CTTcp::SocketWrite(const BYTE *data, int length) {
  if (!data || length < 0) length = 0;
  if (length == 0 && !m_bRepliesQueued.load()) return Socket() < 0 ? -1 : 0;
  traceStep(2, "CTTcp::SocketWrite", "start");
  int fd = Socket();
  if (fd < 0) return -1;
  net::Interrupt intr = CurrentInterrupt();
  int err = 0;
  size_t sent = 0;
  bool repliesSent;
  {
    std::lock_guard g(m_csSend);
    repliesSent = SendRepliesLocked(fd, intr, &err);
    if (repliesSent && length > 0) sent = SendLocked(fd, data, static_cast<size_t>(length), intr, &err);
  }
  traceStep(2, "CTTcp::SocketWrite", "end");
  if (repliesSent && sent == static_cast<size_t>(length)) return length;
  if (err == net::kInterrupted) return static_cast<int>(sent);
  // The host no longer takes data. Only the sending side closes: what the host sent before it
  // went is still in the socket, and the reader delivers it and reports the end after the last
  // byte (a reset peer ends the reader's next receive). The socket itself is closed only by
  // Exit, when no thread uses it any more.
  char text[80];
  std::snprintf(text, sizeof text, "Connection to host lost, error %d", err);
  net::shutdown(fd, SHUT_WR);
  ReportFailure(err, 2, "CTTcp::SocketWrite", text, false);
  return static_cast<int>(sent);
}

int CTTcp::ReadLoopEntry() {
  traceStep(1, "CTTcp::ReadLoopEntry", "start");
  std::vector<BYTE> buffer(static_cast<size_t>(PumpSize()));
  int fd = Socket();
  plat::com::ComPtr<CDataPump> pump = CurrentPump();
  if (fd >= 0 && pump) {
    WaitWake(true, 700);
    bool connected = true;
    while (connected) {
      // While a lease holds, the socket is its holder's: this thread waits for the lease to end
      // without watching the socket, or every echo the holder reads would wake it too.
      if (LeaseHeld()) {
        WaitLeaseEnd();
        if (IsReadStopRequested()) break;
        continue;
      }
      CTcpTransportLayer *tls = TransportLayer();
      if (!tls || !tls->HasPending()) {
        // Urgent data wakes the thread too: a host's control byte sent out of band (rlogin)
        // must be taken before the next one comes, which would push it into the stream.
        if (net::waitReady(fd, false, ReadInterrupt(), kInfinite, true) < 0) break;
      }
      // The socket is the lease holder's until it gives it back (or the lease runs out).
      if (LeaseHeld()) {
        WaitLeaseEnd();
        if (IsReadStopRequested()) break;
        continue;
      }
      std::unique_lock inbound(m_csInbound);
      int n;
      if (tls) {
        // Not under the send lock: a send that waits for room holds it, and the host may be
        // waiting, before it reads again, for this thread to take what it sends (an echo of a
        // long paste). The TLS session serialises its own calls.
        n = tls->Recv(buffer.data(), static_cast<int>(buffer.size()));
        if (n == CTcpTransportLayer::kWantRead) continue;
        if (n == CTcpTransportLayer::kWantWrite) {
          if (net::waitReady(fd, true, ReadInterrupt(), kInfinite) < 0) break;
          continue;
        }
      } else {
        TakeUrgentData(fd);
        int err = 0;
        // Without waiting: a lease holder may have taken what woke this thread.
        long r = net::receiveNow(fd, buffer.data(), buffer.size(), false, &err);
        if (r < 0 && err == net::kWouldBlock) continue;
        n = static_cast<int>(r);
        if (r < 0) TraceLog(0x801, "%s: receive failed, error %d\n", "CTTcp::ReadLoopEntry", err);
      }
      if (n <= 0) {
        connected = false;
        break;
      }
      TraceDump(1, "TCP_RECV", buffer.data(), n);
      int len = n;
      BYTE *out = FilterInbound(buffer.data(), &len);
      if (IsReadStopRequested()) break;
      if (len > 0 && out) {
        plat::com::ComPtr<CDataPump> cur = CurrentPump();
        if (cur && cur.get() != pump.get()) pump = cur;
        pump->WriteMemory(out, len, &ReadStopEvent());
      }
      if (IsReadStopRequested()) break;
    }
    if (!connected) {
      TraceLog(0x803, "%s: the host closed the connection\n", "CTTcp::ReadLoopEntry");
      // Pumps attached later get the notice too; the thread waits until it is stopped.
      for (;;) {
        NotifyAllDisconnect();
        WaitWake(true, kInfinite);
        if (IsReadStopRequested()) break;
      }
    }
  }
  traceStep(1, "CTTcp::ReadLoopEntry", "end");
  return 0;
}

int CTTcp::WriteLoopEntry() {
  traceStep(2, "CTTcp::WriteLoopEntry", "start");
  std::vector<BYTE> buffer(static_cast<size_t>(PumpSize()));
  plat::com::ComPtr<CDataPump> pump = CurrentPump();
  if (Socket() >= 0 && pump) {
    for (;;) {
      const int woken = pump->WaitClientData(&WriteWake(), kInfinite);
      if (woken < 0) break;
      // Replies the read thread found no room for (or no free send lock) go before any data.
      SocketWrite(nullptr, 0);
      int len = 0, r = 0;
      if (woken == 0) {
        // SendNow may have taken the bytes already; what is left goes out before it can take more.
        std::lock_guard g(m_csOutbound);
        if (!m_unsent.empty()) {
          // What SendNow found no room for is older than anything still in the pump.
          std::vector<BYTE> rest;
          rest.swap(m_unsent);
          SocketWrite(rest.data(), static_cast<int>(rest.size()));
        }
        len = static_cast<int>(buffer.size());
        r = pump->TakeClientData(buffer.data(), &len);
        if (r == 0 && len > 0) {
          BYTE *out = FilterOutbound(buffer.data(), &len);
          if (len > 0 && out) SocketWrite(out, len);
          continue;
        }
      }
      if (r != 0) break;
      plat::com::ComPtr<CDataPump> cur = CurrentPump();
      if (cur && cur.get() != pump.get()) pump = cur;
      if (IsWriteStopRequested()) break;
    }
  }
  traceStep(2, "CTTcp::WriteLoopEntry", "end");
  return 0;
}

HRESULT CTTcp::SendNow() {
  // A block of a typed key's size; more stays for the write thread, which sends it after this.
  constexpr int kSendNowBytes = 256;
  std::unique_lock g(m_csOutbound, std::try_to_lock);
  if (!g.owns_lock()) return S_FALSE;  // the write thread is sending: it takes these bytes too
  const int fd = Socket();
  plat::com::ComPtr<CDataPump> pump = CurrentPump();
  if (fd < 0 || !pump || IsWriteStopRequested()) return S_FALSE;
  // Bytes an earlier send found no room for wait for the write thread: these go after them.
  if (!m_unsent.empty()) return S_FALSE;
  {
    // A TLS send may have to wait for the host's records: that waiting stays on the write thread.
    std::lock_guard t(m_csSend);
    if (m_pTransport) return S_FALSE;
  }
  BYTE buffer[kSendNowBytes];
  int len = kSendNowBytes;
  if (pump->TakeClientData(buffer, &len) != 0) return S_FALSE;
  if (len <= 0) return S_OK;
  BYTE *out = FilterOutbound(buffer, &len);
  if (len <= 0 || !out) return S_OK;
  // One send that does not wait: a socket without room would hold the caller (the window's
  // thread) until the host reads. What does not fit is left to the write thread, which sends
  // it before anything it takes from the pump; no poll for room comes first (a typed key's
  // way to the host).
  int err = 0;
  long sent;
  {
    std::lock_guard g(m_csSend);
    if (m_bRepliesQueued.load()) {
      // Queued replies go first, and they are the write thread's.
      sent = -1;
      err = net::kWouldBlock;
    } else {
      sent = net::sendNow(fd, out, static_cast<size_t>(len), &err);
      if (sent > 0) TraceDump(2, "TCP_SEND", out, static_cast<int>(sent));
    }
  }
  if (sent == len) return S_OK;
  if (sent < 0 && err != net::kWouldBlock) {
    // The host is gone: the write reports it as the write thread would.
    SocketWrite(out, len);
    return S_OK;
  }
  const int done = sent > 0 ? static_cast<int>(sent) : 0;
  m_unsent.assign(out + done, out + len);
  return S_FALSE;
}

bool CTTcp::PlainInbound(const BYTE *, int) { return true; }

bool CTTcp::LeaseHeld() {
  std::lock_guard l(m_csLease);
  if (m_bLeaseHeld && std::chrono::steady_clock::now() >= m_leaseEnd) m_bLeaseHeld = false;
  return m_bLeaseHeld;
}

void CTTcp::WaitLeaseEnd() {
  std::unique_lock l(m_csLease);
  while (m_bLeaseHeld && !IsReadStopRequested()) {
    if (m_leaseEnded.wait_until(l, m_leaseEnd) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= m_leaseEnd)
      m_bLeaseHeld = false;  // the holder did not come for the bytes: they are the read thread's
  }
}

HRESULT CTTcp::BeginReadNow(DWORD ms, LONG *socket) {
  if (socket) *socket = -1;
  const int fd = Socket();
  if (fd < 0 || !socket || IsReadStopRequested()) return S_FALSE;
  {
    // The TLS layer decodes records on the read thread alone.
    std::lock_guard t(m_csSend);
    if (m_pTransport) return S_FALSE;
  }
  {
    std::lock_guard l(m_csLease);
    m_bLeaseHeld = true;
    m_leaseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  *socket = fd;
  return S_OK;
}

HRESULT CTTcp::EndReadNow() {
  {
    std::lock_guard l(m_csLease);
    if (!m_bLeaseHeld) return S_OK;
    m_bLeaseHeld = false;
  }
  m_leaseEnded.notify_all();
  return S_OK;
}

HRESULT CTTcp::ReadNow(LONG *taken) {
  // A block of an echo's size; more waits in the socket for the next call or the read thread.
  constexpr size_t kReadNowBytes = 4096;
  if (taken) *taken = 0;
  if (!LeaseHeld()) return S_FALSE;
  auto handBack = [this] {
    EndReadNow();
    return S_FALSE;
  };
  // The read thread is taking bytes: it hands them on itself, and all that follow.
  std::unique_lock inbound(m_csInbound, std::try_to_lock);
  if (!inbound.owns_lock()) return handBack();
  const int fd = Socket();
  plat::com::ComPtr<CDataPump> pump = CurrentPump();
  if (fd < 0 || !pump || IsReadStopRequested()) return handBack();
  {
    std::lock_guard t(m_csSend);
    if (m_pTransport) return handBack();
  }
  // Only what fits into the pump now is taken: the caller is the one that empties it.
  const size_t want = std::min<size_t>(kReadNowBytes, pump->RoomA());
  if (want == 0) return handBack();
  BYTE buffer[kReadNowBytes];
  int err = 0;
  // A look first: bytes the filter must answer, or the end of the stream, stay in the socket
  // for the read thread, which replies, waits and reports on its own thread.
  const long seen = net::receiveNow(fd, buffer, want, true, &err);
  if (seen < 0 && err == net::kWouldBlock) return S_OK;
  if (seen <= 0 || !PlainInbound(buffer, static_cast<int>(seen))) return handBack();
  // Under the inbound lock nobody else takes from the socket: what was seen is still there.
  const long n = net::receiveNow(fd, buffer, static_cast<size_t>(seen), false, &err);
  if (n <= 0) return handBack();
  TraceDump(1, "TCP_RECV", buffer, static_cast<int>(n));
  int len = static_cast<int>(n);
  BYTE *out = FilterInbound(buffer, &len);
  // The filter never makes plain bytes longer, and only readers append: the room is there.
  if (len > 0 && out && pump->WriteMemoryNow(out, len) != len) return handBack();
  if (taken) *taken = len;
  // A whole block is more than an echo: output follows, and the read thread takes it.
  if (static_cast<size_t>(n) == kReadNowBytes) EndReadNow();
  return S_OK;
}

// ---- other members ----

HRESULT CTTcp::FlushInput() { return E_NOTIMPL; }
HRESULT CTTcp::FlushOutput() { return E_NOTIMPL; }

HRESULT CTTcp::Break() {
  BYTE b = m_byBreak;
  SocketWrite(&b, 1);
  return S_OK;
}

HRESULT CTTcp::IsActive() {
  TraceLog(0x803, "%s: m_nSocket = %d\n", "CTTcp::IsActive", Socket());
  return Socket() >= 0 ? S_OK : E_FAIL;
}

int CTTcp::SignalReadThread() {
  traceStep(2, "CTTcp::SignalReadThread", "signal");
  {
    // A read thread that waits for a lease to end looks at its stop request again.
    std::lock_guard l(m_csLease);
  }
  m_leaseEnded.notify_all();
  return CTConnection::SignalReadThread();
}

int CTTcp::SignalWriteThread() {
  traceStep(2, "CTTcp::SignalWriteThread", "signal");
  return CTConnection::SignalWriteThread();
}

int CTTcp::StopReadThread() {
  traceStep(2, "CTTcp::StopReadThread", "stop");
  net::shutdown(Socket(), SHUT_WR);
  return CTConnection::StopReadThread();
}

int CTTcp::StopWriteThread() {
  traceStep(2, "CTTcp::StopWriteThread", "stop");
  net::shutdown(Socket(), SHUT_RD);
  return CTConnection::StopWriteThread();
}

HRESULT CTTcp::Exit() {
  traceStep(2, "CTTcp::Exit", "exit");
  StopIOLoop();
  CloseSocket();
  return S_OK;
}
