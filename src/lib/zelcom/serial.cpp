/*
 * Carries a host session over a local serial port. Opening the port applies the stored line
 * settings; after that a read loop moves bytes from the port to the client's pump and a write loop
 * moves them from the pump to the port. Accepted settings are stored first and then handed over as
 * a whole set by SetPort, so values given while the port is closed take effect at the next open. A
 * derived class steps in through the filters, BeforeReading and LineStillUp. The recursive lock
 * m_csPort covers opening, closing and applying, which call one another while holding it.
 */
#include "zelcom/serial.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "util/trace.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTASYNCH, CTAsynch, CLSID_TAsynch);

namespace {
// Consecutive failed reads after which the line counts as gone (a pty whose far end closed
// fails every read with EIO; a real port may report one transient error).
constexpr int kMaxReadErrors = 3;
}  // namespace

CTAsynch::CTAsynch() : CTConnection(OTASYNCH) {}

CTAsynch::~CTAsynch() { ClosePort(); }

void *CTAsynch::QueryTypeInterface(REFIID riid)
{
    // The cast has to come before the conversion to void*: with several base classes the ITAsynch
    // part has its own address inside the object.
    if (riid == IID_ITAsynch) return static_cast<ITAsynch *>(this);
    return CTConnection::QueryTypeInterface(riid);
}

std::string CTAsynch::ModeText() const
{
    // Parity and stop bits are codes, and m_nPort counts from 0. Port 2 at 19200 with parity 2, 7
    // data bits and stop code 2 gives "COM3:19200,E,7,2".
    const char parity = m_settings.parity == 1 ? 'O' : m_settings.parity == 2 ? 'E' : 'N';
    const char *stop = m_settings.stopBits == 1 ? "1.5" : m_settings.stopBits == 2 ? "2" : "1";
    char buf[64];
    std::snprintf(buf, sizeof buf, "COM%d:%d,%c,%d,%s", m_nPort + 1, m_settings.baud, parity, m_settings.dataBits,
                  stop);
    return buf;
}

int CTAsynch::SetPort()
{
    TraceLog(TRACE_CONN, "SetPort Called\n");
    std::lock_guard<std::recursive_mutex> g(m_csPort);
    if (!m_port.IsOpen()) return -1;
    const int r = m_port.Apply(m_settings);
    // Recorded only when an open port was asked; a call on a closed port leaves the earlier result
    // in place.
    m_nLastSetPort = r;
    if (r != 0) SetLastErrorCode(r == plat::SerialPort::kBaudError ? serialerr::kBadBaud : serialerr::kBadSettings);
    return r;
}

HRESULT CTAsynch::OpenPort(const std::string &path)
{
    TraceLog(TRACE_CONN, "Creating DCB Init of [%s]\n", ModeText().c_str());
    TraceLog(TRACE_CONN, "Opening [%s]\n", path.c_str());
    std::lock_guard<std::recursive_mutex> g(m_csPort);
    int err = 0;
    const auto res = m_port.Open(path, &err);
    if (res != plat::SerialPort::OpenOk) {
        const LONG e = res == plat::SerialPort::OpenInUse      ? serialerr::kInUse
                       : res == plat::SerialPort::OpenNoDevice ? serialerr::kNoPort
                                                               : serialerr::kOpenFailed;
        SetLastErrorCode(e);
        TraceLog(TRACE_CONN, "Open Failed on [%d]\n", err);
        return E_FAIL;
    }
    m_nInputBufferSize = 10240;
    // Forces SetSerialParms to apply even when the limits equal those of an earlier open. The -1
    // below keeps an old 0 from passing for success in the check that follows.
    m_bApplyAll = true;
    m_nLastSetPort = -1;
    SetSerialParms(0);
    // A port that refuses its settings would run with unknown ones: the start fails instead.
    if (m_nLastSetPort != 0) {
        TraceLog(TRACE_CONN, "The port refused its settings (%d)\n", m_nLastSetPort);
        // The last error keeps the refusal code that SetPort stored; only a complete open clears
        // it.
        m_port.Close();
        return E_FAIL;
    }
    SetLastErrorCode(0);
    return S_OK;
}

void CTAsynch::ClosePort()
{
    std::lock_guard<std::recursive_mutex> g(m_csPort);
    m_port.Close();
}

