// SSH connections through the server and a client pump against OpenSSH on 127.0.0.1: the
// questions asked inside the data stream, host keys, logins, the pty, bulk data, the proxy
// and local forwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "peers.h"
#include "support/loopback.h"
#include "session.h"
#include "text_client.h"
#include "util/trace.h"
#include "zelcom/ssh.h"

using namespace peertest;

namespace {

// Serves both to log in and as the text that must turn up neither on the screen nor in the trace.
const char *kPass = "Peer-Pass-123";

struct SshClient : conntest::TextClient {
    // Sets everything before attach. PROP_SSH_KEY takes either the SSH folder, as in most tests
    // here, or a key file.
    SshClient(int port, const std::string &sshDir) : TextClient(OTSSH, 30000)
    {
        setText(PROP_HOST, "127.0.0.1");
        setInt(PROP_PORT, port);
        setText(PROP_SSH_USER, "peeruser");
        setText(PROP_SSH_TERMINAL, "vt320");
        if (!sshDir.empty()) setText(PROP_SSH_KEY, sshDir);
        // Columns come first here, but stty prints rows first, so 91 by 29 reads "29 91" in the
        // shell.
        conn->ChangeWindowSize(91, 29);
    }
    // WaitText also returns when its time is up, so the text is searched for again to tell success
    // from a timeout.
    bool Has(const std::string &t) { return WaitText(t).find(t) != std::string::npos; }
};

class SshConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveProgram("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed";
        port = FreePort();
        // The script fills the folder with the keys and server configurations the tests name, for
        // this port. Its output is kept so a failure can show it.
        ASSERT_EQ(RunCommand("timeout 60 " + PeerScript("sshd_setup.sh") + " " + dir.Path() + " " + std::to_string(port) + " >" +
                             dir / "setup.log" + " 2>&1"),
                  0)
            << ReadFile(dir / "setup.log");
        sshDir = dir / "client";
        ::mkdir(sshDir.c_str(), 0700);
    }
    void TearDown() override
    {
        // The trace route and mask outlive a single connection. Resetting them here also covers a
        // test that left early on a failed assertion.
        TraceSetRoute(0);
        TraceSetMask(0);
    }
    void StartSshd(const std::string &config)
    {
        log = dir / (config + ".log");
        // -D keeps sshd in the foreground, so the pid held by the Peer is the server itself; -e
        // sends its messages to stderr, which ends up in the log.
        ASSERT_TRUE(sshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", dir / config}, log));
        // Waits for the log line instead of probing the port: a probe could itself be logged as a
        // connection, and the proxy test requires that there is none.
        ASSERT_TRUE(WaitFileContains(log, "Server listening on 127.0.0.1 port")) << ReadFile(log);
    }
    // Writes a known_hosts file with one entry, replacing what was there. The [host]:port form is
    // the one OpenSSH uses for ports other than 22, and the folder must already exist.
    void Pin(const std::string &folder, const std::string &hostKey)
    {
        std::ofstream kh(folder + "/known_hosts");
        kh << "[127.0.0.1]:" << port << " " << ReadFile(dir / hostKey);
    }
    TempDir dir;
    Peer sshd;
    int port = 0;
    std::string sshDir, log;
};

}  // namespace

