// Key translation, the keyboard map, local actions and the locked-keyboard queue of the IBM
// control base, through a host control that records what reaches SendKeyCode.
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "host_fixture.h"
#include "util/keymap.h"
#include "util/trace.h"

using namespace itetest;

namespace {
constexpr UINT kExt = 1u << 24, kAlt = 1u << 29;
struct Mods {
  bool ctrl = false, shift = false;
};
void setMods(Mods m) {
  plat::setKeyDown(VK_CONTROL, m.ctrl);
  plat::setKeyDown(VK_LCONTROL, m.ctrl);
  plat::setKeyDown(VK_SHIFT, m.shift);
}
}  // namespace

using KeyInput = HostFixture;

TEST_F(KeyInput, KeyDownTable) {
  struct Case {
    UINT vk;
    Mods mods;
    int code;
  } cases[] = {
      {VK_TAB, {}, 9},          {VK_TAB, {false, true}, 305}, {VK_TAB, {true, false}, 326},
      {VK_UP, {}, 276},         {VK_DOWN, {}, 277},           {VK_RIGHT, {}, 278},
      {VK_LEFT, {}, 279},       {VK_UP, {true, false}, 320},  {VK_DOWN, {true, false}, 321},
      {VK_RIGHT, {true, false}, 302}, {VK_LEFT, {true, false}, 303}, {VK_HOME, {}, 280},
      {VK_HOME, {true, false}, 297},  {VK_END, {}, 298},       {VK_PRIOR, {}, 296},
      {VK_NEXT, {true, false}, 307},  {VK_INSERT, {}, 300},    {VK_DELETE, {true, false}, 323},
      {VK_F1, {}, 256},         {VK_F1, {false, true}, 329},  {VK_F1, {true, false}, 349},
      {VK_F1, {true, true}, 389}, {VK_F12, {}, 267},          {VK_NUMPAD0 + 7, {}, 288},
      {VK_MULTIPLY, {}, 314},   {VK_SUBTRACT, {true, false}, 311}, {VK_DECIMAL, {}, 293},
      {VK_CLEAR, {}, 324},      {VK_PAUSE, {}, 275},          {VK_SNAPSHOT, {}, 304},
      {'A', {}, 0},
  };
  for (auto &t : cases) {
    setMods(t.mods);
    EXPECT_EQ(c->TranslateKeyDown(t.vk, 0), t.code) << "vk " << t.vk << " ctrl " << t.mods.ctrl << " shift " << t.mods.shift;
  }
  setMods({});
}

TEST_F(KeyInput, CharAndAltTables) {
  EXPECT_EQ(c->TranslateChar('a', 30), 'a');
  EXPECT_EQ(c->TranslateChar(13, 28), 13);
  EXPECT_EQ(c->TranslateChar(27, 1), 27);
  EXPECT_EQ(c->TranslateChar(8, 14), 319);
  EXPECT_EQ(c->TranslateChar(13, 284), 294);
  EXPECT_EQ(c->TranslateChar('7', 71), 0);  // keypad: the key-down already gave it
  EXPECT_EQ(c->TranslateChar('\t', 15), 0);
  EXPECT_EQ(c->TranslateChar(0xE9, 18), 0xE9 | 0x4000);
  setMods({true, false});
  EXPECT_EQ(c->TranslateChar(13, 28), 309);
  setMods({});
  EXPECT_EQ(c->TranslateAltKey('a', 0x1E << 16), 409);
  EXPECT_EQ(c->TranslateAltKey('Z', 0x2C << 16), 434);
  EXPECT_EQ(c->TranslateAltKey('1', 0x02 << 16), 435);
  EXPECT_EQ(c->TranslateAltKey('9', 0x0A << 16), 443);
  EXPECT_EQ(c->TranslateAltKey('0', 0x0B << 16), 444);
  EXPECT_EQ(c->TranslateAltKey('-', 0), 445);
  EXPECT_EQ(c->TranslateAltKey('=', 0), 446);
  EXPECT_EQ(c->TranslateAltKey(VK_F1 + 3, 0), 372);
  EXPECT_EQ(c->TranslateAltKey('a', 0), 0);  // a letter off the letter rows
}

