// Software flow control on a real line: the port writes to one end of a socat pty pair, the test
// plays the far end on the other and holds the port with XOFF.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "peers.h"
#include "platform/serial/serialport.h"

using namespace peertest;
using plat::SerialPort;

namespace {

constexpr char kXoff = 0x13, kXon = 0x11;

std::string Block(size_t size)
{
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i) block[i] = static_cast<char>('a' + i % 26);
    return block;
}

}  // namespace

// The port on end A with XON/XOFF on; the test's far end on end B.
class XoffLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HaveProgram("/usr/bin/socat"));
        ASSERT_TRUE(pair.Start({PeerScript("socat_pty_pair.sh"), dir / "A", dir / "B"}));
        ASSERT_TRUE(WaitFile(dir / "A") && WaitFile(dir / "B"));
        ASSERT_EQ(port.Open(dir / "A"), SerialPort::OpenOk);
        plat::SerialSettings s;
        s.xonXoff = true;
        ASSERT_EQ(port.Apply(s), 0);
        far = ::open((dir / "B").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(far, 0);
    }
    void TearDown() override
    {
        if (far >= 0) ::close(far);
        port.Close();
        pair.Stop();
    }

    // The far end sends XOFF; the byte after it shows the port's side has taken it.
    void HoldWithXoff()
    {
        const char stop[] = {kXoff, '!'};
        ASSERT_EQ(::write(far, stop, sizeof stop), 2);
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
        while (got.find('!') == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buf[64];
            const ssize_t n = port.Read(buf, sizeof buf, 50);
            ASSERT_GE(n, 0);
            got.append(buf, static_cast<size_t>(n));
        }
        ASSERT_EQ(got, "!") << "XOFF itself is flow control, never data";
    }

    // Sends XON and reads what reaches the far end, up to `want` bytes or the bound.
    std::string ReleaseAndCollect(size_t want)
    {
        const char go = kXon;
        if (::write(far, &go, 1) != 1) ADD_FAILURE() << "XON not sent";
        return ReadFd(far, want);
    }

    TempDir dir;
    Peer pair;
    SerialPort port;
    int far = -1;
};

// A far end that sends XOFF and never XON: the write gives up once the port has taken nothing for
// the stall bound, with ETIMEDOUT, instead of holding the writer for ever.
TEST_F(XoffLine, WriteHeldByXoffEndsWithTimeoutError)
{
    HoldWithXoff();
    const std::string block = Block(64 * 1024);
    constexpr int kStallMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    auto write = std::async(std::launch::async, [&] {
        const ssize_t n = port.Write(block.data(), block.size(), kStallMs);
        return std::make_pair(n, n < 0 ? errno : 0);
    });
    const bool ended = write.wait_for(std::chrono::milliseconds(kPeerStartMs)) == std::future_status::ready;
    if (!ended) ReleaseAndCollect(block.size());   // lets a hung write finish, so the test can end
    ASSERT_TRUE(ended) << "the write under XOFF did not end";
    const auto [n, err] = write.get();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_GE(took, std::chrono::milliseconds(kStallMs)) << "gave up before the bound";
}

// XON within the bound lets the held write go on: every byte arrives, in order, and the write
// reports them all.
TEST_F(XoffLine, XonReleasesTheHeldWriteWithNothingLost)
{
    HoldWithXoff();
    const std::string block = Block(64 * 1024);
    auto write = std::async(std::launch::async, [&] { return port.Write(block.data(), block.size()); });
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the write went through while XOFF held the line";
    const std::string got = ReleaseAndCollect(block.size());
    ASSERT_EQ(write.wait_for(std::chrono::milliseconds(kPeerStartMs)), std::future_status::ready);
    EXPECT_EQ(write.get(), static_cast<ssize_t>(block.size()));
    EXPECT_EQ(got.size(), block.size());
    EXPECT_TRUE(got == block) << "bytes lost or reordered";
}