TEST_F(SshConnection, QuestionsInTheStreamAndPtyWithoutSecretsInTrace)
{
    StartSshd("sshd_config_pw");
    const std::string trace = dir / "trace.log";
    SshClient c(port, sshDir);
    c.setInt(PROP_TRACE_ROUTE, TRACE_ROUTE_FILE);
    c.setText(PROP_TRACE_FILE, trace);
    c.setInt(PROP_TRACE_MASK, TRACE_ALL);
    ASSERT_EQ(c.attach(), S_OK);
    // The host key question has to come before the password prompt, so no password goes to a
    // server not yet accepted.
    ASSERT_TRUE(c.Has("(Yes/No) ")) << c.screen;
    EXPECT_NE(c.screen.find(zelcom::SshFingerprintOfPublicKeyFile(dir / "hostkey.pub")), std::string::npos) << c.screen;
    c.Type("yes\r");
    ASSERT_TRUE(c.Has("password: ")) << c.screen;
    c.Type(std::string(kPass) + "\r");
    // The shell joins DO''NE into DONE. The echoed command line still holds the quotes, so a match
    // on DONE proves that the command ran.
    c.Type("echo T=$TERM; stty size; echo DO''NE\r");
    ASSERT_TRUE(c.Has("DONE")) << c.screen;
    EXPECT_NE(c.screen.find("T=vt320"), std::string::npos) << c.screen;
    EXPECT_NE(c.screen.find("29 91"), std::string::npos) << c.screen;
    c.conn->ChangeWindowSize(100, 40);
    c.Type("stty size; echo AG''AIN\r");
    ASSERT_TRUE(c.Has("AGAIN")) << c.screen;
    EXPECT_NE(c.screen.find("40 100"), std::string::npos) << c.screen;
    EXPECT_EQ(c.screen.find(kPass), std::string::npos) << "the password was echoed";
    struct stat st;
    ASSERT_EQ(::stat((sshDir + "/known_hosts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The session is ended and the trace route closed before the file is read, so late lines are
    // in it too.
    c.detach();
    TraceSetRoute(0);
    const std::string traced = ReadFile(trace);
    // Without this check, an empty trace would pass the password check below.
    EXPECT_NE(traced.find("Starting ssh session"), std::string::npos) << "the trace was written";
    EXPECT_EQ(traced.find(kPass), std::string::npos) << "the password reached the trace";
}

TEST_F(SshConnection, ChangedHostKeyIsRefusedBeforeAnyLogin)
{
    StartSshd("sshd_config");
    // Pins a key other than the one the server presents.
    Pin(sshDir, "hostkey2.pub");
    SshClient c(port, sshDir);
    c.setText(PROP_SSH_PASSWORD, kPass);
    ASSERT_EQ(c.attach(), S_OK);
    EXPECT_TRUE(c.WaitNotice(-1));
    EXPECT_NE(c.screen.find("has changed"), std::string::npos) << c.screen;
    EXPECT_EQ(c.screen.find("(Yes/No)"), std::string::npos) << "a changed key is not up for a question";
    EXPECT_EQ(c.lastError(), 1);
    // With the server stopped, no login line can be added after the log has been read.
    sshd.Stop();
    EXPECT_EQ(ReadFile(log).find("Accepted"), std::string::npos);
}

TEST_F(SshConnection, KeyOnlyLoginCarriesSixteenMegabytesIntact)
{
    StartSshd("sshd_config");
    // The key is named by 1507, so the SSH folder is the one under HOME.
    const std::string home = dir / "home";
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/.ssh").c_str(), 0700);
    Pin(home + "/.ssh", "hostkey.pub");
    const char *oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv. An empty HOME is treated like
    // an unset one when it is restored.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    SshClient c(port, dir / "userkey");
    ASSERT_EQ(c.attach(), S_OK);
    // Raw mode stops the terminal from changing or interpreting bytes, and exec replaces the shell
    // with cat, so all later input simply comes back.
    c.Type("stty raw -echo -iexten; echo RE''ADY; exec cat\r");
    // The bare newline shows that raw mode is in force; otherwise the marker would end in CR LF.
    ASSERT_TRUE(c.Has("READY\n")) << c.screen;
    c.screen.erase(0, c.screen.find("READY\n") + 6);   // cat's output starts after the marker
    std::string data(16u << 20, '\0');
    // A fixed seed gives the same 16777216 bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto &ch : data) ch = static_cast<char>(rng());
    // Sending needs its own thread: cat returns data while it is still being sent, and with nobody
    // reading, both directions would fill up and stall.
    std::thread writer([&] { c.Type(data); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<uint8_t> buf(1 << 16);
    while (c.screen.size() < data.size() && std::chrono::steady_clock::now() < end) {
        const int r = c.client->read(buf.data(), static_cast<int>(buf.size()));
        // A positive result is data, 0 means nothing yet, and -1 ends the loop; other negative
        // values just lead to the next read.
        if (r > 0)
            c.screen.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(r));
        else if (r == 0)
            c.client->waitData(50);
        else if (r == -1)
            break;
    }
    // Joined before the assertions, since leaving the test with a running thread object would
    // terminate the program. HOME is restored before them for the same reason: they may return
    // early.
    writer.join();
    if (savedHome.empty())
        ::unsetenv("HOME");
    else
        ::setenv("HOME", savedHome.c_str(), 1);
    ASSERT_EQ(c.screen.size(), data.size());
    // Compared as a bool so that a mismatch does not print both 16 MB strings.
    EXPECT_TRUE(c.screen == data) << "the bytes came back changed";
}

TEST_F(SshConnection, ProxyIsHonouredOrTheConnectFails)
{
    StartSshd("sshd_config");
    Pin(sshDir, "hostkey.pub");
    {
        // A proxy that is not there (its port held, so nothing else can listen on it): the
        // connect fails; no direct connection is made.
        loopback::HeldPort absent;
        ASSERT_NE(absent.port(), 0);
        SshClient c(port, sshDir);
        c.setText(PROP_SSH_PASSWORD, kPass);
        c.setInt(PROP_PROXY_TYPE, 2);
        c.setText(PROP_PROXY_HOST, "127.0.0.1");
        c.setInt(PROP_PROXY_PORT, absent.port());
        ASSERT_EQ(c.attach(), S_OK);
        EXPECT_TRUE(c.WaitNotice(-1));
        EXPECT_NE(c.screen.find("through the proxy"), std::string::npos) << c.screen;
        EXPECT_EQ(c.lastError(), CTSSH::kConnectFailed);
        EXPECT_EQ(ReadFile(log).find("Connection from"), std::string::npos) << "the proxy was bypassed";
    }
    // Checked only now, so the part with the absent proxy also runs where dante is not installed.
    if (!HaveProgram("/usr/sbin/danted")) GTEST_SKIP() << "dante-server is not installed";
    const int socksPort = FreePort();
    {
        // The inner scope closes the file, so the configuration is complete on disk before danted
        // reads it.
        std::ofstream conf(dir / "danted.conf");
        conf << "logoutput: " << dir / "danted.log" << "\ninternal: 127.0.0.1 port = " << socksPort
             << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\nuser.privileged: root\n"
                "user.unprivileged: nobody\nclient pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 log: connect }\n";
    }
    Peer dante;
    ASSERT_TRUE(dante.Start({"danted", "-f", dir / "danted.conf", "-p", dir / "danted.pid"}, dir / "danted.out"));
    ASSERT_TRUE(WaitPort(socksPort)) << ReadFile(dir / "danted.out");
    for (int type : {2, 3}) {   // SOCKS 4, SOCKS 5
        SshClient c(port, sshDir);
        c.setText(PROP_SSH_PASSWORD, kPass);
        c.setInt(PROP_PROXY_TYPE, type);
        c.setText(PROP_PROXY_HOST, "127.0.0.1");
        c.setInt(PROP_PROXY_PORT, socksPort);
        ASSERT_EQ(c.attach(), S_OK);
        c.Type("echo VIA''PROXY\r");
        EXPECT_TRUE(c.Has("VIAPROXY")) << type << ": " << c.screen;
    }
    // The proxy's log must name the sshd port, since a direct connection would print VIAPROXY just
    // as well.
    EXPECT_NE(ReadFile(dir / "danted.log").find(std::to_string(port)), std::string::npos)
        << "the sessions went through the proxy";
}

TEST_F(SshConnection, LocalForwardFromPropertiesCarriesData)
{
    StartSshd("sshd_config");
    Pin(sshDir, "hostkey.pub");
    Peer echo;
    const int echoPort = FreePort();
    // PIPE sends back what it receives, and fork keeps socat listening after a connection ends, so
    // a probe of the port does not use it up.
    ASSERT_TRUE(echo.Start({"socat", "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork",
                            "PIPE"}));
    ASSERT_TRUE(WaitPort(echoPort));
    SshClient c(port, sshDir);
    c.setText(PROP_SSH_PASSWORD, kPass);
    const int fwd = FreePort();
    EXPECT_EQ(c.setInt(PROP_FWD_TYPE, 4), E_INVALIDARG);
    ASSERT_EQ(c.setInt(PROP_FWD_LOCAL_PORT, fwd), S_OK);
    ASSERT_EQ(c.setText(PROP_FWD_HOST, "127.0.0.1"), S_OK);
    ASSERT_EQ(c.setInt(PROP_FWD_REMOTE_PORT, echoPort), S_OK);
    ASSERT_EQ(c.setInt(PROP_FWD_TYPE, 1), S_OK);
    auto ssh = c.conn.as<ITSSH>(IID_ITSSH);
    ASSERT_TRUE(ssh);
    plat::com::BStr h("127.0.0.1");
    // A nonzero start value shows that the refused call resets its output to 0.
    LONG val = 7;
    EXPECT_EQ(ssh->AddForward(fwd + 1, echoPort, h.get(), eRemote, &val), E_NOTIMPL) << "no success for nothing";
    EXPECT_EQ(val, 0);
    ASSERT_EQ(c.attach(), S_OK);
    c.Type("echo UP''NOW\r");
    // The marker shows that the login is complete before the test connects to the forwarded port.
    ASSERT_TRUE(c.Has("UPNOW")) << c.screen;
    const int fd = ConnectTcp(fwd);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "forwarded\n", 10), 10);
    std::string got;
    char buf[64];
    // TCP may deliver the 10 bytes in pieces, so it reads until all are there or the connection
    // ends.
    while (got.size() < 10) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(got, "forwarded\n");
}

// A command text turns the channel into a byte stream: a remote command's exact output (no
// terminal rewriting its line ends, no banner or error text mixed in) followed by the closed
// notice when it ends, and "sftp" the SFTP subsystem answering its first packet.
TEST_F(SshConnection, CommandTextRunsARemoteCommandOrTheSftpSubsystem)
{
    {
        // Appended before the server starts, because sshd reads its configuration at start-up.
        std::ofstream cfg(dir / "sshd_config", std::ios::app);
        cfg << "Subsystem sftp internal-sftp\nBanner " << dir / "banner.txt" << "\n";
    }
    std::ofstream(dir / "banner.txt") << "BANNER-TEXT\n";
    StartSshd("sshd_config");
    Pin(sshDir, "hostkey.pub");
    {
        SshClient c(port, sshDir);
        c.setText(PROP_SSH_PASSWORD, kPass);
        // The doubled backslashes leave \n and \000 for the remote printf to expand, so the NUL
        // byte is made on the server.
        c.setText(PROP_SSH_1505, "printf 'one\\ntwo\\000three'; echo to-stderr >&2");
        ASSERT_EQ(c.attach(), S_OK);
        ASSERT_TRUE(c.WaitNotice(-1)) << c.screen;
        // The length is given because the text holds a NUL: 4 + 3 + 1 + 5 = 13 bytes. Neither the
        // banner nor the stderr line may be among them.
        EXPECT_EQ(c.screen, std::string("one\ntwo\0three", 13));
    }
    {
        SshClient c(port, sshDir);
        c.setText(PROP_SSH_PASSWORD, kPass);
        c.setText(PROP_SSH_1505, "sftp");
        ASSERT_EQ(c.attach(), S_OK);
        // An SFTP packet by hand: a 4-byte length of 5, type 1 (SSH_FXP_INIT) and a 4-byte version
        // 3, 9 bytes in all.
        c.Type(std::string("\0\0\0\5\1\0\0\0\3", 9));
        c.WaitText(std::string("\2\0\0\0\3", 5));
        ASSERT_GE(c.screen.size(), 9u) << c.screen;
        // Skips the 4 length bytes, whose value depends on the extensions the server lists after
        // its version.
        EXPECT_EQ(c.screen.substr(4, 5), std::string("\2\0\0\0\3", 5)) << "SSH_FXP_VERSION 3 first";
        // Unlike the finished command above, the subsystem stays open for further packets.
        EXPECT_FALSE(c.SawNotice(-1));
    }
}
