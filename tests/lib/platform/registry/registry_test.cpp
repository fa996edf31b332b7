// The registry store against real files in a private folder per test.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/folders.h"
#include "support/files.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

using zeltest::readFile;

// Gives each test its own pair of stores, one for the user and one for the machine, by pointing
// the two environment variables at separate subfolders. Only the user folder is created up front;
// the machine folder has to be made by the store on its first write.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("regtest_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that was cut short may have left a folder of the same
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    setEnv("XDG_CONFIG_HOME", (dir_ / "user").string());
    setEnv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

std::string queryString(HKEY key, const char *name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS) return "<none>";
  std::string s(size, '\0');
  EXPECT_EQ(RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE *>(s.data()), &size),
            (LONG)ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  return s;
}

TEST_F(RegistryStore, TypedValuesSurviveInAPrivateFileAndNamesIgnoreCase) {
  HKEY k = nullptr;
  DWORD how = 0;
  ASSERT_EQ(
      RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Norvane Software\\HostKeys", KEY_ALL_ACCESS, &k, &how),
      (LONG)ERROR_SUCCESS);
  EXPECT_EQ(how, REG_CREATED_NEW_KEY);
  const char fp[] = "ab:cd";
  DWORD dw = 0xDEADBEEF;
  // Zeros, a newline and 0xFF would upset a line-based text file if they were written raw; they
  // must come back unchanged.
  const BYTE bin[] = {0, 1, 2, 0xFF, '\n', 0};
  ASSERT_EQ(RegSetValueEx(k, "last_fp", REG_SZ, reinterpret_cast<const BYTE *>(fp), sizeof fp),
            (LONG)ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(k, "Count", REG_DWORD, reinterpret_cast<const BYTE *>(&dw), 4),
            (LONG)ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(k, "last_key", REG_BINARY, bin, sizeof bin), (LONG)ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(k), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), (LONG)ERROR_INVALID_HANDLE);  // a closed handle is refused, never used

  std::string file = registryFileOf(HKEY_CURRENT_USER);
  EXPECT_EQ(file, (dir_ / "user" / "Norvane" / "registry.dat").string());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto &e : fs::directory_iterator(fs::path(file).parent_path()))  // no temporary left behind
    EXPECT_TRUE(e.path().filename() == "registry.dat" || e.path().filename() == "registry.dat.lock")
        << e.path();

  // Every part of the path differs in case from the one used at creation, yet it must open the
  // same key.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\norvane software\\hostkeys", 0, KEY_READ, &k),
            (LONG)ERROR_SUCCESS);
  EXPECT_EQ(queryString(k, "LAST_FP"), std::string(fp, sizeof fp));
  DWORD type = 0, size = 4, got = 0;
  EXPECT_EQ(RegQueryValueEx(k, "count", &type, reinterpret_cast<BYTE *>(&got), &size), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, dw);
  // The size goes in as the room available and comes out as the size needed: 2 goes in, the value
  // has 6 bytes, so the call fails with ERROR_MORE_DATA and leaves 6 for the next call to use.
  BYTE small[2];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(k, "last_key", &type, small, &size), (LONG)ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof bin);
  BYTE back[sizeof bin];
  EXPECT_EQ(RegQueryValueEx(k, "last_key", &type, back, &size), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::memcmp(back, bin, sizeof bin), 0);
  EXPECT_EQ(RegQueryValueEx(k, "nothing", &type, back, &size), (LONG)ERROR_FILE_NOT_FOUND);
  // Opened for reading: changes are refused.
  EXPECT_EQ(RegSetValueEx(k, "x", REG_DWORD, reinterpret_cast<const BYTE *>(&dw), 4),
            (LONG)ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(k, "count"), (LONG)ERROR_ACCESS_DENIED);
  RegCloseKey(k);

  // The machine tree is another store.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvane Software\\HostKeys", 0, KEY_READ, &k),
            (LONG)ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, EnumeratesAndDeletesKeysAndValues) {
  HKEY base = nullptr, sub = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvane Software", KEY_ALL_ACCESS, &base),
            (LONG)ERROR_SUCCESS);
  // "Gamma\\Deep" also creates the missing parent Gamma, so the base key ends up with three direct
  // sub-keys and Deep is not among them.
  for (const char *name : {"Beta", "Alpha", "Gamma\\Deep"}) {
    ASSERT_EQ(RegCreateKeyEx(base, name, KEY_ALL_ACCESS, &sub), (LONG)ERROR_SUCCESS) << name;
    RegCloseKey(sub);
  }
  DWORD one = 1;
  RegSetValueEx(base, "v1", REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
  // A null pointer is valid data when the length is 0; the value exists, with its type and no
  // bytes.
  RegSetValueEx(base, "v2", REG_BINARY, nullptr, 0);

  std::string name;
  std::vector<std::string> keys;
  for (DWORD i = 0; RegEnumKeyEx(base, i, &name) == (LONG)ERROR_SUCCESS; ++i) keys.push_back(name);
  // Keys are listed in the order of their creation, not by name: Beta stays before Alpha.
  EXPECT_EQ(keys, (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));
  DWORD type = 0;
  ASSERT_EQ(RegEnumValue(base, 1, &name, &type), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(name, "v2");
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(RegEnumValue(base, 2, &name, &type), (LONG)ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteKey(base, "Gamma"), (LONG)ERROR_ACCESS_DENIED);  // it still has a sub-key
  EXPECT_EQ(RegDeleteKey(base, "Gamma\\Deep"), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(base, "Gamma"), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(base, "Gamma"), (LONG)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(base, "V1"), (LONG)ERROR_SUCCESS);
  // With v1 gone, v2 has moved from index 1 to index 0. A loop that deletes while it enumerates
  // must therefore not advance its index after a deletion.
  EXPECT_EQ(RegEnumValue(base, 0, &name, &type), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(name, "v2");

  // A handle whose key was deleted meanwhile reports it.
  ASSERT_EQ(RegOpenKeyEx(base, "Beta", 0, KEY_ALL_ACCESS, &sub), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(base, "Beta"), (LONG)ERROR_SUCCESS);
  // The handle outlives its key. Writing through it must fail and not bring the key back.
  EXPECT_EQ(RegSetValueEx(sub, "x", REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
            (LONG)ERROR_KEY_DELETED);
  RegCloseKey(sub);
  RegCloseKey(base);
}

TEST_F(RegistryStore, RefusesMalformedPathsAndOversizedValues) {
  HKEY k = nullptr;
  std::string longName(REG_MAX_NAME + 1, 'x');
  // A doubled, leading or trailing backslash makes an empty key name; the last path is a single
  // name one character over the limit.
  for (std::string path : {std::string("a\\\\b"), std::string("\\lead"), std::string("trail\\"), longName})
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, &k), (LONG)ERROR_INVALID_PARAMETER)
        << path;
  std::string big(REG_MAX_VALUE + 1, 'b');
  // A predefined root works as a key handle without being opened first. The value is one byte over
  // the limit.
  EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "big", REG_BINARY, reinterpret_cast<const BYTE *>(big.data()),
                          static_cast<DWORD>(big.size())),
            (LONG)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, longName, REG_BINARY, nullptr, 0),
            (LONG)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(nullptr, "x", 0, KEY_READ, &k), (LONG)ERROR_INVALID_HANDLE);
}

