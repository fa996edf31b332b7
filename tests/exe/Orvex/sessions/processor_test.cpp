#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "capture.h"
#include "support/config_home.h"
#include "fakepane.h"
#include "nqeventproc.h"
#include "nqscramble.h"
#include "nqsession.h"
#include "nqtypes.h"

namespace {

std::atomic<int> gToggles{0};
bool countToggle(UINT msg, WPARAM w, LPARAM, void *) {
  if (msg == WM_TOGGLE_CONNECTION_ENABLE && w == 1) ++gToggles;
  return true;
}

// The test's answer to the host-key question, and what the question showed.
std::atomic<int> gAnswer{2};
std::atomic<int> gAsked{0};
std::wstring gShownText, gShownFingerprint;
int answer(NqOrvex_RSA &d, HMODULE) {
  ++gAsked;
  gShownText = d.QuestionText();
  gShownFingerprint = d.GetFingerprint();
  return gAnswer;
}

// The processor with both panes and a local and a remote package; the test calls the remote
// package's event slots as the engine would and runs the passes itself.
class Processor : public ::testing::Test {
 protected:
  // The host-key store is the user's registry: each test process has its own, as the tests of
  // this fixture run at once (one's clean-up would take away the key another is storing).
  ScopedConfigHome home_{"orvex-proc-config-"};
  void SetUp() override {
    TraceCapture::get().install();
    gToggles = 0;
    gAsked = 0;
    local = std::make_shared<NqFileXferObjPackage>(0, NqSessionEntry(), 1);
    remote = std::make_shared<NqFileXferObjPackage>(1, NqSessionEntry(L"s", sessionPath()), 2);
    local->SetPartner(remote.get());
    remote->SetPartner(local.get());
    list.Add(local);
    list.Add(remote);
    proc.SetPackageList(&list);
    proc.SetLocalPane(&localPane);
    proc.SetRemotePane(&remotePane);
    proc.SetMainWindow(&countToggle, nullptr);
    cb = remote->GetCallback();
    // A remote package that is not connected has its tree cleared after every pass.
    remote->SetConnected(true);
  }
  void TearDown() override {
    for (auto &p : list.Snapshot()) p->SetConnected(false);  // nothing to disconnect
    list.Clear();
    std::filesystem::remove(std::filesystem::path(narrow(sessionPath())));
  }
  static std::wstring sessionPath() { return widen("/tmp/orvex-proc-" + std::to_string(getpid()) + ".orx"); }
  // The operations of a type pending on the remote package.
  std::vector<NqQueuedOperation> pending(int type) {
    std::list<NqQueuedOperation> all;
    cb->GetOperations(all);
    std::vector<NqQueuedOperation> out;
    for (auto &op : all)
      if (op.GetType() == type) out.push_back(op);
    return out;
  }
  void connectOk(int systemType) {
    cb->AddOperation(NqQueuedOperation(2, kOpConnect, false));
    cb->connected(systemType, 2, 0);
    proc.ProcessEvent();
  }
  NqFileInfo dirEntry() {
    NqFileInfo e;
    e.directory = true;
    return e;
  }

