/*
 * Checks how settings files are read and rewritten through a small in-memory file cache, from
 * single lookups to write-back on flush and at process exit. The fixture copies a known file into
 * a temporary folder, keeps its text in original and empties the shared cache around its tests.
 * Writers change the cached copy, flushed() forces it to disk, and the result is compared with
 * original edited by hand in the same way. Some tests also use the RAM file handles directly, to
 * pin down slot counts, the capacity limit and the fate of changed copies.
 */
#include "util/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "data_files.h"
#include "util/paths.h"
#include "util/ramfile.h"

using datafiles::TempDir;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache outlives a test, so it is emptied before the new copy is made; a slot still held
    // by an earlier test would change the results that depend on free slots.
    datafiles::resetCache();
    ini = datafiles::copyFixture(dir, "settings.ini");
    original = datafiles::readFile(ini);
  }
  // Runs before dir is destroyed, so changed copies that the reset writes back still have a folder
  // to go to.
  void TearDown() override { datafiles::resetCache(); }

  // Returns the text up to the first zero byte and hands the lookup's own return value out through
  // result. size is what the lookup is told, not the real buffer size, so it must not exceed 512.
  std::string get(const char *section, const char *key, int size = 256, int *result = nullptr) {
    char buf[512];
    // The filler makes a missing or misplaced terminator show up as trailing X's in the compared
    // string.
    std::memset(buf, 'X', sizeof buf);
    int r = GetIniString(section, key, "dflt", buf, size, ini.c_str());
    if (result) *result = r;
    return buf;
  }
  // Writes back and drops the cached copy, then returns the file on disk.
  std::string flushed() {
    // With only a file name given, the call means "write back and drop this file"; it gives 0 on
    // success and -1 when the write fails.
    EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, ini.c_str()), 0);
    return datafiles::readFile(ini);
  }

  TempDir dir;
  std::string ini;
  std::string original;
};

