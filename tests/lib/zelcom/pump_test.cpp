// The data pump's block, its queues and its notices, seen from a client that opens the named
// objects by name.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "pump_client.h"
#include "support/thread_state.h"
#include "zelcom/datapump.h"

using plat::com::ComPtr;
using zeltest::PumpClient;

namespace {

ComPtr<CDataPump> makePump(int n) {
  auto p = ComPtr<CDataPump>::adopt(new CDataPump());
  p->SetNames("0001abcd");
  p->SetPumpSize(n);
  EXPECT_EQ(p->OpenIPC(), S_OK);
  return p;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto &b : v) b = static_cast<uint8_t>(g());
  return v;
}

struct SizeCase {
  int n;
  LONG shared;
  uint32_t area;
};

TEST(DataPumpBlock, SharedSizeIsEightNPlusEightWithEqualAreas) {
  for (SizeCase c : {SizeCase{0x20000, 1048584, 524284}, SizeCase{1024, 8200, 4092}, SizeCase{16, 136, 60}}) {
    auto p = makePump(c.n);
    LONG s = 0;
    ASSERT_EQ(p->GetSharedSize(&s), S_OK);
    EXPECT_EQ(s, c.shared);
    EXPECT_EQ(p->CapacityA(), c.area);
    EXPECT_EQ(p->CapacityB(), c.area);
    PumpClient client(p.get());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.sharedSize(), static_cast<uint32_t>(c.shared));
    // Area B starts right after area A, 16 bytes past the header.
    EXPECT_EQ(client.areaB() - client.view(), 16 + static_cast<long>(c.area));
    EXPECT_EQ(client.countA(), 0u);
    EXPECT_EQ(client.countB(), 0u);
    EXPECT_EQ(client.flags(), 0u);
    EXPECT_EQ(p->GetSharedSize(nullptr), E_POINTER);
  }
}

TEST(DataPumpBlock, NamesStartWithProcessIdAndEndWithConnectionHandle) {
  auto a = makePump(1024);
  auto b = makePump(1024);
  char pid[16];
  std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
  EXPECT_EQ(a->BaseName().rfind(pid, 0), 0u);
  EXPECT_EQ(a->BaseName().substr(a->BaseName().size() - 8), "0001abcd");
  EXPECT_NE(a->BaseName(), b->BaseName());
  BSTR name = nullptr;
  ASSERT_EQ(a->GetPipeName(&name), S_OK);
  EXPECT_EQ(plat::com::bstrToUtf8(name), a->BaseName());
  SysFreeString(name);
  LONG h = 0;
  EXPECT_EQ(a->GetMemHandle(&h), S_OK);
  EXPECT_NE(h, 0);
  EXPECT_EQ(a->GetMemHandle(nullptr), E_POINTER);
}

// Pump names are never used twice, so the process's name table must let each one go with the
// pump: a program that connects again and again must not grow with every pump it ever had.
TEST(DataPumpBlock, OpenedAndClosedPumpsLeaveNoNamesBehind) {
  const size_t before = plat::ipc::namedObjectCount();
  for (int i = 0; i < 500; ++i) {
    auto p = makePump(16);
    PumpClient client(p.get());
    ASSERT_TRUE(client.ok());
    ASSERT_GT(plat::ipc::namedObjectCount(), before);
  }
  EXPECT_EQ(plat::ipc::namedObjectCount(), before);
}

TEST(DataPumpBlock, ClosedPumpRefusesReadsAndWrites) {
  auto p = ComPtr<CDataPump>::adopt(new CDataPump());
  p->SetNames("00000001");
  uint8_t buf[4] = {1, 2, 3, 4};
  int len = 4;
  EXPECT_EQ(p->WriteMemory(buf, 4), -1);
  EXPECT_EQ(p->ReadMemory(buf, &len, nullptr), -1);
  LONG h;
  EXPECT_EQ(p->GetMemHandle(&h), E_POINTER);
  ASSERT_EQ(p->OpenIPC(), S_OK);
  EXPECT_EQ(p->WriteMemory(nullptr, 4), -3);
  EXPECT_EQ(p->WriteMemory(buf, 0), -3);
  p->CloseIPC();
  EXPECT_EQ(p->WriteMemory(buf, 4), -1);
}

