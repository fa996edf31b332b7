// Starting and stopping real peers for the tests: every peer is a child process bounded by
// `timeout`, bound to 127.0.0.1, and stopped by its own pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace peertest {

class Peer {
public:
    Peer() = default;
    ~Peer() { Stop(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // argv is run under "timeout <seconds>"; stdout and stderr go to `log` (or /dev/null).
    bool Start(const std::vector<std::string> &argv, const std::string &log = "", int seconds = 120);
    void Stop();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A fresh folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string PeerScript(const std::string &name);   // tests/peers/<name>
int RunCommand(const std::string &cmd);               // system(), exit status
int FreePort();
// Start-up waits of peers: python and the daemons take seconds to start on a loaded machine, so
// the bound is generous; the wait ends as soon as the port, file or text is there.
constexpr int kPeerStartMs = 60000;
bool WaitPort(int port, int ms = kPeerStartMs);
bool WaitFile(const std::string &path, int ms = kPeerStartMs);
bool WaitFileContains(const std::string &path, const std::string &text, int ms = kPeerStartMs);
std::string ReadFile(const std::string &path);
// What the descriptor gives until `want` bytes have come or `ms` have passed.
std::string ReadFd(int fd, size_t want, int ms = kPeerStartMs);
int ConnectTcp(int port);
bool HaveProgram(const std::string &path);

// A fake Hayes modem on end B of a socat pty pair in dir (the test opens dir/"modemA"); answer
// makes it answer incoming calls. Empty when it is ready, else what went wrong.
std::string StartFakeModem(Peer &pair, Peer &modem, const TempDir &dir, bool answer);

}  // namespace peertest
