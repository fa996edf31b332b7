#include "zelcom/telnetproto.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcom {

using namespace telnet;

namespace {

// Where the bytes from `from` on stop being ones the outbound filter passes as they are: the
// first CR or IAC, or len. Sixteen bytes a step: a screen sent back or an upload is megabytes
// with a CR every line.
size_t OutboundPlainEnd(const uint8_t *in, size_t from, size_t len)
{
    size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), iac = _mm_set1_epi8(static_cast<char>(IAC));
    for (; i + 16 <= len; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, iac))))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < len && in[i] != '\r' && in[i] != IAC) ++i;
    return i;
}

struct OptionRow {
    uint8_t option;
    const char *name;
};

// Names used in negotiation trace lines; every other number is "Unknown Option".
constexpr OptionRow kOptionNames[] = {
    {0, "Transmit Binary"}, {1, "Echo"},       {3, "Suppress Go Ahead"},     {5, "Status"},
    {6, "Timing Mark"},     {24, "Terminal Type"}, {25, "TN EOR"},           {31, "NAWS"},
    {39, "5250 New Environment"}, {40, "TN3270E"}, {41, "End of Record"},     {46, "Start TLS"},
};

// Options the host may turn on at our side (incoming DO) and at its side (incoming WILL).
bool AcceptWill(uint8_t o) { return o == OPT_BINARY || o == OPT_ECHO || o == OPT_SGA || o == OPT_TTYPE || o == OPT_EOR; }
bool AcceptDo(uint8_t o)
{
    return o == OPT_BINARY || o == OPT_SGA || o == OPT_TTYPE || o == OPT_EOR || o == OPT_NAWS ||
           o == OPT_TN3270E || o == OPT_START_TLS;
}

const char *VerbWord(uint8_t verb)
{
    switch (verb) {
    case WILL: return "will";
    case WONT: return "wont";
    case DO: return "do";
    case DONT: return "dont";
    default: return "sb";
    }
}

// Builds a sub-negotiation body byte by byte (reserve + push_back keeps GCC's bounds analysis
// of initializer lists and range inserts quiet at -O2).
std::vector<uint8_t> Body(std::initializer_list<uint8_t> head, size_t extra = 0)
{
    std::vector<uint8_t> b;
    b.reserve(head.size() + extra + 16);
    for (uint8_t x : head) b.push_back(x);
    return b;
}
void Append(std::vector<uint8_t> &b, const std::string &text)
{
    for (char c : text) b.push_back(static_cast<uint8_t>(c));
}
void Append(std::vector<uint8_t> &b, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) b.push_back(p[i]);
}

// TN3270E (RFC 2355) message and sub-command bytes.
constexpr uint8_t TN_CONNECT = 1, TN_DEVICE_TYPE = 2, TN_FUNCTIONS = 3, TN_IS = 4, TN_REQUEST = 7,
                  TN_SEND = 8;

}  // namespace

const char *telnet::OptionName(unsigned option)
{
    for (const auto &row : kOptionNames)
        if (row.option == option) return row.name;
    return "Unknown Option";
}

