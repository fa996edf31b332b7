/*
 * Maps port numbers and configured modem names to device paths and drives a tty through termios,
 * ioctl and poll. A SerialPort owns one descriptor: Open takes it with a lock, Apply sets the
 * line, Read and Write move bytes, and Close gives it up. The descriptor is non-blocking, so Read
 * and Write do their waiting in poll, where it can be bounded. Apply needs an open port and raises
 * DTR and, without hardware flow control, RTS as its last step.
 */
#include "platform/serial/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace plat {

namespace {

// termios takes the rate as a speed_t code, which need not equal the number of bits per second, so
// each rate is paired with its constant.
struct BaudRow {
    int rate;
    speed_t code;
};

constexpr BaudRow kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// Only rates in the table are accepted, with no rounding to a near one. 0 is not among them, so a
// ModemEntry with baud 0 needs a real rate before Apply.
bool BaudCode(int rate, speed_t &code)
{
    for (const auto &row : kBaudRates)
        if (row.rate == rate) {
            code = row.code;
            return true;
        }
    return false;
}

}  // namespace

std::string SerialDevicePath(int port)
{
    const char *pattern = std::getenv("ZEL_SERIAL_DEVICE");
    // A variable that is set but empty counts as unset.
    if (!pattern || !*pattern) pattern = "/dev/ttyS%d";
    // Only the first "%d" is replaced; any other '%' is copied as it stands.
    std::string out;
    bool done = false;
    for (const char *p = pattern; *p; ++p) {
        if (!done && p[0] == '%' && p[1] == 'd') {
            out += std::to_string(port);
            // Steps over the 'd'; the loop's own increment steps over the '%'.
            ++p;
            done = true;
        } else {
            out += *p;
        }
    }
    return out;
}

bool SerialPortPresent(int port)
{
    const std::string path = SerialDevicePath(port);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    char resolved[4096];
    // Follows links so that the sysfs lookup uses the kernel's name for the device, not an alias.
    if (!::realpath(path.c_str(), resolved)) return false;
    const std::string real = resolved;
    // A device outside /dev has no name to look up in sysfs, so being a character device is
    // enough.
    if (real.rfind("/dev/", 0) != 0) return true;
    // Dropping the five characters of "/dev/" turns "/dev/ttyS0" into "/sys/class/tty/ttyS0/type".
    std::ifstream type("/sys/class/tty/" + real.substr(5) + "/type");
    int uart = -1;
    if (type >> uart) return uart != 0;
    return true;   // no sysfs type (a pty, a USB adapter): the device node is the port
}

std::vector<ModemEntry> ModemDirectory()
{
    std::vector<ModemEntry> list;
    const char *env = std::getenv("ZEL_MODEMS");
    if (!env) return list;
    std::string all = env;
    size_t start = 0;
    // The last item ends at all.size(), which puts start one past it and ends the loop. An empty
    // item, as after a trailing ';', has no '=' and is skipped.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        // The first '=' splits the item, so a device path may contain more of them.
        const size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0) {
            ModemEntry e;
            e.name = item.substr(0, eq);
            e.device = item.substr(eq + 1);
            const size_t at = e.device.rfind('@');
            if (at != std::string::npos) {
                // The rate has to be read before resize cuts it off. Text that is not a number
                // gives 0, the same as no rate.
                e.baud = std::atoi(e.device.c_str() + at + 1);
                e.device.resize(at);
            }
            if (!e.device.empty()) list.push_back(e);
        }
        start = end + 1;
    }
    return list;
}

SerialPort::OpenResult SerialPort::Open(const std::string &path, int *errnoOut)
{
    // A port already open is released first, even if the new open then fails.
    Close();
    auto fail = [&](int e) {
        if (errnoOut) *errnoOut = e;
        if (e == EBUSY || e == EACCES || e == EPERM || e == EWOULDBLOCK) return OpenInUse;
        if (e == ENOENT || e == ENXIO || e == ENODEV || e == EINVAL || e == EIO || e == ENOTDIR) return OpenNoDevice;
        return OpenOther;
    };
    // O_NONBLOCK keeps open from waiting for carrier, and O_NOCTTY keeps the tty from becoming the
    // process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    // An advisory lock keeps out every cooperating opener (TIOCEXCL alone does not stop root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return fail(e == EWOULDBLOCK ? EBUSY : e);
    }
    if (isatty(fd)) ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    if (errnoOut) *errnoOut = 0;
    return OpenOk;
}

