// Modal dialogs and message boxes one after another in the same process on a real X server (a
// private Xvfb), played with xdotool: each later dialog still takes the clicks and the typing
// of the person, whatever the earlier ones left behind when they went.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/commdlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kEdit = 101, kCheck = 103, kTabs = 104;
constexpr const char *kBoxCaption = "Row check";

// The text the dialog's edit held when OK ended it.
std::string g_taken;

INT_PTR rowDialogProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && LOWORD(w) == kCheck) {
    MessageBoxA(h, "Checked.", kBoxCaption, MB_OK);
    return TRUE;
  }
  if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    char b[64] = {};
    GetDlgItemText(h, kEdit, b, sizeof b);
    g_taken = b;
    EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// How often the owner window's edit got the keyboard while the file dialog over it was up.
std::atomic<int> g_ownerFocusedUnderDialog{0};
std::atomic<bool> g_fileDialogUp{false};

INT_PTR ownerDialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND && LOWORD(w) == kEdit && HIWORD(w) == EN_SETFOCUS && g_fileDialogUp) ++g_ownerFocusedUnderDialog;
  return rowDialogProc(h, m, w, l);
}

std::vector<uint8_t> rowTemplate(const std::string &title) {
  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME;
  t.x = 20, t.y = 20, t.cx = 180, t.cy = 72;
  t.title = title;
  t.pointSize = 9;
  t.face = "DejaVu Sans";
  auto item = [](plat::dlg::NameOrOrd cls, const char *text, DWORD style, DWORD id, short x, short y,
                 short cx, short cy) {
    plat::dlg::Item it;
    it.cls = cls;
    it.text = plat::dlg::NameOrOrd{true, false, 0, text};
    it.style = WS_CHILD | WS_VISIBLE | style;
    it.id = id;
    it.x = x, it.y = y, it.cx = cx, it.cy = cy;
    return it;
  };
  auto ord = [](WORD cls) { return plat::dlg::NameOrOrd{true, true, cls, {}}; };
  // The label and the edit lie on the tab control, made before them, as a page's fields do.
  t.items = {
      item(plat::dlg::NameOrOrd{true, false, 0, "SysTabControl32"}, "", WS_TABSTOP, kTabs, 2, 2, 176, 42),
      item(ord(0x82), "&Name:", SS_LEFT, 0xFFFF, 5, 22, 30, 10),
      item(ord(0x80), "Check", WS_TABSTOP, kCheck, 10, 50, 50, 14),
      item(ord(0x81), "", WS_BORDER | WS_TABSTOP, kEdit, 40, 20, 130, 12),
      item(ord(0x80), "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 65, 50, 50, 14),
      item(ord(0x80), "Cancel", WS_TABSTOP, IDCANCEL, 120, 50, 50, 14)};
  return plat::dlg::writeTemplate(t);
}

class DialogSequenceX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  }
  void TearDown() override { plat::x11::disable(); }

  // Clicks the middle of a control of the dialog shown in X window xw.
  void click(Display *d, Window xw, HWND dialog, HWND ctl) {
    RECT c{}, top{};
    GetClientRect(ctl, &c);
    POINT pt{c.right / 2, c.bottom / 2};
    ClientToScreen(ctl, &pt);
    GetWindowRect(dialog, &top);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, xw, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    zeltest::xdotool(xvfb.display(), "mousemove --sync " + std::to_string(rx + pt.x - top.left) + " " +
                                         std::to_string(ry + pt.y - top.top) + " click 1");
  }
  // Closes the shown message box (X window `box`) with Return or a click on its OK button.
  void closeBox(Display *d, Window box, bool byKeyboard) {
    if (byKeyboard) {
      zeltest::xdotool(xvfb.display(), "windowfocus --sync " + std::to_string(box));
      zeltest::xdotool(xvfb.display(), "key --delay 40 Return");
      return;
    }
    HWND boxWindow = nullptr;
    zeltest::waitUntil([&] { return (boxWindow = FindWindow(nullptr, kBoxCaption)) != nullptr; }, kWaitMs);
    ASSERT_NE(boxWindow, nullptr);
    click(d, box, boxWindow, GetDlgItem(boxWindow, IDOK));
  }
  static std::string text(HWND h) {
    char b[64] = {};
    GetWindowText(h, b, sizeof b);
    return b;
  }
  // The person types `typed` and, once the dialog's edit shows it, clicks OK: what the edit shows.
  std::string typeAndConfirm(Display *d, Window xw, HWND dlg, HWND edit, const std::string &typed) {
    zeltest::xdotool(xvfb.display(), "type --delay 40 " + typed);
    zeltest::waitUntil([&] { return text(edit) == typed; }, kWaitMs);
    const std::string seen = text(edit);
    if (seen == typed) click(d, xw, dlg, GetDlgItem(dlg, IDOK));
    return seen;
  }

  // Runs the dialog titled `title` on this thread while `person` plays it from another; the
  // person gets the dialog and its X window once both are shown. Answers the dialog's result.
  INT_PTR run(const std::string &title, const std::function<void(Display *, Window, HWND)> &person) {
    std::atomic<HWND> dialog{nullptr};
    std::string display = xvfb.display();
    std::thread user([&, display] {
      Display *d = XOpenDisplay(display.c_str());
      if (!d) return;
      Window w = zeltest::findShownWindow(d, title, kWaitMs);
      HWND h = nullptr;
      if (w) zeltest::waitUntil([&] { return (h = FindWindow(nullptr, title.c_str())) != nullptr; }, kWaitMs);
      if (w && h) {
        dialog = h;
        person(d, w, h);
      }
      // Whatever happened, the dialog must end for the test to go on.
      if (h && IsWindow(h)) PostMessage(h, WM_COMMAND, IDCANCEL, 0);
      XCloseDisplay(d);
    });
    std::vector<uint8_t> bytes = rowTemplate(title);
    INT_PTR r = plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), nullptr, rowDialogProc, 0);
    user.join();
    return r;
  }

  Xvfb xvfb;
};

