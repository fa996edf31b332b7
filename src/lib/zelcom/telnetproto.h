// Telnet option negotiation (RFC 854/855) as an explicit state machine, independent of sockets.
//
// The inbound filter strips commands and sub-negotiations from host bytes and answers them
// through TelnetHooks; the outbound filter escapes the client's bytes (IAC doubling, CR NUL,
// end-of-record marks). Both keep their state across blocks, so an IAC, a CR NUL pair or a
// sub-negotiation split between two reads is handled as if it had arrived in one.
#pragma once

#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelcom {

namespace telnet {
constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA;
constexpr uint8_t SE = 0xF0, EOR = 0xEF, IP = 0xF4, BRK = 0xF3, NOP = 0xF1;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_EOR = 25;
constexpr uint8_t OPT_NAWS = 31, OPT_NEW_ENVIRON = 39, OPT_TN3270E = 40, OPT_START_TLS = 46;
constexpr int OPTION_COUNT = 47;     // options 0..46 have answered-tables
constexpr size_t SUBNEG_MAX = 130;   // longer sub-negotiations are cut to this length
const char *OptionName(unsigned option);
}  // namespace telnet

// What the protocol needs from its connection. All calls happen on the thread that runs the
// filter that caused them (negotiation replies from the inbound filter: the read thread).
class TelnetHooks {
public:
    virtual ~TelnetHooks() = default;
    // Bytes of a negotiation reply, to go out to the host as they are.
    virtual void SendRaw(const uint8_t *data, size_t len) = 0;
    // The host agreed to binary transmission (WILL BINARY).
    virtual void NotifyBinaryMode() = 0;
    // Run the TLS handshake now (after START-TLS FOLLOWS). False when it failed.
    virtual bool StartTls() = 0;
    // One negotiation trace line (without line end); mask 1 received, 2 sent.
    virtual void TraceLine(unsigned mask, const std::string &line) = 0;
    // The session cannot go on safely (for instance TLS was required and never started).
    virtual void Fail(const std::string &reason) = 0;
};

struct TelnetSettings {
    std::string terminalType = "ansi";
    std::string deviceName = "NONE";   // kept upper case, at most 10 characters when set by a client
    bool passThrough = false;
    int tlsMode = 0;                   // 0 none, non-zero START-TLS accepted and required, 3 TLS at once
    bool mode3270 = false;
    bool mode5250 = false;
    // The TN3270E functions the client handles (bit n = function code n): a host that asks
    // for more is answered with this subset. BIND-IMAGE, RESPONSES and SYSREQ by default.
    int tn3270eFunctions = (1 << 0) | (1 << 2) | (1 << 4);
    // How long a host may take to start TLS after the connect when TLS is required; client
    // input after that ends the session instead of waiting for ever.
    int startTlsWaitMs = 15000;
};

// Threads: FilterInbound runs on the read thread, FilterOutbound on the write thread, and
// ChangeWindowSize on a client's thread; negotiation state and outbound state each have a lock.
class TelnetProtocol {
public:
    explicit TelnetProtocol(TelnetHooks &hooks) : m_hooks(hooks) {}

    TelnetSettings settings;

    // Host bytes in, data for the client appended to `out`.
    void FilterInbound(const uint8_t *in, size_t len, std::vector<uint8_t> &out);
    // FilterInbound for a reader that can pass its own buffer on: true when the bytes are data
    // for the client as they stand (`out` untouched), else false with the data in `out`.
    bool FilterInboundOrPass(const uint8_t *in, size_t len, std::vector<uint8_t> &out);
    // Whether FilterInbound would take these bytes as data alone: no command among them or
    // begun before them, no TLS awaited, the session not failed. Filtering such bytes calls
    // no hook (no reply, no notice, no trace line), so any thread may do it.
    bool PlainData(const uint8_t *in, size_t len);
    // Client bytes in, bytes for the host appended to `out`. While TLS is required but not yet
    // running, client bytes are held back and released by TlsStarted().
    void FilterOutbound(const uint8_t *in, size_t len, std::vector<uint8_t> &out);