TEST(DataPumpQueues, WriteOfExactCapacityGoesAtOnceOneMoreWaitsForTheClient) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  std::vector<uint8_t> data = randomBytes(4093, 1);
  EXPECT_EQ(p->WriteMemory(data.data(), 4092), 4092);
  EXPECT_EQ(client.countA(), 4092u);
  std::vector<uint8_t> got = client.readData(4092, 30000);
  ASSERT_EQ(got.size(), 4092u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));

  // One byte more than the area: the second chunk goes in once the client emptied the area.
  int written = 0;
  std::thread writer([&] { written = p->WriteMemory(data.data(), 4093); });
  got = client.readData(4093, 30000);
  writer.join();
  EXPECT_EQ(written, 4093);
  ASSERT_EQ(got.size(), 4093u);
  EXPECT_EQ(got, data);
}

TEST(DataPumpQueues, LargeWritesFromSeveralCallsArriveWholeAndInOrder) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  std::vector<uint8_t> data = randomBytes(1 << 20, 2);
  std::thread writer([&] {
    size_t pos = 0;
    const size_t sizes[] = {1, 4092, 10000, 3, 70000, 4093};
    for (size_t i = 0; pos < data.size(); ++i) {
      size_t n = std::min(sizes[i % 6], data.size() - pos);
      EXPECT_EQ(p->WriteMemory(data.data() + pos, static_cast<int>(n)), static_cast<int>(n));
      pos += n;
    }
  });
  std::vector<uint8_t> got = client.readData(data.size(), 20000);
  writer.join();
  EXPECT_EQ(got, data);
}

TEST(DataPumpQueues, PartialReadsOfAreaBKeepOrderWithoutAnotherClientWrite) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  const uint8_t msg[] = "0123456789";
  ASSERT_EQ(client.write(msg, 10), 10);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    uint8_t buf[4];
    int len = 4;
    // The rest of a partial read must be found again without the client writing more.
    ASSERT_EQ(p->ReadMemory(buf, &len, nullptr, nullptr, 2000), 0);
    got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(len));
    if (i < 2) {
      EXPECT_EQ(len, 4);
    }
  }
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(client.countB(), 0u);
}

TEST(DataPumpQueues, ClientBytesLargerThanAreaBReachTheServerInOrder) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  std::vector<uint8_t> data = randomBytes(100000, 3);
  std::thread writer([&] { EXPECT_EQ(client.write(data.data(), data.size()), 100000); });
  std::vector<uint8_t> got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
    uint8_t buf[1500];
    int len = sizeof buf;
    ASSERT_EQ(p->ReadMemory(buf, &len, nullptr, nullptr, 200), 0);
    got.insert(got.end(), buf, buf + len);
  }
  writer.join();
  EXPECT_EQ(got, data);
}

TEST(DataPumpNotices, NoticesComeBeforeTheDataWrittenAfterThem) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  p->NotifyConnected();
  const uint8_t b[] = {'x', 'y'};
  p->WriteMemory(b, 2);
  p->NotifyBinaryMode();
  uint8_t buf[16];
  EXPECT_EQ(client.read(buf, 16), -3);
  EXPECT_EQ(client.read(buf, 16), -2);
  EXPECT_EQ(client.read(buf, 16), 2);
  p->NotifyDisconnect();
  EXPECT_EQ(client.read(buf, 16), -1);
  EXPECT_EQ(client.read(buf, 16), 0);
}

TEST(DataPumpNotices, DisconnectAfterAConnectedNoticeNotYetTakenKeepsBoth) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  // A host that sends its output and closes before the client reads at all: the client sees
  // the session open, its data, and the end, in that order (it never ends on "connected").
  p->NotifyConnected();
  const uint8_t b[] = {'z'};
  p->WriteMemory(b, 1);
  p->NotifyDisconnect();
  uint8_t buf[16];
  EXPECT_EQ(client.read(buf, 16), -2);
  EXPECT_EQ(client.read(buf, 16), 1);
  EXPECT_EQ(client.read(buf, 16), -1);
  EXPECT_EQ(client.read(buf, 16), 0);
}

