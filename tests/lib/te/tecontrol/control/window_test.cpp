// The control window: key messages to key codes (Alt, Ctrl, Print Screen, Shift+Esc), the
// scroll bar and the wheel, the dialog code, the text on the screen and the read thread's tick.
#include "te/tecontrol/control/tecontrol.h"
#include "keyroad_fixture.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"
#include "util/keymap.h"

#include <algorithm>

using tetest::KeyRoadFixture;
using tetest::ScreenFixture;

namespace {
void setUseAlt(CTecontrolCtrl &c, bool on) {
  plat::ctl::Variant v = plat::ctl::Variant::fromBool(on), r;
  DISPPARAMS p{v.get(), 1};
  ASSERT_EQ(c.Invoke(59, DISPATCH_PROPERTYPUT, &p, r.get()), S_OK);
}
}  // namespace

TEST_F(KeyRoadFixture, KeyMessagesMapAsAltCtrlAndUseAltAsk) {
  control->m_pKeyMap = NewKeyMap();
  auto map = [&](int code, const char *text) {
    KeyString k;
    for (const char *p = text; *p; ++p) k += static_cast<KeyCode>(*p);
    MapKeyCodes(control->m_pKeyMap, code, k.c_str());
  };
  map(432, "AX");  // Alt+x
  map(372, "F4");  // Alt+F4
  map(304, "PS");  // c-print
  struct Case {
    bool useAlt;
    UINT msg;
    WPARAM key;
    int scan;
    bool alt;
    std::string wire;
    int exits;
  } cases[] = {
      {false, WM_SYSCHAR, 'x', 0x2D, true, "", 0},      // left to the container's mnemonics
      {true, WM_SYSCHAR, 'x', 0x2D, true, "AX", 0},
      // Keys the Alt map has no code for: ESC and the key, as readline's M-. and M-< expect.
      {true, WM_SYSCHAR, '.', 0x34, true, "\x1b.", 0},
      {true, WM_SYSCHAR, '<', 0x33, true, "\x1b<", 0},
      {false, WM_SYSCHAR, '.', 0x34, true, "", 0},
      {true, WM_SYSKEYDOWN, 0x73, 0x3E, true, "F4", 0},  // Alt+F4 through the Alt map, no exit
      {false, WM_SYSKEYDOWN, 0x73, 0x3E, true, "", 1},
      {false, WM_KEYUP, VK_SNAPSHOT, 0x137, false, "PS", 0},
      {false, WM_KEYDOWN, VK_CONTROL, 0x1D, false, "", 0},  // Ctrl alone: not mapped, not sent
  };
  for (auto &k : cases) {
    setUseAlt(*control.get(), k.useAlt);
    wire->writes.clear();
    events.events.clear();
    if (k.msg == WM_SYSCHAR) send(WM_SYSKEYDOWN, 'X', k.scan, true);  // the key-down comes first
    send(k.msg, k.key, k.scan, k.alt);
    control->DrainKeyQueue();
    EXPECT_EQ(wire->all(), k.wire) << k.msg << " " << k.key;
    EXPECT_EQ(events.count(4), k.exits) << k.msg << " " << k.key;
  }
  // Alt+Backspace: ESC and what Backspace (code 319) sends alone, readline's M-DEL.
  map(319, "BS");
  wire->writes.clear();
  setUseAlt(*control.get(), true);
  send(WM_SYSKEYDOWN, VK_BACK, 0x0E, true);
  send(WM_SYSCHAR, 8, 0x0E, true);
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), "\x1b" "BS");
  map(447, "LC");
  wire->writes.clear();
  send(WM_KEYDOWN, VK_CONTROL, 0x1D);
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), "LC");
}

// Alt+Delete sends its modified sequence from the key-down; the DEL character the platform
// makes of the same key adds nothing.
TEST_F(ScreenFixture, AltDeleteSendsItsModifiedSequenceOnly) {
  ASSERT_EQ(TESetEmulation(s(), 31), 0);  // VT420: Delete sends CSI 3 ~
  setUseAlt(*control.get(), true);
  send(WM_SYSKEYDOWN, VK_DELETE, 0x153, true);
  control->DrainKeyQueue();
  const std::string altDelete = wire->all();
  EXPECT_NE(altDelete.find(";3~"), std::string::npos) << altDelete;
  wire->writes.clear();
  send(WM_SYSKEYDOWN, VK_DELETE, 0x153, true);
  send(WM_SYSCHAR, 0x7F, 0x153, true);
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), altDelete);
}