TEST_F(SettingsFile, LookupFindsValuesCaseInsensitivelyAndJoinsBracedLines) {
  struct Case {
    const char *section, *key;
    int size;
    // Normally the number of characters copied. An empty value that was found gives 1 rather than
    // 0, so 0 is left to mean that the default was used.
    int result;
    const char *value;
  } cases[] = {
      {"keys", "F1", 256, 3, "abc"},        // blanks around key and "=" ignored
      {"Keys", "k", 256, 6, "abcdef"},      // braced value across two lines
      {"Keys", "empty", 256, 1, ""},        // empty value
      {"Keys", "missing", 256, 0, "dflt"},  // missing key gives the default
      {"Nowhere", "x", 256, 0, "dflt"},     // missing section
      {"Other", "y", 256, 9, "two words"},  // inner blanks kept
      {"Keys", "F1", 3, 2, "ab"},           // cut to size-1
      {"Keys", "x", 256, 0, "dflt"},        // x of another section is not found here
      {"List", "b", 256, 1, "2"},
  };
  for (const Case &c : cases) {
    int r = -9;
    EXPECT_EQ(get(c.section, c.key, c.size, &r), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(r, c.result) << c.section << "/" << c.key;
  }
  char buf[16];
  EXPECT_EQ(GetIniString("Keys", "F1", "dflt", buf, sizeof buf, dir.file("absent.ini").c_str()), 0);
  EXPECT_STREQ(buf, "dflt");
}

TEST_F(SettingsFile, LookupOfLongLineIsLimitedTo255Characters) {
  // The buffer of 400 could hold all 300 characters, so the cut to 255 comes from the lookup
  // itself.
  std::string value(300, 'v');
  datafiles::writeFile(ini, "[S]\nlong=" + value + "\nnext=1\n");
  char buf[400];
  EXPECT_EQ(GetIniString("S", "long", "", buf, sizeof buf, ini.c_str()), 255);
  EXPECT_EQ(std::string(buf), value.substr(0, 255));
  // Finding the entry after the long line shows that the uncopied rest of that line is skipped and
  // not taken for an entry.
  EXPECT_EQ(GetIniString("S", "next", "", buf, sizeof buf, ini.c_str()), 1);
}

TEST_F(SettingsFile, SectionListingSkipsEmptyAndCommentLines) {
  char buf[64];
  std::memset(buf, 'X', sizeof buf);
  // A null key asks for the whole section: each entry ends in a zero byte and one more zero ends
  // the list. "a=1" and "b=2" with their terminators make 8; the final zero is not counted, hence
  // 9 bytes compared below.
  EXPECT_EQ(GetIniString("List", nullptr, "", buf, sizeof buf, ini.c_str()), 8);
  EXPECT_EQ(std::string(buf, 9), std::string("a=1\0b=2\0\0", 9));
  // A missing section gives 1 and an empty list, not 0.
  EXPECT_EQ(GetIniString("Missing", nullptr, "", buf, sizeof buf, ini.c_str()), 1);
  EXPECT_EQ(buf[0], '\0');
  // Only whole entries are copied into a buffer too small for all of them.
  EXPECT_EQ(GetIniString("List", nullptr, "", buf, 6, ini.c_str()), 4);
  // "a=1", its terminator and the list end take 5 of the 6 bytes; with "b=2" the list would need
  // 9.
  EXPECT_EQ(std::string(buf, 5), std::string("a=1\0\0", 5));
}

TEST_F(SettingsFile, SectionListingKeepsLongLinesWhole) {
  std::string value(600, 'q');
  datafiles::writeFile(ini, "[S]\nk=" + value + "\n[T]\n");
  std::string listing;
  // This form grows a string instead of filling a fixed buffer, so the 255 limit of the single
  // lookup does not apply.
  ASSERT_TRUE(GetIniSection("s", ini.c_str(), listing));
  EXPECT_EQ(listing, std::string("k=") + value + std::string("\0\0", 2));
}

TEST(IniEntries, WalkSplitsKeyAndValueAndSkipsCommentKeys) {
  // Covers blanks around key and value, a commented key, a second "=" that stays in the value, and
  // a key without "=", which is reported with an empty value.
  const char listing[] = "  alpha  =  one two\0#skip=1\0beta=x=y\0gamma\0\0";
  std::string seen;
  ForEachIniEntry(
      listing,
      [](const char *k, const char *v, void *d) {
        *static_cast<std::string *>(d) += std::string(k) + "|" + v + ";";
      },
      &seen);
  EXPECT_EQ(seen, "alpha|one two;beta|x=y;gamma|;");
}

TEST_F(SettingsFile, RewriteChangesOnlyTheEntryAndReachesDiskOnFlush) {
  ASSERT_EQ(WriteIniString("OTHER", "X", "42", ini.c_str()), 1);
  EXPECT_EQ(datafiles::readFile(ini), original) << "the disk changes only at the write-back";
  EXPECT_EQ(get("Other", "x"), "42");
  std::string expected = original;
  // The section header keeps its spelling from the file although the caller wrote OTHER, while the
  // key takes the caller's spelling. The 4 is the length of "x=1" with its newline.
  expected.replace(expected.find("x=1\n"), 4, "X=42\n");
  EXPECT_EQ(flushed(), expected);
}

TEST_F(SettingsFile, RewriteAddsRemovesAndKeepsOtherSectionsByteForByte) {
  // A new key goes to the end of its section, before the section's trailing empty line.
  ASSERT_EQ(WriteIniString("Keys", "new", "v", ini.c_str()), 1);
  // expected is carried through the following steps, since every change builds on the file left by
  // the one before.
  std::string expected = original;
  expected.insert(expected.find("\n[List]"), "new=v\n");
  EXPECT_EQ(flushed(), expected);

  ASSERT_EQ(WriteIniString("List", "a", nullptr, ini.c_str()), 1);  // key alone removes it
  expected.erase(expected.find("a=1\n"), 4);
  EXPECT_EQ(flushed(), expected);

  // A null key removes the section as a whole, header included. As it is the last one, the
  // expected text is simply cut at its header.
  ASSERT_EQ(WriteIniString("Other", nullptr, nullptr, ini.c_str()), 1);  // the last section
  expected.erase(expected.find("[Other]"));
  EXPECT_EQ(flushed(), expected);

  // Removing a section that does not exist counts as success and leaves the file as it was.
  ASSERT_EQ(WriteIniString("Ghost", nullptr, nullptr, ini.c_str()), 1);
  EXPECT_EQ(flushed(), expected);

  datafiles::writeFile(ini, "[A]\nx=1\n[B]\n");  // a last section without entries
  ASSERT_EQ(WriteIniString("b", nullptr, nullptr, ini.c_str()), 1);
  EXPECT_EQ(flushed(), "[A]\nx=1\n");
}

TEST_F(SettingsFile, NewSectionIsSeparatedByAnEmptyLine) {
  ASSERT_EQ(WriteIniString("Fresh", "k", "1", ini.c_str()), 1);
  EXPECT_EQ(flushed(), original + "\n[Fresh]\nk=1\n");
  // A file that already ends with an empty line gets no second one; an empty section header is
  // written for a key removal in a missing section.
  datafiles::writeFile(ini, "[A]\nx=1\n\n");
  ASSERT_EQ(WriteIniString("B", "k", nullptr, ini.c_str()), 1);
  EXPECT_EQ(flushed(), "[A]\nx=1\n\n[B]\n");
  // A last line without its newline is ended before anything is appended.
  datafiles::writeFile(ini, "[A]\nx=1");
  ASSERT_EQ(WriteIniString("A", "y", "2", ini.c_str()), 1);
  EXPECT_EQ(flushed(), "[A]\nx=1\ny=2\n");
  // A missing file is created.
  std::string fresh = dir.file("fresh.ini");
  ASSERT_EQ(WriteIniString("S", "k", "v", fresh.c_str()), 1);
  // flushed() works on ini only, so the new file is written back by its own name.
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, fresh.c_str()), 0);
  EXPECT_EQ(datafiles::readFile(fresh), "[S]\nk=v\n");
}

