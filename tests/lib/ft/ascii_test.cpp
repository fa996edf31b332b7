// The ASCII engine with the test as the host on a socket pair: bytes as typed, the prompt wait
// and its time-outs, names it refuses, and a line that stops taking bytes.
#include <gtest/gtest.h>

#include <thread>

#include "ft_testing.h"

namespace {

using fttest::Ctx;

class AsciiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    fttest::takeBoxes();
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  // Sends the file with the engine; the host answers each line with `answer` (nothing when empty).
  int send(FTCTX *ctx, const std::string &name, int flagsValue, const std::string &answer, std::string &hostGot) {
    fttest::FdChannel line(fds[0]), host(fds[1]);
    ctx->chan = &line;
    ctx->flags |= static_cast<uint32_t>(flagsValue);
    std::string list = name;
    ctx->flags |= FTparseopts(list.data());
    FTinitlist(ctx, name.c_str(), 2);
    std::atomic<bool> done{false};
    std::thread hostThread([&] {
      while (!done) {
        const int c = host.ReadChar(1);
        if (c < 0) continue;
        hostGot += static_cast<char>(c);
        if (c == '\n' && !answer.empty()) host.Write(answer.data(), static_cast<int>(answer.size()));
      }
      // What the channel had taken from the socket but not yet handed out is the host's too.
      for (int c; (c = host.ReadChar(0)) >= 0;) hostGot += static_cast<char>(c);
    });
    const int r = AsciiSend(ctx, list.data(), nullptr, flagsValue);
    // What the engine wrote is in the socket: the host reads it before it stops.
    peer::waitFor([&] { return host.Available() == 0; }, 30000);
    done = true;
    hostThread.join();
    ctx->chan = nullptr;
    return r;
  }
  peer::TempDir dir;
  int fds[2] = {-1, -1};
};

TEST_F(AsciiHost, CharactersGoOutAsTheFileHoldsThem) {
  const std::string data("one\r\ntwo\x1a three\n", 17);
  fttest::writeFile(dir / "f.txt", data);
  Ctx ctx(FT_ASCII);
  std::string got;
  EXPECT_EQ(send(ctx, dir / "f.txt", 0, "", got), 0);
  EXPECT_EQ(got, data) << "no option: unchanged, a ^Z in the middle is sent";
  EXPECT_EQ(ctx->nfiles, 1);
  Ctx converted(FT_ASCII);
  std::string got2;
  EXPECT_EQ(send(converted, dir / "f.txt(A)", 0, "", got2), 0);
  EXPECT_EQ(got2, "one\r\ntwo") << "option A: CR dropped, LF as CR LF, ^Z ends the file";
}

TEST_F(AsciiHost, LineModeWaitsForThePromptAndCountsItsTimeouts) {
  fttest::writeFile(dir / "l.txt", "A\r\nB\r\n");
  {
    // The prompt is AsciiSendChar.
    Ctx ctx(FT_ASCII);
    ctx->asciichar = '>';
    std::string got;
    EXPECT_EQ(send(ctx, dir / "l.txt", 1, ">", got), 0);
    EXPECT_EQ(got, "A\r\nB\r\n");
  }
  // No prompt: after the third one-second time-out the line times out.
  for (const bool ignore : {false, true}) {
    Ctx ctx(FT_ASCII);
    ctx->idletime = 3;
    if (ignore) ctx->flags |= FTF_I;
    std::string got;
    EXPECT_EQ(send(ctx, dir / "l.txt", 1, "", got), ignore ? 0 : 1);
    EXPECT_EQ(got, ignore ? "A\r\nB\r\n" : "A\r\n") << (ignore ? "option I: the next line goes" : "failed");
  }
}

TEST_F(AsciiHost, PatternsAndEmptyListsSendNothing) {
  fttest::writeFile(dir / "p1.txt", "1");
  fttest::writeFile(dir / "p2.txt", "2");
  Ctx ctx(FT_ASCII);
  std::string got;
  EXPECT_EQ(send(ctx, dir / "p*.txt", 0, "", got), 0);
  EXPECT_EQ(got, "");
  EXPECT_EQ(ctx->nfiles, 0) << "reported as Unknown Failure by the worker";
  const auto boxes = fttest::takeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Multiple files not allowed");
  Ctx empty(FT_ASCII);
  std::string none;
  EXPECT_EQ(send(empty, "", 0, "", none), 0);
  EXPECT_EQ(none, "");
}

// A line that takes no bytes (gone, or the transfer was stopped).
class RefusingLine : public FTChannel {
 public:
  int ReadChar(int) override { return -1; }
  int Available() override { return 0; }
  int Write(const void *, int) override { return ++writes > 3 ? -1 : 1; }
  int writes = 0;
};

TEST_F(AsciiHost, ALineThatStopsTakingBytesEndsTheTransfer) {
  fttest::writeFile(dir / "long.txt", std::string(5000, 'x'));
  for (const int flagsValue : {0, 1}) {
    Ctx ctx(FT_ASCII);
    RefusingLine line;
    ctx->chan = &line;
    std::string name = dir / "long.txt";
    FTinitlist(ctx, name.c_str(), 2);
    EXPECT_EQ(AsciiSend(ctx, name.data(), nullptr, flagsValue), 2) << "Flags " << flagsValue;
    EXPECT_LT(ctx->bytes, 10u) << "not reported as sent";
    EXPECT_EQ(ctx->nfiles, 0);
    ctx->chan = nullptr;
  }
}

}  // namespace
