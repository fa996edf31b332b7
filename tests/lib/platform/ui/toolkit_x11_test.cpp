// The toolkit on a real X server (a private Xvfb): a window of standard controls as a person sees
// it, checked in a screenshot; an xdotool click on a button arriving as BN_CLICKED; and a pop-up
// menu that shows as an override-redirect window, is photographed, and returns the item clicked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/draw/surface.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/menu.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using zeltest::grab;
using zeltest::haveXdotool;
using zeltest::xdotool;

// Two X connections meet here: the toolkit's own, opened by enable in SetUp, and a second
// client's, which asks the server what a person would see. The pop-up menu and the two dialogs
// block the test thread in a loop of their own, so a second thread plays the person; it is joined
// before results are judged. Commands sent to the form pass through formProc into g_commands,
// which SetUp empties for each test. Toolkit calls stay on the test thread, and the helper threads
// report through atomics.
std::vector<std::pair<int, UINT>> g_commands;

// WM_COMMAND is recorded as the pair (control id, notification code), the low and high words of w,
// and then still goes on to DefWindowProc.
LRESULT formProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_commands.emplace_back(LOWORD(w), HIWORD(w));
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);  // erases in the class colour
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

class ToolkitX11 : public ::testing::Test {
 protected:
  // The display is enabled before any window is made. A skip or a failed assertion here keeps the
  // test body from running, but TearDown still runs.
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
    WNDCLASS wc{0, formProc, GetSysColor(COLOR_BTNFACE), nullptr, "ToolkitX11Form"};
    RegisterClass(&wc);
    g_commands.clear();
  }
  // form and peer may still be null when SetUp stopped early or the test skipped. The window goes
  // before disable, while the toolkit still has its display.
  void TearDown() override {
    if (form) DestroyWindow(form);
    plat::x11::disable();
    if (peer) XCloseDisplay(peer);
  }
  // Needs form to exist already, and places the control in its client coordinates. The id is set
  // after creation; SendDlgItemMessage finds the control by it, and WM_COMMAND carries it into
  // g_commands.
  HWND add(const char *cls, const char *text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, form, nullptr);
    SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  bool viewable(Window xw) { return zeltest::isViewable(peer, xw); }
  // The condition is false every time, so the loop handles messages until ms milliseconds have
  // passed.
  void pump(int ms) { plat::runLoopUntil([] { return false; }, ms); }

  // As a member it is built before SetUp and destroyed after TearDown, so it outlasts both
  // connections made to its display.
  Xvfb xvfb;
  Display *peer = nullptr;
  HWND form = nullptr;
};

