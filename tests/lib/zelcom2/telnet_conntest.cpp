// Telnet connections through the server and a client pump: a scripted host for what telnetd
// does not do (TN3270E, NEW-ENVIRON, EOR, START-TLS, odd options), telnetd itself, and TLS
// through stunnel with a test CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "lease_holder.h"
#include "peers.h"
#include "platform/thread.h"
#include "session.h"
#include "support/wait.h"
#include "text_client.h"
#include "zelcom/telnet.h"

using namespace peertest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes S(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string Text(const Bytes &b) { return std::string(b.begin(), b.end()); }

constexpr int IAC = 255, DO = 253, DONT = 254, WILL = 251, WONT = 252, SB = 250, SE = 240, EOR = 239;

// A telnet host that plays a script on one accepted connection (optionally switching to TLS).
class ScriptedHost {
public:
    ScriptedHost()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ScriptedHost()
    {
        if (m_thread.joinable()) m_thread.join();
        if (m_ssl) SSL_free(m_ssl);
        if (m_ctx) SSL_CTX_free(m_ctx);
        if (m_fd >= 0) ::close(m_fd);
        ::close(m_listen);
    }
    void Run(std::function<void(ScriptedHost &)> script)
    {
        m_thread = std::thread([this, script] {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return;
            m_fd = ::accept(m_listen, nullptr, nullptr);
            script(*this);
            done = true;
        });
    }
    void Send(const Bytes &b)
    {
        if (m_ssl)
            SSL_write(m_ssl, b.data(), static_cast<int>(b.size()));
        else if (::write(m_fd, b.data(), b.size()) < 0)
            failures += "send failed;";
    }
    // Reads until `want` appears in what the client sent; records a failure otherwise.
    bool Expect(const Bytes &want, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            auto it = std::search(got.begin(), got.end(), want.begin(), want.end());
            if (it != got.end()) {
                got.erase(got.begin(), it + static_cast<long>(want.size()));
                return true;
            }
            if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
            }
            uint8_t buf[4096];
            const int n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf) : static_cast<int>(::read(m_fd, buf, sizeof buf));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        failures += "missing " + testing::PrintToString(want) + ";";
        return false;
    }
    bool AcceptTls(const std::string &cert, const std::string &key)
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(m_ctx, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx, key.c_str(), SSL_FILETYPE_PEM);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_accept(m_ssl) != 1) {
            failures += "TLS accept failed;";
            return false;
        }
        return true;
    }
    // Sends back whatever comes, until either end closes; a small send buffer makes the host
    // stop reading as soon as the client stops taking the echo.
    void Echo()
    {
        plat::blockBrokenPipeSignal();   // a client that went away ends the echo, not the test
        const int small = 64 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        uint8_t buf[16384];
        for (;;) {
            const int n = SSL_read(m_ssl, buf, sizeof buf);
            if (n <= 0 || SSL_write(m_ssl, buf, n) <= 0) return;
        }
    }
    // A plain host that echoes the client's data and, every few reads, weaves a request into
    // its echo: IAC DO TERMINAL-TYPE first, then IAC SB TERMINAL-TYPE SEND IAC SE, each of
    // which the client answers. The client's commands are not echoed; their bytes are kept in
    // `replies` (`answered` counts its sub-negotiations). A small send buffer makes the host stop reading as soon as the client stops
    // taking the echo.
    void EchoWithRequests()
    {
        plat::blockBrokenPipeSignal();
        const int small = 64 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        enum { Data, Iac, Verb, Sub, SubIac } st = Data;
        uint8_t buf[16384];
        Bytes out;
        bool asked = false;
        for (int reads = 0;; ++reads) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return;
            out.clear();
            for (ssize_t i = 0; i < n; ++i) {
                const uint8_t c = buf[i];
                switch (st) {
                case Data:
                    if (c == IAC) st = Iac;
                    else out.push_back(c);
                    break;
                case Iac:
                    if (c == IAC) {
                        out.push_back(IAC);
                        out.push_back(IAC);
                        st = Data;
                    } else {
                        replies.push_back(IAC);
                        replies.push_back(c);
                        st = c == SB ? Sub : c >= WILL ? Verb : Data;
                    }
                    break;
                case Verb: replies.push_back(c); st = Data; break;
                case Sub: replies.push_back(c); if (c == IAC) st = SubIac; break;
                case SubIac:
                    replies.push_back(c);
                    st = c == SE ? Data : Sub;
                    if (c == SE) ++answered;
                    break;
                }
            }
            // A request only ahead of data, so that a client that took all the data has seen it.
            if (!out.empty() && (!asked || reads % 4 == 0)) {
                const Bytes ask = !asked ? B({IAC, DO, 24}) : B({IAC, SB, 24, 1, IAC, SE});
                if (asked) ++requests;
                asked = true;
                out.insert(out.begin(), ask.begin(), ask.end());
            }
            for (size_t put = 0; put < out.size();) {
                const ssize_t w = ::write(m_fd, out.data() + put, out.size() - put);
                if (w <= 0) return;
                put += static_cast<size_t>(w);
            }
        }
    }
    // Ends the connection from the host's side, whatever the script is waiting for, with a
    // reset: the client learns of it even while it only sends.
    void Cut()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_fd < 0) return;
        const linger now{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(m_fd);
        m_fd = -1;
    }
    // Waits until the client closed its end.
    bool WaitClosed(int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return true;
            got.insert(got.end(), buf, buf + n);
        }
        return false;
    }

    int port = 0;
    Bytes got;
    Bytes replies;                      // the client's commands, as EchoWithRequests took them
    std::atomic<int> requests{0};       // terminal-type requests EchoWithRequests sent
    std::atomic<int> answered{0};       // sub-negotiations the client sent back
    std::string failures;
    std::atomic<bool> done{false};

