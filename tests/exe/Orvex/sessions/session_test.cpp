#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "nqscramble.h"
#include "nqsession.h"
#include "nqtypes.h"

namespace {

namespace fs = std::filesystem;

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::get().install();
    dir = fs::temp_directory_path() / ("orvex-session-" + std::to_string(getpid()));
    fs::create_directories(dir);
    file = dir / "work.orx";
    path = widen(file.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string &text) { std::ofstream(file, std::ios::binary) << text; }
  fs::path dir, file;
  std::wstring path;
};

TEST_F(SessionFile, SavedSessionLoadsBackWithScrambledPasswords) {
  NqSessionSettings s = NqSessionSettings::NewSession();
  s.description = L"Build host";
  s.protocol = 4;
  s.hostName = L"10.0.0.7";
  s.password = L"hunter2";
  s.firePassword = L"fw-pass";
  s.firewallType = kFirewallTypes[4];
  s.promptTimeout = true;
  s.binaryMode = false;
  s.sorting = 3;
  s.sortingExt = 1;
  s.reverse = true;
  ASSERT_TRUE(saveSessionFile(path, s));
  std::string text = slurpFile(file);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);  // never in the clear
  EXPECT_EQ(text.find("fw-pass"), std::string::npos);
  EXPECT_NE(text.find("[Server]\r\nTransferProtocol=SFTP\r\nHostName=10.0.0.7\r\n"), std::string::npos);
  EXPECT_NE(text.find("Sorting=Date\r\nReverse=1\r\nSortingExt=DirsFiles\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Temporary"), std::string::npos);

  NqSessionSettings r;
  loadSessionFile(path, r);
  EXPECT_EQ(r.description, L"Build host");
  EXPECT_EQ(r.protocol, 4);
  EXPECT_EQ(r.password, L"hunter2");
  EXPECT_EQ(r.firePassword, L"fw-pass");
  EXPECT_EQ(r.firewallType, L"passive from host");
  EXPECT_FALSE(r.binaryMode);
  EXPECT_TRUE(r.promptTimeout);
  EXPECT_TRUE(r.destinationRemote);
  EXPECT_EQ(r.source, L"C:\\");
  EXPECT_EQ(r.destination, L"/home/user");
  EXPECT_EQ(r.sorting, 3);
  EXPECT_EQ(r.sortingExt, 1);
  EXPECT_EQ(r.dirStructure, kDefaultDirStructure);
  std::wstring clear = L"x";
  readSessionPassword(path, clear);
  EXPECT_EQ(clear, L"hunter2");
  // A password the stored form cannot hold is not written at all.
  s.password = std::wstring(60, L'p');
  EXPECT_FALSE(saveSessionFile(path, s));
  readSessionPassword(path, clear);
  EXPECT_EQ(clear, L"hunter2");
}

TEST_F(SessionFile, WordsAndMissingKeysReadByTheirRules) {
  struct Case {
    const char *server;
    int protocol;
  } protocols[] = {{"FTPSSH", 2}, {"sftp", 1}, {"SCP", 3}, {"SFTP", 4}, {"Telnet", 1}, {"", 1}};
  for (const Case &c : protocols) {
    write(std::string("[Server]\r\nTransferProtocol=") + c.server + "\r\n");
    NqSessionSettings r = NqSessionSettings::NewSession();
    loadSessionFile(path, r);
    EXPECT_EQ(r.protocol, c.protocol) << c.server;
    // A new session marks the destination Remote; a file without the key, Local.
    EXPECT_FALSE(r.destinationRemote);
    EXPECT_EQ(r.sorting, 0);
    EXPECT_EQ(r.sortingExt, 2);
    EXPECT_TRUE(r.binaryMode);
  }
  // FTP over SSH is saved back as FTP.
  write("[Server]\r\nTransferProtocol=FTPSSH\r\n");
  NqSessionSettings r;
  loadSessionFile(path, r);
  ASSERT_TRUE(saveSessionFile(path, r));
  EXPECT_NE(slurpFile(file).find("TransferProtocol=FTP\r\n"), std::string::npos);
}

TEST_F(SessionFile, EmptyValuesKeepThePreviousSessionsTexts) {
  write("[Server]\r\nHostName=\r\nUserName=Empty\r\nPassword=\r\n[ViewSort]\r\nDirStructure=\r\n");
  NqSessionSettings r;
  r.hostName = L"kept.example";
  r.userName = L"before";
  r.password = L"old";
  r.dirStructure = L"SIZE FILENAME";
  loadSessionFile(path, r);
  EXPECT_EQ(r.hostName, L"kept.example");
  EXPECT_EQ(r.userName, L"");
  EXPECT_EQ(r.password, L"");
  EXPECT_EQ(r.dirStructure, L"SIZE FILENAME");
  std::wstring host = L"caller";
  readSessionHostName(path, host);
  EXPECT_EQ(host, L"caller");
  std::wstring user = L"caller";
  readSessionUserName(path, user);
  EXPECT_EQ(user, L"");
  std::wstring pw = L"caller";
  readSessionPassword(path, pw);
  EXPECT_EQ(pw, L"");
  // A missing file is a session whose keys are all missing.
  NqSessionSettings m = NqSessionSettings::NewSession();
  loadSessionFile(widen((dir / "none.orx").string()), m);
  EXPECT_EQ(m.protocol, 1);
  EXPECT_EQ(m.hostName, L"");
  EXPECT_FALSE(m.destinationRemote);
  EXPECT_EQ(m.dirStructure, kDefaultDirStructure);
}

TEST_F(SessionFile, SavingKeepsLinesTheClientDoesNotWrite) {
  write("[Server]\r\nTemporary=1\r\nHostName=a\r\nCustom=keep me\r\n[Extra]\r\nX=1\r\n");
  NqSessionSettings r;
  loadSessionFile(path, r);
  EXPECT_TRUE(r.temporary);
  r.hostName = L"b";
  ASSERT_TRUE(saveSessionFile(path, r));
  std::string text = slurpFile(file);
  EXPECT_NE(text.find("Temporary=1\r\nHostName=b\r\nCustom=keep me\r\n"), std::string::npos);
  EXPECT_NE(text.find("[Extra]\r\nX=1\r\n"), std::string::npos);
}

TEST_F(SessionFile, TemporaryFilesAreZeroedAndDeleted) {
  struct Case {
    size_t before, after;
  } cases[] = {{0, 256}, {512, 768}, {300, 512}};
  for (const Case &c : cases) {
    write(std::string(c.before, 'S'));
    fs::path witness = dir / "witness";
    fs::create_hard_link(file, witness);  // sees the bytes after the name is gone
    EXPECT_TRUE(wipeTemporarySessionFile(path));
    EXPECT_FALSE(fs::exists(file));
    std::string left = slurpFile(witness);
    EXPECT_EQ(left, std::string(c.after, '\0')) << c.before;
    fs::remove(witness);
  }
  EXPECT_FALSE(wipeTemporarySessionFile(path));  // nothing there to delete
}

}  // namespace
