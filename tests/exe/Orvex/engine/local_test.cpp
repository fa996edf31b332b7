// The local file-system client and the local transfer object, on a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ftobject.h"
#include "localclient.h"
#include "recorder.h"
#include "synccallback.h"

namespace fs = std::filesystem;

namespace {

// The client is called directly and reports to rec before each call returns, so these tests look
// for events at once, without waiting. Every path lies under a new scratch folder.
class LocalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvex-local-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    client.setCallback(&rec);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may leave the folder without owner rights, which would block the removal. The error
    // code keeps a failed cleanup from throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // Missing parent folders are made first, so "t/x/deep.txt" needs no preparation.
  void write(const std::string &rel, const std::string &text) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << text;
  }
  std::wstring w(const std::string &rel) { return widen(root + "/" + rel); }

  std::string root;
  Recorder rec;
  NqLocalClient client;
};

TEST_F(LocalFixture, MkdirOfAnExistingDirectorySucceedsWithItsText) {
  client.mkdir(1, w("d"));
  EXPECT_TRUE(fs::is_directory(root + "/d"));
  // Drops what the first mkdir reported, so the output compared below belongs to the second alone.
  rec.clear();
  client.mkdir(2, w("d"));
  EXPECT_TRUE(rec.has(L"commandFinished 2 0"));
  EXPECT_EQ(rec.allOutput(), L"Dirname is the name of an existing file, directory, or device.\r\n");
  client.mkdir(3, w("missing/d"));
  // Only the last part of a path is created; a missing parent gives code 7.
  EXPECT_TRUE(rec.has(L"commandFinished 3 7"));
}

