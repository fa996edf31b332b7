// The key road: keys through the key map and local actions into the queue, the drain into host
// bytes, and the send path (PC scan codes, line ends, echo, multibyte forms, pacing).
#include "te/tecontrol/control/tecontrol.h"
#include "keyroad_fixture.h"
#include "util/escape.h"
#include "util/keymap.h"

using plat::com::ComPtr;
using tetest::KeyRoadFixture;
using tetest::ScreenFixture;

TEST(ScanCodeTest, HostBytesBecomePcMakeAndBreakCodes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a", "\x1e\x9e"},
      {"A", std::string("\x2a\x1e\x9e\xaa")},  // Shift make, make, break, Shift break
      {"\n", "\x1c"},                          // LF is the Enter make code alone
      {"\t", "\x0f"},
      {"1!", std::string("\x02\x82\x2a\x02\x82\xaa")},
      {"\r", "\x1c\x9c"},
      {std::string("\x01\xff", 2), ""},  // no key of the keyboard gives these
  };
  for (auto &k : cases) EXPECT_EQ(CTecontrolCtrl::ScanCodeBytes(k.in), k.out) << k.in;
}

TEST_F(KeyRoadFixture, SendBytesTranslatesExpandsAndEchoesAsItsModeAsks) {
  struct Case {
    int localMode, addCR, addLF;
    bool scanCodes;
    std::string in, wire;
  } cases[] = {
      {0, 1, 0, false, "ab\n", "ab\r\n"},
      {0, 0, 1, false, "a\rb", "a\r\nb"},
      {0, 0, 0, false, "a\r\n", "a\r\n"},
      {4, 1, 0, true, "A", "\x2a\x1e\x9e\xaa"},
      {4, 1, 0, false, "a\n", "a\n"},  // scan-code mode never expands line ends
  };
  for (auto &k : cases) {
    s()->vid.localMode = k.localMode;
    s()->AddCR = k.addCR;
    s()->AddLF = k.addLF;
    wire->writes.clear();
    control->SendBytes(k.in.data(), static_cast<int>(k.in.size()), false, k.scanCodes);
    EXPECT_EQ(wire->all(), k.wire) << k.in;
  }
  // Half duplex echoes the bytes as given, not the expanded ones.
  s()->vid.localMode = 0;
  s()->AddCR = 1;
  s()->AddLF = 0;
  s()->DuplexMode = 1;
  tetest::g_received.clear();
  control->SendBytes("ab\n", 3, false);
  EXPECT_EQ(tetest::g_received, "ab\n");
}

TEST_F(KeyRoadFixture, ScanCodeModeSendsQueuedEntriesUnchanged) {
  s()->vid.localMode = TE_LOCAL_SCANCODE;
  ASSERT_TRUE(control->QueueKey(0x1E));
  ASSERT_TRUE(control->QueueKey(0x9E));
  control->DrainKeyQueue();
  EXPECT_EQ(wire->writes, (std::vector<std::string>{"\x1e", "\x9e"}));
  EXPECT_EQ(control->NextQueuedKey(), -1);
}

