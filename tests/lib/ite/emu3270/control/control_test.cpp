// The 3270 control: its members and events, and sessions with the project's fake TN3270E host.
#include <dlfcn.h>

#include "control_fixture.h"
#include "ite/emu3270/control/registration.h"
#include "ite/hostscreen.h"
#include "platform/ctl/control.h"
#include "platform/draw/surface.h"

namespace peer3270 {
namespace {

using Control3270 = ControlFixture;

// The fake host's one screen: a protected label at 0 and an input field at 12 (first position
// 13), another protected field at 20, the cursor in the input field.
const char *kScreen = "F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 40 13 11 40 D4 1D 60";

TEST_F(Control3270, MembersAndEventsOfTheInterface) {
  const char *members[] = {"Emulation", "CommLink", "NetPort", "Node", "IsConnected", "NumColumns", "NumLines",
                           "ConnectionType", "LastError", "WrapLines", "ShowAttributes", "ExtendedAttributes",
                           "AutoScale", "EnableHLLAPI", "FontSmoothing", "NotAnEmulator", "DestructiveBackspace",
                           "Connect", "Disconnect", "SetFGColor", "SetBGColor", "GetFGColor", "GetBGColor",
                           "GetRGBEntry", "SetRGBEntry", "Cls", "Display", "DisplayNL", "DisplayAttr",
                           "CopySelection", "CopySelectionWithOptions", "Paste", "GetSelection", "GetCaretRow",
                           "GetCaretCol", "DoFileTransfer", "SetIBMChars", "DebugOut", "WinHLLAPI_Register",
                           "WinHLLAPI_UnRegister", "Undo", "WaitForInputReady"};
  for (const char *m : members) EXPECT_NE(c->memberTable().byName(m), nullptr) << m;
  const char *names[] = {"EConnect", "EDisconnect", "ECapture", "EExit", "ENextSession", "EPrint", "EKeyboardLock",
                         "EKeyboardUnlock", "EMessageOn", "EMessageOff", "EInsertOn", "EInsertOff", "ESystemOn",
                         "ESystemOff", "ETerminalOn", "ETerminalOff", "EWriteError", "ERowColChanged",
                         "ELoginStart", "ELoginStop", "EBinaryMode", "ENumLockOn", "ENumLockOff", "ECapsLockOn",
                         "ECapsLockOff", "ECommand", "EPrintStop", "EKeyMacro", "EMacroPlay", "EMacroRecord",
                         "EMacroStop", "EPrintScreenMultiple"};
  for (int id = 1; id <= 32; ++id) {
    const auto *e = c->eventTable().byId(id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_STREQ(e->name, names[id - 1]);
  }
  // Each firing operation reaches its own event number.
  c->FireEConnect();
  c->FireESystemOn();
  c->FireECommand("x");
  c->FireEPrintScreenMultiple("top");
  EXPECT_EQ(events.count(1), 1);
  EXPECT_EQ(events.count(13), 1);
  EXPECT_EQ(events.count(26), 1);
  EXPECT_EQ(events.count(32), 1);
}

TEST_F(Control3270, RegisteredAndCreatedByItsName) {
  const std::string lib = std::string(ZEL_BIN_DIR) + "/Emu3270.so";
  ASSERT_EQ(emu3270::Emu3270RegisterServer(lib), S_OK);
  IDispatch *d = nullptr;
  ASSERT_EQ(plat::ctl::createControl("Norvane.EMU3270.1", IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
  ASSERT_NE(d, nullptr);
  // The library stays loaded to the end, as a container keeps it (the control never answers
  // that it can be unloaded), so the leak checker sees its long-lived state in place.
  dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  std::u16string n = u"Emulation";
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(n.c_str(), &id), S_OK);
  EXPECT_EQ(id, 16);
  d->Release();
}

TEST_F(Control3270, PropertyRules) {
  // Emulation: 22 + the model in both directions.
  EXPECT_EQ(Get("Emulation").asLong(), 23);
  EXPECT_EQ(Put("Emulation", Variant::fromLong(26)), S_OK);
  EXPECT_EQ(Get("Emulation").asLong(), 26);
  EXPECT_EQ(c->GetTerminalTypeText(), "IBM-3278-5");
  EXPECT_EQ(Put("Emulation", Variant::fromLong(23)), S_OK);
  EXPECT_EQ(c->GetTerminalTypeText(), "IBM-3278-2");
  EXPECT_EQ(Put("Emulation", Variant::fromLong(22)), static_cast<HRESULT>(0x800A017C));
  Put("ExtendedAttributes", Variant::fromBool(true));
  EXPECT_EQ(c->GetTerminalTypeText(), "IBM-3278-2-E");
  // ConnectionType takes 0, 4 and 8 only.
  EXPECT_EQ(Put("ConnectionType", Variant::fromLong(8)), S_OK);
  EXPECT_EQ(Put("ConnectionType", Variant::fromLong(5)), static_cast<HRESULT>(0x800A017C));
  EXPECT_EQ(Get("ConnectionType").asLong(), 8);
  // Node: 256 characters or more are dropped; NetPort: 0 or less is dropped.
  Put("Node", Variant::fromText("host.example"));
  Put("Node", Variant::fromText(std::string(256, 'x')));
  EXPECT_EQ(Get("Node").asText(), "host.example");
  Put("NetPort", Variant::fromLong(992));
  Put("NetPort", Variant::fromLong(0));
  EXPECT_EQ(Get("NetPort").asLong(), 992);
  // Colours: attribute above 12 or palette index of 19 and more refuse.
  EXPECT_EQ(Call("SetFGColor", {Variant::fromLong(13), Variant::fromLong(1)}).asLong(), -1);
  EXPECT_EQ(Call("SetFGColor", {Variant::fromLong(1), Variant::fromLong(19)}).asLong(), -1);
  Call("SetRGBEntry", {Variant::fromLong(15), Variant::fromLong(0x123456)});
  EXPECT_EQ(Call("SetFGColor", {Variant::fromLong(3), Variant::fromLong(15)}).asLong(), 0);
  EXPECT_EQ(Call("GetFGColor", {Variant::fromLong(3)}).asLong(), 15);
  EXPECT_EQ(Call("GetFGColor", {Variant::fromLong(13)}).asLong(), -1);
  // Disconnect while not connected fires nothing.
  EXPECT_EQ(Call("Disconnect").asLong(), 0);
  EXPECT_EQ(events.count(2), 0);
  // NotAnEmulator refuses Connect with EDisconnect.
  Put("NotAnEmulator", Variant::fromBool(true));
  EXPECT_EQ(Call("Connect").asLong(), -1);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_FALSE(Get("IsConnected").asBool());
}

TEST_F(Control3270, Tn3270eSessionTypesAndGetsItsAnswer) {
  TempDir dir;
  FakeHost host(dir, {kScreen}, {"--tn3270e", "--functions", "0,1,2,3,4"});
  ASSERT_GT(host.Port(), 0);
  ConnectTo(host.Port());
  EXPECT_EQ(Call("Connect").asLong(), -1);  // a second Connect attaches nothing
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
  EXPECT_EQ(events.count(1), 1);
  // The LU the host assigned, on the status line.
  EXPECT_EQ(c->HostResourceName(), "TCP00042");
  EXPECT_NE(ite::TN3270_StatusMessageText(c->Screen()).find("TCP00042"), std::string::npos);
  // The host asked for five functions; only the handled three are in effect.
  EXPECT_TRUE(host.Logged("FUNCTIONS 0,2,4"));
  EXPECT_TRUE(host.Logged("DEVICE-TYPE IBM-3278-2"));
  Keys("ABC");
  c->SendKeyCode(13);
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1; }));
  EXPECT_EQ(host.Records()[0], "00 00 00 00 00 7D 40 50 11 40 4D C1 C2 C3");
  // The host's answer restores the keyboard.
  ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
  EXPECT_GE(events.count(7), 1);
  EXPECT_GE(events.count(8), 1);
  c->SendKeyCode(1122);  // PF3
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 2; }));
  EXPECT_EQ(host.Records()[1], "00 00 00 00 00 F3 40 50 11 40 4D C1 C2 C3");
  ASSERT_TRUE(PumpUntil([&] { return !c->IsKeyboardLocked(); }));
  c->SendKeyCode(1144);  // PA1: a short read
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 3; }));
  EXPECT_EQ(host.Records()[2], "00 00 00 00 00 6C");
  EXPECT_EQ(Call("Disconnect").asLong(), 0);
  EXPECT_EQ(events.count(2), 1);
  EXPECT_FALSE(c->ReaderRunning());
  EXPECT_EQ(ite::TN3270_StatusMessageText(c->Screen()).substr(0, 12), "DISCONNECTED");
}

