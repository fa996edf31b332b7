// A small host control on the IBM control base whose host-specific operations record what
// reaches them, for the key road, wait, indicator and mouse tests.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ite/control/digest.h"
#include "ite/control/itecontrol.h"
#include "platform/clock.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"

namespace itetest {

using namespace ite;

// Key codes go to sent, fired events to events, and requests such as fonts, popups and mouse cells
// to calls as text. Each list keeps its own order, but nothing relates an entry in one list to an
// entry in another.
class RecordingHost : public CIteControl {
 public:
  std::vector<int> sent;
  std::vector<std::string> events;
  std::vector<std::string> calls;
  // Returned by TrackPopupMenu, so it has to be set before the popup opens.
  int popupChoice = 0;
  bool nonDisplay = false;
  bool IsNonDisplayInput() override { return nonDisplay; }

  void SendKeyCode(int k) override { sent.push_back(k); }
  void RequestScreenSize(int rows, int cols) override {
    calls.push_back("size " + std::to_string(rows) + "x" + std::to_string(cols));
  }
  int ApplyFont(const std::string &face, int kind, int flag, bool bold, bool italic) override {
    // Style marks appear only when set: face "Mono", kind 2, flag 0 and bold alone record "font
    // Mono 2 0 b".
    calls.push_back("font " + face + " " + std::to_string(kind) + " " + std::to_string(flag) + (bold ? " b" : "") +
                    (italic ? " i" : ""));
    return 7;
  }
  void SetCaretStyle(int style, int second) override {
    calls.push_back("caret " + std::to_string(style) + " " + std::to_string(second));
  }
  void OnMouseDownCell(UINT, int x, int y) override { calls.push_back("down " + xy(x, y)); }
  void OnMouseUpCell(UINT, int x, int y) override { calls.push_back("up " + xy(x, y)); }
  void OnMouseDblClkCell(UINT, int x, int y) override { calls.push_back("dbl " + xy(x, y)); }
  void SendKeyString(int i) override { calls.push_back("keystring " + std::to_string(i)); }
  void RecordMouseClick(int b, int x, int y) override { calls.push_back("record " + std::to_string(b) + " " + xy(x, y)); }
  // With 8 x 16 cells the fixture's 640 x 400 window spans 80 columns and 25 rows, one row more
  // than its screen.
  void GetCellSize(int *w, int *h) override {
    *w = 8;
    *h = 16;
  }
  std::string GetScreenHash() override { return MD5HexString("screen"); }
  int TrackPopupMenu(int, int) override {
    calls.push_back("popup");
    return popupChoice;
  }
  void CopySelection() override { calls.push_back("copy"); }
  void Paste() override { calls.push_back("paste"); }

  void FireEKeyboardLock() override { events.push_back("EKeyboardLock"); }
  void FireEKeyboardUnlock() override { events.push_back("EKeyboardUnlock"); }
  void FireENumLockOn() override { events.push_back("ENumLockOn"); }
  void FireENumLockOff() override { events.push_back("ENumLockOff"); }
  void FireECapsLockOn() override { events.push_back("ECapsLockOn"); }
  void FireECapsLockOff() override { events.push_back("ECapsLockOff"); }
  void FireERowColChanged() override { events.push_back("ERowColChanged"); }
  void FireEExit() override { events.push_back("EExit"); }
  void FireENextSession() override { events.push_back("ENextSession"); }
  void FireESystemOn() override { events.push_back("ESystemOn"); }
  void FireEInsertOff() override { events.push_back("EInsertOff"); }
  void FireETerminalOn() override { events.push_back("ETerminalOn"); }
  // Empty text still leaves the 9 characters of "ECommand ", so a longer entry shows that text
  // arrived.
  void FireECommand(const std::string &t) override { events.push_back("ECommand " + t); }
  void FireEKeyMacro(BOOL on) override { events.push_back(on ? "EKeyMacro 1" : "EKeyMacro 0"); }

 private:
  static std::string xy(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
};

// Creates the host control with its window and a 24 x 80 screen; released at the end.
struct HostFixture : ::testing::Test {
  RecordingHost *c = nullptr;
  void SetUp() override {
    // Key states are held by the platform layer, not by the control, so whatever an earlier test
    // left pressed or toggled is cleared first.
    for (int vk : {VK_CONTROL, VK_SHIFT, VK_LCONTROL, VK_RCONTROL, VK_MENU}) plat::setKeyDown(vk, false);
    plat::setKeyToggled(VK_NUMLOCK, false);
    plat::setKeyToggled(VK_CAPITAL, false);
    c = new RecordingHost;
    // A failed assertion here skips the test body, but TearDown still runs and releases the
    // control.
    ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(TN3270_InitScreenBuffers(c->Screen(), 24, 80, 0), 0);
  }
  void TearDown() override {
    if (c) c->Release();
  }
  // Writes text at a 1-based top-down row and column of the character plane.
  void put(int row, int col, const std::string &text) {
    // Rows in cellIndex count from the bottom: on 24 rows, row 1 becomes 23 and row 24 becomes 0.
    // The text must fit within its row, as nothing here wraps or clips it.
    HostScreen *s = c->Screen();
    for (size_t i = 0; i < text.size(); ++i)
      s->chars[s->cellIndex(s->screenRows - row, col - 1 + static_cast<int>(i))] = static_cast<uint8_t>(text[i]);
  }
  // Handles the thread's messages until pred holds or the bound passes.
  template <class P>
  bool pumpUntil(P pred, int ms = 10000) {
    // The unsigned subtraction below stays right when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    DWORD start = GetTickCount();
    while (!pred()) {
      plat::pumpPending();
      // Tested again after pumping, so a condition just met ends the loop without a wait or a
      // timeout. As pred can run twice in a round, it must bear repeated calls.
      if (pred()) break;
      if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
      plat::waitForWork(50);
    }
    return true;
  }
};

}  // namespace itetest
