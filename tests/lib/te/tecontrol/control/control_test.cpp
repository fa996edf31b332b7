// Connecting and disconnecting the character-terminal control, its read thread and host data
// road, and the key queue, against the communications server linked into the test.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"
#include "util/runtime.h"

#include <chrono>
#include <set>

using plat::com::ComPtr;

namespace {

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    ASSERT_NE(control->Session(), nullptr);
    ASSERT_EQ(control->Advise(&events, &cookie), S_OK);
  }
  void TearDown() override {
    if (control) control->Unadvise(cookie);
    control.reset();  // destroys the window: the thread stops before the clients go
  }
  tetest::InProcessServer server;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
};

}  // namespace

TEST_F(ControlFixture, ConnectWithoutAClientFailsCleanly) {
  struct Case {
    int type;
    std::string node;
    int port;
  } cases[] = {{0, "", 23}, {0, "127.0.0.1", 0}, {5, "127.0.0.1", 22}, {1, "127.0.0.1", 513}, {9, "127.0.0.1", 23}};
  for (auto &k : cases) {
    control->m_connectionType = k.type;
    control->m_node = k.node;
    control->m_netPort = k.port;
    EXPECT_EQ(control->Connect(), -1) << k.type;
    EXPECT_EQ(control->LastError(), -1);
    EXPECT_FALSE(control->GetIsConnected());
    EXPECT_FALSE(control->ReadThreadRunning());
  }
  // Disconnect while not connected fires nothing.
  EXPECT_EQ(control->Disconnect(), 0);
  EXPECT_TRUE(events.events.empty());
}

TEST_F(ControlFixture, RefusedConnectionEndsInOneDisconnectAndASecondConnectIsRefused) {
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = tetest::unusedPort();
  ASSERT_EQ(control->Connect(), 0);
  EXPECT_TRUE(control->GetIsConnected());
  EXPECT_TRUE(control->ReadThreadRunning());
  EXPECT_EQ(control->LastError(), 0);
  // A second Connect leaves the first pump and thread alone.
  EXPECT_EQ(control->Connect(), -1);
  EXPECT_TRUE(control->GetIsConnected());
  // The server reports the refused connect as a disconnect notice; the data road disconnects.
  auto end = plat::runLoopUntil([&] { return events.count(2) > 0; }, 10000);
  EXPECT_EQ(end, plat::LoopEnd::Done);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_EQ(events.count(1), 0);  // never connected
  EXPECT_FALSE(control->GetIsConnected());
  EXPECT_FALSE(control->ReadThreadRunning());
  // Connecting again works after a disconnect.
  ASSERT_EQ(control->Connect(), 0);
  EXPECT_EQ(plat::runLoopUntil([&] { return events.count(2) > 1; }, 10000), plat::LoopEnd::Done);
}

TEST_F(ControlFixture, KeyQueueRefusesKeysWhenFullWithABell) {
  // Connected, keys wait in the queue for the data road, which this test does not run.
  tetest::BrokenConnection conn;
  conn.AddRef();
  control->m_pMainConn = std::make_unique<CTConnectionClient>(&conn);
  int beeps = plat::beepCount();
  int accepted = 0;
  while (control->QueueKey(1 + accepted % 200) && accepted < 10000) ++accepted;
  EXPECT_EQ(accepted, 4096);
  EXPECT_EQ(plat::beepCount(), beeps + 1);
  // The key queued first is still the first out: the refused key overwrote nothing.
  EXPECT_EQ(IntRingGet(&control->Session()->vid.keyQueue), 1);
  IntRingPut(1, &control->Session()->vid.keyQueue);  // keep the queue's count in step
  control->DrainKeyQueue();  // the pump is not attached: the first write fails and disconnects
  EXPECT_TRUE(control->QueueKey('b'));
  control->m_pMainConn.reset();
}