TEST_F(SettingsFile, ReplacingBracedValueRemovesItsContinuationLines) {
  ASSERT_EQ(WriteIniString("Keys", "k", "plain", ini.c_str()), 1);
  std::string expected = original;
  // The braced value covers two lines, 12 characters with both newlines. If only the first were
  // replaced, "def}" would stay behind as a stray line.
  expected.replace(expected.find("k={abc\ndef}\n"), 12, "k=plain\n");
  EXPECT_EQ(flushed(), expected);
}

TEST_F(SettingsFile, LongValueIsWrittenWhole) {
  std::string value(2000, 'w');
  ASSERT_EQ(WriteIniString("Other", "big", value.c_str(), ini.c_str()), 1);
  std::string listing;
  // Read back as a section, because the single lookup would cut the 2000 characters to 255.
  ASSERT_TRUE(GetIniSection("Other", ini.c_str(), listing));
  // The zero byte after the value is part of the search, so a value with extra characters at its
  // end would not match.
  EXPECT_NE(listing.find("big=" + value + std::string(1, '\0')), std::string::npos);
  // Replacing the long line removes all of its pieces.
  ASSERT_EQ(WriteIniString("Other", "big", "small", ini.c_str()), 1);
  EXPECT_EQ(flushed(), original + "big=small\n");
}

TEST_F(SettingsFile, LineBreaksInNamesOrValuesAreRefused) {
  // Written as it stands, this value would put a new section header and an entry into the file.
  // The call returns 0 and changes nothing.
  EXPECT_EQ(WriteIniString("Other", "k", "a\n[Evil]\nx=1", ini.c_str()), 0);
  EXPECT_EQ(WriteIniString("Oth\ner", "k", "v", ini.c_str()), 0);
  EXPECT_EQ(flushed(), original);
}

TEST_F(SettingsFile, RewriteKeepsStrayZeroBytes) {
  // The length is given because the literal holds a zero byte: 4 bytes of header, 8 for the "bin"
  // line and 4 for the "k" line. A rewrite that treated lines as C strings would lose the "b".
  const std::string text("[S]\nbin=a\0b\nk=1\n", 16);
  datafiles::writeFile(ini, text);
  ASSERT_EQ(WriteIniString("S", "k", "2", ini.c_str()), 1);
  EXPECT_EQ(flushed(), std::string("[S]\nbin=a\0b\nk=2\n", 16));
}

TEST_F(SettingsFile, DefaultSettingsFileIsLookedUpInTheUserFolder) {
  // The user folder is process-wide state. It is copied before being changed and restored at the
  // end; the checks between are EXPECTs, so a failing one does not skip the restore.
  std::string savedUser = getuserdir();
  setuserdir(dir.path().c_str());
  // The bare name gets ".ini" and is then found in the user folder, so the stored name is the full
  // path.
  EXPECT_EQ(SetIniFile("settings"), 1);
  EXPECT_EQ(std::string(GetIniFile()), ini);
  char buf[16];
  // A null file name means the file chosen by SetIniFile.
  EXPECT_EQ(GetIniString("Other", "x", "", buf, sizeof buf, nullptr), 1);
  EXPECT_STREQ(buf, "1");
  // When nothing is found the result is 0, but the name is still stored, without a folder. An
  // extension that is present is kept; ".ini" is added only to a name without one.
  EXPECT_EQ(SetIniFile("nosuch.cfg"), 0);
  EXPECT_STREQ(GetIniFile(), "nosuch.cfg");
  EXPECT_EQ(SetIniFile("nosuch"), 0);
  EXPECT_STREQ(GetIniFile(), "nosuch.ini");
  setuserdir(savedUser.c_str());
}

