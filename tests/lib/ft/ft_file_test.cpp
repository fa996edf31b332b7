// File access of the engines: the record compression carries any data through blocks of any
// protocol's size and back, the text conversions of the option letters, the ReceiveSync cycle,
// the names a peer gives, and hostile compressed streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "ft_testing.h"

namespace {

using fttest::Ctx;

// A failed check in SetUp keeps the test body from running, so tests can use dir without checking
// it. Each test gets a fixture object of its own, and with it its own folder.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  peer::TempDir dir;
};

// Reads the file through the coder in blocks as an engine does; the blocks joined.
std::vector<std::string> compressBlocks(FTCTX *ctx, const std::string &path, int count) {
  std::vector<std::string> blocks;
  EXPECT_EQ(FTcinit(ctx), 1);
  ctx->compress = 1;
  ctx->fp = FileOpenRead(ctx, path.c_str());
  EXPECT_TRUE(ctx->fp);
  // The bound ends the loop even if the reader keeps returning data. A negative result also ends
  // it and looks like the end of the file here, so callers must compare what comes back with the
  // source.
  for (int guard = 0; guard < 100000; ++guard) {
    const int n = FTreadblock(ctx, ctx->fp, ctx->buf, count);
    if (n <= 0) break;
    // The bytes are copied out because the next read fills the same ctx->buf. n may be less than
    // count.
    blocks.emplace_back(reinterpret_cast<char *>(ctx->buf), static_cast<size_t>(n));
  }
  FileClose(ctx, ctx->fp, 0);
  ctx->fp = nullptr;
  return blocks;
}

// Writes received records through the decoder into path; the close's result.
int decompressBlocks(FTCTX *ctx, const std::string &dest, const std::vector<std::string> &blocks) {
  EXPECT_EQ(FTcinit(ctx), 1);
  ctx->compress = 1;
  ctx->destdir = dest.c_str();
  // With destisfile set, destdir is the path of the file itself, so the "x" passed as a name does
  // not decide where the data go.
  ctx->destisfile = 1;
  char name[FT_PATHSIZE] = "x";
  ctx->restart = 0;
  ctx->fp = FileOpenWrite(ctx, name, 2);
  EXPECT_TRUE(ctx->fp);
  for (const std::string &b : blocks) {
    std::memcpy(ctx->buf, b.data(), b.size());
    // Each block is copied over the one before, so both pointers go back to the start of the
    // buffer before the decoder sees it.
    ctx->cptr = ctx->uptr = ctx->buf;
    const int r = FTwriteblock(ctx, ctx->fp, ctx->buf, static_cast<int>(b.size()));
    // The first nonzero result ends the run and is returned. The file is still closed, but the
    // result of that close is dropped so that it cannot hide the error.
    if (r) {
      FileClose(ctx, ctx->fp, 1);
      ctx->fp = nullptr;
      return r;
    }
  }
  // When all blocks are accepted, the result comes from the close, so an error that shows up only
  // at the end of the stream still reaches the caller.
  const int r = FileClose(ctx, ctx->fp, 1);
  ctx->fp = nullptr;
  return r;
}

// One run of the coder: block is the size asked of each read, and name does double duty as the
// test's suffix. A name that begins with T also marks text that must shrink.
struct CodingCase {
  const char *name;
  int protocol;
  int block;
  std::string data;
};

// GoogleTest prints the parameter through this function, so a case appears by its name and not as
// a dump of the struct.
void PrintTo(const CodingCase &c, std::ostream *os) { *os << c.name; }

class Coding : public FileTest, public ::testing::WithParamInterface<CodingCase> {};

