/*
 * Gives each test a folder of its own and points the platform's machine registry into it, so
 * nothing a test writes reaches another test or the real settings. SetUp must run before any
 * registry helper, because it sets the variable that names the registry folder. The helpers then
 * write service values and queue keys under lpd::kServiceKey, where the code under test reads
 * them. A derived fixture calls the base SetUp first and the base TearDown last, after whatever
 * still uses the folder has ended.
 */
#pragma once
// A private machine registry and spool folder for the print service's tests, with helpers that
// write queue keys as the agent would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exe/lpd/settings.h"
#include "platform/folders.h"
#include "platform/registry/registry.h"
#include "support/files.h"

namespace lpdtest {

namespace fs = std::filesystem;

using zeltest::readFile;
using zeltest::writeFile;

class LpdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep parallel runs apart. A folder left by an
    // earlier process with the same id is removed first.
    dir_ = fs::temp_directory_path() /
           ("lpdtest_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "machine");
    fs::create_directories(dir_ / "spool");
    plat::setEnv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").string());
    spool_ = (dir_ / "spool").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void setString(plat::HKEY k, const char *name, const std::string &v) {
    // The stored length includes the terminating zero, as REG_SZ data should.
    plat::RegSetValueEx(k, name, plat::REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1));
  }
  static void setDword(plat::HKEY k, const char *name, DWORD v) {
    plat::RegSetValueEx(k, name, plat::REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  }
  // A queue spooling into the test's folder.
  void addQueue(const std::string &name, DWORD flags, const std::string &printer = {},
                const std::string &spool = {}) {
    plat::HKEY k = nullptr;
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\" + name,
                                   plat::KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    setDword(k, "Flags", flags);
    setString(k, "SpoolDir", spool.empty() ? spool_ : spool);
    if (!printer.empty()) setString(k, "LocalPrinter", printer);
    plat::RegCloseKey(k);
  }
  void setServiceValue(const char *name, DWORD v) {
    plat::HKEY k = nullptr;
    plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, lpd::kServiceKey, plat::KEY_ALL_ACCESS, &k);
    setDword(k, name, v);
    plat::RegCloseKey(k);
  }
  void setServiceText(const char *name, const std::string &v) {
    plat::HKEY k = nullptr;
    plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, lpd::kServiceKey, plat::KEY_ALL_ACCESS, &k);
    setString(k, name, v);
    plat::RegCloseKey(k);
  }
  std::string spoolFile(const char *name) const { return spool_ + "/" + name; }

  fs::path dir_;
  std::string spool_;
};

}  // namespace lpdtest