TEST_F(SettingsFile, CachedCopyHidesLaterDiskChangesUntilFlushed) {
  EXPECT_EQ(get("Other", "x"), "1");
  std::string changed = original;
  changed.replace(changed.find("x=1"), 3, "x=7");
  datafiles::writeFile(ini, changed);
  EXPECT_EQ(get("Other", "x"), "1");
  // The cached copy was not changed, so this must drop it without writing; a write would put x=1
  // back over the newer x=7.
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, ini.c_str()), 0);
  EXPECT_EQ(get("Other", "x"), "7");
}

TEST_F(SettingsFile, RewriteNeedsFreeCacheSlots) {
  std::string others[3];
  char buf[8];
  // Three lookups fill the three cache slots with clean copies. A plain lookup may push one of
  // them out, but a rewrite does not and fails until two slots are free.
  for (int i = 0; i < 3; ++i) {
    others[i] = dir.file("o" + std::to_string(i) + ".ini");
    datafiles::writeFile(others[i], "[S]\nk=1\n");
    GetIniString("S", "k", "", buf, sizeof buf, others[i].c_str());
  }
  EXPECT_EQ(WriteIniString("Other", "x", "2", ini.c_str()), 0);
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, others[0].c_str()), 0);
  // The file and its temporary copy need two slots.
  EXPECT_EQ(WriteIniString("Other", "x", "2", ini.c_str()), 0);
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, others[1].c_str()), 0);
  EXPECT_EQ(WriteIniString("Other", "x", "2", ini.c_str()), 1);
  EXPECT_EQ(datafiles::readFile(others[2]), "[S]\nk=1\n");
}

TEST_F(SettingsFile, FileBeyondCapacityIsNeverWrittenBackCut) {
  // The header and first entry take 8 bytes, so the 3000 filler characters push section T far
  // beyond the first 1024 bytes.
  std::string big = "[S]\nk=1\n" + std::string(3000, 'z') + "\n[T]\nlate=yes\n";
  datafiles::writeFile(ini, big);
  RAMflush(nullptr, 1);  // 1 KB capacity
  RAMHANDLE *h = RAMfopen(ini.c_str(), "rt");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->file->truncated);
  EXPECT_EQ(h->file->length, 1024u);
  RAMfclose(h);
  char buf[8];
  EXPECT_EQ(GetIniString("T", "late", "", buf, sizeof buf, ini.c_str()), 3) << "lookups read past the cut";
  EXPECT_STREQ(buf, "yes");
  // Rewriting from the cut copy would lose everything after byte 1024, so the change is refused.
  EXPECT_EQ(WriteIniString("S", "k", "2", ini.c_str()), 0);
  RAMHANDLE *w = RAMfopen(ini.c_str(), "rt");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(RAMfputs("x", w), 0);  // dirty, but cut
  RAMfclose(w);
  EXPECT_EQ(RAMflushone(ini.c_str()), -1);
  EXPECT_EQ(datafiles::readFile(ini), big);
  // Drops the dirty copy without writing, so none is left for TearDown.
  RAMfdiscard(ini.c_str());
}

TEST_F(SettingsFile, FailedWriteBackReportsFailureAndKeepsTheChange) {
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string path = sub + "/s.ini";
  datafiles::writeFile(path, "[S]\nk=1\n");
  ASSERT_EQ(WriteIniString("S", "k", "2", path.c_str()), 1);
  // With its folder gone the file cannot be written. The retry below then has to bring back k=2
  // from memory alone, since the file on disk was deleted too.
  std::filesystem::remove_all(sub);
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, path.c_str()), -1);
  EXPECT_NE(RAMffind(path.c_str()), nullptr) << "the copy stays cached and dirty";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(WriteIniString(nullptr, nullptr, nullptr, path.c_str()), 0);
  EXPECT_EQ(datafiles::readFile(path), "[S]\nk=2\n");
}

