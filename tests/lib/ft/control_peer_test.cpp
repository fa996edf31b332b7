// The control on a real session: the character-terminal control holds a serial connection on a
// socat pty pair open, the file-transfer control borrows it through CommLink, and lrzsz (or the
// test, as an ASCII host) answers on the other end. Files are compared byte for byte; the end
// events, Error and the update window show what a container sees.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "ft/ftcontrol.h"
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

class ControlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fttest::haveLrzsz()) GTEST_SKIP() << "lrzsz or socat is not installed";
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directory(dir / "local");
    std::filesystem::create_directory(dir / "host");
    // The server's serial port 0 (port text "1") is the session's end of the pair.
    setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1);
    ASSERT_TRUE(peer::startPtyPair(pair, dir / "com0", dir / "hostline"));
    ASSERT_TRUE(server.ok());
    te = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(te->createControlWindow(0, 0, 640, 400));
    te->Advise(&teEvents, &teCookie);
    te->m_connectionType = 2;
    te->m_comPort = "1";
    te->Session()->baud[0] = 38400;
    ASSERT_EQ(te->Connect(), 0);
    ASSERT_TRUE(runUntil([&] { return teEvents.count(1) > 0; })) << "the session did not connect";
    // The terminal control formats its errors only; here it shares the test's copy of the
    // utility library, whose error mode the file-transfer control keeps at its default (boxes).
    SetOutErrorMode(OUTERR_BOX);

    ft = ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(ft->createControlWindow(0, 0, 20, 20));
    ft->Advise(&events, &cookie);
    ASSERT_EQ(put("CommLink", Variant::fromText(te->m_pMainConn->GetPortableHandle())), S_OK);
    fttest::takeBoxes();
  }
  void TearDown() override {
    hostPeer.stop();
    if (ft) {
      ft->Close();
      ft->Unadvise(cookie);
      ft->destroyControlWindow();
      ft.reset();
    }
    if (te) {
      te->Disconnect();
      te->Unadvise(teCookie);
      te.reset();
    }
    if (update) DestroyWindow(update);
    unsetenv("ZEL_SERIAL_DEVICE");
  }
  bool runUntil(const std::function<bool()> &done, int ms = 60000) {
    return plat::runLoopUntil(done, ms) == plat::LoopEnd::Done;
  }
  HRESULT put(const char *name, Variant v) {
    DISPID id = 0;
    const std::u16string wide(name, name + std::strlen(name));
    if (FAILED(ft->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id))) return DISP_E_UNKNOWNNAME;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{v.get(), 1, &named, 1};
    return ft->Invoke(id, DISPATCH_PROPERTYPUT, &p, nullptr);
  }
  // Runs an lrzsz program on the host's end of the line, in the host's folder.
  void runOnHost(const std::string &command) {
    ASSERT_TRUE(hostPeer.start({"sh", "-c",
                                "cd '" + dir / "host" + "' && exec socat FILE:'" + dir / "hostline" +
                                    "',raw,echo=0 EXEC:'" + command + "'"},
                               dir / "host.log", 120));
  }
  void makeUpdateWindow() {
    WNDCLASS wc{0, itemProc, 0, nullptr, "FtTestItem"};
    RegisterClass(&wc);
    WNDCLASS pc{0, DefWindowProc, 0, nullptr, "FtTestUpdate"};
    RegisterClass(&pc);
    update = CreateWindow("FtTestUpdate", "update", 0, 0, 0, 300, 200, nullptr, nullptr);
    for (int id = FTW_PROTOCOL; id <= FTW_ERRORS; ++id) {
      HWND c = CreateWindow("FtTestItem", "", WS_CHILD, 0, 0, 10, 10, update, nullptr);
      SetWindowLongPtr(c, GWLP_ID, id);
    }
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

  peer::TempDir dir;
  peer::Process pair;
  fttest::Proc hostPeer;
  tetest::InProcessServer server;
  ComPtr<CTecontrolCtrl> te;
  tetest::EventLog teEvents, events;
  DWORD teCookie = 0, cookie = 0;
  ComPtr<CZelFTCtrl> ft;
  HWND update = nullptr;
};

TEST_F(ControlPeer, XmodemCrcSendReachesTheHostAndShowsProgress) {
  const std::string data = fttest::randomBytes(128 * 60, 11);
  fttest::writeFile(dir / "local/up.bin", data);
  makeUpdateWindow();
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM-CRC")), S_OK);
  // The sender discards what waits on the line before it listens: the host starts after it.
  ASSERT_EQ(ft->Send(dir / "local/up.bin", ""), S_OK);
  runOnHost("rx -q up.bin");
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
  runOnHost("rx -q up2.bin");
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
  runOnHost("sb -q a.bin b.txt");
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
