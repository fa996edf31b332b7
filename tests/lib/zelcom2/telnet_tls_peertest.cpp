// The telnet state machine against inetutils telnetd, and the TLS session against socat's
// TLS listener with a test CA.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "peers.h"
#include "zelcom/telnetproto.h"
#include "zelcom/tls.h"

using namespace zelcom;
using namespace peertest;

namespace {

// A scripted telnet client over a plain socket: the protocol object answers the host, the
// test reads the screen text.
class TelnetClient : TelnetHooks {
public:
    // Takes over fd, which the destructor closes. chunk is the most bytes passed to the filter in
    // one call; it must be above zero, since the loop in WaitFor advances by it.
    explicit TelnetClient(int fd, size_t chunk) : m_fd(fd), m_chunk(chunk) {}
    ~TelnetClient() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Built with this object as its hooks, so its answers to the host come back through SendRaw
    // and share the socket with typed text.
    TelnetProtocol proto{*this};
    // Grows over the whole session, and WaitFor searches it from the start: a marker seen once
    // matches again at once unless the test clears it.
    std::string screen;
    std::string traces;

    // Negotiation advances only in here, because nothing else reads the socket. Text already on
    // the screen returns true without a read.
    bool WaitFor(const std::string &text, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            // The short poll brings a quiet host, or a poll error, back to the deadline check
            // above.
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // End of stream or a read error stops the wait, but text received before it still
            // counts in the final search.
            if (n <= 0) break;
            // Feed the filter in small pieces so that commands straddle reads.
            for (size_t off = 0; off < static_cast<size_t>(n); off += m_chunk) {
                std::vector<uint8_t> out;
                // The last piece may be shorter: 10 bytes with a chunk of 3 go in as 3, 3, 3 and
                // 1.
                proto.FilterInbound(buf + off, std::min(m_chunk, static_cast<size_t>(n) - off), out);
                screen.append(out.begin(), out.end());
            }
        }
        return screen.find(text) != std::string::npos;
    }
    void Type(const std::string &text)
    {
        std::vector<uint8_t> out;
        proto.FilterOutbound(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out);
        SendRaw(out.data(), out.size());
    }
    bool Login()
    {
        if (!WaitFor("login:")) return false;
        Type("peeruser\r");
        if (!WaitFor("Password:")) return false;
        Type("Peer-Pass-123\r");
        // login drops what was typed before the shell runs: wait for its prompt first
        if (!WaitFor("$ ")) return false;
        // The terminal echoes the typed line, so the quotes split the marker: the echo shows
        // LOG''GEDIN, and only the command's output holds LOGGEDIN. Later markers are split the
        // same way.
        Type("PS1='$ '; bind 'set enable-bracketed-paste off' 2>/dev/null; echo LOG''GEDIN\r");
        return WaitFor("LOGGEDIN");
    }

private:
    void SendRaw(const uint8_t *d, size_t n) override
    {
        if (::write(m_fd, d, n) < 0) ADD_FAILURE() << "write failed";
    }
    void NotifyBinaryMode() override {}
    bool StartTls() override { return false; }
    void TraceLine(unsigned, const std::string &l) override { traces += l + "\n"; }
    void Fail(const std::string &why) override { ADD_FAILURE() << why; }
    int m_fd;
    size_t m_chunk;
};

class TelnetdPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and the test body does not run, so a machine without telnetd
        // reports no failure.
        if (!HaveProgram("/usr/sbin/telnetd")) GTEST_SKIP() << "inetutils-telnetd is not installed";
        port = FreePort();
        ASSERT_TRUE(telnetd.Start({PeerScript("telnetd_start.sh"), std::to_string(port)}));
        ASSERT_TRUE(WaitPort(port));
    }
    Peer telnetd;
    int port = 0;
};

}  // namespace

TEST_F(TelnetdPeer, TerminalTypeAndWindowSizeReachTheShell)
{
    for (size_t chunk : {size_t(4096), size_t(1)}) {   // whole reads, and every byte split apart
        TelnetClient c(ConnectTcp(port), chunk);
        c.proto.settings.terminalType = "vt220";
        // Sends nothing yet: the size goes out when the host asks for it, while Login reads.
        c.proto.ChangeWindowSize(100, 37);
        c.proto.SetBinaryMode(false);
        ASSERT_TRUE(c.Login()) << c.screen;
        EXPECT_TRUE(c.proto.HostAgreedNaws());
        c.Type("echo T=$TERM; stty size; echo DO''NE\r");
        ASSERT_TRUE(c.WaitFor("DONE")) << c.screen;
        EXPECT_NE(c.screen.find("T=vt220"), std::string::npos) << c.screen;
        // stty prints rows before columns, so a width of 100 and a height of 37 read "37 100".
        EXPECT_NE(c.screen.find("37 100"), std::string::npos) << c.screen;
        EXPECT_EQ(c.screen.find('\0'), std::string::npos) << "CR NUL reached the client" << c.traces;
        // The host has agreed by now, so the new size goes out at once, ahead of the stty command
        // on the same stream.
        c.proto.ChangeWindowSize(70, 20);
        c.Type("stty size; echo AG''AIN\r");
        ASSERT_TRUE(c.WaitFor("AGAIN")) << c.screen;
        EXPECT_NE(c.screen.find("20 70"), std::string::npos) << c.screen;
    }
}

