// The control's registry wrapper over the real store in a private folder per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "te/tecontrol/registry/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kHostKeys = "Software\\Norvane Software\\HostKeys";

// The folder name joins the process id and the test's name, so tests running at the same time in
// separate processes, or one after another in one process, do not see each other's stores.
class CRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cregtest_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder under the same process id; its old
    // values would make checks for a missing key fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Both variables have to be set before a test builds its first CRegistry, so that the user's
    // and the machine's trees are found under dir_ and not in the real configuration.
    plat::setEnv("XDG_CONFIG_HOME", (dir_ / "user").string());
    plat::setEnv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// One method serves both directions, chosen by IsStoring. No field names are given to the archive,
// so the reads must follow the writes in order and type: the number first, then the text.
struct Sample : RegSerializable {
  int number = 0;
  std::string name;
  void Serialize(RegArchive &ar) override {
    if (ar.IsStoring()) {
      ar.writeInt(number);
      ar.writeString(name);
    } else {
      number = ar.readInt();
      name = ar.readString();
    }
  }
};

TEST_F(CRegistryTest, HostKeyValuesRoundTripWithTypeAndSizeRecorded) {
  {
    // The scope ends this wrapper's life before the second one opens the key, so the reads below
    // cannot be answered from the writer's own state.
    CRegistry reg;
    ASSERT_TRUE(reg.CreateKey(kHostKeys));
    ASSERT_TRUE(reg.Write("last_fp", "aa:bb:cc"));
    EXPECT_EQ(reg.LastType(), plat::REG_SZ);
    EXPECT_EQ(reg.LastSize(), 9u);  // with its NUL
    // The zero in fourth place would cut the key to three bytes if it were handled as text; the
    // read below expects all five.
    const BYTE key[] = {1, 2, 3, 0, 5};
    ASSERT_TRUE(reg.Write("last_key", key, sizeof key));
    EXPECT_EQ(reg.LastType(), plat::REG_BINARY);
    // A REG_DWORD holds 32 bits without a sign, so -7 is kept as 0xFFFFFFF9 and has to come back
    // as -7.
    ASSERT_TRUE(reg.Write("count", -7));
    EXPECT_EQ(reg.LastType(), plat::REG_DWORD);
    EXPECT_EQ(reg.LastSize(), 4u);
  }
  // As the control does: open, read the fingerprint, copy the last key under a host's name.
  CRegistry reg;
  ASSERT_TRUE(reg.Open(kHostKeys));
  EXPECT_EQ(reg.Path(), kHostKeys);
  std::string fp;
  ASSERT_TRUE(reg.Read("last_fp", fp));
  EXPECT_EQ(fp, "aa:bb:cc");
  std::vector<BYTE> bytes;
  ASSERT_TRUE(reg.Read("last_key", bytes));
  EXPECT_EQ(bytes, (std::vector<BYTE>{1, 2, 3, 0, 5}));
  ASSERT_TRUE(reg.Write("host.example", bytes.data(), static_cast<DWORD>(bytes.size())));
  std::vector<BYTE> copy;
  ASSERT_TRUE(reg.Read("host.example", copy));
  EXPECT_EQ(copy, bytes);
  int n = 0;
  ASSERT_TRUE(reg.Read("count", n));
  EXPECT_EQ(n, -7);
  EXPECT_TRUE(reg.ValueExists("count"));
  EXPECT_TRUE(reg.DeleteValue("count"));
  EXPECT_FALSE(reg.ValueExists("count"));
  // LastResult belongs to the latest call, here the failed ValueExists, and no longer to the
  // delete that succeeded.
  EXPECT_EQ(reg.LastResult(), (LONG)ERROR_FILE_NOT_FOUND);
}

