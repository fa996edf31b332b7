// XMODEM, XMODEM-CRC and YMODEM against lrzsz (sx, rx, sb, rb) over a socat pty pair: every file
// arrives byte for byte on the other side, both ways, in 128- and 1024-byte blocks and with both
// checks.
#include <gtest/gtest.h>

#include "ft_testing.h"

namespace {

using fttest::Ctx;

// Each row is one transfer. The test fills the sending side's folder with the listed files, starts
// the peer command in its own folder, runs ModemSend or ModemRecv over the pty, and then compares
// what landed in the other folder with the bytes it generated. engineSends only decides which
// folder is the source and which engine call runs.
struct PeerCase {
  const char *name;
  int protocol;
  bool engineSends;
  const char *peerCommand;  // run in the peer's folder
  // File names and sizes in bytes. The names must match those in peerCommand where it lists any,
  // and hold no spaces, because the test joins their paths with spaces.
  std::vector<std::pair<std::string, size_t>> files;
  // XMODEM carries no size: the receiver keeps whole blocks.
  size_t blockPad;
};

class ModemPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the body can rely on
  // both folders and an open pty.
  void SetUp() override {
    if (!fttest::haveLrzsz()) GTEST_SKIP() << "lrzsz or socat is not installed";
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directory(dir / "engine");
    std::filesystem::create_directory(dir / "peer");
    ASSERT_TRUE(pty.open());
  }
  peer::TempDir dir;
  // Built from dir's path, so it must stay declared after dir; members are constructed in that
  // order and destroyed in reverse.
  fttest::PtyPeer pty{dir.path()};
};

TEST_P(ModemPeer, FilesArriveWhole) {
  const PeerCase &c = GetParam();
  const std::string from = c.engineSends ? dir / "engine" : dir / "peer";
  const std::string to = c.engineSends ? dir / "peer" : dir / "engine";
  std::vector<std::string> contents;
  unsigned seed = 1;
  for (auto &[name, size] : c.files) {
    // Odd seeds give random bytes and even ones text, by position and not by extension: three
    // files get random, text, random.
    contents.push_back(seed % 2 ? fttest::randomBytes(size, seed) : fttest::textBytes(size, seed));
    fttest::writeFile(from + "/" + name, contents.back());
    ++seed;
  }

  Ctx ctx(c.protocol);
  fttest::FdChannel chan(pty.fd());
  ctx->chan = &chan;
  std::string names;
  for (auto &f : c.files) names += (names.empty() ? "" : " ") + from + "/" + f.first;
  int result = -1;
  if (c.engineSends) {
    FTinitlist(ctx, names.c_str(), 2);
    ASSERT_TRUE(pty.run(to, c.peerCommand));
    result = ModemSend(ctx, names.data(), nullptr, 0);
  } else {
    ASSERT_TRUE(pty.run(from, c.peerCommand));
    // A YMODEM sender announces each file's name, so only the folder is given; XMODEM carries no
    // name, so the receiver needs the full target path.
    std::string first = c.protocol == FT_YMODEM ? std::string() : to + "/" + c.files[0].first;
    std::string dest = to;
    // destdir points into dest's buffer, so dest has to outlive the receive and stay unchanged in
    // size.
    ctx->destdir = dest.c_str();
    result = ModemRecv(ctx, first.data(), dest.data(), 0, nullptr, 0, 0);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ctx->result, 0);
  EXPECT_EQ(ctx->nfiles, static_cast<int>(c.files.size()));
  EXPECT_EQ(pty.finish(), 0) << pty.log();
  for (size_t i = 0; i < c.files.size(); ++i) {
    const std::string got = fttest::readFile(to + "/" + c.files[i].first);
    const std::string &want = contents[i];
    if (c.blockPad) {
      // Rounds up to whole blocks: 3000 bytes with a pad of 128 give 3127 / 128 = 24 blocks, or
      // 3072 bytes, while 5120 stays 5120.
      ASSERT_EQ(got.size(), (want.size() + c.blockPad - 1) / c.blockPad * c.blockPad) << c.files[i].first;
      // Only the original length is compared; the values of the padding bytes are not checked.
      EXPECT_EQ(got.substr(0, want.size()), want) << c.files[i].first;
    } else {
      EXPECT_EQ(got.size(), want.size()) << c.files[i].first;
      EXPECT_TRUE(got == want) << c.files[i].first;
    }
  }
}

// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Lrzsz, ModemPeer,
    ::testing::Values(
        PeerCase{"XmodemCrcToRx", FT_XMODEMCRC, true, "rx -q f.bin", {{"f.bin", 128 * 40}}, 128},
        // An odd size: the last block is padded (Fillchar 0) and kept whole by the receiver.
        PeerCase{"XmodemToRxPadsTheLastBlock", FT_XMODEM, true, "rx -q f.bin", {{"f.bin", 3000}}, 128},
        PeerCase{"YmodemBatchToRb", FT_YMODEM, true, "rb -q", {{"a.bin", 20000}, {"b.txt", 1000}, {"c.bin", 100}}, 0},
        PeerCase{"XmodemCrcFromSx", FT_XMODEMCRC, false, "sx -q f.bin", {{"f.bin", 128 * 50}}, 128},
        PeerCase{"XmodemChecksumFromSx", FT_XMODEM, false, "sx -q f.bin", {{"f.bin", 128 * 30}}, 128},
        PeerCase{"Xmodem1kFromSx", FT_XMODEMCRC, false, "sx -k -q f.bin", {{"f.bin", 1024 * 12}}, 128},
        PeerCase{"YmodemBatchFromSb", FT_YMODEM, false, "sb -q a.bin b.txt", {{"a.bin", 9000}, {"b.txt", 777}}, 0},
        PeerCase{"Ymodem1kFromSb", FT_YMODEM, false, "sb -k -q a.bin b.bin", {{"a.bin", 30001}, {"b.bin", 1}}, 0},
        // One bigger file each way.
        PeerCase{"YmodemLargeToRb", FT_YMODEM, true, "rb -q", {{"large.bin", 300000}}, 0},
        PeerCase{"Ymodem1kLargeFromSb", FT_YMODEM, false, "sb -k -q large.bin", {{"large.bin", 300001}}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
