#include "zelcom/telnet.h"

#include <sys/socket.h>

#include "platform/com/bstr.h"
#include "util/trace.h"
#include "zelcom/connfactory.h"
#include "zelcom/tls.h"

namespace {

// Carries the TCP loops' reads and sends through a TLS session.
class TlsTransportLayer final : public CTcpTransportLayer {
public:
    explicit TlsTransportLayer(std::unique_ptr<zelcom::TlsSession> s) : m_s(std::move(s)) {}
    int Recv(BYTE *buffer, int length) override { return m_s->ReadOnce(buffer, length); }
    int Send(const BYTE *data, int length) override { return m_s->Write(data, length); }
    bool HasPending() const override { return m_s->HasPending(); }

private:
    std::unique_ptr<zelcom::TlsSession> m_s;
};

}  // namespace

REGISTER_CONNECTION_TYPE(OTTELNET, CTTelnet, CLSID_TTelnet);

CTTelnet::CTTelnet()
{
    m_nConnectionType = OTTELNET;
}

CTTelnet::~CTTelnet() = default;

void *CTTelnet::QueryTypeInterface(REFIID riid)
{
    if (riid == IID_ITTelnet) return static_cast<ITTelnet *>(this);
    return CTTcp::QueryTypeInterface(riid);
}

HRESULT CTTelnet::Init()
{
    const HRESULT hr = CTTcp::Init();
    // The offers go out only on a live socket; a failed connect has nobody to offer them to.
    if (hr == S_OK) m_proto.SetBinaryMode(m_bBinaryProp);
    return hr;
}

HRESULT CTTelnet::Connect()
{
    const HRESULT r = CTTcp::Connect();
    if (r == 0) m_proto.Connected();
    if (r != 0 || m_proto.settings.tlsMode != 3) return r;
    if (!StartTls()) {
        CloseSocket();
        return -1;
    }
    m_proto.TlsStarted();
    return r;
}