HRESULT CTAsynch::Init() { return OpenPort(plat::SerialDevicePath(m_nPort)); }

HRESULT CTAsynch::Exit()
{
    // Runs before the lock is taken, so m_csPort is not held by this call during the base class's
    // work. A second Exit finds the port closed and skips the rest.
    CTConnection::Exit();
    std::lock_guard<std::recursive_mutex> g(m_csPort);
    if (m_port.IsOpen()) {
        m_port.Close();
        TraceLog(TRACE_CONN, "Closing in Exit\n");
    }
    return S_OK;
}

HRESULT CTAsynch::Break()
{
    if (!m_port.IsOpen()) return E_FAIL;
    TraceLog(TRACE_CONN, "Sending BREAK Signal\n");
    m_port.SendBreak(275);
    return S_OK;
}

HRESULT CTAsynch::FlushInput()
{
    m_port.FlushInput();
    return S_OK;
}

HRESULT CTAsynch::FlushOutput()
{
    m_port.FlushOutput();
    return S_OK;
}

HRESULT CTAsynch::IsActive() { return m_port.IsOpen() ? S_OK : E_FAIL; }

// A closed port (-1) and unreadable modem lines (-2) also return S_OK, so callers must look at the
// value. Otherwise it is a sum of bits: carrier 1, CTS 2, DTR 4, RTS 8. Carrier and CTS up with
// DTR set gives 7. The DTR and RTS bits come from the stored properties, not from the port.
HRESULT CTAsynch::GetStatus(LONG *nValue)
{
    if (!nValue) return E_POINTER;
    if (!m_port.IsOpen()) {
        *nValue = -1;
        return S_OK;
    }
    const int lines = m_port.ModemLines();
    if (lines < 0) {
        *nValue = -2;
        return S_OK;
    }
    *nValue = ((lines & plat::SERIAL_CD) ? 1 : 0) | ((lines & plat::SERIAL_CTS) ? 2 : 0) | (m_bDtr ? 4 : 0) |
              (m_bRts ? 8 : 0);
    return S_OK;
}

HRESULT CTAsynch::SetBaud(LONG nBaud)
{
    // An unchanged rate is not sent to the port again. S_OK means the rate is stored; a refusal by
    // the port shows only in the last error.
    if (m_bApplyAll || nBaud != m_settings.baud) {
        m_settings.baud = nBaud;
        SetPort();
        TraceLog(TRACE_CONN, "Setting Baud to [%d]\n", static_cast<int>(nBaud));
    }
    return S_OK;
}

HRESULT CTAsynch::SetWordlen(LONG nBits)
{
    if (nBits < 5 || nBits > 8) return E_FAIL;
    m_settings.dataBits = nBits;
    SetPort();
    TraceLog(TRACE_CONN, "Setting WORDLEN to [%d]\n", static_cast<int>(nBits));
    return S_OK;
}

HRESULT CTAsynch::SetStopBits(LONG nStopBits)
{
    // These are codes, not counts: 0 is one stop bit, 1 is one and a half, 2 is two.
    if (nStopBits < 0 || nStopBits > 2) return E_FAIL;
    m_settings.stopBits = nStopBits;
    SetPort();
    TraceLog(TRACE_CONN, "Setting STOPBITS to [%d]\n", static_cast<int>(nStopBits));
    return S_OK;
}

HRESULT CTAsynch::SetParity(LONG nParity)
{
    // A code outside 0 to 4 leaves the stored parity as it was.
    if (nParity >= 0 && nParity <= 4) {
        m_settings.parity = nParity;
        SetPort();
        TraceLog(TRACE_CONN, "Setting Parity to [%d]\n", static_cast<int>(nParity));
    }
    return S_OK;
}

HRESULT CTAsynch::SetSerialParms(LONG)
{
    std::lock_guard<std::recursive_mutex> g(m_csPort);
    if (!m_port.IsOpen()) return E_FAIL;
    if (m_bApplyAll || m_nLoWait != m_nAppliedLoWait || m_nHiWait != m_nAppliedHiWait) {
        // The limits are noted before the port answers, so a repeated call with the same limits
        // does not try again after a refusal. The return value does not tell of one either, which
        // is why OpenPort checks m_nLastSetPort.
        m_nAppliedLoWait = m_nLoWait;
        m_nAppliedHiWait = m_nHiWait;
        SetPort();
        m_bApplyAll = false;
    }
    return S_OK;
}

