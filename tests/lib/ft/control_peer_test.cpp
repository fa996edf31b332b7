// The control on a real session: the character-terminal control holds a serial connection on a
// socat pty pair open, the file-transfer control borrows it through CommLink, and lrzsz (or the
// test, as an ASCII host) answers on the other end. Files are compared byte for byte; the end
// events, Error and the update window show what a container sees.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "ft/ftcontrol.h"
#include "ft_control_testing.h"
#include "ft_testing.h"
#include "platform/ui/toolkit.h"
#include "lib/te/tecontrol/control/testing.h"
#include "util/strings.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

// The update window's children keep the last text each was given; the protocol item counts
// how often it was set.
std::mutex g_itemLock;
std::map<int, std::string> g_items;
std::map<int, int> g_itemSets;

LRESULT itemProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SETTEXT) {
    std::lock_guard g(g_itemLock);
    const int id = GetDlgCtrlID(h);
    g_items[id] = reinterpret_cast<const char *>(l);
    ++g_itemSets[id];
  }
  return DefWindowProc(h, msg, w, l);
}

class ControlPeer : public fttest::SessionTest {
 protected:
  void SetUp() override {
    if (!fttest::haveLrzsz()) GTEST_SKIP() << "lrzsz or socat is not installed";
    ASSERT_NO_FATAL_FAILURE(connect(38400));
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (update) DestroyWindow(update);
  }
  void makeUpdateWindow() {
    update = fttest::makeItemWindow(itemProc, "FtTestItem", "FtTestUpdate", "update");
    std::lock_guard g(g_itemLock);
    g_items.clear();
    g_itemSets.clear();
    ft->SetUpdateWindow(update);
  }
  std::string item(int id) {
    std::lock_guard g(g_itemLock);
    return g_items[id];
  }
  bool ended(DISPID event) { return events.count(event) > 0; }

  HWND update = nullptr;
};

TEST_F(ControlPeer, XmodemCrcSendReachesTheHostAndShowsProgress) {
  const std::string data = fttest::randomBytes(128 * 60, 11);
  fttest::writeFile(dir / "local/up.bin", data);
  makeUpdateWindow();
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM-CRC")), S_OK);
  // The sender discards what waits on the line before it listens: the host starts after it.
  ASSERT_EQ(ft->Send(dir / "local/up.bin", ""), S_OK);
  runLrzsz("rx -q up.bin");
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchSend); })) << fttest::readFile(dir / "host.log");
  EXPECT_EQ(events.count(EV_StartBatchSend), 1);
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_TRUE(fttest::readFile(dir / "host/up.bin") == data);
  // The protocol's name is shown once; the bytes item ends at the whole file.
  EXPECT_EQ(item(FTW_PROTOCOL), "XMODEM-CRC");
  EXPECT_EQ(item(FTW_FILE), dir / "local/up.bin");
  EXPECT_EQ(item(FTW_BYTES), std::to_string(data.size()) + "/" + std::to_string(data.size()));
  {
    std::lock_guard g(g_itemLock);
    EXPECT_EQ(g_itemSets[FTW_PROTOCOL], 1);
  }
  // A second transfer on the same object does not show the name again.
  ASSERT_TRUE(peer::waitFor([&] { return hostPeer.exited(); }, 60000));
  ASSERT_EQ(ft->Send(dir / "local/up.bin", ""), S_OK);
  runLrzsz("rx -q up2.bin");
  ASSERT_TRUE(runUntil([&] { return events.count(EV_EndBatchSend) == 2; }));
  EXPECT_EQ(ft->Error(), 0);
  std::lock_guard g(g_itemLock);
  EXPECT_EQ(g_itemSets[FTW_PROTOCOL], 1);
}

TEST_F(ControlPeer, YmodemReceiveWithSyncReturnsAfterTheEndEvent) {
  const std::string a = fttest::randomBytes(20000, 12), b = fttest::textBytes(3333, 13);
  fttest::writeFile(dir / "host/a.bin", a);
  fttest::writeFile(dir / "host/b.txt", b);
  ASSERT_EQ(put("Protocol", Variant::fromText("YMODEM")), S_OK);
  ASSERT_EQ(put("Sync", Variant::fromBool(true)), S_OK);
  runLrzsz("sb -q a.bin b.txt");
  EXPECT_EQ(ft->Receive("", dir / "local"), S_OK);
  EXPECT_EQ(events.count(EV_StartBatchReceive), 1);
  EXPECT_EQ(events.count(EV_EndBatchReceive), 1) << "Sync returns after the end event";
  EXPECT_EQ(ft->Error(), 0);
  EXPECT_TRUE(fttest::readFile(dir / "local/a.bin") == a);
  EXPECT_TRUE(fttest::readFile(dir / "local/b.txt") == b);
}