// The keys of a PC keyboard that a person presses for the 3278's own: F1-F12 and Shift with
// them are PF1-PF24, Escape is Clear and Shift+Tab is Back Tab (the cursor returns to the
// start of the field, where the next character replaces the first one).
TEST_F(Control3270, PcKeysActAsTheTerminalKeys) {
  const struct {
    std::vector<int> keys;
    const char *record;
  } cases[] = {
      {{'A', 'B', 305, 'Z', 13}, "7D 40 4E 11 40 4D E9 C2"},
      {{256}, "F1 40 4D"},
      {{267}, "7C 40 4D"},
      {{340}, "4C 40 4D"},
      {{27}, "6D"},
  };
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.record);
    // Each host labels its screen HELL0, HELL1, ...: the one before stays on the screen until
    // the next host's arrives.
    const std::string digit = std::to_string(n++);
    std::string screen = kScreen;
    screen.replace(screen.find("D6"), 2, "F" + digit);
    TempDir dir;
    FakeHost host(dir, {screen});
    ASSERT_GT(host.Port(), 0);
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELL" + digit) != std::string::npos && !c->IsKeyboardLocked(); }));
    for (int key : k.keys) c->SendKeyCode(key);
    // A one-byte record (Clear) is a log line of its own too.
    EXPECT_TRUE(PumpUntil([&] { return host.Logged(k.record); })) << ::testing::PrintToString(host.Log());
    EXPECT_EQ(Call("Disconnect").asLong(), 0);
  }
}