// The pixel checks need just the X server and come first, so they still count on a machine without
// xdotool, where the click half is skipped.
TEST_F(ToolkitX11, StandardControlsShowAndAClickArrivesAsBnClicked) {
  form = CreateWindow("ToolkitX11Form", "controls", WS_VISIBLE, 0, 0, 360, 240, nullptr, nullptr);
  HWND ok = add("BUTTON", "&OK", BS_DEFPUSHBUTTON, 1, 250, 20, 90, 26);
  add("BUTTON", "Check me", BS_AUTOCHECKBOX, 2, 20, 20, 120, 20);
  SendDlgItemMessage(form, 2, BM_SETCHECK, BST_CHECKED, 0);
  HWND edit = add("EDIT", "typed text", 0, 3, 20, 50, 200, 22);
  HWND list = add("LISTBOX", "", LBS_NOTIFY, 4, 20, 85, 150, 100);
  for (const char *t : {"alpha", "beta", "gamma"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  // The index counts from zero: 1 selects "beta", the row whose highlight is checked below.
  SendMessage(list, LB_SETCURSEL, 1, 0);
  HWND combo = add("COMBOBOX", "", CBS_DROPDOWNLIST, 5, 190, 85, 150, 120);
  SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("choice"));
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  add("STATIC", "A label", SS_LEFT, 6, 190, 120, 150, 20);
  HWND status = add("msctls_statusbar32", "", 0, 7, 0, 214, 360, 26);
  SendMessage(status, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Ready"));
  (void)edit;
  Window xw = 0;
  // The condition also stores the X window in xw at each look, so after success xw is the window
  // seen as viewable.
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(xw = plat::x11::xWindowOf(form)); }, 10000), plat::LoopEnd::Done);
  // Waits (pumping) until the server shows the painted controls.
  std::string png = std::string(ZEL_BIN_DIR) + "/toolkit_controls.png";
  plat::Pixmap shot;
  uint32_t face = plat::pixelFromColour(GetSysColor(COLOR_BTNFACE));
  // At most 200 rounds of 50 ms, about ten seconds besides the grabs. shot lives outside the loop,
  // so after a time-out the checks judge the last picture taken.
  for (int i = 0; i < 200; ++i) {
    pump(50);
    shot = grab(peer, xw, 360, 240, png);
    // With rows of 16 pixels, 85 + 16 + 8 = 109 is the middle of the second row. Waiting for "not
    // white" rather than for the highlight colour leaves a wrong colour to fail in its own check
    // below.
    if (shot.at(255, 40) == face && shot.at(140, 85 + 16 + 8) != 0xFFFFFFu) break;
  }
  ASSERT_EQ(shot.width, 360);
  // What a person sees: the edit's white field, the list's highlighted second row, the button
  // face and the status bar, each where it was placed.
  EXPECT_EQ(shot.at(210, 60), 0xFFFFFFu);                                             // edit field
  EXPECT_EQ(shot.at(140, 85 + 16 + 8), plat::pixelFromColour(GetSysColor(COLOR_HIGHLIGHT)));  // "beta"
  // Three rows end at 85 + 48 = 133 and the list at 185, so y = 145 is empty list.
  EXPECT_EQ(shot.at(160, 85 + 60), 0xFFFFFFu);                                        // list below its items
  // The combo was created 120 high, from y = 85 to 205, so this point lies within the size asked
  // for. The form's colour here shows that a closed combo does not cover its drop-down area.
  EXPECT_EQ(shot.at(300, 160), plat::pixelFromColour(GetSysColor(COLOR_BTNFACE)));    // form under the closed combo
  EXPECT_EQ(shot.at(255, 40), plat::pixelFromColour(GetSysColor(COLOR_BTNFACE)));     // button face
  // Counts pure black pixels over the button's 90 x 26 rectangle; a blank face would give none.
  int dark = 0;
  for (int x = 250; x < 340; ++x)
    for (int y = 20; y < 46; ++y) dark += shot.at(x, y) == 0;
  EXPECT_GT(dark, 20) << "the button's frame and caption";

  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  std::atomic<bool> done{false};
  // xdotool blocks until it has finished, so it runs on a thread while this one keeps the
  // toolkit's loop going. The point (290, 33) is inside the OK button, which spans 250 to 339 and
  // 20 to 45.
  std::thread t([&] {
    xdotool(xvfb.display(), "mousemove --window " + std::to_string(xw) + " 290 33 click 1");
    done = true;
  });
  // g_commands needs no lock: formProc fills it from the loop on this thread, and the helper
  // thread touches done alone.
  auto clicked = [&] {
    for (auto &c : g_commands)
      if (c.first == 1 && c.second == BN_CLICKED) return true;
    return false;
  };
  // The rounds are bounded, so a lost click shows as a count of 0 below and not as a hang.
  for (int i = 0; i < 200 && !(clicked() && done); ++i) plat::runLoopUntil(clicked, 50);
  t.join();
  // Counting, where clicked stops at the first match, also catches a click that is reported twice.
  int clicks = 0;
  for (auto &c : g_commands) clicks += c.first == 1 && c.second == BN_CLICKED;
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(GetFocus(), ok);
}

