#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "nqids.h"

namespace {

TEST(NqUniqueId, IdsCycleAndStepOverTheList) {
  NqUniqueId ids;
  struct Step {
    int lastBefore;  // -1: go on from the previous step
    std::list<int> inUse;
    int expected;
  } steps[] = {
      {1, {}, 2},           // the first id of a process
      {-1, {}, 3},
      {1000, {}, 1},        // wraps after 1000
      {1000, {1, 2}, 3},
      {999, {1000}, 1001},  // no wrap inside the search
      {-1, {}, 1},          // and the next call starts again at 1
      {10, {11, 12, 13}, 14},
      {-1, {}, 15},         // the stepped-over value became the last id
  };
  for (const Step &s : steps) {
    if (s.lastBefore >= 0) NqUniqueId::ResetForTest(s.lastBefore);
    EXPECT_EQ(ids.GetNextId(s.inUse), s.expected) << "from " << s.lastBefore;
  }
}

TEST(NqUniqueId, InstancesShareOneCounterAcrossThreads) {
  NqUniqueId::ResetForTest(1);
  auto *first = new NqUniqueId;
  NqUniqueId second;
  delete first;  // the counter lives on with the other instance
  std::set<int> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      NqUniqueId mine;
      for (int i = 0; i < 200; ++i) {
        int id = mine.GetNextId({});
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(seen.insert(id).second) << id;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(seen.size(), 800u);
  EXPECT_EQ(*seen.begin(), 2);
  EXPECT_EQ(*seen.rbegin(), 801);
}

TEST(NqSessionEntry, EqualityIsExactAndCopiesAreDeep) {
  NqSessionEntry a(L"Work", L"/home/u/work.orx");
  NqSessionEntry b(L"Work", L"/home/u/Work.orx");
  EXPECT_FALSE(a.IsEqual(b));
  NqSessionEntry c(a);
  EXPECT_TRUE(c.IsEqual(a));
  c.Assign(c);
  EXPECT_EQ(c.GetDescription(), L"Work");
  EXPECT_EQ(c.GetFilePath(), L"/home/u/work.orx");
  c = b;
  EXPECT_TRUE(c.IsEqual(b));
  EXPECT_TRUE(a.IsEqual(NqSessionEntry(L"Work", L"/home/u/work.orx")));
  EXPECT_TRUE(NqSessionEntry().IsEqual(NqSessionEntry(L"", L"")));
}

}  // namespace
