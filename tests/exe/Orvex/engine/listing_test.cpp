// Listing lines of the server families become file information records.
#include <gtest/gtest.h>

#include <ctime>

#include "listing.h"

namespace {

// A listing line that shows a clock time has no year, and the expected date then takes the current
// one, in local time.
std::string thisYear() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900);
}

// Month, day and four-digit year without separators, as in modDate: 8 characters and the
// terminator, well within the buffer.
std::string today() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%m%d%Y", &tm);
  return buf;
}

// Expected values use the record's own forms: date as MMDDYYYY, time as HHMMSS.
struct UnixCase {
  const char *line;
  bool directory;
  int64_t size;
  std::string date, time;
  std::wstring name;
};

// The fixed layout and the default directory-structure template read the same lines alike.
TEST(ListingUnixLine, FixedLayoutAndTemplateAgree) {
  // The column after the day decides between two forms. "Jan  5 12:30" gives 0105 plus this year
  // and time 123000; "Mar 15  2019" gives 03152019 and time 000000. The name is the rest of the
  // line, inner blanks and a link's arrow included, without the line end.
  const UnixCase cases[] = {
      {"drwxr-xr-x   2 user  group      4096 Jan  5 12:30 docs", true, 4096, "0105" + thisYear(), "123000", L"docs"},
      {"-rw-r--r--   1 user  group       120 Mar 15  2019 my file.txt", false, 120, "03152019", "000000",
       L"my file.txt"},
      // A colon in the name does not make the year a time.
      {"-rw-r--r--   1 u g 7 Dec 31 1999 a:b", false, 7, "12311999", "000000", L"a:b"},
      {"lrwxrwxrwx   1 u g 11 Feb  2 09:05 link -> target\r\n", false, 11, "0202" + thisYear(), "090500",
       L"link -> target"},
  };
  // The empty template stands for the fixed layout. The other two name the same nine columns in
  // different words, so all three rounds must give equal records.
  for (const char *tmpl : {"", "Attributes Links User Group Size Month Day Time File",
                           "ATTRIBUTE UNKNOWN USER GROUP SIZE MON DATE TIME FILENAME"}) {
    for (const auto &c : cases) {
      // A new record for each line, so no field can be left over from the case before.
      NqFileInfo info(NqFileInfo::kUnix);
      info.SetListingTemplate(tmpl);
      info.ParseUnixLine(c.line);
      SCOPED_TRACE(std::string(tmpl) + " | " + c.line);
      EXPECT_EQ(info.directory, c.directory);
      EXPECT_EQ(info.size, c.size);
      EXPECT_EQ(info.modDate, c.date);
      EXPECT_EQ(info.modTime, c.time);
      EXPECT_EQ(info.name, c.name);
      // Parsing uses up the template: the finished record no longer carries it.
      EXPECT_TRUE(info.listingTemplate.empty());
    }
  }
}

TEST(ListingUnixLine, TemplateWordsPickTheirFieldKinds) {
  NqFileInfo info;
  info.SetListingTemplate("attr links user unknown group size month day time file");
  // The numbers are the field kinds in column order. "links" and "unknown" both give 1, so ten
  // words yield only nine different kinds.
  EXPECT_EQ(info.listingTemplate, (std::vector<int>{0, 1, 2, 1, 3, 4, 5, 6, 7, 8}));
}

TEST(ListingUnixLine, ShortAndHostileLinesStayBounded) {
  // Lines that end too early, a size of twenty digits that no 64-bit integer holds, a month that
  // does not exist, and negative numbers. Only the length of the date is checked; the values may
  // be anything.
  for (const char *line : {"", "d", "drwx", "-rw-r--r-- 1 u g", "-rw 1 u g 99999999999999999999 Xyz 99999 99:99",
                           "-rw 1 u g -5 jan -3 2020 n"}) {
    NqFileInfo info;
    info.ParseUnixLine(line);
    EXPECT_LE(info.modDate.size(), 8u) << line;
  }
  NqFileInfo info;
  info.ParseUnixLine("-rw 1 u g 1 Jan 1 2020 " + std::string(5000, 'x'));
  // Of 5000 name characters 1024 are kept.
  EXPECT_EQ(info.name.size(), 1024u);
}