TEST_F(ToolkitX11, PopupMenuShowsOverrideRedirectAndReturnsTheClickedItem) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  form = CreateWindow("ToolkitX11Form", "menu owner", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
  ASSERT_EQ(plat::runLoopUntil([&] { return viewable(plat::x11::xWindowOf(form)); }, 10000), plat::LoopEnd::Done);
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 11, "&First");
  AppendMenu(menu, MF_STRING | MF_CHECKED, 12, "&Second");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING | MF_GRAYED, 13, "Greyed");

  // A person: waits for the menu to show, looks at it, clicks its second row.
  std::string display = xvfb.display();
  std::atomic<bool> sawOverride{false}, photographed{false};
  std::string png = std::string(ZEL_BIN_DIR) + "/toolkit_menu.png";
  // The thread opens its own connection instead of using peer, so no Xlib connection is shared
  // between threads.
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    Window popup = 0;
    // Looks through the root's children for a viewable override-redirect window. The plain form
    // does not match, and popup stays 0 if ten seconds pass without a menu. XQueryTree allocates
    // the list anew at each look, hence the XFree.
    zeltest::waitUntil([&] {
      Window root, parent, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(d, kids[i], &a) && a.override_redirect && a.map_state == IsViewable) popup = kids[i];
        }
        if (kids) XFree(kids);
      }
      return popup != 0;
    }, 10000);
    if (popup) {
      sawOverride = true;
      // The menu chose its own size, so it is asked for here to photograph the whole of it.
      XWindowAttributes a{};
      XGetWindowAttributes(d, popup, &a);
      // Looks until the menu's texts show (dark pixels on its face), within a generous bound.
      photographed = zeltest::waitUntil([&] {
        plat::Pixmap shot = grab(d, popup, a.width, a.height, png);
        int dark = 0;
        for (int y = 0; y < a.height; ++y)
          for (int x = 0; x < a.width; ++x) dark += shot.at(x, y) == 0;
        return dark > 20;
      }, 20000);
      // The height is 2 pixels, one whole row and half of the next: with a row height of 20 that
      // would be 2 + 20 + 10 = 32, the middle of "Second".
      xdotool(display, "mousemove --window " + std::to_string(popup) + " 30 " +
                           std::to_string(2 + plat::kMenuItemHeight + plat::kMenuItemHeight / 2) + " click 1");
    }
    XCloseDisplay(d);
  });
  // Blocks here until the menu closes. TPM_RETURNCMD makes the result the chosen item's id, so 12
  // is expected and not the position; 60, 60 are screen coordinates.
  int chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 60, 60, 0, form, nullptr);
  person.join();
  EXPECT_TRUE(sawOverride);
  EXPECT_TRUE(photographed);
  EXPECT_EQ(chosen, 12);
  DestroyMenu(menu);
}

TEST_F(ToolkitX11, FileDialogTakesATypedNameAndOpen) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  std::string dir = "/tmp/filedlg-x11-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  for (const char *f : {"/notes.txt", "/image.png"}) close(open((dir + f).c_str(), O_CREAT | O_WRONLY, 0600));
  std::string display = xvfb.display();
  std::atomic<bool> listed{false};
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    // Found by its title, which must match lpstrTitle below; on 0 nothing is typed or clicked.
    Window dlg = zeltest::findShownWindow(d, "Pick a text", 10000);
    if (dlg) {
      // Looks until the folder's entries show in the list.
      listed = zeltest::waitUntil([&] {
        plat::Pixmap shot = grab(d, dlg, 440, 320, std::string(ZEL_BIN_DIR) + "/toolkit_filedialog.png");
        int dark = 0;
        for (int y = 34; y < 80; ++y)
          for (int x = 12; x < 200; ++x) dark += shot.at(x, y) == 0;
        return dark > 20;
      }, 20000);
      // The focus is set by hand because keys typed go to the focused window. No field is clicked
      // first, so the typing relies on the dialog taking keys into its file name at once.
      xdotool(display, "windowfocus --sync " + std::to_string(dlg));
      xdotool(display, "type --delay 20 notes.txt");
      xdotool(display, "mousemove --window " + std::to_string(dlg) + " 385 231 click 1");
    }
    XCloseDisplay(d);
  });
  char file[260] = "";
  // Pairs of description and pattern, each ended by a NUL; the literal's own terminator adds the
  // second NUL that ends the list. A std::string made from it would stop after the first
  // description.
  const char filter[] = "Text (*.txt)\0*.txt\0All files\0*.*\0";
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter;
  // Filters count from 1, so this is the "*.txt" pair.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrTitle = "Pick a text";
  // The name typed must belong to a file that exists, which is why notes.txt is created before the
  // dialog opens.
  ofn.Flags = OFN_FILEMUSTEXIST;
  BOOL ok = GetOpenFileName(&ofn);
  person.join();
  EXPECT_TRUE(listed);
  EXPECT_TRUE(ok);
  // Just the bare name was typed; the dialog has to put the initial folder before it.
  EXPECT_EQ(std::string(file), dir + "/notes.txt");
  std::filesystem::remove_all(dir);
}

