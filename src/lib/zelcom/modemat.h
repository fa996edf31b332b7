// A Hayes AT-command modem on a serial port: the part of a telephony service that a data call
// needs (find the modem by name, set it up, dial or answer, follow the result codes, hang up).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial/serialport.h"

namespace zelcom {

// The configured modems (ZEL_MODEMS), kept by the serial-port layer beside the port mapping.
using plat::ModemEntry;
std::vector<ModemEntry> ModemDirectory();
// Exact, case-sensitive match of the name; false when no modem has that name.
bool FindModem(const std::string &name, ModemEntry &entry);

// Pairs of hexadecimal digits (either case) to bytes; false for an odd length or a non-digit.
bool DecodeModemConfig(const std::string &hex, std::vector<uint8_t> &bytes);
// Phone numbers may hold only dial characters: digits, * # , ; W w P p T t @ ! $ + and spaces,
// dashes and brackets for readability. Anything else (a CR above all) could run a command.
bool IsDialableNumber(const std::string &number);

class HayesModem {
public:
    enum Result { Ok, Connected, Busy, NoCarrier, NoDialtone, NoAnswer, Error, Timeout, Cancelled, PortFailed };
    static const char *ResultText(Result r);

    struct Options {
        int commandTimeoutMs = 5000;
        int dialTimeoutMs = 90000;
        int guardMs = 1100;   // silence around "+++"
        std::function<bool()> cancelled;                       // polled while waiting
        std::function<void(const std::string &)> trace;
    };

    HayesModem(plat::SerialPort &port, Options options) : m_port(port), m_opt(std::move(options)) {}

    // Resets the modem and sets verbose result codes without echo; `extra` (an AT command,
    // may be empty) follows.
    Result Initialise(const std::string &extra);
    Result Dial(const std::string &number);
    // Waits for RING without a limit of its own (only `cancelled` ends it), then answers.
    Result Answer();
    // Returns to command mode and hangs up; also drops DTR where the port has one.
    void Hangup();

    // Text of the CONNECT line ("CONNECT 33600").
    const std::string &ConnectText() const { return m_connectText; }
    // Bytes that arrived after CONNECT in the same read: the start of the data stream.
    std::vector<uint8_t> TakeEarlyData();
    // Watches data bytes for a result code that ends the call ("NO CARRIER" on a line of its
    // own after the call was up). True when the call has ended.
    bool CallEndedIn(const uint8_t *data, size_t len);

private:
    Result Command(const std::string &cmd, int timeoutMs);
    Result WaitResult(int timeoutMs, bool forRing);
    Result ReadLine(std::string &line, int timeoutMs);
    void Trace(const std::string &s)
    {
        if (m_opt.trace) m_opt.trace(s);
    }

    plat::SerialPort &m_port;
    Options m_opt;
    std::string m_pending;    // bytes read but not yet split into lines
    std::string m_connectText;
    std::string m_dataTail;   // end of the data stream, for CallEndedIn
    std::vector<uint8_t> m_early;
};

}  // namespace zelcom
