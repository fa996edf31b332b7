// A write that fails: the host has gone while the control still holds the session (its data
// is held unread, so only the write can find out). The control reports it as a host close
// does: "DISCONNECTED", one EDisconnect, not connected, the reader joined.
#include "control_fixture.h"
#include "ite/hostscreen.h"

namespace peer3270 {
namespace {

using FailedWrite = ControlFixture;

TEST_F(FailedWrite, HostGoneWhileWritingEndsTheSessionHonestly) {
  TempDir dir;
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60"}, {});
  ASSERT_GT(host.Port(), 0);
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
  ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
  c->HoldHostData(true);
  plat::pumpPending();
  host.Stop();
  // The reader thread's next notice is the close: once it is queued the connection knows, and
  // the write below is the first to run into it (nothing reads while the data is held).
  MSG m;
  ASSERT_TRUE(zeltest::waitUntil(
      [&] { return PeekMessage(&m, c->hwnd(), emu3270::WM_EMU3270_HOSTDATA, emu3270::WM_EMU3270_HOSTDATA, PM_NOREMOVE); },
      30000));
  EXPECT_EQ(events.count(2), 0);
  Keys("ABC");
  c->SendKeyCode(13);
  ASSERT_TRUE(PumpUntil([&] { return events.count(2) == 1; }));
  EXPECT_FALSE(Get("IsConnected").asBool());
  EXPECT_FALSE(c->ReaderRunning());
  EXPECT_EQ(ite::TN3270_StatusMessageText(c->Screen()).substr(0, 12), "DISCONNECTED");
  plat::pumpPending();
  EXPECT_EQ(events.count(2), 1);
}

}  // namespace
}  // namespace peer3270
