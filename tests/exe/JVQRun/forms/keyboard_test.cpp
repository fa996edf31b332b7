// The on-screen keyboard as a forms-runtime object: its key presses reach the script's KeyClick,
// its keys and children are tools of its own tooltips, and its children's objects end with it.
#include <unistd.h>

#include <fstream>

#include "exe/JVQRun/forms/form.h"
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

namespace {

class KeyboardTips : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    char p[] = "/tmp/forms-osk-tips-XXXXXX";
    int fd = mkstemp(p);
    ASSERT_GE(fd, 0);
    close(fd);
    path = p;
    std::ofstream(path) << "+main\nab[Shift;;size=2]\n+two\nxyz[q;;blank=1]\n";
    // The form has tooltips of its own: the keyboard's must not hide behind them.
    ASSERT_EQ(ObjRegisterFormTooltips(formWindow), 1);
    ASSERT_TRUE(Script("var kb = 0, note = 0;"
                       "function make(file) {"
                       "  kb = sl_CreateObject(\"Kb\", \"zelKeyboard\", 0, 0x50000000, 0, 0, 320, 50, \"\", 900,"
                       "                       sl_GetObject(\"Main\"));"
                       "  kb.KeyboardFile = file; kb.Keyboard = \"main\";"
                       "  note = sl_CreateObject(\"KbNote\", \"zelStatic\", 0, 0x50000000, 0, 40, 40, 10, \"\", 901, kb);"
                       "  note.Tooltips = \"Pick a key\"; return kb.hWnd; }"
                       "function pick(name) { kb.Keyboard = name; return 0; }"));
    std::vector<const char *> argv{"make", path.c_str()};
    ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1) << jvqtest::CapturedErr();
    kb = reinterpret_cast<HWND>(static_cast<intptr_t>(result));
    ASSERT_TRUE(IsWindow(kb));
  }
  void TearDown() override {
    SetTooltipsEnabled(1);
    ObjRemoveFormTooltips(formWindow);
    unlink(path.c_str());
    FormsTest::TearDown();
  }
  int tools() { return static_cast<int>(SendMessage(FormTooltipWindow(kb), TTM_GETTOOLCOUNT, 0, 0)); }
  // The text the keyboard's tooltip window holds for a window after the pointer moved over it.
  std::string hover(HWND over) {
    PostMessage(over, WM_MOUSEMOVE, 0, MAKELONG(3, 3));
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    char text[256] = "";
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = kb;
    ti.uId = reinterpret_cast<UINT_PTR>(over);
    ti.lpszText = text;
    SendMessage(FormTooltipWindow(kb), TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
    return text;
  }
  std::string path;
  HWND kb = nullptr;
};

TEST_F(KeyboardTips, EveryKeyAndChildIsAToolOfTheKeyboardsOwnTooltips) {
  HWND tip = FormTooltipWindow(kb);
  ASSERT_TRUE(tip);
  EXPECT_NE(tip, FormTooltipWindow(formWindow));
  std::vector<HWND> keys = keyButtons(kb);
  ASSERT_EQ(keys.size(), 4u);  // a, b, Shift and the script's note
  EXPECT_EQ(tools(), 4);
  HWND note = keys.back();

  // Each key is a tool of its own (all keys have the control id 0).
  SetTooltipsEnabled(2);
  EXPECT_EQ(hover(keys[0]), "Unregistered object (windows class BUTTON)");
  EXPECT_EQ(hover(keys[2]), "Unregistered object (windows class BUTTON)");
  EXPECT_TRUE(IsWindowVisible(tip));
  SetTooltipsEnabled(1);
  EXPECT_EQ(hover(note), "Pick a key");

  // Another keyboard: the old keys' tools go with their buttons (the blank key has none).
  std::vector<const char *> argv{"pick", "two"};
  ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1) << jvqtest::CapturedErr();
  EXPECT_EQ(keyButtons(kb).size(), 4u);  // x, y, z and the note
  EXPECT_EQ(tools(), 4);

  // The keyboard's end takes its tooltip window with it.
  DestroyWindow(kb);
  EXPECT_EQ(FormTooltipWindow(kb), nullptr);
  EXPECT_FALSE(IsWindow(tip));
}

TEST_F(KeyboardTips, AKeyboardThatEndsTakesItsChildrensObjectsWithIt) {
  ASSERT_TRUE(Script("function alive(name) { return sl_GetObject(name) != 0; }"));
  std::vector<const char *> argv{"alive", "KbNote"};
  ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1);
  EXPECT_EQ(result, 1);
  size_t before = ObjLiveCount();
  // The window goes without the object model being asked (as when its parent window goes).
  DestroyWindow(kb);
  ASSERT_EQ(jvq::JVQExecute(2, argv.data(), &result, "ss"), 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ObjLiveCount(), before - 1);
}

}  // namespace