private:
    int m_listen = -1, m_fd = -1;
    std::thread m_thread;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
};

struct TelnetSession : conntest::TextClient {
    explicit TelnetSession(int port, const std::string &host = "127.0.0.1") : TextClient(OTTELNET, 30000)
    {
        setText(PROP_HOST, host);
        setInt(PROP_PORT, port);
    }
};

}  // namespace

TEST(TelnetConnection, Tn3270eDeviceTypeFunctionsAndRecords)
{
    ScriptedHost host;
    host.Run([](ScriptedHost &h) {
        h.Send(B({IAC, DO, 40}));
        if (!h.Expect(B({IAC, WILL, 40}))) return;
        h.Send(B({IAC, SB, 40, 8, 2, IAC, SE}));
        if (!h.Expect(B({IAC, SB, 40, 2, 7}) + S("IBM-3278-2-E") + B({1}) + S("LU1") + B({IAC, SE}))) return;
        h.Send(B({IAC, SB, 40, 2, 4}) + S("IBM-3278-2-E") + B({1}) + S("TCP00042") + B({IAC, SE}));
        if (!h.Expect(B({IAC, SB, 40, 3, 7, IAC, SE}))) return;
        h.Send(B({IAC, SB, 40, 3, 7, 0, 2, IAC, SE}));
        if (!h.Expect(B({IAC, SB, 40, 3, 4, 0, 2, IAC, SE}))) return;
        h.Send(S("record-one") + B({IAC, EOR}) + B({0x41, IAC, IAC, 0x42, IAC, EOR}));
        h.Expect(S("reply") + B({IAC, EOR}));
    });
    TelnetSession s(host.port);
    s.setInt(PROP_TELNET_3270, 1);
    s.setText(PROP_TELNET_TERMINAL, "IBM-3278-2-E");
    s.setText(PROP_TELNET_DEVICE, "lu1");
    ASSERT_EQ(s.attach(), S_OK);
    const std::string expect = "record-one\xff\xef" "A\xff" "B\xff\xef";
    EXPECT_NE(s.WaitText(expect).find(expect), std::string::npos) << testing::PrintToString(s.screen);
    // The client's record mark passes through as IAC EOR.
    s.Type("reply\xff\xef");
    ASSERT_TRUE(zeltest::waitUntil([&] { return host.done.load(); }, 60000)) << host.failures;
    EXPECT_EQ(host.failures, "");
    plat::com::BStr dev;
    ASSERT_EQ(s.conn->GetPropString(PROP_TELNET_DEVICE, dev.put()), S_OK);
    EXPECT_EQ(dev.utf8(), "TCP00042");
}

