/*
 * Talks to a modem in AT commands and turns its replies into Result values. Command writes one
 * line and WaitResult reads lines through ReadLine until one matches the result table; m_pending
 * holds the bytes between reads. A session runs Initialise, then Dial or Answer, then
 * TakeEarlyData; while data flows, CallEndedIn looks for the end of the call, and Hangup returns
 * to command mode. The buffers have no lock, so the owner must keep threads apart.
 */
#include "zelcom/modemat.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zelcom {

namespace {

using Clock = std::chrono::steady_clock;

struct ResultRow {
    const char *text;   // start of the modem's result line
    HayesModem::Result result;
};

// Verbose result codes (V1). CONNECT carries a rate or protocol after it.
constexpr ResultRow kResults[] = {
    {"OK", HayesModem::Ok},           {"CONNECT", HayesModem::Connected},
    {"BUSY", HayesModem::Busy},       {"NO CARRIER", HayesModem::NoCarrier},
    {"NO DIALTONE", HayesModem::NoDialtone}, {"NO DIAL TONE", HayesModem::NoDialtone},
    {"NO ANSWER", HayesModem::NoAnswer}, {"ERROR", HayesModem::Error},
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Negative once the deadline has passed; less than a full millisecond gives 0, which callers also
// take as expired.
int MsLeft(Clock::time_point end)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

}  // namespace

std::vector<ModemEntry> ModemDirectory() { return plat::ModemDirectory(); }

bool FindModem(const std::string &name, ModemEntry &entry)
{
    if (name.empty()) return false;
    for (const auto &e : ModemDirectory())
        if (e.name == name) {
            entry = e;
            return true;
        }
    return false;
}

bool DecodeModemConfig(const std::string &hex, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            bytes.clear();
            return false;
        }
        // The first digit is the high half: "4f" gives 4 << 4 | 15, or 0x4F. An empty string
        // succeeds with no bytes.
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool IsDialableNumber(const std::string &number)
{
    if (number.empty()) return false;
    // strchr also finds the terminator of its list, so a zero byte inside the number needs its own
    // test.
    for (char c : number)
        if (!std::strchr("0123456789*#,;WwPpTt@!$+ -()", c) || c == 0) return false;
    return true;
}

const char *HayesModem::ResultText(Result r)
{
    switch (r) {
    case Ok: return "OK";
    case Connected: return "CONNECT";
    case Busy: return "BUSY";
    case NoCarrier: return "NO CARRIER";
    case NoDialtone: return "NO DIALTONE";
    case NoAnswer: return "NO ANSWER";
    case Error: return "ERROR";
    case Timeout: return "no answer from the modem";
    case Cancelled: return "cancelled";
    case PortFailed: return "the modem's port failed";
    }
    return "?";
}

HayesModem::Result HayesModem::ReadLine(std::string &line, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A line ends at CR or LF; empty lines (the CR LF framing of V1 results) are skipped.
        size_t i = m_pending.find_first_of("\r\n");
        while (i == 0) {
            m_pending.erase(0, 1);
            i = m_pending.find_first_of("\r\n");
        }
        if (i != std::string::npos) {
            line = m_pending.substr(0, i);
            // Only the CR of a CR LF pair goes here; the LF left behind looks like an empty line
            // to the next call.
            m_pending.erase(0, i + 1);
            return Ok;
        }
        if (m_pending.size() > 4096) m_pending.clear();   // a modem does not send lines this long
        if (m_opt.cancelled && m_opt.cancelled()) return Cancelled;
        const int left = MsLeft(end);
        if (left <= 0) return Timeout;
        char buf[256];
        // Waits at most 200 ms at a time so that cancelled is polled often; a read of no bytes
        // just goes round again.
        const ssize_t n = m_port.Read(buf, sizeof buf, std::min(left, 200));
        if (n < 0) return PortFailed;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

HayesModem::Result HayesModem::WaitResult(int timeoutMs, bool forRing)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_opt.cancelled && m_opt.cancelled()) return Cancelled;
        // A negative timeout means no deadline: only a result, a cancel or a port failure then
        // ends the loop.
        const int left = timeoutMs < 0 ? 200 : MsLeft(end);
        if (left <= 0) return Timeout;
        std::string line;
        const Result got = ReadLine(line, left);
        if (got == Timeout) continue;   // the overall deadline is checked above
        if (got != Ok) return got;
        Trace("modem: " + line);
        if (forRing && line.rfind("RING", 0) == 0) return Ok;
        for (const auto &row : kResults) {
            // Matches the start of the line, so "CONNECT 33600" counts as CONNECT. No entry is the
            // start of another, so their order is free.
            if (line.rfind(row.text, 0) == 0) {
                if (row.result == Connected) {
                    m_connectText = line;
                    // What is left in the buffer already belongs to the caller's data and must not
                    // be searched for result lines.
                    m_early.assign(m_pending.begin(), m_pending.end());
                    m_pending.clear();
                }
                return row.result;
            }
        }
        // Anything else (the echo of our command, RING while dialling, informational text).
    }
}

HayesModem::Result HayesModem::Command(const std::string &cmd, int timeoutMs)
{
    Trace("modem << " + cmd);
    const std::string line = cmd + "\r";
    if (m_port.Write(line.data(), line.size()) < 0) return PortFailed;
    return WaitResult(timeoutMs, false);
}

HayesModem::Result HayesModem::Initialise(const std::string &extra)
{
    m_pending.clear();
    // ATZ goes first because a reset would undo settings sent before it; kResults knows only the
    // word replies that V1 selects.
    Result r = Command("ATZ", m_opt.commandTimeoutMs);
    if (r != Ok) return r;
    r = Command("ATE0V1Q0", m_opt.commandTimeoutMs);
    if (r != Ok) return r;
    if (!extra.empty()) r = Command(extra, m_opt.commandTimeoutMs);
    return r;
}

HayesModem::Result HayesModem::Dial(const std::string &number)
{
    if (!IsDialableNumber(number)) return Error;
    return Command("ATD" + number, m_opt.dialTimeoutMs);
}

HayesModem::Result HayesModem::Answer()
{
    const Result ring = WaitResult(-1, true);
    if (ring != Ok) return ring;
    return Command("ATA", m_opt.dialTimeoutMs);
}

void HayesModem::Hangup()
{
    if (!m_port.IsOpen()) return;
    // Escape to command mode: guard time, "+++", guard time; then hang up.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_opt.guardMs));
    m_port.Write("+++", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_opt.guardMs));
    m_pending.clear();
    Command("ATH0", m_opt.commandTimeoutMs);
    // Done whatever ATH0 answered, since a modem that missed the escape can still drop the call on
    // DTR.
    m_port.SetDtr(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_port.SetDtr(true);
}

std::vector<uint8_t> HayesModem::TakeEarlyData()
{
    std::vector<uint8_t> out;
    out.swap(m_early);
    return out;
}

bool HayesModem::CallEndedIn(const uint8_t *data, size_t len)
{
    // Keeping a tail finds the text when two reads split it, as in "NO CAR" and "RIER". It is 14
    // characters long, so of the 64 kept at most 50 may follow it.
    m_dataTail.append(reinterpret_cast<const char *>(data), len);
    if (m_dataTail.size() > 64) m_dataTail.erase(0, m_dataTail.size() - 64);
    return m_dataTail.find("\r\nNO CARRIER\r\n") != std::string::npos;
}

}  // namespace zelcom
