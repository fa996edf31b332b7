// The Kermit engine against C-Kermit over a pty pair: sending, receiving, and getting files from
// a Kermit server; files compared whole.
#include <gtest/gtest.h>

#include "ft/ftctx.h"
#include "zmodem_peer.h"

using ftpeer::Rig;

TEST(KermitPeer, FilesSentToKermitArriveWhole) {
  if (!ftpeer::haveKermit()) GTEST_SKIP() << "peer program not installed";
  Rig rig;
  ASSERT_TRUE(rig.ready);
  // Every byte value, the prefix characters and a line end among random data.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string big = all + "##&&~~\r\n" + ftpeer::randomBytes(20000, 5);
  ftpeer::writeFile(rig.ours + "/data.bin", big);
  ftpeer::writeFile(rig.ours + "/empty.txt", "");
  ASSERT_TRUE(rig.startKermit("-i -r"));
  rig.ctx->protocol = FT_KERMIT;
  rig.sendList(rig.ours + "/data.bin " + rig.ours + "/empty.txt");
  char first[] = "", second[] = "";
  EXPECT_EQ(KermitSend(rig.ctx, first, second, 0), 0);
  EXPECT_EQ(rig.ctx->nfiles, 2);
  EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
  EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/data.bin", big));
  EXPECT_EQ(access((rig.theirs + "/empty.txt").c_str(), F_OK), 0);
}

TEST(KermitPeer, FileFromKermitArrivesWhole) {
  if (!ftpeer::haveKermit()) GTEST_SKIP() << "peer program not installed";
  Rig rig;
  ASSERT_TRUE(rig.ready);
  // Long runs make the sender use repeat counts.
  const std::string data = ftpeer::randomBytes(15000, 6) + std::string(3000, 'x') + std::string(500, '\0') +
                           ftpeer::randomBytes(100, 7);
  ftpeer::writeFile(rig.theirs + "/from.bin", data);
  rig.ctx->protocol = FT_KERMIT;
  rig.receiveInto(rig.ours);
  ASSERT_TRUE(rig.startKermit("-i -s from.bin"));
  char first[] = "", second[] = "";
  EXPECT_EQ(KermitRecv(rig.ctx, first, second, 1, nullptr, 0, 0), 0);
  EXPECT_EQ(rig.ctx->nfiles, 1);
  EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
  EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/from.bin", data));
}

TEST(KermitPeer, GetFetchesFromAKermitServer) {
  if (!ftpeer::haveKermit()) GTEST_SKIP() << "peer program not installed";
  Rig rig;
  ASSERT_TRUE(rig.ready);
  const std::string data = ftpeer::randomBytes(8000, 8);
  ftpeer::writeFile(rig.theirs + "/served.bin", data);
  rig.ctx->protocol = FT_KERMIT;
  rig.receiveInto(rig.ours);
  ASSERT_TRUE(rig.startKermit("-i -x"));
  char first[] = "served.bin", second[] = "";
  EXPECT_EQ(KermitRecv(rig.ctx, first, second, 0, nullptr, 0, 0), 0);
  EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/served.bin", data));
  // A name the server does not have fails the get.
  char missing[] = "nothere.bin";
  EXPECT_EQ(KermitRecv(rig.ctx, missing, second, 0, nullptr, 0, 0), 1);
  EXPECT_NE(access((rig.ours + "/nothere.bin").c_str(), F_OK), 0);
}
