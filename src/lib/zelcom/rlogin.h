// Rlogin connections (RFC 1282) on the TCP connection: from a privileged local port, the
// start-up string "\0 user \0 user \0 terminal/9600 \0", then bytes unchanged both ways. The
// host's control bytes come as urgent data, out of the client's stream; once the host asked for
// the window size (0x80) it gets it, and again after each change.
#pragma once

#include <atomic>

#include "zelcom/tcp.h"

class CTRlogin final : public CTTcp, public ITRlogin {
 public:
  CTRlogin();
  ZEL_CONNECTION_IUNKNOWN

  HRESULT Init() override;
  HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
  HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
  HRESULT ChangeWindowSize(LONG x, LONG y) override;

  // The start-up string the connection sends after connecting.
  std::string StartupString() const;

 protected:
  void *QueryTypeInterface(REFIID riid) override;
  void TakeUrgentData(int fd) override;
  BYTE *FilterInbound(BYTE *data, int *length) override;
  bool PlainInbound(const BYTE *data, int length) override;

 private:
  // The window-size message: FF FF 's' 's', then rows, columns and two zero pixel sizes, each
  // a 16-bit number in network order.
  void SendWindowSize();
  std::atomic<int> m_nCols{0}, m_nRows{0};
  std::atomic<bool> m_bSizeAsked{false};
  // The control byte taken last (-1: none yet), and how many host bytes came so far (both
  // used by the read thread only, under the inbound lock).
  int m_nControl = -1;
  long long m_nHostBytes = 0;
  std::string m_strLocalUser;
  std::string m_strRemoteUser;
  std::string m_strTerminal;
};