TEST(TelnetConnection, NewEnvironDeviceNameUnknownOptionsAndLongSubnegotiation)
{
    ScriptedHost host;
    host.Run([](ScriptedHost &h) {
        h.Send(B({IAC, DO, 39}));
        if (!h.Expect(B({IAC, WILL, 39}))) return;
        h.Send(B({IAC, SB, 39, 1, 0, IAC, SE}));
        if (!h.Expect(B({IAC, SB, 39, 0, 3}) + S("DEVNAME") + B({1}) + S("QPADEV0042") + B({IAC, SE}))) return;
        h.Send(B({IAC, DO, 99, IAC, WILL, 98}));
        if (!h.Expect(B({IAC, WONT, 99})) || !h.Expect(B({IAC, DONT, 98}))) return;
        Bytes longSb = B({IAC, SB, 39});
        longSb.resize(longSb.size() + 600, 'x');
        h.Send(longSb + B({IAC, SE}) + S("after-long"));
    });
    TelnetSession s(host.port);
    s.setInt(PROP_TELNET_5250, 1);
    s.setInt(PROP_TELNET_SHOW_NEGOTIATION, 1);
    s.setText(PROP_TELNET_DEVICE, "qpadev0042");
    ASSERT_EQ(s.attach(), S_OK);
    EXPECT_NE(s.WaitText("after-long").find("after-long"), std::string::npos) << s.screen;
    EXPECT_NE(s.screen.find("[RECV: do 5250 New Environment (39)]\r\n"), std::string::npos) << s.screen;
    EXPECT_NE(s.screen.find("[SENT: wont Unknown Option FF FC 63]\r\n"), std::string::npos) << s.screen;
    EXPECT_EQ(s.screen.find('x'), std::string::npos) << "sub-negotiation bytes leaked into the data";
    EXPECT_EQ(host.failures, "");
}

namespace {

class TlsHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunCommand("timeout 60 " + PeerScript("stunnel_setup.sh") + " " + dir.Path() + " >/dev/null 2>&1"), 0);
        ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
    TempDir dir;
};

}  // namespace

TEST_F(TlsHosts, StartTlsCarriesTheSessionEncrypted)
{
    ScriptedHost host;
    const std::string cert = dir / "srv.pem", key = dir / "srv.key";
    host.Run([cert, key](ScriptedHost &h) {
        h.Send(B({IAC, DO, 46}));
        if (!h.Expect(B({IAC, WILL, 46})) || !h.Expect(B({IAC, SB, 46, 1, IAC, SE}))) return;
        h.Send(B({IAC, SB, 46, 1, IAC, SE}));
        if (!h.AcceptTls(cert, key)) return;
        h.Send(S("secure-banner\r\n"));
        h.Expect(S("typed-in-tls"));
    });
    TelnetSession s(host.port, "localhost");
    s.setInt(PROP_TELNET_TLS, 1);
    s.setInt(PROP_TELNET_BINARY, 1);
    ASSERT_EQ(s.attach(), S_OK);
    EXPECT_NE(s.WaitText("secure-banner").find("secure-banner"), std::string::npos) << s.screen;
    s.Type("typed-in-tls");
    ASSERT_TRUE(zeltest::waitUntil([&] { return host.done.load(); }, 60000)) << host.failures;
    EXPECT_EQ(host.failures, "");
}

TEST_F(TlsHosts, StartTlsNeverOfferedCarriesNothingInClear)
{
    ScriptedHost host;
    host.Run([](ScriptedHost &h) {
        h.Send(S("login: "));
        h.WaitClosed();
    });
    TelnetSession s(host.port, "localhost");
    s.setInt(PROP_TELNET_TLS, 1);
    ASSERT_EQ(s.attach(), S_OK);
    s.Type("secret-password\r");
    EXPECT_TRUE(s.WaitNotice(-1)) << "the client is told the connection ended";
    EXPECT_EQ(s.screen, "");
    EXPECT_EQ(s.lastError(), telneterr::kNoStartTls);
    ASSERT_TRUE(zeltest::waitUntil([&] { return host.done.load(); }, 60000)) << host.failures;
    EXPECT_EQ(Text(host.got).find("secret"), std::string::npos) << "typed bytes went out in clear";
}

