// The event road over the real engine: a local package and an FTP package against a vsftpd on
// 127.0.0.1, operations registered with their sinks, and the event processor's thread applying
// the engine's events to two test panes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "capture.h"
#include "ftp_peer.h"
#include "fakepane.h"
#include "nqeventproc.h"
#include "nqftp.h"
#include "nqtypes.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> gPosted{0};
bool posted(UINT msg, WPARAM, LPARAM, void *) {
  if (msg == WM_TOGGLE_CONNECTION_ENABLE) ++gPosted;
  return true;
}

class EventRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new SessionsFtpPeer;
    if (!peer->start()) {
      delete peer;
      peer = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    if (!peer) GTEST_SKIP() << "vsftpd could not be started";
    TraceCapture::get().install();
    routeEngineTrace();
    gPosted = 0;
    char tmpl[] = "/tmp/orvex-road-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    here = tmpl;
    local = std::make_shared<NqFileXferObjPackage>(0, NqSessionEntry(), 1);
    remote = std::make_shared<NqFileXferObjPackage>(1, NqSessionEntry(L"vsftpd", L""), 2);
    local->SetPartner(remote.get());
    remote->SetPartner(local.get());
    auto *ftp = static_cast<NqFTP *>(remote->GetFTObject()->object());
    ftp->setServerPort(peer->port);
    ftp->setActivePortRange(49800, 49999);
    ftp->setReplyWait(60000);
    list.Add(local);
    list.Add(remote);
    proc.SetPackageList(&list);
    proc.SetLocalPane(&localPane);
    proc.SetRemotePane(&remotePane);
    proc.SetMainWindow(&posted, nullptr);
    proc.StartThread();
    ASSERT_TRUE(proc.IsThreadActive());
  }
  void TearDown() override {
    if (!peer) return;
    proc.SetStopFlag(true);
    proc.Shutdown();
    EXPECT_FALSE(proc.IsThreadActive());
    list.Clear();
    local.reset();
    remote.reset();  // disconnects and waits for the engine's answer
    setEngineTraceSink(nullptr);
    std::error_code ec;
    fs::remove_all(here, ec);
  }
  void serverFile(const std::string &rel, const std::string &text) {
    std::string path = peer->root + "/pub/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    for (fs::path p = fs::path("pub") / rel; p != "pub"; p = p.parent_path())
      chown((peer->root + "/" + p.string()).c_str(), SessionsFtpPeer::ftpUid(), static_cast<gid_t>(-1));
  }
  int pendingOf(NqFileXferObjPackage &p) { return p.GetCallback()->GetOperationCount(); }

  static SessionsFtpPeer *peer;
  std::string here;
  NqPackageList list;
  std::shared_ptr<NqFileXferObjPackage> local, remote;
  FakePane localPane, remotePane;
  NqOrvex_EventProcessor proc;
};
SessionsFtpPeer *EventRoad::peer = nullptr;