TEST_F(KeyInput, MessagesReachTheHostInOrder) {
  HWND w = c->hwnd();
  // Tab: the key-down gives 9 and the following character message is dropped.
  SendMessage(w, WM_KEYDOWN, VK_TAB, 1 | (15 << 16));
  SendMessage(w, WM_CHAR, '\t', 1 | (15 << 16));
  SendMessage(w, WM_CHAR, 'x', 1 | (45 << 16));
  // NumLock on, keypad 7: 288 on the way, the digit at the host.
  plat::setKeyToggled(VK_NUMLOCK, true);
  SendMessage(w, WM_KEYDOWN, VK_NUMPAD0 + 7, 1 | (71 << 16));
  SendMessage(w, WM_CHAR, '7', 1 | (71 << 16));
  // NumLock off: the same key comes as Home.
  plat::setKeyToggled(VK_NUMLOCK, false);
  SendMessage(w, WM_CHAR, 0xE9, 1 | (18 << 16));
  SendMessage(w, WM_KEYDOWN, VK_HOME, 1 | (71 << 16));
  EXPECT_EQ(c->sent, (std::vector<int>{9, 'x', '7', 0xE9 | 0x4000, 280}));
}

TEST_F(KeyInput, SystemKeys) {
  HWND w = c->hwnd();
  // Alt+F4 without UseAlt fires EExit; with UseAlt it sends 372.
  SendMessage(w, WM_SYSKEYDOWN, VK_F1 + 3, 1 | (0x2000 << 16));
  EXPECT_EQ(c->events.back(), "EExit");
  c->m_useAlt = 1;
  SendMessage(w, WM_SYSKEYDOWN, VK_F1 + 3, 1 | (0x2000 << 16));
  EXPECT_EQ(c->sent, std::vector<int>{372});
  // Alt+a: with UseAlt off it is left to the system; on, it sends 409.
  c->m_useAlt = 0;
  SendMessage(w, WM_SYSKEYDOWN, 'A', 1 | ((0x2000 | 0x1E) << 16));
  SendMessage(w, WM_SYSCHAR, 'a', 1 | ((0x2000 | 0x1E) << 16));
  EXPECT_EQ(c->sent.size(), 1u);
  c->m_useAlt = 1;
  SendMessage(w, WM_SYSKEYDOWN, 'A', 1 | ((0x2000 | 0x1E) << 16));
  SendMessage(w, WM_SYSCHAR, 'a', 1 | ((0x2000 | 0x1E) << 16));
  SendMessage(w, WM_SYSCHAR, '5', 1 | ((0x2000 | 0x06) << 16));
  EXPECT_EQ(c->sent, (std::vector<int>{372, 409, 439}));
  // F10 comes as a system key without Alt.
  SendMessage(w, WM_SYSKEYDOWN, VK_F1 + 9, 1);
  EXPECT_EQ(c->sent.back(), 265);
}

TEST_F(KeyInput, MappedCtrlKeys) {
  KeyMap *map = NewKeyMap();
  MapKeyText(map, 448, "<pf3>");
  c->Keyboard()->SetMap(map);
  plat::setKeyDown(VK_CONTROL, true);
  plat::setKeyDown(VK_RCONTROL, true);
  EXPECT_EQ(c->TranslateKeyDown(VK_CONTROL, kExt), 448);
  plat::setKeyDown(VK_SHIFT, true);
  EXPECT_EQ(c->TranslateKeyDown(VK_CONTROL, kExt), 452);
  plat::setKeyDown(VK_SHIFT, false);
  EXPECT_EQ(c->TranslateKeyDown(VK_CONTROL, kExt | kAlt), 450);
  plat::setKeyDown(VK_RCONTROL, false);
  // The left Ctrl is not mapped: ordinary translation.
  plat::setKeyDown(VK_LCONTROL, true);
  EXPECT_EQ(c->TranslateKeyDown(VK_TAB, 0), 326);
  setMods({});
  plat::setKeyDown(VK_RCONTROL, false);
}