TEST_F(SettingsFile, DirtyFilesAreWrittenBackAtProcessExit) {
  // The statement runs in a child process, so the parent's cache never sees the change; the text
  // found on disk can only come from the write-back while the child exits.
  EXPECT_EXIT(
      {
        WriteIniString("Other", "atexit", "yes", ini.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(datafiles::readFile(ini), original + "atexit=yes\n");
}

TEST(RamFile, PiecesHandlesAndCapacity) {
  datafiles::resetCache();
  TempDir dir;
  std::string path = dir.file("r.txt");
  datafiles::writeFile(path, std::string(300, 'a') + "\nb\n");
  RAMHANDLE *h = RAMfopen(path.c_str(), "r");
  ASSERT_NE(h, nullptr);
  // A piece holds 254 characters and a terminator, so the line of 300 is read as 254 characters,
  // then the remaining 46 with the newline.
  char piece[255];
  ASSERT_NE(RAMfgets(piece, sizeof piece, h), nullptr);
  EXPECT_EQ(std::strlen(piece), 254u);
  ASSERT_NE(RAMfgets(piece, sizeof piece, h), nullptr);
  EXPECT_EQ(std::string(piece), std::string(46, 'a') + "\n");
  ASSERT_NE(RAMfgets(piece, sizeof piece, h), nullptr);
  EXPECT_STREQ(piece, "b\n");
  EXPECT_EQ(RAMfgets(piece, sizeof piece, h), nullptr);
  EXPECT_STREQ(piece, "b\n") << "the buffer is left as it was at the end";
  // Four handles in all.
  RAMHANDLE *more[3];
  // Together with h these make four open handles on the same file; the next open must fail.
  for (auto &m : more) ASSERT_NE(m = RAMfopen(path.c_str(), "r"), nullptr);
  EXPECT_EQ(RAMfopen(path.c_str(), "r"), nullptr);
  for (auto &m : more) RAMfclose(m);
  RAMfclose(h);

  EXPECT_EQ(RAMfrename(dir.file("none").c_str(), path.c_str()), -1);
  EXPECT_EQ(RAMfdiscard(dir.file("none").c_str()), -1);
  EXPECT_EQ(RAMflushone(dir.file("none").c_str()), -1);
  EXPECT_EQ(RAMfopen(dir.file("none").c_str(), "r"), nullptr);

  RAMflush(nullptr, 1);
  RAMHANDLE *w = RAMfopen(dir.file("w.txt").c_str(), "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(RAMfprintf(w, "%s=%d\n", "k", 5), 0);
  // The first 4 bytes are taken by "k=5" and its newline, so 1020 of the 2000 characters fit and
  // the call reports -1.
  EXPECT_EQ(RAMfputs(std::string(2000, 'c').c_str(), w), -1);
  EXPECT_EQ(w->file->length, 1024u);
  RAMfclose(w);
  // A copy that filled up while being written is still saved, unlike one that was cut when it was
  // loaded.
  EXPECT_EQ(RAMflush(nullptr, -1), 0);
  std::string written = datafiles::readFile(dir.file("w.txt"));
  EXPECT_EQ(written.size(), 1024u);
  EXPECT_EQ(written.substr(0, 4), "k=5\n");
}

}  // namespace

TEST_F(SettingsFile, FourthFileIsReadWhenThreeCleanCopiesFillTheCache) {
  char buf[8];
  for (int i = 0; i < 4; ++i) {
    std::string f = dir.file("r" + std::to_string(i) + ".ini");
    datafiles::writeFile(f, "[S]\nk=" + std::to_string(i) + "\n");
    // The fourth file finds no free slot, but the cached copies are clean, so one can be given up
    // for it.
    EXPECT_EQ(GetIniString("S", "k", "dflt", buf, sizeof buf, f.c_str()), 1) << i;
    EXPECT_EQ(std::string(buf), std::to_string(i));
  }
  // A changed copy is never dropped unwritten: with three dirty files a fourth is not read.
  datafiles::resetCache();
  std::string dirty[3];
  for (int i = 0; i < 3; ++i) {
    dirty[i] = dir.file("d" + std::to_string(i) + ".ini");
    datafiles::writeFile(dirty[i], "[S]\nk=1\n");
    RAMHANDLE *h = RAMfopen(dirty[i].c_str(), "r");
    ASSERT_NE(h, nullptr);
    // The new text has the same 8 bytes as the old, so it overwrites the file from the start
    // exactly and leaves the copy dirty.
    RAMfputs("[S]\nk=2\n", h);
    RAMfclose(h);
  }
  std::string fourth = dir.file("late.ini");
  datafiles::writeFile(fourth, "[S]\nk=9\n");
  EXPECT_EQ(GetIniString("S", "k", "dflt", buf, sizeof buf, fourth.c_str()), 0);
  EXPECT_EQ(std::string(buf), "dflt");
  // The reset writes dirty copies back, which the last check confirms.
  datafiles::resetCache();
  EXPECT_EQ(datafiles::readFile(dirty[0]), "[S]\nk=2\n");
}
