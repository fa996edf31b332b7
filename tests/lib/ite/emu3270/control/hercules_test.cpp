// The 3270 control against hercules on loopback (plain TN3270, no operating system loaded), with
// s3270 as the reference reader of the same logo screen.
#include <sstream>

#include "control_fixture.h"
#include "support/command_output.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace peer3270 {
namespace {

// One reading of the screen by s3270. An entry in cells stands for one buffer address, in address
// order, so it can be compared with the engine's buffer by index; all three stay empty if s3270
// answers nothing.
struct S3270Screen {
  std::vector<std::string> text;
  std::vector<std::string> cells;
  std::vector<std::string> status;
};

// s3270's view of hercules' logo: Ascii() rows, ReadBuffer(Ascii) cells and its status line.
S3270Screen ReadWithS3270(int port) {
  // The commands are piped in one go, so the answers come back in this order; the timeout ends an
  // s3270 that hangs.
  const std::string cmd = "printf 'Connect(127.0.0.1:" + std::to_string(port) +
                          ")\\nWait(10,Output)\\nAscii()\\nReadBuffer(Ascii)\\nDisconnect()\\nQuit()\\n' | "
                          "timeout 60 s3270 -model 3278-2 2>&1";
  std::istringstream out(commandOutput(cmd));
  S3270Screen s;
  // Counts the answers: 0 before the first data line, 1 in the Ascii rows, 2 in the ReadBuffer
  // cells, 3 after both. An "ok" before any data leaves it at 0, so the replies to Connect and
  // Wait are passed over.
  int section = 0;
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("data: ", 0) == 0) {
      if (section <= 1) {
        section = 1;
        s.text.push_back(line.substr(6));
      } else if (section == 2) {
        std::istringstream w(line.substr(6));
        // An SA( token takes no buffer position. Keeping it would shift every later cell by one.
        for (std::string t; w >> t;)
          if (t.rfind("SA(", 0) != 0) s.cells.push_back(t);
      }
    } else if (line == "ok") {
      if (section == 1 || section == 2) ++section;
    } else if (section == 3 && s.status.empty()) {
      std::istringstream w(line);
      for (std::string t; w >> t;) s.status.push_back(t);
    }
  }
  return s;
}

class HerculesSession : public ControlFixture {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so no control is made and the test body does not
    // run.
    if (!Installed("hercules")) GTEST_SKIP() << "hercules is not installed";
    ControlFixture::SetUp();
  }
};

TEST_F(HerculesSession, LogoEqualsWhatS3270Reads) {
  if (!Installed("s3270")) GTEST_SKIP() << "s3270 is not installed";
  Hercules herc;
  ASSERT_TRUE(herc.Ready());
  ConnectTo(herc.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(23).find("END OF LOGO") != std::string::npos; }));
  EXPECT_EQ(events.count(1), 1);
  // The control is still connected here, so s3270 is given a different device.
  const S3270Screen s = ReadWithS3270(herc.Port());
  const emu3270::Host3270 &h = c->Engine();
  ASSERT_EQ(int(s.text.size()), h.rows);
  for (int r = 0; r < h.rows; ++r) {
    const std::string ours = ScreenRow(r);
    if (ours.find("DEVICE ") != std::string::npos) {
      // The device-number line: the same text around another device.
      EXPECT_EQ(ours.substr(0, 8), s.text[size_t(r)].substr(0, 8));
      // Columns 8 to 10 are left out, as the device number differs there.
      EXPECT_EQ(ours.substr(11), s.text[size_t(r)].substr(11));
      continue;
    }
    EXPECT_EQ(ours, s.text[size_t(r)]) << "row " << r;
  }
  ASSERT_EQ(int(s.cells.size()), h.size);
  for (int a = 0; a < h.size; ++a) {
    const bool sf = s.cells[size_t(a)].rfind("SF(", 0) == 0;
    ASSERT_EQ(sf, emu3270::IsFieldAttribute(h, a)) << "cell " << a;
    if (sf) {
      char want[16];
      // Only the start of the token is compared, since further attributes may follow: a byte of
      // 0x60 gives "SF(c0=60".
      std::snprintf(want, sizeof want, "SF(c0=%02x", h.ps[a]);
      EXPECT_EQ(s.cells[size_t(a)].substr(0, std::strlen(want)), want) << "cell " << a;
    }
  }
  ASSERT_GE(s.status.size(), 10u);
  // Words 8 and 9 are the cursor's row and column from 0: address 163 on 80 columns gives 2 and 3.
  EXPECT_EQ(s.status[8], std::to_string(h.cursorAddress / h.cols));
  EXPECT_EQ(s.status[9], std::to_string(h.cursorAddress % h.cols));
}

TEST_F(HerculesSession, TerminalTypesAndDeviceNames) {
  Hercules herc;
  ASSERT_TRUE(herc.Ready());
  struct Case {
    int emulation;
    bool extended;
    const char *device;  // TerminalType: the device the host is asked to connect
    const char *line2;   // what row 2 then shows (empty: any device)
  } cases[] = {
      // hercules keeps a device after its client goes: the named device comes first.
      {23, false, "0016", "DEVICE 016 READY"}, {23, false, "", ""}, {23, true, "", ""}, {24, false, "", ""},
      {24, true, "", ""}, {25, false, "", ""}, {25, true, "", ""}, {26, false, "", ""}, {26, true, "", ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.emulation) + (k.extended ? "-E " : " ") + k.device);
    events.events.clear();
    // Without this the last case's logo would satisfy the wait below at once.
    Call("Cls");
    Put("Emulation", Variant::fromLong(k.emulation));
    Put("ExtendedAttributes", Variant::fromBool(k.extended));
    Put("TerminalType", Variant::fromText(k.device));
    ConnectTo(herc.Port());
    // A disconnect also ends the wait, so a refused session fails on the next line without running
    // into the timeout.
    ASSERT_TRUE(PumpUntil([&] { return ScreenText().find("END OF LOGO") != std::string::npos || events.count(2); }));
    EXPECT_EQ(events.count(2), 0);
    const std::string row2 = ScreenRow(2);
    if (*k.line2)
      EXPECT_NE(row2.find(k.line2), std::string::npos) << row2;
    else
      EXPECT_NE(row2.find("DEVICE 0"), std::string::npos) << row2;
    EXPECT_EQ(ScreenText().find("Connection rejected"), std::string::npos);
    Call("Disconnect");
    EXPECT_EQ(events.count(2), 1);
  }
}

}  // namespace
}  // namespace peer3270
