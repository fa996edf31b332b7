// zelterm's 5250 mode, headless, against the fake TN5250 host on loopback: the first screen as
// text and PNG, the device type and workstation name the host was told, and the exit codes of
// a bad address and of a host that is not there.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "peer/peer_process.h"
#include "support/command_output.h"
#include "support/xvfb.h"
#include "support/loopback.h"
#include "zelterm_run.h"

namespace {

std::string E(const std::string &text) {
  // EBCDIC (code page 037) of the letters, digits and blanks these screens use.
  static const char *upper = "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9";
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    unsigned char e = 0x40;
    if (c >= 'A' && c <= 'Z') e = static_cast<unsigned char>(upper[c - 'A']);
    else if (c >= 'a' && c <= 'z') e = static_cast<unsigned char>(upper[c - 'a'] - 0x40);
    else if (c >= '0' && c <= '9') e = static_cast<unsigned char>(0xF0 + c - '0');
    std::snprintf(hex, sizeof hex, " %02X", e);
    out += hex;
  }
  return out;
}

struct Zelterm5250 : ::testing::Test {
  peer::TempDir dir;
  peer::Process host;
  int port = 0;
  // The sign-on screen; `clear` and `more` (orders placed after the title) change it.
  void StartHost(const std::vector<std::string> &options = {}, const std::string &clear = "04 40",
                 const std::string &more = "") {
    std::ofstream(dir / "records.txt") << "03 " << clear << " 04 11 00 18 11 01 1E" << E("Sign On") << more
                                       << " 11 06 11" << E("User") << " 11 06 34 1D 40 00 24 00 0A 04 52 00 00\n";
    std::filesystem::remove(dir / "out.log");
    std::filesystem::remove(dir / "host.log");
    std::vector<std::string> argv = {"python3", peer::script("tn5250_fake_host.py"), dir / "records.txt",
                                     dir / "host.log"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(host.start(argv, dir / "out.log", 120));
    port = peer::waitPortLine(dir / "out.log", "PORT", 60000);
    ASSERT_GT(port, 0) << peer::readFile(dir / "out.log");
  }
};

TEST_F(Zelterm5250, HeadlessShowsTheFirstScreenAndTellsTheHostTheDevice) {
  const struct {
    std::vector<std::string> options;
    const char *type;
  } cases[] = {{{}, "TTYPE IBM-3179-2"}, {{"--wide"}, "TTYPE IBM-3477-FC"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.type);
    StartHost();
    std::vector<std::string> args = c.options;
    args.push_back("--timeout");
    args.push_back("30");
    args.push_back("tn5250://127.0.0.1:" + std::to_string(port));
    Zelterm z(args, {{"ZELTERM_WORKSTATION", "WSTEST01"}});
    ZeltermRun r = z.wait(60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Sign On"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("User"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(z.file("zelterm.png")));
    const std::string log = peer::readFile(dir / "host.log");
    EXPECT_NE(log.find(c.type), std::string::npos) << log;
    EXPECT_NE(log.find("DEVNAME WSTEST01"), std::string::npos) << log;
    host.stop();
  }
}

// The font is fitted to the window: a letter in the screen's last column is drawn at the window's
// right edge, on the 24 x 80 screen and on the 27 x 132 one of --wide (whose window is wider).
TEST_F(Zelterm5250, TheScreenFillsTheWindowsWidth) {
  const struct {
    std::vector<std::string> options;
    const char *clear, *lastColumn;
    int width;
  } cases[] = {{{}, "04 40", " 11 01 50 E7", 800}, {{"--wide"}, "04 20 00", " 11 01 84 E7", 1320}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.width);
    StartHost({}, c.clear, c.lastColumn);
    std::vector<std::string> args = c.options;
    for (const char *a : {"--timeout", "30", "--png", "screen.png"}) args.push_back(a);
    args.push_back("tn5250://127.0.0.1:" + std::to_string(port));
    Zelterm z(args);
    ZeltermRun r = z.wait(60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, z.file("screen.png").c_str())) << r.err;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    const int width = static_cast<int>(image.width);
    EXPECT_EQ(width, c.width);
    // The rightmost lit pixel of the top half (the status line at the bottom spans the window).
    int right = -1;
    for (int y = 0; y < static_cast<int>(image.height) / 2; ++y)
      for (int x = 0; x < width; ++x)
        if (grey[static_cast<size_t>(y) * width + x] > 96) right = std::max(right, x);
    EXPECT_GE(right, width - width / 40) << "the last column ends at x " << right << " of " << width;
    host.stop();
  }
}

TEST_F(Zelterm5250, WindowTakesTypedKeysToTheHostsFields) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
  StartHost();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Zelterm z({"--window", "tn5250://127.0.0.1:" + std::to_string(port)}, {{"DISPLAY", xvfb.display()}});
  std::string wid = commandOutput("timeout 20 xdotool search --sync --name '^zelterm - 127.0.0.1 .5250.$' | head -1");
  while (!wid.empty() && (wid.back() == '\n' || wid.back() == '\r')) wid.pop_back();
  ASSERT_FALSE(wid.empty()) << z.wait(0).err;
  ASSERT_TRUE(peer::waitFileContains(dir / "host.log", "TTYPE", 60000));
  auto x = [&](const std::string &args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); };
  ASSERT_EQ(x("windowfocus --sync " + wid), 0);
  // Keys typed before the screen has unlocked the keyboard wait in the control's queue.
  ASSERT_EQ(x("type --delay 40 qsecofr"), 0);
  ASSERT_EQ(x("key Return"), 0);
  // The host reads the field after its address: row 6, column 53, in EBCDIC.
  EXPECT_TRUE(peer::waitFileContains(dir / "host.log", "F1 11 06 35 98 A2 85 83 96 86 99", 30000))
      << peer::readFile(dir / "host.log");
  ASSERT_EQ(x("windowclose " + wid), 0);
  ZeltermRun r = z.wait(30000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// --tls asks for START-TLS: a refused certificate, or a host that never offers it, is a failure
// with its reason, not a blank screen and exit status 0.
TEST_F(Zelterm5250, TlsThatFailsIsReportedAsAFailure) {
  const std::string certs = dir / "certs";
  std::filesystem::create_directories(certs);
  ASSERT_EQ(std::system(("timeout 60 sh " + peer::script("stunnel_setup.sh") + " " + certs + " >/dev/null 2>&1").c_str()),
            0);
  const struct {
    std::vector<std::string> hostOptions;
    const char *reason;
  } cases[] = {
      {{"--start-tls", certs + "/wrong.pem", certs + "/wrong.key"}, "certificate"},
      {{}, "did not start TLS"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    StartHost(c.hostOptions);
    Zelterm z({"--tls", "--timeout", "60", "tn5250://localhost:" + std::to_string(port)},
              {{"SSL_CERT_FILE", certs + "/ca.pem"}});
    const ZeltermRun r = z.wait(90000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Sign On"), std::string::npos) << r.out;
    host.stop();
  }
}

TEST(Zelterm5250Errors, BadAddressAndAbsentHost) {
  ZeltermRun bad = Zelterm({"tn5250://"}).wait(30000);
  EXPECT_EQ(bad.exitCode, 2) << bad.err;
  loopback::HeldPort held;  // (bound and not listening: a connection to it is refused)
  ZeltermRun absent = Zelterm({"--timeout", "20", "tn5250://127.0.0.1:" + std::to_string(held.port())}).wait(60000);
  EXPECT_EQ(absent.exitCode, 1) << absent.err;
  EXPECT_NE(absent.err.find("cannot connect"), std::string::npos) << absent.err;
}

}  // namespace
