#include "zelcom/ssh.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/com/bstr.h"
#include "util/trace.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTSSH, CTSSH, CLSID_TSSH);

CTSSH::CTSSH() { m_nConnectionType = OTSSH; }

CTSSH::~CTSSH()
{
    TraceLog(3, "%s - ProcessID: %d, ThreadID: %d\n", "CTSSH::~CTSSH", static_cast<int>(getpid()),
             static_cast<int>(gettid()));
    zelcom::WipeSecret(m_strPassword);
}

void *CTSSH::QueryTypeInterface(REFIID riid)
{
    if (riid == IID_ITSSH) return static_cast<ITSSH *>(this);
    // What the client writes goes out encrypted through the session's own write loop: the
    // TCP family's direct send would put it on the socket as it is. Likewise what comes in is
    // decrypted by the session's own read loop alone: a direct read would hand on the records.
    if (riid == IID_ITSendNow || riid == IID_ITReadNow) return nullptr;
    return CTTcp::QueryTypeInterface(riid);
}

HRESULT CTSSH::Init()
{
    // The connect runs on the write thread; from here on the connection counts as running.
    m_bActive = true;
    return S_OK;
}
HRESULT CTSSH::Break() { return S_OK; }
HRESULT CTSSH::IsActive() { return m_bActive ? S_OK : E_FAIL; }
int CTSSH::ReadLoopEntry() { return 0; }

int CTSSH::StopReadThread()
{
    TraceLog(3, "%s\n", "CTSSH::StopReadThread");
    return CTTcp::StopReadThread();
}

int CTSSH::StopWriteThread()
{
    // libssh runs the connect, the login and the session on the write thread and may be
    // waiting for the host in any of them (an answer sent to a login question, say) for its whole
    // time-out: a socket shut down both ways ends that wait at once. Reading alone shut down
    // wakes nothing there.
    const int fd = Socket();
    if (fd >= 0) plat::net::shutdown(fd, SHUT_RDWR);
    return CTTcp::StopWriteThread();
}

int CTSSH::SignalWriteThread()
{
    // The last client went away: libssh may be blocked in the key exchange or the login, where
    // no wake-up reaches it. Shutting the socket down ends that wait at once, and the thread
    // then finds that no pump is left.
    if (!CurrentPump()) {
        const int fd = Socket();
        if (fd >= 0) plat::net::shutdown(fd, SHUT_RDWR);
    }
    return CTTcp::SignalWriteThread();
}

HRESULT CTSSH::ChangeWindowSize(LONG x, LONG y)
{
    m_nCols = x;
    m_nRows = y;
    // libssh belongs to the write thread: it applies the size when woken.
    m_bResizePending = true;
    SignalWriteThread();
    return S_OK;
}

std::string CTSSH::GetSshFolder() const
{
    if (zelcom::IsDirectoryPath(m_strKey)) return m_strKey;
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd *pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return std::string(home && *home ? home : "/tmp") + "/.ssh";
}

std::vector<int> CTSSH::ListeningPorts() const
{
    std::lock_guard<std::mutex> g(m_csSession);
    return m_session ? m_session->ListeningPorts() : std::vector<int>{};
}

CTSSH::ForwardEntry *CTSSH::FirstIncompleteForward()
{
    for (auto &f : m_forwards)
        if (!f.Complete()) return &f;
    return nullptr;
}

HRESULT CTSSH::SetPropString(LONG nProperty, BSTR strValue)
{
    const std::string v = plat::com::bstrToUtf8(strValue);
    switch (nProperty) {
    case PROP_SSH_TERMINAL: m_strTerminal = v.substr(0, 63); return S_OK;
    case PROP_SSH_USER: m_strUser = v; return S_OK;
    case PROP_SSH_PASSWORD:
        zelcom::WipeSecret(m_strPassword);
        m_strPassword = v;
        return S_OK;
    case PROP_SSH_1505: m_str1505 = v.substr(0, 1023); return S_OK;
    case PROP_SSH_KEY: m_strKey = v.substr(0, 8191); return S_OK;
    case PROP_FWD_HOST: {
        if (v.size() > 255) return E_INVALIDARG;
        ForwardEntry *f = FirstIncompleteForward();
        if (!f) return E_FAIL;
        f->host = v;
        f->hasHost = true;
        return S_OK;
    }
    default: return CTTcp::SetPropString(nProperty, strValue);
    }
}

