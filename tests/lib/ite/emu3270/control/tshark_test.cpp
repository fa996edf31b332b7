// A live capture of a TN3270E session between the control and the fake host, read back by
// tshark: the tn3270 frames decode with their TN3270E headers (the query reply and the AID
// records among them), and nothing is malformed or warned of.
//
// The capture must hold the whole conversation. tshark says "Capturing on" once dumpcap runs,
// but on a loaded machine its first and last packets can still be missed: so the test sends UDP
// probes on loopback until tshark prints one before the session starts, and again after it
// until a probe of the second port is printed; tshark prints a packet only once dumpcap wrote
// it, and packets come in order, so everything before the last probe is in the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "control_fixture.h"
#include "support/command_output.h"

namespace peer3270 {
namespace {

using TsharkCheck = ControlFixture;

void SendProbe(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
}

// Sends probes to the port until tshark prints one of them (60 s at the most).
bool ProbeSeen(PeerProcess &capture, int port) {
  const std::string mark = "\xe2\x86\x92 " + std::to_string(port) + " ";  // "→ PORT " of the summary
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    SendProbe(port);
    for (std::string line; !(line = capture.ReadLine(100)).empty();)
      if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

TEST_F(TsharkCheck, SessionDecodesCleanly) {
  if (!Installed("tshark")) GTEST_SKIP() << "tshark is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root";
  TempDir dir;
  // The screen, then a Read Partition Query (WSF 01 FF 02): its answer is the query reply.
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60", "F3 00 05 01 FF 02"},
                {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  const std::string port = std::to_string(host.Port());
  const int before = loopback::unusedPort(), after = loopback::unusedPort();
  const std::string pcap = dir / "cap.pcap";
  {
    const std::string filter =
        "tcp port " + port + " or udp port " + std::to_string(before) + " or udp port " + std::to_string(after);
    PeerProcess capture({"sh", "-c", "exec tshark -i lo -f '" + filter + "' -l -P -w " + pcap + " 2>tshark.log"},
                        dir.path.string());
    ASSERT_TRUE(ProbeSeen(capture, before)) << "the capture never started";
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 1; }));
    EXPECT_EQ(host.Records()[0].substr(0, 18), "00 00 00 00 00 88 ");  // the query reply
    ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
    Keys("ABC");
    c->SendKeyCode(13);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 2; }));
    ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
    c->SendKeyCode(1122);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 3; }));
    Call("Disconnect");
    ASSERT_TRUE(ProbeSeen(capture, after)) << "the capture lost its end";
    capture.Stop();
  }
  // "2>&1" so that a decode error shows; tshark's note on running as root is no finding.
  const std::string decode = "tshark -r " + pcap + " -d tcp.port==" + port + ",telnet ";
  const std::string quiet = " 2>&1 | grep -v '^Running as user'";
  // tshark 4.0's dissector raises an exception right after the last field of the query reply's
  // Implicit Partition, for s3270's byte-identical Implicit Partition as well: that frame is
  // checked by what it decodes, every other one of the session must be free of findings. The
  // UDP probes that mark the capture's start and end are not looked at: their port is any free
  // one, and tshark decodes some ports as a protocol of their own (a probe once came out as
  // malformed TZSP). Nor are the kernel's own segments without data that TCP's analysis flags:
  // on a loaded machine the sender's timer may send a segment again, and the receiver's
  // acknowledgment of the copy (a duplicate SACK) is taken for one of a segment never captured.
  EXPECT_EQ(commandOutput(decode + "-Y 'tcp.port==" + port +
                          " && (_ws.malformed || _ws.expert.severity >= \"warning\") && !(tn3270.aid == 0x88)"
                          " && !(tcp.analysis.flags && tcp.len == 0)'" +
                          quiet),
            "");
  // Each inbound record decodes with its TN3270E header (data type 3270-DATA) and its AID:
  // Enter (7D), PF3 (F3) and the query reply (88), whose Usable Area and Implicit Partition
  // are the model's 80 x 24.
  const std::string fields = commandOutput(
      decode + "-Y 'tn3270 && tcp.dstport==" + port +
      "' -T fields -E separator=, -e tn3270.tn3270e_data_type -e tn3270.aid -e tn3270.ua_width_cells_pels"
      " -e tn3270.ua_height_cells_pels -e tn3270.ipdd_wd -e tn3270.ipdd_hd -e tn3270.ipdd_wa -e tn3270.ipdd_ha" +
      quiet);
  EXPECT_NE(fields.find("0x00,0x88,80,24,80,24,80,24\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("0x00,0x7d,,,,,,\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("0x00,0xf3,,,,,,\n"), std::string::npos) << fields;
}

}  // namespace
}  // namespace peer3270
