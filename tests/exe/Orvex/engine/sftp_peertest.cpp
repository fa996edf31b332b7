// The link to the communications server and the SFTP client against OpenSSH on 127.0.0.1
// (internal-sftp), through the server linked into this test: remote commands and their output,
// failed logins, an unknown host key, and SFTP listings, transfers and file operations.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "ftobject.h"
#include "nqscp.h"
#include "nqsftp.h"
#include "nqzelcom.h"
#include "platform/com/com.h"
#include "recorder.h"
#include "scpclient.h"
#include "sftpclient.h"
#include "support/files.h"
#include "support/inprocess_server.h"
#include "support/loopback.h"
#include "support/sshd_peer.h"
#include "support/wait.h"
#include "zelcom/ids.h"

namespace fs = std::filesystem;

namespace {

// Must name the same account as the narrow "peeruser" given to getpwnam in this file, because the
// folders handed over by chown have to belong to the user who logs in.
const wchar_t *kUser = L"peeruser";
// The trace test searches the engine's traces for this exact text, so it has to stay distinctive
// enough not to turn up there by chance.
const wchar_t *kPass = L"Peer-Pass-123";

using zeltest::readFile;

using zeltest::writeFile;

// The same n and seed give the same bytes on every run, so a failure can be repeated. Each 32-bit
// draw is cut to one char, which lets zero bytes and line ends occur in the data.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(g());
  return s;
}

// rfind with position 0 can match only at the start of an event, so the prefix found further
// inside an event is not counted.
int countOf(Recorder &rec, const std::wstring &prefix) {
  int n = 0;
  for (const auto &e : rec.snapshot()) n += e.rfind(prefix, 0) == 0;
  return n;
}

// One sshd for the whole suite, with internal-sftp; a remote folder of the peer user's own, and the
// client's known_hosts (HOME/.ssh).
class SftpHost {
 public:
  // Returns false when this machine cannot run the suite, which SetUp turns into a skip. The order
  // matters: port is read once sshd is ready, and home and its .ssh folder exist before pin()
  // writes there.
  bool start() {
    if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) return false;
    // Append mode keeps what the config already holds. sshd serves SFTP only when its config names
    // an sftp subsystem.
    sshd_ = std::make_unique<SshdPeer>("orvex-sftp", [](const fs::path &d) {
      std::ofstream(d / "sshd_config", std::ios::app) << "Subsystem sftp internal-sftp\n";
    });
    const passwd *pw = getpwnam("peeruser");
    if (!sshd_->ready() || !pw) return false;
    dir = sshd_->dir().string();
    port = sshd_->port();
    remote = dir + "/remote";
    fs::create_directories(remote);
    // The folder was just made by root, so without this change of owner the logged-in peer user
    // could not create anything in it.
    if (chown(remote.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    home = dir + "/home";
    fs::create_directories(home + "/.ssh");
    pin();
    // This changes HOME for the whole test process, which includes the linked-in server, so it has
    // to happen before the first connection looks up known_hosts.
    setenv("HOME", home.c_str(), 1);
    return true;
  }
  // Opening the stream truncates the file, so afterwards it holds just this host's key. The
  // temporary stream is closed at the end of the statement, so the key is on disk when pin()
  // returns.
  void pin() { std::ofstream(home + "/.ssh/known_hosts") << sshd_->knownHost() << "\n"; }
  std::string dir, remote, home;
  int port = 0;

 private:
  std::unique_ptr<SshdPeer> sshd_;
};

// The server and sshd are static and shared by the suite, while gtest builds a new fixture object
// for each test. A stop event set in one test therefore does not carry over into the next, but
// files in the remote folder do.
class SftpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zeltest::InProcessServer;
    peer_ = new SftpHost;
    // A failed start leaves peer_ null, and that null is what SetUp reads to skip.
    if (!peer_->start()) {
      delete peer_;
      peer_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The skip returns from SetUp at once, so the lines below never use a null peer_, and gtest
    // does not run the test body.
    if (!peer_) GTEST_SKIP() << "needs root and openssh-server";
    ASSERT_TRUE(server_->ok());
    // The running test's name is part of the path, so local files of one test cannot meet those of
    // another.
    work = peer_->dir + "/local-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work);
    // Writes the key again before each test, since the unknown-key case leaves known_hosts empty.
    peer_->pin();
  }
  // A client connected to the server and past its version check, working in the remote folder.
  bool connect(NqSFTPClient &c) {
    c.setPort(peer_->port);
    int error = -1;
    // error starts at -1, so a Connect that returns true without setting it still counts as a
    // failure.
    if (!c.Connect(L"127.0.0.1", kUser, kPass, &stop, error) || error != 0) return false;
    // The change of folder is tried only after the version check has passed. Relative remote names
    // in the tests then resolve inside the shared remote folder.
    return c.checkVersion() && c.chdir(widen(peer_->remote));
  }
  std::wstring remote(const std::string &name) const { return widen(peer_->remote + "/" + name); }

