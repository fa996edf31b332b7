// Serial and modem connections through the server and a client pump, on ptys: the test holds
// the far end (a pty master, or a fake modem on a socat pair).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "peers.h"
#include "session.h"
#include "text_client.h"
#include "zelcom/modem.h"
#include "zelcom/serial.h"

using namespace peertest;

namespace {

// A dialled call is a handful of command round trips with the fake modem, each slow on a loaded
// machine: the waits are generous and end as soon as the text or notice arrives.
struct LineClient : conntest::TextClient {
    explicit LineClient(int type) : TextClient(type, kPeerStartMs) {}
};

// Ports COM1.. are links "com0", "com1", ... in a temp folder; the test holds each master.
class SerialLine : public ::testing::Test {
protected:
    // The "%d" stays literal in the variable and the port layer puts the port number there, so
    // PROP_SERIAL_PORT 2 opens the link "com2" in this test's folder.
    void SetUp() override { ::setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1); }
    void TearDown() override
    {
        ::unsetenv("ZEL_SERIAL_DEVICE");
        // A test that closes the master itself sets it to -1, so the same descriptor number is not
        // closed twice.
        if (master >= 0) ::close(master);
    }
    // Opens a pty master and links "com<n>" to its slave, so it must run before a client attaches
    // to port n. The fixture keeps one master: a second call would overwrite the first descriptor.
    void MakePort(int n)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(::symlink(::ptsname(master), (dir / ("com" + std::to_string(n))).c_str()), 0);
    }
    std::string ReadMaster(size_t want)
    {
        return ReadFd(master, want, 5000);
    }
    TempDir dir;
    int master = -1;
};

}  // namespace

TEST_F(SerialLine, BytesFlowBothWaysWithTheSettingsApplied)
{
    MakePort(2);
    LineClient c(OTASYNCH);
    ASSERT_EQ(c.setInt(PROP_SERIAL_PORT, 2), S_OK);
    ASSERT_EQ(c.setInt(PROP_SERIAL_BAUD, 38400), S_OK);
    ASSERT_EQ(c.setInt(PROP_SERIAL_RTS, 1), S_OK);
    // Word length 9 and 3 stop bits are refused at once, while parity 7 is accepted. The mode text
    // below still reads N,8,1, and shows port 2 as COM3 because the property counts from zero.
    EXPECT_EQ(c.setInt(PROP_SERIAL_WORDLEN, 9), E_FAIL);
    EXPECT_EQ(c.setInt(PROP_SERIAL_STOPBITS, 3), E_FAIL);
    EXPECT_EQ(c.setInt(PROP_SERIAL_PARITY, 7), S_OK);
    EXPECT_EQ(c.setInt(PROP_SERIAL_XON, 0x11), E_FAIL) << "closed: stored, not applied";
    EXPECT_EQ(static_cast<CTAsynch *>(c.impl())->ModeText(), "COM3:38400,N,8,1");
    ASSERT_EQ(c.attach(), S_OK);
    // attach only starts the connection, and the outcome follows as a notice: -2 when the line is
    // up, -1 when it failed or ended.
    EXPECT_TRUE(c.WaitNotice(-2));
    EXPECT_EQ(c.setInt(PROP_SERIAL_PORT, 5), E_FAIL) << "the port cannot change while open";
    termios t{};
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    c.Type("to-the-line\r\n");
    // 11 characters plus CR LF make 13 bytes. A line that still translated newlines on output
    // would deliver an extra CR here.
    EXPECT_EQ(ReadMaster(13), "to-the-line\r\n");
    ASSERT_EQ(::write(master, "from-the-line", 13), 13);
    EXPECT_NE(c.WaitText("from-the-line").find("from-the-line"), std::string::npos);
    LONG status = 0;
    ASSERT_EQ(c.conn->GetStatus(&status), S_OK);
    EXPECT_EQ(status, -2) << "a pty has no modem lines to report";
}

TEST_F(SerialLine, HeldPortRefusedSettingsAndLostLine)
{
    MakePort(0);
    LineClient first(OTASYNCH);
    // No port was set, so this client uses port 0, the one made above.
    ASSERT_EQ(first.attach(), S_OK);
    ASSERT_TRUE(first.WaitNotice(-2));
    // A second connection to the same port is refused with 513.
    LineClient second(OTASYNCH);
    // attach returns S_OK for the held port too; the refusal shows only in the notice and
    // lastError.
    ASSERT_EQ(second.attach(), S_OK);
    EXPECT_TRUE(second.WaitNotice(-1));
    EXPECT_EQ(second.lastError(), serialerr::kInUse);
    // A port without the device: 514.
    LineClient missing(OTASYNCH);
    missing.setInt(PROP_SERIAL_PORT, 9);
    ASSERT_EQ(missing.attach(), S_OK);
    EXPECT_TRUE(missing.WaitNotice(-1));
    EXPECT_EQ(missing.lastError(), serialerr::kNoPort);
    // The far end goes away: the client is told, and the read thread does not spin.
    ::close(master);
    // Keeps TearDown from closing the descriptor again.
    master = -1;
    EXPECT_TRUE(first.WaitNotice(-1));
}

TEST_F(SerialLine, PortThatRefusesItsSettingsFailsTheStart)
{
    MakePort(1);
    LineClient c(OTASYNCH);
    c.setInt(PROP_SERIAL_PORT, 1);
    // termios has no constant for this rate, so the start fails when the settings are applied to
    // the opened port.
    c.setInt(PROP_SERIAL_BAUD, 12345);
    ASSERT_EQ(c.attach(), S_OK);
    EXPECT_TRUE(c.WaitNotice(-1));
    EXPECT_EQ(c.lastError(), serialerr::kBadBaud);
    EXPECT_EQ(c.conn->IsActive(), E_FAIL);
}

