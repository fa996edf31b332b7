// The plain helpers of the system library: options, wildcards, the file-list expansion, the line
// reader, the Kermit CRC and time values.
#include <gtest/gtest.h>

#include <ctime>

#include "exe/JVQRun/syslib/sysutil.h"
#include "script_run.h"

namespace {

using namespace jvqsys;

TEST(SyslibWildcards, MatchTable) {
  struct Row {
    const char *pattern, *name;
    bool match;
  } rows[] = {
      {"*.txt", "a.txt", true},     {"*.txt", "A.TXT", true},    {"*.txt", "a.txt.bak", false},
      {"*", "", true},              {"?", "", false},            {"a?c", "abc", true},
      {"a?c", "ac", false},         {"*a*b*", "xxaxxbxx", true}, {"*a*b", "ab_a", false},
      {"{a-c}*", "b1", true},       {"{a-c}*", "B1", false},     {"{a-c}*", "d1", false},
      {"{xyz}.log", "y.log", true}, {"{a-c*.txt", "a.txt", false}, {"x{}y", "xy", false},
      {"**", "anything", true},     {"*.*", "noext", false},     {"a*", "", false},
  };
  for (const Row &r : rows) EXPECT_EQ(WildMatch(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

TEST(SyslibWildcards, FileOptionsCutTheNameAndSetBits) {
  struct Row {
    const char *in, *name;
    int bits;
  } rows[] = {
      {"run.log(O)", "run.log", FOPT_O},        {"b.txt(o)", "b.txt", FOPT_O},
      {"list(fx)", "list", FOPT_F | FOPT_X},     {"*.c(Q)", "*.c", FOPT_Q | FOPT_WILD},
      {"plain", "plain", 0},                     {"a}b", "a}b", FOPT_WILD},
      {"x(nkw)", "x", 0},                        {"y(ABMSTCUZIR", "y", FOPT_A | FOPT_B | FOPT_M | FOPT_S | FOPT_T | FOPT_C | FOPT_U | FOPT_Z | FOPT_I | FOPT_R},
  };
  for (const Row &r : rows) {
    std::string n = r.in;
    EXPECT_EQ(TakeFileOptions(n), r.bits) << r.in;
    EXPECT_EQ(n, r.name) << r.in;
  }
}

TEST(SyslibWildcards, NamesSortWithoutLocaleLowerBeforeUpper) {
  std::vector<std::string> v{"b.txt", "B.txt", "A.txt", "a.txt", "ab", "a"};
  std::sort(v.begin(), v.end(), FileNameLess);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "a.txt", "A.txt", "ab", "b.txt", "B.txt"}));
}

class SyslibFileList : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *n : {"one.txt", "two.txt", "three.txt"}) std::ofstream(dir_.path() + "/" + n) << "x";
  }
  sltest::TempFolder dir_;
  std::vector<std::pair<int, std::string>> reports_;
  FileList::Reporter reporter() {
    return [this](int m, const std::string &a) { reports_.emplace_back(m, a); };
  }
};

TEST_F(SyslibFileList, ExpansionBufferOverflowIsReportedAndKeepsWhatFit) {
  FileList list(reporter(), 20);  // room for two of the names and their ends
  EXPECT_EQ(list.Expand(dir_.path() + "/*.txt", false), 2);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].first, 152);
}

TEST_F(SyslibFileList, LongListFileLinesComeBackWhole) {
  const std::string longName(600, 'n');
  std::ofstream(dir_.path() + "/names.lst") << longName << "\r\n" << "short\n";
  FileList list(reporter());
  list.Start(dir_.path() + "/names.lst(f)");
  std::string name, prefix;
  ASSERT_TRUE(list.Next(name, prefix));
  EXPECT_EQ(name, longName);
  ASSERT_TRUE(list.Next(name, prefix));
  EXPECT_EQ(name, "short");
  EXPECT_FALSE(list.Next(name, prefix));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SyslibFileList, PrefixKeepsDriveAndFolder) {
  FileList list(reporter());
  EXPECT_EQ(list.Expand(dir_.path() + "/t*.txt", false), 2);
  EXPECT_EQ(list.Prefix(), dir_.path());
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"three.txt", "two.txt"}));
  list.Expand("C:\\nowhere\\*.txt", false);
  EXPECT_EQ(list.Prefix(), "c:\\nowhere");
  list.Expand("/*.nothing-has-this", false);
  EXPECT_EQ(list.Prefix(), "/");
}

