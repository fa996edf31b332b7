// Host data capture of the 3270 control against the fake TN3270 host: what reaches the file,
// raw and filtered, pausing and resuming, the command table and spool files.
#include <sys/stat.h>

#include "control_fixture.h"
#include "platform/folders.h"

namespace peer3270 {
namespace {

using Capture3270 = ControlFixture;

std::string Hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
    out += b;
  }
  return out;
}
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The host's first record carries the bytes that a filtered capture drops.
const char *kRecord = "F5 C3 11 40 40 C8 0D C5 00 D3 1A D3 7F D6 11 40 4C 1D 40 13";
const char *kFiltered = "F5 C3 11 40 40 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 FF EF";

TEST_F(Capture3270, FileHoldsTheHostRecordsFilteredOrRaw) {
  struct Case {
    int mode;
    const char *expect;
  } cases[] = {{0, kFiltered}, {1, "F5 C3 11 40 40 C8 0D C5 00 D3 1A D3 7F D6 11 40 4C 1D 40 13 FF EF"}};
  for (const auto &k : cases) {
    TempDir dir;
    const std::string path = dir / "cap.bin";
    FakeHost host(dir, {kRecord}, {});
    // Raw follows the value of CaptureMode: 0 filters again.
    Put("CaptureMode", Variant::fromLong(k.mode));
    Put("CaptureDevice", Variant::fromText(path));
    Put("CaptureOn", Variant::fromBool(true));
    EXPECT_GE(events.count(3), 1);  // ECapture
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] {
      c->Capture().Flush();
      return ReadFile(path).size() >= 4;
    }));
    Put("CaptureOn", Variant::fromBool(false));
    EXPECT_EQ(Hex(ReadFile(path)), k.expect);
    Call("Disconnect");
  }
}

TEST_F(Capture3270, SwitchingOffAndOnKeepsTheEarlierPart) {
  TempDir dir;
  const std::string path = dir / "keep.bin";
  FakeHost host(dir, {kRecord}, {});
  Put("CaptureDevice", Variant::fromText(path));
  Put("CaptureOn", Variant::fromBool(true));
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).rfind("H", 0) == 0; }));
  Put("CaptureOn", Variant::fromBool(false));
  const std::string first = ReadFile(path);
  EXPECT_EQ(Hex(first), kFiltered);
  // Data that arrives while capture is off is not captured; the next host answer is.
  Put("CaptureOn", Variant::fromBool(true));
  c->SendKeyCode(13);
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1 && !c->IsKeyboardLocked(); }));
  Put("CaptureOn", Variant::fromBool(false));
  EXPECT_EQ(Hex(ReadFile(path)), std::string(kFiltered) + " F1 C2 FF EF");
}

TEST_F(Capture3270, CommandTableAndSpoolFiles) {
  TempDir dir;
  const std::string path = dir / "cmd.bin";
  FakeHost host(dir, {kRecord}, {});
  EXPECT_EQ(Call("Capture", {Variant::fromLong(1), Variant::fromText(path)}).asLong(), 0);
  // 6 is no command; 8 on a stopped capture changes nothing; 7 then opens the file.
  EXPECT_EQ(Call("Capture", {Variant::fromLong(6), Variant::fromText("")}).asLong(), 0);
  EXPECT_EQ(c->Capture().GetState(), ite::HostCapture::kStopped);
  Call("Capture", {Variant::fromLong(8), Variant::fromText("")});
  EXPECT_EQ(c->Capture().GetState(), ite::HostCapture::kStopped);
  struct stat st{};
  EXPECT_NE(stat(path.c_str(), &st), 0);
  Call("Capture", {Variant::fromLong(7), Variant::fromText("")});
  EXPECT_EQ(c->Capture().GetState(), ite::HostCapture::kRunning);
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).rfind("H", 0) == 0; }));
  Call("Capture", {Variant::fromLong(9), Variant::fromText("")});
  EXPECT_EQ(Hex(ReadFile(path)), kFiltered);
  // A spool file: made 0600 in the user's folder, never in the current directory.
  const std::string spoolDir = dir / "spool";
  c->Capture().SetSpoolFolder(spoolDir);
  Call("Capture", {Variant::fromLong(3), Variant::fromText("LPT1:")});
  Call("Capture", {Variant::fromLong(7), Variant::fromText("")});
  ASSERT_EQ(c->Capture().GetState(), ite::HostCapture::kRunning);
  const std::string spool = c->Capture().SpoolFile();
  EXPECT_EQ(spool.rfind(spoolDir + "/spl", 0), 0u) << spool;
  ASSERT_EQ(stat(spool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(c->Capture().CurrentPath(), "LPT1");
  Call("Capture", {Variant::fromLong(0), Variant::fromText("")});
  EXPECT_EQ(c->Capture().GetType(), ite::HostCapture::kNone);
  // Printer capture without a printer does not start.
  Call("Capture", {Variant::fromLong(4), Variant::fromText("")});
  Call("Capture", {Variant::fromLong(7), Variant::fromText("")});
  EXPECT_EQ(c->Capture().GetState(), ite::HostCapture::kStopped);
}

}  // namespace
}  // namespace peer3270