namespace {
// 16 MB of pseudo-random bytes (from `seed`) written through the session by a thread of its own
// while they are read back, at most two minutes. Once all came back, `settled` is waited for
// (within 30 s); then the host is cut, which ends a stalled transfer and with it the writer.
struct RoundTrip {
    Bytes sent, got;
};
RoundTrip EchoRoundTrip(TelnetSession &s, ScriptedHost &host, uint32_t seed,
                        const std::function<bool()> &settled = [] { return true; })
{
    RoundTrip trip;
    trip.sent.resize(16 << 20);
    uint32_t x = seed;
    for (auto &b : trip.sent) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::thread writer([&] {
        const size_t chunk = 32768;
        for (size_t pos = 0; pos < trip.sent.size(); pos += chunk)
            if (s.client->write(trip.sent.data() + pos, std::min(chunk, trip.sent.size() - pos)) < 0) return;
    });
    trip.got = s.client->readData(trip.sent.size(), 120000);
    if (trip.got.size() == trip.sent.size()) zeltest::waitUntil(settled, 30000);
    host.Cut();
    writer.join();
    return trip;
}
}  // namespace

// A long write to a host that echoes it: while a send waits for room, the host's echo must
// still be read, or the host, stuck sending it, never reads again and both ends wait for ever.
TEST_F(TlsHosts, EchoOfALongWriteComesBackWhileTheSendWaitsForRoom)
{
    ScriptedHost host;
    const std::string cert = dir / "srv.pem", key = dir / "srv.key";
    host.Run([cert, key](ScriptedHost &h) {
        if (h.AcceptTls(cert, key)) h.Echo();
    });
    TelnetSession s(host.port, "localhost");
    s.setInt(PROP_TELNET_TLS, 3);
    s.setInt(PROP_TELNET_BINARY, 1);   // the bytes as they are, 0xFF doubled on the way out
    ASSERT_EQ(s.attach(), S_OK);
    const RoundTrip trip = EchoRoundTrip(s, host, 12345);
    ASSERT_EQ(trip.got.size(), trip.sent.size()) << "the transfer stalled";
    EXPECT_TRUE(trip.got == trip.sent);
}

// The same without TLS, with the host's option requests inside its echo: the read thread's
// answers must not wait for a send that waits for room, or the host, stuck sending its echo,
// never reads again. Every request gets its answer, in order, and the data comes back whole.
TEST(TelnetConnection, RequestsInsideTheEchoOfALongWriteAreAnsweredWhileTheSendWaitsForRoom)
{
    ScriptedHost host;
    host.Run([](ScriptedHost &h) { h.EchoWithRequests(); });
    TelnetSession s(host.port);
    s.setText(PROP_TELNET_TERMINAL, "vt220");
    s.setInt(PROP_TELNET_BINARY, 1);   // the bytes as they are, 0xFF doubled on the way out
    ASSERT_EQ(s.attach(), S_OK);
    // Every request came ahead of some data: once all came back, its answer is on its way.
    const RoundTrip trip = EchoRoundTrip(s, host, 54321, [&] { return host.answered >= host.requests; });
    ASSERT_EQ(trip.got.size(), trip.sent.size()) << "the transfer stalled";
    EXPECT_TRUE(trip.got == trip.sent);
    // The offers of binary mode, WILL TERMINAL-TYPE, then one IS vt220 for each request.
    const Bytes is = B({IAC, SB, 24, 0}) + S("vt220") + B({IAC, SE});
    Bytes want = B({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 24});
    for (int i = 0; i < host.requests; ++i) want = want + is;
    EXPECT_GT(host.requests, 100);
    EXPECT_EQ(host.answered, host.requests);
    EXPECT_EQ(host.replies.size(), want.size());
    EXPECT_TRUE(host.replies == want) << testing::PrintToString(host.replies).substr(0, 400);
}

