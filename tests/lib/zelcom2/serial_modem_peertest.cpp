// Serial ports on ptys (the test holds the master, so it sees what the port layer set) and
// the AT modem layer against a fake modem on a socat pty pair.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "peers.h"
#include "platform/serial/serialport.h"
#include "zelcom/modemat.h"

using namespace peertest;
using plat::SerialPort;
using plat::SerialSettings;

namespace {

// A pty whose master the test keeps; the slave is reached through a link in a temp folder.
struct OwnPty {
    int master = -1;
    // Kept because tests open the port by this path and the destructor removes it.
    std::string link;
    explicit OwnPty(const std::string &linkPath) : link(linkPath)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        // Fatal gtest assertions cannot be used in a constructor, so a failed link is recorded as
        // a plain failure and the test goes on to fail at Open.
        if (::symlink(::ptsname(master), link.c_str()) != 0) ADD_FAILURE() << "symlink";
    }
    ~OwnPty()
    {
        // A test that simulates a hang-up closes the master early and sets it to -1, which skips
        // this close.
        if (master >= 0) ::close(master);
        ::unlink(link.c_str());
    }
    std::string ReadAll(size_t want, int ms = 30000)
    {
        return ReadFd(master, want, ms);
    }
};

// Collects at least `want` bytes unless the time runs out or the port fails. The last chunk is
// appended whole, so the result can be up to 255 bytes longer than asked for.
std::string ReadPort(SerialPort &port, size_t want, int ms = 30000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        char buf[256];
        // Waits in slices of 50 ms, so the deadline is checked often; 0 means nothing has come
        // yet.
        const ssize_t n = port.Read(buf, sizeof buf, 50);
        // Must come before the append: a negative count cast to size_t would become a huge length.
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// What the port delivers up to `text`, or all that came within the bound.
std::string ReadPortUntil(SerialPort &port, const std::string &text, int ms = kPeerStartMs)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Searches all that has come so far, not just the last chunk, so a text split over two reads
    // is still found.
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        char buf[256];
        const ssize_t n = port.Read(buf, sizeof buf, 50);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST(SerialPortPty, PortNumberMapsToDeviceBySetting)
{
    ::unsetenv("ZEL_SERIAL_DEVICE");
    // Without the variable, port 0 is the first standard serial device.
    EXPECT_EQ(plat::SerialDevicePath(0), "/dev/ttyS0");
    ::setenv("ZEL_SERIAL_DEVICE", "/dev/ttyUSB%d", 1);
    EXPECT_EQ(plat::SerialDevicePath(2), "/dev/ttyUSB2");
    ::setenv("ZEL_SERIAL_DEVICE", "/tmp/ports/com%d%%", 1);
    // Only "%d" is replaced. "%%" stays as two characters, so the setting is not treated as a
    // printf format.
    EXPECT_EQ(plat::SerialDevicePath(7), "/tmp/ports/com7%%");
    ::unsetenv("ZEL_SERIAL_DEVICE");
}

TEST(SerialPortPty, SettingsReachTheLineAndBytesFlowBothWays)
{
    TempDir dir;
    OwnPty pty(dir / "com0");
    SerialPort port;
    ASSERT_EQ(port.Open(pty.link), SerialPort::OpenOk);
    SerialSettings s;
    s.baud = 19200;
    s.rtsCtsFlow = true;
    s.xonXoff = true;
    s.xonChar = 0x11;
    ASSERT_EQ(port.Apply(s), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master, &t), 0);   // the master shows the slave's settings
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_lflag & ICANON) << "the line is raw";
    EXPECT_FALSE(t.c_lflag & ECHO);

    std::string block(3000, '\0');
    // 7 and 256 have no common factor, so the block runs through every byte value, control
    // characters included: it starts 1, 8, 15, and index 37 wraps from 260 to 4.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
    // A CR LF pair near the start shows whether the line rewrites newlines on output.
    block[5] = '\r';
    block[6] = '\n';
    // Nothing reads the master until this returns, so the block has to fit into the pty's buffer;
    // a much larger one could block or be written short.
    ASSERT_EQ(port.Write(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    EXPECT_EQ(pty.ReadAll(block.size()), block);
    ASSERT_EQ(::write(pty.master, "from-host\r\n", 11), 11);
    // The CR must survive on input as well; a line in its usual terminal mode would turn it into a
    // newline.
    EXPECT_EQ(ReadPort(port, 11), "from-host\r\n");
}

TEST(SerialPortPty, SecondOpenOfAHeldPortIsRefused)
{
    TempDir dir;
    OwnPty pty(dir / "com0");
    SerialPort first, second;
    ASSERT_EQ(first.Open(pty.link), SerialPort::OpenOk);
    EXPECT_EQ(second.Open(pty.link), SerialPort::OpenInUse);
    // Closing gives up the hold, and the object that was refused can then open the port itself.
    first.Close();
    EXPECT_EQ(second.Open(pty.link), SerialPort::OpenOk);
    EXPECT_EQ(SerialPort().Open(dir / "missing"), SerialPort::OpenNoDevice);
}

TEST(SerialPortPty, RefusedSettingsAndHangUpAreReported)
{
    TempDir dir;
    OwnPty pty(dir / "com0");
    SerialPort port;
    ASSERT_EQ(port.Open(pty.link), SerialPort::OpenOk);
    SerialSettings odd;
    odd.baud = 12345;
    EXPECT_EQ(port.Apply(odd), SerialPort::kBaudError);
    // A device that is not a serial line takes no settings at all.
    std::ofstream(dir / "plain") << "x";
    SerialPort file;
    // Opening a plain file succeeds, so the refusal has to come from Apply. Its code is negative
    // but not kBaudError, which lets a caller tell a wrong rate from a device that is no serial
    // line.
    ASSERT_EQ(file.Open(dir / "plain"), SerialPort::OpenOk);
    EXPECT_LT(file.Apply(SerialSettings{}), 0);
    EXPECT_NE(file.Apply(SerialSettings{}), SerialPort::kBaudError);
    // The far end goes away: reads fail instead of reporting "nothing yet" for ever.
    ::close(pty.master);
    // Tells the OwnPty destructor that the master is already closed.
    pty.master = -1;
    char buf[16];
    EXPECT_EQ(port.Read(buf, sizeof buf, 1000), -1);
}

namespace {

// The port is declared last and so closes first, then the modem and socat stop, and the folder
// goes last.
class FakeModem : public ::testing::Test {
protected:
    void StartModem(bool answer)
    {
        // The pty link has to exist before the port can open it, so the peers are started first.
        ASSERT_EQ(StartFakeModem(pair, modem, dir, answer), "");
        ASSERT_EQ(port.Open(dir / "modemA"), SerialPort::OpenOk);
        ASSERT_EQ(port.Apply(SerialSettings{}), 0);
    }
    // The fake modem answers at once; the bounds only cover a loaded machine.
    zelcom::HayesModem::Options Opts()
    {
        zelcom::HayesModem::Options o;
        o.guardMs = 400;
        o.commandTimeoutMs = 30000;
        o.dialTimeoutMs = 30000;
        return o;
    }
    TempDir dir;
    Peer pair, modem;
    SerialPort port;
};

}  // namespace

TEST_F(FakeModem, DialConnectsCarriesDataAndHangsUp)
{
    StartModem(false);
    zelcom::HayesModem m(port, Opts());
    ASSERT_EQ(m.Initialise("ATS0=0"), zelcom::HayesModem::Ok);
    ASSERT_EQ(m.Dial("555-1234"), zelcom::HayesModem::Connected);
    EXPECT_EQ(m.ConnectText(), "CONNECT 33600");
    // Once connected, the modem layer leaves the port to its caller, which writes and reads call
    // data on it directly.
    ASSERT_EQ(port.Write("hello", 5), 5);
    const std::string got = ReadPortUntil(port, "echo:hello");
    EXPECT_NE(got.find("echo:hello"), std::string::npos) << got;
    m.Hangup();
    const std::string log = ReadFile(dir / "modem.log");
    EXPECT_NE(log.find("CMD ATS0=0"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD ATD555-1234"), std::string::npos) << log;
    // In a call, a bare ATH0 would travel to the remote as data, so the escape back to command
    // mode must be logged first.
    EXPECT_NE(log.find("ESCAPE\nCMD ATH0"), std::string::npos) << log;
}

TEST_F(FakeModem, BusyNoCarrierAndBadNumbersFail)
{
    StartModem(false);
    zelcom::HayesModem m(port, Opts());
    ASSERT_EQ(m.Initialise(""), zelcom::HayesModem::Ok);
    EXPECT_EQ(m.Dial("0000"), zelcom::HayesModem::Busy);
    // The same object dials again after a busy result, so a failed call has to leave the modem
    // ready for the next command.
    EXPECT_EQ(m.Dial("1111"), zelcom::HayesModem::NoCarrier);
    // A number that would smuggle a second command in is never sent.
    EXPECT_EQ(m.Dial("123\rATH"), zelcom::HayesModem::Error);
    // A CR ends an AT command, so the number would have become ATD123 followed by ATH. Nothing in
    // this test hangs up, so an ATH in the log could only come from that number.
    EXPECT_EQ(ReadFile(dir / "modem.log").find("ATH"), std::string::npos);
}

TEST_F(FakeModem, AnswerModeWaitsForRingAndNoticesRemoteHangUp)
{
    StartModem(true);
    zelcom::HayesModem m(port, Opts());
    ASSERT_EQ(m.Initialise(""), zelcom::HayesModem::Ok);
    ASSERT_EQ(m.Answer(), zelcom::HayesModem::Connected);
    // The fake modem reports another speed for answered calls than for dialled ones, so this text
    // cannot stem from a dialled connection.
    EXPECT_EQ(m.ConnectText(), "CONNECT 9600");
    ASSERT_EQ(port.Write("BYE\r", 4), 4);
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
    while (!ended && std::chrono::steady_clock::now() < end) {
        char buf[64];
        const ssize_t n = port.Read(buf, sizeof buf, 50);
        // The end of a call shows up inside the data, so each chunk read here is handed to the
        // modem layer to inspect. Empty reads just go round again until the deadline.
        if (n > 0) ended = m.CallEndedIn(reinterpret_cast<uint8_t *>(buf), static_cast<size_t>(n));
    }
    EXPECT_TRUE(ended);
    const std::string log = ReadFile(dir / "modem.log");
    EXPECT_NE(log.find("CMD ATA"), std::string::npos) << log;
}

TEST(ModemDirectory, NamesMatchExactlyAndConfigDecodes)
{
    ::setenv("ZEL_MODEMS", "Office Modem=/dev/ttyUSB0@57600;Lab=/tmp/lab", 1);
    zelcom::ModemEntry e;
    // Entries are separated by ";" and each is name=device with an optional @baud, so this one
    // gives /dev/ttyUSB0 at 57600.
    ASSERT_TRUE(zelcom::FindModem("Office Modem", e));
    EXPECT_EQ(e.device, "/dev/ttyUSB0");
    EXPECT_EQ(e.baud, 57600);
    // The match is case-sensitive, and the empty name below matches no entry.
    EXPECT_FALSE(zelcom::FindModem("office modem", e));
    EXPECT_FALSE(zelcom::FindModem("", e));
    EXPECT_FALSE(zelcom::FindModem("Nothing", e));
    ::unsetenv("ZEL_MODEMS");
    std::vector<uint8_t> b;
    ASSERT_TRUE(zelcom::DecodeModemConfig("0A1b", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0x0A, 0x1B}));
    // Three digits leave half a byte over, which refuses the whole text, as does a character that
    // is not a hex digit.
    EXPECT_FALSE(zelcom::DecodeModemConfig("0A1", b));
    EXPECT_FALSE(zelcom::DecodeModemConfig("zz", b));
}