// A connection after another starts on an empty screen: what was typed into the first host's
// fields goes nowhere (the first key to the second host sent them, modified fields and all).
TEST_F(Control3270, TheNextHostGetsNothingOfTheLastHostsScreen) {
  {
    TempDir dir;
    FakeHost first(dir, {kScreen});
    ASSERT_GT(first.Port(), 0);
    ConnectTo(first.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos && !c->IsKeyboardLocked(); }));
    Keys("ABZ");
    EXPECT_EQ(Call("Disconnect").asLong(), 0);
    // The picture of the last screen stays until the next session begins.
    EXPECT_NE(ScreenRow(0).find("HELLO"), std::string::npos);
  }
  TempDir dir;
  FakeHost second(dir, {});
  ASSERT_GT(second.Port(), 0);
  ConnectTo(second.Port());
  EXPECT_EQ(ScreenRow(0).find("HELLO"), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return second.Logged("TTYPE IBM-3278-2"); }));
  c->SendKeyCode(256);  // PF1
  ASSERT_TRUE(PumpUntil([&] { return second.Records().size() == 1; })) << ::testing::PrintToString(second.Log());
  EXPECT_EQ(second.Records()[0], "F1 40 40");
}

// A host's Erase/Write Alternate gives the window the model's size: in a window that holds
// it, every row is in view and drawn, the first as well as the last (the view stayed laid out
// for 24 rows and followed the cursor, so the top rows of a larger screen were never drawn).
TEST_F(Control3270, AlternateSizeIsDrawnWhole) {
  const struct {
    int emulation, rows, cols;
    const char *end;  // the buffer address of the last three positions
  } cases[] = {{24, 32, 80, "E7 7D"}, {25, 43, 80, "F5 6D"}, {26, 27, 132, "F7 E9"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.rows);
    Put("Emulation", Variant::fromLong(k.emulation));
    MoveWindow(c->hwnd(), 0, 0, k.cols * 10, (k.rows + 2) * 20, TRUE);
    TempDir dir;
    // EWA, "AB" at 0, "EFG" in the last three positions, the cursor in the middle row.
    FakeHost host(dir, {std::string("7E C3 11 40 40 C1 C2 11 ") + k.end + " C5 C6 C7 11 C5 40 13"});
    ASSERT_GT(host.Port(), 0);
    ConnectTo(host.Port());
    // Each case has its own size: the screen of the case before does not count.
    ASSERT_TRUE(PumpUntil([&] { return c->Engine().rows == k.rows && ScreenRow(0).rfind("AB", 0) == 0; }));
    ite::HostScreen *s = c->Screen();
    EXPECT_EQ(s->view.top, s->lastRow);
    EXPECT_EQ(s->view.bottom, 0);
    InvalidateRect(c->hwnd(), nullptr, FALSE);
    UpdateWindow(c->hwnd());
    auto pix = plat::windowSurface(c->hwnd())->pixmap();
    auto lit = [&](int row, int col, int n) {
      const int y = ite::TN3270_RowToY(s, s->lastRow - row);
      int count = 0;
      for (int py = std::max(0, y); py < std::min(pix->height, y + s->cellHeight); ++py)
        for (int px = col * s->cellWidth; px < std::min(pix->width, (col + n) * s->cellWidth); ++px)
          count += pix->at(px, py) != pix->at(pix->width - 1, py);
      return count;
    };
    EXPECT_GT(lit(0, 0, 2), 0) << "AB in the top row";
    EXPECT_GT(lit(k.rows - 1, k.cols - 3, 3), 0) << "EFG in the bottom row";
    EXPECT_EQ(Call("Disconnect").asLong(), 0);
  }
}

