#include "util/unicode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "data_files.h"

namespace {

class UnicodeTables : public ::testing::Test {
 protected:
  void SetUp() override {
    datafiles::resetCache();
    path = datafiles::copyFixture(dir, "unicode.dat");
    setTime(1000000);
  }
  void TearDown() override {
    FreeUnicodeWCSTables();
    datafiles::resetCache();
  }
  void setTime(time_t t) {
    struct utimbuf times {
      t, t
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  datafiles::TempDir dir;
  std::string path;
};

TEST_F(UnicodeTables, ReverseTablePrefersLowestCodePointExceptArrows) {
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0);
  ASSERT_TRUE(IsUnicodeWCSLoaded());
  const WCSCode *u2w = GetUnicodeToWCSTable();
  const WCSCode *w2u = GetWCSToUnicodeTable();
  EXPECT_EQ(u2w[65], 577);
  EXPECT_EQ(u2w[97], 577);
  EXPECT_EQ(u2w[66], 1500) << "stored, but beyond the reverse table";
  EXPECT_EQ(w2u[577], 65);
  EXPECT_EQ(w2u[276], 9650);
  EXPECT_EQ(u2w[70000 & 0xFFFF], 0) << "code points above 65535 are ignored";
  EXPECT_EQ(GetGB2312ToUnicodeTable()[41377], 12288);
  EXPECT_EQ(GetUnicodeToBig5Table()[41377], 0) << "missing sections are empty tables";
  EXPECT_EQ(FreeCodePage(GetUnicodeToWCSTable()), -1);
  EXPECT_EQ(FreeCodePage(GetBig5ToUnicodeTable()), -1);
  EXPECT_EQ(GetUnicodeToWCSTable()[65], 577);
}

TEST_F(UnicodeTables, ReloadsOnlyWhenPathOrTimeChanges) {
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0);
  // Same path and time: the new contents are not read.
  datafiles::writeFile(path, "[Unicode2WCS.uni]\n65=600\n");
  setTime(1000000);
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0);
  EXPECT_EQ(GetUnicodeToWCSTable()[65], 577);
  setTime(2000000);
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0);
  EXPECT_EQ(GetUnicodeToWCSTable()[65], 600);
  EXPECT_EQ(GetUnicodeToWCSTable()[97], 0);

  std::string other = datafiles::copyFixture(dir, "codepage.dat");
  ASSERT_EQ(LoadUnicodeWCSTables(other.c_str()), 0);
  EXPECT_TRUE(IsUnicodeWCSLoaded()) << "a file without the section still loads";
  EXPECT_EQ(GetUnicodeToWCSTable()[65], 0);
}

TEST_F(UnicodeTables, UnreadableFileFailsAndFreeClearsTheSet) {
  EXPECT_EQ(LoadUnicodeWCSTables(dir.file("missing.dat").c_str()), -1);
  EXPECT_FALSE(IsUnicodeWCSLoaded());
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0);
  FreeUnicodeWCSTables();
  EXPECT_FALSE(IsUnicodeWCSLoaded());
  EXPECT_EQ(GetSJISToUnicodeTable(), nullptr);
  ASSERT_EQ(LoadUnicodeWCSTables(path.c_str()), 0) << "the remembered path does not hide a freed set";
  EXPECT_EQ(GetUnicodeToWCSTable()[65], 577);
}

}  // namespace
