// The change watch over a private folder: what other programs do to a watched folder arrives as
// changes in order (made, renamed, removed, folders too), a folder beneath that is not watched
// says nothing, the number of watched folders and of waiting changes stays bounded, and a
// watched folder that goes is forgotten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/changewatch.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace plat::shell;

namespace {

constexpr long kAll = kChangeRenameItem | kChangeCreate | kChangeDelete | kChangeMkDir | kChangeRmDir |
                      kChangeUpdateItem | kChangeRenameFolder;

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("changewatch-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sub");
  }
  void TearDown() override { fs::remove_all(root); }
  // A watch whose notices are taken at once, as an owner serving its messages does.
  std::unique_ptr<ChangeWatch> make(long events = kAll, size_t maxWatches = ChangeWatch::kDefaultMaxWatches,
                                    size_t maxPending = ChangeWatch::kDefaultMaxPending, bool takeAtOnce = true) {
    auto w = std::make_unique<ChangeWatch>(
        events,
        [this, takeAtOnce](uint64_t serial, long) {
          std::lock_guard<std::mutex> g(lock);
          serials.push_back(serial);
          if (takeAtOnce && watch)
            if (auto c = watch->take(serial)) changes.push_back(*c);
        },
        [this](const std::string &line) {
          std::lock_guard<std::mutex> g(lock);
          traces.push_back(line);
        },
        maxWatches, maxPending);
    return w;
  }
  size_t changeCount() {
    std::lock_guard<std::mutex> g(lock);
    return changes.size();
  }
  std::vector<Change> takeChanges() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(changes);
  }
  fs::path root;
  std::mutex lock;
  ChangeWatch *watch = nullptr;
  std::vector<Change> changes;
  std::vector<uint64_t> serials;
  std::vector<std::string> traces;
};

TEST_F(Watch, WhatOtherProgramsDoArrivesInOrder) {
  auto w = make();
  watch = w.get();
  ASSERT_TRUE(w->ok());
  ASSERT_TRUE(w->watch(root.string() + "/"));  // a trailing separator names the same folder
  EXPECT_TRUE(w->isWatched(root.string()));
  const std::string r = root.string();
  struct Step {
    std::function<void()> act;
    long event;
    std::string path, newPath;
  } steps[] = {
      {[&] { std::ofstream(root / "a.txt") << "x"; }, kChangeCreate, r + "/a.txt", ""},
      {[&] { fs::rename(root / "a.txt", root / "b.txt"); }, kChangeRenameItem, r + "/a.txt", r + "/b.txt"},
      {[&] { fs::remove(root / "b.txt"); }, kChangeDelete, r + "/b.txt", ""},
      {[&] { fs::create_directory(root / "d"); }, kChangeMkDir, r + "/d", ""},
      {[&] { fs::rename(root / "d", root / "e"); }, kChangeRenameFolder, r + "/d", r + "/e"},
      {[&] { fs::remove(root / "e"); }, kChangeRmDir, r + "/e", ""},
      // Moved out of the watched folder into one nobody watches: gone from here.
      {[&] { std::ofstream(root / "sub" / "in") << "x"; fs::rename(root / "sub" / "in", root / "c"); },
       kChangeCreate, r + "/c", ""},
      {[&] { fs::rename(root / "c", root / "sub" / "c"); }, kChangeDelete, r + "/c", ""},
  };
  for (const Step &s : steps) {
    s.act();
    ASSERT_TRUE(zeltest::waitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      for (const Change &c : changes)
        if (c.event == s.event && c.path == s.path) return true;
      return false;
    }, 30000)) << s.path;
    // The step's change and nothing else, besides updates of the item (a write closes the file).
    std::vector<Change> got;
    for (const Change &c : takeChanges())
      if (c.event != kChangeUpdateItem) got.push_back(c);
    ASSERT_EQ(got.size(), 1u) << s.path;
    EXPECT_EQ(got[0].event, s.event) << s.path;
    EXPECT_EQ(got[0].path, s.path);
    EXPECT_EQ(got[0].newPath, s.newPath);
  }
  // The subfolder is not watched: what happens inside it says nothing.
  std::ofstream(root / "sub" / "quiet") << "x";
  std::ofstream(root / "marker") << "x";
  ASSERT_TRUE(zeltest::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    for (const Change &c : changes)
      if (c.path == r + "/marker") return true;
    return false;
  }, 30000));
  for (const Change &c : takeChanges()) EXPECT_EQ(c.path.find("quiet"), std::string::npos) << c.path;
}