TEST_F(RegistryStore, DamagedFileIsReportedAndNeverOverwritten) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Norvane Software", KEY_ALL_ACCESS, &k),
            (LONG)ERROR_SUCCESS);
  RegCloseKey(k);
  std::string file = registryFileOf(HKEY_CURRENT_USER);
  std::string good = readFile(file);
  // Names and data are written as hex pairs, so 61 is "a". The entries that begin with the good
  // text differ from a valid file only in what follows it, so that tail alone decides the result.
  const std::string damaged[] = {
      "garbage\n",
      good + "V 61 4 0",               // last line cut short
      good + "V 6 4 00\n",             // odd hex
      good + "V 61 4x 00\n",           // type not a number
      good + "V 61 99999999999 00\n",  // type out of range
      good + "K 41\nK 42\n",           // well formed: keys "A" and "B"
      good + "K 41\nK 61\n",           // "A" and "a" are one key
  };
  for (size_t i = 0; i < std::size(damaged); ++i) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged[i]; }
    // The file was replaced behind the store's back, so this open has to read it again and not
    // answer from what the process loaded earlier.
    LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k);
    // The index is tied to the order of the array: an entry inserted before the well-formed one
    // shifts it, and this number must follow.
    if (i == 5) {  // the well-formed one
      EXPECT_EQ(rc, (LONG)ERROR_SUCCESS);
      RegCloseKey(k);
      continue;
    }
    EXPECT_EQ(rc, (LONG)ERROR_BADDB) << i;
    DWORD one = 1;
    // Writes are refused too, because saving without having understood the old content would lose
    // it.
    EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "x", REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              (LONG)ERROR_BADDB);
    EXPECT_EQ(readFile(file), damaged[i]) << i;  // the damaged file is kept for repair, not replaced
  }
}

TEST_F(RegistryStore, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kProcs = 4, kEach = 25;
  pid_t pids[kProcs];
  for (int p = 0; p < kProcs; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      // The child leaves through _exit on both paths. Returning from here would run the rest of
      // the test and TearDown, which deletes the folder the other processes still write to.
      for (int i = 0; i < kEach; ++i) {
        // Names such as p0_0 and p3_24 are unique across the processes. If two writers loaded the
        // same state and saved one after the other, a value would vanish and the final count would
        // fall below 4 * 25 = 100.
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueEx(HKEY_CURRENT_USER, name, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4) != 0)
          ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    // All children must have ended before the count; a value still being written would look like a
    // lost one.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string name;
  DWORD count = 0;
  while (RegEnumValue(HKEY_CURRENT_USER, count, &name) == (LONG)ERROR_SUCCESS) ++count;
  EXPECT_EQ(count, DWORD(kProcs * kEach));
}

}  // namespace