TEST_F(KeyInput, KeyboardSchemeMapsLocalActionsAndDrops) {
  std::string path = testing::TempDir() + "ite_keyboard.dat";
  std::ofstream(path) << "[test]\n"
                         "<f1>=<pf1>\n"
                         "<f2>=<nextsess>\n"
                         "<f3>=abc\n"
                         "<f4>=<command>xyz\n"
                         "<pgdn>=<pf8>\n";
  ASSERT_EQ(c->LoadKeyboard(path, "test"), 0);
  EXPECT_EQ(c->SendKey("<pf1>"), 0);  // pf1 becomes F1 for the map, which sends pf1
  c->QueueKey(257);                   // F2: a local action, done here
  c->QueueKey(258);                   // F3: a string
  c->QueueKey(259);                   // F4: a command key fires ECommand
  c->QueueKey(295);                   // PgDn mapped
  c->QueueKey(313);                   // Ctrl+kp* exists only to be mapped: dropped
  EXPECT_EQ(c->sent, (std::vector<int>{1120, 'a', 'b', 'c', 1127}));
  EXPECT_NE(std::find(c->events.begin(), c->events.end(), "ENextSession"), c->events.end());
  ASSERT_FALSE(c->events.empty());
  // The command's codes go to ECommand as text.
  EXPECT_NE(std::find_if(c->events.begin(), c->events.end(),
                         [](const std::string &e) { return e.rfind("ECommand ", 0) == 0 && e.size() > 9; }),
            c->events.end())
      << ::testing::PrintToString(c->events);
  // Without a map every key passes and keys only to be mapped are dropped.
  EXPECT_EQ(c->LoadKeyboard(testing::TempDir() + "no-such-keyboard.dat", "x"), -1);
  c->sent.clear();
  c->SendKey("<pf1>");
  c->QueueKey(295);
  EXPECT_EQ(c->sent, std::vector<int>{256});
  std::remove(path.c_str());
}

TEST_F(KeyInput, AddKeyMappingStopsAtABadLineAndRefusesLongOnes) {
  c->Keyboard()->SetMap(NewKeyMap());
  EXPECT_EQ(c->Keyboard()->AddKeyMapping("<f1>=<pf2>\r\n\n<f2><f3>=x\n<f4>=y"), -1);
  c->QueueKey(256);
  c->QueueKey(259);
  EXPECT_EQ(c->sent, (std::vector<int>{1121, 259}));  // f4 never got mapped
  std::string longLine = "<f5>=" + std::string(5000, 'q');
  EXPECT_EQ(c->Keyboard()->AddKeyMapping(longLine.c_str()), -1);
  std::string atLimit = "<f6>=" + std::string(1023, 'q');
  EXPECT_EQ(c->Keyboard()->AddKeyMapping(atLimit.c_str()), 1);
}

TEST_F(KeyInput, LockedKeyboardQueuesThirtyThreeKeys) {
  int beeps = plat::beepCount();
  ctlSetIndicator(c->Screen(), 4, 1);
  EXPECT_EQ(c->events.back(), "EKeyboardLock");
  EXPECT_EQ(ctlIsKeyboardLocked(c->Screen()), 1);
  for (int i = 0; i < 34; ++i) c->QueueKey('A' + (i % 26));
  EXPECT_TRUE(c->sent.empty());
  EXPECT_EQ(c->PendingKeyCount(), 33u);
  EXPECT_EQ(plat::beepCount(), beeps + 1);  // the 34th was refused, audibly
  c->QueueKey(1175);                        // errorreset always passes
  EXPECT_EQ(c->sent, std::vector<int>{1175});
  c->ProcessKeyQueue();  // still locked: nothing
  EXPECT_EQ(c->sent.size(), 1u);
  ctlSetIndicator(c->Screen(), 4, 0);
  c->ProcessKeyQueue();
  ASSERT_EQ(c->sent.size(), 34u);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(c->sent[1 + i], 'A' + (i % 26));
  EXPECT_EQ(ctlIsKeyboardLocked(nullptr), 1);
}