TEST_F(TelnetdPeer, ByteFFTravelsBothWaysInBinaryMode)
{
    TelnetClient c(ConnectTcp(port), 3);
    c.proto.SetBinaryMode(true);
    ASSERT_TRUE(c.Login()) << c.screen;
    EXPECT_TRUE(c.proto.Binary());
    c.screen.clear();
    // Host to client: the shell prints 0xFF, which telnetd doubles and the filter undoubles.
    c.Type("printf 'A\\377B\\n'\r");
    // The literal is in two parts because B is a hex digit and would otherwise join the \xff
    // escape. The echoed command shows \377 as text, so only printf's output can match.
    ASSERT_TRUE(c.WaitFor("A\xff" "B")) << c.screen;
    // Client to host: the filter doubles 0xFF and the pty receives one byte.
    // The marker shows the shell took the command line: what is typed next is head's.
    c.Type("echo GO''NE; head -c 2 | od -An -tx1\r");
    ASSERT_TRUE(c.WaitFor("GONE")) << c.screen;
    // These are the two bytes head waits for; the return arrives as a newline, hence "ff 0a". An
    // FF left doubled would show as "ff ff".
    c.Type("\xff\r");
    ASSERT_TRUE(c.WaitFor(" ff 0a")) << c.screen;
}

namespace {

// Points OpenSSL's default trust file at the test CA for the whole process, so TearDown must
// remove the variable again.
class TlsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunCommand("timeout 60 " + PeerScript("stunnel_setup.sh") + " " + dir.Path() + " >/dev/null 2>&1"), 0);
        ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
    // A TLS echo server presenting `cert`.
    int Serve(Peer &peer, const std::string &cert)
    {
        const int port = FreePort();
        // EXPECT, since ASSERT cannot be used in a function that returns a value. fork keeps the
        // listener up for further connections, which a test trying several hosts on one port
        // needs.
        EXPECT_TRUE(peer.Start({"socat",
                                "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                    dir / (cert + ".pem") + ",key=" + dir / (cert + ".key") + ",verify=0",
                                "PIPE"},
                               dir / "socat.log"));
        EXPECT_TRUE(WaitPort(port));
        return port;
    }
    TempDir dir;
};

}  // namespace

TEST_F(TlsPeer, GoodCertificateConnectsByNameAndByAddress)
{
    Peer p;
    const int port = Serve(p, "srv");
    for (const char *host : {"localhost", "127.0.0.1"}) {
        const int fd = ConnectTcp(port);
        std::string err;
        auto s = TlsSession::Connect(fd, host, err);
        ASSERT_TRUE(s) << host << ": " << err;
        ASSERT_EQ(s->Write("ping\n", 5), 5);
        char buf[16] = {};
        int got = 0;
        // One read may return only part of the echo, so it gathers until all five bytes are in.
        while (got < 5) {
            const int n = s->Read(buf + got, static_cast<int>(sizeof buf) - got, 5000);
            ASSERT_GT(n, 0);
            got += n;
        }
        EXPECT_EQ(std::string(buf, 5), "ping\n");
        // The session goes first, while its descriptor is still open.
        s.reset();
        ::close(fd);
    }
}

TEST_F(TlsPeer, BadCertificatesEndTheSessionBeforeData)
{
    struct Case {
        const char *cert;
        const char *host;
        // A piece of the error text, so that a refusal for another reason, such as a failed
        // connection, does not pass.
        const char *expect;
    };
    // "srv" is the certificate that the test above accepts for localhost; here only the host name
    // differs.
    for (const Case &c : {Case{"wrong", "localhost", "certificate"}, Case{"srv", "otherhost.example", "certificate"},
                          Case{"expired", "localhost", "expired"}, Case{"self", "localhost", "certificate"}}) {
        Peer p;
        const int port = Serve(p, c.cert);
        const int fd = ConnectTcp(port);
        std::string err;
        auto s = TlsSession::Connect(fd, c.host, err);
        EXPECT_FALSE(s) << c.cert << " as " << c.host;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        ::close(fd);
    }
}
