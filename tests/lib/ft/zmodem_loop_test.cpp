// The ZMODEM sender against our own receiver over a socket pair, for what lrzsz does not speak:
// the seven-bit frames on a line that strips bit 7, record compression with its resets,
// WWEXOCRC, and recovery from bytes damaged on the way.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "ft/zmodem.h"
#include "zmodem_peer.h"

namespace {

struct Loop {
  Loop() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      senderChan.adopt(sv[0]);
      receiverChan.adopt(sv[1]);
    }
    ::mkdir((dir / "out").c_str(), 0755);
    sender = FTnewctx();
    receiver = FTnewctx();
    sender->chan = &senderChan;
    receiver->chan = &receiverChan;
    sender->baud = receiver->baud = 115200;
    outdir = dir / "out";
    receiver->destdir = outdir.c_str();
  }
  ~Loop() {
    FTfreectx(sender);
    FTfreectx(receiver);
  }
  // Runs a send of the names and the matching receive; answers the two results.
  std::pair<int, int> run(const std::string &names) {
    FTinitlist(sender, names.c_str(), 2);
    int sent = -1;
    std::thread t([&] {
      char first[] = "", second[] = "";
      sent = ZmodemSendFiles(sender, first, target.empty() ? second : target.data(), 0);
    });
    char first[] = "", second[] = "";
    int received = ZmodemRecv(receiver, first, second, 0, nullptr, 0, 0);
    t.join();
    return {sent, received};
  }

  peer::TempDir dir;
  std::string outdir;
  std::string target;
  ftpeer::PtyChannel senderChan, receiverChan;
  FTCTX *sender, *receiver;
};

struct LoopCase {
  const char *name;
  int protocol;
  bool crc32, compress, sevenBit;
  std::vector<long> damage;  // offsets of the sender's bytes damaged on the line
};

}  // namespace

TEST(ZmodemLoop, FilesArriveWholeInEveryForm) {
  const LoopCase cases[] = {
      {"crc32", FT_ZMODEM, true, false, false, {}},
      {"crc16", FT_ZMODEM, false, false, false, {}},
      {"compressed", FT_ZMODEM, true, true, false, {}},
      {"seven-bit line", FT_ZMODEM, true, false, true, {}},
      {"damaged", FT_ZMODEM, true, false, false, {2500, 9000, 9001, 30000}},
      {"damaged seven-bit", FT_ZMODEM, false, false, true, {2500, 20000}},
      {"damaged compressed", FT_ZMODEM, true, true, false, {2500, 9000, 9001}},
      {"wwexocrc", FT_WWEXOCRC, true, false, false, {}},
  };
  std::string text;
  for (int i = 0; text.size() < 60000; ++i)
    text += "line " + std::to_string(i % 97) + " of a text that packs well\r\n";
  const std::string random = ftpeer::randomBytes(35000, 9);
  for (const LoopCase &c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    ftpeer::writeFile(loop.dir / "text.txt", text);
    ftpeer::writeFile(loop.dir / "random.bin", random);
    for (FTCTX *ctx : {loop.sender, loop.receiver}) {
      ctx->protocol = c.protocol;
      ctx->zmodem32 = c.crc32;
      ctx->compressok = c.compress;
      ctx->esc8bit = c.sevenBit;
      ctx->retries = 10;
    }
    loop.senderChan.sevenBitLine = loop.receiverChan.sevenBitLine = c.sevenBit;
    loop.senderChan.damageAt = c.damage;
    auto [sent, received] = loop.run(loop.dir / "text.txt" + " " + loop.dir / "random.bin");
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(loop.receiver->nfiles, 2);
    EXPECT_TRUE(ftpeer::sameContent(loop.outdir + "/text.txt", text));
    EXPECT_TRUE(ftpeer::sameContent(loop.outdir + "/random.bin", random));
  }
}