TEST(FilePermissions, ModeTextSetsEveryBit) {
  NqFileInfo info;
  // After the d come three triples: "rws" for the owner, "r-S" for the group, "--T" for the
  // others.
  info.ParsePermissions("drwsr-S--T");
  EXPECT_TRUE(info.directory);
  EXPECT_FALSE(info.link);
  // Position in each array is the bit number. Both s and S set bits 2 and 4, T sets bits 3 and 4,
  // so capital and small s are read alike.
  bool owner[] = {true, true, true, false, true}, group[] = {true, false, true, false, true},
       other[] = {false, false, false, true, true};
  for (int b = 0; b < 5; ++b) {
    EXPECT_EQ(info.attribute(0, b), owner[b]) << b;
    EXPECT_EQ(info.attribute(1, b), group[b]) << b;
    EXPECT_EQ(info.attribute(2, b), other[b]) << b;
  }
  NqFileInfo l;
  l.ParsePermissions("lrwxrwxrwx");
  EXPECT_TRUE(l.link);
  EXPECT_FALSE(l.directory);
}

TEST(ListingWindows, DateTimeSizeAndDirectoryMark) {
  NqFileInfo f(NqFileInfo::kLocal);
  // Two-digit years get 20 in front (07 becomes 2007, and 99 below becomes 2099), PM turns 02:15
  // into 141500, and the comma in the size is dropped.
  normaliseWindowsListing(f, "01-15-07  02:15PM                 1,234 report.doc");
  EXPECT_EQ(f.modDate, "01152007");
  EXPECT_EQ(f.modTime, "141500");
  EXPECT_EQ(f.size, 1234);
  EXPECT_EQ(f.name, L"report.doc");
  EXPECT_FALSE(f.directory);
  NqFileInfo d(NqFileInfo::kLocal);
  // The <DIR> mark stands where the size would be, so the size is 0 and the name starts after the
  // mark.
  normaliseWindowsListing(d, "12-31-99  11:00AM       <DIR>          old stuff");
  EXPECT_EQ(d.modDate, "12312099");
  EXPECT_TRUE(d.directory);
  EXPECT_EQ(d.size, 0);
  EXPECT_EQ(d.name, L"old stuff");
  NqFileInfo late(NqFileInfo::kLocal);
  normaliseWindowsListing(late, "01-15-07  99:15PM  1 x");  // an hour out of range keeps two digits
  EXPECT_EQ(late.modTime, "991500");
  NqFileInfo s(NqFileInfo::kLocal);
  normaliseWindowsListing(s, "1");  // a fragment fills what it can and reads nothing beyond
  EXPECT_EQ(s.name, L"");
}