TEST_F(TlsHosts, ImplicitTlsThroughStunnelToTelnetd)
{
    if (!HaveProgram("/usr/sbin/telnetd") || !HaveProgram("/usr/bin/stunnel4")) GTEST_SKIP() << "no telnetd/stunnel4";
    Peer telnetd;
    const int tport = FreePort();
    ASSERT_TRUE(telnetd.Start({PeerScript("telnetd_start.sh"), std::to_string(tport)}));
    ASSERT_TRUE(WaitPort(tport));
    struct Case {
        const char *cert;
        bool good;
    };
    for (const Case &c : {Case{"srv", true}, Case{"expired", false}, Case{"self", false}, Case{"wrong", false}}) {
        const int sport = FreePort();
        {
            std::ofstream conf(dir / "stunnel.conf");
            conf << "foreground = yes\npid =\n[t]\naccept = 127.0.0.1:" << sport << "\nconnect = 127.0.0.1:" << tport
                 << "\ncert = " << dir / (std::string(c.cert) + ".pem") << "\nkey = "
                 << dir / (std::string(c.cert) + ".key") << "\n";
        }
        Peer stunnel;
        ASSERT_TRUE(stunnel.Start({"stunnel4", dir / "stunnel.conf"}, dir / "stunnel.log"));
        ASSERT_TRUE(WaitPort(sport)) << ReadFile(dir / "stunnel.log");
        TelnetSession s(sport, "localhost");
        s.setInt(PROP_TELNET_TLS, 3);
        s.setText(PROP_TELNET_TERMINAL, "vt100");
        ASSERT_EQ(s.attach(), S_OK);
        if (c.good) {
            s.conn->ChangeWindowSize(90, 30);
            ASSERT_NE(s.WaitText("login:").find("login:"), std::string::npos) << s.screen;
            s.Type("peeruser\r");
            s.WaitText("Password:");
            s.Type("Peer-Pass-123\r");
            s.WaitText("$ ");   // login drops what was typed before the shell runs
            s.Type("echo T=$TERM; stty size; echo DO''NE\r");
            EXPECT_NE(s.WaitText("DONE").find("T=vt100"), std::string::npos) << s.screen;
            EXPECT_NE(s.screen.find("30 90"), std::string::npos) << s.screen;
            s.conn->ChangeWindowSize(100, 40);
            s.Type("stty size; echo AG''AIN\r");
            EXPECT_NE(s.WaitText("AGAIN").find("40 100"), std::string::npos) << s.screen;
        } else {
            EXPECT_TRUE(s.WaitNotice(-1)) << c.cert;
            EXPECT_EQ(s.screen, "") << c.cert;
            EXPECT_EQ(s.lastError(), telneterr::kTlsFailed) << c.cert;
        }
    }
}

// telnetd's negotiation, the login and a long command output, read while a client thread holds
// the read lease now and then and the read thread takes the rest: the output comes byte for
// byte, and the option bytes (which only the read thread filters) never stall or break it.
TEST(TelnetConnection, TelnetdOutputReadByTheLeaseHolderAndTheReadThreadArrivesByteExact)
{
    if (!HaveProgram("/usr/sbin/telnetd")) GTEST_SKIP() << "no telnetd";
    Peer telnetd;
    const int port = FreePort();
    ASSERT_TRUE(telnetd.Start({PeerScript("telnetd_start.sh"), std::to_string(port)}));
    ASSERT_TRUE(WaitPort(port));
    TelnetSession s(port);
    s.setText(PROP_TELNET_TERMINAL, "vt100");
    ASSERT_EQ(s.attach(), S_OK);
    zeltest::LeaseHolder holder(s.conn.get());
    ASSERT_TRUE(holder.offered());
    ASSERT_NE(s.WaitText("login:", 60000).find("login:"), std::string::npos) << s.screen;
    s.Type("peeruser\r");
    s.WaitText("Password:", 60000);
    s.Type("Peer-Pass-123\r");
    s.WaitText("$ ", 60000);
    std::string expected;
    for (int i = 1; i <= 40000; ++i) expected += std::to_string(i) + "\r\n";
    expected += "DONE";
    // The holder reads when its turns meet the output; on a loaded machine the read thread can
    // take all of one command's output first, so the command runs again (its output checked
    // each time) until the holder has read a part of it.
    for (int round = 0; round < 20 && (round == 0 || holder.taken() == 0); ++round) {
        s.screen.clear();
        s.Type("seq 1 40000; echo DO''NE\r");
        const std::string shown = s.WaitText(expected, 60000);
        // The output starts a line of its own (after the echo and the shell's mode changes).
        const size_t at = shown.find(expected);
        ASSERT_NE(at, std::string::npos) << shown.substr(0, 400);
        EXPECT_TRUE(at > 0 && !std::isdigit(static_cast<unsigned char>(shown[at - 1]))) << shown.substr(0, 400);
    }
    EXPECT_GT(holder.stop(), 0);
}
