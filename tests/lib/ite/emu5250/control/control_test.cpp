// The 5250 control: its members without a host, then full sessions against the fake TN5250
// host on loopback (negotiation, sign-on screen, replies the host decodes, query reply, Save
// and Restore Screen, PC command screens, TLS and its padlock, the capture tshark decodes).
#include <cstdlib>
#include <filesystem>

#include "control_fixture.h"
#include "support/command_output.h"
#include "support/loopback.h"
#include "support/trace_capture.h"
#include "util/trace.h"

namespace e5ctl {
namespace {

using Control = ControlFixture;

TEST_F(Control, ConnectRefusesWithoutHostAndWhileConnected) {
  c->Session()->hostName.clear();
  EXPECT_EQ(c->Connect(), -1);
  EXPECT_FALSE(c->GetIsConnected());
  c->Session()->hostName = "127.0.0.1";
  c->Session()->port = 0;
  EXPECT_EQ(c->Connect(), -1);
  c->SetNotAnEmulator(true);
  c->Session()->port = 23;
  EXPECT_EQ(c->Connect(), -1);
  EXPECT_EQ(c->Count("EDisconnect"), 1);
}

TEST_F(Control, ConnectionTypesAndEmulations) {
  const struct {
    int type, tls;
    const char *protocol;
  } types[] = {{0, 0, "Telnet"}, {4, 2, "SSL"}, {8, 3, "Telnet"}};
  for (auto &t : types) {
    c->SetConnectionType(t.type);
    Aim();
    c->Session()->port = loopback::unusedPort();
    ASSERT_EQ(c->Connect(), 0);
    EXPECT_EQ(c->m_lastConnect.tls, t.tls);
    EXPECT_EQ(c->m_lastConnect.protocol, t.protocol);
    EXPECT_EQ(c->m_lastConnect.deviceName, "WS5250A");
    c->Disconnect();
  }
  // Another value is refused through automation.
  const plat::ctl::DispMember *m = c->memberTable().byName("ConnectionType");
  ASSERT_TRUE(m);
  plat::ctl::Variant v = plat::ctl::Variant::fromLong(5), r;
  DISPPARAMS p{v.get(), 1};
  EXPECT_NE(c->Invoke(m->id, DISPATCH_PROPERTYPUT, &p, r.get()), S_OK);
  EXPECT_EQ(c->m_connectionType, 8);
  // Emulation 23 is the 3477 with a 132 x 27 screen before the first clear.
  c->SetEmulation(23);
  EXPECT_EQ(c->GetEmulation(), 23);
  EXPECT_EQ(c->Session()->Columns(), 132);
  EXPECT_EQ(c->Session()->Rows(), 27);
  EXPECT_EQ(c->Screen()->screenCols, 132);
  EXPECT_EQ(c->Screen()->screenRows, 27);
  c->SetEmulation(21);
  EXPECT_EQ(c->GetEmulation(), 23);
}

TEST_F(Control, NotAnEmulatorClearsAndDisplaysLocally) {
  c->SetNotAnEmulator(true);
  EXPECT_EQ(c->Cls(), 0);
  EXPECT_EQ(c->Session()->Rows(), 24);  // Clear Unit keeps the size in this mode
  EXPECT_EQ(c->Session()->keyboardState, kKbUnlocked);
  c->DisplayAttr(0x22, 5, 10, "HELLO");
  const int a = c->Session()->AddressOf(5, 10);
  EXPECT_EQ(c->Session()->display[a], 0x22);
  EXPECT_EQ(std::vector<uint8_t>(c->Session()->display.begin() + a + 1, c->Session()->display.begin() + a + 6),
            Ebcdic("HELLO"));
  // The window shows it: the attribute cell blank, the text after it.
  EXPECT_EQ(c->GetSelection(10, 5, 6, 1), " HELLO");
  EXPECT_FALSE(c->GetScreenHash().empty());
}

TEST_F(Control, SetEmInCpLoadsAUnicodeTableAndShowsDoubleBytePairs) {
  std::ofstream(dir / "ibmcodepage.dat") << "[Test.unicode]\n17729=20013\n193=65\n";
  EXPECT_EQ(c->SetEmInCP(dir / "ibmcodepage.dat", "Test.unicode"), 0);
  EXPECT_EQ(c->SetEmInCP(dir / "ibmcodepage.dat", "Missing.unicode"), -1);
  EXPECT_EQ(c->SetEmInCP(dir / "ibmcodepage.dat", "x.unicode"), -1);  // too short to be a table name
  ASSERT_TRUE(c->Session()->charTable);
  c->SetNotAnEmulator(true);
  c->Cls();
  c->Stream()->ReceiveBytes(std::vector<uint8_t>{0, 21, 0x12, 0xA0, 0, 0, 4, 0, 0, 3, 0x04, 0x11, 0, 0, 0x11, 2, 1,
                                                 0x0E}.data(), 18, false);
  const std::vector<uint8_t> tail = {0x45, 0x41, 0x0F};
  c->Stream()->ReceiveBytes(tail.data(), tail.size(), true);
  // The window holds the pair as two cells, the high and the low byte of the character.
  ite::HostScreen *s = c->Screen();
  const int row = s->screenRows - 2;
  EXPECT_EQ(s->chars[s->cellIndex(row, 1)], 0x4E);
  EXPECT_EQ(s->chars[s->cellIndex(row, 2)], 0x2D);
}

TEST_F(Control, SessionWithTheFakeHost) {
  ASSERT_TRUE(StartHost({SignOnRecord(), "03 04 F3 00 05 D9 70 00", "04 04 02", "03 04 21 " + Hex(Ebcdic("CPF1107"))}));
  zeltest::TraceCapture trace("emu5250", kTraceWire);
  // The server in this process shares the trace: it is handed the same file.
  c->SetTraceFilename("/tmp/emu5250-trace-" + std::to_string(getpid()) + ".log");
  Aim("WS5250A");
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("Sign On")) << HostLog();
  EXPECT_EQ(c->Count("EConnect"), 1);
  EXPECT_EQ(c->Connect(), -1);  // a second Connect changes nothing
  const std::string log = HostLog();
  EXPECT_NE(log.find("TTYPE IBM-5555-C01"), std::string::npos) << log;
  EXPECT_NE(log.find("DEVNAME WS5250A"), std::string::npos) << log;
  ASSERT_TRUE(WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; }));
  EXPECT_EQ(c->Session()->RowOf(c->Session()->currentAddress), 6);
  Type("QSECOFR");
  c->SendKeyCode(keys::Tab);
  Type("s3cr3t");
  c->SendKeyCode(keys::Enter);
  // The host decodes the reply: cursor, AID Enter, the two fields after their addresses.
  const std::string reply = "REC 00 03 07 1B F1 11 06 15 " + Hex(Ebcdic("QSECOFR")) + " 11 07 15 " + Hex(Ebcdic("s3cr3t"));
  ASSERT_TRUE(WaitHostLog(reply)) << HostLog();
  // The query reply names the device.
  ASSERT_TRUE(WaitHostLog("REC 00 03 07 1B 88 00 3A D9 70 80 06 00")) << HostLog();
  EXPECT_NE(HostLog().find("01 F3 F1 F7 F9 F0 F0 F2 02"), std::string::npos);
  // Save Screen, answered by Restore Screen from the host: the screen comes back as it was.
  const std::vector<uint8_t> screen = c->Session()->display;
  ASSERT_TRUE(WaitHostLog("REC 00 04 04 12")) << HostLog();
  ASSERT_TRUE(WaitScreen("CPF1107")) << HostLog();
  EXPECT_EQ(c->Session()->keyboardState, kKbError);
  // The password typed into the non-display field never reaches the trace in the clear.
  const std::string traced = trace.text();
  EXPECT_NE(traced.find("SENDING PACKET"), std::string::npos);
  EXPECT_EQ(traced.find("A2 F3 83 99 F3 A3"), std::string::npos)
      << "password in the trace: " << traced.substr(traced.find("A2 F3 83 99 F3 A3") - 1500, 1600);
  EXPECT_NE(traced.find("D8 E2 C5 C3 D6 C6 D9"), std::string::npos) << "user name missing from the trace";
  c->Disconnect();
  EXPECT_EQ(c->Count("EDisconnect"), 1);
  EXPECT_FALSE(c->GetIsConnected());
  EXPECT_FALSE(c->ReaderRunning());
}

