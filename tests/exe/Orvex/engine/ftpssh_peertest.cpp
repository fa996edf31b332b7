// FTP over SSH: the FTP object's control and data connections through local forwards of an
// SSH connection that runs nothing else, against OpenSSH and vsftpd on 127.0.0.1 (through the
// communications server linked into this test): login, listing, byte-exact transfers both
// ways, passive mode that stays on, a refused SSH login, and no forward left behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "ftobject.h"
#include "nqftp.h"
#include "platform/com/com.h"
#include "recorder.h"
#include "support/files.h"
#include "support/inprocess_server.h"
#include "support/sshd_peer.h"
#include "support/vsftpd.h"
#include "support/wait.h"
#include "zelcom/ids.h"

namespace fs = std::filesystem;

namespace {

// One login serves both hops: Connect takes a single user and password, so sshd and vsftpd must
// both accept this pair.
constexpr const wchar_t *kTunnelUser = L"peeruser";
constexpr const wchar_t *kTunnelPass = L"Peer-Pass-123";
// Local ends of the tunnels.
constexpr int kTunnelFirst = 49500, kTunnelLast = 49599;

using zeltest::readFile;

// The tunnel ports this process listens on. Other test processes running beside this one have
// forwards of their own in the same range: only sockets of this process count.
int tunnelPortsInUse() {
  // Inodes of the sockets this process holds. A link text such as "socket:[12345]" is 14
  // characters long; cutting the 8 before the number and the closing bracket leaves substr(8, 5),
  // "12345".
  std::set<std::string> mine;
  for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may close between the directory listing and the read of its link. The error
    // code overload lets such an entry be skipped instead of throwing.
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) mine.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(tcp, line);
  int n = 0;
  while (std::getline(tcp, line)) {
    // The columns up to the inode are read as plain words, in the order the kernel prints them;
    // whatever follows the inode is ignored.
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || !mine.count(inode)) continue;  // 0A: listening
    // Address and port are hexadecimal: in "0100007F:C15C" the part after the colon is 49500, the
    // first tunnel port.
    const int port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    // The comparison adds 1 for a port inside the range, both ends included, and 0 otherwise.
    n += port >= kTunnelFirst && port <= kTunnelLast;
  }
  return n;
}

// An sshd on 127.0.0.1 that allows TCP forwarding, and the client's known_hosts (HOME/.ssh).
class TunnelSshd {
 public:
  // False means the suite cannot run here: no sshd, no root rights, or a peer that did not come
  // up. The public fields are filled only on the way to true.
  bool start() {
    if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) return false;
    sshd_ = std::make_unique<SshdPeer>("orvex-ftpssh");
    if (!sshd_->ready()) return false;
    dir = sshd_->dir().string();
    port = sshd_->port();
    home = dir + "/home";
    fs::create_directories(home + "/.ssh");
    std::ofstream(home + "/.ssh/known_hosts") << sshd_->knownHost() << "\n";
    // The known_hosts file is complete before HOME points to it, so a connection made later finds
    // this sshd's key. HOME stays changed for the rest of the process.
    setenv("HOME", home.c_str(), 1);
    return true;
  }
  // The file is read again on each call, so a test sees what sshd has written up to that moment.
  std::string log() const { return readFile(dir + "/sshd.log"); }
  std::string dir, home;
  int port = 0;

 private:
  std::unique_ptr<SshdPeer> sshd_;
};