TEST_F(Watch, EventsOutsideTheMaskAreNotHanded) {
  auto w = make(kChangeDelete);
  watch = w.get();
  ASSERT_TRUE(w->watch(root.string()));
  std::ofstream(root / "x") << "x";
  fs::remove(root / "x");
  ASSERT_TRUE(zeltest::waitUntil([&] { return changeCount() >= 1; }, 30000));
  std::vector<Change> got = takeChanges();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, kChangeDelete);
}

TEST_F(Watch, WatchesAndWaitingChangesAreBounded) {
  for (const char *d : {"b", "c", "b/deep"}) fs::create_directories(root / d);
  {
    auto w = make(kAll, 2);
    watch = w.get();
    EXPECT_TRUE(w->watch(root.string()));
    EXPECT_TRUE(w->watch((root / "b").string()));
    EXPECT_TRUE(w->watch((root / "b").string()));  // again: still one
    EXPECT_FALSE(w->watch((root / "c").string()));
    EXPECT_FALSE(w->watch((root / "sub").string()));
    EXPECT_EQ(w->watchCount(), 2u);
    {
      std::lock_guard<std::mutex> g(lock);
      ASSERT_EQ(traces.size(), 1u);  // the bound is traced once, not for every refusal
      EXPECT_NE(traces[0].find("too many folders"), std::string::npos) << traces[0];
    }
    // Unwatching a folder drops the folders beneath it too; room is made again.
    EXPECT_FALSE(w->watch((root / "b" / "deep").string()));
    w->unwatch((root / "b").string());
    EXPECT_EQ(w->watchCount(), 1u);
    EXPECT_TRUE(w->watch((root / "c").string()));
    EXPECT_FALSE(w->watch((root / "missing").string()));  // refused with a trace, no failure
    EXPECT_EQ(w->watchCount(), 2u);
    watch = nullptr;
  }
  // An owner that takes nothing: only the latest changes wait.
  traces.clear();
  auto w = make(kChangeCreate, ChangeWatch::kDefaultMaxWatches, 3, false);
  ASSERT_TRUE(w->watch(root.string()));
  for (int i = 0; i < 10; ++i) std::ofstream(root / ("f" + std::to_string(i))) << "x";
  ASSERT_TRUE(zeltest::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return serials.size() == 10;
  }, 30000));
  int kept = 0;
  for (uint64_t s : serials)
    if (auto c = w->take(s)) {
      ++kept;
      EXPECT_EQ(c->path, (root / "f").string() + std::to_string(s - serials.front()));
    }
  EXPECT_EQ(kept, 3);
  for (uint64_t s : serials) EXPECT_FALSE(w->take(s));  // taken once
  std::lock_guard<std::mutex> g(lock);
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces[0].find("dropped"), std::string::npos);
}

TEST_F(Watch, AWatchedFolderThatGoesIsForgotten) {
  auto w = make();
  watch = w.get();
  ASSERT_TRUE(w->watch(root.string()));
  ASSERT_TRUE(w->watch((root / "sub").string()));
  fs::remove(root / "sub");
  ASSERT_TRUE(zeltest::waitUntil([&] { return !w->isWatched((root / "sub").string()); }, 30000));
  EXPECT_EQ(w->watchCount(), 1u);
  ASSERT_TRUE(zeltest::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    for (const Change &c : changes)
      if (c.event == kChangeRmDir && c.path == (root / "sub").string()) return true;
    return false;
  }, 30000));
  // A folder made again under the old name can be watched again.
  fs::create_directory(root / "sub");
  EXPECT_TRUE(w->watch((root / "sub").string()));
}

}  // namespace
