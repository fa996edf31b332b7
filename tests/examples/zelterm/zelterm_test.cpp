// zelterm headless: the built-in recorded session played through the file connection and the
// control, its final screen as text and as a PNG, and the command line's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "zelterm_run.h"

namespace {

std::string golden(const std::string &name) {
  std::ifstream in(std::string(ZEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ZeltermTest, DefaultPlaysTheRecordedSessionPrintsItsFinalScreenAndSavesAPng) {
  Zelterm z({"--png", "screen.png"});
  ZeltermRun r = z.wait(90000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, golden("recorded_screen.txt")) << r.err;
  // The window holds 24 x 80 cells of 10 x 15 pixels.
  EXPECT_EQ(pngSize(z.file("screen.png")), std::make_pair(800, 360));
  EXPECT_GT(std::filesystem::file_size(z.file("screen.png")), 2000u);  // more than one colour
}

TEST(ZeltermTest, RowsAndColumnsSizeTheScreenAndAnEmulationIsChosenByName) {
  Zelterm z({"--rows", "30", "--cols", "100", "--emulation", "vt100"});
  ZeltermRun r = z.wait(90000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pngSize(z.file("zelterm.png")), std::make_pair(1000, 450));
  EXPECT_NE(r.out.find("guest@demo:~$ logout\nConnection to demo.example closed."), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 30);  // one line per screen row
}

TEST(ZeltermTest, BadCommandLinesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    const char *reason;
  } cases[] = {
      {{"ftp://host"}, "unknown scheme"},
      {{"telnet://"}, "no host"},
      {{"tcp://host"}, "tcp needs a port"},
      {{"telnet://host:99999"}, "bad port"},
      {{"telnet://ho st"}, "bad host name"},
      {{"telnet://host;rm"}, "bad host name"},
      {{"telnet://a:b:23"}, "bad host name"},
      {{"host-without-scheme"}, "not a URL"},
      {{"--rows", "1"}, "--rows takes"},
      {{"--cols", "x"}, "--cols takes"},
      {{"--png"}, "needs a value"},
      {{"--emulation", "NOPE"}, "unknown emulation"},
      {{"--bogus"}, "unknown option"},
      {{"telnet://a", "telnet://b"}, "one host only"},
  };
  for (auto &c : cases) {
    Zelterm z(c.args);
    ZeltermRun r = z.wait(30000);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args[0] << ": " << r.err;
  }
  Zelterm help({"--help"});
  ZeltermRun r = help.wait(30000);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("--window"), std::string::npos);
}

TEST(ZeltermTest, AHostThatRefusesIsReportedAndEndsWithStatusOne) {
  // A port nothing listens on: the connection is refused and the session ends at once, which the
  // user is told in one line and by the exit status.
  Zelterm z({"tcp://127.0.0.1:1", "--png", "refused.png"});
  ZeltermRun r = z.wait(60000);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("zelterm: cannot connect to tcp://127.0.0.1:1"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, std::string(24, '\n'));
  EXPECT_EQ(pngSize(z.file("refused.png")), std::make_pair(800, 360));
}

}  // namespace