TEST_F(LocalFixture, ListingReportsDotEntriesButTheTreeDropsThem) {
  write("a.txt", "12345");
  write("sub/b.txt", "x");
  client.ls(1, widen(root));
  std::set<std::wstring> names;
  for (const auto &f : rec.foundEntries()) names.insert(f.name);
  // Entries are reported with their full path, the dot entries too. The set compares them without
  // regard to the order the file system returns.
  EXPECT_EQ(names, (std::set<std::wstring>{w("."), w(".."), w("a.txt"), w("sub")}));
  EXPECT_TRUE(rec.has(L"directoryFinished 1 " + widen(root) + L" 0"));
  EXPECT_NE(rec.allOutput().find(L"Directory of " + widen(root) + L"\r\n\r\n"), std::wstring::npos);
  for (const auto &f : rec.foundEntries())
    if (f.name == w("a.txt")) {
      EXPECT_EQ(f.info.size, 5);
    }

  std::vector<NqFileInfo> tree;
  client.GetFileList(2, tree, widen(root));
  std::vector<std::wstring> order;
  for (const auto &e : tree) order.push_back(e.name);
  ASSERT_EQ(order.size(), 3u);
  // The index of a name in the list, or the list's length, 3, when it is absent.
  auto pos = [&](const std::wstring &n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // A folder comes before its contents, so whoever walks the list can create it before filling it.
  EXPECT_LT(pos(w("sub")), pos(w("sub/b.txt")));
  EXPECT_NE(pos(w("a.txt")), 3);
}

TEST_F(LocalFixture, DeleteRemovesWholeTreesAndReportsMissingPaths) {
  write("t/x/deep.txt", "1");
  write("t/ro.txt", "2");
  chmod((root + "/t/ro.txt").c_str(), 0444);
  // Removing deep.txt needs write permission on its folder, so for an ordinary user Delete has to
  // restore that right first. Root is not held back by these bits.
  chmod((root + "/t/x").c_str(), 0555);  // a directory its owner cannot write into
  // Delete returns true on failure, the opposite of Rename: false here goes with code 0, true
  // below with code 51.
  EXPECT_FALSE(client.Delete(1, w("t"), true));
  EXPECT_FALSE(fs::exists(root + "/t"));
  EXPECT_TRUE(rec.has(L"directoryFinished 1 " + w("t") + L" 0"));
  EXPECT_TRUE(client.Delete(2, w("nothing"), false));
  EXPECT_TRUE(rec.has(L"fileFinished 2 " + w("nothing") + L" 51 0"));
}

TEST_F(LocalFixture, DeleteRemovesALinkNotWhatItPointsTo) {
  write("keep/important.txt", "keep");
  fs::create_directory_symlink(root + "/keep", root + "/link");
  EXPECT_FALSE(client.Delete(1, w("link"), true));
  // symlink_status looks at the link itself, where a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/link")));
  EXPECT_TRUE(fs::exists(root + "/keep/important.txt"));
}

TEST_F(LocalFixture, StatAndCopyCheckTheKindOfPath) {
  write("f.txt", "abc");
  write("dir/in.txt", "in");
  // The last argument says whether a directory is expected, and it also picks the event: a file
  // asked for as a directory gives dirFound with 54, a directory asked for as a file gives
  // fileFound with 33. A missing path gives only commandFinished with 5.
  client.stat(1, w("f.txt"), true);
  EXPECT_TRUE(rec.has(L"dirFound 1 " + w("f.txt") + L" 54"));
  client.stat(2, w("dir"), false);
  EXPECT_TRUE(rec.has(L"fileFound 2 " + w("dir") + L" 33"));
  client.stat(3, w("none"), false);
  EXPECT_TRUE(rec.has(L"commandFinished 3 5"));

  // The last argument allows whole directories. Without it the copy is refused with 33 and nothing
  // is created.
  client.cp(4, w("dir"), w("copy"), false);
  EXPECT_TRUE(rec.has(L"commandFinished 4 33"));
  EXPECT_FALSE(fs::exists(root + "/copy"));
  client.cp(5, w("dir"), w("copy"), true);
  EXPECT_TRUE(rec.has(L"commandFinished 5 0"));
  EXPECT_TRUE(fs::exists(root + "/copy/in.txt"));
  // Such a copy would keep finding its own output, so it is refused with 55.
  client.cp(6, w("dir"), w("dir/inner"), true);  // into itself
  EXPECT_TRUE(rec.has(L"commandFinished 6 55"));
  client.cp(7, w("f.txt"), w("dir"), false);  // into an existing directory under its own name
  EXPECT_TRUE(fs::exists(root + "/dir/f.txt"));
}

TEST_F(LocalFixture, RenameReportsFailure) {
  write("old.txt", "1");
  EXPECT_TRUE(client.Rename(1, w("old.txt"), w("new.txt"), false));
  EXPECT_TRUE(fs::exists(root + "/new.txt"));
  // The first rename has moved old.txt away, so this source no longer exists. The failure is
  // reported under the destination's name.
  EXPECT_FALSE(client.Rename(2, w("old.txt"), w("x.txt"), false));
  EXPECT_TRUE(rec.has(L"fileFinished 2 " + w("x.txt") + L" 50 0"));
}

TEST(SyncCollector, GrowsInStepsAndCopiesRecords) {
  std::vector<NqFileInfo> list;
  NqSyncCallback sync;
  int result = -1;
  // The collector writes through these pointers, so the test's variables have to outlive it.
  sync.setResultTarget(&result);
  sync.setListTarget(&list);
  EXPECT_EQ(sync.getCount(), 0);
  EXPECT_TRUE(list.empty());
  for (int i = 0; i < 100; ++i) {
    NqFileInfo info;
    info.size = i;
    sync.fileFound(0, L"n" + std::to_wstring(i), info, 0);
    // Room is left after every single append. A vector that grows only when full would have
    // capacity equal to size at some steps.
    EXPECT_GT(list.capacity(), list.size());
  }
  EXPECT_GE(list.capacity(), 200u);
  EXPECT_EQ(sync.getCount(), 100);
  // The name passed to fileFound is stored in the copied record, whose own name was never set
  // here.
  EXPECT_EQ(list[42].name, L"n42");
  EXPECT_EQ(list[42].size, 42);
  sync.directoryFinished(0, L"", 12);
  // The end of the directory delivers the result: 12 replaces the -1 set at the start.
  EXPECT_EQ(result, 12);
}

// The local object, driven as the sessions layer drives it: through the proxy.
class LocalObject : public LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    // Set before Connect, so the connected event already has a receiver.
    proxy.SetCallback(&rec);
    proxy.Connect(100, L"", L"", L"", L"");
    ASSERT_TRUE(rec.waitFor(L"connected 0 100 0"));
  }
  void TearDown() override {
    // The object goes before the folder it works on is removed, and while the recorder it reports
    // to still exists.
    proxy.Destroy();
    LocalFixture::TearDown();
  }
  NqFTObjectProxy proxy{0};
};