HRESULT CTSSH::SetPropInt(LONG nProperty, LONG nValue)
{
    switch (nProperty) {
    case PROP_TRACE_MASK: {
        LONG mask = nValue;
        if ((mask & TRACE_CONN) && !(mask & TRACE_SSH)) mask |= TRACE_SSH;
        if ((nValue & 0x40000000) && (nValue & TRACE_SSH) && (nValue & TRACE_CONN))
            m_nSshLogLevel = SSH_LOG_FUNCTIONS;
        else if (nValue & TRACE_SSH)
            m_nSshLogLevel = SSH_LOG_PROTOCOL;
        else if (nValue & TRACE_CONN)
            m_nSshLogLevel = SSH_LOG_WARNING;
        else
            m_nSshLogLevel = SSH_LOG_NOLOG;
        return CTTcp::SetPropInt(nProperty, mask);
    }
    case PROP_FWD_LOCAL_PORT:
    case PROP_FWD_REMOTE_PORT:
    case PROP_FWD_TYPE: {
        if (nProperty == PROP_FWD_TYPE && (nValue < 1 || nValue > 3)) return E_INVALIDARG;
        ForwardEntry *f = FirstIncompleteForward();
        if (!f) return E_FAIL;
        if (nProperty == PROP_FWD_LOCAL_PORT) {
            f->localPort = nValue;
            f->hasLocal = true;
        } else if (nProperty == PROP_FWD_REMOTE_PORT) {
            f->remotePort = nValue;
            f->hasRemote = true;
        } else {
            f->type = nValue;
            f->hasType = true;
        }
        return S_OK;
    }
    case PROP_FWD_CLEAR:
        for (auto &f : m_forwards) f = ForwardEntry{};
        return S_OK;
    case PROP_SSH_1503: m_n1503 = nValue; return S_OK;
    case PROP_SSH_1504: m_n1504 = nValue; return S_OK;
    case PROP_SSH_1506: m_n1506 = nValue; return S_OK;
    case PROP_CONNECT_TIMEOUT:
        if (nValue < 1 || nValue > 86400) return E_INVALIDARG;
        m_nConnectTimeout = nValue;
        return S_OK;
    default: return CTTcp::SetPropInt(nProperty, nValue);
    }
}

HRESULT CTSSH::GetPropInt(LONG nProperty, LONG *nValue)
{
    if (!nValue) return E_POINTER;
    switch (nProperty) {
    case PROP_CONN_TYPE: *nValue = OTSSH; return S_OK;
    case PROP_SSH_1503: *nValue = m_n1503; return S_OK;
    case PROP_SSH_1504: *nValue = m_n1504; return S_OK;
    case PROP_SSH_1506: *nValue = m_n1506; return S_OK;
    case PROP_CONNECT_TIMEOUT: *nValue = m_nConnectTimeout; return S_OK;
    default: return CTTcp::GetPropInt(nProperty, nValue);
    }
}

HRESULT CTSSH::AddForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal)
{
    if (pVal) *pVal = 0;
    // Only local forwards exist: anything else is refused rather than reported as done.
    if (ForwardType != eLocal) return E_NOTIMPL;
    const std::string host = plat::com::bstrToUtf8(RemoteHost);
    if (host.empty() || host.size() > 255 || LocalPort <= 0 || LocalPort > 65535 || RemotePort <= 0 ||
        RemotePort > 65535)
        return E_INVALIDARG;
    const zelcom::SshForward forward{LocalPort, host, RemotePort, zelcom::SSH_FORWARD_LOCAL};
    if (m_bActive) {
        // A running session listens at once; one that is still starting takes none.
        std::lock_guard<std::mutex> g(m_csSession);
        std::string why;
        if (!m_session || !m_session->AddForward(forward, &why)) {
            TraceLog(TRACE_SSH, "CTSSH::AddForward: local port %ld not forwarded%s%s\n", static_cast<long>(LocalPort),
                     why.empty() ? "" : ": ", why.c_str());
            return E_FAIL;
        }
        if (pVal) *pVal = 1;
        return S_OK;
    }
    ForwardEntry *f = FirstIncompleteForward();
    if (!f) return E_FAIL;
    *f = ForwardEntry{LocalPort, host, RemotePort, zelcom::SSH_FORWARD_LOCAL, true, true, true, true};
    if (pVal) *pVal = 1;
    return S_OK;
}