TEST_F(KeyRoadFixture, ShiftEscEndsLocalPrintingAndSendsNothing) {
  plat::setKeyDown(VK_LSHIFT, true);
  send(WM_CHAR, 0x1B, 1);
  plat::setKeyDown(VK_LSHIFT, false);
  control->DrainKeyQueue();
  EXPECT_TRUE(wire->all().empty());
  EXPECT_GE(events.count(3), 1);  // the capture event of the print cancel
  send(WM_CHAR, 0x1B, 1);
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), "\x1b");
}

TEST_F(KeyRoadFixture, ScanCodeModeSendsATypedLetterOnlyFromItsKeyDown) {
  s()->vid.localMode = TE_LOCAL_SCANCODE;
  send(WM_KEYDOWN, 'A', 0x1E);
  send(WM_CHAR, 'a', 0x1E);
  send(WM_KEYUP, 'A', 0x1E);
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), "\x1e\x9e");
}

TEST_F(KeyRoadFixture, TheDialogCodeAsksForEveryKey) { EXPECT_EQ(send(0x0087, 0), 4); }

TEST_F(ScreenFixture, WheelAndScrollBarStepThroughTheScrollBack) {
  TESetScreenSize(s(), 24, 80, 0);
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "row\r\n";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(lines.data()), static_cast<int>(lines.size()));
  ASSERT_GE(s()->sbCount, 30);
  struct Case {
    UINT msg;
    WPARAM w;
    int view;  // lines back after the message
  } cases[] = {
      {WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 16},
      {WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 0},
      {WM_MOUSEWHEEL, static_cast<WPARAM>(60) << 16, 1},
      {WM_VSCROLL, 2, 13},  // SB_PAGEUP: (400 / 2) / 16 lines
      {WM_VSCROLL, 1, 12},  // SB_LINEDOWN
      {WM_VSCROLL, 0, 13},  // SB_LINEUP
  };
  s()->vid.clientHeight = 400;
  s()->vid.cellHeight = 16;
  for (auto &k : cases) {
    SendMessage(control->hwnd(), k.msg, k.w, 0);
    EXPECT_EQ(s()->sbView, k.view) << k.msg << " " << k.w;
    EXPECT_GE(control->ScrollBarPos(), 0);
    EXPECT_LE(control->ScrollBarPos(), s()->sbCapacity);
  }
}

TEST_F(ScreenFixture, MatchStringComparesTheScreenText) {
  const std::string text = "\x1b[2J\x1b[Hhello world\r\nsecond line";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
  struct Case {
    LONG row, col;
    const char *text;
    LONG endRow, endCol;
    bool match;
  } cases[] = {
      {1, 1, "hello", -1, -1, true},  {1, 7, "world", -1, -1, true}, {1, 1, "world", -1, -1, false},
      {1, 1, "world", 1, 80, true},   {1, 1, "line", 2, 80, true},   {2, 1, "hello", 24, 80, false},
      {1, 79, "hello", 1, 80, false}, {0, 0, "", -1, -1, false},
  };
  for (auto &k : cases)
    EXPECT_EQ(control->MatchString(k.row, k.col, k.text, k.endRow, k.endCol), k.match) << k.text << k.row << k.col;
  EXPECT_EQ(control->WaitForString(0, 2, 1, "second", -1, -1), 1);
}

TEST(ReadThreadTest, AnIdleConnectionStillTicksTheDataRoad) {
  tetest::AdvisedControl control;
  ASSERT_TRUE(control.ok);
  tetest::SilentHost host;
  ASSERT_TRUE(host.ok());
  tetest::aimAtLoopbackTelnet(control.control.get(), host.port());
  ASSERT_EQ(control->Connect(), 0);
  ASSERT_TRUE(tetest::waitForConnectEvent(control.events, 10000));
  // The host says nothing: the handler still runs on the thread's tick (the printer's idle
  // stop and keys typed meanwhile depend on it), without the tick counting as news.
  int ticks = control->TickRuns(), news = control->DataRoadRuns();
  EXPECT_EQ(plat::runLoopUntil([&] { return control->TickRuns() >= ticks + 3; }, 5000), plat::LoopEnd::Done);
  EXPECT_LE(control->DataRoadRuns() - news, 1);
  control->Disconnect();
  EXPECT_FALSE(control->ReadThreadRunning());
}