TEST_F(ControlPeer, AbortEndsAReceiveThatWaitsForTheSender) {
  // The worker's status lines reach the update window, which lives on this thread.
  makeUpdateWindow();
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM")), S_OK);
  ASSERT_EQ(ft->Receive(dir / "local/never.bin", dir / "local"), S_OK);
  // The receiver asks for the first block (a NAK reaches the host) and waits.
  peer::PtyEnd host;
  ASSERT_TRUE(host.open(dir / "hostline"));
  ASSERT_TRUE(runUntil([&] { return host.collect(20).find('\x15') != std::string::npos; }));
  EXPECT_TRUE(ft->Busy());
  EXPECT_EQ(ft->Receive("other", ""), E_FAIL) << "one transfer at a time";
  ft->Abort();
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchReceive); }));
  EXPECT_EQ(ft->Error(), 2);

  // Close while a transfer runs stops it and waits for its worker before the object goes,
  // answering the status lines the worker sends meanwhile.
  host.take();
  ASSERT_EQ(ft->Receive(dir / "local/never2.bin", dir / "local"), S_OK);
  ASSERT_TRUE(runUntil([&] { return host.collect(20).find('\x15') != std::string::npos; }));
  ft->Close();
  EXPECT_FALSE(ft->Busy());
  EXPECT_EQ(ft->GetProtocolObject(FT_XMODEM), nullptr);
  ASSERT_TRUE(runUntil([&] { return events.count(EV_EndBatchReceive) == 2; }));
  EXPECT_EQ(ft->Error(), 2);
}

TEST_F(ControlPeer, AsciiLinesWaitForThePromptAndOptionsReachTheEngine) {
  fttest::writeFile(dir / "local/t.txt", "A\r\nB\r\n");
  peer::PtyEnd host;
  ASSERT_TRUE(host.open(dir / "hostline"));
  ASSERT_EQ(put("Protocol", Variant::fromText("ASCII")), S_OK);
  // Flags 1 is line mode, which comes with the text conversion.
  ASSERT_EQ(put("Flags", Variant::fromLong(1)), S_OK);
  ASSERT_EQ(ft->Send(dir / "local/t.txt", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return host.collect(20, "A\r\n").find("A\r\n") != std::string::npos; }));
  EXPECT_EQ(host.take(), "A\r\n") << "the next line waits for the prompt";
  host.write("\r");
  ASSERT_TRUE(runUntil([&] { return host.collect(20, "B\r\n").find("B\r\n") != std::string::npos; }));
  host.write("\r");
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchSend); }));
  EXPECT_EQ(host.take(), "B\r\n");
  EXPECT_EQ(ft->Error(), 0);

  // Character mode of a new object, option A on the name: CR dropped, LF sent as CR LF, ^Z ends.
  ft->Close();
  ASSERT_EQ(put("Flags", Variant::fromLong(0)), S_OK);
  fttest::writeFile(dir / "local/c.txt", std::string("x\r\ny\n\x1aignored", 14));
  ASSERT_EQ(ft->Send(dir / "local/c.txt(a)", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return events.count(EV_EndBatchSend) == 2; }));
  EXPECT_EQ(ft->Error(), 0);
  ASSERT_TRUE(runUntil([&] { return host.collect(20, "y\r\n").find("y\r\n") != std::string::npos; }));
  EXPECT_EQ(host.take(), "x\r\ny\r\n");
  EXPECT_EQ(ft->GetProtocolObject(FT_ASCII)->GetContext()->flags & FTF_A, FTF_A);
}

TEST_F(ControlPeer, ProtocolsWithoutAnEngineAndAsciiReceiveEndAtOnce) {
  ASSERT_EQ(put("Protocol", Variant::fromText("HTTP")), S_OK);
  ASSERT_EQ(put("Mode", Variant::fromText("a")), S_OK);
  ASSERT_EQ(ft->Send("x", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchSend); }));
  EXPECT_EQ(events.count(EV_StartBatchSend), 1);
  EXPECT_EQ(ft->Error(), 1);
  // Mode "a" sets the conversion bits and the worker adds the text bit before the engine runs.
  EXPECT_EQ(ft->GetProtocolObject(FT_HTTP)->GetContext()->flags & 0x820, 0x820u);

  ASSERT_EQ(put("Protocol", Variant::fromText("ASCII")), S_OK);
  ASSERT_EQ(ft->Receive("x", ""), S_OK);
  ASSERT_TRUE(runUntil([&] { return ended(EV_EndBatchReceive); }));
  EXPECT_EQ(ft->Error(), 390);
  const auto boxes = fttest::takeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Use data capture to receive in ASCII or LINE protocols");
}

TEST_F(ControlPeer, BytesWaitingOnTheSessionAreReadOneByOne) {
  // The engines' polling reads on the session's own client: what FTcomstnh counts, FTcomin
  // and a read without a wait hand out.
  CTConnectionManagerClient manager;
  auto conn = manager.ConnectionFromHandle(te->m_pMainConn->GetPortableHandle());
  ASSERT_TRUE(conn);
  ASSERT_EQ(conn->Attach(), 0);
  fttest::Ctx ctx(FT_ASCII);
  ctx->conn = conn.get();
  EXPECT_EQ(FTcomgetc(ctx, 0), -2);
  peer::PtyEnd host;
  ASSERT_TRUE(host.open(dir / "hostline"));
  host.write("xyz");
  ASSERT_TRUE(peer::waitFor([&] { return FTcomstnh(ctx) == 3; }, 30000));
  EXPECT_EQ(FTcomin(ctx), 'x');
  EXPECT_EQ(FTcomgetc(ctx, 0), 'y');
  EXPECT_EQ(FTcomin(ctx), 'z');
  EXPECT_EQ(FTcomgetc(ctx, 0), -2);
  ctx->conn = nullptr;
}

}  // namespace