TEST_F(LocalObject, AnswersTransfersAndListingsAsUnknown) {
  proxy.DirExpand(1, widen(root));
  proxy.FileGet(2, L"a", L"b", 0);
  // Commands are served in order, so once the marker is reported both calls before it have been
  // answered.
  proxy.TransactionMarker(3);
  ASSERT_TRUE(rec.waitFor(L"transactionMarker 3"));
  EXPECT_TRUE(rec.has(L"commandFinished 1 35"));
  EXPECT_TRUE(rec.has(L"commandFinished 2 35"));
  EXPECT_FALSE(proxy.GetRemoteNameCollision());
  EXPECT_FALSE(proxy.GetLocalNameCollision());
}

TEST_F(LocalObject, DirectoryCopyNamesTheDestinationFirst) {
  write("src/x.txt", "x");
  // The opposite order of the client's cp, which takes the source first.
  proxy.DirCopy(1, w("dst"), w("src"));
  ASSERT_TRUE(rec.waitFor(L"commandFinished 1 0"));
  EXPECT_TRUE(fs::exists(root + "/dst/x.txt"));
}

TEST_F(LocalObject, SynchronousListingAndCreate) {
  fs::create_directory(root + "/empty");
  // One event serves two waits in a row, so the first wait has to leave it unsignalled for the
  // second.
  auto event = plat::ipc::Event::create(false, false);
  std::vector<NqFileInfo> entries;
  int count = -1, result = -1;
  // The answer goes through these pointers instead of the callback. They must stay valid, and must
  // not be read, until the event is signalled; the -1 start values show that both numbers were
  // really written.
  proxy.DirExpandAlternate(&event, w("empty"), &entries, &count, &result);
  ASSERT_TRUE(event.wait(60000));
  EXPECT_EQ(count, 2);  // . and ..
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entries.size(), 2u);

  int created = -1;
  proxy.DirCreateAlternate(&event, w("made"), &created);
  ASSERT_TRUE(event.wait(60000));
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(fs::is_directory(root + "/made"));
  // Neither answers through the regular callback.
  for (const auto &e : rec.snapshot()) EXPECT_EQ(e.find(L"commandFinished -1"), std::wstring::npos);
}

TEST_F(LocalObject, ExitAnswersAndDisconnects) {
  proxy.SendCommand(5, L"help");
  proxy.Disconnect(6);
  ASSERT_TRUE(rec.waitFor(L"disconnected -1 0"));
  EXPECT_TRUE(rec.has(L"commandFinished 6 0"));
  EXPECT_NE(rec.allOutput().find(L"Available Commands:\r\ncancel"), std::wstring::npos);
  auto object = dynamic_cast<NqQueuedObject *>(proxy.object());
  // The disconnected event is sent before the worker has ended, so its end is awaited separately.
  // The marker below is then queued with nobody there to serve it.
  ASSERT_TRUE(zeltest::waitUntil([&] { return !object->workerRunning(); }, 60000));
  // Connected again, the object serves what was queued meanwhile.
  proxy.TransactionMarker(7);
  // Cleared before Connect; clearing afterwards could wipe out the marker's event.
  rec.clear();
  proxy.Connect(8, L"", L"", L"", L"");
  EXPECT_TRUE(rec.waitFor(L"transactionMarker 7"));
}

TEST(ObjectProxy, UnknownKindHoldsNothing) {
  // No object exists for kind 7. The proxy still reports the kind it was given, ignores commands,
  // and answers queries with 0.
  NqFTObjectProxy proxy(7);
  EXPECT_EQ(proxy.object(), nullptr);
  EXPECT_EQ(proxy.GetProtocolKind(), 7);
  proxy.Connect(1, L"h", L"u", L"p", L"");
  proxy.FileGet(1, L"a", L"b", 0);
  EXPECT_EQ(proxy.GetTimeout(), 0);
  EXPECT_EQ(proxy.GetObjectId(), 0);
}

}  // namespace