TEST(DataPumpNotices, DisconnectSeenFirstByTheServerStillReachesTheClient) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  p->NotifyDisconnect();
  const uint8_t b[] = {'k'};
  // The client's write fails on the notice and clears it; set it again for the server's read.
  EXPECT_EQ(client.write(b, 1), -1);
  p->NotifyDisconnect();
  client.countB() = 0;
  plat::ipc::Event::open(client.name() + "inevent").set();
  uint8_t buf[8];
  int len = 8;
  EXPECT_EQ(p->ReadMemory(buf, &len, nullptr, nullptr, 1000), -2);
  EXPECT_EQ(len, 0);
  uint8_t rbuf[8];
  EXPECT_EQ(client.read(rbuf, 8), -1);
}

TEST(DataPumpNotices, PollWithoutClientDataReturnsEmptyAfterAboutOneMillisecond) {
  auto p = makePump(1024);
  uint8_t buf[8];
  int len = 8;
  // The events start signalled: take that first signal.
  p->ReadMemory(buf, &len, nullptr);
  len = 8;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(p->ReadMemory(buf, &len, nullptr), 0);
  EXPECT_EQ(len, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST(DataPumpNotices, WakeAndExtraItemsEndTheWait) {
  auto p = makePump(1024);
  uint8_t buf[8];
  int len = 8;
  p->ReadMemory(buf, &len, nullptr);
  auto wake = plat::ipc::Event::create(false, true);
  len = 8;
  EXPECT_EQ(p->ReadMemory(buf, &len, &wake, nullptr, plat::ipc::kInfinite), 0);
  EXPECT_EQ(len, 0);
  auto extra = plat::ipc::Event::create(false, true);
  plat::ipc::Waitable w = plat::ipc::Waitable::of(extra);
  len = 5;
  EXPECT_EQ(p->ReadMemory(buf, &len, nullptr, &w, plat::ipc::kInfinite), 2);
  EXPECT_EQ(len, 5);
}

TEST(DataPumpSafety, DamagedCountsAreRefusedBeforeAnyCopy) {
  auto p = makePump(1024);
  PumpClient client(p.get());
  const uint8_t b[] = {1, 2, 3};
  client.countA() = 0xFFFFFF00u;
  EXPECT_EQ(p->WriteMemory(b, 3), -1);
  client.countA() = 0;
  client.countB() = 5000;
  plat::ipc::Event::open(client.name() + "inevent").set();
  uint8_t buf[16];
  int len = 16;
  EXPECT_EQ(p->ReadMemory(buf, &len, nullptr, nullptr, 1000), -1);
  EXPECT_EQ(len, 0);
}

TEST(DataPumpSafety, BlockedWriterEndsWhenItsStopEventIsSet) {
  auto p = makePump(1024);
  std::vector<uint8_t> data = randomBytes(20000, 4);
  auto stop = plat::ipc::Event::create(true, false);
  PumpClient client(p.get());
  ASSERT_TRUE(client.ok());
  std::atomic<int> written{-99};
  std::atomic<pid_t> tid{0};
  std::thread writer([&] {
    tid = gettid();
    written = p->WriteMemory(data.data(), static_cast<int>(data.size()), &stop);
  });
  // The first chunk is in and the writer sleeps, waiting for room the client never makes.
  EXPECT_TRUE(zeltest::waitUntil([&] { return tid != 0; }, 30000));
  EXPECT_TRUE(zeltest::waitUntil([&] { return client.countA() != 0 && zeltest::threadState(tid) == 'S'; }, 30000));
  stop.set();
  const bool ended = zeltest::waitUntil([&] { return written != -99; }, 30000);
  EXPECT_TRUE(ended) << "the stop did not end the write";
  // A writer that missed its stop goes on once the client takes what is there.
  uint8_t buf[4096];
  if (!ended) zeltest::waitUntil([&] { client.read(buf, sizeof buf); return written != -99; }, 60000);
  writer.join();
  EXPECT_EQ(written, 4092);  // the first chunk went in; the client never made room for more
}

}  // namespace
