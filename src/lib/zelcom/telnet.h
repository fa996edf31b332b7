// Telnet connections (RFC 854) on the TCP connection: option negotiation and escaping through
// TelnetProtocol, TN3270E and the 5250 device name, and TLS started at once after the connect
// or through START-TLS.
#pragma once

#include <vector>

#include "zelcom/tcp.h"
#include "zelcom/telnetproto.h"

namespace telneterr {
constexpr LONG kTlsFailed = 980;   // TLS could not be started, or the certificate was refused
constexpr LONG kNoStartTls = 981;  // TLS was required and the host did not start it
}  // namespace telneterr

class CTTelnet : public CTTcp, public ITTelnet, private zelcom::TelnetHooks {
public:
    CTTelnet();
    ~CTTelnet() override;
    ZEL_CONNECTION_IUNKNOWN

    // ITConnection
    HRESULT Init() override;
    HRESULT Break() override;
    HRESULT SendNOP() override;
    HRESULT SendIP() override;
    HRESULT ChangeWindowSize(LONG x, LONG y) override;
    HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
    HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
    HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
    HRESULT GetPropString(LONG nProperty, BSTR *pString) override;
    HRESULT SetBinaryMode(LONG bBinaryMode) override;
    BYTE *FilterInbound(BYTE *data, int *length) override;
    bool PlainInbound(const BYTE *data, int length) override;
    BYTE *FilterOutbound(BYTE *data, int *length) override;

    // ITTcp: the TCP connect, then TLS at once when TLS mode is 3.
    HRESULT Connect() override;
    // ITTelnet
    HRESULT SendEOR() override;

    zelcom::TelnetProtocol &Protocol() { return m_proto; }

protected:
    void *QueryTypeInterface(REFIID riid) override;

private:
    // TelnetHooks
    void SendRaw(const uint8_t *data, size_t len) override;
    void NotifyBinaryMode() override;
    bool StartTls() override;
    void TraceLine(unsigned mask, const std::string &line) override;
    void Fail(const std::string &reason) override;
    HRESULT SendCommandBytes(uint8_t command);

    zelcom::TelnetProtocol m_proto{*this};
    std::vector<uint8_t> m_inbound, m_outbound;
    bool m_bBinaryProp = false;
    bool m_bShowNegotiation = false;
};
