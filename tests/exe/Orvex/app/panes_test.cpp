// The file panes and the session commands: the paths a transfer builds, the column texts, the
// clipboard transfer list and the command line's session file; then the main window in memory
// with a session to a vsftpd on 127.0.0.1: connect, the remote listing beside the local one, a
// directory opened by double-click, a download and an upload checked byte for byte on both
// sides, and the disconnect.
//
// The test process takes a network namespace of its own (when it may), so that the server
// listens on the FTP port the program connects to without meeting any other test's server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#include "app_testing.h"
#include "filepane.h"
#include "gridcb.h"
#include "mainframe.h"
#include "nqsession.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "orvexids.h"
#include "propsdlg.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/com/com.h"
#include "support/inprocess_server.h"
#include "support/sshd_peer.h"
#include "support/vsftpd.h"
#include "support/wait.h"
#include "zelcom/ids.h"

namespace fs = std::filesystem;

namespace {

using orvextest::payload;
using orvextest::privateNetwork;
using orvextest::readFile;
using orvextest::writeFile;

TEST(OrvexTransferPaths, DestinationOfEachWay) {
  struct Case {
    NqTransferWay way;
    int kind;
    const wchar_t *target, *source;
    bool made;
    const wchar_t *destination;
  } const cases[] = {
      {NqTransferWay::Download, 1, L"/tmp/in", L"/home/u/a:b.txt", true, L"/tmp/in/a_b.txt"},
      {NqTransferWay::Download, 4, L"/", L"/home/u/a:b.txt", true, L"/a_b.txt"},
      {NqTransferWay::Download, 1, L"/tmp/in", L"/home/u/q\"*<>?|\\.txt", true, L"/tmp/in/q_______.txt"},
      {NqTransferWay::Upload, 1, L"/home/u", L"/tmp/x.bin", true, L"/home/u/x.bin"},
      {NqTransferWay::Upload, 4, L"/", L"/tmp/x.bin", true, L"/x.bin"},
      {NqTransferWay::Upload, 1, L"/home/u/", L"C:\\Temp\\x.bin", true, L"/home/u/x.bin"},
      {NqTransferWay::LocalCopy, 0, L"/tmp/b", L"/tmp/a/f", true, L"/tmp/b/f"},
      // Secure copy is given the target directory itself.
      {NqTransferWay::Download, 3, L"/tmp/in", L"/home/u/f", true, L"/tmp/in"},
      {NqTransferWay::Upload, 3, L"/home/u", L"/tmp/f", true, L"/home/u"},
      // Nothing to do: no separator, no name.
      {NqTransferWay::Download, 1, L"/tmp/in", L"f", false, L""},
      {NqTransferWay::Download, 1, L"/tmp/in", L"/home/u/", false, L""},
      // A name from the host never leads out of the target directory.
      {NqTransferWay::Download, 1, L"/tmp/in", L"/home/u/..", false, L""},
      {NqTransferWay::Download, 4, L"/tmp/in", L"/home/u/.", false, L""},
      {NqTransferWay::Upload, 1, L"/home/u", L"/tmp/..", false, L""},
  };
  for (const Case &c : cases) {
    std::wstring out;
    EXPECT_EQ(transferDestination(c.way, c.kind, c.target, c.source, out), c.made) << narrow(c.source);
    if (c.made) {
      EXPECT_EQ(out, c.destination) << narrow(c.source);
    }
  }
}

TEST(OrvexPaneTexts, ColumnTexts) {
  EXPECT_EQ(sizeColumnText(0), L"0");
  EXPECT_EQ(sizeColumnText(5000000000LL), L"5000000000");
  struct Case {
    const char *in;
    const wchar_t *date, *time;
  } const cases[] = {
      {"01011980", L"01/01/1980", L""},
      {"010203", L"", L"01:02:03 am"},
      {"135905", L"", L"1:59:05 pm"},
      {"120000", L"", L"12:00:00 pm"},
      {"000001", L"", L"12:00:01 am"},
      {"", L"", L""},
      {"0101", L"", L""},
      {"12ab56", L"", L""},
  };
  for (const Case &c : cases) {
    if (strlen(c.in) == 8) {
      EXPECT_EQ(dateColumnText(c.in), c.date) << c.in;
    } else {
      EXPECT_EQ(timeColumnText(c.in), c.time) << c.in;
      EXPECT_EQ(dateColumnText(c.in), L"") << c.in;
    }
  }
}

TEST(OrvexPaneTexts, PropertiesTexts) {
  struct Case {
    const char *in;
    const wchar_t *out;
  } const dates[] = {{"01011980", L"1 Jan, 1980"}, {"07041999", L"4 Jul, 1999"}, {"12312024", L"31 Dec, 2024"},
                     {"13011980", L""}, {"00011980", L""}, {"", L""}, {"0101198", L""}},
    times[] = {{"130509", L"13:05:09"}, {"000000", L"00:00:00"}, {"", L""}, {"1305", L""}, {"13x509", L""}};
  for (const Case &c : dates) EXPECT_EQ(propertiesDateText(c.in), c.out) << c.in;
  for (const Case &c : times) EXPECT_EQ(propertiesTimeText(c.in), c.out) << c.in;
}

TEST(OrvexPaneTexts, ClipboardTransferListRoundTrip) {
  std::vector<uint16_t> block = clipboardTransferList(false, {L"/a", L"/b"});
  EXPECT_EQ(block, (std::vector<uint16_t>{0, '/', 'a', 0, '/', 'b', 0, 0}));
  bool local = true;
  std::vector<std::wstring> paths;
  ASSERT_TRUE(readClipboardTransferList(block.data(), block.size(), local, paths));
  EXPECT_FALSE(local);
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"/a", L"/b"}));
  // A block cut short (no closing empty path) or without its mark is refused, and nothing of it
  // is taken.
  EXPECT_FALSE(readClipboardTransferList(block.data(), block.size() - 1, local, paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(readClipboardTransferList(block.data(), 1, local, paths));
  std::vector<uint16_t> mine = clipboardTransferList(true, {});
  ASSERT_TRUE(readClipboardTransferList(mine.data(), mine.size(), local, paths));
  EXPECT_TRUE(local);
  EXPECT_TRUE(paths.empty());
}

// The context menu of both panes, as a row of texts ("-" a separator): what a file, a folder, the
// top row and a link are offered, with and without the clipboard's list.
TEST(OrvexPaneTexts, ContextMenuItems) {
  CSuperGridNode top, folder, file, link;
  top.file.directory = folder.file.directory = true;
  folder.parent = file.parent = link.parent = &top;
  link.file.kind = NqFileInfo::kUnix;
  link.file.link = true;
  using Items = NqDlgListViewPane::ContextItems;
  struct Case {
    const CSuperGridNode *row;
    Items items;
    const char *texts;
  } const cases[] = {
      {&file, {false, 0, true}, "Open|Copy|-|Delete|Rename|-|Properties"},
      {&folder, {true, 7, true}, "Refresh|New Folder|-|Copy|Paste|Synchronize|-|Delete|Rename|-|Properties"},
      {&folder, {true, 0, true}, "Refresh|New Folder|-|Copy|Paste|-|Delete|Rename|-|Properties"},
      // The top row is neither deleted nor, on the local side, renamed.
      {&top, {false, 0, false}, "Refresh|New Folder|-|Copy|-|Properties"},
      {&top, {false, 0, true}, "Refresh|New Folder|-|Copy|-|Rename|-|Properties"},
      {&link, {false, 0, false}, "Open|Copy|-|Delete|-|Properties"},
  };
  for (const Case &c : cases) {
    HMENU menu = NqDlgListViewPane::ContextMenu(c.row, c.items);
    std::string texts;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[64] = {};
      GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      texts += (i ? "|" : "") + std::string(*text ? text : "-");
    }
    DestroyMenu(menu);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(OrvexSessionCommands, CommandLineSessionPath) {
  struct Case {
    const wchar_t *line, *path;
  } const cases[] = {
      {L"\"C:\\s\\a.orx\"", L"C:\\s\\a.orx"},
      {L"C:\\s\\a.orx -x", L"C:\\s\\a.orx"},
      {L"/tmp/s.orx", L"/tmp/s.orx"},
      {L"/tmp/s.or", L"/tmp/s.or"},
      {L"\"/tmp/my dir/s.orx\"", L"/tmp/my dir/s.orx"},
      {L"no dot here", L""},
  };
  for (const Case &c : cases) EXPECT_EQ(commandLineSessionPath(c.line), c.path) << narrow(c.line);
}

// ---- the host-key question and the properties dialog ----

class OrvexFrameDialogs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    plat::setInstallDirForTest(ZEL_BIN_DIR);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvex-dialogs-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "machine");
    fs::create_directories(dir_ / "user");
    setenv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The local pane follows what other programs do in a folder it has expanded: made, renamed and
// removed files and folders appear, change and go without a refresh.
class OrvexLocalPane : public OrvexFrameDialogs {
 protected:
  void SetUp() override {
    OrvexFrameDialogs::SetUp();
    fs::create_directories(dir_ / "home" / "elsewhere");
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  static bool until(const std::function<bool()> &f, int ms = 60000) {
    return plat::runLoopUntil(f, ms) == plat::LoopEnd::Done;
  }
};

TEST_F(OrvexLocalPane, ChangesOfOtherProgramsInAnExpandedFolderAreFollowed) {
  const fs::path home = dir_ / "home";
  const std::wstring whome = widen(home.string());
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  NqDlgListViewLocal *local = frame.GetLocalPane();
  ASSERT_NE(local, nullptr);
  ASSERT_NE(local->GetChangeWatch(), nullptr);
  ASSERT_TRUE(until([&] { return local->FindItem(whome) != nullptr; }, 30000));
  NqPaneNode *homeNode = local->FindItem(whome);
  // Expanded as the user's click does: listed, then opened.
  auto expand = [&](NqPaneNode *n) {
    local->RelistNode(asGridNode(n), false);
    local->Grid().Expand(n, n->GetRow());
  };
  expand(homeNode);
  ASSERT_TRUE(local->GetChangeWatch()->isWatched(home.string()));
  ASSERT_NE(local->FindItem(whome + L"/elsewhere"), nullptr);
  // A shown row of the path with its label; null when there is none.
  auto shown = [&](const std::wstring &name) -> NqPaneNode * {
    NqPaneNode *n = local->FindItem(whome + L"/" + name);
    return n && n->GetRow() >= 0 && n->GetLabel() == name ? n : nullptr;
  };
  struct Step {
    const char *what;
    std::function<void()> act;
    std::vector<std::wstring> present, absent;
  } steps[] = {
      {"file made", [&] { std::ofstream(home / "made.txt") << "x"; }, {L"made.txt"}, {}},
      {"file renamed", [&] { fs::rename(home / "made.txt", home / "renamed.txt"); }, {L"renamed.txt"}, {L"made.txt"}},
      {"file removed", [&] { fs::remove(home / "renamed.txt"); }, {}, {L"renamed.txt"}},
      {"folder made", [&] { fs::create_directory(home / "folder"); }, {L"folder"}, {}},
      {"folder renamed", [&] { fs::rename(home / "folder", home / "folder 2"); }, {L"folder 2"}, {L"folder"}},
      {"moved away", [&] { fs::rename(home / "folder 2", home / "elsewhere" / "folder 2"); }, {}, {L"folder 2"}},
      {"moved in", [&] { fs::rename(home / "elsewhere" / "folder 2", home / "back"); }, {L"back"}, {}},
      {"folder removed", [&] { fs::remove(home / "back"); }, {}, {L"back"}},
  };
  for (const Step &s : steps) {
    s.act();
    EXPECT_TRUE(until([&] {
      for (const std::wstring &p : s.present)
        if (!shown(p)) return false;
      for (const std::wstring &a : s.absent)
        if (local->FindItem(whome + L"/" + a)) return false;
      return true;
    })) << s.what;
  }
  // A renamed folder is followed under its new name.
  fs::create_directory(home / "again");
  ASSERT_TRUE(until([&] { return shown(L"again") != nullptr; }));
  fs::rename(home / "again", home / "again2");
  ASSERT_TRUE(until([&] { return shown(L"again2") != nullptr; }));
  NqPaneNode *again = local->FindItem(whome + L"/again2");
  expand(again);
  EXPECT_TRUE(local->GetChangeWatch()->isWatched((home / "again2").string()));
  EXPECT_FALSE(local->GetChangeWatch()->isWatched((home / "again").string()));
  std::ofstream(home / "again2" / "inner.txt") << "x";
  EXPECT_TRUE(until([&] { return local->FindItem(whome + L"/again2/inner.txt") != nullptr; }));
  DestroyWindow(frame.GetHwnd());
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
}

struct HostKeyAnswer {
  int answer;
  std::string fingerprint;
  bool changedShown, unknownShown, answered;
} gAnswer;

void answerHostKey(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg = FindWindow(nullptr, "SSH Connection Error");
  if (!dlg || gAnswer.answered) return;
  char buf[64] = {};
  GetDlgItemText(dlg, 32833, buf, sizeof buf);
  gAnswer.fingerprint = buf;
  gAnswer.changedShown = IsWindowVisible(GetDlgItem(dlg, 1004));
  gAnswer.unknownShown = IsWindowVisible(GetDlgItem(dlg, 1003));
  gAnswer.answered = true;
  PostMessage(dlg, WM_COMMAND, static_cast<WPARAM>(gAnswer.answer), 0);
}

// The processor's question is asked on the window thread with the fingerprint; Yes takes the key,
// and a refused key lets the connect toggle work again (the failed attempt has no other answer
// that would enable it).
TEST_F(OrvexFrameDialogs, AskedOnTheWindowThreadAndARefusalEnablesTheToggle) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND tb = frame.GetToolBar().GetHwnd();
  for (int answer : {IDCANCEL, IDOK}) {
    SendMessage(tb, orvex::TB_ENABLEBUTTON, orvex::ID_SESSION_TOGGLE, FALSE);
    NqOrvex_RSA question;
    question.SetForm(1);
    question.SetFingerprint(L"ab:cd:ef");
    std::atomic<int> result{-2};
    std::thread processor([&] { result = question.DoModal(frame.GetLanguageModule()); });
    // The answer is given from a timer inside the dialog's modal loop.
    gAnswer = {answer, "", false, true, false};
    SetTimer(frame.GetHwnd(), 7, 20, answerHostKey);
    ASSERT_TRUE(plat::runLoopUntil([&] { return result != -2; }, 30000) == plat::LoopEnd::Done);
    processor.join();
    EXPECT_EQ(result, answer);
    KillTimer(frame.GetHwnd(), 7);
    EXPECT_TRUE(gAnswer.answered);
    EXPECT_EQ(gAnswer.fingerprint, "ab:cd:ef");
    EXPECT_TRUE(gAnswer.changedShown);
    EXPECT_FALSE(gAnswer.unknownShown);
    plat::runLoopUntil([] { return false; }, 200);
    EXPECT_EQ(frame.IsToggleEnabled(), answer != IDOK) << answer;
  }
  DestroyWindow(frame.GetHwnd());
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
}

// A remote entry's properties: the UNIX dialog with the record's texts and permission boxes.
struct PropertiesSeen {
  bool seen = false;
  std::string size, date, time;
  std::map<int, bool> boxes;
} gSeen;

void readProperties(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg = FindWindow(nullptr, "Norvane Orvex - File Properties");
  if (!dlg || gSeen.seen) return;
  char buf[64] = {};
  GetDlgItemText(dlg, nqprops::kSize, buf, sizeof buf);
  gSeen.size = buf;
  GetDlgItemText(dlg, nqprops::kDate, buf, sizeof buf);
  gSeen.date = buf;
  GetDlgItemText(dlg, nqprops::kTime, buf, sizeof buf);
  gSeen.time = buf;
  for (int id : {nqprops::kSetUserId, nqprops::kSetGroupId, nqprops::kStickyBit, nqprops::kOwnerRead,
                 nqprops::kOwnerWrite, nqprops::kOwnerExecute, nqprops::kOtherWrite, nqprops::kOtherExecute})
    gSeen.boxes[id] = IsDlgButtonChecked(dlg, id) != 0;
  gSeen.seen = true;
  PostMessage(dlg, WM_COMMAND, IDOK, 0);
}

TEST_F(OrvexFrameDialogs, RemotePropertiesShowTheEntrysTextsAndPermissions) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  NqFileInfo entry(NqFileInfo::kUnix);
  entry.ParsePermissions("drwxrwxrwt");
  entry.name = L"/tmp";
  entry.size = 4096;
  entry.modDate = "07041999";
  entry.modTime = "130509";
  gSeen = {};
  SetTimer(frame.GetHwnd(), 8, 20, readProperties);
  showFileProperties(entry);
  KillTimer(frame.GetHwnd(), 8);
  ASSERT_TRUE(gSeen.seen);
  EXPECT_EQ(gSeen.size, "4096");
  EXPECT_EQ(gSeen.date, "4 Jul, 1999");
  EXPECT_EQ(gSeen.time, "13:05:09");
  EXPECT_TRUE(gSeen.boxes[nqprops::kStickyBit]);
  EXPECT_FALSE(gSeen.boxes[nqprops::kSetUserId]);
  EXPECT_FALSE(gSeen.boxes[nqprops::kSetGroupId]);
  for (int id : {nqprops::kOwnerRead, nqprops::kOwnerWrite, nqprops::kOwnerExecute, nqprops::kOtherWrite,
                 nqprops::kOtherExecute})
    EXPECT_TRUE(gSeen.boxes[id]) << id;
  DestroyWindow(frame.GetHwnd());
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
}