// A modal dialog made from a template, as a person uses it: xdotool types into the first edit,
// Tab moves to the second, more typing, Enter presses the default button; the dialog procedure
// reads both edits.
std::string g_first, g_second;
// TRUE for WM_INITDIALOG leaves the first focus to the dialog, which gives it to the first tab
// stop, edit 101. The texts are copied out before EndDialog, while the edits still exist.
INT_PTR templateDialogProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && LOWORD(w) == IDOK) {
    char b[64];
    GetDlgItemText(h, 101, b, sizeof b);
    g_first = b;
    GetDlgItemText(h, 102, b, sizeof b);
    g_second = b;
    EndDialog(h, IDOK);
    return TRUE;
  }
  // Cancel leaves both strings as they were and makes dialogBox return IDCANCEL.
  if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
    EndDialog(h, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

TEST_F(ToolkitX11, TemplateDialogTakesTypingTabAndEnter) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  plat::dlg::Template t;
  // DS_SETFONT tells the reader that a point size and face follow in the template. The positions
  // and sizes are in dialog units, which scale with that font, not in pixels.
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME;
  t.x = 20, t.y = 20, t.cx = 180, t.cy = 70;
  t.title = "Template dialog";
  t.pointSize = 9;
  t.face = "DejaVu Sans";
  // The class is given as a number and the text as a string, which the second flag of NameOrOrd
  // tells apart.
  auto item = [](WORD cls, const char *text, DWORD style, DWORD id, short x, short y, short cx, short cy) {
    plat::dlg::Item it;
    it.cls = plat::dlg::NameOrOrd{true, true, cls, {}};
    it.text = plat::dlg::NameOrOrd{true, false, 0, text};
    it.style = WS_CHILD | WS_VISIBLE | style;
    it.id = id;
    it.x = x, it.y = y, it.cx = cx, it.cy = cy;
    return it;
  };
  // Tab follows the order of this list among the items with WS_TABSTOP, so 101 must come before
  // 102.
  t.items = {item(0x82, "&First:", SS_LEFT, 0xFFFF, 5, 7, 30, 10),
             item(0x81, "", WS_BORDER | WS_TABSTOP, 101, 40, 5, 130, 12),
             item(0x82, "&Second:", SS_LEFT, 0xFFFF, 5, 25, 30, 10),
             item(0x81, "", WS_BORDER | WS_TABSTOP, 102, 40, 23, 130, 12),
             item(0x80, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 65, 48, 50, 14),
             item(0x80, "Cancel", WS_TABSTOP, IDCANCEL, 120, 48, 50, 14)};
  // Encoding the template and opening it from its bytes tests writer and reader together.
  // dialogBox blocks, so bytes outlives its use.
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  std::string display = xvfb.display();
  std::atomic<bool> photographed{false};
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    if (Window w = zeltest::findShownWindow(d, "Template dialog", 20000)) {
      xdotool(display, "windowfocus --sync " + std::to_string(w));
      xdotool(display, "type --delay 30 hello");
      xdotool(display, "key --delay 30 Tab");
      xdotool(display, "type --delay 30 world");
      // The typed texts show in the edits before Enter ends the dialog.
      photographed = zeltest::waitUntil([&] {
        plat::Pixmap shot = zeltest::screenshot(d, w, std::string(ZEL_BIN_DIR) + "/template_dialog.png");
        // Leaves out the labels, which end at 35 of 180 units, left of the quarter at 45, and the
        // buttons, which start at 48 of 70, below the half.
        return zeltest::darkPixels(shot, shot.width / 4, 0, shot.width, shot.height / 2) > 40;
      }, 20000);
      xdotool(display, "key --delay 30 Return");
    }
    XCloseDisplay(d);
  });
  INT_PTR r = plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), nullptr, templateDialogProc, 0);
  person.join();
  EXPECT_EQ(r, IDOK);
  EXPECT_TRUE(photographed);
  EXPECT_EQ(g_first, "hello");
  EXPECT_EQ(g_second, "world");
}

}  // namespace
