// WEXOCRC and LINE: the sender and the receiver engine on the two ends of a socket pair. Files of
// every size arrive whole in each packet form, compressed or not; a partial file resumes; the
// receiver falls back to an older form when its answers go unread; hostile replies end cleanly.
#include <gtest/gtest.h>

#include <thread>

#include "ft_testing.h"

namespace {

using fttest::Ctx;

// The sender's end of the line as the host's transfer program sees it: the host command (ACK,
// letter, text, CR) is the program's own command line and never reaches the receiving engine.
class HostSide : public fttest::FdChannel {
 public:
  using FdChannel::FdChannel;
  int Write(const void *data, int length) override {
    const auto *p = static_cast<const char *>(data);
    int skip = 0;
    while (inCommand_ && skip < length) {
      if (p[skip] == '\r') inCommand_ = false;
      command_ += p[skip++];
    }
    if (skip < length && FdChannel::Write(p + skip, length - skip) < 0) return -1;
    return length;
  }
  const std::string &command() const { return command_; }

 private:
  bool inCommand_ = true;
  std::string command_;
};

class WexoPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "in");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  // Runs the receiver on its own thread and the sender here; both results.
  std::pair<int, int> transfer(FTCTX *send, FTCTX *recv, const std::string &names, const std::string &dest,
                               const char *request = "") {
    HostSide a(fds[0]);
    fttest::FdChannel b(fds[1]);
    send->chan = &a;
    recv->chan = &b;
    recv->destdir = dest.c_str();
    int recvResult = -1;
    std::thread receiver([&] {
      std::string first = request;
      recvResult = WexoCrcRecv(recv, first.data(), nullptr, 0, nullptr, 0, 0);
    });
    FTinitlist(send, names.c_str(), 2);
    std::string remote = "remote";
    const int sendResult = WexoCrcSend(send, nullptr, remote.data(), 0);
    receiver.join();
    hostCommand = a.command();
    send->chan = recv->chan = nullptr;
    return {sendResult, recvResult};
  }
  peer::TempDir dir;
  int fds[2] = {-1, -1};
  std::string hostCommand;
};

TEST_F(WexoPair, FilesArriveWholeInTheCrcFormCompressedOrNot) {
  struct File {
    std::string name, data;
  };
  const std::vector<File> files = {{"text.txt", fttest::textBytes(40000, 21)},
                                   {"random.bin", fttest::randomBytes(20000, 22)},
                                   {"five.bin", "12345"},
                                   {"empty.bin", ""},
                                   {"wrap.bin", fttest::randomBytes(128 * 130 + 7, 23)}};
  std::string names;
  for (const File &f : files) {
    fttest::writeFile(dir / "out/" + f.name, f.data);
    names += (names.empty() ? "" : " ") + dir / "out/" + f.name;
  }
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Ctx send(FT_WEXOCRC), recv(FT_WEXOCRC);
    send->compressok = recv->compressok = compress;
    const auto [s, r] = transfer(send, recv, names, dir / "in");
    EXPECT_EQ(s, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(send->nfiles, static_cast<int>(files.size()));
    EXPECT_EQ(recv->nfiles, static_cast<int>(files.size()));
    for (const File &f : files) {
      const std::string got = fttest::readFile(dir / "in/" + f.name);
      EXPECT_EQ(got.size(), f.data.size()) << f.name;
      EXPECT_TRUE(got == f.data) << f.name;
    }
    // The host command names the remote folder.
    EXPECT_EQ(hostCommand, "\x06Rremote\r");
  }
}

TEST_F(WexoPair, LineSendsOneFileIntoTheDestinationItself) {
  const std::string data = fttest::randomBytes(1000, 24);
  fttest::writeFile(dir / "out/one.bin", data);
  Ctx send(FT_LINE), recv(FT_LINE);
  const auto [s, r] = transfer(send, recv, dir / "out/one.bin", dir / "in/target.bin");
  EXPECT_EQ(s, 0);
  EXPECT_EQ(r, 0);
  // OldWexo packets carry whole blocks: the file is padded to 128 bytes.
  const std::string got = fttest::readFile(dir / "in/target.bin");
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_TRUE(got.substr(0, 1000) == data);
}

