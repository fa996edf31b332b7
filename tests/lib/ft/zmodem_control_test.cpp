// ZMODEM and Kermit through the control on a real session: the character-terminal control holds
// a serial connection on a socat pty pair open, the file-transfer control borrows it, and lrzsz
// or C-Kermit answers on the other end. Files are compared whole; Error tells the outcome.
#include <gtest/gtest.h>

#include "ft/ftcontrol.h"
#include "ft/ftengines.h"
#include "ft_control_testing.h"
#include "ft_testing.h"
#include "lib/te/tecontrol/control/testing.h"
#include "platform/ui/toolkit.h"
#include "util/strings.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

class ZmodemKermitControl : public fttest::SessionTest {
 protected:
  void SetUp() override {
    if (!fttest::haveLrzsz() || access("/usr/bin/kermit", X_OK) != 0)
      GTEST_SKIP() << "lrzsz, C-Kermit or socat is not installed";
    // The rows of the protocol table join the engines to the workers.
    ASSERT_TRUE(FTengine(FT_ZMODEM)->send && FTengine(FT_KERMIT)->send);
    ASSERT_NO_FATAL_FAILURE(connect(38400));
  }
  // C-Kermit opens the host's end itself.
  void runKermit(const std::string &args) {
    ASSERT_TRUE(hostPeer.start({"sh", "-c",
                                "cd '" + dir / "host" + "' && exec kermit -Y -B -q -H -l '" +
                                    dir / "hostline" + "' -b 38400 " + args},
                               dir / "host.log", 120));
  }
  bool ended(DISPID event, int n = 1) { return events.count(event) >= n; }
};

TEST_F(ZmodemKermitControl, ZmodemBothWaysWithRz) {
  const std::string up = fttest::randomBytes(30000, 21), down = fttest::textBytes(9000, 22);
  fttest::writeFile(dir / "local/up.bin", up);
  fttest::writeFile(dir / "host/down.txt", down);
  ASSERT_EQ(put("Protocol", Variant::fromText("ZMODEM")), S_OK);
  // A Flags value never turns a file send into a remote command.
  ASSERT_EQ(put("Flags", Variant::fromLong(0x2000)), S_OK);
  runLrzsz("rz -b -q");
  ASSERT_EQ(ft->Send(dir / "local/up.bin", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchSend); })) << fttest::readFile(dir / "host.log");
  EXPECT_EQ(ft->Error(), 0);
  ASSERT_TRUE(peer::waitFor([&] { return hostPeer.exited(); }, 60000));
  EXPECT_TRUE(fttest::readFile(dir / "host/up.bin") == up);

  runLrzsz("sz -b -q down.txt");
  ASSERT_EQ(ft->Receive("", dir / "local"), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchReceive); })) << fttest::readFile(dir / "host.log");
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_TRUE(fttest::readFile(dir / "local/down.txt") == down);
}

TEST_F(ZmodemKermitControl, KermitSendAndGetFromAServer) {
  const std::string up = fttest::randomBytes(12000, 23), served = fttest::randomBytes(7000, 24);
  fttest::writeFile(dir / "local/up.bin", up);
  fttest::writeFile(dir / "host/served.bin", served);
  ASSERT_EQ(put("Protocol", Variant::fromText("KERMIT")), S_OK);
  runKermit("-i -r");
  ASSERT_EQ(ft->Send(dir / "local/up.bin", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchSend); })) << fttest::readFile(dir / "host.log");
  EXPECT_EQ(ft->Error(), 0);
  ASSERT_TRUE(peer::waitFor([&] { return hostPeer.exited(); }, 60000));
  EXPECT_TRUE(fttest::readFile(dir / "host/up.bin") == up);

  runKermit("-i -x");
  ASSERT_EQ(ft->Get("served.bin", dir / "local"), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchReceive); })) << fttest::readFile(dir / "host.log");
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_TRUE(fttest::readFile(dir / "local/served.bin") == served);
}

}  // namespace