// The three servers are started once and shared by the suite; recorder, proxy and local folder are
// new for each test. The servers' state therefore carries over: a file one test leaves under the
// FTP root is still there for the next.
class FtpOverSsh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zeltest::InProcessServer;
    sshd_ = new TunnelSshd;
    ftpd_ = new VsftpdPeer({49400, 50, 49450, 49499});
    const passwd *pw = getpwnam("peeruser");
    // Tested from left to right, so pw is known to be set before its ids are used. If one piece is
    // missing, both peers are dropped, and a null sshd_ is the single sign SetUp looks at.
    if (!sshd_->start() || !pw || !ftpd_->startLocalUser(pw->pw_uid, pw->pw_gid)) {
      delete sshd_;
      delete ftpd_;
      sshd_ = nullptr;
      ftpd_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also fits a suite whose peers never started.
    delete ftpd_;
    delete sshd_;
    ftpd_ = nullptr;
    sshd_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // After a skip the test body does not run but TearDown still does, which is why TearDown has
    // to cope with an empty proxy.
    if (!sshd_) GTEST_SKIP() << "needs root, openssh-server and vsftpd";
    ASSERT_TRUE(server_->ok());
    // One folder per test name keeps the downloads of different tests apart.
    local = sshd_->dir + "/local-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(local);
  }
  void TearDown() override {
    // Empty after a skip, or when the test has already dropped its proxy. Id 999 is used by no
    // test, so its answer cannot be mistaken for another. If the wait runs out, the proxy is
    // destroyed all the same.
    if (proxy) {
      proxy->Disconnect(999);
      rec.waitFor(L"disconnected 999 0", 30000);
    }
    proxy.reset();
  }
  // An FTP object over SSH, connecting; the connected event is awaited.
  void connect(const std::wstring &password = kTunnelPass) {
    // Kind 2 must give an NqFTP that runs over SSH; the cast below relies on that. A failed ASSERT
    // in this helper returns only from the helper, so the tests check the connected event again
    // themselves.
    proxy = std::make_unique<NqFTObjectProxy>(2);
    ftp = static_cast<NqFTP *>(proxy->object());
    ASSERT_NE(ftp, nullptr);
    ASSERT_TRUE(ftp->overSsh());
    // Both server ports, the local port range and the reply limit are set before Connect, which
    // starts using them.
    ftp->setSshPort(sshd_->port);
    ftp->setServerPort(ftpd_->port);
    ftp->setActivePortRange(kTunnelFirst, kTunnelLast);
    ftp->setReplyWait(60000);
    proxy->SetCallback(&rec);
    proxy->Connect(1, L"127.0.0.1", kTunnelUser, password, L"");
    // A login yields two events, connected and the end of command 1. Waiting for the count rather
    // than for a text lets a refused login pass through here as well.
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec.snapshot().size() >= 2; }, 90000)) << narrow(rec.allOutput());
  }
  // The server's files are reached directly on disk, so a result can be checked without a second
  // FTP transfer: "/up.bin" over FTP is root + "/up.bin" here.
  std::string onServer(const std::string &rel) const { return ftpd_->root + "/" + rel; }
  std::wstring here(const std::string &rel) const { return widen(local + "/" + rel); }

  static TunnelSshd *sshd_;
  static VsftpdPeer *ftpd_;
  static zeltest::InProcessServer *server_;
  std::string local;
  Recorder rec;
  std::unique_ptr<NqFTObjectProxy> proxy;
  NqFTP *ftp = nullptr;
};

TunnelSshd *FtpOverSsh::sshd_ = nullptr;
VsftpdPeer *FtpOverSsh::ftpd_ = nullptr;
zeltest::InProcessServer *FtpOverSsh::server_ = nullptr;

}  // namespace