TEST_F(WexoPair, ABatchOfLineFilesUsesTheOldestForm) {
  fttest::writeFile(dir / "out/a.txt", "alpha");
  fttest::writeFile(dir / "out/b.txt", std::string(300, 'b'));
  Ctx send(FT_LINE), recv(FT_LINE);
  const auto [s, r] = transfer(send, recv, dir / "out/a.txt " + dir / "out/b.txt", dir / "in");
  EXPECT_EQ(s, 0);
  EXPECT_EQ(r, 0);
  // Short headers carry upper-case names; the receiver lower-cases them.
  EXPECT_EQ(fttest::readFile(dir / "in/a.txt").substr(0, 5), "alpha");
  EXPECT_EQ(fttest::readFile(dir / "in/b.txt").size(), 384u);
}

TEST_F(WexoPair, APartialFileResumesAtItsEnd) {
  const std::string data = fttest::randomBytes(10000, 25);
  fttest::writeFile(dir / "out/big.bin", data);
  // The part already here differs from the sender's: only a resume keeps it.
  const std::string kept(4321, 'X');
  fttest::writeFile(dir / "in/big.bin", kept);
  Ctx send(FT_WEXOCRC), recv(FT_WEXOCRC);
  recv->flags |= FTF_R;
  const auto [s, r] = transfer(send, recv, dir / "out/big.bin", dir / "in");
  EXPECT_EQ(s, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(send->startpos, 4321);
  EXPECT_TRUE(fttest::readFile(dir / "in/big.bin") == kept + data.substr(4321));
  // Without option R an existing file is replaced, never appended to.
  Ctx send2(FT_WEXOCRC), recv2(FT_WEXOCRC);
  const auto [s2, r2] = transfer(send2, recv2, dir / "out/big.bin", dir / "in");
  EXPECT_EQ(s2, 0);
  EXPECT_EQ(r2, 0);
  EXPECT_TRUE(fttest::readFile(dir / "in/big.bin") == data);
}

// The receiver alone, with the test as the sender.
TEST_F(WexoPair, UnreadAnswersMakeTheReceiverFallBack) {
  Ctx recv(FT_WEXOCRC);
  fttest::FdChannel chan(fds[1]);
  recv->chan = &chan;
  const std::string dest = dir / "in";
  recv->destdir = dest.c_str();
  recv->rcvtimeout = 2;
  recv->retries = 0;
  int result = -1;
  std::thread receiver([&] {
    char first[1] = "";
    result = WexoCrcRecv(recv, first, nullptr, 0, nullptr, 0, 0);
  });
  std::string answers;
  fttest::FdChannel peerEnd(fds[0]);
  for (int i = 0; i < 9; ++i) {
    peerEnd.Write("R", 1);
    const int c = peerEnd.ReadChar(30);
    ASSERT_GE(c, 0);
    answers += static_cast<char>(c);
  }
  EXPECT_EQ(answers, "YYYYXXXXM");
  peerEnd.Write("\x03", 1);
  receiver.join();
  EXPECT_EQ(result, 1) << "the sender's abort";
}

TEST_F(WexoPair, HostileRepliesEndTheSenderCleanly) {
  fttest::writeFile(dir / "out/f.bin", std::string(2000, 'f'));
  const std::string replies[] = {
      std::string("Y") + std::string(40, 'B'),  // every packet refused
      std::string("Y\x03"),                     // the receiver aborts
      std::string("YK\xff\xff"),                // a cut resume answer
      std::string("S"),                         // single-file mode
      std::string(200, 'z'),                    // noise, no form
  };
  for (const std::string &reply : replies) {
    Ctx send(FT_WEXOCRC);
    send->retries = 2;
    send->hstimeout = 2;
    FTMemoryChannel chan(reinterpret_cast<const unsigned char *>(reply.data()), reply.size(), 0);
    send->chan = &chan;
    FTinitlist(send, (dir / "out/f.bin").c_str(), 2);
    char second[2] = ".";
    const int r = WexoCrcSend(send, nullptr, second, 0);
    EXPECT_GE(r, 0) << testing::PrintToString(reply);
    EXPECT_LE(r, 2) << testing::PrintToString(reply);
    EXPECT_EQ(send->fp, nullptr);
    send->chan = nullptr;
  }
}

}  // namespace
