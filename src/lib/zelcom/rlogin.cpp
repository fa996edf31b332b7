#include "zelcom/rlogin.h"

#include <strings.h>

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

HRESULT CTRlogin::Init() {
  HRESULT hr = CTTcp::Init();
  // Without a socket (the connect failed) nothing is sent.
  if (Socket() >= 0) {
    std::string s = StartupString();
    SocketWrite(reinterpret_cast<const BYTE *>(s.data()), static_cast<int>(s.size()));
  }
  return hr;
}
