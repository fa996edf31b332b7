// The FTP object and client against a real vsftpd on 127.0.0.1 (passive and active data
// connections), and against a scripted hostile server for what vsftpd never sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ftpclient.h"
#include "nqftp.h"
#include "recorder.h"
#include "support/files.h"
#include "support/vsftpd.h"

namespace fs = std::filesystem;

namespace {

using zeltest::readFile;

// Fixture for the tests against the real server. One vsftpd serves a whole suite, so files and log
// lines from earlier tests remain on it, while each test gets its own local folder, recorder and
// FTP object. A test calls connect() first and then queues commands, whose answers it waits for in
// rec.
class FtpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new VsftpdPeer({47200, 400, 47600, 47999});
    if (!peer->start()) GTEST_SKIP() << "vsftpd could not be started";
  }
  // The pointer is cleared because it is shared with the derived FtpTransfer suite, and SetUp
  // tests it before use.
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    if (!peer || !peer->pid) GTEST_SKIP() << "no vsftpd";
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvex-ftplocal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    local = tmpl;
    traces.clear();
    // The sink captures this fixture, so it must be removed in TearDown before the fixture is
    // destroyed.
    setEngineTraceSink([this](unsigned, const std::wstring &t) {
      std::lock_guard<std::mutex> l(traceLock);
      traces += t + L"\n";
    });
  }
  void TearDown() override {
    // ftp was taken from the proxy and is not owned here, so it is used before the proxy is reset.
    // The trace sink goes after that, and the local folder last, once the transfers that use it
    // have ended.
    if (ftp) ftp->Disconnect(999);
    proxy.reset();
    setEngineTraceSink(nullptr);
    std::error_code ec;
    if (!local.empty()) fs::remove_all(local, ec);
  }
  // An FTP object connected to the peer (active data connections unless passive).
  void connect(bool passive, const std::wstring &user = L"anonymous", const std::wstring &password = L"Secret-Pw-1") {
    proxy = std::make_unique<NqFTObjectProxy>(1);
    // The cast is not checked at run time; it holds only while a proxy made with 1 carries an
    // NqFTP.
    ftp = static_cast<NqFTP *>(proxy->object());
    ftp->setServerPort(peer->port);
    ftp->setActivePortRange(47000, 47199);
    ftp->setReplyWait(60000);
    proxy->SetCallback(&rec);
    proxy->Connect(1, L"127.0.0.1", user, password, L"");
    // Waits for two events, connected and commandFinished for id 1, whatever their codes. A
    // refused login produces both as well, so the same helper serves that test.
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec.snapshot().size() >= 2; }, 60000));
    if (passive) {
      // Property 2 queues the switch to passive mode under id 2. Ids 1 and 2 are therefore taken
      // after connect(true), and the tests number their own commands from 3.
      proxy->SetPropInt(2, 2, 0);
      ASSERT_TRUE(rec.waitFor(L"commandFinished 2 0"));
    }
  }
  std::wstring pub(const std::string &rel) { return widen("/pub/" + rel); }
  std::string onServer(const std::string &rel) { return peer->root + "/pub/" + rel; }
  std::wstring here(const std::string &rel) { return widen(local + "/" + rel); }
  // Folders made here belong to the server's user, as if it had made them.
  void serverDir(const std::string &rel) {
    fs::create_directories(onServer(rel));
    // Walks up from the deepest folder: "tree/deep", then "tree", then the empty path that ends
    // the loop. rel must be relative, since the parent of "/" is "/" again and the loop would not
    // end. A group of -1 leaves the group unchanged.
    for (fs::path p = rel; !p.empty(); p = p.parent_path())
      chown(onServer(p.string()).c_str(), VsftpdPeer::ftpUid(), static_cast<gid_t>(-1));
  }
  void serverFile(const std::string &rel, const std::string &text) {
    // An ofstream does not create folders, so the parent has to exist first.
    if (fs::path(rel).has_parent_path()) serverDir(fs::path(rel).parent_path().string());
    // The temporary stream closes at the end of this statement, so the full text is on disk before
    // the owner changes or a command reads it. An existing file is replaced.
    std::ofstream(onServer(rel), std::ios::binary) << text;
    chown(onServer(rel).c_str(), VsftpdPeer::ftpUid(), static_cast<gid_t>(-1));
  }

  static VsftpdPeer *peer;
  std::string local;
  // Declared before proxy, so it is destroyed after the proxy that holds its address as callback.
  Recorder rec;
  std::unique_ptr<NqFTObjectProxy> proxy;
  NqFTP *ftp = nullptr;
  std::mutex traceLock;
  std::wstring traces;
};
VsftpdPeer *FtpPeer::peer = nullptr;

