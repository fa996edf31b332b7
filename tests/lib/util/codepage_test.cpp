/*
 * Checks how code-page tables are read from sections of a settings file, replaced by built-in
 * defaults and saved again. A Table owns what LoadCodePage returns; input() views it as 16-bit
 * codes indexed by byte, and output() as bytes, which for output tables are indexed by code minus
 * 512. Files are read through a process-wide cache, so the fixture resets it around each test. The
 * last test works on the shared standard font tables, which are not owned by the caller.
 */
#include "util/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "data_files.h"
#include "util/inifile.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace {

struct TableFree {
  void operator()(void *t) const { FreeCodePage(t); }
};
using Table = std::unique_ptr<void, TableFree>;

// The pointer carries no type, so the accessor must suit the kind that was loaded: WCSCode entries
// for input kinds, single bytes for output and glyph kinds.
const WCSCode *input(const Table &t) { return static_cast<const WCSCode *>(t.get()); }
const BYTE *output(const Table &t) { return static_cast<const BYTE *>(t.get()); }

class CodePages : public ::testing::Test {
 protected:
  void SetUp() override { datafiles::resetCache(); }
  void TearDown() override { datafiles::resetCache(); }
  std::string dat = datafiles::fixture("codepage.dat");
};

// Digits may be followed by a blank and more text, but a letter directly after them makes the
// whole number 0. A value too large for 32 bits comes out as 0xFFFFFFFF instead of wrapping round.
TEST(TableNumbers, DecimalHexAndMalformed) {
  struct {
    const char *text;
    unsigned value;
  } cases[] = {{"27", 27},      {"0x1f", 31}, {"0X1B", 27},
               {"12a", 0},      {"0x", 0},    {"", 0},
               {"65 rest", 65}, {"556", 556}, {"99999999999", 0xFFFFFFFFu}};
  for (auto &c : cases) EXPECT_EQ(ParseTableNumber(c.text), c.value) << c.text;
}

TEST_F(CodePages, InputSectionIsPrefilledThenApplied) {
  Table t(LoadCodePage(CP_INPUT, dat.c_str(), "one"));
  ASSERT_TRUE(t);
  EXPECT_EQ(input(t)[65], 556);
  // 0xFFFF is the pre-fill, so it marks the bytes the section does not list.
  for (int b : {0, 64, 66, 255}) EXPECT_EQ(input(t)[b], 0xFFFF) << b;
}

TEST_F(CodePages, OutputSectionIgnoresCodesOutsideTheCharacterSet) {
  Table t(LoadCodePage(CP_OUTPUT, dat.c_str(), "out.cpo"));
  ASSERT_TRUE(t);
  // Output tables start at code 512: code 600 is at index 88, and 1119, the highest, at index 607.
  // The value 300 is stored as 44, its low 8 bits.
  EXPECT_EQ(output(t)[600 - 512], 0x41);
  EXPECT_EQ(output(t)[1119 - 512], 300 & 0xFF);  // blanks trimmed, low 8 bits stored
  EXPECT_EQ(output(t)[0], 0xFF);                 // 511=9 is not a character code
  EXPECT_EQ(output(t)[607 - 1], 0xFF);
}

TEST_F(CodePages, InputCodesBeyondTheCharacterSetAreRejected) {
  Table t(LoadCodePage(CP_INPUT, dat.c_str(), "range"));
  ASSERT_TRUE(t);
  EXPECT_EQ(input(t)[66], 0xFFFF);  // 1120 would index past an output table
  EXPECT_EQ(input(t)[67], 0xFFFF);
  // 1119 is the highest code accepted, matching the last index of an output table.
  EXPECT_EQ(input(t)[68], 1119);
}

TEST_F(CodePages, GlyphBytesAreStoredInReversedGroupsOfFour) {
  Table t(LoadCodePage(CP_GLYPH, dat.c_str(), "font"));
  ASSERT_TRUE(t);
  // Each glyph takes 32 bytes, so glyph 0x41 starts at byte 2080. Within each group of four the
  // order is turned round: the fourth byte listed comes first, and the 29th ends up at index 31.
  const BYTE *g = output(t) + 0x41 * 32;
  const BYTE expected[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], expected[i]) << i;
  EXPECT_EQ(g[31], 0x1d);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(output(t)[0x40 * 32 + i], 0) << "unlisted glyphs stay zero";
}

