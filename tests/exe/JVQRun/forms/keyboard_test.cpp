// The on-screen keyboard as a forms-runtime object: its key presses reach the script's KeyClick.
#include <unistd.h>

#include <fstream>

#include "exe/JVQRun/shell/osk_window.h"
#include "forms_fixture.h"

namespace {

using formstest::FormsTest;

std::vector<HWND> keyButtons(HWND kb) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(kb, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

TEST_F(FormsTest, KeyboardKeysCallTheKeyboardObjectsKeyClick) {
  char p[] = "/tmp/forms-osk-XXXXXX";
  int fd = mkstemp(p);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string path = p;
  std::ofstream(path) << "+main\na[B;;keyString=\\x00e9]\n";
  ASSERT_TRUE(Script("var kb = 0;"
                     "function Kb_KeyClick(o, c, t) { note(_sprintf(\"%d %d %s\", o == kb, c, t)); return 0; }"
                     "function make(file) {"
                     "  kb = sl_CreateObject(\"Kb\", \"zelKeyboard\", 0, 0x50000000, 0, 0, 320, 50, \"\", 900,"
                     "                       sl_GetObject(\"Main\"));"
                     "  kb.KeyboardFile = file; kb.Keyboard = \"main\"; return kb.hWnd; }"));
  std::vector<const char *> argv{"make", path.c_str()};
  ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1) << jvqtest::CapturedErr();
  HWND kb = reinterpret_cast<HWND>(static_cast<intptr_t>(result));
  ASSERT_TRUE(IsWindow(kb));
  char cls[32] = {0};
  GetClassName(kb, cls, sizeof cls);
  EXPECT_STREQ(cls, "zelKeyboard");
  std::vector<HWND> keys = keyButtons(kb);
  ASSERT_EQ(keys.size(), 2u);
  for (HWND k : keys) SendMessage(k, BM_CLICK, 0, 0);
  // A plain key gives its character and no text; a key string gives its text, converted.
  EXPECT_EQ(Global("log"), "1 97 ;1 0 \xC3\xA9;");

  // A keyboard window without an object has no script to tell.
  HWND bare = CreateWindow("zelKeyboard", "", WS_CHILD | WS_VISIBLE, 0, 60, 320, 50, formWindow, nullptr);
  ASSERT_TRUE(bare);
  SendMessage(bare, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
  SendMessage(bare, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("main"));
  for (HWND k : keyButtons(bare)) SendMessage(k, BM_CLICK, 0, 0);
  EXPECT_EQ(Global("log"), "1 97 ;1 0 \xC3\xA9;");
  DestroyWindow(bare);
  unlink(path.c_str());
}

}  // namespace