TEST(SyslibKermitCrc, KnownValuesAndContinuation) {
  EXPECT_EQ(KermitCrc("123456789", 9), 0x2189);
  EXPECT_EQ(KermitCrc("", 0, 0x1234), 0x1234);
  uint16_t first = KermitCrc("12345", 5);
  EXPECT_EQ(KermitCrc("6789", 4, first), 0x2189);
  EXPECT_EQ(KermitCrc("A", 1), 0x538D);
}

TEST(SyslibLineReader, PiecesOfLines) {
  sltest::TempFolder dir;
  const std::string path = dir.path() + "/l.txt";
  std::ofstream(path, std::ios::binary) << "abc\r\n" << std::string(300, 'x') << "\nend";
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string out;
  EXPECT_EQ(ReadLinePiece(f, false, out), 5);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(ReadLinePiece(f, false, out), 255);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(ReadLinePiece(f, true, out), 46);
  EXPECT_EQ(out, std::string(45, 'x') + "\n");
  EXPECT_EQ(ReadLinePiece(f, false, out), 3);
  EXPECT_EQ(out, "end");
  EXPECT_EQ(ReadLinePiece(f, false, out), 0);
  std::fclose(f);
}

TEST(SyslibTimeValues, BreakdownAgreesWithTheCLibraryOverTheWholeRange) {
  for (uint64_t v = 0; v <= 0xFFFFFFFFull; v += 86400ull * 3 + 12347) {
    time_t t = static_cast<time_t>(v);
    struct tm g {};
    gmtime_r(&t, &g);
    TimeParts p = BreakDownTime(static_cast<uint32_t>(v));
    ASSERT_EQ(p.year, g.tm_year) << v;
    ASSERT_EQ(p.mon, g.tm_mon) << v;
    ASSERT_EQ(p.mday, g.tm_mday) << v;
    ASSERT_EQ(p.hour * 3600 + p.min * 60 + p.sec, g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec) << v;
    ASSERT_EQ(p.wday, g.tm_wday) << v;
    ASSERT_EQ(p.yday, g.tm_yday) << v;
    uint32_t back = 0;
    ASSERT_TRUE(TimeFromParts(p, back));
    ASSERT_EQ(back, v);
  }
}

TEST(SyslibTimeValues, DateTextTable) {
  uint32_t now = 0;
  TimeParts n;
  n.year = 2023 - 1900;
  n.mon = 5;
  n.mday = 15;
  n.hour = 8;
  n.min = 9;
  n.sec = 10;
  ASSERT_TRUE(TimeFromParts(n, now));
  struct Row {
    const char *text;
    const char *expect;  // date and time, or "-1"
  } rows[] = {
      {"12/25/2024.10:30", "12/25/2024 10:30:00"}, {"10:30.12/25/2024", "12/25/2024 10:30:00"},
      {"12/25/2024 10:30", "12/25/2024 00:00:00"}, {"", "06/15/2023 08:09:10"},
      {"6/15/2023", "06/15/2023 08:09:10"},        {"6/15", "06/15/2023 08:09:10"},
      {"6/16", "06/16/2023 00:00:00"},             {"11:", "06/15/2023 11:00:00"},
      {"11:5:7", "06/15/2023 11:05:07"},           {"7", "06/15/2023 08:09:10"},
      {"2/30/2023", "-1"},                         {"2/29/2000", "02/29/2000 00:00:00"},
      {"2/29/1900", "-1"},                         {"4/31/2023", "-1"},
      {"13/01/2024", "-1"},                        {"0/1/2024", "-1"},
      {"1/0/2024", "-1"},                          {"1//2024", "-1"},
      {"/1/2024", "-1"},                           {"1/1/1899", "-1"},
      {"1/1/2107", "-1"},                          {"23:59:60", "-1"},
      {"12-25-2024", "-1"},                        {"99999999999999999999/1", "-1"},
  };
  for (const Row &r : rows) {
    int64_t v = ParseDateText(r.text, now);
    std::string got = v < 0 ? "-1" : FormatDate(static_cast<uint32_t>(v)) + " " + FormatTime(static_cast<uint32_t>(v));
    EXPECT_EQ(got, r.expect) << r.text;
  }
}

}  // namespace
