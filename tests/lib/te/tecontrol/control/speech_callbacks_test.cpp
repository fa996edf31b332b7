// The speech runtime's callbacks into the character-terminal control: screen comparison, reading
// a piece of a row, pressing keys and typing text, both directly and through the process-wide
// callbacks the runtime is given.
#include "script_peer.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/speech/speech.h"
#include "testing.h"
#include "platform/ui/keys.h"
#include "util/strings.h"

using plat::com::ComPtr;

namespace {

class SpeechCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    oldMode_ = SetOutErrorMode(OUTERR_FORMAT);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(tables.ok());
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    ASSERT_NE(control->Session(), nullptr);
    ASSERT_EQ(control->Advise(&events, &cookie), S_OK);
  }
  void TearDown() override {
    speechBinding() = SpeechBinding{};
    if (control) control->Unadvise(cookie);
    control.reset();
    SetOutErrorMode(oldMode_);
  }
  TESession *s() { return control->Session(); }
  void connectTo(scripttest::LoopbackHost &peer) {
    control->m_connectionType = 0;
    control->m_node = "127.0.0.1";
    control->m_netPort = peer.port();
    ASSERT_EQ(control->Connect(), 0);
    ASSERT_EQ(plat::runLoopUntil([&] { return events.count(1) > 0; }, 10000), plat::LoopEnd::Done);
  }
  int semantic(int code, std::vector<std::u16string> params) {
    std::vector<const WCHAR *> p;
    for (auto &t : params) p.push_back(t.c_str());
    return VVCallback(code, p.data(), static_cast<int>(p.size()));
  }

  scripttest::UnicodeTables tables;
  tetest::InProcessServer server;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
  int oldMode_ = 0;
};

}  // namespace

TEST_F(SpeechCallbacks, ScreenCallbackComparesTheRowFromTheGivenColumn) {
  control->m_script.Display(u"\x1b[3;3HLogin:");
  struct Case {
    std::u16string text;
    int x, y, expected;
  } cases[] = {
      {u"Login", 2, 2, 1}, {u"Login:", 2, 2, 1}, {u"ogin", 3, 2, 1},  {u"Login", 3, 2, 0},
      {u"Login", 2, 3, 0}, {u"Login", 2, 99, 0}, {u"Login", -1, 2, 0}, {u"  ", 78, 2, 1},
      {u"   ", 78, 2, 0},  // runs past the last column
      {u"", 0, 0, 1},
  };
  for (auto &k : cases)
    EXPECT_EQ(control->AS_ScreenCB(k.text, k.x, k.y), k.expected) << k.x << "," << k.y;
  tetest::TraceCapture trace(TRACE_MACRO);
  // The runtime's screen callback reaches the control that loaded its description last.
  speechBinding()._AS_TEControl = control.get();
  EXPECT_EQ(VVScreenCB(u"Login", 2, 2), 1);
  EXPECT_EQ(VVScreenCB(u"Logout", 2, 2), 0);
  std::string t = trace.text();
  EXPECT_NE(t.find("CTecontrolCtrl::AS_ScreenCB: Looking for [Login] at xloc = 2, yloc = 2   (Found)\n"),
            std::string::npos);
  EXPECT_NE(t.find("CTecontrolCtrl::AS_ScreenCB: Looking for [Logout] at xloc = 2, yloc = 2   (Not Found)\n"),
            std::string::npos);
}

TEST_F(SpeechCallbacks, DataAtLocationStaysInsideTheRow) {
  ASSERT_EQ(s()->cols, 80);
  std::u16string row;
  for (int i = 0; i < 80; ++i) row += static_cast<char16_t>(u'0' + i % 10);
  control->m_script.Display(u"\x1b[H" + row);
  struct Case {
    int x, y, length;
    std::u16string expected;
  } cases[] = {
      {75, 0, 10, u""},           {70, 0, 10, row.substr(70)}, {0, 0, 5, u"01234"}, {79, 0, 1, u"9"},
      {0, s()->rows, 3, u""},     {-1, 0, 3, u""},             {0, 0, -1, u""},     {10, 0, 0, u""},
      {0, 5, 3, u"   "},          {0x7FFFFFF0, 0, 0x7FFFFFF0, u""},
  };
  for (auto &k : cases)
    EXPECT_EQ(control->AS_GetDataAtLocation(k.x, k.y, k.length), k.expected) << k.x << "," << k.length;
  tetest::TraceCapture trace(TRACE_MACRO);
  control->AS_GetDataAtLocation(0, 0, 5);
  EXPECT_NE(trace.text().find("CTecontrolCtrl::AS_GetDataAtLocation: Getting data from at xloc = 0, yloc = 0, "
                              "length = 5  [01234]\n"),
            std::string::npos);
}

TEST_F(SpeechCallbacks, PressKeyQueuesTheMappedKeyAndDrainsAtOnce) {
  scripttest::LoopbackHost peer;
  connectTo(peer);
  // In half duplex the echo shows that the key went out before any message was handled.
  control->m_script.Display(u"\x1b[H");
  s()->DuplexMode = 1;
  {
    tetest::TraceCapture trace(TRACE_MACRO);
    EXPECT_EQ(control->AS_PressKey('Q'), 1);  // no virtual-key mapping: the key itself
    EXPECT_NE(trace.text().find("CTecontrolCtrl::AS_PressKey: Sending key 81\n"), std::string::npos);
  }
  EXPECT_EQ(TECellAttr(TEGetCell(s(), 0, 0)) & TE_CHAR_MASK, static_cast<uint32_t>('Q'));
  s()->DuplexMode = 0;
  EXPECT_EQ(control->AS_PressKey(VK_UP), 1);  // mapped to the cursor key: ESC [ A
  EXPECT_TRUE(peer.waitForData("Q\x1b[A"));
  // Through the runtime's semantic callback: a key press, then text appended.
  speechBinding()._AS_TEControl = control.get();
  EXPECT_EQ(semantic(DEPRESS_OP, {u"82"}), 1);
  EXPECT_EQ(semantic(APPEND_OP, {u"1", u"more"}), 1);
  EXPECT_TRUE(peer.waitForData("Q\x1b[ARmore"));
  control->Disconnect();
}

TEST_F(SpeechCallbacks, SetTextSendsTheTextAsTyped) {
  scripttest::LoopbackHost peer;
  connectTo(peer);
  tetest::TraceCapture trace(TRACE_MACRO);
  EXPECT_EQ(control->AS_SetText(u"typed text"), 1);
  EXPECT_TRUE(peer.waitForData("typed text"));
  EXPECT_NE(trace.text().find("CTecontrolCtrl::AS_SetText: Sending text [typed text]\n"), std::string::npos);
  control->Disconnect();
  // Without a connection nothing is sent and nothing fails.
  EXPECT_EQ(control->AS_SetText(u"x"), 1);
  EXPECT_EQ(control->AS_PressKey('x'), 1);
}