// ---- the main window with a session to vsftpd ----

class OrvexSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    if (!privateNetwork()) return;
    peer_ = new VsftpdPeer({21, 1, 49100, 49199});
    if (!peer_->start()) {
      delete peer_;
      peer_ = nullptr;
    }
    startSshd();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    stopSshd();
  }
  // OpenSSH with its SFTP subsystem on port 22 of the private network, and the communications
  // server's class served from this process.
  static void startSshd() {
    if (access("/usr/sbin/sshd", X_OK) != 0) return;
    sshd_ = new SshdPeer(
        "orvex-panes",
        [](const fs::path &d) { std::ofstream(d / "sshd_config", std::ios::app) << "Subsystem sftp internal-sftp\n"; },
        22);
    if (!sshd_->ready()) {
      stopSshd();
      return;
    }
    server_ = new zeltest::InProcessServer;
  }
  static void stopSshd() {
    delete sshd_;
    sshd_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "needs root for a private network and vsftpd";
    dir_ = fs::temp_directory_path() / ("orvex-panes-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "machine");
    fs::create_directories(dir_ / "user");
    fs::create_directories(dir_ / "home");
    setenv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::wstring writeSession(int protocol, const std::wstring &user = L"anonymous",
                            const std::wstring &password = L"guest@example.org", const std::wstring &start = L"/pub") {
    NqSessionSettings s = NqSessionSettings::NewSession();
    s.description = L"vsftpd";
    s.protocol = protocol;
    s.hostName = L"127.0.0.1";
    s.userName = user;
    s.password = password;
    s.destination = start;
    s.destinationRemote = true;
    s.source = widen((dir_ / "home").string());
    s.binaryMode = true;
    s.promptDrag = false;
    s.firewallType = L"passive from host";
    std::wstring path = widen((dir_ / "s.orx").string());
    EXPECT_TRUE(saveSessionFile(path, s));
    return path;
  }
  static bool until(const std::function<bool()> &f, int ms = 60000) {
    return plat::runLoopUntil(f, ms) == plat::LoopEnd::Done;
  }
  static void closeFrame(CMainFrame &frame) {
    DestroyWindow(frame.GetHwnd());
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
  }
  static POINT rowPoint(NqDlgListViewPane &pane, CSuperGridNode *n) {
    RECT r{};
    HWND view = pane.Grid().Window();
    ListView_GetItemRect(view, pane.Grid().GetRowOf(n), &r, LVIR_BOUNDS);
    return POINT{r.left + (n->indent + 1) * pane.Grid().GetIconWidth() + 30, (r.top + r.bottom) / 2};
  }

  static VsftpdPeer *peer_;
  static SshdPeer *sshd_;
  static zeltest::InProcessServer *server_;
  fs::path dir_;
};
VsftpdPeer *OrvexSession::peer_ = nullptr;
SshdPeer *OrvexSession::sshd_ = nullptr;
zeltest::InProcessServer *OrvexSession::server_ = nullptr;

TEST_F(OrvexSession, ConnectListTransferBothWaysAndDisconnect) {
  const fs::path pub = fs::path(peer_->root) / "pub";
  fs::create_directories(pub / "sub");
  const std::string down = payload(70000, 1), up = payload(33333, 2);
  writeFile(pub / "hello.bin", down);
  writeFile(pub / "sub" / "inner.txt", "inner\n");
  for (const char *p : {"hello.bin", "sub", "sub/inner.txt"}) chown((pub / p).c_str(), VsftpdPeer::ftpUid(), -1);
  const fs::path home = dir_ / "home";
  writeFile(home / "up.bin", up);
  const std::wstring whome = widen(home.string());

  {
    // The output window shows the log while debugging output is on.
    NqOrvex_StorageRegistry misc;
    misc.SetSection(kPrefKeyMisc);
    misc.SetString(L"PrefDebugEnabled", L"1");
  }
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  NqDlgListViewLocal *local = frame.GetLocalPane();
  NqDlgListViewRemote *remote = frame.GetRemotePane();
  ASSERT_NE(local, nullptr);
  ASSERT_NE(remote, nullptr);
  // The local pane starts with the desktop's items: the home folder is one of its rows.
  ASSERT_TRUE(until([&] { return local->FindItem(whome) != nullptr; }, 30000));

  // No session yet: Disconnect finds none and changes nothing.
  frame.OnSessionDisconnect();
  EXPECT_EQ(frame.GetPackageList()->Snapshot().size(), 1u);

  frame.ProcessCommandLine(L"\"" + writeSession(1) + L"\"");
  EXPECT_EQ(frame.GetSession().GetServerPage().GetHostName(), L"127.0.0.1");
  char title[256] = "";
  GetWindowText(frame.GetHwnd(), title, sizeof title);
  EXPECT_STREQ(title, "Norvane Software Orvex - 127.0.0.1");

  frame.OnSessionToggle();
  std::shared_ptr<NqFileXferObjPackage> pkg = frame.GetRemotePackage();
  ASSERT_NE(pkg, nullptr);
  // While the connect is in flight a second press does nothing.
  EXPECT_FALSE(frame.IsToggleEnabled());
  frame.OnSessionConnect();
  ASSERT_TRUE(until([&] {
    return remote->FindItem(L"/pub/hello.bin") != nullptr && remote->FindItem(L"/pub/sub") != nullptr;
  })) << "the remote pane shows the server's folder";
  EXPECT_TRUE(pkg->IsConnected());
  EXPECT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  EXPECT_NE(remote->FindItem(L"/pub/sub"), nullptr);
  // The FTP commands of the session went ahead of the connect: passive and binary.
  EXPECT_NE(peer_->log().find("PASV"), std::string::npos);
  EXPECT_NE(peer_->log().find("TYPE I"), std::string::npos);

  // A double click on the directory lists it through the engine and opens it.
  auto *sub = asGridNode(remote->FindItem(L"/pub/sub"));
  ASSERT_NE(sub, nullptr);
  // The first click of the double click selects the row.
  remote->Grid().ClearSelection();
  ListView_SetItemState(remote->Grid().Window(), remote->Grid().GetRowOf(sub), LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  remote->Grid().OnDoubleClick(rowPoint(*remote, sub));
  EXPECT_TRUE(until([&] { return remote->FindItem(L"/pub/sub/inner.txt") != nullptr; }));

  // Download: the remote file onto the home folder of the local pane.
  auto *source = asGridNode(remote->FindItem(L"/pub/hello.bin"));
  auto *homeNode = asGridNode(local->FindItem(whome));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(homeNode, nullptr);
  local->Grid().StartProgress();
  local->Grid().TransferNode(source, homeNode);
  local->Grid().MarkTransaction();
  EXPECT_TRUE(until([&] { return fs::exists(home / "hello.bin") && readFile(home / "hello.bin") == down; }))
      << "downloaded bytes differ";

  // Upload: the local file onto the remote folder.
  local->RefreshGridNode(homeNode);
  auto *upNode = asGridNode(local->FindItem(whome + L"/up.bin"));
  auto *pubNode = asGridNode(remote->FindItem(L"/pub"));
  ASSERT_NE(upNode, nullptr);
  ASSERT_NE(pubNode, nullptr);
  remote->Grid().TransferNode(upNode, pubNode);
  remote->Grid().MarkTransaction();
  EXPECT_TRUE(until([&] { return readFile(pub / "up.bin") == up; })) << "uploaded bytes differ";
  EXPECT_TRUE(until([&] { return remote->FindItem(L"/pub/up.bin") != nullptr; })) << "the new file is listed";
  // Paste of the clipboard's list of local entries into a remote folder.
  auto *subNode = asGridNode(remote->FindItem(L"/pub/sub"));
  ASSERT_NE(subNode, nullptr);
  remote->TransferFromPartner({whome + L"/up.bin"}, subNode, false, true);
  EXPECT_TRUE(until([&] { return readFile(pub / "sub" / "up.bin") == up; })) << "pasted bytes differ";

  // Every operation asked for is answered and taken off the lists.
  std::shared_ptr<NqFileXferObjPackage> localPkg = frame.GetPackageList()->First();
  EXPECT_TRUE(until([&] {
    return pkg->GetCallback()->GetOperationCount() == 0 && localPkg->GetCallback()->GetOperationCount() == 0;
  })) << pkg->GetCallback()->GetOperationCount() << " " << localPkg->GetCallback()->GetOperationCount();

  // A drop on a file registers nothing.
  size_t before = pkg->GetCallback()->GetOperationCount();
  auto *fileTarget = asGridNode(remote->FindItem(L"/pub/hello.bin"));
  ASSERT_NE(fileTarget, nullptr);
  remote->Grid().TransferNode(upNode, fileTarget);
  EXPECT_EQ(pkg->GetCallback()->GetOperationCount(), before);

  // The output window holds the session's log.
  char log[21000] = "";
  EXPECT_TRUE(until([&] {
    GetWindowText(frame.GetOutputWindow()->GetEdit(), log, sizeof log);
    return strstr(log, "226 ") != nullptr;
  })) << log;

  // Disconnect: the remote package goes, the remote pane is emptied, the toggle works again.
  ASSERT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  frame.OnSessionToggle();
  EXPECT_TRUE(until([&] { return frame.GetPackageList()->Snapshot().size() == 1; }));
  EXPECT_TRUE(until([&] { return remote->Grid().GetRowCount() == 0; }));
  EXPECT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  pkg.reset();
  // A later drop on the local pane reaches no package that has gone.
  local->Grid().MarkTransaction();
  closeFrame(frame);
}

// Text and Binary reach only a connected host: the status pane changes at once and the server
// sees the type change. The file commands act on the focused pane only: with the focus in the
// output window, Delete and Rename leave the remote rows alone.
TEST_F(OrvexSession, TransferModeButtonsAndCommandsOnTheFocusedPane) {
  const fs::path pub = fs::path(peer_->root) / "pub";
  fs::create_directories(pub);
  writeFile(pub / "mode.txt", "m\n");
  chown((pub / "mode.txt").c_str(), VsftpdPeer::ftpUid(), -1);
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  frame.ProcessCommandLine(L"\"" + writeSession(1) + L"\"");
  auto modePane = [&] {
    char text[64] = "";
    SendMessage(frame.GetStatusBar(), SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    return std::string(text);
  };
  // Disconnected: nothing changes.
  ASSERT_EQ(modePane(), "Binary");
  SendMessage(frame.GetHwnd(), WM_COMMAND, orvex::ID_MODE_TEXT, 0);
  EXPECT_EQ(modePane(), "Binary");

  NqDlgListViewRemote *remote = frame.GetRemotePane();
  frame.OnSessionToggle();
  ASSERT_TRUE(until([&] { return remote->FindItem(L"/pub/mode.txt") != nullptr; }));
  std::shared_ptr<NqFileXferObjPackage> pkg = frame.GetRemotePackage();
  ASSERT_TRUE(until([&] { return pkg->GetCallback()->GetOperationCount() == 0; }));
  const size_t mark = peer_->log().size();
  SendMessage(frame.GetHwnd(), WM_COMMAND, orvex::ID_MODE_TEXT, 0);
  EXPECT_EQ(modePane(), "Text") << "shown before the server answered";
  EXPECT_TRUE(until([&] { return peer_->log().find("TYPE A", mark) != std::string::npos; }));
  SendMessage(frame.GetHwnd(), WM_COMMAND, orvex::ID_MODE_BINARY, 0);
  EXPECT_EQ(modePane(), "Binary");
  EXPECT_TRUE(until([&] { return peer_->log().find("TYPE I", mark) != std::string::npos; }));

  // The file row selected, the focus elsewhere: the commands do nothing.
  auto *file = asGridNode(remote->FindItem(L"/pub/mode.txt"));
  ASSERT_NE(file, nullptr);
  remote->Grid().ClearSelection();
  ListView_SetItemState(remote->Grid().Window(), remote->Grid().GetRowOf(file), LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(frame.GetOutputWindow()->GetEdit());
  ASSERT_EQ(frame.GetFocusedPane(), nullptr);
  SendMessage(frame.GetHwnd(), WM_COMMAND, orvex::ID_FILE_DELETE, 0);
  SendMessage(frame.GetHwnd(), WM_COMMAND, orvex::ID_FILE_RENAME, 0);
  EXPECT_EQ(pkg->GetCallback()->GetOperationCount(), 0);
  EXPECT_TRUE(fs::exists(pub / "mode.txt"));
  // Focused, the remote pane is the one the commands find.
  SetFocus(remote->Grid().Window());
  EXPECT_EQ(frame.GetFocusedPane(), remote);
  SetFocus(frame.GetLocalPane()->Grid().Window());
  EXPECT_EQ(frame.GetFocusedPane(), frame.GetLocalPane());

  ASSERT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  frame.OnSessionToggle();
  EXPECT_TRUE(until([&] { return frame.GetPackageList()->Snapshot().size() == 1; }));
  pkg.reset();
  closeFrame(frame);
}

TEST_F(OrvexSession, NewAndOpenAreRefusedWhileConnected) {
  fs::create_directories(fs::path(peer_->root) / "pub");
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  std::vector<std::string> boxes;
  plat::setMessageBoxAnswerer([&](const plat::MessageBoxRequest &r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  frame.ProcessCommandLine(writeSession(1));
  frame.OnSessionConnect();  // no remote package yet: the toggle makes one and connects
  ASSERT_TRUE(until([&] {
    auto p = frame.GetRemotePackage();
    return p && p->IsConnected() && frame.IsToggleEnabled();
  }));
  std::wstring file = frame.GetSession().GetSessionFileName();
  frame.OnSessionNew();
  frame.OnSessionOpen();
  EXPECT_EQ(boxes, (std::vector<std::string>{"Disconnect before attempting to create a new session.",
                                             "Disconnect before attempting to open a new session."}));
  EXPECT_EQ(frame.GetSession().GetSessionFileName(), file);
  EXPECT_EQ(frame.GetPackageList()->Snapshot().size(), 2u);
  frame.OnSessionDisconnect();
  EXPECT_TRUE(until([&] { return frame.GetPackageList()->Snapshot().size() == 1; }));
  plat::setMessageBoxAnswerer(nullptr);
  closeFrame(frame);
}

TEST_F(OrvexSession, SftpSessionListsAndTransfersBothWays) {
  if (!sshd_ || !server_ || !server_->ok()) GTEST_SKIP() << "needs openssh-server";
  const passwd *pw = getpwnam("peeruser");
  ASSERT_NE(pw, nullptr);
  // The session starts in the user's home on the host; the test's folder lies in it.
  const fs::path remoteDir = fs::path(pw->pw_dir) / ("orvex-panes-" + std::to_string(getpid()));
  fs::create_directories(remoteDir);
  const std::string down = payload(50000, 3), up = payload(20001, 4);
  writeFile(remoteDir / "far.bin", down);
  ASSERT_EQ(chown(remoteDir.c_str(), pw->pw_uid, pw->pw_gid), 0);
  ASSERT_EQ(chown((remoteDir / "far.bin").c_str(), pw->pw_uid, pw->pw_gid), 0);
  const fs::path home = dir_ / "home";
  fs::create_directories(home / ".ssh");
  std::string key = readFile(sshd_->dir() / "hostkey.pub");
  std::ofstream(home / ".ssh" / "known_hosts") << "127.0.0.1 " << key << "[127.0.0.1]:22 " << key;
  writeFile(home / "near.bin", up);
  const std::wstring whome = widen(home.string()), wremote = widen(remoteDir.string());

  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ShowWindow(frame.GetHwnd(), SW_SHOW);
  NqDlgListViewLocal *local = frame.GetLocalPane();
  NqDlgListViewRemote *remote = frame.GetRemotePane();
  frame.ProcessCommandLine(writeSession(4, L"peeruser", L"Peer-Pass-123", wremote));
  frame.OnSessionToggle();
  ASSERT_TRUE(until([&] { return remote->FindItem(wremote) != nullptr; })) << "the remote pane lists the home";
  ASSERT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  // The folder opens by double click.
  auto *folder = asGridNode(remote->FindItem(wremote));
  remote->Grid().ClearSelection();
  ListView_SetItemState(remote->Grid().Window(), remote->Grid().GetRowOf(folder), LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  remote->Grid().OnDoubleClick(rowPoint(*remote, folder));
  ASSERT_TRUE(until([&] { return remote->FindItem(wremote + L"/far.bin") != nullptr; }));

  auto *source = asGridNode(remote->FindItem(wremote + L"/far.bin"));
  auto *homeNode = asGridNode(local->FindItem(whome));
  ASSERT_NE(homeNode, nullptr);
  local->Grid().StartProgress();
  local->Grid().TransferNode(source, homeNode);
  local->Grid().MarkTransaction();
  EXPECT_TRUE(until([&] { return readFile(home / "far.bin") == down; })) << "downloaded bytes differ";

  local->RefreshGridNode(homeNode);
  auto *nearNode = asGridNode(local->FindItem(whome + L"/near.bin"));
  auto *rootNode = asGridNode(remote->FindItem(wremote));
  ASSERT_NE(nearNode, nullptr);
  ASSERT_NE(rootNode, nullptr);
  remote->Grid().TransferNode(nearNode, rootNode);
  remote->Grid().MarkTransaction();
  EXPECT_TRUE(until([&] { return readFile(remoteDir / "near.bin") == up; })) << "uploaded bytes differ";

  ASSERT_TRUE(until([&] { return frame.IsToggleEnabled(); }));
  frame.OnSessionDisconnect();
  EXPECT_TRUE(until([&] { return frame.GetPackageList()->Snapshot().size() == 1; }));
  closeFrame(frame);
  fs::remove_all(remoteDir);
}

}  // namespace