void TelnetProtocol::SetDeviceNameFromClient(const std::string &name)
{
    std::string up = name.substr(0, 10);
    for (auto &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    settings.deviceName = up;
    m_deviceFromClient = true;
}

std::string TelnetProtocol::DeviceFor3270() const
{
    // The settings' default name is no device: "@NONE" would ask the host for a device group
    // of that name, which a host refuses.
    return m_deviceFromClient ? settings.deviceName : std::string();
}

std::string TelnetProtocol::AssignedDevice() const
{
    std::lock_guard<std::mutex> g(m_assignedLock);
    return m_assigned;
}

void TelnetProtocol::OnFunctions(bool request, const uint8_t *list, size_t n)
{
    int asked = 0;
    std::vector<uint8_t> subset;
    for (size_t i = 0; i < n; ++i) {
        if (list[i] > 30) continue;
        asked |= 1 << list[i];
        if ((settings.tn3270eFunctions & (1 << list[i])) &&
            std::find(subset.begin(), subset.end(), list[i]) == subset.end())
            subset.push_back(list[i]);
    }
    int agreed = 0;
    for (uint8_t f : subset) agreed |= 1 << f;
    if (!request) {
        // FUNCTIONS IS: what the host agreed, taken only as far as this side handles it.
        m_functions = agreed;
        return;
    }
    // FUNCTIONS REQUEST: agree when every asked function is handled, else ask for the subset
    // (RFC 2355 7.2); the host then answers IS with it.
    const bool all = agreed == asked && subset.size() == n;
    std::vector<uint8_t> body = Body({OPT_TN3270E, TN_FUNCTIONS, all ? TN_IS : TN_REQUEST}, subset.size());
    Append(body, subset.data(), subset.size());
    if (all) m_functions = agreed;
    SendSub("sbx", body, false);
}

void TelnetProtocol::TraceRecv(const char *verb, unsigned option)
{
    char line[128];
    std::snprintf(line, sizeof line, "[%s: %s %s (%u)]", "RECV", verb, OptionName(option), option);
    m_hooks.TraceLine(1, line);
}

void TelnetProtocol::SendCommand(uint8_t verb, uint8_t option)
{
    const uint8_t bytes[3] = {IAC, verb, option};
    char line[128];
    std::snprintf(line, sizeof line, "[%s: %s %s %02X %02X %02X]", "SENT", VerbWord(verb), OptionName(option),
                  bytes[0], bytes[1], bytes[2]);
    m_hooks.TraceLine(2, line);
    m_hooks.SendRaw(bytes, 3);
}

// Sends IAC SB <body> IAC SE; the body's own 0xFF bytes are doubled as RFC 855 asks.
void TelnetProtocol::SendSub(const char *verbWord, const std::vector<uint8_t> &body, bool traced)
{
    std::vector<uint8_t> msg = Body({IAC, SB}, body.size() * 2);
    for (uint8_t b : body) {
        msg.push_back(b);
        if (b == IAC) msg.push_back(IAC);
    }
    msg.push_back(IAC);
    msg.push_back(SE);
    if (traced) {
        std::string line = std::string("[SENT: ") + verbWord + " " + OptionName(body.empty() ? 255 : body[0]);
        char hex[4];
        for (uint8_t b : msg) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        line += "]";
        m_hooks.TraceLine(2, line);
    }
    m_hooks.SendRaw(msg.data(), msg.size());
}

void TelnetProtocol::SetBinaryMode(bool binary)
{
    std::lock_guard<std::mutex> g(m_negLock);
    if (settings.mode3270) return;
    if (binary) {
        SendCommand(WILL, OPT_BINARY);
        m_willAnswered[OPT_BINARY] = true;
        SendCommand(DO, OPT_BINARY);
        m_doAnswered[OPT_BINARY] = true;
        m_binaryIn = m_binaryOut = true;
    } else {
        SendCommand(DO, OPT_ECHO);
        m_doAnswered[OPT_ECHO] = true;
        SendCommand(DO, OPT_SGA);
        m_doAnswered[OPT_SGA] = true;
        SendCommand(WILL, OPT_SGA);
        m_willAnswered[OPT_SGA] = true;
        m_binaryIn = m_binaryOut = false;
    }
}

void TelnetProtocol::ChangeWindowSize(int width, int height)
{
    std::lock_guard<std::mutex> g(m_negLock);
    m_width = width;
    m_height = height;
    // RFC 1073: the client may send its size only after the host asked for it with DO NAWS.
    if (m_doAnswered[OPT_NAWS]) SendWindowSize();
}

void TelnetProtocol::SendWindowSize()
{
    const auto w = static_cast<uint16_t>(m_width), h = static_cast<uint16_t>(m_height);
    SendSub("sb", Body({OPT_NAWS, uint8_t(w >> 8), uint8_t(w & 0xFF), uint8_t(h >> 8), uint8_t(h & 0xFF)}), true);
}

void TelnetProtocol::TlsStarted()
{
    std::lock_guard<std::mutex> g(m_outLock);
    m_tlsRunning = true;
    if (!m_heldOutbound.empty()) {
        std::vector<uint8_t> held;
        held.swap(m_heldOutbound);
        std::vector<uint8_t> out;
        FilterOutboundLocked(held.data(), held.size(), out);
        if (!out.empty()) m_hooks.SendRaw(out.data(), out.size());
    }
}

void TelnetProtocol::RequireTlsFailed(const char *why)
{
    if (m_failed.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(m_outLock);
        m_heldOutbound.clear();
    }
    m_hooks.Fail(why);
}

void TelnetProtocol::OnWill(uint8_t o)
{
    TraceRecv("will", o);
    if (!AcceptWill(o)) {
        SendCommand(DONT, o);
        return;
    }
    if (m_willAnswered[o]) return;
    if (o == OPT_BINARY) {
        m_binaryIn = true;
        m_hooks.NotifyBinaryMode();
    }
    m_willAnswered[o] = true;
    SendCommand(DO, o);
}

void TelnetProtocol::OnWont(uint8_t o)
{
    TraceRecv("wont", o);
    if (o >= OPTION_COUNT) {
        SendCommand(DONT, o);
        return;
    }
    if (o == OPT_EOR) m_eorMode = false;
    if (o == OPT_BINARY) m_binaryIn = false;
    if (!m_willAnswered[o]) return;
    m_willAnswered[o] = false;
    SendCommand(DONT, o);
}

void TelnetProtocol::OnDo(uint8_t o)
{
    TraceRecv("do", o);
    if (!AcceptDo(o)) {
        if (o == OPT_NEW_ENVIRON && settings.mode5250) {
            m_doAnswered[o] = true;
            SendCommand(WILL, o);
        } else {
            SendCommand(WONT, o);
        }
        return;
    }
    if (m_doAnswered[o]) return;
    if (o == OPT_BINARY) m_binaryOut = true;
    if (o == OPT_TN3270E) {
        if (!settings.mode3270) {
            SendCommand(WONT, o);
            return;
        }
        m_eorMode = true;
        m_binaryIn = m_binaryOut = true;
    }
    if (o == OPT_START_TLS && settings.tlsMode == 0) {
        SendCommand(WONT, o);
        return;
    }
    m_doAnswered[o] = true;
    SendCommand(WILL, o);
    if (o == OPT_START_TLS) {
        const uint8_t follows[] = {IAC, SB, OPT_START_TLS, 1, IAC, SE};
        m_hooks.SendRaw(follows, sizeof follows);
    }
    if (o == OPT_NAWS) SendWindowSize();
}

void TelnetProtocol::OnDont(uint8_t o)
{
    TraceRecv("dont", o);
    if (o >= OPTION_COUNT) {
        SendCommand(WONT, o);
        return;
    }
    if (o == OPT_EOR) m_eorMode = false;
    if (o == OPT_BINARY) m_binaryOut = false;
    if (o == OPT_TN3270E) {
        m_tn3270e = false;
        m_functions = 0;
    }
    if (o == OPT_START_TLS && TlsPending()) {
        RequireTlsFailed("The host refused START-TLS; the session was not started without encryption.");
        return;
    }
    if (!m_doAnswered[o]) return;
    m_doAnswered[o] = false;
    SendCommand(WONT, o);
}

void TelnetProtocol::OnTn3270e()
{
    const uint8_t *b = m_sbBuf;
    const size_t k = m_sbLen;
    if (k >= 2 && b[0] == TN_SEND && b[1] == TN_DEVICE_TYPE && k == 2) {
        std::vector<uint8_t> body = Body({OPT_TN3270E, TN_DEVICE_TYPE, TN_REQUEST}, 64);
        Append(body, settings.terminalType);
        const std::string device = DeviceFor3270();
        if (!device.empty()) {
            body.push_back(TN_CONNECT);
            Append(body, device);
        }
        SendSub("sbx", body, true);
    } else if (k >= 2 && b[0] == TN_DEVICE_TYPE && b[1] == TN_IS) {
        // IS <device-type> [CONNECT <device-name>]: the host tells which resource it assigned.
        for (size_t i = 2; i < k; ++i) {
            if (b[i] == TN_CONNECT) {
                settings.deviceName.assign(reinterpret_cast<const char *>(b + i + 1), k - i - 1);
                std::lock_guard<std::mutex> g(m_assignedLock);
                m_assigned = settings.deviceName;
                break;
            }
        }
        m_tn3270e = true;
        m_functions = 0;
        SendSub("sbx", Body({OPT_TN3270E, TN_FUNCTIONS, TN_REQUEST}), false);
    } else if (k >= 2 && b[0] == TN_FUNCTIONS && (b[1] == TN_REQUEST || b[1] == TN_IS)) {
        OnFunctions(b[1] == TN_REQUEST, b + 2, k - 2);
    }
}

void TelnetProtocol::OnSubnegotiation()
{
    const uint8_t o = m_sbOption;
    TraceRecv("sb", o);
    if (o != OPT_START_TLS && (o >= OPTION_COUNT || !m_doAnswered[o])) return;
    switch (o) {
    case OPT_TTYPE: {
        std::vector<uint8_t> body = Body({OPT_TTYPE, 0}, 64);
        Append(body, settings.terminalType);
        const std::string device = settings.mode3270 ? DeviceFor3270() : std::string();
        if (!device.empty()) {
            body.push_back('@');
            Append(body, device);
        }
        SendSub("sb", body, true);
        break;
    }
    case OPT_START_TLS:
        if (m_sbLen == 1 && m_sbBuf[0] == 1 && settings.tlsMode != 0 && !m_tlsRunning) {
            if (m_hooks.StartTls())
                TlsStarted();
            else
                RequireTlsFailed("The TLS handshake with the host failed.");
        }
        break;
    case OPT_NEW_ENVIRON:
        if (settings.mode5250) {
            std::vector<uint8_t> body = Body({OPT_NEW_ENVIRON, 0, 3}, 32);
            Append(body, "DEVNAME");
            body.push_back(1);
            Append(body, settings.deviceName);
            SendSub("sb", body, true);
        }
        break;
    case OPT_TN3270E:
        if (settings.mode3270) OnTn3270e();
        break;
    default: break;
    }
}

bool TelnetProtocol::PlainData(const uint8_t *in, size_t len)
{
    std::lock_guard<std::mutex> g(m_negLock);
    return (m_state == Data || m_state == AfterCr) && !m_failed && !TlsPending() && std::memchr(in, IAC, len) == nullptr;
}

size_t TelnetProtocol::TextRunEnd(const uint8_t *in, size_t i, size_t len)
{
    // Plain data up to the next command goes over in one piece, and so does a CR that is
    // followed by anything but NUL (CR NUL and a CR at the end of the read take the byte-wise
    // path): text lines are a CR LF each. The first CR NUL is found by its NUL (text has a CR
    // on every line but hardly ever a NUL).
    const void *iac = std::memchr(in + i, IAC, len - i);
    const size_t stop = iac ? static_cast<size_t>(static_cast<const uint8_t *>(iac) - in) : len;
    for (size_t from = i + 1; from < stop;) {
        const void *nul = std::memchr(in + from, 0, stop - from);
        if (!nul) break;
        const size_t k = static_cast<size_t>(static_cast<const uint8_t *>(nul) - in);
        if (in[k - 1] == '\r') return k - 1;
        from = k + 1;
    }
    if (stop == len && len > i && in[len - 1] == '\r') return len - 1;
    return stop;
}

void TelnetProtocol::FilterInbound(const uint8_t *in, size_t len, std::vector<uint8_t> &out)
{
    std::lock_guard<std::mutex> g(m_negLock);
    FilterInboundLocked(in, len, out);
}

bool TelnetProtocol::FilterInboundOrPass(const uint8_t *in, size_t len, std::vector<uint8_t> &out)
{
    std::lock_guard<std::mutex> g(m_negLock);
    // A read of text alone (most of a flood) would be copied whole: it stays where it is.
    if (len > 0 && m_state == Data && !m_failed && !TlsPending() && TextRunEnd(in, 0, len) == len) return true;
    FilterInboundLocked(in, len, out);
    return false;
}

void TelnetProtocol::FilterInboundLocked(const uint8_t *in, size_t len, std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < len; ++i) {
        if (m_failed) return;   // nothing more reaches the client once the session failed
        if (m_state == Data && !TlsPending()) {
            const size_t j = TextRunEnd(in, i, len);
            if (j > i) {
                out.insert(out.end(), in + i, in + j);
                i = j - 1;
                continue;
            }
        }
        const uint8_t c = in[i];
        const bool passCommand = settings.passThrough && m_state != Data && m_state != AfterCr;
        auto data = [&](uint8_t b) {
            if (TlsPending()) {
                RequireTlsFailed("The host sent data before TLS was started; nothing was shown in clear.");
                return;
            }
            out.push_back(b);
        };
        switch (m_state) {
        case Data:
        case AfterCr: {
            const bool afterCr = m_state == AfterCr;
            m_state = Data;
            if (c == IAC) {
                m_state = AfterIac;
                if (settings.passThrough) out.push_back(c);
            } else if (afterCr && c == 0) {
                if (m_binaryIn) data(c);
            } else if (c == '\r') {
                data(c);
                m_state = AfterCr;
            } else {
                data(c);
            }
            break;
        }
        case AfterIac:
            m_state = Data;
            // In pass-through the command's bytes reach the client as they came (below), so an
            // escaped 0xFF or a record mark must not be written a second time here.
            switch (c) {
            case IAC:
                if (!passCommand) data(IAC);
                break;
            case EOR:
                if (m_eorMode && !passCommand) {
                    out.push_back(IAC);
                    out.push_back(EOR);
                }
                break;
            case SB: m_state = SbOption; break;
            case WILL: m_state = GotWill; break;
            case WONT: m_state = GotWont; break;
            case DO: m_state = GotDo; break;
            case DONT: m_state = GotDont; break;
            default: break;   // NOP, GA, DM and other commands carry nothing for the client
            }
            break;
        case GotWill: m_state = Data; OnWill(c); break;
        case GotWont: m_state = Data; OnWont(c); break;
        case GotDo: m_state = Data; OnDo(c); break;
        case GotDont: m_state = Data; OnDont(c); break;
        case SbOption:
            m_sbOption = c;
            m_sbLen = 0;
            m_sbBroken = false;
            m_state = SbData;
            break;
        case SbData:
            if (c == IAC)
                m_state = SbIac;
            else if (m_sbLen < SUBNEG_MAX)
                m_sbBuf[m_sbLen++] = c;
            break;
        case SbIac:
            if (c == SE) {
                m_state = Data;
                OnSubnegotiation();
            } else if (c == IAC && !m_sbBroken) {
                // An escaped 0xFF inside the parameters (RFC 855).
                if (m_sbLen < SUBNEG_MAX) m_sbBuf[m_sbLen++] = IAC;
                m_state = SbData;
            } else {
                // Any other command inside a sub-negotiation: drop bytes until IAC SE.
                m_sbBroken = true;
            }
            break;
        }
        if (passCommand) out.push_back(c);
    }
}