TEST_P(Coding, DataComeBackWholeThroughTheBlocks) {
  const CodingCase &c = GetParam();
  fttest::writeFile(dir / "in", c.data);
  // Coder and decoder work in separate contexts, so nothing but the blocks passes from one to the
  // other.
  Ctx send(c.protocol), recv(c.protocol);
  const auto blocks = compressBlocks(send, dir / "in", c.block);
  ASSERT_FALSE(blocks.empty());
  // The stream begins with the magic bytes and the width byte (12 bits, block mode).
  ASSERT_GE(blocks[0].size(), 3u);
  EXPECT_EQ(blocks[0].substr(0, 3), std::string("\x1c\x92\x8c", 3));
  size_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    total += blocks[i].size();
    // Block protocols get whole blocks until the last.
    if (c.protocol != FT_ZMODEM && c.protocol != FT_WWEXOCRC && i + 1 < blocks.size()) {
      EXPECT_EQ(blocks[i].size(), static_cast<size_t>(c.block)) << "block " << i;
    }
  }
  // The counter holds bytes of the source file, not of the compressed stream: 60000 for
  // TextInCrcBlocks, however few bytes its blocks add up to.
  EXPECT_EQ(send->bytes, c.data.size());
  EXPECT_EQ(decompressBlocks(recv, dir / "out", blocks), 0);
  const std::string got = fttest::readFile(dir / "out");
  EXPECT_EQ(got.size(), c.data.size());
  // Compared as a bool so that a mismatch does not print up to 100000 bytes. The size check before
  // it reports the lengths.
  EXPECT_TRUE(got == c.data);
  // Two cases meet both conditions: 60000 bytes of text must give under 30000 compressed, and
  // 50000 under 25000. Random data and runs are held to no ratio, just to coming back whole.
  if (c.data.size() > 20000 && c.name[0] == 'T') {
    EXPECT_LT(total, c.data.size() / 2) << "text compresses";
  }
}

// The lambda turns each case's name into the end of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lzw, Coding,
    ::testing::Values(CodingCase{"OneByte", FT_WEXOCRC, 128, "A"},
                      CodingCase{"TextInCrcBlocks", FT_WEXOCRC, 128, fttest::textBytes(60000, 3)},
                      // Random data fill the table and fail the ratio check: clear codes follow.
                      CodingCase{"RandomInCrcBlocks", FT_WEXOCRC, 128, fttest::randomBytes(70000, 4)},
                      CodingCase{"TextStreamed", FT_ZMODEM, 1024, fttest::textBytes(50000, 5)},
                      CodingCase{"RandomStreamed", FT_ZMODEM, 1024, fttest::randomBytes(90000, 6)},
                      CodingCase{"RunsStreamed", FT_WWEXOCRC, 512, std::string(100000, 'z')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileTest, AnEmptyFileIsOneBlockOfTheHeaderOnly) {
  fttest::writeFile(dir / "empty", "");
  Ctx ctx(FT_WEXOCRC);
  const auto blocks = compressBlocks(ctx, dir / "empty", 128);
  // The three header bytes come as a short block. They are not filled up to the 128 asked for,
  // since a last block may be shorter.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], std::string("\x1c\x92\x8c", 3));
  Ctx recv(FT_WEXOCRC);
  EXPECT_EQ(decompressBlocks(recv, dir / "out", blocks), 0);
  EXPECT_EQ(fttest::readFile(dir / "out"), "");
}

TEST_F(FileTest, HostileCompressedStreamsAreRefusedWithoutHarm) {
  const std::string header("\x1c\x92\x8c", 3);
  // The lengths are written out because the streams contain zero bytes, which would otherwise end
  // the string. In the third case the width byte is 0x90, which is 0x80 + 16, where the good
  // header has 0x8c, 0x80 + 12. The result may come from a write or from the close.
  struct Hostile {
    std::string stream;
    int result;
  } cases[] = {
      // A code far beyond the table.
      {header + std::string("\x41\xfe\x03\x00\x00\x00\x00\x00\x00", 9), 271},
      // A first code that is not a character.
      {header + std::string("\x00\x03\x00\x00\x00\x00\x00\x00\x00", 9), 271},
      // More bits than the decoder can take.
      {std::string("\x1c\x92\x90", 3) + "abcdefgh", 1145},
      // A stream cut inside its header.
      {std::string("\x1c\x92", 2), 271},
  };
  for (const Hostile &h : cases) {
    // A new context for each stream keeps the state left by a refused one out of the next.
    Ctx ctx(FT_ZMODEM);
    EXPECT_EQ(decompressBlocks(ctx, dir / "out", {h.stream}), h.result) << testing::PrintToString(h.stream);
  }
  // A stream without the magic bytes is stored as it came.
  Ctx plain(FT_ZMODEM);
  // compress is on here too. The second block checks that the choice to store as is, made at the
  // start of the stream, holds for what follows.
  EXPECT_EQ(decompressBlocks(plain, dir / "plain", {"plain text", " more"}), 0);
  EXPECT_EQ(fttest::readFile(dir / "plain"), "plain text more");
}

TEST_F(FileTest, UncompressedBlocksArePaddedWithTheFillCharacter) {
  fttest::writeFile(dir / "f", std::string(100, 'x'));
  Ctx ctx(FT_XMODEM);
  ctx->fillchar = 26;
  ctx->fp = FileOpenRead(ctx, (dir / "f").c_str());
  ASSERT_TRUE(ctx->fp);
  unsigned char block[128];
  // The result counts file data, 100, while the block is filled to 128 with 28 fill characters.
  // The bytes counter leaves the filling out as well.
  EXPECT_EQ(FTreadblock(ctx, ctx->fp, block, 128), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 128), std::string(100, 'x') + std::string(28, '\x1a'));
  EXPECT_EQ(FTreadblock(ctx, ctx->fp, block, 128), 0);
  EXPECT_EQ(ctx->bytes, 100u);
}