// A connection after another: what was typed into the first host's fields never goes to the
// next host, whatever is pressed before that host's first screen.
TEST_F(Control, TheNextHostGetsNothingOfTheLastHostsScreen) {
  ASSERT_TRUE(StartHost({SignOnRecord()}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; })) << HostLog();
  Type("QSECOFR");
  c->Disconnect();
  host.stop();
  ASSERT_TRUE(StartHost({}));
  Aim();
  // The picture of the last screen stays until the next session begins, and goes then.
  EXPECT_TRUE(c->MatchString(0, 0, "QSECOFR", 0, 0));
  ASSERT_EQ(c->Connect(), 0);
  EXPECT_FALSE(c->MatchString(0, 0, "QSECOFR", 0, 0));
  EXPECT_EQ(c->Session()->table->count(), 0);
  ASSERT_TRUE(WaitHostLog("TTYPE")) << HostLog();
  c->SendKeyCode(keys::Enter);
  c->SendKeyCode(256);  // F1
  // The host logs what it read before the close.
  c->Disconnect();
  ASSERT_TRUE(WaitHostLog("CLOSED")) << HostLog();
  EXPECT_EQ(HostLog().find(Hex(Ebcdic("QSECOFR"))), std::string::npos) << HostLog();
}

// The PC keys that stand for 5250 keys work as a person presses them, through the key input
// of the control base (which drops keys that exist only to be mapped unless the host takes
// them): keypad Enter is Field Exit, Page Down and Page Up roll, End goes to the field's end.
TEST_F(Control, PcKeysPressedInTheWindowAreTheirHostKeys) {
  ASSERT_TRUE(StartHost({SignOnRecord(), SignOnRecord(), SignOnRecord(), SignOnRecord()}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  auto unlocked = [&] { return WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; }); };
  ASSERT_TRUE(unlocked()) << HostLog();
  for (int k : {int('a'), int('b'), int('c'), 294, int('x'), 13}) c->QueueKey(k);
  // Field Exit took the cursor to the password field, where the x went.
  ASSERT_TRUE(WaitHostLog("F1 11 06 15 81 82 83 11 07 15 A7")) << HostLog();
  ASSERT_TRUE(unlocked());
  c->QueueKey(295);
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 15 F5")) << HostLog();
  ASSERT_TRUE(unlocked());
  c->QueueKey(296);
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 15 F4")) << HostLog();
  ASSERT_TRUE(unlocked());
  c->QueueKey(298);
  EXPECT_EQ(c->Session()->currentAddress, c->Session()->currentField->last());
  EXPECT_NE(c->Session()->currentAddress, c->Session()->currentField->start);
}