TEST_F(FtpPeer, ConnectsListsAndReportsTheDirectory) {
  connect(true);
  EXPECT_TRUE(rec.has(L"connected 0 1 0"));
  EXPECT_TRUE(rec.has(L"commandFinished 1 0"));
  std::wstring out = rec.allOutput();
  // The password line is shown masked, and the clear password may appear neither in the output
  // nor, as checked at the end, in the traces.
  EXPECT_NE(out.find(L"PASS *****"), std::wstring::npos);
  EXPECT_EQ(out.find(L"Secret-Pw-1"), std::wstring::npos);

  serverFile("list/one.txt", "12345");
  serverFile("list/two words.bin", std::string(3000, 'x'));
  serverDir("list/inner");
  proxy->DirExpand(3, pub("list"));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0"));
  EXPECT_TRUE(rec.has(L"directoryFinished 3 /pub/list 0"));
  std::map<std::wstring, std::pair<bool, int64_t>> seen;
  // Entries are keyed by full server path. The comparison then runs from disk to listing, so
  // further reported entries would not fail the test.
  for (const auto &f : rec.foundEntries()) seen[f.name] = {f.info.directory, f.info.size};
  // The listing agrees with the folder on the server's disk.
  for (const auto &e : fs::directory_iterator(onServer("list"))) {
    std::wstring name = L"/pub/list/" + widen(e.path().filename().string());
    ASSERT_TRUE(seen.count(name)) << narrow(name);
    EXPECT_EQ(seen[name].first, e.is_directory());
    // Sizes are compared for files only, as file_size gives no meaningful size for a folder.
    if (!e.is_directory()) {
      EXPECT_EQ(seen[name].second, static_cast<int64_t>(e.file_size()));
    }
  }
  proxy->GetCurrentDirectory(4);
  EXPECT_TRUE(rec.waitFor(L"currentDirectoryFound 4 / 0"));
  EXPECT_EQ(traces.find(L"Secret-Pw-1"), std::wstring::npos);
}

TEST_F(FtpPeer, RefusedLoginEndsTheWorker) {
  connect(false, L"nobody-here", L"pw");
  // No Disconnect was queued, so the event carries -1 in place of a command id.
  ASSERT_TRUE(rec.waitFor(L"disconnected -1 0"));
  auto ev = rec.snapshot();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].rfind(L"connected 0 1 5", 0), 0u);  // the server's 5xx refusal
  EXPECT_EQ(ev[1].rfind(L"commandFinished 1 5", 0), 0u);
  EXPECT_NE(rec.allOutput().find(L"Disconnected.\r\n"), std::wstring::npos);
}

// The parameter goes to connect(): true for passive data connections, false for active ones.
class FtpTransfer : public FtpPeer, public ::testing::WithParamInterface<bool> {};