// The two ways a person closes the message box.
struct BoxClose {
  const char *name;
  bool byKeyboard;
};
constexpr BoxClose kBoxCloses[] = {{"message box closed with Return", true}, {"message box closed with a click", false}};

// Round after round a dialog opens, shows a message box (closed with the keyboard after the
// person turns to it, or with a click on its OK) and goes; every time the person clicks the
// edit of the dialog and types, and what was typed is what OK takes.
TEST_F(DialogSequenceX11, EachLaterDialogTakesClicksAndTypingAfterEarlierDialogsAndBoxes) {
  int round = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (const BoxClose &close : kBoxCloses) {
      ++round;
      SCOPED_TRACE(std::string(close.name) + ", round " + std::to_string(round));
      const std::string title = "Row dialog " + std::to_string(round);
      const std::string typed = "row" + std::to_string(round);
      std::string seen;
      g_taken.clear();
      INT_PTR r = run(title, [&](Display *d, Window xw, HWND dlg) {
        HWND edit = GetDlgItem(dlg, kEdit);
        click(d, xw, dlg, GetDlgItem(dlg, kCheck));
        Window box = zeltest::findShownWindow(d, kBoxCaption, kWaitMs);
        ASSERT_NE(box, 0u) << "the message box";
        closeBox(d, box, close.byKeyboard);
        ASSERT_TRUE(zeltest::waitUntil([&] { return !zeltest::isViewable(d, box); }, kWaitMs));
        click(d, xw, dlg, edit);
        seen = typeAndConfirm(d, xw, dlg, edit, typed);
      });
      EXPECT_EQ(seen, typed) << "what was typed after the box reached the clicked edit";
      EXPECT_EQ(r, seen == typed ? IDOK : IDCANCEL);
      EXPECT_EQ(g_taken, seen);
    }
}

// A message box opens while the dialog's edit has the focus (the dialog's own command, as a
// menu key or a timer would give it) and is closed; the person types at once, without a click:
// the dialog is active again and its edit has the keyboard back, so the keys are not lost on
// the dialog window.
TEST_F(DialogSequenceX11, TypingGoesOnInTheFocusedEditAfterAMessageBoxCloses) {
  int round = 0;
  for (const BoxClose &close : kBoxCloses) {
    ++round;
    SCOPED_TRACE(close.name);
    const std::string title = "Typing dialog " + std::to_string(round);
    const std::string typed = "after" + std::to_string(round);
    std::string seen;
    g_taken.clear();
    INT_PTR r = run(title, [&](Display *d, Window xw, HWND dlg) {
      HWND edit = GetDlgItem(dlg, kEdit);
      click(d, xw, dlg, edit);
      PostMessage(dlg, WM_COMMAND, MAKELONG(kCheck, BN_CLICKED), 0);
      Window box = zeltest::findShownWindow(d, kBoxCaption, kWaitMs);
      ASSERT_NE(box, 0u) << "the message box";
      closeBox(d, box, close.byKeyboard);
      ASSERT_TRUE(zeltest::waitUntil([&] { return !zeltest::isViewable(d, box); }, kWaitMs));
      ASSERT_TRUE(zeltest::waitUntil([&] { return FindWindow(nullptr, kBoxCaption) == nullptr; }, kWaitMs));
      seen = typeAndConfirm(d, xw, dlg, edit, typed);
    });
    EXPECT_EQ(seen, typed) << "what was typed after the box reached the edit that had the focus";
    EXPECT_EQ(r, seen == typed ? IDOK : IDCANCEL);
    EXPECT_EQ(g_taken, seen);
  }
}

