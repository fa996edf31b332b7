// Named objects of one process: events, mutexes, mappings and waits over several of them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/crash.h"
#include "platform/ipc/ipc.h"
#include "platform/thread.h"
#include "support/thread_state.h"

using namespace plat::ipc;

namespace {

TEST(NamedEvent, InitialStateAndResetModes) {
  struct Case {
    bool manual, initial;
    bool firstWait, secondWait;
  };
  for (Case c : {Case{false, true, true, false}, Case{false, false, false, false}, Case{true, true, true, true},
                 Case{true, false, false, false}}) {
    Event e = Event::create(c.manual, c.initial);
    EXPECT_EQ(e.wait(0), c.firstWait);
    EXPECT_EQ(e.wait(0), c.secondWait);
  }
  Event m = Event::create(true, true);
  m.reset();
  EXPECT_FALSE(m.wait(0));
  m.set();
  m.set();
  Event a = Event::create(false, false);
  a.set();
  a.set();
  // Two signals of an auto-reset event before a wait release one waiter, once.
  EXPECT_TRUE(a.wait(0));
  EXPECT_FALSE(a.wait(0));
}

TEST(NamedEvent, OpenByNameSharesTheObjectUntilTheLastHandleCloses) {
  Event e = Event::create(false, false, "zel-test-event");
  EXPECT_FALSE(e.alreadyExisted());
  Event again = Event::create(true, true, "zel-test-event");
  EXPECT_TRUE(again.alreadyExisted());
  EXPECT_FALSE(again.manualReset());  // the existing event keeps its mode
  Event o = Event::open("zel-test-event");
  ASSERT_TRUE(o);
  o.set();
  EXPECT_TRUE(e.wait(0));
  e.close();
  again.close();
  o.close();
  EXPECT_FALSE(Event::open("zel-test-event"));
  // A name held by another kind of object is not an event.
  Mutex m = Mutex::create("zel-test-shared-name", false);
  EXPECT_FALSE(Event::open("zel-test-shared-name"));
  EXPECT_FALSE(Event::create(false, false, "zel-test-shared-name"));
}

TEST(NamedEvent, OneSignalWakesExactlyOneOfTwoWaiters) {
  Event e = Event::create(false, false);
  std::atomic<int> woke{0};
  std::atomic<pid_t> tids[2] = {0, 0};
  std::atomic<bool> back[2] = {false, false};
  auto waiter = [&](int i) {
    tids[i] = gettid();
    woke += e.wait(120000);
    back[i] = true;
  };
  std::thread a(waiter, 0), b(waiter, 1);
  EXPECT_TRUE(zeltest::waitUntil([&] { return tids[0] && tids[1]; }, 30000));
  EXPECT_TRUE(zeltest::waitAsleep(tids[0]) && zeltest::waitAsleep(tids[1])) << "the waiters never waited";
  e.set();
  EXPECT_TRUE(zeltest::waitUntil([&] { return back[0] || back[1]; }, 30000));
  // The waiter still inside its wait is seen asleep again (or never woke); one that took the
  // signal as well would have come back.
  const int other = back[0] ? 1 : 0;
  zeltest::waitUntil([&] { return back[other] || zeltest::threadState(tids[other]) == 'S'; }, 30000);
  EXPECT_EQ(woke.load(), 1);
  EXPECT_FALSE(e.wait(0)) << "the signal was taken";
  e.set();  // lets the other waiter go
  a.join();
  b.join();
  EXPECT_EQ(woke.load(), 2);
}

// The counter of the event's descriptor, as the kernel shows it.
long eventfdCount(int fd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("eventfd-count:", 0) == 0) return std::stol(line.substr(14), nullptr, 16);
  return -1;
}

TEST(NamedEvent, SettingASetEventWritesNothingAndNoSignalIsLost) {
  Event a = Event::create(false, false);
  for (int i = 0; i < 3; ++i) a.set();
  EXPECT_EQ(eventfdCount(a.fd()), 1);  // one write for three signals
  EXPECT_TRUE(a.wait(0));
  EXPECT_EQ(eventfdCount(a.fd()), 0);
  a.set();
  EXPECT_EQ(eventfdCount(a.fd()), 1);  // a signal after a wait writes again

  // A producer publishes a count and signals after every step while the consumer takes the
  // signals as they come: a signal that lands while the consumer takes the one before must
  // never be lost, or the consumer would wait for the last steps in vain.
  constexpr int kSteps = 100000;
  struct Kind {
    const char *name;
    std::function<void()> signal;
    std::function<bool(int)> wait;
  };
  Event autoEvent = Event::create(false, false), manualEvent = Event::create(true, false);
  plat::WakeFd wake;
  const Kind kinds[] = {
      {"auto-reset event", [&] { autoEvent.set(); }, [&](int ms) { return autoEvent.wait(ms); }},
      {"manual-reset event", [&] { manualEvent.set(); },
       [&](int ms) {
         bool r = manualEvent.wait(ms);
         manualEvent.reset();
         return r;
       }},
      {"wake descriptor", [&] { wake.signal(); },
       [&](int ms) {
         bool r = wake.wait(ms);
         wake.drain();
         return r;
       }},
  };
  for (const Kind &k : kinds) {
    std::atomic<int> published{0};
    std::thread producer([&] {
      for (int i = 1; i <= kSteps; ++i) {
        published.store(i, std::memory_order_release);
        k.signal();
      }
    });
    int seen = 0;
    while (seen < kSteps && k.wait(60000)) seen = published.load(std::memory_order_acquire);
    producer.join();
    EXPECT_EQ(seen, kSteps) << k.name;
  }
}