  NqPackageList list;
  std::shared_ptr<NqFileXferObjPackage> local, remote;
  NqOrvex_Callback *cb = nullptr;
  FakePane localPane, remotePane;
  NqOrvex_EventProcessor proc;
};

TEST_F(Processor, AConnectListsTheCurrentDirectoryIntoTheRemoteTree) {
  connectOk(1);
  EXPECT_EQ(gToggles, 1);
  auto pwd = pending(kOpGetCurrentDirectory);
  ASSERT_EQ(pwd.size(), 1u);
  EXPECT_EQ(cb->GetOperationCount(), 1);  // the Connect is gone

  cb->currentDirectoryFound(pwd[0].GetId(), L"/home/anna", 0);
  proc.ProcessEvent();
  ASSERT_NE(remotePane.root(), nullptr);
  EXPECT_EQ(remotePane.root()->label, L"/home/anna");
  EXPECT_TRUE(remotePane.root()->entry.directory);
  auto expand = pending(kOpDirExpand);
  ASSERT_EQ(expand.size(), 1u);
  EXPECT_EQ(expand[0].GetSourceItem(), L"/home/anna");

  // The listing fills the root; dots and names without a parent node add nothing.
  int id = expand[0].GetId();
  cb->directoryFound(id, L"/home/anna/src", dirEntry(), 0);
  cb->directoryFound(id, L"/home/anna/..", dirEntry(), 0);
  cb->fileFound(id, L"/home/anna/notes.tar.gz", NqFileInfo(), 0);
  cb->fileFound(id, L"/elsewhere/x", NqFileInfo(), 0);
  cb->directoryFinished(id, L"/home/anna", 0);
  cb->fileFound(id, L"/home/anna/late", NqFileInfo(), 0);  // after the end: dropped with it
  proc.ProcessEvent();
  EXPECT_EQ(remotePane.labels(remotePane.root()), (std::vector<std::wstring>{L"notes.tar.gz", L"src"}));
  EXPECT_EQ(cb->GetOperationCount(), 0);
}

TEST_F(Processor, IbmHostsGetTheirLibraryListingAndNoToggle) {
  connectOk(11);
  EXPECT_EQ(gToggles, 0);
  EXPECT_TRUE(pending(kOpGetCurrentDirectory).empty());
  auto ibm = pending(kOpListIBMFiles);
  ASSERT_EQ(ibm.size(), 1u);
  std::vector<NqFileInfo> entries(3, NqFileInfo(NqFileInfo::kIbm));
  entries[0].name = L"ZLIB/B";
  entries[0].owner = L"ZLIB";
  entries[1].name = L"ALIB/A";
  entries[1].owner = L"ALIB";
  entries[2].name = L"ZLIB/C";
  entries[2].owner = L"ZLIB";
  cb->ibmListFilesFinished(ibm[0].GetId(), entries, 0);
  proc.ProcessEvent();
  ASSERT_NE(remotePane.root(1), nullptr);
  EXPECT_EQ(remotePane.root(0)->label, L"ALIB");  // the library that sorts first comes first
  EXPECT_EQ(remotePane.root(1)->label, L"ZLIB");
  EXPECT_EQ(remotePane.labels(remotePane.root(1)), (std::vector<std::wstring>{L"B", L"C"}));
}

TEST_F(Processor, RemoteParentsByPathDriveLettersAndTheRoot) {
  NqNewNode root;
  root.entry.directory = true;
  root.entry.name = L"/";
  root.label = L"/";
  remotePane.AddChildNode(nullptr, root, 0);
  root.entry.name = L"C:/";
  root.label = L"C:/";
  remotePane.AddChildNode(nullptr, root, 0);
  cb->AddOperation(NqQueuedOperation(30, kOpDirExpand, false));
  cb->directoryFound(30, L"/etc", dirEntry(), 0);
  cb->directoryFound(30, L"C:/Users", dirEntry(), 0);
  cb->fileFound(30, L"/vmlinuz", NqFileInfo(), 0);
  proc.ProcessEvent();
  EXPECT_EQ(remotePane.labels(remotePane.root(0)), (std::vector<std::wstring>{L"etc", L"vmlinuz"}));
  EXPECT_EQ(remotePane.labels(remotePane.root(1)), (std::vector<std::wstring>{L"Users"}));
}

TEST_F(Processor, RenamesDeletesAndTheirFailures) {
  NqNewNode n;
  n.entry.name = L"/pub";
  n.label = L"/pub";
  NqPaneNode *pub = remotePane.AddChildNode(nullptr, n, 0);
  n.entry.name = L"/pub/old.txt";
  n.label = L"old.txt";
  auto *file = static_cast<FakeNode *>(remotePane.AddChildNode(pub, n, 0));
  NqQueuedOperation ok(50, kOpFileRename, false, file->id);
  ok.SetSourceItem(L"/pub/old.txt");
  cb->AddOperation(ok);
  cb->fileFinished(50, L"/pub/new.txt", 0, 0);
  proc.ProcessEvent();
  EXPECT_EQ(file->label, L"new.txt");
  EXPECT_EQ(file->entry.name, L"/pub/new.txt");
  EXPECT_TRUE(remotePane.logged(L"sort /pub"));

  file->label = L"typed-name";  // the label the user typed before the rename failed
  NqQueuedOperation bad(51, kOpFileRename, false, file->id);
  bad.SetSourceItem(L"/pub/new.txt");
  cb->AddOperation(bad);
  cb->fileFinished(51, L"/pub/typed-name", 14, 0);
  proc.ProcessEvent();
  EXPECT_EQ(file->label, L"new.txt");

  cb->AddOperation(NqQueuedOperation(52, kOpFileDelete, false, file->id));
  cb->fileFinished(52, L"/pub/new.txt", 0, 0);
  proc.ProcessEvent();
  EXPECT_TRUE(remotePane.logged(L"delete new.txt"));
  cb->AddOperation(NqQueuedOperation(53, kOpFileDelete, false, file->id));
  cb->fileFinished(53, L"/pub/new.txt", 15, 0);
  proc.ProcessEvent();
  EXPECT_TRUE(remotePane.logged(L"refresh-id " + std::to_wstring(file->id)));
}

TEST_F(Processor, DisconnectRemovesTheRemotePackageOnly) {
  remote->SetConnected(true);
  NqNewNode n;
  n.label = L"/";
  remotePane.AddChildNode(nullptr, n, 0);
  cb->AddOperation(NqQueuedOperation(60, kOpDisconnect, false));
  cb->disconnected(60, 0);
  EXPECT_FALSE(remote->IsConnected());
  std::weak_ptr<NqFileXferObjPackage> gone = remote;
  remote.reset();
  proc.ProcessEvent();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(list.Snapshot().size(), 1u);
  EXPECT_EQ(gToggles, 1);
  EXPECT_EQ(remotePane.root(), nullptr);
  // The local package's own disconnect removes nothing.
  local->GetCallback()->AddOperation(NqQueuedOperation(61, kOpDisconnect, true));
  local->GetCallback()->disconnected(61, 0);
  proc.ProcessEvent();
  EXPECT_EQ(list.Snapshot().size(), 1u);
  EXPECT_EQ(gToggles, 1);
}

class HostKey : public Processor {
 protected:
  void SetUp() override {
    Processor::SetUp();
    NqOrvex_RSA::SetAsker(&answer);
    NqSessionSettings s = NqSessionSettings::NewSession();
    s.hostName = L"127.0.0.9";
    s.userName = L"anna";
    s.password = L"pw";
    ASSERT_TRUE(saveSessionFile(sessionPath(), s));
    const char fp[] = "ssh-rsa 2048 aa:bb:cc";
    writeRegistryValue(kHostKeysKey, "last_fp", reinterpret_cast<const unsigned char *>(fp), sizeof fp,
                       plat::HKEY_CURRENT_USER, false);
    const unsigned char key[] = {1, 2, 3, 0, 4};
    writeRegistryValue(kHostKeysKey, "last_key", key, sizeof key, plat::HKEY_CURRENT_USER, true);
    clearHost();
  }
  void TearDown() override {
    NqOrvex_RSA::SetAsker(nullptr);
    clearHost(true);
    Processor::TearDown();
  }
  static void clearHost(bool all = false) {
    plat::HKEY k = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, kHostKeysKey, 0, plat::KEY_ALL_ACCESS, &k) == 0) {
      plat::RegDeleteValue(k, "127.0.0.9");
      if (all) {
        plat::RegDeleteValue(k, "last_fp");
        plat::RegDeleteValue(k, "last_key");
      }
      plat::RegCloseKey(k);
    }
  }
  static int hostValue(unsigned char *buf, DWORD *type) {
    plat::HKEY k = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, kHostKeysKey, 0, plat::KEY_READ, &k) != 0) return -2;
    DWORD size = 64;
    LONG r = plat::RegQueryValueEx(k, "127.0.0.9", type, buf, &size);
    plat::RegCloseKey(k);
    return r == 0 ? static_cast<int>(size) : 0;
  }
  void refusedKey(int result) {
    cb->AddOperation(NqQueuedOperation(2, kOpConnect, false));
    cb->connected(0, 2, result);
    proc.ProcessEvent();
  }
};

