#include <gtest/gtest.h>

#include "capture.h"
#include "nqcallback.h"
#include "nqpackage.h"

namespace {

class Sink : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::get().install();
    setMainFrame(&frame);
  }
  void TearDown() override { clearMainFrame(); }
  std::vector<int> kinds(NqQueuedOperation *op) {
    std::vector<int> out;
    NqOperationEvent e;
    while (op->PopEvent(e)) out.push_back(e.kind);
    return out;
  }
  FakeFrame frame;
  // A remote package (FTP) that never connects: its slots are called by the test.
  NqFileXferObjPackage remote{1, NqSessionEntry(L"s", L"/tmp/s.orx"), 5};
  NqOrvex_Callback &cb = *remote.GetCallback();
};

TEST_F(Sink, ConnectResultsQueueTheirEventsAndFinish) {
  struct Case {
    int result;
    std::vector<int> events;
    const wchar_t *box;  // the start of the box shown, or null
  } cases[] = {
      {0, {kEvConnected}, nullptr},
      {37, {kEvConnected}, L"Error occurred on connected event with message: \"Connection failed.\"."},
      {627, {kEvHostKeyUnknown, kEvConnected}, nullptr},
      {628, {kEvHostKeyChanged, kEvConnected}, nullptr},
      {614, {kEvConnected}, L"Host address not found. Check the address and try again."},
      {961, {kEvConnected}, L"Login refused by server."},
  };
  for (const Case &c : cases) {
    TraceCapture::get().clear();
    remote.SetConnected(c.result != 0);  // a failure clears it
    cb.AddOperation(NqQueuedOperation(5, kOpConnect, false));
    cb.connected(0, 5, c.result);
    NqQueuedOperation *op = cb.GetNextReadyOperation();
    ASSERT_NE(op, nullptr) << c.result;
    EXPECT_TRUE(op->IsFinished());
    EXPECT_EQ(op->Succeeded(), c.result == 0);
    EXPECT_EQ(remote.IsConnected(), c.result == 0);
    EXPECT_EQ(kinds(op), c.events) << c.result;
    auto boxes = TraceCapture::get().boxesShown();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u) << c.result;
      EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << c.result;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.result;
    }
    cb.MarkProcessed(5);
    cb.RemoveProcessedOperations();
  }
  // The connection display follows the remote results.
  ASSERT_FALSE(frame.states.empty());
  EXPECT_EQ(frame.states.front(), std::make_pair(1, true));
  EXPECT_EQ(frame.states.back(), std::make_pair(1, false));
}

TEST_F(Sink, ListingEntriesAndFileEndsByOperationType) {
  cb.AddOperation(NqQueuedOperation(7, kOpDirExpand, false));
  NqFileInfo dir;
  dir.directory = true;
  for (const wchar_t *path : {L"/pub/.", L"/pub/..", L"nodir", L"/pub/  "}) cb.directoryFound(7, path, dir, 0);
  EXPECT_EQ(cb.GetNextReadyOperation(), nullptr);  // nothing queued for these
  cb.directoryFound(7, L"/pub/sub", dir, 0);
  cb.fileFound(7, L"/pub/a.txt", NqFileInfo(), 0);
  cb.directoryFinished(7, L"/pub", 0);
  NqQueuedOperation *op = cb.GetNextReadyOperation();
  ASSERT_NE(op, nullptr);
  NqOperationEvent e;
  ASSERT_TRUE(op->PopEvent(e));
  EXPECT_EQ(e.kind, kEvDirectoryFound);
  EXPECT_EQ(e.fileInfo.name, L"/pub/sub");
  EXPECT_EQ(kinds(op), (std::vector<int>{kEvFileFound, kEvDirectoryFinished}));
  EXPECT_TRUE(op->IsFinished());

  // A file's end finishes a file operation, and is one more event of a directory operation.
  cb.AddOperation(NqQueuedOperation(8, kOpFileGet, true));
  cb.AddOperation(NqQueuedOperation(9, kOpDirGet, true));
  cb.fileFinished(8, L"/pub/a", 0, 10);
  cb.fileFinished(9, L"/pub/d/b", 0, 10);
  EXPECT_TRUE(cb.FindOperationById(8)->IsFinished());
  EXPECT_FALSE(cb.FindOperationById(9)->IsFinished());
  EXPECT_TRUE(cb.FindOperationById(9)->HasNewEvents());
  // A file found during a directory get, with no partner: no event, no progress, but marked.
  size_t before = cb.FindOperationById(9)->EventCount();
  cb.fileFound(9, L"/pub/d/c", NqFileInfo(), 0);
  EXPECT_EQ(cb.FindOperationById(9)->EventCount(), before);
  EXPECT_FALSE(remote.IsProgressThreadRunning());
}