TEST_F(EventRoad, ConnectListsDownloadsAndDisconnects) {
  serverFile("docs/readme.txt", "hello from the server\n");
  serverFile("docs/sub/deep.bin", std::string(3000, 'z'));

  // The local package connects at once, as at start-up; its result changes nothing in the panes.
  local->GetCallback()->AddOperation(NqQueuedOperation(1, kOpConnect, true));
  local->GetFTObject()->Connect(1, L"", L"", L"", L"");
  ASSERT_TRUE(waitFor([&] { return local->IsConnected() && pendingOf(*local) == 0; }, 60000));
  EXPECT_EQ(gPosted, 0);

  // The remote connect: the processor asks for the current directory and lists it.
  NqQueuedOperation connect(2, kOpConnect, false);
  remote->GetCallback()->AddOperation(connect);
  remote->GetFTObject()->Connect(2, L"127.0.0.1", L"anonymous", L"Road-Pw-7", L"");
  ASSERT_TRUE(waitFor([&] { return remotePane.root() != nullptr && !remotePane.labels(remotePane.root()).empty(); },
                      60000))
      << TraceCapture::get().debuggerOut();
  EXPECT_EQ(gPosted, 1);
  EXPECT_TRUE(remote->IsConnected());
  EXPECT_EQ(remotePane.root()->label, L"/");
  EXPECT_EQ(remotePane.labels(remotePane.root()), std::vector<std::wstring>{L"pub"});
  ASSERT_TRUE(waitFor([&] { return pendingOf(*remote) == 0; }, 60000));

  // Expanding a directory the user opened fills its node.
  NqPaneNode *pub = remotePane.FindItem(L"/pub");
  ASSERT_NE(pub, nullptr);
  NqUniqueId ids;
  std::list<int> used{1, 2};
  int expandId = ids.GetNextId(used);
  NqQueuedOperation expand(expandId, kOpDirExpand, false, static_cast<FakeNode *>(pub)->id);
  expand.SetSourceItem(L"/pub");
  remote->GetCallback()->AddOperation(expand);
  remote->GetFTObject()->DirExpand(expandId, L"/pub");
  ASSERT_TRUE(waitFor([&] { return remotePane.logged(L"expand pub"); }, 60000));
  EXPECT_EQ(remotePane.labels(pub), std::vector<std::wstring>{L"docs"});

  // A directory download into a local folder the local pane shows: the tree arrives whole and
  // the folder's node is refreshed.
  NqNewNode folder;
  folder.entry.name = widen(here);
  folder.label = L"here";
  localPane.AddChildNode(nullptr, folder, 0);
  int getId = ids.GetNextId(used);
  NqQueuedOperation get(getId, kOpDirGet, true);
  remote->GetCallback()->AddOperation(get);
  remote->GetFTObject()->DirGet(getId, widen(here), L"/pub/docs", 0);
  ASSERT_TRUE(waitFor([&] { return pendingOf(*remote) == 0; }, 60000)) << TraceCapture::get().debuggerOut();
  std::ifstream in(here + "/docs/sub/deep.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, std::string(3000, 'z'));
  EXPECT_TRUE(fs::exists(here + "/docs/readme.txt"));
  ASSERT_TRUE(waitFor([&] { return localPane.logged(L"refresh here"); }, 60000));

  // No password reaches the trace or the log.
  EXPECT_EQ(TraceCapture::get().debuggerOut().find(L"Road-Pw-7"), std::wstring::npos);

  // The disconnect clears the tree, re-enables the toggle and removes the remote package.
  std::weak_ptr<NqFileXferObjPackage> gone = remote;
  int byeId = ids.GetNextId(used);
  remote->GetCallback()->AddOperation(NqQueuedOperation(byeId, kOpDisconnect, false));
  remote->GetFTObject()->Disconnect(byeId);
  remote.reset();
  ASSERT_TRUE(waitFor([&] { return list.Snapshot().size() == 1; }, 60000));
  ASSERT_TRUE(waitFor([&] { return gone.expired(); }, 60000));
  EXPECT_EQ(remotePane.root(), nullptr);
  EXPECT_EQ(gPosted, 2);
}

TEST_F(EventRoad, RefusedLoginFinishesTheConnectAsFailed) {
  std::vector<std::wstring> before = TraceCapture::get().boxesShown();
  remote->GetCallback()->AddOperation(NqQueuedOperation(2, kOpConnect, false));
  remote->GetFTObject()->Connect(2, L"127.0.0.1", L"nosuchuser", L"x", L"");
  ASSERT_TRUE(waitFor([&] { return gPosted == 1; }, 60000)) << TraceCapture::get().debuggerOut();
  EXPECT_FALSE(remote->IsConnected());
  EXPECT_EQ(remotePane.root(), nullptr);
  EXPECT_GT(TraceCapture::get().boxesShown().size(), before.size());  // the user is told
  ASSERT_TRUE(waitFor([&] { return pendingOf(*remote) == 0; }, 60000));
}

}  // namespace