TEST_F(HostKey, NoStoresNothingAndDoesNotReconnect) {
  gAnswer = 2;
  refusedKey(627);
  EXPECT_EQ(gAsked, 1);
  EXPECT_EQ(gShownText, L"No matching host key was found.  This RSA fingerprint is:");
  EXPECT_EQ(gShownFingerprint, L"ssh-rsa 2048 aa:bb:cc");
  unsigned char buf[64];
  DWORD type = 0;
  EXPECT_EQ(hostValue(buf, &type), 0);
  EXPECT_TRUE(pending(kOpConnect).empty());
  EXPECT_EQ(gToggles, 0);  // the refused attempt's result went with the question
}

TEST_F(HostKey, YesStoresTheKeyUnderTheHostAndReconnects) {
  gAnswer = 1;
  refusedKey(628);
  EXPECT_EQ(gShownText, L"Host key has changed.  This RSA fingerprint is:");
  unsigned char buf[64] = {};
  DWORD type = 0;
  ASSERT_EQ(hostValue(buf, &type), 5);
  EXPECT_EQ(type, plat::REG_BINARY);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 5), (std::vector<unsigned char>{1, 2, 3, 0, 4}));
  auto again = pending(kOpConnect);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].GetId(), 2);
  EXPECT_EQ(again[0].GetSourceItem(), sessionPath());
  // The reconnect's own (failed) answer comes back through the same road; nothing is asked
  // again without a refused key.
  ASSERT_TRUE(waitFor([&] {
    proc.ProcessEvent();
    return pending(kOpConnect).empty();
  }, 60000));
  EXPECT_EQ(gAsked, 1);
}