  static SftpHost *peer_;
  static zeltest::InProcessServer *server_;
  // Passed to the blocking calls as their stop signal. Only the stopped-download test sets it.
  plat::ipc::Event stop = plat::ipc::Event::create(true, false);
  std::string work;
};

SftpHost *SftpPeer::peer_ = nullptr;
zeltest::InProcessServer *SftpPeer::server_ = nullptr;

}  // namespace

// Each link lives in its own block and is destroyed before the next one starts. The third block
// empties known_hosts, so a later block that needs a login would have to pin the key again.
TEST_F(SftpPeer, LinkRunsARemoteCommandAndReportsFailedLoginsAndUnknownKeys) {
  {
    NqZelcom link(L"127.0.0.1", kUser, kPass);
    int error = -1;
    std::wstring out;
    // More than one read's worth of output, in order, and multibyte text split anywhere.
    const std::wstring cmd = L"seq 1 3000; printf '\\303\\244-end'";
    // The constructor got only the host and the login; Execute is given the port, connects, and
    // returns once the command has ended and its output is in out.
    link.Execute(&stop, error, cmd, out, peer_->port);
    EXPECT_EQ(error, 0);
    std::wstring want;
    // The numbers alone come to 13893 characters: 9 lines of 2, 90 of 3, 900 of 4 and 2001 of 5,
    // line ends included.
    for (int i = 1; i <= 3000; ++i) want += std::to_wstring(i) + L"\n";
    // The octal escapes in the command are the bytes C3 A4, the UTF-8 form of U+00E4, so the two
    // bytes must come back as one wide character.
    want += L"\u00e4-end";
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the first 400 characters and
    // not both long strings.
    EXPECT_TRUE(out == want) << narrow(out.substr(0, 400));
    EXPECT_FALSE(link.IsConnected()) << "the command's end closes the link";
    EXPECT_EQ(link.Send("x", 1), -1);
  }
  {
    NqZelcom link;
    int error = -1;
    // The host key is still pinned here, so the password is the only thing wrong.
    EXPECT_FALSE(link.Connect(L"127.0.0.1", kUser, L"wrong-password", &stop, error, L"true", peer_->port));
    EXPECT_NE(error, 0);
  }
  {
    // Nobody answers the server's question about a key it does not know: the link fails at
    // once, with the question left to read.
    std::ofstream(peer_->home + "/.ssh/known_hosts").flush();
    NqZelcom link;
    int error = -1;
    EXPECT_FALSE(link.Connect(L"127.0.0.1", kUser, kPass, &stop, error, L"true", peer_->port));
    EXPECT_NE(error, 0);
    char buf[512];
    int n = 0;
    link.Read(buf, sizeof buf - 1, n);
    // n can be zero or negative when nothing was read. Without the max, a -1 cast to size_t would
    // become a huge length for the string.
    EXPECT_NE(std::string(buf, static_cast<size_t>(std::max(n, 0))).find("The server is unknown"), std::string::npos);
  }
  {
    NqZelcom link;
    EXPECT_EQ(link.Send("", 0), -1) << "no block before a connect";
  }
}