TEST_F(FileTest, ReceivedTextIsConvertedByTheOptionLetters) {
  // The literal is split after \x1a because C is a hex digit and would be read as part of the
  // escape. The eight bytes hold a CR LF pair, a zero byte, an end mark in mid-stream and a lone
  // LF.
  const std::string wire("A\r\nB\0\x1a" "C\n", 8);
  // FTF_M keeps CR LF, turns the lone LF into CR LF and drops the zero byte and the end mark, so B
  // and C join. FTF_U drops the same two bytes and turns CR LF into LF. With no flags the bytes
  // are stored untouched.
  struct Conv {
    uint32_t flags;
    int addeof;
    std::string file;
  } cases[] = {
      {0, 0, wire},
      {FTF_M, 0, "A\r\nBC\r\n"},
      {FTF_M, 1, "A\r\nBC\r\n\x1a"},
      {FTF_U, 0, "A\nBC\n"},
      {FTF_U, 1, "A\nBC\n"},  // the end mark is for text files only
  };
  for (const Conv &c : cases) {
    Ctx ctx(FT_XMODEMCRC);
    ctx->flags = c.flags;
    ctx->addeof = c.addeof;
    const std::string out = dir / "conv";
    ctx->destdir = out.c_str();
    ctx->destisfile = 1;
    char name[FT_PATHSIZE] = "conv";
    ctx->fp = FileOpenWrite(ctx, name, 2);
    ASSERT_TRUE(ctx->fp);
    EXPECT_EQ(FTwriteblock(ctx, ctx->fp, reinterpret_cast<const unsigned char *>(wire.data()), static_cast<int>(wire.size())), 0);
    EXPECT_EQ(FileClose(ctx, ctx->fp, 1), 0);
    ctx->fp = nullptr;
    EXPECT_EQ(fttest::readFile(out), c.file) << "flags " << c.flags << " addeof " << c.addeof;
  }
}