TEST_F(Sink, ReadyOperationsComeBackForNewEventsUntilProcessed) {
  cb.AddOperation(NqQueuedOperation(3, kOpDirExpand, false));
  cb.AddOperation(NqQueuedOperation(3, kOpDirExpand, false));  // the same id twice
  EXPECT_EQ(cb.GetNextReadyOperation(), nullptr);
  cb.directoryFound(3, L"/x/a", NqFileInfo(), 0);
  NqQueuedOperation *first = cb.GetNextReadyOperation();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cb.GetNextReadyOperation(), nullptr);  // taken: the flag is cleared
  cb.directoryFound(3, L"/x/b", NqFileInfo(), 0);
  EXPECT_EQ(cb.GetNextReadyOperation(), first);
  cb.directoryFinished(3, L"/x", 0);
  EXPECT_EQ(cb.GetNextReadyOperation(), first);
  EXPECT_EQ(cb.GetNextReadyOperation(), first);  // finished and not processed: again
  cb.MarkProcessed(3);
  EXPECT_EQ(cb.GetNextReadyOperation(), nullptr);
  cb.RemoveProcessedOperations();
  EXPECT_EQ(cb.GetOperationCount(), 1);  // only the first of the two was marked
  std::list<NqQueuedOperation> copies;
  cb.GetOperations(copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_FALSE(copies.front().IsProcessed());
}

// The connect and the disconnect of a package share its id. The processor handles the connect,
// which re-enables the toggle, but removes it only at the end of its turn; a disconnect given
// meanwhile must take the engine's disconnected report, or it waits for ever.
TEST_F(Sink, AReportGoesToTheRunningOperationNotAFinishedOneOfTheSameId) {
  remote.SetConnected(false);
  cb.AddOperation(NqQueuedOperation(5, kOpConnect, false));
  cb.connected(0, 5, 0);
  NqQueuedOperation *connect = cb.GetNextReadyOperation();
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(kinds(connect), std::vector<int>{kEvConnected});
  cb.MarkProcessed(5);  // handled, still in the list
  cb.AddOperation(NqQueuedOperation(5, kOpDisconnect, false));
  cb.disconnected(5, 0);
  NqQueuedOperation *disconnect = cb.GetNextReadyOperation();
  ASSERT_NE(disconnect, nullptr);
  EXPECT_EQ(disconnect->GetType(), kOpDisconnect);
  EXPECT_TRUE(disconnect->IsFinished());
  EXPECT_EQ(kinds(disconnect), std::vector<int>{kEvDisconnected});
  EXPECT_TRUE(kinds(connect).empty());
  cb.MarkProcessed(5);  // the disconnect, not the connect again
  EXPECT_EQ(cb.GetNextReadyOperation(), nullptr);
  cb.RemoveProcessedOperations();
  EXPECT_EQ(cb.GetOperationCount(), 0);

  // A finished one not yet handled still takes what follows for its id when nothing else runs.
  cb.AddOperation(NqQueuedOperation(6, kOpDirExpand, false));
  cb.directoryFinished(6, L"/x", 0);
  cb.directoryFound(6, L"/x/late", NqFileInfo(), 0);
  NqQueuedOperation *listing = cb.GetNextReadyOperation();
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(kinds(listing).size(), 2u);
  cb.MarkProcessed(6);
  cb.RemoveProcessedOperations();
}

TEST_F(Sink, ClearedOperationsOutliveTheHandlerThatHoldsThem) {
  cb.AddOperation(NqQueuedOperation(4, kOpFileGet, true, 77));
  cb.fileFinished(4, L"/a", 0, 1);
  NqQueuedOperation *held = cb.GetNextReadyOperation();
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(cb.FindOperationBySourceId(77));
  cb.ClearOperations();  // the progress thread's cancel, while the processor holds it
  EXPECT_EQ(cb.GetOperationCount(), 0);
  EXPECT_FALSE(cb.FindOperationBySourceId(77));
  NqOperationEvent e;
  EXPECT_TRUE(held->PopEvent(e));  // still alive (ASan would see a freed one)
  EXPECT_EQ(e.kind, kEvFileFinished);
  cb.RemoveProcessedOperations();
}

TEST(ResultTexts, KnownAndUnknownCodes) {
  EXPECT_EQ(ftResultText(0), L"Success");
  EXPECT_EQ(ftResultText(110), L"System busy ");
  EXPECT_EQ(ftResultText(20), L"Couldnt write to local file.");
  EXPECT_EQ(ftResultText(47), L"Unknown error.");
  EXPECT_EQ(ftResultText(999), L"Unknown error.");
  EXPECT_EQ(ftResultText(-1), L"Unknown error.");
  EXPECT_STREQ(operationTypeName(27), L"Transaction Marker");
  EXPECT_STREQ(operationTypeName(28), L"Unknown");
}

TEST(SharedEvent, LivesFromTheFirstSinkToTheLast) {
  TraceCapture::get().install();
  auto a = std::make_unique<NqFileXferObjPackage>(0, NqSessionEntry(), 1);
  plat::ipc::Event first = NqOrvex_Callback::GetEventHandle();
  ASSERT_TRUE(first);
  auto b = std::make_unique<NqFileXferObjPackage>(0, NqSessionEntry(), 2);
  a.reset();
  EXPECT_TRUE(NqOrvex_Callback::GetEventHandle().sameAs(first));
  b.reset();
  EXPECT_FALSE(NqOrvex_Callback::GetEventHandle());
  NqFileXferObjPackage c(0, NqSessionEntry(), 3);
  EXPECT_TRUE(NqOrvex_Callback::GetEventHandle());
  EXPECT_FALSE(NqOrvex_Callback::GetEventHandle().sameAs(first));
}

}  // namespace
