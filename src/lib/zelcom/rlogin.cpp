#include "zelcom/rlogin.h"

#include <strings.h>

#include "platform/net/net.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTRLOGIN, CTRlogin, CLSID_TRlogin);

CTRlogin::CTRlogin() : CTTcp(OTRLOGIN) {
  m_nPort = 513;
  m_nSocketFlags = 0x2000;
}

void *CTRlogin::QueryTypeInterface(REFIID riid) {
  if (riid == IID_ITRlogin) return static_cast<ITRlogin *>(this);
  return CTTcp::QueryTypeInterface(riid);
}

HRESULT CTRlogin::SetPropString(LONG nProperty, BSTR strValue) {
  switch (nProperty) {
    case PROP_RLOGIN_USER:
      m_strLocalUser = m_strRemoteUser = plat::com::bstrToUtf8(strValue);
      return S_OK;
    case PROP_RLOGIN_TERMINAL:
      m_strTerminal = plat::com::bstrToUtf8(strValue);
      // Hosts know SCO consoles under the name "ansi".
      if (strcasecmp(m_strTerminal.c_str(), "scoansi") == 0) m_strTerminal = "ansi";
      return S_OK;
    default:
      return CTTcp::SetPropString(nProperty, strValue);
  }
}

HRESULT CTRlogin::GetPropInt(LONG nProperty, LONG *nValue) { return CTTcp::GetPropInt(nProperty, nValue); }

std::string CTRlogin::StartupString() const {
  std::string s(1, '\0');
  s += m_strLocalUser;
  s += '\0';
  s += m_strRemoteUser;
  s += '\0';
  s += m_strTerminal + "/9600";
  s += '\0';
  return s;
}

HRESULT CTRlogin::ChangeWindowSize(LONG x, LONG y) {
  m_nCols = static_cast<int>(x);
  m_nRows = static_cast<int>(y);
  if (m_bSizeAsked && Socket() >= 0) SendWindowSize();
  return S_OK;
}

void CTRlogin::SendWindowSize() {
  const int rows = m_nRows, cols = m_nCols;
  // A size nobody set tells the host nothing.
  if (rows <= 0 || cols <= 0 || rows > 0xFFFF || cols > 0xFFFF) return;
  const BYTE msg[12] = {0xFF, 0xFF, 's', 's', static_cast<BYTE>(rows >> 8), static_cast<BYTE>(rows),
                        static_cast<BYTE>(cols >> 8), static_cast<BYTE>(cols), 0, 0, 0, 0};
  // The read thread answers the host's request here: like a telnet reply, it never waits for
  // room behind a send that waits for the host (which may be waiting for its echo to be read).
  SendReply(msg, sizeof msg);
}

void CTRlogin::TakeUrgentData(int fd) {
  // The host's control bytes come out of band (the privileged socket keeps urgent data apart
  // from the stream); a byte with 0x80 asks for the window size. The others (0x02 discard what
  // is buffered, 0x10 and 0x20 the local flow control of raw and cooked mode) need nothing
  // from this side.
  const int control = plat::net::receiveUrgent(fd);
  if (control >= 0) m_nControl = control;
  if (control >= 0 && (control & 0x80)) {
    m_bSizeAsked = true;
    SendWindowSize();
  }
}

BYTE *CTRlogin::FilterInbound(BYTE *data, int *length) {
  // TCP keeps one urgent mark. A host that sends its window-size request twice at once (in.rlogind
  // does, from two processes, right after the NUL that accepts the start-up string) moves the
  // first request into the stream when the client has not read up to it yet: the read then
  // ends at the second one's mark with a stray 0x80 after the NUL. At that place it can be
  // nothing but the request the host repeated, and it is dropped.
  const int n = *length;
  if (n > 0 && m_nHostBytes < 2 && m_nHostBytes + n == 2 && m_nControl >= 0 && (m_nControl & 0x80) &&
      data[n - 1] == static_cast<BYTE>(m_nControl) && (m_nHostBytes == 1 || data[0] == 0) && Socket() >= 0 &&
      plat::net::atUrgentMark(Socket())) {
    *length = n - 1;
  }
  m_nHostBytes += n;
  return data;
}

bool CTRlogin::PlainInbound(const BYTE *, int) {
  // The start of the session is the read thread's, which takes the host's control bytes.
  return m_nHostBytes >= 2;
}

HRESULT CTRlogin::Init() {
  // Each session's host asks anew; before it does, a size message could be taken for typed
  // input (a password the host asks for).
  m_bSizeAsked = false;
  m_nControl = -1;
  m_nHostBytes = 0;
  HRESULT hr = CTTcp::Init();
  // Without a socket (the connect failed) nothing is sent.
  if (Socket() >= 0) {
    std::string s = StartupString();
    SocketWrite(reinterpret_cast<const BYTE *>(s.data()), static_cast<int>(s.size()));
  }
  return hr;
}