TEST_F(Control, CapturedConversationDecodesCleanlyInTshark) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  ASSERT_TRUE(StartHost({SignOnRecord(), "03 04 F3 00 05 D9 70 00", "03 04 21 " + Hex(Ebcdic("CPF1107")) + " 04 52 00 00"},
                        {"--pcap", dir / "session.pcap"}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("Sign On")) << HostLog();
  ASSERT_TRUE(WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; }));
  Type("QSECOFR");
  c->SendKeyCode(keys::Enter);
  ASSERT_TRUE(WaitScreen("CPF1107")) << HostLog();
  c->SendKeyCode(keys::ErrorReset);
  c->SendKeyCode(keys::F1 + 2);
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 1C 33")) << HostLog();
  c->Disconnect();
  host.stop();
  // The dissector decodes the header, ESC Clear Unit, Write to Display with its control
  // characters and orders, and the replies' cursor and AID; nothing is malformed or warned of.
  const std::string out = commandOutput("tshark -r " + (dir / "session.pcap") + " -d tcp.port==" +
                                        std::to_string(port) + ",telnet -V 2>&1");
  EXPECT_NE(out.find("TN5250 Operation Code: Put or Get Operation"), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("Device Type: 3179"), std::string::npos);
  EXPECT_NE(out.find("Attention Identification: AID Inbound Write Structured Field"), std::string::npos);
  EXPECT_NE(out.find("Clear Unit"), std::string::npos) << out.substr(0, 6000);
  EXPECT_NE(out.find("Write To Display"), std::string::npos) << out.substr(0, 6000);
  const size_t bad = std::min(out.find("Malformed"), out.find("[Expert Info (Warning"));
  EXPECT_EQ(bad, std::string::npos) << out.substr(bad > 3000 ? bad - 3000 : 0, 4000);
}