TEST_F(CodePages, BuiltInDefaults) {
  Table t0(LoadCodePage(CP_INPUT, "", ""));
  Table t1(LoadCodePage(CP_OUTPUT, "", ""));
  Table t2(LoadCodePage(CP_INPUT_VT200_GRAPHICS, "", ""));
  Table t3(LoadCodePage(CP_INPUT_VT200_MULTINATIONAL, "", ""));
  Table t4(LoadCodePage(CP_INPUT_VT100_GRAPHICS, "", ""));
  Table t8(LoadCodePage(CP_UNICODE, "", ""));
  ASSERT_TRUE(t0 && t1 && t2 && t3 && t4 && t8);
  EXPECT_EQ(LoadCodePage(5, "", ""), nullptr);

  // Most of the checks here follow the plain rule of 512 plus the byte, such as 577 for 65 and 767
  // for 255; byte 21 is an exception, at 757.
  EXPECT_EQ(input(t0)[21], 757);
  EXPECT_EQ(input(t0)[65], 577);
  EXPECT_EQ(input(t0)[255], 767);
  EXPECT_EQ(output(t1)[533 - 512], 245);
  // The way back from input: code 600 gives byte 600 - 512 = 88. Code 800 has no byte and gives 0.
  EXPECT_EQ(output(t1)[600 - 512], 88);
  EXPECT_EQ(output(t1)[800 - 512], 0);
  struct {
    const Table &t;
    int byte;
    WCSCode code;
  } rows[] = {{t2, 31, 0},    {t2, 48, 760},  {t2, 65, 577},  {t2, 95, 544},  {t2, 106, 729},
              {t2, 127, 544}, {t2, 128, 0},   {t3, 32, 544},  {t3, 33, 685},  {t3, 56, 1098},
              {t3, 64, 768},  {t3, 120, 834}, {t3, 127, 544}, {t3, 200, 0},   {t4, 94, 0},
              {t4, 95, 544},  {t4, 96, 516},  {t4, 97, 689},  {t4, 124, 759}, {t4, 127, 544}};
  // A code of 0 means that the built-in table has nothing for that byte, as for 128 in the VT200
  // graphics table.
  for (auto &r : rows) EXPECT_EQ(input(r.t)[r.byte], r.code) << r.byte;
  EXPECT_EQ(input(t8)[12345], 0);
}

TEST_F(CodePages, UnreadableSourcesFallBackToTheDefault) {
  std::string missingFile = datafiles::fixture("nothere.dat");
  datafiles::TempDir dir;
  std::string junk = dir.file("junk.dat");
  // The explicit length of 20 keeps the two zero bytes and the "zz" after them, which a plain
  // literal would lose.
  datafiles::writeFile(junk, std::string("\x01\xff[one.cpi\n=\n==\n\0\0zz", 20));
  struct {
    const char *file, *section;
  } cases[] = {
      {missingFile.c_str(), "one"}, {dat.c_str(), "absent"}, {dat.c_str(), "empty"}, {junk.c_str(), "one"}};
  for (auto &c : cases) {
    Table t(LoadCodePage(CP_INPUT, c.file, c.section));
    ASSERT_TRUE(t);
    // 757 and 577 are the built-in values. A section that was really read would leave 0xFFFF in
    // unlisted entries, so these two show that the default was taken as a whole.
    EXPECT_EQ(input(t)[21], 757) << c.file << " " << c.section;
    EXPECT_EQ(input(t)[65], 577) << c.file << " " << c.section;
  }
  WCSCode scratch[256];
  // LoadCodePage hides the reason for a fallback, so the reading functions are called directly for
  // their result codes. The same absent section is 1 from ReadCodePageSection and 3 from
  // ReadCodePage, which also refuses kind 2 with 4.
  EXPECT_EQ(ReadCodePageSection(missingFile.c_str(), "one.cpi", scratch, CP_INPUT), CP_FILE_NOT_FOUND);
  EXPECT_EQ(ReadCodePageSection(dat.c_str(), "absent.cpi", scratch, CP_INPUT), 1);
  EXPECT_EQ(ReadCodePage(2, dat.c_str(), "one.cpi", scratch), 4);
  EXPECT_EQ(ReadCodePage(CP_INPUT, dat.c_str(), "absent.cpi", scratch), 3);
}

TEST_F(CodePages, FileLargerThanTheCacheIsReadWhole) {
  datafiles::TempDir dir;
  std::string file = dir.file("huge.dat");
  datafiles::writeFile(file, "[one.cpi]\n65=600\n" + std::string(2048, ';') + "\n66=601\n");
  // Shrinks the cache so that the file, more than 2048 bytes long, does not fit; the semicolon
  // line pushes the entry for 66 past the limit. TearDown restores the default capacity.
  RAMflush(nullptr, 1);
  Table t(LoadCodePage(CP_INPUT, file.c_str(), "one"));
  ASSERT_TRUE(t);
  EXPECT_EQ(input(t)[65], 600);
  EXPECT_EQ(input(t)[66], 601) << "the entry beyond the cut is read too";
}