namespace {

// Members are destroyed in reverse order, so both processes are stopped before the folder with
// their pty links and log is removed.
class ModemLine : public ::testing::Test {
protected:
    void StartModem(bool answer)
    {
        // The entry set next has the form name=device@baud. "/" binds tighter than "+", so the
        // path is joined first and "@19200" then follows it.
        ASSERT_EQ(StartFakeModem(pair, modem, dir, answer), "");
        ::setenv("ZEL_MODEMS", ("Test Modem=" + dir / "modemA" + "@19200").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ZEL_MODEMS"); }
    TempDir dir;
    Peer pair, modem;
};

}  // namespace

TEST_F(ModemLine, DialedCallCarriesDataUntilTheRemoteHangsUp)
{
    StartModem(false);
    LineClient c(OTTAPI);
    c.setText(PROP_TAPI_MODEM, "Test Modem");
    c.setText(PROP_TAPI_NUMBER, "555-0199");
    // Two hex digits make one byte: 41 54 53 is "ATS", and the 14 digits give 7 characters.
    c.setText(PROP_TAPI_CONFIG, "41545330303D30");   // "ATS00=0"
    ASSERT_EQ(c.attach(), S_OK);
    EXPECT_NE(c.WaitText("WELCOME").find("WELCOME"), std::string::npos) << c.screen;
    EXPECT_TRUE(c.WaitNotice(-2));
    c.Type("ping");
    EXPECT_NE(c.WaitText("echo:ping").find("echo:ping"), std::string::npos) << c.screen;
    c.Type("BYE\r");
    EXPECT_TRUE(c.WaitNotice(-1)) << "the remote hang-up reaches the client";
    // Both commands are searched for as one string, so the configuration must come directly before
    // the dial command, with nothing logged between them.
    const std::string log = ReadFile(dir / "modem.log");
    EXPECT_NE(log.find("CMD ATS00=0\nCMD ATD555-0199"), std::string::npos) << log;
}

TEST_F(ModemLine, AnswerModeTakesTheFirstRingAndExitHangsUp)
{
    StartModem(true);
    LineClient c(OTTAPI);
    c.setText(PROP_TAPI_MODEM, "Test Modem");
    c.setInt(PROP_TAPI_ANSWER, 1);
    ASSERT_EQ(c.attach(), S_OK);
    ASSERT_TRUE(c.WaitNotice(-2));
    c.Type("hi");
    EXPECT_NE(c.WaitText("echo:hi").find("echo:hi"), std::string::npos) << c.screen;
    // The log is read right after this with no wait, so the escape and ATH0 must have reached the
    // modem by the time Exit returns.
    c.conn->Exit();
    const std::string log = ReadFile(dir / "modem.log");
    EXPECT_NE(log.find("CMD ATA"), std::string::npos) << log;
    EXPECT_EQ(log.find("CMD ATD"), std::string::npos) << log;
    EXPECT_NE(log.find("ESCAPE\nCMD ATH0"), std::string::npos) << log;
}

TEST_F(ModemLine, BusyLineAndUnknownModemFailWithoutDiallingElsewhere)
{
    StartModem(false);
    {
        // The inner scope destroys this client before the next ones are made for the same modem
        // list.
        LineClient c(OTTAPI);
        c.setText(PROP_TAPI_MODEM, "Test Modem");
        c.setText(PROP_TAPI_NUMBER, "0000");
        ASSERT_EQ(c.attach(), S_OK);
        EXPECT_TRUE(c.WaitNotice(-1));
        EXPECT_EQ(c.lastError(), tapierr::kCallFailed);
        // lastError says only that the call failed; the reason the modem gave is kept apart as the
        // call result.
        EXPECT_EQ(static_cast<CTTAPI *>(c.impl())->LastCallResult(), zelcom::HayesModem::Busy);
    }
    // An empty name fails like an unknown one: the single configured modem is not taken as a
    // default. The number differs from the one above, so finding it in the log would prove a wrong
    // dial.
    for (const char *name : {"No Such Modem", ""}) {
        LineClient c(OTTAPI);
        c.setText(PROP_TAPI_MODEM, name);
        c.setText(PROP_TAPI_NUMBER, "555-0100");
        ASSERT_EQ(c.attach(), S_OK);
        EXPECT_TRUE(c.WaitNotice(-1)) << name;
        EXPECT_EQ(c.lastError(), tapierr::kNoSuchModem) << name;
    }
    EXPECT_EQ(ReadFile(dir / "modem.log").find("555-0100"), std::string::npos) << "another modem was dialled";
}

TEST(ConnectionManager, CreatesTelnetSshSerialAndModemConnections)
{
    struct Case {
        int type;
        const IID *typeInterface;
    };
    for (const Case &c : {Case{OTASYNCH, &IID_ITAsynch}, Case{OTTAPI, &IID_ITTAPI}, Case{OTTELNET, &IID_ITTelnet},
                          Case{OTSSH, &IID_ITSSH}}) {
        zeltest::Session s(c.type);
        ASSERT_TRUE(s.conn) << c.type;
        // Starts at a value that is none of the expected types, so a call that succeeds without
        // writing it is noticed.
        LONG type = -1;
        ASSERT_EQ(s.conn->GetPropInt(PROP_CONN_TYPE, &type), S_OK);
        EXPECT_EQ(type, c.type);
        void *p = nullptr;
        ASSERT_EQ(s.conn->QueryInterface(*c.typeInterface, &p), S_OK) << c.type;
        // QueryInterface hands out a reference of its own, which has to be released or the object
        // would outlive the session. The cast holds because every COM interface starts with the
        // IUnknown methods.
        static_cast<IUnknown *>(p)->Release();
    }
}