TEST_F(Control, ThreeFourSevenSevenNegotiatesItsTypeAndGoesTo132By28) {
  ASSERT_TRUE(StartHost({"03 04 20 00 04 11 00 18 11 1C 01 " + Hex(Ebcdic("WIDE")) + " 04 52 00 00"}));
  c->SetEmulation(23);
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("WIDE")) << HostLog();
  EXPECT_NE(HostLog().find("TTYPE IBM-3477-FC"), std::string::npos);
  EXPECT_EQ(c->Session()->Columns(), 132);
  EXPECT_EQ(c->Session()->Rows(), 28);
  EXPECT_EQ(c->Screen()->screenRows, 28);
}

// A PC command screen: attribute 0x27 at address 0, the mark at addresses 2 ... 6, wait bit
// clear at address 11, the command text from address 12.
std::string PcCommandRecord(const std::string &command) {
  return "03 04 40 04 11 00 18 11 01 01 27 00 FC D7 C3 D6 40 00 00 00 00 00 " + Hex(Ebcdic(command)) + " 04 52 00 00";
}

TEST_F(Control, PcCommandRunsOnlyAllowedProgramsThenSendsEnter) {
  ASSERT_TRUE(StartHost({PcCommandRecord("true"), PcCommandRecord("true --second")}));
  zeltest::TraceCapture trace("emu5250", 0x800);
  c->SetTraceFilename("/tmp/emu5250-trace-" + std::to_string(getpid()) + ".log");
  c->storeValue(153, plat::ctl::Variant::fromBool(true));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  // Nothing on the allow-list: nothing runs and nothing is sent.
  ASSERT_TRUE(WaitFor([&] { return c->m_pcoRefused == 1; })) << HostLog();
  EXPECT_EQ(c->m_pcoStarted, 0);
  EXPECT_FALSE(c->PcCommandRunning());
  EXPECT_EQ(HostLog().find("REC "), std::string::npos);
  // With the program allowed, the next screen runs it, waits for its end and sends Enter.
  c->SetPcCommandAllowList({"true"});
  c->Disconnect();
  host.stop();
  ASSERT_TRUE(StartHost({PcCommandRecord("true")}));
  c->Session()->port = port;
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitHostLog("REC 00 03 ")) << HostLog() << c->m_pcoStarted << c->m_pcoRefused;
  EXPECT_EQ(c->m_pcoStarted, 1);
  EXPECT_NE(HostLog().find(" F1"), std::string::npos);
  const std::string traced = trace.text();
  EXPECT_NE(traced.find("not on the allow-list"), std::string::npos) << traced;
  EXPECT_NE(traced.find("started <true>"), std::string::npos) << traced;
  EXPECT_NE(traced.find("ended with 0"), std::string::npos) << traced;
}

