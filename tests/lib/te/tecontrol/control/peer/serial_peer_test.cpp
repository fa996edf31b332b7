// The character-terminal control on serial lines: socat pty pairs are the main connection (the
// test holds the host end) and the aux port (the test holds the printer end). Host text reaches
// the screen, typed keys the host; pass-through printing reaches the printer byte-exact and stops
// at its terminator; aux input reaches the host only while the host allows it.
#include <algorithm>
#include <chrono>
#include <thread>

#include "peer_process.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "testing.h"

using plat::com::ComPtr;

namespace {

constexpr int kVT220 = 3;

class SerialPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    ASSERT_FALSE(dir.path().empty());
    // The server's ports 0 and 1 (port texts "1" and "2") are the control ends of the pairs.
    setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1);
    ASSERT_TRUE(peer::startPtyPair(mainPair, dir / "com0", dir / "host"));
    ASSERT_TRUE(peer::startPtyPair(auxPair, dir / "com1", dir / "printer"));
    ASSERT_TRUE(host.open(dir / "host"));
    ASSERT_TRUE(printer.open(dir / "printer"));
    ASSERT_TRUE(server.ok());
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    control->Advise(&events, &cookie);
    s = control->Session();
    TESetEmulation(s, kVT220);
  }
  void TearDown() override {
    if (control) {
      control->Disconnect();
      control->Unadvise(cookie);
      control.reset();
    }
    unsetenv("ZEL_SERIAL_DEVICE");
  }
  bool screenHas(const std::string &text) { return tetest::screenHas(s, text.c_str()); }
  // Runs the window's messages until done() or the time is up.
  bool runUntil(const std::function<bool()> &done, int ms = 30000) {
    return plat::runLoopUntil(done, ms) == plat::LoopEnd::Done;
  }
  void connectMainAndAux() {
    control->m_connectionType = 2;
    control->m_comPort = "1";
    s->baud[0] = 38400;
    s->auxPort = "2";
    s->auxBaud = 9600;
    s->auxDataBits = 8;
    ASSERT_EQ(control->Connect(), 0);
    ASSERT_TRUE(control->m_aux.Exists());
    ASSERT_TRUE(runUntil([&] { return events.count(1) > 0; })) << "no connect event";
  }

  peer::TempDir dir;
  peer::Process mainPair, auxPair;
  peer::PtyEnd host, printer;
  tetest::InProcessServer server;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
  TESession *s = nullptr;
};

}  // namespace

TEST_F(SerialPeer, HostTextReachesTheScreenAndTypedKeysTheHost) {
  connectMainAndAux();
  EXPECT_EQ(events.count(1), 1);
  host.write("serial-line-up\r\n");
  EXPECT_TRUE(runUntil([&] { return screenHas("serial-line-up"); })) << tetest::screenText(s);
  peer::typeInto(control, "typed\r");
  runUntil([&] { return host.collect(20, "typed\r").find("typed\r") != std::string::npos; });
  EXPECT_EQ(host.take(), "typed\r");
  EXPECT_EQ(control->Disconnect(), 0);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_FALSE(control->GetIsConnected());
  EXPECT_FALSE(control->m_aux.Exists()) << "the aux port closes with the session";
}

TEST_F(SerialPeer, PassThroughPrintingReachesThePrinterExactlyAndStopsAtTheTerminator) {
  connectMainAndAux();
  // ESC [ 5 i turns pass-through on (an aux port is configured); everything up to ESC [ 4 i,
  // binary bytes and a nested ESC [ 5 i included, goes to the printer and not to the screen.
  static const char kJob[] = "PRINTED\x00\xff\x80\x1b[5i\r\nline 2\f";
  const std::string job(kJob, sizeof kJob - 1);
  host.write("before\r\n\x1b[5i" + job + "\x1b[4iafter-print\r\n");
  EXPECT_TRUE(runUntil([&] { return screenHas("after-print"); })) << tetest::screenText(s);
  runUntil([&] { return printer.collect(20, "\f").find('\f') != std::string::npos; });
  EXPECT_TRUE(screenHas("before"));
  EXPECT_FALSE(screenHas("PRINTED"));
  EXPECT_FALSE(screenHas("line 2"));
  EXPECT_EQ(s->localPrintState & 4, 0);
  // Pass-through started and stopped: each change is reported as a capture event (type 5).
  int passEvents = 0;
  for (auto &e : events.events)
    if (e.first == 3 && std::find(e.second.begin(), e.second.end(), "5") != e.second.end()) ++passEvents;
  EXPECT_EQ(passEvents, 2);
  // A second job of one marker byte: whatever leaked to the printer after the first job comes
  // ahead of it.
  host.write("\x1b[5i#\x1b[4i");
  runUntil([&] { return printer.collect(20, "#").find('#') != std::string::npos; });
  EXPECT_EQ(printer.take(), job + "#") << "the printer gets the job byte-exact and nothing after it";
}

TEST_F(SerialPeer, AuxInputReachesTheHostOnlyWhileAllowed) {
  connectMainAndAux();
  // Every aux byte the control takes is traced, dropped or not.
  tetest::TraceCapture trace(0x800);
  auto auxBytesTaken = [&] {
    const std::string t = trace.text();
    size_t n = 0;
    for (size_t at = t.find("AUX->Q: "); at != std::string::npos; at = t.find("AUX->Q: ", at + 1)) ++n;
    return n;
  };
  // Bit 0 is clear after the connect: aux bytes are dropped. A dropped byte that reached the
  // host after all would come ahead of the bytes that are let through below.
  printer.write("dropped");
  ASSERT_TRUE(runUntil([&] { return auxBytesTaken() >= 7; })) << "the control never took the aux bytes";
  // ESC [ 7 i lets aux input through to the host.
  host.write("\x1b[7i");
  ASSERT_TRUE(runUntil([&] { return (s->localPrintState & 1) != 0; }));
  printer.write("from-aux\r");
  runUntil([&] { return host.collect(20, "from-aux\r").find("from-aux\r") != std::string::npos; });
  EXPECT_EQ(host.take(), "from-aux\r");
  // ESC [ 6 i stops it again.
  host.write("\x1b[6i");
  ASSERT_TRUE(runUntil([&] { return (s->localPrintState & 1) == 0; })) << s->localPrintState;
  printer.write("dropped-again");
  ASSERT_TRUE(runUntil([&] { return auxBytesTaken() >= 7 + 9 + 13; })) << "the control never took the aux bytes";
  // Let aux input through once more: the host gets only what follows.
  host.write("\x1b[7i");
  ASSERT_TRUE(runUntil([&] { return (s->localPrintState & 1) != 0; }));
  printer.write("end\r");
  runUntil([&] { return host.collect(20, "end\r").find("end\r") != std::string::npos; });
  EXPECT_EQ(host.take(), "end\r");
}
