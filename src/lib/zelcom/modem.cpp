/*
 * Carries a data call over a serial port by putting a modem dialogue in front of the serial
 * connection. The properties pick the modem, the number and the direction and must be set before
 * Init, which opens the port, sets the modem up and dials or answers. From then on the base class
 * moves the data and calls back here for the early bytes and the line check. Exit hangs up before
 * the base class finishes.
 */
#include "zelcom/modem.h"

#include "platform/com/bstr.h"
#include "util/trace.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTTAPI, CTTAPI, CLSID_TTAPI);

CTTAPI::CTTAPI() { m_nConnectionType = OTTAPI; }

CTTAPI::~CTTAPI() = default;

void *CTTAPI::QueryTypeInterface(REFIID riid)
{
    // The cast moves the pointer to the ITTAPI part of the object, which could not be done later
    // from a void pointer.
    if (riid == IID_ITTAPI) return static_cast<ITTAPI *>(this);
    return CTAsynch::QueryTypeInterface(riid);
}

HRESULT CTTAPI::SetPropString(LONG nProperty, BSTR strValue)
{
    switch (nProperty) {
    case PROP_TAPI_MODEM: m_strModem = plat::com::bstrToUtf8(strValue); return S_OK;
    case PROP_TAPI_NUMBER: m_strNumber = plat::com::bstrToUtf8(strValue); return S_OK;
    case PROP_TAPI_CONFIG: m_strConfig = plat::com::bstrToUtf8(strValue); return S_OK;
    default: return CTAsynch::SetPropString(nProperty, strValue);
    }
}

HRESULT CTTAPI::SetPropInt(LONG nProperty, LONG nValue)
{
    if (nProperty == PROP_TAPI_ANSWER) {
        m_bAnswer = nValue != 0;
        return S_OK;
    }
    return CTAsynch::SetPropInt(nProperty, nValue);
}

HRESULT CTTAPI::GetPropInt(LONG nProperty, LONG *nValue)
{
    if (nProperty == PROP_CONN_TYPE) {
        if (!nValue) return E_POINTER;
        *nValue = OTTAPI;
        return S_OK;
    }
    return CTAsynch::GetPropInt(nProperty, nValue);
}

HRESULT CTTAPI::Init()
{
    m_bConnected = false;
    m_modem.reset();
    zelcom::ModemEntry entry;
    // A name that matches no configured modem is an error: no other modem is dialled instead.
    if (!zelcom::FindModem(m_strModem, entry)) {
        ReportFailure(tapierr::kNoSuchModem, TRACE_CONN, "CTTAPI::Init", ("no modem named [" + m_strModem + "]").c_str(),
                      false);
        return E_FAIL;
    }
    // Only an outgoing call needs a number. Both checks come before OpenPort, so a bad setting
    // never touches the port.
    if (!m_bAnswer && !zelcom::IsDialableNumber(m_strNumber)) {
        ReportFailure(tapierr::kBadNumber, TRACE_CONN, "CTTAPI::Init", "the phone number cannot be dialled", false);
        return E_FAIL;
    }
    // The configuration block, when it decodes to an AT command, is sent after the set-up.
    std::string extra;
    std::vector<uint8_t> config;
    if (!m_strConfig.empty()) {
        // Or-ing 0x20 folds the case: 41545A decodes to ATZ, and 0x41 | 0x20 is 'a'. The printable
        // test then keeps out a CR, which would end the command early.
        if (zelcom::DecodeModemConfig(m_strConfig, config) && config.size() >= 2 && (config[0] | 0x20) == 'a' &&
            (config[1] | 0x20) == 't') {
            bool printable = true;
            for (uint8_t b : config) printable = printable && b >= 0x20 && b < 0x7F;
            if (printable) extra.assign(config.begin(), config.end());
        }
        if (extra.empty()) TraceLog(TRACE_CONN, "%s: modem configuration is not an AT command; not used\n", "CTTAPI::Init");
    }
    if (entry.baud > 0) m_settings.baud = entry.baud;
    if (OpenPort(entry.device) != S_OK) return E_FAIL;

    zelcom::HayesModem::Options opt;
    // Polled while the modem waits, so a stop request ends a long dial with Cancelled.
    opt.cancelled = [this]() { return ReadStopFlag(); };
    opt.trace = [](const std::string &s) { TraceLog(TRACE_CONN, "%s\n", s.c_str()); };
    m_modem = std::make_unique<zelcom::HayesModem>(m_port, opt);
    auto r = m_modem->Initialise(extra);
    if (r != zelcom::HayesModem::Ok) {
        m_nLastResult = r;
        ReportFailure(tapierr::kModemSilent, TRACE_CONN, "CTTAPI::Init", zelcom::HayesModem::ResultText(r), false);
        ClosePort();
        return E_FAIL;
    }
    r = m_bAnswer ? m_modem->Answer() : m_modem->Dial(m_strNumber);
    m_nLastResult = r;
    if (r != zelcom::HayesModem::Connected) {
        ReportFailure(tapierr::kCallFailed, TRACE_CONN, "CTTAPI::Init", zelcom::HayesModem::ResultText(r), false);
        ClosePort();
        return E_FAIL;
    }
    TraceLog(TRACE_CONN, "%s: %s\n", "CTTAPI::Init", m_modem->ConnectText().c_str());
    m_early = m_modem->TakeEarlyData();
    // A negative value means the lines cannot be read. Carrier loss counts later only if the
    // carrier shows now; a port that never raises it would otherwise seem to hang up at once.
    const int lines = m_port.ModemLines();
    m_bCarrierSeen = lines >= 0 && (lines & plat::SERIAL_CD);
    m_bConnected = true;
    SetLastErrorCode(0);
    return S_OK;
}

void CTTAPI::BeforeReading()
{
    // Passed on ahead of the first read to keep the stream in order, then cleared so that they are
    // not delivered twice.
    if (!m_early.empty()) WritePump(m_early.data(), static_cast<int>(m_early.size()));
    m_early.clear();
}

bool CTTAPI::LineStillUp(const BYTE *data, int length)
{
    if (!m_bConnected || !m_modem) return false;
    bool ended = length > 0 && m_modem->CallEndedIn(data, static_cast<size_t>(length));
    // Where the port reports the carrier, its loss ends the call as well.
    if (m_bCarrierSeen) {
        const int lines = m_port.ModemLines();
        if (lines >= 0 && !(lines & plat::SERIAL_CD)) ended = true;
    }
    if (ended) {
        // Clearing the flag makes later calls return at the top, so the disconnect is announced
        // once per session.
        m_bConnected = false;
        TraceLog(TRACE_CONN, "%s: the call ended\n", "CTTAPI::ReadLoopEntry");
        NotifyAllDisconnect();
    }
    return !ended;
}

void CTTAPI::Hangup()
{
    if (m_modem && m_port.IsOpen()) m_modem->Hangup();
    m_bConnected = false;
}

HRESULT CTTAPI::Exit()
{
    // Threads first, so that nothing else uses the port while the modem hangs up.
    CTConnection::Exit();
    {
        std::lock_guard<std::recursive_mutex> g(m_csPort);
        Hangup();
    }
    // Comes last because Hangup does nothing on a port that is already closed.
    return CTAsynch::Exit();
}
