// Writing the host's data to a forward's client socket: everything arrives, also past a full
// socket buffer, and a client that went away ends the write with false, never with SIGPIPE
// (which would end this test process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "zelcom/sshsession.h"

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        ::fcntl(fd[0], F_SETFL, ::fcntl(fd[0], F_GETFL) | O_NONBLOCK);   // as forward sockets are
    }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

TEST(ForwardSocketWrite, AllBytesArriveThroughAFullBuffer)
{
    SocketPair p;
    const std::string data(4 << 20, 'z');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < data.size()) {
            const ssize_t n = ::read(p.fd[1], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(zelcom::WriteToForwardSocket(p.fd[0], data.data(), data.size()));
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(ForwardSocketWrite, ClientThatWentAwayEndsTheWriteWithoutASignal)
{
    for (int round = 0; round < 2; ++round) {   // the second write meets EPIPE as well
        SocketPair p;
        ::close(p.fd[1]);
        p.fd[1] = -1;
        EXPECT_FALSE(zelcom::WriteToForwardSocket(p.fd[0], "data", 4));
        EXPECT_FALSE(zelcom::WriteToForwardSocket(p.fd[0], "more", 4));
    }
}

}  // namespace