// The reconnect's operation has the package's id, as the refused attempt had. An answer that
// comes back while the refused attempt is still listed (later operations of the same pass are
// being handled) belongs to the reconnect all the same.
TEST_F(HostKey, TheReconnectsAnswerInTheSamePassIsNotTakenByTheRefusedAttempt) {
  gAnswer = 1;
  cb->AddOperation(NqQueuedOperation(2, kOpConnect, false));
  cb->connected(0, 2, 628);
  cb->AddOperation(NqQueuedOperation(3, kOpFileDelete, false));
  cb->fileFinished(3, L"/pub/x", 15, 0);  // a failed delete: its handler refreshes a node
  const plat::ipc::Event &wake = NqOrvex_Callback::GetEventHandle();
  wake.wait(0);  // the signal of the events above
  // The delete is handled after the Connect. Where the reconnect has already started by then,
  // its worker's answer is awaited there (it comes at once: nothing listens at 127.0.0.9).
  bool answerAwaited = false;
  remotePane.onRefreshById = [&] {
    if (pending(kOpConnect).size() > 1) answerAwaited = wake.wait(60000);
  };
  proc.ProcessEvent();
  remotePane.onRefreshById = nullptr;
  EXPECT_TRUE(remotePane.logged(L"refresh-id -1"));
  EXPECT_EQ(gAsked, 1);
  ASSERT_TRUE(waitFor([&] {
    proc.ProcessEvent();
    return pending(kOpConnect).empty();
  }, 60000)) << (answerAwaited ? "the answer came during the pass" : "no answer");
  EXPECT_EQ(gAsked, 1);
}

TEST_F(HostKey, WithoutAnAskerTheKeyIsRefused) {
  NqOrvex_RSA::SetAsker(nullptr);
  refusedKey(627);
  unsigned char buf[64];
  DWORD type = 0;
  EXPECT_EQ(hostValue(buf, &type), 0);
  EXPECT_TRUE(pending(kOpConnect).empty());
}

}  // namespace