void SerialPort::Close()
{
    if (m_fd < 0) return;
    // The exclusive mark belongs to the tty, not to this descriptor, and could outlast the close
    // if something else still has the tty open.
    if (isatty(m_fd)) ::ioctl(m_fd, TIOCNXCL);
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

int SerialPort::Apply(const SerialSettings &s)
{
    if (m_fd < 0) return -EBADF;
    speed_t code;
    // Checked before the port is touched, so an unknown rate leaves the old settings in place.
    if (!BaudCode(s.baud, code)) return kBaudError;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return -errno;
    cfmakeraw(&t);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    // Clears each field that is set below, since leftovers from the previous user of the port
    // would mix with the new bits.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CREAD turns the receiver on; CLOCAL ignores carrier, so a line without it still works.
    t.c_cflag |= CREAD | CLOCAL;
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is mark, without it space.
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.stopBits != 0) t.c_cflag |= CSTOPB;
    if (s.rtsCtsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    // With both at zero a read returns at once with whatever is there; the waiting is left to poll
    // in Read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return -errno;
    // tcsetattr succeeds when any part was taken: check the rate, which every port keeps.
    termios back{};
    if (::tcgetattr(m_fd, &back) != 0) return -errno;
    if (cfgetospeed(&back) != code) return kBaudError;
    // With hardware flow control the driver moves RTS itself. The results of SetRts and SetDtr are
    // ignored, so a port without these lines still gives 0.
    if (!s.rtsCtsFlow) SetRts(true);
    SetDtr(true);
    return 0;
}

ssize_t SerialPort::Read(void *buf, size_t len, int timeoutMs)
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    // A signal counts as nothing yet, so the wait may end before timeoutMs and the caller simply
    // calls again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    // len must be at least 1, because a result of 0 is taken for a hang-up below.
    const ssize_t n = ::read(m_fd, buf, len);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n == 0) errno = EPIPE;   // readable but no bytes: the other side hung up
    return -1;
}

ssize_t SerialPort::Write(const void *buf, size_t len, int stallMs)
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    auto stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
    while (done < len) {
        const ssize_t n = ::write(m_fd, p + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            // The bound applies to silence, not to the whole write. At 9600 baud with 10 bits a
            // byte, 100000 bytes take about 104 seconds, yet the 30-second default does not end it
            // while bytes keep going out.
            stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return -1;
        // The port is full (or stopped by flow control): wait for room until the stall bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallEnd - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd q{m_fd, POLLOUT, 0};
        // Waits at most a second at a time and then tries the write again, which also keeps the
        // value within an int.
        if (::poll(&q, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return -1;
    }
    return static_cast<ssize_t>(done);
}

// Blocks until all written output has been sent, with no time limit of its own.
bool SerialPort::Drain() { return m_fd >= 0 && ::tcdrain(m_fd) == 0; }

bool SerialPort::SendBreak(int ms)
{
    if (m_fd < 0) return false;
    // A driver that cannot switch break on and off gets tcsendbreak, which picks its own length
    // and ignores ms.
    if (::ioctl(m_fd, TIOCSBRK) != 0) return ::tcsendbreak(m_fd, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::ioctl(m_fd, TIOCCBRK);
    return true;
}

void SerialPort::FlushInput()
{
    if (m_fd >= 0) ::tcflush(m_fd, TCIFLUSH);
}
void SerialPort::FlushOutput()
{
    if (m_fd >= 0) ::tcflush(m_fd, TCOFLUSH);
}

// Translates the kernel's bits into SERIAL_* bits: CTS and DSR high give 0x2 | 0x4 = 6. Test for
// -1 before testing bits, since -1 has every bit set; 0 means that all four lines are low.
int SerialPort::ModemLines() const
{
    int bits = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCMGET, &bits) != 0) return -1;
    int out = 0;
    if (bits & TIOCM_CAR) out |= SERIAL_CD;
    if (bits & TIOCM_CTS) out |= SERIAL_CTS;
    if (bits & TIOCM_DSR) out |= SERIAL_DSR;
    if (bits & TIOCM_RNG) out |= SERIAL_RI;
    return out;
}

bool SerialPort::SetDtr(bool on)
{
    int bit = TIOCM_DTR;
    // TIOCMBIS and TIOCMBIC change only the given bit, so RTS keeps its state.
    return m_fd >= 0 && ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::SetRts(bool on)
{
    int bit = TIOCM_RTS;
    return m_fd >= 0 && ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

}  // namespace plat
