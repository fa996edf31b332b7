/*
 * Tests a package's progress thread and its assignment. The Progress fixture links a local and a
 * remote package as partners and gives each a RecordingDialog. The package's thread drives that
 * dialog while the test polls it, so the dialog keeps its lists under a mutex and its counters and
 * flags as atomics. The last test needs no dialog and works on packages of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture.h"
#include "fakepane.h"
#include "nqpackage.h"

namespace {

// A progress dialog that records what it is shown.
class RecordingDialog : public NqDlgXferProgress {
 public:
  bool HasWindow() override { return true; }
  bool IsVisible() override { return visible; }
  void Show() override { visible = true; }
  void Hide() override { visible = false; }
  void BeginTotal(int64_t total) override {
    std::lock_guard<std::mutex> g(m);
    totals.push_back(total);
  }
  void BeginFile(const std::wstring &s, const std::wstring &, int64_t) override {
    std::lock_guard<std::mutex> g(m);
    files.push_back(s);
  }
  // Only the latest running total is kept, so tests wait for a final value and not for the steps
  // before it.
  void UpdateProgress(int64_t running, int64_t) override { lastRunning = running; }
  void showProgressEntry(const std::wstring &p, const std::wstring &dir, int64_t) override {
    std::lock_guard<std::mutex> g(m);
    // Stored as direction, space, path: AddProgressFile(L"/d/b", L"put", 500) shows up as "put
    // /d/b".
    found.push_back(dir + L" " + p);
  }
  void SetComplete() override { completes++; }
  bool IsCancelled() override { return cancelled; }
  std::mutex m;
  std::vector<int64_t> totals;
  std::vector<std::wstring> files, found;
  std::atomic<int64_t> lastRunning{0};
  std::atomic<int> completes{0};
  std::atomic<bool> visible{false}, cancelled{false};
};

// The partner link goes both ways, as a cancel on the local side has to reach the operations
// queued on the remote package.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::get().install();
    remote.SetPartner(&local);
    local.SetPartner(&remote);
    remote.SetProgressDialog(dialog);
    local.SetProgressDialog(localDialog);
  }
  NqFileXferObjPackage local{0, NqSessionEntry(), 1};
  NqFileXferObjPackage remote{1, NqSessionEntry(L"s", L"/tmp/s.orx"), 2};
  std::shared_ptr<RecordingDialog> dialog = std::make_shared<RecordingDialog>();
  std::shared_ptr<RecordingDialog> localDialog = std::make_shared<RecordingDialog>();
};

TEST_F(Progress, AFileSizesItsOwnBatchAndTheRunningTotalAddsUp) {
  remote.AddProgressStatus(100, 1000, L"/a");  // no thread, total 0: the file is the batch
  remote.AddProgressStatus(1000, 1000, L"/a");
  remote.AddProgressFile(L"/d/b", L"put", 500);  // done -1 moves the total down by one ...
  remote.AddProgressStatus(500, 500, L"/d/b");   // ... and the file's next entry back
  // 1500 is the finished 1000 of /a plus the 500 of /d/b. Reaching it also means the thread has
  // worked through the entries queued above.
  ASSERT_TRUE(waitFor([&] { return dialog->lastRunning == 1500; }));
  {
    std::lock_guard<std::mutex> g(dialog->m);
    ASSERT_FALSE(dialog->totals.empty());
    // Only the first total is fixed: it was taken from the size of /a, when that file was all
    // there was.
    EXPECT_EQ(dialog->totals.front(), 1000);
    EXPECT_EQ(dialog->found, std::vector<std::wstring>{L"put /d/b"});
  }
  EXPECT_TRUE(dialog->visible);
  // Hiding also ends the progress thread, so the thread and visibility checks that follow need no
  // polling.
  remote.HideProgressDialog();
  EXPECT_FALSE(remote.IsProgressThreadRunning());
  EXPECT_FALSE(dialog->visible);
  EXPECT_GE(dialog->completes, 1);
}

TEST_F(Progress, CancelDropsTheOperationsOfTheSideThatCarriesTheTransfer) {
  struct Case {
    bool fromLocal, withPartner;
    bool remoteCleared;
  } cases[] = {{false, true, true}, {true, true, true}, {true, false, false}};
  // Operation 40 is always queued on the remote package. It goes when the remote dialog is
  // cancelled, and also when the local one is, through the partner link; without a partner the
  // local cancel cannot reach it and it stays.
  for (const Case &c : cases) {
    local.SetPartner(c.withPartner ? &remote : nullptr);
    remote.GetCallback()->AddOperation(NqQueuedOperation(40, kOpFileGet, true));
    auto &d = c.fromLocal ? localDialog : dialog;
    NqFileXferObjPackage &p = c.fromLocal ? local : remote;
    // Set before the thread starts, so the thread finds the cancel and ends by itself, which the
    // wait below relies on.
    d->cancelled = true;
    p.StartProgressThread();
    ASSERT_TRUE(waitFor([&] { return !p.IsProgressThreadRunning(); }));
    p.StopProgressThread();
    d->cancelled = false;
    EXPECT_EQ(remote.GetCallback()->GetOperationCount() == 0, c.remoteCleared) << c.fromLocal << c.withPartner;
    // The case without a partner leaves its operation behind, so the queue is emptied before
    // another round could count it.
    remote.GetCallback()->ClearOperations();
    remote.GetCallback()->RemoveProcessedOperations();
  }
}

TEST_F(Progress, StoppingAWaitingThreadIsPromptAndFreesTheQueue) {
  remote.StartProgressThread();
  // A visible dialog proves that the thread is up; with nothing queued, the stop then has to wake
  // it out of its wait.
  ASSERT_TRUE(waitFor([&] { return dialog->visible.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  remote.StopProgressThread();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(remote.IsProgressThreadRunning());
  // Not connected: the disconnect sends nothing and returns at once.
  t0 = std::chrono::steady_clock::now();
  remote.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(Package, AssignmentTakesTheConnectionAndKeepsPartnerAndSink) {
  TraceCapture::get().install();
  NqFileXferObjPackage local(0, NqSessionEntry(), 1);
  NqFileXferObjPackage current(1, NqSessionEntry(L"old", L"/tmp/old.orx"), 2);
  current.SetPartner(&local);
  // The address is taken before the assignment to prove that the sink object itself survives:
  // operations and events already tied to it must not lose their target.
  NqOrvex_Callback *sink = current.GetCallback();
  NqFileXferObjPackage fresh(4, NqSessionEntry(L"new", L"/tmp/new.orx"), 3);
  fresh.SetConnected(true);
  fresh.SetLastOperation(kOpConnect);
  // Kind 4, id 3, the session, the connected flag and the last operation come from fresh; fresh
  // has no partner set, yet current must still point to local afterwards.
  current = fresh;
  EXPECT_EQ(current.GetCallback(), sink);
  EXPECT_EQ(current.GetPartner(), &local);
  EXPECT_EQ(current.GetFTObject()->GetProtocolKind(), 4);
  EXPECT_TRUE(current.IsSameSession(fresh));
  EXPECT_EQ(current.GetId(), 3);
  EXPECT_TRUE(current.IsConnected());
  EXPECT_EQ(current.GetLastOperation(), kOpConnect);
  current.SetConnected(false);  // nothing to wait for at destruction
  fresh.SetConnected(false);
}

}  // namespace
