// Resource sources and streams over files made by the test packer and over the controls library's
// bundle read from its file.
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "forms_fixture.h"
#include "res_packer.h"

namespace {

namespace fs = std::filesystem;
using formstest::FormsTest;
using formstest::ResPacker;

// Tests how resource files are added as sources, searched for strings, menus and streams, and
// released again. Each test gets its own temporary folder, into which ResPacker writes the files
// that ResAddResFile and ResStreamOpen then read. The later tests go below that level and hand
// byte buffers to LoadResImage and FindBundleSection, first intact and then spoiled in one way at
// a time. Added sources are counted in a shared list, so several tests check the list or the count
// after closing.
class ResourcesTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/jvqforms-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    FormsTest::TearDown();
    // With an error code, a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  // A file with strings in blocks 1 and 2, two menus, named and numbered data and a dialog.
  std::string writeSample(const std::string &name = "sample.res") const {
    ResPacker p;
    // Ids 16 and 17 share block 2 and id 1 sits alone in block 1, so lookups have both a block
    // boundary and unused places to deal with.
    p.string(1, "first block").string(16, "block 2, string 0").string(17, "block 2, string 1");
    p.menu("200", {{1, "Open"}, {2, "Close"}}).menu("main", {{10, "One"}, {11, "Two"}, {12, "Three"}});
    p.rcdata("logo", "LOGO-BYTES").rcdata("12", "twelve");
    p.dialog(100, "Sample", 200, 100, {{"EDIT", "", 101, 0x50810080, 10, 10, 100, 12}});
    std::string full = path(name);
    p.write(full);
    return full;
  }
  static std::string readStream(void *s) {
    std::string out;
    // The small buffer makes the contents arrive in pieces: the ten bytes of "LOGO-BYTES" need at
    // least two reads, so the stream's position between reads is tested too. Zero or a negative
    // result ends the loop.
    char buf[5];
    for (int n; (n = ResStreamRead(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string dir;
};

TEST_F(ResourcesTest, StringsAndMenusFromAResourceFile) {
  ASSERT_TRUE(ResAddResFile(writeSample().c_str()));
  char buf[64];
  // The result is the length without the closing zero. That the text is 17 characters long and
  // also has id 17 is a coincidence; id 1 below gives 11.
  EXPECT_EQ(ResLoadString(nullptr, 17, buf, sizeof buf, 0), 17);
  EXPECT_STREQ(buf, "block 2, string 1");
  EXPECT_EQ(ResLoadString(nullptr, 1, buf, sizeof buf, 0), 11);
  // Id 18 is place 2 of block 2, which exists with zero length, while 999 would need block 63,
  // which was never written. Both give 0.
  EXPECT_EQ(ResLoadString(nullptr, 18, buf, sizeof buf, 0), 0) << "an empty string";
  EXPECT_EQ(ResLoadString(nullptr, 999, buf, sizeof buf, 0), 0) << "no such block";
  // Seventeen characters do not fit in five bytes. The text is not cut to size: the result is 0
  // and the buffer is left empty, which the next line checks.
  EXPECT_EQ(ResLoadString(nullptr, 17, buf, 5, 0), 0) << "a string that does not fit";
  EXPECT_STREQ(buf, "");
  // After the "#", digits find the menu packed under an ordinal and other text finds the one
  // packed under a name.
  HMENU byId = ResLoadMenu(nullptr, "#200");
  HMENU byName = ResLoadMenu(nullptr, "#main");
  ASSERT_TRUE(byId && byName);
  EXPECT_EQ(GetMenuItemCount(byId), 2);
  EXPECT_EQ(GetMenuItemCount(byName), 3);
  EXPECT_EQ(GetMenuItemID(byName, 2), 12u);
  EXPECT_EQ(ResLoadMenu(nullptr, "#nosuch"), nullptr);
  DestroyMenu(byId);
  DestroyMenu(byName);
  // The same from a script.
  ASSERT_TRUE(Script("var added = sl_AddResFile(\"" + path("sample.res") + "\"); var s = sl_LoadString(17, 0);"
                     "var none = sl_LoadString(40, 0);"));
  EXPECT_EQ(Global("added"), "1");
  EXPECT_EQ(Global("s"), "block 2, string 1");
  // Id 40 belongs to block 3, which the sample lacks, so the script gets an empty text.
  EXPECT_EQ(Global("none"), "");
}

TEST_F(ResourcesTest, StreamsOfFilesAndOfSources) {
  writeSample("pictures.res");
  // file#id: the file part gets ".res", only that file is searched, and it is released again.
  void *s = ResStreamOpen((dir + "/pictures#12").c_str(), nullptr, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(readStream(s), "twelve");
  EXPECT_EQ(ResStreamClose(s), 0);
  for (ResSource *src : ResSources()) EXPECT_EQ(src->path.find("pictures"), std::string::npos) << src->path;
  // #name searches the sources.
  EXPECT_EQ(ResStreamOpen("#logo", nullptr, nullptr), nullptr);
  // Only now is the file a source, so the same "#logo" that failed above is found.
  ASSERT_TRUE(ResAddResFile(path("pictures.res").c_str()));
  s = ResStreamOpen("#logo", nullptr, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(readStream(s), "LOGO-BYTES");
  EXPECT_EQ(ResStreamRead(s, nullptr, 0), 0) << "at the end";
  ResStreamClose(s);
  // A plain name is a file.
  std::string plain = path("plain.bin");
  FILE *f = fopen(plain.c_str(), "wb");
  fputs("plain file", f);
  fclose(f);
  s = ResStreamOpen(plain.c_str(), nullptr, nullptr);
  ASSERT_TRUE(s);
  // The file has ten bytes, so four back from the end is position 6 and "file" is left to read.
  EXPECT_EQ(ResStreamSeek(s, -4, 2), 6);
  EXPECT_EQ(readStream(s), "file");
  ResStreamClose(s);
  EXPECT_EQ(ResStreamOpen((dir + "/#").c_str(), nullptr, nullptr), nullptr);
  // A numbered entry is found through the added source as well, this time without a file part.
  s = ResStreamOpen("#12", nullptr, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(readStream(s), "twelve");
  ResStreamClose(s);
  EXPECT_EQ(ResStreamClose(nullptr), -1);
}

TEST_F(ResourcesTest, MemoryStreamSeeksLikeAFile) {
  std::string bytes(2000, 'x');
  // The marker starts at 2000 - 769 = 1231, so reading it back proves that the seek landed on the
  // exact byte.
  bytes.replace(2000 - 769, 4, "PAL!");
  ResPacker p;
  p.rcdata("pcx", bytes);
  p.write(path("pcx.res"));
  void *s = ResStreamOpen((dir + "/pcx.res#pcx").c_str(), nullptr, nullptr);
  ASSERT_TRUE(s);
  // From the end: size + offset, as a picture reader stepping back to the palette expects.
  EXPECT_EQ(ResStreamSeek(s, -769, 2), 2000 - 769);
  char buf[4];
  ASSERT_EQ(ResStreamRead(s, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "PAL!");
  // The four bytes just read moved the position to 1235, and ten more make 1245, which is 1231 +
  // 14.
  EXPECT_EQ(ResStreamSeek(s, 10, 1), 2000 - 769 + 14);
  EXPECT_EQ(ResStreamSeek(s, 0, 2), 2000);
  EXPECT_EQ(ResStreamRead(s, buf, 4), 0);
  // A position before the start and an unknown origin are both answered with -1.
  EXPECT_EQ(ResStreamSeek(s, -1, 0), -1);
  EXPECT_EQ(ResStreamSeek(s, 0, 3), -1);
  ResStreamClose(s);
}

TEST_F(ResourcesTest, LongStreamNamesAndPathsAreKeptWhole) {
  std::string deep = dir;
  while (deep.size() < 300) deep += "/folder-with-a-long-name";
  fs::create_directories(deep);
  ResPacker p;
  p.rcdata("7", "seven");
  p.write(deep + "/long.res");
  std::string name = deep + "/long#7";
  // Guards the test itself: with a shorter name the checks below would say nothing about long
  // ones.
  ASSERT_GT(name.size(), 271u);
  void *s = ResStreamOpen(name.c_str(), nullptr, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(readStream(s), "seven");
  ResStreamClose(s);
  ResSource *src = ResAddResFile((deep + "/long.res").c_str());
  ASSERT_TRUE(src);
  // Opening the file is not enough; the stored path must also equal the whole name, which a
  // shortened copy would not.
  EXPECT_EQ(src->path, deep + "/long.res");
}

// Walks the objects loaded in this process and looks for a part of their file names. The callback
// must be a plain function pointer and cannot capture, so the wanted text and the answer travel in
// a struct through the data pointer. It returns 0 because any other value would stop the walk.
bool libraryMapped(const char *part) {
  struct Seen {
    const char *part;
    bool found;
  } seen{part, false};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<Seen *>(data);
        if (info->dlpi_name && strstr(info->dlpi_name, s->part)) s->found = true;
        return 0;
      },
      &seen);
  return seen.found;
}

TEST_F(ResourcesTest, LibraryBundleIsReadAsDataAndCountedPerAdd) {
  // The state is remembered instead of expected to be false, as the library may already be loaded
  // for other reasons.
  bool mappedBefore = libraryMapped("wctl32");
  ResSource *a = ResAddResFile("wctl32.dll");
  ASSERT_TRUE(a) << "the bundle section of the library file";
  EXPECT_EQ(libraryMapped("wctl32"), mappedBefore) << "reading the bundle loads nothing";
  EXPECT_EQ(a->flags & RES_LIBRARY, RES_LIBRARY);
  // The name is matched without regard to case, so this add returns the same source and raises its
  // count to 2 instead of making another.
  ResSource *b = ResAddResFile("WCTL32.DLL");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refs, 2);
  ResSource *where = nullptr;
  EXPECT_TRUE(ResFindResource(&where, "dial1", MAKEINTRESOURCE(RT_BITMAP), 0));
  EXPECT_EQ(where, a);
  // Opening by file name takes a further reference on the source and closing gives it back, which
  // is why the count is 2 again afterwards.
  void *s = ResStreamOpen("wctl32.dll#slider", MAKEINTRESOURCE(RT_BITMAP), nullptr);
  ASSERT_TRUE(s);
  EXPECT_GT(readStream(s).size(), 40u);
  ResStreamClose(s);
  EXPECT_EQ(a->refs, 2) << "the stream's own add was released";
  ResCloseResFile(a);
  auto list = ResSources();
  EXPECT_NE(std::find(list.begin(), list.end(), a), list.end()) << "stays until closed twice";
  // The second close matches the second add. From here the pointer is only compared with the list
  // and not followed, since the source may be gone.
  ResCloseResFile(a);
  list = ResSources();
  EXPECT_EQ(std::find(list.begin(), list.end(), a), list.end());
  // Names with folders other than absolute ones, and files that are not libraries, are refused.
  EXPECT_EQ(ResAddResFile("sub/wctl32.dll"), nullptr);
  std::string fake = path("fake.dll");
  FILE *f = fopen(fake.c_str(), "wb");
  fputs("not a library", f);
  fclose(f);
  EXPECT_EQ(ResAddResFile(fake.c_str()), nullptr);
}

TEST_F(ResourcesTest, HostileResourceFilesAreRefused) {
  ResPacker p;
  p.rcdata("odd", "abc");  // a three-letter name: padding before the fixed fields
  ResPacker::Bytes good = p.image();
  ResSource probe;
  // The unspoiled image has to load first; otherwise the refusals below could come from the packer
  // and not from the damage.
  ASSERT_EQ(LoadResImage(&probe, good.data(), good.size()), 1);
  // The empty entry that opens the image is not kept, so only the packed one is counted.
  ASSERT_EQ(probe.entries.size(), 1u);
  EXPECT_EQ(probe.entries[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The second entry starts after the 32-byte empty one.
  constexpr size_t kEntry = 32;
  // Each case breaks one thing in the second entry or at the file's end. The entry starts with its
  // data size and then its header size: setting the lowest size byte to 0xF0 claims 240 bytes
  // where three exist, and setting the highest to 0xFF claims about four billion. The last case
  // keeps the two sizes and the four-byte type and follows them with twenty letters and no closing
  // zero.
  struct Case {
    const char *what;
    std::function<void(ResPacker::Bytes &)> spoil;
  } cases[] = {
      {"empty", [](ResPacker::Bytes &b) { b.clear(); }},
      {"cut in the header", [](ResPacker::Bytes &b) { b.resize(kEntry + 12); }},
      {"cut in the data", [](ResPacker::Bytes &b) { b.resize(b.size() - 4); }},
      {"header size too large", [](ResPacker::Bytes &b) { b[kEntry + 4] += 4; }},
      {"header size too small", [](ResPacker::Bytes &b) { b[kEntry + 4] -= 4; }},
      {"data size past the end", [](ResPacker::Bytes &b) { b[kEntry] = 0xF0; }},
      {"huge data size", [](ResPacker::Bytes &b) { b[kEntry + 3] = 0xFF; }},
      {"trailing bytes", [](ResPacker::Bytes &b) { b.push_back(0); }},
      {"name without its end", [](ResPacker::Bytes &b) {
         b.resize(kEntry + 8 + 4);
         for (int i = 0; i < 20; ++i) b.push_back('n'), b.push_back(0);
       }},
  };
  for (const Case &c : cases) {
    ResPacker::Bytes bad = good;
    c.spoil(bad);
    ResSource s;
    // Every damaged image is tried twice, here from memory and below as a file, so both ways in
    // must refuse it.
    EXPECT_EQ(LoadResImage(&s, bad.data(), bad.size()), 0) << c.what;
    std::string file = path("bad.res");
    FILE *f = fopen(file.c_str(), "wb");
    // The empty case has nothing to write, but opening the file has already created it with zero
    // length.
    if (!bad.empty()) fwrite(bad.data(), 1, bad.size(), f);
    fclose(f);
    EXPECT_EQ(ResAddResFile(file.c_str()), nullptr) << c.what;
  }
}

TEST_F(ResourcesTest, BundleSectionReaderRefusesDamagedLibraries) {
  std::vector<uint8_t> image;
  ASSERT_TRUE(ReadLibraryBundle(plat::installDir() + "/wctl32.so", image));
  std::ifstream in(plat::installDir() + "/wctl32.so", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t off = 0, len = 0;
  ASSERT_TRUE(FindBundleSection(file.data(), file.size(), &off, &len));
  // The two readers must agree: the section's length in the raw file equals the size of the bundle
  // that was read out.
  EXPECT_EQ(len, image.size());
  // The fuzz seed: a minimal library file whose section holds a small image.
  std::ifstream seedIn(ZEL_SOURCE_DIR "/fuzz/exe/JVQRun/forms/forms_bundle_fuzz_corpus/bundle.so", std::ios::binary);
  std::vector<uint8_t> seed((std::istreambuf_iterator<char>(seedIn)), std::istreambuf_iterator<char>());
  size_t so = 0, sl = 0;
  ASSERT_TRUE(FindBundleSection(seed.data(), seed.size(), &so, &sl));
  ResSource fromSeed;
  // Loading the section's contents shows that the seed is valid all the way through and not just
  // recognised as a library.
  EXPECT_EQ(LoadResImage(&fromSeed, seed.data() + so, sl), 1);
  // The offsets are those of a 64-bit ELF header: byte 1 belongs to the magic, byte 4 is the
  // class, and the section table's offset takes eight bytes from 0x28. Setting byte 6 of that
  // offset to 0x7F moves the table far beyond any real file. A cut at 64 bytes leaves the header
  // alone.
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> spoil;
  } cases[] = {
      {"not an ELF file", [](std::vector<uint8_t> &b) { b[1] = 'X'; }},
      {"32-bit class", [](std::vector<uint8_t> &b) { b[4] = 1; }},
      {"section table past the end", [](std::vector<uint8_t> &b) { b[0x28 + 6] = 0x7F; }},
      {"cut before the section table", [off](std::vector<uint8_t> &b) { b.resize(off); }},
      {"header only", [](std::vector<uint8_t> &b) { b.resize(64); }},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = file;
    c.spoil(bad);
    size_t o = 0, l = 0;
    EXPECT_FALSE(FindBundleSection(bad.data(), bad.size(), &o, &l)) << c.what;
  }
}

}  // namespace