TEST_F(Control3270, EveryDataTypeAndRequestedResponses) {
  TempDir dir;
  // After the BIND: SSCP-LU data, NVT text, a RESPONSE, a REQUEST and SCS data (all three
  // dropped), then 3270 data that asks for a response, then a Read Buffer of a 27x132 screen.
  FakeHost host(dir,
                {"H 07 00 00 : F5 C3 C1", "H 05 00 00 : 6E 76 74", "H 02 00 00 : 00", "H 06 00 00 : 01",
                 "H 01 00 00 : C1 C2", "H 00 00 02 : 7E C3 11 40 40 C4 C5", "F2"},
                {"--tn3270e", "--no-answer"});
  ASSERT_GT(host.Port(), 0);
  Put("Emulation", Variant::fromLong(26));
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 2; }));
  const auto recs = host.Records();
  // The response: data type RESPONSE, positive, the request's sequence number (the seventh
  // record the host sent: BIND 0, then 1 to 6).
  EXPECT_EQ(recs[0], "02 00 00 00 06 00");
  // The Read Buffer answer of 3,564 cells goes out in two writes with one header in front.
  const std::string &rb = recs[1];
  EXPECT_EQ(rb.substr(0, 18), "00 00 00 00 00 60 ");
  EXPECT_EQ((rb.size() + 1) / 3, 5u + 1 + 2 + 27 * 132);
  EXPECT_EQ(c->Engine().rows, 27);
  EXPECT_EQ(ScreenRow(0).substr(0, 2), "DE");
}

TEST_F(Control3270, HoldLeavesDataUnreadAndHostCloseDisconnects) {
  TempDir dir;
  FakeHost host(dir, {kScreen}, {});
  ASSERT_GT(host.Port(), 0);
  c->HoldHostData(true);
  ConnectTo(host.Port());
  // Nothing is read while the hold flag is set: not even the connected notice.
  ASSERT_TRUE(PumpUntil([&] { return host.Logged("TTYPE IBM-3278-2"); }));
  plat::pumpPending();
  EXPECT_EQ(events.count(1), 0);
  EXPECT_EQ(ScreenRow(0).find("HELLO"), std::string::npos);
  c->HoldHostData(false);
  PostMessage(c->hwnd(), emu3270::WM_EMU3270_HOSTDATA, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
  EXPECT_EQ(events.count(1), 1);
  // The host goes: DISCONNECTED and EDisconnect, the reader joined.
  host.Stop();
  ASSERT_TRUE(PumpUntil([&] { return events.count(2) == 1; }));
  EXPECT_FALSE(Get("IsConnected").asBool());
  EXPECT_FALSE(c->ReaderRunning());
  EXPECT_EQ(ite::TN3270_StatusMessageText(c->Screen()).substr(0, 12), "DISCONNECTED");
}

TEST_F(Control3270, SentRecordsAreTracedWithHiddenFieldsMasked) {
  TempDir dir;
  tetest::TraceCapture trace(0x100000);
  // A non-display input field at 12.
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 11 40 4C 1D 4C 13 11 40 D4 1D 60"}, {});
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
  Keys("PW");
  c->SendKeyCode(13);
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1; }));
  EXPECT_EQ(host.Records()[0], "7D 40 4F 11 40 4D D7 E6");
  const std::string log = trace.text();
  EXPECT_NE(log.find("11 40 4D ** **"), std::string::npos) << log;
  EXPECT_EQ(log.find("D7 E6"), std::string::npos);
}

}  // namespace
}  // namespace peer3270