TEST_F(ScreenFixture, PaintingHoldsTheBusyCountYetDrawsAndSizingCountsTheScrollBar) {
  auto surface = plat::windowSurface(control->hwnd());
  ASSERT_TRUE(surface);
  auto inked = [&] {
    int n = 0;
    auto pm = surface->pixmap();
    uint32_t bg = pm->at(pm->width - 1, pm->height - 1);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) n += pm->at(x, y) != bg;
    return n;
  };
  const std::string text = "\x1b[H\x1b[2JWWWW MMMM";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
  // Whatever the engine drew on its own is wiped first: only the paint may put the text back.
  {
    auto pm = surface->pixmap();
    uint32_t bg = pm->at(pm->width - 1, pm->height - 1);
    std::fill(pm->pixels.begin(), pm->pixels.end(), bg);
  }
  ASSERT_EQ(inked(), 0);
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  EXPECT_GT(inked(), 0);
  EXPECT_EQ(s()->redrawBusy, 0);  // lowered again after the paint
  EXPECT_EQ(s()->vid.paintDC, nullptr);
  // With the scroll bar on, the width the session fits to grows by the bar's thumb.
  control->storeValue(11, plat::ctl::Variant::fromBool(true));
  MoveWindow(control->hwnd(), 0, 0, 600, 300, TRUE);
  EXPECT_EQ(s()->vid.clientWidth, 600 + GetSystemMetrics(SM_CXHTHUMB));
  EXPECT_EQ(s()->vid.clientHeight, 300);
}

TEST_F(ScreenFixture, HostOutputIsDrawnInAWindowWithoutTheFocus) {
  ASSERT_NE(GetFocus(), control->hwnd());
  auto surface = plat::windowSurface(control->hwnd());
  ASSERT_TRUE(surface);
  auto inked = [&] {
    // Pixels of the first three cells that differ from the window's background.
    auto pm = surface->pixmap();
    uint32_t bg = pm->at(pm->width - 1, pm->height - 1);
    int n = 0;
    for (int y = 0; y < s()->vid.cellHeight; ++y)
      for (int x = 0; x < 3 * s()->vid.cellWidth; ++x) n += pm->at(x, y) != bg;
    return n;
  };
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  ASSERT_EQ(inked(), 0);
  wire->incoming = "\x1b[HABC";
  control->OnHaveData();
  // No paint in between: the data road itself draws the last run of the batch.
  EXPECT_GT(inked(), 0);
}

// The teletype's runs of text, in a window that paints its damage once per frame, are taken as
// damage a span at a time: the window shows, pixel for pixel, and the store holds, cell for
// cell, what the same bytes given one by one show and hold.
TEST_F(ScreenFixture, TeletypeBlocksShowWhatTheBytesOneByOneShow) {
  TESetEmulation(s(), 21);
  ASSERT_EQ(s()->emulation, 21);
  auto surface = plat::windowSurface(control->hwnd());
  ASSERT_TRUE(surface);
  std::string scrolling;
  for (int i = 0; i < 40; ++i) scrolling += "line " + std::to_string(i) + " of the flood\r\n";
  const std::string cases[] = {
      // No line feed: the row is painted where the runs marked it, not whole as after a scroll.
      "runs on one row\x01\x02 with unstored controls\b\b between them",
      "plain text\r\nsecond line\r\nno end",
      std::string(200, 'w') + "\r\nafter a line wider than the window",
      scrolling + "last",
      "tab\tx\bY\b\bZ\r\n\tone\ttwo\tthree",
      "\x01\x02 after unstored controls\r\n\x1b[1mESC in text\x7f then more",
      // Controls carry the window's cursor ahead of the stored one, up to the window's edge.
      std::string(10, '\x01') + std::string(75, 'q') + "\r\nnext" + std::string(3, '\x02') + "\tend",
      std::string(10, '\x01') + std::string(75, 'q'),  // the window wraps within the stored run
  };
  struct Shown {
    std::vector<uint32_t> pixels;
    std::vector<TECell> cells;
    int row, col, videoRow, videoCol;
    bool operator==(const Shown &) const = default;
  };
  auto show = [&](const std::string &bytes, bool block) {
    TEReinit(s(), 21);
    // The whole window painted as a frame paints it: the paint after the bytes paints only
    // what they marked.
    vidRedrawScreen(s());
    vidPaintDamage(s());
    EXPECT_EQ(s()->vid.damaged, 0);
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    if (block)
      for (size_t at = 0; at < bytes.size();) at += TEDisplayBlock(s(), b + at, bytes.size() - at);
    else
      for (uint8_t c : bytes) TEDisplayChar(s(), c);
    vidPlaceCaret(s());
    Shown out{surface->pixmap()->pixels, {}, s()->curRow, s()->curCol, s()->vid.row, s()->vid.col};
    for (int r = 0; r < s()->rows; ++r) out.cells.insert(out.cells.end(), s()->rowPtr[r], s()->rowPtr[r] + s()->cols);
    return out;
  };
  for (const std::string &bytes : cases) {
    const Shown blocks = show(bytes, true), bytewise = show(bytes, false);
    EXPECT_TRUE(blocks == bytewise) << bytes.substr(0, 40);
    EXPECT_NE(blocks.pixels, show("", true).pixels) << "nothing was drawn: " << bytes.substr(0, 40);
  }
}