TEST_F(Control, AHostThatClosesAtOnceShowsItsRecordThenDisconnects) {
  // The host sends one record and closes before the control's reader has waited once: the
  // connection's notices and the record are all in the pump when the reader starts, with no
  // wake of their own after it.
  std::vector<uint8_t> bytes = {0xFF, 0xFB, 0x19};  // IAC WILL END-OF-RECORD
  std::vector<uint8_t> rec;
  std::istringstream hex(SignOnRecord());
  for (std::string b; hex >> b;) rec.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
  std::vector<uint8_t> framed = {0, 0, 0x12, 0xA0, 0, 0, 0x04, 0, 0};
  framed.insert(framed.end(), rec.begin(), rec.end());
  framed[1] = static_cast<uint8_t>(framed.size());
  bytes.insert(bytes.end(), framed.begin(), framed.end());
  bytes.insert(bytes.end(), {0xFF, 0xEF});
  std::ofstream(dir / "record.bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  for (int round = 0; round < 3; ++round) {
    port = loopback::unusedPort();
    std::remove((dir / "out.log").c_str());
    ASSERT_TRUE(host.start({"python3", peer::script("fault_host.py"), "fin", std::to_string(port), dir / "record.bin"},
                           dir / "out.log", 120));
    ASSERT_TRUE(peer::waitFileContains(dir / "out.log", "READY", 20000));
    c->events.clear();
    Aim();
    ASSERT_EQ(c->Connect(), 0);
    ASSERT_TRUE(WaitFor([&] { return c->Count("EDisconnect") == 1; }, 30000)) << round;
    EXPECT_EQ(c->Count("EConnect"), 1) << round;
    EXPECT_TRUE(c->MatchString(0, 0, "Sign On", 0, 0)) << round;
    EXPECT_STREQ(c->Screen()->statusMessage, "DISCONNECTED");
    EXPECT_FALSE(c->GetIsConnected());
    EXPECT_FALSE(c->ReaderRunning());
    host.stop();
  }
}

struct TlsControl : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
    ASSERT_EQ(std::system(("timeout 60 " + peer::script("stunnel_setup.sh") + " " + dir.path() + " >/dev/null 2>&1").c_str()),
              0);
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    ControlFixture::TearDown();
    ::unsetenv("SSL_CERT_FILE");
  }
};

TEST_F(TlsControl, StartTlsShowsThePadlockOnlyWhileTlsRuns) {
  ASSERT_TRUE(StartHost({SignOnRecord()}, {"--start-tls", dir / "srv.pem", dir / "srv.key"}));
  c->SetConnectionType(4);
  Aim();
  EXPECT_EQ(c->Screen()->securityMode, 0);
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("Sign On")) << HostLog();
  EXPECT_NE(HostLog().find("TLS TLSv1."), std::string::npos);
  EXPECT_EQ(c->Screen()->securityMode, 4);
  c->Disconnect();
  EXPECT_EQ(c->Screen()->securityMode, 0);
}

TEST_F(TlsControl, TlsAtOnceWithModeEight) {
  ASSERT_TRUE(StartHost({SignOnRecord()}, {"--tls-at-once", dir / "srv.pem", dir / "srv.key"}));
  c->SetConnectionType(8);
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("Sign On")) << HostLog();
  EXPECT_EQ(c->Screen()->securityMode, 8);
}

TEST_F(TlsControl, ModeFourAgainstAHostWithoutStartTlsDisconnects) {
  ASSERT_TRUE(StartHost({SignOnRecord()}));
  c->SetConnectionType(4);
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitFor([&] { return c->Count("EDisconnect") == 1; }, 30000)) << HostLog();
  EXPECT_STREQ(c->Screen()->statusMessage, "DISCONNECTED");
  EXPECT_FALSE(c->MatchString(0, 0, "Sign On", 0, 0));
  EXPECT_EQ(c->Screen()->securityMode, 0);
  EXPECT_EQ(HostLog().find("REC "), std::string::npos);
}

}  // namespace
}  // namespace e5ctl
