// Keyboard pre-translation in pass-through mode, and the screen-rewrite glue's reload rules.
#include "te/tecontrol/control/tecontrol.h"
#include "keyroad_fixture.h"
#include "platform/ui/keys.h"

using tetest::KeyRoadFixture;

namespace {
// Builds lParam as a keyboard message carries it: repeat count 1 in the low word and the scan code
// from bit 16 up. A scan code of 0x148 also sets bit 24, the extended-key flag, so VK_UP gets
// 0x01480001.
MSG keyMessage(HWND h, UINT msg, WPARAM vk, int scan) {
  MSG m{};
  m.hwnd = h;
  m.message = msg;
  m.wParam = vk;
  m.lParam = static_cast<LPARAM>((static_cast<uint32_t>(scan) << 16) | 1u);
  return m;
}
}  // namespace

TEST_F(KeyRoadFixture, PassThroughHandsTheContainersKeysToTheControl) {
  struct Case {
    bool passThrough, ctrl;  // pass-through is on in every case (it cannot be turned off)
    UINT msg;
    WPARAM vk;
    int scan;
    bool consumed;
    std::string wire;
  } cases[] = {
      {true, false, WM_KEYDOWN, VK_TAB, 0x0F, true, "\t"},
      {true, false, WM_KEYDOWN, 0x70, 0x3B, true, ""},  // F1: the control's, not the container's help
      {true, true, WM_KEYDOWN, 'V', 0x2F, true, ""},
      {true, false, WM_KEYDOWN, 'A', 0x1E, false, ""},  // letters come through the usual translation
      {true, false, WM_SYSKEYDOWN, 0x73, 0x3E, false, ""},  // Alt+F4 takes the normal path
      {true, false, WM_KEYDOWN, VK_UP, 0x148, true, ""},
  };
  // Has to come before the first message: without this load pass-through is off and even Tab is
  // refused, as the next test shows.
  control->LoadKeyboard("", "");
  for (auto &k : cases) {
    EXPECT_EQ(control->OnHelpInfo(), k.passThrough);
    // The message holds no modifier state, so Ctrl is set beside it and released right after the
    // call, before it can affect the next case.
    plat::setKeyDown(VK_CONTROL, k.ctrl);
    wire->writes.clear();
    MSG m = keyMessage(control->hwnd(), k.msg, k.vk, k.scan);
    EXPECT_EQ(control->PreTranslateMessage(&m), k.consumed) << k.vk;
    plat::setKeyDown(VK_CONTROL, false);
    // Consumed keys may still wait in the key queue; draining it first makes an empty wire mean
    // that nothing was sent.
    control->DrainKeyQueue();
    if (k.consumed) {
      EXPECT_EQ(wire->all(), k.wire) << k.vk;
    } else {
      EXPECT_TRUE(wire->all().empty()) << k.vk;
    }
  }
}

TEST_F(KeyRoadFixture, PassThroughIsOffUntilAKeyboardWithoutFile) {
  MSG m = keyMessage(control->hwnd(), WM_KEYDOWN, VK_TAB, 0x0F);
  EXPECT_FALSE(control->PreTranslateMessage(&m));
  EXPECT_FALSE(control->OnHelpInfo());
  // Naming a keyboard file leaves pass-through off, so a load alone is not what turns it on.
  control->LoadKeyboard("keyboard.dat", "vt220");
  EXPECT_FALSE(control->OnHelpInfo());
  control->LoadKeyboard("", "");
  EXPECT_TRUE(control->OnHelpInfo());
}

TEST_F(KeyRoadFixture, ACharacterBeyondLatin1IsConsumedAndDeadKeysPassOn) {
  control->LoadKeyboard("", "");
  bool dead = false;
  // Follows the ToUnicode convention: -1 reports a dead key, 1 a single character in buf. The
  // lambda reads dead by reference, so setting the flag later changes the answer without
  // installing it again.
  plat::setKeyTranslator([&](UINT, UINT, const BYTE *, char16_t *buf, int) {
    if (dead) return -1;
    buf[0] = u'\u0416';
    return 1;
  });
  MSG m = keyMessage(control->hwnd(), WM_KEYDOWN, 'J', 0x24);
  EXPECT_TRUE(control->PreTranslateMessage(&m));
  control->DrainKeyQueue();
  EXPECT_TRUE(wire->all().empty());  // this control drops such characters
  dead = true;
  m = keyMessage(control->hwnd(), WM_KEYDOWN, 0xDE, 0x28);
  EXPECT_FALSE(control->PreTranslateMessage(&m));  // a dead key that is no listed key
  // Tab is consumed even while the translator reports a dead key, so listed keys do not depend on
  // the translation.
  m = keyMessage(control->hwnd(), WM_KEYDOWN, VK_TAB, 0x0F);
  EXPECT_TRUE(control->PreTranslateMessage(&m));
  // The translator outlives this test unless removed, and it refers to a local variable.
  plat::setKeyTranslator({});
}

TEST_F(KeyRoadFixture, RewriteFilesReloadOnlyWhenTheirPathChanges) {
  EXPECT_TRUE(CTeControlBase::RewriteProcRegistered());
  EXPECT_EQ(app_register_proc("ZEL_PROC_TERMINAL_REWRITE", nullptr), 0);  // once per process
  ASSERT_NE(control->m_rewrite, nullptr);
  EXPECT_EQ(control->m_rewrite->session, s());
  EXPECT_EQ(s()->rewrite, control->m_rewrite);
  struct Case {
    bool matching;
    const char16_t *path;
    int loads;
  } cases[] = {
      {true, u"/tmp/screens-a.json", 1}, {true, u"/tmp/screens-a.json", 0}, {true, u"/tmp/Screens-a.json", 1},
      {false, u"/tmp/keys-a.json", 1},   {false, u"/tmp/keys-a.json", 0},   {false, u"/tmp/keys-b.json", 1},
  };
  // Order matters: each path is compared with the one the same setter got before. The third case
  // differs only in the case of one letter and still loads again.
  for (auto &k : cases) {
    tetest::TraceCapture trace(TRACE_MACRO);
    if (k.matching)
      control->SetMatchingFile(k.path);
    else
      control->SetKeymapFile(k.path);
    std::string t = trace.text();
    // Loads are counted by their failure messages, so these paths must not name loadable files.
    const char *marker = k.matching ? "app_screen_load_config_file: error loading" : "app_load_keymap_file: Could not load";
    int n = 0;
    for (size_t p = t.find(marker); p != std::string::npos; p = t.find(marker, p + 1)) ++n;
    EXPECT_EQ(n, k.loads) << plat::com::utf16ToUtf8(k.path);
    // The property keeps the new path although its load failed.
    EXPECT_EQ(k.matching ? control->GetMatchingFile() : control->GetKeymapFile(), k.path);
  }
  EXPECT_EQ(control->RunScreenProcess(10), 0);  // no configuration: no pass
}
