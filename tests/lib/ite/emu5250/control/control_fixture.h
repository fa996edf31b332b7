// The 5250 control in a window, with its events recorded, and the fake TN5250 host on loopback.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ite/emu5250/control/emu5250ctrl.h"
#include "peer/peer_process.h"
#include "platform/com/com.h"
#include "platform/ui/window.h"
#include "support/inprocess_server.h"
#include "zelcom/ids.h"

namespace e5ctl {

using namespace emu5250;

using zeltest::InProcessServer;

// Gives the tests a 5250 control in a real window, a recording of the events it fires, and a fake
// host run as a Python process. A test calls StartHost, which learns the port, then Aim, which
// copies that port into the session, and then connects. The Wait functions run the message loop
// until the screen or the host's log shows the expected text.
class RecordingControl : public CEmu5250Ctrl {
 public:
  std::vector<std::string> events;
  void FireEConnect() override { events.push_back("EConnect"); }
  void FireEDisconnect() override { events.push_back("EDisconnect"); }
  void FireEWriteError() override { events.push_back("EWriteError"); }
  int Count(const std::string &e) const {
    int n = 0;
    for (auto &x : events) n += x == e;
    return n;
  }
};

inline std::string Hex(const std::vector<uint8_t> &b) {
  std::string out;
  // Room for a space, two digits and the terminating NUL.
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    out += t;
  }
  return out;
}

inline std::vector<uint8_t> Ebcdic(const std::string &text) {
  std::vector<uint8_t> out;
  // The unsigned loop variable keeps characters above 0x7F from giving a negative table index.
  for (unsigned char c : text) out.push_back(kDisplayToEbcdic[c]);
  return out;
}

struct ControlFixture : ::testing::Test {
  // Declared first and so destroyed last, after the control and the host process.
  InProcessServer server;
  plat::com::ComPtr<RecordingControl> c;
  peer::TempDir dir;
  peer::Process host;
  int port = 0;

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    c = plat::com::ComPtr<RecordingControl>::adopt(new RecordingControl);
    ASSERT_TRUE(c->createControlWindow(0, 0, 800, 500));
  }
  void TearDown() override {
    // TearDown also runs when SetUp fails, and then the control may not have been created.
    if (c) {
      c->Disconnect();
      DestroyWindow(c->hwnd());
      c.reset();
    }
    host.stop();
  }
  // Starts the fake host with one record a line ("opcode data..." in hex) and extra options.
  bool StartHost(const std::vector<std::string> &records, const std::vector<std::string> &options = {}) {
    // The temporary stream is closed at the end of this statement, so the records are on disk
    // before the host starts.
    std::ofstream(dir / "records.txt") << [&] {
      std::string all;
      for (auto &r : records) all += r + "\n";
      return all;
    }();
    std::vector<std::string> argv = {"python3", peer::script("tn5250_fake_host.py"), dir / "records.txt",
                                     dir / "host.log"};
    argv.insert(argv.end(), options.begin(), options.end());
    // A test may start the host twice in the same directory; an old port line or old log text
    // could otherwise satisfy a later wait.
    std::remove((dir / "out.log").c_str());
    std::remove((dir / "host.log").c_str());
    if (!host.start(argv, dir / "out.log", 120)) return false;
    port = peer::waitPortLine(dir / "out.log", "PORT", 20000);
    return port > 0;
  }
  std::string HostLog() { return peer::readFile(dir / "host.log"); }
  bool WaitHostLog(const std::string &text, int ms = 20000) {
    // The whole log is searched on each check, so text logged before the call also counts.
    return plat::runLoopUntil([&] { return HostLog().find(text) != std::string::npos; }, ms) == plat::LoopEnd::Done;
  }
  bool WaitScreen(const std::string &text, int ms = 20000) {
    return plat::runLoopUntil([&] { return c->MatchString(0, 0, text, 0, 0); }, ms) == plat::LoopEnd::Done;
  }
  bool WaitFor(const std::function<bool()> &done, int ms = 20000) {
    return plat::runLoopUntil(done, ms) == plat::LoopEnd::Done;
  }
  // Call it after StartHost, since port is 0 until then; a test that wants another port sets it in
  // the session afterwards.
  void Aim(const std::string &workstation = "WS5250A") {
    c->storeValue(61, plat::ctl::Variant::fromText(workstation));
    c->Session()->hostName = "127.0.0.1";
    c->Session()->port = port;
  }
  void Type(const std::string &text) {
    for (unsigned char ch : text) c->SendKeyCode(ch);
  }
};

// Records of the fixture conversation, as the fake host reads them.
inline std::string SignOnRecord() {
  // The field attribute sits at row 6, column 20 (0x14), so input starts at column 21 (0x15).
  // Typing the seven letters of QSECOFR leaves the cursor at column 28, the 06 1C in the expected
  // replies.
  std::string r = "03 04 40 04 11 00 18 11 01 02 " + Hex(Ebcdic("Sign On"));
  r += " 11 06 02 " + Hex(Ebcdic("User")) + " 11 06 14 1D 40 00 24 00 0A";
  r += " 11 07 02 " + Hex(Ebcdic("Password")) + " 11 07 14 1D 40 00 27 00 0A 13 06 15 04 52 00 00";
  return r;
}

}  // namespace e5ctl