TEST_F(FileTest, ReceiveSyncClosesAndReopensTheFileEverySecondByte) {
  Ctx ctx(FT_XMODEMCRC);
  ctx->syncbytes = 1;
  const std::string out = dir / "sync";
  ctx->destdir = out.c_str();
  ctx->destisfile = 1;
  char name[FT_PATHSIZE] = "sync";
  ctx->fp = FileOpenWrite(ctx, name, 2);
  ASSERT_TRUE(ctx->fp);
  // Asks the file system and not the stream, so bytes still in the stream's buffer do not count. A
  // file that is not there gives -1, which matches no expected size.
  auto onDisk = [&] {
    struct stat st {};
    return ::stat(out.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
  };
  const std::string data = "abcdefgh";
  for (size_t i = 0; i < data.size(); ++i) {
    // The stream is taken from the context on each pass, because closing and reopening can replace
    // it. After 'b' (i = 1) the disk holds just 'a'; 'b' itself is still buffered.
    ASSERT_EQ(FTwritechar(ctx, data[i], ctx->fp), 0);
    // Before every second byte the file was closed, so all bytes before it are on disk,
    // unflushed by anyone else.
    if (i % 2 == 1) {
      EXPECT_EQ(onDisk(), static_cast<long>(i)) << "byte " << i;
    }
  }
  EXPECT_EQ(FileClose(ctx, ctx->fp, 1), 0);
  ctx->fp = nullptr;
  EXPECT_EQ(fttest::readFile(out), data);
}

TEST_F(FileTest, ReceivedNamesStayInTheDestinationFolder) {
  std::filesystem::create_directory(dir / "dest");
  const std::string dest = dir / "dest";
  // Stored names are in lower case, without folders of either slash style and without a trailing
  // dot. A name that leaves nothing usable, such as ".." or an empty one, must give no file.
  struct Named {
    const char *given;
    const char *stored;  // in the destination folder; null: refused
  } cases[] = {
      {"FILE.TXT", "file.txt"},
      {"../../escape.txt", "escape.txt"},
      {"/etc/passwd-copy", "passwd-copy"},
      {"c:\\windows\\win.ini", "win.ini"},
      {"trailing.", "trailing"},
      {"..", nullptr},
      {"", nullptr},
  };
  for (const Named &n : cases) {
    Ctx ctx(FT_KERMIT);
    ctx->destdir = dest.c_str();
    ctx->destisdir = 1;
    ctx->restart = 0;
    char name[FT_PATHSIZE];
    // FileOpenWrite takes a writable buffer of FT_PATHSIZE, so the constant is copied into one
    // first.
    std::snprintf(name, sizeof name, "%s", n.given);
    FILE *fp = FileOpenWrite(ctx, name, 2);
    if (!n.stored) {
      EXPECT_FALSE(fp) << n.given;
      continue;
    }
    ASSERT_TRUE(fp) << n.given;
    EXPECT_EQ(std::string(ctx->curfile), dest + "/" + n.stored);
    FileClose(ctx, fp, 1);
    EXPECT_TRUE(std::filesystem::exists(dest + "/" + n.stored)) << n.given;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.txt"));
  // YMODEM names keep their case, and lose their folders the same way.
  Ctx y(FT_YMODEM);
  y->destdir = dest.c_str();
  FILE *fp = FileOpenNamed(y, "../Mixed.Case");
  ASSERT_TRUE(fp);
  FileClose(y, fp, 1);
  EXPECT_TRUE(std::filesystem::exists(dest + "/Mixed.Case"));
}

TEST_F(FileTest, RestartAppendsAndAColonAppendsWithoutRestart) {
  const std::string dest = dir / "r";
  fttest::writeFile(dest, "12345");
  {
    Ctx ctx(FT_KERMIT);
    ctx->destdir = dest.c_str();
    ctx->destisfile = 1;
    ctx->restart = 1;
    char name[FT_PATHSIZE] = "r";
    ctx->fp = FileOpenWrite(ctx, name, 2);
    ASSERT_TRUE(ctx->fp);
    // The start position is the length already on disk, 5 for "12345", so the next byte becomes
    // the sixth.
    EXPECT_EQ(ctx->startpos, 5);
    FTwritechar(ctx, '6', ctx->fp);
    FileClose(ctx, ctx->fp, 1);
    ctx->fp = nullptr;
    EXPECT_EQ(fttest::readFile(dest), "123456");
  }
  {
    // "name:" opens name for appending, even with Restart on.
    Ctx ctx(FT_KERMIT);
    // This part builds on the "123456" left by the one above, so their order matters.
    const std::string colon = dest + ":";
    ctx->destdir = colon.c_str();
    ctx->destisfile = 1;
    ctx->restart = 1;
    char name[FT_PATHSIZE] = "r";
    ctx->fp = FileOpenWrite(ctx, name, 2);
    ASSERT_TRUE(ctx->fp);
    // The colon wins over Restart: opening clears restart and sets append, and the colon does not
    // become part of the file's name.
    EXPECT_EQ(ctx->restart, 0);
    EXPECT_EQ(ctx->append, 1);
    FTwritechar(ctx, '7', ctx->fp);
    FileClose(ctx, ctx->fp, 1);
    ctx->fp = nullptr;
    EXPECT_EQ(fttest::readFile(dest), "1234567");
  }
}

TEST(FtRuntime, OptionLettersAreTakenFromTheName) {
  struct Opt {
    const char *text;
    const char *name;
    uint32_t bits;
  } cases[] = {
      {"report.txt(a)", "report.txt", FTF_A},
      {"report.txt(A)", "report.txt", FTF_A},
      {"*.c", "*.c", FTF_WILD},
      {"list(F)", "list", FTF_F},
      {"plain.bin", "plain.bin", 0},
      {"a?b(mzq)", "a?b", FTF_M | FTF_Z | FTF_Q | FTF_WILD},
      {"x(Yk)", "x", 0},
  };
  for (const Opt &o : cases) {
    // The parser cuts the bracketed letters off in place, so it needs a writable copy. Letters
    // count in either case, ones that give no bit are cut all the same, and a * or ? in the name
    // adds FTF_WILD.
    char text[64];
    std::snprintf(text, sizeof text, "%s", o.text);
    EXPECT_EQ(FTparseopts(text), o.bits) << o.text;
    EXPECT_STREQ(text, o.name);
  }
}

TEST(FtRuntime, TimesAndLinkNames) {
  EXPECT_STREQ(FTtimestr(nullptr, 59), "00:59");
  EXPECT_STREQ(FTtimestr(nullptr, 3600), "01:00:00");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The 59-second case shows that the hours are
  // left out when there are none.
  EXPECT_STREQ(FTtimestr(nullptr, 3725), "01:02:05");
  struct Link {
    const char *name;
    int kind;
  } links[] = {{"COM3:", 'D'}, {"winsock", 'N'}, {"Telnet", 'N'}, {"pty", 'D'}, {"anything", 'D'}, {"", 'D'}};
  for (const Link &l : links) EXPECT_EQ(FTlinkkind(nullptr, l.name), l.kind) << l.name;
  EXPECT_STREQ(FTprotoname(FT_XMODEMCRC), "XMODEM-CRC");
  EXPECT_STREQ(FTprotoname(FT_EXTERN), "EXTERNAL");
  // An unknown protocol number gives an empty string and not null; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ(FTprotoname(99), "");
}

TEST(FtRuntime, ShortNamesAndRecordLines) {
  // Twelve bytes with no terminator: a zero byte, eight for the name and three for the extension,
  // in capitals and padded with blanks. Longer parts are cut, so "text" becomes TEX. The
  // comparisons therefore give the length.
  char out[12];
  FTshortname("readme.text", out);
  EXPECT_EQ(std::string(out, 12), std::string("\0README  TEX", 12));
  FTshortname("averylongname", out);
  EXPECT_EQ(std::string(out, 12), std::string("\0AVERYLON   ", 12));
}

TEST_F(FileTest, EachContextWalksItsOwnFileList) {
  for (const char *n : {"a1", "a2", "b1"}) fttest::writeFile(dir / n, n);
  Ctx one(FT_YMODEM), two(FT_YMODEM);
  FTinitlist(one, (dir / "a*").c_str(), 2);
  // Mode 0 splits the text at the blank and does not look at the disk: plain.txt was not created,
  // yet it is returned. Mode 2 above expands the pattern and gives bare names, with the folder
  // kept for FTlistdir.
  FTinitlist(two, (dir / "b1 plain.txt").c_str(), 0);
  char name[FT_PATHSIZE];
  // Calls on the two lists alternate, so a position shared between contexts would show up as a
  // wrong name. The buffer is shared too, so each name is checked before the next call.
  ASSERT_EQ(FTnxtlist(one, name), 1);
  EXPECT_STREQ(name, "a1");
  EXPECT_EQ(std::string(FTlistdir(one)), dir.path());
  ASSERT_EQ(FTnxtlist(two, name), 1);
  EXPECT_EQ(std::string(name), dir / "b1") << "mode 0 takes names as given";
  ASSERT_EQ(FTnxtlist(one, name), 1);
  EXPECT_STREQ(name, "a2");
  ASSERT_EQ(FTnxtlist(two, name), 1);
  EXPECT_STREQ(name, "plain.txt");
  EXPECT_EQ(FTnxtlist(one, name), 0);
  EXPECT_EQ(FTnxtlist(two, name), 0);
}

}  // namespace