    // Offers at connect: binary both ways, or echo and suppress-go-ahead.
    void SetBinaryMode(bool binary);
    // Stores the size; sends it only once the host has agreed to NAWS (it asks with DO NAWS,
    // and gets the stored size then).
    void ChangeWindowSize(int width, int height);
    // Called by the connection once TLS runs (START-TLS or implicit): releases held bytes.
    void TlsStarted();
    // Called when the TCP connect succeeded: starts the wait for START-TLS.
    void Connected() { m_connectedAt = std::chrono::steady_clock::now(); }

    void SetDeviceNameFromClient(const std::string &name);
    void SetEorMode(bool on) { m_eorMode = on; }
    bool EorMode() const { return m_eorMode; }
    // Binary transmission in either direction (what the client is told). The filters use each
    // direction's own state (RFC 856 negotiates them separately): host CR NUL is kept only when
    // the host sends binary, and CR is padded only while we do not.
    bool Binary() const { return m_binaryIn || m_binaryOut; }
    bool BinaryFromHost() const { return m_binaryIn; }
    bool BinaryToHost() const { return m_binaryOut; }
    void SetBinaryFlag(bool on) { m_binaryIn = m_binaryOut = on; }
    bool HostAgreedNaws() const { return m_doAnswered[telnet::OPT_NAWS]; }
    bool TlsRunning() const { return m_tlsRunning.load(); }
    // TN3270E in effect (the host answered DEVICE-TYPE IS) and the functions both sides agreed.
    bool Tn3270eActive() const { return m_tn3270e.load(); }
    int Tn3270eFunctions() const { return m_functions.load(); }
    // The device name the host assigned in DEVICE-TYPE IS ... CONNECT; empty until then.
    std::string AssignedDevice() const;
    bool Failed() const { return m_failed.load(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    enum State { Data, AfterIac, GotWill, GotWont, GotDo, GotDont, SbOption, SbData, SbIac, AfterCr };
    bool TlsPending() const { return settings.tlsMode != 0 && !m_tlsRunning; }
    void FilterInboundLocked(const uint8_t *in, size_t len, std::vector<uint8_t> &out);
    // The end of the text that goes over in one piece from `i` on, in the data state.
    static size_t TextRunEnd(const uint8_t *in, size_t i, size_t len);
    void SendCommand(uint8_t verb, uint8_t option);
    void SendSub(const char *verbWord, const std::vector<uint8_t> &body, bool traced);
    void TraceRecv(const char *verb, unsigned option);
    void OnWill(uint8_t option);
    void OnWont(uint8_t option);
    void OnDo(uint8_t option);
    void OnDont(uint8_t option);
    void OnSubnegotiation();
    void OnTn3270e();
    void OnFunctions(bool request, const uint8_t *list, size_t n);
    // The device name that goes to the host in 3270 mode: only one the client set, not empty.
    std::string DeviceFor3270() const;
    void SendWindowSize();
    void RequireTlsFailed(const char *why);
    void FilterOutboundLocked(const uint8_t *in, size_t len, std::vector<uint8_t> &out);

    TelnetHooks &m_hooks;
    State m_state = Data;
    uint8_t m_sbOption = 0;
    uint8_t m_sbBuf[telnet::SUBNEG_MAX] = {};
    size_t m_sbLen = 0;
    bool m_sbBroken = false;   // a stray command came inside the sub-negotiation
    bool m_willAnswered[telnet::OPTION_COUNT] = {};
    bool m_doAnswered[telnet::OPTION_COUNT] = {};
    std::atomic<bool> m_binaryIn{false};    // the host sends binary (its WILL accepted / our DO)
    std::atomic<bool> m_binaryOut{false};   // we send binary (its DO accepted / our WILL)
    bool m_eorMode = false;
    bool m_splitIac = false;
    std::atomic<bool> m_tlsRunning{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_tn3270e{false};
    std::atomic<int> m_functions{0};
    bool m_deviceFromClient = false;   // a device name the client set (the default is never sent)
    mutable std::mutex m_assignedLock;
    std::string m_assigned;
    std::mutex m_negLock;   // negotiation tables, parser state, window size
    std::mutex m_outLock;   // outbound escaping state and held bytes
    uint8_t m_crPad = 0;
    int m_width = 80;
    int m_height = 24;
    std::vector<uint8_t> m_heldOutbound;   // client bytes waiting for TLS
    std::chrono::steady_clock::time_point m_connectedAt = std::chrono::steady_clock::now();
};

}  // namespace zelcom