HRESULT CTSSH::RemoveForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal)
{
    if (pVal) *pVal = 0;
    if (ForwardType != eLocal) return E_NOTIMPL;
    const std::string host = plat::com::bstrToUtf8(RemoteHost);
    if (m_bActive) {
        std::lock_guard<std::mutex> g(m_csSession);
        if (!m_session || !m_session->RemoveForward({LocalPort, host, RemotePort, zelcom::SSH_FORWARD_LOCAL}))
            return E_FAIL;
        if (pVal) *pVal = 1;
        return S_OK;
    }
    for (auto &f : m_forwards) {
        if (f.Complete() && f.localPort == LocalPort && f.remotePort == RemotePort && f.host == host) {
            f = ForwardEntry{};
            if (pVal) *pVal = 1;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CTSSH::get_IsFinished(VARIANT_BOOL *pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_TRUE;
    return S_OK;
}

// ---- questions and messages inside the data stream (write thread) ----

void CTSSH::WriteText(const std::string &text)
{
    if (!m_bConnectedSent && m_str1505.empty()) {
        // The client must be in the connected state before it shows any text. A connection
        // with a command text carries a program's byte stream: it is established only once
        // the session runs, and text before that tells why it did not start.
        m_bConnectedSent = true;
        NotifyConnected();
    }
    if (auto pump = CurrentPump())
        pump->WriteMemory(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()),
                          &WriteStopEvent());
}

void CTSSH::EchoText(const std::string &text) { WriteText(text); }

void CTSSH::Trace(unsigned mask, const std::string &line)
{
    TraceLog(static_cast<int>(mask), "%s\n", line.c_str());
}

void CTSSH::Report(bool fatal, const std::string &message)
{
    TraceLog(TRACE_SSH, "%s ERROR: %s\n", fatal ? "FATAL" : "", message.c_str());
    WriteText(message + "\r\n");
    SetLastErrorCode(fatal ? 1 : 0);
    // Gives the client a moment to show the text before a disconnect notice follows; a client
    // that has gone or is stopping the connection has nothing to show it in.
    if (!CurrentPump() || WriteStopFlag()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::string CTSSH::AskText(const std::string &prompt, bool hide)
{
    if (!m_str1505.empty()) {
        // Nobody types into a program's byte stream: the question is shown and refused, so an
        // unknown host key or a rejected login ends the session instead of waiting.
        WriteText(prompt + "\r\n");
        TraceLog(TRACE_SSH, "%s: no answer for a connection with a command text\n", "CTSSH::AskText");
        m_bAborted = true;
        return std::string();
    }
    m_typed.clear();
    m_bEcho = !hide;
    m_inputState = InputWaiting;
    WriteText(prompt);
    if (!m_typeAhead.empty()) {
        // What was typed after the previous answer belongs to this question first.
        std::string ahead;
        ahead.swap(m_typeAhead);
        int len = static_cast<int>(ahead.size());
        FilterOutbound(reinterpret_cast<BYTE *>(ahead.data()), &len);
    }
    std::vector<BYTE> buf(256);
    while (m_inputState == InputWaiting) {
        auto pump = CurrentPump();
        if (!pump || IsWriteStopRequested()) {
            m_bAborted = true;
            break;
        }
        int len = static_cast<int>(buf.size());
        const int r = pump->ReadMemory(buf.data(), &len, &WriteWake(), nullptr, 250);
        if (r == -1) {
            m_bAborted = true;
            break;
        }
        if (r == 0 && len > 0) FilterOutbound(buf.data(), &len);
    }
    m_inputState = InputIdle;
    std::string answer;
    answer.swap(m_typed);
    return m_bAborted ? std::string() : answer;
}

BYTE *CTSSH::FilterOutbound(BYTE *data, int *length)
{
    if (m_inputState != InputWaiting || !data || !length) return data;
    int i = 0;
    for (; i < *length && m_inputState == InputWaiting; ++i) {
        const BYTE c = data[i];
        if (c == '\n' && m_bSkipLf) {   // the LF of a CR LF that ended the previous answer
            m_bSkipLf = false;
            continue;
        }
        m_bSkipLf = false;
        if (c == '\r' || c == '\n') {
            // A hidden answer never reaches the trace.
            TraceLog(TRACE_SSH, "Got input response of [%s]\n", m_bEcho ? m_typed.c_str() : "(hidden)");
            EchoText("\r\n");
            TraceLog(TRACE_SSH, "%s: Got input for state %d\n", "CTSSH::ReceivedCompletedInput",
                     static_cast<int>(m_inputState));
            m_inputState = InputIdle;
            m_bSkipLf = c == '\r';
        } else if (c == 0x08 || c == 0x7F) {
            if (!m_typed.empty()) {
                m_typed.pop_back();
                if (m_bEcho) EchoText("\b \b");
            }
        } else {
            m_typed.push_back(static_cast<char>(c));
            if (m_bEcho) EchoText(std::string(1, static_cast<char>(c)));
        }
    }
    // Bytes typed after Enter are kept: for the next question, or for the shell.
    if (i < *length) {
        int from = i;
        if (m_bSkipLf && data[from] == '\n') {
            m_bSkipLf = false;
            ++from;
        }
        m_typeAhead.append(reinterpret_cast<const char *>(data + from), static_cast<size_t>(*length - from));
    }
    *length = 0;
    return data;
}

// ---- the session (write thread) ----

void CTSSH::Deliver(const char *data, size_t len)
{
    TraceDump(1, "TCP_RECV", data, static_cast<int>(len));
    if (auto pump = CurrentPump())
        pump->WriteMemory(reinterpret_cast<const BYTE *>(data), static_cast<int>(len), &WriteStopEvent());
}

namespace {

std::string ConnectErrorText(LONG e)
{
    switch (e) {
    case plat::net::kConnectionRefused: return "Connection refused";
    case plat::net::kTimedOut: return "Connection timed out";
    case plat::net::kHostUnreachable: return "No route to host";
    case plat::net::kNetworkUnreachable: return "Network is unreachable";
    case plat::net::kHostNotFound:
    case tcperr::kHostNotFound: return "Host not found";
    default: return "error " + std::to_string(e);
    }
}

}  // namespace

bool CTSSH::StartSession()
{
    zelcom::SshConfig cfg;
    cfg.host = m_strHost;
    cfg.port = m_nPort;
    cfg.user = m_strUser;
    cfg.password = m_strPassword;
    cfg.terminalType = m_strTerminal;
    cfg.cols = m_nCols;
    cfg.rows = m_nRows;
    cfg.keySpec = zelcom::IsDirectoryPath(m_strKey) ? std::string() : m_strKey;
    cfg.sshDir = GetSshFolder();
    cfg.logLevel = m_nSshLogLevel;
    cfg.command = m_str1505;
    for (const auto &f : m_forwards)
        if (f.Complete()) cfg.forwards.push_back({f.localPort, f.host, f.remotePort, f.type});

    cfg.timeoutSeconds = m_nConnectTimeout > 0 ? m_nConnectTimeout : 30;
    // The socket is the connection's own, connected here (directly or through the proxy, which
    // is honoured or the connect fails: never a direct connection instead). A stop shuts it
    // down, which ends whatever libssh waits for (name lookup aside: the resolve, the TCP
    // connect, the key exchange, the login) at once instead of after the library's time-out.
    const HRESULT r = CTTcp::Connect();
    if (r != 0 || Socket() < 0) {
        if (IsWriteStopRequested()) {
            SetLastErrorCode(kConnectFailed);
            return false;
        }
        if (m_nProxyType > 0)
            Report(true, "Error connecting to " + m_strHost + " through the proxy " + m_strProxyHost + ":" +
                             std::to_string(m_nProxyPort) + ".");
        else
            Report(true, "Error connecting to " + m_strHost + ": " + ConnectErrorText(LastErrorCode()));
        SetLastErrorCode(kConnectFailed);
        return false;
    }
    cfg.fd = ::dup(Socket());   // libssh owns and closes its descriptor

    auto session = std::make_unique<zelcom::SshSession>();
    session->onData = [this](const char *d, size_t n) { Deliver(d, n); };
    m_bAborted = false;
    zelcom::WipeSecret(m_typeAhead);
    const bool ok = session->Start(cfg, *this) && !m_bAborted;
    m_strUser = cfg.user;
    if (cfg.password != m_strPassword) {
        zelcom::WipeSecret(m_strPassword);
        m_strPassword = cfg.password;
    }
    zelcom::WipeSecret(cfg.password);
    if (!ok) {
        SetLastErrorCode(session->LastError() == 0 && m_bAborted && !m_str1505.empty() ? 1 : session->LastError());
        session->Close();
        return false;
    }
    std::lock_guard<std::mutex> g(m_csSession);
    m_session = std::move(session);
    return true;
}

int CTSSH::RunDataPump(std::vector<BYTE> &buffer)
{
    auto pump = CurrentPump();
    if (!pump) return IsWriteStopRequested() ? 1 : 0;
    zelcom::SshSession &s = *m_session;
    if (m_bResizePending.exchange(false)) s.ChangeWindowSize(m_nCols, m_nRows);
    if (!s.Pump(0)) {
        NotifyAllDisconnect();
        TraceLog(0x4801, "%s: channel closed, terminating\n", "CTSSH::RunDataPump");
        return 1;
    }
    int len = static_cast<int>(buffer.size());
    const plat::ipc::Waitable socketReady = plat::ipc::Waitable::readable(s.Fd());
    const DWORD wait = s.ListeningPorts().empty() ? 500 : 20;
    const int r = pump->ReadMemory(buffer.data(), &len, &WriteWake(), &socketReady, wait);
    if (r == 2) return 0;   // the channel has data: the next pass reads it
    if (r == -1) return 1;
    if (r != 0) return 0;
    if (len == 0) return IsWriteStopRequested();
    BYTE *p = FilterOutbound(buffer.data(), &len);
    if (len > 0) {
        TraceDump(2, "TCP_SEND", p, len);
        if (!s.Write(reinterpret_cast<const char *>(p), static_cast<size_t>(len)))
            TraceLog(0x4802, "%s: ssh_channel_write() error\n", "CTSSH::Comout");
    }
    return 0;
}

int CTSSH::WriteLoopEntry()
{
    m_bActive = true;
    m_bConnectedSent = false;
    // libssh keeps its log callback per thread: the session's thread installs it.
    ssh_set_log_callback(TraceSshLog);
    TraceLog(TRACE_SSH, "Starting ssh session\n");
    if (!StartSession()) {
        NotifyAllDisconnect();
        m_bActive = false;
        return -1;
    }
    if (!m_bConnectedSent) {
        m_bConnectedSent = true;
        NotifyConnected();
    }
    TraceLog(2, "%s - start. ProcessID: %d, ThreadID: %d\n", "CTSSH::WriteLoopEntry", static_cast<int>(getpid()),
             static_cast<int>(gettid()));
    std::vector<BYTE> buffer(static_cast<size_t>(PumpSize() > 0 ? PumpSize() : 131072));
    if (!m_typeAhead.empty()) {
        m_session->Write(m_typeAhead.data(), m_typeAhead.size());
        zelcom::WipeSecret(m_typeAhead);
    }
    while (RunDataPump(buffer) == 0) {
    }
    {
        std::lock_guard<std::mutex> g(m_csSession);
        m_session->Close();
        m_session.reset();
    }
    TraceLog(0x4800, "%s: Setting _ssh_session to NULL\n", "CTSSH::CleanupSSH");
    m_bActive = false;
    TraceLog(2, "%s - end. ProcessID: %d, ThreadID: %d\n", "CTSSH::WriteLoopEntry", static_cast<int>(getpid()),
             static_cast<int>(gettid()));
    return 0;
}
