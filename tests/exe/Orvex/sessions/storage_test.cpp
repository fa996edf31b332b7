/*
 * Stores and reads named values in ini files, in the registry and in plain ini text. A store is
 * told its place first: a file name and section for the ini store, a section for the registry
 * store. A getter that returns false may still change the caller's variable, so the tests often
 * put a known value in it before the call. The last test hands strings straight to nqini::find and
 * nqini::set, with no file between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "nqstorage.h"
#include "nqtypes.h"

namespace {

class IniStore : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::get().install();
    dir = std::filesystem::temp_directory_path() / ("orvex-ini-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "s.orx";
    ini.SetFileName(widen(file.string()));
    ini.SetSection(L"Server");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string &text) { std::ofstream(file, std::ios::binary) << text; }
  std::filesystem::path dir, file;
  NqOrvex_StorageIni ini;
};

TEST_F(IniStore, ReadingRules) {
  // The key source stands in a second [SERVER] section and Port in [other], so finding either from
  // Server would mean the search ran on past the first section of that name.
  write("[Server]\r\nHostName=\r\nUserName = Empty \r\nLong=" + std::string(400, 'v') +
        "\r\n[other]\r\nPort=21\r\n[SERVER]\r\nsource=C:\\\r\n");
  std::wstring v = L"before";
  EXPECT_FALSE(ini.GetString(L"HostName", v));  // present but empty: the caller's text stays
  EXPECT_EQ(v, L"before");
  EXPECT_TRUE(TraceCapture::get().saw(L"Ini file value \"HostName\" not retrieved\r\n"));
  EXPECT_FALSE(ini.GetString(L"UserName", v));  // "empty" in any case reads as missing
  EXPECT_EQ(v, L"");
  EXPECT_TRUE(TraceCapture::get().saw(L"Ini file value \"UserName\" was empty or not found\r\n"));
  v = L"x";
  EXPECT_FALSE(ini.GetString(L"Port", v));  // in another section
  EXPECT_EQ(v, L"");
  // Key names match in any case, and the 400 characters come back cut to 299 with the call still
  // returning true.
  ASSERT_TRUE(ini.GetString(L"long", v));
  EXPECT_EQ(v, std::wstring(299, L'v'));
  ini.SetSection(L"");  // keeps the section
  EXPECT_EQ(ini.GetSection(), L"Server");
  // The first section of that name answers.
  EXPECT_FALSE(ini.GetString(L"Source", v));
}

TEST_F(IniStore, WritesUpdateInPlaceAndKeepOtherLines) {
  write("; comment\r\n[Server]\r\nTemporary=1\r\nHostName=old\r\nOdd line\r\n\r\n[ViewSort]\r\nSorting=Size\r\n");
  EXPECT_TRUE(ini.SetString(L"hostname", L"new.example"));
  EXPECT_TRUE(ini.SetString(L"UserName", L"anna"));
  EXPECT_TRUE(ini.SetInt(L"Minus", -5));
  EXPECT_TRUE(ini.SetUInt(L"Big", 4294967295u));
  ini.SetSection(L"Transfer");
  EXPECT_TRUE(ini.SetString(L"TransferMode", L"1"));
  // An existing key is replaced on its own line and takes the caller's spelling of the name. New
  // keys go after the last filled line of the section, ahead of the blank line, and a section not
  // yet there is added at the end.
  EXPECT_EQ(slurpFile(file),
            "; comment\r\n[Server]\r\nTemporary=1\r\nhostname=new.example\r\nOdd line\r\nUserName=anna\r\n"
            "Minus=-5\r\nBig=4294967295\r\n\r\n[ViewSort]\r\nSorting=Size\r\n[Transfer]\r\nTransferMode=1\r\n");
  ini.SetSection(L"Server");
  int32_t i = 0;
  uint32_t u = 0;
  EXPECT_TRUE(ini.GetInt(L"Minus", i));
  EXPECT_EQ(i, -5);
  EXPECT_TRUE(ini.GetUInt(L"Big", u));
  EXPECT_EQ(u, 4294967295u);
  // The two getters treat a missing key differently: GetInt sets -1, while GetUInt leaves the 7
  // alone.
  EXPECT_FALSE(ini.GetInt(L"Missing", i));
  EXPECT_EQ(i, -1);
  u = 7;
  EXPECT_FALSE(ini.GetUInt(L"Missing", u));
  EXPECT_EQ(u, 7u);
  // A value with a line break would add a line of its own: refused, nothing changes.
  std::string before = slurpFile(file);
  EXPECT_FALSE(ini.SetString(L"HostName", L"a\r\n[Evil]"));
  EXPECT_EQ(slurpFile(file), before);
}

TEST_F(IniStore, WithoutAFileNameEverythingIsMissing) {
  NqOrvex_StorageIni none;
  none.SetSection(L"Server");
  std::wstring v = L"x";
  EXPECT_FALSE(none.GetString(L"HostName", v));
  EXPECT_EQ(v, L"");
  EXPECT_FALSE(none.SetString(L"HostName", L"h"));
  EXPECT_TRUE(TraceCapture::get().saw(L"Ini file value \"HostName\" not written to file\r\n"));
  // A new file is made with the section.
  EXPECT_TRUE(ini.SetString(L"HostName", L"h"));
  EXPECT_EQ(slurpFile(file), "[Server]\r\nHostName=h\r\n");
}

TEST(RegistryStore, ValuesRoundTripAndMissingOnesFail) {
  TraceCapture::get().install();
  NqOrvex_StorageRegistry reg;
  std::wstring section = L"Software\\Norvane Software\\Orvex\\Test" + std::to_wstring(getpid());
  reg.SetSection(section);
  reg.SetSection(L"");
  EXPECT_EQ(reg.GetSection(), section);
  EXPECT_TRUE(reg.SetInt(L"Count", 42));
  int32_t i = 0;
  EXPECT_TRUE(reg.GetInt(L"Count", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(reg.SetUInt(L"Big", 4294967295u));
  uint32_t u = 0;
  EXPECT_TRUE(reg.GetUInt(L"Big", u));
  EXPECT_EQ(u, 4294967295u);
  u = 9;
  // Unlike the ini store, the registry store sets the variable to 0 when the value is missing.
  EXPECT_FALSE(reg.GetUInt(L"NoSuch", u));
  EXPECT_EQ(u, 0u);
  EXPECT_TRUE(reg.SetString(L"PrefLogFileName", L"/tmp/Orvex.log"));
  std::wstring v = L"x";
  EXPECT_TRUE(reg.GetString(L"PrefLogFileName", v));
  EXPECT_EQ(v, L"/tmp/Orvex.log");
  EXPECT_FALSE(reg.GetString(L"NoSuch", v));
  EXPECT_EQ(v, L"");
  EXPECT_TRUE(TraceCapture::get().saw(L"Registry value \"NoSuch\" not found with system error 2\r\n"));
  EXPECT_TRUE(TraceCapture::get().saw(L"System error 2: \""));
  // A text over 300 bytes does not fit the read.
  EXPECT_TRUE(reg.SetString(L"Long", std::wstring(299, L'a')));
  EXPECT_TRUE(reg.GetString(L"Long", v));
  EXPECT_EQ(v.size(), 299u);

  NqRegistryAccessRegistry key;
  EXPECT_EQ(key.Open(plat::HKEY_CURRENT_USER, section), 0);
  EXPECT_EQ(plat::RegDeleteValue(key.GetOpenKey(), "Count"), 0);
  key.CloseKey();
}

TEST(IniText, FindAndSetOnHostileText) {
  std::string v;
  // A header with no closing bracket opens no section.
  EXPECT_FALSE(nqini::find("[Server", "Server", "a", v));
  EXPECT_FALSE(nqini::find("", "Server", "a", v));
  EXPECT_TRUE(nqini::find("[ Server ]\na = b c \n", "server", "A", v));
  EXPECT_EQ(v, "b c");
  // Only the first = parts name from value, so the second one belongs to the value. The line with
  // no name is passed over.
  EXPECT_TRUE(nqini::find("[S]\n=x\nk==y", "S", "k", v));
  EXPECT_EQ(v, "=y");
  EXPECT_EQ(nqini::set("[S]\nk=1", "S", "k", "2"), "[S]\nk=2");
  // The last line has no line end, so one is added first, or j=2 would run on from k=1. Replacing
  // k above adds none.
  EXPECT_EQ(nqini::set("[S]\nk=1", "S", "j", "2"), "[S]\nk=1\r\nj=2\r\n");
  EXPECT_EQ(nqini::set("x", "S", "j", "2"), "x\r\n[S]\r\nj=2\r\n");
}

}  // namespace
