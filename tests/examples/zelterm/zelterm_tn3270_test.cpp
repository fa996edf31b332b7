// zelterm's 3270 mode: headless against hercules (the logo as text, a PNG), and in a window under
// Xvfb, where keys typed with xdotool into the fake host's field reach the host as its record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "peers3270.h"
#include "support/command_output.h"
#include "support/xvfb.h"
#include "zelterm_run.h"

namespace {

using namespace peer3270;

TEST(ZeltermTn3270, HeadlessPrintsTheHerculesLogo) {
  if (!Installed("hercules")) GTEST_SKIP() << "hercules is not installed";
  Hercules herc;
  ASSERT_TRUE(herc.Ready());
  Zelterm z({"tn3270://127.0.0.1:" + std::to_string(herc.Port()), "--png", "logo.png", "--quiet", "1000"});
  const ZeltermRun r = z.wait(90000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("PEER-TEST TN3270 HOST"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DEVICE 01"), std::string::npos);
  EXPECT_NE(r.out.find("END OF LOGO"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(z.file("logo.png")), 0u);
}

TEST(ZeltermTn3270, BadCommandLinesAndRefusedHosts) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"tn3270://127.0.0.1:0"}, 2},
      {{"tn3270://", "--model", "2"}, 2},
      {{"tn3270://h", "--model", "7"}, 2},
      {{"tn3270://h", "--lu", "BAD NAME"}, 2},
      {{"tn3270://127.0.0.1:" + std::to_string(loopback::unusedPort()), "--timeout", "20"}, 1},
  };
  for (const auto &c : cases) {
    Zelterm z(c.args);
    const ZeltermRun r = z.wait(60000);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << r.err;
  }
}

// --model N is the 3278 model N: the host is told its terminal type, and an Erase/Write
// Alternate gives the model's size, printed as one line per row with the text at the last
// position on the last line.
TEST(ZeltermTn3270, EachModelHasItsSizeAndTerminalType) {
  const struct {
    const char *model;
    size_t rows, cols;
    const char *end;  // the buffer address of the last three positions
  } cases[] = {
      {"2", 24, 80, "5D 7D"},   // 1917
      {"3", 32, 80, "E7 7D"},   // 2557
      {"4", 43, 80, "F5 6D"},   // 3437
      {"5", 27, 132, "F7 E9"},  // 3561
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    TempDir dir;
    // EWA, "AB" at 0, "EFG" in the last three positions.
    FakeHost host(dir, {std::string("7E C3 11 40 40 C1 C2 11 ") + c.end + " C5 C6 C7"});
    ASSERT_GT(host.Port(), 0);
    Zelterm z({"--model", c.model, "--quiet", "1000", "tn3270://127.0.0.1:" + std::to_string(host.Port())});
    const ZeltermRun r = z.wait(90000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(host.Logged(std::string("TTYPE IBM-3278-") + c.model));
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), c.rows) << r.out;
    EXPECT_EQ(lines[0], "AB");
    EXPECT_EQ(lines[c.rows - 1], std::string(c.cols - 3, ' ') + "EFG") << r.out;
  }
}

// A session that asked for TLS and did not get it is a failure with its reason: the host's
// certificate refused, or START-TLS never offered (not "the host closed the connection" and
// exit status 0, as if a session had run).
TEST(ZeltermTn3270, TlsThatFailsIsReportedAsAFailure) {
  if (!Installed("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir certs;
  ASSERT_EQ(std::system(("timeout 60 sh " + std::string(ZEL_SOURCE_DIR) + "/tests/peers/stunnel_setup.sh " +
                         certs.path.string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const struct {
    std::vector<std::string> hostOptions;
    const char *reason;
  } cases[] = {
      {{"--start-tls", certs / "wrong.pem", certs / "wrong.key"}, "certificate"},
      {{}, "did not start TLS"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6"}, c.hostOptions);
    ASSERT_GT(host.Port(), 0);
    Zelterm z({"--starttls", "--timeout", "60", "tn3270://localhost:" + std::to_string(host.Port())},
              {{"SSL_CERT_FILE", certs / "ca.pem"}});
    const ZeltermRun r = z.wait(90000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("closed the connection"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("HELLO"), std::string::npos) << r.out;
  }
}

TEST(ZeltermTn3270, TypingInTheWindowReachesTheHost) {
  Xvfb xvfb;
  if (access("/usr/bin/xdotool", X_OK) != 0 || xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
  TempDir dir;
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60"}, {"--tn3270e"});
  ASSERT_GT(host.Port(), 0);
  Zelterm z({"--window", "tn3270://127.0.0.1:" + std::to_string(host.Port())}, {{"DISPLAY", xvfb.display()}});
  auto sh = [&](const std::string &cmd) { return commandOutput("DISPLAY=" + xvfb.display() + " " + cmd); };
  std::string wid = sh("timeout 30 xdotool search --sync --name '^zelterm - 127.0.0.1 \\(3270\\)$' | head -1");
  while (!wid.empty() && (wid.back() == '\n' || wid.back() == '\r')) wid.pop_back();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(zeltest::waitUntil([&] { return host.Logged("FUNCTIONS 0,2,4"); }, 30000));
  ASSERT_NE(sh("xdotool windowfocus --sync " + wid + " && echo ok").find("ok"), std::string::npos);
  sh("xdotool type --delay 50 ABC");
  sh("xdotool key --clearmodifiers Return");
  ASSERT_TRUE(zeltest::waitUntil([&] { return !host.Records().empty(); }, 60000));
  EXPECT_EQ(host.Records()[0], "00 00 00 00 00 7D 40 50 11 40 4D C1 C2 C3");
  sh("xdotool windowclose " + wid);
  EXPECT_EQ(z.wait(30000).exitCode, 0);
}

}  // namespace
