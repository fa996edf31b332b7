// The ZMODEM engine against lrzsz over a pty pair: batches both ways, with and without escaping
// of every control character; files compared whole.
#include "zmodem_peer.h"

#include <gtest/gtest.h>

#include "ft/zmodem.h"

using ftpeer::Rig;

namespace {

struct PeerCase {
  const char *name;
  bool escctl;         // our EscControl
  const char *szOpts;  // options of the peer sender
};

const PeerCase kCases[] = {
    {"plain", false, "-b -q"},
    {"escape-controls", true, "-b -e -q"},
};

}  // namespace

TEST(ZmodemPeer, BatchSentToRzArrivesWhole) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  for (const PeerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.ready);
    const std::string big = ftpeer::randomBytes(40000, 1), small = "short text\r\n\x18\x11\x13*\x7f\xff";
    ftpeer::writeFile(rig.ours + "/big.bin", big);
    ftpeer::writeFile(rig.ours + "/small.txt", small);
    ftpeer::writeFile(rig.ours + "/empty.dat", "");
    ASSERT_TRUE(rig.startLrzsz("rz -b -q"));
    rig.ctx->protocol = FT_ZMODEM;
    rig.ctx->escctl = c.escctl;
    rig.sendList(rig.ours + "/big.bin " + rig.ours + "/small.txt " + rig.ours + "/empty.dat");
    char first[] = "", second[] = "";
    EXPECT_EQ(ZmodemSendFiles(rig.ctx, first, second, 0x2000), 0);
    EXPECT_EQ(rig.ctx->nfiles, 3);
    EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
    EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/big.bin", big));
    EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/small.txt", small));
    EXPECT_EQ(access((rig.theirs + "/empty.dat").c_str(), F_OK), 0);
  }
}

TEST(ZmodemPeer, BatchFromSzArrivesWhole) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  for (const PeerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.ready);
    const std::string one = ftpeer::randomBytes(30000, 2), two = ftpeer::randomBytes(1025, 3);
    ftpeer::writeFile(rig.theirs + "/one.bin", one);
    ftpeer::writeFile(rig.theirs + "/Two.Bin", two);
    rig.ctx->protocol = FT_ZMODEM;
    rig.ctx->escctl = c.escctl;
    rig.receiveInto(rig.ours);
    ASSERT_TRUE(rig.startLrzsz(std::string("sz ") + c.szOpts + " one.bin Two.Bin"));
    char first[] = "", second[] = "";
    EXPECT_EQ(ZmodemRecv(rig.ctx, first, second, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(rig.ctx->nfiles, 2);
    EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
    EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/one.bin", one));
    EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/Two.Bin", two));
  }
}

TEST(ZmodemPeer, MissingFileIsReportedAndTheRestIsSent) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  Rig rig;
  ASSERT_TRUE(rig.ready);
  const std::string data = ftpeer::randomBytes(5000, 4);
  ftpeer::writeFile(rig.ours + "/here.bin", data);
  ASSERT_TRUE(rig.startLrzsz("rz -b -q"));
  rig.ctx->protocol = FT_ZMODEM;
  rig.sendList(rig.ours + "/absent.bin " + rig.ours + "/here.bin");
  char first[] = "", second[] = "";
  EXPECT_EQ(ZmodemSendFiles(rig.ctx, first, second, 0), 0);
  EXPECT_EQ(rig.ctx->nfiles, 1);
  EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
  EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/here.bin", data));
}