TEST_P(FtpTransfer, UploadAndDownloadKeepEveryByte) {
  connect(GetParam());
  std::string data(200000, '\0');
  // The fixed seed gives the same bytes on each run. Random data of this length holds zero, CR and
  // LF bytes, so a transfer that converted line ends or stopped at a zero would be noticed.
  std::mt19937 gen(7);
  for (char &c : data) c = static_cast<char>(gen());
  std::ofstream(local + "/up.bin", std::ios::binary) << data;
  // The destination comes first in both calls: FilePut takes remote then local, FileGet local then
  // remote.
  proxy->FilePut(3, pub("up.bin"), here("up.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0"));
  EXPECT_TRUE(rec.has(L"fileFinished 3 /pub/up.bin 0 200000"));
  EXPECT_EQ(readFile(onServer("up.bin")), data);

  proxy->FileGet(4, here("down.bin"), pub("up.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0"));
  EXPECT_EQ(readFile(local + "/down.bin"), data);
  EXPECT_TRUE(rec.has(L"fileStarted 4 /pub/up.bin -> " + here("down.bin") + L" 200000 0"));
  // The port after the address changes from run to run, so the PORT search stops at the comma
  // before it.
  EXPECT_NE(rec.allOutput().find(GetParam() ? L"PASV\r\n" : L"PORT 127,0,0,1,"), std::wstring::npos);

  // Into an existing folder the file keeps its remote name.
  fs::create_directory(local + "/into");
  proxy->FileGet(5, here("into"), pub("up.bin"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 5 0", 15000)) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(local + "/into/up.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(DataConnections, FtpTransfer, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Passive" : "Active"; });

TEST_F(FtpPeer, ExistingLocalFileIsKeptWithoutOverwrite) {
  connect(true);
  serverFile("c.txt", "server copy");
  std::ofstream(local + "/c.txt") << "mine";
  // Overwriting is on by default, so it has to be switched off before the command is queued.
  proxy->SetLocalNameCollision(false);
  proxy->FileGet(3, here("c.txt"), pub("c.txt"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 48"));
  EXPECT_EQ(readFile(local + "/c.txt"), "mine");
  EXPECT_NE(rec.allOutput().find(L"Local file exists.\r\n"), std::wstring::npos);
}

TEST_F(FtpPeer, UploadWithoutOverwriteStoresUnderAServerName) {
  connect(true);
  serverFile("u.txt", "first");
  std::ofstream(local + "/u.txt") << "second";
  proxy->SetRemoteNameCollision(false);
  proxy->FilePut(3, pub("u.txt"), here("u.txt"), 0);
  // Waits for any result of id 3, so that an unexpected code reaches the checks below, which print
  // the server dialogue.
  ASSERT_TRUE(zeltest::waitUntil([&] {
    for (const auto &e : rec.snapshot())
      if (e.rfind(L"commandFinished 3 ", 0) == 0) return true;
    return false;
  }, 60000));
  EXPECT_EQ(readFile(onServer("u.txt")), "first");
  int copies = 0;
  // The server chooses the new name, so the stored copy is found by its content.
  for (const auto &e : fs::directory_iterator(onServer("")))
    if (readFile(e.path().string()) == "second") ++copies;
  EXPECT_EQ(copies, 1) << narrow(rec.allOutput());
  // The data was stored, yet the command ends with 52 and not 0.
  EXPECT_TRUE(rec.has(L"commandFinished 3 52")) << narrow(rec.allOutput());
}

TEST_F(FtpPeer, SynchronisingDownloadSkipsAnUpToDateCopy) {
  connect(true);
  serverFile("s.txt", "same size");
  proxy->FileGet(3, here("s.txt"), pub("s.txt"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0"));
  // Drops the dialogue of the first download, whose RETR would otherwise be found by the search
  // below.
  rec.clear();
  // The last argument, 1, asks for a synchronising download. The local copy has the same 9 bytes,
  // so fileStarted is still reported but no RETR is sent. The later text has 13 bytes, and that
  // difference in size causes a new fetch.
  proxy->FileGet(4, here("s.txt"), pub("s.txt"), 1);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0"));
  EXPECT_TRUE(rec.has(L"fileStarted 4 /pub/s.txt -> " + here("s.txt") + L" 9 0"));
  EXPECT_EQ(rec.allOutput().find(L"RETR"), std::wstring::npos);
  // A changed size is fetched again.
  serverFile("s.txt", "a longer text");
  rec.clear();
  proxy->FileGet(5, here("s.txt"), pub("s.txt"), 1);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 5 0", 15000)) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(local + "/s.txt"), "a longer text");
}

TEST_F(FtpPeer, DirectoryTreesGoBothWaysAndRemoteTreesAreDeleted) {
  connect(true);
  serverFile("tree/a.txt", "a");
  // The colon and the question mark each become an underscore in the local name, while the
  // server's name stays as it is.
  serverFile("tree/odd:name?.txt", "odd");
  serverFile("tree/deep/b.txt", "b");
  // The target is the parent: the download creates "tree" below local, just as DirPut later
  // creates "tree" inside the existing /pub/back.
  proxy->DirGet(3, widen(local), pub("tree"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0"));
  EXPECT_EQ(readFile(local + "/tree/a.txt"), "a");
  EXPECT_EQ(readFile(local + "/tree/odd_name_.txt"), "odd");
  EXPECT_EQ(readFile(local + "/tree/deep/b.txt"), "b");

  serverDir("back");
  proxy->DirPut(4, pub("back"), here("tree"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 4 0")) << narrow(rec.allOutput());
  EXPECT_EQ(readFile(onServer("back/tree/deep/b.txt")), "b");

  proxy->DirDelete(5, pub("tree"));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 5 0", 15000)) << narrow(rec.allOutput());
  EXPECT_FALSE(fs::exists(onServer("tree")));

  // A directory download whose local target is a file.
  std::ofstream(local + "/back") << "file";
  serverFile("back/x.txt", "x");
  // The download needs a folder named "back" in local, but a plain file has that name, so the
  // command ends with 54.
  proxy->DirGet(6, widen(local), pub("back"), 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 6 54"));
}

TEST_F(FtpPeer, TypedCommandsAndTheirAnswers) {
  connect(true);
  proxy->SendCommand(3, L"mkdir /pub/typed");
  // Changes the folder that later relative names start from: "f.txt" is reported below as
  // /pub/typed/f.txt.
  proxy->SendCommand(4, L"cd /pub/typed");
  proxy->SendCommand(5, L"pwd");
  proxy->SendCommand(6, L"rename onlyone");
  proxy->SendCommand(7, L"frobnicate");
  proxy->SendCommand(8, L"keepAlive");
  // Commands run in queue order, so the marker comes back after the six before it and one wait
  // covers them all.
  proxy->TransactionMarker(9);
  ASSERT_TRUE(rec.waitFor(L"transactionMarker 9"));
  EXPECT_TRUE(rec.has(L"commandFinished 3 0"));
  EXPECT_TRUE(fs::is_directory(onServer("typed")));
  EXPECT_TRUE(rec.has(L"directoryFinished 4 /pub/typed 0"));
  EXPECT_TRUE(rec.has(L"currentDirectoryFound 5 /pub/typed 0"));
  // Code 34 answers a known command with missing arguments, typed or coded, and 35 an unknown
  // word.
  EXPECT_TRUE(rec.has(L"commandFinished 6 34"));
  EXPECT_TRUE(rec.has(L"commandFinished 7 35"));
  // keepAlive needs its number of seconds when typed.
  EXPECT_TRUE(rec.has(L"commandFinished 8 34"));

  serverFile("typed/f.txt", "f");
  proxy->FileProperties(10, L"f.txt");
  // The same name is asked for as a folder; it is a file, so the answer is 56. Waiting for id 11
  // also covers id 10, which was queued first.
  proxy->DirProperties(11, L"f.txt");
  ASSERT_TRUE(rec.waitFor(L"commandFinished 11 56"));
  EXPECT_TRUE(rec.has(L"commandFinished 10 0"));
  EXPECT_TRUE(rec.has(L"fileFound 10 /pub/typed/f.txt 0"));
  // The step up is sent as CDUP, and the event names the resulting folder, /pub, not the typed
  // "..".
  proxy->SendCommand(13, L"cd ..");
  proxy->DirCreate(14, L"");  // a coded command without its path still gets an answer
  proxy->SendCommand(15, L"keepAlive 60");
  proxy->TransactionMarker(16);
  ASSERT_TRUE(rec.waitFor(L"transactionMarker 16"));
  EXPECT_TRUE(rec.has(L"directoryFinished 13 /pub 0"));
  EXPECT_NE(rec.allOutput().find(L"CDUP\r\n"), std::wstring::npos);
  EXPECT_TRUE(rec.has(L"commandFinished 14 34"));
  // A valid keepAlive gets no commandFinished. The marker queued behind it has arrived, so the
  // command has already been handled when this is checked.
  for (const auto &e : rec.snapshot()) EXPECT_EQ(e.rfind(L"commandFinished 15", 0), std::wstring::npos);
  // A requested disconnect is reported under its own id, where a refused login gives -1.
  proxy->Disconnect(12);
  ASSERT_TRUE(rec.waitFor(L"disconnected 12 0"));
  EXPECT_TRUE(rec.has(L"commandFinished 12 0"));
}

TEST_F(FtpPeer, KeepAliveAsksTheServerWhileIdle) {
  connect(true);
  auto pwds = [&] {
    std::string log = peer->log();
    int n = 0;
    // Stepping one past each match keeps find from returning the same one again.
    for (size_t at = 0; (at = log.find("\"PWD\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The log belongs to the whole suite and holds earlier PWD commands, so only the increase
  // counts.
  int before = pwds();
  proxy->SendCommand(3, L"keepAlive 1");
  // Two more are required with an interval of 1, so that a single PWD does not pass for a repeated
  // one.
  EXPECT_TRUE(zeltest::waitUntil([&] { return pwds() >= before + 2; }, 60000));
  for (const auto &e : rec.snapshot()) EXPECT_EQ(e.rfind(L"commandFinished 3", 0), std::wstring::npos);
}

TEST_F(FtpPeer, SynchronousListingFillsTheCallersList) {
  connect(true);
  serverFile("alt/1.txt", "1");
  serverFile("alt/2.txt", "22");
  auto event = plat::ipc::Event::create(false, false);
  std::vector<NqFileInfo> entries;
  // Starting at -1 shows that both values were really written, since 0 is the expected result.
  int count = -1, result = -1;
  proxy->DirExpandAlternate(&event, pub("alt"), &entries, &count, &result);
  // The list, count and result are filled through the pointers passed above and may be read only
  // once the event is signalled.
  ASSERT_TRUE(event.wait(60000));
  EXPECT_EQ(result, 0);
  int files = 0;
  // The listing may include folder entries, so only files are counted against the two created
  // here.
  for (const auto &e : entries)
    if (!e.directory) ++files;
  EXPECT_EQ(files, 2);
  EXPECT_EQ(count, static_cast<int>(entries.size()));
  // Entries went to the caller's list alone and not to the callback as well.
  for (const auto &f : rec.foundEntries()) EXPECT_EQ(f.name.find(L"/pub/alt/"), std::wstring::npos);
}

// A server whose listing names entries outside the listed folder.
class HostileServer {
 public:
  // Port 0 lets the system pick a free port, which is then read back for the test. The thread
  // starts last because serve() uses lfd_ at once.
  explicit HostileServer(std::vector<std::string> listing) : listing_(std::move(listing)) {
    int err = 0;
    lfd_ = plat::net::listenIPv4(INADDR_LOOPBACK, 0, SOMAXCONN, &err);
    port = plat::net::localPort(lfd_);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still waiting in accept. One that already serves a client sees
  // stop_ only after its current line, which ends when the client sends or its connection closes.
  // The descriptor is closed after the join so that the thread cannot use a reused number.
  ~HostileServer() {
    stop_ = true;
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  int port = 0;
  // Atomic because the server thread counts while the test thread reads.
  std::atomic<int> retrieved{0};

 private:
  // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE could end
  // the test program.
  void send(int fd, const std::string &s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads one command up to LF and drops the CR. A closed or failed connection is returned as
  // "QUIT", so serve() leaves its loop the same way in both cases.
  std::string line(int fd) {
    std::string l;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return l;
      if (c != '\r') l += c;
    }
    return "QUIT";
  }
  // Serves a single client and then ends. One data listener, opened before the greeting, is used
  // again for each transfer.
  void serve() {
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) return;
    int err = 0;
    int dl = plat::net::listenIPv4(INADDR_LOOPBACK, 0, SOMAXCONN, &err);
    // The PASV reply carries the port as two numbers, high part first: 47105 would be sent as
    // 184,1, since 184 * 256 + 1 = 47105. The address in that reply is deliberately not the
    // loopback one listened on.
    int dport = plat::net::localPort(dl);
    send(fd, "220 hostile\r\n");
    while (!stop_) {
      std::string cmd = line(fd);
      std::string verb = cmd.substr(0, cmd.find(' '));
      if (verb == "USER") send(fd, "331 pw\r\n");
      else if (verb == "PASS") send(fd, "230 in\r\n");
      else if (verb == "PWD") send(fd, "257 \"/\" is cwd\r\n");
      else if (verb == "SYST") send(fd, "215 UNIX Type: L8\r\n");
      else if (verb == "PASV")
        send(fd, "227 Entering Passive Mode (10,9,8,7," + std::to_string(dport / 256) + "," +
                     std::to_string(dport % 256) + ")\r\n");
      else if (verb == "LIST" || verb == "RETR") {
        send(fd, "150 here\r\n");
        // Blocks until the client opens the data connection, so this server works with passive
        // transfers only.
        int d = ::accept(dl, nullptr, nullptr);
        if (verb == "LIST") {
          for (const auto &l : listing_) send(d, l + "\r\n");
        } else {
          // Any requested name counts and gets the same 4 bytes, matching the size given to SIZE.
          // The test can thus tell from the count whether an unwanted name was asked for.
          ++retrieved;
          send(d, "evil");
        }
        ::close(d);
        send(fd, "226 done\r\n");
      } else if (verb == "SIZE") send(fd, "213 4\r\n");
      else if (verb == "QUIT") break;
      else send(fd, "250 ok\r\n");
    }
    ::close(dl);
    ::close(fd);
  }
  std::vector<std::string> listing_;
  int lfd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

TEST(FtpHostileServer, ListedNamesNeverLeaveTheTargetFolder) {
  // Three of the four entries climb out of the folder: two files through ".." parts and one folder
  // named "..". Only fine.txt may be fetched.
  HostileServer server({"total 3", "-rw-r--r-- 1 u g 4 Jan 1 2020 ../../escape.txt",
                        "drwxr-xr-x 1 u g 0 Jan 1 2020 ..", "-rw-r--r-- 1 u g 4 Jan 1 2020 sub/../../up.txt",
                        "-rw-r--r-- 1 u g 4 Jan 1 2020 fine.txt"});
  char tmpl[] = "/tmp/orvex-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  fs::create_directories(base + "/target");
  Recorder rec;
  NqFTObjectProxy proxy(1);
  auto *ftp = static_cast<NqFTP *>(proxy.object());
  ftp->setServerPort(server.port);
  ftp->setReplyWait(60000);
  proxy.SetCallback(&rec);
  proxy.Connect(1, L"127.0.0.1", L"u", L"p", L"");
  proxy.SetPropInt(2, 2, 0);  // passive: the reply's foreign address is not followed
  proxy.DirGet(3, widen(base + "/target"), L"/dl", 0);
  ASSERT_TRUE(rec.waitFor(L"commandFinished 3 0"));
  EXPECT_EQ(readFile(base + "/target/dl/fine.txt"), "evil");
  // One RETR in total: the rejected names were not even requested from the server.
  EXPECT_EQ(server.retrieved, 1);
  // Taken from target/dl, "../../escape.txt" would end up directly in base.
  EXPECT_FALSE(fs::exists(base + "/escape.txt"));
  EXPECT_FALSE(fs::exists(base + "/up.txt"));
  EXPECT_FALSE(fs::exists(base + "/target/escape.txt"));
  EXPECT_NE(rec.allOutput().find(L"Skipped an entry whose name leaves the target directory"), std::wstring::npos);
  proxy.Destroy();
  fs::remove_all(base);
}

TEST(FtpReplies, PassiveAddressesDirectoriesAndSystemTypes) {
  std::string a;
  int p = 0;
  EXPECT_TRUE(parsePasvReply("227 Entering Passive Mode (10,0,0,5,4,1)", a, p));
  EXPECT_EQ(a, "10.0.0.5");
  // The last two numbers form the port: 4 * 256 + 1 = 1025.
  EXPECT_EQ(p, 1025);
  // Refused in turn: port 0, a number above 255, no numbers, too few numbers, a reply too short to
  // hold any, and a number too large for an int.
  for (const char *bad : {"227 Entering Passive Mode (10,0,0,5,0,0)", "227 (300,0,0,1,4,1)", "227 none",
                          "227 (1,2,3,4,5)", "22", "227 (1,2,3,4,5,99999999999999)"})
    EXPECT_FALSE(parsePasvReply(bad, a, p)) << bad;

  // Inside the quotes a doubled quote stands for one. A name in single quotes loses them and its
  // final dot, so 'USER.' becomes USER.
  struct PwdCase {
    const char *reply, *dir;
  } pwd[] = {{"257 \"/home/user/my.dir\" is current", "/home/user/my.dir"},
             {"257 \"/say \"\"hi\"\"\" ok", "/say \"hi\""},
             {"257 \"'USER.'\" is working prefix", "USER"}};
  for (const auto &c : pwd) {
    std::string d;
    EXPECT_TRUE(parsePwdReply(c.reply, d)) << c.reply;
    EXPECT_EQ(d, c.dir);
  }
  std::string d;
  EXPECT_FALSE(parsePwdReply("257 no quotes", d));
  EXPECT_FALSE(parsePwdReply("257 \"unterminated", d));

  EXPECT_EQ(systemTypeOf("215 UNIX Type: L8"), kSysUnix);
  EXPECT_EQ(systemTypeOf("215 MVS is the operating system of this server. Z/OS"), kSysZos);
  EXPECT_EQ(systemTypeOf("215 Windows_NT"), kSysWindows);
  EXPECT_EQ(systemTypeOf("215 something else"), kSysUnknown);
}

// A line at a time from a socket, leaving what follows the line unread.
TEST(NqSocketLines, LineEndsAndLimits) {
  // size is the limit handed to ReceiveLine, count its expected answer, and rest what must still
  // be readable. The count leaves out the line end, so "ABC\r\n" gives 3. CR and LF in either
  // order are taken as one end, while a lone CR ends the line and leaves the X behind it unread.
  // With size 4 the line is cut to "ABC".
  struct Case {
    std::string bytes;
    size_t size;
    std::string line;
    int count;
    std::string rest;
  } cases[] = {{"ABC\r\n", 1024, "ABC\r\n", 3, ""},
               {"ABC\rX", 1024, "ABC\r", 3, "X"},
               {"ABCDEF\r\n", 4, "ABC", 2, "DEF\r\n"},
               {"\r\n220", 1024, "\r\n", 0, "220"},
               {"\n\rnext", 1024, "\n\r", 0, "next"}};
  for (const auto &c : cases) {
    int err = 0;
    int lfd = plat::net::listenIPv4(INADDR_LOOPBACK, 0, SOMAXCONN, &err);
    NqSocket s;
    EXPECT_EQ(s.Connect(plat::net::localPort(lfd), "127.0.0.1"), 0);
    EXPECT_EQ(s.Connect(1, "127.0.0.1"), 1);  // already connected
    int peer = plat::net::accept(lfd, nullptr, &err);
    EXPECT_TRUE(s.IsConnected());
    ::send(peer, c.bytes.data(), c.bytes.size(), 0);
    ::shutdown(peer, SHUT_WR);
    std::string line;
    EXPECT_EQ(s.ReceiveLine(line, c.size, 5), c.count) << c.bytes;
    EXPECT_EQ(line, c.line);
    std::string rest;
    char buf[64];
    long n;
    while ((n = s.Receive(buf, sizeof buf, 5)) > 0) rest.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(rest, c.rest);
    // The peer shut down its sending side, so reading to the end already marks the socket as not
    // connected, before any Close.
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Close(), 0);
    ::close(peer);
    ::close(lfd);
  }
}

// The codes the FTP object queues for its own operations.
struct FtpProbe : NqFTP {
  FtpProbe() : NqFTP(false) {}
  // Empties the inherited queue in order. The probe never connects, so the commands are still
  // there to be read.
  std::vector<NqCommandQueue::Command> drain() {
    std::vector<NqCommandQueue::Command> out;
    NqCommandQueue::Command c;
    while (queue_.getCommand(c)) out.push_back(c);
    return out;
  }
};

TEST(FtpObjectQueue, OperationsQueueTheirCodes) {
  FtpProbe probe;
  probe.SetPropInt(1, 0, 5);
  probe.SetPropInt(2, 1, 5);
  probe.SetPropInt(3, 2, 5);
  probe.SetPropInt(4, 3, 5);  // no such property
  probe.FileGet(5, L"local", L"remote", 0);
  probe.FilePut(6, L"remote", L"local", 2);
  probe.DirRename(7, L"new", L"old");
  probe.ListIBMFiles(8);
  auto q = probe.drain();
  // Eight calls give seven commands, because the unknown property queues nothing. The assert also
  // protects the indexing below.
  ASSERT_EQ(q.size(), 7u);
  EXPECT_EQ(q[0].code, kCmdAscii);
  EXPECT_EQ(q[1].code, kCmdBinary);
  EXPECT_EQ(q[2].code, kCmdPasv);
  EXPECT_EQ(q[3].code, kCmdGet);
  // The queue holds source then destination, the reverse of the call's argument order.
  EXPECT_EQ(q[3].first, L"remote");
  EXPECT_EQ(q[3].second, L"local");
  // The last argument, 2, made this a synchronising upload, where the download with 0 stayed a
  // plain get.
  EXPECT_EQ(q[4].code, kCmdSyncPut);
  EXPECT_EQ(q[4].first, L"local");
  EXPECT_EQ(q[5].code, kCmdRenameDir);
  EXPECT_EQ(q[5].first, L"old");
  EXPECT_EQ(q[6].code, kCmdIbmFiles);
  EXPECT_TRUE(probe.GetLocalNameCollision());
  EXPECT_TRUE(probe.GetRemoteNameCollision());
  EXPECT_EQ(probe.GetObjectId(), 0);
}

TEST(FtpObject, UnreachableServerAndOverSshReportTheirFailure) {
  // Over SSH the SSH server is the one that cannot be reached: the link's own code (971, the
  // failed connect) is the result.
  for (bool overSsh : {false, true}) {
    // Declared before ftp so that it outlives the object that calls back into it.
    Recorder rec;
    NqFTP ftp(overSsh);
    // Both ports have no listener, so the connection fails whichever of the two is tried first.
    ftp.setServerPort(loopback::unusedPort());
    ftp.setSshPort(loopback::unusedPort());
    ftp.SetCallback(&rec);
    ftp.Connect(1, L"127.0.0.1", L"u", L"p", L"");
    ASSERT_TRUE(rec.waitFor(L"disconnected -1 0"));
    const std::wstring code = overSsh ? L"971" : L"37";
    EXPECT_TRUE(rec.has(L"connected 0 1 " + code)) << overSsh;
    EXPECT_TRUE(rec.has(L"commandFinished 1 " + code)) << overSsh;
    EXPECT_NE(rec.allOutput().find(L"Connection Failed.\r\n"), std::wstring::npos);
  }
}

}  // namespace
