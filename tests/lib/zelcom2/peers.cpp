/*
 * Runs helper programs as child processes for tests and waits until they are usable. A peer is
 * forked under the timeout command, so it has a time limit even if nobody stops it, and its output
 * can go to a log. Because a successful start says little about readiness, callers follow it with
 * the wait functions, which poll for a port, a file or a text in a log. StartFakeModem chains
 * these steps for a pty pair and a scripted modem.
 */
#include "peers.h"

#include "support/loopback.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace peertest {

// True means only that the fork worked. If the program can't be executed, the child exits with 127
// and the caller finds out through a later wait that fails.
bool Peer::Start(const std::vector<std::string> &argv, const std::string &log, int seconds)
{
    // A running child is ended first, since overwriting m_pid would lose the only handle for
    // stopping and reaping it.
    Stop();
    std::vector<std::string> full = {"timeout", std::to_string(seconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The peer goes when this process goes, whatever ends it (a crash skips every destructor):
        // timeout passes the signal on to its command's whole process group.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come. A
        // changed parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        const int fd = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, 0);
        std::vector<char *> args;
        for (auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    m_pid = pid;
    return true;
}

void Peer::Stop()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);   // timeout passes the signal on to its child
    // Polls 50 times at 100 ms, so the child gets about 5 seconds to exit before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/zelcom2-XXXXXX";
    // mkdtemp fills in the X characters of tmpl in place. On failure the shared /tmp is used,
    // which the destructor must not delete.
    m_path = ::mkdtemp(tmpl) ? tmpl : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
}

std::string PeerScript(const std::string &name) { return std::string(ZEL_SOURCE_DIR) + "/tests/peers/" + name; }

int RunCommand(const std::string &cmd)
{
    const int r = std::system(cmd.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

int FreePort() { return loopback::unusedPort(); }

int ConnectTcp(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each probe is a real connection that is closed at once, so the listening peer sees an extra
// client.
bool WaitPort(int port, int ms)
{
    return zeltest::waitUntil(
        [&] {
            const int fd = ConnectTcp(port);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        },
        ms);
}

bool WaitFile(const std::string &path, int ms)
{
    return zeltest::waitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, ms);
}

// May return fewer than `want` bytes at the deadline, or more: with want 5 and 20 bytes pending,
// one read returns all 20.
std::string ReadFd(int fd, size_t want, int ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitFileContains(const std::string &path, const std::string &text, int ms)
{
    return zeltest::waitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, ms);
}

bool HaveProgram(const std::string &path) { return ::access(path.c_str(), X_OK) == 0; }

// Returns an empty string on success, otherwise the reason. Both pty names must exist before the
// modem script is given modemB.
std::string StartFakeModem(Peer &pair, Peer &modem, const TempDir &dir, bool answer)
{
    if (!pair.Start({PeerScript("socat_pty_pair.sh"), dir / "modemA", dir / "modemB"})) return "socat did not start";
    if (!WaitFile(dir / "modemA") || !WaitFile(dir / "modemB")) return "no pty pair";
    std::vector<std::string> args = {"python3", PeerScript("modem_fake.py"), dir / "modemB", dir / "modem.log"};
    if (answer) args.push_back("answer");
    if (!modem.Start(args, dir / "modem.err")) return "the fake modem did not start";
    if (!WaitFileContains(dir / "modem.log", "READY")) return "the fake modem is not ready: " + ReadFile(dir / "modem.err");
    return "";
}

}  // namespace peertest