void TelnetProtocol::FilterOutbound(const uint8_t *in, size_t len, std::vector<uint8_t> &out)
{
    std::lock_guard<std::mutex> g(m_outLock);
    FilterOutboundLocked(in, len, out);
}

void TelnetProtocol::FilterOutboundLocked(const uint8_t *in, size_t len, std::vector<uint8_t> &out)
{
    if (m_failed) return;
    if (TlsPending()) {
        // Nothing typed goes out in clear while TLS is required and not yet running.
        m_heldOutbound.insert(m_heldOutbound.end(), in, in + len);
        if (std::chrono::steady_clock::now() - m_connectedAt >= std::chrono::milliseconds(settings.startTlsWaitMs)) {
            m_heldOutbound.clear();
            if (!m_failed.exchange(true))
                m_hooks.Fail("The host did not start TLS; the session was not started without encryption.");
        }
        return;
    }
    size_t i = 0;
    if (m_splitIac && len > 0) {
        m_splitIac = false;
        out.push_back(IAC);
        if (in[0] != EOR) out.push_back(IAC);
    }
    for (; i < len; ++i) {
        // A run of bytes that neither CR nor IAC changes goes over in one copy.
        const size_t plain = OutboundPlainEnd(in, i, len);
        if (plain > i) {
            out.insert(out.end(), in + i, in + plain);
            i = plain;
            if (i == len) break;
        }
        const uint8_t c = in[i];
        if (c == '\r') {
            out.push_back(c);
            if (!m_binaryOut) out.push_back(m_crPad);
        } else {  // IAC
            if (!m_eorMode) {
                out.push_back(IAC);
                out.push_back(IAC);
            } else if (i + 1 == len) {
                m_splitIac = true;   // decided by the first byte of the next block
            } else if (in[i + 1] == EOR) {
                out.push_back(IAC);   // the client's own IAC EOR record mark passes through
            } else {
                out.push_back(IAC);
                out.push_back(IAC);
            }
        }
    }
}

}  // namespace zelcom
