/*
 * Saves, loads, checks and wipes session files, comparing the settings objects with the bytes on
 * disk. The fixture provides one file in a directory of its own, reached as file for raw bytes and
 * as path for the session functions. Tests put hand-made text there with write() and look at saved
 * text with slurpFile. Saving updates the text already in the file, so what a test wrote earlier
 * shapes later results.
 */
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
    // The process id keeps test processes that run side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("orvex-session-" + std::to_string(getpid()));
    fs::create_directories(dir);
    file = dir / "work.orx";
    path = widen(file.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps the bytes as given, and the unnamed stream closes at the end of the
  // statement, so the text is in the file before the next call reads it.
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
  // This must have been written by the save, because a file without the key loads as Local.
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
    // The word must match exactly: sftp in small letters, an unknown word and an empty value all
    // fall back to 1.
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
  // Each kind is saved back as it was read; FTP over SSH does not become plain FTP.
  for (const char *word : {"FTPSSH", "FTP", "SCP", "SFTP"}) {
    write(std::string("[Server]\r\nTransferProtocol=") + word + "\r\n");
    NqSessionSettings r;
    loadSessionFile(path, r);
    ASSERT_TRUE(saveSessionFile(path, r));
    EXPECT_NE(slurpFile(file).find(std::string("TransferProtocol=") + word + "\r\n"), std::string::npos) << word;
  }
}

TEST_F(SessionFile, EmptyValuesKeepThePreviousSessionsTexts) {
  // HostName and DirStructure are present but empty and leave the old text alone, while the word
  // Empty clears UserName. Password differs: an empty value clears the old one, so a password does
  // not carry over from the session held before.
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
  // Temporary and Custom stand on either side of HostName, so the check below also proves that the
  // line was replaced where it stood and not moved to the end.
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

TEST_F(SessionFile, TextsOfTheOtherPlatformsCodePageKeepTheirCharacters) {
  // The bytes e9, 80 and 9c in the description are not valid UTF-8 here and are read as
  // Windows-1252, while c3 a9 in the host name is valid and gives one character. Both stand in one
  // file, so the encoding is not settled once for the whole file.
  write("[Configure]\r\nSessionDescription=Caf\xe9 \x80 \x9c\r\n[Server]\r\nHostName=h\xc3\xa9\r\n");
  NqSessionSettings r;
  loadSessionFile(path, r);
  EXPECT_EQ(r.description, L"Caf\u00e9 \u20ac \u0153");
  EXPECT_EQ(r.hostName, L"h\u00e9");  // valid UTF-8 stays UTF-8
  ASSERT_TRUE(saveSessionFile(path, r));
  NqSessionSettings again;
  loadSessionFile(path, again);
  EXPECT_EQ(again.description, r.description);
}

TEST(SessionChecks, HostsAndFirewallMethods) {
  TraceCapture::get().install();
  NqSessionSettings s = NqSessionSettings::NewSession();
  EXPECT_FALSE(validateServerSettings(s));
  ASSERT_EQ(TraceCapture::get().boxesShown().size(), 1u);
  EXPECT_EQ(TraceCapture::get().boxesShown()[0], L"Host name is empty.\r\n");
  s.hostName = L"h";
  EXPECT_TRUE(validateServerSettings(s));
  struct Case {
    // Whether a firewall host is needed depends on the method: passive from host passes without
    // one, OPEN with account does not.
    const wchar_t *type, *host;
    bool ok;
  } cases[] = {{L"", L"", true},
               {L"[Ignore Firewall]", L"", true},
               {L"passive from host", L"", true},
               {L"OPEN with account", L"", false},
               {L"OPEN with account", L"fw", true},
               {L"FIREWALL.DAT command file", L"", false}};
  for (const Case &c : cases) {
    s.firewallType = c.type;
    s.fireHostName = c.host;
    EXPECT_EQ(validateTransferSettings(s), c.ok) << std::wstring(c.type).size();
  }
  // Matching ignores case and accepts the beginning of a choice, so a short text may fit more than
  // one and the lowest index wins.
  EXPECT_EQ(firewallTypeIndex(L"open"), 1);  // the first choice beginning with it
  EXPECT_EQ(firewallTypeIndex(L"PASSIVE"), 4);
  EXPECT_EQ(firewallTypeIndex(L"firewall.dat command file"), 6);
  // Text that fits no choice gives -1 and a trace line. Empty text also gives -1 and is not taken
  // as the beginning of the first choice.
  EXPECT_EQ(firewallTypeIndex(L"socks"), -1);
  EXPECT_TRUE(TraceCapture::get().saw(L"Firewall type \"socks\" invalid\r\n"));
  EXPECT_EQ(firewallTypeIndex(L""), -1);
}

TEST_F(SessionFile, TemporaryFilesAreZeroedAndDeleted) {
  // The sizes left are one 256-byte block more than the whole blocks in the file: 300 bytes hold 1
  // whole block, so 2 * 256 = 512 zeros remain, and 512 bytes become 3 * 256 = 768.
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
    // The next round makes this link again, and create_hard_link fails if the name exists.
    fs::remove(witness);
  }
  EXPECT_FALSE(wipeTemporarySessionFile(path));  // nothing there to delete

  // A session name that is a link: the link goes, what it points to is left whole.
  fs::path target = dir / "precious.txt";
  std::ofstream(target, std::ios::binary) << "keep every byte";
  fs::create_symlink(target, file);
  // Writing zeros through the link would destroy precious.txt, so the wipe has to treat a link
  // apart from a plain file.
  EXPECT_TRUE(wipeTemporarySessionFile(path));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(slurpFile(target), "keep every byte");
}

}  // namespace