bool CTTelnet::StartTls()
{
    const int fd = Socket();
    if (fd < 0) return false;
    // Answers still queued belong to the clear-text part, before the handshake.
    SocketWrite(nullptr, 0);
    std::string error;
    auto session = zelcom::TlsSession::Connect(fd, m_strHost, error);
    if (!session) {
        // No clear-text fallback: a connection that asked for TLS ends here.
        ReportFailure(telneterr::kTlsFailed, 0x803, "CTTelnet::StartTls", error.c_str(), true);
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    TraceLog(0x803, "%s: TLS started (%s)\n", "CTTelnet::StartTls", session->Version().c_str());
    SetTransportLayer(std::make_unique<TlsTransportLayer>(std::move(session)));
    return true;
}

void CTTelnet::Fail(const std::string &reason)
{
    // A START-TLS handshake that failed (a refused certificate) has reported its own code; the
    // end of the session keeps it rather than claiming the host never started TLS.
    const LONG code = LastErrorCode() == telneterr::kTlsFailed ? telneterr::kTlsFailed : telneterr::kNoStartTls;
    ReportFailure(code, 0x803, "CTTelnet", reason.c_str(), true);
    const int fd = Socket();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CTTelnet::SendRaw(const uint8_t *data, size_t len)
{
    // Answers to the host come mostly from the read thread, which must not wait for room.
    SendReply(data, static_cast<int>(len));
}

void CTTelnet::NotifyBinaryMode()
{
    if (auto pump = CurrentPump()) pump->NotifyBinaryMode();
}

void CTTelnet::TraceLine(unsigned mask, const std::string &line)
{
    TraceLog(static_cast<int>(mask), "%s\n", line.c_str());
    if (m_bShowNegotiation) {
        const std::string shown = line + "\r\n";
        if (auto pump = CurrentPump())
            pump->WriteMemory(reinterpret_cast<const BYTE *>(shown.data()), static_cast<int>(shown.size()),
                              &ReadStopEvent());
    }
}

BYTE *CTTelnet::FilterInbound(BYTE *data, int *length)
{
    m_inbound.clear();
    // Text alone is passed on in the reader's own buffer, not copied on its way to the pump.
    if (data && length && *length > 0 &&
        m_proto.FilterInboundOrPass(data, static_cast<size_t>(*length), m_inbound))
        return data;
    if (length) *length = static_cast<int>(m_inbound.size());
    return m_inbound.data();
}

bool CTTelnet::PlainInbound(const BYTE *data, int length)
{
    return data && length > 0 && m_proto.PlainData(data, static_cast<size_t>(length));
}

BYTE *CTTelnet::FilterOutbound(BYTE *data, int *length)
{
    m_outbound.clear();
    if (data && length && *length > 0) m_proto.FilterOutbound(data, static_cast<size_t>(*length), m_outbound);
    if (length) *length = static_cast<int>(m_outbound.size());
    return m_outbound.data();
}

HRESULT CTTelnet::SendCommandBytes(uint8_t command)
{
    const uint8_t bytes[2] = {zelcom::telnet::IAC, command};
    SocketWrite(bytes, 2);
    return S_OK;
}

HRESULT CTTelnet::Break() { return SendCommandBytes(zelcom::telnet::BRK); }
HRESULT CTTelnet::SendIP() { return SendCommandBytes(zelcom::telnet::IP); }
HRESULT CTTelnet::SendNOP() { return SendCommandBytes(zelcom::telnet::NOP); }
HRESULT CTTelnet::SendEOR() { return SendCommandBytes(zelcom::telnet::EOR); }

HRESULT CTTelnet::ChangeWindowSize(LONG x, LONG y)
{
    TraceLog(2, "%s: x= %d y = %d\n", "CTTelnet::ChangeWindowSize", static_cast<int>(x), static_cast<int>(y));
    m_proto.ChangeWindowSize(x, y);
    return S_OK;
}

HRESULT CTTelnet::SetBinaryMode(LONG bBinaryMode)
{
    m_proto.SetBinaryMode(bBinaryMode != 0);
    return S_OK;
}

HRESULT CTTelnet::SetPropString(LONG nProperty, BSTR strValue)
{
    switch (nProperty) {
    case PROP_TELNET_TERMINAL: m_proto.settings.terminalType = plat::com::bstrToUtf8(strValue); return S_OK;
    case PROP_TELNET_DEVICE: m_proto.SetDeviceNameFromClient(plat::com::bstrToUtf8(strValue)); return S_OK;
    default: return CTTcp::SetPropString(nProperty, strValue);
    }
}

HRESULT CTTelnet::SetPropInt(LONG nProperty, LONG nValue)
{
    switch (nProperty) {
    case PROP_TELNET_BINARY:
        m_bBinaryProp = nValue != 0;
        m_proto.SetBinaryFlag(m_bBinaryProp);
        return S_OK;
    case PROP_TELNET_SHOW_NEGOTIATION: m_bShowNegotiation = nValue != 0; return S_OK;
    case PROP_TELNET_PASS_THROUGH: m_proto.settings.passThrough = nValue != 0; return S_OK;
    case PROP_TELNET_EOR: m_proto.SetEorMode(true); return S_OK;
    case PROP_TELNET_5250:
        m_proto.settings.mode5250 = true;
        m_proto.settings.mode3270 = false;
        return S_OK;
    case PROP_TELNET_3270:
        m_proto.settings.mode3270 = true;
        m_proto.settings.mode5250 = false;
        return S_OK;
    case PROP_TELNET_TLS: m_proto.settings.tlsMode = nValue; return S_OK;
    default: return CTTcp::SetPropInt(nProperty, nValue);
    }
}

HRESULT CTTelnet::GetPropInt(LONG nProperty, LONG *nValue)
{
    switch (nProperty) {
    case PROP_CONN_TYPE:
    case PROP_TELNET_TN3270E:
    case PROP_TELNET_FUNCTIONS:
    case PROP_TELNET_TLS_RUNNING:
        if (!nValue) return E_POINTER;
        *nValue = nProperty == PROP_CONN_TYPE        ? OTTELNET
                  : nProperty == PROP_TELNET_TN3270E ? (m_proto.Tn3270eActive() ? 1 : 0)
                  : nProperty == PROP_TELNET_FUNCTIONS ? m_proto.Tn3270eFunctions()
                                                       : (m_proto.TlsRunning() ? 1 : 0);
        return S_OK;
    default: break;
    }
    return CTTcp::GetPropInt(nProperty, nValue);
}

HRESULT CTTelnet::GetPropString(LONG nProperty, BSTR *pString)
{
    if (nProperty == PROP_TELNET_DEVICE) {
        if (!pString) return E_POINTER;
        // In 3270 mode the name the host assigned (empty until it did); the read thread writes
        // it, so it is read through the protocol's lock.
        *pString = plat::com::bstrFromUtf8(m_proto.settings.mode3270 ? m_proto.AssignedDevice()
                                                                     : m_proto.settings.deviceName);
        return S_OK;
    }
    return CTTcp::GetPropString(nProperty, pString);
}