TEST(ZmodemLoop, DamagedCompressedDataAreSentAgainFromAFreshCoder) {
  // A subpacket of a compressed stream damaged on the line: the receiver asks for its decoded
  // position, the sender's coder starts over there and the receiver's decoder with it, and the
  // file arrives whole. Long runs make the coder's input run far ahead of what was decoded;
  // damage close behind the first hits the stream that was just started again.
  std::string text;
  for (int i = 0; text.size() < 60000; ++i)
    text += "line " + std::to_string(i % 97) + " of a text that packs well\r\n";
  const std::string runs = ftpeer::randomBytes(3000, 11) + std::string(30000, 'a') + ftpeer::randomBytes(3000, 12) +
                           std::string(20000, '\0') + text.substr(0, 20000);
  struct Case {
    const char *name;
    const std::string &data;
    bool sevenBit;
    std::vector<long> damage;
  };
  const Case cases[] = {
      {"text", text, false, {3000}},
      {"damage close behind damage", text, false, {3000, 3700, 4400, 5100}},
      {"runs", runs, false, {2500, 4200, 6000}},
      {"seven-bit line", text, true, {2500, 9000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    ftpeer::writeFile(loop.dir / "file.dat", c.data);
    for (FTCTX *ctx : {loop.sender, loop.receiver}) {
      ctx->esc8bit = c.sevenBit;
      ctx->zmodem32 = !c.sevenBit;
    }
    loop.senderChan.sevenBitLine = loop.receiverChan.sevenBitLine = c.sevenBit;
    loop.senderChan.damageAt = c.damage;
    auto [sent, received] = loop.run(loop.dir / "file.dat");
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(loop.receiver->nfiles, 1);
    EXPECT_TRUE(ftpeer::sameContent(loop.outdir + "/file.dat", c.data));
    EXPECT_GT(loop.sender->nretry, 0u) << "the damage made the sender go back";
    // Still compressed after the restarts.
    EXPECT_LT(loop.senderChan.written * 2, static_cast<long>(c.data.size()));
  }
}

TEST(ZmodemLoop, CompressionShrinksWhatGoesOnTheLine) {
  std::string text;
  for (int i = 0; text.size() < 60000; ++i)
    text += "the same words again and again " + std::to_string(i % 7) + "\n";
  long bytesOnLine[2] = {};
  for (int compress = 0; compress < 2; ++compress) {
    Loop loop;
    ftpeer::writeFile(loop.dir / "text.txt", text);
    loop.sender->compressok = loop.receiver->compressok = compress;
    auto [sent, received] = loop.run(loop.dir / "text.txt");
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(ftpeer::sameContent(loop.outdir + "/text.txt", text));
    bytesOnLine[compress] = loop.senderChan.written;
  }
  EXPECT_LT(bytesOnLine[1] * 3, bytesOnLine[0]);
}

TEST(ZmodemLoop, RemoteCommandsAreAnsweredWithTheirStatus) {
  // A command our receiver runs (none are run: status 0), and the note a sender gives when none
  // of its files could be opened.
  for (bool noFiles : {false, true}) {
    SCOPED_TRACE(noFiles ? "no files" : "command");
    Loop loop;
    int sent = -1;
    std::thread t([&] {
      char cmd[] = "xfer a b", none[] = "";
      if (noFiles) {
        FTinitlist(loop.sender, (loop.dir / "absent.bin").c_str(), 2);
        sent = ZmodemSendFiles(loop.sender, none, none, 0);
      } else {
        sent = ZmodemSend(loop.sender, cmd, nullptr, 1);
      }
    });
    char first[] = "", second[] = "";
    EXPECT_EQ(ZmodemRecv(loop.receiver, first, second, 0, nullptr, 0, 0), 0);
    t.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(loop.receiver->nfiles, 0);
  }
}

TEST(ZmodemLoop, RestartContinuesAPartlyReceivedFile) {
  const std::string whole = ftpeer::randomBytes(20000, 10);
  Loop loop;
  ftpeer::writeFile(loop.dir / "big.bin", whole);
  // What an earlier, broken transfer left behind.
  ftpeer::writeFile(loop.outdir + "/big.bin", whole.substr(0, 7000));
  loop.sender->flags |= FTF_R;
  loop.sender->compressok = loop.receiver->compressok = 0;  // so the line carries the rest as it is
  auto [sent, received] = loop.run(loop.dir / "big.bin");
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
  EXPECT_TRUE(ftpeer::sameContent(loop.outdir + "/big.bin", whole));
  // Only the rest crossed the line.
  EXPECT_LT(loop.senderChan.written, 20000 - 7000 + 4000);
}
