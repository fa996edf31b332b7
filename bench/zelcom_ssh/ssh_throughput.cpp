// Host-to-client throughput on loopback: a plain TCP connection, an SSH connection (pty and
// shell, through the data pump as a client sees it) and an SSH local forward (one channel,
// no pty). Each reads an endless stream of zero bytes from its source.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "peers.h"
#include "session.h"
#include "zelcom/interfaces.h"

using namespace peertest;

namespace {

// 64 << 20 is 67,108,864 bytes, large enough that a single iteration spans many reads of the 1 MiB
// buffers.
constexpr size_t kChunk = 64u << 20;   // bytes per iteration

// The servers that the benchmarks share. The constructor returns at the first step that fails and
// sets ok only at the end, so users must check ok before they use a port. Members are destroyed in
// reverse order, so dir outlives both peers.
struct Peers {
    TempDir dir;
    Peer sshd, zeroSource;
    int sshPort = 0, zeroPort = 0;
    bool ok = false;
    Peers()
    {
        sshPort = FreePort();
        // The script must leave sshd_config and hostkey.pub in dir, which the steps below read. A
        // script that hangs is ended by timeout after 60 seconds, with a non-zero status that
        // counts as failure.
        if (RunCommand("timeout 60 " + PeerScript("sshd_setup.sh") + " " + dir.Path() + " " + std::to_string(sshPort) +
                       " >/dev/null 2>&1") != 0)
            return;
        const std::string log = dir / "sshd.log";
        // -D keeps sshd in the foreground and -e sends its log to standard error, where the wait
        // below looks for the listening line.
        sshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", dir / "sshd_config"}, log, 3600);
        if (!WaitFileContains(log, "Server listening", 10000)) return;
        ::mkdir((dir / "client").c_str(), 0700);
        // A port other than 22 needs the [host]:port form in known_hosts.
        std::ofstream(dir / "client/known_hosts") << "[127.0.0.1]:" << sshPort << " " << ReadFile(dir / "hostkey.pub");
        zeroPort = FreePort();
        // With fork, socat serves each connection from a child and goes on listening, so several
        // benchmarks can connect in turn.
        zeroSource.Start({"socat", "-u", "OPEN:/dev/zero", "TCP-LISTEN:" + std::to_string(zeroPort) +
                                                             ",bind=127.0.0.1,reuseaddr,fork"},
                         "", 3600);
        ok = WaitPort(zeroPort);
    }
};

Peers &peers()
{
    // Built on the first call, before that benchmark's timed loop, and reused by later ones. A
    // failed setup is not tried again: ok stays false and each benchmark skips.
    static Peers p;
    return p;
}

// Reads `want` bytes from the client's pump.
bool Drain(zeltest::PumpClient &c, size_t want)
{
    std::vector<uint8_t> buf(1 << 20);
    size_t got = 0;
    while (got < want) {
        // The last read may run past want, as it asks for a full buffer; the surplus is dropped,
        // which suits an endless source.
        const int r = c.read(buf.data(), static_cast<int>(buf.size()));
        // 0 means nothing has arrived yet, so it waits; -1 ends the drain. Any other negative
        // result just reads again.
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0)
            c.waitData(100);
        else if (r == -1)
            return false;
    }
    return true;
}

void BM_TcpConnection(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ok) return state.SkipWithError("peers did not start");
    zeltest::Session s(OTTCP);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, p.zeroPort);
    s.attach();
    for (auto _ : state)
        if (!Drain(*s.client, kChunk)) return state.SkipWithError("disconnected");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_SshConnectionShell(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ok) return state.SkipWithError("peers did not start");
    zeltest::Session s(OTSSH);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, p.sshPort);
    s.setText(PROP_SSH_USER, "peeruser");
    s.setText(PROP_SSH_PASSWORD, "Peer-Pass-123");
    // This is the directory that holds the known_hosts written during setup.
    s.setText(PROP_SSH_KEY, p.dir / "client");
    s.attach();
    // The carriage return acts as the Enter key. Raw mode is set before cat starts, so the
    // terminal passes its output on unprocessed, and exec puts cat in the place of the shell.
    const std::string cmd = "stty raw -echo -iexten; exec cat /dev/zero\r";
    s.client->write(reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size());
    for (auto _ : state)
        if (!Drain(*s.client, kChunk)) return state.SkipWithError("disconnected");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_SshLocalForward(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ok) return state.SkipWithError("peers did not start");
    zeltest::Session s(OTSSH);
    s.setText(PROP_HOST, "127.0.0.1");
    s.setInt(PROP_PORT, p.sshPort);
    s.setText(PROP_SSH_USER, "peeruser");
    s.setText(PROP_SSH_PASSWORD, "Peer-Pass-123");
    s.setText(PROP_SSH_KEY, p.dir / "client");
    const int fwd = FreePort();
    s.setInt(PROP_FWD_LOCAL_PORT, fwd);
    s.setText(PROP_FWD_HOST, "127.0.0.1");
    // The far end of the forward is the zero source, so the bytes cross the SSH channel from there
    // to the local port fwd.
    s.setInt(PROP_FWD_REMOTE_PORT, p.zeroPort);
    s.setInt(PROP_FWD_TYPE, 1);
    s.attach();
    int fd = -1;
    // The local port may not accept at once, so it is tried up to 100 times, 50 ms apart: about
    // five seconds.
    for (int i = 0; i < 100 && fd < 0; ++i) {
        usleep(50000);
        fd = ConnectTcp(fwd);
    }
    if (fd < 0) return state.SkipWithError("the forward did not open");
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        size_t got = 0;
        while (got < kChunk) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            // 0 is an orderly close and -1 an error; either would otherwise keep this loop from
            // reaching kChunk.
            if (n <= 0) return state.SkipWithError("the forward closed");
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

}  // namespace

// Real time is used because other threads and processes do much of the work, which this thread's
// CPU time would not show.
BENCHMARK(BM_TcpConnection)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SshConnectionShell)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SshLocalForward)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