TEST(ListingOtherFamilies, NormalisedRecords) {
  struct Case {
    int type;
    const char *line;
    // When false, only the name is compared: an empty name is how the parser says that a line is
    // no entry.
    bool recognised;
    std::wstring name;
    int64_t size;
    bool directory;
  };
  // Some sizes are derived. The CMS line multiplies record length by record count, 80 * 12 = 960;
  // the MVS line takes its BlkSz column, 3120. The MVS title line and a NetWare time ending in
  // neither am nor pm give no entry.
  const Case cases[] = {
      {kSysChamelion, "NAME.TXT <DIR> Jan 5 12:30 2020 d", true, L"NAME.TXT", 512, true},
      {kSysChamelion, "only three words", false, L"", 0, false},
      {kSysNetWare, "d [RWCEAFMS] admin 512 Jan 5 x 3:15 pm Public Files", true, L"Public Files", 512, true},
      {kSysNetWare, "- [R-------] admin 100 Jan 5 x 3:15 xm file", false, L"", 0, false},
      {kSysVmCms, "PROFILE EXEC F 80 12 1 5/6/99 10:00:00 X", true, L"PROFILE.EXEC", 960, false},
      {kSysMvs, "Migrated USER.DATA", true, L"USER.DATA", 0, false},
      {kSysMvs, "Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, L"", 0, false},
      {kSysMvs, "WORK01 3390 2005/03/05 1 15 FB 80 3120 PS USER.CNTL", true, L"USER.CNTL", 3120, false},
      {kSysMacOs, "-rw-r--r-- 1 user 42 Jan 5 2020 mac.txt", true, L"mac.txt", 42, false},
  };
  for (const auto &c : cases) {
    NqFileInfo info = parseListingLine(c.type, c.line, "");
    SCOPED_TRACE(c.line);
    EXPECT_EQ(info.name, c.name);
    if (c.recognised) {
      EXPECT_EQ(info.size, c.size);
      EXPECT_EQ(info.directory, c.directory);
    }
  }
  // The pm turns 3:15 into 151500, and the R and W among the bracketed letters become the owner's
  // read and write bits.
  NqFileInfo pm = parseListingLine(kSysNetWare, "- [RW------] admin 100 Jan 5 x 3:15 pm file", "");
  EXPECT_EQ(pm.modTime, "151500");
  EXPECT_TRUE(pm.attribute(0, NqFileInfo::kRead));
  EXPECT_TRUE(pm.attribute(0, NqFileInfo::kWrite));
  NqFileInfo migrated = parseListingLine(kSysMvs, "Migrated USER.DATA", "");
  // A migrated data set's line shows no date, so the record takes the current day.
  EXPECT_EQ(migrated.modDate, today());
}

TEST(ListingVms, DirectoryBlocksDateTimeAndProtection) {
  // The used blocks count, at 512 bytes each: "3/4" gives 3 * 512 = 1536. ".DIR;1" marks a
  // directory and is cut from the name, and the fraction of a second is dropped.
  NqFileInfo info = parseListingLine(kSysVms, "SUB.DIR;1  3/4  5-MAR-2005 12:34:56.78  [USER]  (RWED,RWED,RE,)", "");
  EXPECT_EQ(info.name, L"SUB");
  EXPECT_TRUE(info.directory);
  EXPECT_EQ(info.size, 1536);
  EXPECT_EQ(info.modDate, "03052005");
  EXPECT_EQ(info.modTime, "123456");
  // System, owner, group, world: the owner's RWED and the group's RE; no world part given.
  EXPECT_TRUE(info.attribute(0, NqFileInfo::kRead));
  EXPECT_TRUE(info.attribute(0, NqFileInfo::kWrite));
  EXPECT_TRUE(info.attribute(1, NqFileInfo::kRead));
  EXPECT_FALSE(info.attribute(1, NqFileInfo::kWrite));
  EXPECT_TRUE(info.attribute(0, NqFileInfo::kExecute));
  EXPECT_FALSE(info.attribute(2, NqFileInfo::kRead));
  // A stray carriage return inside the line ends a word like a blank.
  NqFileInfo cr = parseListingLine(kSysVms, "A.TXT;1 \r 3/4 1-JAN-2020", "");
  EXPECT_EQ(cr.size, 1536);
  EXPECT_EQ(cr.modDate, "01012020");
  NqFileInfo file = parseListingLine(kSysVms, "DISK$USER:[A.B]LOGIN.COM;12  1/3  1-JAN-2020 08:00", "");
  // The device and directory up to the closing bracket and the version after the semicolon are
  // cut; a file keeps its extension.
  EXPECT_EQ(file.name, L"LOGIN.COM");
  EXPECT_FALSE(file.directory);
  // Without seconds in the line the time stays at four digits; nothing is filled in.
  EXPECT_EQ(file.modTime, "0800");
}

TEST(ListingOs400, FilesDirectoriesAndMembers) {
  NqFileInfo f = parseListingLine(kSysOs400, "QSYS 4096 08/26/99 10:20:30 *FILE QCLSRC", "");
  EXPECT_EQ(f.kind, NqFileInfo::kIbm);
  // The name is built as owner, slash, object. The date keeps its slashes, unlike the MMDDYYYY of
  // the other families, while the time loses its colons.
  EXPECT_EQ(f.name, L"QSYS/QCLSRC");
  EXPECT_EQ(f.owner, L"QSYS");
  EXPECT_EQ(f.modDate, "08/26/99");
  EXPECT_EQ(f.modTime, "102030");
  EXPECT_FALSE(f.directory);
  NqFileInfo d = parseListingLine(kSysOs400, "QSYS 0 08/26/99 10:20:30 *LIB MYLIB", "");
  // The object type decides: *LIB is a directory, *FILE above is not, and a *MEM line below yields
  // no entry.
  EXPECT_TRUE(d.directory);
  NqFileInfo m = parseListingLine(kSysOs400, "QSYS 0 08/26/99 10:20:30 *MEM MYLIB/X", "");
  EXPECT_TRUE(m.name.empty());
}

}  // namespace
