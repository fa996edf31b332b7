// A serial port on termios: the port-number-to-device mapping, exclusive open, line settings,
// break and the modem-status lines. Used by the serial and modem connections.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Device path of port number `port` (0 is the first port). The setting ZEL_SERIAL_DEVICE (an
// environment variable) holds a pattern in which "%d" stands for the port number, for example
// "/dev/ttyUSB%d" or a folder of pty links "/tmp/ports/com%d"; the default is "/dev/ttyS%d".
std::string SerialDevicePath(int port);

// Whether port number `port` names a serial device that exists, found without opening it
// (opening a tty can raise DTR, or block on carrier): the mapped path must lead to a character
// device (a link to a vanished pty does not), and a kernel tty with a sysfs entry must report a
// UART ("type" other than 0), since the kernel lists ttyS slots for ports that are not fitted.
bool SerialPortPresent(int port);

// A modem the user configured: the setting ZEL_MODEMS (an environment variable) lists entries
// "name=device[@baud]" separated by ';', for example "Office Modem=/dev/ttyUSB0@57600". Entries
// keep their order; one without a name or a device is skipped.
struct ModemEntry {
    std::string name;
    std::string device;
    int baud = 0;   // 0: keep the connection's own rate
};
std::vector<ModemEntry> ModemDirectory();

struct SerialSettings {
    int baud = 9600;
    int dataBits = 8;      // 5 to 8
    int stopBits = 0;      // 0 one, 1 one and a half (sent as two), 2 two
    int parity = 0;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool rtsCtsFlow = false;
    bool dtrDsrFlow = false;   // no termios equivalent: DTR is raised, DSR is not watched
    bool xonXoff = false;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
};

// Modem-status bits returned by SerialPort::ModemLines.
constexpr int SERIAL_CD = 0x1, SERIAL_CTS = 0x2, SERIAL_DSR = 0x4, SERIAL_RI = 0x8;

class SerialPort {
public:
    enum OpenResult { OpenOk = 0, OpenInUse, OpenNoDevice, OpenOther };
    static constexpr int kBaudError = -12;   // the settings named a rate the port cannot use

    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens the device for reading and writing, unshared: a port that another process (or
    // another SerialPort) holds is refused with OpenInUse. `errnoOut` receives the system error.
    OpenResult Open(const std::string &path, int *errnoOut = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // 0 when the port took the settings; kBaudError for a rate it cannot use; else -errno.
    int Apply(const SerialSettings &s);

    // Waits up to timeoutMs for bytes. > 0 bytes read; 0 nothing yet; -1 the line hung up or
    // the port failed (errno tells which).
    ssize_t Read(void *buf, size_t len, int timeoutMs);
    // A write whose port takes no byte for this long (the far end sent XOFF and never XON, or
    // holds CTS down) gives up: the writer must not hang on a stalled line.
    static constexpr int kWriteStallMs = 30000;
    // Writes all bytes, waiting for the port as needed. The count written, or -1 with errno set;
    // ETIMEDOUT when the port took no byte for stallMs (bytes before the stall did go out).
    ssize_t Write(const void *buf, size_t len, int stallMs = kWriteStallMs);
    bool Drain();
    bool SendBreak(int ms);
    void FlushInput();
    void FlushOutput();
    // SERIAL_* bits; -1 when the port cannot report its lines (a pty, for instance).
    int ModemLines() const;
    bool SetDtr(bool on);
    bool SetRts(bool on);

private:
    int m_fd = -1;
};

}  // namespace plat