TEST_F(FtpOverSsh, ListsUploadsAndDownloadsThroughTheTunnel) {
  connect();
  ASSERT_TRUE(rec.has(L"connected 0 1 0")) << narrow(rec.allOutput());
  EXPECT_TRUE(rec.has(L"commandFinished 1 0"));
  const std::wstring out = rec.allOutput();
  // The password command shows up in the output with its argument masked, and the real password
  // must appear nowhere in it.
  EXPECT_NE(out.find(L"PASS *****"), std::wstring::npos);
  EXPECT_EQ(out.find(kTunnelPass), std::wstring::npos);
  EXPECT_NE(sshd_->log().find("Accepted password for peeruser"), std::string::npos) << "the login went through sshd";
  EXPECT_EQ(tunnelPortsInUse(), 1) << "the control connection's forward";

  const passwd *pw = getpwnam("peeruser");
  ASSERT_NE(pw, nullptr);
  std::ofstream(onServer("listed.txt")) << "12345";
  // The test runs as root, so the new file is handed to the account that logs in over FTP.
  ASSERT_EQ(chown(onServer("listed.txt").c_str(), pw->pw_uid, pw->pw_gid), 0);
  proxy->DirExpand(2, L"/");
  ASSERT_TRUE(rec.waitFor(L"commandFinished 2 0")) << narrow(rec.allOutput());
  bool listed = false;
  // Found names carry their full remote path, hence the leading slash; 5 is the length of the text
  // written above.
  for (const auto &f : rec.foundEntries()) listed = listed || (f.name == L"/listed.txt" && f.info.size == 5);
  EXPECT_TRUE(listed) << narrow(rec.allOutput());
  EXPECT_NE(rec.allOutput().find(L"PASV\r\n"), std::wstring::npos) << "passive from the start";

  // More than one socket buffer each way, every byte value.
  std::string data(300000, '\0');
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 gen(11);
  for (char &c : data) c = static_cast<char>(gen());
  std::ofstream(local + "/up.bin", std::ios::binary) << data;
  // The destination comes first in both directions: the remote path for FilePut, the local one for
  // FileGet below.
  proxy->FilePut(3, L"/up.bin", here("up.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0")) << narrow(rec.allOutput());
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 raw bytes as EXPECT_EQ would.
  EXPECT_TRUE(readFile(onServer("up.bin")) == data) << "the upload came through changed";

  proxy->FileGet(4, here("down.bin"), L"/up.bin", 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0")) << narrow(rec.allOutput());
  EXPECT_TRUE(readFile(local + "/down.bin") == data) << "the download came through changed";
  EXPECT_TRUE(rec.has(L"fileStarted 4 /up.bin -> " + here("down.bin") + L" 300000 0"));

  // Every data connection's forward is gone once its transfer ended.
  EXPECT_TRUE(zeltest::waitUntil([] { return tunnelPortsInUse() == 1; }, 30000)) << tunnelPortsInUse();
}

TEST_F(FtpOverSsh, PassiveModeStaysOn) {
  connect();
  ASSERT_TRUE(rec.has(L"connected 0 1 0")) << narrow(rec.allOutput());
  // The first 2 is the command id that returns in "commandFinished 2 32"; the second names the
  // property, and 0 asks for it to be off. The refusal arrives as code 32 plus a text, and the
  // connection stays up.
  proxy->SetPropInt(2, 2, 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 2 32"));
  EXPECT_NE(rec.allOutput().find(L"Passive must remain ON to use FTP over SSH.\n"), std::wstring::npos);
  // Still passive: a listing goes on working.
  proxy->DirExpand(3, L"/");
  EXPECT_TRUE(rec.waitFor(L"commandFinished 3 0")) << narrow(rec.allOutput());
}

TEST_F(FtpOverSsh, ARefusedSshLoginFailsTheConnectAndLeavesNoForward) {
  connect(L"not-the-password");
  ASSERT_TRUE(rec.waitFor(L"disconnected -1 0")) << narrow(rec.allOutput());
  const auto ev = rec.snapshot();
  ASSERT_GE(ev.size(), 2u);
  // rfind with position 0 tests for a prefix. The error code at the end of the line is left open;
  // the next check only demands that it is not 0.
  EXPECT_EQ(ev[0].rfind(L"connected 0 1 ", 0), 0u);
  EXPECT_NE(ev[0], L"connected 0 1 0") << "a failure is not reported as success";
  EXPECT_NE(rec.allOutput().find(L"Connection Failed.\r\n"), std::wstring::npos);
  // Zero here, not one as after a good login: without a session the control connection's forward
  // has to go too. The count is polled because the port may close a little after the event.
  EXPECT_TRUE(zeltest::waitUntil([] { return tunnelPortsInUse() == 0; }, 30000)) << tunnelPortsInUse();
  // Dropped here so that TearDown does not send Disconnect and wait for an answer on a connection
  // that has already ended.
  proxy.reset();
}
