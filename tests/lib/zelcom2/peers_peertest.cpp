// The peer processes of the tests end with the test process, also when it dies without running
// a destructor (a crash, a fatal signal): nothing is left behind on the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "peers.h"
#include "support/wait.h"

using namespace peertest;

namespace {

// Gone, or a zombie nobody has reaped yet.
bool ProcessGone(pid_t pid)
{
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

TEST(Peers, PeerEndsWhenItsStarterDiesWithoutCleaningUp)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(fds[0]);
        auto *peer = new Peer;   // never destroyed: the starter dies at once
        const bool ok = peer->Start({"sleep", "300"});
        const pid_t pid = ok ? peer->Pid() : -1;
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t peerPid = -1;
    ASSERT_EQ(::read(fds[0], &peerPid, sizeof peerPid), static_cast<ssize_t>(sizeof peerPid));
    ::close(fds[0]);
    ASSERT_GT(peerPid, 0);
    ::waitpid(starter, nullptr, 0);
    const bool gone = zeltest::waitUntil([&] { return ProcessGone(peerPid); }, 20000);
    if (!gone) ::kill(peerPid, SIGKILL);   // leave nothing behind even when the test fails
    EXPECT_TRUE(gone) << "the peer outlived its starter";
}

}  // namespace