// A window's edit has the focus; a message box closed with Return hands the keyboard back to the
// window, and the file dialog opens at once, before the loop has read what the display says of
// that hand-back: that late word gives the window, disabled under the file dialog, no focus. The
// person types the name into the file dialog (turning to the window and back half-way) and
// clicks Open, then goes on typing: the name reaches the file dialog's field (not the dialog
// window after the turn), and the keys after it reach the window's edit again.
TEST_F(DialogSequenceX11, TheFileDialogOpenedRightAfterABoxTakesTheTypingAndTheWindowGetsItBack) {
  const std::string dir = "/tmp/dialog-sequence-x11-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string chosen = dir + "/picked.txt";
  std::ofstream(chosen) << "x";
  const char *kOwnerTitle = "Owner window", *kFileTitle = "Pick the file";
  std::vector<uint8_t> bytes = rowTemplate(kOwnerTitle);
  HWND owner = plat::dlg::createDialog(nullptr, bytes.data(), bytes.size(), nullptr, ownerDialogProc, 0);
  ASSERT_NE(owner, nullptr);
  HWND ownerEdit = GetDlgItem(owner, kEdit);
  ShowWindow(owner, SW_SHOW);
  SetFocus(ownerEdit);

  std::string typedName, typedAfter;
  int focusedUnderDialog = -1;
  std::atomic<bool> shown{false}, done{false};
  const std::string display = xvfb.display();
  std::thread user([&, display] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) {
      done = true;
      return;
    }
    if (Window box = zeltest::findShownWindow(d, kBoxCaption, kWaitMs)) {
      zeltest::xdotool(display, "windowfocus --sync " + std::to_string(box));
      zeltest::xdotool(display, "key --delay 40 Return");
    }
    // Whatever happened, the box must end for the test to go on.
    if (!zeltest::waitUntil([&] { return FindWindow(nullptr, kBoxCaption) == nullptr; }, kWaitMs))
      PostMessage(FindWindow(nullptr, kBoxCaption), WM_COMMAND, IDOK, 0);
    Window file = zeltest::findShownWindow(d, kFileTitle, kWaitMs);
    HWND fileDialog = nullptr;
    if (file) zeltest::waitUntil([&] { return (fileDialog = FindWindow(nullptr, kFileTitle)) != nullptr; }, kWaitMs);
    if (fileDialog) {
      shown = true;
      HWND name = FindWindowEx(fileDialog, nullptr, "EDIT", nullptr);
      zeltest::xdotool(display, "windowfocus --sync " + std::to_string(file));
      // Half the name, a turn to the window and back to the file dialog, the rest of it.
      const size_t half = chosen.size() / 2;
      zeltest::xdotool(display, "type --delay 15 -- " + chosen.substr(0, half));
      zeltest::waitUntil([&] { return text(name) == chosen.substr(0, half); }, kWaitMs);
      focusedUnderDialog = g_ownerFocusedUnderDialog;
      if (Window ownerX = zeltest::findShownWindow(d, kOwnerTitle, kWaitMs)) {
        zeltest::xdotool(display, "windowfocus --sync " + std::to_string(ownerX));
        zeltest::xdotool(display, "windowfocus --sync " + std::to_string(file));
      }
      zeltest::xdotool(display, "type --delay 15 -- " + chosen.substr(half));
      zeltest::waitUntil([&] { return text(name) == chosen; }, kWaitMs);
      typedName = text(name);
      if (typedName == chosen)
        click(d, file, fileDialog, FindWindowEx(fileDialog, nullptr, "BUTTON", "&Open"));
      else
        PostMessage(fileDialog, WM_CLOSE, 0, 0);
      zeltest::waitUntil([&] { return !IsWindow(fileDialog); }, kWaitMs);
      zeltest::xdotool(display, "type --delay 40 after");
      zeltest::waitUntil([&] { return text(ownerEdit) == "after"; }, kWaitMs);
      typedAfter = text(ownerEdit);
    } else if (HWND late = FindWindow(nullptr, kFileTitle)) {
      PostMessage(late, WM_CLOSE, 0, 0);
    }
    XCloseDisplay(d);
    done = true;
  });
  MessageBoxA(owner, "Choose the file next.", kBoxCaption, MB_OK);
  char path[1024] = "";
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = "All files\0*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrTitle = kFileTitle;
  g_fileDialogUp = true;
  const BOOL picked = GetOpenFileName(&ofn);
  g_fileDialogUp = false;
  // The person types into the window again; the person's thread does not wake the loop, so it
  // is asked between short turns.
  while (!done) plat::runLoopUntil([&] { return done.load(); }, 20);
  user.join();
  EXPECT_TRUE(shown) << "the file dialog was shown";
  EXPECT_EQ(focusedUnderDialog, 0) << "the owner, disabled under the file dialog, was given the keyboard";
  EXPECT_EQ(typedName, chosen) << "what was typed reached the file dialog's name field";
  EXPECT_TRUE(picked);
  EXPECT_EQ(std::string(path), chosen);
  EXPECT_EQ(typedAfter, "after") << "the window's edit had the keyboard back after the file dialog";
  DestroyWindow(owner);
  std::filesystem::remove_all(dir);
}

}  // namespace