TEST_F(CodePages, SavedTableReadsBackAndIdentityEntriesAreDropped) {
  datafiles::TempDir dir;
  std::string file = dir.file("saved.dat");
  datafiles::writeFile(file, "[other]\nkeep=1\n\n[mine.cpi]\n10=999\n");
  Table t(LoadCodePage(CP_INPUT, "", ""));
  WCSCode *in = static_cast<WCSCode *>(t.get());
  // 700, 512 and 0 all differ from the identity value of 512 plus the byte, so these entries must
  // be written. Code 512 at byte 66 is no identity entry, since that would be 578.
  in[65] = 700;
  in[66] = 512;
  in[67] = 0;
  ASSERT_EQ(SaveCodePage(CP_INPUT, file.c_str(), "mine.cpi", t.get()), 0);
  EXPECT_EQ(SaveCodePage(CP_UNICODE, file.c_str(), "mine.cpi", t.get()), 4);
  EXPECT_EQ(SaveCodePage(CP_INPUT, file.c_str(), "mine.cpi", nullptr), 3);
  // Three null names ask for cached settings to be written out, so that the plain file read at the
  // end sees the saved text.
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, file.c_str()), 0);

  // The section is saved as "mine.cpi" but loaded as "mine"; the load adds the extension itself.
  Table back(LoadCodePage(CP_INPUT, file.c_str(), "mine"));
  EXPECT_EQ(input(back)[65], 700);
  EXPECT_EQ(input(back)[66], 512);
  EXPECT_EQ(input(back)[67], 0);
  EXPECT_EQ(input(back)[21], 757);
  EXPECT_EQ(input(back)[10], 0xFFFF) << "identity entry 10 was deleted, so it keeps the pre-fill";
  std::string text = datafiles::readFile(file);
  // rfind from position 0 tests for a prefix: the foreign section before the saved one must
  // survive unchanged.
  EXPECT_EQ(text.rfind("[other]\nkeep=1\n\n[mine.cpi]\n", 0), 0u);
}

TEST_F(CodePages, StandardFontTablesRefreshOnlyFromSectionsThatExist) {
  // These pointers stay good across the reload below, because the tables are refreshed in place.
  // The built-in contents must be checked first, as w2 is overwritten later.
  const BYTE *w1 = GetStdWCSTable(1), *w2 = GetStdWCSTable(2), *w3 = GetStdWCSTable(3);
  ASSERT_TRUE(w1 && w2 && w3);
  EXPECT_EQ(GetStdWCSTable(4), nullptr);
  struct {
    const BYTE *t;
    int code, byte;
  } rows[] = {{w1, 640, 199}, {w1, 641, 252}, {w1, 642, 233},  {w1, 768, 192}, {w1, 771, 168},
              {w1, 772, 169}, {w1, 577, 65},  {w2, 512, 32},   {w2, 688, 62},  {w2, 736, 110},
              {w2, 577, 0},   {w3, 940, 33},  {w3, 1091, 184}, {w3, 577, 0}};
  for (auto &r : rows) EXPECT_EQ(r.t[r.code - 512], r.byte) << r.code;

  datafiles::TempDir dir;
  datafiles::writeFile(dir.file("codepage.dat"), "[STD Wexo WCS2.cpo]\n512=33\n");
  std::string savedUser = getuserdir();
  // The reload finds codepage.dat through the user folder, so that is pointed at the temporary
  // folder for this one call and put back before the checks.
  setuserdir(dir.path().c_str());
  EXPECT_NE(LoadStdWCSTables(), 0) << "WCS3 is missing, and its read is the last";
  setuserdir(savedUser.c_str());
  EXPECT_EQ(w2[0], 33);
  EXPECT_EQ(w2[688 - 512], 0xFF) << "a read section replaces the whole table";
  EXPECT_EQ(w1[640 - 512], 199) << "missing sections leave the built-in contents";
  EXPECT_EQ(w3[940 - 512], 33);
  // The standard tables are shared and FreeCodePage refuses them, so they must not be treated as
  // allocated tables that a caller has to free.
  EXPECT_EQ(FreeCodePage(GetStdWCSTable(2)), -1);
}

}  // namespace
