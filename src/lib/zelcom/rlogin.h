// Rlogin connections (RFC 1282) on the TCP connection: from a privileged local port, the
// start-up string "\0 user \0 user \0 terminal/9600 \0", then bytes unchanged both ways.
#pragma once

#include "zelcom/tcp.h"

class CTRlogin final : public CTTcp, public ITRlogin {
 public:
  CTRlogin();
  ZEL_CONNECTION_IUNKNOWN

  HRESULT Init() override;
  HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
  HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;

  // The start-up string the connection sends after connecting.
  std::string StartupString() const;

 protected:
  void *QueryTypeInterface(REFIID riid) override;

 private:
  std::string m_strLocalUser;
  std::string m_strRemoteUser;
  std::string m_strTerminal;
};