TEST_F(KeyRoadFixture, WideCodesTakeTheMultibyteFormOfTheSession) {
  struct Case {
    int mbMode, addCR;
    std::u16string in;
    std::string wire;
  } cases[] = {
      {1, 0, u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {1, 0, u"\U0001F600", "\xf0\x9f\x98\x80"},
      {1, 1, u"a\n", "a\r\n"},
      {0, 0, u"\x01\x1b", "\x01\x1b"},  // controls go out raw without a character-set entry
  };
  for (auto &k : cases) {
    s()->vid.MBMode = k.mbMode;
    s()->AddCR = k.addCR;
    wire->writes.clear();
    int n = control->SendWide(k.in.data(), static_cast<int>(k.in.size()), false);
    EXPECT_EQ(wire->all(), k.wire);
    EXPECT_EQ(n, static_cast<int>(k.wire.size()));
  }
  // A typed character outside the character set goes out in UTF-8 in multibyte mode 1.
  s()->vid.MBMode = 1;
  s()->AddCR = 0;
  wire->writes.clear();
  control->QueueCharacter(static_cast<int>(0x800000E9u));
  control->DrainKeyQueue();
  EXPECT_EQ(wire->all(), "\xc3\xa9");
}

TEST_F(KeyRoadFixture, KeyMapKindsDecideWhatAKeySends) {
  control->m_pKeyMap = NewKeyMap();
  KeyMap *map = control->m_pKeyMap;
  const KeyCode xy[] = {'x', 'y', 0}, abort[] = {455, 0}, command[] = {483, 'a', 'b', 0}, empty[] = {0};
  MapKeyCodes(map, 257, xy);       // F2 sends a string
  MapKeyCodes(map, 258, abort);    // F3 is the abort action: consumed here
  MapKeyCodes(map, 259, command);  // F4 is the command key
  MapKeyCodes(map, 260, empty);    // F5 is mapped to nothing
  struct Case {
    int key;
    std::string wire;
    int commands;
  } cases[] = {{257, "xy", 0}, {258, "", 0}, {259, "", 1}, {'q', "q", 0}};
  for (auto &k : cases) {
    wire->writes.clear();
    events.events.clear();
    control->QueueCharacter(k.key);
    control->DrainKeyQueue();
    EXPECT_EQ(wire->all(), k.wire) << k.key;
    EXPECT_EQ(events.count(26), k.commands) << k.key;
  }
  ASSERT_EQ(events.events.size(), 0u);
  control->QueueCharacter(259);
  ASSERT_EQ(events.count(26), 1);
  EXPECT_EQ(events.events[0].second.at(0), "ab");
}

TEST_F(ScreenFixture, PageScrollActionsMoveTheViewAndKeepTheBarInRange) {
  TESetScreenSize(s(), 24, 80, 0);
  ASSERT_EQ(s()->rows, 24);
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\r\n";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(lines.data()), static_cast<int>(lines.size()));
  int count = s()->sbCount;
  ASSERT_GE(count, 16);
  ASSERT_EQ(control->ScrollBarPos(), count);
  control->m_pKeyMap = NewKeyMap();
  const KeyCode up[] = {471, 0}, down[] = {472, 0};
  MapKeyCodes(control->m_pKeyMap, 256, up);
  MapKeyCodes(control->m_pKeyMap, 257, down);
  control->QueueCharacter(256);
  EXPECT_EQ(s()->sbView, 16);
  EXPECT_EQ(control->ScrollBarPos(), count - 16);
  for (int i = 0; i < 4; ++i) control->QueueCharacter(256);
  EXPECT_EQ(control->ScrollBarPos(), 0);
  EXPECT_LE(s()->sbView, count);
  for (int i = 0; i < 8; ++i) control->QueueCharacter(257);
  EXPECT_EQ(control->ScrollBarPos(), count);
  EXPECT_EQ(s()->sbView, 0);
  EXPECT_TRUE(wire->all().empty());  // local actions send nothing
}

TEST_F(KeyRoadFixture, CharacterDelaySendsByteByByteWhileTheLoopRuns) {
  tetest::CountingWindow other;
  s()->CDelay = 5;
  PostMessage(other.hwnd, WM_USER + 7, 0, 0);
  control->SendBytes("abc", 3, false);
  EXPECT_EQ(wire->writes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(other.seen, 1);  // the thread's messages were handled between the bytes
  s()->CDelay = 0;
  wire->writes.clear();
  control->SendBytes("abc", 3, false);
  EXPECT_EQ(wire->writes, (std::vector<std::string>{"abc"}));
}

TEST_F(KeyRoadFixture, KeysTypedWhileConnectedWaitForTheDataRoad) {
  control->QueueCharacter('k');
  EXPECT_TRUE(wire->all().empty());
  EXPECT_EQ(control->QueuedKeys(), 1);
  // The wake-up is already queued: the next handled message sends the key.
  plat::runLoopUntil([&] { return !wire->all().empty(); }, 5000);
  EXPECT_EQ(wire->all(), "k");
}

// A key typed on the window goes to the host from its own message, before the messages that
// wait behind it (its release) are handled; keys that were waiting for the data road go first,
// and host data read between two keys is shown between them, none lost.
TEST_F(KeyRoadFixture, KeysTypedInTheirMessagesGoOutAtOnceBehindTheWaitingOnes) {
  // Takes the message out of the queue past the others (the data road's wake-up of a waiting
  // key stays queued) and handles it.
  auto dispatchNext = [&](UINT want) {
    MSG m{};
    ASSERT_TRUE(PeekMessage(&m, control->hwnd(), want, want, PM_REMOVE));
    DispatchMessage(&m);
  };
  struct Step {
    const char *what;
    char waiting;             // a key queued before, still waiting for the data road (0: none)
    char typed;               // the key typed in its messages (a letter)
    const char *host;         // what the host sent before the key (read by the road)
    std::string wire, shown;  // all sent and all shown so far
  } steps[] = {
      {"a key alone", 0, 'a', "", "a", ""},
      {"behind host output", 0, 'b', "xy", "ab", "xy"},
      {"behind a waiting key", 'k', 'c', "", "abkc", "xy"},
      {"behind a waiting key and host output", 'm', 'd', "z", "abkcmd", "xyz"},
  };
  for (const Step &st : steps) {
    if (st.waiting) control->QueueCharacter(st.waiting);
    if (*st.host) {
      wire->incoming = st.host;
      control->OnHaveData();
    }
    PostMessage(control->hwnd(), WM_KEYDOWN, static_cast<WPARAM>(st.typed - 'a' + 'A'), 1);
    PostMessage(control->hwnd(), WM_CHAR, static_cast<WPARAM>(st.typed), 1);
    PostMessage(control->hwnd(), WM_KEYUP, static_cast<WPARAM>(st.typed - 'a' + 'A'), 1 | (3L << 30));
    dispatchNext(WM_KEYDOWN);
    dispatchNext(WM_CHAR);
    EXPECT_EQ(wire->all(), st.wire) << st.what;  // the release is still waiting
    EXPECT_EQ(tetest::g_received, st.shown) << st.what;
    EXPECT_EQ(control->QueuedKeys(), 0) << st.what;
    dispatchNext(WM_KEYUP);
  }
  // Queued outside a key's message (a script, a paste), a key still waits for the data road.
  control->QueueCharacter('q');
  EXPECT_EQ(wire->all(), "abkcmd");
  plat::runLoopUntil([&] { return wire->all().size() > 6; }, 5000);
  EXPECT_EQ(wire->all(), "abkcmdq");
}

TEST_F(KeyRoadFixture, DisplayModesShowHostBytesAsTextAndTheAnswerbackStaysOff) {
  s()->WRUChar = 5;
  s()->WRU = "ABC";
  s()->wruSet = true;
  for (int mode : {2, 3, 4}) {
    s()->DuplexMode = mode;
    tetest::g_received.clear();
    wire->writes.clear();
    control->ReceiveBatch(reinterpret_cast<const BYTE *>("\x05"), 1);
    EXPECT_EQ(tetest::g_received, CharToDisplayString(5, mode)) << mode;
    EXPECT_TRUE(wire->all().empty()) << mode;  // shown, not answered
  }
  s()->DuplexMode = 0;
  control->ReceiveBatch(reinterpret_cast<const BYTE *>("\x05"), 1);
  EXPECT_EQ(wire->all(), "ABC");
}
