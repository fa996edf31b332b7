// A capture of a TN3270E session between the control and the fake host, read back by tshark:
// the tn3270 frames decode with their TN3270E headers, and nothing is malformed or warned of.
#include "control_fixture.h"
#include "support/command_output.h"

namespace peer3270 {
namespace {

using TsharkCheck = ControlFixture;

TEST_F(TsharkCheck, SessionDecodesCleanly) {
  if (!Installed("tshark")) GTEST_SKIP() << "tshark is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root";
  TempDir dir;
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60",
                      "H 00 00 02 : F1 C3 11 40 D5 C1"},
                {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  const std::string port = std::to_string(host.Port());
  const std::string pcap = dir / "cap.pcap";
  {
    PeerProcess capture({"sh", "-c", "exec tshark -i lo -f 'tcp port " + port + "' -w " + pcap + " 2>tshark.log"},
                        dir.path.string());
    ASSERT_TRUE(zeltest::waitUntil(
        [&] {
          for (const auto &l : FileLines(dir / "tshark.log"))
            if (l.find("Capturing on") != std::string::npos) return true;
          return false;
        },
        30000));
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
    Keys("ABC");
    c->SendKeyCode(13);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 2; }));
    ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
    c->SendKeyCode(1122);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 3; }));
    Call("Disconnect");
    // tshark writes what it holds when it is stopped.
    capture.Stop();
  }
  const std::string decode = "tshark -r " + pcap + " -d tcp.port==" + port + ",telnet ";
  EXPECT_EQ(commandOutput(decode + "-Y '_ws.malformed || _ws.expert.severity >= \"warning\"' 2>&1"), "");
  const std::string frames = commandOutput(decode + "-Y tn3270 2>&1");
  EXPECT_NE(frames.find("TN3270"), std::string::npos) << frames;
  const std::string headers = commandOutput(decode + "-Y tn3270 -V 2>&1");
  EXPECT_NE(headers.find("TN3270E"), std::string::npos);
}

}  // namespace
}  // namespace peer3270
