// The on-screen keyboard window driven by messages (headless): its buttons, its size and what a
// key press hands to the script's handler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "osk_window.h"
#include "platform/ui/controls.h"
#include "winio/winio.h"

namespace {

struct Press {
  int character;
  std::string text;
};
std::vector<Press> g_presses;
void record(HWND, int character, const char *text) { g_presses.push_back(Press{character, text}); }

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyboardRegisterClass(nullptr);
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "OskTestForm"};
    RegisterClass(&wc);
    form = CreateWindow("OskTestForm", "", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
    kb = CreateWindow("zelKeyboard", "", WS_CHILD | WS_VISIBLE, 10, 10, 320, 50, form, nullptr);
    ASSERT_TRUE(kb);
    char p[] = "/tmp/osk-XXXXXX";
    int fd = mkstemp(p);
    ASSERT_GE(fd, 0);
    close(fd);
    path = p;
    std::ofstream(path) << "-keyboardHeight 200\n+main\na[x][B;;keyString=\\x00e9][k;;blank=1]\n+other\nzz\n";
    g_presses.clear();
    KeyboardSetClickHandler(record);
  }
  void TearDown() override {
    KeyboardSetClickHandler(nullptr);
    DestroyWindow(form);
    unlink(path.c_str());
  }
  std::vector<HWND> buttons() {
    std::vector<HWND> out;
    for (HWND c = GetWindow(kb, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
  }
  HWND form = nullptr, kb = nullptr;
  std::string path;
};

TEST_F(Keyboard, ButtonsForEveryKeyButTheBlankOne) {
  SendMessage(kb, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
  EXPECT_TRUE(buttons().empty());  // no keyboard until one is chosen
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("main"));
  std::vector<HWND> b = buttons();
  ASSERT_EQ(b.size(), 3u);
  RECT r;
  GetWindowRect(kb, &r);
  RECT f = plat::screenRect(form);
  EXPECT_EQ(r.left - f.left, 0);  // moved to the parent's corner
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_EQ(r.right - r.left, 320);
  char label[16];
  GetWindowText(b[2], label, sizeof label);
  EXPECT_STREQ(label, "B");

  // Four keys over 320 pixels: k = 80, k' = 79.
  RECT br;
  GetWindowRect(b[1], &br);
  EXPECT_EQ(br.right - br.left, 79);

  for (HWND k : b) SendMessage(k, BM_CLICK, 0, 0);
  ASSERT_EQ(g_presses.size(), 3u);
  EXPECT_EQ(g_presses[0].character, 'a');  // a plain character: its code, no text
  EXPECT_EQ(g_presses[0].text, "");
  EXPECT_EQ(g_presses[1].character, 'x');  // a one-byte definition: the byte as both
  EXPECT_EQ(g_presses[1].text, "x");
  EXPECT_EQ(g_presses[2].character, 0);
  EXPECT_EQ(g_presses[2].text, "\xC3\xA9");

  // A wider window lays the keys out again.
  MoveWindow(kb, 0, 0, 400, 200, TRUE);
  GetWindowRect(b[1], &br);
  EXPECT_EQ(br.right - br.left, 99);
}

TEST_F(Keyboard, AnUnknownKeyboardLeavesNoButtons) {
  SendMessage(kb, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>(path.c_str()));
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("other"));
  EXPECT_EQ(buttons().size(), 2u);
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("Main"));
  EXPECT_TRUE(buttons().empty());
  SendMessage(kb, KEYB_SETKEYFILE, 0, reinterpret_cast<LPARAM>("/nonexistent/keys.txt"));
  SendMessage(kb, KEYB_SETKEYBOARD, 0, reinterpret_cast<LPARAM>("main"));
  EXPECT_TRUE(buttons().empty());
  SendMessage(kb, KEYB_SETKEYFILE, 0, 0);  // no name: nothing changes
  SendMessage(kb, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  SendMessage(kb, WM_LBUTTONUP, 0, 0);
}

}  // namespace