HRESULT CTAsynch::SetPropInt(LONG nProperty, LONG nValue)
{
    // Settings that only an open port can take: stored either way, E_FAIL while closed.
    auto applied = [this]() { return m_port.IsOpen() && SetPort() == 0 ? S_OK : E_FAIL; };
    switch (nProperty) {
    case PROP_SERIAL_PORT:
        // The port number is fixed while the port is open, since Init turns it into the device
        // path.
        if (m_port.IsOpen() || nValue < 0 || nValue > 99) return E_FAIL;
        m_nPort = nValue;
        return S_OK;
    case PROP_SERIAL_XON:
        // Only the low byte is kept: 0x111 is stored as 0x11.
        m_settings.xonChar = static_cast<uint8_t>(nValue);
        TraceLog(TRACE_CONN, "Setting XONChar to [%02x]\n", m_settings.xonChar);
        return applied();
    case PROP_SERIAL_XOFF:
        m_settings.xoffChar = static_cast<uint8_t>(nValue);
        TraceLog(TRACE_CONN, "Setting XOFFChar to [%02x]\n", m_settings.xoffChar);
        return applied();
    case PROP_SERIAL_LOWAIT:
        m_nLoWait = nValue & 0xFFFF;
        TraceLog(TRACE_CONN, "Setting LOWAIT to [%d]\n", static_cast<int>(nValue));
        return applied();
    case PROP_SERIAL_HIWAIT:
        m_nHiWait = nValue & 0xFFFF;
        TraceLog(TRACE_CONN, "Setting HIWAIT to [%d]\n", static_cast<int>(nValue));
        return applied();
    case PROP_SERIAL_BAUD: return SetBaud(nValue);
    case PROP_SERIAL_WORDLEN: return SetWordlen(nValue);
    case PROP_SERIAL_STOPBITS: return SetStopBits(nValue);
    case PROP_SERIAL_PARITY: return SetParity(nValue);
    case PROP_SERIAL_DTR:
        m_bDtr = nValue != 0;
        // The property also switches DTR/DSR flow control, as RTS below does for RTS/CTS. Both
        // return S_OK on a closed port, unlike the cases that end in applied().
        m_settings.dtrDsrFlow = m_bDtr;
        TraceLog(TRACE_CONN, m_bDtr ? "Setting DTR to ON\n" : "Setting DTR to OFF\n");
        SetPort();
        return S_OK;
    case PROP_SERIAL_RTS:
        m_bRts = nValue != 0;
        m_settings.rtsCtsFlow = m_bRts;
        TraceLog(TRACE_CONN, m_bRts ? "Setting RTS to ON\n" : "Setting RTS to OFF\n");
        SetPort();
        return S_OK;
    case PROP_SERIAL_XONXOFF:
        // Only bit 0 counts: 3 turns flow control on, 2 turns it off.
        m_settings.xonXoff = (nValue & 1) != 0;
        TraceLog(TRACE_CONN, "Setting XON to [%d]\n", static_cast<int>(nValue));
        SetPort();
        return S_OK;
    default: return CTConnection::SetPropInt(nProperty, nValue);
    }
}

HRESULT CTAsynch::GetPropInt(LONG nProperty, LONG *nValue)
{
    if (!nValue) return E_POINTER;
    switch (nProperty) {
    case PROP_CONN_TYPE: *nValue = OTASYNCH; return S_OK;
    case PROP_SERIAL_PORT: *nValue = m_nPort; return S_OK;
    // Read back as a signed character: a stored 0x93 comes out as -109, not 147.
    case PROP_SERIAL_XON: *nValue = static_cast<signed char>(m_settings.xonChar); return S_OK;
    case PROP_SERIAL_XOFF: *nValue = static_cast<signed char>(m_settings.xoffChar); return S_OK;
    case PROP_SERIAL_LOWAIT: *nValue = m_nLoWait; return S_OK;
    case PROP_SERIAL_HIWAIT: *nValue = m_nHiWait; return S_OK;
    case PROP_SERIAL_BAUD: *nValue = m_settings.baud; return S_OK;
    case PROP_SERIAL_WORDLEN: *nValue = m_settings.dataBits; return S_OK;
    case PROP_SERIAL_STOPBITS: *nValue = m_settings.stopBits; return S_OK;
    case PROP_SERIAL_PARITY: *nValue = m_settings.parity; return S_OK;
    case PROP_SERIAL_DTR: *nValue = m_bDtr; return S_OK;
    case PROP_SERIAL_RTS: *nValue = m_bRts; return S_OK;
    default: return CTConnection::GetPropInt(nProperty, nValue);
    }
}

