// The SSH session against a real OpenSSH server on 127.0.0.1 with its own host keys.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <deque>
#include <functional>
#include <fstream>
#include <random>
#include <thread>

#include "peers.h"
#include "zelcom/sshsession.h"

using namespace zelcom;
using namespace peertest;

namespace {

// Checks an SSH client session against a live sshd: what the user is asked, what ends up in
// known_hosts and in the trace, and what comes back through the channel and through forwarded
// ports. The fixture prepares keys and server configs, and a test then starts the daemon with one
// config, pins the host key unless the first-use question is its subject, and calls Start with a
// prompter that plays the user from a list of answers. While a test waits for output or forwarded
// data it keeps calling Pump on its own thread. Clients of forwarded ports therefore run in
// threads of their own, because their blocking reads depend on that pumping.
const char *kUser = "peeruser";
const char *kPass = "Peer-Pass-123";

// Stands in for the user. Questions are recorded before the answer queue is looked at, so a test
// sees an unexpected question even when it has no answer for it. Answers go out in order, whatever
// the question was, so a test must script them in the order the session asks.
struct ScriptedPrompter : SshPrompter {
    std::deque<std::string> answers;
    std::vector<std::pair<std::string, bool>> asked;   // prompt, hidden
    std::vector<std::string> reports;
    std::string traces;
    std::string written;
    std::string AskText(const std::string &prompt, bool hide) override
    {
        asked.emplace_back(prompt, hide);
        // An exhausted queue answers with an empty string, which is also what a test scripts for a
        // refusal. Without this check front() would be called on an empty deque, which is
        // undefined.
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
    void Report(bool, const std::string &m) override { reports.push_back(m); }
    void WriteText(const std::string &t) override { written += t; }
    // The level is dropped and all lines go into one string, so that a single find can show that a
    // password or passphrase appears nowhere in the trace.
    void Trace(unsigned, const std::string &l) override { traces += l + "\n"; }
    bool AskedContaining(const std::string &s) const
    {
        for (const auto &a : asked)
            if (a.first.find(s) != std::string::npos) return true;
        return false;
    }
};

// Each test gets a fresh object, and so its own directory, port and daemon. Members are destroyed
// in reverse order, so sshd goes before dir, which holds its config and log. A session is a local
// of the test body and is gone before either.
class SshPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests need
        // not check for the server themselves.
        if (!HaveProgram("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed";
        port = FreePort();
        // The port is chosen first because the script is told it once and every config it prepares
        // is then used with that port. The outer timeout turns a hanging script into a failure,
        // and the log is printed with it.
        ASSERT_EQ(RunCommand("timeout 60 " + PeerScript("sshd_setup.sh") + " " + dir.Path() + " " + std::to_string(port) +
                             " >" + dir / "setup.log" + " 2>&1"),
                  0)
            << ReadFile(dir / "setup.log");
        sshDir = dir / "client";
        ::mkdir(sshDir.c_str(), 0700);
    }
    // Replaces the running daemon, so a test can switch configs on the same address. It returns
    // once the new one reports that it listens, and a session started right after does not meet a
    // closed port.
    void StartSshd(const std::string &config)
    {
        sshd.Stop();
        // A new log name for every start: the wait below would otherwise find the listening line
        // of the daemon that was just stopped.
        const std::string log = dir / ("sshd-" + std::to_string(++starts) + ".log");
        // With -D sshd stays in the foreground, so the process started here is the daemon itself,
        // and -e sends its messages to stderr for the log. sshd insists on an absolute path
        // because it executes itself again.
        ASSERT_TRUE(sshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", dir / config}, log));
        ASSERT_TRUE(WaitFileContains(log, "Server listening on 127.0.0.1 port")) << ReadFile(log);
    }
    // Common settings without password, key or forwards, which each test adds. The size of 91 by
    // 29 is unlike the usual 80 by 24, so a terminal that reports it must have got it from here.
    SshConfig Config()
    {
        SshConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.user = kUser;
        c.sshDir = sshDir;
        c.terminalType = "vt320";
        c.cols = 91;
        c.rows = 29;
        return c;
    }
    // Pins the served host key so that a test can start past the first-use question.
    void TrustHostKey()
    {
        // Opening the stream truncates the file, so calling this again in a loop still leaves one
        // entry. The bracketed host with port is the known_hosts form for a port other than 22.
        std::ofstream kh(sshDir + "/known_hosts");
        kh << "[127.0.0.1]:" << port << " " << ReadFile(dir / "hostkey.pub");
    }
    // Needs Collect to have been called, since it searches what the callback stored. It searches
    // all of the output, so a text that came earlier counts too, and a test clears the output
    // before it waits for a second result.
    bool WaitOutput(SshSession &s, const std::string &text, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (output.find(text) != std::string::npos) return true;
            if (!s.Pump(50)) break;
        }
        // Searches once more, because the Pump that ended the loop may have delivered the text.
        return output.find(text) != std::string::npos;
    }
    // Called before Start, so that the first bytes of the channel are already kept.
    void Collect(SshSession &s)
    {
        s.onData = [this](const char *d, size_t n) { output.append(d, n); };
    }

    TempDir dir;
    Peer sshd;
    int port = 0;
    int starts = 0;
    std::string sshDir;
    std::string output;
};

}  // namespace

TEST_F(SshPeer, UnknownHostKeyNeedsExplicitYesAndIsThenRemembered)
{
    StartSshd("sshd_config");
    const std::string fp = SshFingerprintOfPublicKeyFile(dir / "hostkey.pub");
    // rfind from position 0 tests for a prefix. It also rules out an empty fingerprint, which
    // AskedContaining would find in any question.
    ASSERT_EQ(fp.rfind("SHA256:", 0), 0u);
    const std::string kh = sshDir + "/known_hosts";

    // The rounds share one SSH folder. Each must leave it without known_hosts, or the next round
    // would no longer be asked.
    for (const char *refusal : {"", "n", "maybe"}) {   // anything but yes refuses
        SshConfig c = Config();
        c.password = kPass;
        ScriptedPrompter p;
        p.answers = {refusal};
        SshSession s;
        EXPECT_FALSE(s.Start(c, p)) << refusal;
        EXPECT_TRUE(p.AskedContaining(fp)) << "the question shows the SHA-256 fingerprint";
        EXPECT_NE(::access(kh.c_str(), F_OK), 0) << "nothing written after '" << refusal << "'";
    }
    {
        SshConfig c = Config();
        c.password = kPass;
        ScriptedPrompter p;
        p.answers = {"yes"};
        SshSession s;
        ASSERT_TRUE(s.Start(c, p)) << testing::PrintToString(p.reports);
        struct stat st;
        ASSERT_EQ(::stat(kh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {
        SshConfig c = Config();
        c.password = kPass;
        // No answers are scripted: if the session did ask, it would get an empty string, which the
        // rounds above showed to be a refusal.
        ScriptedPrompter p;
        SshSession s;
        ASSERT_TRUE(s.Start(c, p));
        EXPECT_TRUE(p.asked.empty()) << "a known host asks nothing";
    }
    // The same address now serves another key of the same type, then a key of another type:
    // both are refused with a message, without asking and before any authentication.
    for (const char *config : {"sshd_config2", "sshd_config_rsa"}) {
        StartSshd(config);
        SshConfig c = Config();
        c.password = kPass;
        ScriptedPrompter p;
        // A yes is ready on purpose. A session that wrongly asked about the changed key would be
        // let through, and the checks below would show it.
        p.answers = {"yes", "yes"};
        SshSession s;
        EXPECT_FALSE(s.Start(c, p)) << config;
        EXPECT_TRUE(p.asked.empty()) << config;
        ASSERT_FALSE(p.reports.empty()) << config;
        EXPECT_NE(p.reports.back().find("refused"), std::string::npos) << p.reports.back();
        EXPECT_EQ(s.LastError(), 1);
        EXPECT_EQ(p.traces.find("Authing"), std::string::npos) << config;
    }
}

TEST_F(SshPeer, PasswordAndKeyboardInteractiveLoginsKeepAnswersOutOfTrace)
{
    struct Case {
        const char *config;
        bool passwordSet;
    };
    // Both server configs run with a preset password, where nothing may be asked, and without one,
    // where the prompter supplies it to exactly one hidden question.
    for (const Case &k : {Case{"sshd_config_pw", true}, Case{"sshd_config_pw", false}, Case{"sshd_config_kbd", true},
                          Case{"sshd_config_kbd", false}}) {
        StartSshd(k.config);
        // With the host key pinned, the count of questions below covers the login alone.
        TrustHostKey();
        SshConfig c = Config();
        ScriptedPrompter p;
        if (k.passwordSet)
            c.password = kPass;
        else
            p.answers = {kPass};
        SshSession s;
        ASSERT_TRUE(s.Start(c, p)) << k.config << " " << testing::PrintToString(p.reports);
        if (!k.passwordSet) {
            ASSERT_EQ(p.asked.size(), 1u) << k.config;
            EXPECT_TRUE(p.asked[0].second) << "a password question is asked with echo off";
        } else {
            EXPECT_TRUE(p.asked.empty()) << k.config;
        }
        EXPECT_EQ(p.traces.find(kPass), std::string::npos) << k.config;
    }
}

TEST_F(SshPeer, PasswordOnlyServerWithEmptyAnswerRejectsAll)
{
    StartSshd("sshd_config_pw");
    // Pinning the key makes sure the empty answer goes to the password question and not to the one
    // about the host.
    TrustHostKey();
    SshConfig c = Config();
    ScriptedPrompter p;
    p.answers = {""};
    SshSession s;
    EXPECT_FALSE(s.Start(c, p));
    ASSERT_FALSE(p.reports.empty());
    EXPECT_EQ(p.reports.back(), "All authentication methods rejected.");
}

TEST_F(SshPeer, KeyLoginsWithoutPassword)
{
    StartSshd("sshd_config");
    TrustHostKey();
    std::string idDir = dir / "ids";
    ::mkdir(idDir.c_str(), 0700);
    // The key is copied under a default identity name, and known_hosts goes along because a case
    // that changes the SSH folder would otherwise meet the first-use question again.
    RunCommand("cp " + dir / "userkey" + " " + idDir + "/id_ed25519 && cp " + sshDir + "/known_hosts " + idDir);
    struct Case {
        const char *what;
        std::string keySpec;
        std::string sshDir;
        std::deque<std::string> answers;
        bool asksPassphrase;
    };
    // The key setting is tried as a path to the private key, as a path to its public half, as the
    // key text itself, and empty, where the key has to come from the SSH folder. None of the cases
    // sets a password.
    const std::vector<Case> cases = {
        {"key file", dir / "userkey", sshDir, {}, false},
        {"key file named by its .pub", dir / "userkey.pub", sshDir, {}, false},
        {"key text", ReadFile(dir / "userkey"), sshDir, {}, false},
        {"key file with passphrase", dir / "userkey_pp", sshDir, {"key-pass"}, true},
        {"default identity of the SSH folder", "", idDir, {}, false},
    };
    for (const auto &k : cases) {
        SshConfig c = Config();
        c.keySpec = k.keySpec;
        c.sshDir = k.sshDir;
        ScriptedPrompter p;
        p.answers = k.answers;
        SshSession s;
        ASSERT_TRUE(s.Start(c, p)) << k.what << " " << testing::PrintToString(p.reports);
        EXPECT_EQ(p.AskedContaining("passphrase"), k.asksPassphrase) << k.what;
        // Reads as an implication: a question that mentions a passphrase must have been asked with
        // echo off.
        for (const auto &a : p.asked) EXPECT_TRUE(a.second || a.first.find("passphrase") == std::string::npos);
        EXPECT_EQ(p.traces.find("key-pass"), std::string::npos) << k.what;
    }
}

TEST_F(SshPeer, PtyCarriesTerminalTypeAndSizeAndResizes)
{
    StartSshd("sshd_config");
    TrustHostKey();
    SshConfig c = Config();
    c.password = kPass;
    ScriptedPrompter p;
    SshSession s;
    Collect(s);
    ASSERT_TRUE(s.Start(c, p));
    // The terminal echoes the typed command, which contains DO''NE with the quotes. The shell
    // joins the two parts, so DONE appears in the output of echo alone and the wait cannot end on
    // the echoed command.
    const std::string cmd = "echo T=$TERM; stty size; echo DO''NE\n";
    ASSERT_TRUE(s.Write(cmd.data(), cmd.size()));
    ASSERT_TRUE(WaitOutput(s, "DONE")) << output;
    EXPECT_NE(output.find("T=vt320"), std::string::npos) << output;
    // stty prints rows before columns, so 91 columns and 29 rows appear as "29 91".
    EXPECT_NE(output.find("29 91"), std::string::npos) << output;
    // Takes columns first, then rows, hence "40 100" below. It comes before the second command so
    // that stty already meets the new size.
    s.ChangeWindowSize(100, 40);
    output.clear();
    const std::string again = "stty size; echo AG''AIN\n";
    ASSERT_TRUE(s.Write(again.data(), again.size()));
    ASSERT_TRUE(WaitOutput(s, "AGAIN")) << output;
    EXPECT_NE(output.find("40 100"), std::string::npos) << output;
}

TEST_F(SshPeer, SixteenMegabytesRoundTripThroughCatIntact)
{
    StartSshd("sshd_config");
    TrustHostKey();
    SshConfig c = Config();
    c.password = kPass;
    ScriptedPrompter p;
    SshSession s;
    Collect(s);
    ASSERT_TRUE(s.Start(c, p));
    // Raw mode stops the terminal from acting on control bytes and from turning a newline into CR
    // LF, and with echo off each byte comes back once, from cat. The marker is printed after stty,
    // so no data is sent before the terminal is ready for it. exec leaves no shell behind to read
    // the data as commands.
    const std::string cmd = "stty raw -echo -iexten; echo RE''ADY; exec cat\n";
    ASSERT_TRUE(s.Write(cmd.data(), cmd.size()));
    // Waiting for the bare newline matters: the echoed command ends differently, and the six bytes
    // cut off below are exactly READY and that newline.
    ASSERT_TRUE(WaitOutput(s, "READY\n")) << output;
    output.erase(0, output.find("READY\n") + 6);   // cat's output starts after the marker
    std::string data(16u << 20, '\0');
    // A fixed seed makes a failure repeatable, and random bytes include the control characters a
    // cooked terminal would swallow.
    std::mt19937 rng(42);
    for (auto &ch : data) ch = static_cast<char>(rng());
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Compares the total collected since the marker, whenever the callback delivered it, and gives
    // up after 60 seconds or when the session ends.
    while (output.size() < data.size() && std::chrono::steady_clock::now() < end)
        if (!s.Pump(50)) break;
    ASSERT_EQ(output.size(), data.size());
    // Compared as a bool so that a mismatch does not print two strings of 16 MB.
    EXPECT_TRUE(output == data) << "the bytes came back changed";
}

TEST_F(SshPeer, SocketFromCallerIsUsedAndLocalForwardCarriesData)
{
    StartSshd("sshd_config");
    TrustHostKey();
    Peer echo;
    const int echoPort = FreePort();
    // PIPE makes socat send back what it receives, and fork serves each connection in a child, so
    // one connection does not use up the listener.
    ASSERT_TRUE(echo.Start({"socat", "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork",
                            "PIPE"}));
    ASSERT_TRUE(WaitPort(echoPort));
    SshConfig c = Config();
    c.password = kPass;
    // Host and port stay set beside the descriptor; they are the names under which the host key
    // was pinned.
    c.fd = ConnectTcp(port);   // as a proxy connection would hand it over
    ASSERT_GE(c.fd, 0);
    const int fwdPort = FreePort();
    c.forwards.push_back({fwdPort, "127.0.0.1", echoPort, SSH_FORWARD_LOCAL});
    c.forwards.push_back({FreePort(), "127.0.0.1", echoPort, SSH_FORWARD_REMOTE});
    ScriptedPrompter p;
    SshSession s;
    ASSERT_TRUE(s.Start(c, p)) << testing::PrintToString(p.reports);
    // The remote forward must not show up here. Start succeeds all the same, with one report about
    // it.
    EXPECT_EQ(s.ListeningPorts(), std::vector<int>{fwdPort});
    ASSERT_EQ(p.reports.size(), 1u) << "the unsupported forward is reported, not claimed";
    EXPECT_NE(p.reports[0].find("not supported"), std::string::npos);

    std::string got;
    std::thread client([&] {
        const int fd = ConnectTcp(fwdPort);
        if (fd < 0) return;
        const std::string msg = "through-the-forward\n";
        if (::write(fd, msg.data(), msg.size()) < 0) return;
        char buf[64];
        while (got.size() < msg.size()) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 20 && std::chrono::steady_clock::now() < end) s.Pump(20);
    client.join();
    EXPECT_EQ(got, "through-the-forward\n");
}

// "noshell": a session that runs nothing and serves its forwards only; a forward added while it
// runs listens as soon as the call returns and carries data both ways, and once removed its port
// takes no more connections while the session goes on.
TEST_F(SshPeer, NoShellSessionTakesForwardsAddedAndRemovedWhileItRuns)
{
    StartSshd("sshd_config");
    TrustHostKey();
    Peer echo;
    const int echoPort = FreePort();
    ASSERT_TRUE(echo.Start({"socat", "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork",
                            "PIPE"}));
    ASSERT_TRUE(WaitPort(echoPort));
    SshConfig c = Config();
    c.password = kPass;
    c.command = "noshell";
    ScriptedPrompter p;
    SshSession s;
    std::string channelData;
    // Keeps whatever arrives on the channel, so that the end of the test can show that nothing
    // did.
    s.onData = [&](const char *d, size_t n) { channelData.append(d, n); };
    ASSERT_TRUE(s.Start(c, p)) << testing::PrintToString(p.reports);
    EXPECT_TRUE(s.Open());
    EXPECT_TRUE(s.ListeningPorts().empty());

    const int fwdPort = FreePort();
    const SshForward fwd{fwdPort, "127.0.0.1", echoPort, SSH_FORWARD_LOCAL};
    std::string why;
    ASSERT_TRUE(s.AddForward(fwd, &why)) << why;
    EXPECT_EQ(s.ListeningPorts(), std::vector<int>{fwdPort});
    // The first forward already listens on that port, so adding it again must fail and leave the
    // first one working, which the client below proves.
    EXPECT_FALSE(s.AddForward(fwd, &why)) << "the port is taken";
    EXPECT_FALSE(s.AddForward({FreePort(), "127.0.0.1", echoPort, SSH_FORWARD_REMOTE}));

    std::string got;
    // The pump loop watches this flag and not the string, so got is read on this thread only after
    // the join.
    std::atomic<bool> done{false};
    std::thread client([&] {
        // The port already listens, so the kernel completes the connection and queues it until the
        // session accepts it while being pumped.
        const int fd = ConnectTcp(fwdPort);   // before the session's thread took the listener
        if (fd >= 0) {
            const std::string msg = "added-while-running\n";
            if (::write(fd, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size())) {
                char buf[64];
                while (got.size() < msg.size()) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n <= 0) break;
                    got.append(buf, static_cast<size_t>(n));
                }
            }
            ::close(fd);
        }
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < end) ASSERT_TRUE(s.Pump(20));
    client.join();
    EXPECT_EQ(got, "added-while-running\n");

    // The forward is identified by the same description it was added with, and a second removal
    // finds nothing and returns false.
    EXPECT_TRUE(s.RemoveForward(fwd));
    EXPECT_FALSE(s.RemoveForward(fwd)) << "removed once";
    // One turn of the session lies between the removal and the port checks, so they hold even if
    // the listener is closed during Pump.
    ASSERT_TRUE(s.Pump(20));
    EXPECT_TRUE(s.ListeningPorts().empty());
    EXPECT_LT(ConnectTcp(fwdPort), 0) << "the port no longer listens";
    EXPECT_TRUE(s.Open());
    EXPECT_TRUE(channelData.empty()) << "nothing runs on the channel: " << channelData;
    s.Close();
}

// A forward's client that goes away while the host's data still flows ends that forward only:
// the session goes on serving, and no write to the dead socket raises SIGPIPE (which would end
// this test process).
TEST_F(SshPeer, ForwardClientClosingWhileDataFlowsEndsOnlyThatForward)
{
    StartSshd("sshd_config");
    TrustHostKey();
    Peer source;
    const int sourcePort = FreePort();
    // With -u data flows one way, from /dev/zero to the client, so the stream never ends by itself
    // and the host is still sending whenever a client leaves.
    ASSERT_TRUE(source.Start({"socat", "-u", "OPEN:/dev/zero",
                              "TCP-LISTEN:" + std::to_string(sourcePort) + ",bind=127.0.0.1,reuseaddr,fork"}));
    ASSERT_TRUE(WaitPort(sourcePort));
    SshConfig c = Config();
    c.password = kPass;
    const int fwdPort = FreePort();
    c.forwards.push_back({fwdPort, "127.0.0.1", sourcePort, SSH_FORWARD_LOCAL});
    ScriptedPrompter p;
    SshSession s;
    ASSERT_TRUE(s.Start(c, p)) << testing::PrintToString(p.reports);

    // Reads `want` bytes of the stream on a new forward connection, then leaves it: with a reset
    // when `abort` is set, so that the session's next writes meet a dead socket.
    auto client = [&](size_t want, bool abort, std::atomic<size_t> &got, std::atomic<bool> &done) {
        // The atomics belong to the caller, which joins the thread before they go out of scope.
        // The other values are copied, as the parameters are gone once this lambda has returned
        // its thread.
        return std::thread([&got, &done, want, abort, fwdPort] {
            // The destructor sets the flag on every way out, including a failed connect. Otherwise
            // the pumping thread would wait for its full timeout.
            struct Done {
                std::atomic<bool> &flag;
                ~Done() { flag = true; }
            } mark{done};
            const int fd = ConnectTcp(fwdPort);
            if (fd < 0) return;
            char buf[16384];
            while (got < want) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (abort) {
                // Stop reading until the stream backs up, so that the session is writing when
                // the reset comes.
                int queued = 0;
                // Waits until 65536 bytes lie unread in the socket, for at most 250 pauses of 20
                // ms, about 5 seconds. Nothing is read meanwhile, so the queue can only grow.
                for (int i = 0; i < 250 && queued < (1 << 16); ++i) {
                    if (::ioctl(fd, FIONREAD, &queued) != 0) break;
                    pollfd pf{fd, 0, 0};   // no events: a 20 ms pause unless the socket fails
                    ::poll(&pf, 1, 20);
                }
                // Linger switched on with zero seconds makes close send a reset and drop unsent
                // data, where a plain close would end the connection in an orderly way.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(fd);
        });
    };
    auto pumpUntil = [&](const std::function<bool()> &done, int ms) {
        // The condition is tested once more after the loop, so one met by the last Pump still
        // counts. The result of Pump is ignored; a session that ended shows up as a condition that
        // stays false until the deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) s.Pump(20);
        return done();
    };

    // Counts how often the session traced the close of a forward client. The trace grows over the
    // whole test, so after round 3 the count must be at least 3.
    auto closes = [&] {
        size_t n = 0;
        for (size_t at = p.traces.find("forward client closed"); at != std::string::npos;
             at = p.traces.find("forward client closed", at + 1))
            ++n;
        return n;
    };
    // Whether the session meets the reset while writing or while reading is a race; several
    // rounds make the writing case all but certain.
    for (size_t round = 1; round <= 5; ++round) {
        std::atomic<size_t> got{0};
        std::atomic<bool> done{false};
        std::thread a = client(1 << 18, true, got, done);
        // Pumping goes on while the client has stopped reading, since it is the session's writes
        // that fill the client's queue.
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 30000)) << round;
        a.join();
        EXPECT_GE(got, 1u << 18) << round;
        // The next round starts after the session has noticed this reset, so that every round
        // tests a forward of its own.
        ASSERT_TRUE(pumpUntil([&] { return closes() >= round; }, 20000)) << round << p.traces;
    }

    std::atomic<size_t> second{0};
    std::atomic<bool> done{false};
    // A last client reads 65536 bytes and closes without a forced reset, which shows that the
    // listener still accepts and serves after five aborted connections.
    std::thread b = client(1 << 16, false, second, done);
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 30000));
    b.join();
    EXPECT_GE(second, 1u << 16);
    EXPECT_EQ(s.ListeningPorts(), std::vector<int>{fwdPort});
}