TEST_F(ControlFixture, DispatchConnectReportsTheAttachAndIsConnected) {
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = tetest::unusedPort();
  DISPID id = 0;
  ASSERT_EQ(control->GetIDsOfNames(u"Connect", &id), S_OK);
  plat::ctl::Variant r;
  DISPPARAMS none{nullptr, 0};
  ASSERT_EQ(control->Invoke(id, DISPATCH_METHOD, &none, r.get()), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  ASSERT_EQ(control->Invoke(28, DISPATCH_PROPERTYGET, &none, r.get()), S_OK);
  EXPECT_TRUE(r.asBool());
  ASSERT_EQ(control->Invoke(167, DISPATCH_METHOD, &none, r.get()), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  EXPECT_FALSE(control->GetIsConnected());
  EXPECT_EQ(events.count(19), 1);  // login start and stop around the disconnect
  EXPECT_EQ(events.count(20), 1);
  EXPECT_EQ(events.count(2), 1);
}

namespace {
template <typename F>
long long elapsedMs(F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

TEST_F(ControlFixture, WaitsEndByTheirConditionOrTheirTimeOut) {
  EXPECT_GE(elapsedMs([&] { EXPECT_EQ(control->Sleep(300), 0); }), 290);
  // The quiet wait ends when the quiet time has passed, long before its time-out ...
  long long quiet = elapsedMs([&] { control->WaitHostQuiet(10000, 300); });
  EXPECT_GE(quiet, 290);
  EXPECT_LT(quiet, 5000);
  // ... or by the time-out when that comes first, or when there is no quiet time.
  long long capped = elapsedMs([&] { control->WaitHostQuiet(200, 3000); });
  EXPECT_GE(capped, 190);
  EXPECT_LT(capped, 2500);
  EXPECT_GE(elapsedMs([&] { control->WaitHostQuiet(400, 0); }), 390);

  EXPECT_EQ(control->WaitForConnect(0), 0);
  EXPECT_EQ(control->WaitForDisconnect(0), 1);
  EXPECT_LT(elapsedMs([&] { control->WaitForKeys(5000, "ab", false); }), 2500);  // two keys: no wait
  EXPECT_GE(elapsedMs([&] { control->WaitForKeys(300, "<ESC>", false); }), 290);
  EXPECT_EQ(control->WaitForString(0, 1, 1, "x", 1, 1), 0);
  EXPECT_EQ(control->m_waitFor, 0);  // no wait is left armed
}

TEST_F(ControlFixture, WaitsKeepTheDataRoadRunning) {
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = tetest::unusedPort();
  ASSERT_EQ(control->Connect(), 0);
  EXPECT_EQ(control->WaitForConnect(0), 1);  // connected from the attach on
  // The refused connect is handled while the script sleeps.
  control->Sleep(1500);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_EQ(control->WaitForDisconnect(0), 1);
}

TEST_F(ControlFixture, KeepAliveSendsANoOperationEachPeriodUntilSetToZero) {
  tetest::BrokenConnection conn;
  conn.AddRef();
  control->m_pMainConn = std::make_unique<CTConnectionClient>(&conn);
  plat::ctl::Variant r;
  plat::ctl::Variant one = plat::ctl::Variant::fromLong(1);
  DISPPARAMS p{one.get(), 1};
  ASSERT_EQ(control->Invoke(147, DISPATCH_PROPERTYPUT, &p, r.get()), S_OK);  // KeepAlive = 1 s
  control->Sleep(2300);
  EXPECT_GE(conn.nops, 2);
  EXPECT_LE(conn.nops, 3);
  plat::ctl::Variant zero = plat::ctl::Variant::fromLong(0);
  p.rgvarg = zero.get();
  control->Invoke(147, DISPATCH_PROPERTYPUT, &p, r.get());
  int before = conn.nops;
  control->Sleep(1300);
  EXPECT_EQ(conn.nops, before);
  control->m_pMainConn.reset();
}

TEST_F(ControlFixture, PaintingDrawsTheScreenIntoTheWindow) {
  auto surface = plat::windowSurface(control->hwnd());
  ASSERT_TRUE(surface);
  auto distinctColours = [&] {
    std::set<uint32_t> seen;
    auto pm = surface->pixmap();
    for (int y = 0; y < pm->height; y += 2)
      for (int x = 0; x < pm->width; x += 2) seen.insert(pm->at(x, y));
    return seen.size();
  };
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  size_t blank = distinctColours();
  const std::string text = "HHHH MMMM WWWW";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  EXPECT_GT(distinctColours(), blank);
  EXPECT_NE(tetest::screenText(control->Session()).find("HHHH MMMM WWWW"), std::string::npos);
  // A new window size reaches the session's geometry; the screen keeps its text.
  MoveWindow(control->hwnd(), 0, 0, 900, 500, TRUE);
  EXPECT_EQ(control->Session()->vid.clientWidth, 900);
  EXPECT_EQ(control->Session()->vid.clientHeight, 500);
  EXPECT_NE(tetest::screenText(control->Session()).find("HHHH MMMM WWWW"), std::string::npos);
}

TEST_F(ControlFixture, IdleConnectionWakesTheDataRoadOnlyForNews) {
  // A host that accepts and then says nothing.
  tetest::SilentHost host;
  ASSERT_TRUE(host.ok());
  tetest::aimAtLoopbackTelnet(control.get(), host.port());
  ASSERT_EQ(control->Connect(), 0);
  ASSERT_TRUE(tetest::waitForConnectEvent(events, 10000));
  int before = control->DataRoadRuns();
  plat::runLoopUntil([] { return false; }, 1500);
  // A polling read thread would run it at least ten times a second.
  EXPECT_LE(control->DataRoadRuns() - before, 3);
  EXPECT_TRUE(control->GetIsConnected());
  control->Disconnect();
}