// A plain line never ends itself on account of its data; a derived class can override this to do
// so.
bool CTAsynch::LineStillUp(const BYTE *, int) { return true; }

bool CTAsynch::WritePump(const BYTE *data, int length)
{
    auto pump = CurrentPump();
    // With no client pump the bytes are dropped. An empty block, such as one the inbound filter
    // used up, is not written.
    if (!pump || length <= 0) return false;
    pump->WriteMemory(data, length, &ReadStopEvent());
    return true;
}

int CTAsynch::ReadLoopEntry()
{
    std::vector<BYTE> buffer(static_cast<size_t>(PumpSize() > 0 ? PumpSize() : 131072));
    // Taken once for the whole loop, so the loop does not follow a port that is reopened.
    const int fd = m_port.Fd();
    if (fd < 0 || !CurrentPump()) return 0;
    BeforeReading();
    int errors = 0;
    while (!IsReadStopRequested()) {
        // The order matters: the port is the third item, so the test below looks for index 2.
        const plat::ipc::Waitable items[] = {plat::ipc::Waitable::of(ReadWake()),
                                             plat::ipc::Waitable::of(ReadStopEvent()),
                                             plat::ipc::Waitable::readable(fd)};
        const DWORD w = plat::ipc::waitAny(items, 1000);
        if (w != plat::ipc::kWaitObject0 + 2) {
            // Wake-ups, a stop and the time-out all land here. The empty call lets a derived class
            // check the line while no data comes; a stop is then seen by the loop condition.
            if (!LineStillUp(nullptr, 0)) break;
            continue;
        }
        const ssize_t n = m_port.Read(buffer.data(), buffer.size(), 0);
        if (n > 0) {
            errors = 0;
            int len = static_cast<int>(n);
            TraceDump(1, "SER_RECV_1", buffer.data(), len);
            BYTE *p = FilterInbound(buffer.data(), &len);
            if (!LineStillUp(p, len)) {
                // The block that ended the line still goes to the client before the loop ends.
                WritePump(p, len);
                break;
            }
            WritePump(p, len);
        } else if (n < 0) {
            // A port that keeps failing (the device went away, the far end hung up) ends the
            // connection instead of spinning on it.
            if (++errors >= kMaxReadErrors) {
                ReportFailure(serialerr::kNoPort, TRACE_CONN, "CTAsynch::ReadLoopEntry", "the serial line was lost",
                              true);
                return 0;
            }
            // The first and second failures in a row each wait here and the third ends the
            // connection. Any read that returns data starts the count again; one that returns 0
            // bytes leaves it unchanged.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return 0;
}

int CTAsynch::WriteLoopEntry()
{
    std::vector<BYTE> buffer(static_cast<size_t>(PumpSize() > 0 ? PumpSize() : 131072));
    if (!m_port.IsOpen()) return 0;
    for (;;) {
        auto pump = CurrentPump();
        if (!pump) {
            if (IsWriteStopRequested()) break;
            continue;
        }
        int len = static_cast<int>(buffer.size());
        // len goes in as the buffer's capacity and comes back as the number of bytes read.
        const int r = pump->ReadMemory(buffer.data(), &len, &WriteWake(), nullptr, 1000);
        if (r != 0) break;
        if (len == 0) {
            // A stop request is looked at only when no bytes came, so data already queued in the
            // pump is sent first.
            if (IsWriteStopRequested()) break;
            continue;
        }
        // The filter may return another pointer or shorten the block to nothing, so only p and the
        // new len are used from here.
        BYTE *p = FilterOutbound(buffer.data(), &len);
        if (len > 0) {
            // A failed write is traced and the loop goes on; it is the read loop that reports a
            // lost line.
            if (m_port.Write(p, static_cast<size_t>(len)) < 0) TraceLog(TRACE_CONN, "Serial write failed (%d)\n", errno);
            TraceDump(2, "SER_SEND", p, len);
        }
    }
    return 0;
}