// A reset takes the window's cursor to the cursor: the teletype, which draws at the window's
// cursor, shows what follows where it stores it, not where the output before the reset ended.
TEST_F(ScreenFixture, TeletypeAfterAResetDrawsWhereItStores) {
  TESetEmulation(s(), 21);
  ASSERT_EQ(s()->emulation, 21);
  auto surface = plat::windowSurface(control->hwnd());
  ASSERT_TRUE(surface);
  for (uint8_t c : std::string("\r\noutput that leaves the cursor further right")) TEDisplayChar(s(), c);
  vidPlaceCaret(s());
  TEReinit(s(), 21);
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  vidPlaceCaret(s());
  EXPECT_EQ(s()->vid.row, s()->curRow);
  EXPECT_EQ(s()->vid.col, s()->curCol);
  for (uint8_t c : std::string("after the reset")) TEDisplayChar(s(), c);
  vidPlaceCaret(s());
  const std::vector<uint32_t> painted = surface->pixmap()->pixels;
  // What a paint of the whole window from the cells shows.
  InvalidateRect(control->hwnd(), nullptr, TRUE);
  UpdateWindow(control->hwnd());
  EXPECT_TRUE(painted == surface->pixmap()->pixels);
}

namespace {
// A container that places its control at a fixed rectangle.
struct PlacingContainer : plat::ctl::IControlContainer {
  HWND containerWindow() override { return nullptr; }
  bool controlPosition(RECT *where) override {
    *where = place;
    ++asked;
    return true;
  }
  RECT place{10, 20, 650, 420};
  int asked = 0;
};
}  // namespace

// Setting a container starts the control from its property defaults (what was stored before is
// forgotten), and a resize takes the place the container gives.
TEST(ClientSiteTest, ContainerStartsTheControlFromItsDefaultsAndGivesItsPosition) {
  tetest::InProcessServer server;
  ASSERT_TRUE(server.ok());
  tetest::TraceCapture trace(TRACE_WINDOW);
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  control->storeValue(26, plat::ctl::Variant::fromText("other.fil"));
  control->storeValue(7, plat::ctl::Variant::fromText("stale"));
  PlacingContainer container;
  control->setContainer(&container);
  EXPECT_NE(trace.text().find("CTeControlBase::OnSetClientSite()\n"), std::string::npos);
  EXPECT_EQ(control->storedValue(26).asText(), "capt#.fil");
  EXPECT_EQ(control->storedValue(24).asLong(), 1);
  EXPECT_EQ(control->storedValue(7).type(), VT_EMPTY);

  ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
  container.asked = 0;
  SendMessage(control->hwnd(), WM_SIZE, SIZE_RESTORED, static_cast<LPARAM>(MAKELONG(600, 380)));
  EXPECT_GE(container.asked, 1);
  RECT pos = control->PositionRect();
  EXPECT_EQ(pos.left, 10);
  EXPECT_EQ(pos.top, 20);
  EXPECT_EQ(pos.right, 650);
  EXPECT_EQ(pos.bottom, 420);
  control->setContainer(nullptr);
}