TEST_F(KeyInput, KeyRingRefusesWhenFull) {
  KeyMap *map = NewKeyMap();
  c->Keyboard()->SetMap(map);
  CKeyboard *k = c->Keyboard();
  for (int i = 0; i < KEY_RING_SIZE; ++i) ASSERT_TRUE(k->PutKey('a'));
  EXPECT_FALSE(k->PutKey('b'));
  int n = 0;
  while (k->NextKey() != -1) ++n;
  EXPECT_EQ(n, KEY_RING_SIZE);
  // Keypad codes leave as digits; numlock and scrlock are never sent.
  k->PutKey(281 + 7);
  k->PutKey(317);
  k->PutKey(293);
  k->PutKey(1120);
  EXPECT_EQ(k->NextKey(), '7');
  EXPECT_EQ(k->NextKey(), '.');
  EXPECT_EQ(k->NextKey(), 1120);
  EXPECT_EQ(k->NextKey(), -1);
}

TEST_F(KeyInput, KeyMacroScriptEscapesTypedText) {
  std::string path = testing::TempDir() + "ite_keymacro_#.js";
  std::string made = c->KeyMacroRec(path);
  ASSERT_FALSE(made.empty());
  for (char ch : std::string("a\"b\\c\");x")) c->QueueKey(static_cast<unsigned char>(ch));
  c->QueueKey(13);
  c->QueueKey('z');
  // What is typed into a non-display field stays out of the script (it still reaches the host).
  c->nonDisplay = true;
  for (char ch : std::string("secret")) c->QueueKey(ch);
  c->nonDisplay = false;
  c->KeyMacroEnd();
  EXPECT_EQ(c->sent.size(), 17u);
  std::ifstream in(made);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("This is a Key Macro Script File"), std::string::npos);
  // The quote and backslash are escaped; the literal cannot be closed from the typed text.
  EXPECT_EQ(text.find("te.xmit(\"a\"b"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(te.xmit("a\x22b\\c\x22);x<\^M>");)" "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("te.xmit(\"z\");\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  struct stat st{};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(c->events.front(), "EKeyMacro 1");
  EXPECT_EQ(c->events.back(), "EKeyMacro 0");
  std::remove(made.c_str());
}

// Keyboard traces say that a key event happened, never which character was typed.
TEST_F(KeyInput, KeyboardTracesHoldNoTypedText) {
  std::string path = testing::TempDir() + "ite_keytrace.log";
  std::remove(path.c_str());
  TraceSetFile(path.c_str());
  int oldRoute = TraceSetRoute(TRACE_ROUTE_FILE), oldMask = TraceSetMask(TRACE_ALL);
  c->Keyboard()->SetMap(NewKeyMap());
  HWND w = c->hwnd();
  for (char ch : std::string("Qz7#")) {
    SendMessage(w, WM_KEYDOWN, 'Q', 1);
    SendMessage(w, WM_CHAR, static_cast<unsigned char>(ch), 1 | (16 << 16));
  }
  SendMessage(w, WM_KEYDOWN, VK_F1, 1);
  TraceSetRoute(oldRoute);
  TraceSetMask(oldMask);
  TraceCloseFile();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("CIteControl::OnKeyDown"), std::string::npos) << text;
  EXPECT_NE(text.find("GetMapping"), std::string::npos);
  for (const char *secret : {"Qz7#", "0x0051", "00000051", "0000007A", "(Q", "'z'", "0x0100", "00000100"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  EXPECT_EQ(c->sent, (std::vector<int>{'Q', 'z', '7', '#', 256}));
  std::remove(path.c_str());
}