TEST_F(CRegistryTest, MissingKeyGivesEmptyFingerprintAndLongTextIsNotRead) {
  CRegistry reg;
  // Open does not create a missing key, so this check has to come before CreateKey.
  EXPECT_FALSE(reg.Open(kHostKeys));
  EXPECT_EQ(reg.LastResult(), (LONG)ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(reg.CreateKey(kHostKeys));
  // The limit counts the closing NUL: kMaxText - 1 letters just fill it and kMaxText letters are
  // one too many. Only the read applies it, as both writes succeed.
  std::string exact(CRegistry::kMaxText - 1, 'a'), tooLong(CRegistry::kMaxText, 'b');
  ASSERT_TRUE(reg.Write("fits", exact.c_str()));
  ASSERT_TRUE(reg.Write("long", tooLong.c_str()));
  std::string text = "unchanged";
  EXPECT_TRUE(reg.Read("fits", text));
  EXPECT_EQ(text, exact);
  // The target holds the long run of 'a' by now, so it is set again to show that a failed read
  // leaves it alone.
  text = "unchanged";
  EXPECT_FALSE(reg.Read("long", text));
  EXPECT_EQ(reg.LastResult(), (LONG)plat::ERROR_MORE_DATA);
  EXPECT_EQ(text, "unchanged");
}

TEST_F(CRegistryTest, ReadOnlyWrapperRefusesEveryChange) {
  {
    CRegistry w;
    ASSERT_TRUE(w.CreateKey(kHostKeys));
    ASSERT_TRUE(w.Write("last_fp", "keep"));
  }
  std::string file = plat::registryFileOf(plat::HKEY_CURRENT_USER);
  // The time is kept as well as the contents, since a rewrite with the same bytes would show only
  // in the time.
  auto before = fs::last_write_time(file);
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();

  // The first argument picks the tree, FALSE being the user's, whose file is watched here; the
  // second makes the wrapper read-only.
  CRegistry ro(FALSE, TRUE);
  EXPECT_FALSE(ro.CreateKey("Software\\Other"));
  // Opening must succeed, or the refusals below could come from a missing key instead of the
  // read-only state.
  ASSERT_TRUE(ro.Open(kHostKeys));
  EXPECT_FALSE(ro.Write("last_fp", "changed"));
  EXPECT_FALSE(ro.Write("n", 1));
  EXPECT_FALSE(ro.DeleteValue("last_fp"));
  EXPECT_FALSE(ro.DeleteKey(kHostKeys, FALSE));
  std::string fp;
  EXPECT_TRUE(ro.Read("last_fp", fp));
  EXPECT_EQ(fp, "keep");

  std::ifstream again(file);
  std::stringstream t;
  t << again.rdbuf();
  EXPECT_EQ(t.str(), s.str());
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(CRegistryTest, ArchivedFormsRoundTrip) {
  CRegistry reg(TRUE);  // the machine's tree
  ASSERT_TRUE(reg.CreateKey("Software\\Norvane Software\\Forms"));
  Sample out;
  out.number = 42;
  out.name = std::string(300, 'n');  // needs the long length form
  ASSERT_TRUE(reg.Write("object", out));
  // The write takes this list whole and only the read refuses it, so the small list is what shows
  // the round trip.
  std::vector<std::string> list = {"one", "", std::string(70000, 'z')};
  std::vector<std::string> small = {"alpha", "beta"};
  ASSERT_TRUE(reg.Write("small", small));
  ASSERT_TRUE(reg.Write("list", list));
  ASSERT_TRUE(reg.WriteWords("words", {1, 0xFFFF, 7}));
  const BYTE block[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_TRUE(reg.WriteBlock("block", block));
  ASSERT_TRUE(reg.Write("point", RegPoint{-3, 9}));

  Sample in;
  ASSERT_TRUE(reg.Read("object", in));
  EXPECT_EQ(in.number, 42);
  EXPECT_EQ(in.name, out.name);
  std::vector<std::string> got;
  ASSERT_TRUE(reg.Read("small", got));
  EXPECT_EQ(got, small);
  // Lists and arrays are read back only up to their buffer's size.
  got = {"kept"};
  EXPECT_FALSE(reg.Read("list", got));
  EXPECT_EQ(got, std::vector<std::string>{"kept"});
  std::vector<WORD> words;
  ASSERT_TRUE(reg.ReadWords("words", words));
  EXPECT_EQ(words, (std::vector<WORD>{1, 0xFFFF, 7}));
  std::vector<BYTE> raw;
  // Reading the same value as plain bytes shows its stored layout, 4 + 3 * 2 = 10 bytes.
  ASSERT_TRUE(reg.Read("words", raw));
  EXPECT_EQ(raw.size(), 4u + 3 * 2);  // a 32-bit count and the 16-bit items
  BYTE b[16] = {};
  ASSERT_TRUE(reg.ReadBlock("block", b));
  EXPECT_EQ(std::memcmp(b, block, 16), 0);
  RegPoint p;
  ASSERT_TRUE(reg.Read("point", p));
  EXPECT_EQ(p.x, -3);
  EXPECT_EQ(p.y, 9);
}

TEST_F(CRegistryTest, MalformedArchivedValuesFailWithoutTouchingTheTarget) {
  CRegistry reg;
  ASSERT_TRUE(reg.CreateKey("Software\\Norvane Software\\Bad"));
  struct Case {
    const char *name;
    std::vector<BYTE> bytes;
  };
  // Numbers are stored low byte first. A text list starts with a 16-bit count and each short text
  // with a length byte, so FE FF announces 65534 texts. A word array starts with a 32-bit count,
  // so 3, 0, 0, 0 asks for six bytes where one follows.
  const Case cases[] = {
      {"count_too_big", {0xFE, 0xFF, 1, 'a'}},  // a count far beyond the value
      {"string_cut", {1, 0, 10, 'a', 'b'}},     // one text of 10 bytes, 2 there
      {"words_cut", {3, 0, 0, 0, 1}},           // three words, half of one there
      {"empty", {}},
  };
  // Each value is read as all three forms and must fail as each. The bytes of "words_cut", taken
  // as a text list, give three texts: two empty ones, then one of length 1 with no byte left for
  // it.
  for (const Case &c : cases) {
    ASSERT_TRUE(reg.Write(c.name, c.bytes.data(), static_cast<DWORD>(c.bytes.size())));
    // The targets start with contents, so a reader that clears or partly fills them before it
    // fails is caught.
    std::vector<std::string> list = {"kept"};
    EXPECT_FALSE(reg.Read(c.name, list)) << c.name;
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    std::vector<WORD> words = {9};
    EXPECT_FALSE(reg.ReadWords(c.name, words)) << c.name;
    EXPECT_EQ(words, std::vector<WORD>{9});
    RegPoint p{1, 2};
    EXPECT_FALSE(reg.Read(c.name, p));
    EXPECT_EQ(p.x, 1);
  }
  // Archived forms are read only from binary values.
  ASSERT_TRUE(reg.Write("text", "abc"));
  std::vector<std::string> list;
  EXPECT_FALSE(reg.Read("text", list));
}

}  // namespace