TEST_F(SftpPeer, VersionCheckAndCurrentDirectory) {
  // Held by the sink for each append and by the last check for its read, so traces is guarded
  // whichever thread the sink is called on.
  std::mutex traceLock;
  std::wstring traces;
  setEngineTraceSink([&](unsigned, const std::wstring &t) {
    std::lock_guard<std::mutex> g(traceLock);
    traces += t;
  });
  // Clears the sink on every way out, including an ASSERT that returns early. Being declared after
  // traces and traceLock it is destroyed before them, so the sink is gone before the locals it
  // refers to.
  struct Unset {
    ~Unset() { setEngineTraceSink(nullptr); }
  } unset;
  NqSFTPClient c;
  Recorder rec;
  c.setCallback(&rec);
  c.setPort(peer_->port);
  int error = -1;
  ASSERT_TRUE(c.Connect(L"127.0.0.1", kUser, kPass, &stop, error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(c.checkVersion());
  // Connect and the version check together must report the connection once, not once each.
  EXPECT_EQ(countOf(rec, L"connected "), 1);
  EXPECT_EQ(c.getCurrentDirectory(), L"/home/peeruser");
  EXPECT_TRUE(c.chdir(widen(peer_->remote)));
  EXPECT_EQ(c.getCurrentDirectory(), widen(peer_->remote));
  EXPECT_FALSE(c.chdir(L"/no/such/folder"));
  // A refused chdir must leave the current folder as it was, because relative names are resolved
  // against it.
  EXPECT_EQ(c.getCurrentDirectory(), widen(peer_->remote));
  std::wstring rel = L"sub";
  // Rewrites its argument in place: "sub" becomes the current folder, a slash and "sub".
  c.makeAbsolute(rel);
  EXPECT_EQ(rel, widen(peer_->remote + "/sub"));
  // Disconnecting before the lock is taken brings the traces of the closing into the check. With
  // the lock already held, a sink call during Disconnect would wait for it without end.
  c.Disconnect();
  std::lock_guard<std::mutex> g(traceLock);
  EXPECT_EQ(traces.find(kPass), std::wstring::npos);
}

TEST_F(SftpPeer, UploadDownloadAndListingKeepEveryByte) {
  NqSFTPClient c;
  Recorder rec;
  c.setCallback(&rec);
  ASSERT_TRUE(connect(c));
  std::wstring out;
  ASSERT_EQ(c.mkdir(L"up", out), 0) << out;
  EXPECT_EQ(c.mkdir(L"up", out), 0) << "an existing folder is no failure";
  // Empty, one byte, exactly one block, and several blocks with a tail.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""}, {"one", "x"}, {"block", randomBytes(8192, 1)}, {"big", randomBytes(100000, 2)}};
  // Each upload is read straight from the peer's disk before it is fetched again, so an error that
  // cancels out over the round trip still shows. The download gets a ".back" name so that the
  // source is never compared with itself. The big file is 12 blocks of 8192 and a tail of 1696
  // bytes.
  for (const auto &[name, data] : files) {
    writeFile(work + "/" + name, data);
    // The last argument allows an existing remote file to be replaced; with false, put returns
    // kSftpRemoteExists, as the operations test checks.
    ASSERT_EQ(c.put(L"up/" + widen(name), widen(work + "/" + name), &stop, out, true), 0) << name << narrow(out);
    EXPECT_EQ(readFile(peer_->remote + "/up/" + name), data) << name;
    const std::string back = work + "/" + name + ".back";
    ASSERT_EQ(c.get(L"up/" + widen(name), widen(back), &stop, out), 0) << name << narrow(out);
    EXPECT_EQ(readFile(back), data) << name;
  }
  // Four files, each sent and fetched, make at least 8 starts.
  EXPECT_GE(countOf(rec, L"fileStarted "), 8);

  std::vector<NqFileInfo> list;
  EXPECT_EQ(c.GetDirList(list, widen(peer_->remote + "/up"), &stop, out), 0) << narrow(out);
  std::map<std::wstring, int64_t> sizes;
  for (const auto &r : list) sizes[r.name] = r.size;
  // Exactly the four uploaded files, so no "." or ".." entries are in the list. The count is taken
  // first because the lookups below insert a zero size for a name that is absent.
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[remote("up/big")], 100000);
  EXPECT_EQ(sizes[remote("up/empty")], 0);

  // The whole tree: the subfolder's entries follow the listing.
  ASSERT_EQ(c.mkdir(L"up/deeper", out), 0);
  writeFile(work + "/leaf", "leaf");
  ASSERT_EQ(c.put(L"up/deeper/leaf", widen(work + "/leaf"), &stop, out, true), 0);
  // Drops the entries of the flat listing, so that what is found below can only come from the tree
  // walk.
  list.clear();
  EXPECT_EQ(c.GetFileList(list, widen(peer_->remote + "/up"), &stop, out), 0);
  bool leaf = false, deeper = false;
  for (const auto &r : list) {
    leaf |= r.name == remote("up/deeper/leaf");
    deeper |= r.name == remote("up/deeper") && r.directory;
  }
  EXPECT_TRUE(leaf && deeper);

  // A file is no folder to list.
  out.clear();
  EXPECT_EQ(c.ls(remote("up/one"), &stop, out), kSftpNotADirectory);
  EXPECT_EQ(out, L"Invalid remote path.\r\n");
}

TEST_F(SftpPeer, OperationsAndTheirFailures) {
  NqSFTPClient c;
  ASSERT_TRUE(connect(c));
  std::wstring out;
  writeFile(work + "/f", "first");
  ASSERT_EQ(c.put(L"f", widen(work + "/f"), &stop, out, true), 0);
  // The new text differs from what was uploaded, so reading "first" on the peer afterwards proves
  // that the refused put wrote nothing.
  writeFile(work + "/f", "second");
  EXPECT_EQ(c.put(L"f", widen(work + "/f"), &stop, out, false), kSftpRemoteExists);
  EXPECT_EQ(out, L"Remote file exists.");
  EXPECT_EQ(readFile(peer_->remote + "/f"), "first");

  // Starts as true so that the false expected below must have been written by rename itself.
  bool isDir = true;
  EXPECT_EQ(c.rename(L"f", L"g", out, isDir), 0);
  EXPECT_FALSE(isDir);
  EXPECT_FALSE(fs::exists(peer_->remote + "/f"));
  EXPECT_EQ(readFile(peer_->remote + "/g"), "first");
  EXPECT_EQ(c.rename(L"missing", L"h", out, isDir), kSftpRename);
  EXPECT_EQ(out, L"Couldn't rename file\r\n");

  int error = -1;
  EXPECT_TRUE(c.chmod(L"640", remote("g"), out, error));
  EXPECT_EQ(error, 0);
  struct stat st {};
  ASSERT_EQ(::stat((peer_->remote + "/g").c_str(), &st), 0);
  // The mask removes the file type bits, which st_mode carries along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  NqFileInfo rec;
  error = 0;
  c.stat(remote("g"), rec, out, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rec.size, 5);
  // With mode 0640 the owner, index 0, has 6 and may write, while others, index 2, have 0 and may
  // not read.
  EXPECT_TRUE(rec.attribute(0, NqFileInfo::kWrite));
  EXPECT_FALSE(rec.attribute(2, NqFileInfo::kRead));
  // Not the owner's to give away: the server refuses, and the client says so.
  EXPECT_FALSE(c.chown(L"0", remote("g"), out, error));
  EXPECT_EQ(error, kSftpOwnership);

  // One call with the exact code and text it must give. run receives its own output string, so the
  // text compared is that of the one call.
  struct Case {
    const wchar_t *what;
    std::function<int(std::wstring &)> run;
    int code;
    const wchar_t *text;
  };
  // The cases run in list order and the last one deletes g, which the check after the loop relies
  // on. An empty name is not handled alike everywhere: rm and mkdir fail on it, while rmdir
  // returns 0 with no text.
  const std::vector<Case> cases = {
      {L"rm empty", [&](std::wstring &o) { return c.rm(L"", o); }, kSftpRemove, L"Couldn't delete file\r\n"},
      {L"rm missing", [&](std::wstring &o) { return c.rm(remote("nothing"), o); }, kSftpRemove,
       L"Couldn't delete file\r\n"},
      {L"rmdir empty", [&](std::wstring &o) { return c.rmdir(L"", o); }, 0, L""},
      {L"rmdir missing", [&](std::wstring &o) { return c.rmdir(remote("nothing"), o); }, kSftpRemove,
       L"Couldn't remove directory\r\n"},
      {L"mkdir empty", [&](std::wstring &o) { return c.mkdir(L"", o); }, kSftpMkdir,
       L"Error, Couldn't create directory.\r\n"},
      {L"get missing", [&](std::wstring &o) { return c.get(remote("nothing"), widen(work + "/x"), &stop, o); },
       kSftpRemoteStat, L"Error, remote file stat failed.\r\n"},
      {L"put unreadable", [&](std::wstring &o) { return c.put(L"y", widen(work + "/none"), &stop, o, true); },
       kSftpLocalOpen, L"Couldn't open local file for reading"},
      {L"rm file", [&](std::wstring &o) { return c.rm(remote("g"), o); }, 0, L""},
  };
  for (const auto &k : cases) {
    std::wstring o;
    EXPECT_EQ(k.run(o), k.code) << narrow(k.what);
    EXPECT_EQ(o, k.text) << narrow(k.what);
  }
  EXPECT_FALSE(fs::exists(peer_->remote + "/g"));
  ASSERT_EQ(c.mkdir(L"d", out), 0);
  EXPECT_EQ(c.rmdir(remote("d"), out), 0);
  EXPECT_FALSE(fs::exists(peer_->remote + "/d"));
  // None of the failures above may have cost the connection.
  EXPECT_TRUE(c.IsConnected());
}

// A download never writes through a link planted at the local name, and a stopped download
// keeps what came and reports no failure.
TEST_F(SftpPeer, DownloadRefusesALocalLinkAndStopsOnRequest) {
  NqSFTPClient c;
  ASSERT_TRUE(connect(c));
  std::wstring out;
  // 50000 bytes are six blocks of 8192 and 848 more, which leaves plenty to come when the stop is
  // set after the first block.
  writeFile(work + "/data", randomBytes(50000, 3));
  ASSERT_EQ(c.put(L"data", widen(work + "/data"), &stop, out, true), 0);
  writeFile(work + "/victim", "keep");
  fs::create_symlink(work + "/victim", work + "/planted");
  // The get has to fail while creating the local file, before any data is written, or the file
  // behind the link would lose its text.
  EXPECT_EQ(c.get(L"data", widen(work + "/planted"), &stop, out), kSftpLocalCreate);
  EXPECT_EQ(readFile(work + "/victim"), "keep");

  // Sets the fixture's stop event from inside the progress report, once at least 8192 bytes are
  // done. The transfer is thus stopped midway without depending on timing from another thread.
  struct Stopper : NqFTCallback {
    plat::ipc::Event *stop;
    int fileStatus(int, int64_t, int64_t done, const std::wstring &, int) override {
      if (done >= 8192) stop->set();
      return 0;
    }
  } stopper;
  // The pointer has no initial value, so it must be set before the callback is registered.
  stopper.stop = &stop;
  c.setCallback(&stopper);
  EXPECT_EQ(c.get(L"data", widen(work + "/part"), &stop, out), 0);
  const auto got = readFile(work + "/part");
  EXPECT_GE(got.size(), 8192u);
  EXPECT_LT(got.size(), 50000u);
  // The part that was kept must be an unbroken start of the source, not merely of a plausible
  // size.
  EXPECT_EQ(got, readFile(work + "/data").substr(0, got.size()));
}

// SCP: the current folder, a tree up and back again byte for byte (names with blanks, quotes
// and characters the shell would act on), the overwrite and newer-only rules, and listings.
TEST_F(SftpPeer, ScpTreeUpAndDownAndListing) {
  NqSCPClient c(L"127.0.0.1", kUser, kPass);
  c.setPort(peer_->port);
  Recorder rec;
  c.setCallback(&rec);
  std::wstring out;
  ASSERT_EQ(c.pwd(&stop, out), 0) << narrow(out);
  // This client keeps a slash at the end of its current folder, unlike the SFTP client, which
  // gives "/home/peeruser".
  EXPECT_EQ(c.getCurrentDirectory(), L"/home/peeruser/");

  const std::string tree = work + "/tree";
  fs::create_directories(tree + "/inner");
  const std::map<std::string, std::string> files = {{"a.bin", randomBytes(70000, 4)},
                                                    {"it's $(x) `y`.txt", "quoted"},
                                                    {"inner/b.txt", "inner file"},
                                                    {"inner/empty", ""}};
  for (const auto &[name, data] : files) writeFile(tree + "/" + name, data);
  // The blank in the folder name makes the target path, too, depend on correct quoting.
  const std::string target = peer_->remote + "/scp in";
  fs::create_directories(target);
  const passwd *pw = getpwnam("peeruser");
  ASSERT_EQ(chown(target.c_str(), pw->pw_uid, pw->pw_gid), 0);
  // Taken before the upload so that the mode of the folder above the target can be compared
  // afterwards.
  struct stat before {};
  ASSERT_EQ(::stat(peer_->remote.c_str(), &before), 0);
  // The local folder itself is created below the target, so the files arrive under target/tree and
  // not directly in target.
  ASSERT_EQ(c._scpToRemote(widen(tree), widen(target), &stop), 0);
  for (const auto &[name, data] : files) EXPECT_EQ(readFile(target + "/tree/" + name), data) << name;
  struct stat after {};
  ASSERT_EQ(::stat(peer_->remote.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode) << "the folders above the target are not touched";

  const std::string back = work + "/back";
  fs::create_directories(back);
  // The three flags are recursive, overwrite and newer only, in that order, as the calls below
  // show by changing them one at a time.
  ASSERT_EQ(c._scpFromRemote(widen(target + "/tree"), widen(back), &stop, true, true, false), 0);
  for (const auto &[name, data] : files) EXPECT_EQ(readFile(back + "/tree/" + name), data) << name;

  // Overwriting off: the existing file keeps its bytes and error 48 is reported; the files
  // after it still arrive.
  writeFile(back + "/tree/a.bin", "mine");
  // With this file gone, its return proves that the transfer went on after a.bin was held back.
  fs::remove(back + "/tree/inner/b.txt");
  rec.clear();
  ASSERT_EQ(c._scpFromRemote(widen(target + "/tree"), widen(back), &stop, true, false, false), 0);
  EXPECT_EQ(readFile(back + "/tree/a.bin"), "mine");
  EXPECT_EQ(readFile(back + "/tree/inner/b.txt"), "inner file");
  // The call as a whole returned 0, so this event is where the kept file shows up: code 48, with
  // the remote size of 70000 bytes.
  EXPECT_TRUE(rec.has(L"fileFinished 0 " + widen(back + "/tree/a.bin") + L" 48 70000"));

  // Newer only: same size and not older locally is skipped; a changed size is fetched.
  writeFile(back + "/tree/a.bin", std::string(70000, 'z'));
  // One byte here against the 10 of "inner file" makes the sizes differ, so this file is fetched.
  // a.bin was just rewritten at its full 70000 bytes and is therefore skipped.
  writeFile(back + "/tree/inner/b.txt", "x");
  ASSERT_EQ(c._scpFromRemote(widen(target + "/tree"), widen(back), &stop, true, true, true), 0);
  EXPECT_EQ(readFile(back + "/tree/a.bin"), std::string(70000, 'z'));
  EXPECT_EQ(readFile(back + "/tree/inner/b.txt"), "inner file");

  // A name the local side cannot hold arrives with "_".
  writeFile(target + "/odd:name?", "odd");
  // Both ":" and "?" are replaced, one "_" for each, which gives "odd_name_".
  ASSERT_EQ(c._scpFromRemote(widen(target + "/odd:name?"), widen(back), &stop, false, true, false), 0);
  EXPECT_EQ(readFile(back + "/odd_name_"), "odd");

  rec.clear();
  std::vector<NqFileInfo> list;
  // Entries of this listing carry bare names such as "inner", whereas the SFTP listing gives full
  // remote paths. The dirFound event checked below does have the full path.
  EXPECT_EQ(c._remoteList(widen(target + "/tree"), &stop, out, {}, false, &list), 0);
  bool inner = false, file = false;
  for (const auto &r : list) {
    inner |= r.name == L"inner" && r.directory;
    file |= r.name == L"a.bin" && r.size == 70000;
  }
  EXPECT_TRUE(inner && file) << narrow(out);
  EXPECT_TRUE(rec.has(L"dirFound 0 " + widen(target + "/tree/inner") + L" 0"));
  EXPECT_EQ(c._remoteList(widen(target + "/tree"), &stop, out, widen(target + "/tree/a.bin"), true), 56);
  // Only the start of the text is compared, so further output may follow the message.
  EXPECT_EQ(out.rfind(L"Remote path is a file. Expected directory.\r\n", 0), 0u);
}

// SCP transfers that do not arrive whole say so: a remote path that does not exist, a local
// folder that cannot be made, a host that does not answer, a login the host refuses. A
// download to a folder that holds a file of the remote folder's name makes nothing there.
TEST_F(SftpPeer, ScpFailuresAreReportedNotTakenForSuccess) {
  NqSCPClient c(L"127.0.0.1", kUser, kPass);
  c.setPort(peer_->port);
  Recorder rec;
  c.setCallback(&rec);
  const std::string back = work + "/back";
  fs::create_directories(back);
  // Any nonzero code will do here, but the local folder must also stay empty: a failed fetch may
  // not leave an empty file behind.
  EXPECT_NE(c._scpFromRemote(widen(peer_->remote + "/no such file"), widen(back), &stop, false, true, false), 0);
  EXPECT_TRUE(fs::is_empty(back));

  const std::string tree = peer_->remote + "/scp fail";
  fs::create_directories(tree);
  writeFile(tree + "/kept.txt", "kept");
  // A plain file now has the name the fetched folder would need, so that folder cannot be made.
  // Its text is read again below to show that it was not replaced.
  writeFile(back + "/scp fail", "a file where the folder would go");
  EXPECT_NE(c._scpFromRemote(widen(tree), widen(back), &stop, true, true, false), 0);
  EXPECT_EQ(readFile(back + "/scp fail"), "a file where the folder would go");

  writeFile(work + "/up.txt", "up");
  EXPECT_NE(c._scpToRemote(widen(work + "/up.txt"), widen(peer_->remote + "/no such folder/below"), &stop), 0);

  // Declared at test scope, so it outlives both calls made to its port.
  const loopback::HeldPort refused;
  NqSCPClient nobody(L"127.0.0.1", kUser, kPass);
  nobody.setPort(refused.port());
  EXPECT_NE(nobody._scpFromRemote(widen(tree), widen(back), &stop, true, true, false), 0);
  EXPECT_NE(nobody._scpToRemote(widen(work + "/up.txt"), widen(peer_->remote), &stop), 0);

  NqSCPClient wrong(L"127.0.0.1", kUser, L"not the password");
  wrong.setPort(peer_->port);
  EXPECT_NE(wrong._scpFromRemote(widen(tree), widen(back), &stop, true, true, false), 0);
  // No upload of this file may have reached the remote folder, neither the one to the missing
  // folder nor the one to the unanswered port.
  EXPECT_FALSE(fs::exists(peer_->remote + "/up.txt"));
}

// The SFTP transfer object end to end: connect, current folder, a file and a tree both ways,
// the overwrite rule, the recursive delete, the exit report; and a refused login.
TEST_F(SftpPeer, TransferObjectServesQueuedCommands) {
  // Declared before both proxies and so destroyed after them, which keeps the callback valid while
  // they shut down.
  Recorder rec;
  {
    NqFTObjectProxy proxy(4);
    ASSERT_NE(proxy.object(), nullptr);
    // The cast relies on the proxy made with 4 holding an NqSFTP object; the one made with 3 holds
    // an NqSCP. The port has to be set before Connect uses it.
    static_cast<NqSFTP *>(proxy.object())->setServerPort(peer_->port);
    proxy.SetCallback(&rec);
    proxy.Connect(1, L"127.0.0.1", kUser, L"wrong-password", L"");
    ASSERT_TRUE(rec.waitFor(L"disconnected -1 0"));
    bool refused = false;
    // Looks for command 1 finishing with any code but 0, since the exact code of a refused login
    // is not fixed here.
    for (const auto &e : rec.snapshot()) refused |= e.rfind(L"commandFinished 1 ", 0) == 0 && e != L"commandFinished 1 0";
    EXPECT_TRUE(refused);
  }
  // Both proxies use command number 1, so events of the refused login must be gone before the next
  // wait.
  rec.clear();
  NqFTObjectProxy proxy(4);
  static_cast<NqSFTP *>(proxy.object())->setServerPort(peer_->port);
  proxy.SetCallback(&rec);
  proxy.Connect(1, L"127.0.0.1", kUser, kPass, L"");
  // Commands are queued and finish later, so each step waits for the event with its own number
  // before looking at files or sending a command that builds on it.
  ASSERT_TRUE(rec.waitFor(L"commandFinished 1 0"));
  proxy.SendCommand(2, L"cd " + widen(peer_->remote));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 2 0"));
  proxy.GetCurrentDirectory(3);
  ASSERT_TRUE(rec.waitFor(L"currentDirectoryFound 3 " + widen(peer_->remote) + L" 0"));

  const std::string data = randomBytes(30000, 5);
  writeFile(work + "/w.bin", data);
  // The bare remote name resolves against the folder set by command 2.
  proxy.FilePut(4, L"w.bin", widen(work + "/w.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(peer_->remote + "/w.bin"), data);
  fs::create_directories(work + "/in");
  proxy.FileGet(5, widen(work + "/in"), L"w.bin", 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 5 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(work + "/in/w.bin"), data);
  proxy.SetLocalNameCollision(false);
  proxy.FileGet(6, widen(work + "/in"), L"w.bin", 0);
  // The file fetched by command 5 is still there and replacing is now off, so the command ends
  // with 48, the same code the SCP client reports for a kept file.
  ASSERT_TRUE(rec.waitFor(L"commandFinished 6 48"));

  fs::create_directories(work + "/t/deep");
  writeFile(work + "/t/a", "a");
  writeFile(work + "/t/deep/b", "b");
  proxy.DirPut(7, widen(peer_->remote), widen(work + "/t"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 7 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(peer_->remote + "/t/deep/b"), "b");
  fs::create_directories(work + "/down");
  proxy.DirGet(8, widen(work + "/down"), widen(peer_->remote + "/t"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 8 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(work + "/down/t/a"), "a");
  EXPECT_EQ(readFile(work + "/down/t/deep/b"), "b");
  proxy.DirDelete(9, widen(peer_->remote + "/t"));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 9 0")) << narrow(rec.allOutput());
  EXPECT_FALSE(fs::exists(peer_->remote + "/t"));

  proxy.Disconnect(10);
  ASSERT_TRUE(rec.waitFor(L"disconnected 10 0"));
  // Checked without waiting, so the command's end must have been reported before the disconnect
  // that was awaited above.
  EXPECT_TRUE(rec.has(L"commandFinished 10 0"));
}

// The SCP transfer object: connect through the current-folder command, a file both ways, a
// rename and a delete of names the remote shell must not act on, the exit report.
TEST_F(SftpPeer, ScpTransferObjectServesQueuedCommands) {
  Recorder rec;
  NqFTObjectProxy proxy(3);
  ASSERT_NE(proxy.object(), nullptr);
  static_cast<NqSCP *>(proxy.object())->setServerPort(peer_->port);
  proxy.SetCallback(&rec);
  proxy.Connect(1, L"127.0.0.1", kUser, kPass, L"");
  ASSERT_TRUE(rec.waitFor(L"commandFinished 1 0"));
  proxy.GetCurrentDirectory(2);
  // The transfer object reports the folder without the closing slash that the SCP client itself
  // keeps.
  ASSERT_TRUE(rec.waitFor(L"currentDirectoryFound 2 /home/peeruser 0"));

  const std::string data = randomBytes(20000, 6);
  writeFile(work + "/s.bin", data);
  // A shell that expanded this name would run touch and leave a file called pwned in its current
  // folder. The end of the test looks for it in the login folder and in the remote folder.
  const std::wstring remoteName = remote("a $(touch pwned) b");
  // remote("") ends in a slash and so names the folder; the file keeps its local name s.bin there.
  proxy.FilePut(3, remote(""), widen(work + "/s.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(peer_->remote + "/s.bin"), data);
  // The new name comes first and the old one second.
  proxy.FileRename(4, remoteName, remote("s.bin"));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(narrow(remoteName)), data);
  fs::create_directories(work + "/got");
  proxy.FileGet(5, widen(work + "/got"), remoteName, 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 5 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(work + "/got/a $(touch pwned) b"), data);
  proxy.FileDelete(6, remoteName);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 6 0"));
  EXPECT_FALSE(fs::exists(narrow(remoteName)));
  EXPECT_FALSE(fs::exists("/home/peeruser/pwned"));
  EXPECT_FALSE(fs::exists(peer_->remote + "/pwned"));

  proxy.Disconnect(7);
  ASSERT_TRUE(rec.waitFor(L"disconnected 7 0"));
}