TEST(WaitAny, ReportsTheReadyItemEventsAndSocketsAlike) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Event e1 = Event::create(false, false), e2 = Event::create(false, false);
  Waitable items[3] = {Waitable::of(e1), Waitable::readable(sv[0]), Waitable::of(e2)};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waitAny(items, 30), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  e2.set();
  EXPECT_EQ(waitAny(items, 1000), kWaitObject0 + 2);
  EXPECT_EQ(waitAny(items, 0), kWaitTimeout);  // the auto-reset event was taken
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  e1.set();
  EXPECT_EQ(waitAny(items, 1000), kWaitObject0);  // the lowest ready index wins
  EXPECT_EQ(waitAny(items, 1000), kWaitObject0 + 1);
  Waitable w = Waitable::writable(sv[0]);
  EXPECT_EQ(waitAny(std::span<const Waitable>(&w, 1), 0), kWaitObject0);
  close(sv[0]);
  close(sv[1]);
}

TEST(NamedMutex, OwnerMayTakeItAgainOthersWait) {
  Mutex m = Mutex::create("zel-test-mutex", true);
  EXPECT_TRUE(m.lock(0));  // recursive for its owner
  std::atomic<bool> got{false};
  std::atomic<pid_t> tid{0};
  std::thread other([&] {
    Mutex o = Mutex::open("zel-test-mutex");
    EXPECT_FALSE(o.unlock());  // not the owner
    EXPECT_FALSE(o.lock(20));
    tid = gettid();
    got = o.lock(120000);
    o.unlock();
  });
  EXPECT_TRUE(zeltest::waitUntil([&] { return tid != 0; }, 30000));
  EXPECT_TRUE(zeltest::waitAsleep(tid)) << "the other thread never waited for the mutex";
  EXPECT_FALSE(got.load());
  m.unlock();
  // Still held once: the waiter stays asleep (one that took the mutex would have set got).
  zeltest::waitUntil([&] { return got || zeltest::threadState(tid) == 'S'; }, 30000);
  EXPECT_FALSE(got.load());
  m.unlock();
  other.join();
  EXPECT_TRUE(got.load());
}

// Names that are never looked up again (one per data pump) leave nothing behind once their last
// handle closes, so a process that connects often does not grow without bound.
TEST(NamedObjects, ClosingTheLastHandleErasesTheName) {
  const size_t before = namedObjectCount();
  for (int i = 0; i < 2000; ++i) {
    const std::string n = "zel-test-once-" + std::to_string(i);
    FileMapping m = FileMapping::create(n + "-map", 64);
    Event a = Event::create(false, false, n + "-ev");
    Event b = Event::open(n + "-ev");
    Mutex x = Mutex::create(n + "-mx", false);
    ASSERT_TRUE(m && a && b && x);
    ASSERT_EQ(namedObjectCount(), before + 3);
    a.close();
    ASSERT_EQ(namedObjectCount(), before + 3);  // b still holds the event
  }
  EXPECT_EQ(namedObjectCount(), before);

  // A name freed by one kind can be taken by another, and the old object's release (here the
  // last handle going after the new object took the name) leaves the new entry alone.
  Event old = Event::create(false, false, "zel-test-reused");
  Event keep = old;
  old.close();
  keep.close();
  Mutex now = Mutex::create("zel-test-reused", false);
  ASSERT_TRUE(now);
  EXPECT_TRUE(Mutex::open("zel-test-reused"));
  EXPECT_EQ(namedObjectCount(), before + 1);
}

TEST(NamedObjects, HandlesClosedOnManyThreadsWhileOthersOpenTheSameNames) {
  const size_t before = namedObjectCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 3000; ++i) {
        const std::string n = "zel-test-race-" + std::to_string(i % 7);
        Event e = Event::create(true, false, n);
        Event o = Event::open(n);
        EXPECT_FALSE(Mutex::open(n));  // the wrong kind never takes a reference
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(namedObjectCount(), before);
}

TEST(NamedMapping, ZeroFilledAndSharedByName) {
  FileMapping a = FileMapping::create("zel-test-map", 8200);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.size(), 8200u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], 0);
  FileMapping b = FileMapping::open("zel-test-map");
  ASSERT_TRUE(b);
  a.data()[8199] = 0x5A;
  EXPECT_EQ(b.data()[8199], 0x5A);
  EXPECT_EQ(a.handleValue(), b.handleValue());
  EXPECT_FALSE(FileMapping::create("zel-test-zero", 0));
  a.close();
  EXPECT_EQ(b.data()[8199], 0x5A);  // the block lives while a handle is open
}

TEST(ThreadCrashReport, WritesReasonAndBacktrace) {
  std::string path = (std::filesystem::temp_directory_path() / ("zel-crash-" + std::to_string(getpid()))).string();
  ASSERT_TRUE(plat::writeCrashReport(path, "test reason"));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("reason: test reason"), std::string::npos);
  EXPECT_NE(text.find("backtrace:"), std::string::npos);
  std::filesystem::remove(path);
}

}  // namespace
